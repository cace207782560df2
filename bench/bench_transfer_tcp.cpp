// SPDX-License-Identifier: MIT

// End to end over TCP: the window's file transfer through our link library
// to jtag-uart-listen, against a plain loop that makes one send() per line
// on a socket to the same listener.
//
// usage: bench_transfer_tcp [LINES [ROUNDS]]

#include "benchsupport.h"
#include "linksupport.h"
#include "mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Sends the file's non-comment lines over a new loopback connection to the listener, one send()
// per line, and returns how many lines it sent. A failed connect, or any send that takes fewer
// bytes than the line holds, ends the process with status 1.
long long sendWithPlainLoop(const QString &path, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    const long long sent = sendWithGetline(path, [fd](const std::string &line) {
        // MSG_NOSIGNAL makes a listener that has already closed show up here as an EPIPE error,
        // instead of a SIGPIPE that would end the benchmark without a message.
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
            std::perror("send");
            std::exit(1);
        }
    });
    ::close(fd);
    return sent;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long long lines = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("coef.txt"));
    writeCoefficients(path, lines);
    linktest::Board listener({}, false);
    if (!listener.port) {
        std::fprintf(stderr, "jtag-uart-listen did not start\n");
        return 1;
    }
    // The link library reads its target from JTAG_UART, so every window made below connects to
    // this listener.
    qputenv("JTAG_UART", "tcp:127.0.0.1:" + QByteArray::number(listener.port));

    double windowSeconds = 1e30, plainSeconds = 1e30;
    long long windowBytes = 0, plainBytes = 0;
    // Each round runs the window first and then the plain loop, and keeps the best time of each;
    // the byte counts kept are those of the last round only.
    for (int round = 0; round < rounds; ++round) {
        {
            MainWindow window;
            QElapsedTimer timer;
            timer.start();
            runWindowTransfer(window, path);
            windowSeconds = std::min(windowSeconds, timer.nsecsElapsed() / 1e9);
        }
        // The window has been destroyed by the end of the block above, which closes its link, so
        // the listener's count covers the whole transfer.
        windowBytes = listener.connectionEnded().first;

        QElapsedTimer timer;
        timer.start();
        sendWithPlainLoop(path, listener.port);
        plainSeconds = std::min(plainSeconds, timer.nsecsElapsed() / 1e9);
        plainBytes = listener.connectionEnded().first;
    }
    // The times are compared only when both paths delivered the same number of bytes, and more
    // than zero.
    if (windowBytes != plainBytes || windowBytes <= 0) {
        std::fprintf(stderr, "the board got %lld bytes from the window and %lld from the loop\n", windowBytes,
                     plainBytes);
        return 1;
    }
    std::printf("over TCP to jtag-uart-listen  %lld lines, %lld bytes each, best of %d\n", lines, windowBytes, rounds);
    return printComparison(lines, windowSeconds, "send() per line", plainSeconds, 1.5) ? 0 : 1;
}
