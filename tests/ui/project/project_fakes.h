/*
 * Stands in for the notices port, the documents port and the project hooks, so that a test can see
 * what the project code asks of them and decide what they answer. Calls that ask for something to
 * be done add to lists or counters; questions are answered from public fields that the test sets
 * beforehand. Nothing here does real work, and most fakes ignore which project is asked about.
 * installFake covers the hooks, while the ports are installed by other helpers.
 */
#pragma once
// Recording implementations of the project hooks, installed by tests in
// place of the areas that will fill them.
#include "services/ports/documents.h"
#include "services/ports/settings_notices.h"
#include "services/project_events/project_hooks.h"
#include "support/install_port.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Unread numbers are looked up by tab title or section alone, and a name that was not set answers
// 0.
struct FakeNotices final : SettingsNotices
{
    QList<ProjectNotice> posted;
    QStringList tabs; // "project:title:section"
    int serverRefreshes = 0;
    QMap<QString, int> unreadByTab;
    QMap<QString, int> unreadBySection;

    void post(const ProjectNotice &notice) override { posted << notice; }
    void setTab(const QString &projectId, const QString &title, const QString &section) override
    {
        tabs << projectId + ":" + title + ":" + section;
    }
    void refreshServerNotices() override { ++serverRefreshes; }
    int unreadOnTab(const QString &, const QString &tabTitle) const override { return unreadByTab.value(tabTitle); }
    int unreadOnSection(const QString &, const QString &section) const override
    {
        return unreadBySection.value(section);
    }
};

// The running flag and the alert hold for every project at once, and pokes are counted without
// their project.
struct FakeFolderSync final : ProjectFolderSync
{
    QStringList watched; // "id/slug"
    QStringList unwatched;
    int pokes = 0;
    bool running = false;
    SyncAlert state;

    void watch(const Project &project) override { watched << project.id + "/" + project.slug; }
    void unwatch(const QString &projectId) override { unwatched << projectId; }
    void poke(const QString &) override { ++pokes; }
    bool syncing(const QString &) const override { return running; }
    SyncAlert alert(const QString &) const override { return state; }
};

// sync() notes the call and its folder, then finishes with an empty list of changes without
// waiting for anything.
struct FakeDocsCopy final : Documents
{
    int syncs = 0;
    QString folder;
    QCoro::Task<QList<DocChange>> sync(QString, QString f) override
    {
        ++syncs;
        folder = f;
        co_return QList<DocChange>();
    }
    QCoro::Task<QStringList> newOwnFiles(QString, QString) override { co_return QStringList(); }
};

struct FakeCoding final : ProjectCodingChats
{
    int flows = 0;
    int unreadCount = 0;
    QString statusText;
    void refreshFlow(const QString &) override { ++flows; }
    int unread(const QString &) const override { return unreadCount; }
    QString status(const QString &) const override { return statusText; }
};

struct FakeAccount final : ProjectAccount
{
    bool admin = false;
    bool platformAdmin() const override { return admin; }
};

struct FakeWork final : ProjectWork
{
    WorkState state;
    WorkState stateFor(const QString &) const override { return state; }
};

// Installs a fresh fake into a hook and returns it.
template<typename Fake, typename Interface>
std::shared_ptr<Fake> installFake(ProjectHook<Interface> &hook)
{
    // The hook and the test share ownership, so the test can go on reading the counters through
    // the pointer it gets back.
    auto fake = std::make_shared<Fake>();
    hook.install(fake);
    return fake;
}
