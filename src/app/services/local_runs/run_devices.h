#pragma once
// Devices a device app (Flutter, Android, iOS, React Native) can run on:
// the platform of a device, the Android emulators and their launch, the
// recipe adapted to a chosen device and the service ports reversed onto an
// Android device.
#include "services/local_runs/local_run.h"
#include "services/local_runs/run_plan.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <chrono>

namespace RunDevices {

constexpr std::chrono::seconds emulatorsLimit{60};
constexpr std::chrono::seconds launchLimit{90};
constexpr int launchTries = 24;
constexpr std::chrono::seconds launchPause{5};

// The devices of the recipe's kind; for Flutter only those of the app's
// platform folders (under runDir/cwd), when it has any.
QCoro::Task<QList<RunDevice>> devicesFor(QString runDir, RunPlan plan);
QString platformOf(const RunDevice &device);
bool isAndroidDevice(const QString &id);
QCoro::Task<QList<RunDevice>> emulators();
QList<RunDevice> parseEmulators(const QString &text);
// Launches the emulator and waits (up to two minutes, on the Clock) until an
// Android device is listed; gives that listing, empty when none came.
QCoro::Task<QList<RunDevice>> launchEmulator(QString emulatorId, QString runDir, RunPlan plan);
RunPlan withDevice(const RunPlan &plan, const QString &deviceId);
// "adb -s <device> reverse tcp:<port> tcp:<port>" for each port, in order.
QCoro::Task<void> reversePorts(QString deviceId, QList<int> ports);

} // namespace RunDevices
