// SPDX-License-Identifier: MIT

#include "fakejtagatlantic.h"

#include "my_jtag_atlantic.h"

// Stands in for the link library's five functions in the tests. Each call is recorded as a
// fake::Call in fake::calls and answered from the globals in fakejtagatlantic.h, which reset()
// restores between tests. Opens hand out handles from a fixed pool, numbered from 1 in the order
// they open, so fake::handle(n) names the handle a test should expect from its n-th open.
struct JTAGATLANTIC
{
    int number;
};

namespace {
// Index 0 is never handed out by an open, since opens count from 1.
JTAGATLANTIC pool[256];
// Opens so far; reset() sets it back to 0 so that a test's first open gets handle(1) again.
int opened = 0;

fake::Call callTo(const char *function, JTAGATLANTIC *handle = nullptr)
{
    fake::Call call;
    call.function = function;
    call.handle = handle;
    return call;
}
} // namespace

JTAGATLANTIC *fake::handle(int n)
{
    pool[n].number = n;
    return &pool[n];
}

QList<fake::Call> fake::callsTo(const QByteArray &function)
{
    QList<Call> matching;
    for (const Call &call : std::as_const(calls))
        if (call.function == function)
            matching.append(call);
    return matching;
}

QList<QByteArray> fake::writtenBytes()
{
    QList<QByteArray> bytes;
    for (const Call &call : callsTo("write"))
        bytes.append(call.bytes);
    return bytes;
}

void fake::reset()
{
    calls.clear();
    openSucceeds = true;
    flushResult = 0;
    writeResults.clear();
    errorCode = 0;
    writesMade = 0;
    opened = 0;
}

JTAGATLANTIC *jtagatlantic_open(const char *cable, int device, int instance, const char *application)
{
    fake::Call call = callTo("open");
    call.numbers = {device, instance};
    // True only when both texts are null; one null text leaves it false.
    call.textsNull = !cable && !application;
    if (fake::openSucceeds)
        call.handle = fake::handle(++opened);
    fake::calls.append(call);
    return call.handle;
}

int jtagatlantic_flush(JTAGATLANTIC *handle)
{
    fake::calls.append(callTo("flush", handle));
    return fake::flushResult;
}

int jtagatlantic_write(JTAGATLANTIC *handle, const char *data, unsigned int count)
{
    fake::Call call = callTo("write", handle);
    call.bytes = QByteArray(data, count);
    fake::calls.append(call);
    ++fake::writesMade;
    // Each scripted result is used once, in order: with writeResults {3, -1} the first write
    // returns 3, the second -1, and later ones their whole count.
    return fake::writeResults.isEmpty() ? int(count) : fake::writeResults.takeFirst();
}

JATL_ERROR jtagatlantic_get_error(const char **other_info)
{
    fake::Call call = callTo("get_error");
    call.infoPlace = other_info;
    fake::calls.append(call);
    *other_info = "scripted failure";
    return static_cast<JATL_ERROR>(fake::errorCode);
}

void jtagatlantic_close(JTAGATLANTIC *handle)
{
    fake::calls.append(callTo("close", handle));
}
