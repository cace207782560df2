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

using namespace Qt::StringLiterals;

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
    QString capturePath(const QString &name) const { return scratch->filePath(u"capture-"_s + name); }
    QByteArray fileTarget(const QString &name) const { return "file:" + QFile::encodeName(capturePath(name)); }

    std::unique_ptr<QTemporaryDir> scratch;
};

void TestLinkSettings::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch->filePath(u"home"_s)));
    qputenv("XDG_CONFIG_DIRS",
            QFile::encodeName(scratch->filePath(u"system1"_s) + u':' + scratch->filePath(u"system2"_s)));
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
    const QString dir = scratch->filePath(folder + u"/jtag-uart-sender"_s);
    QVERIFY(QDir().mkpath(dir));
    QFile file(dir + u"/link.conf"_s);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(text), text.size());
}

void TestLinkSettings::firstFileFound_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("used");

    QTest::newRow("the user's") << QStringList{u"home"_s} << u"home"_s;
    QTest::newRow("a system-wide one") << QStringList{u"system2"_s} << u"system2"_s;
    QTest::newRow("the user's before the system's") << QStringList{u"home"_s, u"system1"_s} << u"home"_s;
    QTest::newRow("system folders in order") << QStringList{u"system1"_s, u"system2"_s} << u"system1"_s;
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
        QCOMPARE(readAll(capturePath(folder)), folder == used ? "set 1\n"_ba : QByteArray());
}

void TestLinkSettings::environmentWins_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("timeout");
    QTest::addColumn<QString>("used");

    QTest::newRow("JTAG_UART over the file's target") << "target=FILE\n"_ba
                                                      << "file:ENV"_ba << QByteArray() << u"env"_s;
    QTest::newRow("JTAG_UART set: a broken file is not read") << "target=FILE\ntimeout_ms=soon\nbaud=9600\n"_ba
                                                              << "file:ENV"_ba << QByteArray() << u"env"_s;
    QTest::newRow("JTAG_UART empty counts as unset") << "target=FILE\n"_ba << QByteArray() << QByteArray() << u"file"_s;
    QTest::newRow("JTAG_UART_TIMEOUT_MS over the file's timeout")
        << "target=FILE\ntimeout_ms=soon\n"_ba << QByteArray() << "2000"_ba << u"file"_s;
}

void TestLinkSettings::environmentWins()
{
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, timeout);
    QFETCH(QString, used);
    writeSettings(u"home"_s, settings.replace("FILE", fileTarget(u"file"_s)));
    qputenv("JTAG_UART", target.replace("ENV", QFile::encodeName(capturePath(u"env"_s))));
    if (!timeout.isEmpty())
        qputenv("JTAG_UART_TIMEOUT_MS", timeout);

    {
        const Link link = openLink();
        QVERIFY2(link, lastErrorText());
        QCOMPARE(jtagatlantic_write(link.get(), "x\n", 2), 2);
    }
    QCOMPARE(readAll(capturePath(u"file"_s)), used == u"file" ? "x\n"_ba : QByteArray());
    QCOMPARE(readAll(capturePath(u"env"_s)), used == u"env" ? "x\n"_ba : QByteArray());
}

void TestLinkSettings::commentsBlanksAndSpaces()
{
    writeSettings(u"home"_s, "# the bench board\r\n\n; slow cable\n  timeout_ms = 20000 \r\n\ttarget =  "
                                 + fileTarget(u"file"_s) + "  \r\n");
    {
        const Link link = openLink();
        QVERIFY2(link, lastErrorText());
        QCOMPARE(jtagatlantic_write(link.get(), "x\n", 2), 2);
    }
    QCOMPARE(readAll(capturePath(u"file"_s)), "x\n"_ba);
}

void TestLinkSettings::settingNotUnderstood_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("textHas");

    QTest::newRow("unknown board") << "target=usb:0\n"_ba << int(JATL_BAD_SETTING)
                                   << "link.conf:1: target=usb:0: not a known board"_ba;
    QTest::newRow("empty target") << "target=\n"_ba << int(JATL_BAD_SETTING)
                                  << "link.conf:1: target=: not a known board"_ba;
    QTest::newRow("tcp, no port") << "# bridge\ntarget=tcp:localhost\n"_ba << int(JATL_BAD_SETTING)
                                  << "link.conf:2: target=tcp:localhost: expected tcp:HOST:PORT"_ba;
    QTest::newRow("no board") << "target=none\n"_ba << int(JATL_NO_BOARD) << "link.conf:1: target=none: no board"_ba;
    QTest::newRow("timeout not a number") << "target=stdout\ntimeout_ms=soon\n"_ba << int(JATL_BAD_SETTING)
                                          << "link.conf:2: timeout_ms=soon: expected a number of milliseconds"_ba;
    QTest::newRow("timeout zero") << "timeout_ms=0\n"_ba << int(JATL_BAD_SETTING)
                                  << "link.conf:1: timeout_ms=0: expected a number of milliseconds"_ba;
    QTest::newRow("mistyped key") << "taget=stdout\n"_ba << int(JATL_BAD_SETTING)
                                  << "link.conf:1: taget: not a setting (target, timeout_ms)"_ba;
    QTest::newRow("not key=value") << "[link]\ntarget=stdout\n"_ba << int(JATL_BAD_SETTING)
                                   << "link.conf:1: [link]: expected target=... or timeout_ms=..."_ba;
}

void TestLinkSettings::settingNotUnderstood()
{
    QFETCH(QByteArray, settings);
    QFETCH(int, code);
    QFETCH(QByteArray, textHas);
    writeSettings(u"home"_s, settings);

    QVERIFY(!openLink());
    const char *text = nullptr;
    QCOMPARE(int(jtagatlantic_get_error(&text)), code);
    QVERIFY(text);
    // The error names the file, so that a person knows which one to mend.
    const QByteArray expectedPath = QFile::encodeName(scratch->filePath(u"home/jtag-uart-sender/"_s));
    QVERIFY2(QByteArray(text).startsWith(expectedPath + textHas), text);
}

// A write to a peer that reads nothing gives up at the file's timeout, well
// before the default of five seconds.
void TestLinkSettings::timeoutFromTheFile()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    writeSettings(u"home"_s, "target=tcp:127.0.0.1:" + QByteArray::number(server.serverPort()) + "\ntimeout_ms=200\n");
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
