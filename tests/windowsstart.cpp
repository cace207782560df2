// SPDX-License-Identifier: MIT

// Starts a windowed program as Windows starts it, waits for it to end, and
// exits with its exit code. For tests/wine_test.sh:
//
//   windowsstart prompt PROGRAM [ARGUMENT...]
//       As from a command prompt: the program may join this program's
//       console to write to it.
//   windowsstart menu PROGRAM [ARGUMENT...]
//       As from the Start menu: there is no console to join. What the
//       program hands the debugger (OutputDebugString) goes to this
//       program's standard output, as a debug viewer shows it.
//
// Either way the program gets neither a console nor standard handles, as a
// windowed program started by a prompt or by Explorer gets none on Windows.
// (Under Wine a child would otherwise share this program's console and its
// standard handles.) Arguments are passed on in double quotes, so they may
// hold spaces but no double quotes.

#include <windows.h>

#include <shellapi.h>

#include <cstring>
#include <string>

namespace {

// The buffer of the debugger-output protocol that debug viewers serve: a
// viewer signals DBWIN_BUFFER_READY, a program writes its process id and
// text here and signals DBWIN_DATA_READY.
struct DebugBuffer
{
    DWORD processId;
    char text[4096 - sizeof(DWORD)];
};

void writeOut(const char *text, size_t size)
{
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(size), &written, nullptr);
}

int fail(const char *why)
{
    const std::string line = std::string("windowsstart: ") + why + "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return 2;
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t **argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (!argv || argc < 3 || (std::wcscmp(argv[1], L"prompt") != 0 && std::wcscmp(argv[1], L"menu") != 0))
        return fail("usage: windowsstart prompt|menu PROGRAM [ARGUMENT...]");
    const bool fromMenu = std::wcscmp(argv[1], L"menu") == 0;
    std::wstring commandLine;
    for (int i = 2; i < argc; ++i)
        commandLine += (i > 2 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";

    HANDLE bufferReady = nullptr;
    HANDLE dataReady = nullptr;
    const DebugBuffer *buffer = nullptr;
    if (fromMenu) {
        // Explorer has no console: nor has this program from now on. Its
        // standard output, a file or a pipe, stays usable.
        ::FreeConsole();
        bufferReady = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
        dataReady = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
        const HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                    sizeof(DebugBuffer), L"DBWIN_BUFFER");
        if (!bufferReady || !dataReady || !mapping || ::GetLastError() == ERROR_ALREADY_EXISTS)
            return fail("cannot serve the debugger output (is another debug viewer running?)");
        buffer = static_cast<const DebugBuffer *>(::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(DebugBuffer)));
        if (!buffer)
            return fail("cannot map the debugger output's buffer");
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                          &startup, &process))
        return fail("cannot start the program");

    if (fromMenu) {
        ::SetEvent(bufferReady);
        // The lower index first: a text written just before the program
        // ended is read before its end is seen.
        const HANDLE events[] = {dataReady, process.hProcess};
        while (::WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0) {
            if (buffer->processId == process.dwProcessId)
                writeOut(buffer->text, strnlen(buffer->text, sizeof buffer->text));
            ::SetEvent(bufferReady);
        }
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process.hProcess, &exitCode);
    return static_cast<int>(exitCode);
}
