// SPDX-License-Identifier: MIT

// The five functions of the JTAG Atlantic library. Which board a link reaches
// is read from the settings (linksettings.h) each time a link opens; see the
// README.

// The five functions are this library's only exports: sources are built
// with hidden visibility, and the declarations carry the export attribute;
// on Linux, jtag_atlantic.map hides the standard library's template code too.
// A MinGW build defines JTAG_ATLANTIC_API as empty: there a .def file
// exports the five under MSVC's names instead.
#include "jtag_atlantic_export.h"
#ifndef JTAG_ATLANTIC_API
#define JTAG_ATLANTIC_API JTAG_ATLANTIC_EXPORT
#endif
#include "my_jtag_atlantic.h"

#include "lasterror.h"
#include "linksettings.h"
#include "transport.h"

#include <QFile>
#include <QString>

#include <climits>

struct JTAGATLANTIC
{
    std::unique_ptr<Transport> transport;
};

namespace {

constexpr qint32 defaultBaudRate = 115200;

std::unique_ptr<Transport> badSetting(const QString &why)
{
    LastError::set(JATL_BAD_SETTING, why.toStdString());
    return nullptr;
}

// `name` is how an error names the setting that gave the target.
std::unique_ptr<Transport> openTarget(const QByteArray &bytes, const QString &name, int timeoutMs)
{
    const QString target = QFile::decodeName(bytes);
    if (target == QLatin1String("none")) {
        LastError::set(JATL_NO_BOARD, QStringLiteral("%1=none: no board").arg(name).toStdString());
        return nullptr;
    }
    if (target == QLatin1String("stdout"))
        return openStandardOutput(timeoutMs);
    if (target.startsWith(QLatin1String("file:"))) {
        // The file that the bytes name: decoded and encoded again, bytes
        // that are not valid text would name another one.
        const QByteArray path = bytes.mid(5);
        if (path.isEmpty())
            return badSetting(QStringLiteral("%1=file: names no file").arg(name));
        return openAppendFile(path, timeoutMs);
    }
    if (target.startsWith(QLatin1String("tcp:"))) {
        const QString address = target.mid(4);
        const qsizetype colon = address.lastIndexOf(u':');
        QString host = address.left(colon);
        bool numeric = false;
        const uint port = colon < 0 ? 0 : address.mid(colon + 1).toUInt(&numeric);
        if (host.startsWith(u'[') && host.endsWith(u']'))
            host = host.mid(1, host.size() - 2);
        if (host.isEmpty() || !numeric || port == 0 || port > 65535)
            return badSetting(QStringLiteral("%1=%2: expected tcp:HOST:PORT").arg(name, LastError::shown(bytes)));
        return openTcp(host, static_cast<quint16>(port), timeoutMs);
    }
    if (target.startsWith(QLatin1String("serial:"))) {
        const QString deviceAndRate = target.mid(7);
        const qsizetype at = deviceAndRate.lastIndexOf(u'@');
        const QString device = at < 0 ? deviceAndRate : deviceAndRate.left(at);
        bool numeric = true;
        const int baudRate = at < 0 ? defaultBaudRate : deviceAndRate.mid(at + 1).toInt(&numeric);
        if (device.isEmpty() || !numeric || baudRate <= 0)
            return badSetting(
                QStringLiteral("%1=%2: expected serial:DEVICE[@BAUD]").arg(name, LastError::shown(bytes)));
        return openSerial(device, baudRate, timeoutMs);
    }
    return badSetting(QStringLiteral("%1=%2: not a known board (none, stdout, file:PATH, "
                                     "tcp:HOST:PORT, serial:DEVICE[@BAUD])")
                          .arg(name, LastError::shown(bytes)));
}

void reportNullHandle()
{
    LastError::set(JATL_BAD_ARGUMENT, "no link: the handle is null");
}

} // namespace

// The open's arguments choose a cable, device and instance on the vendor's
// JTAG chain; here the board is the one the settings name, so they are not used.
JTAGATLANTIC *jtagatlantic_open(const char *, int, int, const char *)
{
    const std::optional<LinkSettings> settings = readLinkSettings();
    if (!settings)
        return nullptr;
    auto transport = openTarget(settings->target, settings->targetName, settings->timeoutMs);
    if (!transport)
        return nullptr;
    return new JTAGATLANTIC{std::move(transport)};
}

int jtagatlantic_flush(JTAGATLANTIC *handle)
{
    if (!handle) {
        reportNullHandle();
        return -1;
    }
    return handle->transport->flush() ? 0 : -1;
}

int jtagatlantic_write(JTAGATLANTIC *handle, const char *data, unsigned int count)
{
    if (!handle) {
        reportNullHandle();
        return -1;
    }
    if (count == 0)
        return 0;
    if (!data || count > INT_MAX) {
        LastError::set(JATL_BAD_ARGUMENT, "write: no bytes, or more than one write can count");
        return -1;
    }
    return static_cast<int>(handle->transport->write(data, count));
}

JATL_ERROR jtagatlantic_get_error(const char **other_info)
{
    if (other_info)
        *other_info = LastError::text();
    return LastError::code();
}

// Returns once the board has every byte that a write counted, or has taken
// nothing for the whole timeout; what it never took is logged.
void jtagatlantic_close(JTAGATLANTIC *handle)
{
    if (!handle)
        return;
    handle->transport->close();
    delete handle;
}
