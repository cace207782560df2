// SPDX-License-Identifier: MIT

// jtag-uart-listen: an emulated board for jtag-uart-sender. It listens where
// the link library connects by default and writes out every byte it gets.

#include "listener.h"
#include "platform.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <limits>
#include <tuple>

namespace {

// Every error that main finds before the event loop returns this through fail(), not only usage
// mistakes: a bad option, an output that cannot be opened or an address that cannot be listened on
// all end with 2, while the listener's own failures end with 1 through finished.
constexpr int usageError = 2;
// Standard output's file descriptor, on every system.
constexpr int standardOutput = 1;

// Prints the message under the tool's name on standard error and returns the exit code, so that
// main can end with `return fail(...)` in one step.
int fail(const QString &message)
{
    std::fprintf(stderr, "jtag-uart-listen: %s\n", qPrintable(message));
    return usageError;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("jtag-uart-listen"));
    QCoreApplication::setApplicationVersion(QStringLiteral(JTAG_UART_SENDER_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Plays a board's JTAG UART for jtag-uart-sender: listens on TCP and writes\n"
                       "every byte it receives to the output, one connection at a time."));
    const QCommandLineOption bind(QStringLiteral("bind"), QStringLiteral("Listen on ADDR (default 127.0.0.1)."),
                                  QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Listen on port N (default 2540; 0 picks a free one)."),
                                  QStringLiteral("N"), QStringLiteral("2540"));
    const QCommandLineOption outputFile(
        QStringLiteral("output"), QStringLiteral("Write to FILE instead of standard output."), QStringLiteral("FILE"));
    const QCommandLineOption hex(QStringLiteral("hex"),
                                 QStringLiteral("Write an offset-and-bytes dump, not raw bytes."));
    const QCommandLineOption once(QStringLiteral("once"), QStringLiteral("Exit when the first connection ends."));
    const QCommandLineOption rate(QStringLiteral("rate"),
                                  QStringLiteral("Drain no faster than N bytes a second (a JTAG UART: about 1000000)."),
                                  QStringLiteral("N"));
    const QCommandLineOption fifo(
        QStringLiteral("fifo"),
        QStringLiteral("With --rate: after a pause take at most N bytes at once, a UART's FIFO (default 64)."),
        QStringLiteral("N"), QStringLiteral("64"));
    const QCommandLineOption rcvbuf(
        QStringLiteral("rcvbuf"),
        QStringLiteral(
            "Give each connection a kernel receive buffer of N bytes (SO_RCVBUF), as a board with little room "
            "(with --rate: what it takes in 0.1 s, at least the smallest the system allows, unless given)."),
        QStringLiteral("N"));
    const QCommandLineOption stallAfter(QStringLiteral("stall-after"),
                                        QStringLiteral("Stop reading after N bytes, as a board that hangs."),
                                        QStringLiteral("N"));
    const QCommandLineOption closeAfter(QStringLiteral("close-after"),
                                        QStringLiteral("Drop the connection after N bytes."), QStringLiteral("N"));
    const QCommandLineOption echo(
        QStringLiteral("echo"),
        QStringLiteral("Send every byte received back to the sender, as a board's console does."));
    parser.addOptions({bind, port, outputFile, hex, once, echo, rate, fifo, rcvbuf, stallAfter, closeAfter});
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    // parse() rather than process(), so that a bad option is reported by fail() with the tool's
    // prefix and exit code 2, and not by process(), which prints and exits on its own.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText());
    if (parser.isSet(help))
        parser.showHelp(0);
    // The help with Qt's own options too; process() prints it and exits.
    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(QCoreApplication::arguments());
    if (parser.isSet(version))
        parser.showVersion();
    // No positional arguments are declared, so any one of them is an error.
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().constFirst()));

    ListenOptions options;
    if (!options.address.setAddress(parser.value(bind)))
        return fail(QStringLiteral("--bind: not an address: %1").arg(parser.value(bind)));
    bool numeric = false;
    // toUInt refuses signs and anything that is not a number, and the bound catches 65536 and up;
    // 0 passes and lets the system choose the port, which the line that reports the port shows.
    const uint portNumber = parser.value(port).toUInt(&numeric);
    if (!numeric || portNumber > 65535)
        return fail(QStringLiteral("--port: not a port number: %1").arg(parser.value(port)));
    options.port = static_cast<quint16>(portNumber);
    qint64 receiveBuffer = 0;
    // Each row holds an option, the field it fills, and its smallest and largest accepted value.
    // The rcvbuf row stops at int's largest value because the field it ends in is an int. For
    // example, --fifo 0 fails with "of at least 1", and --rcvbuf 3000000000 fails with "from 1 to
    // 2147483647".
    for (const auto &[option, value, least, most] :
         {std::tuple{&rate, &options.rate, qint64(1), std::numeric_limits<qint64>::max()},
          {&fifo, &options.fifo, qint64(1), std::numeric_limits<qint64>::max()},
          {&rcvbuf, &receiveBuffer, qint64(1), qint64(std::numeric_limits<int>::max())},
          {&stallAfter, &options.stallAfter, qint64(0), std::numeric_limits<qint64>::max()},
          {&closeAfter, &options.closeAfter, qint64(0), std::numeric_limits<qint64>::max()}}) {
        // An option left unset keeps its ListenOptions default, which means no fault.
        if (!parser.isSet(*option))
            continue;
        *value = parser.value(*option).toLongLong(&numeric);
        // toLongLong also reports a value beyond qint64 as not numeric, so an overflow fails here
        // and is not wrapped.
        if (!numeric || *value < least || *value > most) {
            const QString range = most == std::numeric_limits<qint64>::max()
                                      ? QStringLiteral("of at least %1").arg(least)
                                      : QStringLiteral("from %1 to %2").arg(least).arg(most);
            return fail(QStringLiteral("--%1: expected a number of bytes %2: %3")
                            .arg(option->names().constFirst(), range, parser.value(*option)));
        }
    }
    // A paced board holds about what it takes in a tenth of a second, as a
    // UART holds little more than its FIFO: its sender sees each step of its
    // progress, where a default buffer would hide it for seconds. Slow
    // boards get the system's smallest buffer. A fast board needs more: in
    // a buffer that holds one or two of the sender's segments, Linux may
    // announce less room than a segment, and the sender then crawls at one
    // probe per retransmission timeout.
    if (options.rate > 0 && !parser.isSet(rcvbuf))
        receiveBuffer = qBound(qint64(1), options.rate / 10, qint64(1) << 20);
    // Both paths keep the value within int, so the cast cannot truncate. For example, --rate
    // 1000000 gives 100000 bytes, and --rate 20000000 gives 2000000, which the bound lowers to
    // 1048576.
    options.receiveBuffer = int(receiveBuffer);
    options.hex = parser.isSet(hex);
    options.once = parser.isSet(once);
    options.echo = parser.isSet(echo);

    // Without --output the file has no name and is opened on descriptor 1 instead. Unbuffered, so
    // each write the listener makes reaches the file at once.
    QFile output(parser.value(outputFile));
    const bool opened = parser.isSet(outputFile)
                            ? output.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)
                            : output.open(standardOutput, QIODevice::WriteOnly | QIODevice::Unbuffered);
    if (!opened)
        return fail(QStringLiteral("cannot write %1: %2").arg(parser.value(outputFile), output.errorString()));

    // Declared after output, so it is destroyed first and never holds a pointer to a closed file.
    Listener listener(options, &output);
    QString error;
    if (!listener.listen(&error))
        return fail(error);
    // The port is asked of the listener, not taken from options, so with --port 0 the line shows
    // the port the system chose. It is flushed so that whoever waits for this line sees it at
    // once.
    std::fprintf(stderr, "jtag-uart-listen: listening on %s:%u\n", qPrintable(options.address.toString()),
                 listener.port());
    std::fflush(stderr);
    // The exit code of finished becomes the program's exit code: 1 when the output failed, 0 when
    // a --once connection ended cleanly.
    QObject::connect(&listener, &Listener::finished, &app, &QCoreApplication::exit);
    // stop() closes the server and ends the connection in progress, writing its last hex line and
    // its summary.
    stopOnRequest([&listener] { listener.stop(); });
    return app.exec();
}
