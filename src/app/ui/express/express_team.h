#pragma once
// Who works on a running build and what happens right now: the
// current-turn tile with the viewer of a check's output, the suffix of the
// progress line, the team lists and the build-mode line.
#include "services/express_build/express_plan.h"
#include "ui/express/express_state.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QWidget>

#include <optional>

class ExpressBuild;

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
Turn turnOf(const QJsonObject &status, const QJsonObject &buildMap, const QList<PlanItem> &items,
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

QWidget *currentTurn(ExpressScreenState &state, const QJsonObject &status, QWidget *parent);
// Item ids in work from the service's lane entries (later entries win); none without entries.
std::optional<QMap<QString, QString>> teamWork(const QJsonObject &buildMap);
// " · сейчас: …", " · в работе: a, 2, 10" (by value as whole numbers) or "".
QString nowLine(const QJsonObject &status, const QJsonObject &buildMap);
QString modeLine(int agents, int number);
// The one-line status of the single local agent.
QString agentLine(const ExpressScreenState &state);
// The usage-limit card and the stopped-by-hand card of the main agent.
QWidget *limitCard(ExpressScreenState &state, QWidget *parent);
QWidget *stoppedCard(ExpressScreenState &state, QWidget *parent);
// Some agent of the team on this computer is stuck.
bool teamStuck(const ExpressBuild &build);
// "ждёт лимита", "остановлен", … of an agent state.
QString stopWord(const QString &state);
QWidget *teamPanel(ExpressScreenState &state, QWidget *parent);
QWidget *remoteTeam(const QJsonArray &lanes, QWidget *parent);

} // namespace ExpressTeam
