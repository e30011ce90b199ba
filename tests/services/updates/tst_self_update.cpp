#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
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

#include <QCoro/QCoroSignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using UpdateBundles::Entry;

namespace {

// A file that is missing or cannot be opened reads as empty. The polling lambdas rely on this:
// they read the marker before the started program has created it.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, so a nested file can be planted in one call, and replaces what
// the file held. New files get no execute bit; a test that needs to run one sets the permissions
// itself.
bool writeText(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Lower-case hex, 64 characters: the form in which the tests announce an archive's checksum to
// download().
QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Counts the events queued at the moment of the call. An empty type matches events of any type,
// while the name must match exactly.
int countOf(const QString &type, const QString &name)
{
    int n = 0;
    for (const QJsonObject &event : Telemetry::queued())
        if (event.value("name").toString() == name && (type.isEmpty() || event.value("type").toString() == type))
            ++n;
    return n;
}

// Worked out anew on each call, because the cache location follows XDG_CACHE_HOME, which
// initTestCase() changes. It only builds the path: the folder may not exist, and several tests
// check exactly that.
QString workFolderPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/nolva-helper/update";
}

// Runs the script through /bin/sh with the script's own folder as working directory. The
// environment is taken as given, so a caller decides which NOLVA_ variables the script sees.
ProcessOutcome runScript(const QString &script, const QStringList &args, const QProcessEnvironment &env)
{
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.arguments = QStringList{script} + args;
    spec.workingDirectory = QFileInfo(script).absolutePath();
    spec.environment = env;
    spec.timeout = 60s;
    // The wait is ten seconds longer than the script's own 60 s limit, so a hanging script runs
    // into the process timeout first and still yields an outcome to compare.
    return awaitTask(ChildProcess::run(std::move(spec)), 70000);
}

// A pid that no process has: a program that has ended.
qint64 endedPid()
{
    // The pid is read from the outcome, so after /bin/true has finished. swapScript() passes it as
    // the program to wait for, which lets the script go on without a real wait.
    ProcessSpec spec;
    spec.program = "/bin/true";
    spec.environment = ChildProcess::ownEnvironment();
    spec.timeout = 10s;
    return awaitTask(ChildProcess::run(std::move(spec))).pid;
}

} // namespace

// Holds the exit question open until the test answers.
class Gate : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    // Carries the user's answer: true to exit, false to stay. The confirm coroutine in
    // concurrentRestartsShareOneRun() waits for it.
    void answered(bool exit);
};

// The two keys and the cache folder are made once and live as long as the test object. Bundle
// specs take the keys as raw pointers, so the keys must outlive each spec that names them.
class TestSelfUpdate : public QObject
{
    Q_OBJECT
    std::unique_ptr<UpdateKey> _key;
    // A valid key that did not sign the installed bundle. The "foreign" row of
    // refusesBadArchives() signs with it.
    std::unique_ptr<UpdateKey> _foreign;
    QTemporaryDir _cache;

private:
    // The installed bundle of version 1.0 under root/apps/nolva-helper.
    QString installOld(const QString &root, const QString &marker)
    {
        // Returns the bundle folder, or an empty string when the bundle could not be written,
        // which callers check before going on. As a side effect SelfUpdate now believes it runs
        // from bin/nolva-helper in that folder. The marker is the file in which a started bundle
        // program leaves its version, so a test can tell which version was launched.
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
        // Must come before the first use of the work folder. Without it workFolderPath() would
        // name the folder in the user's own cache, and init() deletes that folder with all its
        // contents.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(_cache.path()));
        _key = std::make_unique<UpdateKey>();
        // An empty fingerprint is how a key that could not be made shows itself. Stopping here
        // gives the cause instead of a row of signature errors later on.
        QVERIFY2(!_key->fingerprint().isEmpty(), qPrintable(_key->error()));
        _foreign = std::make_unique<UpdateKey>();
        QVERIFY2(!_foreign->fingerprint().isEmpty(), qPrintable(_foreign->error()));
    }
    void init()
    {
        // Runs before each data row too. Files staged by the row before would break the checks
        // that the work folder is empty or absent.
        TestResets::resetAll();
        QDir(workFolderPath()).removeRecursively();
    }
    // Qt Test calls this after a failed row as well. Tests install quit and confirm callbacks that
    // hold references to their local variables, and these must not stay in place once the test has
    // returned.
    void cleanup() { TestResets::resetAll(); }

    // A copy in a build folder, and a bundle the package manager installed
    // (apt updates that one), do not update themselves.
    void unsupportedWhereItCannotReplaceItself_data()
    {
        QTest::addColumn<bool>("packaged");
        QTest::newRow("build folder") << false;
        QTest::newRow("installed by the package manager") << true;
    }
    void unsupportedWhereItCannotReplaceItself()
    {
        QFETCH(bool, packaged);
        QTemporaryDir root;
        if (packaged) {
            const QString bundle = installOld(root.path(), root.path() + "/marker");
            QVERIFY(!bundle.isEmpty());
            // Written like a dpkg file list, one installed path to a line. The line that names
            // this bundle's bundle.json is the one that ties the bundle to the package.
            QVERIFY(writeText(root.path() + "/nolva-helper.list",
                              "/.\n/opt\n" + QFile::encodeName(bundle) + "/bundle.json\n"));
            SelfUpdate::setPackageListForTests(root.path() + "/nolva-helper.list");
        } else {
            // A lone program with no bundle around it, so there is no folder that could be
            // replaced as a whole.
            QVERIFY(writeText(root.path() + "/build/nolva-helper", "x"));
            SelfUpdate::setExecutableForTests(root.path() + "/build/nolva-helper");
        }
        SelfUpdate *update = SelfUpdate::instance();
        QVERIFY(!update->supported());
        QCOMPARE(update->packaged(), packaged);
        QCOMPARE(update->exeName(), QString("nolva-helper"));
        // The expected error speaks of the place, not of the network. The support check therefore
        // has to come before the request, and it makes no difference whether anything listens at
        // this address.
        QVERIFY(!awaitTask(update->download("http://127.0.0.1:9/a", "2.0", sha256Of("a"))));
        QCOMPARE(update->phase(), UpdatePhase::Failed);
        QCOMPARE(update->error(), QString("сюда обновление сами не ставим"));
        // The empty type counts the event whatever its type, so exactly one failure was reported
        // for the one refused call.
        QCOMPARE(countOf("", "app.update.failed"), 1);
    }

    // The archive gets a fixed name: a last segment that names one of the
    // work folder's own files (or none) stages all the same.
    void stagesASealedBundle_data()
    {
        QTest::addColumn<QString>("route");
        // When true, the answer does not announce its length, so no fraction can be worked out
        // while the body arrives.
        QTest::addColumn<bool>("noLength");
        QTest::newRow("archive name") << "/dl/nolva-helper-2.0.tar.gz" << false;
        QTest::newRow("named staged") << "/dl/staged" << false;
        QTest::newRow("named swap.sh") << "/dl/swap.sh" << false;
        QTest::newRow("named swap-failed.txt") << "/dl/swap-failed.txt" << false;
        QTest::newRow("empty last segment") << "/dl/" << false;
        QTest::newRow("no length announced") << "/dl/a.tar.gz" << true;
    }
    void stagesASealedBundle()
    {
        QFETCH(QString, route);
        QFETCH(bool, noLength);
        QTemporaryDir root;
        const QString old = installOld(root.path(), root.path() + "/marker");
        QVERIFY(!old.isEmpty());
        UpdateBundles::Spec next;
        next.signer = _key.get();
        next.marker = root.path() + "/marker";
        next.padMb = 1;
        QVERIFY(UpdateBundles::writeBundle(root.path() + "/new", next));
        // The second argument names the archive's top folder. It carries the version here, while
        // other tests use plain "nolva-helper"; the staged path checked below keeps whichever name
        // the archive had.
        const QByteArray archive = UpdateBundles::pack(root.path() + "/new", "nolva-helper-2.0");
        QVERIFY(!archive.isEmpty());
        StandInService service;
        QVERIFY(service.start());
        StandInAnswer answer = StandInAnswer::bytes(200, archive);
        answer.noLength = noLength;
        service.answer("GET", route, answer);

        SelfUpdate *update = SelfUpdate::instance();
        QVERIFY(update->supported());
        QCOMPARE(update->bundlePath(), old);
        QList<double> progress;
        // Ends the connection when the test returns. The update object lives on after that, and
        // the lambda writes to a local list, so a connection without this context would write to a
        // list that is gone.
        QObject context;
        connect(update, &SelfUpdate::changed, &context, [&progress, update] {
            if (update->phase() == UpdatePhase::Downloading)
                progress << update->progress();
        });
        QVERIFY2(awaitTask(update->download(service.url().toString() + route, "2.0", sha256Of(archive))),
                 qPrintable(update->error()));
        QCOMPARE(update->phase(), UpdatePhase::Ready);
        QCOMPARE(update->progress(), 1.0);
        QVERIFY(update->isReadyFor("2.0"));
        // Ready holds for the staged version alone: with 2.0 staged, a question about 2.1 gets no.
        QVERIFY(!update->isReadyFor("2.1"));
        QCOMPARE(update->stagedApp(), QFileInfo(workFolderPath() + "/staged/nolva-helper-2.0").canonicalFilePath());
        // Unpacking has to keep two things a plain copy of the contents would lose: the execute
        // bit of the program and the link between the library names.
        QVERIFY(QFileInfo(update->stagedApp() + "/bin/nolva-helper").isExecutable());
        QVERIFY(QFileInfo(update->stagedApp() + "/lib/libnolva.so").isSymLink());
        // At least one report before the headers and one after them. A value of -1 stands for an
        // unknown length; with a length announced the later values are fractions, so half the body
        // would give 0.5.
        QVERIFY(progress.size() >= 2);
        // The first report comes before the answer's headers.
        for (double p : progress.mid(1))
            QVERIFY(noLength ? p == -1 : (p >= 0 && p <= 1));
        // The lambda records only while the phase is Downloading, so 1.0 is reached before the
        // phase moves on. Without an announced length the reports stay at -1, although progress()
        // is 1.0 once the update is Ready.
        if (!noLength)
            QCOMPARE(progress.last(), 1.0);
        QVERIFY(!QFileInfo::exists(workFolderPath() + "/swap-failed.txt"));
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(workFolderPath()).constData(), &st), 0);
        // Only the owner may enter, list or change the folder. It holds the staged program and the
        // swap script, both of which are run later with the user's rights.
        QCOMPARE(st.st_mode & 0777, 0700u);
        // The download site gets no credentials: no request may carry the header, whatever route
        // was asked for.
        for (const RecordedRequest &request : service.requests())
            QVERIFY(!request.hasHeader("authorization"));
    }

    void refusesBadArchives_data()
    {
        // The message is compared word for word with error(), the reason with the telemetry event.
        // "unpack" stands for an archive that could not be unpacked, "verify" for one refused by a
        // check before or after unpacking. Bundles are version 2.0 unless a row changes that,
        // which is why most rows ask for 2.0.
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("asked"); // the version the feed named
        const QString unpack = "архив не распаковался";
        // One text covers a wrong id, a signature that does not fit and a folder that differs from
        // its seal. The row names tell these cases apart; the user sees the same sentence.
        const QString other = "в архиве другое приложение";
        QTest::newRow("dot-dot entry") << "dotdot" << unpack << "unpack"
                                       << "2.0";
        QTest::newRow("absolute entry") << "absolute" << unpack << "unpack"
                                        << "2.0";
        QTest::newRow("link out") << "linkout" << unpack << "unpack"
                                  << "2.0";
        // Each link stays inside read as text from its own folder; followed
        // on disk, the chain climbs out and the last one names a folder
        // outside.
        QTest::newRow("chain of links out") << "chain" << unpack << "unpack"
                                            << "2.0";
        QTest::newRow("link to a folder") << "linkdir" << unpack << "unpack"
                                          << "2.0";
        QTest::newRow("device-like fifo") << "fifo" << unpack << "unpack"
                                          << "2.0";
        QTest::newRow("not an archive") << "garbage" << unpack << "unpack"
                                        << "2.0";
        QTest::newRow("no bundle") << "nobundle"
                                   << "в архиве нет приложения"
                                   << "verify"
                                   << "2.0";
        QTest::newRow("another id") << "otherid" << other << "verify"
                                    << "2.0";
        QTest::newRow("no program") << "noprogram"
                                    << "в архиве нет исполняемого файла"
                                    << "verify"
                                    << "2.0";
        QTest::newRow("foreign signature") << "foreign" << other << "verify"
                                           << "2.0";
        QTest::newRow("unsigned") << "unsigned" << other << "verify"
                                  << "2.0";
        QTest::newRow("altered file") << "altered" << other << "verify"
                                      << "2.0";
        QTest::newRow("unlisted file") << "unlisted" << other << "verify"
                                       << "2.0";
        QTest::newRow("unlisted link") << "unlistedlink" << other << "verify"
                                       << "2.0";
        // A folder the seal does not name, where the program's libraries
        // would look for plug-ins.
        QTest::newRow("unlisted folder") << "unlisteddir" << other << "verify"
                                         << "2.0";
        // Checked before a byte is unpacked.
        QTest::newRow("a changed byte") << "changedbyte"
                                        << "скачанный архив не совпадает с объявленным (SHA-256) — обновление отброшено"
                                        << "verify"
                                        << "2.0";
        QTest::newRow("no checksum announced") << "nosum"
                                               << "сайт обновлений не назвал контрольную сумму архива"
                                               << "verify"
                                               << "2.0";
        // This row and the next use the same 0.5 archive. Asked for as 9.9 it breaks the promise
        // and is refused for that, although it is also older than 1.0, so the promise is compared
        // first. Asked for as 0.5 it keeps the promise and is refused because 0.5 is not newer
        // than the installed 1.0.
        QTest::newRow("older than the feed says") << "downgrade"
                                                  << "в архиве версия 0.5 вместо обещанной 9.9"
                                                  << "verify"
                                                  << "9.9";
        QTest::newRow("not newer than the running one") << "downgrade"
                                                        << "в архиве версия 0.5 — не новее установленной 1.0"
                                                        << "verify"
                                                        << "0.5";
    }
    void refusesBadArchives()
    {
        QFETCH(QString, variant);
        QFETCH(QString, message);
        QFETCH(QString, reason);
        QFETCH(QString, asked);
        QTemporaryDir root;
        QVERIFY(!installOld(root.path(), root.path() + "/marker").isEmpty());
        UpdateBundles::Spec next;
        next.signer = _key.get();
        next.marker = root.path() + "/marker";
        if (variant == "downgrade")
            next.version = "0.5";
        if (variant == "otherid")
            next.id = "ru.other.app";
        if (variant == "noprogram")
            next.withProgram = false;
        // The seal is whole in this row; only the signing key differs from the one behind the
        // installed 1.0. It shows that a bundle which agrees with itself is not enough.
        if (variant == "foreign") {
            next.signer = _foreign.get();
            next.pinned = _key.get();
        }
        if (variant == "unsigned")
            next.signer = nullptr;
        const QString folder = root.path() + "/new";
        QVERIFY(UpdateBundles::writeBundle(folder, next));
        // The signature file exists but holds plain text, so its mere presence must not count as a
        // signature.
        if (variant == "unsigned")
            QVERIFY(writeText(folder + "/SHA256SUMS.sig", "not a signature"));
        // Written after writeBundle() has sealed the folder, so the checksum list still describes
        // the former contents. The unlisted file below relies on the same order; a file that
        // belongs to the bundle needs reseal() afterwards.
        if (variant == "altered")
            QVERIFY(writeText(folder + "/lib/libnolva.so.1", "changed"));
        if (variant == "unlisted")
            QVERIFY(writeText(folder + "/lib/extra.so", "extra"));
        QList<Entry> extra;
        const QString escape = root.path() + "/escaped";
        // Seen from staged/nolva-helper, the four steps up pass staged, update and nolva-helper
        // and end in the cache folder, outside the work folder.
        if (variant == "dotdot")
            extra << Entry{"nolva-helper/../../../../escaped", Entry::File, "x"};
        if (variant == "absolute")
            extra << Entry{escape, Entry::File, "x"};
        // A link is resolved from the folder it lies in. From lib the first step up reaches the
        // bundle's top folder, and the second already leaves the bundle.
        if (variant == "linkout")
            extra << Entry{"nolva-helper/lib/out", Entry::Link, "../../../../.."};
        if (variant == "chain") {
            const QString outside = root.path() + "/outside";
            QVERIFY(writeText(outside + "/libqopensslbackend.so", "planted"));
            extra << Entry{"nolva-helper/bin/u1", Entry::Link, ".."};
            // Each link points one level higher than the one before. On disk u1 is the bundle's
            // top folder, u2 its parent, and u30 has climbed to the file system root, where
            // further steps up stay. Read as text, "u1/.." is just bin again, so no single link
            // looks wrong. Thirty links stay below the 40 that Linux follows in one path, so the
            // chain would really resolve.
            for (int k = 2; k <= 30; ++k)
                extra << Entry{QString("nolva-helper/bin/u%1").arg(k), Entry::Link,
                               QString("u%1/..").arg(k - 1).toUtf8()};
            // With u30 at the root, adding the absolute path of the outside folder leads straight
            // to it. Read as text, the same target is a deep folder below bin.
            extra << Entry{"nolva-helper/bin/tls", Entry::Link, "u30" + outside.toUtf8()};
        }
        // The target lies inside the bundle, so leaving it is not the reason here: a link to a
        // folder is refused as such, while the link from libnolva.so to a library file is
        // accepted.
        if (variant == "linkdir")
            extra << Entry{"nolva-helper/bin/libs", Entry::Link, "../lib"};
        // This link would unpack without trouble, since it points to a file beside it. It is
        // refused one stage later, because the seal does not list it.
        if (variant == "unlistedlink")
            extra << Entry{"nolva-helper/lib/alias.so", Entry::Link, "libnolva.so.1"};
        // The folder is empty, so there is no unlisted file inside to give it away. The folder
        // itself has to be noticed.
        if (variant == "unlisteddir")
            extra << Entry{"nolva-helper/bin/tls", Entry::Folder, {}};
        if (variant == "fifo")
            extra << Entry{"nolva-helper/lib/pipe", Entry::Fifo, {}};
        const QString top = variant == "nobundle" ? "other" : "nolva-helper";
        if (variant == "nobundle")
            QFile::remove(folder + "/bundle.json");
        // Packed after all changes to the folder. The extra entries are handed over separately
        // because names such as an absolute path cannot exist as files within the folder.
        QByteArray archive = UpdateBundles::pack(folder, top, extra);
        QVERIFY(!archive.isEmpty());
        // Replaced before the checksum is taken, so the download matches what was announced and
        // the failure comes from unpacking.
        if (variant == "garbage")
            archive = QByteArray(4096, 'z');
        QString announced = sha256Of(archive);
        // Flips the lowest bit of the middle byte, for example 0x41 to 0x40. The size stays the
        // same and the byte is certain to differ, and since the announced checksum was taken
        // before this, the comparison has to notice it.
        if (variant == "changedbyte")
            archive[archive.size() / 2] = char(archive.at(archive.size() / 2) ^ 0x01);
        // An empty checksum means that none was announced. That ends the update with a message of
        // its own instead of skipping the comparison.
        if (variant == "nosum")
            announced.clear();
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/dl/a.tar.gz", StandInAnswer::bytes(200, archive));

        SelfUpdate *update = SelfUpdate::instance();
        QVERIFY(!awaitTask(update->download(service.url().toString() + "/dl/a.tar.gz", asked, announced)));
        QCOMPARE(update->phase(), UpdatePhase::Failed);
        QCOMPARE(update->error(), message);
        // The download itself went through in most of these rows, so progress must be set back and
        // not be left at 1.0.
        QCOMPARE(update->progress(), 0.0);
        QVERIFY(update->stagedApp().isEmpty());
        QVERIFY(!QFileInfo::exists(escape));
        // Neither the archive nor what was unpacked of it stays.
        QCOMPARE(QDir(workFolderPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        // Looks at all queued failures and lets the last one decide, so a missing event and an
        // event with another reason both fail the row.
        bool reported = false;
        for (const QJsonObject &event : Telemetry::queued())
            if (event.value("name").toString() == "app.update.failed")
                reported = event.value("props").toObject().value("reason").toString() == reason;
        QVERIFY(reported);
    }

    // Three failures one after the other on the same object, without a reset between them: a
    // failed download must not block the next one.
    void failsOnStatusAndStall()
    {
        QTemporaryDir root;
        QVERIFY(!installOld(root.path(), root.path() + "/marker").isEmpty());
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/dl/missing", StandInAnswer::bytes(404, "no"));
        SelfUpdate *update = SelfUpdate::instance();
        // The checksum fits the body of the 404 answer, so the status alone has to cause the
        // failure.
        QVERIFY(!awaitTask(update->download(service.url().toString() + "/dl/missing", "2.0", sha256Of("no"))));
        QCOMPARE(update->error(), QString("сайт ответил 404"));

        // A body cut short is no archive to unpack.
        StandInAnswer cut = StandInAnswer::bytes(200, QByteArray(500000, 'a'));
        // The answer breaks off after 200,000 of 500,000 bytes. The checksum is that of the full
        // body, yet the error must speak of the download and not of a mismatch.
        cut.fault = StandInAnswer::Fault::CutAfterBytes;
        cut.cutAfter = 200000;
        service.answer("GET", "/dl/cut", cut);
        QVERIFY(!awaitTask(update->download(service.url().toString() + "/dl/cut", "2.0", sha256Of(cut.body))));
        QCOMPARE(update->phase(), UpdatePhase::Failed);
        QVERIFY(update->error().startsWith("загрузка"));

        // A server that stops sending: the download fails after a minute
        // without data, and the same version can be asked for again.
        service.answer("GET", "/dl/stall", StandInAnswer::stall());
        ManualClock clock;
        Clock::install(&clock);
        // Declared after the clock, so it runs before the clock is destroyed and no code is left
        // with a pointer to it, even when a check returns early.
        const auto cleanupClock = qScopeGuard([] { Clock::install(nullptr); });
        auto downloading = update->download(service.url().toString() + "/dl/stall", "2.0", sha256Of("x"));
        const bool ok = awaitTickingWhen(std::move(downloading), clock, 1s,
                                         [&service] { return !service.requestsTo("GET", "/dl/stall").isEmpty(); });
        QVERIFY(!ok);
        QCOMPARE(update->phase(), UpdatePhase::Failed);
        QVERIFY2(update->error().contains("перестал"), qPrintable(update->error()));
        // Shows that the download was not given up before 60 seconds of clock time had passed.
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
        const QByteArray archive = UpdateBundles::pack(root.path() + "/new", "nolva-helper");
        service.answer("GET", "/dl/a.tar.gz", StandInAnswer::bytes(200, archive));
        SelfUpdate *update = SelfUpdate::instance();
        const QString url = service.url().toString() + "/dl/a.tar.gz";
        update->startDownload(url, "2.0", sha256Of(archive));
        // The second call comes while the first download runs, the third below when the update is
        // Ready. Neither may cause another request or another "app.update" event.
        update->startDownload(url, "2.0", sha256Of(archive));
        // startDownload() is not awaited here, so the end is seen by polling the phase.
        QVERIFY(spinUntil([update] { return update->phase() == UpdatePhase::Ready; }, 30000));
        update->startDownload(url, "2.0", sha256Of(archive));
        QCOMPARE(service.requestsTo("GET", "/dl/a.tar.gz").size(), 1);
        QCOMPARE(countOf("", "app.update"), 1);
        QCOMPARE(update->target(), QString("2.0"));
    }

    // Another version asked for while one downloads: the newer one wins
    // and the older one gives way without a failure.
    void aNewerDownloadSupersedesTheRunningOne()
    {
        QTemporaryDir root;
        QVERIFY(!installOld(root.path(), root.path() + "/marker").isEmpty());
        UpdateBundles::Spec next;
        next.signer = _key.get();
        next.version = "2.1";
        QVERIFY(UpdateBundles::writeBundle(root.path() + "/new", next));
        StandInService service;
        QVERIFY(service.start());
        // This answer never completes, which keeps the 2.0 download running for as long as the
        // test needs it. The checksum given for it below is therefore never compared.
        service.answer("GET", "/dl/2.0.tar.gz", StandInAnswer::stall());
        const QByteArray archive = UpdateBundles::pack(root.path() + "/new", "nolva-helper");
        service.answer("GET", "/dl/2.1.tar.gz", StandInAnswer::bytes(200, archive));
        SelfUpdate *update = SelfUpdate::instance();
        auto older = update->download(service.url().toString() + "/dl/2.0.tar.gz", "2.0", sha256Of("older"));
        QVERIFY(service.waitForRequests(1));
        QVERIFY(awaitTask(update->download(service.url().toString() + "/dl/2.1.tar.gz", "2.1", sha256Of(archive))));
        // The replaced download still finishes its task, with false. Its caller learns that
        // nothing was staged for it, while error() and the phase belong to the 2.1 run.
        QVERIFY(!awaitTask(std::move(older)));
        QCOMPARE(update->phase(), UpdatePhase::Ready);
        QVERIFY(update->isReadyFor("2.1"));
        QCOMPARE(update->error(), QString());
    }

    // Update downloads go over https; plain http only to this computer.
    void refusesPlainHttpElsewhere_data()
    {
        QTest::addColumn<QString>("address"); // "<stand-in>" is the loopback stand-in
        QTest::addColumn<QString>("refused");
        // The second value is the address that the message must name. For a direct request it is
        // the one asked for, for a redirect the one redirected to.
        QTest::newRow("http elsewhere") << "http://example.test/a.tar.gz"
                                        << "http://example.test/a.tar.gz";
        // The loopback exception is for http alone: another scheme is refused even when the host
        // is this computer.
        QTest::newRow("ftp") << "ftp://127.0.0.1/a.tar.gz"
                             << "ftp://127.0.0.1/a.tar.gz";
        QTest::newRow("redirect to http elsewhere") << "<stand-in>/dl/moved"
                                                    << "http://example.test/a.tar.gz";
    }
    void refusesPlainHttpElsewhere()
    {
        QFETCH(QString, address);
        QFETCH(QString, refused);
        QTemporaryDir root;
        QVERIFY(!installOld(root.path(), root.path() + "/marker").isEmpty());
        StandInService service;
        QVERIFY(service.start());
        StandInAnswer moved = StandInAnswer::bytes(302, {});
        moved.headers << std::pair<QByteArray, QByteArray>("Location", "http://example.test/a.tar.gz");
        service.answer("GET", "/dl/moved", moved);
        address.replace("<stand-in>", service.url().toString());
        SelfUpdate *update = SelfUpdate::instance();
        QVERIFY(!awaitTask(update->download(address, "2.0", sha256Of("x"))));
        QCOMPARE(update->phase(), UpdatePhase::Failed);
        QCOMPARE(update->error(), QString("обновление скачивается только по https, а не с «%1»").arg(refused));
    }

    // An archive that unpacks into far more than it weighs is stopped at
    // the bound, and what it wrote goes.
    void stopsAnArchiveThatGrowsTooBig_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::newRow("2 GiB of zeros in one entry") << "bytes";
        QTest::newRow("30,000 entries") << "entries";
    }
    void stopsAnArchiveThatGrowsTooBig()
    {
        QFETCH(QString, variant);
        QTemporaryDir root;
        QVERIFY(!installOld(root.path(), root.path() + "/marker").isEmpty());
        QByteArray archive;
        if (variant == "bytes") {
            // 2 << 30 is 2,147,483,648, one more than a 32-bit int can hold, hence the cast before
            // the shift.
            archive = UpdateBundles::bomb("nolva-helper", qint64(2) << 30);
        } else {
            UpdateBundles::Spec next;
            next.signer = _key.get();
            QVERIFY(UpdateBundles::writeBundle(root.path() + "/new", next));
            QList<Entry> many;
            // The files hold one byte each, 30,000 bytes in all, so their contents weigh next to
            // nothing. This row is about the number of entries.
            for (int i = 0; i < 30000; ++i)
                many << Entry{QString("nolva-helper/lib/f%1").arg(i), Entry::File, "x"};
            archive = UpdateBundles::pack(root.path() + "/new", "nolva-helper", many);
        }
        QVERIFY(!archive.isEmpty());
        // The shift binds tighter than the comparison, so the limit is 4,194,304 bytes. It
        // confirms the premise of both rows: the archive is small to download and grows only when
        // unpacked.
        QVERIFY(archive.size() < 4 << 20);
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/dl/a.tar.gz", StandInAnswer::bytes(200, archive));
        SelfUpdate *update = SelfUpdate::instance();
        QVERIFY(
            !awaitTask(update->download(service.url().toString() + "/dl/a.tar.gz", "2.0", sha256Of(archive)), 60000));
        QCOMPARE(update->phase(), UpdatePhase::Failed);
        QCOMPARE(update->error(), QString("архив после распаковки слишком велик — обновление отброшено"));
        // Hidden names are listed too, so a partly written file with a leading dot would show up
        // here.
        QCOMPARE(QDir(workFolderPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // The archive's modes are not kept: a folder its owner cannot read
    // would escape the seal and could not be emptied for the next update.
    void unpackedFilesGetOrdinaryModes()
    {
        QTemporaryDir root;
        QVERIFY(!installOld(root.path(), root.path() + "/marker").isEmpty());
        UpdateBundles::Spec next;
        next.signer = _key.get();
        const QString folder = root.path() + "/new";
        QVERIFY(UpdateBundles::writeBundle(folder, next));
        QVERIFY(writeText(folder + "/lib/locked/data", "data"));
        QVERIFY(writeText(folder + "/lib/tool", "#!/bin/sh\n"));
        // The two files were added after the folder had been sealed. Without a new seal the bundle
        // would be refused as one with unlisted files, and the modes would never be looked at.
        QVERIFY(UpdateBundles::reseal(folder, _key.get()));
        // The last argument sets the modes recorded in the archive. 0311 lets the owner write and
        // enter but not list the folder, and 0777 is wider than wanted, so the modes have to be
        // changed in both directions.
        const QByteArray archive
            = UpdateBundles::pack(folder, "nolva-helper", {},
                                  {{"lib/locked", 0311}, {"lib/locked/data", 0600}, {"lib/tool", 0700}, {"lib", 0777}});
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/dl/a.tar.gz", StandInAnswer::bytes(200, archive));
        SelfUpdate *update = SelfUpdate::instance();
        QVERIFY2(awaitTask(update->download(service.url().toString() + "/dl/a.tar.gz", "2.0", sha256Of(archive))),
                 qPrintable(update->error()));
        // The path is built on each call from the app staged at that time. lstat() looks at the
        // entry itself and not at a link's target, and the mask 07777 would also show setuid,
        // setgid and sticky bits. If lstat() fails, the zeroed struct gives mode 0, which matches
        // none of the expected values.
        const auto mode = [&update](const QString &path) {
            struct stat st = {};
            ::lstat(QFile::encodeName(update->stagedApp() + "/" + path).constData(), &st);
            return int(st.st_mode & 07777);
        };
        // Folders end as 0755 whatever the archive said. Files end as 0755 or 0644 depending on
        // the execute bit: tool goes from 0700 to 0755, data from 0600 to 0644.
        QCOMPARE(mode("lib/locked"), 0755);
        QCOMPARE(mode("lib"), 0755);
        QCOMPARE(mode("lib/locked/data"), 0644);
        QCOMPARE(mode("lib/tool"), 0755);
        QCOMPARE(mode("bin/nolva-helper"), 0755);

        // A folder left unreadable in the work folder (by an earlier
        // version) does not stop the next update.
        QVERIFY(QFile::setPermissions(update->stagedApp() + "/lib/locked",
                                      QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // Must be another version than 2.0. That one is already staged, so asking for it again
        // would start no download and the unreadable folder would never be cleared.
        UpdateBundles::Spec later;
        later.signer = _key.get();
        later.version = "2.1";
        QVERIFY(UpdateBundles::writeBundle(root.path() + "/later", later));
        const QByteArray second = UpdateBundles::pack(root.path() + "/later", "nolva-helper");
        service.answer("GET", "/dl/b.tar.gz", StandInAnswer::bytes(200, second));
        QVERIFY2(awaitTask(update->download(service.url().toString() + "/dl/b.tar.gz", "2.1", sha256Of(second))),
                 qPrintable(update->error()));
        QVERIFY(update->isReadyFor("2.1"));
        // The same obstacle for cleanLeftovers(): lib can be entered and changed but not listed,
        // so removal has to restore its permissions first.
        QVERIFY(QFile::setPermissions(update->stagedApp() + "/lib", QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        update->cleanLeftovers();
        QVERIFY(!QFileInfo::exists(workFolderPath()));
    }

    void cleanLeftovers_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QByteArray>("note"); // written when not null
        QTest::addColumn<QString>("error");
        QTest::newRow("no folder") << false << QByteArray() << "";
        QTest::newRow("folder without a note") << true << QByteArray() << "";
        // Only a UTF-8 byte order mark and white space, which counts as no message: no error is
        // shown, and the phase stays Idle.
        QTest::newRow("empty note") << true << QByteArray("\xEF\xBB\xBF  \n") << "";
        // The mark and the white space are stripped and the rest is set into a longer sentence.
        // The download address in it comes from the downloads_url setting below, shown without its
        // scheme and final slash.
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
        // A swap cut off mid-way left its copy and backup beside the bundle;
        // names not of that form, and links, stay.
        QTemporaryDir root;
        QVERIFY(!installOld(root.path(), root.path() + "/marker").isEmpty());
        const QString apps = root.path() + "/apps/";
        QVERIFY(writeText(apps + "nolva-helper.new-4242/bin/nolva-helper", "copy"));
        QVERIFY(writeText(apps + "nolva-helper.old-4243/bin/nolva-helper", "backup"));
        // The form is the bundle's folder name, then .new- or .old-, then digits. "x" is not a
        // number, and "other" is not this bundle. nolva-helper.old-12 has the right form but is a
        // link to the root, which holds the installed bundle, so it must not be followed or
        // removed.
        QVERIFY(writeText(apps + "nolva-helper.new-x/keep", "keep"));
        QVERIFY(writeText(apps + "other.new-12/keep", "keep"));
        QVERIFY(QFile::link(root.path(), apps + "nolva-helper.old-12"));
        if (folder) {
            QVERIFY(!SelfUpdate::workFolder().isEmpty());
            QVERIFY(writeText(workFolderPath() + "/staged/x/bin/y", "y"));
            // A null array means that no note file is written at all, which is a different case
            // from a note with nothing to say.
            if (!note.isNull())
                QVERIFY(writeText(workFolderPath() + "/swap-failed.txt", note));
        }
        SelfUpdate *update = SelfUpdate::instance();
        update->cleanLeftovers();
        QCOMPARE(update->error(), error);
        QCOMPARE(QDir(root.path() + "/apps").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{"nolva-helper", "nolva-helper.new-x", "nolva-helper.old-12", "other.new-12"}));
        // A note from the last swap puts the update into Failed although this process has tried
        // nothing. The text is kept in error(), so it outlives the note, which goes with the
        // folder.
        QCOMPARE(update->phase(), error.isEmpty() ? UpdatePhase::Idle : UpdatePhase::Failed);
        QVERIFY(!QFileInfo::exists(workFolderPath()));
    }

    // A start while a swap still runs (it holds its lock from its first
    // line on) leaves the work folder and the copies beside the bundle to
    // it; once it has ended, they go.
    void cleanLeftoversLeavesARunningSwapAlone()
    {
        QTemporaryDir root;
        const QString old = installOld(root.path(), root.path() + "/marker");
        QVERIFY(!old.isEmpty());
        const QString apps = root.path() + "/apps/";
        QVERIFY(writeText(apps + "nolva-helper.new-4242/bin/nolva-helper", "copy"));
        QVERIFY(writeText(apps + "nolva-helper.old-4243/bin/nolva-helper", "backup"));
        const QString work = SelfUpdate::workFolder();
        QVERIFY(!work.isEmpty());
        UpdateBundles::Spec next;
        next.signer = _key.get();
        QVERIFY(UpdateBundles::writeBundle(work + "/staged/nolva-helper", next));
        const QString script = work + "/swap.sh";
        QVERIFY(writeText(script, SelfUpdate::swapScript()));

        // The program the swap waits for.
        QProcess program;
        program.start("sleep", {"600"});
        QVERIFY(program.waitForStarted());
        QProcessEnvironment env = ChildProcess::ownEnvironment();
        env.insert("NOLVA_NO_LAUNCH", "1");
        // Sets how often the script looks for the program before it gives up. The number is large
        // so that the script is still waiting when cleanLeftovers() is called.
        env.insert("NOLVA_SWAP_TRIES", "3000");
        QProcess swap;
        swap.setProcessEnvironment(env);
        swap.setWorkingDirectory(work);
        // The script's arguments in order: the pid to wait for, the installed bundle, the staged
        // bundle and the name of the program in bin. swapScript() passes the same four.
        swap.start("/bin/sh",
                   {script, QString::number(program.processId()), old, work + "/staged/nolva-helper", "nolva-helper"});
        QVERIFY(swap.waitForStarted());
        const auto locked = [&work] {
            // Until the script has created its lock file the open fails, and the answer is "not
            // held".
            const int fd = ::open(QFile::encodeName(work + "/swap.lock").constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return false;
            // Tries to take the lock without waiting, so a refusal means that someone else holds
            // it. If the attempt succeeds, this probe holds the lock for a moment, and closing the
            // descriptor gives it back.
            const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            ::close(fd);
            return held;
        };
        // cleanLeftovers() may be called only once the lock is held. Before that it has no way to
        // see a running swap and would clear the folder beneath it.
        QVERIFY(spinUntil(locked, 20000));

        SelfUpdate *update = SelfUpdate::instance();
        update->cleanLeftovers();
        QCOMPARE(QDir(apps).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{"nolva-helper", "nolva-helper.new-4242", "nolva-helper.old-4243"}));
        QVERIFY(QFileInfo(script).isFile());
        QVERIFY(QFileInfo(work + "/staged/nolva-helper/bundle.json").isFile());
        // Confirms that the swap was still waiting during the checks above, so the files were left
        // alone because of it and not because it had already ended.
        QCOMPARE(swap.state(), QProcess::Running);

        // The program ends: the swap goes through and ends.
        program.kill();
        // Also collects the ended child. A killed process keeps its pid until its parent does so,
        // and the script could go on taking it for a running program.
        QVERIFY(program.waitForFinished(10000));
        QVERIFY(swap.waitForFinished(60000));
        QCOMPARE(swap.exitStatus(), QProcess::NormalExit);
        QCOMPARE(swap.exitCode(), 0);
        QCOMPARE(QJsonDocument::fromJson(readAll(old + "/bundle.json")).object().value("version").toString(),
                 QString("2.0"));
        // The same call as before, now with the lock free: the planted copies and the work folder
        // must be gone after it.
        update->cleanLeftovers();
        QCOMPARE(QDir(apps).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"nolva-helper"});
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
        // Giving up on a program that still runs is no failed copy: status 1, but no note, no
        // launch and the installed version untouched.
        QTest::newRow("live pid gives up") << "live" << 1 << "1.0"
                                           << "" << false;
        QTest::newRow("swap without launch") << "nolaunch" << 0 << "2.0"
                                             << "" << false;
        QTest::newRow("swap and launch") << "launch" << 0 << "2.0"
                                         << "2.0" << false;
        // After a failed copy the user must not be left without a program: 1.0 stays installed and
        // is started again, and the note tells the next start what happened.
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
        // Both variables are removed first, so that values in the tester's own environment cannot
        // change which rows launch or how long they wait.
        env.remove("NOLVA_NO_LAUNCH");
        env.remove("NOLVA_SWAP_TRIES");
        qint64 pid = endedPid();
        if (variant == "live") {
            // The test's own pid is certain to be alive for the whole run of the script. Five
            // tries keep the row short.
            pid = QCoreApplication::applicationPid();
            env.insert("NOLVA_SWAP_TRIES", "5");
        }
        if (variant == "nolaunch")
            env.insert("NOLVA_NO_LAUNCH", "1");
        if (variant == "copyfails") {
            // A cp that complains and fails, placed first in PATH. The script finds it by name, so
            // a full disk can be imitated without filling one.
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
        // The new program may still be starting when the script has ended, so the marker is
        // polled. Waiting for the line end avoids reading a version that is only half written. In
        // rows without a launch the marker is read at once, and a missing file gives the expected
        // empty text.
        if (!launched.isEmpty())
            QVERIFY(spinUntil([&marker] { return readAll(marker).endsWith('\n'); }, 20000));
        QCOMPARE(QString::fromUtf8(readAll(marker)).trimmed(), launched);
        QCOMPARE(QFileInfo::exists(work + "/swap-failed.txt"), note);
        if (note)
            QVERIFY(!QString::fromUtf8(readAll(work + "/swap-failed.txt")).trimmed().isEmpty());
        // Nothing of the swap is left beside the installed bundle.
        const QStringList beside = QDir(root.path() + "/apps").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QCOMPARE(beside, QStringList{"nolva-helper"});
        // The staged bundle is used up by a successful swap and stays after an unsuccessful one,
        // so 1.0 still installed goes together with a staged copy still present.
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
        // Unsets the variables on each way out, including a failed check that returns early, so
        // that later tests do not inherit them.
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
            const QByteArray archive = UpdateBundles::pack(root.path() + "/new", "nolva-helper");
            service.answer("GET", "/dl/a.tar.gz", StandInAnswer::bytes(200, archive));
            QVERIFY(awaitTask(update->download(service.url().toString() + "/dl/a.tar.gz", "2.0", sha256Of(archive))));
        }
        ExitGuard *guard = ExitGuard::instance();
        // Work in progress is what makes the guard ask. The same line must later reach the
        // question unchanged.
        guard->registerWork(ExitGuard::RunningAgents, [] { return QStringList{"Агент пишет код"}; });
        QStringList asked;
        // A coroutine lambda reads its captures through the closure object, so the closure must
        // live until the coroutine has finished. This one answers without suspending.
        guard->setConfirm(
            [&asked, variant](QStringList lines) -> QCoro::Task<std::optional<bool>> {
                asked = lines;
                co_return variant == "exit";
            },
            [] { return true; });
        int quits = 0;
        // Starts at -1 so that a quit with code 0 can be told from no quit at all.
        int quitCode = -1;
        // Stands in for the real quit, which would end the test program. Because of it the state
        // after an agreed exit can still be examined below.
        SelfUpdate::setQuitForTests([&quits, &quitCode](int code) {
            ++quits;
            quitCode = code;
        });
        // The result is the text of an error. It is empty both after an agreed exit and after a
        // cancelled one, so the two are told apart by the checks that follow.
        const QString got = awaitTask(update->applyAndRestart());
        QCOMPARE(got, result);
        // With nothing staged the question is not put at all: the user is not asked to give up
        // running work for an update that cannot happen.
        QCOMPARE(asked, variant == "nothing" ? QStringList() : QStringList{"Агент пишет код"});
        QCOMPARE(quits, variant == "exit" ? 1 : 0);
        // The pending version is stored and the script is written only after the exit has been
        // agreed to. A cancelled restart leaves neither behind, and the staged update stays Ready
        // for another try.
        QCOMPARE(settings->updatePending(), variant == "exit" ? QString("2.0") : QString());
        QCOMPARE(QFileInfo::exists(workFolderPath() + "/swap.sh"), variant == "exit");
        if (variant == "exit")
            QCOMPARE(quitCode, 0);
        // The installed bundle stays as it was while this process lives.
        QCOMPARE(update->phase(), variant == "nothing" ? UpdatePhase::Idle : UpdatePhase::Ready);
    }

    // A second restart while the first waits for the exit question shares
    // its run: one question, one answer for both.
    void concurrentRestartsShareOneRun()
    {
        QTemporaryDir root;
        QVERIFY(!installOld(root.path(), root.path() + "/marker").isEmpty());
        UpdateBundles::Spec next;
        next.signer = _key.get();
        QVERIFY(UpdateBundles::writeBundle(root.path() + "/new", next));
        StandInService service;
        QVERIFY(service.start());
        const QByteArray archive = UpdateBundles::pack(root.path() + "/new", "nolva-helper");
        service.answer("GET", "/dl/a.tar.gz", StandInAnswer::bytes(200, archive));
        SelfUpdate *update = SelfUpdate::instance();
        QVERIFY(awaitTask(update->download(service.url().toString() + "/dl/a.tar.gz", "2.0", sha256Of(archive))));
        ExitGuard *guard = ExitGuard::instance();
        guard->registerWork(ExitGuard::RunningAgents, [] { return QStringList{"Идёт сборка"}; });
        Gate gate;
        int asked = 0;
        guard->setConfirm(
            [&asked, &gate](QStringList) -> QCoro::Task<std::optional<bool>> {
                ++asked;
                // Waits for the signal for 20 seconds at most. Running out of time gives an empty
                // optional, which value_or() turns into false, so a missing answer means staying.
                auto answer = qCoro(&gate, &Gate::answered, std::chrono::seconds(20));
                const std::optional<bool> exit = co_await std::move(answer);
                co_return exit.value_or(false);
            },
            [] { return true; });
        int quits = 0;
        SelfUpdate::setQuitForTests([&quits](int) { ++quits; });
        // The task starts running at the call and goes on up to the open question, so the second
        // call meets a run that is already waiting.
        auto first = update->applyAndRestart();
        auto second = update->applyAndRestart();
        QCOMPARE(asked, 1);
        // Sent only now that the coroutine is waiting. A signal is not stored, so an earlier one
        // would be lost and the wait would run out.
        Q_EMIT gate.answered(false);
        QCOMPARE(awaitTask(std::move(first)), QString());
        // The second caller gets the result of the shared run. The question is not asked again for
        // it, which the counter below confirms.
        QCOMPARE(awaitTask(std::move(second)), QString());
        QCOMPARE(asked, 1);
        QCOMPARE(quits, 0);
        QVERIFY(!QFileInfo::exists(workFolderPath() + "/swap.sh"));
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
        const QByteArray archive = UpdateBundles::pack(root.path() + "/new", "nolva-helper");
        service.answer("GET", "/dl/nolva-helper-2.0.tar.gz", StandInAnswer::bytes(200, archive));
        ProcessSpec spec;
        // A separate program, because the quit is real here and would end the test. It gets the
        // installed program's path, the archive address, the version and the checksum.
        spec.program = QString(NOLVA_TEST_BIN_DIR) + "/nolva-update-helper";
        spec.arguments = {old + "/bin/nolva-helper", service.url().toString() + "/dl/nolva-helper-2.0.tar.gz", "2.0",
                          sha256Of(archive)};
        QProcessEnvironment env = ChildProcess::ownEnvironment();
        // Gives the helper a cache folder of its own below this test's root, so its work folder is
        // not the one that init() clears. The checks at the end look there.
        env.insert("XDG_CACHE_HOME", root.path() + "/cache");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Left set, either variable would change the script's behaviour; here it has to wait for
        // the helper's real end and then launch the new version.
        env.remove("NOLVA_NO_LAUNCH");
        env.remove("NOLVA_SWAP_TRIES");
        spec.environment = env;
        spec.timeout = 60s;
        const ProcessOutcome outcome = awaitTask(ChildProcess::run(std::move(spec)), 70000);
        QVERIFY2(outcome.ok(), qPrintable(outcome.message + "\n" + outcome.standardOutput + outcome.standardError));
        // The helper's end is only the start of the swap: the script runs on without it, so the
        // finished marker is the sign that the new program has been started.
        QVERIFY(spinUntil([&marker] { return readAll(marker).endsWith('\n'); }, 30000));
        QCOMPARE(QString::fromUtf8(readAll(marker)).trimmed(), QString("2.0"));
        QCOMPARE(QJsonDocument::fromJson(readAll(old + "/bundle.json")).object().value("version").toString(),
                 QString("2.0"));
        // A completed swap leaves no staged bundle, no failure note and, as checked below, no copy
        // beside the installed one.
        QVERIFY(!QFileInfo::exists(root.path() + "/cache/nolva-helper/update/staged/nolva-helper"));
        QVERIFY(!QFileInfo::exists(root.path() + "/cache/nolva-helper/update/swap-failed.txt"));
        QCOMPARE(QDir(root.path() + "/apps").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"nolva-helper"});
    }
};

// Runs the tests with a core application and its event loop but without a display. The moc file
// has to be included after it because Gate and TestSelfUpdate declare Q_OBJECT in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestSelfUpdate)
#include "tst_self_update.moc"
