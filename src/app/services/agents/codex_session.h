#pragma once
// The chat session with Codex: one "codex exec" process per message, which
// reads the message on standard input, prints JSON event lines and exits at
// the end of the turn. Later turns resume the thread of the first.
#include "services/agents/terminal_agent_session.h"

#include "core/clock.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <optional>

class CodexAgentSession : public TerminalAgentSession
{
    Q_OBJECT
public:
    // How long a process may linger after its turn ended.
    static constexpr std::chrono::milliseconds settle{10000};
    static constexpr std::chrono::milliseconds interruptGrace{10000};

    CodexAgentSession(QString effort, QMap<QString, QString> env, QString exe, QString model, QString sessionId,
                      QString workDir, QObject *parent = nullptr);
    ~CodexAgentSession() override;

    QCoro::Task<void> start() override;
    QCoro::Task<void> send(QString text) override;
    QCoro::Task<void> interrupt() override;
    QCoro::Task<void> stop() override;
    bool alive() const override { return _alive; }
    std::optional<qint64> pid() const override;
    QString logSource() const override { return QStringLiteral("Codex"); }

    QString exe() const { return _exe; }
    QString model() const { return _model; }
    QString effort() const { return _effort; }
    QString threadId() const { return _threadId; }
    QString lastError() const { return _lastError; }
    QString traceTickId() const { return _traceTickId; }
    void setTraceTickId(const QString &id) { _traceTickId = id; }
    // Open collaborator jobs as {"agentId", "description"}, in start order.
    QList<QMap<QString, QString>> collaborators() const;
    // Explanation of a turn's exit code; "" for 0.
    QString exitText(int code) const;

private:
    void onLine(ChildProcess *child, const QString &line);
    void onErr(const QString &line);
    void onItem(const QJsonObject &item, bool started);
    void trackCollaborator(const QJsonObject &item);
    void ended(ChildProcess *child, bool ok);
    void onExit(SessionProcess::Ending ending);
    void loginExpired(const QString &text);
    void phase(const QString &name, const std::optional<QString> &command = std::nullopt,
               std::optional<int> exitCode = std::nullopt, std::optional<qint64> ms = std::nullopt);

    QString _exe, _model, _effort;
    QString _threadId;
    bool _alive = false;
    std::optional<bool> _turnOk;
    QString _lastError;
    QString _traceTickId;
    std::optional<Stopwatch> _turnClock;
    QHash<QString, qint64> _commandStarts;
    bool _firstEventSeen = false;
    bool _loginReported = false;
    QList<QPair<QString, QMap<QString, QString>>> _collaborators;
};
