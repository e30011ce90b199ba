#pragma once
// A turn whose agent retries a model server that gives no answer at all:
// while it retries, the service's notice says that the server does not
// answer and what to do; a turn against the user's own server that gets
// no answer for `wait` is interrupted with the notice that it was stopped,
// and one that has not ended `settle` after that is stopped for good.
//
// Part of CodingEvents, living as long as its service; GUI thread only.
#include "services/agents/agent_event.h"

#include <QPointer>
#include <QString>

#include <chrono>

class AgentSession;
class ClockTimer;
class CodingService;

class CodingServerWatch
{
public:
    static constexpr std::chrono::seconds wait{75};
    static constexpr std::chrono::seconds settle{10};

    explicit CodingServerWatch(CodingService &service) : _svc(service) {}

    // Every event of the service's session, before the service handles it.
    void onEvent(AgentSession *session, const AgentEvent &event);

    // The notice of a turn stopped because the server at address did not answer.
    static QString stoppedText(const QString &address);

private:
    void follow(AgentSession *session);
    void clearShown();
    void arm(std::chrono::milliseconds delay);
    void fire();

    CodingService &_svc;
    QPointer<AgentSession> _session;
    QString _address;
    QString _shown; // the retry notice this watch put up
    bool _ending = false;
    ClockTimer *_timer = nullptr;
};
