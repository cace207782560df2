// SPDX-License-Identifier: MIT

#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "linereader.h"
#include "linkstate.h"
#include "my_jtag_atlantic.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QLatin1String>
#include <QMessageBox>
#include <QStatusTipEvent>
#include <QTimer>
#include <QWindow>

JTAGATLANTIC *link = nullptr;
const char *other_info = nullptr;

namespace {

// One write of the whole command, in its Latin-1 form, then its result
// checked. A failure is reported here, on the debug output, so that every
// sender reports alike.
bool writeAndCheck(QLatin1String command)
{
    int result = -1;
    // With no link open the library never sees a null handle: the send fails
    // and the error query tells why the last open failed.
    if (link)
        result = jtagatlantic_write(link, command.data(), static_cast<unsigned int>(command.size()));
    if (result == -1) {
        qDebug("\n\nERROR DURING WRITE\n\n");
        const int error = jtagatlantic_get_error(&other_info);
        qDebug("error = %d\n\n", error);
        return false;
    }
    if (result != command.size()) {
        qDebug("\n\nWRITE COUNT NOT EQUAL TO READCNT, I'M GIVING UP\n\n");
        return false;
    }
    return true;
}

// A null handle is never handed to the library.
void closeLink()
{
    if (link) {
        jtagatlantic_close(link);
        link = nullptr;
    }
}

// Qt's main window puts every status tip in its status bar, also the empty
// one of a menu action that the pointer or Alt highlights, which would erase
// the connection message; that message has no timeout so that it stays.
class EmptyStatusTipFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::StatusTip && static_cast<QStatusTipEvent *>(event)->tip().isEmpty())
            return true;
        return QObject::eventFilter(watched, event);
    }
};

// A window manager places a new window only once it is mapped, after the
// constructor's show(): until then Qt knows neither its position nor its
// frame, and a dialog centred on it lands in the screen's corner. Waits for
// the window to be exposed, at most a second, taking no user input meanwhile.
void waitUntilPlaced(QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    if (!handle || !window->isVisible() || handle->isExposed())
        return;
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(1000);
    while (!handle->isExposed() && limit.isActive())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
}

// While it lives, centres each dialog of the window on the window as the
// dialog comes up. Qt places a dialog by moving its frame, whose size it does
// not know before the dialog is mapped: on X11 the dialog then comes up a
// title bar higher than centred (20 pixels under openbox). Here the dialog's
// own area is centred on the window's, its frame offset taken as Qt knows it
// (none yet on X11, the real one on Windows), again at each move or resize
// until the dialog is on the screen.
class DialogCentring : public QObject
{
public:
    explicit DialogCentring(QWidget *window)
        : window(window)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && watched->isWidgetType()) {
            auto *dialog = static_cast<QWidget *>(watched);
            const QWindow *handle = dialog->windowHandle();
            if (dialog->isWindow() && dialog->parentWidget() == window && handle && !handle->isExposed())
                centre(dialog);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void centre(QWidget *dialog) const
    {
        QRect area(QPoint(), dialog->size());
        area.moveCenter(window->mapToGlobal(window->rect().center()));
        const QPoint frame = area.topLeft() - (dialog->geometry().topLeft() - dialog->pos());
        if (dialog->pos() == frame)
            return;
        dialog->move(frame);
        // Not a position of the user's: Qt goes on placing the dialog as it
        // comes up, and this follows.
        dialog->setAttribute(Qt::WA_Moved, false);
    }

    QWidget *window;
};

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    ui->commandText->setMaxLength(maxLineLength);
    installEventFilter(new EmptyStatusTipFilter(this));
    show();
    on_actionJTAG_UART_triggered();
    ui->browseButton->setFocus();
}

MainWindow::~MainWindow()
{
    closeLink();
    delete ui;
}

void MainWindow::on_fileNameText_returnPressed()
{
    on_execButton_clicked();
}

void MainWindow::on_execButton_clicked()
{
    QFile file(ui->fileNameText->text());
    if (!file.exists()) {
        const DialogCentring centring(this);
        QMessageBox::critical(this, QStringLiteral("Fichier inexistant"),
                              QStringLiteral("Le fichier") + ui->fileNameText->text() + QStringLiteral("n'existe pas"));
        return;
    }
    if (!LineReader::open(file))
        return;

    // Each line comes in the Latin-1 form that is sent, its line feed
    // included. A line that cannot be read whole ends the transfer, and the
    // reader has said why.
    LineReader commandFile(file);
    QLatin1String command;
    while (commandFile.readLine(&command)) {
        if (command.startsWith(QLatin1Char('#')))
            continue;
        if (!writeAndCheck(command))
            return;
    }
}

void MainWindow::on_commandText_returnPressed()
{
    on_applyButton_clicked();
}

void MainWindow::on_applyButton_clicked()
{
    const QByteArray command = (ui->commandText->text() + u'\n').toLatin1();
    writeAndCheck(QLatin1String(command));
}

void MainWindow::on_actionJTAG_UART_triggered()
{
    // An open link keeps the board's UART busy: the new open would fail
    // unless the old handle is released first.
    closeLink();
    link = jtagatlantic_open(nullptr, 1, 0, nullptr);
    if (link && jtagatlantic_flush(link) == 0) {
        ui->statusBar->showMessage(QString::fromLatin1("Connect\xe9 au JTAG UART"));
        return;
    }
    qDebug("\n\nError on JTAG Link flush\n\nExiting\n");
    waitUntilPlaced(this);
    const DialogCentring centring(this);
    QMessageBox::critical(this, QString::fromLatin1("Echec de la connexion"),
                          QString::fromLatin1("La Connexion avec le JTAG UART n'a pas pu \xea"
                                              "tre \xe9tablie"));
    ui->statusBar->showMessage(QString::fromLatin1("pas de connexion avec le JTAG UART"));
}

void MainWindow::on_browseButton_clicked()
{
    const QString fileName =
        QFileDialog::getOpenFileName(this, QStringLiteral("Open File"), QString(), QStringLiteral("Text (*.txt)"));
    ui->fileNameText->setText(fileName);
}
