#pragma once
// A build in team mode: the main agent's task and one state per helper
// lane, kept in lanes.json of the express folder so that a restarted
// program continues where the agents stopped; the folders of the lanes'
// git worktrees (the sibling "<folder>.lanes"), the lines of the shared git
// exclude file that keep the lanes' own files out of git, and the lanes'
// git runner. Owned by its ExpressBuild. GUI thread only.
#include "services/express_build/express_git.h"
#include "services/express_build/express_plan.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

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

private:
    ExpressBuild *_build;
};
