// SPDX-License-Identifier: MIT

// The window as built by its form, its start-up connection, reconnecting
// and closing, against the scripted library.

#include "debugcapture.h"
#include "fakejtagatlantic.h"
#include "linkstate.h"
#include "mainwindow.h"
#include "modalanswerer.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QStatusBar>
#include <QTest>

#include <functional>

namespace {
// The two status bar texts. startUp expects one or the other, and everyControlHasAName looks for
// the connected text among the accessible names. That search holds only when the start-up open
// succeeds and the flush returns 0.
const QString connected = QStringLiteral("Connecté au JTAG UART");
const QString notConnected = QStringLiteral("pas de connexion avec le JTAG UART");
// Compared exactly against the captured debug output, blank lines included. startUp expects it
// once in every failing row, including the row where the open itself fails and no flush is ever
// called.
const QString flushFailure = QStringLiteral("\n\nError on JTAG Link flush\n\nExiting\n");
// Shared by the accessibleName rows of formTexts and by the accessibility walk, so both tests ask
// for the same field names.
const QString fileFieldName = QStringLiteral("Fichier de configuration des coefficients");
const QString commandFieldName = QStringLiteral("Commande");

// What a screen reader offers the user to work or to read: whatever takes
// the focus, and the kinds of control that a pointer or a menu works.
bool isControl(const QAccessibleInterface *node)
{
    // Built once. StatusBar is in the list, so the status bar must carry a name, which the walk
    // then finds as its message.
    static const QList<QAccessible::Role> controls{
        QAccessible::PushButton, QAccessible::CheckBox,   QAccessible::RadioButton,    QAccessible::EditableText,
        QAccessible::ComboBox,   QAccessible::SpinBox,    QAccessible::Slider,         QAccessible::Dial,
        QAccessible::MenuItem,   QAccessible::ButtonMenu, QAccessible::ButtonDropDown, QAccessible::PageTab,
        QAccessible::Link,       QAccessible::StatusBar};
    // A node counts as a control when it can take the focus, or when its role is one of the listed
    // kinds, whether or not it is focusable.
    return node->state().focusable || controls.contains(node->role());
}
} // namespace

// Each private slot is a test function. QTest runs a test once per row that its _data function
// adds, and runs cleanup after each of those runs.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void formTexts_data();
    void formTexts();
    void gridCells_data();
    void gridCells();
    void formKeepsToTheTop();
    void menu();
    void everyControlHasAName();

    void startUp_data();
    void startUp();
    void reconnect_data();
    void reconnect();
    void closingClosesTheLinkOnce_data();
    void closingClosesTheLinkOnce();

    void sixSlotsInOrder();
};

void TestMainWindow::cleanup()
{
    // Puts the scripted library back in its starting state, so one test's open results and
    // recorded calls do not leak into the next.
    fake::reset();
    // Every window and dialog that the test made is gone, once deferred
    // deletes have run.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestMainWindow::formTexts_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("expected");

    // The window's own objectName is "MainWindow", and formTexts uses that to pick the window
    // itself instead of a child.
    QTest::newRow("window title") << QStringLiteral("MainWindow") << QByteArrayLiteral("windowTitle")
                                  << QStringLiteral("MainWindow");
    QTest::newRow("action") << QStringLiteral("actionJTAG_UART") << QByteArrayLiteral("text")
                            << QStringLiteral("JTAG UART");
    QTest::newRow("menu") << QStringLiteral("menuConnection") << QByteArrayLiteral("title")
                          << QStringLiteral("Connection");
    QTest::newRow("file placeholder") << QStringLiteral("fileNameText") << QByteArrayLiteral("placeholderText")
                                      << QStringLiteral("fichier de configuration des coefficients");
    QTest::newRow("browse") << QStringLiteral("browseButton") << QByteArrayLiteral("text")
                            << QStringLiteral("Parcourir...");
    QTest::newRow("exec") << QStringLiteral("execButton") << QByteArrayLiteral("text") << QStringLiteral("Executer");
    QTest::newRow("command placeholder") << QStringLiteral("commandText") << QByteArrayLiteral("placeholderText")
                                         << QStringLiteral("tapez une commande");
    QTest::newRow("apply") << QStringLiteral("applyButton") << QByteArrayLiteral("text") << QStringLiteral("Appliquer");
    // Read by screen readers, which offer the placeholder only as a
    // description.
    QTest::newRow("file field's accessible name")
        << QStringLiteral("fileNameText") << QByteArrayLiteral("accessibleName") << fileFieldName;
    QTest::newRow("command field's accessible name")
        << QStringLiteral("commandText") << QByteArrayLiteral("accessibleName") << commandFieldName;
}

void TestMainWindow::formTexts()
{
    QFETCH(QString, objectName);
    QFETCH(QByteArray, property);
    QFETCH(QString, expected);

    MainWindow window;
    // findChild searches only below the window, so a row naming the window must be matched against
    // the window's own objectName first.
    QObject *object = objectName == window.objectName() ? &window : window.findChild<QObject *>(objectName);
    QVERIFY2(object, qPrintable(objectName));
    // The property is read by name through the meta-object. An unknown property gives an invalid
    // variant, which reads as an empty string and fails the compare.
    QCOMPARE(object->property(property.constData()).toString(), expected);
}

void TestMainWindow::gridCells_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("columnSpan");

    // Row 0 holds the file field, browse and exec in columns 0 to 2. Row 1 holds the command field
    // in column 0, with apply spanning columns 1 and 2.
    QTest::newRow("file field") << QStringLiteral("fileNameText") << 0 << 0 << 1;
    QTest::newRow("browse") << QStringLiteral("browseButton") << 0 << 1 << 1;
    QTest::newRow("exec") << QStringLiteral("execButton") << 0 << 2 << 1;
    QTest::newRow("command field") << QStringLiteral("commandText") << 1 << 0 << 1;
    QTest::newRow("apply, under both buttons") << QStringLiteral("applyButton") << 1 << 1 << 2;
}

void TestMainWindow::gridCells()
{
    QFETCH(QString, objectName);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, columnSpan);

    MainWindow window;
    auto *grid = window.findChild<QGridLayout *>(QStringLiteral("gridLayout"));
    QVERIFY(grid);
    // The grid must be the central widget's layout and the widget must sit in the central widget,
    // or its grid position would describe some other container.
    QCOMPARE(grid->parentWidget(), window.centralWidget());
    auto *widget = window.findChild<QWidget *>(objectName);
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget(), window.centralWidget());

    // Starting at -1 means a widget left out of the grid, where indexOf gives -1, cannot pass on
    // values that were never written.
    int r = -1, c = -1, rowSpan = -1, colSpan = -1;
    grid->getItemPosition(grid->indexOf(widget), &r, &c, &rowSpan, &colSpan);
    QCOMPARE(r, row);
    QCOMPARE(c, column);
    // Every cell is one row tall; only the column span differs between rows.
    QCOMPARE(rowSpan, 1);
    QCOMPARE(colSpan, columnSpan);
}

// The space that a taller window gains goes below the form, not between
// its rows.
void TestMainWindow::formKeepsToTheTop()
{
    MainWindow window;
    const QList<QWidget *> rows{window.findChild<QWidget *>(QStringLiteral("fileNameText")),
                                window.findChild<QWidget *>(QStringLiteral("commandText"))};
    QList<QRect> before;
    for (QWidget *row : rows) {
        QVERIFY(row);
        before.append(row->geometry());
    }

    // The central widget's height before the resize. Waiting until it grows ensures the layout has
    // taken the new size before the rows are compared.
    const int formHeight = window.centralWidget()->height();
    // Triples the height, for example 200 px to 600 px. The two rows must keep their exact
    // geometry, so all the gained space lies below them.
    window.resize(window.width(), 3 * window.height());
    QTRY_VERIFY(window.centralWidget()->height() > formHeight);

    for (qsizetype i = 0; i < rows.size(); ++i)
        QCOMPARE(rows[i]->geometry(), before[i]);
}

void TestMainWindow::menu()
{
    MainWindow window;
    const QList<QAction *> barEntries = window.menuBar()->actions();
    // Exactly one menu bar entry, and its menu holds exactly one action, so any added menu or
    // entry fails here.
    QCOMPARE(barEntries.size(), 1);
    QMenu *connection = barEntries.constFirst()->menu();
    QVERIFY(connection);
    QCOMPARE(connection->objectName(), QStringLiteral("menuConnection"));
    QCOMPARE(connection->actions().size(), 1);
    QCOMPARE(connection->actions().constFirst()->objectName(), QStringLiteral("actionJTAG_UART"));
}

// The window's accessibility tree, as a screen reader walks it: no control
// goes without a name, down to the menu's entries.
void TestMainWindow::everyControlHasAName()
{
    MainWindow window;
    QStringList named;
    QStringList unnamed;
    // Held in a std::function so that the lambda can call itself for each child, walking the whole
    // tree depth first.
    std::function<void(QAccessibleInterface *)> visit = [&](QAccessibleInterface *node) {
        if (isControl(node)) {
            const QString name = node->text(QAccessible::Name);
            // A name made only of spaces counts as missing.
            if (!name.trimmed().isEmpty())
                named.append(name);
            else if (QObject *object = node->object())
                unnamed.append(QString::fromLatin1(object->metaObject()->className()) + u' ' + object->objectName());
            else
                unnamed.append(QStringLiteral("role 0x%1").arg(int(node->role()), 0, 16));
        }
        for (int i = 0; i < node->childCount(); ++i)
            visit(node->child(i));
    };
    // The root of the same tree a screen reader gets for the window; the walk starts from it and
    // reaches the menu entries through its children.
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&window);
    QVERIFY(root);
    visit(root);

    QVERIFY2(unnamed.isEmpty(), qPrintable(QStringLiteral("without a name: ") + unnamed.join(QStringLiteral(", "))));
    // The walk reached every control that the window has today.
    for (const QString &name :
         {fileFieldName, QStringLiteral("Parcourir..."), QStringLiteral("Executer"), commandFieldName,
          QStringLiteral("Appliquer"), connected, QStringLiteral("Connection"), QStringLiteral("JTAG UART")})
        QVERIFY2(named.contains(name), qPrintable(name));
}

void TestMainWindow::startUp_data()
{
    QTest::addColumn<bool>("openSucceeds");
    QTest::addColumn<int>("flushResult");
    QTest::addColumn<bool>("fails");

    // Only a successful open followed by a flush returning 0 gives a link. The "flush 7" row shows
    // that a positive flush result counts as a failure, just as -1 does.
    QTest::newRow("open fails") << false << 0 << true;
    QTest::newRow("flush 0") << true << 0 << false;
    QTest::newRow("flush -1") << true << -1 << true;
    QTest::newRow("flush 7") << true << 7 << true;
}

void TestMainWindow::startUp()
{
    QFETCH(bool, openSucceeds);
    QFETCH(int, flushResult);
    QFETCH(bool, fails);
    // Set before the window is built, because building the window opens the link.
    fake::openSucceeds = openSucceeds;
    fake::flushResult = flushResult;

    // Both are made before the window, so they are already listening when its constructor writes
    // the debug message and shows the box.
    DebugCapture debug;
    ModalAnswerer answerer;
    MainWindow window;

    const QList<fake::Call> opens = fake::callsTo("open");
    QCOMPARE(opens.size(), 1);
    // One open only, with null texts and the numbers 1 and 0.
    QVERIFY(opens[0].textsNull);
    QCOMPARE(opens[0].numbers, QList<int>({1, 0}));
    // A flush follows only a successful open, and it is on handle 1, the handle that the first
    // open returned.
    QCOMPARE(fake::callsTo("flush").size(), openSucceeds ? 1 : 0);
    if (openSucceeds)
        QCOMPARE(fake::callsTo("flush")[0].handle, fake::handle(1));
    // A handle whose flush failed stays the link.
    QCOMPARE(link, openSucceeds ? fake::handle(1) : nullptr);

    QCOMPARE(window.statusBar()->currentMessage(), fails ? notConnected : connected);
    QCOMPARE(debug.messages, fails ? QStringList{flushFailure} : QStringList());
    QCOMPARE(answerer.seen.size(), fails ? 1 : 0);
    if (fails) {
        const ModalAnswerer::Seen &box = answerer.seen[0];
        QCOMPARE(box.title, QStringLiteral("Echec de la connexion"));
        QCOMPARE(box.text, QStringLiteral("La Connexion avec le JTAG UART n'a pas pu être établie"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.parent, &window);
        // The status bar was still empty while the box was shown, so the status message is set
        // only after the box is dismissed.
        QVERIFY2(box.statusMessage.isEmpty(), "the status comes only after the box is closed");
        // The box is centred on the window's area in global coordinates.
        QCOMPARE(box.area.center(), QRect(window.mapToGlobal(QPoint(0, 0)), window.size()).center());
    }
    QVERIFY(window.isVisible());
    // After start-up, in every row, the window is shown and the focus is on browse.
    QCOMPARE(window.focusWidget(), window.findChild<QWidget *>(QStringLiteral("browseButton")));
}

void TestMainWindow::reconnect_data()
{
    QTest::addColumn<bool>("firstOpenSucceeds");

    QTest::newRow("after a link") << true;
    QTest::newRow("after no link") << false;
}

void TestMainWindow::reconnect()
{
    QFETCH(bool, firstOpenSucceeds);
    fake::openSucceeds = firstOpenSucceeds;
    ModalAnswerer answerer;
    MainWindow window;
    JTAGATLANTIC *first = link;
    // The start-up calls are cleared, so only the reconnect's calls are counted; from here on
    // every open succeeds.
    fake::calls.clear();
    fake::openSucceeds = true;

    // Triggering the action runs on_actionJTAG_UART_triggered, whose name matches this action.
    window.findChild<QAction *>(QStringLiteral("actionJTAG_UART"))->trigger();

    // The old handle is released before the new open, and a null one never
    // reaches the library.
    QList<QByteArray> sequence;
    for (const fake::Call &call : std::as_const(fake::calls))
        sequence.append(call.function);
    // With a live link the sequence is close, open, flush, and the close is on the first handle.
    // With no link there is no close at all.
    QCOMPARE(sequence,
             firstOpenSucceeds ? QList<QByteArray>({"close", "open", "flush"}) : QList<QByteArray>({"open", "flush"}));
    if (firstOpenSucceeds)
        QCOMPARE(fake::calls[0].handle, first);
    // The reconnect leaves a new handle as the link, different from the one it replaced.
    QVERIFY(link && link != first);
    QCOMPARE(window.statusBar()->currentMessage(), connected);
}

void TestMainWindow::closingClosesTheLinkOnce_data()
{
    QTest::addColumn<bool>("openSucceeds");

    QTest::newRow("link open") << true;
    QTest::newRow("no link") << false;
}

void TestMainWindow::closingClosesTheLinkOnce()
{
    QFETCH(bool, openSucceeds);
    fake::openSucceeds = openSucceeds;
    ModalAnswerer answerer;
    {
        // The inner scope destroys the window before the close calls are counted; while the window
        // lives, nothing has been closed.
        MainWindow window;
        QVERIFY(fake::callsTo("close").isEmpty());
    }
    const QList<fake::Call> closes = fake::callsTo("close");
    QCOMPARE(closes.size(), openSucceeds ? 1 : 0);
    if (openSucceeds)
        QCOMPARE(closes[0].handle, fake::handle(1));
    // After the window is destroyed the link is null in both rows, so nothing is left pointing at
    // a released handle.
    QCOMPARE(link, nullptr);
}

void TestMainWindow::sixSlotsInOrder()
{
    const QMetaObject &meta = MainWindow::staticMetaObject;
    QStringList own;
    // Starting at methodOffset skips the methods that MainWindow inherits, so only its own are
    // checked. Every one must be a private slot, so an added signal or public method fails.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Private);
        own.append(QString::fromLatin1(method.methodSignature()));
    }
    // The order is the order in which moc lists the slots. The names follow the
    // on_<objectName>_<signal> pattern that QMetaObject::connectSlotsByName matches against the
    // form's objects.
    QCOMPARE(own, QStringList(
                      {QStringLiteral("on_fileNameText_returnPressed()"), QStringLiteral("on_execButton_clicked()"),
                       QStringLiteral("on_commandText_returnPressed()"), QStringLiteral("on_applyButton_clicked()"),
                       QStringLiteral("on_actionJTAG_UART_triggered()"), QStringLiteral("on_browseButton_clicked()")}));
}

// Builds the application object the widgets need and runs every test slot in declaration order.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
