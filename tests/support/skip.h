#pragma once
// SKIP_IF_REASON(reason): skips the test function it is written in when
// `reason` (a QString) is not empty. A macro because QSKIP returns from the
// function it stands in: called from a helper it would skip nothing, and the
// test would go on without what it needs.
#include <QString>
#include <QTest>

#define SKIP_IF_REASON(reason)                                                                                         \
    do {                                                                                                               \
        const QString skipReason_ = (reason);                                                                          \
        if (!skipReason_.isEmpty())                                                                                    \
            QSKIP(qPrintable(skipReason_));                                                                            \
    } while (false)
