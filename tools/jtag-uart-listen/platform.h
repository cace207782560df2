// SPDX-License-Identifier: MIT

#ifndef PLATFORM_H
#define PLATFORM_H

// What the emulated board asks of the system, one file for each
// (platform_unix.cpp, platform_windows.cpp).

#include <QString>
#include <QtGlobal>

#include <functional>

// Calls `stop` from the event loop when the process is asked to end (SIGTERM
// or SIGINT; Ctrl+C or Ctrl+Break on Windows), then ends the process as the
// request itself would have.
void stopOnRequest(std::function<void()> stop);

// Sets the kernel's receive buffer of a listening socket to `bytes`; the
// connections that it accepts inherit it. False, with the reason, when the
// system refuses.
bool setReceiveBuffer(qintptr socket, int bytes, QString *error);

// Called right after a write to the output `fd` failed, before anything else
// can change the system's error: when the output only had no room, being in
// non-blocking mode, waits until it has some and returns true. False for a
// failure.
bool waitForOutputRoom(int fd);

#endif // PLATFORM_H
