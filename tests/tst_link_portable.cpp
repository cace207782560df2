// SPDX-License-Identifier: MIT

// Our JTAG Atlantic library on Windows (run under Wine here) against real
// peers: TCP servers in the test, the emulated board, a file and a child's
// standard output. The Unix suites cover the Unix transports.

#include "linkcases.h"
#include "linksupport.h"
#include "testskip.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <winsock2.h>

using namespace linktest;

namespace {

SOCKET socketOf(QTcpSocket *peer)
{
    return static_cast<SOCKET>(peer->socketDescriptor());
}

} // namespace

class TestLinkPortable : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void openFailures_data();
    void openFailures();
    void tcpDeliversEveryByte();
    void tcpToAHostName();
    void tcpPeerThatReset();
    void halfClosedBoardIsLive();
    void boardThatStopsReading();
    void closeDeliversEveryCountedByte_data();
    void closeDeliversEveryCountedByte();
    void closeGivesUpOnAStalledBoard();
    void serialDeliversEveryByte();
    void fileAppends();
    void standardOutputOfAChild();
};

void TestLinkPortable::cleanup()
{
    qunsetenv("JTAG_UART");
    qunsetenv("JTAG_UART_TIMEOUT_MS");
}

void TestLinkPortable::openFailures_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("error");
    QTest::newRow("no board") << QByteArrayLiteral("none") << int(JATL_NO_BOARD);
    QTest::newRow("nothing listens") << tcpTarget(closedPort()) << int(JATL_CONNECT_FAILED);
    QTest::newRow("unknown kind") << QByteArrayLiteral("usb:1") << int(JATL_BAD_SETTING);
    QTest::newRow("folder as a file") << QByteArray("file:" + QFile::encodeName(QDir::tempPath()))
                                      << int(JATL_CONNECT_FAILED);
}

void TestLinkPortable::openFailures()
{
    QFETCH(QByteArray, target);
    QFETCH(int, error);
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(!openLink(target));
    QVERIFY2(elapsed.elapsed() < generousMs, QByteArray::number(elapsed.elapsed()));
    QCOMPARE(lastError(), error);
    QVERIFY(!lastErrorText().isEmpty());
}

void TestLinkPortable::tcpDeliversEveryByte()
{
    linkcases::tcpDeliversEveryByte();
}

// A name goes through the system's resolver, within the timeout.
void TestLinkPortable::tcpToAHostName()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const Link link = openLink("tcp:localhost:" + QByteArray::number(server.serverPort()));
    QVERIFY2(link, lastErrorText());
    QCOMPARE(writeBytes(link, "named\n"), 6);
    QVERIFY(server.waitForNewConnection(generousMs));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    QCOMPARE(readFrom(peer.get(), 6), QByteArrayLiteral("named\n"));
}

// A board that resets the link: once that is known, nothing more is counted
// as sent.
void TestLinkPortable::tcpPeerThatReset()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const Link link = openLink(tcpTarget(server.serverPort()));
    QVERIFY(link);
    QVERIFY(server.waitForNewConnection(generousMs));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    // Lingering for no time makes the close a reset.
    const linger reset{1, 0};
    QCOMPARE(
        ::setsockopt(socketOf(peer.get()), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&reset), sizeof reset),
        0);
    peer->abort();
    QTest::qWait(300);

    QCOMPARE(writeBytes(link, "lost command\n"), -1);
    QCOMPARE(lastError(), int(JATL_LINK_LOST));
    QCOMPARE(writeBytes(link, "again\n"), -1);
    QVERIFY(jtagatlantic_flush(link.get()) != 0);
}

// A board that has said all it will say (its side half-closed) still reads:
// the link stays up and what is written arrives.
void TestLinkPortable::halfClosedBoardIsLive()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    Link link = openLink(tcpTarget(server.serverPort()));
    QVERIFY2(link, lastErrorText());
    QVERIFY(server.waitForNewConnection(generousMs));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    QCOMPARE(::shutdown(socketOf(peer.get()), SD_SEND), 0);
    QTest::qWait(300);

    QCOMPARE(jtagatlantic_flush(link.get()), 0);
    QCOMPARE(writeBytes(link, "still here\n"), 11);
    QCOMPARE(jtagatlantic_flush(link.get()), 0);
    QCOMPARE(readFrom(peer.get(), 11), QByteArrayLiteral("still here\n"));
}

// The write gives up at the timeout with what the board took; exactly those
// bytes are there, nothing after them, and the link is dropped.
void TestLinkPortable::boardThatStopsReading()
{
    qputenv("JTAG_UART_TIMEOUT_MS", "300");
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const Link link = openLink(tcpTarget(server.serverPort()));
    QVERIFY2(link, lastErrorText());
    QVERIFY(server.waitForNewConnection(generousMs));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());

    const QByteArray block = pattern(64 * 1024 * 1024);
    QElapsedTimer elapsed;
    elapsed.start();
    const int taken = writeBytes(link, block);
    QVERIFY2(elapsed.elapsed() < generousMs, QByteArray::number(elapsed.elapsed()));
    QVERIFY2(taken >= 0 && taken < block.size(), QByteArray::number(taken));
    QCOMPARE(lastError(), int(JATL_TIMEOUT));
    QCOMPARE(writeBytes(link, "more\n"), -1);

    const QByteArray received = readFrom(peer.get(), block.size());
    QCOMPARE(received.size(), qsizetype(taken));
    QVERIFY(received == block.left(taken));
}

void TestLinkPortable::closeDeliversEveryCountedByte_data()
{
    linkcases::closeDeliversEveryCountedByte_data();
}

void TestLinkPortable::closeDeliversEveryCountedByte()
{
    linkcases::closeDeliversEveryCountedByte();
}

// A board that stops reading cannot hold the close past a bounded wait.
void TestLinkPortable::closeGivesUpOnAStalledBoard()
{
    qputenv("JTAG_UART_TIMEOUT_MS", "300");
    Board board({QStringLiteral("--stall-after"), QStringLiteral("1000")});
    QVERIFY2(board.port, board.errors);
    Link link = board.connect();
    QVERIFY2(link, lastErrorText());
    const QByteArray line = pattern(999) + '\n';
    for (int i = 0; i < 100; ++i)
        QCOMPARE(writeBytes(link, line), line.size());

    QElapsedTimer elapsed;
    elapsed.start();
    link.reset();
    QVERIFY2(elapsed.elapsed() < generousMs, QByteArray::number(elapsed.elapsed()));
    QTRY_COMPARE(board.captured(), line);
}

// The board is a serial port whose far end writes all it gets to a file:
// JTAG_TEST_SERIAL names the port and JTAG_TEST_SERIAL_CAPTURE the file
// (under Wine, tests/wine_test.sh maps COM7 to a pseudo-terminal that socat
// reads).
void TestLinkPortable::serialDeliversEveryByte()
{
    const QByteArray port = qgetenv("JTAG_TEST_SERIAL");
    const QString capturePath = qEnvironmentVariable("JTAG_TEST_SERIAL_CAPTURE");
    if (port.isEmpty() || capturePath.isEmpty())
        SKIP_OR_FAIL_UNDER_CI("JTAG_TEST_SERIAL and JTAG_TEST_SERIAL_CAPTURE name no serial port and its capture");
    const QByteArray bytes = QByteArray("abc\n\0\xff\r\n", 8) + pattern(4000);
    {
        const Link link = openLink("serial:" + port + "@115200");
        QVERIFY2(link, lastErrorText());
        QCOMPARE(writeBytes(link, bytes), bytes.size());
        QCOMPARE(jtagatlantic_flush(link.get()), 0);
    }
    QFile capture(capturePath);
    QTRY_VERIFY_WITH_TIMEOUT(capture.size() >= bytes.size(), int(generousMs));
    QVERIFY(capture.open(QIODevice::ReadOnly));
    QCOMPARE(capture.readAll(), bytes);
}

void TestLinkPortable::fileAppends()
{
    linkcases::fileAppends();
}

void TestLinkPortable::standardOutputOfAChild()
{
    linkcases::standardOutputOfAChild();
}

QTEST_GUILESS_MAIN(TestLinkPortable)
#include "tst_link_portable.moc"
