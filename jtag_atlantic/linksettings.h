// SPDX-License-Identifier: MIT

#ifndef LINKSETTINGS_H
#define LINKSETTINGS_H

#include <QByteArray>
#include <QString>

#include <optional>

// Where a link goes and how long it may wait for the board.
struct LinkSettings
{
    // The setting's bytes as they were given: a path in it names the file
    // that these bytes name, even where they are not valid text.
    QByteArray target;
    // How an error names the target's setting: "JTAG_UART", or "FILE:LINE: target".
    QString targetName;
    int timeoutMs = 0;
};

// The most that link.conf may hold.
constexpr qint64 maxSettingsFileBytes = qint64(64) * 1024;

// Each setting comes from the environment when it is set there
// (JTAG_UART, JTAG_UART_TIMEOUT_MS), else, when JTAG_UART is unset, from the
// first jtag-uart-sender/link.conf in the XDG configuration directories,
// else from its default. Returns nothing, with the last error set to
// JATL_BAD_SETTING, when a setting cannot be understood or the file found
// is not a readable regular file of at most maxSettingsFileBytes.
std::optional<LinkSettings> readLinkSettings();

#endif // LINKSETTINGS_H
