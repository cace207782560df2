// SPDX-License-Identifier: MIT

#include "lasterror.h"

#include <QFile>
#include <QLoggingCategory>

#include <utility>

namespace {
// Keeps one error record per thread; every failing call writes it through set, which also logs the
// message, and jtagatlantic_get_error reads its code and text back. setTimedOut and setUndelivered
// only build a message for set, and shown shortens long user values for messages.
Q_LOGGING_CATEGORY(linkLog, "jtag.atlantic")

struct Record
{
    JATL_ERROR code = JATL_NO_ERROR;
    std::string text = "no error";
};
// Per thread, so a failure on one thread never changes what another reads; the pointer from text()
// stays valid until that thread's next set.
thread_local Record last;
} // namespace

void LastError::set(JATL_ERROR code, std::string text)
{
    last.code = code;
    last.text = std::move(text);
    qCWarning(linkLog, "%s (error %d)", last.text.c_str(), int(code));
}

void LastError::setTimedOut(const std::string &link, long long taken, long long count, long long lostEarlier)
{
    const std::string earlier =
        lostEarlier > 0 ? "; " + std::to_string(lostEarlier) + " bytes counted earlier never reached it" : "";
    set(JATL_TIMEOUT, link + ": the board took " + std::to_string(taken) + " of " + std::to_string(count)
                          + " bytes, then nothing for the whole timeout" + earlier);
}

void LastError::setUndelivered(JATL_ERROR code, const std::string &link, long long bytes)
{
    set(code, link + ": closed with " + std::to_string(bytes) + " counted bytes that the board never took");
}

JATL_ERROR LastError::code()
{
    return last.code;
}

const char *LastError::text()
{
    return last.text.c_str();
}

std::string LastError::shown(const std::string &value)
{
    if (value.size() <= shownValueBytes)
        return value;
    // Cut before a character, never inside one of UTF-8's (at most three
    // bytes follow the first).
    std::size_t cut = shownValueBytes;
    // Example: a four-byte character starting at byte 198 puts continuation bytes at 199 to 201,
    // so cut steps from 200 to 198 and 198 bytes are kept.
    while (cut > shownValueBytes - 3 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
        --cut;
    return value.substr(0, cut) + "...(" + std::to_string(value.size()) + " bytes)";
}

QString LastError::shown(const QByteArray &value)
{
    return QFile::decodeName(QByteArray::fromStdString(shown(value.toStdString())));
}
