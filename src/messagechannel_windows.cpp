// SPDX-License-Identifier: MIT

// The message channel of the windowed tool on Windows (messagechannel.h).
// Qt's handler writes to standard error only when the process has a console
// window (GetConsoleWindow), which a windowed program never has, so a
// redirected standard error stayed empty and every message went to
// OutputDebugStringW. Under Wine 8 that looked like no output at all:
// WINEDEBUG=+debugstr shows only OutputDebugStringA, and Wine hands no QT_*
// variable (QT_FORCE_STDERR_LOGGING) on to Windows programs.

#include "messagechannel.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <windows.h>

namespace {

// Standard error as the tool's starter gave it: a file or a pipe when it was
// redirected (cmd passes 2> log.txt on to a windowed program too); none when
// the tool was started from Explorer or the Start menu.
HANDLE givenStandardError = nullptr;
// Messages may come from any thread; a console is joined for one at a time.
QBasicMutex writing;

bool isConsole(HANDLE handle)
{
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != 0;
}

bool writeToConsole(HANDLE console, const QString &text)
{
    DWORD written = 0;
    return ::WriteConsoleW(console, text.utf16(), static_cast<DWORD>(text.size()), &written, nullptr) != 0;
}

// In the system's 8-bit encoding and with Windows' line ends, as Qt writes
// to standard error through the C runtime.
bool writeToFile(HANDLE file, QString text)
{
    const QByteArray bytes = text.replace(u'\n', QStringLiteral("\r\n")).toLocal8Bit();
    DWORD written = 0;
    return ::WriteFile(file, bytes.constData(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0
           && written == static_cast<DWORD>(bytes.size());
}

// The console of the command prompt or PowerShell that started the tool.
// The tool joins it only while it writes: joined for good, it would be ended
// by a Ctrl+C typed there, or by closing that window. A tool that has a
// console already writes to that one (under Wine a windowed program shares
// its starter's console from the start).
bool writeToStartersConsole(const QString &text)
{
    const bool joined = ::AttachConsole(ATTACH_PARENT_PROCESS);
    if (!joined && ::GetLastError() != ERROR_ACCESS_DENIED)
        return false;
    const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
    bool written = false;
    if (console != INVALID_HANDLE_VALUE) {
        written = writeToConsole(console, text);
        ::CloseHandle(console);
    }
    if (joined)
        ::FreeConsole();
    return written;
}

void writeMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // As Qt formats it (the category first, or QT_MESSAGE_PATTERN's way); a
    // pattern that makes nothing of a message prints nothing, as with Qt.
    QString text = qFormatLogMessage(type, context, message);
    if (text.isNull())
        return;
    text.append(u'\n');
    const QMutexLocker lock(&writing);
    if (givenStandardError
        && (isConsole(givenStandardError) ? writeToConsole(givenStandardError, text)
                                          : writeToFile(givenStandardError, text)))
        return;
    // Standard error can refuse too: a pipe whose reader has gone, or a
    // console's handle passed on to a program that is not attached to it.
    if (writeToStartersConsole(text))
        return;
    ::OutputDebugStringW(reinterpret_cast<const wchar_t *>(text.utf16()));
}

} // namespace

void installMessageChannel()
{
    const HANDLE standardError = ::GetStdHandle(STD_ERROR_HANDLE);
    if (standardError && standardError != INVALID_HANDLE_VALUE && ::GetFileType(standardError) != FILE_TYPE_UNKNOWN)
        givenStandardError = standardError;
    qInstallMessageHandler(writeMessage);
}
