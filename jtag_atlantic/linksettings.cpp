// SPDX-License-Identifier: MIT

#include "linksettings.h"

#include "lasterror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <climits>

#ifdef Q_OS_UNIX
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr auto defaultTarget = "tcp:127.0.0.1:2540"; // where jtag-uart-listen listens
constexpr int defaultTimeoutMs = 5000;

// A setting's bytes and how an error names it.
struct Setting
{
    QByteArray value;
    QString name;
};

bool badSetting(const QString &why)
{
    LastError::set(JATL_BAD_SETTING, why.toStdString());
    return false;
}

// A path as a message shows it.
QString shownPath(const QString &path)
{
    return LastError::shown(QFile::encodeName(path));
}

// An empty variable counts as unset. The bytes are kept as they are: a
// path made text and back would name another file where they are not
// valid in the system's encoding.
std::optional<Setting> fromEnvironment(const char *variable)
{
    QByteArray value = qgetenv(variable);
    if (value.isEmpty())
        return std::nullopt;
    return Setting{std::move(value), QString::fromLatin1(variable)};
}

// The first jtag-uart-sender/link.conf in the XDG configuration folders,
// whatever it is: what is there but is no file of settings must fail the
// open, not hand the bytes to the default board.
QString settingsFilePath()
{
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    for (const QString &folder : folders) {
        QString path = QDir(folder).filePath(QStringLiteral("jtag-uart-sender/link.conf"));
        const QFileInfo entry(path);
        if (entry.exists() || entry.isSymLink())
            return path;
    }
    return {};
}

bool notRegular(const QString &path)
{
    return badSetting(QStringLiteral("%1: not a regular file").arg(shownPath(path)));
}

bool tooLarge(const QString &path)
{
    return badSetting(QStringLiteral("%1: larger than %2 bytes, too large for a settings file")
                          .arg(shownPath(path), QString::number(maxSettingsFileBytes)));
}

// Reads at most one byte more than a settings file may hold, so that any
// file, also one that grows or lies about its size, costs bounded memory.
#ifdef Q_OS_UNIX
bool readBounded(const QString &path, QByteArray &text)
{
    // Without waiting, as a named pipe with no writer would block the open
    // for good; and what was opened is checked, not the name, which could
    // have changed in between.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return badSetting(QStringLiteral("%1: %2").arg(shownPath(path), qt_error_string(errno)));
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return notRegular(path);
    }
    text.resize(maxSettingsFileBytes + 1);
    qsizetype size = 0;
    while (size < text.size()) {
        const ssize_t got = ::read(fd, text.data() + size, static_cast<size_t>(text.size() - size));
        if (got == 0)
            break;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const QString why = qt_error_string(errno);
            ::close(fd);
            return badSetting(QStringLiteral("%1: %2").arg(shownPath(path), why));
        }
        size += got;
    }
    ::close(fd);
    text.truncate(size);
    return size <= maxSettingsFileBytes || tooLarge(path);
}
#else
bool readBounded(const QString &path, QByteArray &text)
{
    if (!QFileInfo(path).isFile())
        return notRegular(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return badSetting(QStringLiteral("%1: %2").arg(shownPath(path), file.errorString()));
    text = file.read(maxSettingsFileBytes + 1);
    return text.size() <= maxSettingsFileBytes || tooLarge(path);
}
#endif

// link.conf holds one `key=value` a line; blank lines and lines beginning
// with '#' or ';' are skipped. Anything else fails, so that a mistyped key
// never sends the bytes to the default board unnoticed.
bool readFile(const QString &path, std::optional<Setting> &target, std::optional<Setting> &timeout)
{
    QByteArray text;
    if (!readBounded(path, text))
        return false;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QByteArray line = lines.at(index).trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        const QString where = QStringLiteral("%1:%2").arg(shownPath(path), QString::number(index + 1));
        // A path cut at the NUL would name another file.
        if (line.contains('\0'))
            return badSetting(QStringLiteral("%1: a NUL byte, which no setting can hold").arg(where));
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            return badSetting(
                QStringLiteral("%1: %2: expected target=... or timeout_ms=...").arg(where, LastError::shown(line)));
        const QByteArray key = line.left(equals).trimmed();
        const Setting setting{line.mid(equals + 1).trimmed(),
                              QStringLiteral("%1: %2").arg(where, LastError::shown(key))};
        if (key == "target")
            target = setting;
        else if (key == "timeout_ms")
            timeout = setting;
        else
            return badSetting(
                QStringLiteral("%1: %2: not a setting (target, timeout_ms)").arg(where, LastError::shown(key)));
    }
    return true;
}

bool parseTimeout(const Setting &setting, int &timeoutMs)
{
    bool numeric = false;
    const qint64 value = setting.value.toLongLong(&numeric);
    if (!numeric || value <= 0 || value > INT_MAX)
        return badSetting(QStringLiteral("%1=%2: expected a number of milliseconds")
                              .arg(setting.name, LastError::shown(setting.value)));
    timeoutMs = static_cast<int>(value);
    return true;
}

} // namespace

std::optional<LinkSettings> readLinkSettings()
{
    std::optional<Setting> target = fromEnvironment("JTAG_UART");
    std::optional<Setting> timeout;
    // A target in the environment makes the file irrelevant, even a broken one.
    if (!target) {
        const QString path = settingsFilePath();
        if (!path.isEmpty() && !readFile(path, target, timeout))
            return std::nullopt;
    }
    if (std::optional<Setting> fromVariable = fromEnvironment("JTAG_UART_TIMEOUT_MS"))
        timeout = std::move(fromVariable);

    LinkSettings settings;
    settings.target = target ? target->value : QByteArray(defaultTarget);
    settings.targetName = target ? target->name : QStringLiteral("JTAG_UART");
    settings.timeoutMs = defaultTimeoutMs;
    if (timeout && !parseTimeout(*timeout, settings.timeoutMs))
        return std::nullopt;
    return settings;
}
