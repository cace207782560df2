// SPDX-License-Identifier: MIT

#ifndef TCPWINDOW_H
#define TCPWINDOW_H

#include <optional>

// The receive window that the peer of the connected TCP socket `fd` last
// announced, in bytes: the room its system says it has. Empty where the
// system does not tell.
std::optional<long long> announcedWindow(int fd);

#endif // TCPWINDOW_H
