// SPDX-License-Identifier: MIT

#ifndef RESOLVER_H
#define RESOLVER_H

#include <QDeadlineTimer>

#include <string>
#include <vector>

#include <sys/socket.h>

struct ResolvedAddress
{
    sockaddr_storage storage;
    socklen_t length;
};

// The addresses of `host` for a TCP connect to `port`, looked up within the
// deadline. Empty, with LastError set, when there are none.
std::vector<ResolvedAddress> resolveHost(const std::string &host, unsigned short port, QDeadlineTimer deadline,
                                         const std::string &linkName);

#endif // RESOLVER_H
