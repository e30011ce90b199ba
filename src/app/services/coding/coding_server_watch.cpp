/*
 * Turns the events of a session into a deadline for a silent model server. onEvent first ties the
 * state to the session that sent the event, then arms the timer on an unanswered request and
 * disarms it on a sign of progress. fire() has two stages told apart by _ending: the first
 * interrupts the turn and arms the timer again, the second stops the session.
 */
#include "services/coding/coding_server_watch.h"

#include "core/async.h"
#include "core/clock.h"
#include "services/agents/agent_session.h"
#include "services/agents/terminal_agent_session.h"
#include "services/coding/coding_service.h"

QString CodingServerWatch::stoppedText(const QString &address)
{
    return QStringLiteral("Сервер модели ") + address + QStringLiteral(" не отвечает, ход остановлен. ")
        + TerminalAgentSession::serverAdvice();
}

void CodingServerWatch::follow(AgentSession *session)
{
    if (session == _session)
        return;
    if (_timer)
        _timer->stop();
    _session = session;
    _address.clear();
    _ending = false;
}

void CodingServerWatch::clearShown()
{
    // Compares the text, so a notice put up by someone else meanwhile stays.
    if (!_shown.isEmpty() && _svc.notice() == _shown)
        _svc.setNotice(QString());
    _shown.clear();
}

void CodingServerWatch::arm(std::chrono::milliseconds delay)
{
    if (!_timer) {
        _timer = new ClockTimer(&_svc);
        _timer->setSingleShot(true);
        QObject::connect(_timer, &ClockTimer::timeout, &_svc, [this] { fire(); });
    }
    _timer->start(delay);
}

void CodingServerWatch::onEvent(AgentSession *session, const AgentEvent &event)
{
    follow(session);
    // These two events say nothing about whether the server answers, so they neither arm nor
    // disarm the timer.
    if (std::holds_alternative<AgentSessionId>(event) || std::holds_alternative<AgentModelName>(event))
        return;
    if (std::holds_alternative<AgentStatus>(event)) {
        const auto retry = session ? session->unansweredServer() : std::nullopt;
        if (!retry || _ending)
            return;
        const QString text = TerminalAgentSession::serverRetryText(*retry);
        // Another notice of the turn (a refused send) is not covered up.
        if (_svc.notice().isEmpty() || _svc.notice() == _shown) {
            _shown = text;
            _svc.setNotice(text);
        }
        // A running timer is not restarted, so the wait counts from the first retry: with retries
        // at 0, 20 and 40 seconds it still fires at 75. Without an address there is a notice but
        // no deadline.
        if (!retry->address.isEmpty() && !(_timer && _timer->isActive())) {
            _address = retry->address;
            arm(wait);
        }
        return;
    }
    const bool ended = std::holds_alternative<AgentTurnDone>(event) || std::holds_alternative<AgentExited>(event);
    // After the interrupt only the end of the turn cancels the second stage.
    if (_ending && !ended)
        return;
    // The model answered, or the turn is over.
    if (_timer)
        _timer->stop();
    _ending = false;
    clearShown();
}

void CodingServerWatch::fire()
{
    // The timer may fire after the turn ended or the session was replaced.
    if (!_session || _session != _svc.session() || !_svc.busy())
        return;
    if (!_ending) {
        if (!_session->unansweredServer())
            return;
        const QString text = stoppedText(_address);
        _ending = true;
        // Forgotten so that clearShown does not wipe the stop notice when the turn ends.
        _shown.clear();
        _svc.autoStop(text, true);
        _svc.setNotice(text);
        detach(_svc.interrupt(), &_svc, QStringLiteral("interrupt of a turn without a model server"));
        arm(settle);
        return;
    }
    // The agent did not end the turn on the interrupt.
    _ending = false;
    detach(_svc.stop(), &_svc, QStringLiteral("stop of a turn without a model server"));
}
