// SPDX-License-Identifier: MIT

// Our JTAG Atlantic library against real peers: TCP servers, the emulated
// board, pseudo-terminals, a named pipe, a file and a child's output. Each
// test compares the bytes that arrived with the bytes that were counted,
// and bounds every call well above the timeout.

#include "debugcapture.h"
#include "linkcases.h"
#include "linksupport.h"
#include "linktiming.h"
#include "qtcompat.h"
#include "testskip.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>

using namespace linktest;

namespace {

// The counted bytes that the last error says never reached the board.
qint64 countedBytesNeverReached()
{
    static const QRegularExpression lost(QStringLiteral("; (\\d+) counted bytes never reached it"));
    const QRegularExpressionMatch match = lost.match(QString::fromUtf8(lastErrorText()));
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

// ser2net in front of the pseudo-terminal `device`, as a UART behind a TCP
// bridge. Returns its target, empty when ser2net is missing or did not
// start. It may take a moment to listen: open with openOnceListening.
QByteArray startSer2net(QProcess &bridge, const QByteArray &device, const QString &pidFile)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ser2net")).isEmpty())
        return QByteArray();
    const quint16 port = closedPort();
    bridge.start(QStringLiteral("ser2net"),
                 {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-P"), pidFile, QStringLiteral("-C"),
                  QStringLiteral("127.0.0.1,%1:raw:0:%2:115200 8DATABITS NONE 1STOPBIT LOCAL")
                      .arg(port)
                      .arg(QString::fromLocal8Bit(device))});
    return bridge.waitForStarted() ? tcpTarget(port) : QByteArray();
}

// A board that has stopped reading, on each kind of link. What it holds
// can be read afterwards.
class StoppedBoard
{
public:
    explicit StoppedBoard(const QString &kind)
        : kind(kind)
    {
        if (kind == u"tcp") {
            server.listen(QHostAddress::LocalHost);
            target = tcpTarget(server.serverPort());
        } else if (kind == u"fifo") {
            fifo = QFile::encodeName(dir.filePath(QStringLiteral("board")));
            ::mkfifo(fifo.constData(), 0600);
            reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
            target = "file:" + fifo;
        } else if (kind == u"ser2net") {
            if (terminal.usable())
                target = startSer2net(bridge, terminal.name, dir.filePath(QStringLiteral("pid")));
        } else {
            target = (kind == u"serial" ? "serial:" : "file:") + terminal.name;
        }
    }
    ~StoppedBoard()
    {
        if (reader >= 0)
            ::close(reader);
        bridge.kill();
        bridge.waitForFinished();
    }
    StoppedBoard(const StoppedBoard &) = delete;
    StoppedBoard &operator=(const StoppedBoard &) = delete;

    bool usable() const
    {
        return kind == u"tcp" || kind == u"fifo" || kind == u"ser2net" ? !target.isEmpty() : terminal.usable();
    }

    // Called once the link is open, before anything is written.
    void accept()
    {
        if (kind == u"tcp" && server.waitForNewConnection(generousMs))
            peer.reset(server.nextPendingConnection());
    }

    QByteArray received(qint64 atMost)
    {
        if (kind == u"tcp")
            return peer ? readFrom(peer.get(), atMost) : QByteArray();
        if (kind == u"ser2net") {
            // What the bridge still holds may follow: read until it falls quiet.
            QByteArray all;
            QElapsedTimer quiet;
            quiet.start();
            while (quiet.elapsed() < 500) {
                const QByteArray more = terminal.received();
                if (!more.isEmpty())
                    quiet.restart();
                all += more;
            }
            return all;
        }
        if (kind != u"fifo")
            return terminal.received();
        QByteArray all;
        char chunk[4096];
        for (ssize_t count; (count = ::read(reader, chunk, sizeof chunk)) > 0;)
            all.append(chunk, count);
        return all;
    }

    QByteArray target;

private:
    QString kind;
    QTcpServer server;
    std::unique_ptr<QTcpSocket> peer;
    Terminal terminal;
    QTemporaryDir dir;
    QByteArray fifo;
    int reader = -1;
    QProcess bridge;
};

// Whether the terminal that `fd` is open on is in exclusive mode, which
// belongs to the terminal, whoever set it.
bool exclusiveMode(int fd)
{
    int exclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// What a serial open may change on a terminal: its modes, control
// characters and speeds.
QByteArray terminalSettings(int fd)
{
    termios mode{};
    if (::tcgetattr(fd, &mode) != 0)
        return QByteArrayLiteral("(none)");
    QByteArray settings;
    for (const tcflag_t flags : {mode.c_iflag, mode.c_oflag, mode.c_cflag, mode.c_lflag})
        settings += QByteArray::number(flags) + ' ';
    settings += QByteArray(reinterpret_cast<const char *>(mode.c_cc), sizeof mode.c_cc).toHex() + ' ';
    return settings + QByteArray::number(::cfgetispeed(&mode)) + ' ' + QByteArray::number(::cfgetospeed(&mode));
}

// A pseudo-terminal as it comes, not made raw: the board's side, and the
// device's name. Empty when none can be had.
struct PlainTerminal
{
    PlainTerminal()
    {
        board = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (board >= 0 && ::grantpt(board) == 0 && ::unlockpt(board) == 0)
            name = ::ptsname(board);
    }
    ~PlainTerminal()
    {
        if (board >= 0)
            ::close(board);
    }
    PlainTerminal(const PlainTerminal &) = delete;
    PlainTerminal &operator=(const PlainTerminal &) = delete;

    int board = -1;
    QByteArray name;
};

// Opens a link to a peer that a child process is still starting, retrying
// until it listens: for a peer that takes a single connection, the link's
// own open is the only probe there can be.
Link openOnceListening(const QByteArray &target)
{
    Link link = openLink(target);
    QElapsedTimer waited;
    waited.start();
    while (!link && waited.elapsed() < generousMs) {
        QTest::qWait(20);
        link = openLink(target);
    }
    return link;
}

} // namespace

class TestJtagAtlantic : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void openFailures_data();
    void openFailures();
    void failuresAreLogged();
    void nullHandle();

    void tcpDeliversEveryByte();
    void tcpPeerThatHasGone();
    void boardThatEndsItsOwnSending_data();
    void boardThatEndsItsOwnSending();
    void boardThatResets();
    void nameServerThatNeverAnswers();

    void slowButSteadyBoard_data();
    void slowButSteadyBoard();
    void steadyBoardNeverTripsTheTimeout_data();
    void steadyBoardNeverTripsTheTimeout();
    void boardThatStopsReading_data();
    void boardThatStopsReading();
    void bridgeThatDies();

    void closeDeliversEveryCountedByte_data();
    void closeDeliversEveryCountedByte();
    void closeGivesUpOnAStalledBoard();
    void closeCutsOffABoardThatNeverStopsTalking();

    void fileAppends();
    void standardOutputOfAChild();
    void standardOutputWithNoReader();
    void standardOutputAtItsReadersPace_data();
    void standardOutputAtItsReadersPace();
    void standardOutputOnAStoppedTerminal();

    void serialPortUnplugged();
    void serialPortHasOneWriter();
    void failedSerialOpenLeavesTheDeviceAsFound_data();
    void failedSerialOpenLeavesTheDeviceAsFound();
    void serialLinkEndsItsExclusiveMode_data();
    void serialLinkEndsItsExclusiveMode();

    void longValuesAreCutInMessages_data();
    void longValuesAreCutInMessages();
    void longPathUsedWhole();
};

void TestJtagAtlantic::cleanup()
{
    qunsetenv("JTAG_UART");
    qunsetenv("JTAG_UART_TIMEOUT_MS");
}

void TestJtagAtlantic::openFailures_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("timeout");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("textHas");

    QTest::newRow("none") << QByteArrayLiteral("none") << QByteArrayLiteral("") << int(JATL_NO_BOARD)
                          << QByteArrayLiteral("no board");
    QTest::newRow("unknown") << QByteArrayLiteral("usb:0") << QByteArrayLiteral("") << int(JATL_BAD_SETTING)
                             << QByteArrayLiteral("usb:0");
    QTest::newRow("tcp, no port") << QByteArrayLiteral("tcp:localhost") << QByteArrayLiteral("")
                                  << int(JATL_BAD_SETTING) << QByteArrayLiteral("tcp:HOST:PORT");
    QTest::newRow("tcp, no host") << QByteArrayLiteral("tcp::2540") << QByteArrayLiteral("") << int(JATL_BAD_SETTING)
                                  << QByteArrayLiteral("tcp:HOST:PORT");
    QTest::newRow("tcp, port too big") << QByteArrayLiteral("tcp:127.0.0.1:70000") << QByteArrayLiteral("")
                                       << int(JATL_BAD_SETTING) << QByteArrayLiteral("tcp:HOST:PORT");
    QTest::newRow("tcp, nobody listens") << QByteArrayLiteral("CLOSED") << QByteArrayLiteral("")
                                         << int(JATL_CONNECT_FAILED) << QByteArrayLiteral("refused");
    QTest::newRow("tcp, no such host") << QByteArrayLiteral("tcp:no-such-board.invalid:2540") << QByteArrayLiteral("")
                                       << int(JATL_CONNECT_FAILED) << QByteArrayLiteral("no-such-board.invalid");
    QTest::newRow("file, no path") << QByteArrayLiteral("file:") << QByteArrayLiteral("") << int(JATL_BAD_SETTING)
                                   << QByteArrayLiteral("file:");
    QTest::newRow("file, no folder") << QByteArrayLiteral("file:/nonexistent/capture.bin") << QByteArrayLiteral("")
                                     << int(JATL_CONNECT_FAILED) << QByteArrayLiteral("No such file");
    QTest::newRow("serial, no device") << QByteArrayLiteral("serial:") << QByteArrayLiteral("") << int(JATL_BAD_SETTING)
                                       << QByteArrayLiteral("DEVICE");
    QTest::newRow("serial, bad speed") << QByteArrayLiteral("serial:/dev/ttyS0@fast") << QByteArrayLiteral("")
                                       << int(JATL_BAD_SETTING) << QByteArrayLiteral("BAUD");
    QTest::newRow("serial, missing device")
        << QByteArrayLiteral("serial:/dev/nonexistent-uart") << QByteArrayLiteral("") << int(JATL_CONNECT_FAILED)
        << QByteArrayLiteral("/dev/nonexistent-uart");
    QTest::newRow("timeout not a number") << QByteArrayLiteral("stdout") << QByteArrayLiteral("soon")
                                          << int(JATL_BAD_SETTING) << QByteArrayLiteral("soon");
    QTest::newRow("timeout zero") << QByteArrayLiteral("stdout") << QByteArrayLiteral("0") << int(JATL_BAD_SETTING)
                                  << QByteArrayLiteral("milliseconds");
}

void TestJtagAtlantic::openFailures()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, timeout);
    QFETCH(int, code);
    QFETCH(QByteArray, textHas);
    if (target == "CLOSED")
        target = tcpTarget(closedPort());
    if (!timeout.isEmpty())
        qputenv("JTAG_UART_TIMEOUT_MS", timeout);

    const Link link = openLink(target);
    QVERIFY(!link);
    const char *text = nullptr;
    QCOMPARE(int(jtagatlantic_get_error(&text)), code);
    QVERIFY(text);
    QVERIFY2(QByteArray(text).contains(textHas), text);
}

void TestJtagAtlantic::failuresAreLogged()
{
    DebugCapture log("jtag.atlantic");
    QVERIFY(!openLink("none"));
    QCOMPARE(log.messages.size(), 1);
    QVERIFY2(log.messages.constFirst().contains(QStringLiteral("no board")), qPrintable(log.messages.constFirst()));

    // The rules that silence any Qt category silence this one too.
    QLoggingCategory::setFilterRules(QStringLiteral("jtag.atlantic.warning=false"));
    QVERIFY(!openLink("none"));
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(log.messages.size(), 1);
}

void TestJtagAtlantic::nullHandle()
{
    QVERIFY(jtagatlantic_flush(nullptr) != 0);
    QCOMPARE(jtagatlantic_write(nullptr, "x\n", 2), -1);
    QCOMPARE(lastError(), int(JATL_BAD_ARGUMENT));
}

void TestJtagAtlantic::tcpDeliversEveryByte()
{
    linkcases::tcpDeliversEveryByte();
}

// A bridge whose serial device is missing accepts and closes at once. Once
// the kernel knows it, nothing more is counted as sent.
void TestJtagAtlantic::tcpPeerThatHasGone()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const Link link = openLink(tcpTarget(server.serverPort()));
    QVERIFY(link);
    QVERIFY(server.waitForNewConnection(generousMs));
    delete server.nextPendingConnection();
    QTest::qWait(int(3 * idleCheckMs));

    QCOMPARE(writeBytes(link, "first command\n"), -1);
    QCOMPARE(lastError(), int(JATL_LINK_LOST));
    QVERIFY2(lastErrorText().contains("closed"), lastErrorText());
    QCOMPARE(writeBytes(link, "again\n"), -1);
    QVERIFY(jtagatlantic_flush(link.get()) != 0);
}

void TestJtagAtlantic::boardThatEndsItsOwnSending_data()
{
    QTest::addColumn<QString>("lingerSeconds");
    QTest::addColumn<bool>("stillReads");
    QTest::newRow("half-closed, still reading") << QStringLiteral("30") << true;
    QTest::newRow("closed for good") << QStringLiteral("0.2") << false;
}

// socat capturing to a file ends its own sending at once, as any capture
// with nothing to say does, and reads on for its -t seconds. While it reads
// every line arrives; once it has closed, a write fails, and nothing counted
// is missing from the capture.
void TestJtagAtlantic::boardThatEndsItsOwnSending()
{
    QFETCH(QString, lingerSeconds);
    QFETCH(bool, stillReads);
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        SKIP_OR_FAIL_UNDER_CI("socat is not installed");
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("capture"));
    const quint16 port = closedPort();
    QProcess socat;
    socat.start(QStringLiteral("socat"), {QStringLiteral("-t"), lingerSeconds,
                                          QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(port),
                                          QStringLiteral("OPEN:%1,creat").arg(capture)});
    QVERIFY(socat.waitForStarted());
    // socat takes one connection: the link's own open is the only probe.
    Link link = openOnceListening(tcpTarget(port));
    QVERIFY2(link, lastErrorText());
    QCOMPARE(jtagatlantic_flush(link.get()), 0);

    QByteArray counted;
    for (const QByteArray &line :
         {QByteArrayLiteral("first\n"), QByteArrayLiteral("second\n"), QByteArrayLiteral("third\n")}) {
        // Past socat's end of stream and past the link's idle check.
        QTest::qWait(stillReads ? int(3 * idleCheckMs) : 600);
        const int result = writeBytes(link, line);
        if (stillReads) {
            QCOMPARE(result, line.size());
        } else if (counted.isEmpty() && result == line.size()) {
            counted += line; // written before socat's -t ran out
            continue;
        } else {
            QCOMPARE(result, -1);
            QCOMPARE(lastError(), int(JATL_LINK_LOST));
            QVERIFY2(lastErrorText().contains("closed"), lastErrorText());
            break;
        }
        counted += line;
    }
    link.reset();
    QVERIFY(socat.state() == QProcess::NotRunning || socat.waitForFinished(generousMs));
    QFile captured(capture);
    QVERIFY(captured.open(QIODevice::ReadOnly));
    QCOMPARE(captured.readAll(), counted);
}

// A board that resets in the middle of a transfer loses what its TCP had
// not acknowledged, which stays under the link's bound, and the failing
// write says exactly how many counted bytes never reached it.
void TestJtagAtlantic::boardThatResets()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    Link link = openLink(tcpTarget(server.serverPort()));
    QVERIFY2(link, lastErrorText());
    QVERIFY(server.waitForNewConnection(generousMs));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    // The board's socket, taken from Qt and blocking, for a thread of its own.
    const int board = ::dup(static_cast<int>(peer->socketDescriptor()));
    peer->abort();
    ::fcntl(board, F_SETFL, ::fcntl(board, F_GETFL) & ~O_NONBLOCK);

    // The board reads 200 kB, then resets with its buffer holding unread bytes.
    QByteArray arrived;
    int unreadAtReset = 0;
    std::thread reader([board, &arrived, &unreadAtReset] {
        char chunk[4096];
        while (arrived.size() < 200000) {
            const ssize_t got = ::recv(board, chunk, sizeof chunk, 0);
            if (got <= 0)
                return;
            arrived.append(chunk, got);
        }
        const linger reset{1, 0};
        ::setsockopt(board, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::ioctl(board, FIONREAD, &unreadAtReset);
        ::close(board);
    });
    const QByteArray line = pattern(299) + '\n';
    qint64 counted = 0;
    int result = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 20000) {
        result = writeBytes(link, line);
        if (result != line.size())
            break;
        counted += result;
    }
    reader.join();
    QCOMPARE(result, -1);
    QCOMPARE(lastError(), int(JATL_LINK_LOST));
    const qint64 neverReached = countedBytesNeverReached();
    QVERIFY2(neverReached < 64 * 1024, lastErrorText());
    // What the board's own buffer held unread when it reset is gone too;
    // the bytes it held but had not yet acknowledged are among those told.
    const qint64 missing = counted - arrived.size();
    QVERIFY2(missing >= neverReached && missing <= neverReached + unreadAtReset,
             qPrintable(QStringLiteral("%1 counted bytes missing, %2 told, %3 unread at the reset")
                            .arg(missing)
                            .arg(neverReached)
                            .arg(unreadAtReset)));
    QVERIFY(arrived == line.repeated(arrived.size() / line.size() + 1).left(arrived.size()));
}

// The resolver waits 30 s for a name server that never answers; the open
// gives up at the timeout. The child gets a resolver setting of its own in a
// private mount namespace, which takes root.
void TestJtagAtlantic::nameServerThatNeverAnswers()
{
    QUdpSocket nameServer;
    if (!nameServer.bind(QHostAddress(QStringLiteral("127.53.0.1")), 53))
        SKIP_OR_FAIL_UNDER_CI("a silent name server needs port 53, which only root can bind");
    QTemporaryDir dir;
    const QByteArray resolverSetting = QFile::encodeName(dir.filePath(QStringLiteral("resolv.conf")));
    QFile setting(QString::fromLocal8Bit(resolverSetting));
    QVERIFY(setting.open(QIODevice::WriteOnly));
    setting.write("nameserver 127.53.0.1\noptions timeout:30 attempts:1\n");
    setting.close();

    qtcompat::Process writer;
    writer.setProcessEnvironment(environmentWith(QStringLiteral("tcp:jtag-board.example:2540"), QStringLiteral("500")));
    writer.setChildProcessModifier([&resolverSetting] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount(resolverSetting.constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(77);
    });
    QElapsedTimer elapsed;
    elapsed.start();
    writer.start(QStringLiteral(LINKWRITER_PATH), {QStringLiteral("0a")});
    QVERIFY(writer.waitForFinished(20000));
    if (writer.exitCode() == 77)
        SKIP_OR_FAIL_UNDER_CI("no private mount namespace can be had here");
    QVERIFY2(elapsed.elapsed() < generousMs, QByteArray::number(elapsed.elapsed()));
    QCOMPARE(writer.exitCode(), 3);
    const QByteArray errors = writer.readAllStandardError();
    QVERIFY2(errors.contains("open failed: 4 ") && errors.contains("name server"), errors);
}

// A board that takes a little now and then never makes a write fail,
// however long the line: the timeout bounds a wait without progress.
void TestJtagAtlantic::slowButSteadyBoard_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::newRow("serial port") << QByteArrayLiteral("serial:");
    QTest::newRow("terminal as a file") << QByteArrayLiteral("file:");
}

void TestJtagAtlantic::slowButSteadyBoard()
{
    QFETCH(QByteArray, kind);
    Terminal terminal;
    if (!terminal.usable())
        SKIP_OR_FAIL_UNDER_CI("no pseudo-terminal can be had here");
    qputenv("JTAG_UART_TIMEOUT_MS", "200");
    const Link link = openLink(kind + terminal.name);
    QVERIFY2(link, lastErrorText());

    // About 64 kB at 100 kB/s: far longer than the timeout, in steps shorter.
    const QByteArray line = pattern(64 * 1024 - 1) + '\n';
    terminal.drainSteadily(2048, 20);
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(writeBytes(link, line), line.size());
    QVERIFY2(elapsed.elapsed() > 200, "the line went faster than the board drains");
    QCOMPARE(terminal.received(), line);
}

void TestJtagAtlantic::steadyBoardNeverTripsTheTimeout_data()
{
    QTest::addColumn<QString>("via");
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<qint64>("receiveBuffer"); // of the emulated board; 0: its own choice
    QTest::addColumn<int>("seconds");
    QTest::newRow("emulated board, 1 kB/s") << QStringLiteral("tcp") << qint64(1000) << qint64(0) << 12;
    QTest::newRow("emulated board, 8 kB/s") << QStringLiteral("tcp") << qint64(8000) << qint64(0) << 10;
    QTest::newRow("emulated board, 100 kB/s") << QStringLiteral("tcp") << qint64(100000) << qint64(0) << 6;
    // Fast enough for the link to stop ending records (512 KiB within a second).
    QTest::newRow("emulated board, 4 MB/s") << QStringLiteral("tcp") << qint64(4000000) << qint64(0) << 2;
    // A peer's system frees, and so announces, its room buffer by buffer:
    // a link that let it gather large buffers hid this board's progress for
    // 9 s. The kernel doubles the 64 KiB asked for, to the usual 128 KiB.
    QTest::newRow("emulated board with the system's usual buffer, 11.5 kB/s")
        << QStringLiteral("tcp") << qint64(11500) << qint64(64 * 1024) << 12;
    QTest::newRow("ser2net to a UART at 115200 baud") << QStringLiteral("ser2net") << qint64(11500) << qint64(0) << 20;
    QTest::newRow("serial port at 115200 baud") << QStringLiteral("serial") << qint64(11500) << qint64(0) << 8;
}

// Far more than every buffer on the way, at a board's steady pace, with the
// default timeout: no write fails, and the board gets every counted byte.
void TestJtagAtlantic::steadyBoardNeverTripsTheTimeout()
{
    QFETCH(QString, via);
    QFETCH(qint64, rate);
    QFETCH(qint64, receiveBuffer);
    QFETCH(int, seconds);
    std::unique_ptr<Board> board;
    Terminal terminal;
    QProcess bridge;
    QByteArray target;
    if (via == u"tcp") {
        QStringList options{QStringLiteral("--rate"), QString::number(rate)};
        if (receiveBuffer > 0)
            options << QStringLiteral("--rcvbuf") << QString::number(receiveBuffer);
        board = std::make_unique<Board>(options);
        QVERIFY(board->port);
        target = tcpTarget(board->port);
    } else {
        if (!terminal.usable())
            SKIP_OR_FAIL_UNDER_CI("no pseudo-terminal can be had here");
        terminal.drainSteadily(int(rate / 100), 10);
        target = "serial:" + terminal.name;
    }
    QTemporaryDir dir;
    if (via == u"ser2net") {
        target = startSer2net(bridge, terminal.name, dir.filePath(QStringLiteral("pid")));
        if (target.isEmpty())
            SKIP_OR_FAIL_UNDER_CI("ser2net is not installed or did not start");
    }
    // ser2net may still be starting.
    Link link = openOnceListening(target);
    QVERIFY2(link, lastErrorText());

    // The link says when it finds a board fast.
    QLoggingCategory::setFilterRules(QStringLiteral("jtag.atlantic.tcp.debug=true"));
    const auto quiet = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    DebugCapture speed("jtag.atlantic.tcp");
    const QByteArray line = pattern(999) + '\n';
    QByteArray sent;
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < seconds * 1000) {
        QCOMPARE(writeBytes(link, line), line.size());
        sent += line;
    }
    // Only a board that takes far more than any buffer on the way holds is
    // written without records.
    const bool recordsOff = speed.messages.filter(QStringLiteral("records off")).size() > 0;
    QCOMPARE(recordsOff, rate >= 512 * 1024);
    QByteArray received;
    if (board) {
        link.reset();
        received = board->capture();
    } else {
        // Everything arrives before the link closes: ser2net may drop, at a
        // close, what its serial side has not sent yet, and that is its rule,
        // not the link's. What a loaded machine slows still comes.
        QElapsedTimer quiet;
        quiet.start();
        while (received.size() < sent.size() && quiet.elapsed() < 5000) {
            const QByteArray more = terminal.received();
            if (!more.isEmpty())
                quiet.restart();
            received += more;
        }
        link.reset();
        bridge.kill();
        bridge.waitForFinished();
    }
    QCOMPARE(received.size(), sent.size());
    QVERIFY(received == sent);
}

void TestJtagAtlantic::boardThatStopsReading_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("allCountedThere");
    QTest::newRow("tcp peer") << QStringLiteral("tcp") << true;
    QTest::newRow("serial port") << QStringLiteral("serial") << true;
    QTest::newRow("terminal as a file") << QStringLiteral("terminal") << true;
    QTest::newRow("named pipe") << QStringLiteral("fifo") << true;
    // What ser2net acknowledged and had not yet sent when the link gave up
    // is the bridge's to keep or drop.
    QTest::newRow("UART behind ser2net") << QStringLiteral("ser2net") << false;
}

// The write gives up at the timeout with what the board took; exactly those
// bytes are there, nothing after them, and the link is dropped.
void TestJtagAtlantic::boardThatStopsReading()
{
    QFETCH(QString, kind);
    QFETCH(bool, allCountedThere);
    StoppedBoard board(kind);
    if (!board.usable())
        SKIP_OR_FAIL_UNDER_CI("no pseudo-terminal, named pipe or ser2net can be had here");
    qputenv("JTAG_UART_TIMEOUT_MS", "300");
    const Link link = openOnceListening(board.target);
    QVERIFY2(link, lastErrorText());
    board.accept();

    const QByteArray block = pattern(64 * 1024 * 1024);
    QElapsedTimer elapsed;
    elapsed.start();
    const int taken = writeBytes(link, block);
    QVERIFY2(elapsed.elapsed() < generousMs, QByteArray::number(elapsed.elapsed()));
    QVERIFY2(taken >= 0 && taken < block.size(), QByteArray::number(taken));
    QCOMPARE(lastError(), int(JATL_TIMEOUT));
    QCOMPARE(writeBytes(link, "more\n"), -1);

    const QByteArray received = board.received(block.size());
    if (allCountedThere)
        QCOMPARE(received.size(), qsizetype(taken));
    QVERIFY2(received.size() <= taken, QByteArray::number(received.size()) + " of " + QByteArray::number(taken));
    QVERIFY(received == block.left(received.size()));
}

// ser2net killed in the middle of a transfer, as a bridge that crashes:
// a write soon fails with the link lost, and the UART behind it never gets
// a byte that was not counted.
void TestJtagAtlantic::bridgeThatDies()
{
    Terminal terminal;
    if (!terminal.usable())
        SKIP_OR_FAIL_UNDER_CI("no pseudo-terminal can be had here");
    terminal.drainSteadily(115, 10);
    QProcess bridge;
    QTemporaryDir dir;
    const QByteArray target = startSer2net(bridge, terminal.name, dir.filePath(QStringLiteral("pid")));
    if (target.isEmpty())
        SKIP_OR_FAIL_UNDER_CI("ser2net is not installed or did not start");
    const Link link = openOnceListening(target);
    QVERIFY2(link, lastErrorText());

    const QByteArray line = pattern(299) + '\n';
    QByteArray counted;
    int result = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 20000) {
        if (bridge.state() != QProcess::NotRunning && elapsed.elapsed() > 1000) {
            bridge.kill();
            bridge.waitForFinished();
            elapsed.restart();
        }
        result = writeBytes(link, line);
        if (result != line.size())
            break;
        counted += line;
    }
    QCOMPARE(bridge.state(), QProcess::NotRunning);
    QCOMPARE(result, -1);
    QCOMPARE(lastError(), int(JATL_LINK_LOST));
    QVERIFY2(elapsed.elapsed() < generousMs, QByteArray::number(elapsed.elapsed()));
    const QByteArray arrived = terminal.received();
    QVERIFY2(arrived.size() <= counted.size(),
             QByteArray::number(arrived.size()) + " of " + QByteArray::number(counted.size()));
    QVERIFY(arrived == counted.left(arrived.size()));
    // The loss told is what ser2net's system never acknowledged; what the
    // bridge held besides died with it.
    const qint64 neverReached = countedBytesNeverReached();
    QVERIFY2(neverReached <= counted.size() - arrived.size(), lastErrorText());
}

void TestJtagAtlantic::closeDeliversEveryCountedByte_data()
{
    linkcases::closeDeliversEveryCountedByte_data();
}

void TestJtagAtlantic::closeDeliversEveryCountedByte()
{
    linkcases::closeDeliversEveryCountedByte();
}

// A board that stops reading cannot hold the close past the timeout. The
// bytes it never took are told exactly, and never arrive afterwards.
void TestJtagAtlantic::closeGivesUpOnAStalledBoard()
{
    qputenv("JTAG_UART_TIMEOUT_MS", "300");
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // The smallest receive buffer the kernel allows, so that a few lines fill it.
    const int smallest = 1;
    ::setsockopt(static_cast<int>(server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
    Link link = openLink(tcpTarget(server.serverPort()));
    QVERIFY2(link, lastErrorText());
    QVERIFY(server.waitForNewConnection(generousMs));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    const QByteArray line = pattern(999) + '\n';
    QByteArray sent;
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(writeBytes(link, line), line.size());
        sent += line;
    }

    DebugCapture log("jtag.atlantic");
    QElapsedTimer elapsed;
    elapsed.start();
    link.reset();
    QVERIFY2(elapsed.elapsed() < generousMs, QByteArray::number(elapsed.elapsed()));
    QCOMPARE(lastError(), int(JATL_TIMEOUT));
    QCOMPARE(log.messages.size(), 1);
    static const QRegularExpression undelivered(
        QStringLiteral("^tcp:127\\.0\\.0\\.1:\\d+: closed with (\\d+) counted bytes"));
    const QRegularExpressionMatch match = undelivered.match(log.messages.constFirst());
    QVERIFY2(match.hasMatch(), qPrintable(log.messages.constFirst()));
    const qint64 neverTaken = match.captured(1).toLongLong();
    QVERIFY(neverTaken > 0);
    const QByteArray received = readFrom(peer.get(), sent.size());
    QCOMPARE(received.size(), sent.size() - neverTaken);
    QVERIFY(received == sent.left(received.size()));
}

// Closing reads what the board says until it falls quiet; one that streams
// a log without end is cut off at ten times the timeout, not waited for.
void TestJtagAtlantic::closeCutsOffABoardThatNeverStopsTalking()
{
    qputenv("JTAG_UART_TIMEOUT_MS", "100");
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    Link link = openLink(tcpTarget(server.serverPort()));
    QVERIFY2(link, lastErrorText());
    QVERIFY(server.waitForNewConnection(generousMs));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    const int board = static_cast<int>(peer->socketDescriptor());
    std::atomic<bool> talking{true};
    // The socket does not block: a full buffer only delays the next line.
    std::thread talker([board, &talking] {
        const QByteArray log = pattern(1000);
        while (talking) {
            if (::send(board, log.constData(), size_t(log.size()), MSG_NOSIGNAL) < 0 && errno != EAGAIN
                && errno != EWOULDBLOCK)
                break;
            ::usleep(1000);
        }
    });
    QCOMPARE(writeBytes(link, "status\n"), 7);

    QElapsedTimer elapsed;
    elapsed.start();
    link.reset();
    const qint64 closeMs = elapsed.elapsed();
    talking = false;
    talker.join();
    QVERIFY2(closeMs >= 1000 && closeMs < generousMs, QByteArray::number(closeMs));
    QCOMPARE(readFrom(peer.get(), 7), QByteArrayLiteral("status\n"));
}

void TestJtagAtlantic::fileAppends()
{
    linkcases::fileAppends();
}

void TestJtagAtlantic::standardOutputOfAChild()
{
    linkcases::standardOutputOfAChild();
}

void TestJtagAtlantic::standardOutputWithNoReader()
{
    qtcompat::Process writer;
    writer.setProcessEnvironment(environmentWith(QStringLiteral("stdout")));
    // The child's output is a pipe whose reading end is already closed, and
    // SIGPIPE has its default action, which would end the child.
    writer.setChildProcessModifier([] {
        int ends[2];
        if (::pipe(ends) == 0) {
            ::close(ends[0]);
            ::dup2(ends[1], STDOUT_FILENO);
        }
        ::signal(SIGPIPE, SIG_DFL);
    });
    writer.start(QStringLiteral(LINKWRITER_PATH), {QStringLiteral("6162630a")});
    QVERIFY(writer.waitForFinished(10000));
    QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(writer.exitCode(), 1);
    const QByteArray errors = writer.readAllStandardError();
    QVERIFY2(errors.endsWith("\n-1\n") && errors.contains("jtag.atlantic: stdout: Broken pipe"), errors);
}

void TestJtagAtlantic::standardOutputAtItsReadersPace_data()
{
    QTest::addColumn<bool>("readerStops");
    QTest::newRow("reader at about 300 kB/s") << false;
    QTest::newRow("reader that stops") << true;
}

// A child's standard output is a pipe drained at its reader's pace: one
// write far larger than the pipe's buffer, lasting several timeouts, waits
// for the reader as long as it reads, and fails at the timeout only when
// the reader stops, with exactly what the pipe took.
void TestJtagAtlantic::standardOutputAtItsReadersPace()
{
    QFETCH(bool, readerStops);
    QTemporaryDir dir;
    const QString payload = dir.filePath(QStringLiteral("payload"));
    const QByteArray block = pattern(1024 * 1024);
    QFile file(payload);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(block), block.size());
    file.close();

    int ends[2];
    QVERIFY(::pipe(ends) == 0);
    const int reader = ends[0];
    const int writeEnd = ends[1];
    // The child keeps only its standard output: no reading end of its own.
    ::fcntl(reader, F_SETFD, FD_CLOEXEC);
    ::fcntl(writeEnd, F_SETFD, FD_CLOEXEC);
    qtcompat::Process writer;
    writer.setProcessEnvironment(
        environmentWith(QStringLiteral("stdout"), readerStops ? QStringLiteral("300") : QStringLiteral("1000")));
    writer.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
    writer.start(QStringLiteral(LINKWRITER_PATH), {QLatin1Char('@') + payload});
    ::close(writeEnd);

    QByteArray received;
    char chunk[3072];
    const qint64 stopAt = readerStops ? 100 * 1000 : block.size();
    while (received.size() < stopAt) {
        pollfd readable{reader, POLLIN, 0};
        if (::poll(&readable, 1, int(generousMs)) <= 0)
            break;
        const ssize_t count = ::read(reader, chunk, size_t(qMin<qint64>(sizeof chunk, stopAt - received.size())));
        if (count <= 0)
            break;
        received.append(chunk, count);
        ::usleep(10 * 1000);
    }
    QVERIFY(writer.waitForFinished(int(generousMs) * 4));
    for (ssize_t count; (count = ::read(reader, chunk, sizeof chunk)) > 0;)
        received.append(chunk, count);
    ::close(reader);

    const QList<QByteArray> results = writer.readAllStandardError().trimmed().split('\n');
    const qint64 taken = results.constLast().toLongLong();
    QCOMPARE(writer.exitCode(), readerStops ? 1 : 0);
    if (readerStops)
        QVERIFY2(taken >= stopAt && taken < block.size(), QByteArray::number(taken));
    else
        QCOMPARE(taken, qint64(block.size()));
    QCOMPARE(received.size(), qsizetype(taken));
    QVERIFY(received == block.left(taken));
}

// A terminal whose reader stopped (Ctrl-S is enough) holds a write no longer
// than the timeout, and the terminal is left blocking for everyone else.
void TestJtagAtlantic::standardOutputOnAStoppedTerminal()
{
    Terminal terminal;
    if (!terminal.usable())
        SKIP_OR_FAIL_UNDER_CI("no pseudo-terminal can be had here");
    const int output = ::open(terminal.name.constData(), O_WRONLY | O_NOCTTY);
    QVERIFY(output >= 0);
    qtcompat::Process writer;
    writer.setProcessEnvironment(environmentWith(QStringLiteral("stdout"), QStringLiteral("300")));
    writer.setChildProcessModifier([output] { ::dup2(output, STDOUT_FILENO); });
    const QByteArray bytes = pattern(50000);
    QElapsedTimer elapsed;
    elapsed.start();
    writer.start(QStringLiteral(LINKWRITER_PATH), {QString::fromLatin1(bytes.toHex())});
    QVERIFY(writer.waitForFinished(10000));
    QVERIFY2(elapsed.elapsed() < generousMs, QByteArray::number(elapsed.elapsed()));
    QCOMPARE(writer.exitCode(), 1);
    const QList<QByteArray> lines = writer.readAllStandardError().trimmed().split('\n');
    const int taken = lines.constLast().toInt();
    QVERIFY2(taken > 0 && taken < bytes.size(), lines.constLast());
    QCOMPARE(::fcntl(output, F_GETFL) & O_NONBLOCK, 0);
    ::close(output);
    QVERIFY(terminal.received() == bytes.left(taken));
}

void TestJtagAtlantic::serialPortUnplugged()
{
    const int board = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (board < 0 || ::grantpt(board) != 0 || ::unlockpt(board) != 0)
        SKIP_OR_FAIL_UNDER_CI("no pseudo-terminal can be had here");
    const Link link = openLink("serial:" + QByteArray(::ptsname(board)) + "@9600");
    QVERIFY2(link, lastErrorText());
    QCOMPARE(jtagatlantic_flush(link.get()), 0);
    const QByteArray bytes("abc\n\0\xe9\r\n", 8);
    QCOMPARE(writeBytes(link, bytes), bytes.size());
    QByteArray received(64, '\0');
    const ssize_t count = ::read(board, received.data(), received.size());
    QCOMPARE(received.left(count), bytes);

    ::close(board);
    QCOMPARE(writeBytes(link, "lost\n"), -1);
    QCOMPARE(lastError(), int(JATL_LINK_LOST));
}

// A second program cannot write to a serial port that is open, whatever
// path it names the device by, even as root.
void TestJtagAtlantic::serialPortHasOneWriter()
{
    Terminal terminal;
    if (!terminal.usable())
        SKIP_OR_FAIL_UNDER_CI("no pseudo-terminal can be had here");
    QTemporaryDir dir;
    const QByteArray alias = QFile::encodeName(dir.filePath(QStringLiteral("board-uart")));
    QVERIFY(::symlink(terminal.name.constData(), alias.constData()) == 0);
    const Link first = openLink("serial:" + alias);
    QVERIFY2(first, lastErrorText());
    for (const QByteArray &path : {terminal.name, alias}) {
        const Link second = openLink("serial:" + path);
        QVERIFY(!second);
        QCOMPARE(lastError(), int(JATL_CONNECT_FAILED));
        QVERIFY2(lastErrorText().contains("in use"), lastErrorText());
    }
    QCOMPARE(writeBytes(first, "mine\n"), 5);
    QCOMPARE(terminal.received(), QByteArrayLiteral("mine\n"));
}

void TestJtagAtlantic::failedSerialOpenLeavesTheDeviceAsFound_data()
{
    QTest::addColumn<QByteArray>("speed");
    QTest::addColumn<QString>("otherHolds");
    QTest::addColumn<QByteArray>("textHas");
    QTest::newRow("speed the system lacks")
        << QByteArrayLiteral("@12345") << QStringLiteral("nothing") << QByteArrayLiteral("no speed of 12345 baud");
    QTest::newRow("locked by another program")
        << QByteArrayLiteral("@115200") << QStringLiteral("lock") << QByteArrayLiteral("in use by another program");
    // Only root gets past the open then; anyone else is refused by the system.
    QTest::newRow("in another program's exclusive mode")
        << QByteArrayLiteral("@115200") << QStringLiteral("exclusive mode")
        << QByteArrayLiteral("in use by another program");
}

// Another program holds the device open, as a pseudo-terminal's bridge or a
// terminal program does. An open that fails leaves the device exactly as it
// found it: no exclusive mode, which would shut out every later open but
// root's; no lock; no changed setting.
void TestJtagAtlantic::failedSerialOpenLeavesTheDeviceAsFound()
{
    QFETCH(QByteArray, speed);
    QFETCH(QString, otherHolds);
    QFETCH(QByteArray, textHas);
    const PlainTerminal terminal;
    if (terminal.name.isEmpty())
        SKIP_OR_FAIL_UNDER_CI("no pseudo-terminal can be had here");
    const int other = ::open(terminal.name.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(other >= 0);
    const auto closeOther = qScopeGuard([other] { ::close(other); });
    if (otherHolds == u"lock")
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
    else if (otherHolds == u"exclusive mode")
        QCOMPARE(::ioctl(other, TIOCEXCL), 0);
    const QByteArray settings = terminalSettings(other);

    QVERIFY(!openLink("serial:" + terminal.name + speed));
    QCOMPARE(lastError(), int(JATL_CONNECT_FAILED));
    QVERIFY2(lastErrorText().contains(textHas), lastErrorText());

    QCOMPARE(exclusiveMode(other), otherHolds == u"exclusive mode");
    QCOMPARE(terminalSettings(other), settings);
    // Once the other program lets go, nothing of the failed open is left.
    ::flock(other, LOCK_UN);
    ::ioctl(other, TIOCNXCL);
    const Link link = openLink("serial:" + terminal.name);
    QVERIFY2(link, lastErrorText());
    QCOMPARE(writeBytes(link, "free\n"), 5);
}

void TestJtagAtlantic::serialLinkEndsItsExclusiveMode_data()
{
    QTest::addColumn<bool>("boardStops");
    QTest::newRow("link closed") << false;
    QTest::newRow("link given up on a board that stopped reading") << true;
}

// The exclusive mode belongs to the terminal, not to the link's descriptor:
// it ends with the link however the link ends, or it would shut out every
// later open while another program holds the terminal.
void TestJtagAtlantic::serialLinkEndsItsExclusiveMode()
{
    QFETCH(bool, boardStops);
    const PlainTerminal terminal;
    if (terminal.name.isEmpty())
        SKIP_OR_FAIL_UNDER_CI("no pseudo-terminal can be had here");
    const int other = ::open(terminal.name.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(other >= 0);
    const auto closeOther = qScopeGuard([other] { ::close(other); });
    qputenv("JTAG_UART_TIMEOUT_MS", "300");
    Link link = openLink("serial:" + terminal.name);
    QVERIFY2(link, lastErrorText());
    QVERIFY(exclusiveMode(other));

    if (boardStops) {
        const QByteArray block = pattern(1024 * 1024);
        const int taken = writeBytes(link, block);
        QVERIFY2(taken >= 0 && taken < block.size(), QByteArray::number(taken));
        QCOMPARE(lastError(), int(JATL_TIMEOUT));
    } else {
        QCOMPARE(writeBytes(link, "last\n"), 5);
        link.reset();
    }
    QVERIFY(!exclusiveMode(other));
}

void TestJtagAtlantic::longValuesAreCutInMessages_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("value"); // the part of the target that the message cuts
    QTest::addColumn<int>("code");

    const QByteArray huge(100000, 'v');
    QTest::newRow("JTAG_UART that names no board") << huge << huge << int(JATL_BAD_SETTING);
    const QByteArray path = "/nonexistent/" + QByteArray(300, 'p');
    QTest::newRow("file: in a missing folder") << "file:" + path << path << int(JATL_CONNECT_FAILED);
    QTest::newRow("tcp: host name") << "tcp:" + huge + ":2540" << huge << int(JATL_CONNECT_FAILED);
    const QByteArray device = "/dev/" + huge;
    QTest::newRow("serial: device") << "serial:" + device + "@9600" << device << int(JATL_CONNECT_FAILED);
    QTest::newRow("serial: no speed") << "serial:" + device + "@fast"
                                      << "serial:" + device + "@fast" << int(JATL_BAD_SETTING);
}

// A message shows a long value as its first bytes and its size, both in
// the last error and in the log, so that one line stays one line.
void TestJtagAtlantic::longValuesAreCutInMessages()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, value);
    QFETCH(int, code);
    DebugCapture log("jtag.atlantic");
    QVERIFY(!openLink(target));
    QCOMPARE(lastError(), code);
    const QByteArray shown = value.left(200) + "...(" + QByteArray::number(value.size()) + " bytes)";
    const QByteArray text = lastErrorText();
    QVERIFY2(text.contains(shown) && text.size() < 400, text.left(1000));
    QCOMPARE(log.messages.size(), 1);
    QVERIFY2(log.messages.constFirst().toUtf8().contains(shown) && log.messages.constFirst().size() < 400,
             qPrintable(log.messages.constFirst().left(1000)));
}

// A path longer than a message shows still names its file, byte for byte.
void TestJtagAtlantic::longPathUsedWhole()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QString(200, u'd'));
    QVERIFY(QDir().mkpath(folder));
    const QByteArray path = QFile::encodeName(folder) + '/' + QByteArray(200, 'f');
    {
        const Link link = openLink("file:" + path);
        QVERIFY2(link, lastErrorText());
        QCOMPARE(writeBytes(link, "whole\n"), 6);
    }
    QFile written(QFile::decodeName(path));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArrayLiteral("whole\n"));
}

QTEST_GUILESS_MAIN(TestJtagAtlantic)
#include "tst_jtag_atlantic.moc"
