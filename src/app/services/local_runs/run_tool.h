#pragma once
// A tool of a local run (docker, adb, flutter, emulator), found on the login
// shell's search path and run to completion with the login environment.
#include "core/child_process.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>

namespace LocalRunTools {

QCoro::Task<ProcessOutcome> run(QString program, QStringList arguments, std::chrono::milliseconds limit,
                                QString workingDirectory = {});

} // namespace LocalRunTools
