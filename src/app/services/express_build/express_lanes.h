#pragma once
// A build in team mode: the main agent's task and one state per helper
// lane, kept in lanes.json of the express folder so that a restarted
// program continues where the agents stopped; the folders of the lanes'
// git worktrees (the sibling "<folder>.lanes"), the lines of the shared git
// exclude file that keep the lanes' own files out of git, and the lanes'
// git runner. Owned by its ExpressBuild. GUI thread only.
#include "services/express_build/express_git.h"
#include "services/express_build/express_lane_records.h"
#include "services/express_build/express_plan.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class ExpressAgent;
class ExpressBuild;

// One helper lane.
class LaneAgent
{
public:
    QString id;
    QString title;
    QString contextRevision;                // kit revision of the last full lane context
    QString contextChat;                    // the chat it was given in
    QString item;                           // the item it works on
    QStringList done;                       // items finished with a commit, in order
    QList<QPair<QString, QString>> ready;   // item -> the lane's commit, waiting to be merged
    QList<QPair<QString, QString>> blocked; // item -> reason
    QString state = QStringLiteral("idle");
    QString stuck;
    int reminders = 0;
    QList<QJsonObject> questions;

    QJsonObject toJson() const;
    void restore(const QJsonObject &stored);
};

class ExpressLanes
{
public:
    explicit ExpressLanes(ExpressBuild *build);
    ~ExpressLanes();
    ExpressLanes(const ExpressLanes &) = delete;
    ExpressLanes &operator=(const ExpressLanes &) = delete;

    ExpressBuild *build() const { return _build; }

    // The lanes in order of first appearance.
    std::vector<std::unique_ptr<LaneAgent>> laneAgents;
    QString task;                        // "", "plan", "merge", "finish" or "item:" + an item number
    QList<QPair<QString, QString>> sent; // (lane id, item) named in the last merge
    int reminders = 0;
    QString state = QStringLiteral("idle");
    QString note;
    LanePlan plan;
    bool ticking = false;
    bool loaded = false;
    bool excluded = false;

    // Loads the stored state once, then writes lanes.json (through
    // "lanes.json.tmp" and a rename). Errors leave the file as it was.
    void save();
    // Reads lanes.json once; a missing, broken or other version's file
    // starts the lanes empty.
    void load();
    QString stateFile() const;
    // The lane's state, made on first use.
    LaneAgent *agent(const QString &id, const QString &title);
    LaneAgent *find(const QString &id) const;

    QString laneDir(const QString &id) const;
    static QString lanesRoot(const QString &folder);
    // A lane id of the plan's form: [a-z0-9][a-z0-9_-]* (it names folders,
    // branches and chat folders).
    static bool laneId(const QString &id);

    // The exclude lines, once per object, before the plan is written.
    QCoro::Task<void> prepareForPlan();
    // Adds the missing exclude lines; with docs also "/docs" (outside the
    // documents layout).
    QCoro::Task<void> exclude(bool docs = false);
    // git -C folder args.
    static QCoro::Task<ExpressGitResult> run(QString folder, QStringList args);

    // ---- Team tick ----
    // One pass over every lane of the plan and the main agent; skipped while
    // another runs or while the build cannot dispatch.
    QCoro::Task<void> tick();
    // Clears halts and stuck states, then ticks; `retryBlocked` also asks the
    // main agent to re-check the blocked items.
    QCoro::Task<void> kick(bool retryBlocked = false);
    // Stops every lane's agent session.
    QCoro::Task<void> stopAll();
    // The "agents" of the folder's lanes.json for that version, else 1.
    static int savedAgents(const QString &folder, int version);
    ExpressAgent *main() const;
    ExpressAgent *serviceOf(const LaneAgent &lane) const;
    // Why the main agent waits on blocked items; "" when it does not.
    QString blockedReason() const;
    QStringList _unmet(const LaneItem &item, const LaneAgent *lane) const;
    void _stuck(LaneAgent &lane, const QString &text);
    void _notice(const QString &title, const QString &text);
    // The lane's lane-status.json; empty when missing or not an object.
    QJsonObject _laneStatus(const LaneAgent &lane) const;
    // Trimmed standard output; "" when git did not start.
    static QCoro::Task<QString> _git(QString folder, QStringList args);

    // Queries of the lane plan.
    static QList<LaneItem> itemsOf(const LanePlan &plan, const QString &lane);
    static bool closed(const LanePlan &plan, const QString &id);
    static bool finished(const LanePlan &plan);
    static QStringList blockingItems(const LanePlan &plan);

    // ---- Lane worktrees and messages ----
    // "<build branch>-<lane id>".
    QString branchOf(const QString &lane) const;
    // Makes the lane's worktree ready: "" on success, else the error text.
    QCoro::Task<QString> _prepare(LaneAgent *lane);
    static void _copy(const QString &source, const QString &target);
    QCoro::Task<void> _send(LaneAgent *lane, QString text, QString label = {});
    QCoro::Task<void> _instruct(QString text, QString label);
    // A person's message to one lane ("" lane: the main agent).
    QCoro::Task<bool> say(QString lane, QString text);

    // ---- Summary, lines, merge text and finish ----
    QString mainItem() const;
    QString mainLine() const;
    QString laneLine(const LaneAgent &lane) const;
    QJsonArray summary() const;
    QList<QPair<QString, LaneWork>> activeItems() const;
    QList<QPair<QString, QString>> readyItems() const;
    // Triples: (lane id, item id, commit) and (lane id, item id, reason).
    QString _mergeText(const QList<QStringList> &ready, const QList<QStringList> &blocked) const;
    // Ends team work: sessions stopped, lanes done, clean worktrees removed.
    QCoro::Task<void> finish();
    // Drops what of a lane's uncommitted state is byte for byte the project
    // folder's file at the same path (the copies and ignore lines this
    // program put there), so only the lane's own unsaved work keeps it.
    static QCoro::Task<void> _dropOwnCopies(QString project, QString folder);

    // ---- Limit continuation ----
    // The lane exists, works on `task` (when one is named) and its worktree is ready.
    QCoro::Task<bool> readyForContinuation(QString lane, QString task);

private:
    QCoro::Task<void> _tickMain();
    QCoro::Task<void> _tickLane(LaneAgent *lane);
    QCoro::Task<void> _unstick(ExpressAgent *service);
    QString _retryText() const;
    bool _occupied(const LaneAgent &lane) const;

    ExpressBuild *_build;
};
