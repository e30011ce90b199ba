#pragma once
// What a project screen asks of the areas around it, as one small interface
// per area: the folder synchronisation, the coding chats, the work of the
// tabs and the account. Each area installs its implementation when it
// installs itself; with nothing installed the feature is absent (no badge,
// nothing stopped). The notification centre, the documents copy, the
// meeting, the prototype viewer and the work of reviews, prototypes,
// designs, promo, transcription and interviews are asked of their ports
// (services/ports/).
//
// Every hook has its own changed() signal: it fires when an implementation
// is installed or removed, and whenever the area reports (notifyChanged, or
// a signal it follows) that what it answers may have changed.
//
// GUI thread only.
#include "models/project.h"
#include "models/work_state.h"

#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// The state of a project's quiet folder synchronisation as the "Файлы" tab shows it.
struct SyncAlert
{
    enum Kind { None, Offline, Failed } kind = None;
    QString error;
};

// The quiet synchronisation of the project folder.
class ProjectFolderSync
{
public:
    virtual ~ProjectFolderSync() = default;
    virtual void watch(const Project &project) = 0;
    virtual void unwatch(const QString &projectId) = 0;
    // A run soon after a service event (the service's own rules apply).
    virtual void poke(const QString &projectId) = 0;
    virtual bool syncing(const QString &projectId) const = 0;
    virtual SyncAlert alert(const QString &projectId) const = 0;
};

// The coding chats of a project.
class ProjectCodingChats
{
public:
    virtual ~ProjectCodingChats() = default;
    virtual void refreshFlow(const QString &projectId) = 0;
    virtual int unread(const QString &projectId) const = 0;
    // The one-line work status; empty when nothing runs.
    virtual QString status(const QString &projectId) const = 0;
};

// The signed-in account's flags.
class ProjectAccount
{
public:
    virtual ~ProjectAccount() = default;
    virtual bool platformAdmin() const = 0;
};

// Work under way of one area, shown on the rail of the tab it belongs to.
enum class WorkSource {
    ExpressBuild, // text: the build's status ("сборка v3: 2 из 5")
};

class ProjectWork
{
public:
    virtual ~ProjectWork() = default;
    virtual WorkState stateFor(const QString &projectId) const = 0;
};

class ProjectHookSignal : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    void notifyChanged() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();
};

// The registration point of one interface.
template<typename Interface>
class ProjectHook : public ProjectHookSignal
{
public:
    using OnInstall = std::function<void(const std::shared_ptr<Interface> &)>;
    explicit ProjectHook(OnInstall onInstall = {}) : _onInstall(std::move(onInstall)) {}

    Interface *get() const { return _impl.get(); }
    Interface *operator->() const { return _impl.get(); }
    explicit operator bool() const { return bool(_impl); }

    // Replaces the implementation (and what it followed).
    void install(std::shared_ptr<Interface> impl)
    {
        unfollow();
        _impl = std::move(impl);
        if (_impl && _onInstall)
            _onInstall(_impl);
        notifyChanged();
    }
    void remove()
    {
        if (!_impl && _follows.isEmpty())
            return;
        unfollow();
        _impl.reset();
        notifyChanged();
    }
    // Passes a change signal of the implementation's own object on as changed().
    template<typename Sender, typename Signal>
    void follow(const Sender *source, Signal signal)
    {
        _follows << connect(source, signal, this, &ProjectHookSignal::notifyChanged);
    }

private:
    void unfollow()
    {
        for (const auto &c : std::as_const(_follows))
            disconnect(c);
        _follows.clear();
    }
    std::shared_ptr<Interface> _impl;
    OnInstall _onInstall;
    QList<QMetaObject::Connection> _follows;
};

namespace ProjectHooks {
ProjectHook<ProjectFolderSync> &folderSync();
ProjectHook<ProjectCodingChats> &codingChats();
ProjectHook<ProjectAccount> &account();
ProjectHook<ProjectWork> &work(WorkSource source);
QList<ProjectHookSignal *> all();
// Removes every implementation (tests).
void resetForTests();
} // namespace ProjectHooks
