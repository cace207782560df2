// SPDX-License-Identifier: MIT

// Unix: every board is a file descriptor (a TCP socket, a serial port, a
// terminal, a pipe, a file or standard output), written through one loop
// under one stall rule: a wait ends in failure only when the board has taken
// nothing for the whole timeout.

#include "lasterror.h"
#include "linktiming.h"
#include "resolver.h"
#include "transport.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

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

// How often a wait looks at what the board has acknowledged.
constexpr int backlogTickMs = 20;

// What a board that can talk back has said, once read and dropped.
enum class Input { None, Some, Ended, Broken };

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
        const int flags = ::fcntl(fd, F_GETFL);
        blocking = !isSocket && (flags & O_NONBLOCK) == 0;
        readsInput = (flags & O_ACCMODE) == O_RDWR;
        idle.start();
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
        // One clock read a line: a link quiet for a while is asked whether
        // the board is still there before bytes are counted again.
        if (idle.restart() > idleCheckMs && !stillThere())
            return -1;
        // A socket is written with MSG_NOSIGNAL: only others need the guard.
        std::optional<SigpipeBlocked> guard;
        if (!isSocket)
            guard.emplace();
        // Started by the first wait: most lines go to the kernel at once,
        // and need no clock.
        std::optional<StallTimer> stall;
        qint64 &taken = takenByThisWrite;
        taken = 0;
        while (taken < count) {
            const ssize_t written = writeSome(data + taken, qMin(count - taken, largestPiece()));
            if (written > 0) {
                taken += written;
                if (stall)
                    stall->progressed();
                continue;
            }
            if (written < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                lose(errno);
                return -1;
            }
            // The kernel wakes a writer only once much of its buffer is
            // free, so the board's acknowledgements are watched too: each
            // one is progress, however small.
            if (!stall)
                stall.emplace(timeoutMs);
            const qint64 before = unacknowledged();
            const int events =
                waitFor(POLLOUT, before > 0 ? qMin(stall->remainingMs(), backlogTickMs) : stall->remainingMs());
            if (events < 0)
                return -1;
            // A board that only talks is no board that takes.
            if (unacknowledged() < before)
                stall->progressed();
            else if (!(events & POLLOUT) && stall->expired())
                return giveUp(taken, count);
        }
        const qint64 confirmed = confirm(count);
        taken = 0;
        return confirmed;
    }

    bool flush() override
    {
        if (droppedEarlier())
            return false;
        if (!stillThere())
            return false;
        pollfd state{fd, POLLOUT, 0};
        if (::poll(&state, 1, 0) < 0 || (state.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            LastError::set(JATL_LINK_LOST, name + ": nobody reads any more");
            drop();
            return false;
        }
        return true;
    }

    // What a write handed over is in the kernel's hands already: a pipe, a
    // terminal or a file keeps it for its reader after this descriptor closes.
    void close() override {}

protected:
    // The most one system call is given: a TCP link hands its bytes on in
    // small pieces (see openTcp).
    virtual qint64 largestPiece() const { return blocking ? PIPE_BUF : INT_MAX; }
    // False, with the error recorded and the link dropped, when the board is
    // known to be gone.
    virtual bool stillThere() { return true; }
    // The count a write returns once every byte is with the kernel.
    virtual qint64 confirm(qint64 count) { return count; }
    // Ends a write of `count` bytes whose board took nothing more for the
    // whole timeout after `taken` of them: returns the count to report, and
    // drops the link, so that no byte left uncounted reaches the board later.
    // What a pipe or a terminal holds already reaches its reader.
    virtual qint64 giveUp(qint64 taken, qint64 count)
    {
        drop();
        LastError::setTimedOut(name, taken, count);
        return taken;
    }
    // True unless what the board's input said shows that it is gone; then
    // the link is lost.
    bool heard(Input input)
    {
        if (input != Input::Broken)
            return true;
        lose(errno);
        return false;
    }

    // Waits up to `ms` for `events` while dropping what the board says.
    // Returns the events seen, 0 when none came, and -1, with the error
    // recorded and the link dropped, when the board is gone.
    int waitFor(short events, int ms)
    {
        pollfd ready{fd, short(events | (readsInput && !inputEnded ? POLLIN : 0)), 0};
        const int polled = ::poll(&ready, 1, ms);
        if (polled < 0 && errno == EINTR)
            return 0;
        if (polled < 0 || ready.revents & POLLNVAL) {
            lose(polled < 0 ? errno : EBADF);
            return -1;
        }
        if (ready.revents & POLLIN && !heard(discardInput()))
            return -1;
        if (ready.revents & (POLLERR | POLLHUP) && !(ready.revents & events)) {
            // A socket that both sides have ended says POLLHUP without any
            // fault, while its last bytes wait for acknowledgement.
            const int error = pendingError();
            if (error != 0) {
                lose(error);
                return -1;
            }
            ::usleep(static_cast<useconds_t>(qMin(ms, 10)) * 1000);
            return 0;
        }
        return ready.revents;
    }

    // Reads and drops whatever the board has sent.
    Input discardInput()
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

    // Bytes written that the board has not acknowledged yet: for a socket,
    // those the peer's TCP has not acknowledged; for a serial port or a
    // terminal, those its driver has not sent. 0 where the system cannot
    // tell (Linux alone tells for a socket: there TIOCOUTQ is SIOCOUTQ).
    qint64 unacknowledged() const
    {
        int count = 0;
#ifndef Q_OS_LINUX
        if (isSocket)
            return 0;
#endif
        return ::ioctl(fd, TIOCOUTQ, &count) == 0 ? count : 0;
    }

    // The fault a socket holds, 0 when none; anything else that hangs up
    // has lost its reader.
    int pendingError() const
    {
        if (!isSocket)
            return EPIPE;
        int error = 0;
        socklen_t size = sizeof error;
        return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 ? error : errno;
    }

    // Records a lost link and drops it.
    virtual void lose(int error)
    {
        LastError::set(JATL_LINK_LOST, systemError(name, error));
        drop();
    }

    void drop()
    {
        if (fd < 0)
            return;
        // A socket closed with unread input resets the connection, which
        // would throw away what the board holds but has not read yet.
        discardInput();
        ::close(fd);
        fd = -1;
    }

    bool droppedEarlier() const
    {
        if (fd >= 0)
            return false;
        LastError::set(JATL_LINK_LOST, name + ": the link was dropped after an earlier failure");
        return true;
    }

    int fd;
    const std::string name;
    bool isSocket = false;
    bool inputEnded = false;
    // What the write under way has handed to the kernel so far.
    qint64 takenByThisWrite = 0;

    // Hands at most `count` bytes to the kernel, as one system call.
    virtual ssize_t writeSome(const char *data, qint64 count)
    {
        if (isSocket)
            return ::send(fd, data, static_cast<size_t>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
        return ::write(fd, data, static_cast<size_t>(count));
    }

private:
    ssize_t recvOrRead(char *buffer, size_t size) const
    {
        return isSocket ? ::recv(fd, buffer, size, MSG_DONTWAIT) : ::read(fd, buffer, size);
    }

    bool blocking = false;
    bool readsInput = false;
    QElapsedTimer idle;
};

class TcpTransport : public FdTransport
{
public:
    using FdTransport::FdTransport;

    // Half-closes, so that the board sees the end after the last byte, and
    // waits until its TCP has acknowledged every byte. Then the bytes may
    // still wait in the board's own buffer, and a close with unread input
    // would reset the connection, which throws that buffer away: so what the
    // board says (an echo of its last lines) is read until it ends or falls
    // quiet. A board that never stops talking is cut off after ten times the
    // timeout.
    void close() override
    {
        if (fd < 0)
            return;
        ::shutdown(fd, SHUT_WR);
        endSent = true;
        const qint64 unsent = waitForAcknowledgement(endOfStreamMark);
        if (unsent > 0) {
            LastError::setUndelivered(JATL_TIMEOUT, name, unsent);
            abort();
        }
        if (unsent != 0)
            return;
        const QDeadlineTimer talkingTooLong(qint64(timeoutMs) * 10);
        while (!inputEnded && !talkingTooLong.hasExpired()) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, qMin(quietMs, timeoutMs)) <= 0 || discardInput() != Input::Some)
                break;
        }
        drop();
    }

protected:
    qint64 largestPiece() const override { return tcpPieceBytes; }

    // A Linux peer announces new room only as it frees whole receive
    // buffers, and it gathers what arrives into buffers as large as the
    // sender's: left to gather a file into large buffers, a slow board's
    // progress stayed hidden past the timeout (10 s behind ser2net at
    // 115200 baud). So every piece's worth of bytes ends a record, which the
    // kernel never extends, unless the board has just shown that it reads
    // any buffer in a fraction of a second: with records, a fast board took
    // up to twice as long.
    ssize_t writeSome(const char *data, qint64 count) override
    {
        const bool pieceDone = sincePieceEnd + count >= tcpPieceBytes;
        const bool endsRecord = pieceDone && !boardIsFast;
        const ssize_t sent =
            ::send(fd, data, static_cast<size_t>(count), MSG_DONTWAIT | MSG_NOSIGNAL | (endsRecord ? MSG_EOR : 0));
        if (sent > 0) {
            // A partial send ends no record.
            sincePieceEnd = pieceDone && sent == count ? 0 : sincePieceEnd + sent;
            if (!sinceSpeedCheck.isValid())
                sinceSpeedCheck.start();
            takenSinceSpeedCheck += sent;
            if (takenSinceSpeedCheck >= fastBoardBytes) {
                boardIsFast = sinceSpeedCheck.restart() < fastBoardMs;
                takenSinceSpeedCheck = 0;
            }
        }
        return sent;
    }

    // The board's end of stream is not its death: a board may end its own
    // sending and still read (TCP's half-close). From then on a write counts
    // only what the board's TCP acknowledges, so that a board that has
    // closed for good loses nothing counted.
    qint64 confirm(qint64 count) override
    {
        if (!inputEnded)
            return count;
        const qint64 unsent = waitForAcknowledgement(0);
        if (unsent < 0)
            return -1;
        return unsent > 0 ? giveUp(count, count) : count;
    }

    // Only what the board's TCP acknowledged counts: the rest is thrown
    // away with a reset, so that it can never arrive after the failure.
    qint64 giveUp(qint64 taken, qint64 count) override
    {
        const qint64 unsent = qMax<qint64>(unacknowledged() - (endSent ? endOfStreamMark : 0), 0);
        const qint64 acknowledged = taken - qMin(unsent, taken);
        const qint64 earlier = qMax<qint64>(unsent - taken, 0);
        abort();
        LastError::setTimedOut(name, acknowledged, count, earlier);
        return acknowledged;
    }

    bool stillThere() override { return heard(discardInput()); }

    void abort()
    {
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
        fd = -1;
    }

    // A reset (the board closed for good and our bytes came back refused,
    // or it died) loses what its TCP had not acknowledged: told exactly.
    void lose(int error) override
    {
        const qint64 lost = qMax<qint64>(unacknowledged() - takenByThisWrite - (endSent ? endOfStreamMark : 0), 0);
        const std::string reason =
            error == ECONNRESET || error == EPIPE ? std::string("the board has closed the link") : std::strerror(error);
        const std::string loss = lost > 0 ? "; " + std::to_string(lost) + " counted bytes never reached it" : "";
        LastError::set(JATL_LINK_LOST, name + ": " + reason + loss);
        drop();
    }

private:
    // Waits while the board's TCP acknowledges what is queued, as long as it
    // makes progress, until no more than `endMark` bytes remain. Returns the
    // bytes it never acknowledged when it stopped for the whole timeout, 0
    // once everything is acknowledged, and -1 when the link was lost (the
    // loss is recorded).
    qint64 waitForAcknowledgement(qint64 endMark)
    {
        StallTimer stall(timeoutMs);
        qint64 unsent = unacknowledged();
        while (unsent > endMark) {
            if (waitFor(0, qMin(stall.remainingMs(), backlogTickMs)) < 0)
                return -1;
            const qint64 now = unacknowledged();
            if (now < unsent)
                stall.progressed();
            unsent = now;
            if (unsent > endMark && stall.expired())
                return unsent - endMark;
        }
        return 0;
    }

    // After a half-close, the end-of-stream mark counts as one byte of the queue.
    static constexpr qint64 endOfStreamMark = 1;
    bool endSent = false;
    // Bytes handed to the kernel since the last piece's end.
    qint64 sincePieceEnd = 0;
    // A board is fast when the kernel took this much, more than the usual
    // buffers on the way hold, in this time (512 kB/s).
    static constexpr qint64 fastBoardBytes = 512 * tcpPieceBytes;
    static constexpr qint64 fastBoardMs = 1000;
    bool boardIsFast = false;
    qint64 takenSinceSpeedCheck = 0;
    QElapsedTimer sinceSpeedCheck;

    // How long a board that echoes may pause before it counts as done.
    static constexpr int quietMs = 250;
};

class SerialTransport : public FdTransport
{
public:
    using FdTransport::FdTransport;

    // Waits for the driver's output queue to drain: closing the port before
    // then could throw away what the UART has not sent yet.
    void close() override
    {
        if (fd < 0)
            return;
        StallTimer stall(timeoutMs);
        for (qint64 unsent = unacknowledged(), last = LLONG_MAX; unsent > 0; last = unsent, unsent = unacknowledged()) {
            if (unsent < last)
                stall.progressed();
            if (stall.expired()) {
                LastError::setUndelivered(JATL_TIMEOUT, name, unsent);
                break;
            }
            if (waitFor(0, qMin(stall.remainingMs(), backlogTickMs)) < 0)
                return;
        }
        // The exclusive mode would outlive us while another holds the terminal open.
        ::ioctl(fd, TIOCNXCL);
        drop();
    }
};

std::unique_ptr<Transport> openFailed(JATL_ERROR code, const std::string &name, int error)
{
    LastError::set(code, systemError(name, error));
    return nullptr;
}

// Connects one socket to `address`, without waiting past the deadline.
int connectTo(const SocketAddress &address, QDeadlineTimer deadline, int &error)
{
    const int fd = ::socket(address.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    // A small send buffer, so that the link cannot count much more than the
    // board's TCP has acknowledged. Segments no larger than a piece: the
    // kernel can then always cut what it holds to the room a board with a
    // small buffer announces, instead of waiting for a room as large as
    // everything it has queued. Nagle's rule stays on: it gathers a file's
    // short lines into full segments.
    const int sendBuffer = tcpSendBufferBytes;
    const int segment = int(tcpPieceBytes);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address.address), address.length) != 0
        && errno != EINPROGRESS) {
        error = errno;
        ::close(fd);
        return -1;
    }
    pollfd connected{fd, POLLOUT, 0};
    int polled;
    do {
        const int waitMs = static_cast<int>(qBound(qint64(0), deadline.remainingTime(), qint64(INT_MAX)));
        polled = ::poll(&connected, 1, waitMs);
    } while (polled < 0 && errno == EINTR);
    socklen_t size = sizeof error;
    if (polled == 0)
        error = ETIMEDOUT;
    else if (polled < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error == 0)
        return fd;
    ::close(fd);
    return -1;
}

struct BaudRate
{
    qint32 rate;
    speed_t code;
};

constexpr BaudRate baudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
#endif
};

// Raw bytes, 8 data bits, no parity, one stop bit, no flow control.
bool configureSerial(int fd, qint32 baudRate, std::string &why)
{
    const BaudRate *known = nullptr;
    for (const BaudRate &candidate : baudRates)
        if (candidate.rate == baudRate)
            known = &candidate;
    if (!known) {
        why = "the system offers no speed of " + std::to_string(baudRate) + " baud";
        return false;
    }
    termios mode{};
    if (::tcgetattr(fd, &mode) != 0) {
        why = std::strerror(errno);
        return false;
    }
    ::cfmakeraw(&mode);
    mode.c_cflag &= ~tcflag_t(CSTOPB | CRTSCTS | PARENB);
    mode.c_cflag |= CLOCAL | CREAD | CS8;
    mode.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    if (::cfsetispeed(&mode, known->code) != 0 || ::cfsetospeed(&mode, known->code) != 0
        || ::tcsetattr(fd, TCSANOW, &mode) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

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
        return openFailed(JATL_CONNECT_FAILED, name, errno);
    return std::make_unique<FdTransport>(fd, name, timeoutMs);
}

std::unique_ptr<Transport> openTcp(const QString &host, quint16 port, int timeoutMs)
{
    const std::string name = "tcp:" + host.toStdString() + ":" + std::to_string(port);
    // Name resolution counts inside the connect's timeout.
    const QDeadlineTimer deadline(timeoutMs);
    const std::vector<SocketAddress> addresses = resolveHost(host.toStdString(), port, deadline, name);
    if (addresses.empty())
        return nullptr;
    int error = ETIMEDOUT;
    for (const SocketAddress &address : addresses) {
        const int fd = connectTo(address, deadline, error);
        if (fd >= 0)
            return std::make_unique<TcpTransport>(fd, name, timeoutMs);
        if (deadline.hasExpired())
            break;
    }
    return openFailed(error == ETIMEDOUT ? JATL_TIMEOUT : JATL_CONNECT_FAILED, name, error);
}

std::unique_ptr<Transport> openSerial(const QString &device, qint32 baudRate, int timeoutMs)
{
    const std::string name = "serial:" + device.toStdString() + "@" + std::to_string(baudRate);
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return openFailed(JATL_CONNECT_FAILED, name, errno);
    // One writer a device, whatever path names it and whoever opens it: the
    // lock belongs to the device itself. TIOCEXCL also keeps out programs
    // that take no lock, except root's.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            LastError::set(JATL_CONNECT_FAILED, name + ": the device is in use by another program");
            return nullptr;
        }
        return openFailed(JATL_CONNECT_FAILED, name, error);
    }
    std::string why;
    if (::ioctl(fd, TIOCEXCL) != 0 || !configureSerial(fd, baudRate, why)) {
        if (why.empty())
            why = std::strerror(errno);
        ::close(fd);
        LastError::set(JATL_CONNECT_FAILED, name + ": " + why);
        return nullptr;
    }
    return std::make_unique<SerialTransport>(fd, name, timeoutMs);
}
