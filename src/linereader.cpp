// SPDX-License-Identifier: MIT

#include "linereader_p.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace {

// One read: 64 KiB, what a named pipe holds on Linux.
constexpr qsizetype readSize = 65536;

// How many bytes at the start of `data` are ASCII, eight at a time.
qsizetype asciiPrefix(const char *data, qsizetype size)
{
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, data + i, sizeof word);
        if (word & 0x8080808080808080ULL)
            break;
    }
    while (i < size && static_cast<uchar>(data[i]) < 0x80)
        ++i;
    return i;
}

bool isContinuation(uchar byte)
{
    return (byte & 0xc0) == 0x80;
}

// The files of the board's developers are mostly ASCII, which passes as it
// was read. A byte that begins no valid character (a stray or missing
// continuation byte, an overlong form, a surrogate, beyond U+10FFFF) is one
// '?', as Qt's UTF-8 decoder makes it one replacement character.
class Utf8Decoder : public LineReader::Decoder
{
public:
    qsizetype decode(char *data, qsizetype size, bool atEnd, char **text, qsizetype *textSize) override
    {
        const qsizetype ascii = asciiPrefix(data, size);
        if (ascii == size) {
            *text = data;
            *textSize = size;
            return size;
        }
        // Never more than one character out per byte in.
        out.resize(size);
        char *to = out.data();
        std::memcpy(to, data, ascii);
        to += ascii;
        const auto *in = reinterpret_cast<const uchar *>(data);
        qsizetype i = ascii;
        while (i < size) {
            const uchar lead = in[i];
            if (lead < 0x80) {
                *to++ = static_cast<char>(lead);
                ++i;
                continue;
            }
            const qsizetype length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
            if (i + length > size && !atEnd)
                break;
            if (length == 2 && i + 2 <= size && lead >= 0xc2 && isContinuation(in[i + 1])) {
                *to++ =
                    lead == 0xc2 || lead == 0xc3 ? static_cast<char>(((lead & 0x1f) << 6) | (in[i + 1] & 0x3f)) : '?';
            } else if (length == 3 && i + 3 <= size && isContinuation(in[i + 1]) && isContinuation(in[i + 2])
                       && !(lead == 0xe0 && in[i + 1] < 0xa0) && !(lead == 0xed && in[i + 1] > 0x9f)) {
                *to++ = '?';
            } else if (length == 4 && i + 4 <= size && lead <= 0xf4 && isContinuation(in[i + 1])
                       && isContinuation(in[i + 2]) && isContinuation(in[i + 3]) && !(lead == 0xf0 && in[i + 1] < 0x90)
                       && !(lead == 0xf4 && in[i + 1] > 0x8f)) {
                // Two UTF-16 units, each one '?'.
                *to++ = '?';
                *to++ = '?';
            } else {
                *to++ = '?';
                i += 1;
                continue;
            }
            i += length;
        }
        *text = out.data();
        *textSize = to - out.constData();
        return i;
    }

private:
    QByteArray out;
};

class Latin1Decoder : public LineReader::Decoder
{
public:
    qsizetype decode(char *data, qsizetype size, bool, char **text, qsizetype *textSize) override
    {
        *text = data;
        *textSize = size;
        return size;
    }
};

// UTF-16 and UTF-32, as their byte-order mark says. Each UTF-16 unit, a
// lone surrogate too, is one character; a UTF-32 character beyond the BMP
// is two.
class UnicodeDecoder : public LineReader::Decoder
{
public:
    UnicodeDecoder(int unitSize, bool bigEndian)
        : unitSize(unitSize)
        , bigEndian(bigEndian)
    {
    }

    qsizetype decode(char *data, qsizetype size, bool atEnd, char **text, qsizetype *textSize) override
    {
        const qsizetype whole = size - size % unitSize;
        out.resize(2 * (whole / unitSize) + 1);
        char *to = out.data();
        const auto *in = reinterpret_cast<const uchar *>(data);
        for (qsizetype i = 0; i < whole; i += unitSize) {
            char32_t unit = 0;
            for (int b = 0; b < unitSize; ++b)
                unit |= char32_t(in[i + (bigEndian ? b : unitSize - 1 - b)]) << (8 * (unitSize - 1 - b));
            if (unit < 0x100) {
                *to++ = static_cast<char>(unit);
            } else {
                *to++ = '?';
                if (unit > 0xffff && unit <= 0x10ffff)
                    *to++ = '?';
            }
        }
        // Half a unit at the end of the file.
        if (atEnd && whole < size)
            *to++ = '?';
        *text = out.data();
        *textSize = to - out.constData();
        return atEnd ? size : whole;
    }

private:
    int unitSize;
    bool bigEndian;
    QByteArray out;
};

struct ByteOrderMark
{
    const char *bytes;
    qsizetype size;
    int unitSize; // 1: UTF-8
    bool bigEndian;
};

// In the order that Qt's text stream tried them: FF FE 00 00 is UTF-32.
const ByteOrderMark byteOrderMarks[] = {
    {"\x00\x00\xfe\xff", 4, 4, true}, {"\xff\xfe\x00\x00", 4, 4, false}, {"\xef\xbb\xbf", 3, 1, false},
    {"\xfe\xff", 2, 2, true},         {"\xff\xfe", 2, 2, false},
};

} // namespace

std::unique_ptr<LineReader::Decoder> makeUtf8Decoder()
{
    return std::make_unique<Utf8Decoder>();
}

std::unique_ptr<LineReader::Decoder> makeLatin1Decoder()
{
    return std::make_unique<Latin1Decoder>();
}

void appendLatin1(const char16_t *units, qsizetype count, QByteArray &out)
{
    const qsizetype start = out.size();
    out.resize(start + count);
    char *to = out.data() + start;
    for (qsizetype i = 0; i < count; ++i)
        to[i] = units[i] < 0x100 ? static_cast<char>(units[i]) : '?';
}

LineReader::LineReader(QFile &file)
    : file(file)
    , raw(readSize, Qt::Uninitialized)
{
}

LineReader::~LineReader() = default;

bool LineReader::readLine(QLatin1String *line)
{
    if (assembledGiven) {
        assembled.clear();
        assembledGiven = false;
    }
    for (;;) {
        if (textPos == textSize && !nextPiece()) {
            if (failed || assembled.isEmpty())
                return false;
            // The last line, which has no line end.
            ++linesRead;
            assembled.append('\n');
            assembledGiven = true;
            *line = QLatin1String(assembled.constBegin(), assembled.constEnd());
            return true;
        }
        if (afterCr) {
            afterCr = false;
            if (text[textPos] == '\n') {
                ++textPos;
                continue;
            }
        }
        // Each of the two searches goes over the piece once, however many
        // lines it holds.
        if (nextLf < textPos) {
            const void *lf = std::memchr(text + textPos, '\n', textSize - textPos);
            nextLf = lf ? static_cast<const char *>(lf) - text : textSize;
        }
        if (nextCr < textPos) {
            const void *cr = std::memchr(text + textPos, '\r', textSize - textPos);
            nextCr = cr ? static_cast<const char *>(cr) - text : textSize;
        }
        const qsizetype end = std::min(nextLf, nextCr);
        if (assembled.size() + (end - textPos) > maxLineLength) {
            qDebug("\n\nLine %lld of the file is longer than %d characters: the transfer stops\n\n", linesRead + 1,
                   maxLineLength);
            failed = true;
            return false;
        }
        if (end == textSize) {
            assemble(text + textPos, end - textPos);
            textPos = end;
            continue;
        }
        ++linesRead;
        afterCr = text[end] == '\r';
        if (assembled.isEmpty()) {
            // The whole line lies in the piece, and its line end becomes the
            // line feed that is sent.
            text[end] = '\n';
            *line = QLatin1String(text + textPos, text + end + 1);
        } else {
            assemble(text + textPos, end - textPos);
            assembled.append('\n');
            assembledGiven = true;
            *line = QLatin1String(assembled.constBegin(), assembled.constEnd());
        }
        textPos = end + 1;
        return true;
    }
}

void LineReader::assemble(const char *data, qsizetype size)
{
    // Grown by doubling, but never beyond the longest line with its line
    // feed, which always has its room.
    const qsizetype needed = assembled.size() + size + 1;
    if (needed > assembled.capacity())
        assembled.reserve(
            std::min<qsizetype>(std::max<qsizetype>(needed, 2 * assembled.capacity()), maxLineLength + 1));
    assembled.append(data, size);
}

bool LineReader::nextPiece()
{
    while (!ended) {
        // What the decoder left undecoded goes first, the new bytes after it.
        const qsizetype rest = rawSize - rawTaken;
        std::memmove(raw.data(), raw.constData() + rawTaken, rest);
        rawSize = rest;
        rawTaken = 0;
        const qint64 count = readSome(raw.data() + rawSize, raw.size() - rawSize);
        if (count < 0) {
            failed = ended = true;
            return false;
        }
        ended = count == 0;
        rawSize += count;
        if (!decoder && !takeEncoding())
            continue;
        rawTaken += decoder->decode(raw.data() + rawTaken, rawSize - rawTaken, ended, &text, &textSize);
        textPos = 0;
        nextLf = nextCr = -1;
        if (textSize > 0)
            return true;
    }
    return false;
}

bool LineReader::takeEncoding()
{
    // A named pipe may give the first bytes one by one: a mark is only
    // looked for once there are enough of them.
    if (!ended) {
        for (const ByteOrderMark &mark : byteOrderMarks)
            if (rawSize < mark.size && std::memcmp(raw.constData(), mark.bytes, rawSize) == 0)
                return false;
    }
    for (const ByteOrderMark &mark : byteOrderMarks) {
        if (rawSize >= mark.size && std::memcmp(raw.constData(), mark.bytes, mark.size) == 0) {
            rawTaken = mark.size;
            if (mark.unitSize == 1)
                decoder = makeUtf8Decoder();
            else
                decoder = std::make_unique<UnicodeDecoder>(mark.unitSize, mark.bigEndian);
            return true;
        }
    }
    decoder = localDecoder();
    return true;
}

void LineReader::readFailed(const QString &why)
{
    qDebug("\n\nReading line %lld of the file failed (%s): the transfer stops\n\n", linesRead + 1, qPrintable(why));
}

void LineReader::writerSilent()
{
    qDebug("\n\nNothing came from the file for %d s while line %lld was awaited: the transfer stops\n\n",
           silenceLimitMs / 1000, linesRead + 1);
}
