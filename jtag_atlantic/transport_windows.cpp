// SPDX-License-Identifier: MIT

// Windows: TCP peers through Winsock, serial ports through Qt's device,
// used synchronously; standard output and appended files through Qt's files.

#include "lasterror.h"
#include "resolver.h"
#include "transport.h"

#include <QFile>
#include <QSerialPort>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <fcntl.h>
#include <io.h>

namespace {

class SerialTransport : public Transport
{
public:
    SerialTransport(std::unique_ptr<QSerialPort> owned, std::string name, int timeoutMs)
        : Transport(timeoutMs)
        , port(std::move(owned))
        , name(std::move(name))
    {
        // What the board sends is dropped as it comes, so that a board that
        // echoes can never stall a transfer by filling its own send buffer.
        QSerialPort *const reader = port.get();
        QObject::connect(reader, &QIODevice::readyRead, reader, [reader] { reader->skip(reader->bytesAvailable()); });
    }

    qint64 write(const char *data, qint64 count) override
    {
        if (!isUp())
            return lost();
        if (port->write(data, count) != count)
            return lost();
        StallTimer stall(timeoutMs);
        qint64 pending = port->bytesToWrite();
        while (pending > 0) {
            const bool wrote = port->waitForBytesWritten(stall.remainingMs());
            const qint64 now = port->bytesToWrite();
            if (now < pending) {
                pending = now;
                stall.progressed();
            } else if (stall.expired()) {
                port->close();
                LastError::setTimedOut(name, count - pending, count);
                return count - pending;
            } else if (!wrote && !isUp()) {
                return lost();
            }
        }
        return count;
    }

    bool flush() override
    {
        if (!isUp()) {
            lost();
            return false;
        }
        return true;
    }

    void close() override
    {
        if (isUp())
            waitForTheUart();
        port->close();
    }

private:
    bool isUp() const { return port->isOpen() && port->error() == QSerialPort::NoError; }

    qint64 lost()
    {
        const QString portSays = port->errorString();
        LastError::set(JATL_LINK_LOST,
                       name + ": " + (portSays.isEmpty() ? std::string("the link is down") : portSays.toStdString()));
        port->close();
        return -1;
    }

    // Waits for the driver's output queue to drain, as long as it drains:
    // closing the port before then could throw away what the UART has not
    // sent yet.
    void waitForTheUart()
    {
        const HANDLE handle = port->handle();
        StallTimer stall(timeoutMs);
        for (DWORD last = MAXDWORD;;) {
            DWORD errors = 0;
            COMSTAT status{};
            if (!::ClearCommError(handle, &errors, &status) || status.cbOutQue == 0)
                return;
            if (status.cbOutQue < last)
                stall.progressed();
            last = status.cbOutQue;
            if (stall.expired()) {
                LastError::setUndelivered(JATL_TIMEOUT, name, status.cbOutQue);
                return;
            }
            ::Sleep(10);
        }
    }

    const std::unique_ptr<QSerialPort> port;
    const std::string name;
};

// A write to a file or a console waits as Windows makes it wait.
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

} // namespace

std::unique_ptr<Transport> openStandardOutput(int timeoutMs)
{
    // Binary, so that the C runtime makes no \r\n of a \n. A standard
    // output that cannot be switched fails the open rather than change the
    // bytes.
    if (::_setmode(::_fileno(stdout), _O_BINARY) == -1) {
        LastError::set(JATL_CONNECT_FAILED, "stdout: it could not be switched to binary mode");
        return nullptr;
    }
    auto file = std::make_unique<QFile>();
    const bool opened = file->open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
    return openFile(std::move(file), opened, "stdout", timeoutMs);
}

std::unique_ptr<Transport> openAppendFile(const QByteArray &path, int timeoutMs)
{
    auto file = std::make_unique<QFile>(QFile::decodeName(path));
    const bool opened = file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    return openFile(std::move(file), opened, "file:" + LastError::shown(path.toStdString()), timeoutMs);
}

// TCP on Winsock's own calls, on a non-blocking socket: Qt's socket takes
// the board's end of stream for the end of the link, and hides how much the
// system holds.
namespace {

bool winsockStarted()
{
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

std::string systemText(int error)
{
    char text[512] = {};
    const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                          static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string said(text, length);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ' || said.back() == '.'))
        said.pop_back();
    return said.empty() ? "system error " + std::to_string(error) : said;
}

// Waits at most `ms` for the socket to become writable (or, with `readable`,
// readable); true when it did. A failed connect shows as an exception.
bool waitForSocket(SOCKET socket, int ms, bool writable, bool readable)
{
    fd_set writes, reads, failures;
    FD_ZERO(&writes);
    FD_ZERO(&reads);
    FD_ZERO(&failures);
    if (writable)
        FD_SET(socket, &writes);
    if (readable)
        FD_SET(socket, &reads);
    FD_SET(socket, &failures);
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    return ::select(0, &reads, &writes, &failures, &wait) > 0;
}

enum class Input { None, Some, Closed, Broken };

// Reads and drops whatever the board has sent, and tells whether it still talks.
Input discardInput(SOCKET socket)
{
    Input seen = Input::None;
    char scratch[4096];
    for (;;) {
        const int got = ::recv(socket, scratch, sizeof scratch, 0);
        if (got > 0)
            seen = Input::Some;
        else if (got == 0)
            return Input::Closed;
        else
            return ::WSAGetLastError() == WSAEWOULDBLOCK ? seen : Input::Broken;
    }
}

// What the system may hold of what was counted and not yet acknowledged:
// the send buffer, and one send's worth more, since Windows takes a send
// whole while its buffer has any room. Windows cannot say how much of it
// the board has not acknowledged yet (there is no SIOCOUTQ).
constexpr int sendBufferBytes = 64 * 1024;
constexpr int sendChunkBytes = 16 * 1024;

// Readies a new socket for the link; returns null, or what failed (then
// WSAGetLastError says why). Either failure would break a promise of the
// link, so it fails the open instead:
// - A blocking socket would let the connect wait as long as Windows retries
//   (about 21 s by default), and a send wait for good, past the timeout.
// - Without a send buffer of our size, Windows sizes the buffer itself and
//   grows it with the connection, and what the link counted could be far
//   more than sendBufferBytes ahead of the board.
// TCP_MAXSEG, which the Unix link sets, is not set here: Windows only
// reports the segment size, and the send buffer alone bounds what is ahead.
const char *setUp(SOCKET socket)
{
    u_long nonBlocking = 1;
    if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0)
        return "the socket could not be made non-blocking";
    if (::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&sendBufferBytes),
                     sizeof sendBufferBytes)
        != 0)
        return "the socket's send buffer could not be set";
    return nullptr;
}

class TcpTransport : public Transport
{
public:
    TcpTransport(SOCKET socket, std::string name, int timeoutMs)
        : Transport(timeoutMs)
        , socket(socket)
        , name(std::move(name))
    {
    }
    ~TcpTransport() override { drop(); }

    qint64 write(const char *data, qint64 count) override
    {
        if (socket == INVALID_SOCKET)
            return lost("the link is down");
        // The board's end of stream is no end of the link: a board may
        // have nothing to say and still read.
        if (readInput() == Input::Broken)
            return lost(systemText(::WSAGetLastError()));
        StallTimer stall(timeoutMs);
        qint64 done = 0;
        while (done < count) {
            const int chunk = static_cast<int>(qMin<qint64>(count - done, sendChunkBytes));
            const int sent = ::send(socket, data + done, chunk, 0);
            if (sent > 0) {
                done += sent;
                stall.progressed();
                continue;
            }
            const int error = ::WSAGetLastError();
            if (error != WSAEWOULDBLOCK)
                return lost(systemText(error));
            if (stall.expired()) {
                drop();
                LastError::setTimedOut(name, done, count);
                return done;
            }
            waitForSocket(socket, qMin(stall.remainingMs(), 50), true, true);
            if (readInput() == Input::Broken)
                return lost(systemText(::WSAGetLastError()));
        }
        return count;
    }

    bool flush() override
    {
        if (socket == INVALID_SOCKET) {
            lost("the link is down");
            return false;
        }
        if (readInput() == Input::Broken) {
            lost(systemText(::WSAGetLastError()));
            return false;
        }
        return true;
    }

    // Half-closes, so that the board sees the end after the last byte, then
    // reads what the board says until it ends its side too: closing with
    // unread input would reset the connection and throw away what the board
    // has not taken yet. A board that says nothing for the whole timeout is
    // left to the system, which goes on delivering after the close; one that
    // never stops talking is cut off after ten times the timeout.
    void close() override
    {
        if (socket == INVALID_SOCKET)
            return;
        if (!peerEnded && ::shutdown(socket, SD_SEND) == 0) {
            StallTimer stall(timeoutMs);
            const QDeadlineTimer talkingTooLong(qint64(timeoutMs) * 10);
            for (;;) {
                const Input input = readInput();
                if (input == Input::Closed)
                    break;
                if (input == Input::Broken) {
                    LastError::set(JATL_LINK_LOST, name + ": the board reset the link while it was closed: "
                                                       + systemText(::WSAGetLastError()));
                    break;
                }
                if (input == Input::Some)
                    stall.progressed();
                if (stall.expired() || talkingTooLong.hasExpired())
                    break;
                waitForSocket(socket, qMin(stall.remainingMs(), 50), false, true);
            }
        }
        ::closesocket(socket);
        socket = INVALID_SOCKET;
    }

private:
    Input readInput()
    {
        const Input input = discardInput(socket);
        if (input == Input::Closed)
            peerEnded = true;
        return input;
    }

    void drop()
    {
        if (socket == INVALID_SOCKET)
            return;
        // What was counted is in the system's hands, which deliver it if the
        // board takes it after all; nothing uncounted was handed over.
        ::closesocket(socket);
        socket = INVALID_SOCKET;
    }

    qint64 lost(const std::string &why)
    {
        LastError::set(JATL_LINK_LOST, name + ": " + why);
        drop();
        return -1;
    }

    SOCKET socket;
    const std::string name;
    bool peerEnded = false;
};

} // namespace

std::unique_ptr<Transport> openTcp(const QString &host, quint16 port, int timeoutMs)
{
    const std::string name = "tcp:" + LastError::shown(host.toStdString()) + ":" + std::to_string(port);
    if (!winsockStarted()) {
        LastError::set(JATL_CONNECT_FAILED, name + ": Winsock did not start");
        return nullptr;
    }
    // Name resolution counts inside the connect's timeout.
    const QDeadlineTimer deadline(timeoutMs);
    const std::vector<SocketAddress> addresses = resolveHost(host.toStdString(), port, deadline, name);
    if (addresses.empty())
        return nullptr;

    int error = 0;
    for (const SocketAddress &address : addresses) {
        const SOCKET socket = ::socket(address.address.ss_family, SOCK_STREAM, IPPROTO_TCP);
        if (socket == INVALID_SOCKET) {
            error = ::WSAGetLastError();
            continue;
        }
        if (const char *const failed = setUp(socket)) {
            const int setUpError = ::WSAGetLastError();
            ::closesocket(socket);
            LastError::set(JATL_CONNECT_FAILED, name + ": " + failed + ": " + systemText(setUpError));
            return nullptr;
        }
        if (::connect(socket, reinterpret_cast<const sockaddr *>(&address.address), address.length) == 0)
            return std::make_unique<TcpTransport>(socket, name, timeoutMs);
        error = ::WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            const int waitMs = static_cast<int>(qBound(qint64(0), deadline.remainingTime(), qint64(INT_MAX)));
            int failure = 0;
            int size = sizeof failure;
            if (!waitForSocket(socket, waitMs, true, false))
                error = WSAETIMEDOUT;
            else if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&failure), &size) == 0
                     && failure == 0)
                return std::make_unique<TcpTransport>(socket, name, timeoutMs);
            else
                error = failure;
        }
        ::closesocket(socket);
        if (deadline.hasExpired())
            break;
    }
    const bool timedOut = deadline.hasExpired() || error == WSAETIMEDOUT;
    LastError::set(timedOut ? JATL_TIMEOUT : JATL_CONNECT_FAILED, name + ": " + systemText(error));
    return nullptr;
}

std::unique_ptr<Transport> openSerial(const QString &device, qint32 baudRate, int timeoutMs)
{
    const std::string name = "serial:" + LastError::shown(device.toStdString()) + "@" + std::to_string(baudRate);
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
