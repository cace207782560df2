// SPDX-License-Identifier: MIT

#include "linksettings.h"

#include "lasterror.h"

#include <QFile>
#include <QStandardPaths>

#include <climits>

namespace {

constexpr auto defaultTarget = "tcp:127.0.0.1:2540"; // where jtag-uart-listen listens
constexpr int defaultTimeoutMs = 5000;

// A setting's text and how an error names it.
struct Setting
{
    QString value;
    QString name;
};

bool badSetting(const QString &why)
{
    LastError::set(JATL_BAD_SETTING, why.toStdString());
    return false;
}

// An empty variable counts as unset.
std::optional<Setting> fromEnvironment(const char *variable)
{
    const QString value = qEnvironmentVariable(variable);
    if (value.isEmpty())
        return std::nullopt;
    return Setting{value, QString::fromLatin1(variable)};
}

// link.conf holds one `key=value` a line; blank lines and lines beginning
// with '#' or ';' are skipped. Anything else fails, so that a mistyped key
// never sends the bytes to the default board unnoticed.
bool readFile(const QString &path, std::optional<Setting> &target, std::optional<Setting> &timeout)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return badSetting(QStringLiteral("%1: %2").arg(path, file.errorString()));
    for (int number = 1; !file.atEnd(); ++number) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        const QString where = QStringLiteral("%1:%2").arg(path, QString::number(number));
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            return badSetting(QStringLiteral("%1: %2: expected target=... or timeout_ms=...").arg(where, line));
        const QString key = line.left(equals).trimmed();
        const Setting setting{line.mid(equals + 1).trimmed(), QStringLiteral("%1: %2").arg(where, key)};
        if (key == u"target")
            target = setting;
        else if (key == u"timeout_ms")
            timeout = setting;
        else
            return badSetting(QStringLiteral("%1: %2: not a setting (target, timeout_ms)").arg(where, key));
    }
    return true;
}

bool parseTimeout(const Setting &setting, int &timeoutMs)
{
    bool numeric = false;
    const qint64 value = setting.value.toLongLong(&numeric);
    if (!numeric || value <= 0 || value > INT_MAX)
        return badSetting(QStringLiteral("%1=%2: expected a number of milliseconds").arg(setting.name, setting.value));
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
        const QString path =
            QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("jtag-uart-sender/link.conf"));
        if (!path.isEmpty() && !readFile(path, target, timeout))
            return std::nullopt;
    }
    if (std::optional<Setting> fromVariable = fromEnvironment("JTAG_UART_TIMEOUT_MS"))
        timeout = std::move(fromVariable);

    LinkSettings settings;
    settings.target = target ? target->value : QString::fromLatin1(defaultTarget);
    settings.targetName = target ? target->name : QStringLiteral("JTAG_UART");
    settings.timeoutMs = defaultTimeoutMs;
    if (timeout && !parseTimeout(*timeout, settings.timeoutMs))
        return std::nullopt;
    return settings;
}
