// SPDX-License-Identifier: MIT

#include "listener.h"

#include "platform.h"

#include <QFileDevice>
#include <QTcpSocket>

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace {

// The pace timer's longest step; a paced board takes its bytes in steps of
// at most this, and a pause shorter than it is not idle time.
constexpr qint64 paceStepMs = 10;
constexpr qint64 nsPerMs = 1000000;

// The most of a connection's bytes that the board holds in its own memory:
// what its socket reads ahead of the board, and with --echo what waits to go
// back. A UART holds 64 bytes; more only saves system calls, and beyond it
// the kernel's buffers fill and TCP holds the sender back.
constexpr qint64 chunkBytes = qint64(16) * 1024;

// A paced board reads ahead no more than one step of its rate takes, or its
// FIFO, so that what it has not taken backs the sender up.
qint64 readAheadFor(const ListenOptions &options)
{
    if (options.rate > 0)
        return qMin(chunkBytes, qMax(options.fifo, options.rate / (1000 / paceStepMs)));
    return chunkBytes;
}

} // namespace

void BoundedServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    // Set before the socket reads anything.
    socket->setReadBufferSize(readAhead);
    socket->setSocketDescriptor(descriptor);
    addPendingConnection(socket);
}

Listener::Listener(ListenOptions options, QFileDevice *output)
    : options(std::move(options))
    , output(output)
    , server(readAheadFor(this->options))
{
    connect(&server, &QTcpServer::newConnection, this, &Listener::takeNextConnection);
    pace.setSingleShot(true);
    pace.setTimerType(Qt::PreciseTimer);
    connect(&pace, &QTimer::timeout, this, &Listener::readAvailable);
}

bool Listener::listen(QString *error)
{
    if (!server.listen(options.address, options.port)) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(options.address.toString())
                     .arg(options.port)
                     .arg(server.errorString());
        return false;
    }
    // Set before anyone can know the port: the connections it accepts
    // inherit it, and their window is chosen from it.
    if (options.receiveBuffer > 0 && !setReceiveBuffer(server.socketDescriptor(), options.receiveBuffer, error)) {
        server.close();
        *error = QStringLiteral("--rcvbuf: %1").arg(*error);
        return false;
    }
    return true;
}

void Listener::stop()
{
    server.close();
    if (peer)
        endConnection();
}

void Listener::takeNextConnection()
{
    if (peer || !server.hasPendingConnections())
        return;
    // One sender at a time, like a UART: the next waits until this one ends.
    // Paused after the take, which resumes accepting.
    peer = server.nextPendingConnection();
    server.pauseAccepting();
    peerName = QStringLiteral("%1:%2").arg(peer->peerAddress().toString()).arg(peer->peerPort());
    received = 0;
    lines = 0;
    hexPending.clear();
    elapsed.start();
    // The FIFO is empty when the sender connects.
    credit = double(options.fifo);
    creditAt = 0;
    idleSince = 0;
    senderGone = peer->state() != QAbstractSocket::ConnectedState;
    connect(peer, &QTcpSocket::readyRead, this, &Listener::readAvailable);
    if (options.echo)
        connect(peer, &QTcpSocket::bytesWritten, this, &Listener::readAvailable);
    connect(peer, &QTcpSocket::disconnected, this, [this] {
        senderGone = true;
        readAvailable();
    });
    readAvailable();
}

void Listener::readAvailable()
{
    if (!peer)
        return;
    if (options.rate > 0)
        refill();
    const qint64 count = qMin(allowance(), peer->bytesAvailable());
    if (count > 0)
        take(peer->read(count));
    if (outputFailed) {
        dropConnection();
        server.close();
        emit finished(1);
        return;
    }
    if (options.closeAfter >= 0 && received >= options.closeAfter) {
        peer->abort();
        endConnection();
        return;
    }
    // The connection ends once the sender is gone and its last bytes are
    // taken, at the board's pace.
    if (peer->bytesAvailable() == 0) {
        if (idleSince < 0)
            idleSince = elapsed.nsecsElapsed();
        if (senderGone)
            endConnection();
    } else if (echoRoom() == 0) {
        // Held up by its echo, as a console that waits for room to print:
        // it takes again once the sender has read some, and the wait earns
        // it no more than a pause does.
        if (idleSince < 0)
            idleSince = elapsed.nsecsElapsed();
    } else {
        idleSince = -1;
        // A stalled board never reads again, whatever its rate.
        if (options.rate > 0 && (options.stallAfter < 0 || received < options.stallAfter))
            paceNextRead();
    }
}

// A UART's transmitter drains its FIFO at the rate while bytes wait, so
// their room is earned all along; a board with nothing waiting has at most
// an empty FIFO's room, however long it waits.
void Listener::refill()
{
    const qint64 now = elapsed.nsecsElapsed();
    credit += double(options.rate) * double(now - creditAt) / 1e9;
    creditAt = now;
    if (idleSince >= 0 && now - idleSince > paceStepMs * nsPerMs)
        credit = qMin(credit, double(options.fifo));
}

// How many bytes the board takes now, by its rate and its faults.
qint64 Listener::allowance() const
{
    qint64 allowed = std::numeric_limits<qint64>::max();
    if (options.stallAfter >= 0)
        allowed = qMin(allowed, options.stallAfter - received);
    if (options.closeAfter >= 0)
        allowed = qMin(allowed, options.closeAfter - received);
    allowed = qMin(allowed, echoRoom());
    // In floating point, where a rate of any size cannot overflow; what is
    // beyond every count is no limit at all.
    if (options.rate > 0 && credit < double(allowed))
        allowed = qint64(credit);
    return allowed;
}

// How many more bytes the board may echo before the sender reads what it
// has sent back; no limit without --echo, or once the sender is gone.
qint64 Listener::echoRoom() const
{
    if (!options.echo || senderGone)
        return std::numeric_limits<qint64>::max();
    return qMax(qint64(0), chunkBytes - peer->bytesToWrite());
}

// Reads again when the rate has earned the room for what waits, or after
// one step when that is longer.
void Listener::paceNextRead()
{
    const double missing = double(peer->bytesAvailable()) - credit;
    if (pace.isActive() || missing <= 0)
        return;
    const double ms = std::ceil(missing * 1000.0 / double(options.rate));
    pace.start(int(qBound(1.0, ms, double(paceStepMs))));
}

void Listener::endConnection()
{
    if (!peer)
        return;
    if (!hexPending.isEmpty())
        emitHexLine(received - hexPending.size(), hexPending);
    std::fprintf(stderr, "jtag-uart-listen: %s closed after %lld bytes, %lld lines, %.2f s\n", qPrintable(peerName),
                 received, lines, double(elapsed.elapsed()) / 1000.0);
    std::fflush(stderr);
    dropConnection();
    if (options.once) {
        server.close();
        emit finished(outputFailed ? 1 : 0);
        return;
    }
    if (!server.isListening())
        return;
    server.resumeAccepting();
    takeNextConnection();
}

void Listener::dropConnection()
{
    pace.stop();
    peer->disconnect(this);
    peer->deleteLater();
    peer = nullptr;
}

void Listener::take(const QByteArray &bytes)
{
    received += bytes.size();
    lines += bytes.count('\n');
    credit -= double(bytes.size());
    emitBytes(bytes);
    if (options.echo)
        peer->write(bytes);
}

void Listener::emitBytes(const QByteArray &bytes)
{
    if (!options.hex) {
        writeOut(bytes.constData(), bytes.size());
        return;
    }
    hexPending += bytes;
    const qint64 pendingOffset = received - hexPending.size();
    qsizetype start = 0;
    for (; hexPending.size() - start >= 16; start += 16)
        emitHexLine(pendingOffset + start, hexPending.mid(start, 16));
    hexPending.remove(0, start);
}

// Offset, the bytes in hex, and the printable ones, as hexdump -C shows them.
void Listener::emitHexLine(qint64 offset, const QByteArray &bytes)
{
    char line[100];
    int at = std::snprintf(line, sizeof line, "%08llx ", static_cast<long long>(offset));
    for (int i = 0; i < 16; ++i) {
        if (i == 8)
            line[at++] = ' ';
        at += i < bytes.size() ? std::snprintf(line + at, sizeof line - at, " %02x", uchar(bytes[i]))
                               : std::snprintf(line + at, sizeof line - at, "   ");
    }
    at += std::snprintf(line + at, sizeof line - at, "  |");
    for (const char c : bytes)
        line[at++] = (c >= 0x20 && c < 0x7f) ? c : '.';
    at += std::snprintf(line + at, sizeof line - at, "|\n");
    writeOut(line, at);
}

// Straight to the file descriptor, all of it: what the board took is in its
// output before it takes more, and a signal that ends it loses nothing.
void Listener::writeOut(const char *data, qint64 size)
{
    while (size > 0 && !outputFailed) {
        const qint64 written = output->write(data, size);
        if (written <= 0 && waitForOutputRoom(output->handle()))
            continue;
        if (written <= 0) {
            std::fprintf(stderr, "jtag-uart-listen: cannot write the output: %s\n", qPrintable(output->errorString()));
            std::fflush(stderr);
            outputFailed = true;
            return;
        }
        data += written;
        size -= written;
    }
}
