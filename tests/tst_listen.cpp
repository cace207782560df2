// SPDX-License-Identifier: MIT

// The emulated board, jtag-uart-listen, with our link library as its sender:
// what arrives, and what the sender sees when the board is slow, hangs or
// hangs up.

#include "linksupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace linktest;

class TestListen : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void receivesEveryByte();
    void echo();
    void hugeRate();
    void hexDump();
    void rate();
    void closeAfter();
    void stallAfter();
    void refusesBadOptions_data();
    void refusesBadOptions();
    void portInUse();
    void helpAll();
};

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
    sender.connectToHost(QHostAddress::LocalHost, board.port);
    QVERIFY(sender.waitForConnected(5000));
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
    QVERIFY2(help.contains("--stall-after") && help.contains("--echo") && help.contains("--qmljsdebugger"), help);
}

QTEST_GUILESS_MAIN(TestListen)
#include "tst_listen.moc"
