// SPDX-License-Identifier: MIT

#ifndef LASTERROR_H
#define LASTERROR_H

#include "jatl_error.h"

#include <QByteArray>
#include <QString>

#include <string>

// The library's record of its last failure, as jtagatlantic_get_error
// reports it. Each failure is also logged once, in the category
// "jtag.atlantic", so that the user sees why without asking.
namespace LastError {
void set(JATL_ERROR code, std::string text);
// A write on `link` that the board had taken only `taken` bytes of when it
// stopped taking any; `lostEarlier` bytes that earlier writes counted never
// reached it either.
void setTimedOut(const std::string &link, long long taken, long long count, long long lostEarlier = 0);
// A link that ended with `bytes` counted bytes that the board never took.
void setUndelivered(JATL_ERROR code, const std::string &link, long long bytes);
JATL_ERROR code();
const char *text();

// A value of the user's (a target, a path, a line of link.conf) as a
// message shows it: whole up to shownValueBytes, else its first bytes and
// its size, so that a huge value cannot make a huge message. Only for
// messages: what a value names is used with all its bytes.
constexpr std::size_t shownValueBytes = 200;
std::string shown(const std::string &value);
// `value` in the system's encoding for file names (QFile::decodeName's).
QString shown(const QByteArray &value);
} // namespace LastError

#endif // LASTERROR_H
