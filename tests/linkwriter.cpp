// SPDX-License-Identifier: MIT

// Writes each argument, given in hex or as @FILE for a file's whole content,
// as one write on a link that the link library opens from JTAG_UART, and
// prints each write's result on stderr. Exit code: 0 when every write took
// its whole count, 1 otherwise, 3 when no link opened or a file could not be
// read.

#include "my_jtag_atlantic.h"

#include <QByteArray>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    JTAGATLANTIC *link = jtagatlantic_open(nullptr, 1, 0, nullptr);
    if (!link) {
        const char *why = nullptr;
        const int code = jtagatlantic_get_error(&why);
        std::fprintf(stderr, "open failed: %d %s\n", code, why);
        return 3;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        QByteArray bytes;
        if (argv[i][0] == '@') {
            QFile file(QFile::decodeName(argv[i] + 1));
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", argv[i] + 1);
                return 3;
            }
            bytes = file.readAll();
        } else {
            bytes = QByteArray::fromHex(argv[i]);
        }
        const int result = jtagatlantic_write(link, bytes.constData(), static_cast<unsigned int>(bytes.size()));
        std::fprintf(stderr, "%d\n", result);
        if (result != bytes.size())
            status = 1;
    }
    jtagatlantic_close(link);
    return status;
}
