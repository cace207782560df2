// SPDX-License-Identifier: MIT

// Where our link library takes the board from when JTAG_UART is unset: the
// settings file jtag-uart-sender/link.conf in the XDG configuration
// directories, written for real into a scratch XDG_CONFIG_HOME and
// XDG_CONFIG_DIRS, and checked through the library's own opens and writes.

#include "linksupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <sys/stat.h>

namespace {

using linktest::lastErrorText;
using linktest::Link;

// Opens a link from whatever the settings say.
Link openLink()
{
    // Passing no name leaves the choice of board to the library, so JTAG_UART or link.conf
    // decides. The tests below read the capture files only after this Link has left its scope.
    return Link(jtagatlantic_open(nullptr, 1, 0, nullptr));
}

// Gives an empty array when the file cannot be opened, so a capture file that was never made
// compares equal to an empty expectation.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the file that these very bytes name holds; no text in between.
QByteArray readBytesAt(const QByteArray &path)
{
    QFile file;
    // The raw open hands the path's bytes to the system as they are, with no round trip through
    // QString. That matters for pathBytesKept, whose path is not valid UTF-8.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    // The text "(no such file)" can never equal the bytes a test writes, so a missing file always
    // fails a comparison with them.
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return QByteArray("(no such file)");
    return file.readAll();
}

// Opens a named pipe for writing if the open under test is still waiting
// for a writer after two seconds, so that a library that blocks there
// fails the test instead of hanging it.
class PipeRelease
{
public:
    // The thread starts while the member is being built. `done` is declared before `releaser`, so
    // the promise exists when the lambda takes its future; swapping the two members would use an
    // unbuilt promise.
    explicit PipeRelease(const QByteArray &path)
        : releaser([path, finished = done.get_future()] {
            // A timeout means the open under test is still stuck. Opening the pipe for writing,
            // without blocking, gives a blocked reader its writer. When no reader waits, the open
            // fails and nothing happens.
            if (finished.wait_for(std::chrono::seconds(2)) == std::future_status::timeout) {
                const int writer = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0)
                    ::close(writer);
            }
        })
    {
    }
    ~PipeRelease()
    {
        // Setting the promise wakes the thread at once, so the destructor does not sit out the two
        // seconds when the open has already returned. The join is required, because destroying a
        // joinable std::thread terminates the program.
        done.set_value();
        releaser.join();
    }
    PipeRelease(const PipeRelease &) = delete;
    PipeRelease &operator=(const PipeRelease &) = delete;

private:
    std::promise<void> done;
    std::thread releaser;
};

} // namespace

// init runs before each test row. It points XDG_CONFIG_HOME and XDG_CONFIG_DIRS into a fresh
// scratch folder, so no row sees settings files left by another row or by the machine.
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
    void notASettingsFile_data();
    void notASettingsFile();
    void largestSettingsFile();
    void pathBytesKept_data();
    void pathBytesKept();
    void longValuesAreCutInMessages_data();
    void longValuesAreCutInMessages();

private:
    // Writes `text` as link.conf in one of the folders "home", "system1" and
    // "system2" (XDG_CONFIG_HOME, then both XDG_CONFIG_DIRS in order).
    void writeSettings(const QString &folder, const QByteArray &text);
    // This is the same path that writeSettings writes to for that folder.
    QString settingsPath(const QString &folder) const
    {
        return scratch->filePath(folder + QStringLiteral("/jtag-uart-sender/link.conf"));
    }
    // A file: target in the scratch folder, named after `name`.
    QString capturePath(const QString &name) const { return scratch->filePath(QStringLiteral("capture-") + name); }
    // encodeName gives the file name in the bytes the system uses, so the library gets a path it
    // can open as it stands.
    QByteArray fileTarget(const QString &name) const { return "file:" + QFile::encodeName(capturePath(name)); }

    // Held by pointer so that each row gets a new temporary folder in init, and cleanup removes
    // it.
    std::unique_ptr<QTemporaryDir> scratch;
};

void TestLinkSettings::init()
{
    // The home, system1 and system2 folders are not made here. writeSettings makes only the ones a
    // row uses, so every other folder has no link.conf.
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch->filePath(QStringLiteral("home"))));
    // The colon-separated list puts system1 before system2. That order is the search order that
    // the "system folders in order" row checks.
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(scratch->filePath(QStringLiteral("system1")) + u':'
                                                 + scratch->filePath(QStringLiteral("system2"))));
    // A JTAG_UART set by the calling shell would win over every settings file, so it is cleared.
    qunsetenv("JTAG_UART");
    qunsetenv("JTAG_UART_TIMEOUT_MS");
}

void TestLinkSettings::cleanup()
{
    qunsetenv("JTAG_UART");
    qunsetenv("JTAG_UART_TIMEOUT_MS");
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_CONFIG_DIRS");
    // Deleting the QTemporaryDir removes the whole scratch tree, capture files included.
    scratch.reset();
}

void TestLinkSettings::writeSettings(const QString &folder, const QByteArray &text)
{
    const QString dir = scratch->filePath(folder + QStringLiteral("/jtag-uart-sender"));
    // A failing QVERIFY here returns only from this helper. The failure is still recorded, but the
    // calling test runs on.
    QVERIFY(QDir().mkpath(dir));
    QFile file(dir + QStringLiteral("/link.conf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file closes at the end of this function, so the whole text is on disk before any open
    // reads it.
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
    // Each row writes only the listed folders. The "used" column names the one file that the
    // search order picks.
    QTest::newRow("system folders in order")
        << QStringList{QStringLiteral("system1"), QStringLiteral("system2")} << QStringLiteral("system1");
}

// Each folder's file names a capture file of its own; the bytes land in the
// one of the file that counts, and in no other.
void TestLinkSettings::firstFileFound()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, used);
    // Each folder's settings name a capture file of their own, capture-<folder>, so the captures
    // show which file was read.
    for (const QString &folder : std::as_const(folders))
        writeSettings(folder, "target=" + fileTarget(folder) + '\n');

    {
        const Link link = openLink();
        QVERIFY2(link, lastErrorText());
        // A freshly opened link has nothing pending, so the flush succeeds.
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
    // This settings file has a bad timeout and an unknown key. The open still succeeds, which
    // shows the file is not parsed at all while JTAG_UART is set.
    QTest::newRow("JTAG_UART set: a broken file is not read")
        << QByteArrayLiteral("target=FILE\ntimeout_ms=soon\nbaud=9600\n") << QByteArrayLiteral("file:ENV")
        << QByteArray() << QStringLiteral("env");
    QTest::newRow("JTAG_UART empty counts as unset")
        << QByteArrayLiteral("target=FILE\n") << QByteArray() << QByteArray() << QStringLiteral("file");
    // The file's bad timeout_ms does not fail the open, because the environment's timeout is used
    // instead; the target still comes from the file.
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
    // QFETCH gave a local copy, so replacing FILE with this row's target in place changes no other
    // row.
    writeSettings(QStringLiteral("home"), settings.replace("FILE", fileTarget(QStringLiteral("file"))));
    // An empty target column stays empty after the replace, so JTAG_UART is set but empty, which
    // the library treats as unset.
    qputenv("JTAG_UART", target.replace("ENV", QFile::encodeName(capturePath(QStringLiteral("env")))));
    // An empty column leaves the timeout unset, as init left it.
    if (!timeout.isEmpty())
        qputenv("JTAG_UART_TIMEOUT_MS", timeout);

    {
        const Link link = openLink();
        QVERIFY2(link, lastErrorText());
        QCOMPARE(jtagatlantic_write(link.get(), "x\n", 2), 2);
    }
    // Exactly one of the two captures holds the bytes.
    QCOMPARE(readAll(capturePath(QStringLiteral("file"))), used == u"file" ? QByteArrayLiteral("x\n") : QByteArray());
    QCOMPARE(readAll(capturePath(QStringLiteral("env"))), used == u"env" ? QByteArrayLiteral("x\n") : QByteArray());
}

void TestLinkSettings::commentsBlanksAndSpaces()
{
    // Mixes CRLF and LF endings, a blank line, '#' and ';' comments, leading tabs and spaces, and
    // spaces around '=' and at line ends. Any of these kept in a key or value would break the open
    // or misdirect the bytes.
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
    // No target line is needed; a zero timeout is rejected on its own.
    QTest::newRow("timeout zero") << QByteArrayLiteral("timeout_ms=0\n") << int(JATL_BAD_SETTING)
                                  << QByteArrayLiteral("link.conf:1: timeout_ms=0: expected a number of milliseconds");
    QTest::newRow("mistyped key") << QByteArrayLiteral("taget=stdout\n") << int(JATL_BAD_SETTING)
                                  << QByteArrayLiteral("link.conf:1: taget: not a setting (target, timeout_ms)");
    // The first line that is not a setting fails the open, though a valid target follows it.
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
    // The text pointer is filled in with the message for the last error.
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
    // The connection is accepted but never read from, so the write can only stall.
    QVERIFY(server.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());

    // 64 MiB is far more than the socket buffers can take, so the write must wait until the
    // timeout.
    const QByteArray block(64 * 1024 * 1024, 'x');
    QElapsedTimer elapsed;
    elapsed.start();
    const int taken = jtagatlantic_write(link.get(), block.constData(), static_cast<unsigned int>(block.size()));
    // 4000 ms is under the five-second default, so passing shows the file's 200 ms was used.
    QVERIFY2(elapsed.elapsed() < 4000, QByteArray::number(elapsed.elapsed()));
    QVERIFY2(taken >= 0 && taken < block.size(), QByteArray::number(taken));
    QCOMPARE(int(jtagatlantic_get_error(nullptr)), int(JATL_TIMEOUT));
}

void TestLinkSettings::notASettingsFile_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QByteArray>("textHas");

    QTest::newRow("named pipe without writer") << QByteArrayLiteral("fifo") << QByteArrayLiteral("not a regular file");
    QTest::newRow("directory") << QByteArrayLiteral("directory") << QByteArrayLiteral("not a regular file");
    // /dev/zero is never regular, and reading it would never end.
    QTest::newRow("link to /dev/zero") << QByteArrayLiteral("/dev/zero") << QByteArrayLiteral("not a regular file");
    QTest::newRow("link to nothing") << QByteArrayLiteral("/nonexistent/link.conf")
                                     << QByteArrayLiteral("No such file");
    // Made below as the target line, '#', then 65536 minus the target line's size of filler: 65537
    // bytes in all.
    QTest::newRow("64 KiB + 1 bytes") << QByteArrayLiteral("large")
                                      << QByteArrayLiteral("larger than 65536 bytes, too large for a settings file");
    QTest::newRow("NUL byte in a path") << QByteArrayLiteral("nul")
                                        << QByteArrayLiteral("2: a NUL byte, which no setting can hold");
}

// Whatever stands where the settings file belongs and is not one fails the
// open with code 1 naming it, at once, instead of sending the bytes to the
// default board.
void TestLinkSettings::notASettingsFile()
{
    QFETCH(QByteArray, kind);
    QFETCH(QByteArray, textHas);
    const QString path = settingsPath(QStringLiteral("home"));
    const QByteArray pathBytes = QFile::encodeName(path);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    if (kind == "fifo") {
        // A FIFO with no writer makes a plain open for reading block; PipeRelease guards against
        // that.
        QCOMPARE(::mkfifo(pathBytes.constData(), 0600), 0);
    } else if (kind == "directory") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind.startsWith('/')) {
        // QFile::link makes a symbolic link at the settings path; the /nonexistent target leaves
        // it dangling.
        QVERIFY(QFile::link(QString::fromLatin1(kind), path));
    } else if (kind == "large") {
        const QByteArray target = "target=" + fileTarget(QStringLiteral("file")) + '\n';
        // For a target line of T bytes, this is T + 1 + (65536 − T) = 65537 bytes, one over the
        // limit.
        writeSettings(QStringLiteral("home"), target + '#' + QByteArray(64 * 1024 - target.size(), '-'));
    } else {
        writeSettings(QStringLiteral("home"), "# cut at the NUL, the path would name another file\ntarget="
                                                  + fileTarget(QStringLiteral("file")) + QByteArray("\0.bin\n", 6));
    }

    QElapsedTimer elapsed;
    elapsed.start();
    {
        // Scoped to the open alone, so the release thread is stopped and joined as soon as the
        // open returns.
        const PipeRelease release(pathBytes);
        QVERIFY(!openLink());
    }
    // The bound of 1000 ms is below PipeRelease's two seconds, so an open that blocked until the
    // release still fails here.
    QVERIFY2(elapsed.elapsed() < 1000, QByteArray::number(elapsed.elapsed()));
    const QByteArray text = lastErrorText();
    QCOMPARE(linktest::lastError(), int(JATL_BAD_SETTING));
    // A line-numbered message has the form "path:2: …", with no space after the path; the others
    // have the form "path: …".
    QVERIFY2(text.startsWith(pathBytes + (kind == "nul" ? ":" : ": ") + textHas), text);
    // The file target was never opened, which shows no default or partly parsed target was used.
    QVERIFY(!QFile::exists(capturePath(QStringLiteral("file"))));
}

// 64 KiB exactly is still a settings file.
void TestLinkSettings::largestSettingsFile()
{
    const QByteArray target = "target=" + fileTarget(QStringLiteral("file")) + '\n';
    // '#', then 65536 − T − 2 filler bytes, then '\n', then the T-byte target line come to exactly
    // 65536 bytes.
    writeSettings(QStringLiteral("home"), '#' + QByteArray(64 * 1024 - target.size() - 2, '-') + '\n' + target);
    QCOMPARE(QFileInfo(settingsPath(QStringLiteral("home"))).size(), 64 * 1024);
    {
        const Link link = openLink();
        QVERIFY2(link, lastErrorText());
        QCOMPARE(jtagatlantic_write(link.get(), "x\n", 2), 2);
    }
    QCOMPARE(readAll(capturePath(QStringLiteral("file"))), QByteArrayLiteral("x\n"));
}

void TestLinkSettings::pathBytesKept_data()
{
    QTest::addColumn<bool>("inTheFile");
    QTest::newRow("JTAG_UART") << false;
    QTest::newRow("link.conf") << true;
}

// A path names the file that its bytes name, also when they are not valid
// UTF-8: made text and back, they would name another file (U+FFFD).
void TestLinkSettings::pathBytesKept()
{
    QFETCH(bool, inTheFile);
    // 0xff and 0xfe are not valid UTF-8, so decoding and encoding again gives different bytes, as
    // the next check confirms.
    const QByteArray path = QFile::encodeName(scratch->path()) + "/capture-\xff\xfe.bin";
    const QByteArray asText = QFile::encodeName(QFile::decodeName(path));
    QVERIFY(asText != path);
    // QTemporaryDir cannot name this file to remove it.
    const auto removeCapture = qScopeGuard([&path] { ::unlink(path.constData()); });
    if (inTheFile)
        writeSettings(QStringLiteral("home"), "target=file:" + path + '\n');
    else
        qputenv("JTAG_UART", "file:" + path);

    {
        const Link link = openLink();
        QVERIFY2(link, lastErrorText());
        QCOMPARE(jtagatlantic_write(link.get(), "set 2\n", 6), 6);
    }
    QCOMPARE(readBytesAt(path), QByteArrayLiteral("set 2\n"));
    // The file named by the re-encoded bytes must not exist, so the library did not go through
    // text.
    QCOMPARE(readBytesAt(asText), QByteArrayLiteral("(no such file)"));
}

void TestLinkSettings::longValuesAreCutInMessages_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("value"); // what the message cuts
    QTest::addColumn<int>("shownBytes");

    // At 60000 bytes, each line still fits under the 64 KiB file limit, so the open fails on the
    // value and not on the file size.
    const QByteArray huge(60000, 'v');
    QTest::newRow("target") << "target=" + huge + '\n' << huge << 200;
    QTest::newRow("key") << huge + "=stdout\n" << huge << 200;
    QTest::newRow("line without a key") << huge + '\n' << huge << 200;
    QTest::newRow("timeout") << "timeout_ms=" + QByteArray(60000, '9') + '\n' << QByteArray(60000, '9') << 200;
    // A character that the cut would split is left out whole.
    const QByteArray accented = 'x' + QByteArray("\xc3\xa9").repeated(30000);
    // 'x' plus 30000 two-byte characters is 60001 bytes. 200 bytes would end after the first byte
    // of the 100th character, so only 1 + 99 × 2 = 199 bytes are shown.
    QTest::newRow("target of two-byte characters") << "target=" + accented + '\n' << accented << 199;
}

// A line of link.conf as long as the file may hold makes a message of a
// line: the value's first bytes, and its size.
void TestLinkSettings::longValuesAreCutInMessages()
{
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, value);
    QFETCH(int, shownBytes);
    writeSettings(QStringLiteral("home"), settings);
    QVERIFY(!openLink());
    const QByteArray text = lastErrorText();
    // Expected piece: the first shownBytes bytes of the value, then "...(N bytes)" with the full
    // size. The whole message must stay under 600 bytes.
    const QByteArray shown = value.left(shownBytes) + "...(" + QByteArray::number(value.size()) + " bytes)";
    QVERIFY2(text.contains(shown) && text.size() < 600, text.left(1000));
}

QTEST_GUILESS_MAIN(TestLinkSettings)
#include "tst_linksettings.moc"
