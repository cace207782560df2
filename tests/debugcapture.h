// SPDX-License-Identifier: MIT

#ifndef DEBUGCAPTURE_H
#define DEBUGCAPTURE_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the debug messages written while it lives, each exactly as given;
// or, given a logging category, every message of that category.
class DebugCapture
{
public:
    explicit DebugCapture(const char *category = nullptr)
        : category(category)
    {
        active = this;
        previous = qInstallMessageHandler(&DebugCapture::handle);
    }
    ~DebugCapture()
    {
        qInstallMessageHandler(previous);
        active = nullptr;
    }
    DebugCapture(const DebugCapture &) = delete;
    DebugCapture &operator=(const DebugCapture &) = delete;

    QStringList messages;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        const bool wanted = active->category ? qstrcmp(context.category, active->category) == 0 : type == QtDebugMsg;
        if (wanted)
            active->messages.append(message);
        else
            active->previous(type, context, message);
    }

    static inline DebugCapture *active = nullptr;
    const char *category;
    QtMessageHandler previous = nullptr;
};

#endif // DEBUGCAPTURE_H
