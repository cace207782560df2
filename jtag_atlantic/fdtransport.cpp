// SPDX-License-Identifier: MIT

// Standard output and appended files. On Unix, plain file descriptors,
// non-blocking wherever a write could wait; elsewhere, Qt's files.

#include "lasterror.h"
#include "transport.h"

#include <QFile>

#include <cstdio>
#include <string>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
std::string systemError(const std::string &what, int error)
{
    return what + ": " + std::strerror(error);
}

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

class FdTransport : public Transport
{
public:
    FdTransport(int fd, std::string name, int timeoutMs)
        : Transport(timeoutMs)
        , fd(fd)
        , name(std::move(name))
    {
        struct stat info;
        isSocket = ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
        blocking = !isSocket && (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
    }
    ~FdTransport() override
    {
        if (fd >= 0)
            ::close(fd);
    }

    qint64 write(const char *data, qint64 count) override
    {
        if (droppedEarlier())
            return -1;
        SigpipeBlocked guard;
        StallTimer stall(timeoutMs);
        qint64 taken = 0;
        while (taken < count) {
            pollfd ready{fd, POLLOUT, 0};
            const int polled = ::poll(&ready, 1, stall.remainingMs());
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled < 0)
                return fail(systemError(name, errno));
            if (polled == 0) {
                drop();
                LastError::setTimedOut(name, taken, count);
                return taken;
            }
            const ssize_t written = writeSome(data + taken, count - taken);
            if (written < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (written < 0)
                return fail(systemError(name, errno));
            if (written > 0) {
                taken += written;
                stall.progressed();
            }
        }
        return count;
    }

    bool flush() override
    {
        if (droppedEarlier())
            return false;
        pollfd state{fd, POLLOUT, 0};
        if (::poll(&state, 1, 0) < 0 || (state.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            LastError::set(JATL_LINK_LOST, name + ": nobody reads any more");
            return false;
        }
        return true;
    }

    // What a write handed over is in the kernel's hands already: a pipe or a
    // terminal keeps it for its reader after this descriptor closes.
    void close() override {}

private:
    ssize_t writeSome(const char *data, qint64 count) const
    {
        if (isSocket)
            return ::send(fd, data, static_cast<size_t>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
        // A blocking descriptor that polls writable takes PIPE_BUF bytes without waiting.
        const qint64 chunk = blocking ? qMin<qint64>(count, PIPE_BUF) : count;
        return ::write(fd, data, static_cast<size_t>(chunk));
    }

    // A failure closes the descriptor, and every later call fails alike.
    bool droppedEarlier() const
    {
        if (fd >= 0)
            return false;
        LastError::set(JATL_LINK_LOST, name + ": the link was dropped after an earlier failure");
        return true;
    }

    qint64 fail(std::string text)
    {
        LastError::set(JATL_LINK_LOST, std::move(text));
        drop();
        return -1;
    }

    void drop()
    {
        ::close(fd);
        fd = -1;
    }

    int fd;
    std::string name;
    bool isSocket = false;
    bool blocking = false;
};

std::unique_ptr<Transport> openFailed(const std::string &name)
{
    LastError::set(JATL_CONNECT_FAILED, systemError(name, errno));
    return nullptr;
}

#else
// A write to a file or a console waits as Windows makes it wait: there is
// no descriptor here to poll.
class FileTransport : public Transport
{
public:
    FileTransport(std::unique_ptr<QFile> file, std::string name, int timeoutMs)
        : Transport(timeoutMs)
        , file(std::move(file))
        , name(std::move(name))
    {
    }

    qint64 write(const char *data, qint64 count) override
    {
        if (!file->isOpen() || file->write(data, count) != count || !file->flush()) {
            LastError::set(JATL_LINK_LOST, name + ": " + file->errorString().toStdString());
            file->close();
            return -1;
        }
        return count;
    }
    bool flush() override { return file->isOpen(); }
    void close() override { file->close(); }

private:
    std::unique_ptr<QFile> file;
    std::string name;
};

std::unique_ptr<Transport> openFile(std::unique_ptr<QFile> file, bool opened, std::string name, int timeoutMs)
{
    if (!opened) {
        LastError::set(JATL_CONNECT_FAILED, name + ": " + file->errorString().toStdString());
        return nullptr;
    }
    return std::make_unique<FileTransport>(std::move(file), std::move(name), timeoutMs);
}
#endif

} // namespace

#ifdef Q_OS_UNIX
std::unique_ptr<Transport> openStandardOutput(int timeoutMs)
{
    struct stat info;
    if (::fstat(STDOUT_FILENO, &info) != 0)
        return openFailed("stdout");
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
        return openFailed("stdout");
    return std::make_unique<FdTransport>(fd, "stdout", timeoutMs);
}

std::unique_ptr<Transport> openAppendFile(const QByteArray &path, int timeoutMs)
{
    const std::string name = "file:" + path.toStdString();
    // Non-blocking: a named pipe with no reader fails at once instead of
    // holding the window until one comes, and a write to a pipe or a
    // terminal that stopped reading waits only as long as the timeout.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        return openFailed(name);
    return std::make_unique<FdTransport>(fd, name, timeoutMs);
}
#else
std::unique_ptr<Transport> openStandardOutput(int timeoutMs)
{
    auto file = std::make_unique<QFile>();
    const bool opened = file->open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
    return openFile(std::move(file), opened, "stdout", timeoutMs);
}

std::unique_ptr<Transport> openAppendFile(const QByteArray &path, int timeoutMs)
{
    auto file = std::make_unique<QFile>(QFile::decodeName(path));
    const bool opened = file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    return openFile(std::move(file), opened, "file:" + path.toStdString(), timeoutMs);
}
#endif
