// SPDX-License-Identifier: MIT

#include "mainwindow.h"
#include "messagechannel.h"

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

// The copies built into the tool. Only a build without them looks the icon up
// in the icon theme: that lookup alone took 30 million instructions (callgrind),
// against 70 million for the whole start-up of a Qt hello window.
QIcon windowIcon()
{
    QIcon icon;
    for (QDirIterator icons(QStringLiteral(":/icons"), QDir::Files); icons.hasNext();)
        icon.addFile(icons.next());
    return icon.isNull() ? QIcon::fromTheme(QStringLiteral(JTAG_APP_ID)) : icon;
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef Q_OS_UNIX
    openClosedStandardDescriptors();
#endif
    installMessageChannel();
    QApplication a(argc, argv);
    // The desktop matches the windows to the menu entry by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral(JTAG_APP_ID));
    QApplication::setWindowIcon(windowIcon());
    MainWindow w;
    w.show();
    return a.exec();
}
