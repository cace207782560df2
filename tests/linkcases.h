// SPDX-License-Identifier: MIT

#ifndef LINKCASES_H
#define LINKCASES_H

// What the link library's Unix suite (tst_jtag_atlantic) and its Windows
// suite (tst_link_portable) share: helpers for TCP peers and child
// processes, and the cases that hold the same on every system. A suite's
// slot of the same name runs each case.

#include "linksupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace linktest {

// A call that should end within the timeout is given this much, so that
// only a real hang fails.
constexpr qint64 generousMs = 5000;

// A port on which nothing listens.
inline quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Reads from a peer until it has `count` bytes or the peer goes quiet.
inline QByteArray readFrom(QTcpSocket *peer, qint64 count)
{
    QByteArray received;
    while (received.size() < count) {
        if (!peer->bytesAvailable() && !peer->waitForReadyRead(2000))
            break;
        received += peer->readAll();
    }
    return received;
}

// This process's environment, with the board named and, when given, the
// link's timeout.
inline QProcessEnvironment environmentWith(const QString &target, const QString &timeoutMs = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("JTAG_UART"), target);
    if (!timeoutMs.isEmpty())
        environment.insert(QStringLiteral("JTAG_UART_TIMEOUT_MS"), timeoutMs);
    return environment;
}

} // namespace linktest

namespace linkcases {

using namespace linktest;

inline void tcpDeliversEveryByte()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const Link link = openLink(tcpTarget(server.serverPort()));
    QVERIFY2(link, lastErrorText());
    QCOMPARE(jtagatlantic_flush(link.get()), 0);

    // The last write is many pieces, and no more than what the peer's
    // buffers hold before anything reads it.
    const QList<QByteArray> writes = {QByteArrayLiteral("abc\n"), QByteArrayLiteral("\xe9\n"),
                                      QByteArray("\0\xff\r\n", 4), QByteArray(40000, 'x')};
    QByteArray expected;
    for (const QByteArray &bytes : writes) {
        QCOMPARE(writeBytes(link, bytes), bytes.size());
        expected += bytes;
    }
    QCOMPARE(jtagatlantic_write(link.get(), "", 0), 0);

    QVERIFY(server.waitForNewConnection(generousMs));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    QCOMPARE(readFrom(peer.get(), expected.size()), expected);
}

inline void closeDeliversEveryCountedByte_data()
{
    QTest::addColumn<QStringList>("behaviour");
    QTest::newRow("board that echoes") << QStringList{QStringLiteral("--echo")};
    QTest::newRow("silent board") << QStringList{};
}

// Writes return as soon as the kernel holds the bytes; the board drains
// them long after. Closing must wait for it, as long as it makes progress,
// and never reset the connection over the board's unread echo.
inline void closeDeliversEveryCountedByte()
{
    QFETCH(QStringList, behaviour);
    qputenv("JTAG_UART_TIMEOUT_MS", "500");
    Board board(QStringList{QStringLiteral("--rate"), QStringLiteral("400000")} + behaviour);
    QVERIFY2(board.port, board.errors);
    const QByteArray line = pattern(999) + '\n';
    QByteArray sent;
    Link link = board.connect();
    QVERIFY2(link, lastErrorText());
    for (int i = 0; i < 400; ++i) {
        QCOMPARE(writeBytes(link, line), line.size());
        sent += line;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    link.reset();
    QVERIFY2(elapsed.elapsed() < 20000, QByteArray::number(elapsed.elapsed()));
    QCOMPARE(board.capture().size(), sent.size());
    QVERIFY(board.captured() == sent);
}

inline void fileAppends()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("capture.bin"));
    QFile existing(path);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("kept\n");
    existing.close();

    for (const QByteArray &bytes : {QByteArrayLiteral("first\n"), QByteArray("\0\xe9\n", 3)}) {
        const Link link = openLink("file:" + QFile::encodeName(path));
        QVERIFY2(link, lastErrorText());
        QCOMPARE(jtagatlantic_flush(link.get()), 0);
        QCOMPARE(writeBytes(link, bytes), bytes.size());
    }
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), QByteArrayLiteral("kept\nfirst\n") + QByteArray("\0\xe9\n", 3));
}

inline void standardOutputOfAChild()
{
    QProcess writer;
    writer.setProcessEnvironment(environmentWith(QStringLiteral("stdout")));
    writer.start(QStringLiteral(LINKWRITER_PATH), {QStringLiteral("6162630a"), QStringLiteral("00ff0d0a")});
    QVERIFY(writer.waitForFinished(10000));
    QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(writer.exitCode(), 0);
    QCOMPARE(writer.readAllStandardOutput(), QByteArray("abc\n\0\xff\r\n", 8));
}

} // namespace linkcases

#endif // LINKCASES_H
