// SPDX-License-Identifier: MIT

#include "benchsupport.h"

#include "mainwindow.h"

#include <QLineEdit>
#include <QPushButton>

void runWindowTransfer(MainWindow &window, const QString &path)
{
    // Sets the file name field and clicks the execute button, so the transfer runs through the
    // window's own handler.
    window.findChild<QLineEdit *>(QStringLiteral("fileNameText"))->setText(path);
    window.findChild<QPushButton *>(QStringLiteral("execButton"))->click();
}
