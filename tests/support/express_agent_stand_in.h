#pragma once
// A scripted agent behind the express build's agent interface: chats kept
// in memory, and steps chosen by the text of the message it receives that
// act on its working folder like a real agent (write PLAN.md, status.json,
// REPORT.md; run a shell command such as git commit). A turn is busy while
// its steps run, or until finishTurn() when the step holds it; its end is
// signalled with turnEnded(chat id). Everything it was asked is recorded.
#include "services/express_build/express_agent.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

struct ScriptedAction
{
    QString file; // relative to the folder; written with `content`
    QByteArray content;
    QString command; // else: run with bash -c in the folder
};

struct ScriptedStep
{
    QString when; // a part of the message text; empty matches any
    QList<ScriptedAction> actions;
    bool hold = false; // stays busy until finishTurn()
};

struct ScriptedSend
{
    QString text;
    QString label;
    QString reason;
    QString chat;
};

class ScriptedExpressAgent : public ExpressAgent
{
    Q_OBJECT
public:
    explicit ScriptedExpressAgent(QString folder, QObject *parent = nullptr);

    // Installs a provider that gives this agent for the main lane and, in a
    // team build, `lanes(id)` for a helper lane (none without it).
    void installAsMain(std::function<ScriptedExpressAgent *(const QString &lane)> lanes = {});

    QString folder;
    QList<ScriptedStep> steps;
    QList<Chat> chatList;
    QString current;
    QList<ScriptedSend> sent;
    QList<bool> stops; // the `fresh` flag of each stop
    int interrupts = 0;
    bool interruptEndsTurn = true;
    bool isBusy = false;
    bool live = false;
    QDateTime activity;
    qint64 tokens = 0;
    bool isHalted = false;
    QString limit;
    QString noticeText;
    std::optional<QDateTime> reset;
    bool helperTicks = true;
    QString expiredAgent;
    bool byHand = false;
    QString laneTitle;
    bool resumable = false;
    bool refuseSend = false;             // the message never reaches the agent
    std::function<void()> afterDelivery; // runs right after the sender's `delivered`
    QStringList phases;
    QList<QJsonObject> checks;
    QStringList actions; // title|command|detail

    // Ends a held turn (or a busy state set by hand); `signal`: as a turn's end.
    void finishTurn(bool signal = true);

    QCoro::Task<void> load() override;
    QList<Chat> chats() const override { return chatList; }
    QCoro::Task<Chat> newChat(QString title, QString kind) override;
    QCoro::Task<void> switchTo(QString chatId) override;
    QCoro::Task<void> send(QString text, QString label, QString reason, std::function<void()> delivered) override;
    QCoro::Task<void> stop(bool fresh) override;
    QCoro::Task<void> interrupt() override;
    bool busy() const override { return isBusy; }
    bool hasLiveSession() const override { return live; }
    std::optional<Chat> sessionChat() const override;
    QDateTime lastActivity() const override { return activity; }
    qint64 usageTokens() const override { return tokens; }
    bool halted() const override { return isHalted; }
    QString limitNote() const override { return limit; }
    QString notice() const override { return noticeText; }
    std::optional<QDateTime> retryAfter() const override { return reset; }
    QString loginExpiredAgent() const override { return expiredAgent; }
    bool stoppedByHand() const override { return byHand; }
    bool tickedByHelper() const override { return helperTicks; }
    void setLane(const QString &title, const QString &laneFolder) override
    {
        laneTitle = title;
        folder = laneFolder;
    }
    bool canResumeExpressContext() const override { return resumable; }
    void logTickPhase(const QString &phase, const QString &detail,
                      std::optional<std::chrono::milliseconds> elapsed) override;
    void logTickChecks(const QJsonObject &status) override { checks.append(status); }
    void reportExpressAction(const QString &title, const QString &command, const QString &detail) override
    {
        actions.append(title + u'|' + command + u'|' + detail);
    }

    // Start, stop and resume of a build.
    std::optional<qint64> pid;
    QString limitWho;
    int haltsCleared = 0;
    int limitsCleared = 0;
    int autoStops = 0;
    QStringList skillFolders;
    std::optional<qint64> sessionPid() const override { return pid; }
    QString limitAgent() const override { return limit.isEmpty() ? QString() : limitWho; }
    void clearHalt() override
    {
        ++haltsCleared;
        isHalted = false;
        expiredAgent.clear();
        byHand = false;
    }
    void clearLimit() override
    {
        ++limitsCleared;
        limit.clear();
        reset.reset();
    }
    void stopAuto() override { ++autoStops; }
    QCoro::Task<void> ensureSkills(QString skillFolder) override
    {
        skillFolders.append(skillFolder);
        co_return;
    }

Q_SIGNALS:
    void turnEnded(const QString &chatId);

private:
    QCoro::Task<void> runTurn(ScriptedStep step, QString chat);
    int _made = 0;
    QString _turnChat;
};
