// SPDX-License-Identifier: MIT

#include "mainwindow.h"
#include "messagechannel.h"

#include <QApplication>
#include <QDirIterator>
#include <QIcon>

int main(int argc, char *argv[])
{
    installMessageChannel();
    QApplication a(argc, argv);
    // The desktop matches the windows to the menu entry by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral(JTAG_APP_ID));
    // The icon theme's, as installed; else the copies built into the tool.
    QIcon builtIn;
    for (QDirIterator icons(QStringLiteral(":/icons"), QDir::Files); icons.hasNext();)
        builtIn.addFile(icons.next());
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(JTAG_APP_ID), builtIn));
    MainWindow w;
    w.show();
    return a.exec();
}
