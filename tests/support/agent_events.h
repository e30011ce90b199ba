/*
 * Records the events an agent session emits, in order of arrival, and lets a test query them by
 * type or wait until enough have come.
 */
#pragma once
// Collects the events of an agent session for tests.
#include "services/agents/agent_session.h"
#include "support/spin.h"

#include <QList>
#include <QObject>

class EventLog : public QObject
{
public:
    explicit EventLog(AgentSession *session)
    {
        // With the log as context object, Qt drops the connection when the log is destroyed.
        connect(session, &AgentSession::agentEvent, this, [this](const AgentEvent &e) { events.append(e); });
    }

    template<class T>
    QList<T> all() const
    {
        QList<T> out;
        for (const AgentEvent &e : events)
            if (const T *t = std::get_if<T>(&e))
                out.append(*t);
        return out;
    }

    template<class T>
    int count() const
    {
        return int(all<T>().size());
    }

    template<class T>
    bool waitFor(int n = 1, int timeoutMs = 15000) const
    {
        // Counts from the start of the log, so events already received count too: to wait for a
        // second one, pass 2.
        return spinUntil([&] { return count<T>() >= n; }, timeoutMs);
    }

    QStringList names() const
    {
        QStringList out;
        for (const AgentEvent &e : events)
            out << agentEventName(e);
        return out;
    }

    QList<AgentEvent> events;
};
