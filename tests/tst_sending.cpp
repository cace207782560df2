// SPDX-License-Identifier: MIT

// Sending a typed command and a coefficients file, against the scripted
// library: the bytes and counts of each write, and the failure reports.

#include "debugcapture.h"
#include "fakejtagatlantic.h"
#include "linkstate.h"
#include "mainwindow.h"
#include "modalanswerer.h"
#include "testskip.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using Writes = QList<QByteArray>;

namespace {

const QString writeFailed = QStringLiteral("\n\nERROR DURING WRITE\n\n");
const QString countDiffers = QStringLiteral("\n\nWRITE COUNT NOT EQUAL TO READCNT, I'M GIVING UP\n\n");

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
}

void TestSending::command()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, viaReturn);
    MainWindow window;
    field(window, QStringLiteral("commandText"))->setText(text);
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
    QTest::newRow("UTF-8 accents") << QByteArrayLiteral("\xc3\xa9t\xc3\xa9\n") << Writes{"\xe9t\xe9\n"};
    QTest::newRow("beyond Latin-1") << QByteArrayLiteral("\xe2\x82\xac\n") << Writes{"?\n"};
    QTest::newRow("UTF-8 byte-order mark") << QByteArrayLiteral("\xef\xbb\xbf# c\nx\n") << Writes{"x\n"};
    QTest::newRow("UTF-16 with its byte-order mark")
        << QByteArrayLiteral("\xff\xfe#\0c\0\r\0\n\0y\0\xe9\0\r\0\n\0") << Writes{"y\xe9\n"};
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
    QTest::addColumn<Writes>("writes");

    // Once blocked the window until a writer came, and took no close request.
    QTest::newRow("no writer: an empty file") << false << Writes{};
    QTest::newRow("a writer: read to its end") << true << Writes{QByteArrayLiteral("1.5\n"), QByteArrayLiteral("-2\n")};
}

void TestSending::namedPipe()
{
    QFETCH(bool, writerThere);
    QFETCH(Writes, writes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("coefficients"));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QFile writer(path);
    std::thread closer;
    if (writerThere) {
        // Read and write, so that opening does not wait for the window.
        QVERIFY(writer.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
        writer.write("1.5\n# gain\n-2\n");
        closer = std::thread([&writer] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            writer.close();
        });
    }
    MainWindow window;
    field(window, QStringLiteral("fileNameText"))->setText(path);
    fake::calls.clear();
    DebugCapture debug;

    sendFile(window, false);
    if (closer.joinable())
        closer.join();

    QCOMPARE(fake::writtenBytes(), writes);
    QCOMPARE(debug.messages, QStringList());
}
#endif

QTEST_MAIN(TestSending)
#include "tst_sending.moc"
