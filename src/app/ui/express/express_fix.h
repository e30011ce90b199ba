#pragma once
// The dialogs of fixing a version: the confirmation before the scenario
// (the isolated mode) and the device choice, asked by the pass of
// services/express_screens/express_fix_flow.h for a shown screen.
#include "models/project.h"
#include "services/express_screens/express_fix_flow.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QWidget>

#include <memory>

namespace ExpressFix {

using ExpressFixFlow::confirmationLines;
using ExpressFixFlow::reasonOf;

// The questions of a pass asked with dialogs over `screen`; none once it is gone.
std::shared_ptr<ExpressFixQuestions> questionsFor(QWidget *screen);

// Runs the pass for the shown express record with the dialogs over `screen`.
QCoro::Task<void> run(QWidget *screen, Project project, QJsonObject express, ExpressFixHooks hooks);

} // namespace ExpressFix
