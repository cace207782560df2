// SPDX-License-Identifier: MIT

// The connection message in the status bar stays while the menu is used:
// hovering the menu or pressing Alt must not erase it.

#include "fakejtagatlantic.h"
#include "mainwindow.h"
#include "modalanswerer.h"

#include <QAction>
#include <QMenuBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>

class TestStatusMessage : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void connectionMessageStays_data();
    void connectionMessageStays();
};

void TestStatusMessage::cleanup()
{
    fake::reset();
}

void TestStatusMessage::connectionMessageStays_data()
{
    QTest::addColumn<bool>("openSucceeds");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QString>("expected");

    const QString connected = QStringLiteral("Connecté au JTAG UART");
    const QString notConnected = QStringLiteral("pas de connexion avec le JTAG UART");
    QTest::newRow("menu hovered, connected") << true << QStringLiteral("hover") << QString() << connected;
    QTest::newRow("menu hovered, not connected") << false << QStringLiteral("hover") << QString() << notConnected;
    QTest::newRow("Alt pressed") << true << QStringLiteral("alt") << QString() << connected;
    // What the menu bar sends for an action without a status tip.
    QTest::newRow("empty status tip") << true << QStringLiteral("tip") << QString() << connected;
    QTest::newRow("a status tip with text still shows")
        << true << QStringLiteral("tip") << QStringLiteral("Se reconnecter") << QStringLiteral("Se reconnecter");
}

void TestStatusMessage::connectionMessageStays()
{
    QFETCH(bool, openSucceeds);
    QFETCH(QString, action);
    QFETCH(QString, tip);
    QFETCH(QString, expected);
    fake::openSucceeds = openSucceeds;
    ModalAnswerer answerer;
    MainWindow window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QMenuBar *bar = window.menuBar();
    QAction *connection = bar->actions().constFirst();

    if (action == u"hover") {
        // Through the window, as the platform delivers a real mouse move; from
        // elsewhere first, since a move to where the pointer already is counts
        // for nothing.
        QTest::mouseMove(window.windowHandle(), window.rect().center());
        QTest::mouseMove(window.windowHandle(), bar->mapTo(&window, bar->actionGeometry(connection).center()));
        QTRY_COMPARE(bar->activeAction(), connection);
    } else if (action == u"alt") {
        QTest::keyClick(&window, Qt::Key_Alt, Qt::AltModifier);
        QTRY_COMPARE(bar->activeAction(), connection);
    } else {
        QStatusTipEvent event(tip);
        QCoreApplication::sendEvent(bar, &event);
    }
    QCOMPARE(window.statusBar()->currentMessage(), expected);
}

QTEST_MAIN(TestStatusMessage)
#include "tst_statusmessage.moc"
