/*
 * Answers two questions through the port's virtual members: whether an agent is signed in, and
 * which one waits first.
 */
#include "services/ports/agent_setup.h"

#include <QPointer>

NOLVA_PORT(AgentSetupPort, "agent_setup");

QCoro::Task<std::optional<AgentSignIn>> AgentSetupPort::quickSignIn(QString agent)
{
    QPointer<AgentSetupPort> port = Ports::get<AgentSetupPort>();
    // Tested before checkSignIn(), so no check starts beside work already running.
    if (!port || port->busy(agent))
        co_return std::nullopt;
    auto checking = port->checkSignIn(agent);
    AgentSignIn signIn = co_await std::move(checking);
    co_return signIn;
}

QString AgentSetupPort::waitingAgent() const
{
    const QList<AgentAttention> waiting = attention();
    return waiting.isEmpty() ? QString() : waiting.first().agent;
}
