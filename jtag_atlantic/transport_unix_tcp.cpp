// SPDX-License-Identifier: MIT

// Unix TCP: a board behind a TCP port (jtag-uart-listen, or a bridge such as
// ser2net in front of a UART). A write counts a byte once the kernel holds
// it; a small send buffer keeps that close to what the board's TCP has
// acknowledged.
//
// States, and what counts as progress in each (progress restarts the
// timeout; the timeout without progress ends the state in failure):
// - Streaming: the kernel takes every piece at once. Progress: a send that
//   takes bytes.
// - Waiting on acknowledgements: the send buffer is full. Progress: the
//   board's TCP acknowledges bytes (SIOCOUTQ shrinks), or the socket has
//   room again. What the board says meanwhile is read and dropped, and is
//   no progress. Without progress: given up.
// - Half-closed board: the board has ended its own sending (end of stream)
//   but may still read. Each write then returns only once the board's TCP
//   has acknowledged everything, so that a board that has closed for good
//   loses nothing counted. Progress: acknowledgements. Without progress:
//   given up.
// - Closing: the link has ended its sending (a half-close), and waits until
//   the board's TCP has acknowledged every byte and the end of stream.
//   Progress: acknowledgements. Then it reads the board's echo until the
//   board ends or falls quiet for quietMs, ten times the timeout at most,
//   and lets go. Without progress: reset, the bytes never taken logged.
// - Given up: after a stall the link resets, so that only what the board's
//   TCP acknowledged counts and nothing else arrives later; after a reset
//   or a hang-up from the board it is lost. Every later call fails.
// While a board is not fast, every piece ends a record (see writeSome).

#include "transport_unix.h"

#include "linktiming.h"
#include "resolver.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <cerrno>
#include <climits>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// When a board turns fast or slow: off unless asked for, as
// QT_LOGGING_RULES="jtag.atlantic.tcp.debug=true".
Q_LOGGING_CATEGORY(tcpLog, "jtag.atlantic.tcp", QtInfoMsg)

class TcpTransport : public DescriptorTransport
{
public:
    using DescriptorTransport::DescriptorTransport;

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
        const qint64 unsent = waitForAcknowledgement(endOfStreamMark, 0);
        if (unsent > 0) {
            LastError::setUndelivered(JATL_TIMEOUT, name, unsent);
            reset();
        }
        if (unsent != 0)
            return;
        const QDeadlineTimer talkingTooLong(qint64(timeoutMs) * 10);
        while (!inputEnded && !talkingTooLong.hasExpired()) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, qMin(quietMs, timeoutMs)) <= 0 || discardInput() != Input::Some)
                break;
        }
        letGo();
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
            measureSpeed(sent);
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
        const qint64 unsent = waitForAcknowledgement(0, count);
        if (unsent < 0)
            return -1;
        return unsent > 0 ? failAsTimedOut(count, count) : count;
    }

    // Only what the board's TCP acknowledged counts: the rest is thrown
    // away with a reset, so that it can never arrive after the failure.
    qint64 failAsTimedOut(qint64 taken, qint64 count) override
    {
        const qint64 unsent = queuedBytes();
        const qint64 acknowledged = taken - qMin(unsent, taken);
        const qint64 earlier = qMax<qint64>(unsent - taken, 0);
        reset();
        LastError::setTimedOut(name, acknowledged, count, earlier);
        return acknowledged;
    }

    // A reset (the board closed for good and our bytes came back refused,
    // or it died) loses what its TCP had not acknowledged: told exactly,
    // apart from the failing write's own bytes, which were never counted.
    void failAsLost(int error, qint64 takenByThisWrite) override
    {
        const qint64 lost = qMax<qint64>(queuedBytes() - takenByThisWrite, 0);
        const std::string reason =
            error == ECONNRESET || error == EPIPE ? std::string("the board has closed the link") : std::strerror(error);
        const std::string loss = lost > 0 ? "; " + std::to_string(lost) + " counted bytes never reached it" : "";
        LastError::set(JATL_LINK_LOST, name + ": " + reason + loss);
        letGo();
    }

    bool stillThere() override { return heard(discardInput(), 0); }

private:
    // Closes with a reset: the kernel throws away what the board has not
    // acknowledged, and sends nothing more.
    void reset()
    {
        const linger immediately{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
        ::close(fd);
        fd = -1;
    }

    // The bytes of ours that the board's TCP has not acknowledged.
    qint64 queuedBytes() const { return qMax<qint64>(unacknowledged() - (endSent ? endOfStreamMark : 0), 0); }

    // Waits while the board's TCP acknowledges what is queued, as long as it
    // makes progress, until no more than `endMark` bytes remain. Returns the
    // bytes it never acknowledged when it stopped for the whole timeout, 0
    // once everything is acknowledged, and -1 when the link was lost (the
    // loss is recorded).
    qint64 waitForAcknowledgement(qint64 endMark, qint64 takenByThisWrite)
    {
        StallTimer stall(timeoutMs);
        qint64 unsent = unacknowledged();
        while (unsent > endMark) {
            if (waitFor(0, qMin(stall.remainingMs(), backlogTickMs), takenByThisWrite) < 0)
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

    // Every fastBoardBytes that the kernel takes, tells whether they took
    // less than fastBoardMs.
    void measureSpeed(qint64 sent)
    {
        if (!sinceSpeedCheck.isValid())
            sinceSpeedCheck.start();
        takenSinceSpeedCheck += sent;
        if (takenSinceSpeedCheck < fastBoardBytes)
            return;
        const qint64 ms = sinceSpeedCheck.restart();
        const bool fast = ms < fastBoardMs;
        if (fast != boardIsFast)
            qCDebug(tcpLog, "%s: the board took %lld bytes in %lld ms: records %s", name.c_str(), takenSinceSpeedCheck,
                    ms, fast ? "off" : "on");
        boardIsFast = fast;
        takenSinceSpeedCheck = 0;
    }

    // After a half-close, the end-of-stream mark counts as one byte of the queue.
    static constexpr qint64 endOfStreamMark = 1;
    bool endSent = false;
    // Bytes handed to the kernel since the last piece's end.
    qint64 sincePieceEnd = 0;
    // A board is fast when the kernel took 512 KiB, more than the usual
    // buffers on the way hold, within a second.
    static constexpr qint64 fastBoardBytes = qint64(512) * 1024;
    static constexpr qint64 fastBoardMs = 1000;
    bool boardIsFast = false;
    qint64 takenSinceSpeedCheck = 0;
    QElapsedTimer sinceSpeedCheck;

    // How long a board that echoes may pause before it counts as done.
    static constexpr int quietMs = 250;
};

// Connects one socket to `address`, without waiting past the deadline.
// `failedStep` names a setting the socket refused: then no address can do
// better, and the open fails at once.
int connectTo(const SocketAddress &address, QDeadlineTimer deadline, int &error, const char *&failedStep)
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
    // short lines into full segments. Without either setting the bound on
    // what is counted and not acknowledged would not hold, so a refusal
    // fails the open.
    const int sendBuffer = tcpSendBufferBytes;
    const int segment = int(tcpPieceBytes);
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer) != 0)
        failedStep = "the socket's send buffer could not be set";
    else if (::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment) != 0)
        failedStep = "the socket's segment size could not be set";
    if (failedStep) {
        error = errno;
        ::close(fd);
        return -1;
    }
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

} // namespace

std::unique_ptr<Transport> openTcp(const QString &host, quint16 port, int timeoutMs)
{
    const std::string name = "tcp:" + LastError::shown(host.toStdString()) + ":" + std::to_string(port);
    // Name resolution counts inside the connect's timeout.
    const QDeadlineTimer deadline(timeoutMs);
    const std::vector<SocketAddress> addresses = resolveHost(host.toStdString(), port, deadline, name);
    if (addresses.empty())
        return nullptr;
    int error = ETIMEDOUT;
    for (const SocketAddress &address : addresses) {
        const char *failedStep = nullptr;
        const int fd = connectTo(address, deadline, error, failedStep);
        if (fd >= 0)
            return std::make_unique<TcpTransport>(fd, name, timeoutMs);
        if (failedStep)
            return openFailed(JATL_CONNECT_FAILED, name + ": " + failedStep, error);
        if (deadline.hasExpired())
            break;
    }
    return openFailed(error == ETIMEDOUT ? JATL_TIMEOUT : JATL_CONNECT_FAILED, name, error);
}
