#include "services/agents/agent_session.h"

#include "core/async.h"
#include "core/clock.h"

#include <limits>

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
    // The wall-clock time, formatted once a second (agents print fast):
    // the epoch second is read without the time zone, the local time only
    // when it changes.
    static qint64 lastSecond = std::numeric_limits<qint64>::min();
    static QString time;
    const qint64 ms = Clock::instance()->nowMs();
    const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (second != lastSecond) {
        lastSecond = second;
        time = Clock::instance()->now().time().toString(QStringLiteral("HH:mm:ss"));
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
