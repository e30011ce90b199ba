// The git runner over real git: finding git, the environment git gets
// (English messages whatever the user's language), time-outs that end the
// whole process group, and credentials that reach only their own host.
#include "core/child_process.h"
#include "core/test_resets.h"
#include "services/git_sync/git_runner.h"
#include "services/git_sync/git_sync.h"
#include "support/await.h"
#include "support/file_tree.h"
#include "support/git_fixture.h"
#include "support/git_http_stand_in.h"
#include "support/process_probe.h"

#include <QJsonArray>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace git_fixture;

namespace {

GitResult runIn(const QString &folder, const QStringList &args, GitCall call = {})
{
    QStringList argv;
    if (!folder.isEmpty())
        argv << QStringLiteral("-C") << folder;
    return awaitTask(GitRunner::run(QStringLiteral("git"), argv + args, std::move(call)), 60000);
}

QString failureOf(QCoro::Task<GitResult> task)
{
    try {
        awaitTask(std::move(task), 60000);
    } catch (const GitSyncException &error) {
        return error.message();
    }
    return {};
}

// A repository where checking out "other" is blocked by an untracked file
// and merging "other" fast-forward only is impossible.
QString blockedRepo(QTemporaryDir &dir)
{
    const QString repo = dir.path() + QStringLiteral("/repo");
    must({}, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main"), repo});
    commitFile(repo, QStringLiteral("base.txt"), "base\n", QStringLiteral("base"));
    must(repo, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("other")});
    commitFile(repo, QStringLiteral("x.txt"), "theirs\n", QStringLiteral("other"));
    must(repo, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("main")});
    commitFile(repo, QStringLiteral("mine.txt"), "mine\n", QStringLiteral("mine"));
    file_tree::write(repo + QStringLiteral("/x.txt"), "untracked\n");
    return repo;
}

} // namespace

class TestGitRunner : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<IsolatedGit> _git;

private Q_SLOTS:
    void init()
    {
        _git = std::make_unique<IsolatedGit>();
        TestResets::resetAll();
    }
    void cleanup()
    {
        TestResets::resetAll();
        _git.reset();
    }

    void findsGit();
    void noGit();
    void environment();
    void russianUserGetsEnglishGit();
    void timeoutEndsTheGroup_data();
    void timeoutEndsTheGroup();
    void nominalLimitNamed();
    void subcommands_data();
    void subcommands();
    void credentialsOnlyForTheirHost();
    void hooksNeverSeeTheSecret();
    void credentialsWithARelativeRuntimeFolder();
    void redirectGetsNothing();
    void scopes_data();
    void scopes();
    void branchNames_data();
    void branchNames();
};

void TestGitRunner::findsGit()
{
    const QString git = awaitTask(GitRunner::find());
    QVERIFY(!git.isEmpty());
    GitRunner::setCandidatesForTests({QStringLiteral("/nonexistent/git"), recorderPath()});
    QCOMPARE(awaitTask(GitRunner::find()), recorderPath());
}

void TestGitRunner::noGit()
{
    GitRecord record;
    record.setBroken(true);
    GitRunner::setCandidatesForTests({recorderPath(), QStringLiteral("/nonexistent/git")});
    const int before = GitRunner::processCount();
    try {
        awaitTask(GitRunner::find());
        QFAIL("a broken git was accepted");
    } catch (const GitSyncException &error) {
        QCOMPARE(error.message(), QStringLiteral("git не найден. Установите git и повторите синхронизацию."));
    }
    // Only the probe of the one candidate that exists ran.
    QCOMPARE(record.commands(), QStringList{QStringLiteral("--version")});
    QCOMPARE(GitRunner::processCount() - before, 1);
}

void TestGitRunner::environment()
{
    GitRecord record;
    qputenv("LANGUAGE", "ru");
    qputenv("GIT_DIR", "/nonexistent");
    const GitResult result = awaitTask(GitRunner::run(recorderPath(), {QStringLiteral("version")}));
    qunsetenv("LANGUAGE");
    qunsetenv("GIT_DIR");
    QVERIFY(result.ok());
    const auto entries = record.entries();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.at(0).value(QStringLiteral("lc_all")).toString(), QStringLiteral("C"));
    QCOMPARE(entries.at(0).value(QStringLiteral("language")).toBool(), false);
    QCOMPARE(entries.at(0).value(QStringLiteral("credentials")).toBool(), false);

    const QProcessEnvironment env = GitRunner::environment({{QStringLiteral("GIT_INDEX_FILE"), QStringLiteral("/x")}});
    QCOMPARE(env.value(QStringLiteral("GIT_TERMINAL_PROMPT")), QStringLiteral("0"));
    QCOMPARE(env.value(QStringLiteral("GCM_INTERACTIVE")), QStringLiteral("never"));
    QCOMPARE(env.value(QStringLiteral("GIT_INDEX_FILE")), QStringLiteral("/x"));
}

void TestGitRunner::russianUserGetsEnglishGit()
{
    QTemporaryDir dir;
    const QString repo = blockedRepo(dir);
    RussianUser russian;
    if (!russian.ready())
        QSKIP("a Russian locale could not be made here");

    // The user's own git speaks Russian here ...
    ProcessSpec plain;
    plain.program = QStringLiteral("/usr/bin/git");
    plain.arguments = {QStringLiteral("-C"), repo, QStringLiteral("checkout"), QStringLiteral("other")};
    plain.environment = ChildProcess::ownEnvironment();
    plain.timeout = std::chrono::seconds(30);
    const ProcessOutcome told = awaitTask(ChildProcess::run(std::move(plain)));
    const QString spoken = told.stderrText();
    QVERIFY2(!spoken.contains(QLatin1String("would be overwritten by")) && spoken.contains(QStringLiteral("x.txt")),
             qPrintable(spoken));

    // ... and the classifiers still read git through the runner.
    const GitResult checkout = runIn(repo, {QStringLiteral("checkout"), QStringLiteral("other")});
    QVERIFY(!checkout.ok());
    QCOMPARE(GitSync::blockedByLocalFiles(checkout.output()), QStringList{QStringLiteral("x.txt")});
    const GitResult merge
        = runIn(repo, {QStringLiteral("merge"), QStringLiteral("--ff-only"), QStringLiteral("other")});
    QVERIFY(!merge.ok());
    QVERIFY2(GitSync::divergedBranches(merge.output()), qPrintable(merge.output()));

    GitHttpStandIn host;
    QVERIFY(host.start());
    host.createRepo(QStringLiteral("r"));
    host.setCredentials({}, QStringLiteral("t0ken-1"));
    const GitResult refused = runIn({}, {QStringLiteral("ls-remote"), host.repoUrl(QStringLiteral("r"))});
    QVERIFY(!refused.ok());
    QVERIFY2(GitSync::gitAuthFailed(refused.output()), qPrintable(refused.output()));
}

void TestGitRunner::timeoutEndsTheGroup_data()
{
    QTest::addColumn<bool>("withInput");
    QTest::addColumn<bool>("inFolder");
    QTest::newRow("plain") << false << false;
    QTest::newRow("with input") << true << false;
    QTest::newRow("in a folder") << false << true;
}

void TestGitRunner::timeoutEndsTheGroup()
{
    QFETCH(bool, withInput);
    QFETCH(bool, inFolder);
    GitHttpStandIn silent;
    QVERIFY(silent.start());
    silent.setSilent(true);
    GitRecord record;
    QTemporaryDir dir;
    QStringList args;
    if (inFolder) {
        must({}, {QStringLiteral("init"), QStringLiteral("-q"), dir.path()});
        args << QStringLiteral("-C") << dir.path() << QStringLiteral("fetch") << silent.repoUrl(QStringLiteral("r"));
    } else {
        args << QStringLiteral("ls-remote") << silent.repoUrl(QStringLiteral("r"));
    }
    GitCall call = GitCall::within(std::chrono::seconds(1));
    auto task = withInput ? GitRunner::runInput(recorderPath(), args, QByteArray("input\n"), call)
                          : GitRunner::run(recorderPath(), args, call);
    const QString message = failureOf(std::move(task));
    QCOMPARE(message,
             QStringLiteral("git ") + (inFolder ? QStringLiteral("fetch") : QStringLiteral("ls-remote"))
                 + QStringLiteral(" не уложился в 1 секунд — проверьте сеть и адрес репозитория"));
    QVERIFY(!silent.requests().isEmpty());
    const auto entries = record.entries();
    QCOMPARE(entries.size(), 1);
    const qint64 pid = entries.at(0).value(QStringLiteral("pid")).toInteger();
    // The wrapper exec'd git; git's helpers share its process group.
    QVERIFY2(!process_probe::groupAlive(pid), "a git process outlived its time-out");
}

void TestGitRunner::nominalLimitNamed()
{
    GitHttpStandIn silent;
    QVERIFY(silent.start());
    silent.setSilent(true);
    GitRunner::setWaitLimitForTests(std::chrono::milliseconds(800));
    QTemporaryDir dir;
    const QString message = failureOf(GitRunner::run(
        QStringLiteral("git"),
        {QStringLiteral("clone"), silent.repoUrl(QStringLiteral("r")), dir.filePath(QStringLiteral("x"))}));
    QCOMPARE(message, QStringLiteral("git clone не уложился в 180 секунд — проверьте сеть и адрес репозитория"));
}

void TestGitRunner::subcommands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("sub");
    QTest::newRow("clone") << QStringList{"clone", "u", "f"} << "clone";
    QTest::newRow("-C and -c") << QStringList{"-C", "/f", "-c", "a=b", "fetch", "origin"} << "fetch";
    QTest::newRow("global flag") << QStringList{"-C", "/f", "--literal-pathspecs", "push", "--", "u"} << "push";
}

void TestGitRunner::subcommands()
{
    QFETCH(QStringList, args);
    QFETCH(QString, sub);
    QCOMPARE(GitRunner::subcommandOf(args), sub);
}

void TestGitRunner::credentialsOnlyForTheirHost()
{
    GitHttpStandIn host;
    QVERIFY(host.start());
    host.createRepo(QStringLiteral("r"));
    const QString token = QStringLiteral("s3cret-token-A");
    host.setCredentials(QStringLiteral("me@example.test"), token);
    GitRecord record;
    GitCall call;
    call.credentials = GitCredentials{QStringLiteral("me@example.test"), token};
    call.remoteUrl = host.repoUrl(QStringLiteral("r"));
    const GitResult result = awaitTask(
        GitRunner::run(recorderPath(), {QStringLiteral("ls-remote"), host.repoUrl(QStringLiteral("r"))}, call), 60000);
    QVERIFY2(result.ok(), qPrintable(result.errText()));
    QVERIFY(host.requestsCarrying(token) > 0);
    QCOMPARE(record.entries().at(0).value(QStringLiteral("credentials")).toBool(), true);
    QVERIFY(!record.logHolds(token));

    // The same credentials scoped to another host give this one nothing.
    host.clearRequests();
    call.remoteUrl = QStringLiteral("https://elsewhere.example/r.git");
    const GitResult other = awaitTask(
        GitRunner::run(QStringLiteral("git"), {QStringLiteral("ls-remote"), host.repoUrl(QStringLiteral("r"))}, call),
        60000);
    QVERIFY(!other.ok());
    QVERIFY(GitSync::gitAuthFailed(other.output()));
    QCOMPARE(host.requestsCarrying(token), 0);
}

void TestGitRunner::hooksNeverSeeTheSecret()
{
    GitHttpStandIn host;
    QVERIFY(host.start());
    host.createRepo(QStringLiteral("r"));
    const QString token = QStringLiteral("s3cret-token-H");
    host.setCredentials(QStringLiteral("me@example.test"), token);
    QTemporaryDir dir;
    const QString repo = dir.filePath(QStringLiteral("work"));
    must({}, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main"), repo});
    commitFile(repo, QStringLiteral("a.txt"), "a\n", QStringLiteral("a"));
    // The user's hook records what it is given.
    const QString seen = dir.filePath(QStringLiteral("seen"));
    const QString hook = repo + QStringLiteral("/.git/hooks/pre-push");
    file_tree::write(hook,
                     QStringLiteral("#!/bin/sh\nenv > '%1/env'\n"
                                    "printf '%s' \"$NOLVA_GIT_ANSWER\" > '%1/answer'\n"
                                    "stat -c %a \"$NOLVA_GIT_ANSWER\" > '%1/mode' 2>/dev/null\n"
                                    "stat -c %a \"$(dirname \"$NOLVA_GIT_ANSWER\")\" > '%1/dirmode' 2>/dev/null\n"
                                    "exit 0\n")
                         .arg(seen)
                         .toUtf8());
    QFile::setPermissions(hook, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QVERIFY(QDir().mkpath(seen));
    GitCall call;
    call.credentials = GitCredentials{QStringLiteral("me@example.test"), token};
    call.remoteUrl = host.repoUrl(QStringLiteral("r"));
    const GitResult pushed
        = runIn(repo, {QStringLiteral("push"), host.repoUrl(QStringLiteral("r")), QStringLiteral("main")}, call);
    QVERIFY2(pushed.ok(), qPrintable(pushed.joined()));
    QVERIFY(host.requestsCarrying(token) > 0);
    const QByteArray env = file_tree::read(seen + QStringLiteral("/env"));
    QVERIFY(!env.isEmpty());
    QVERIFY2(!env.contains(token.toUtf8()), env.constData());
    // The answer was a private file, and it is gone with the run.
    const QString answer = QString::fromUtf8(file_tree::read(seen + QStringLiteral("/answer")));
    QVERIFY(!answer.isEmpty());
    QCOMPARE(file_tree::read(seen + QStringLiteral("/mode")).trimmed(), QByteArray("600"));
    QCOMPARE(file_tree::read(seen + QStringLiteral("/dirmode")).trimmed(), QByteArray("700"));
    QVERIFY(!QFileInfo::exists(answer));
    QVERIFY(!QFileInfo::exists(QFileInfo(answer).absolutePath()));
}

// XDG_RUNTIME_DIR given relative to the program's folder (a relative build
// folder of scripts/test): git, working in another folder, still reads the
// answer.
void TestGitRunner::credentialsWithARelativeRuntimeFolder()
{
    GitHttpStandIn host;
    QVERIFY(host.start());
    host.createRepo(QStringLiteral("r"));
    const QString token = QStringLiteral("s3cret-token-R");
    host.setCredentials(QStringLiteral("me@example.test"), token);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("runtime")) && QDir(dir.path()).mkpath(QStringLiteral("elsewhere")));
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString before = QDir::currentPath();
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    QVERIFY(QDir::setCurrent(dir.path()));
    qputenv("XDG_RUNTIME_DIR", "runtime");
    GitCall call;
    call.credentials = GitCredentials{QStringLiteral("me@example.test"), token};
    call.remoteUrl = host.repoUrl(QStringLiteral("r"));
    const GitResult result
        = runIn(dir.filePath(QStringLiteral("elsewhere")), {QStringLiteral("ls-remote"), call.remoteUrl}, call);
    if (runtime.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", runtime);
    QDir::setCurrent(before);
    QVERIFY2(result.ok(), qPrintable(result.joined()));
    QVERIFY(host.requestsCarrying(token) > 0);
}

void TestGitRunner::redirectGetsNothing()
{
    GitHttpStandIn service;
    QVERIFY(service.start());
    GitHttpStandIn second;
    if (!second.start(QHostAddress(QStringLiteral("127.0.0.2"))))
        QSKIP("127.0.0.2 cannot be bound here");
    second.createRepo(QStringLiteral("r"));
    const QString token = QStringLiteral("s3cret-token-B");
    service.setCredentials({}, token);
    second.setCredentials({}, token);
    service.redirectTo(second.url());
    GitCall call;
    call.credentials = GitCredentials{QStringLiteral("me"), token};
    call.remoteUrl = service.repoUrl(QStringLiteral("r"));
    const GitResult result
        = awaitTask(GitRunner::run(QStringLiteral("git"),
                                   {QStringLiteral("ls-remote"), service.repoUrl(QStringLiteral("r"))}, call),
                    60000);
    QVERIFY(!result.ok());
    QVERIFY(!second.requests().isEmpty());
    QCOMPARE(second.requestsCarrying(token), 0);
    for (const auto &request : second.requests())
        QVERIFY(request.authorization.isEmpty());
    QVERIFY(!result.output().contains(token));
}

void TestGitRunner::scopes_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("scope");
    QTest::newRow("https") << "https://Git.Example.com/p/r.git"
                           << "https://git.example.com";
    QTest::newRow("https with port and user") << "https://u:t@git.example.com:8443/r"
                                              << "https://git.example.com:8443";
    QTest::newRow("http loopback") << "http://127.0.0.1:9000/git/r.git"
                                   << "http://127.0.0.1:9000";
    QTest::newRow("http elsewhere") << "http://git.example.com/r"
                                    << "";
    QTest::newRow("ssh") << "ssh://git@h/r"
                         << "";
    QTest::newRow("shorthand") << "git@h:r"
                               << "";
}

void TestGitRunner::scopes()
{
    QFETCH(QString, url);
    QFETCH(QString, scope);
    QCOMPARE(GitRunner::credentialScope(url), scope);
    const QStringList options = GitRunner::credentialOptions(url);
    if (scope.isEmpty()) {
        QVERIFY(options.isEmpty());
        return;
    }
    QCOMPARE(options.size(), 4);
    QCOMPARE(options.at(1), QStringLiteral("credential.helper="));
    QVERIFY(options.at(3).startsWith(QStringLiteral("credential.") + scope + QStringLiteral(".helper=!")));
}

void TestGitRunner::branchNames_data()
{
    QTest::addColumn<QString>("branch");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain") << "feature/x" << true;
    QTest::newRow("cyrillic") << "задача-7" << true;
    QTest::newRow("space") << "a b" << false;
    QTest::newRow("two dots") << "a..b" << false;
    QTest::newRow("lock") << "x.lock" << false;
    QTest::newRow("leading dash") << "-d" << false;
    QTest::newRow("previous branch") << "@{-1}" << false;
    QTest::newRow("line break") << "a\nb" << false;
}

void TestGitRunner::branchNames()
{
    QFETCH(QString, branch);
    QFETCH(bool, accepted);
    QString message;
    try {
        awaitTask(GitSync::checkBranch(QStringLiteral("git"), branch));
    } catch (const GitSyncException &error) {
        message = error.message();
    }
    QCOMPARE(message.isEmpty(), accepted);
    if (!accepted)
        QVERIFY(message.startsWith(QStringLiteral("Недопустимое имя ветки: ")));
}

QTEST_GUILESS_MAIN(TestGitRunner)
#include "tst_git_runner.moc"
