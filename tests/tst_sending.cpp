// SPDX-License-Identifier: MIT

// Sending a typed command and a coefficients file, against the scripted
// library: the bytes and counts of each write, and the failure reports.

#include "debugcapture.h"
#include "fakejtagatlantic.h"
#include "linereader.h"
#include "linkstate.h"
#include "mainwindow.h"
#include "modalanswerer.h"
#include "testskip.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using Writes = QList<QByteArray>;

namespace {

const QString writeFailed = QStringLiteral("\n\nERROR DURING WRITE\n\n");
const QString countDiffers = QStringLiteral("\n\nWRITE COUNT NOT EQUAL TO READCNT, I'M GIVING UP\n\n");

QString lineTooLong(int line)
{
    return QStringLiteral("\n\nLine %1 of the file is longer than 16777216 characters: the transfer stops\n\n")
        .arg(line);
}

QLineEdit *field(MainWindow &window, const QString &name)
{
    return window.findChild<QLineEdit *>(name);
}

QPushButton *button(MainWindow &window, const QString &name)
{
    return window.findChild<QPushButton *>(name);
}

void sendCommand(MainWindow &window, bool viaReturn)
{
    if (viaReturn)
        QTest::keyClick(field(window, QStringLiteral("commandText")), Qt::Key_Return);
    else
        button(window, QStringLiteral("applyButton"))->click();
}

void sendFile(MainWindow &window, bool viaReturn)
{
    if (viaReturn)
        QTest::keyClick(field(window, QStringLiteral("fileNameText")), Qt::Key_Return);
    else
        button(window, QStringLiteral("execButton"))->click();
}

QString writeFile(const QTemporaryDir &dir, const QByteArray &content)
{
    QString path = dir.filePath(QStringLiteral("coef.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write the test's coefficients file");
    return path;
}

#ifdef Q_OS_UNIX
QString writerSilent(int line)
{
    return QStringLiteral("\n\nNothing came from the file for 5 s while line %1 was awaited: the transfer stops\n\n")
        .arg(line);
}

// Set in the child process that the encodings test starts: the locale that
// the child was started in.
const char childLocale[] = "TST_SENDING_CHILD_LOCALE";

// The locales that the encodings test starts its children in, made once with
// localedef into a scratch folder (LOCPATH): no root needed, nothing
// installed. Empty when they cannot be made here.
QString madeLocales()
{
    static QTemporaryDir dir;
    static const bool made = [] {
        const QList<QStringList> locales{
            {QStringLiteral("fr_FR"), QStringLiteral("ISO-8859-1"), QStringLiteral("fr_FR.ISO-8859-1")},
            {QStringLiteral("fr_FR@euro"), QStringLiteral("ISO-8859-15"), QStringLiteral("fr_FR.ISO-8859-15@euro")}};
        for (const QStringList &locale : locales) {
            QProcess localedef;
            localedef.start(QStringLiteral("localedef"), {QStringLiteral("-i"), locale[0], QStringLiteral("-f"),
                                                          locale[1], dir.filePath(locale[2])});
            localedef.waitForFinished(60000);
            // localedef may warn and still make the locale: ask the C library.
            QProcess charmap;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("LOCPATH"), dir.path());
            environment.insert(QStringLiteral("LC_ALL"), locale[2]);
            charmap.setProcessEnvironment(environment);
            charmap.start(QStringLiteral("locale"), {QStringLiteral("charmap")});
            charmap.waitForFinished(10000);
            if (charmap.readAllStandardOutput().trimmed() != locale[1].toLatin1())
                return false;
        }
        return true;
    }();
    return made ? dir.path() : QString();
}

// Writes batches of lines into a named pipe, each once the window has made
// so many writes in all, waiting for them at most 4 s (less than the
// window's wait for a silent writer); a null batch closes the pipe.
struct PipeWriter
{
    std::FILE *pipe;
    QList<QByteArray> batches;
    QList<int> writesBefore;
    QList<bool> waitedFor; // whether the writes came before each batch

    void write(int batch)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        while (fake::writesMade < writesBefore[batch] && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        waitedFor.append(fake::writesMade >= writesBefore[batch]);
        const QByteArray &bytes = batches[batch];
        if (bytes.isNull())
            std::fclose(std::exchange(pipe, nullptr));
        else if (std::fwrite(bytes.constData(), 1, bytes.size(), pipe) != size_t(bytes.size()))
            waitedFor.last() = false;
    }
};
#endif

} // namespace

class TestSending : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void command_data();
    void command();
    void writeFailures_data();
    void writeFailures();
    void sendingWithNoLink();

    void file_data();
    void file();
#ifdef Q_OS_UNIX
    void encodings_data();
    void encodings();
#endif
    void longLines_data();
    void longLines();
    void fileStopsAtTheFailingLine();
    void fileNotSent_data();
    void fileNotSent();
    void browse_data();
    void browse();
#ifdef Q_OS_UNIX
    void namedPipe_data();
    void namedPipe();
#endif
};

void TestSending::cleanup()
{
    fake::reset();
    // Every window and dialog that the test made is gone, once deferred
    // deletes have run.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestSending::command_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("viaReturn");

    QTest::newRow("empty: a lone line feed") << QString() << QByteArrayLiteral("\n") << false;
    QTest::newRow("abc, Appliquer") << QStringLiteral("abc") << QByteArrayLiteral("abc\n") << false;
    QTest::newRow("abc, Return") << QStringLiteral("abc") << QByteArrayLiteral("abc\n") << true;
    QTest::newRow("blanks kept") << QStringLiteral("  set 1 \t") << QByteArrayLiteral("  set 1 \t\n") << false;
    QTest::newRow("é is one byte") << QStringLiteral("é") << QByteArrayLiteral("\xe9\n") << true;
    QTest::newRow("euro: one substitute byte") << QStringLiteral("1€") << QByteArrayLiteral("1?\n") << false;
    QTest::newRow("beyond the BMP: one per UTF-16 unit")
        << QStringLiteral("\U0001D11E") << QByteArrayLiteral("??\n") << false;
    // Longer than a line edit holds unless told: it was cut in silence.
    const QByteArray pasted(40000, '7');
    QTest::newRow("40,000 characters, whole") << QString::fromLatin1(pasted) << pasted + '\n' << false;
}

void TestSending::command()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, viaReturn);
    MainWindow window;
    QLineEdit *commandText = field(window, QStringLiteral("commandText"));
    // A command is a line, and may be as long as a file's.
    QCOMPARE(commandText->maxLength(), maxLineLength);
    // As a paste puts it there.
    commandText->insert(text);
    fake::calls.clear();
    DebugCapture debug;
    ModalAnswerer answerer;

    sendCommand(window, viaReturn);

    QCOMPARE(fake::calls.size(), 1);
    const fake::Call &write = fake::calls[0];
    QCOMPARE(write.function, QByteArrayLiteral("write"));
    QCOMPARE(write.handle, link);
    QCOMPARE(write.bytes, bytes);
    QCOMPARE(field(window, QStringLiteral("commandText"))->text(), text);
    QCOMPARE(debug.messages, QStringList());
    QVERIFY(answerer.seen.isEmpty());
}

void TestSending::writeFailures_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("-1") << -1 << QStringList{writeFailed, QStringLiteral("error = -42\n\n")};
    QTest::newRow("nothing taken") << 0 << QStringList{countDiffers};
    QTest::newRow("short") << 3 << QStringList{countDiffers};
    QTest::newRow("-2") << -2 << QStringList{countDiffers};
    QTest::newRow("more than given") << 5 << QStringList{countDiffers};
}

void TestSending::writeFailures()
{
    QFETCH(int, result);
    QFETCH(QStringList, messages);
    MainWindow window;
    field(window, QStringLiteral("commandText"))->setText(QStringLiteral("abc"));
    fake::calls.clear();
    fake::writeResults = {result};
    fake::errorCode = -42;
    DebugCapture debug;
    ModalAnswerer answerer;

    sendCommand(window, false);

    QCOMPARE(debug.messages, messages);
    const QList<fake::Call> errorQueries = fake::callsTo("get_error");
    QCOMPARE(errorQueries.size(), result == -1 ? 1 : 0);
    if (result == -1)
        QCOMPARE(errorQueries[0].infoPlace, static_cast<const void *>(&other_info));
    // Nothing shows in the window, and the link stays as it was.
    QVERIFY(answerer.seen.isEmpty());
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Connecté au JTAG UART"));
    QCOMPARE(field(window, QStringLiteral("commandText"))->text(), QStringLiteral("abc"));
    QCOMPARE(fake::callsTo("write").size(), 1);
    QVERIFY(fake::callsTo("close").isEmpty() && fake::callsTo("open").isEmpty());
}

void TestSending::sendingWithNoLink()
{
    fake::openSucceeds = false;
    fake::errorCode = 3;
    ModalAnswerer answerer;
    MainWindow window;
    QTemporaryDir dir;
    field(window, QStringLiteral("fileNameText"))->setText(writeFile(dir, "# header\na\nb\n"));
    field(window, QStringLiteral("commandText"))->setText(QStringLiteral("abc"));
    fake::calls.clear();
    const QStringList failure{writeFailed, QStringLiteral("error = 3\n\n")};

    for (const bool viaFile : {false, true}) {
        DebugCapture debug;
        if (viaFile)
            sendFile(window, false);
        else
            sendCommand(window, false);
        // The null handle never reaches the library; a transfer stops at its
        // first line that would be sent.
        QCOMPARE(debug.messages, failure);
    }
    QVERIFY(fake::callsTo("write").isEmpty());
    QCOMPARE(fake::callsTo("get_error").size(), 2);
}

void TestSending::file_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Writes>("writes");

    QTest::newRow("comment, empty line, letter") << QByteArrayLiteral("# gains\n\nb\n") << Writes{"\n", "b\n"};
    QTest::newRow("CRLF line ends") << QByteArrayLiteral("1.5\r\n-2\r\n") << Writes{"1.5\n", "-2\n"};
    QTest::newRow("no final line end") << QByteArrayLiteral("a\nb") << Writes{"a\n", "b\n"};
    QTest::newRow("final line end adds nothing") << QByteArrayLiteral("a\n") << Writes{"a\n"};
    QTest::newRow("empty file") << QByteArray() << Writes{};
    QTest::newRow("only comments") << QByteArrayLiteral("#a\n#\n") << Writes{};
    QTest::newRow("# after blanks is sent") << QByteArrayLiteral("  # x\n\t#y\n") << Writes{"  # x\n", "\t#y\n"};
    QTest::newRow("# later in a line is sent") << QByteArrayLiteral("0.25 # gain\n") << Writes{"0.25 # gain\n"};
    // Each of LF, CR LF and a lone CR ends one line, so that no two values
    // are ever joined.
    QTest::newRow("CR only") << QByteArrayLiteral("1.5\r2.5\r") << Writes{"1.5\n", "2.5\n"};
    QTest::newRow("a lone CR between values") << QByteArrayLiteral("1.5\r2.5\n") << Writes{"1.5\n", "2.5\n"};
    QTest::newRow("mixed line ends") << QByteArrayLiteral("a\nb\r\nc\rd") << Writes{"a\n", "b\n", "c\n", "d\n"};
    QTest::newRow("CR CR LF: a line end, then an empty line")
        << QByteArrayLiteral("a\r\r\nb\n") << Writes{"a\n", "\n", "b\n"};
    QTest::newRow("LF CR: two line ends") << QByteArrayLiteral("a\n\rb") << Writes{"a\n", "\n", "b\n"};
    QTest::newRow("# after a lone CR") << QByteArrayLiteral("1\r#c\r2") << Writes{"1\n", "2\n"};
    // The file is read 64 KiB at a time: the CR is the last byte of the
    // first read, its LF the first of the next.
    const QByteArray upToTheCr(65535, '3');
    QTest::newRow("CR LF split between reads") << upToTheCr + "\r\nb\n" << Writes{upToTheCr + '\n', "b\n"};
    const QByteArray longLine(1 << 20, '7');
    QTest::newRow("very long line") << longLine + "\n#\n1\n" << Writes{longLine + '\n', "1\n"};
}

void TestSending::file()
{
    QFETCH(QByteArray, content);
    QFETCH(Writes, writes);
    QTemporaryDir dir;
    const QString path = writeFile(dir, content);
    MainWindow window;
    field(window, QStringLiteral("fileNameText"))->setText(path);

    for (const bool viaReturn : {false, true}) {
        fake::calls.clear();
        DebugCapture debug;
        ModalAnswerer answerer;
        sendFile(window, viaReturn);

        QCOMPARE(fake::writtenBytes(), writes);
        for (const fake::Call &write : fake::callsTo("write"))
            QCOMPARE(write.handle, link);
        QCOMPARE(debug.messages, QStringList());
        QVERIFY(answerer.seen.isEmpty());
        QCOMPARE(field(window, QStringLiteral("fileNameText"))->text(), path);
    }
}

#ifdef Q_OS_UNIX
void TestSending::encodings_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Writes>("writes");

    const QByteArray latin1 = "fr_FR.ISO-8859-1";
    const QByteArray utf8 = "C.UTF-8";
    // Both Qt 5 and Qt 6 once read such a file as UTF-8: "caf?".
    QTest::newRow("Latin-1 locale") << latin1 << QByteArrayLiteral("caf\xe9\n") << Writes{"caf\xe9\n"};
    QTest::newRow("Latin-1 locale, UTF-8 bytes without a mark")
        << latin1 << QByteArrayLiteral("\xc3\xa9\n") << Writes{"\xc3\xa9\n"};
    QTest::newRow("Latin-1 locale, UTF-8 mark")
        << latin1 << QByteArrayLiteral("\xef\xbb\xbf# c\ncaf\xc3\xa9\n") << Writes{"caf\xe9\n"};
    QTest::newRow("Latin-1 locale, UTF-16 LE mark, CR only")
        << latin1 << QByteArrayLiteral("\xff\xfe#\0c\0\r\0y\0\xe9\0\r\0\xac\x20\r\0") << Writes{"y\xe9\n", "?\n"};
    QTest::newRow("Latin-1 locale, UTF-16 BE mark")
        << latin1 << QByteArrayLiteral("\xfe\xff\0a\0\r\0\n\0\xe9") << Writes{"a\n", "\xe9\n"};
    QTest::newRow("Latin-1 locale, UTF-32 LE mark")
        << latin1 << QByteArrayLiteral("\xff\xfe\0\0a\0\0\0\x1e\xd1\x01\0\n\0\0\0") << Writes{"a??\n"};
    QTest::newRow("Latin-1 locale, UTF-32 BE mark")
        << latin1 << QByteArrayLiteral("\0\0\xfe\xff\0\0\0\xe9\0\0\0\r\0\0\0b") << Writes{"\xe9\n", "b\n"};
    // Through iconv: 0xA4 is the euro sign there, the currency sign in
    // Latin-1.
    QTest::newRow("Latin-9 locale") << QByteArrayLiteral("fr_FR.ISO-8859-15@euro") << QByteArrayLiteral("\xa4\xe9\n")
                                    << Writes{"?\xe9\n"};
    QTest::newRow("UTF-8 locale") << utf8 << QByteArrayLiteral("caf\xc3\xa9 \xe2\x82\xac\n") << Writes{"caf\xe9 ?\n"};
    QTest::newRow("UTF-8 locale, beyond the BMP: one per UTF-16 unit")
        << utf8 << QByteArrayLiteral("\xf0\x9d\x84\x9e\n") << Writes{"??\n"};
    // As Qt's UTF-8 decoder: one for each byte that begins no character.
    QTest::newRow("UTF-8 locale, bytes that begin no character")
        << utf8
        << QByteArrayLiteral("\xe2\x82"
                             "A\xc3\n\xed\xa0\x80\xc0\xaf\xff\n\xf0\x9d\x84")
        << Writes{"??A?\n", "??????\n", "???\n"};
    QTest::newRow("UTF-8 locale, a character split between reads")
        << utf8 << "a" + QByteArray(40000, 'x').replace('x', "\xc3\xa9") + "\n"
        << Writes{"a" + QByteArray(40000, '\xe9') + "\n"};
    QTest::newRow("UTF-8 locale, a mark later in the file")
        << utf8 << QByteArrayLiteral("a\n\xef\xbb\xbf\n") << Writes{"a\n", "?\n"};
    // What a process gets when nothing is set: read as UTF-8, as Qt does.
    QTest::newRow("C locale") << QByteArrayLiteral("C") << QByteArrayLiteral("\xc3\xa9\n") << Writes{"\xe9\n"};
}

// The locale must be set before the application object, as when the tool
// starts: each row runs in a child process, this test program again.
void TestSending::encodings()
{
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, content);
    QFETCH(Writes, writes);
    if (qgetenv(childLocale) != locale) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (locale.startsWith("fr_FR")) {
            const QString locales = madeLocales();
            if (locales.isEmpty())
                SKIP_OR_FAIL_UNDER_CI("cannot make the French locales with localedef (package locales)");
            environment.insert(QStringLiteral("LOCPATH"), locales);
        }
        environment.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
        environment.insert(QString::fromLatin1(childLocale), QString::fromLatin1(locale));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("encodings:") + QString::fromUtf8(QTest::currentDataTag())});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        const QByteArray passed = "PASS   : TestSending::encodings(" + QByteArray(QTest::currentDataTag()) + ')';
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 && output.contains(passed),
                 output.constData());
        return;
    }
    QTemporaryDir dir;
    MainWindow window;
    field(window, QStringLiteral("fileNameText"))->setText(writeFile(dir, content));
    fake::calls.clear();
    DebugCapture debug;

    sendFile(window, false);

    QCOMPARE(fake::writtenBytes(), writes);
    QCOMPARE(debug.messages, QStringList());
}
#endif

void TestSending::longLines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("sparseSize"); // the file is then grown to this, with zero bytes
    QTest::addColumn<Writes>("writes");
    QTest::addColumn<QStringList>("messages");

    const QByteArray longest(maxLineLength, '5');
    QTest::newRow("the longest line, whole")
        << "a\n" + longest + "\r\nb" << qint64(0) << Writes{"a\n", longest + '\n', "b\n"} << QStringList();
    QTest::newRow("one character more") << "a\n# c\n" + longest + "5\nb\n"
                                        << qint64(0) << Writes{"a\n"} << QStringList{lineTooLong(3)};
    // A disk image picked by mistake: once read whole into the memory.
    QTest::newRow("3 GiB without a line end")
        << QByteArrayLiteral("1\n2\n") << (qint64(3) << 30) << Writes{"1\n", "2\n"} << QStringList{lineTooLong(3)};
}

void TestSending::longLines()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, sparseSize);
    QFETCH(Writes, writes);
    QFETCH(QStringList, messages);
    QTemporaryDir dir;
    const QString path = writeFile(dir, content);
    if (sparseSize > 0) {
        QFile file(path);
        if (!file.resize(sparseSize))
            SKIP_OR_FAIL_UNDER_CI("this file system takes no sparse file of 3 GiB");
    }
    MainWindow window;
    field(window, QStringLiteral("fileNameText"))->setText(path);
    fake::calls.clear();
    DebugCapture debug;

    sendFile(window, false);

    QCOMPARE(fake::writtenBytes(), writes);
    QCOMPARE(debug.messages, messages);
}

void TestSending::fileStopsAtTheFailingLine()
{
    QTemporaryDir dir;
    MainWindow window;
    field(window, QStringLiteral("fileNameText"))->setText(writeFile(dir, "a\n# c\nb\nc\nd\n"));
    fake::calls.clear();
    fake::writeResults = {2, -1};
    {
        DebugCapture debug;
        sendFile(window, false);
        QCOMPARE(fake::writtenBytes(), Writes({"a\n", "b\n"}));
        QCOMPARE(debug.messages, QStringList({writeFailed, QStringLiteral("error = 0\n\n")}));
    }

    // Run again, it starts over from the first line.
    fake::calls.clear();
    sendFile(window, true);
    QCOMPARE(fake::writtenBytes(), Writes({"a\n", "b\n", "c\n", "d\n"}));
}

void TestSending::fileNotSent_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("boxText"); // null: no box

    QTest::newRow("missing file") << QStringLiteral("/nonexistent/coef.txt")
                                  << QStringLiteral("Le fichier/nonexistent/coef.txtn'existe pas");
    QTest::newRow("empty field") << QString() << QStringLiteral("Le fichiern'existe pas");
#ifdef Q_OS_UNIX
    // Exists and never ends: read as a text, such a device would hold the
    // window for ever (/dev/zero also fills its memory). Unlike /dev/zero it
    // ends lines, so a window that did not look at the file's type first
    // would send its first line.
    QTest::newRow("a device that never ends") << QStringLiteral("/dev/urandom") << QString();
#endif
}

void TestSending::fileNotSent()
{
    QFETCH(QString, path);
    QFETCH(QString, boxText);
    if (boxText.isNull() && !QFile::exists(path))
        SKIP_OR_FAIL_UNDER_CI("this machine has no such device");
    MainWindow window;
    field(window, QStringLiteral("fileNameText"))->setText(path);
    fake::calls.clear();
    // Should a line be sent after all, its write fails and ends the transfer,
    // so that the test fails at once instead of hanging.
    fake::writeResults = {-1};
    DebugCapture debug;
    ModalAnswerer answerer;

    sendFile(window, false);

    QVERIFY(fake::calls.isEmpty());
    QCOMPARE(debug.messages, QStringList());
    QCOMPARE(answerer.seen.size(), boxText.isNull() ? 0 : 1);
    if (!boxText.isNull()) {
        const ModalAnswerer::Seen &box = answerer.seen[0];
        QCOMPARE(box.title, QStringLiteral("Fichier inexistant"));
        QCOMPARE(box.text, boxText);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.parent, &window);
        QCOMPARE(box.area.center(), QRect(window.mapToGlobal(QPoint(0, 0)), window.size()).center());
    }
}

void TestSending::browse_data()
{
    QTest::addColumn<bool>("choose");

    QTest::newRow("choose a file") << true;
    QTest::newRow("cancel") << false;
}

void TestSending::browse()
{
    QFETCH(bool, choose);
    QTemporaryDir dir;
    const QString path = writeFile(dir, "1\n");
    MainWindow window;
    field(window, QStringLiteral("fileNameText"))->setText(QStringLiteral("earlier.txt"));
    fake::calls.clear();
    QStringList filters;
    ModalAnswerer answerer([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        filters = dialog->nameFilters();
        if (choose) {
            dialog->selectFile(path);
            static_cast<QDialog *>(dialog)->accept();
        } else {
            dialog->reject();
        }
    });

    button(window, QStringLiteral("browseButton"))->click();

    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Open File"));
    QCOMPARE(answerer.seen[0].parent, &window);
    QCOMPARE(filters, QStringList{QStringLiteral("Text (*.txt)")});
    // Cancelling empties the field; choosing only fills it, nothing is sent.
    QCOMPARE(field(window, QStringLiteral("fileNameText"))->text(), choose ? path : QString());
    QVERIFY(fake::calls.isEmpty());
}

#ifdef Q_OS_UNIX
void TestSending::namedPipe_data()
{
    QTest::addColumn<bool>("writerThere");
    QTest::addColumn<QList<QByteArray>>("batches"); // null: the writer closes; else it does once the transfer ends
    QTest::addColumn<QList<int>>("writesBefore");   // each batch waits for the window to have made these
    QTest::addColumn<Writes>("writes");
    QTest::addColumn<QStringList>("messages");

    const QByteArray close;
    // Once blocked the window until a writer came, and took no close request.
    QTest::newRow("no writer: an empty file")
        << false << QList<QByteArray>{} << QList<int>{} << Writes{} << QStringList();
    // Once nothing reached the board before the writer closed.
    QTest::newRow("a writer: read to its end") << true << QList<QByteArray>{"1.5\n# gain\n-2\n", close}
                                               << QList<int>{0, 2} << Writes{"1.5\n", "-2\n"} << QStringList();
    // A CR ends its line at once: the LF that may follow is not waited for.
    QTest::newRow("lines go as they arrive")
        << true << QList<QByteArray>{"1\n2\n", "3\r", "\n4\n", "5", close} << QList<int>{0, 2, 3, 4, 4}
        << Writes{"1\n", "2\n", "3\n", "4\n", "5\n"} << QStringList();
    // Once the window hung in a read for as long as the writer lived. A line
    // without its end may be cut short: it is not sent.
    QTest::newRow("a writer that falls silent") << true << QList<QByteArray>{"1\n2\n3"} << QList<int>{0}
                                                << Writes{"1\n", "2\n"} << QStringList{writerSilent(3)};
}

void TestSending::namedPipe()
{
    QFETCH(bool, writerThere);
    QFETCH(QList<QByteArray>, batches);
    QFETCH(QList<int>, writesBefore);
    QFETCH(Writes, writes);
    QFETCH(QStringList, messages);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("coefficients"));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    MainWindow window;
    field(window, QStringLiteral("fileNameText"))->setText(path);
    fake::calls.clear();
    PipeWriter writer{nullptr, batches, writesBefore, {}};
    std::thread later;
    if (writerThere) {
        // Read and write, so that opening does not wait for the window.
        writer.pipe = std::fopen(QFile::encodeName(path).constData(), "r+");
        QVERIFY(writer.pipe);
        std::setvbuf(writer.pipe, nullptr, _IONBF, 0);
        writer.write(0);
        later = std::thread([&writer] {
            for (int batch = 1; batch < writer.batches.size(); ++batch)
                writer.write(batch);
        });
    }
    DebugCapture debug;

    sendFile(window, false);
    if (later.joinable())
        later.join();
    if (writer.pipe)
        std::fclose(writer.pipe);

    QCOMPARE(fake::writtenBytes(), writes);
    QCOMPARE(debug.messages, messages);
    QVERIFY(!writer.waitedFor.contains(false));
}
#endif

QTEST_MAIN(TestSending)
#include "tst_sending.moc"
