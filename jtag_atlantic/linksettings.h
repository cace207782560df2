// SPDX-License-Identifier: MIT

#ifndef LINKSETTINGS_H
#define LINKSETTINGS_H

#include <QString>

#include <optional>

// Where a link goes and how long it may wait for the board.
struct LinkSettings
{
    QString target;
    // How an error names the target's setting: "JTAG_UART", or "FILE:LINE: target".
    QString targetName;
    int timeoutMs = 0;
};

// Each setting comes from the environment when it is set there
// (JTAG_UART, JTAG_UART_TIMEOUT_MS), else, when JTAG_UART is unset, from the
// first jtag-uart-sender/link.conf in the XDG configuration directories,
// else from its default. Returns nothing, with the last error set to
// JATL_BAD_SETTING, when a setting cannot be understood.
std::optional<LinkSettings> readLinkSettings();

#endif // LINKSETTINGS_H
