#pragma once
// Which kinds of AI work the service's model does and which the agent on
// this computer does, with which agent, and the routing headers of every
// service request. Stateless: every answer is read from the settings store
// and the account's express flag at the moment of the call.
#include "services/api/api_routing_hook.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>

class AiRouting
{
public:
    // Keys of the service works (13), and of the folder works, in table order.
    static QStringList platformKeys();
    static QStringList helperKeys();

    static bool express();
    // "docs_engine" is "local": all AI work goes to the user's own agent.
    static bool localOnly();
    // The service works the local agent does.
    static QSet<QString> local();
    static bool isLocal(const QString &key);
    static bool anyLocal();
    // A folder work goes to the built-in agent over the service's model.
    static bool nolva(const QString &work);
    // The engine id of the agent that does a work.
    static QString agentFor(const QString &work);
    static QString mockupEngine(const QString &work);
    // The local agent program a work needs on an express account ("" none).
    static QString needsAgent(const QString &work);
    static bool needsClaude(const QString &work);

    // "X-Nolva-AI", "X-Nolva-Device" and, unless every service work is
    // local, "X-Nolva-AI-Local"; none while nothing is local.
    static ApiHeaderList headers(const QString &deviceId);

    static QString missingText(const QString &agent);
    static QString missingAgentIn(const QString &text);
    static QString loginAgentIn(const QString &text);

    static QString claudeLoginText();
    // The same for a Claude Code that has never signed in on this computer.
    static QString claudeFirstLoginText();
    static QString codexLoginText();
};

// The agent a piece of work needs is not installed or not configured.
class AgentMissingException : public std::exception
{
public:
    explicit AgentMissingException(QString agent);
    QString agent() const { return _agent; }
    // The missing text of the agent.
    QString text() const;
    const char *what() const noexcept override { return _what.constData(); }

private:
    QString _agent;
    QByteArray _what;
};
