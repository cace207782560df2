// SPDX-License-Identifier: MIT

#ifndef TRANSPORT_UNIX_H
#define TRANSPORT_UNIX_H

// Unix: every board is a file descriptor (a TCP socket, a serial port, a
// terminal, a pipe, a file or standard output), written through one loop
// under one stall rule: a wait ends in failure only when the board has taken
// nothing for the whole timeout.
//
// DescriptorTransport is that loop, and the whole link for standard output,
// files and pipes (transport_unix.cpp). TCP (transport_unix_tcp.cpp) and
// serial ports (transport_unix_serial.cpp) change what counts as taken and
// how a link ends.
//
// How a link ends:
// - close(): the graceful end, the one a caller asks for. It waits, as long
//   as the board makes progress, until every counted byte has reached it
//   (a file or a pipe holds them already), then lets go; a TCP board that
//   stops taking them is reset.
// - letGo(): closes the descriptor at once, without a reset, so that what
//   the kernel already holds is still delivered: a pipe's reader, a terminal
//   or a board that comes back for it gets every counted byte.
// - failAsLost(): the board is gone (a reset, a hang-up, an unplugged
//   device). Records JATL_LINK_LOST and lets go.
// - failAsTimedOut(): a write that the board stopped taking. Records
//   JATL_TIMEOUT with what it took, and lets go; TCP resets instead (below).
// - TcpTransport::reset(): closes with a TCP reset, so that the kernel
//   throws away what the board has not acknowledged. Only for TCP, where the
//   board's system acknowledges bytes: what it never acknowledged is then
//   neither counted nor ever delivered after the failure.
// Once a link has let go or reset, every later call on it fails at once.

#include "lasterror.h"
#include "transport.h"

#include <QElapsedTimer>

#include <string>

#include <sys/types.h>

// How often a wait looks at what the board has acknowledged.
constexpr int backlogTickMs = 20;

// What a board that can talk back has said, once read and dropped.
enum class Input { None, Some, Ended, Broken };

std::string systemError(const std::string &what, int error);
// Records a failed open; returns null.
std::unique_ptr<Transport> openFailed(JATL_ERROR code, const std::string &name, int error);

class DescriptorTransport : public Transport
{
public:
    DescriptorTransport(int fd, std::string name, int timeoutMs);
    ~DescriptorTransport() override;

    qint64 write(const char *data, qint64 count) override;
    bool flush() override;
    // What a write handed over is in the kernel's hands already: a pipe, a
    // terminal or a file keeps it for its reader after this descriptor closes.
    void close() override {}

protected:
    // The most one system call is given.
    virtual qint64 largestPiece() const;
    // Hands at most `count` bytes to the kernel, as one system call.
    virtual ssize_t writeSome(const char *data, qint64 count);
    // False, with the failure recorded and the link let go, when the board is
    // known to be gone.
    virtual bool stillThere() { return true; }
    // The count a write of `count` bytes returns once all of them are with
    // the kernel.
    virtual qint64 confirm(qint64 count) { return count; }
    // Ends a write of `count` bytes whose board took nothing more for the
    // whole timeout after `taken` of them. Returns the count to report.
    virtual qint64 failAsTimedOut(qint64 taken, qint64 count);
    // Ends the link on `error`. `takenByThisWrite` is what the failing write
    // had handed to the kernel: it reports -1, so those bytes were never
    // counted.
    virtual void failAsLost(int error, qint64 takenByThisWrite);
    virtual void letGo();

    // True unless what the board's input said shows that it is gone; then
    // the link fails as lost.
    bool heard(Input input, qint64 takenByThisWrite);
    // Waits up to `ms` for `events` while dropping what the board says.
    // Returns the events seen, 0 when none came, and -1, with the link
    // failed as lost, when the board is gone.
    int waitFor(short events, int ms, qint64 takenByThisWrite);
    // Reads and drops whatever the board has sent.
    Input discardInput();
    // Bytes written that the board has not acknowledged yet: for a socket,
    // those the peer's TCP has not acknowledged; for a serial port or a
    // terminal, those its driver has not sent. 0 where the system cannot
    // tell (Linux alone tells for a socket: there TIOCOUTQ is SIOCOUTQ).
    qint64 unacknowledged() const;
    // The fault a socket holds, 0 when none; anything else that hangs up
    // has lost its reader.
    int pendingError() const;
    // True, with the failure recorded, when the link has ended already.
    bool endedEarlier() const;

    int fd;
    const std::string name;
    bool isSocket = false;
    bool inputEnded = false;

private:
    ssize_t recvOrRead(char *buffer, size_t size) const;

    bool blocking = false;
    bool readsInput = false;
    bool raisesSigpipe = true;
    QElapsedTimer quietFor;
};

#endif // TRANSPORT_UNIX_H
