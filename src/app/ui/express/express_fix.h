#pragma once
// Fixing a version: one strictly ordered pass that settles the build's
// result commit, asks for confirmation, runs the acceptance scenario on
// exactly that commit, confirms a changed result commit with the service,
// checks the independent review policy, tags the commit "express-v<N>" and
// posts the fix, which the service must confirm on the tagged commit.
//
// Every pass is one operation attempt "accept_release"; a failure records
// the reason of the step it failed in and leaves the card "run/scenario".
// The screen's fields are reached through the hooks; while the screen is
// gone the pass goes on without dialogs (a question then answers none).
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

struct ExpressFixHooks
{
    std::function<void(const QString &stage)> setStage;
    std::function<void(const QString &error)> setError;
    std::function<void(const QString &notice)> setNotice;
    std::function<void(int version, const QJsonObject &run)> setRun;
};

namespace ExpressFix {

// The failure reason recorded for a step of the pass.
QString reasonOf(const QString &step);
// The confirmation dialog's lines before the scenario (pure view values).
QStringList confirmationLines(bool isolated, const QString &toConfirm, const QString &recorded,
                              const QString &workspace, int number);

// Runs the pass for the shown express record; throws the failure (its
// finished text) after recording it.
QCoro::Task<void> run(QWidget *screen, Project project, QJsonObject express, ExpressFixHooks hooks);

} // namespace ExpressFix
