#pragma once
// Keeps the folder of every open project synchronised without the user
// pressing anything: a few seconds after the user's files change, every
// five minutes, shortly after the service reports a change, and again by
// itself when the server could not be reached. Holds back while an agent
// writes in the folder or the full review runs. Never shows a dialog; the
// outcome of each run becomes the watch's state and error text.
//
// One process-wide instance, GUI thread only. Timers run on the installed
// Clock. Listeners hear changed() when a run starts, when it ends and when a
// project is unwatched.
#include "models/project.h"
#include "services/git_sync/sync_outcome.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

class ClockTimer;
class FolderWatcher;

enum class SyncState { idle, syncing, offline, failed };

class AutoSync : public QObject
{
    Q_OBJECT
public:
    using SyncRun = std::function<QCoro::Task<SyncOutcome>(Project project, QString folder)>;
    using ChangeTest = std::function<QCoro::Task<bool>(QString folder)>;

    static AutoSync *instance();

    void watch(const Project &project);
    // The project's screen goes (its destructor calls this): the watch ends
    // at once, and changed() follows on the next turn of the event loop, so
    // nothing in a window that is being destroyed hears it.
    void unwatch(const QString &projectId);
    void poke(const QString &projectId);

    // The setting "auto_sync"; true while the settings are not loaded.
    static bool enabled();
    SyncState stateFor(const QString &projectId) const;
    bool syncingFor(const QString &projectId) const { return stateFor(projectId) == SyncState::syncing; }
    QString errorFor(const QString &projectId) const;
    QDateTime lastFor(const QString &projectId) const;
    int revisionFor(const QString &projectId) const;
    bool watching(const QString &projectId) const { return _watches.contains(projectId); }
    // The folder's watcher is running (tests).
    bool watcherActive(const QString &projectId) const;

    static bool ignored(const QString &path);
    static bool offline(const QString &text);
    static bool offline(std::exception_ptr error);

    static constexpr std::chrono::milliseconds debounce{4000};
    static constexpr std::chrono::milliseconds attachDelay{2000};
    static constexpr std::chrono::milliseconds period{300000};
    static constexpr std::chrono::milliseconds holdBack{15000};
    static constexpr std::chrono::milliseconds pokeDelay{1000};
    static constexpr std::chrono::milliseconds pokeQuiet{15000};
    static constexpr std::chrono::milliseconds offlineRetry{60000};
    static constexpr std::chrono::milliseconds failedRetry{300000};

    // Tests: the synchronisation and the change test it runs (defaults:
    // the quiet GitSync::sync and GitSync::hasLocalChanges).
    void setSyncForTests(SyncRun run);
    void setChangeTestForTests(ChangeTest test);
    // Drops every watch and the test replacements.
    static void resetForTests();

Q_SIGNALS:
    void changed();

private:
    struct Watch;
    AutoSync();
    void attach(const std::shared_ptr<Watch> &watch);
    void detachWatcher(Watch &watch);
    void settingsChanged();
    void onChange(const std::shared_ptr<Watch> &watch, const QString &path);
    void schedule(const std::shared_ptr<Watch> &watch, std::chrono::milliseconds delay, bool check = false);
    QCoro::Task<void> run(std::shared_ptr<Watch> watch, bool check);

    QHash<QString, std::shared_ptr<Watch>> _watches;
    SyncRun _sync;
    ChangeTest _changeTest;
    bool _listening = false;
};
