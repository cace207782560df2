// SPDX-License-Identifier: MIT

// What our link library adds to each line where the link itself costs
// least: the file: target (a regular file) and the stdout target (standard
// output on the null device), each against a plain loop that makes one
// write() per line to the same kind of descriptor. Both read the lines with
// std::getline; their rounds alternate, and the best of each counts.
//
// usage: bench_link_targets [LINES [ROUNDS]]

#include "benchsupport.h"
#include "my_jtag_atlantic.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::perror(what);
    std::exit(1);
}

// Seconds to send `path` one line a jtagatlantic_write through a link to
// `target`; the open and the close are not counted.
double throughTheLink(const QString &path, const QByteArray &target)
{
    qputenv("JTAG_UART", target);
    JTAGATLANTIC *link = jtagatlantic_open(nullptr, 1, 0, nullptr);
    if (!link)
        fail("jtagatlantic_open");
    QElapsedTimer timer;
    timer.start();
    sendWithGetline(path, [link](const std::string &line) {
        if (jtagatlantic_write(link, line.data(), static_cast<unsigned int>(line.size())) != int(line.size()))
            fail("jtagatlantic_write");
    });
    const double seconds = timer.nsecsElapsed() / 1e9;
    jtagatlantic_close(link);
    return seconds;
}

// Seconds to send `path` one line a write() to `fd`.
double withPlainWrites(const QString &path, int fd)
{
    QElapsedTimer timer;
    timer.start();
    sendWithGetline(path, [fd](const std::string &line) {
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            fail("write");
    });
    return timer.nsecsElapsed() / 1e9;
}

struct Best
{
    double link = 1e30;
    double plain = 1e30;
};

} // namespace

int main(int argc, char *argv[])
{
    const long long lines = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("coef.txt"));
    writeCoefficients(path, lines);
    const QByteArray viaLink = QFile::encodeName(dir.filePath(QStringLiteral("via-link")));
    const QByteArray viaWrite = QFile::encodeName(dir.filePath(QStringLiteral("via-write")));

    // Standard output goes to the null device while the rounds run.
    const int output = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (output < 0 || null < 0)
        fail("/dev/null");
    Best file, standardOutput;
    for (int round = 0; round < rounds; ++round) {
        ::unlink(viaLink.constData());
        ::unlink(viaWrite.constData());
        file.link = std::min(file.link, throughTheLink(path, "file:" + viaLink));
        const int fd = ::open(viaWrite.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            fail(viaWrite.constData());
        file.plain = std::min(file.plain, withPlainWrites(path, fd));
        ::close(fd);

        ::dup2(null, STDOUT_FILENO);
        standardOutput.link = std::min(standardOutput.link, throughTheLink(path, "stdout"));
        standardOutput.plain = std::min(standardOutput.plain, withPlainWrites(path, STDOUT_FILENO));
        ::dup2(output, STDOUT_FILENO);
    }
    QFile fromLink(QFile::decodeName(viaLink));
    QFile fromWrite(QFile::decodeName(viaWrite));
    if (fromLink.size() != fromWrite.size() || fromLink.size() <= 0) {
        std::fprintf(stderr, "the file got %lld bytes through the link and %lld through write()\n",
                     static_cast<long long>(fromLink.size()), static_cast<long long>(fromWrite.size()));
        return 1;
    }

    bool met = true;
    std::printf("link targets  %lld lines, %lld bytes each, best of %d\n", lines,
                static_cast<long long>(fromLink.size()), rounds);
    std::printf(" file: target, a regular file\n");
    met = printComparison(lines, file.link, "write() per line", file.plain, 2.0, "link") && met;
    std::printf(" stdout target, the null device\n");
    met = printComparison(lines, standardOutput.link, "write() per line", standardOutput.plain, 2.0, "link") && met;
    return met ? 0 : 1;
}
