// SPDX-License-Identifier: MIT

// TCP peers and serial ports: Qt devices, used synchronously. Where the
// system lets us, the device's own descriptor is asked what Qt cannot tell:
// whether the peer has gone, and how much of what was written the board
// has not taken yet.

#include "lasterror.h"
#include "transport.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QSerialPort>
#include <QTcpSocket>

#include <string>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#endif

namespace {

// A link that has been quiet this long is checked for a peer that has gone
// before the next write; during a transfer the writes themselves tell.
constexpr qint64 idleCheckMs = 100;

#ifdef Q_OS_UNIX
enum class Input { None, Some, Closed, Broken };

// Reads and drops whatever the board has sent, and tells whether it still talks.
Input discardInput(qintptr fd)
{
    Input seen = Input::None;
    char scratch[4096];
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(fd), scratch, sizeof scratch);
        if (got > 0)
            seen = Input::Some;
        else if (got == 0)
            return Input::Closed;
        else if (errno != EINTR)
            return errno == EAGAIN || errno == EWOULDBLOCK ? seen : Input::Broken;
    }
}

void waitForInput(qintptr fd, int ms)
{
    pollfd readable{static_cast<int>(fd), POLLIN, 0};
    ::poll(&readable, 1, ms);
}
#endif

template<typename Device>
class DeviceTransport : public Transport
{
public:
    DeviceTransport(std::unique_ptr<Device> owned, std::string name, int timeoutMs)
        : Transport(timeoutMs)
        , device(std::move(owned))
        , name(std::move(name))
    {
        // The tool reads nothing back: what the board sends is dropped as it
        // comes, also while a write waits, so that a board that echoes can
        // never stall a transfer by filling its own send buffer.
        Device *const reader = device.get();
        QObject::connect(reader, &QIODevice::readyRead, reader, [reader] { reader->skip(reader->bytesAvailable()); });
        idle.start();
    }

    qint64 write(const char *data, qint64 count) override
    {
        if (!isUp())
            return lost();
        // One clock read a line: the time since the last write began.
        if (idle.restart() > idleCheckMs && peerHasGone())
            return lost("the board has closed the link");
        std::string why;
        if (!handOn(data, count, why))
            return lost(why);
        // Most lines go straight to the kernel; only the rest needs a wait.
        return device->bytesToWrite() > 0 ? waitWhileTaken(count) : count;
    }

    bool flush() override
    {
        if (!isUp()) {
            lost();
            return false;
        }
        if (peerHasGone()) {
            lost("the board has closed the link");
            return false;
        }
        return true;
    }

    void close() override
    {
        if (isUp())
            handOver();
        drop();
    }

protected:
    virtual bool isUp() const = 0;
    // Ends the link at once, discarding whatever was not handed on yet.
    virtual void drop() = 0;
    // True when the system already knows that the board can take nothing more.
    virtual bool peerHasGone() { return false; }
    // Waits, as long as the board makes progress, until it has every byte written.
    virtual void handOver() = 0;
    // Gives the bytes to the kernel, and to Qt what the kernel cannot take
    // yet; on failure `why` may say why, else the device does.
    virtual bool handOn(const char *data, qint64 count, std::string &why)
    {
        Q_UNUSED(why);
        return device->write(data, count) == count;
    }

    const std::unique_ptr<Device> device;
    const std::string name;

private:
    // Waits while the board takes what Qt still holds of a write of `count`
    // bytes; gives up, and drops the link, when it takes nothing for the
    // whole timeout.
    qint64 waitWhileTaken(qint64 count)
    {
        StallTimer stall(timeoutMs);
        qint64 pending = device->bytesToWrite();
        while (pending > 0) {
            const bool wrote = device->waitForBytesWritten(stall.remainingMs());
            const qint64 now = device->bytesToWrite();
            if (now < pending) {
                pending = now;
                stall.progressed();
            } else if (stall.expired()) {
                drop();
                LastError::setTimedOut(name, count - pending, count);
                return count - pending;
            } else if (!wrote && !isUp()) {
                return lost();
            }
        }
        return count;
    }

    qint64 lost(const std::string &why = {})
    {
        const QString deviceSays = device->errorString();
        const std::string text = !why.empty()           ? why
                                 : deviceSays.isEmpty() ? "the link is down"
                                                        : deviceSays.toStdString();
        LastError::set(JATL_LINK_LOST, name + ": " + text);
        drop();
        return -1;
    }

    QElapsedTimer idle;
};

class TcpTransport : public DeviceTransport<QTcpSocket>
{
public:
    using DeviceTransport::DeviceTransport;

protected:
    bool isUp() const override { return device->state() == QAbstractSocket::ConnectedState; }
    void drop() override { device->abort(); }

#ifdef Q_OS_UNIX
    // Straight to the kernel, as a plain send() loop would: Qt's buffer is
    // empty between writes, so the order holds, and Qt is asked only to keep
    // what the kernel has no room for yet.
    bool handOn(const char *data, qint64 count, std::string &why) override
    {
        const ssize_t sent = ::send(static_cast<int>(device->socketDescriptor()), data, static_cast<size_t>(count),
                                    MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == count)
            return true;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            why = std::strerror(errno);
            return false;
        }
        const qint64 rest = count - qMax<qint64>(sent, 0);
        return device->write(data + (count - rest), rest) == rest;
    }

    // The peer's close (FIN) or reset has arrived: a write would be counted
    // and lost.
    bool peerHasGone() override
    {
        const Input input = discardInput(device->socketDescriptor());
        return input == Input::Closed || input == Input::Broken;
    }

    // Half-closes, so that the board sees the end after the last byte, and
    // waits for the kernel's queue of unsent and unacknowledged bytes to
    // empty. Then the bytes may still wait in the board's own buffer, and a
    // close with unread input would reset the connection, which throws that
    // buffer away: so what the board says (an echo of its last lines) is read
    // until it closes or falls quiet. A board that never stops talking is
    // cut off after ten times the timeout.
    void handOver() override
    {
        const qintptr fd = device->socketDescriptor();
        ::shutdown(static_cast<int>(fd), SHUT_WR);
        StallTimer stall(timeoutMs);
        qint64 unsent = queued(fd);
        while (unsent > 0 && discardInput(fd) != Input::Broken && !stall.expired()) {
            waitForInput(fd, qMin(stall.remainingMs(), 10));
            const qint64 now = queued(fd);
            if (now < unsent)
                stall.progressed();
            unsent = now;
        }
        if (unsent > 0) {
            // The end-of-stream mark counts as one byte of the queue.
            LastError::setUndelivered(stall.expired() ? JATL_TIMEOUT : JATL_LINK_LOST, name,
                                      qMax<qint64>(unsent - 1, 0));
            return;
        }
        const QDeadlineTimer talkingTooLong(qint64(timeoutMs) * 10);
        do
            waitForInput(fd, qMin(quietMs, timeoutMs));
        while (discardInput(fd) == Input::Some && !talkingTooLong.hasExpired());
    }

    // Bytes written that the peer has not acknowledged; Linux alone tells.
    static qint64 queued(qintptr fd)
    {
#ifdef Q_OS_LINUX
        int count = 0;
        return ::ioctl(static_cast<int>(fd), SIOCOUTQ, &count) == 0 ? count : 0;
#else
        Q_UNUSED(fd);
        return 0;
#endif
    }

    // How long a board that echoes may pause before it counts as done.
    static constexpr int quietMs = 250;
#else
    void handOver() override
    {
        device->disconnectFromHost();
        if (device->state() != QAbstractSocket::UnconnectedState)
            device->waitForDisconnected(timeoutMs);
    }
#endif
};

class SerialTransport : public DeviceTransport<QSerialPort>
{
public:
    using DeviceTransport::DeviceTransport;

protected:
    bool isUp() const override { return device->isOpen() && device->error() == QSerialPort::NoError; }
    void drop() override { device->close(); }

    // Waits for the driver's output queue to drain: closing the port before
    // then could throw away what the UART has not sent yet.
    void handOver() override
    {
#ifdef Q_OS_UNIX
        const qintptr fd = device->handle();
        StallTimer stall(timeoutMs);
        int unsent = 0;
        for (int last = INT_MAX; ::ioctl(static_cast<int>(fd), TIOCOUTQ, &unsent) == 0 && unsent > 0; last = unsent) {
            if (unsent < last)
                stall.progressed();
            if (stall.expired()) {
                LastError::setUndelivered(JATL_TIMEOUT, name, unsent);
                return;
            }
            discardInput(fd);
            waitForInput(fd, qMin(stall.remainingMs(), 10));
        }
#endif
    }
};

#ifdef Q_OS_UNIX
// The system's resolver can wait far longer than the timeout for a name
// server that does not answer, so the lookup runs on a thread of its own,
// which is left to finish alone when the time is up.
QList<QHostAddress> resolve(const QString &host, QDeadlineTimer deadline, const std::string &name)
{
    struct Answer
    {
        int status = 0;
        std::vector<sockaddr_storage> addresses;
    };
    auto promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> future = promise->get_future();
    std::thread([promise, hostName = host.toStdString()] {
        Answer answer;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        answer.status = ::getaddrinfo(hostName.c_str(), nullptr, &hints, &found);
        for (const addrinfo *at = found; at; at = at->ai_next) {
            sockaddr_storage address{};
            std::memcpy(&address, at->ai_addr, qMin<size_t>(at->ai_addrlen, sizeof address));
            answer.addresses.push_back(address);
        }
        if (found)
            ::freeaddrinfo(found);
        promise->set_value(std::move(answer));
    }).detach();

    if (future.wait_for(std::chrono::milliseconds(deadline.remainingTime())) != std::future_status::ready) {
        LastError::set(JATL_TIMEOUT, name + ": the name server did not answer within the timeout");
        return {};
    }
    const Answer answer = future.get();
    if (answer.status != 0) {
        LastError::set(JATL_CONNECT_FAILED, name + ": " + ::gai_strerror(answer.status));
        return {};
    }
    QList<QHostAddress> addresses;
    for (const sockaddr_storage &address : answer.addresses)
        addresses.append(QHostAddress(reinterpret_cast<const sockaddr *>(&address)));
    return addresses;
}
#else
QList<QHostAddress> resolve(const QString &host, QDeadlineTimer, const std::string &name)
{
    const QHostInfo info = QHostInfo::fromName(host);
    if (info.error() != QHostInfo::NoError)
        LastError::set(JATL_CONNECT_FAILED, name + ": " + info.errorString().toStdString());
    return info.addresses();
}
#endif

} // namespace

std::unique_ptr<Transport> openTcp(const QString &host, quint16 port, int timeoutMs)
{
    const std::string name = "tcp:" + host.toStdString() + ":" + std::to_string(port);
    // Name resolution counts inside the connect's timeout.
    const QDeadlineTimer deadline(timeoutMs);
    QHostAddress literal;
    const QList<QHostAddress> addresses = literal.setAddress(host) ? QList{literal} : resolve(host, deadline, name);
    if (addresses.isEmpty())
        return nullptr;

    auto socket = std::make_unique<QTcpSocket>();
    for (const QHostAddress &address : addresses) {
        // Unbuffered: a write goes straight to the kernel, one system call a
        // line, and only what the kernel cannot take yet waits in Qt's buffer.
        socket->connectToHost(address, port, QIODevice::ReadWrite | QIODevice::Unbuffered);
        const int waitMs = static_cast<int>(qBound(qint64(0), deadline.remainingTime(), qint64(INT_MAX)));
        if (socket->waitForConnected(waitMs))
            return std::make_unique<TcpTransport>(std::move(socket), name, timeoutMs);
        if (deadline.hasExpired())
            break;
        socket->abort();
    }
    const bool timedOut = deadline.hasExpired() || socket->error() == QAbstractSocket::SocketTimeoutError;
    LastError::set(timedOut ? JATL_TIMEOUT : JATL_CONNECT_FAILED, name + ": " + socket->errorString().toStdString());
    return nullptr;
}

std::unique_ptr<Transport> openSerial(const QString &device, qint32 baudRate, int timeoutMs)
{
    const std::string name = "serial:" + device.toStdString() + "@" + std::to_string(baudRate);
    auto port = std::make_unique<QSerialPort>(device);
    const bool ready = port->open(QIODevice::ReadWrite) && port->setBaudRate(baudRate)
                       && port->setDataBits(QSerialPort::Data8) && port->setParity(QSerialPort::NoParity)
                       && port->setStopBits(QSerialPort::OneStop) && port->setFlowControl(QSerialPort::NoFlowControl);
    if (!ready) {
        LastError::set(JATL_CONNECT_FAILED, name + ": " + port->errorString().toStdString());
        return nullptr;
    }
    return std::make_unique<SerialTransport>(std::move(port), name, timeoutMs);
}
