// SPDX-License-Identifier: MIT

#include "tcpwindow.h"

#include <cstddef>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

// Linux tells since 5.4 (tcpi_snd_wnd); an older kernel gives a shorter
// record, without it.
std::optional<long long> announcedWindow(int fd)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0
        || size < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd)
        return std::nullopt;
    return info.tcpi_snd_wnd;
}
