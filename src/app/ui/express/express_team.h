#pragma once
// Who works on a running build and what happens right now: the
// current-turn tile with the viewer of a check's output, the suffix of the
// progress line, the team panel with one row per agent (its state mark,
// line, questions, chat, retry and message buttons), the remote team list,
// the usage-limit and stopped cards and the build-mode line.
//
// Everything here is drawn from the current state; the screen redraws it on
// each change. The buttons hand their work to the build (retry of a failed
// turn, a message to one agent) and show a failure as the screen's error.
#include "models/express_records.h"
#include "models/lane_question.h"
#include "services/express_build/express_lane_records.h"
#include "services/express_build/express_plan.h"
#include "ui/express/express_state.h"

#include <QColor>
#include <QList>
#include <QPair>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QWidget>

#include <optional>

class CodingService;
class ExpressBuildViewState;

namespace ExpressTeam {

struct Turn
{
    QString title;
    QString subtitle;
    QString evidence;
    QString commit;
    bool viewable = false; // the evidence names an output file of the express folder
};
// The current-turn texts from the status, the build map and the plan.
Turn turnOf(const ExpressBuildStatus &status, const ExpressBuildStatus &buildMap, const QList<PlanItem> &items,
            const QString &revision, const QString &stateLine);
// The plan item the status' "current" names: by its leading number, else
// by the start of its text, else the first open item.
std::optional<PlanItem> currentPlanItem(const QList<PlanItem> &items, const QString &current);
// An evidence path of the express folder's output files.
bool evidencePath(const QString &path);
// The revision git reads: the commit when it is 40 or 64 hex digits, else "HEAD".
QString evidenceRevision(const QString &commit);
// The text of an evidence file at a revision, or the text saying why not.
QCoro::Task<QString> evidenceText(QString folder, QString commit, QString path);

// The state line of the current turn: the stage, a blocked status, the
// working agent's last tool, a report waiting for delivery, else the wait.
QString turnStateLine(const QString &stage, const ExpressBuildStatus &status, bool local, bool working,
                      const QString &lastTool, bool pendingReports);
QWidget *currentTurn(ExpressScreenState &state, const ExpressBuildStatus &status, QWidget *parent);
// What the current-turn tile is drawn from; equal stamps draw the same tile.
QByteArray currentTurnStamp(const ExpressScreenState &state, const ExpressBuildStatus &status);
// Item ids in work with who works on them: the team on this computer
// (the main agent's item first), else the service's lane entries; none
// without either.
std::optional<QList<QPair<QString, LaneWork>>> teamWorkOf(const ExpressBuildViewState *build,
                                                          const ExpressBuildStatus &buildMap);
// " · сейчас: …", " · в работе: a, 2, 10" (by value as whole numbers) or "".
QString nowLine(const ExpressBuildStatus &status, const ExpressBuildStatus &buildMap);
QString nowLine(const ExpressBuildViewState *build, const ExpressBuildStatus &status,
                const ExpressBuildStatus &buildMap);
QString modeLine(int agents, int number);
// The one-line status of the single local agent.
QString agentLine(const ExpressScreenState &state);
// The usage-limit card and the stopped-by-hand card of the main agent.
QWidget *limitCard(ExpressScreenState &state, QWidget *parent);
QByteArray limitCardStamp(const ExpressScreenState &state);
QWidget *stoppedCard(ExpressScreenState &state, QWidget *parent);
// "упёрся в лимит Claude", "остановлен вручную", … of an agent state.
QString stopWord(const QString &state);

// The look of an agent row's status mark.
struct Mark
{
    bool spinner = false; // the agent works and asks nothing
    QString icon;         // icon-font name when not a spinner
    QColor color;
    QString toolTip;
};
// asking: a question or permission request waits, or the state says so.
Mark markOf(const QString &state, bool working, bool asking, const QColor &muted);
// The colour of a row's line: red when stuck, amber for the other states
// that need a person, else muted.
QColor lineColor(const QString &state, const QColor &muted);
// One agent of the team: lane "" is the main agent.
QWidget *agentRow(ExpressScreenState &state, const QString &lane, const QString &line, const QString &rowState,
                  CodingService *coding, const QString &title, const QList<LaneQuestion> &questions, bool nested,
                  QWidget *parent);
QWidget *teamPanel(ExpressScreenState &state, QWidget *parent);
// What the team panel is drawn from: the team, its rows and their agents.
QByteArray teamPanelStamp(const ExpressScreenState &state);
QWidget *remoteTeam(const QList<ExpressBuildLane> &lanes, QWidget *parent);

// Retries the failed turn of that agent from its open action card (the
// card whose source is the service's "agent/…"); nothing without one. A
// failure becomes the screen's error.
QCoro::Task<void> retryAgent(ExpressScreenState *state, CodingService *coding);
// The message dialog to one agent ("" lane: the main agent); a
// clarification runs as the screen's operation "clarification".
QCoro::Task<void> sayTo(ExpressScreenState *state, QWidget *context, QString lane, QString title, bool halted = false);

} // namespace ExpressTeam
