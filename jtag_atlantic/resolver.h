// SPDX-License-Identifier: MIT

#ifndef RESOLVER_H
#define RESOLVER_H

#include <QDeadlineTimer>
#include <QtGlobal>

#include <string>
#include <vector>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif

// One address of a host, as connect() takes it.
struct SocketAddress
{
    sockaddr_storage address;
    socklen_t length;
};

// The addresses of `host` (a name, or an IPv4 or IPv6 address) with `port`
// set, in the system's order. Empty, with LastError set and its text
// beginning with `linkName`, when the name server gave no answer before
// the deadline (JATL_TIMEOUT), or the name is unknown or no lookup could be
// started (JATL_CONNECT_FAILED).
//
// The system's lookup cannot be cut short: it runs on a thread of its own,
// left to finish alone when the deadline passes, which never delays the
// process's exit. Only one lookup of a name runs at a time: a call for a
// name whose lookup is still under way waits for that one's answer, within
// its own deadline. An address needs no lookup and answers at once.
std::vector<SocketAddress> resolveHost(const std::string &host, quint16 port, QDeadlineTimer deadline,
                                       const std::string &linkName);

#endif // RESOLVER_H
