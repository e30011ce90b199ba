#pragma once
// Fixing a version: one strictly ordered pass that settles the build's
// result commit, asks for confirmation, runs the acceptance scenario on
// exactly that commit, confirms a changed result commit with the service,
// checks the independent review policy, tags the commit "express-v<N>" and
// posts the fix, which the service must confirm on the tagged commit.
//
// Every pass is one operation attempt "accept_release"; a failure records
// the reason of the step it failed in and leaves the card "run/scenario".
// The user is asked through ExpressFixQuestions (the screen's dialogs) and
// the screen's fields are reached through the hooks; once the questions
// are gone the pass goes on without them (a question then answers none).
#include "models/project.h"
#include "services/local_runs/local_acceptance.h"
#include "services/local_runs/local_run.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// What the pass asks the user. GUI thread only.
class ExpressFixQuestions
{
public:
    virtual ~ExpressFixQuestions() = default;
    // Whether anybody is there to answer (the screen is shown).
    virtual bool present() const = 0;
    // The confirmation before the scenario: the chosen isolated mode, none when cancelled.
    virtual QCoro::Task<std::optional<bool>> confirm(LocalAcceptance recipe, QString toConfirm, QString recorded,
                                                     QString workspace, int number)
        = 0;
    // The device a component runs on, none when cancelled.
    virtual QCoro::Task<std::optional<QString>> chooseDevice(QString name, QList<RunDevice> devices) = 0;
    // The reason to accept a release the independent review did not pass,
    // none when the user gives none (or nobody can ask).
    virtual QCoro::Task<std::optional<QString>> overrideReason() = 0;
};

struct ExpressFixHooks
{
    std::function<void(const QString &stage)> setStage;
    std::function<void(const QString &error)> setError;
    std::function<void(const QString &notice)> setNotice;
    // The release's independent review run of the version fixed.
    std::function<void(int number, const QJsonObject &run)> setRun;
};

// The facts of the express record the pass works from.
struct ExpressFixRecord
{
    int number = 0;
    QString revision;
    QString attemptId;
    QString reportMd;
    QString reviewMode;             // "code_review_mode" of the record
    bool canOverrideReview = false; // "can_override_code_review"
    QJsonObject buildMap;           // the version's "build", as the build compares it
    QString recordedSha;
    QString buildState;
    QString planMd;
    QString planPath;

    static ExpressFixRecord from(const QJsonObject &express);
};

namespace ExpressFixFlow {

// The failure reason recorded for a step of the pass.
QString reasonOf(const QString &step);
// The confirmation dialog's lines before the scenario (pure view values).
QStringList confirmationLines(bool isolated, const QString &toConfirm, const QString &recorded,
                              const QString &workspace, int number);

// Runs the pass; throws the failure (its finished text) after recording it.
QCoro::Task<void> run(Project project, ExpressFixRecord record, ExpressFixHooks hooks,
                      std::shared_ptr<ExpressFixQuestions> questions);

} // namespace ExpressFixFlow
