#include "services/agents/agent_session.h"

#include "core/async.h"
#include "core/clock.h"

AgentSession::AgentSession(QString workingFolder, QObject *parent)
    : QObject(parent), _workingFolder(std::move(workingFolder))
{
    qRegisterMetaType<AgentEvent>();
}

AgentSession::~AgentSession() = default;

void AgentSession::emitEvent(AgentEvent event)
{
    // One queued call per batch (a read gives many lines), with this as its
    // context: dropped if the session is gone by then.
    _queued.append(std::move(event));
    if (_queued.size() > 1)
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            const QList<AgentEvent> batch = std::exchange(_queued, {});
            const CoGuard alive(this);
            for (const AgentEvent &e : batch) {
                Q_EMIT this->event(e);
                if (!alive)
                    return;
            }
        },
        Qt::QueuedConnection);
}

void AgentSession::journalLine(const QString &entry)
{
    journalLine(QLatin1StringView(), entry);
}

void AgentSession::journalLine(QLatin1StringView marker, QStringView text)
{
    // Agents print lines of megabytes; the journal keeps their start.
    const qsizetype room = journalEntryMax - marker.size();
    const bool cut = text.size() > room;
    // The wall-clock time, formatted once a second (agents print fast).
    static qint64 lastSecond = -1;
    static QString time;
    // Keyed by the local date and time, which are read without asking the
    // time zone again (unlike the epoch value).
    const QDateTime now = Clock::instance()->now();
    const qint64 second = now.date().toJulianDay() * 86400 + now.time().msecsSinceStartOfDay() / 1000;
    if (second != lastSecond) {
        lastSecond = second;
        time = now.time().toString(QStringLiteral("HH:mm:ss"));
    }
    QString line;
    line.reserve(time.size() + 1 + marker.size() + (cut ? room + 1 : text.size()));
    line.append(time).append(QLatin1Char(' ')).append(marker).append(cut ? text.first(room) : text);
    if (cut)
        line.append(QStringLiteral("…"));
    _journal.append(std::move(line));
    if (_journal.size() > journalMax)
        _journal.remove(0, _journal.size() - journalKeep);
}
