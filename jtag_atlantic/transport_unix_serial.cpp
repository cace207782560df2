// SPDX-License-Identifier: MIT

// Unix serial ports: a UART, a USB adapter or a pseudo-terminal, raw at the
// asked speed. One writer a device: the link holds the device's lock and
// its exclusive mode while it is open, and leaves the device as it found it
// when the open fails or the link ends, whichever way.

#include "transport_unix.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

class SerialTransport : public DescriptorTransport
{
public:
    using DescriptorTransport::DescriptorTransport;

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
            if (waitFor(0, qMin(stall.remainingMs(), backlogTickMs), 0) < 0)
                return;
        }
        letGo();
    }

protected:
    // The exclusive mode belongs to the terminal, not to this descriptor:
    // left on, it would outlive the link while another program holds the
    // terminal open (a pseudo-terminal's other side always does).
    void letGo() override
    {
        if (fd >= 0)
            ::ioctl(fd, TIOCNXCL);
        DescriptorTransport::letGo();
    }
};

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

// Raw bytes, 8 data bits, no parity, one stop bit, no flow control. The
// terminal's settings change only in the last step, tcsetattr, which changes
// nothing when it fails.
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

// True when another program holds the terminal in exclusive mode: then only
// root gets this far, and must keep out as well.
bool exclusiveElsewhere(int fd)
{
#ifdef TIOCGEXCL
    int exclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#else
    Q_UNUSED(fd)
    return false;
#endif
}

std::unique_ptr<Transport> inUse(const std::string &name)
{
    LastError::set(JATL_CONNECT_FAILED, name + ": the device is in use by another program");
    return nullptr;
}

} // namespace

std::unique_ptr<Transport> openSerial(const QString &device, qint32 baudRate, int timeoutMs)
{
    const std::string name = "serial:" + LastError::shown(device.toStdString()) + "@" + std::to_string(baudRate);
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // A terminal in another program's exclusive mode refuses everyone but root.
    if (fd < 0 && errno == EBUSY)
        return inUse(name);
    if (fd < 0)
        return openFailed(JATL_CONNECT_FAILED, name, errno);
    // One writer a device, whatever path names it and whoever opens it: the
    // lock belongs to the device itself, and goes with this descriptor.
    // TIOCEXCL also keeps out programs that take no lock, except root's.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? inUse(name) : openFailed(JATL_CONNECT_FAILED, name, error);
    }
    if (exclusiveElsewhere(fd)) {
        ::close(fd);
        return inUse(name);
    }
    std::string why;
    if (::ioctl(fd, TIOCEXCL) != 0 || !configureSerial(fd, baudRate, why)) {
        if (why.empty())
            why = std::strerror(errno);
        // The exclusive mode belongs to the terminal and would outlive this
        // descriptor; the terminal had none before.
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        LastError::set(JATL_CONNECT_FAILED, name + ": " + why);
        return nullptr;
    }
    return std::make_unique<SerialTransport>(fd, name, timeoutMs);
}
