#pragma once
// The chat session with Kimi Code: one persistent process fed with JSON
// lines when the binary takes them, else one print-mode process per message.
#include "services/agents/kimi_cli.h"
#include "services/agents/terminal_agent_session.h"

class KimiAgentSession : public TerminalAgentSession
{
    Q_OBJECT
public:
    // A per-turn message longer than this goes through the message file.
    static constexpr qsizetype messageFileAbove = 8000;
    static constexpr std::chrono::milliseconds interruptGrace{10000};
    static QString messageFileName() { return QStringLiteral(".nolva-message.md"); }

    KimiAgentSession(QMap<QString, QString> env, QString exe, QString model, QString sessionId, QString workDir,
                     QObject *parent = nullptr);
    ~KimiAgentSession() override;

    QCoro::Task<void> start() override;
    QCoro::Task<void> send(QString text) override;
    QCoro::Task<void> interrupt() override;
    QCoro::Task<void> stop() override;
    bool alive() const override;
    std::optional<qint64> pid() const override;
    QString logSource() const override { return QStringLiteral("Kimi"); }

    QString exe() const { return _exe; }
    QString model() const { return _model; }
    QString kimiSession() const { return _kimiSession; }
    bool continueLast() const { return _continueLast; }
    KimiCaps caps() const { return _caps; }
    bool persistent() const { return _caps.inputFormat; }

private:
    QCoro::Task<ChildProcess *> spawn(QStringList args, quint64 ticket);
    void onLine(const QString &line);
    void onErr(const QString &line);
    void sessionSeen(const QString &id);
    void onExit(SessionProcess::Ending ending);
    void dropMessageFile();

    QString _exe, _model;
    QString _kimiSession;
    bool _continueLast = false;
    KimiCaps _caps;
    bool _alive = false;
};
