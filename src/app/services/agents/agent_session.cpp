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
                Q_EMIT this->agentEvent(e);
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

const QString &AgentSession::journalTime() const
{
    // The wall-clock time, formatted once a second (agents print fast):
    // the epoch second is read without the time zone, the local time only
    // when it changes.
    static qint64 lastSecond = std::numeric_limits<qint64>::min();
    static QString time;
    const qint64 ms = Clock::instance()->nowMs();
    const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (second != lastSecond) {
        lastSecond = second;
        time = Clock::instance()->now().time().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ');
    }
    return time;
}

// Agents print lines of megabytes; the journal keeps their start.
void AgentSession::journalLine(QLatin1StringView marker, QStringView text)
{
    const qsizetype room = journalEntryMax - marker.size();
    const bool cut = text.size() > room;
    const QString &time = journalTime();
    QString line;
    line.reserve(time.size() + marker.size() + (cut ? room + 1 : text.size()));
    line.append(time).append(marker).append(cut ? text.first(room) : text);
    if (cut)
        line.append(QStringLiteral("…"));
    journalAppend({std::move(line), {}, 0});
}

void AgentSession::journalLine(QLatin1StringView marker, const QByteArray &line)
{
    const qsizetype room = journalEntryMax - marker.size();
    // Each byte gives at most one UTF-16 unit and every three at least one:
    // a longer line is cut for sure, and its start decodes the same alone.
    if (line.size() > 3 * (room + 1))
        return journalLine(marker, QString::fromUtf8(line.first(3 * (room + 1))));
    journalAppend({journalPrefix(marker), line, room});
}

const QString &AgentSession::journalPrefix(QLatin1StringView marker)
{
    const QString &time = journalTime();
    // A new time text is a new allocation while the old one is held here.
    if (time.constData() != _prefixTime.constData() || marker != _prefixMarker || _prefix.isNull()) {
        _prefixTime = time;
        _prefixMarker = marker;
        _prefix = time + marker;
    }
    return _prefix;
}

void AgentSession::journalAppend(JournalEntry entry)
{
    _journal.append(std::move(entry));
    if (_journal.size() > journalMax)
        _journal.remove(0, _journal.size() - journalKeep);
}

QStringList AgentSession::journal() const
{
    QStringList out;
    out.reserve(_journal.size());
    for (const JournalEntry &entry : _journal) {
        if (entry.bytes.isNull()) {
            out.append(entry.text);
            continue;
        }
        const QString text = QString::fromUtf8(entry.bytes);
        const bool cut = text.size() > entry.room;
        QString line = entry.text;
        line.append(cut ? QStringView(text).first(entry.room) : QStringView(text));
        if (cut)
            line.append(QStringLiteral("…"));
        out.append(std::move(line));
    }
    return out;
}
