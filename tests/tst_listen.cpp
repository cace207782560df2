// SPDX-License-Identifier: MIT

// The emulated board, jtag-uart-listen, with our link library as its sender:
// what arrives, and what the sender sees when the board is slow, hangs or
// hangs up; and the board itself: ended by a signal, paced as a UART, with
// a small receive buffer, its memory bounded whatever its senders do.

#include "linksupport.h"
#include "testskip.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace linktest;

namespace {

// jtag-uart-listen with its output on a pipe, as ./run.sh has it: what it
// writes is read here as it comes.
class PipedBoard
{
public:
    explicit PipedBoard(const QStringList &options)
    {
        process.setReadChannel(QProcess::StandardError);
        process.start(QStringLiteral(LISTEN_PATH),
                      QStringList{QStringLiteral("--port"), QStringLiteral("0")} + options);
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)\n"));
        while (!port && process.waitForReadyRead(5000)) {
            errors += process.readAllStandardError();
            const QRegularExpressionMatch match = listening.match(QString::fromLatin1(errors));
            if (match.hasMatch())
                port = match.captured(1).toUShort();
        }
        process.setReadChannel(QProcess::StandardOutput);
    }
    ~PipedBoard()
    {
        process.kill();
        process.waitForFinished();
    }
    PipedBoard(const PipedBoard &) = delete;
    PipedBoard &operator=(const PipedBoard &) = delete;

    // Reads the output until it holds `size` bytes; false when it does not
    // within `waitMs`.
    bool outputReaches(qsizetype size, int waitMs = 10000)
    {
        const QDeadlineTimer deadline(waitMs);
        while (output.size() < size && !deadline.hasExpired()) {
            process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            output += process.readAllStandardOutput();
        }
        return output.size() >= size;
    }

    // Sends `signal` and collects what the board writes until it ends.
    bool endWith(int signal)
    {
        ::kill(pid_t(process.processId()), signal);
        const bool ended = process.waitForFinished(10000);
        output += process.readAllStandardOutput();
        errors += process.readAllStandardError();
        return ended;
    }

    // The bytes that the summary line says the board took, or -1.
    qint64 summarisedBytes() const
    {
        static const QRegularExpression closed(QStringLiteral("closed after (\\d+) bytes, \\d+ lines, "));
        const QRegularExpressionMatch match = closed.match(QString::fromLatin1(errors));
        return match.hasMatch() ? match.captured(1).toLongLong() : -1;
    }

    QProcess process;
    QByteArray output;
    QByteArray errors;
    quint16 port = 0;
};

// The most memory the board may hold, whatever its senders do and however
// slowly its output drains, and a flood far beyond it.
constexpr qint64 memoryBoundKiB = 64 * 1024;
constexpr qint64 floodBytes = qint64(256) * 1024 * 1024;

// jtag-uart-listen with its output on a pipe of the test's own, which
// nobody reads until the test drains it; in non-blocking mode if asked, as a
// program that shares a pipe or terminal may leave it.
class SpawnedBoard
{
public:
    SpawnedBoard(const QStringList &options, bool nonBlockingOutput)
    {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        if (::pipe2(err, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return;
        }
        outputEnd = out[0];
        errorsEnd = err[0];
        if (nonBlockingOutput)
            ::fcntl(out[1], F_SETFL, O_NONBLOCK);
        QList<QByteArray> arguments{QByteArrayLiteral(LISTEN_PATH), QByteArrayLiteral("--port"),
                                    QByteArrayLiteral("0")};
        for (const QString &option : options)
            arguments.append(option.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        if (::posix_spawn(&pid, LISTEN_PATH, &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        // The test's ends never block it: it reads what is there.
        ::fcntl(outputEnd, F_SETFL, O_NONBLOCK);
        ::fcntl(errorsEnd, F_SETFL, O_NONBLOCK);
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)\n"));
        if (pid > 0 && drainUntil([this] { return errors.contains('\n'); }, 20000)) {
            const QRegularExpressionMatch match = listening.match(QString::fromLatin1(errors));
            if (match.hasMatch())
                port = match.captured(1).toUShort();
        }
    }
    ~SpawnedBoard()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (const int fd : {outputEnd, errorsEnd}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    SpawnedBoard(const SpawnedBoard &) = delete;
    SpawnedBoard &operator=(const SpawnedBoard &) = delete;

    // Reads the board's output and errors until `done` holds; false when it
    // does not within `waitMs`.
    template<typename Done>
    bool drainUntil(Done done, int waitMs = 10000)
    {
        const QDeadlineTimer deadline(waitMs);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            pollfd ends[2] = {{outputEnd, POLLIN, 0}, {errorsEnd, POLLIN, 0}};
            ::poll(ends, 2, int(qMin<qint64>(100, deadline.remainingTime())));
            readFrom(outputEnd, output);
            readFrom(errorsEnd, errors);
        }
        return true;
    }

    // Reaps the board once it has ended.
    bool running()
    {
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid)
            pid = -1;
        return pid > 0;
    }

    // The most memory the board has held at once (its VmHWM), in KiB, or -1.
    qint64 peakKiB() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        static const QRegularExpression peak(QStringLiteral("VmHWM:\\s*(\\d+) kB"));
        const QRegularExpressionMatch match = peak.match(QString::fromLatin1(status.readAll()));
        return match.hasMatch() ? match.captured(1).toLongLong() : -1;
    }

    // The bytes of each connection that has ended, by the summary lines.
    QList<qint64> summarisedBytes() const
    {
        static const QRegularExpression closed(QStringLiteral("closed after (\\d+) bytes, "));
        QList<qint64> counts;
        QRegularExpressionMatchIterator matches = closed.globalMatch(QString::fromLatin1(errors));
        while (matches.hasNext())
            counts.append(matches.next().captured(1).toLongLong());
        return counts;
    }

    pid_t pid = -1;
    QByteArray output;
    QByteArray errors;
    quint16 port = 0;

private:
    static void readFrom(int fd, QByteArray &into)
    {
        char chunk[65536];
        ssize_t got = 0;
        while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
            into.append(chunk, qsizetype(got));
    }

    int outputEnd = -1;
    int errorsEnd = -1;
};

// A TCP connection of the test's own to the board, closed when it goes.
class RawSender
{
public:
    explicit RawSender(quint16 port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~RawSender()
    {
        if (fd >= 0)
            ::close(fd);
    }
    RawSender(const RawSender &) = delete;
    RawSender &operator=(const RawSender &) = delete;

    // Sends up to `size` bytes of the pattern as fast as the board takes
    // them, until it has taken nothing for half a second; how many went.
    qint64 flood(qint64 size) const
    {
        // Whole rounds of the pattern's 26 letters, and one more to start
        // anywhere in it.
        const QByteArray chunk = pattern(26 * 2521);
        const qint64 most = chunk.size() - 26;
        qint64 sent = 0;
        QElapsedTimer sinceProgress;
        sinceProgress.start();
        while (sent < size && sinceProgress.elapsed() < 500) {
            pollfd room{fd, POLLOUT, 0};
            ::poll(&room, 1, 50);
            const ssize_t went =
                ::send(fd, chunk.constData() + sent % 26, size_t(qMin(most, size - sent)), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (went > 0) {
                sent += went;
                sinceProgress.restart();
            } else if (went < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                break;
            }
        }
        return sent;
    }

    // Reads what comes back until it holds `size` bytes or nothing comes
    // for `waitMs`.
    QByteArray receive(qint64 size, int waitMs = 10000) const
    {
        QByteArray received;
        char chunk[65536];
        pollfd ready{fd, POLLIN, 0};
        while (received.size() < size && ::poll(&ready, 1, waitMs) > 0) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                break;
            if (got > 0)
                received.append(chunk, qsizetype(got));
        }
        return received;
    }

    int fd = -1;
};

// How many bytes a sender with a small send buffer gets into the kernel
// towards a board that reads next to nothing, until it can give no more.
qint64 bytesThatFitTowards(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int sendBuffer = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    qint64 total = -1;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        total = 0;
        const QByteArray chunk = pattern(4096);
        // A few rounds, so that what the board's side acknowledges late counts too.
        for (int round = 0; round < 3; ++round) {
            ssize_t sent = 0;
            while ((sent = ::send(fd, chunk.constData(), size_t(chunk.size()), MSG_DONTWAIT | MSG_NOSIGNAL)) > 0)
                total += sent;
            QTest::qWait(150);
        }
    }
    ::close(fd);
    return total;
}

// Connects a sender of the test's own to the board.
bool connectedTo(QTcpSocket &sender, quint16 port)
{
    sender.connectToHost(QHostAddress::LocalHost, port);
    return sender.waitForConnected(5000);
}

} // namespace

class TestListen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void receivesEveryByte();
    void echo();
    void hugeRate();
    void hexDump();
    void rate();
    void closeAfter();
    void stallAfter();
    void signalEndsCleanly_data();
    void signalEndsCleanly();
    void signalDuringPacedTransfer();
    void fifoAfterPause_data();
    void fifoAfterPause();
    void receiveBuffer_data();
    void receiveBuffer();
    void outputFailure();
    void memoryBounded_data();
    void memoryBounded();
    void refusesBadOptions_data();
    void refusesBadOptions();
    void portInUse();
    void helpAll();
};

void TestListen::initTestCase()
{
    // A shell that starts the tests in the background has them ignore
    // SIGINT, and the boards started here would keep ignoring it.
    std::signal(SIGINT, SIG_DFL);
}

void TestListen::cleanup()
{
    qunsetenv("JTAG_UART");
    qunsetenv("JTAG_UART_TIMEOUT_MS");
}

void TestListen::receivesEveryByte()
{
    Board board({});
    QVERIFY(board.port);
    const QByteArray bytes("1.5\n\0\xe9\r\n-2\n", 11);
    {
        const Link link = board.connect();
        QVERIFY(link);
        QCOMPARE(jtagatlantic_flush(link.get()), 0);
        QCOMPARE(writeBytes(link, bytes.left(4)), 4);
        QCOMPARE(writeBytes(link, bytes.mid(4)), 7);
    }
    QCOMPARE(board.capture(), bytes);
    QCOMPARE(board.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(board.process.exitCode(), 0);
    QVERIFY2(board.errors.contains(" closed after 11 bytes, 3 lines, "), board.errors);
}

// What a board's console does: every byte comes back, in order.
void TestListen::echo()
{
    Board board({QStringLiteral("--echo")});
    QTcpSocket sender;
    QVERIFY(connectedTo(sender, board.port));
    const QByteArray bytes = pattern(100000);
    sender.write(bytes);
    QByteArray echoed;
    while (echoed.size() < bytes.size() && sender.waitForReadyRead(5000))
        echoed += sender.readAll();
    QVERIFY(echoed == bytes);
    sender.disconnectFromHost();
    QCOMPARE(board.capture(), bytes);
}

// A rate beyond any count is no limit; it once overflowed after a second.
void TestListen::hugeRate()
{
    Board board({QStringLiteral("--rate"), QStringLiteral("9223372036854775807")});
    const Link link = board.connect();
    QVERIFY(link);
    QTest::qWait(1100);
    QCOMPARE(writeBytes(link, "late\n"), 5);
    QCOMPARE(jtagatlantic_flush(link.get()), 0);
    QTRY_COMPARE(board.captured(), QByteArrayLiteral("late\n"));
}

void TestListen::hexDump()
{
    Board board({QStringLiteral("--hex")});
    {
        const Link link = board.connect();
        QVERIFY(link);
        QCOMPARE(writeBytes(link, "0123456789abcdef\x01\n"), 18);
    }
    QCOMPARE(board.capture(),
             QByteArrayLiteral("00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n"
                               "00000010  01 0a                                             |..|\n"));
}

void TestListen::rate()
{
    // 60 kB at 200 kB/s: the sender's writes all go through, and the board
    // cannot have taken them in less than 0.3 s.
    Board board({QStringLiteral("--rate"), QStringLiteral("200000")});
    const QByteArray bytes = pattern(60000);
    {
        const Link link = board.connect();
        QVERIFY(link);
        for (qsizetype at = 0; at < bytes.size(); at += 1000)
            QCOMPARE(writeBytes(link, bytes.mid(at, 1000)), 1000);
    }
    QCOMPARE(board.capture(), bytes);
    static const QRegularExpression seconds(QStringLiteral("lines, ([0-9.]+) s"));
    const QRegularExpressionMatch match = seconds.match(QString::fromLatin1(board.errors));
    QVERIFY2(match.hasMatch(), board.errors);
    QVERIFY2(match.captured(1).toDouble() >= 0.29, board.errors);
}

void TestListen::closeAfter()
{
    Board board({QStringLiteral("--close-after"), QStringLiteral("1000")});
    const QByteArray line = QByteArrayLiteral("-12345.125\n");
    QByteArray sent;
    int result = 0;
    {
        const Link link = board.connect();
        QVERIFY(link);
        for (int i = 0; i < 100000 && result != -1; ++i) {
            result = writeBytes(link, line);
            if (result == line.size())
                sent += line;
            else
                QCOMPARE(result, -1);
        }
        QCOMPARE(result, -1);
        QCOMPARE(int(jtagatlantic_get_error(nullptr)), int(JATL_LINK_LOST));
    }
    // The board kept exactly its first 1000 bytes.
    QCOMPARE(board.capture(), sent.left(1000));
}

void TestListen::stallAfter()
{
    qputenv("JTAG_UART_TIMEOUT_MS", "300");
    Board board({QStringLiteral("--stall-after"), QStringLiteral("100")});
    const QByteArray bytes = pattern(32 * 1024 * 1024);
    const Link link = board.connect();
    QVERIFY(link);
    const int taken = writeBytes(link, bytes);
    QVERIFY2(taken > 100 && taken < bytes.size(), QByteArray::number(taken));
    QCOMPARE(int(jtagatlantic_get_error(nullptr)), int(JATL_TIMEOUT));
    QTRY_COMPARE(board.captured(), bytes.left(100));
}

// Ended by a signal with its output on a pipe, the board has written every
// byte that it took, the tail of a dump too, and its summary line; the bytes
// are in its output as they arrive, not when it ends.
void TestListen::signalEndsCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("beforeSignal");
    QTest::addColumn<QByteArray>("atEnd");

    const QByteArray raw("0123456789abcdef\x01\n");
    const QByteArray firstHexLine("00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n");
    const QByteArray hex = firstHexLine + "00000010  01 0a                                             |..|\n";
    QTest::newRow("SIGTERM") << int(SIGTERM) << QStringList() << raw << raw;
    QTest::newRow("SIGINT") << int(SIGINT) << QStringList() << raw << raw;
    QTest::newRow("SIGTERM, hex") << int(SIGTERM) << QStringList{QStringLiteral("--hex")} << firstHexLine << hex;
    QTest::newRow("SIGINT, hex") << int(SIGINT) << QStringList{QStringLiteral("--hex")} << firstHexLine << hex;
}

void TestListen::signalEndsCleanly()
{
    QFETCH(int, signal);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, beforeSignal);
    QFETCH(QByteArray, atEnd);
    PipedBoard board(options);
    QVERIFY(board.port);
    QTcpSocket sender;
    QVERIFY(connectedTo(sender, board.port));
    sender.write("0123456789abcdef\x01\n");
    QVERIFY(sender.waitForBytesWritten(5000));
    QVERIFY2(board.outputReaches(beforeSignal.size()), board.output);
    QCOMPARE(board.output, beforeSignal);

    QVERIFY(board.endWith(signal));
    QCOMPARE(board.output, atEnd);
    QVERIFY2(board.errors.contains(" closed after 18 bytes, 1 lines, "), board.errors);
    // Ended by the signal itself, as a shell expects of a program that it stops.
    QCOMPARE(board.process.exitStatus(), QProcess::CrashExit);
}

// Stopped in the middle of a paced transfer, the board's output is exactly
// the bytes that its summary counts, in order.
void TestListen::signalDuringPacedTransfer()
{
    PipedBoard board({QStringLiteral("--rate"), QStringLiteral("20000")});
    QVERIFY(board.port);
    QTcpSocket sender;
    QVERIFY(connectedTo(sender, board.port));
    const QByteArray bytes = pattern(100000);
    sender.write(bytes);
    QVERIFY(sender.waitForBytesWritten(5000));
    QVERIFY(board.outputReaches(1000));
    QTest::qWait(200);
    QVERIFY(board.endWith(SIGTERM));
    const qint64 taken = board.summarisedBytes();
    QVERIFY2(taken >= 1000 && taken < bytes.size(), board.errors);
    QCOMPARE(board.output.size(), taken);
    QVERIFY(board.output == bytes.left(taken));
}

// After a pause a paced board takes at once what its FIFO holds, and the
// rest at its rate: the pause earns no more.
void TestListen::fifoAfterPause_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("fifo"); // 0: the default, 64
    QTest::addColumn<int>("burst");

    QTest::newRow("default FIFO") << 20000 << 0 << 4000;
    QTest::newRow("FIFO of 2000 bytes") << 2000 << 2000 << 2500;
}

void TestListen::fifoAfterPause()
{
    QFETCH(int, rate);
    QFETCH(int, fifo);
    QFETCH(int, burst);
    QStringList options{QStringLiteral("--rate"), QString::number(rate)};
    if (fifo)
        options << QStringLiteral("--fifo") << QString::number(fifo);
    else
        fifo = 64;
    PipedBoard board(options);
    QVERIFY(board.port);
    QTcpSocket sender;
    QVERIFY(connectedTo(sender, board.port));
    // Long enough that a board banking its idle time could take all at once.
    QTest::qWait(int(qint64(burst) * 1000 / rate) + 100);

    QElapsedTimer sinceBurst;
    sinceBurst.start();
    sender.write(pattern(burst));
    QVERIFY(sender.waitForBytesWritten(5000));
    QVERIFY(board.outputReaches(fifo));
    const double fifoSeconds = double(sinceBurst.nsecsElapsed()) / 1e9;
    QVERIFY(board.outputReaches(burst));
    const double burstSeconds = double(sinceBurst.nsecsElapsed()) / 1e9;

    // The FIFO at once: well within the time that the rate alone would take.
    if (fifo * 10 >= rate)
        QVERIFY2(fifoSeconds < 0.5 * fifo / rate, QByteArray::number(fifoSeconds));
    // Never more than the FIFO ahead of the rate.
    const double least = double(burst - fifo) / rate;
    QVERIFY2(burstSeconds >= 0.95 * least, QByteArray::number(burstSeconds) + " s, least " + QByteArray::number(least));
    QVERIFY(board.output == pattern(burst));
}

// --rcvbuf gives the board's connections a small kernel buffer, so that a
// board that reads next to nothing backs its sender up after a few
// kilobytes; with the system's buffer it takes far more first. The paced
// board's own buffer holds no more than a step of its rate or its FIFO.
void TestListen::receiveBuffer_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<qint64>("least");
    QTest::addColumn<qint64>("most");

    // The sender's 8 KiB, the board's 8 KiB (4096 doubled) and its FIFO:
    // no room for the 16 KiB that the board once read ahead.
    QTest::newRow("4096 bytes") << QStringList{QStringLiteral("--rcvbuf"), QStringLiteral("4096")} << qint64(1)
                                << qint64(20 * 1024);
    // Paced slowly, the board keeps the system's smallest buffer unless told.
    QTest::newRow("paced board's own") << QStringList() << qint64(1) << qint64(12 * 1024);
    QTest::newRow("a large one") << QStringList{QStringLiteral("--rcvbuf"), QStringLiteral("262144")}
                                 << qint64(64 * 1024) << std::numeric_limits<qint64>::max();
}

void TestListen::receiveBuffer()
{
    QFETCH(QStringList, options);
    QFETCH(qint64, least);
    QFETCH(qint64, most);
    PipedBoard board(QStringList{QStringLiteral("--rate"), QStringLiteral("1")} + options);
    QVERIFY(board.port);
    const qint64 fitted = bytesThatFitTowards(board.port);
    QVERIFY2(fitted >= least && fitted <= most, QByteArray::number(fitted));
}

// An output that cannot be written ends the board with status 1 and a
// message, not a board that seems to take everything.
void TestListen::outputFailure()
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        SKIP_OR_FAIL_UNDER_CI("no /dev/full here");
    PipedBoard board({QStringLiteral("--output"), QStringLiteral("/dev/full")});
    QVERIFY(board.port);
    QTcpSocket sender;
    QVERIFY(connectedTo(sender, board.port));
    sender.write("lost\n");
    QVERIFY(sender.waitForBytesWritten(5000));
    QVERIFY(board.process.waitForFinished(10000));
    QCOMPARE(board.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(board.process.exitCode(), 1);
    board.errors += board.process.readAllStandardError();
    QVERIFY2(board.errors.contains("jtag-uart-listen: cannot write the output: "), board.errors);
}

// A sender that floods the board while the board cannot pass the bytes on
// is held back by TCP, and the board's memory stays bounded: nothing is
// lost, and the bytes go on once there is room again.
void TestListen::memoryBounded_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("nonBlockingOutput");
    QTest::addColumn<bool>("queued"); // the flood waits behind another sender

    QTest::newRow("echo that the sender does not read")
        << QStringList{QStringLiteral("--echo"), QStringLiteral("--output"), QStringLiteral("/dev/null")} << false
        << false;
    QTest::newRow("queued behind another sender, output not drained") << QStringList() << false << true;
    QTest::newRow("output a non-blocking pipe, not drained") << QStringList() << true << false;
}

void TestListen::memoryBounded()
{
    QFETCH(QStringList, options);
    QFETCH(bool, nonBlockingOutput);
    QFETCH(bool, queued);
    SpawnedBoard board(options, nonBlockingOutput);
    QVERIFY(board.port);
    QTcpSocket first;
    if (queued) {
        QVERIFY(connectedTo(first, board.port));
        first.write("first\n");
        QVERIFY(first.waitForBytesWritten(5000));
        // Taken by the board, before the flood connects behind it.
        QVERIFY(board.drainUntil([&] { return board.output == "first\n"; }));
    }
    const RawSender sender(board.port);
    QVERIFY(sender.fd >= 0);
    const qint64 sent = sender.flood(floodBytes);
    QVERIFY(board.running());
    QVERIFY2(board.peakKiB() > 0 && board.peakKiB() < memoryBoundKiB, QByteArray::number(board.peakKiB()) + " KiB");
    QVERIFY2(sent < floodBytes, "the board took the whole flood");

    if (options.contains(QStringLiteral("--echo"))) {
        // Read at last, the echo comes back whole, and the board takes the
        // rest of what was sent.
        QVERIFY(sender.receive(sent) == pattern(sent));
    } else {
        // Drained at last, the output holds every byte, in order.
        const QByteArray before = board.output;
        first.disconnectFromHost();
        ::shutdown(sender.fd, SHUT_WR);
        QVERIFY2(board.drainUntil([&] { return board.summarisedBytes().size() == (queued ? 2 : 1); }), board.errors);
        QCOMPARE(board.summarisedBytes().constLast(), sent);
        QVERIFY(board.output == before + pattern(sent));
    }
    QVERIFY2(board.peakKiB() < memoryBoundKiB, QByteArray::number(board.peakKiB()) + " KiB");
    QVERIFY(board.running());
}

void TestListen::refusesBadOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("unknown option") << QStringList{QStringLiteral("--baud"), QStringLiteral("9600")}
                                    << QByteArrayLiteral("baud");
    QTest::newRow("port not a number") << QStringList{QStringLiteral("--port"), QStringLiteral("http")}
                                       << QByteArrayLiteral("--port");
    QTest::newRow("port too big") << QStringList{QStringLiteral("--port"), QStringLiteral("65536")}
                                  << QByteArrayLiteral("--port");
    QTest::newRow("bind not an address") << QStringList{QStringLiteral("--bind"), QStringLiteral("board.local")}
                                         << QByteArrayLiteral("--bind");
    QTest::newRow("rate zero") << QStringList{QStringLiteral("--rate"), QStringLiteral("0")}
                               << QByteArrayLiteral("--rate");
    QTest::newRow("fifo zero") << QStringList{QStringLiteral("--fifo"), QStringLiteral("0")}
                               << QByteArrayLiteral("--fifo");
    QTest::newRow("rcvbuf beyond an int")
        << QStringList{QStringLiteral("--rcvbuf"), QStringLiteral("2147483648")} << QByteArrayLiteral("--rcvbuf");
    QTest::newRow("stall negative") << QStringList{QStringLiteral("--stall-after"), QStringLiteral("-1")}
                                    << QByteArrayLiteral("--stall-after");
    QTest::newRow("close not a number") << QStringList{QStringLiteral("--close-after"), QStringLiteral("soon")}
                                        << QByteArrayLiteral("--close-after");
    QTest::newRow("output cannot be written")
        << QStringList{QStringLiteral("--output"), QStringLiteral("/nonexistent/capture")}
        << QByteArrayLiteral("/nonexistent/capture");
    QTest::newRow("stray argument") << QStringList{QStringLiteral("2540")} << QByteArrayLiteral("2540");
}

void TestListen::refusesBadOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    QProcess listen;
    listen.start(QStringLiteral(LISTEN_PATH), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    QVERIFY(listen.waitForFinished(10000));
    QCOMPARE(listen.exitCode(), 2);
    const QByteArray errors = listen.readAllStandardError();
    QVERIFY2(errors.startsWith("jtag-uart-listen: ") && errors.contains(message), errors);
}

void TestListen::portInUse()
{
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost));
    QProcess listen;
    listen.start(QStringLiteral(LISTEN_PATH), {QStringLiteral("--port"), QString::number(taken.serverPort())});
    QVERIFY(listen.waitForFinished(10000));
    QCOMPARE(listen.exitCode(), 2);
    QVERIFY(listen.readAllStandardError().contains("cannot listen on 127.0.0.1:"));
}

void TestListen::helpAll()
{
    QProcess listen;
    listen.start(QStringLiteral(LISTEN_PATH), {QStringLiteral("--help-all")});
    QVERIFY(listen.waitForFinished(10000));
    QCOMPARE(listen.exitCode(), 0);
    const QByteArray help = listen.readAllStandardOutput();
    QVERIFY2(help.contains("--stall-after") && help.contains("--echo") && help.contains("--fifo")
                 && help.contains("--rcvbuf") && help.contains("--qmljsdebugger"),
             help);
}

QTEST_GUILESS_MAIN(TestListen)
#include "tst_listen.moc"
