/*
 * Implements CodingExpress in memory, so that coding-chat tests can run without a real build.
 * Calls that report something append to public lists, and a test reads these afterwards to see
 * what was reported and in which order. The remaining queries give fixed, neutral answers, and the
 * coroutines finish without suspending.
 */
#pragma once
// The express build as the coding chats meet it, for tests: a pause flag
// the test sets, the action cards and turn ends it records.
#include "services/coding/coding_chat.h"
#include "services/coding/coding_hooks.h"

#include <QStringList>

class ExpressStandIn : public CodingExpress
{
public:
    bool paused(const QString &) const override { return pausedNow; }
    QCoro::Task<void> setPaused(Project, bool on) override
    {
        // One flag serves all projects, since the project argument is ignored here and in
        // paused().
        pausedNow = on;
        co_return;
    }
    void turnDone(const QString &, const CodingChat &chat, const QString &) override { turnsDone << chat.id; }
    bool usesHelperTicks(const QString &) const override { return false; }
    int version(const QString &) const override { return 0; }
    QJsonObject retryCheckpoint(const QString &, const QString &) const override { return {}; }
    void reportAction(const QString &, const QString &source, const QString &title, const QString &, const QString &,
                      int, const QJsonObject &) override
    {
        // Source "git" and title "Push" are kept as "git: Push"; the other arguments are dropped.
        cards << source + QStringLiteral(": ") + title;
    }
    void resolveAction(const QString &, const QString &source) override { resolved << source; }
    bool permissionsGranted(const QString &) const override { return false; }
    QJsonObject limitCheckpoint(const QString &, const QString &) const override { return {}; }
    QCoro::Task<ResumeDelivery> prepareLimitContinuation(ContinuationPtr) override { co_return ResumeDelivery::gone; }
    AgentTune agentTune(const QString &) const override { return {}; }
    QCoro::Task<void> resume(Project, int) override { co_return; }

    bool pausedNow = false;
    QStringList turnsDone;
    QStringList cards;
    QStringList resolved;
};
