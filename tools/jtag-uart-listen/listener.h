// SPDX-License-Identifier: MIT

#ifndef LISTENER_H
#define LISTENER_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

class QFileDevice;
class QTcpSocket;

struct ListenOptions
{
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 2540;
    bool hex = false;
    bool once = false;
    bool echo = false; // send every byte back, as a board's console does
    // The faults of a real board, none by default (0 or -1):
    qint64 rate = 0;        // drain no faster than this many bytes a second
    qint64 fifo = 64;       // with a rate: the most that a pause lets it take at once
    qint64 stallAfter = -1; // stop reading after this many bytes
    qint64 closeAfter = -1; // drop the connection after this many bytes
    int receiveBuffer = 0;  // the kernel's receive buffer of each connection, 0 for its own choice
};

// Accepts connections whose sockets read no more than `readAhead` bytes
// ahead of the board, the one that it serves and those that wait their turn
// alike: the rest waits in the kernel, whose full buffers hold the sender back.
class BoundedServer : public QTcpServer
{
    Q_OBJECT

public:
    explicit BoundedServer(qint64 readAhead)
        : readAhead(readAhead)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    qint64 readAhead;
};

// Plays the board for one sender at a time: takes every byte a connection
// sends, writes it to the output, and sums the connection up when it ends.
class Listener : public QObject
{
    Q_OBJECT

public:
    Listener(ListenOptions options, QFileDevice *output);

    bool listen(QString *error);
    quint16 port() const { return server.serverPort(); }
    // Takes no more connections, and ends the one in progress with what it
    // has taken: its output and its summary complete.
    void stop();

signals:
    void finished(int exitCode); // the --once connection has ended, or the output failed

private:
    void takeNextConnection();
    void readAvailable();
    void refill();
    qint64 allowance() const;
    qint64 echoRoom() const;
    void paceNextRead();
    void endConnection();
    void dropConnection();
    void take(const QByteArray &bytes);
    void emitBytes(const QByteArray &bytes);
    void emitHexLine(qint64 offset, const QByteArray &bytes);
    void writeOut(const char *data, qint64 size);

    ListenOptions options;
    QFileDevice *output;
    bool outputFailed = false;
    BoundedServer server;
    QTimer pace; // reads again once the rate allows more
    QTcpSocket *peer = nullptr;
    QString peerName;
    bool senderGone = false;
    QElapsedTimer elapsed;
    qint64 received = 0;
    qint64 lines = 0;
    QByteArray hexPending; // the start of a hex line not yet full
    // The rate as a UART's FIFO: room for `credit` bytes, earned at the rate
    // up to `creditAt` (nanoseconds since the connect), and since when the
    // board has taken nothing, with nothing waiting or held up by its echo
    // (-1 while it takes what waits).
    double credit = 0;
    qint64 creditAt = 0;
    qint64 idleSince = 0;
};

#endif // LISTENER_H
