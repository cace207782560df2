// SPDX-License-Identifier: MIT

// Windows: TCP peers and serial ports through Qt's devices, used
// synchronously; standard output and appended files through Qt's files.

#include "lasterror.h"
#include "transport.h"

#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QSerialPort>
#include <QTcpSocket>

#include <string>

namespace {

template<typename Device>
class DeviceTransport : public Transport
{
public:
    DeviceTransport(std::unique_ptr<Device> owned, std::string name, int timeoutMs)
        : Transport(timeoutMs)
        , device(std::move(owned))
        , name(std::move(name))
    {
        // What the board sends is dropped as it comes, so that a board that
        // echoes can never stall a transfer by filling its own send buffer.
        Device *const reader = device.get();
        QObject::connect(reader, &QIODevice::readyRead, reader, [reader] { reader->skip(reader->bytesAvailable()); });
    }

    qint64 write(const char *data, qint64 count) override
    {
        if (!isUp())
            return lost();
        if (device->write(data, count) != count)
            return lost();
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
            handOver();
        drop();
    }

protected:
    virtual bool isUp() const = 0;
    virtual void drop() = 0;
    virtual void handOver() {}

    const std::unique_ptr<Device> device;
    const std::string name;

private:
    qint64 lost()
    {
        const QString deviceSays = device->errorString();
        LastError::set(JATL_LINK_LOST,
                       name + ": "
                           + (deviceSays.isEmpty() ? std::string("the link is down") : deviceSays.toStdString()));
        drop();
        return -1;
    }
};

class TcpTransport : public DeviceTransport<QTcpSocket>
{
public:
    using DeviceTransport::DeviceTransport;

protected:
    bool isUp() const override { return device->state() == QAbstractSocket::ConnectedState; }
    void drop() override { device->abort(); }
    void handOver() override
    {
        device->disconnectFromHost();
        if (device->state() != QAbstractSocket::UnconnectedState)
            device->waitForDisconnected(timeoutMs);
    }
};

class SerialTransport : public DeviceTransport<QSerialPort>
{
public:
    using DeviceTransport::DeviceTransport;

protected:
    bool isUp() const override { return device->isOpen() && device->error() == QSerialPort::NoError; }
    void drop() override { device->close(); }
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

std::unique_ptr<Transport> openTcp(const QString &host, quint16 port, int timeoutMs)
{
    const std::string name = "tcp:" + host.toStdString() + ":" + std::to_string(port);
    const QDeadlineTimer deadline(timeoutMs);
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(host, port, QIODevice::ReadWrite | QIODevice::Unbuffered);
    if (socket->waitForConnected(timeoutMs))
        return std::make_unique<TcpTransport>(std::move(socket), name, timeoutMs);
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
