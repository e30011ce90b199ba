#include "support/sync_stand.h"

#include "core/test_resets.h"
#include "services/git_sync/auto_sync.h"
#include "services/git_sync/git_runner.h"
#include "services/git_sync/git_sync_hooks.h"
#include "support/await.h"

#include <QDir>
#include <QJsonArray>
#include <QTest>

using namespace git_fixture;

SyncStand::SyncStand(const QString &provider, bool identity)
{
    // Has to come before the settings are created: TempSettings registers a reset of its own,
    // which would otherwise finish the new store here.
    TestResets::resetAll();
    git = std::make_unique<IsolatedGit>(identity);
    // Started first, because the settings and the record below store the addresses of both.
    if (!service.start() || !host.start())
        qFatal("the stand-ins did not start");
    host.createRepo(QStringLiteral("p1"));
    // No token answer ever equals this password, so a run has to ask for a token before the host
    // lets it in.
    host.setCredentials(userEmail(), QStringLiteral("never-issued"));
    settings = std::make_unique<TempSettings>(QVariantMap{{QStringLiteral("server_url"), service.url().toString()},
                                                          {QStringLiteral("token"), QStringLiteral("session-token")},
                                                          {QStringLiteral("user_email"), userEmail()},
                                                          {QStringLiteral("user_name"), QStringLiteral("Dev Person")}});
    project.id = QStringLiteral("p1");
    project.slug = QStringLiteral("demo");
    project.name = QStringLiteral("Demo");
    _record = QJsonObject{{QStringLiteral("exists"), true},
                          {QStringLiteral("clone_url"), cloneUrl()},
                          {QStringLiteral("provider"), provider},
                          {QStringLiteral("web_url"), QString()},
                          {QStringLiteral("former_branch"), QString()}};
    // The record is read on each request rather than copied at registration, which is what makes
    // setRecord() and setProvider() work later.
    service.handle("GET", QStringLiteral("/api/projects/p1/repo"),
                   [this](const RecordedRequest &) { return StandInAnswer::json(200, _record); });
    service.answer("POST", QStringLiteral("/api/projects/p1/repo"), 200, QJsonObject{});
    service.answer("POST", QStringLiteral("/api/projects/p1/repo/publish-docs"), 200,
                   QJsonObject{{QStringLiteral("files"), 0}});
    service.answer("GET", QStringLiteral("/api/projects/p1/merge-requests"), 200,
                   QJsonObject{{QStringLiteral("my_branch"), QString()}});
    service.answer("GET", QStringLiteral("/api/ui-kit/skill"), 200, QByteArray("# mockup-to-ui\n"), "text/markdown");
    service.answer("POST", QStringLiteral("/api/projects/p1/app-events"), 200, QJsonObject{});
    service.handle("POST", QStringLiteral("/api/git/token"), [this](const RecordedRequest &) {
        // A refusal leaves the counter and the host's credentials alone, so the token issued last
        // stays valid there.
        if (_refuseTokens)
            return StandInAnswer::json(_refuseTokens, QJsonObject{{QStringLiteral("detail"), QStringLiteral("нет")}});
        ++_issued;
        const QString token = QStringLiteral("issued-token-%1").arg(_issued);
        // The host is switched before the answer goes out. After a second call it takes
        // "issued-token-2", and a caller still holding "issued-token-1" is turned away.
        host.setCredentials(userEmail(), token);
        return StandInAnswer::json(200, QJsonObject{{QStringLiteral("token"), token}});
    });
}

SyncStand::~SyncStand()
{
    // Resets run while the settings still exist, so the store can finish its writes; the isolated
    // git configuration goes last.
    TestResets::resetAll();
    settings.reset();
    git.reset();
}

void SyncStand::setRecord(const QJsonObject &record)
{
    // Replaces the whole record, so keys missing from the new one, such as "clone_url", are no
    // longer answered.
    _record = record;
}

void SyncStand::setProvider(const QString &provider)
{
    _record.insert(QStringLiteral("provider"), provider);
}

void SyncStand::bindFolder(const QString &folder)
{
    awaitTask(settings->settings()->setSyncDir(project.id, folder));
}

QString SyncStand::helper(const QString &name)
{
    // Another machine's clone, reached through the bare repository itself:
    // a blocking git call over HTTP would wait for this very event loop.
    const QString folder = path(name);
    must({}, {QStringLiteral("clone"), QStringLiteral("-q"), bare(), folder});
    return folder;
}

void SyncStand::pushHelper(const QString &clone, const QString &branch)
{
    // The full ref name creates the branch if it is absent. Nothing is forced, so git rejects a
    // push that does not build on the branch's tip.
    must(clone, {QStringLiteral("push"), QStringLiteral("-q"), bare(), QStringLiteral("HEAD:refs/heads/") + branch});
}

// Adds one commit to the branch through a throwaway clone; files already there and not named in
// the map stay.
void SyncStand::seed(const QMap<QString, QByteArray> &files, const QString &message, const QString &branch)
{
    const QString clone = path(QStringLiteral("seed-") + QString::number(QDateTime::currentMSecsSinceEpoch()));
    const Run init
        = git_fixture::git({}, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), branch, clone});
    Q_UNUSED(init)
    must(clone, {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"), cloneUrl()});
    // An empty tip means the branch does not exist yet, and the commit below becomes its first.
    // Otherwise the clone must start from that tip, or the push would not be a fast-forward.
    const QString tip = remoteTip(branch);
    if (!tip.isEmpty()) {
        // Build on what the branch holds.
        must(clone, {QStringLiteral("fetch"), QStringLiteral("-q"), bare(), branch});
        must(clone,
             {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("FETCH_HEAD")});
    }
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString full = clone + QLatin1Char('/') + it.key();
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile file(full);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(full));
        file.write(it.value());
    }
    commitAll(clone, message);
    must(clone, {QStringLiteral("push"), QStringLiteral("-q"), bare(), QStringLiteral("HEAD:refs/heads/") + branch});
    QDir(clone).removeRecursively();
}

QString SyncStand::remoteTip(const QString &branch) const
{
    // With --verify a missing branch is a failed run, reported as an empty string.
    const Run run = git_fixture::git(bare(),
                                     {QStringLiteral("rev-parse"), QStringLiteral("-q"), QStringLiteral("--verify"),
                                      QStringLiteral("refs/heads/") + branch});
    return run.ok() ? run.text() : QString();
}

QByteArray SyncStand::remoteFile(const QString &file, const QString &branch) const
{
    const Run run = git_fixture::git(
        bare(), {QStringLiteral("cat-file"), QStringLiteral("blob"), branch + QLatin1Char(':') + file});
    // A missing file and an empty one both give an empty array; remoteFiles() tells them apart.
    return run.ok() ? run.out : QByteArray();
}

QStringList SyncStand::remoteFiles(const QString &branch) const
{
    const Run run = git_fixture::git(
        bare(),
        {QStringLiteral("ls-tree"), QStringLiteral("-r"), QStringLiteral("-z"), QStringLiteral("--name-only"), branch});
    QStringList out;
    // With -z git leaves names unquoted and ends each with a NUL: "a\0b\0" splits into "a", "b"
    // and an empty piece, which is dropped.
    for (const QByteArray &entry : run.out.split('\0')) {
        if (!entry.isEmpty())
            out << QString::fromUtf8(entry);
    }
    return out;
}

SyncOutcome SyncStand::sync(const QString &folder, SyncOptions options)
{
    return awaitTask(GitSync::sync(project, folder, std::move(options)), 120000);
}

QString SyncStand::failure(const QString &folder, SyncOptions options)
{
    try {
        awaitTask(GitSync::sync(project, folder, std::move(options)), 120000);
    } catch (const GitSyncException &error) {
        // Other exception types pass through to the test.
        return error.message();
    }
    return {};
}
