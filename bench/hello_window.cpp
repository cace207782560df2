// SPDX-License-Identifier: MIT

// A Qt hello window: the least that a Qt widgets program does before its
// window is on the screen, the measure of the tool's start-up.

#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLabel hello(QStringLiteral("hello"));
    hello.show();
    return QApplication::exec();
}
