// test-kind: end-to-end
// A release made by scripts/release from this build's program: its Debian
// package unpacked into a folder and started from there, and the
// self-update of its bundle to the next release (the same bundle packed
// again with a newer version), served by a loopback feed: found,
// downloaded, checked, swapped in, and a swap killed at several moments.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "core/child_process.h"
#include "core/test_resets.h"
#include "desktop_entry.h"
#include "services/updates/bundle_check.h"
#include "services/updates/self_update.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/update_bundles.h"

#include <csignal>
#include <memory>

using namespace std::chrono_literals;

// A check made in a helper: the test ends where it failed.
#define CHECKED(call)                                                                                                  \
    do {                                                                                                               \
        call;                                                                                                          \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)

namespace {

QString program()
{
    return QStringLiteral(NOLVA_BUILD_DIR "/src/host/nolva-helper");
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return !permissions || file.setPermissions(permissions);
}

// In `folder`, else in the test's own folder (which every test of the run
// shares).
ProcessOutcome run(const QString &command, const QStringList &arguments, const QProcessEnvironment &env,
                   std::chrono::seconds limit = 120s, const QString &folder = {})
{
    ProcessSpec spec;
    spec.workingDirectory = folder;
    spec.program = command;
    spec.arguments = arguments;
    spec.environment = env;
    spec.timeout = limit;
    return awaitTask(ChildProcess::run(std::move(spec)), int(std::chrono::milliseconds(limit + 10s).count()));
}

QString report(const ProcessOutcome &outcome)
{
    return outcome.message + QLatin1Char('\n') + outcome.stdoutText() + outcome.stderrText();
}

// The next version: the last part one higher.
QString nextVersion(const QString &version)
{
    QStringList parts = version.split(QLatin1Char('.'));
    parts.last() = QString::number(parts.last().toInt() + 1);
    return parts.join(QLatin1Char('.'));
}

// A pid that no process has: a program that has ended.
qint64 endedPid()
{
    return run(QStringLiteral("/bin/true"), {}, ChildProcess::ownEnvironment(), 10s).pid;
}

} // namespace

class TestRelease : public QObject
{
    Q_OBJECT
    QTemporaryDir _root;
    std::unique_ptr<UpdateKey> _key;
    QString _version; // release N
    QString _next;    // release N+1
    QString _archive; // N's archive file name
    QString _nextArchive;

    QString releaseOf(const QString &version) const { return _root.filePath(version == _version ? "N" : "N1"); }
    // N and N+1 unpacked once, copied for each install.
    QString unpacked(const QString &version) const
    {
        return _root.filePath((version == _version ? "unpacked-N" : "unpacked-N1") + QStringLiteral("/nolva-helper"));
    }

    // A program's environment: its own settings, folders, credential-store
    // service and runtime folder under `home`.
    static QProcessEnvironment environment(const QString &home)
    {
        QDir().mkpath(home + "/runtime");
        QFile::setPermissions(home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = ChildProcess::ownEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        for (const char *sub : {"config", "data", "cache"})
            env.insert(QStringLiteral("XDG_%1_HOME").arg(QString::fromLatin1(sub).toUpper()), home + "/" + sub);
        env.insert("XDG_RUNTIME_DIR", home + "/runtime");
        env.insert("NOLVA_INSTANCE_DIR", home + "/runtime");
        env.insert("NOLVA_SETTINGS_FILE", home + "/config/settings.json");
        env.insert("NOLVA_KEYCHAIN_SERVICE", "nolva-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces));
        env.insert("NOLVA_FAILURE_BOX_AUTOCLOSE", "1");
        env.remove("NOLVA_NO_LAUNCH");
        env.remove("NOLVA_SWAP_TRIES");
        return env;
    }

    static QString versionOf(const QString &bundle)
    {
        return QJsonDocument::fromJson(readAll(bundle + "/bundle.json")).object().value("version").toString();
    }

    // The bundle at `bundle` is one whole, sealed version, and its program
    // starts and says which.
    static void checkWhole(const QString &bundle, const QString &version)
    {
        QCOMPARE(versionOf(bundle), version);
        const BundleCheck::Result sealed = BundleCheck::checkSums(bundle);
        QVERIFY2(sealed.ok(), qPrintable(sealed.message));
        const ProcessOutcome said = run(bundle + "/bin/nolva-helper", {"--version"}, ChildProcess::ownEnvironment());
        QVERIFY2(said.ok(), qPrintable(report(said)));
        QCOMPARE(said.stdoutText().trimmed(), "Nolva Helper " + version);
    }

    // The program at `exe` started offscreen reaches its first screen as
    // `version` and ends on SIGTERM.
    static void startsAs(const QString &exe, const QString &home, const QString &version)
    {
        QProcess process;
        process.setProcessEnvironment(environment(home));
        QByteArray errors;
        connect(&process, &QProcess::readyReadStandardError, &process,
                [&process, &errors] { errors += process.readAllStandardError(); });
        process.start(exe, {});
        const QByteArray started = "Nolva Helper " + version.toUtf8() + " started";
        QVERIFY2(spinUntil([&] { return errors.contains(started) || process.state() == QProcess::NotRunning; }, 60000)
                     && errors.contains(started),
                 errors.constData());
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(spinUntil([&process] { return process.state() == QProcess::NotRunning; }, 30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

    // The bundle of `version` installed at `folder`/nolva-helper.
    QString install(const QString &folder, const QString &version)
    {
        QDir().mkpath(folder);
        const QString bundle = folder + "/nolva-helper";
        const ProcessOutcome copied = run("cp", {"-a", unpacked(version), bundle}, ChildProcess::ownEnvironment());
        return copied.ok() ? bundle : QString();
    }

    // A stand-in web site serving release N+1 (or `archive` in its place).
    void serveNext(StandInService &service, const QByteArray &archive)
    {
        const QString folder = releaseOf(_next);
        service.answer("GET", "/dl/linux.json", 200, readAll(folder + "/linux.json"), "application/json");
        service.answer("GET", "/dl/changelog.json", 200, readAll(folder + "/changelog.json"), "application/json");
        service.answer("GET", "/dl/" + _nextArchive, 200, archive);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!QFileInfo::exists(program()))
            QSKIP("nolva-helper is not built");
        for (const char *tool : {"gpg", "gpgv", "dpkg-deb", "dpkg-shlibdeps", "tar"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
        QVERIFY(_root.isValid());
        qputenv("XDG_CACHE_HOME", QFile::encodeName(_root.filePath("cache")));
        _key = std::make_unique<UpdateKey>();
        QVERIFY2(!_key->fingerprint().isEmpty(), qPrintable(_key->error()));
        // The release key lives outside the repository, as the script wants.
        const QString keyFile = _root.filePath("release-key.gpg");
        QVERIFY(writeFile(keyFile, _key->secretKey(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QProcessEnvironment env = ChildProcess::ownEnvironment();
        env.insert("NOLVA_RELEASE_KEY", keyFile);
        const QString script = QStringLiteral(NOLVA_SOURCE_DIR "/scripts/release");

        const ProcessOutcome first
            = run(script, {"--from", NOLVA_BUILD_DIR, "--out", _root.filePath("N"), "--fast"}, env, 600s);
        QVERIFY2(first.ok(), qPrintable(report(first)));
        const QJsonObject feed = QJsonDocument::fromJson(readAll(_root.filePath("N/linux.json"))).object();
        _version = feed.value("version").toString();
        _archive = feed.value("url").toString();
        QVERIFY2(!_version.isEmpty() && QFileInfo::exists(_root.filePath("N/" + _archive)), qPrintable(report(first)));
        QVERIFY(first.stdoutText().contains(_key->fingerprint()));

        // The next release: the same bundle with a newer version, not a new build.
        _next = nextVersion(_version);
        const ProcessOutcome second = run(
            script,
            {"--repack", _root.filePath("N"), "--version", _next, "--out", _root.filePath("N1"), "--fast", "--no-deb"},
            env, 600s);
        QVERIFY2(second.ok(), qPrintable(report(second)));
        const QJsonObject nextFeed = QJsonDocument::fromJson(readAll(_root.filePath("N1/linux.json"))).object();
        QCOMPARE(nextFeed.value("version").toString(), _next);
        _nextArchive = nextFeed.value("url").toString();
        QCOMPARE(nextFeed.value("sha256").toString(),
                 QString::fromLatin1(
                     QCryptographicHash::hash(readAll(_root.filePath("N1/" + _nextArchive)), QCryptographicHash::Sha256)
                         .toHex()));

        for (const auto &[release, archive] :
             {std::pair{QStringLiteral("N"), _archive}, std::pair{QStringLiteral("N1"), _nextArchive}}) {
            const QString into = _root.filePath("unpacked-" + release);
            QDir().mkpath(into);
            const ProcessOutcome unpackedRelease = run(
                "tar", {"-xzf", _root.filePath(release + "/" + archive), "-C", into}, ChildProcess::ownEnvironment());
            QVERIFY2(unpackedRelease.ok(), qPrintable(report(unpackedRelease)));
        }
        CHECKED(checkWhole(unpacked(_version), _version));
        CHECKED(checkWhole(unpacked(_next), _next));
    }
    void init() { TestResets::resetAll(); }
    void cleanup() { TestResets::resetAll(); }

    // The package unpacked into a folder (no package manager, no root): the
    // same sealed bundle under opt/, the command, the desktop entry and the
    // icon in the system folders, and a program that starts from there.
    void theDebianPackageStartsFromItsFolders()
    {
        const QString deb = releaseOf(_version) + "/nolva-helper_" + _version + "_amd64.deb";
        QVERIFY2(QFileInfo::exists(deb), qPrintable(deb));
        const QString root = _root.filePath("deb-root");
        const ProcessOutcome extracted = run("dpkg-deb", {"-x", deb, root}, ChildProcess::ownEnvironment());
        QVERIFY2(extracted.ok(), qPrintable(report(extracted)));
        const ProcessOutcome fields
            = run("dpkg-deb", {"-f", deb, "Package", "Version", "Depends"}, ChildProcess::ownEnvironment());
        QVERIFY2(fields.ok(), qPrintable(report(fields)));
        QVERIFY2(fields.stdoutText().contains("Version: " + _version), qPrintable(fields.stdoutText()));
        // From the libraries it links, and what it starts.
        for (const char *package : {"libqt6core6", "libqt6widgets6", "libarchive13", "git"})
            QVERIFY2(fields.stdoutText().contains(QString::fromLatin1(package)), qPrintable(fields.stdoutText()));

        const QString bundle = root + "/opt/nolva-helper";
        CHECKED(checkWhole(bundle, _version));
        QCOMPARE(QFileInfo(root + "/usr/bin/nolva-helper").symLinkTarget(),
                 QString("/opt/nolva-helper/bin/nolva-helper"));
        const QString entry = root + "/usr/share/applications/nolva-helper.desktop";
        QVERIFY(QString::fromUtf8(readAll(entry)).split('\n').contains("Exec=/opt/nolva-helper/bin/nolva-helper"));
        const ProcessOutcome valid = run("desktop-file-validate", {entry}, ChildProcess::ownEnvironment());
        QVERIFY2(valid.ok() && valid.stdoutText().trimmed().isEmpty(), qPrintable(report(valid)));
        QVERIFY(QFileInfo::exists(root + "/usr/share/icons/hicolor/scalable/apps/nolva-helper.svg"));

        const QString home = _root.filePath("deb-home");
        const ProcessOutcome store = run(bundle + "/bin/nolva-helper", {"--check-credential-store"}, environment(home));
        QVERIFY2(store.ok(), qPrintable(report(store)));
        CHECKED(startsAs(bundle + "/bin/nolva-helper", home, _version));
    }

    // Release N, started from its bundle, finds N+1 on the feed, downloads
    // and checks it, and the swap after it has ended leaves N+1 in place.
    void updatesToTheNextRelease()
    {
        QTemporaryDir place;
        const QString bundle = install(place.filePath("apps"), _version);
        QVERIFY(!bundle.isEmpty());
        StandInService service;
        QVERIFY(service.start());
        serveNext(service, readAll(releaseOf(_next) + "/" + _nextArchive));
        const QString home = place.filePath("home");
        QVERIFY(writeFile(home + "/config/settings.json",
                          QJsonDocument(QJsonObject{{"downloads_url", service.url().toString() + "/dl"}}).toJson()));

        const ProcessOutcome updated = run(bundle + "/bin/nolva-helper", {"--update"}, environment(home));
        QVERIFY2(updated.ok(), qPrintable(report(updated)));
        QVERIFY2(updated.stdoutText().contains("Вышла версия " + _next), qPrintable(report(updated)));
        QCOMPARE(service.requestsTo("GET", "/dl/" + _nextArchive).size(), 1);
        // The swap runs once the command has ended, and leaves nothing beside.
        QVERIFY(spinUntil(
            [&] {
                return versionOf(bundle) == _next
                    && QDir(place.filePath("apps")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                    == QStringList{"nolva-helper"};
            },
            60000));
        CHECKED(checkWhole(bundle, _next));
        CHECKED(startsAs(bundle + "/bin/nolva-helper", home, _next));
    }

    // One changed byte in the served archive: refused before it is
    // unpacked, with the reason, and N stays and starts.
    void aChangedByteIsRefused()
    {
        QTemporaryDir place;
        const QString bundle = install(place.filePath("apps"), _version);
        QVERIFY(!bundle.isEmpty());
        QByteArray archive = readAll(releaseOf(_next) + "/" + _nextArchive);
        archive[archive.size() / 2] = char(archive.at(archive.size() / 2) ^ 0x20);
        StandInService service;
        QVERIFY(service.start());
        serveNext(service, archive);
        const QString home = place.filePath("home");
        QVERIFY(writeFile(home + "/config/settings.json",
                          QJsonDocument(QJsonObject{{"downloads_url", service.url().toString() + "/dl"}}).toJson()));

        const ProcessOutcome refused = run(bundle + "/bin/nolva-helper", {"--update"}, environment(home));
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(
            refused.stderrText().contains(
                "Обновление не встало: скачанный архив не совпадает с объявленным (SHA-256) — обновление отброшено"),
            qPrintable(report(refused)));
        QVERIFY(!QFileInfo::exists(home + "/cache/nolva-helper/update/staged"));
        CHECKED(checkWhole(bundle, _version));
        CHECKED(startsAs(bundle + "/bin/nolva-helper", home, _version));
    }

    // The swap script cut off by kill -9 before or halfway through each of
    // the commands it starts, or, on a file system that cannot exchange two
    // folders, between the swap tool's two renames: a start through the
    // launcher entry finds N or N+1 at its place, whole, every time; the
    // program's start removes what the swap left beside it, and a later
    // swap goes through.
    void aSwapKilledAnywhereLeavesOneWholeVersion_data()
    {
        QTest::addColumn<int>("command");          // the how-manyth command it is stopped in (0: none)
        QTest::addColumn<bool>("half");            // that command did half of its work first
        QTest::addColumn<bool>("withoutExchange"); // the swap tool renames twice and is stopped between
        for (int command = 1; command <= 3; ++command) {
            QTest::addRow("before command %d", command) << command << false << false;
            QTest::addRow("halfway through command %d", command) << command << true << false;
        }
        QTest::addRow("without exchange, between the two renames") << 0 << false << true;
    }
    void aSwapKilledAnywhereLeavesOneWholeVersion()
    {
        QFETCH(int, command);
        QFETCH(bool, half);
        QFETCH(bool, withoutExchange);
        QTemporaryDir place;
        const QString apps = place.filePath("apps");
        const QString bundle = install(apps, _version);
        QVERIFY(!bundle.isEmpty());
        // What the launcher entry the program wrote starts.
        const QStringList launcher = DesktopEntry::command(bundle + "/bin/nolva-helper");
        QCOMPARE(launcher.first(), QString("/bin/sh"));
        const QString staged = install(place.filePath("work/staged"), _next);
        QVERIFY(!staged.isEmpty());
        const QString script = place.filePath("work/swap.sh");
        QVERIFY(writeFile(script, SelfUpdate::swapScript()));
        // Stand-ins of the commands a swap may start: the chosen one does
        // half of its work (a copy or a removal) or none, says who it and
        // the script are, and waits to be killed; the others do their work.
        const QString hook = place.filePath("hook");
        const QByteArray stopper = R"(#!/bin/sh
name=${0##*/}
n=$(($(cat "$SWAP_COUNT" 2>/dev/null || echo 0) + 1))
echo $n > "$SWAP_COUNT"
if [ $n -eq $SWAP_STOP_AT ]; then
    if [ -n "$SWAP_HALF" ]; then
        case $name in
        cp) mkdir -p "$3" && /bin/cp -a "$2/bin" "$3/" ;;
        rm) /bin/rm -rf "$2/bin" "$2/lib" ;;
        esac
    fi
    echo "$PPID $$" > "$SWAP_HOOK.part"
    /bin/mv "$SWAP_HOOK.part" "$SWAP_HOOK"
    exec sleep 600
fi
exec /bin/$name "$@"
)";
        for (const char *name : {"cp", "mv", "rm"})
            QVERIFY(writeFile(place.filePath("hooks/") + QLatin1String(name), stopper,
                              QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QProcessEnvironment env = ChildProcess::ownEnvironment();
        const QString path = env.value("PATH");
        env.insert("PATH", place.filePath("hooks") + ":" + path);
        env.insert("SWAP_COUNT", place.filePath("count"));
        env.insert("SWAP_STOP_AT", QString::number(command));
        env.insert("SWAP_HOOK", hook);
        if (half)
            env.insert("SWAP_HALF", "1");
        if (withoutExchange)
            env.insert("NOLVA_SWAP_NO_EXCHANGE", hook);
        env.insert("NOLVA_NO_LAUNCH", "1");
        QProcess swap;
        swap.setProcessEnvironment(env);
        swap.setWorkingDirectory(place.filePath("work"));
        swap.start("/bin/sh", {script, QString::number(endedPid()), bundle, staged, "nolva-helper"});
        QVERIFY(spinUntil([&] { return QFileInfo::exists(hook) || swap.state() == QProcess::NotRunning; }, 60000));
        if (QFileInfo::exists(hook)) {
            const QList<QByteArray> pids = readAll(hook).trimmed().split(' ');
            QCOMPARE(pids.size(), 2);
            ::kill(pid_t(pids.at(0).toLongLong()), SIGKILL);
            ::kill(pid_t(pids.at(1).toLongLong()), SIGKILL);
            QVERIFY(swap.waitForFinished(30000));
            QCOMPARE(swap.exitStatus(), QProcess::CrashExit);
        } else {
            // The swap starts fewer commands: it ended by itself.
            QCOMPARE(swap.exitCode(), 0);
        }

        // The next start.
        const ProcessOutcome started
            = run(launcher.first(), launcher.mid(1) << "--version", ChildProcess::ownEnvironment());
        QVERIFY2(started.ok(), qPrintable(report(started)));
        const QString installed = versionOf(bundle);
        QVERIFY2(installed == _version || installed == _next, qPrintable(installed));
        QCOMPARE(started.stdoutText().trimmed(), "Nolva Helper " + installed);
        CHECKED(checkWhole(bundle, installed));
        SelfUpdate::setExecutableForTests(bundle + "/bin/nolva-helper");
        SelfUpdate::instance()->cleanLeftovers();
        QCOMPARE(QDir(apps).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"nolva-helper"});

        const QString again = install(place.filePath("work/again"), _next);
        QVERIFY(!again.isEmpty());
        env.insert("PATH", path);
        env.remove("NOLVA_SWAP_NO_EXCHANGE");
        const ProcessOutcome finished
            = run("/bin/sh", {script, QString::number(endedPid()), bundle, again, "nolva-helper"}, env, 120s,
                  place.filePath("work"));
        // (A failed swap leaves its reason in the work folder.)
        QVERIFY2(finished.ok(),
                 qPrintable(report(finished) + QString::fromUtf8(readAll(place.filePath("work/swap-failed.txt")))));
        CHECKED(checkWhole(bundle, _next));
        QCOMPARE(QDir(apps).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"nolva-helper"});
    }
};

QTEST_GUILESS_MAIN(TestRelease)
#include "tst_release.moc"
