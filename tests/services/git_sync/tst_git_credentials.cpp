// Which credentials reach which git host: the service token only to the
// service's own git host, re-issued once when stale; saved accesses for
// external hosts; nothing for a second host or a redirect; and no secret in
// the folder's configuration, the remote URLs, git's argv or a message.
#include "services/git_sync/git_runner.h"
#include "services/git_sync/git_sync.h"
#include "support/await.h"
#include "support/file_tree.h"
#include "support/git_fixture.h"
#include "support/sync_stand.h"

#include <QJsonArray>
#include <QTest>
#include <QUrl>

using namespace git_fixture;

namespace {

// Waits for a sync to end and returns the exception it threw if that was an E, so that a test can
// read its typed fields. The result is empty when the sync succeeded. An exception of another type
// is not caught here and leaves the helper, so it can't be mistaken for success.
template<typename E>
std::optional<E> failureOf(QCoro::Task<SyncOutcome> task)
{
    try {
        awaitTask(std::move(task), 120000);
    } catch (const E &error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

class TestGitCredentials : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void staleTokenReissuedOnce();
    void refusedFreshToken();
    // Qt Test pairs this slot with tokenNotIssued by the _data suffix: it fills the table, and the
    // test then runs once per row.
    void tokenNotIssued_data();
    void tokenNotIssued();
    void externalHost();
    void externalSavedAccess();
    void redirectAndSecondHost();
    void unknownOriginHost();
    void externalPushRefused();
    void submoduleHostRefuses();
    void noSecretLeft();
};

void TestGitCredentials::staleTokenReissuedOnce()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "1\n"}});
    // Stored before the first sync, so the first attempt goes out with a token that the host
    // doesn't know. A single issue afterwards is therefore the replacement, not the first token of
    // a new user.
    awaitTask(stand.settings->settings()->setGitToken(QStringLiteral("stale-token")));
    const QString folder = stand.path(QStringLiteral("p"));
    const SyncOutcome outcome = stand.sync(folder);
    // The clone succeeded within the same call that met the refusal, so the retry needs no second
    // sync from the caller.
    QVERIFY(outcome.cloned);
    QCOMPARE(stand.tokensIssued(), 1);
    // The new token has to replace the stale one in the settings; otherwise the next run would
    // start with the refused token again.
    QCOMPARE(stand.settings->settings()->gitToken(), stand.lastToken());
    // The next run uses the stored token without asking again.
    stand.sync(folder);
    QCOMPARE(stand.tokensIssued(), 1);
    const auto issued = stand.service.requestsTo("POST", QStringLiteral("/api/git/token"));
    // Also guards the at(0) below.
    QCOMPARE(issued.size(), 1);
    QCOMPARE(issued.at(0).json().toObject().value(QStringLiteral("device")).toString(),
             stand.settings->settings()->deviceId());
    // The git host saw the e-mail as the login.
    bool sawUser = false;
    // One matching request is enough, because git may first ask without credentials and add them
    // only after the host demands them.
    for (const auto &request : stand.host.requests())
        sawUser = sawUser || request.user == SyncStand::userEmail();
    QVERIFY(sawUser);
}

void TestGitCredentials::refusedFreshToken()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "1\n"}});
    // The host refuses whatever token it gets, so a newly issued one can't help and the sync has
    // to give up after its retry.
    stand.host.refuseWith(403);
    const QString message = stand.failure(stand.path(QStringLiteral("p")));
    // The bracketed word names the operation that failed, here cloning, since the folder doesn't
    // exist as a repository yet.
    QVERIFY2(message.startsWith(QStringLiteral("Платформа не пустила в репозиторий проекта (клонирование).\n\nЛичный "
                                               "git-токен приложение перевыпустило")),
             qPrintable(message));
    QVERIFY(message.contains(QStringLiteral("\n\nОтвет git:\n")));
    // Issued for the first attempt (none was stored) and once more for the retry.
    QCOMPARE(stand.tokensIssued(), 2);
    QVERIFY(!message.contains(stand.lastToken()));
}

void TestGitCredentials::tokenNotIssued_data()
{
    // A status of 0 isn't sent as a reply: it selects the other branch of the test, where the
    // service answers 200 with an empty token. Any other value is the HTTP status of the refusal.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("start");
    QTest::newRow("refused") << 500 << "Платформа не выдала git-токен: ";
    QTest::newRow("empty") << 0 << "платформа не выдала git-токен";
}

void TestGitCredentials::tokenNotIssued()
{
    QFETCH(int, status);
    QFETCH(QString, start);
    SyncStand stand;
    // Both ways of getting no token are covered: an error status, and a successful reply that
    // holds no usable value. The second must not be taken for a token just because the request
    // succeeded.
    if (status)
        stand.refuseTokens(status);
    else
        stand.service.answer("POST", QStringLiteral("/api/git/token"), 200,
                             QJsonObject{{QStringLiteral("token"), QString()}});
    const QString message = stand.failure(stand.path(QStringLiteral("p")));
    QVERIFY2(message.startsWith(start), qPrintable(message));
    // The advice to check the sign-in is expected only for the refused request; the empty reply is
    // checked by its start alone.
    if (status)
        QVERIFY(message.endsWith(
            QStringLiteral("Проверьте, что вы вошли под своей учётной записью, и повторите синхронизацию.")));
    // Without a token the sync stops before it contacts the git host at all.
    QVERIFY(stand.host.requests().isEmpty());
}

void TestGitCredentials::externalHost()
{
    SyncStand stand;
    GitHttpStandIn external;
    // The second loopback address gives a host that differs from 127.0.0.1. Some systems don't
    // have it configured, and then the right-hand start() runs on the default address.
    QVERIFY(external.start(QHostAddress(QStringLiteral("127.0.0.2"))) || external.start());
    external.createRepo(QStringLiteral("ext"));
    external.setCredentials({}, QStringLiteral("external-secret"));
    // Starts from the stand's own record and replaces two fields, so the rest of the record stays
    // as the service would send it. It has to be set before the sync that reads it.
    QJsonObject record = stand.record();
    record.insert(QStringLiteral("clone_url"), external.repoUrl(QStringLiteral("ext")));
    record.insert(QStringLiteral("provider"), QStringLiteral("external"));
    stand.setRecord(record);
    // Calls GitSync directly instead of through the stand, because the checks need the
    // GitAccessNeeded object and not just a message.
    const auto error = failureOf<GitAccessNeeded>(GitSync::sync(stand.project, stand.path(QStringLiteral("p"))));
    QVERIFY(error);
    QCOMPARE(error->url(), external.repoUrl(QStringLiteral("ext")));
    // False means nothing was saved for this host. With a saved but refused access it is true, as
    // in externalSavedAccess, and the message starts differently.
    QVERIFY(!error->hadToken());
    QVERIFY(error->message().startsWith(QStringLiteral("Нет доступа к ") + external.url().host()));
    QCOMPARE(stand.tokensIssued(), 0);
    for (const auto &request : external.requests())
        QVERIFY(request.authorization.isEmpty());
}

void TestGitCredentials::externalSavedAccess()
{
    SyncStand stand;
    GitHttpStandIn external;
    QVERIFY(external.start(QHostAddress(QStringLiteral("127.0.0.2"))) || external.start());
    external.createRepo(QStringLiteral("ext"));
    const QString host = external.url().host();
    QJsonObject record = stand.record();
    record.insert(QStringLiteral("clone_url"), external.repoUrl(QStringLiteral("ext")));
    record.insert(QStringLiteral("provider"), QStringLiteral("external"));
    stand.setRecord(record);
    // The access is saved under the host name without a port, and with an empty login. The checks
    // below expect git to present the login oauth2 in that case.
    awaitTask(stand.settings->settings()->setGitAccess(host, QString(), QStringLiteral("saved-secret")));

    // A saved access that the host refuses.
    external.setCredentials({}, QStringLiteral("another"));
    // The saved secret differs from the one the host wants, so the sync must report a refused
    // access and not a missing one.
    const auto error = failureOf<GitAccessNeeded>(GitSync::sync(stand.project, stand.path(QStringLiteral("p"))));
    QVERIFY(error);
    QVERIFY(error->hadToken());
    QVERIFY(
        error->message().startsWith(QStringLiteral("Сохранённый доступ к ") + host + QStringLiteral(" не подошёл")));
    bool oauth = false;
    for (const auto &request : external.requests())
        oauth = oauth || request.user == QLatin1String("oauth2");
    QVERIFY(oauth);

    // The same access once the host takes it: the clone goes through, no service token at all.
    external.setCredentials(QStringLiteral("oauth2"), QStringLiteral("saved-secret"));
    // A fresh folder, so that this run is a clone whatever the failed attempt left in the first
    // one.
    const SyncOutcome outcome = stand.sync(stand.path(QStringLiteral("q")));
    QVERIFY(outcome.cloned);
    QCOMPARE(stand.tokensIssued(), 0);
    QVERIFY(outcome.pushError.isEmpty());
}

void TestGitCredentials::redirectAndSecondHost()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "1\n"}});
    GitHttpStandIn second;
    // Skips instead of falling back to the default address, because the checks below need a host
    // that is distinct by its address.
    if (!second.start(QHostAddress(QStringLiteral("127.0.0.2"))))
        QSKIP("127.0.0.2 cannot be bound here");
    second.createRepo(QStringLiteral("p1"));
    // The second host accepts only its own secret. Git arrives there without one and is refused,
    // so the sync is bound to fail and stand.failure has a message to return.
    second.setCredentials({}, QStringLiteral("second-only"));
    stand.host.redirectTo(second.url());
    const QString message = stand.failure(stand.path(QStringLiteral("p")));
    QVERIFY(!message.isEmpty());
    // Proves that git did follow the redirect; with no requests the loop below would pass without
    // checking anything.
    QVERIFY(!second.requests().isEmpty());
    for (const auto &request : second.requests()) {
        QVERIFY(request.authorization.isEmpty());
        QCOMPARE(request.address, QStringLiteral("127.0.0.2"));
    }
    // A token must exist for the two searches after this to mean something. Only a lower bound is
    // checked, as the number of retries isn't the subject here.
    QVERIFY(stand.tokensIssued() >= 1);
    QCOMPARE(second.requestsCarrying(stand.lastToken()), 0);
    QVERIFY(!message.contains(stand.lastToken()));
}

void TestGitCredentials::unknownOriginHost()
{
    // A folder bound to the project whose origin points to a host no record
    // named: the record is read first, and that host gets no service token.
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "1\n"}});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.bindFolder(folder);
    // This sync runs while origin is still the project's real address, so a valid service token is
    // stored and could be misdirected afterwards.
    stand.sync(folder);
    GitHttpStandIn foreign;
    if (!foreign.start(QHostAddress(QStringLiteral("127.0.0.2"))))
        QSKIP("127.0.0.2 cannot be bound here");
    foreign.createRepo(QStringLiteral("p1"));
    foreign.setCredentials({}, QStringLiteral("foreign-only"));
    // From here on the folder's configuration and the project's record name different hosts.
    must(folder,
         {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"),
          foreign.repoUrl(QStringLiteral("p1"))});
    // Baseline taken after the legitimate sync, which already had a token issued; the later check
    // is for no further ones.
    const int issued = stand.tokensIssued();
    const QString token = stand.lastToken();
    // Whether the pull succeeds is left open: what counts is what the foreign host received. Only
    // GitSyncException is swallowed, so an unexpected kind of failure still surfaces.
    try {
        awaitTask(GitSync::pullMain(folder), 60000);
    } catch (const GitSyncException &) {
    }
    try {
        awaitTask(GitSync::resolveConflict(stand.project, QStringLiteral("theirs")), 60000);
    } catch (const GitSyncException &) {
    }
    QVERIFY(!foreign.requests().isEmpty());
    QCOMPARE(foreign.requestsCarrying(token), 0);
    for (const auto &request : foreign.requests())
        QVERIFY(request.authorization.isEmpty());
    QCOMPARE(stand.tokensIssued(), issued);
    QVERIFY(!stand.service.requestsTo("GET", QStringLiteral("/api/projects/p1/repo")).isEmpty());
}

void TestGitCredentials::externalPushRefused()
{
    SyncStand stand;
    GitHttpStandIn external;
    QVERIFY(external.start(QHostAddress(QStringLiteral("127.0.0.2"))) || external.start());
    external.createRepo(QStringLiteral("ext"));
    external.setCredentials(QStringLiteral("reader"), QStringLiteral("read-secret"));
    const QString host = external.url().host();
    QJsonObject record = stand.record();
    record.insert(QStringLiteral("clone_url"), external.repoUrl(QStringLiteral("ext")));
    record.insert(QStringLiteral("provider"), QStringLiteral("external"));
    stand.setRecord(record);
    // Here the login is saved too, so it is used as given instead of the oauth2 default. It must
    // be saved before the first sync, which clones with it.
    awaitTask(stand.settings->settings()->setGitAccess(host, QStringLiteral("reader"), QStringLiteral("read-secret")));
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    // Reads go on, writes are refused.
    external.refuseWith(403);
    file_tree::write(folder + QStringLiteral("/x.txt"), "x\n");
    // pushWork reports a refused push as returned text, with an empty string for no error. At this
    // point the new file isn't committed by the test, so both results are accepted.
    const QString error = awaitTask(GitSync::pushWork(folder, external.repoUrl(QStringLiteral("ext")), true), 60000);
    QVERIFY(error.isEmpty() || error.startsWith(QStringLiteral("нет права записи в ")));
    // With a commit in place there is certainly something to push, so the refusal is now compared
    // word for word. The text names the host without its port.
    commitFile(folder, QStringLiteral("y.txt"), "y\n", QStringLiteral("y"));
    const QString refused = awaitTask(GitSync::pushWork(folder, external.repoUrl(QStringLiteral("ext")), true), 60000);
    QCOMPARE(refused,
             QStringLiteral("нет права записи в ") + host
                 + QStringLiteral(
                     " — выпустите токен с правами repository: Read and Write и укажите его в «Доступ к репозиторию»"));
    QCOMPARE(stand.tokensIssued(), 0);
}

void TestGitCredentials::submoduleHostRefuses()
{
    SyncStand stand;
    GitHttpStandIn lib;
    if (!lib.start(QHostAddress(QStringLiteral("127.0.0.2"))))
        QSKIP("127.0.0.2 cannot be bound here");
    lib.createRepo(QStringLiteral("lib"));
    lib.setCredentials({}, QStringLiteral("their-own-token"));
    // By default git doesn't let submodule commands clone from local paths. The option has to
    // stand before the subcommand, which is why the list is always put in front.
    const QStringList fileAllowed{QStringLiteral("-c"), QStringLiteral("protocol.file.allow=always")};
    // The library's history, laid out straight in its bare repository.
    const QString libWork = stand.path(QStringLiteral("lib-work"));
    // The working folder is empty because the clone is what creates libWork.
    must({}, {QStringLiteral("clone"), QStringLiteral("-q"), lib.barePath(QStringLiteral("lib")), libWork});
    commitFile(libWork, QStringLiteral("lib.c"), "v1\n", QStringLiteral("v1"));
    // HEAD:main fills the branch main whatever the local branch is called.
    must(libWork,
         {QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("HEAD:main")});
    // The project holds it as a submodule on the other host.
    stand.seed({{QStringLiteral("a.txt"), "1\n"}});
    const QString other = stand.helper(QStringLiteral("other"));
    // Added from the bare repository on disk, since the HTTP host would demand credentials during
    // the setup.
    must(other,
         fileAllowed
             + QStringList{QStringLiteral("submodule"), QStringLiteral("add"), QStringLiteral("-q"),
                           lib.barePath(QStringLiteral("lib")), QStringLiteral("lib")});
    // Rewrites the address in .gitmodules before the commit, so that every clone of the project is
    // pointed to the HTTP host. The -f option selects that file instead of the repository's own
    // configuration.
    must(other,
         {QStringLiteral("config"), QStringLiteral("-f"), QStringLiteral(".gitmodules"),
          QStringLiteral("submodule.lib.url"), lib.repoUrl(QStringLiteral("lib"))});
    commitAll(other, QStringLiteral("lib"));
    stand.pushHelper(other);
    const QString folder = stand.path(QStringLiteral("p"));
    stand.sync(folder);
    // The user's clone has the submodule checked out and follows it on every pull.
    must(folder, {QStringLiteral("config"), QStringLiteral("submodule.recurse"), QStringLiteral("true")});
    must(folder, {QStringLiteral("submodule"), QStringLiteral("init"), QStringLiteral("-q")});
    // Order matters: init copies the HTTP address from .gitmodules into the folder's
    // configuration, this line swaps in the disk path for the update, and the address is put back
    // once the files are checked out.
    must(folder, {QStringLiteral("config"), QStringLiteral("submodule.lib.url"), lib.barePath(QStringLiteral("lib"))});
    must(folder,
         fileAllowed + QStringList{QStringLiteral("submodule"), QStringLiteral("update"), QStringLiteral("-q")});
    must(folder, {QStringLiteral("config"), QStringLiteral("submodule.lib.url"), lib.repoUrl(QStringLiteral("lib"))});
    // The submodule has its own origin, set to the disk path when it was cloned. Its fetches use
    // that remote, so changing only the parent's configuration would leave the HTTP host out of
    // the test.
    must(folder + QStringLiteral("/lib"),
         {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"),
          lib.repoUrl(QStringLiteral("lib"))});
    // The library moves on and the project follows it.
    commitFile(libWork, QStringLiteral("lib.c"), "v2\n", QStringLiteral("v2"));
    // The v2 commit is missing from the user's copy of the submodule, so the next sync has to ask
    // the library's host for it.
    must(libWork,
         {QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("HEAD:main")});
    must(other,
         fileAllowed
             + QStringList{QStringLiteral("pull"), QStringLiteral("-q"), QStringLiteral("--ff-only"),
                           QStringLiteral("origin"), QStringLiteral("main")});
    // The helper's submodule still has the disk path as its origin, because only .gitmodules was
    // rewritten there; this pull needs no credentials.
    must(other + QStringLiteral("/lib"),
         {QStringLiteral("pull"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main")});
    commitAll(other, QStringLiteral("lib v2"));
    stand.pushHelper(other);
    const int issued = stand.tokensIssued();
    const QString message = stand.failure(folder);
    const QString host = QUrl(lib.url()).host() + QLatin1Char(':') + QString::number(QUrl(lib.url()).port());
    QVERIFY2(message.startsWith(QStringLiteral("Git не пустили в ") + host + QLatin1Char('.')), qPrintable(message));
    // The refusal came from the library's host, so the message must not blame the user's access to
    // the project's repository.
    QVERIFY(!message.contains(QStringLiteral("у вашей учётной записи нет доступа к репозиторию этого проекта")));
    QVERIFY(message.contains(QStringLiteral("\n\nОтвет git:\n")));
    // No token of the platform is any use there: none was issued for it.
    QCOMPARE(stand.tokensIssued(), issued);
}

void TestGitCredentials::noSecretLeft()
{
    SyncStand stand;
    stand.seed({{QStringLiteral("a.txt"), "1\n"}});
    GitRecord record;
    // Puts the recorder in git's place before the first sync, so that the clone is recorded along
    // with the later commands.
    GitRunner::setCandidatesForTests({recorderPath()});
    const QString folder = stand.path(QStringLiteral("p"));
    stand.bindFolder(folder);
    stand.sync(folder);
    // Gives the second sync a local change to deal with, so the record covers more than the
    // initial clone.
    file_tree::write(folder + QStringLiteral("/b.txt"), "b\n");
    stand.sync(folder);
    awaitTask(GitSync::pushWork(folder, stand.cloneUrl(), false), 60000);
    awaitTask(GitSync::pullMain(folder), 60000);
    const QString token = stand.lastToken();
    QVERIFY(!token.isEmpty());
    QVERIFY(!QString::fromUtf8(file_tree::read(folder + QStringLiteral("/.git/config"))).contains(token));
    const QString remotes = must(folder, {QStringLiteral("remote"), QStringLiteral("-v")});
    QVERIFY(!remotes.contains(token));
    QVERIFY(!remotes.contains(QLatin1Char('@')));
    QVERIFY(!record.logHolds(token));
    // Credentials were handed only to the commands that contact the remote.
    for (const QJsonObject &entry : record.entries()) {
        const QJsonArray argv = entry.value(QStringLiteral("argv")).toArray();
        QStringList words;
        for (const QJsonValue &value : argv)
            words << value.toString();
        // The words are searched in the whole command line, since global options can stand before
        // the subcommand and its position isn't fixed.
        const bool remote = words.contains(QStringLiteral("push")) || words.contains(QStringLiteral("fetch"))
            || words.contains(QStringLiteral("pull")) || words.contains(QStringLiteral("clone"))
            || words.contains(QStringLiteral("ls-remote"));
        // The rule works one way only: a command that had credentials must be a remote one, while
        // a remote command without credentials is accepted.
        if (entry.value(QStringLiteral("credentials")).toBool())
            QVERIFY2(remote, qPrintable(words.join(QLatin1Char(' '))));
    }
}

// Runs the tests with a QCoreApplication and no GUI. The moc include after it is needed because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestGitCredentials)
#include "tst_git_credentials.moc"
