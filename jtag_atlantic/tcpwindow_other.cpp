// SPDX-License-Identifier: MIT

#include "tcpwindow.h"

// Other systems do not say what room a TCP peer announced.
std::optional<long long> announcedWindow(int)
{
    return std::nullopt;
}
