// SPDX-License-Identifier: MIT

// Unix descriptors in general: the write loop that every Unix link shares
// (transport_unix.h), and the links that need nothing more: standard
// output, and files, which may be named pipes or terminals.

#include "transport_unix.h"

#include "linktiming.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A reader that went away must show as EPIPE, not as a SIGPIPE that ends
// the process. SIGPIPE is blocked on this thread for the write, and one that
// the write raised is taken back before the old mask returns.
class SigpipeBlocked
{
public:
    SigpipeBlocked()
    {
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    }
    ~SigpipeBlocked()
    {
        if (!wasPending) {
            const timespec now{0, 0};
            while (sigtimedwait(&pipeOnly, nullptr, &now) == SIGPIPE) {}
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked &) = delete;
    SigpipeBlocked &operator=(const SigpipeBlocked &) = delete;

private:
    sigset_t pipeOnly;
    sigset_t previous;
    bool wasPending = false;
};

} // namespace

std::string systemError(const std::string &what, int error)
{
    return what + ": " + std::strerror(error);
}

std::unique_ptr<Transport> openFailed(JATL_ERROR code, const std::string &name, int error)
{
    LastError::set(code, systemError(name, error));
    return nullptr;
}

DescriptorTransport::DescriptorTransport(int fd, std::string name, int timeoutMs)
    : Transport(timeoutMs)
    , fd(fd)
    , name(std::move(name))
{
    struct stat info;
    const bool known = ::fstat(fd, &info) == 0;
    isSocket = known && S_ISSOCK(info.st_mode);
    // Only a pipe or a named pipe raises SIGPIPE on write (a socket is
    // written with MSG_NOSIGNAL). The guard costs four system calls a write,
    // four times the write itself to a file or a device.
    raisesSigpipe = !known || S_ISFIFO(info.st_mode);
    const int flags = ::fcntl(fd, F_GETFL);
    blocking = !isSocket && (flags & O_NONBLOCK) == 0;
    readsInput = (flags & O_ACCMODE) == O_RDWR;
    quietFor.start();
}

DescriptorTransport::~DescriptorTransport()
{
    if (fd >= 0)
        ::close(fd);
}

qint64 DescriptorTransport::write(const char *data, qint64 count)
{
    if (endedEarlier())
        return -1;
    // A link that has been quiet for a while is asked whether the board is
    // still there before bytes are counted again. The clock costs no system
    // call, so a transfer of many short lines pays nothing for it.
    if (quietFor.restart() > idleCheckMs && !stillThere())
        return -1;
    std::optional<SigpipeBlocked> guard;
    if (raisesSigpipe)
        guard.emplace();
    // Started by the first wait: most lines go to the kernel at once, and
    // need no clock.
    std::optional<StallTimer> stall;
    qint64 taken = 0;
    while (taken < count) {
        const ssize_t written = writeSome(data + taken, qMin(count - taken, largestPiece()));
        if (written > 0) {
            taken += written;
            if (stall)
                stall->progressed();
            continue;
        }
        if (written < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            failAsLost(errno, taken);
            return -1;
        }
        // The kernel wakes a writer only once much of its buffer is free, so
        // the board's acknowledgements are watched too: each one is
        // progress, however small.
        if (!stall)
            stall.emplace(timeoutMs);
        const qint64 before = unacknowledged();
        const int events =
            waitFor(POLLOUT, before > 0 ? qMin(stall->remainingMs(), backlogTickMs) : stall->remainingMs(), taken);
        if (events < 0)
            return -1;
        // What the board says (an echo, a log) shows that it is there, not
        // that it takes anything: only a shorter queue is progress.
        if (unacknowledged() < before)
            stall->progressed();
        else if (!(events & POLLOUT) && stall->expired())
            return failAsTimedOut(taken, count);
    }
    return confirm(count);
}

bool DescriptorTransport::flush()
{
    if (endedEarlier())
        return false;
    if (!stillThere())
        return false;
    pollfd state{fd, POLLOUT, 0};
    if (::poll(&state, 1, 0) < 0 || (state.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        LastError::set(JATL_LINK_LOST, name + ": nobody reads any more");
        letGo();
        return false;
    }
    return true;
}

// A blocking descriptor (a copy of standard output) that polls writable
// takes PIPE_BUF bytes without waiting.
qint64 DescriptorTransport::largestPiece() const
{
    return blocking ? PIPE_BUF : INT_MAX;
}

ssize_t DescriptorTransport::writeSome(const char *data, qint64 count)
{
    if (isSocket)
        return ::send(fd, data, static_cast<size_t>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
    return ::write(fd, data, static_cast<size_t>(count));
}

// What a pipe or a terminal holds already reaches its reader.
qint64 DescriptorTransport::failAsTimedOut(qint64 taken, qint64 count)
{
    letGo();
    LastError::setTimedOut(name, taken, count);
    return taken;
}

void DescriptorTransport::failAsLost(int error, qint64)
{
    LastError::set(JATL_LINK_LOST, systemError(name, error));
    letGo();
}

void DescriptorTransport::letGo()
{
    if (fd < 0)
        return;
    // A socket closed with unread input resets the connection, which would
    // throw away what the board holds but has not read yet.
    discardInput();
    ::close(fd);
    fd = -1;
}

bool DescriptorTransport::heard(Input input, qint64 takenByThisWrite)
{
    if (input != Input::Broken)
        return true;
    failAsLost(errno, takenByThisWrite);
    return false;
}

int DescriptorTransport::waitFor(short events, int ms, qint64 takenByThisWrite)
{
    pollfd ready{fd, short(events | (readsInput && !inputEnded ? POLLIN : 0)), 0};
    const int polled = ::poll(&ready, 1, ms);
    if (polled < 0 && errno == EINTR)
        return 0;
    if (polled < 0 || ready.revents & POLLNVAL) {
        failAsLost(polled < 0 ? errno : EBADF, takenByThisWrite);
        return -1;
    }
    if (ready.revents & POLLIN && !heard(discardInput(), takenByThisWrite))
        return -1;
    if (ready.revents & (POLLERR | POLLHUP) && !(ready.revents & events)) {
        // A socket that both sides have ended says POLLHUP without any
        // fault, while its last bytes wait for acknowledgement.
        const int error = pendingError();
        if (error != 0) {
            failAsLost(error, takenByThisWrite);
            return -1;
        }
        ::usleep(static_cast<useconds_t>(qMin(ms, 10)) * 1000);
        return 0;
    }
    return ready.revents;
}

Input DescriptorTransport::discardInput()
{
    if (!readsInput || inputEnded)
        return inputEnded ? Input::Ended : Input::None;
    Input seen = Input::None;
    char scratch[4096];
    for (;;) {
        const ssize_t got = recvOrRead(scratch, sizeof scratch);
        if (got > 0) {
            seen = Input::Some;
        } else if (got == 0) {
            inputEnded = true;
            return Input::Ended;
        } else if (errno != EINTR) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? seen : Input::Broken;
        }
    }
}

qint64 DescriptorTransport::unacknowledged() const
{
    int count = 0;
#ifndef Q_OS_LINUX
    if (isSocket)
        return 0;
#endif
    return ::ioctl(fd, TIOCOUTQ, &count) == 0 ? count : 0;
}

int DescriptorTransport::pendingError() const
{
    if (!isSocket)
        return EPIPE;
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 ? error : errno;
}

bool DescriptorTransport::endedEarlier() const
{
    if (fd >= 0)
        return false;
    LastError::set(JATL_LINK_LOST, name + ": the link was dropped after an earlier failure");
    return true;
}

ssize_t DescriptorTransport::recvOrRead(char *buffer, size_t size) const
{
    return isSocket ? ::recv(fd, buffer, size, MSG_DONTWAIT) : ::read(fd, buffer, size);
}

std::unique_ptr<Transport> openStandardOutput(int timeoutMs)
{
    struct stat info;
    if (::fstat(STDOUT_FILENO, &info) != 0)
        return openFailed(JATL_CONNECT_FAILED, "stdout", errno);
    // A descriptor of our own, so that closing the link leaves the process's
    // output alone. Where a write can wait (a terminal, a pipe) it is opened
    // anew and non-blocking: on a copy the flag would be shared with every
    // process that writes to the same terminal or pipe. A pipe whose reader
    // has gone cannot be opened anew; a copy then fails its first write.
    int fd = -1;
    if (!S_ISREG(info.st_mode) && !S_ISSOCK(info.st_mode))
        fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return openFailed(JATL_CONNECT_FAILED, "stdout", errno);
    return std::make_unique<DescriptorTransport>(fd, "stdout", timeoutMs);
}

std::unique_ptr<Transport> openAppendFile(const QByteArray &path, int timeoutMs)
{
    const std::string name = "file:" + LastError::shown(path.toStdString());
    // Non-blocking: a named pipe with no reader fails at once instead of
    // holding the window until one comes, and a write to a pipe or a
    // terminal that stopped reading waits only as long as the timeout.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        return openFailed(JATL_CONNECT_FAILED, name, errno);
    return std::make_unique<DescriptorTransport>(fd, name, timeoutMs);
}
