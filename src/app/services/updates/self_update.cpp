/*
 * Drives an update from the download to the restart into the new version. startDownload() fetches
 * the archive into a private work folder, checks its SHA-256 and hands it to stage(), which has it
 * unpacked and verified before the phase becomes Ready. applyAndRestart() starts a detached shell
 * script and quits; the script waits for this process to end, swaps the bundles and starts the
 * program again. cleanLeftovers() turns the note of a failed swap into an error and clears the
 * work folder. `_run` numbers the downloads, so one that was superseded notices after a wait and
 * returns without touching the phase.
 */
#include "services/updates/self_update.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/child_process.h"
#include "core/clock.h"
#include "core/exit_guard.h"
#include "core/local_folders.h"
#include "core/test_resets.h"
#include "services/telemetry/telemetry.h"
#include "services/updates/bundle_check.h"
#include "services/updates/update_checker.h"
#include "services/updates/updates_network.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fixed names: nothing the server says names a file here.
constexpr const char *kArchiveName = "bundle.archive.";
constexpr const char *kStagedName = "staged";
constexpr const char *kScriptName = "swap.sh";
// swapScript() spells out this name and that of the lock itself, so a change here must be made
// there too.
constexpr const char *kNoteName = "swap-failed.txt";
// Held by a swap for its whole run.
constexpr const char *kLockName = "swap.lock";
// Beside the bundle, while a swap without exchange has moved it aside.
constexpr const char *kJournalSuffix = ".swapping";
constexpr qint64 kProgressStep = 102400;
constexpr qsizetype kReadBuffer = 1 << 20;

SelfUpdate *&slot()
{
    static SelfUpdate *update = nullptr;
    return update;
}

QString &executableOverride()
{
    static QString path;
    return path;
}

SelfUpdate::Quit &quitOverride()
{
    static SelfUpdate::Quit quit;
    return quit;
}

QString &packageListOverride()
{
    static QString path;
    return path;
}

QString runningExecutable()
{
    if (!executableOverride().isEmpty())
        return executableOverride();
    // Resolves the kernel's link to the real file, so a start through a symlink still finds the
    // bundle around it.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

// The folder of the bundle the running executable is in: <bundle>/bin/<exe>
// beside <bundle>/bundle.json; empty outside one.
QString runningBundle()
{
    const QString exe = runningExecutable();
    if (exe.isEmpty())
        return {};
    // For /opt/app/bin/prog the first step gives /opt/app/bin, whose name must be "bin", the
    // second /opt/app, which must hold bundle.json.
    const QFileInfo bin(QFileInfo(exe).absolutePath());
    if (bin.fileName() != QLatin1String("bin"))
        return {};
    const QString bundle = bin.absolutePath();
    if (!QFileInfo(bundle + QStringLiteral("/bundle.json")).isFile())
        return {};
    return bundle;
}

// Writes a new file (none of that name may exist, no link is followed).
bool writeNew(const QString &path, const QByteArray &bytes, mode_t mode)
{
    // An old file of that name goes first; O_EXCL then makes open() fail if anything has taken the
    // name since.
    const QByteArray name = QFile::encodeName(path);
    ::unlink(name.constData());
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write() may take only part of the bytes, so the loop goes on from `done`. A result of 0
        // counts as a failure, as it could repeat forever.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(name.constData());
            return false;
        }
        done += n;
    }
    // Some file systems report a failed write only at close, so its result decides too.
    return ::close(fd) == 0;
}

QString httpsOnly(const QString &address)
{
    return QStringLiteral("обновление скачивается только по https, а не с «%1»").arg(address);
}

// The downloads page: the downloads address without its scheme.
QString downloadsPage()
{
    const QString url = UpdatesNetwork::downloadsUrl();
    const qsizetype at = url.indexOf(QLatin1String("://"));
    return at < 0 ? url : url.mid(at + 3);
}

} // namespace

SelfUpdate::SelfUpdate(QObject *parent) : QObject(parent) {}

SelfUpdate *SelfUpdate::instance()
{
    // Owned by the application object. After a test reset the next call makes a new instance, with
    // the overrides cleared.
    if (!slot()) {
        slot() = new SelfUpdate(QCoreApplication::instance());
        TestResets::add(QStringLiteral("SelfUpdate"), [] {
            delete slot();
            slot() = nullptr;
            executableOverride().clear();
            quitOverride() = {};
            packageListOverride().clear();
        });
    }
    return slot();
}

QString SelfUpdate::bundlePath() const
{
    return runningBundle();
}

bool SelfUpdate::packaged() const
{
    const QString bundle = bundlePath();
    if (bundle.isEmpty())
        return false;
    // dpkg keeps one installed path per line here. If this bundle's bundle.json is among them, the
    // package manager owns the folder and download() declines. No readable list means not
    // packaged.
    QFile list(packageListOverride().isEmpty() ? QStringLiteral("/var/lib/dpkg/info/nolva-helper.list")
                                               : packageListOverride());
    if (!list.open(QIODevice::ReadOnly))
        return false;
    const QByteArray own = QFile::encodeName(bundle + QStringLiteral("/bundle.json"));
    while (!list.atEnd())
        if (list.readLine().trimmed() == own)
            return true;
    return false;
}

QString SelfUpdate::bundleVersion()
{
    const QString bundle = runningBundle();
    return bundle.isEmpty() ? QString() : BundleCheck::versionOf(bundle);
}

QString SelfUpdate::installedVersion()
{
    const QString version = bundleVersion();
    // Outside a bundle, or when bundle.json names no version, the application's own version is
    // used.
    return version.isEmpty() ? QCoreApplication::applicationVersion() : version;
}

QString SelfUpdate::exeName() const
{
    const QString exe = runningExecutable();
    return exe.mid(exe.lastIndexOf(QLatin1Char('/')) + 1);
}

bool SelfUpdate::isReadyFor(const QString &version) const
{
    return _phase == UpdatePhase::Ready && _stagedVersion == version;
}

void SelfUpdate::startDownload(const QString &url, const QString &version, const QString &sha256)
{
    // A repeated request for the version under way changes nothing; one for another version goes
    // on and supersedes it in download().
    if ((_phase == UpdatePhase::Downloading || _phase == UpdatePhase::Unpacking) && _target == version)
        return;
    if (isReadyFor(version))
        return;
    _target = version;
    Telemetry::command(QStringLiteral("app.update"),
                       {{QStringLiteral("from"), Telemetry::version()}, {QStringLiteral("to"), version}});
    detach(download(url, version, sha256).then([](bool) {}), this, QStringLiteral("self-update download"));
}

QCoro::Task<bool> SelfUpdate::download(QString url, QString version, QString sha256)
{
    const CoGuard guard(this);
    if (bundlePath().isEmpty() || packaged()) {
        fail(QStringLiteral("unsupported"), QStringLiteral("сюда обновление сами не ставим"));
        co_return false;
    }
    _target = version;
    // Makes a download still running outdated: its next comparison with `_run` fails and it ends
    // without a word.
    const int run = ++_run;
    set(UpdatePhase::Downloading);
    const QUrl address(url);
    if (!UpdatesNetwork::allowed(address)) {
        fail(QStringLiteral("download"), httpsOnly(url));
        co_return false;
    }
    const QByteArray announced = sha256.trimmed().toLower().toLatin1();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    // Checked before any request, since without a sum the archive could not be compared. Lower
    // case matches what toHex() gives later.
    if (!hex.match(QString::fromLatin1(announced)).hasMatch()) {
        fail(QStringLiteral("verify"), QStringLiteral("сайт обновлений не назвал контрольную сумму архива"));
        co_return false;
    }
    const QString work = workFolder();
    if (work.isEmpty()) {
        fail(QStringLiteral("download"), QStringLiteral("не удалось подготовить папку обновления"));
        co_return false;
    }
    // A name of its own: a download this one supersedes removes only its file.
    const QString archive = work + QLatin1Char('/') + QLatin1String(kArchiveName) + QString::number(run);
    const QByteArray archiveName = QFile::encodeName(archive);
    ::unlink(archiveName.constData());
    const int fd = ::open(archiveName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail(QStringLiteral("download"), QStringLiteral("не удалось создать файл загрузки в %1").arg(work));
        co_return false;
    }
    QFile file;
    file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    // What did not become a staged bundle goes.
    auto dropArchive = qScopeGuard([&file, archiveName] {
        // Runs on success as well: stage() has ended by then and the archive is no longer needed.
        file.close();
        ::unlink(archiveName.constData());
    });

    // Aborting wakes the older download, which removes its own file and returns.
    if (_reply)
        _reply->abort();
    QNetworkReply *reply = UpdatesNetwork::network()->get(UpdatesNetwork::request(address));
    // The reply may be deleted during the wait, so it is tested through this pointer before it is
    // used again.
    QPointer<QNetworkReply> watch(reply);
    _reply = reply;
    UpdatesNetwork::guardRedirects(reply);
    // The archive goes to disk as it comes; the network holds back beyond this.
    reply->setReadBufferSize(kReadBuffer);
    QByteArray buffer(kReadBuffer, Qt::Uninitialized);
    QCryptographicHash hash(QCryptographicHash::Sha256);

    qint64 received = 0;
    qint64 reported = 0;
    qint64 length = -1;
    // These flags keep the reason for an abort() made here; afterwards reply->error() would only
    // say that the request was cancelled.
    bool writeFailed = false;
    bool stalled = false;
    bool tooBig = false;
    // Restarted on headers and on each arrival of data, so it limits silence and not the length of
    // the whole download.
    ClockTimer quiet;
    quiet.setSingleShot(true);
    quiet.setInterval(kStallLimit);
    QObject::connect(&quiet, &ClockTimer::timeout, reply, [&stalled, reply] {
        stalled = true;
        reply->abort();
    });
    // With `quiet` as context the connections end with this coroutine's frame, whose locals the
    // lambdas hold by reference.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &quiet, [&] {
        quiet.start();
        const QVariant header = reply->header(QNetworkRequest::ContentLengthHeader);
        length = header.isValid() ? header.toLongLong() : -1;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Only a 200 is judged here, as the length of a redirect or an error page says nothing
        // about the archive.
        if (status == 200 && length > kMaxArchive) {
            tooBig = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &quiet, [&, this] {
        if (run != _run) {
            reply->abort();
            return;
        }
        quiet.start();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The body of another answer is read and dropped: it must not reach the file or the hash,
        // and the bounded read buffer has to empty for the reply to finish.
        if (status != 200) {
            reply->readAll();
            return;
        }
        while (reply->bytesAvailable() > 0) {
            const qint64 n = reply->read(buffer.data(), buffer.size());
            if (n <= 0)
                break;
            // Tested before the write, so the file never grows beyond kMaxArchive even when no
            // length was sent or it was too small.
            if (received + n > kMaxArchive) {
                tooBig = true;
                reply->abort();
                return;
            }
            if (file.write(buffer.constData(), n) != n) {
                writeFailed = true;
                reply->abort();
                return;
            }
            hash.addData(QByteArrayView(buffer.constData(), n));
            received += n;
        }
        // With a length of 250000 the signal comes after at least 102400 new bytes each time and
        // once more at 250000, so the progress reaches its end.
        if (received - reported >= kProgressStep || (length > 0 && received == length)) {
            reported = received;
            _phase = UpdatePhase::Downloading;
            _error.clear();
            // 50000 of 200000 gives 0.25; without a known length the value is -1.0.
            _progress = length > 0 ? std::clamp(double(received) / double(length), 0.0, 1.0) : -1.0;
            Q_EMIT changed();
        }
    });
    // Started before the first answer, so a server that never replies is cut off too.
    quiet.start();
    co_await guard(reply);
    quiet.stop();
    // QFile may still hold buffered bytes, and the unpacker opens the archive by name, so the file
    // is closed before stage().
    file.close();
    if (!guard || run != _run)
        co_return false;
    if (!watch) {
        fail(QStringLiteral("download"), QStringLiteral("загрузка прервалась"));
        co_return false;
    }
    // Deletion waits for the event loop: the reply can still be read below, but not after the next
    // co_await.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The particular causes come first, since an aborted reply also has a general error that would
    // hide them.
    if (const QUrl refused = UpdatesNetwork::refusedRedirect(reply); !refused.isEmpty()) {
        fail(QStringLiteral("download"), httpsOnly(refused.toString()));
        co_return false;
    }
    if (tooBig) {
        fail(QStringLiteral("download"),
             QStringLiteral("архив больше %1 МБ — загрузка прервана").arg(kMaxArchive >> 20));
        co_return false;
    }
    if (stalled) {
        fail(QStringLiteral("download"), QStringLiteral("сайт перестал присылать данные — загрузка прервана"));
        co_return false;
    }
    if (writeFailed) {
        fail(QStringLiteral("download"), QStringLiteral("не удалось записать загрузку в %1").arg(work));
        co_return false;
    }
    // Status 0 means that no HTTP answer came; that case is left to the reply's own error text
    // further down.
    if (status != 0 && status != 200) {
        fail(QStringLiteral("download"), QStringLiteral("сайт ответил %1").arg(status));
        co_return false;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(QStringLiteral("download"), QStringLiteral("загрузка не удалась: %1").arg(reply->errorString()));
        co_return false;
    }
    if (length >= 0 && received != length) {
        fail(QStringLiteral("download"), QStringLiteral("загрузка оборвалась"));
        co_return false;
    }
    // Nothing is unpacked that is not the archive the feed announced.
    if (hash.result().toHex() != announced) {
        fail(QStringLiteral("verify"),
             QStringLiteral("скачанный архив не совпадает с объявленным (SHA-256) — обновление отброшено"));
        co_return false;
    }
    auto staging = stage(archive, version, run);
    const bool staged = co_await guard(staging);
    co_return staged;
}

QCoro::Task<bool> SelfUpdate::stage(QString archive, QString version, int run)
{
    const CoGuard guard(this);
    set(UpdatePhase::Unpacking);
    const QString staged = QFileInfo(archive).absolutePath() + QLatin1Char('/') + QLatin1String(kStagedName);
    const QString running = bundlePath();
    QFuture<BundleCheck::Result> job = QtConcurrent::run(
        [archive, staged, running] { return BundleCheck::unpackAndFind(archive, staged, running); });
    BundleCheck::Result unpacked = co_await guard(job);
    if (!guard || run != _run)
        co_return false;
    if (!unpacked.ok()) {
        // Nothing to remove here: unpackAndFind() has already cleared what it unpacked.
        fail(unpacked.reason, unpacked.message);
        co_return false;
    }
    // From here on the unpacked tree exists, so a refusal removes it before the phase becomes
    // Failed.
    const auto refuse = [this, &staged](const QString &reason, const QString &message) {
        BundleCheck::removeTree(staged);
        fail(reason, message);
    };
    auto sealing = BundleCheck::verifySeal(running, unpacked.bundle);
    const BundleCheck::Result sealed = co_await guard(sealing);
    if (!guard || run != _run)
        co_return false;
    if (!sealed.ok()) {
        refuse(sealed.reason, sealed.message);
        co_return false;
    }
    // The version is the sealed one, never only what the feed says.
    const QString inside = BundleCheck::versionOf(unpacked.bundle);
    const QString installed = installedVersion();
    if (inside.isEmpty() || inside != version.trimmed()) {
        refuse(QStringLiteral("verify"),
               QStringLiteral("в архиве версия %1 вместо обещанной %2")
                   .arg(inside.isEmpty() ? QStringLiteral("без номера") : inside, version));
        co_return false;
    }
    // An older release can carry a valid seal too, so the seal alone would let an update go back a
    // version.
    if (!UpdateChecker::isNewer(inside, installed)) {
        refuse(QStringLiteral("verify"),
               QStringLiteral("в архиве версия %1 — не новее установленной %2").arg(inside, installed));
        co_return false;
    }
    // Set before the phase: isReadyFor() and the install may read these as soon as changed() is
    // emitted.
    _stagedApp = unpacked.bundle;
    _stagedVersion = inside;
    set(UpdatePhase::Ready, {}, 1.0);
    co_return true;
}

QCoro::Task<QString> SelfUpdate::applyAndRestart()
{
    const CoGuard guard(this);
    // A second call joins the one under way and gets its result from restartEnded(). After ten
    // minutes without it the answer is an empty string, the same as for no error.
    if (_restarting) {
        auto ended = qCoro(this, &SelfUpdate::restartEnded, std::chrono::minutes(10));
        const std::optional<QString> result = co_await guard(ended);
        co_return result.value_or(QString());
    }
    _restarting = true;
    QString result;
    // Exceptions become a message, so `_restarting` is cleared and a later attempt is possible.
    try {
        auto applying = doApplyAndRestart();
        result = co_await guard(applying);
    } catch (const ContextGone &) {
        throw;
    } catch (const std::exception &e) {
        result = QStringLiteral("обновление не запустилось: %1").arg(QString::fromUtf8(e.what()));
    }
    guard.check();
    _restarting = false;
    Q_EMIT restartEnded(result);
    co_return result;
}

// An empty result means no error: the program is quitting, or the exit was not agreed to. Failures
// here leave the phase as it is, so the staged bundle can be tried again.
QCoro::Task<QString> SelfUpdate::doApplyAndRestart()
{
    const CoGuard guard(this);
    const QString bundle = bundlePath();
    if (bundle.isEmpty() || _stagedApp.isEmpty()) {
        report(QStringLiteral("install"), _stagedVersion);
        co_return QStringLiteral("нечего устанавливать");
    }
    const QString parent = QFileInfo(bundle).absolutePath();
    // The script makes its copy beside the bundle and swaps it there, so the parent folder must
    // accept new entries. A real write tells more than permission bits, for example on a read-only
    // mount.
    if (!writeNew(parent + QStringLiteral("/.nolva-write-test"), QByteArrayLiteral("x"), 0600)
        || ::unlink(QFile::encodeName(parent + QStringLiteral("/.nolva-write-test")).constData()) != 0) {
        report(QStringLiteral("permission"), _stagedVersion);
        co_return QStringLiteral("нет прав на запись в %1 — перенесите новую версию вручную").arg(parent);
    }
    // `_stagedApp` is <work>/staged/<bundle>: its parent plus "/.." cleans to <work>, where the
    // script, its note and its lock lie.
    const QString work = QFileInfo(_stagedApp).absolutePath() + QStringLiteral("/..");
    const QString folder = QDir::cleanPath(work);
    const QString script = folder + QLatin1Char('/') + QLatin1String(kScriptName);
    if (!writeNew(script, swapScript(), 0700)) {
        report(QStringLiteral("install"), _stagedVersion);
        co_return QStringLiteral("не удалось записать сценарий замены в %1").arg(folder);
    }

    // Running agents, builds and recordings get their say before anything starts.
    auto asking = ExitGuard::instance()->onExitRequested();
    const ExitGuard::Answer answer = co_await guard(asking);
    // Declining the exit is no failure: only the script goes, and the staged bundle stays ready.
    if (answer != ExitGuard::Answer::Exit) {
        QFile::remove(script);
        co_return QString();
    }

    ProcessSpec spec;
    spec.program = QStringLiteral("/bin/sh");
    // The order must match PID OLD NEW EXE at the top of the script.
    spec.arguments = {script, QString::number(QCoreApplication::applicationPid()), bundle, _stagedApp, exeName()};
    // The script finds its note and lock through $(pwd), so this must be the folder
    // cleanLeftovers() looks in.
    spec.workingDirectory = folder;
    spec.environment = ChildProcess::ownEnvironment();
    try {
        ChildProcess::startDetached(spec);
    } catch (const ProcessStartError &e) {
        report(QStringLiteral("install"), _stagedVersion);
        co_return QStringLiteral("не удалось запустить замену: %1").arg(e.message());
    }
    if (AppSettings *settings = AppSettings::instance()) {
        // Recorded only once the script has started, and awaited before the exit goes on.
        auto writing = settings->setUpdatePending(_stagedVersion);
        co_await guard(writing);
    }
    auto finishing = ExitGuard::instance()->finishExit();
    co_await guard(finishing);
    if (quitOverride())
        quitOverride()(0);
    else
        QCoreApplication::exit(0);
    co_return QString();
}

// Unlike fail() this sends no telemetry; cleanLeftovers() uses it for a swap that failed in an
// earlier run.
void SelfUpdate::failWith(const QString &message)
{
    set(UpdatePhase::Failed, message);
}

void SelfUpdate::cleanLeftovers()
{
    try {
        const QString folder
            = LocalFolders::writable(QStandardPaths::GenericCacheLocation) + QStringLiteral("/nolva-helper/update");
        const QByteArray folderName = QFile::encodeName(folder);
        struct stat st = {};
        const bool present = ::lstat(folderName.constData(), &st) == 0;
        const bool ours = present && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
        // A swap still running holds its lock (its commands too): the work
        // folder and the copies beside the bundle are its own until it ends.
        int lock = -1;
        if (ours) {
            const QByteArray lockName = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kLockName));
            lock = ::open(lockName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            // A lock that cannot be had at once means a script still works, so nothing is touched.
            // Without a lock file `lock` stays -1 and the cleaning goes on.
            if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
                ::close(lock);
                return;
            }
        }
        const auto unlock = qScopeGuard([lock] {
            if (lock >= 0)
                ::close(lock);
        });
        // Copies and backups of a swap that was cut off beside the bundle,
        // and its note of where the bundle was (the bundle is back).
        if (const QString bundle = bundlePath(); !bundle.isEmpty()) {
            const QFileInfo info(bundle);
            // The script names its copy "$OLD.new-$$", so for a bundle "app" the folder
            // "app.new-4711" matches with "app" captured, while "app.new-x" and "other.new-5"
            // stay.
            static const QRegularExpression leftover(QStringLiteral("^(.*)\\.(new|old)-[0-9]+$"));
            const QFileInfoList siblings
                = QDir(info.absolutePath()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
            for (const QFileInfo &sibling : siblings) {
                const QRegularExpressionMatch match = leftover.match(sibling.fileName());
                if (match.hasMatch() && match.captured(1) == info.fileName() && sibling.ownerId() == ::getuid())
                    BundleCheck::removeTree(sibling.absoluteFilePath());
            }
            const QByteArray journal = QFile::encodeName(bundle + QLatin1String(kJournalSuffix));
            struct stat js = {};
            if (::lstat(journal.constData(), &js) == 0 && S_ISREG(js.st_mode) && js.st_uid == ::getuid())
                ::unlink(journal.constData());
        }
        // Comes after the siblings, which can be left over even when the work folder is gone.
        if (!present)
            return;
        if (ours) {
            // The note lies in the folder removed next, so it is read first.
            const QString message = swapFailure(folder);
            if (!message.isEmpty())
                failWith(message);
            BundleCheck::removeTree(folder);
        } else {
            // Not ours or not a folder: only the name goes.
            ::unlink(folderName.constData());
        }
    } catch (...) {
    }
}

QString SelfUpdate::workFolder()
{
    const QString base = LocalFolders::writable(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        return {};
    const QString top = base + QStringLiteral("/nolva-helper");
    if (!QDir().mkpath(top))
        return {};
    const QString folder = top + QStringLiteral("/update");
    const QByteArray name = QFile::encodeName(folder);
    // mkdir() gives the mode from the start; an existing name is accepted here and judged by the
    // checks that follow.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st = {};
    // A link, a file or another user's folder is refused, so the archive and what is unpacked from
    // it go only to a folder of this user.
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    if ((st.st_mode & 0777) != 0700 && ::chmod(name.constData(), 0700) != 0)
        return {};
    return folder;
}

QString SelfUpdate::swapFailure(const QString &folder)
{
    QFile file(folder + QLatin1Char('/') + QLatin1String(kNoteName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reads at most 64 KiB and drops a UTF-8 byte order mark. A missing or blank note gives an
    // empty string, which the caller takes as no failure.
    QByteArray bytes = file.read(64 * 1024);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const QString note = QString::fromUtf8(bytes).trimmed();
    if (note.isEmpty())
        return {};
    return QStringLiteral("прошлая попытка сорвалась — %1. Закройте все окна Nolva Helper и окна файлового менеджера в "
                          "папке программы и повторите — или поставьте новую версию установщиком с %2.")
        .arg(note, downloadsPage());
}

// The script looks for PID every 0.2 s, 300 times by default, so after about 60 s it gives up with
// nothing changed. It copies the new bundle beside the old one, has nolva-swap exchange them and
// deletes what the copy's name then holds. If the tool is missing or a step fails, it leaves a
// note and starts the program at $OLD. launch() closes descriptor 9 for that program, which would
// otherwise inherit the lock and make its own cleanLeftovers() back off.
QByteArray SelfUpdate::swapScript()
{
    // Arguments: PID OLD NEW EXE. The working folder is the work folder,
    // where a failure leaves its reason for the next start.
    return QByteArrayLiteral(R"(#!/bin/sh
PID=$1
OLD=$2
NEW=$3
EXE=$4
NOTE="$(pwd)/swap-failed.txt"
TRIES=${NOLVA_SWAP_TRIES:-300}
case $TRIES in '' | *[!0-9]*) TRIES=300 ;; esac

# Held from here to the end, by this script and the commands it starts: a
# start meanwhile leaves the work folder and the copies beside the bundle
# alone. One swap at a time.
exec 9>>"$(pwd)/swap.lock" || exit 1
if command -v flock >/dev/null 2>&1; then
    flock -n 9 || exit 1
fi

launch() {
    [ -n "$NOLVA_NO_LAUNCH" ] && return 0
    if command -v setsid >/dev/null 2>&1; then
        setsid "$OLD/bin/$EXE" </dev/null >/dev/null 2>&1 9>&- &
    else
        "$OLD/bin/$EXE" </dev/null >/dev/null 2>&1 9>&- &
    fi
}

failed() {
    printf '%s\n' "$1" >"$NOTE"
    launch
    exit 1
}

n=0
while kill -0 "$PID" 2>/dev/null; do
    n=$((n + 1))
    # The program still runs: change nothing.
    [ "$n" -gt "$TRIES" ] && exit 1
    sleep 0.2
done

# The installed bundle's own tool puts the copy in place in one step: at
# every moment $OLD is one whole version.
SWAP="$OLD/bin/nolva-swap"
[ -x "$SWAP" ] || failed "нет программы замены $SWAP"
TMP="$OLD.new-$$"
if ! cp -a "$NEW" "$TMP"; then
    rm -rf "$TMP"
    failed "новая версия не скопировалась в $TMP"
fi
if ! "$SWAP" "$TMP" "$OLD"; then
    rm -rf "$TMP"
    failed "новая версия не встала на место $OLD"
fi
# $TMP now holds the old version.
rm -rf "$TMP" "$NEW"
launch
exit 0
)");
}

void SelfUpdate::setExecutableForTests(const QString &path)
{
    // An empty path brings back the lookup through /proc/self/exe.
    executableOverride() = path;
}

void SelfUpdate::setQuitForTests(Quit quit)
{
    quitOverride() = std::move(quit);
}

void SelfUpdate::setPackageListForTests(const QString &path)
{
    packageListOverride() = path;
}

void SelfUpdate::set(UpdatePhase phase, const QString &error, double progress)
{
    // All three are in place before the signal, so a listener never sees a new phase with an old
    // error.
    _phase = phase;
    _error = error;
    _progress = progress;
    Q_EMIT changed();
}

void SelfUpdate::fail(const QString &reason, const QString &message)
{
    // Reports `_target`, the version asked for, since nothing may be staged yet.
    report(reason, _target);
    set(UpdatePhase::Failed, message);
}

void SelfUpdate::report(const QString &reason, const QString &version)
{
    // doApplyAndRestart() calls this directly with the staged version, which keeps the phase
    // unchanged.
    Telemetry::command(QStringLiteral("app.update.failed"),
                       {{QStringLiteral("to"), version}, {QStringLiteral("reason"), reason}});
}
