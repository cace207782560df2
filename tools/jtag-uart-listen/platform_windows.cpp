// SPDX-License-Identifier: MIT

#include "platform.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

// Brings in windows.h, after the socket declarations that must precede it.
#include <winsock2.h>

namespace {

std::function<void()> stopNow;

// Runs on a thread of the system's: the event loop does the stopping.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            stopNow();
            ::ExitProcess(STATUS_CONTROL_C_EXIT);
        },
        Qt::QueuedConnection);
    return TRUE;
}

} // namespace

void stopOnRequest(std::function<void()> stop)
{
    stopNow = std::move(stop);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool setReceiveBuffer(qintptr socket, int bytes, QString *error)
{
    if (::setsockopt(SOCKET(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&bytes), sizeof bytes) == 0)
        return true;
    *error = QStringLiteral("the system refused it (error %1)").arg(::WSAGetLastError());
    return false;
}

// A console's, a pipe's or a file's write waits here until it has room: one
// that fails is a failure.
bool waitForOutputRoom(int)
{
    return false;
}
