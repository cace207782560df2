// SPDX-License-Identifier: MIT

// Where our link library takes the board from when JTAG_UART is unset: the
// settings file jtag-uart-sender/link.conf in the XDG configuration
// directories, written for real into a scratch XDG_CONFIG_HOME and
// XDG_CONFIG_DIRS, and checked through the library's own opens and writes.

#include "linksupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using linktest::lastErrorText;
using linktest::Link;

// Opens a link from whatever the settings say.
Link openLink()
{
    return Link(jtagatlantic_open(nullptr, 1, 0, nullptr));
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestLinkSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstFileFound_data();
    void firstFileFound();
    void environmentWins_data();
    void environmentWins();
    void commentsBlanksAndSpaces();
    void settingNotUnderstood_data();
    void settingNotUnderstood();
    void timeoutFromTheFile();

private:
    // Writes `text` as link.conf in one of the folders "home", "system1" and
    // "system2" (XDG_CONFIG_HOME, then both XDG_CONFIG_DIRS in order).
    void writeSettings(const QString &folder, const QByteArray &text);
    // A file: target in the scratch folder, named after `name`.
    QString capturePath(const QString &name) const { return scratch->filePath(QStringLiteral("capture-") + name); }
    QByteArray fileTarget(const QString &name) const { return "file:" + QFile::encodeName(capturePath(name)); }

    std::unique_ptr<QTemporaryDir> scratch;
};

void TestLinkSettings::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch->filePath(QStringLiteral("home"))));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(scratch->filePath(QStringLiteral("system1")) + u':'
                                                 + scratch->filePath(QStringLiteral("system2"))));
    qunsetenv("JTAG_UART");
    qunsetenv("JTAG_UART_TIMEOUT_MS");
}

void TestLinkSettings::cleanup()
{
    qunsetenv("JTAG_UART");
    qunsetenv("JTAG_UART_TIMEOUT_MS");
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_CONFIG_DIRS");
    scratch.reset();
}

void TestLinkSettings::writeSettings(const QString &folder, const QByteArray &text)
{
    const QString dir = scratch->filePath(folder + QStringLiteral("/jtag-uart-sender"));
    QVERIFY(QDir().mkpath(dir));
    QFile file(dir + QStringLiteral("/link.conf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(text), text.size());
}

void TestLinkSettings::firstFileFound_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("used");

    QTest::newRow("the user's") << QStringList{QStringLiteral("home")} << QStringLiteral("home");
    QTest::newRow("a system-wide one") << QStringList{QStringLiteral("system2")} << QStringLiteral("system2");
    QTest::newRow("the user's before the system's")
        << QStringList{QStringLiteral("home"), QStringLiteral("system1")} << QStringLiteral("home");
    QTest::newRow("system folders in order")
        << QStringList{QStringLiteral("system1"), QStringLiteral("system2")} << QStringLiteral("system1");
}

// Each folder's file names a capture file of its own; the bytes land in the
// one of the file that counts, and in no other.
void TestLinkSettings::firstFileFound()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, used);
    for (const QString &folder : std::as_const(folders))
        writeSettings(folder, "target=" + fileTarget(folder) + '\n');

    {
        const Link link = openLink();
        QVERIFY2(link, lastErrorText());
        QCOMPARE(jtagatlantic_flush(link.get()), 0);
        QCOMPARE(jtagatlantic_write(link.get(), "set 1\n", 6), 6);
    }
    for (const QString &folder : std::as_const(folders))
        QCOMPARE(readAll(capturePath(folder)), folder == used ? QByteArrayLiteral("set 1\n") : QByteArray());
}

void TestLinkSettings::environmentWins_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("timeout");
    QTest::addColumn<QString>("used");

    QTest::newRow("JTAG_UART over the file's target")
        << QByteArrayLiteral("target=FILE\n") << QByteArrayLiteral("file:ENV") << QByteArray() << QStringLiteral("env");
    QTest::newRow("JTAG_UART set: a broken file is not read")
        << QByteArrayLiteral("target=FILE\ntimeout_ms=soon\nbaud=9600\n") << QByteArrayLiteral("file:ENV")
        << QByteArray() << QStringLiteral("env");
    QTest::newRow("JTAG_UART empty counts as unset")
        << QByteArrayLiteral("target=FILE\n") << QByteArray() << QByteArray() << QStringLiteral("file");
    QTest::newRow("JTAG_UART_TIMEOUT_MS over the file's timeout")
        << QByteArrayLiteral("target=FILE\ntimeout_ms=soon\n") << QByteArray() << QByteArrayLiteral("2000")
        << QStringLiteral("file");
}

void TestLinkSettings::environmentWins()
{
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, timeout);
    QFETCH(QString, used);
    writeSettings(QStringLiteral("home"), settings.replace("FILE", fileTarget(QStringLiteral("file"))));
    qputenv("JTAG_UART", target.replace("ENV", QFile::encodeName(capturePath(QStringLiteral("env")))));
    if (!timeout.isEmpty())
        qputenv("JTAG_UART_TIMEOUT_MS", timeout);

    {
        const Link link = openLink();
        QVERIFY2(link, lastErrorText());
        QCOMPARE(jtagatlantic_write(link.get(), "x\n", 2), 2);
    }
    QCOMPARE(readAll(capturePath(QStringLiteral("file"))), used == u"file" ? QByteArrayLiteral("x\n") : QByteArray());
    QCOMPARE(readAll(capturePath(QStringLiteral("env"))), used == u"env" ? QByteArrayLiteral("x\n") : QByteArray());
}

void TestLinkSettings::commentsBlanksAndSpaces()
{
    writeSettings(QStringLiteral("home"), "# the bench board\r\n\n; slow cable\n  timeout_ms = 20000 \r\n\ttarget =  "
                                              + fileTarget(QStringLiteral("file")) + "  \r\n");
    {
        const Link link = openLink();
        QVERIFY2(link, lastErrorText());
        QCOMPARE(jtagatlantic_write(link.get(), "x\n", 2), 2);
    }
    QCOMPARE(readAll(capturePath(QStringLiteral("file"))), QByteArrayLiteral("x\n"));
}

void TestLinkSettings::settingNotUnderstood_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("textHas");

    QTest::newRow("unknown board") << QByteArrayLiteral("target=usb:0\n") << int(JATL_BAD_SETTING)
                                   << QByteArrayLiteral("link.conf:1: target=usb:0: not a known board");
    QTest::newRow("empty target") << QByteArrayLiteral("target=\n") << int(JATL_BAD_SETTING)
                                  << QByteArrayLiteral("link.conf:1: target=: not a known board");
    QTest::newRow("tcp, no port") << QByteArrayLiteral("# bridge\ntarget=tcp:localhost\n") << int(JATL_BAD_SETTING)
                                  << QByteArrayLiteral("link.conf:2: target=tcp:localhost: expected tcp:HOST:PORT");
    QTest::newRow("no board") << QByteArrayLiteral("target=none\n") << int(JATL_NO_BOARD)
                              << QByteArrayLiteral("link.conf:1: target=none: no board");
    QTest::newRow("timeout not a number")
        << QByteArrayLiteral("target=stdout\ntimeout_ms=soon\n") << int(JATL_BAD_SETTING)
        << QByteArrayLiteral("link.conf:2: timeout_ms=soon: expected a number of milliseconds");
    QTest::newRow("timeout zero") << QByteArrayLiteral("timeout_ms=0\n") << int(JATL_BAD_SETTING)
                                  << QByteArrayLiteral("link.conf:1: timeout_ms=0: expected a number of milliseconds");
    QTest::newRow("mistyped key") << QByteArrayLiteral("taget=stdout\n") << int(JATL_BAD_SETTING)
                                  << QByteArrayLiteral("link.conf:1: taget: not a setting (target, timeout_ms)");
    QTest::newRow("not key=value") << QByteArrayLiteral("[link]\ntarget=stdout\n") << int(JATL_BAD_SETTING)
                                   << QByteArrayLiteral("link.conf:1: [link]: expected target=... or timeout_ms=...");
}

void TestLinkSettings::settingNotUnderstood()
{
    QFETCH(QByteArray, settings);
    QFETCH(int, code);
    QFETCH(QByteArray, textHas);
    writeSettings(QStringLiteral("home"), settings);

    QVERIFY(!openLink());
    const char *text = nullptr;
    QCOMPARE(int(jtagatlantic_get_error(&text)), code);
    QVERIFY(text);
    // The error names the file, so that a person knows which one to mend.
    const QByteArray expectedPath = QFile::encodeName(scratch->filePath(QStringLiteral("home/jtag-uart-sender/")));
    QVERIFY2(QByteArray(text).startsWith(expectedPath + textHas), text);
}

// A write to a peer that reads nothing gives up at the file's timeout, well
// before the default of five seconds.
void TestLinkSettings::timeoutFromTheFile()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    writeSettings(QStringLiteral("home"),
                  "target=tcp:127.0.0.1:" + QByteArray::number(server.serverPort()) + "\ntimeout_ms=200\n");
    const Link link = openLink();
    QVERIFY2(link, lastErrorText());
    QVERIFY(server.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());

    const QByteArray block(64 * 1024 * 1024, 'x');
    QElapsedTimer elapsed;
    elapsed.start();
    const int taken = jtagatlantic_write(link.get(), block.constData(), static_cast<unsigned int>(block.size()));
    QVERIFY2(elapsed.elapsed() < 4000, QByteArray::number(elapsed.elapsed()));
    QVERIFY2(taken >= 0 && taken < block.size(), QByteArray::number(taken));
    QCOMPARE(int(jtagatlantic_get_error(nullptr)), int(JATL_TIMEOUT));
}

QTEST_GUILESS_MAIN(TestLinkSettings)
#include "tst_linksettings.moc"
