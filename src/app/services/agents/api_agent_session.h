#pragma once
// The program's own coding agent: holds the conversation itself and talks
// to a chat model over the chat-completions protocol, running the tools the
// model calls in the project folder until it answers without one.
#include "services/agents/agent_session.h"
#include "services/agents/agent_tools.h"
#include "services/agents/remote_model.h"
#include "services/ai_log/ai_log.h"

#include <QHash>
#include <QJsonArray>
#include <QPointer>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

// A one-shot yes/no answer to a permission question.
class PermissionAnswer : public QObject
{
    Q_OBJECT
public:
    void answer(bool allow)
    {
        if (_done)
            return;
        _done = true;
        _allow = allow;
        Q_EMIT answered();
    }
    bool done() const { return _done; }
    bool allowed() const { return _allow; }

Q_SIGNALS:
    void answered();

private:
    bool _done = false;
    bool _allow = false;
};

// Runs no process: it implements the session interface by itself.
class ApiAgentSession : public AgentSession
{
    Q_OBJECT
public:
    static constexpr int maxRounds = 60;

    ApiAgentSession(bool permissionsGranted, RemoteConn conn, QString workingFolder, bool commands = true,
                    QString projectId = {}, QObject *parent = nullptr);
    ~ApiAgentSession() override;

    QCoro::Task<void> start() override;
    QCoro::Task<void> send(QString text) override;
    QCoro::Task<void> interrupt() override;
    void respondPermission(const AgentPermissionRequest &request, bool allow, const QString &denyMessage = {},
                           std::optional<QJsonObject> updatedInput = std::nullopt) override;
    QCoro::Task<void> stop() override;
    bool alive() const override { return _alive; }
    std::optional<qint64> pid() const override { return std::nullopt; }
    QString logSource() const override { return _conn.logName(); }

    // The command text of the session interface.
    QString command() const { return QStringLiteral("api-agent"); }
    const QJsonArray &messages() const { return _messages; }
    QString systemPrompt() const;
    // Limit of one whole model exchange (not of silence), changeable by tests.
    static int requestTimeoutMs;

Q_SIGNALS:
    void turnFinished();

private:
    QCoro::Task<void> runTurn();
    QCoro::Task<QJsonObject> askModel();
    QCoro::Task<QString> execute(QString name, QJsonObject arguments);
    void logNewMessages();
    void log(AiLogKind kind, const QString &title, const QString &text, const QString &meta = {});
    ApiAgentTools &tools();

    bool _commands;
    QString _projectId;
    bool _permissionsGranted;
    RemoteConn _conn;
    QJsonArray _messages;
    QHash<QString, std::shared_ptr<PermissionAnswer>> _pending;
    std::unique_ptr<ApiAgentTools> _tools;
    QPointer<QNetworkReply> _reply;
    bool _alive = false;
    bool _stopped = false;
    int _permissionCount = 0;
    int _loggedCount = 0;
    int _requestCount = 0;
    qint64 _promptTokens = 0;
    qint64 _completionTokens = 0;
    qint64 _modelTimeMs = 0;
};
