#pragma once
// What a project screen asks of the areas around it, as one small interface
// per area: the folder synchronisation, the coding chats, the meeting, the
// work of the tabs, the prototype viewer and the account. Each area installs
// its implementation when it installs itself; with nothing installed the
// feature is absent (no badge, nothing stopped). The notification centre and
// the documents copy are reached through their ports (services/ports/).
//
// Every hook has its own changed() signal: it fires when an implementation
// is installed or removed, and whenever the area reports (notifyChanged, or
// a signal it follows) that what it answers may have changed.
//
// GUI thread only.
#include "models/project.h"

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

// The peer-to-peer meeting.
class ProjectMeetings
{
public:
    virtual ~ProjectMeetings() = default;
    // A signalling frame of a project's channel; frames of other rooms are the meeting's to ignore.
    virtual void onSignal(const QString &type, const QJsonObject &frame) = 0;
    // The project the joined meeting belongs to; empty when none is joined.
    virtual QString projectId() const = 0;
    // Where the meeting's own signalling messages go. Set when the meeting
    // is installed: to the live channel of the meeting's project.
    virtual void setOutgoing(std::function<void(const QJsonObject &message)> send) = 0;
};

// The local prototype viewer server.
class ProjectPrototypeViewer
{
public:
    virtual ~ProjectPrototypeViewer() = default;
    // The project of the prototype it serves now; empty when none.
    virtual QString servedProject() const = 0;
    virtual void close() = 0;
    // Called with every pointer the viewer page posts. Set when the viewer is
    // installed: to the channel of the project it serves.
    virtual void setPointerHook(std::function<void(const QJsonObject &pointer)> hook) = 0;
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
    ExpressBuild,   // text: the build's status ("сборка v3: 2 из 5")
    PrototypeBuild, // running: a prototype is built; text: its stage
    DesignBuild,    // running: a design is built; text: its stage
    PromoBuild,     // text: the promo build's status
    Transcription,  // running: a recording of the project waits to be transcribed
    KelraCall,      // running: the persona interview call is starting, live or ending
};

struct WorkState
{
    bool running = false;
    QString text;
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
// Installing a meeting sets its outgoing hook to the project channel.
ProjectHook<ProjectMeetings> &meetings();
// Installing a viewer sets its pointer hook to the project channel.
ProjectHook<ProjectPrototypeViewer> &prototypeViewer();
ProjectHook<ProjectAccount> &account();
ProjectHook<ProjectWork> &work(WorkSource source);
QList<ProjectHookSignal *> all();
// Removes every implementation (tests).
void resetForTests();
} // namespace ProjectHooks
