#pragma once
// Replaces the installed bundle by a newer one without an installer:
// downloads the archive into a private work folder, unpacks it safely,
// checks that it is the same program sealed by the same signer, and keeps
// it staged. On restart, after the exit question, a detached script waits
// for this process to end, swaps the bundles so that the program is never
// missing, and starts the new version; a swap that fails leaves a note the
// next start shows. Emits changed() on every change of the state. GUI
// thread only; one process-wide instance.
//
// A bundle is a folder with bin/<exe>, bin/nolva-swap, lib/, bundle.json
// ("id", "executable", "version", "signer"), and its seal SHA256SUMS +
// SHA256SUMS.sig (services/updates/bundle_check.h) signed by the key in
// share/update-keyring.gpg whose fingerprint is "signer". The archive is
// checked against the SHA-256 the feed announced before it is unpacked,
// and the sealed version must be the announced one and newer than the
// installed one. A bundle installed by the system's package manager is
// updated by it, not here.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>

class QNetworkReply;

enum class UpdatePhase { Idle, Downloading, Unpacking, Ready, Failed };

class SelfUpdate : public QObject
{
    Q_OBJECT
public:
    static SelfUpdate *instance();

    UpdatePhase phase() const { return _phase; }
    // 0..1 while downloading (-1 without a known size), 1 when ready, else 0.
    double progress() const { return _progress; }
    // The failure text; empty unless failed.
    QString error() const { return _error; }
    QString stagedApp() const { return _stagedApp; }
    QString stagedVersion() const { return _stagedVersion; }
    // The version being downloaded or installed.
    QString target() const { return _target; }

    // The program runs from a bundle it may replace.
    bool supported() const { return !bundlePath().isEmpty() && !packaged(); }
    // The running bundle's folder, or empty.
    QString bundlePath() const;
    // The running bundle was installed by the package manager (dpkg).
    bool packaged() const;
    // The running bundle's sealed version, or the program's own outside one.
    static QString installedVersion();
    // The running bundle's sealed version; empty outside a bundle.
    static QString bundleVersion();
    // The file name of the running executable.
    QString exeName() const;
    bool isReadyFor(const QString &version) const;

    // Starts download() unless that version already downloads or is staged.
    void startDownload(const QString &url, const QString &version, const QString &sha256);
    // Downloads the archive of `version` whose SHA-256 (hex) is `sha256`,
    // unpacks and verifies it; true when staged. Https only, or plain http
    // to this computer.
    QCoro::Task<bool> download(QString url, QString version, QString sha256);
    // Asks the exit question, then starts the swap and ends the program.
    // Returns a message for the user when nothing could be started, or an
    // empty text when the user chose to stay (nothing started then).
    QCoro::Task<QString> applyAndRestart();
    // Phase failed with that message.
    void failWith(const QString &message);
    // Start-up: shows the note of a failed swap and removes the work folder
    // and what a cut-off swap left beside the bundle; nothing while a swap
    // still runs (it holds "swap.lock" of the work folder).
    void cleanLeftovers();

    // The work folder ($XDG_CACHE_HOME/nolva-helper/update), made when
    // missing; empty when it cannot be made safely.
    static QString workFolder();
    // The message of the failure note in that folder, or empty.
    static QString swapFailure(const QString &folder);
    // The swap script: PID OLD NEW EXE.
    static QByteArray swapScript();

    // Tests: the executable taken as the running one (empty: /proc/self/exe),
    // and how the program ends after the swap started.
    static void setExecutableForTests(const QString &path);
    using Quit = std::function<void(int code)>;
    static void setQuitForTests(Quit quit);
    // Tests: dpkg's list of the package's files (default
    // /var/lib/dpkg/info/nolva-helper.list).
    static void setPackageListForTests(const QString &path);
    // A download without data for this long fails.
    static constexpr std::chrono::seconds kStallLimit{60};
    // A bigger archive is not downloaded.
    static constexpr qint64 kMaxArchive = qint64(1) << 30;

Q_SIGNALS:
    void changed();
    // A running applyAndRestart() ended with this result.
    void restartEnded(const QString &result);

private:
    explicit SelfUpdate(QObject *parent = nullptr);

    void set(UpdatePhase phase, const QString &error = {}, double progress = 0);
    void fail(const QString &reason, const QString &message);
    static void report(const QString &reason, const QString &version);
    QCoro::Task<bool> stage(QString archive, QString version, int run);
    QCoro::Task<QString> doApplyAndRestart();

    UpdatePhase _phase = UpdatePhase::Idle;
    double _progress = 0;
    QString _error;
    QString _stagedApp;
    QString _stagedVersion;
    QString _target;
    bool _restarting = false;
    // The latest download; an older one still running gives way to it.
    int _run = 0;
    QPointer<QNetworkReply> _reply;
};
