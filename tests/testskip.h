// SPDX-License-Identifier: MIT

#ifndef TESTSKIP_H
#define TESTSKIP_H

#include <QByteArray>
#include <QTest>
#include <QtGlobal>

namespace testskip {

// CI's install puts in place everything that the tests need, so there a test
// that cannot run shows a broken install.
inline bool underCi()
{
    return qgetenv("CI") == "true";
}

} // namespace testskip

// Use in place of QSKIP: a test that cannot run here says why and is skipped,
// except under CI (CI=true), where it fails with that reason.
#define SKIP_OR_FAIL_UNDER_CI(reason)                                                                                  \
    do {                                                                                                               \
        if (testskip::underCi())                                                                                       \
            QFAIL(QByteArray(QByteArray("cannot run under CI=true: ") + (reason)).constData());                        \
        QSKIP(reason);                                                                                                 \
    } while (false)

#endif // TESTSKIP_H
