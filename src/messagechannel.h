// SPDX-License-Identifier: MIT

#ifndef MESSAGECHANNEL_H
#define MESSAGECHANNEL_H

#include <QtGlobal>

// Sends the debug output, with the link library's messages, where the user
// can read it. On Unix Qt's own handler writes it to standard error. On
// Windows the tool is a windowed program, which has no console of its own,
// and then Qt hands every message to the debugger's output, even when
// standard error was redirected: there installMessageChannel() writes each
// message to standard error when the tool was given one (2> log.txt), else
// to the console of the prompt that started it, else to the debugger's
// output (OutputDebugString), which a debug viewer shows. Called before the
// application object, so that Qt's own start-up messages go the same way.
#ifdef Q_OS_WIN
void installMessageChannel();
#else
inline void installMessageChannel()
{
}
#endif

#endif // MESSAGECHANNEL_H
