// SPDX-License-Identifier: MIT

#ifndef TRANSPORT_H
#define TRANSPORT_H

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <climits>
#include <memory>

// How long a link waits for a board that takes nothing. Every sign of
// progress starts the count again, so a board that drains slowly but
// steadily is never given up on, however much there is to send.
class StallTimer
{
public:
    explicit StallTimer(int timeoutMs)
        : timeoutMs(timeoutMs)
        , deadline(timeoutMs)
    {
    }

    void progressed() { deadline.setRemainingTime(timeoutMs); }
    bool expired() const { return deadline.hasExpired(); }
    // What is left of the wait, in milliseconds, never negative.
    int remainingMs() const { return static_cast<int>(qBound(qint64(0), deadline.remainingTime(), qint64(INT_MAX))); }

private:
    int timeoutMs;
    QDeadlineTimer deadline;
};

// One way of reaching a board. Every failure is recorded in LastError.
class Transport
{
public:
    explicit Transport(int timeoutMs)
        : timeoutMs(timeoutMs)
    {
    }
    virtual ~Transport() = default;
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;

    // Hands bytes to the board, waiting as long as the board keeps taking
    // them. Returns -1 on a transport error, else the number of bytes taken;
    // when the board took nothing for the whole timeout that falls short and
    // the link is dropped, so that no byte left uncounted reaches the board
    // later. What the board sends meanwhile is read and dropped.
    virtual qint64 write(const char *data, qint64 count) = 0;

    // True when the link is up and everything written has left the process.
    virtual bool flush() = 0;

    // Ends the link once every byte that a write counted has reached the
    // board, waiting as long as the board makes progress. Bytes that could
    // not be delivered are recorded as a failure.
    virtual void close() = 0;

protected:
    const int timeoutMs;
};

// Each returns null, with LastError set, when the board cannot be reached.
// The timeout bounds the connect and every wait without progress after it.
std::unique_ptr<Transport> openStandardOutput(int timeoutMs);
// `path` is the file's name in the system's bytes (QFile::encodeName's), so
// that a name that is not valid text still names the same file.
std::unique_ptr<Transport> openAppendFile(const QByteArray &path, int timeoutMs);
std::unique_ptr<Transport> openTcp(const QString &host, quint16 port, int timeoutMs);
std::unique_ptr<Transport> openSerial(const QString &device, qint32 baudRate, int timeoutMs);

#endif // TRANSPORT_H
