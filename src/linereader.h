// SPDX-License-Identifier: MIT

#ifndef LINEREADER_H
#define LINEREADER_H

#include <QByteArray>
#include <QLatin1String>
#include <QString>
#include <QtGlobal>

#include <memory>

class QFile;

// The longest line that the tool sends, in characters, line feed not
// counted: a file's line, and the command field's text. A 1 MB line must
// arrive whole; 16 times that still costs little memory.
constexpr int maxLineLength = 16 * 1024 * 1024;

// Reads a coefficients file line by line, each line in the Latin-1 form that
// goes on the link (one byte per UTF-16 unit, '?' beyond Latin-1) followed by
// one line feed.
//
// - Line ends: LF, CR LF and a lone CR each end one line (so CR CR LF is a
//   line end, then an empty line); none is ever part of a line. The last line
//   needs no line end.
// - Encoding: a byte-order mark chooses UTF-8, UTF-16 or UTF-32 (little- or
//   big-endian); without one the file is in the user's 8-bit encoding (the
//   locale's on Unix, the ANSI code page on Windows). A byte that begins no
//   valid character is one '?'.
// - A line longer than maxLineLength ends the reading, said on the debug
//   output: a disk image or an endless pipe never fills the memory.
// - Memory: at most 2 bytes per character of the longest line, and never
//   more than maxLineLength + 1 bytes (the line being assembled when it
//   spans reads, in a buffer that at most doubles), plus 400 KiB (the read
//   buffer, one read's decoded text, the decoders' own).
// - A named pipe's lines come as they arrive. The reading ends when the
//   writer closes, or, said on the debug output, when nothing has come for
//   silenceLimitMs; a last line without its end is then dropped.
class LineReader
{
public:
    // As long as the link waits, by default, for a board that takes nothing.
    static constexpr int silenceLimitMs = 5000;

    // Opens `file` for reading as lines; false when it cannot be opened, or
    // would never end (a device).
    static bool open(QFile &file);

    // `file` is open and stays so while the reader lives.
    explicit LineReader(QFile &file);
    ~LineReader();
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // The next line, ending with its line feed; valid until the next call.
    // False at the end of the file, or when reading cannot go on, which the
    // reader has then reported on the debug output.
    bool readLine(QLatin1String *line);

    class Decoder;

private:
    void assemble(const char *data, qsizetype size);
    bool nextPiece();
    bool takeEncoding();
    void readFailed(const QString &why);
    void writerSilent();
    // The platform's parts: linereader_unix.cpp, linereader_windows.cpp.
    // readSome returns the count read, 0 at the end, or -1 when it failed and
    // has said why.
    qint64 readSome(char *data, qint64 maxSize);
    static std::unique_ptr<Decoder> localDecoder();

    QFile &file;
    std::unique_ptr<Decoder> decoder;
    QByteArray raw;         // what was read, the undecoded rest first
    qsizetype rawSize = 0;  // bytes of `raw` in use
    qsizetype rawTaken = 0; // of which decoded
    char *text = nullptr;   // the decoded piece, in `raw` or the decoder's buffer
    qsizetype textSize = 0;
    qsizetype textPos = 0;
    qsizetype nextLf = -1; // where the next LF and CR lie in the piece
    qsizetype nextCr = -1;
    QByteArray assembled; // a line that spans pieces
    bool assembledGiven = false;
    bool afterCr = false; // an LF just after it ends nothing
    bool ended = false;   // nothing more to read
    bool failed = false;  // and what was read last is not sent
    qint64 linesRead = 0;
};

#endif // LINEREADER_H
