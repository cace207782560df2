// SPDX-License-Identifier: MIT

#ifndef LINKSUPPORT_H
#define LINKSUPPORT_H

// What the tests of our link library share: links that close themselves,
// byte patterns, the emulated board in a child process, and
// pseudo-terminals that play a serial board.

#include "jatl_error.h"
#include "my_jtag_atlantic.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace linktest {

struct Closer
{
    void operator()(JTAGATLANTIC *handle) const { jtagatlantic_close(handle); }
};
using Link = std::unique_ptr<JTAGATLANTIC, Closer>;

inline Link openLink(const QByteArray &target)
{
    qputenv("JTAG_UART", target);
    return Link(jtagatlantic_open(nullptr, 1, 0, nullptr));
}

inline int writeBytes(const Link &link, const QByteArray &bytes)
{
    return jtagatlantic_write(link.get(), bytes.constData(), static_cast<unsigned int>(bytes.size()));
}

inline int lastError()
{
    return jtagatlantic_get_error(nullptr);
}

inline QByteArray lastErrorText()
{
    const char *text = nullptr;
    jtagatlantic_get_error(&text);
    return QByteArray(text);
}

// Bytes that show where a piece went missing or came twice.
inline QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, '\0');
    char *out = bytes.data();
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char('a' + i % 26);
    return bytes;
}

inline QByteArray tcpTarget(quint16 port)
{
    return "tcp:127.0.0.1:" + QByteArray::number(port);
}

#ifdef LISTEN_PATH
// jtag-uart-listen in a child process. With `once` it ends with its first
// connection and writes to a file of the caller's; otherwise it takes one
// connection after another and drops what it gets.
class Board
{
public:
    explicit Board(const QStringList &options, bool once = true)
    {
        output = once ? dir.filePath(QStringLiteral("capture")) : QProcess::nullDevice();
        QStringList arguments{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--output"), output};
        if (once)
            arguments.append(QStringLiteral("--once"));
        process.setReadChannel(QProcess::StandardError);
        process.start(QStringLiteral(LISTEN_PATH), arguments + options);
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)\r?\n"));
        // A program under Wine, on a busy machine, may take seconds to start.
        while (process.waitForReadyRead(20000)) {
            errors += process.readAllStandardError();
            const QRegularExpressionMatch match = listening.match(QString::fromLatin1(errors));
            if (match.hasMatch()) {
                port = match.captured(1).toUShort();
                break;
            }
        }
    }
    ~Board()
    {
        process.kill();
        process.waitForFinished();
    }
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    Link connect() const { return openLink(tcpTarget(port)); }

    // Waits for the board to end (it has --once) and returns what it wrote.
    QByteArray capture()
    {
        process.waitForFinished(20000);
        errors += process.readAllStandardError();
        return captured();
    }
    QByteArray captured() const
    {
        QFile file(output);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Waits for the next summary of an ended connection: how many bytes the
    // board took, and in how many seconds from the connect. Bytes -1 when
    // none came within `waitMs`.
    std::pair<qint64, double> connectionEnded(int waitMs = 60000)
    {
        static const QRegularExpression closed(QStringLiteral("closed after (\\d+) bytes, \\d+ lines, ([0-9.]+) s"));
        while (process.canReadLine() || process.waitForReadyRead(waitMs)) {
            const QByteArray line = process.readLine();
            errors += line;
            const QRegularExpressionMatch match = closed.match(QString::fromLatin1(line));
            if (match.hasMatch())
                return {match.captured(1).toLongLong(), match.captured(2).toDouble()};
        }
        return {-1, 0};
    }

    QTemporaryDir dir;
    QString output;
    QProcess process;
    QByteArray errors;
    quint16 port = 0;
};

#endif

#ifdef Q_OS_UNIX
// A pseudo-terminal: the test holds the board's end, the link opens the
// other by its name. Raw, so that the bytes pass unchanged.
class Terminal
{
public:
    Terminal()
    {
        board = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (board < 0 || ::grantpt(board) != 0 || ::unlockpt(board) != 0)
            return;
        name = ::ptsname(board);
        // Held open, so that the terminal lives between the link's opens.
        const int side = ::open(name.constData(), O_RDWR | O_NOCTTY);
        termios mode{};
        ::tcgetattr(side, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(side, TCSANOW, &mode);
        keptOpen = side;
    }
    ~Terminal()
    {
        stopDraining();
        if (keptOpen >= 0)
            ::close(keptOpen);
        if (board >= 0)
            ::close(board);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    bool usable() const { return !name.isEmpty() && keptOpen >= 0; }

    // Reads `bytesPerTick` bytes every `tickMs` on a thread of its own, as a
    // board that drains slowly but steadily.
    void drainSteadily(int bytesPerTick, int tickMs)
    {
        draining = true;
        drainer = std::thread([this, bytesPerTick, tickMs] {
            QByteArray chunk(bytesPerTick, '\0');
            while (draining) {
                pollfd readable{board, POLLIN, 0};
                if (::poll(&readable, 1, tickMs) > 0) {
                    const ssize_t count = ::read(board, chunk.data(), chunk.size());
                    if (count > 0)
                        drained.append(chunk.constData(), count);
                }
                ::usleep(static_cast<useconds_t>(tickMs) * 1000);
            }
        });
    }
    void stopDraining()
    {
        draining = false;
        if (drainer.joinable())
            drainer.join();
    }

    // Everything there is to read now, after what a drain took and that no
    // earlier call returned.
    QByteArray received()
    {
        stopDraining();
        QByteArray all = std::exchange(drained, QByteArray());
        char chunk[4096];
        for (;;) {
            pollfd readable{board, POLLIN, 0};
            if (::poll(&readable, 1, 50) <= 0)
                break;
            const ssize_t count = ::read(board, chunk, sizeof chunk);
            if (count <= 0)
                break;
            all.append(chunk, count);
        }
        return all;
    }

    QByteArray name;

private:
    int board = -1;
    int keptOpen = -1;
    std::atomic<bool> draining{false};
    std::thread drainer;
    QByteArray drained;
};
#endif

} // namespace linktest

#endif // LINKSUPPORT_H
