// SPDX-License-Identifier: MIT

// Unix: the file is read through its descriptor, left non-blocking, so that
// a named pipe whose writer pauses is waited for in poll(), never in a read
// that nothing ends. Without a byte-order mark the file is in the encoding
// of the user's locale, decoded with iconv when it is neither UTF-8 nor
// Latin-1.

#include "linereader_p.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <clocale>
#include <cstring>

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_DARWIN
#include <xlocale.h>
#endif

namespace {

// To UTF-16, whose units are what the Latin-1 rule counts; big-endian, so
// that no byte-order mark is written and the order is the same everywhere.
class IconvDecoder : public LineReader::Decoder
{
public:
    explicit IconvDecoder(iconv_t converter)
        : converter(converter)
    {
    }
    ~IconvDecoder() override { ::iconv_close(converter); }
    IconvDecoder(const IconvDecoder &) = delete;
    IconvDecoder &operator=(const IconvDecoder &) = delete;

    qsizetype decode(char *data, qsizetype size, bool atEnd, char **text, qsizetype *textSize) override
    {
        out.clear();
        out.reserve(size);
        char *in = data;
        size_t inLeft = size;
        while (inLeft > 0) {
            char *to = units;
            size_t toLeft = sizeof units;
            const size_t converted = ::iconv(converter, &in, &inLeft, &to, &toLeft);
            const int error = errno;
            char16_t host[sizeof units / 2];
            const qsizetype count = (to - units) / 2;
            for (qsizetype i = 0; i < count; ++i)
                host[i] = char16_t(static_cast<uchar>(units[2 * i]) << 8 | static_cast<uchar>(units[2 * i + 1]));
            appendLatin1(host, count, out);
            if (converted != size_t(-1) || error == E2BIG)
                continue;
            // A character that the next read completes.
            if (error == EINVAL && !atEnd)
                break;
            // A byte that begins no character, or half a character at the
            // end of the file.
            out.append('?');
            ++in;
            --inLeft;
        }
        *text = out.data();
        *textSize = out.size();
        return in - data;
    }

private:
    iconv_t converter;
    char units[8192];
    QByteArray out;
};

} // namespace

bool LineReader::open(QFile &file)
{
    // Only a regular file or a named pipe is read, since a device such as
    // /dev/zero never ends a line and /dev/urandom never ends. A named pipe
    // is opened without waiting for a writer, so that one with none reads as
    // an empty file.
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return false;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode))) {
        file.close();
        return false;
    }
    return true;
}

qint64 LineReader::readSome(char *data, qint64 maxSize)
{
    const int fd = file.handle();
    QDeadlineTimer silence(silenceLimitMs);
    for (;;) {
        const ssize_t count = ::read(fd, data, static_cast<size_t>(maxSize));
        if (count >= 0)
            return count;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            readFailed(QString::fromLocal8Bit(std::strerror(errno)));
            return -1;
        }
        // A named pipe whose writer is there and has nothing more yet.
        pollfd ready{fd, POLLIN, 0};
        const int waited = ::poll(&ready, 1, static_cast<int>(silence.remainingTime()));
        if (waited == 0) {
            writerSilent();
            return -1;
        }
        if (waited < 0 && errno != EINTR) {
            readFailed(QString::fromLocal8Bit(std::strerror(errno)));
            return -1;
        }
    }
}

std::unique_ptr<LineReader::Decoder> LineReader::localDecoder()
{
    // The encoding that the user's environment names (LC_ALL, LC_CTYPE,
    // LANG), read afresh: the process's own LC_CTYPE is not a sure guide,
    // since Qt 6.5 and later switch it to UTF-8 when it is anything else.
    QByteArray codeset;
    if (locale_t user = ::newlocale(LC_CTYPE_MASK, "", locale_t(nullptr))) {
        codeset = ::nl_langinfo_l(CODESET, user);
        ::freelocale(user);
    }
    // The C locale's ASCII is what a process gets when nothing is set; Qt
    // reads that as UTF-8, of which ASCII is a part. A locale that does not
    // exist leaves the process in the C locale.
    if (codeset.isEmpty() || codeset == "UTF-8" || codeset == "ANSI_X3.4-1968" || codeset == "US-ASCII")
        return makeUtf8Decoder();
    if (codeset == "ISO-8859-1")
        return makeLatin1Decoder();
    const iconv_t converter = ::iconv_open("UTF-16BE", codeset.constData());
    // NOLINTNEXTLINE(performance-no-int-to-ptr): how iconv_open says that it failed
    if (converter == iconv_t(-1))
        return makeUtf8Decoder();
    return std::make_unique<IconvDecoder>(converter);
}
