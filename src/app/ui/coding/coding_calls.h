#pragma once
// The operations of the coding service that the coding screen calls beyond
// its chat store and prompts: sending, the epic flow, commands and
// continuous development. Each one forwards to the service; `has` tells
// whether the service of this build offers it, so that a control without
// an operation stays disabled and a part without data stays out.
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

class CodingService;

namespace CodingCalls {

enum class Op {
    Send,
    Flow,     // flow, flowError, epics, currentEpic, openQuestions, loadFlow
    Commands, // runCommand
    Auto,     // startAuto, stopAuto, retryStopped, skipStopped, dismissAutoNote, loadDecided
    Impact,   // impactTasks, runImpact, checkingImpact
    Branches, // myBranch, requestMerge, pullMain
    IndependentAccept,
};
bool has(Op op);

QCoro::Task<void> send(CodingService *svc, QString text);
QString activityLabel(const CodingService *svc);

// The epic flow (absent until loaded).
std::optional<QJsonObject> flow(const CodingService *svc);
QString flowError(const CodingService *svc);
QList<QJsonObject> epics(const CodingService *svc);
std::optional<QJsonObject> currentEpic(const CodingService *svc);
QList<QJsonObject> openQuestions(const CodingService *svc);
QList<QJsonObject> impactTasks(const CodingService *svc);
bool checkingImpact(const CodingService *svc);
QString myBranch(const CodingService *svc);
QMap<QString, QJsonObject> epicReviews(const CodingService *svc);

QCoro::Task<void> loadFlow(CodingService *svc);
QCoro::Task<void> loadDecided(CodingService *svc);
QCoro::Task<void> runCommand(CodingService *svc, QString command, QJsonObject epic, QString text);
QCoro::Task<void> startAuto(CodingService *svc, bool keepSkipped = false);
QCoro::Task<void> stopAuto(CodingService *svc);
QCoro::Task<void> retryStopped(CodingService *svc);
QCoro::Task<void> skipStopped(CodingService *svc);
void dismissAutoNote(CodingService *svc);
QCoro::Task<void> runImpact(CodingService *svc);
QCoro::Task<QJsonObject> requestMerge(CodingService *svc, QString title);
QCoro::Task<QStringList> pullMain(CodingService *svc);
QCoro::Task<void> acceptIndependentEpic(CodingService *svc, QString epicId, QJsonObject run, QString note,
                                        QString overrideReason);

// The pause of the project's development: the express build's when it is
// installed, else the stored setting (pausing also stops continuous
// development of the main service).
bool paused(const QString &projectId);
QCoro::Task<void> setPaused(Project project, bool paused);

// Answered questions the service records (the questions dialogs' callback).
void answered(CodingService *svc, const QString &questionId);

} // namespace CodingCalls
