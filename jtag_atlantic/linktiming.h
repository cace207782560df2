// SPDX-License-Identifier: MIT

#ifndef LINKTIMING_H
#define LINKTIMING_H

// The link's fixed times and sizes, in one place for the library and for
// the tests that must wait past them.

// A link that has been quiet this long is asked whether the board is still
// there before the next write; during a transfer the writes themselves tell.
constexpr long long idleCheckMs = 100;

// The send buffer asked of the kernel for a TCP link (the kernel doubles
// it), and the most that one system call or one segment carries. Together
// they keep what the link has counted close to what the board's TCP has
// acknowledged.
constexpr int tcpSendBufferBytes = 16 * 1024;
constexpr long long tcpPieceBytes = 1024;

#endif // LINKTIMING_H
