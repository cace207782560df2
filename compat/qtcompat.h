// SPDX-License-Identifier: MIT

#ifndef QTCOMPAT_H
#define QTCOMPAT_H

// The only place where the sources ask which Qt they are built with: what
// Qt 5.15 and Qt 6 spell differently, under one name.

#include <QProcess>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <utility>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QTextCodec>
#else
#include <QStringConverter>
#endif

namespace qtcompat {

// Decodes text in Qt's local 8-bit encoding, piece by piece: a character
// split between two pieces comes out whole with the second. For Windows,
// where that is the ANSI code page; on Unix Qt makes it UTF-8 whatever the
// locale says.
class LocalDecoder
{
public:
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    LocalDecoder()
        : decoder(QTextCodec::codecForLocale()->makeDecoder())
    {
    }
    QString decode(const char *data, qsizetype size)
    {
        return decoder->toUnicode(data, static_cast<int>(size));
    }

private:
    std::unique_ptr<QTextDecoder> decoder;
#else
    QString decode(const char *data, qsizetype size)
    {
        return decoder.decode(QByteArrayView(data, size));
    }

private:
    QStringDecoder decoder{QStringConverter::System};
#endif
};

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
