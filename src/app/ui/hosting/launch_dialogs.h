#pragma once
// The questions of a local run of a version: restarting Docker Desktop
// before the launch is tried again, and closing a program that holds a
// port the run needs.
#include "services/local_runs/port_conflicts.h"

#include <QCoro/QCoroTask>

class QWidget;

namespace LaunchDialogs {

// "Перезапустить Docker Desktop?": true when the user confirms.
QCoro::Task<bool> askDockerRestart(QWidget *parent);
// "Закрыть «…»?" for the program holding a port: true when the user confirms.
QCoro::Task<bool> askCloseProgram(QWidget *parent, PortHolder holder);

} // namespace LaunchDialogs
