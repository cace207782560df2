// SPDX-License-Identifier: MIT

#ifndef QTCOMPAT_H
#define QTCOMPAT_H

// The only place where the sources ask which Qt they are built with: what
// Qt 5.15 and Qt 6 spell differently, under one name.

#include <QProcess>
#include <QTextStream>
#include <QtGlobal>

#include <functional>
#include <utility>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QTextCodec>
#else
#include <QStringConverter>
#endif

namespace qtcompat {

// Reads a text stream in the machine's own encoding, unless a byte-order mark
// says otherwise.
inline void useSystemEncoding(QTextStream &stream)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    stream.setCodec(QTextCodec::codecForLocale());
#else
    stream.setEncoding(QStringConverter::System);
#endif
}

#if defined(Q_OS_UNIX) && QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
// A process that runs a function in the child between fork and exec, as Qt 6's
// QProcess::setChildProcessModifier does.
class Process : public QProcess
{
public:
    void setChildProcessModifier(std::function<void()> modifier) { m_modifier = std::move(modifier); }

protected:
    void setupChildProcess() override
    {
        if (m_modifier)
            m_modifier();
    }

private:
    std::function<void()> m_modifier;
};
#else
using Process = QProcess;
#endif

} // namespace qtcompat

#endif // QTCOMPAT_H
