// SPDX-License-Identifier: MIT

// Windows: the file is read through QFile, in binary mode, so that every CR
// reaches the line splitting. Without a byte-order mark the file is in the
// ANSI code page, as Windows programs write their text files.

#include "linereader_p.h"
#include "qtcompat.h"

#include <QFile>

namespace {

class AnsiDecoder : public LineReader::Decoder
{
public:
    qsizetype decode(char *data, qsizetype size, bool, char **text, qsizetype *textSize) override
    {
        // Qt's decoder keeps a character split between two reads until the
        // second one completes it.
        const QString decoded = local.decode(data, size);
        out.clear();
        appendLatin1(reinterpret_cast<const char16_t *>(decoded.constData()), decoded.size(), out);
        *text = out.data();
        *textSize = out.size();
        return size;
    }

private:
    qtcompat::LocalDecoder local;
    QByteArray out;
};

} // namespace

bool LineReader::open(QFile &file)
{
    return file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 LineReader::readSome(char *data, qint64 maxSize)
{
    const qint64 count = file.read(data, maxSize);
    if (count < 0)
        readFailed(file.errorString());
    return count;
}

std::unique_ptr<LineReader::Decoder> LineReader::localDecoder()
{
    return std::make_unique<AnsiDecoder>();
}
