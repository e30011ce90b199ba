#pragma once
// The state of the local environment panel of one project: the environment
// description, the containers, Docker's state with its 5 s watch, the
// workplace checks, the busy action and the two banners; the action and
// console runners every button uses; and the rows of the resource cards
// (builds, components, jobs, databases, data files) with their actions.
//
// The panel shows it and fills the hooks for what needs a window: the
// process console, the two confirmations, the clipboard and the browser.
// Results that arrive after the panel closed are dropped. GUI thread only.
#include "core/workplace_check.h"
#include "services/local_env/local_env.h"

#include "models/hosting_records.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class ClockTimer;

// One button of a row: its text, telemetry id and what it does.
struct EnvAction
{
    QString text;
    QString id;
    QString icon;
    bool enabled = true;
    bool danger = false;
    std::function<void()> run;
};

// One row of a resource card.
struct EnvRow
{
    QString icon;
    QString title;
    QString subtitle;
    // Tapping the subtitle opens this address; empty: not tappable.
    QString link;
    // A live row shows its container's state after the title.
    bool live = false;
    std::optional<LocalContainer> container;
    QList<EnvAction> actions;
};

struct EnvCard
{
    QString id;
    QString title;
    QString description;
    QString empty; // the body when there are no rows
    QList<EnvRow> rows;
};

// A component with no Dockerfile to build from, as its dialog shows it.
struct MissingDockerfile
{
    QString name;
    QString path; // "." for the repository's root
    QString task; // the task to hand an agent

    static MissingDockerfile of(const QJsonObject &component);
};

class LocalEnvState : public QObject
{
    Q_OBJECT
public:
    using StartOp = std::function<QCoro::Task<ChildProcess *>(QObject *parent)>;
    // What needs a window; filled by the panel (tests fill their own).
    struct Hooks
    {
        // The process console: true when it closed after exit code 0.
        std::function<QCoro::Task<bool>(QString title, StartOp start, QString hint)> console;
        // The missing-Dockerfile dialog: true when the user asked for a starter.
        std::function<QCoro::Task<bool>(MissingDockerfile component)> askStarter;
        // The reset confirmation of a database.
        std::function<QCoro::Task<bool>(QString name)> confirmReset;
        std::function<void(QString text)> copy;
        std::function<void(QString url)> openUrl;
    };

    static constexpr std::chrono::seconds pollInterval{5};
    static constexpr int pollTicks = 120;

    explicit LocalEnvState(Project project, QObject *parent = nullptr);
    ~LocalEnvState() override;

    void setHooks(Hooks hooks) { _hooks = std::move(hooks); }

    const Project &project() const { return _project; }
    // What the local run card takes of the environment description.
    RunEnvironment runEnvironment() const { return _runEnvironment; }
    // The description's notes, in order.
    QStringList notes() const { return _notes; }
    QList<LocalContainer> containers() const { return _containers; }
    QString dockerState() const { return _dockerState; }
    QString dockerDetail() const { return _dockerDetail; }
    std::optional<QList<WorkplaceCheck>> checks() const { return _checks; }
    bool checking() const { return _checking; }
    bool loaded() const { return _loaded; }
    QString busy() const { return _busy; }
    QString error() const { return _error; }
    QString notice() const { return _notice; }
    bool polling() const;
    int tick() const { return _tick; }
    bool probing() const { return _probing; }

    QString folder() const;
    bool hasDir() const;
    bool canRun() const;
    LocalEnv env() const;

    // The panel opened (reload) or closed (the watch ends, results dropped).
    void open();
    void close();
    bool shown() const { return _shown; }

    QCoro::Task<void> reload();
    void startCheck();
    QCoro::Task<void> check();

    // Runs an action with the busy name; its failure goes to the red banner,
    // the note to the green one; the containers are read again after it.
    QCoro::Task<void> act(QString name, std::function<QCoro::Task<void>()> action, QString note = {});
    // Opens the console; the containers are read again after it closed.
    QCoro::Task<bool> console(QString title, StartOp start, QString hint = {});
    // docker compose with the arguments; a non-zero exit throws LocalEnvError.
    QCoro::Task<void> composeCall(QStringList arguments);

    // The object entries of a list of the description whose "name" is a
    // plain name (others are left out).
    QList<QJsonObject> list(const QString &key) const;
    std::optional<LocalContainer> container(const QString &name) const;
    // The host port the object's container publishes for its "port"; 0 when none.
    int publishedPort(const QJsonObject &object) const;

    // The environment card.
    QCoro::Task<void> prepareEnv();
    QCoro::Task<void> up();
    QCoro::Task<void> stopAll();
    // The dependencies card's terminal.
    void openTerminal();

    // The resource cards, in their order.
    EnvCard buildsCard();
    EnvCard componentsCard();
    EnvCard jobsCard();
    EnvCard servicesCard();
    EnvCard filesCard();
    QList<EnvCard> resourceCards();

    // Card actions, reached through the rows' actions (screens call none of
    // them): they take the description's entries as read.
    QCoro::Task<void> buildComponent(QJsonObject component);
    QCoro::Task<void> startComponent(QJsonObject component);
    QCoro::Task<void> noDockerfile(QJsonObject component);
    QCoro::Task<void> createStarter(QJsonObject component);
    QCoro::Task<void> buildPlatform(QJsonObject build, QString target);
    QCoro::Task<void> resetService(QString name);
    QCoro::Task<void> dumpService(QJsonObject service);
    QCoro::Task<void> copyFiles(QString name);
    QCoro::Task<void> runJob(QJsonObject job);
    void copyUrl(const QString &url);

    // A platform target is built on this computer unless it is "windows",
    // "macos" or "ios"; otherwise "собирается на <system>".
    static QString builtElsewhere(const QString &target);

Q_SIGNALS:
    void changed();

private:
    void setDescription(QJsonObject description);
    QCoro::Task<void> refreshContainers();
    QCoro::Task<void> onTick();
    void watchDocker();
    void stopWatch();
    void setNotice(const QString &text);
    // Starts a member coroutine from a button.
    void launch(QCoro::Task<void> task, const QString &what);
    template<typename Make>
    EnvAction launching(QString text, QString id, QString icon, bool enabled, bool danger, QString what, Make make);
    void launch(QCoro::Task<bool> task, const QString &what);

    Project _project;
    Hooks _hooks;
    QJsonObject _description;
    RunEnvironment _runEnvironment;
    QStringList _notes;
    QList<LocalContainer> _containers;
    QString _dockerState;
    QString _dockerDetail;
    std::optional<QList<WorkplaceCheck>> _checks;
    bool _checking = false;
    bool _loaded = false;
    bool _shown = false;
    bool _probing = false;
    QString _busy;
    QString _error;
    QString _notice;
    ClockTimer *_poll = nullptr;
    int _tick = 0;
};
