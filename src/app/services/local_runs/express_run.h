#pragma once
// The local run of the built product in one folder (the project's working
// folder or a version copy): the components the build agent lists in the
// express folder's run.json and, per component, its state, commit, device,
// output, note and port holder. One run per folder, kept in a registry.
//
// The run reads its file, starts components in dependency order (services
// first, each ready before its dependents), takes over stacks that already
// run at the working commit, diagnoses busy ports and offers the ways out,
// stops components and answers where a component can be reached.
//
// Every field change emits changed(). Output lines and process ends count
// only while their process is the component's current one.
#include "models/project.h"
#include "services/docker_desktop/docker_desktop_recovery.h"
#include "services/local_runs/local_run.h"
#include "services/local_runs/port_conflicts.h"
#include "services/local_runs/run_plan.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class ChildProcess;
class ClockTimer;

// A component that did not answer at its address in time.
class ReadinessTimeout : public std::runtime_error
{
public:
    explicit ReadinessTimeout(const QString &message) : std::runtime_error(message.toStdString()), _message(message) {}
    QString message() const { return _message; }

private:
    QString _message;
};

struct ExpressComponent
{
    QString name;
    RunPlan plan;
    QStringList after;
    QString key;
    bool operator==(const ExpressComponent &) const = default;
};

class ExpressRun : public QObject
{
    Q_OBJECT
public:
    static constexpr int logLines = 200;
    // Longer output lines are cut to this many characters.
    static constexpr int logLineLimit = 4000;
    // Output notifies at most once per window (the first at once, the
    // rest at the window's end), however fast a component prints.
    static constexpr std::chrono::milliseconds outputWindow{50};
    static constexpr std::chrono::seconds probeStep{1};
    static constexpr std::chrono::seconds addressWait{30};
    static constexpr std::chrono::milliseconds pollStep{300};
    // A service's start script ends once the stack or container is up; a
    // build inside it may take long, but not forever.
    static constexpr std::chrono::minutes serviceStartLimit{60};

    // The environment check before a start of all components (folder,
    // needsDocker); throws with the text for the user. Empty: the launch
    // side of the express environment check.
    using EnvironmentCheck = std::function<QCoro::Task<void>(QString folder, bool needsDocker)>;
    static void setEnvironmentCheck(EnvironmentCheck check);
    // Told of the environment problem ("" once a check passes): the card
    // "Подготовьте среду запуска" of source "run/environment".
    using EnvironmentReport = std::function<void(const Project &project, const QString &error)>;
    static void setEnvironmentReport(EnvironmentReport report);

    static ExpressRun *of(const Project &project);
    static ExpressRun *forVersion(const Project &project, const QString &version, const QString &dir);
    static void forget(const Project &project, const QString &version);
    // Every run of the registry (the exit's stop of the apps goes over them).
    static QList<ExpressRun *> all();
    // stopApps() of every run: the exit's work, called by the express driver.
    static QCoro::Task<void> stopAppsEverywhere();

    const Project &project() const { return _project; }
    QString version() const { return _version; }
    QString dirOverride() const { return _dirOverride; }
    QString dir() const;
    QList<ExpressComponent> components() const { return _components; }
    QList<ExpressComponent> runnable() const;
    bool running() const;

    QList<ExpressComponent> load();
    QCoro::Task<void> refresh();
    QCoro::Task<void> stopOne(ExpressComponent component);
    QCoro::Task<void> stopAll();
    QCoro::Task<void> stopApps();

    // Starting.
    using BeforeStart = std::function<QCoro::Task<void>()>;
    // Throws StateError for a dependency cycle.
    QCoro::Task<void> startAll(BeforeStart beforeStart = {}, QMap<QString, QString> composeProjects = {});
    QCoro::Task<void> launch(ExpressComponent component, QString device = {});
    QCoro::Task<void> startOne(ExpressComponent component, QString device = {}, QString composeProject = {});
    QList<ExpressComponent> depsOf(const ExpressComponent &component) const;
    std::optional<ExpressComponent> backendComponent(const std::optional<ExpressComponent> &component) const;
    QString backendForApps(const ExpressComponent &component) const;
    // The program names among requires (not component names, only
    // letters, digits and "._+-").
    static QStringList toolsOf(const QStringList &requires_, const QSet<QString> &componentNames);
    static QString toolHint(const QString &program);

    // The final test's start: every listed component running at the commit
    // under test (stale ones stopped and started again in dependency order),
    // then ready. Throws StateError with the text for the user.
    static constexpr std::chrono::seconds readinessWait{300};
    using ChooseDevice = std::function<QCoro::Task<std::optional<QString>>(QString name, QList<RunDevice> devices)>;
    using Progress = std::function<void(const QString &stage)>;
    QCoro::Task<void> prepareAcceptance(QList<ExpressComponent> components, QString commit, ChooseDevice chooseDevice,
                                        Progress progress);
    // name → commit of every component confirmed at the commit; throws
    // StateError naming the first that is not.
    QCoro::Task<QMap<QString, QString>> verifyStarted(QList<ExpressComponent> components, QString commit);
    // Why the component is not confirmed at the commit; empty when it is.
    QCoro::Task<QString> acceptanceProblem(ExpressComponent component, QString commit);

    // Port holders and their ways out.
    QCoro::Task<void> diagnose(ExpressComponent component);
    // Hands the build agent the task of moving a component off a port it
    // does not own: (task text, label) → "" when the build took the task,
    // else the build's error text.
    using AgentTask = std::function<QCoro::Task<QString>(QString text, QString label)>;
    // "" on success (also without a holder: nothing is sent), else the
    // build's error text to show; the holder stays then.
    QCoro::Task<QString> moveToFreePort(QString name, AgentTask askAgent);
    static QString holderDescription(const PortHolder &holder);
    QCoro::Task<void> freeAndRetry(QString name);
    QCoro::Task<void> restartFresh(QString name);
    QCoro::Task<void> useRunning(QString name);
    static void dockerRestarted();
    // Whether a process may be killed to free a port: still the same
    // listener (pid, command and start time read again now), not pid 1 or
    // below, not this program nor one of its ancestors.
    static bool mayKillHolder(const PortHolder &holder);

    // Per component.
    QString state(const QString &name) const { return _states.value(name); }
    QString commit(const QString &name) const { return _commits.value(name); }
    QString device(const QString &name) const { return _devices.value(name); }
    QStringList log(const QString &name) const { return _logs.value(name); }
    QString note(const QString &name) const { return _notes.value(name); }
    QString step(const QString &name) const { return _steps.value(name); }
    QString stackProject(const QString &name) const { return _stackProjects.value(name); }
    bool busy(const QString &name) const { return _busy.contains(name); }
    bool anyBusy() const { return !_busy.isEmpty(); }
    std::optional<PortHolder> holder(const QString &name) const;
    ChildProcess *process(const QString &name) const { return _processes.value(name); }
    QList<RunDevice> deviceChoices(const QString &name) const { return _deviceChoices.value(name); }
    void setDevice(const QString &name, const QString &device);
    std::optional<ExpressComponent> byName(const QString &name) const;
    QString error() const { return _error; }
    QString backendUrl() const { return _backendUrl; }
    // Handed over by the last failed environment check when Docker Desktop
    // owns the engine that does not answer.
    const std::optional<DockerDesktopRecovery> &recovery() const { return _recovery; }

    // Appends output bytes of a component: lines split at line breaks, bad
    // UTF-8 replaced, long lines cut, the last logLines kept. A trailing
    // partial line waits for the next bytes.
    void appendOutput(const QString &name, const QByteArray &bytes, int stream = 1);
    void setState(const QString &name, const QString &state);
    void setNote(const QString &name, const QString &note);
    // The process the run watches for a component (the start's, later).
    void setProcess(const QString &name, ChildProcess *process);

    // The file's components; empty for any failure.
    static QList<ExpressComponent> parseRunFile(const QString &text);
    static QString componentKey(const QJsonObject &entry, int index);
    static RunPlan inComponentDir(const RunPlan &plan);
    static QString demoKey(const ExpressComponent &component);

    // Addresses.
    static QString componentUrl(const RunPlan &plan);
    static int componentDemoPort(const RunPlan &plan);
    static bool appReady(const QString &line);
    // The loopback address to probe, empty when none.
    static QString localRunUrl(const RunPlan &plan);
    // One probe: connected within 1 s and a status line below 500 within
    // 1 s more; ends with the head (an endless body does not hold it).
    static QCoro::Task<bool> respondsAt(QString address);

    // The commit of the folder when its working tree is clean, else empty.
    static QCoro::Task<QString> workingCommit(QString folder);

    static void resetForTests();

Q_SIGNALS:
    void changed();

private:
    ExpressRun(Project project, QString version, QString dirOverride);
    LocalRun local() const;
    QCoro::Task<void> stopComponent(ExpressComponent component, bool stopService);
    void dropProcess(const QString &name);
    void step(const QString &name, const QString &text);
    void line(const QString &name, const QString &text);
    void watchOutput(const QString &name, ChildProcess *process);
    void onAppEnded(const QString &name, ChildProcess *process, int code);
    // While what an ended launcher left behind runs, the component runs;
    // "stopped" once it is gone.
    QCoro::Task<void> followLeftovers(QString name, QPointer<ChildProcess> process);
    QCoro::Task<void> waitForLocalUrl(ExpressComponent component, QPointer<ChildProcess> process);
    using SharedProjects = std::shared_ptr<QMap<QString, QString>>;
    // The compose projects are read after beforeStart, which may fill them.
    QCoro::Task<void> startAllShared(BeforeStart beforeStart, SharedProjects composeProjects);
    QCoro::Task<void> startVisit(ExpressComponent component, QSet<QString> *done, QSet<QString> *onPath,
                                 BeforeStart beforeStart, SharedProjects composeProjects);
    QCoro::Task<void> stopShow(ExpressComponent component);

    Project _project;
    QString _version;
    QString _dirOverride;
    QList<ExpressComponent> _components;
    QMap<QString, QPointer<ChildProcess>> _processes;
    QMap<QString, QString> _commits;
    QMap<QString, QString> _devices;
    QMap<QString, QStringList> _logs;
    QMap<QString, QByteArray> _partial;
    QMap<QString, QString> _states;
    QString _error;
    QMap<QString, PortHolder> _holders;
    QMap<QString, QString> _notes;
    QString _backendUrl;
    std::optional<DockerDesktopRecovery> _recovery;
    QMap<QString, QString> _stackProjects;
    QSet<QString> _busy;
    QMap<QString, QString> _steps;
    QMap<QString, QList<RunDevice>> _deviceChoices;
    ClockTimer *_outputTimer = nullptr;
    bool _outputPending = false;
};
