// SPDX-License-Identifier: MIT

// A transfer to a board that sets the pace, as a real JTAG UART does: how
// close the window comes to the board's own rate (the ideal time over the
// time the board took), and whether one line far longer than rate times
// timeout still arrives whole.
//
// usage: bench_paced_board

#include "benchsupport.h"
#include "linksupport.h"
#include "mainwindow.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

namespace {

// What the window sends of a coefficients file: every line but the comments.
QByteArray sendable(const QString &path)
{
    QByteArray bytes;
    sendWithGetline(path, [&bytes](const std::string &line) { bytes.append(line.data(), qsizetype(line.size())); });
    return bytes;
}

// The window sends `path` to a board draining `rate` bytes a second, and is
// closed; returns the seconds that the board took, or -1 when what it got
// differs from what was sent.
double sendToPacedBoard(const QString &path, long long rate)
{
    linktest::Board board({QStringLiteral("--rate"), QString::number(rate)});
    qputenv("JTAG_UART", linktest::tcpTarget(board.port));
    {
        MainWindow window;
        runWindowTransfer(window, path);
    }
    const auto [bytes, seconds] = board.connectionEnded();
    return bytes >= 0 && board.capture() == sendable(path) ? seconds : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("coef.txt"));
    bool passed = true;

    std::printf("paced board  about 3 s of the board's time each\n");
    for (const long long rate : {20000LL, 1000000LL}) {
        // Coefficient lines average about 10 bytes sent.
        writeCoefficients(path, rate * 3 / 10);
        const double ideal = double(sendable(path).size()) / double(rate);
        const double seconds = sendToPacedBoard(path, rate);
        char what[64];
        std::snprintf(what, sizeof what, "efficiency at %lld B/s (ideal / measured)", rate);
        passed &= printVerdict(what, seconds > 0 ? ideal / seconds : 0, "at least 0.98",
                               seconds > 0 && ideal / seconds >= 0.98);
    }

    // One line of 1 MB at 100 kB/s takes ten seconds, five times the timeout.
    qputenv("JTAG_UART_TIMEOUT_MS", "2000");
    QFile longLine(path);
    longLine.open(QIODevice::WriteOnly | QIODevice::Truncate);
    longLine.write(QByteArray(1000000 - 1, '7') + '\n');
    longLine.close();
    const double seconds = sendToPacedBoard(path, 100000);
    passed &= printVerdict("1 MB line at 100000 B/s, 2 s timeout: seconds", seconds, "arrives whole", seconds > 0);
    return passed ? 0 : 1;
}
