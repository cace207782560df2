// SPDX-License-Identifier: MIT

// A transfer to a board that sets the pace, as a real JTAG UART does, with
// the default timeout and a file several times the socket buffers, so that
// the board's pace and not the buffers decides: how close the window comes
// to the board's own rate, and how soon after the board's last byte the
// close returns. Then one line far longer than rate times timeout, which must
// still arrive whole.
//
// usage: bench_paced_board

#include "benchsupport.h"
#include "linksupport.h"
#include "mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The board's kernel buffer is shrunk to this (--rcvbuf), so that a file
// four times the socket buffers takes seconds, not minutes, at 18 kB/s.
constexpr int boardReceiveBuffer = 8192;
// Seconds of the board's time for each rate, at the least.
constexpr double leastSeconds = 4.0;

// What the window sends of a coefficients file: every line but the comments.
QByteArray sendable(const QString &path)
{
    QByteArray bytes;
    sendWithGetline(path, [&bytes](const std::string &line) { bytes.append(line.data(), qsizetype(line.size())); });
    return bytes;
}

// The receive buffer that the kernel makes of a request for `bytes`.
int effectiveReceiveBuffer(int bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    int effective = 0;
    socklen_t size = sizeof effective;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &effective, &size);
    ::close(fd);
    return effective;
}

// The largest send buffer among this process's TCP sockets to `port`: the
// link library's, which the kernel may grow during the transfer.
int sendBufferTowards(quint16 port)
{
    int largest = 0;
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &name : fds) {
        const int fd = name.toInt();
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) != 0 || peer.sin_family != AF_INET
            || ntohs(peer.sin_port) != port)
            continue;
        int buffer = 0;
        size = sizeof buffer;
        if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, &size) == 0)
            largest = std::max(largest, buffer);
    }
    return largest;
}

// Watches, from a thread of its own, when the board's output grows (it is
// written as the board takes the bytes) and the sender's send buffer.
class Watch
{
public:
    Watch(const QString &capture, quint16 port)
        : path(QFile::encodeName(capture).toStdString())
        , port(port)
        , thread([this] { run(); })
    {
    }
    ~Watch() { stop(); }
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }

    Clock::time_point firstByte{};
    Clock::time_point lastByte{};
    long long firstBytes = 0; // what the board took at once, at its first byte
    long long bytes = 0;
    int sendBuffer = 0;

private:
    void run()
    {
        for (int round = 0; !stopping; ++round) {
            struct stat info;
            if (::stat(path.c_str(), &info) == 0 && info.st_size != bytes) {
                const Clock::time_point now = Clock::now();
                if (bytes == 0) {
                    firstByte = now;
                    firstBytes = info.st_size;
                }
                lastByte = now;
                bytes = info.st_size;
            }
            if (round % 10 == 0)
                sendBuffer = std::max(sendBuffer, sendBufferTowards(port));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::string path;
    quint16 port;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

struct Transfer
{
    bool whole = false;       // the board got exactly what the window sends
    long long bytes = 0;      // what the board took
    long long firstBytes = 0; // of which at its first byte
    double boardSeconds = 0;  // from the board's first byte to its last
    double closeSeconds = 0;  // from the board's last byte to the close's return
    int senderSendBuffer = 0; // the largest send buffer of the link's socket
};

// The window sends `path` to a board draining `rate` bytes a second, and is
// closed.
Transfer sendToPacedBoard(const QString &path, long long rate, const QStringList &boardOptions)
{
    linktest::Board board(QStringList{QStringLiteral("--rate"), QString::number(rate)} + boardOptions);
    qputenv("JTAG_UART", linktest::tcpTarget(board.port));
    Watch watch(board.output, board.port);
    {
        MainWindow window;
        runWindowTransfer(window, path);
    }
    const Clock::time_point closed = Clock::now();
    board.connectionEnded();
    // The board's output is complete; a few more looks at it, so that the
    // last one is seen within one period of the watch.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    watch.stop();

    Transfer transfer;
    transfer.whole = board.capture() == sendable(path);
    transfer.bytes = watch.bytes;
    transfer.firstBytes = watch.firstBytes;
    transfer.boardSeconds = std::chrono::duration<double>(watch.lastByte - watch.firstByte).count();
    transfer.closeSeconds = std::chrono::duration<double>(closed - watch.lastByte).count();
    transfer.senderSendBuffer = watch.sendBuffer;
    return transfer;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("coef.txt"));
    bool passed = true;

    // Four times the board's buffer as --rcvbuf makes it and a sender's of
    // up to 128 KiB, and at least leastSeconds of the board's time. The
    // sender's buffer is measured, and the ratio printed with the rest.
    const int receiveBuffer = effectiveReceiveBuffer(boardReceiveBuffer);
    const long long leastFile = 4LL * (receiveBuffer + 128 * 1024);
    std::printf("paced board over TCP, default timeout; the board's receive buffer is shrunk to %d bytes\n"
                "(--rcvbuf %d) so that a file four times the socket buffers takes seconds\n",
                receiveBuffer, boardReceiveBuffer);
    for (const long long rate : {18000LL, 107000LL, 1000000LL}) {
        // Coefficient lines average about 10 bytes sent.
        writeCoefficients(path, std::max(leastFile, (long long)(rate * leastSeconds)) / 10);
        const long long size = sendable(path).size();
        const Transfer transfer =
            sendToPacedBoard(path, rate, {QStringLiteral("--rcvbuf"), QString::number(boardReceiveBuffer)});
        std::printf("  %lld B/s, %lld bytes; the link's send buffer grew to %d bytes\n", rate, size,
                    transfer.senderSendBuffer);
        // A link socket that was never seen leaves the ratio unknown: a failure.
        const double buffers = double(receiveBuffer + transfer.senderSendBuffer);
        passed &= printVerdict("file / socket buffers", double(size) / buffers, "at least 4",
                               transfer.senderSendBuffer > 0 && double(size) >= 4 * buffers);
        passed &= printVerdict("bytes the board took / bytes sent", double(transfer.bytes) / double(size),
                               "1, unchanged", transfer.whole);
        // What the board took after its first byte, over the time since.
        const double efficiency = transfer.boardSeconds > 0 ? double(transfer.bytes - transfer.firstBytes)
                                                                  / transfer.boardSeconds / double(rate)
                                                            : 0;
        passed &=
            printVerdict("efficiency at the board (bytes/s / rate)", efficiency, "at least 0.98", efficiency >= 0.98);
        passed &= printVerdict("close returns after the last byte, seconds", transfer.closeSeconds, "at most 1",
                               transfer.closeSeconds <= 1);
    }

    // One line of 1 MB at 100 kB/s takes ten seconds, five times the timeout.
    qputenv("JTAG_UART_TIMEOUT_MS", "2000");
    QFile longLine(path);
    longLine.open(QIODevice::WriteOnly | QIODevice::Truncate);
    longLine.write(QByteArray(1000000 - 1, '7') + '\n');
    longLine.close();
    const Transfer transfer = sendToPacedBoard(path, 100000, {});
    passed &= printVerdict("1 MB line at 100000 B/s, 2 s timeout: seconds", transfer.boardSeconds, "arrives whole",
                           transfer.whole);
    return passed ? 0 : 1;
}
