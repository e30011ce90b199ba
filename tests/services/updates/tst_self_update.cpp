#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "core/child_process.h"
#include "core/exit_guard.h"
#include "core/test_resets.h"
#include "services/telemetry/telemetry.h"
#include "services/updates/self_update.h"
#include "support/await.h"
#include "support/clock_drive.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "support/update_bundles.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using UpdateBundles::Entry;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeText(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

int countOf(const QString &type, const QString &name)
{
    int n = 0;
    for (const QJsonObject &event : Telemetry::queued())
        if (event.value("name").toString() == name && (type.isEmpty() || event.value("type").toString() == type))
            ++n;
    return n;
}

QString workFolderPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/nolva-helper/update";
}

ProcessOutcome runScript(const QString &script, const QStringList &args, const QProcessEnvironment &env)
{
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.arguments = QStringList{script} + args;
    spec.workingDirectory = QFileInfo(script).absolutePath();
    spec.environment = env;
    spec.timeout = 60s;
    return awaitTask(ChildProcess::run(std::move(spec)), 70000);
}

// A pid that no process has: a program that has ended.
qint64 endedPid()
{
    ProcessSpec spec;
    spec.program = "/bin/true";
    spec.environment = ChildProcess::ownEnvironment();
    spec.timeout = 10s;
    return awaitTask(ChildProcess::run(std::move(spec))).pid;
}

} // namespace

class TestSelfUpdate : public QObject
{
    Q_OBJECT
    std::unique_ptr<UpdateKey> _key;
    std::unique_ptr<UpdateKey> _foreign;
    QTemporaryDir _cache;

private:
    // The installed bundle of version 1.0 under root/apps/nolva-helper.
    QString installOld(const QString &root, const QString &marker)
    {
        UpdateBundles::Spec old;
        old.version = "1.0";
        old.signer = _key.get();
        old.marker = marker;
        const QString folder = root + "/apps/nolva-helper";
        if (!UpdateBundles::writeBundle(folder, old))
            return {};
        SelfUpdate::setExecutableForTests(folder + "/bin/nolva-helper");
        return folder;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_cache.isValid());
        qputenv("XDG_CACHE_HOME", QFile::encodeName(_cache.path()));
        _key = std::make_unique<UpdateKey>();
        QVERIFY2(!_key->fingerprint().isEmpty(), qPrintable(_key->error()));
        _foreign = std::make_unique<UpdateKey>();
        QVERIFY2(!_foreign->fingerprint().isEmpty(), qPrintable(_foreign->error()));
    }
    void init()
    {
        TestResets::resetAll();
        QDir(workFolderPath()).removeRecursively();
    }
    void cleanup() { TestResets::resetAll(); }

    void outsideABundleIsUnsupported()
    {
        QTemporaryDir root;
        QVERIFY(writeText(root.path() + "/build/nolva-helper", "x"));
        SelfUpdate::setExecutableForTests(root.path() + "/build/nolva-helper");
        SelfUpdate *update = SelfUpdate::instance();
        QVERIFY(!update->supported());
        QCOMPARE(update->exeName(), QString("nolva-helper"));
        QVERIFY(!awaitTask(update->download("http://127.0.0.1:9/a", "2.0")));
        QCOMPARE(update->phase(), UpdatePhase::Failed);
        QCOMPARE(update->error(), QString("сюда обновление сами не ставим"));
        QCOMPARE(countOf("", "app.update.failed"), 1);
    }

    // The archive gets a fixed name: a last segment that names one of the
    // work folder's own files (or none) stages all the same.
    void stagesASealedBundle_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("archive name") << "/dl/nolva-helper-2.0.tar.gz";
        QTest::newRow("named staged") << "/dl/staged";
        QTest::newRow("named swap.sh") << "/dl/swap.sh";
        QTest::newRow("empty last segment") << "/dl/";
    }
    void stagesASealedBundle()
    {
        QFETCH(QString, route);
        QTemporaryDir root;
        const QString old = installOld(root.path(), root.path() + "/marker");
        QVERIFY(!old.isEmpty());
        UpdateBundles::Spec next;
        next.signer = _key.get();
        next.marker = root.path() + "/marker";
        next.padMb = 1;
        QVERIFY(UpdateBundles::writeBundle(root.path() + "/new", next));
        const QByteArray archive = UpdateBundles::pack(root.path() + "/new", "nolva-helper-2.0");
        QVERIFY(!archive.isEmpty());
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", route, StandInAnswer::bytes(200, archive));

        SelfUpdate *update = SelfUpdate::instance();
        QVERIFY(update->supported());
        QCOMPARE(update->bundlePath(), old);
        QList<double> progress;
        QObject context;
        connect(update, &SelfUpdate::changed, &context, [&progress, update] {
            if (update->phase() == UpdatePhase::Downloading)
                progress << update->progress();
        });
        QVERIFY2(awaitTask(update->download(service.url().toString() + route, "2.0")), qPrintable(update->error()));
        QCOMPARE(update->phase(), UpdatePhase::Ready);
        QCOMPARE(update->progress(), 1.0);
        QVERIFY(update->isReadyFor("2.0"));
        QVERIFY(!update->isReadyFor("2.1"));
        QCOMPARE(update->stagedApp(), QFileInfo(workFolderPath() + "/staged/nolva-helper-2.0").canonicalFilePath());
        QVERIFY(QFileInfo(update->stagedApp() + "/bin/nolva-helper").isExecutable());
        QVERIFY(QFileInfo(update->stagedApp() + "/lib/libnolva.so").isSymLink());
        QVERIFY(progress.size() >= 2);
        for (double p : progress)
            QVERIFY(p >= 0 && p <= 1);
        QCOMPARE(progress.last(), 1.0);
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(workFolderPath()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        for (const RecordedRequest &request : service.requests())
            QVERIFY(!request.hasHeader("authorization"));
    }

    void refusesBadArchives_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reason");
        const QString unpack = "архив не распаковался";
        const QString other = "в архиве другое приложение";
        QTest::newRow("dot-dot entry") << "dotdot" << unpack << "unpack";
        QTest::newRow("absolute entry") << "absolute" << unpack << "unpack";
        QTest::newRow("link out") << "linkout" << unpack << "unpack";
        QTest::newRow("device-like fifo") << "fifo" << unpack << "unpack";
        QTest::newRow("not an archive") << "garbage" << unpack << "unpack";
        QTest::newRow("no bundle") << "nobundle"
                                   << "в архиве нет приложения"
                                   << "verify";
        QTest::newRow("another id") << "otherid" << other << "verify";
        QTest::newRow("no program") << "noprogram"
                                    << "в архиве нет исполняемого файла"
                                    << "verify";
        QTest::newRow("foreign signature") << "foreign" << other << "verify";
        QTest::newRow("unsigned") << "unsigned" << other << "verify";
        QTest::newRow("altered file") << "altered" << other << "verify";
        QTest::newRow("unlisted file") << "unlisted" << other << "verify";
    }
    void refusesBadArchives()
    {
        QFETCH(QString, variant);
        QFETCH(QString, message);
        QFETCH(QString, reason);
        QTemporaryDir root;
        QVERIFY(!installOld(root.path(), root.path() + "/marker").isEmpty());
        UpdateBundles::Spec next;
        next.signer = _key.get();
        next.marker = root.path() + "/marker";
        if (variant == "otherid")
            next.id = "ru.other.app";
        if (variant == "noprogram")
            next.withProgram = false;
        if (variant == "foreign") {
            next.signer = _foreign.get();
            next.pinned = _key.get();
        }
        if (variant == "unsigned")
            next.signer = nullptr;
        const QString folder = root.path() + "/new";
        QVERIFY(UpdateBundles::writeBundle(folder, next));
        if (variant == "unsigned")
            QVERIFY(writeText(folder + "/SHA256SUMS.sig", "not a signature"));
        if (variant == "altered")
            QVERIFY(writeText(folder + "/lib/libnolva.so.1", "changed"));
        if (variant == "unlisted")
            QVERIFY(writeText(folder + "/lib/extra.so", "extra"));
        QList<Entry> extra;
        const QString escape = root.path() + "/escaped";
        if (variant == "dotdot")
            extra << Entry{"nolva-helper/../../../../escaped", Entry::File, "x"};
        if (variant == "absolute")
            extra << Entry{escape, Entry::File, "x"};
        if (variant == "linkout")
            extra << Entry{"nolva-helper/lib/out", Entry::Link, "../../../../.."};
        if (variant == "fifo")
            extra << Entry{"nolva-helper/lib/pipe", Entry::Fifo, {}};
        const QString top = variant == "nobundle" ? "other" : "nolva-helper";
        if (variant == "nobundle")
            QFile::remove(folder + "/bundle.json");
        QByteArray archive = UpdateBundles::pack(folder, top, extra);
        QVERIFY(!archive.isEmpty());
        if (variant == "garbage")
            archive = QByteArray(4096, 'z');
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/dl/a.tar.gz", StandInAnswer::bytes(200, archive));

        SelfUpdate *update = SelfUpdate::instance();
        QVERIFY(!awaitTask(update->download(service.url().toString() + "/dl/a.tar.gz", "2.0")));
        QCOMPARE(update->phase(), UpdatePhase::Failed);
        QCOMPARE(update->error(), message);
        QCOMPARE(update->progress(), 0.0);
        QVERIFY(update->stagedApp().isEmpty());
        QVERIFY(!QFileInfo::exists(escape));
        bool reported = false;
        for (const QJsonObject &event : Telemetry::queued())
            if (event.value("name").toString() == "app.update.failed")
                reported = event.value("props").toObject().value("reason").toString() == reason;
        QVERIFY(reported);
    }

    void failsOnStatusAndStall()
    {
        QTemporaryDir root;
        QVERIFY(!installOld(root.path(), root.path() + "/marker").isEmpty());
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/dl/missing", StandInAnswer::bytes(404, "no"));
        SelfUpdate *update = SelfUpdate::instance();
        QVERIFY(!awaitTask(update->download(service.url().toString() + "/dl/missing", "2.0")));
        QCOMPARE(update->error(), QString("сайт ответил 404"));

        // A server that stops sending: the download fails after a minute
        // without data, and the same version can be asked for again.
        service.answer("GET", "/dl/stall", StandInAnswer::stall());
        ManualClock clock;
        Clock::install(&clock);
        const auto cleanupClock = qScopeGuard([] { Clock::install(nullptr); });
        auto downloading = update->download(service.url().toString() + "/dl/stall", "2.0");
        const bool ok = awaitTickingWhen(std::move(downloading), clock, 1s,
                                         [&service] { return !service.requestsTo("GET", "/dl/stall").isEmpty(); });
        QVERIFY(!ok);
        QCOMPARE(update->phase(), UpdatePhase::Failed);
        QVERIFY2(update->error().contains("перестал"), qPrintable(update->error()));
        QVERIFY(clock.steady() >= 60s);
    }

    void repeatedRequestsChangeNothing()
    {
        QTemporaryDir root;
        QVERIFY(!installOld(root.path(), root.path() + "/marker").isEmpty());
        UpdateBundles::Spec next;
        next.signer = _key.get();
        QVERIFY(UpdateBundles::writeBundle(root.path() + "/new", next));
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/dl/a.tar.gz",
                       StandInAnswer::bytes(200, UpdateBundles::pack(root.path() + "/new", "nolva-helper")));
        SelfUpdate *update = SelfUpdate::instance();
        const QString url = service.url().toString() + "/dl/a.tar.gz";
        update->startDownload(url, "2.0");
        update->startDownload(url, "2.0");
        QVERIFY(spinUntil([update] { return update->phase() == UpdatePhase::Ready; }, 30000));
        update->startDownload(url, "2.0");
        QCOMPARE(service.requestsTo("GET", "/dl/a.tar.gz").size(), 1);
        QCOMPARE(countOf("", "app.update"), 1);
        QCOMPARE(update->target(), QString("2.0"));
    }

    void cleanLeftovers_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QByteArray>("note"); // written when not null
        QTest::addColumn<QString>("error");
        QTest::newRow("no folder") << false << QByteArray() << "";
        QTest::newRow("folder without a note") << true << QByteArray() << "";
        QTest::newRow("empty note") << true << QByteArray("\xEF\xBB\xBF  \n") << "";
        QTest::newRow("note") << true << QByteArray("\xEF\xBB\xBF  новая версия не скопировалась\n")
                              << "прошлая попытка сорвалась — новая версия не скопировалась. Закройте все окна Nolva "
                                 "Helper и окна файлового менеджера в папке программы и повторите — или поставьте "
                                 "новую версию установщиком с example.test/downloads.";
    }
    void cleanLeftovers()
    {
        QFETCH(bool, folder);
        QFETCH(QByteArray, note);
        QFETCH(QString, error);
        TempSettings settings({{"downloads_url", "https://example.test/downloads/"}});
        if (folder) {
            QVERIFY(!SelfUpdate::workFolder().isEmpty());
            QVERIFY(writeText(workFolderPath() + "/staged/x/bin/y", "y"));
            if (!note.isNull())
                QVERIFY(writeText(workFolderPath() + "/swap-failed.txt", note));
        }
        SelfUpdate *update = SelfUpdate::instance();
        update->cleanLeftovers();
        QCOMPARE(update->error(), error);
        QCOMPARE(update->phase(), error.isEmpty() ? UpdatePhase::Idle : UpdatePhase::Failed);
        QVERIFY(!QFileInfo::exists(workFolderPath()));
    }

    // The swap script on the real /bin/sh.
    void swapScript_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("installed"); // version in OLD afterwards
        QTest::addColumn<QString>("launched");  // what the marker says; "" nothing
        QTest::addColumn<bool>("note");
        QTest::newRow("live pid gives up") << "live" << 1 << "1.0"
                                           << "" << false;
        QTest::newRow("swap without launch") << "nolaunch" << 0 << "2.0"
                                             << "" << false;
        QTest::newRow("swap and launch") << "launch" << 0 << "2.0"
                                         << "2.0" << false;
        QTest::newRow("copy fails") << "copyfails" << 1 << "1.0"
                                    << "1.0" << true;
    }
    void swapScript()
    {
        QFETCH(QString, variant);
        QFETCH(int, status);
        QFETCH(QString, installed);
        QFETCH(QString, launched);
        QFETCH(bool, note);
        QTemporaryDir root;
        const QString marker = root.path() + "/marker";
        const QString old = installOld(root.path(), marker);
        QVERIFY(!old.isEmpty());
        const QString work = root.path() + "/work";
        UpdateBundles::Spec next;
        next.marker = marker;
        QVERIFY(UpdateBundles::writeBundle(work + "/staged/nolva-helper", next));
        const QString script = work + "/swap.sh";
        QVERIFY(writeText(script, SelfUpdate::swapScript()));
        QProcessEnvironment env = ChildProcess::ownEnvironment();
        env.remove("NOLVA_NO_LAUNCH");
        env.remove("NOLVA_SWAP_TRIES");
        qint64 pid = endedPid();
        if (variant == "live") {
            pid = QCoreApplication::applicationPid();
            env.insert("NOLVA_SWAP_TRIES", "5");
        }
        if (variant == "nolaunch")
            env.insert("NOLVA_NO_LAUNCH", "1");
        if (variant == "copyfails") {
            QVERIFY(writeText(root.path() + "/fakebin/cp", "#!/bin/sh\necho 'cp: no space left' >&2\nexit 1\n"));
            QFile::setPermissions(root.path() + "/fakebin/cp", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            env.insert("PATH", root.path() + "/fakebin:" + env.value("PATH"));
        }
        const ProcessOutcome outcome
            = runScript(script, {QString::number(pid), old, work + "/staged/nolva-helper", "nolva-helper"}, env);
        QCOMPARE(outcome.exitCode, status);
        QCOMPARE(QJsonDocument::fromJson(readAll(old + "/bundle.json")).object().value("version").toString(),
                 installed);
        QVERIFY(QFileInfo(old + "/bin/nolva-helper").isExecutable());
        if (!launched.isEmpty())
            QVERIFY(spinUntil([&marker] { return QFileInfo::exists(marker); }, 20000));
        QCOMPARE(QString::fromUtf8(readAll(marker)).trimmed(), launched);
        QCOMPARE(QFileInfo::exists(work + "/swap-failed.txt"), note);
        if (note)
            QVERIFY(!QString::fromUtf8(readAll(work + "/swap-failed.txt")).trimmed().isEmpty());
        // Nothing of the swap is left beside the installed bundle.
        const QStringList beside = QDir(root.path() + "/apps").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QCOMPARE(beside, QStringList{"nolva-helper"});
        QCOMPARE(QFileInfo::exists(work + "/staged/nolva-helper"), installed == "1.0");
    }

    void applyAndRestart_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("result");
        QTest::newRow("nothing staged") << "nothing"
                                        << "нечего устанавливать";
        QTest::newRow("cancel at the exit question") << "cancel"
                                                     << "";
        QTest::newRow("exit") << "exit"
                              << "";
    }
    void applyAndRestart()
    {
        QFETCH(QString, variant);
        QFETCH(QString, result);
        // The script started here gives up at once and changes nothing.
        qputenv("NOLVA_SWAP_TRIES", "0");
        qputenv("NOLVA_NO_LAUNCH", "1");
        const auto unset = qScopeGuard([] {
            qunsetenv("NOLVA_SWAP_TRIES");
            qunsetenv("NOLVA_NO_LAUNCH");
        });
        TempSettings settings;
        QTemporaryDir root;
        QVERIFY(!installOld(root.path(), root.path() + "/marker").isEmpty());
        SelfUpdate *update = SelfUpdate::instance();
        StandInService service;
        QVERIFY(service.start());
        if (variant != "nothing") {
            UpdateBundles::Spec next;
            next.signer = _key.get();
            QVERIFY(UpdateBundles::writeBundle(root.path() + "/new", next));
            service.answer("GET", "/dl/a.tar.gz",
                           StandInAnswer::bytes(200, UpdateBundles::pack(root.path() + "/new", "nolva-helper")));
            QVERIFY(awaitTask(update->download(service.url().toString() + "/dl/a.tar.gz", "2.0")));
        }
        ExitGuard *guard = ExitGuard::instance();
        guard->registerWork(ExitGuard::RunningAgents, [] { return QStringList{"Агент пишет код"}; });
        QStringList asked;
        guard->setConfirm(
            [&asked, variant](QStringList lines) -> QCoro::Task<std::optional<bool>> {
                asked = lines;
                co_return variant == "exit";
            },
            [] { return true; });
        int quits = 0;
        int quitCode = -1;
        SelfUpdate::setQuitForTests([&quits, &quitCode](int code) {
            ++quits;
            quitCode = code;
        });
        const QString got = awaitTask(update->applyAndRestart());
        QCOMPARE(got, result);
        QCOMPARE(asked, variant == "nothing" ? QStringList() : QStringList{"Агент пишет код"});
        QCOMPARE(quits, variant == "exit" ? 1 : 0);
        QCOMPARE(settings->updatePending(), variant == "exit" ? QString("2.0") : QString());
        QCOMPARE(QFileInfo::exists(workFolderPath() + "/swap.sh"), variant == "exit");
        if (variant == "exit")
            QCOMPARE(quitCode, 0);
        // The installed bundle stays as it was while this process lives.
        QCOMPARE(update->phase(), variant == "nothing" ? UpdatePhase::Idle : UpdatePhase::Ready);
    }

    // A helper program stages from the stand-in, restarts and really exits;
    // the script swaps the bundles and starts the new program.
    void helperExitsAndTheNewVersionStarts()
    {
        QTemporaryDir root;
        const QString marker = root.path() + "/marker";
        const QString old = installOld(root.path(), marker);
        QVERIFY(!old.isEmpty());
        UpdateBundles::Spec next;
        next.signer = _key.get();
        next.marker = marker;
        QVERIFY(UpdateBundles::writeBundle(root.path() + "/new", next));
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/dl/nolva-helper-2.0.tar.gz",
                       StandInAnswer::bytes(200, UpdateBundles::pack(root.path() + "/new", "nolva-helper")));
        ProcessSpec spec;
        spec.program = QString(NOLVA_TEST_BIN_DIR) + "/nolva-update-helper";
        spec.arguments = {old + "/bin/nolva-helper", service.url().toString() + "/dl/nolva-helper-2.0.tar.gz", "2.0"};
        QProcessEnvironment env = ChildProcess::ownEnvironment();
        env.insert("XDG_CACHE_HOME", root.path() + "/cache");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("NOLVA_NO_LAUNCH");
        env.remove("NOLVA_SWAP_TRIES");
        spec.environment = env;
        spec.timeout = 60s;
        const ProcessOutcome outcome = awaitTask(ChildProcess::run(std::move(spec)), 70000);
        QVERIFY2(outcome.ok(), qPrintable(outcome.message + "\n" + outcome.standardOutput + outcome.standardError));
        QVERIFY(spinUntil([&marker] { return QFileInfo::exists(marker); }, 30000));
        QCOMPARE(QString::fromUtf8(readAll(marker)).trimmed(), QString("2.0"));
        QCOMPARE(QJsonDocument::fromJson(readAll(old + "/bundle.json")).object().value("version").toString(),
                 QString("2.0"));
        QVERIFY(!QFileInfo::exists(root.path() + "/cache/nolva-helper/update/staged/nolva-helper"));
        QVERIFY(!QFileInfo::exists(root.path() + "/cache/nolva-helper/update/swap-failed.txt"));
        QCOMPARE(QDir(root.path() + "/apps").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"nolva-helper"});
    }
};

QTEST_GUILESS_MAIN(TestSelfUpdate)
#include "tst_self_update.moc"
