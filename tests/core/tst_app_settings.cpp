// The settings store itself: the file, the credential store, the write queue.
#include "core/app_settings.h"
#include "core/credential_store.h"
#include "core/exit_guard.h"
#include "core/foundation_area.h"
#include "core/test_resets.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <qt6keychain/keychain.h>
#include <sys/resource.h>

using namespace std::chrono_literals;

namespace {

// A full disk for this process: files cannot grow beyond `bytes` (reading
// is not affected). Applies to root as well.
class FileSizeLimit
{
public:
    // Lowers the soft limit only. The hard limit stays as it was, so lift() can raise the soft one
    // again without privileges.
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored the write fails with an error instead, and the store gets the chance to
        // report it. The signal stays ignored after lift().
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &_before);
        rlimit limited = _before;
        limited.rlim_cur = bytes;
        // Remembers whether the limit was really accepted. Tests check active() first, since
        // without the limit every save would succeed and they would prove nothing.
        _set = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { lift(); }
    bool active() const { return _set; }
    void lift()
    {
        // Clearing `_set` makes a second call do nothing, so a test can lift the limit early and
        // the destructor still runs without effect.
        if (_set)
            setrlimit(RLIMIT_FSIZE, &_before);
        _set = false;
    }

private:
    rlimit _before{};
    bool _set = false;
};

// Settings whose file is larger than the limit used with them.
QVariantMap bulky(QVariantMap values = {})
{
    // The padding alone is 600 characters, well above the 256 bytes the tests allow, so a save of
    // the whole file cannot fit.
    values.insert(QStringLiteral("padding"), QString(600, QLatin1Char('x')));
    return values;
}

// Run in a child process without any credential store: prints what the
// store said and exits 0 when no secret reached the plain file.
int runWithoutCredentialStore()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    {
        // The file starts out with two secrets in plain form, which the store has to find on
        // opening. The block closes the file before it is opened as settings.
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("{\"mockup_api_key\": \"old-key\", \"token\": \"old-token\", \"user_email\": \"a@b.ru\"}");
    }
    AppSettings *s = awaitTask(AppSettings::open(path, QStringLiteral("Nolva Helper test none")), 60000);
    // The parent test searches this output for exact "key=value" pieces, some including the line
    // end, so labels and line breaks must change together with
    // withoutCredentialStoreSecretsAreRefusedNotWrittenPlain().
    std::printf("available=%d\n", s->credentialsAvailable() ? 1 : 0);
    std::printf("old-key=%s\n", qPrintable(s->mockupApiKey()));
    QString failure;
    try {
        // The refusal is expected here. If nothing is thrown, `failure` stays empty and the parent
        // misses the message it looks for.
        awaitTask(s->setToken(QStringLiteral("new-token")), 60000);
    } catch (const StateError &error) {
        failure = error.message();
    }
    std::printf("error=%s\n", failure.toUtf8().constData());
    // Printed after the refused write: the parent expects the old token, so a refusal must leave
    // the previous value in force.
    std::printf("token=%s\n", qPrintable(s->token()));
    // Signing out still works: the old copy leaves the plain file.
    QString logoutFailure;
    try {
        awaitTask(s->logout(), 60000);
    } catch (const StateError &error) {
        logoutFailure = error.message();
    }
    std::printf("logout-error=%s\n", logoutFailure.toUtf8().constData());
    std::printf("signed-out=%d\n", s->token().isEmpty() && s->userEmail().isEmpty() ? 1 : 0);
    // The file is read only after the queue has drained; earlier it could still show the state
    // before the sign-out was saved.
    awaitTask(s->waitDrained(std::chrono::seconds(10)));
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    const QByteArray raw = f.readAll();
    std::printf("file-has-old-key=%d\n", raw.contains("old-key") ? 1 : 0);
    std::fflush(stdout);
    std::printf("file-has-old-token=%d\n", raw.contains("old-token") ? 1 : 0);
    // Only the new token decides the exit code. The old key is expected to remain in the file and
    // the old token to be gone, so both are reported as text for the parent to judge.
    return raw.contains("new-token") ? 1 : 0;
}

// Run in a child process: the start's one search of the store, printed as
// "key=value" lines in key order, or "none" when it could not tell.
int runPreload(const QString &service)
{
    // The search is started and its result collected under the same service name, just as
    // openingTakesThePreloadedSecrets() does later through the opening of the settings.
    CredentialStore::preload(service);
    const std::optional<QHash<QString, QString>> items = awaitTask(CredentialStore::takePreloaded(service), 60000);
    // No value and an empty hash are different answers: the first prints "none", the second prints
    // nothing at all, and the parent compares for exactly that.
    if (!items) {
        std::printf("none\n");
        CredentialStore::preloadEnded(std::chrono::seconds(5));
        return 0;
    }
    QStringList keys = items->keys();
    // A QHash has no fixed order; with the keys sorted, the parent can compare the whole output as
    // one string.
    keys.sort();
    for (const QString &key : keys)
        std::printf("%s=%s\n", key.toUtf8().constData(), items->value(key).toUtf8().constData());
    CredentialStore::preloadEnded(std::chrono::seconds(5));
    return 0;
}

// Starts this same executable again; main() sees the variable and goes to runPreload() instead of
// the tests. A timeout, a failed start or a non-zero exit code gives a text beginning with
// "failed: ", which equals none of the expected outputs.
QString preloadInChild(const QString &service, const QString &bus = QString())
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NOLVA_TEST_PRELOAD_SERVICE"), service);
    // With no address given, the child inherits the session bus of this process. An address that
    // leads nowhere plays the part of a system without a bus.
    if (!bus.isEmpty())
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForFinished(120000) || child.exitCode() != 0)
        return QStringLiteral("failed: ") + QString::fromUtf8(child.readAllStandardError());
    return QString::fromUtf8(child.readAllStandardOutput());
}

// Globals, because a Qt message handler is a plain function and cannot carry state of its own. The
// test that uses them sets the counter to zero before installing the handler.
int g_saveWarnings = 0;
QtMessageHandler g_previousHandler = nullptr;

// Recognises the warning by the start of its text, so a new wording in the store has to be
// repeated here. Each message is also passed on to the previous handler, which keeps the test log
// complete.
void countSaveWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("Settings could not be saved")))
        ++g_saveWarnings;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

} // namespace

// Exercises the store through its public calls. Most tests write, reopen the same file and read
// again, so that a value merely kept in memory cannot pass for a saved one.
class TestAppSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Sends QStandardPaths to its test locations, away from the settings of the user who runs the
    // tests.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // QTest calls this before each test function, so no test starts with an instance or a clock
    // left behind by the one before.
    void init() { TestResets::resetAll(); }

    void valuesKeepKeysAndTypesAcrossReopen()
    {
        TempSettings temp;
        AppSettings *s = temp.settings();
        // Blanks around a folder are cut, while those of the prompt set below are kept: "
        // /home/u/app  " comes back as "/home/u/app", but the prompt comes back character for
        // character.
        awaitTask(s->setSyncDir(QStringLiteral("team/app@2"), QStringLiteral("  /home/u/app  ")));
        awaitTask(s->setTuneModel(QStringLiteral("claude"), QStringLiteral("docs/review"), QStringLiteral("opus")));
        awaitTask(s->setRawText(QStringLiteral("ui_kit_catalog"), QStringLiteral("{\"a\":1}")));
        awaitTask(s->setBenchVisible(true));
        awaitTask(s->setActiveProjectTab(3));
        awaitTask(s->setOpenProjectIds({QStringLiteral("p1"), QStringLiteral("p/2")}));
        awaitTask(s->setMockupPrompt(QStringLiteral("  keep my blanks \n")));

        s = temp.reopen();
        QCOMPARE(s->syncDir(QStringLiteral("team/app@2")), QStringLiteral("/home/u/app"));
        QCOMPARE(s->tuneModel(QStringLiteral("claude"), QStringLiteral("docs/review")), QStringLiteral("opus"));
        QCOMPARE(s->rawText(QStringLiteral("ui_kit_catalog")), QStringLiteral("{\"a\":1}"));
        QCOMPARE(s->benchVisible(), true);
        QCOMPARE(s->activeProjectTab(), 3);
        QCOMPARE(s->openProjectIds(), (QStringList{QStringLiteral("p1"), QStringLiteral("p/2")}));
        QCOMPARE(s->mockupPrompt(), QStringLiteral("  keep my blanks \n"));

        // Typed values keep their JSON type in the file.
        const QJsonObject file = QJsonDocument::fromVariant(temp.fileValues()).object();
        QVERIFY(file.value(QStringLiteral("bench_visible")).isBool());
        // Tab values carry tabsScope() after the "@" in their key. In "sync_dir_team/app@2" below,
        // the "@2" is simply part of the project name and must survive as it is.
        QVERIFY(file.value(QStringLiteral("active_project_tab@") + s->tabsScope()).isDouble());
        QVERIFY(file.value(QStringLiteral("open_projects@") + s->tabsScope()).isArray());
        QVERIFY(file.value(QStringLiteral("sync_dir_team/app@2")).isString());
    }

    void secretsLiveInTheCredentialStoreOnly()
    {
        TempSettings temp;
        AppSettings *s = temp.settings();
        QVERIFY(s->credentialsAvailable());
        awaitTask(s->setUserEmail(QStringLiteral("a@b.ru")));
        awaitTask(s->setToken(QStringLiteral(" secret-token ")));
        awaitTask(s->setGitToken(QStringLiteral("glpat-1")));
        awaitTask(s->setMockupApiKey(QStringLiteral("sk-1")));
        QCOMPARE(s->token(), QStringLiteral("secret-token"));

        const QByteArray raw = [&] {
            QFile f(temp.filePath());
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        QVERIFY(!raw.contains("secret-token"));
        QVERIFY(!raw.contains("glpat-1"));
        QVERIFY(!raw.contains("sk-1"));
        // The e-mail is a plain value. Finding it proves that the file was written at all, so the
        // missing secrets above are not just the sign of an empty file.
        QVERIFY(raw.contains("a@b.ru"));

        s = temp.reopen();
        QCOMPARE(s->token(), QStringLiteral("secret-token"));
        QCOMPARE(s->gitToken(), QStringLiteral("glpat-1"));
        QCOMPARE(s->mockupApiKey(), QStringLiteral("sk-1"));

        // Removing a secret removes it from the credential store too.
        awaitTask(s->logout());
        // Checked twice: here for the value in memory, and after the reopen for the credential
        // store, from which a forgotten item would come back.
        QCOMPARE(s->token(), QString());
        s = temp.reopen();
        QCOMPARE(s->token(), QString());
        QCOMPARE(s->gitToken(), QString()); // the e-mail went with the sign-out, so does the scope
    }

    void secretInPlainFileMovesToCredentialStore()
    {
        // Starts from a file that holds the secrets in plain form, the git token under its scoped
        // key. Both must be usable straight after opening, and both must leave the file.
        TempSettings temp({{QStringLiteral("token"), QStringLiteral("legacy")},
                           {QStringLiteral("git_token@https://nolva.ru|a@b.ru"), QStringLiteral("gt")},
                           {QStringLiteral("user_email"), QStringLiteral("a@b.ru")}});
        AppSettings *s = temp.settings();
        QCOMPARE(s->token(), QStringLiteral("legacy"));
        QCOMPARE(s->gitToken(), QStringLiteral("gt"));
        // The secrets can be read before the file has been rewritten, so the file is examined only
        // once the queue is idle.
        QVERIFY(spinUntil([&] { return !s->writing(); }));
        const QVariantMap file = temp.fileValues();
        QVERIFY(!file.contains(QStringLiteral("token")));
        QVERIFY(!file.contains(QStringLiteral("git_token@https://nolva.ru|a@b.ru")));
        QCOMPARE(file.value(QStringLiteral("user_email")).toString(), QStringLiteral("a@b.ru"));

        // The plain copies are gone by now, so the reopened settings can get these values only
        // from the credential store.
        s = temp.reopen();
        QCOMPARE(s->token(), QStringLiteral("legacy"));
        QCOMPARE(s->gitToken(), QStringLiteral("gt"));
    }

    void queuedWritesKeepCallOrderAcrossReopen()
    {
        TempSettings temp;
        AppSettings *s = temp.settings();
        QStringList heard;
        connect(s, &AppSettings::changed, s, [&] { heard << s->workDir(); });
        // Fired without awaiting, secrets (slow store) and plain values mixed.
        for (int i = 0; i < 40; ++i) {
            // The tasks are dropped at the end of each pass without being awaited. The writes must
            // run on regardless, since the caller's interest in the result does not decide whether
            // a value is saved.
            auto a = s->setWorkDir(QStringLiteral("/w/%1").arg(i));
            auto b = s->setToken(QStringLiteral("t%1").arg(i));
        }
        auto last = s->setWorkDir(QStringLiteral("/w/final"));
        // Awaiting the last write is enough: it gets its turn only after the 80 before it.
        awaitTask(std::move(last));
        QCOMPARE(s->workDir(), QStringLiteral("/w/final"));
        QCOMPARE(s->token(), QStringLiteral("t39"));
        // 40 passes with two writes each, plus the final one, make 81 signals: one for each write,
        // none merged. The first entry being "/w/0" also shows that the value is already applied
        // when the signal is sent.
        QCOMPARE(heard.size(), 81);
        QCOMPARE(heard.first(), QStringLiteral("/w/0"));
        QCOMPARE(heard.last(), QStringLiteral("/w/final"));

        s = temp.reopen();
        QCOMPARE(s->workDir(), QStringLiteral("/w/final"));
        QCOMPARE(s->token(), QStringLiteral("t39"));
    }

    void laterWriteWaitsForItsTurn()
    {
        TempSettings temp;
        AppSettings *s = temp.settings();
        QSignalSpy spy(s, &AppSettings::changed);
        auto first = s->setToken(QStringLiteral("t")); // waits for the credential store
        auto second = s->setUserName(QStringLiteral("Имя"));
        QCOMPARE(s->userName(), QString()); // not its turn yet
        QVERIFY(s->writing());
        awaitTask(std::move(second));
        // Only the second write was awaited, yet the first must be finished too, because the queue
        // does not let a quick plain value overtake a slow secret.
        QVERIFY(first.isReady());
        QCOMPARE(s->userName(), QStringLiteral("Имя"));
        QCOMPARE(spy.count(), 2);
        QVERIFY(awaitTask(s->waitDrained(std::chrono::seconds(10))));
        QVERIFY(!s->writing());
    }

    void idleQueueAppliesAtOnce()
    {
        TempSettings temp;
        // With nothing queued ahead, the value is visible as soon as the call returns, before the
        // task is awaited. Callers that set and read back at once depend on this;
        // laterWriteWaitsForItsTurn() shows the other case.
        auto write = temp->setWorkDir(QStringLiteral("/now"));
        QCOMPARE(temp->workDir(), QStringLiteral("/now"));
        awaitTask(std::move(write));
    }

    void exitWaitsForQueuedWrites()
    {
        FoundationArea::install();
        TempSettings temp;
        AppSettings *s = temp.settings();
        // The secret goes first because it has to wait for the credential store. The twenty plain
        // writes pile up behind it, so the exit really begins with a full queue.
        auto secret = s->setToken(QStringLiteral("t"));
        for (int i = 0; i < 20; ++i)
            auto plain = s->setExportDir(QStringLiteral("/e/%1").arg(i));
        QVERIFY(s->writing());
        awaitTask(ExitGuard::instance()->finishExit());
        QVERIFY(!s->writing());
        // The last of the twenty values, "/e/19", has to be on disk once finishExit() is through.
        QCOMPARE(temp.fileValues().value(QStringLiteral("export_dir")).toString(), QStringLiteral("/e/19"));
        QVERIFY(ExitGuard::instance()->exitFailures().isEmpty());
    }

    void plainChangesSurviveARefusedConfirmedWrite()
    {
        TempSettings temp(bulky({{QStringLiteral("docker_path"), QStringLiteral("/usr/bin/docker")}}));
        AppSettings *s = temp.settings();
        // Set only after the bulky file has been written and opened. Being declared later, it is
        // also lifted before `temp` is destroyed.
        FileSizeLimit full(256);
        QVERIFY(full.active());
        // The file stays readable; only saving fails.
        auto plain = s->setWorkDir(QStringLiteral("/work"));
        // A plain write completes even though the file cannot be saved, and the value stays in
        // memory. The confirmed write below is different: it throws when its value does not reach
        // the disk.
        awaitTask(std::move(plain));
        QString message;
        try {
            awaitTask(s->setDockerPath(QStringLiteral("/opt/docker")));
        } catch (const StateError &error) {
            message = error.message();
        }
        // The refusal names the file and the reason.
        QCOMPARE(message,
                 QStringLiteral("Не удалось сохранить настройки в файл «%1»: файл превысил допустимый размер")
                     .arg(temp.filePath()));
        // The refused value is taken back, so memory again shows what the file holds for this key.
        QCOMPARE(s->dockerPath(), QStringLiteral("/usr/bin/docker"));
        // The earlier plain change is not thrown away with the refused one.
        QCOMPARE(s->workDir(), QStringLiteral("/work"));
        // The padding is still complete: a failed save must not cut the existing file short.
        QCOMPARE(temp.fileValues().value(QStringLiteral("padding")).toString().size(), 600);

        full.lift();
        // A save writes more than its own value: this one also carries "/work", which has been
        // waiting in memory since the failure. The reopen below proves it.
        awaitTask(s->setKimiPath(QStringLiteral("/bin/kimi")));
        s = temp.reopen();
        QCOMPARE(s->workDir(), QStringLiteral("/work"));
        QCOMPARE(s->kimiPath(), QStringLiteral("/bin/kimi"));
        QCOMPARE(s->dockerPath(), QStringLiteral("/usr/bin/docker"));
    }

    void aFullDiskIsReportedAtExitAndRetriedMeanwhile()
    {
        // The retry runs on this clock, so the test can reach it without real waiting. The clock
        // is put in place before the settings are opened.
        ManualClock clock;
        FoundationArea::install();
        QStringList shown;
        ExitGuard::instance()->setFailureNotice([&shown](QStringList texts) -> QCoro::Task<void> {
            shown = texts;
            co_return;
        });
        TempSettings temp(bulky());
        AppSettings *s = temp.settings();
        QSignalSpy reported(s, &AppSettings::saveErrorChanged);
        FileSizeLimit full(256);
        QVERIFY(full.active());

        // Does not throw although nothing reaches the disk; for plain writes the failure shows
        // through saveError() and waitDrained() instead.
        awaitTask(s->setWorkDir(QStringLiteral("/work")));
        // Not on disk: waiting for the writes says so.
        QVERIFY(!awaitTask(s->waitDrained(10s)));
        QVERIFY2(s->saveError().startsWith(QStringLiteral("Не удалось сохранить настройки в файл «") + temp.filePath()),
                 qPrintable(s->saveError()));
        QVERIFY2(s->saveError().endsWith(QStringLiteral("файл превысил допустимый размер")),
                 qPrintable(s->saveError()));
        // One signal for the failure appearing. The second, checked further down, is for the error
        // being cleared by the retry.
        QCOMPARE(reported.count(), 1);
        QCOMPARE(s->workDir(), QStringLiteral("/work"));
        // The file on disk is left whole, never replaced by a cut copy.
        QCOMPARE(temp.fileValues().value(QStringLiteral("padding")).toString().size(), 600);
        QVERIFY(!temp.fileValues().contains(QStringLiteral("work_dir")));

        // Quitting now tells the user the settings are not saved.
        awaitTask(ExitGuard::instance()->finishExit());
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().startsWith(s->saveError()), qPrintable(shown.first()));
        QVERIFY2(shown.first().contains(QStringLiteral("будут потеряны")), qPrintable(shown.first()));

        // While the program runs the store keeps trying.
        full.lift();
        // Tests the edge of the interval: one millisecond short of it the error still stands, and
        // the next millisecond sets off the retry.
        clock.advance(AppSettings::saveRetryInterval() - 1ms);
        QVERIFY(!s->saveError().isEmpty());
        clock.advance(1ms);
        // Moving the clock only starts the retry; the save itself may take a few turns of the
        // event loop.
        QVERIFY(spinUntil([&] { return s->saveError().isEmpty() && !s->writing(); }));
        QCOMPARE(temp.fileValues().value(QStringLiteral("work_dir")).toString(), QStringLiteral("/work"));
        QCOMPARE(reported.count(), 2);
        QVERIFY(awaitTask(s->waitDrained(10s)));
        // A second exit, now with everything on disk, must have nothing left to report.
        awaitTask(ExitGuard::instance()->finishExit());
        QVERIFY(ExitGuard::instance()->exitFailures().isEmpty());
    }

    void temporaryFilesOfInterruptedSavesAreRemoved()
    {
        ManualClock clock;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        // Makes a file of a given age. The age is counted from the manual clock, the same one the
        // store is given to judge by.
        const auto make = [&](const QString &name, qint64 ageSeconds) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{\"user_email\": \"old\"}");
            // The data has to be written out before the time is set; a later write on closing
            // would make the file look new again.
            QVERIFY(f.flush());
            QVERIFY(f.setFileTime(clock.now().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
        };
        make(QStringLiteral("settings.json"), 3600);
        make(QStringLiteral("settings.json.tmp-1a2b3c"), 600);
        make(QStringLiteral("settings.json.Xy12Zq"), 600);    // an older kind of temporary name
        make(QStringLiteral("settings.json.tmp-0f0f0f"), 10); // a save running right now elsewhere
        make(QStringLiteral("settings.json.backup"), 600);    // the user's own copy
        make(QStringLiteral("other.json.tmp-1a2b3c"), 600);
        AppSettings *s = awaitTask(AppSettings::open(path, QStringLiteral("Nolva Helper test leftovers")));
        QCOMPARE(s->userEmail(), QStringLiteral("old"));
        QStringList left = QDir(dir.path()).entryList(QDir::Files);
        left.sort();
        // Of six files four stay. Only the two that are 600 seconds old and carry a temporary name
        // of settings.json are removed; the one aged 10 seconds, the backup and the other program
        // file are left alone.
        QCOMPARE(left,
                 (QStringList{"other.json.tmp-1a2b3c", "settings.json", "settings.json.backup",
                              "settings.json.tmp-0f0f0f"}));
        // Saving leaves no temporary file of its own.
        awaitTask(s->setUserName(QStringLiteral("Имя")));
        QVERIFY(awaitTask(s->waitDrained(10s)));
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("settings.json.tmp-*")}, QDir::Files),
                 QStringList{"settings.json.tmp-0f0f0f"});
        // Opened without TempSettings, so the test has to drop the instance itself, while the
        // folder still exists.
        AppSettings::resetForTests();
    }

    void refusedConfirmedWriteFailsOnlyItsCaller()
    {
        TempSettings temp;
        AppSettings *s = temp.settings();
        awaitTask(s->setDockerPath(QStringLiteral("/usr/bin/docker")));
        // The queue must be idle before the file is taken away, or a save still under way could
        // put it back.
        QVERIFY(spinUntil([&] { return !s->writing(); }));

        // The file's place is taken by a folder: every save fails (even as root).
        QVERIFY(QFile::remove(temp.filePath()));
        QVERIFY(QDir().mkpath(temp.filePath()));
        g_saveWarnings = 0;
        g_previousHandler = qInstallMessageHandler(countSaveWarnings);

        QSignalSpy spy(s, &AppSettings::changed);
        // All three are started before any is awaited, so the two plain writes stand in the queue
        // behind the one that is going to fail. Its failure must reach its own caller and nobody
        // else.
        auto confirmed = s->setDockerPath(QStringLiteral("/opt/docker"));
        auto plainA = s->setWorkDir(QStringLiteral("/work"));
        auto plainB = s->setAgentPath(QStringLiteral("/bin/claude"));
        QString message;
        try {
            awaitTask(std::move(confirmed));
        } catch (const StateError &error) {
            message = error.message();
        }
        QCOMPARE(message,
                 QStringLiteral("Не удалось сохранить настройки в файл «%1»: на месте файла находится папка")
                     .arg(temp.filePath()));
        QCOMPARE(s->dockerPath(), QStringLiteral("/usr/bin/docker"));
        awaitTask(std::move(plainB));
        // The second plain write was awaited, so the first, which stood ahead of it, must be done
        // as well.
        QVERIFY(plainA.isReady());
        QCOMPARE(s->workDir(), QStringLiteral("/work"));
        QCOMPARE(s->agentPath(), QStringLiteral("/bin/claude"));
        QCOMPARE(spy.count(), 2); // the failed write notifies nobody
        QVERIFY(spinUntil([&] { return !s->writing(); }));
        auto more = s->setKimiPath(QStringLiteral("/bin/kimi"));
        awaitTask(std::move(more));
        QVERIFY(spinUntil([&] { return !s->writing(); }));
        qInstallMessageHandler(g_previousHandler);
        QCOMPARE(g_saveWarnings, 1); // said once, not on every save

        // Once the file can be written again, nothing of the plain writes is lost.
        QVERIFY(QDir(temp.filePath()).removeRecursively());
        // This first successful save also brings the earlier plain values to disk. The refused
        // docker path is not among them, as the comparison after the reopen shows.
        awaitTask(s->setPythonPath(QStringLiteral("/usr/bin/python3")));
        s = temp.reopen();
        QCOMPARE(s->workDir(), QStringLiteral("/work"));
        QCOMPARE(s->kimiPath(), QStringLiteral("/bin/kimi"));
        QCOMPARE(s->pythonPath(), QStringLiteral("/usr/bin/python3"));
        QCOMPARE(s->dockerPath(), QStringLiteral("/usr/bin/docker"));
    }

    void damagedFileIsKeptAside()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Breaks off inside a string, as a half-written file would, so it cannot be read as
            // JSON.
            f.write("{\"user_email\": \"a@b");
        }
        // This also demands the warning: QTest fails the test if the announced message never
        // comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("damaged")));
        AppSettings *s = awaitTask(AppSettings::open(path, QStringLiteral("Nolva Helper test damaged")));
        // Opening goes on with empty settings, in contrast to a file that cannot be read at all,
        // which stops it in unreadableFileStopsOpening().
        QCOMPARE(s->userEmail(), QString());
        const QStringList asides = QDir(dir.path()).entryList({QStringLiteral("settings.json.broken-*")});
        QCOMPARE(asides.size(), 1);
        QFile aside(dir.filePath(asides.first()));
        QVERIFY(aside.open(QIODevice::ReadOnly));
        // The copy set aside must hold the same bytes, so that its contents can still be recovered
        // by hand.
        QCOMPARE(aside.readAll(), QByteArray("{\"user_email\": \"a@b"));
        AppSettings::resetForTests();
    }

    void unreadableFileStopsOpening()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        // A folder in the file's place cannot be read as a file even by root, where taking away
        // permissions would have no effect.
        QVERIFY(QDir().mkpath(path));
        QString message;
        try {
            awaitTask(AppSettings::open(path, QStringLiteral("Nolva Helper test unreadable")));
        } catch (const StateError &error) {
            message = error.message();
        }
        QVERIFY2(message.startsWith(QStringLiteral("Не удалось прочитать настройки приложения")), qPrintable(message));
        // A failed opening must leave no instance behind; otherwise code that asks for it would
        // work with settings that were never read.
        QVERIFY(!AppSettings::instance());
    }

    void movedBenchIsFollowed()
    {
        // Two untidy spellings of the retired address, one with extra slashes and one with a
        // leading blank. Both must be recognised, so the comparison cannot be for the exact text.
        TempSettings temp({{QStringLiteral("server_url"), AppSettings::retiredBenchUrl() + QStringLiteral("//")},
                           {QStringLiteral("bench_url"), QStringLiteral(" ") + AppSettings::retiredBenchUrl()}});
        QCOMPARE(temp->serverUrl(), AppSettings::defaultBenchUrl());
        QCOMPARE(temp->benchUrl(), AppSettings::defaultBenchUrl());
        // The new address is in the file as well, although the test has set nothing: opening alone
        // writes it back.
        QCOMPARE(temp.fileValues().value(QStringLiteral("server_url")).toString(), AppSettings::defaultBenchUrl());
    }

    void withoutCredentialStoreSecretsAreRefusedNotWrittenPlain()
    {
        // Needs a process of its own, because the bus address comes from the environment and the
        // other tests need a working credential store. The child runs runWithoutCredentialStore().
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NOLVA_TEST_WITHOUT_CREDENTIALS"), QStringLiteral("1"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/nolva-bus"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(120000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(child.exitCode() == 0, qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("available=0")), qPrintable(out));
        // A secret left in the plain file is still read from there and kept.
        QVERIFY2(out.contains(QStringLiteral("old-key=old-key")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("file-has-old-key=1")), qPrintable(out));
        // A new secret is refused with a clear message and not kept in memory.
        QVERIFY2(out.contains(QStringLiteral("error=Хранилище паролей системы недоступно")), qPrintable(out));
        // The line end is part of the search, so a longer value that merely begins with the old
        // token would not pass. In the same way "logout-error=" must be followed by nothing.
        QVERIFY2(out.contains(QStringLiteral("token=old-token\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("logout-error=\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("signed-out=1")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("file-has-old-token=0")), qPrintable(out));
    }

    // The start reads every item of the program's service in one search;
    // the opening takes that instead of reading each key, and must find
    // what reading each key finds: texts, a secret kept base64-encoded,
    // keys without an item.
    void openingTakesThePreloadedSecrets()
    {
        // The process id keeps runs apart: the items go to the system's real credential store,
        // where two runs at once would otherwise overwrite each other.
        const QString service = QStringLiteral("Nolva Helper test preload %1").arg(QCoreApplication::applicationPid());
        CredentialStore store(service);
        awaitTask(store.write(QStringLiteral("token"), QStringLiteral("токен-1")));
        awaitTask(store.write(QStringLiteral("git_token@https://nolva.ru|a@b.ru"), QStringLiteral("glpat-1")));
        awaitTask(store.write(QStringLiteral(".nolva-secret-keys"),
                              QStringLiteral("[\"git_token@https://nolva.ru|a@b.ru\"]")));
        {
            QKeychain::WritePasswordJob binary(service);
            // The job lives on the stack, while QtKeychain jobs delete themselves after finishing
            // unless told not to.
            binary.setAutoDelete(false);
            binary.setKey(QStringLiteral("mockup_api_key"));
            binary.setBinaryData(QStringLiteral("ключ-2").toUtf8());
            // Connected before start(), so that the signal cannot be missed.
            QSignalSpy finished(&binary, &QKeychain::Job::finished);
            binary.start();
            QVERIFY(finished.wait(30000));
            QCOMPARE(binary.error(), QKeychain::NoError);
        }
        QCOMPARE(awaitTask(store.read(QStringLiteral("mockup_api_key"))), std::optional(QStringLiteral("ключ-2")));
        // Another service's item stays out.
        CredentialStore other(service + QStringLiteral(" other"));
        // Uses the same key on purpose: if the search looked at keys alone, this value could turn
        // up in place of the right token.
        awaitTask(other.write(QStringLiteral("token"), QStringLiteral("чужой")));

        // The search itself finds exactly what was written.
        QCOMPARE(preloadInChild(service),
                 QStringLiteral(".nolva-secret-keys=[\"git_token@https://nolva.ru|a@b.ru\"]\n"
                                "git_token@https://nolva.ru|a@b.ru=glpat-1\n"
                                "mockup_api_key=ключ-2\n"
                                "token=токен-1\n"));
        // A service without items: an empty answer, not "could not tell".
        QCOMPARE(preloadInChild(service + QStringLiteral(" empty")), QString());
        // No bus: could not tell.
        QCOMPARE(preloadInChild(service, QStringLiteral("unix:path=/nonexistent/nolva-bus")), QStringLiteral("none\n"));
        awaitTask(other.remove(QStringLiteral("token")));

        // Now the same search in this process, started before open() and under the same service
        // name, so that the opening can pick up its result.
        CredentialStore::preload(service);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The file has to name the e-mail, since the key of the git token is built with it;
            // without it gitToken() would look for another key.
            f.write("{\"user_email\": \"a@b.ru\"}");
        }
        AppSettings *s = awaitTask(AppSettings::open(path, service), 60000);
        QVERIFY(s->credentialsAvailable());
        QCOMPARE(s->token(), QStringLiteral("токен-1"));
        QCOMPARE(s->gitToken(), QStringLiteral("glpat-1"));
        QCOMPARE(s->mockupApiKey(), QStringLiteral("ключ-2"));
        // No item was written for this key, so the answer is an empty string and not an error.
        QCOMPARE(s->imageApiKey(), QString());
        // Handed out once: the opening took it.
        QVERIFY(!awaitTask(CredentialStore::takePreloaded(service)).has_value());

        awaitTask(s->logout());
        // The items must be removed by hand: they outlive the process, and the next run uses
        // another service name and would not find them.
        for (const QString &key :
             {QStringLiteral("token"), QStringLiteral("mockup_api_key"), QStringLiteral(".nolva-secret-keys"),
              QStringLiteral("git_token@https://nolva.ru|a@b.ru")})
            awaitTask(store.remove(key));
    }

    void secondInitGivesTheSameInstance()
    {
        TempSettings temp;
        // Called without a path while an instance exists, this must hand back that instance and
        // not open a second store on the default file.
        AppSettings *again = awaitTask(AppSettings::init());
        QCOMPARE(again, temp.settings());
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Both child modes are chosen before the tests. A child that got past these lines would run
    // the whole suite and start children of its own. Only the presence of this variable counts,
    // not its value.
    if (qEnvironmentVariableIsSet("NOLVA_TEST_WITHOUT_CREDENTIALS"))
        return runWithoutCredentialStore();
    if (qEnvironmentVariableIsSet("NOLVA_TEST_PRELOAD_SERVICE"))
        return runPreload(qEnvironmentVariable("NOLVA_TEST_PRELOAD_SERVICE"));
    TestAppSettings test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_app_settings.moc"
