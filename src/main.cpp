// SPDX-License-Identifier: MIT

#include "mainwindow.h"

#include <QApplication>
#include <QDirIterator>
#include <QIcon>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// A launcher or a script may start the tool with descriptor 0, 1 or 2 closed.
// The next file that the process opened would take that number, the X
// server's socket for one, and the link's standard output or the debug output
// would then write into it. The null device holds their place instead.
void openClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // The lower ones are open: open() gives this number.
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            ::open("/dev/null", O_RDWR);
    }
}
#endif

} // namespace

int main(int argc, char *argv[])
{
#ifdef Q_OS_UNIX
    openClosedStandardDescriptors();
#endif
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
