/*
 * Sifts a list of notifications by type, read state, id, age and link, in that order, and starts
 * the registered handler with the id captured from the link. The seen ids live in the single
 * instance, so they carry over from one list to the next. resetForTests() drops them together with
 * the handler.
 */
#include "services/notices/standup_calls.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/test_resets.h"
#include "models/json_read.h"

#include <QRegularExpression>

namespace {
StandupCalls *gInstance = nullptr;
constexpr qint64 kFreshSeconds = 600;
} // namespace

StandupCalls *StandupCalls::instance()
{
    if (!gInstance) {
        gInstance = new StandupCalls();
        TestResets::add(QStringLiteral("StandupCalls"), &StandupCalls::resetForTests);
    }
    return gInstance;
}

void StandupCalls::resetForTests()
{
    delete gInstance;
    gInstance = nullptr;
}

void StandupCalls::check(const QList<QJsonObject> &items)
{
    static const QRegularExpression link(QStringLiteral("^/standup/m/([0-9a-fA-F-]{36})$"));
    const QDateTime now = Clock::instance()->now();
    for (const QJsonObject &item : items) {
        if (json_read::text(item.value(QStringLiteral("type"))) != QLatin1String("standup.live"))
            continue;
        const QJsonValue readAt = item.value(QStringLiteral("read_at"));
        if (!readAt.isUndefined() && !readAt.isNull())
            continue;
        const QString id = json_read::text(item.value(QStringLiteral("id")));
        if (id.isEmpty() || _seen.contains(id))
            continue;
        // Recorded before the age, link and handler tests, so a notification that fails one of
        // them is not tried again when a later list repeats it.
        _seen.insert(id);
        const QDateTime created = json_read::dateTime(item.value(QStringLiteral("created_at")));
        // An age of exactly 600000 ms passes and 600001 ms does not; a creation time ahead of the
        // clock gives a negative age and passes.
        if (!created.isValid() || created.msecsTo(now) > kFreshSeconds * 1000)
            continue;
        const QRegularExpressionMatch match = link.match(json_read::text(item.value(QStringLiteral("link"))));
        if (!match.hasMatch() || !_handler)
            continue;
        detach(_handler(match.captured(1)), nullptr, QStringLiteral("live stand-up"));
    }
}

QCoro::Task<void> openStandupCall(QString meetingId)
{
    Q_UNUSED(meetingId);
    co_return;
}
