#pragma once
// Turns a run recipe into action on this computer, for one project and one
// folder (the project's folder or a version copy): names the component's
// container or compose project, writes the start script and runs it with
// bash, tells whether a service is up, stops it and checks the commit a
// running container was built from. The static part lists devices, finds
// missing programs and computes the backend address given to an app.
//
// Every program runs through the one process runner in its own group, with
// the login shell's environment. GUI thread only.
#include "core/child_process.h"
#include "models/project.h"
#include "services/local_runs/run_plan.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

struct RunDevice
{
    QString id;
    QString label;
    bool operator==(const RunDevice &) const = default;
};

// A recipe that cannot be started as given (an unsafe backend address or
// device id); carries the message for the user.
class LocalRunError : public std::exception
{
public:
    explicit LocalRunError(QString message) : _message(std::move(message)), _what(_message.toUtf8()) {}
    QString message() const { return _message; }
    const char *what() const noexcept override { return _what.constData(); }

private:
    QString _message;
    QByteArray _what;
};

struct LocalRun
{
    static constexpr std::chrono::seconds runningLimit{10};
    static constexpr std::chrono::seconds devicesLimit{40};
    // Stopping has no limit of its own; this bounds a docker that never answers.
    static constexpr std::chrono::minutes stopLimit{30};
    static constexpr const char *commitLabel = "io.nolva.commit";

    Project project;
    QString dir;
    QString version;
    // The docker program the script calls; empty: "docker" on the PATH.
    // start() puts the located one (the configured docker path) here.
    QString dockerProgram;

    QString path(const QString &relative) const;
    // "nolva-<slug>[-<version>]-<name>", lower case, runs of other
    // characters than a-z, 0-9, "_", "." and "-" made one "-".
    QString containerOf(const QString &name) const;
    // The compose project name of a component: containerOf() folded to what
    // compose accepts (a-z, 0-9, "-", "_").
    QString composeProjectOf(const QString &name) const;

    QCoro::Task<bool> running(QString name, RunPlan plan) const;
    // Throws LocalRunError for an unsafe backend or device, ProcessStartError
    // when bash does not start, StateError when the override file cannot be
    // written, ContextGone when parent went before the start. Works on a copy
    // of this run: the caller's object may go meanwhile.
    QCoro::Task<ChildProcess *> start(QString name, RunPlan plan, QString backend, QObject *parent, QString commit = {},
                                      QString composeProject = {}) const;
    // Throws LocalRunError for an unsafe backend or device.
    QString script(const QString &name, const RunPlan &plan, const QString &backend, const QString &commit,
                   const QString &composeProject) const;
    QCoro::Task<ProcessOutcome> stop(QString name, RunPlan plan) const;
    QCoro::Task<bool> containerMatchesCommit(QString name, QString commit) const;

    // The override file's path, empty when none is needed. Throws StateError
    // when it cannot be written.
    QString overrideFile(const QString &name, const RunPlan &plan, const QString &commit) const;

    static QCoro::Task<QList<RunDevice>> devices(QString kind);
    static QCoro::Task<QStringList> missingTools(RunPlan plan);
    static QCoro::Task<bool> toolFound(QString program);
    static QString backendUrl(const RunPlan &backend, const RunPlan &app);

    // Pieces, public for tests.
    static QString quote(const QString &text);
    static QStringList servicesSection(const QString &composeText);
    static QString readSafe(const QString &file);
    // A compose project name compose accepts.
    static QString foldComposeName(const QString &name);
    // A name usable as one path segment (never "", "." or "..").
    static QString plainSegment(const QString &name);
    static bool safeBackend(const QString &backend);
    static bool safeDevice(const QString &device);
    static QList<RunDevice> parseFlutterDevices(const QString &output);
    static QList<RunDevice> parseAdbDevices(const QString &output);
};
