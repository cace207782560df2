// SPDX-License-Identifier: MIT

#include "platform.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The signal handler only writes the signal's number here; the event loop
// reads it from the other end and does the rest.
int signalPipe[2] = {-1, -1};

extern "C" void onSignal(int number)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

void stopOnRequest(std::function<void()> stop)
{
    // Without a pipe the signals keep their own action: the process still ends.
    if (::pipe(signalPipe) != 0)
        return;
    for (const int end : signalPipe)
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
    // A full pipe already holds a request; the handler must never block.
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    // Owned by the application, so that it goes when the program ends.
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, stop = std::move(stop)] {
        unsigned char number = 0;
        if (::read(signalPipe[0], &number, 1) != 1)
            return;
        notifier->setEnabled(false);
        stop();
        // Ended by the signal itself, as its sender and a shell expect.
        std::signal(number, SIG_DFL);
        std::raise(number);
    });
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT}) {
        // A signal ignored from the start stays so, as a shell wants of a
        // program it starts in the background.
        struct sigaction inherited;
        if (::sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        ::sigaction(number, &action, nullptr);
    }
}

bool setReceiveBuffer(qintptr socket, int bytes, QString *error)
{
    if (::setsockopt(int(socket), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0)
        return true;
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

// A terminal or pipe that other programs share may have been left in
// non-blocking mode by one of them; full, it then fails a write with EAGAIN
// where a blocking one waits for its reader. A slow reader is no failure.
bool waitForOutputRoom(int fd)
{
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        return false;
    pollfd room{fd, POLLOUT, 0};
    // A signal waits too: the board ends with its output complete.
    while (::poll(&room, 1, -1) < 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}
