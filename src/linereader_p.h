// SPDX-License-Identifier: MIT

#ifndef LINEREADER_P_H
#define LINEREADER_P_H

// What the line reader's shared part and its platform parts share.

#include "linereader.h"

#include <QByteArray>
#include <QtGlobal>

#include <memory>

// Turns the bytes of a file into its characters in Latin-1 form, one read at
// a time.
class LineReader::Decoder
{
public:
    Decoder() = default;
    virtual ~Decoder() = default;
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Decodes the characters at the start of `data` and points `text` at
    // them, in Latin-1 form: into `data` itself, or into a buffer of the
    // decoder's, valid until the next call. Returns how many bytes it took:
    // all of them at the end of the file, else all but a character that the
    // next read completes (a few bytes, which come first in the next call).
    virtual qsizetype decode(char *data, qsizetype size, bool atEnd, char **text, qsizetype *textSize) = 0;
};

std::unique_ptr<LineReader::Decoder> makeUtf8Decoder();
std::unique_ptr<LineReader::Decoder> makeLatin1Decoder();

// Appends UTF-16 text in Latin-1 form: one byte per unit, '?' beyond Latin-1.
void appendLatin1(const char16_t *units, qsizetype count, QByteArray &out);

#endif // LINEREADER_P_H
