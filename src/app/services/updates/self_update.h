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
// A bundle is a folder with bin/<exe>, lib/, bundle.json ("id",
// "executable", "version"), and its seal SHA256SUMS + SHA256SUMS.sig signed
// by the key in share/nolva-helper/update-keyring.gpg whose fingerprint is
// in bundle.json ("signer").
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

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

    // The program runs from a bundle.
    bool supported() const { return !bundlePath().isEmpty(); }
    // The running bundle's folder, or empty.
    QString bundlePath() const;
    // The file name of the running executable.
    QString exeName() const;
    bool isReadyFor(const QString &version) const;

    // Starts download() unless that version already downloads or is staged.
    void startDownload(const QString &url, const QString &version);
    // Downloads, unpacks and verifies; true when staged.
    QCoro::Task<bool> download(QString url, QString version);
    // Asks the exit question, then starts the swap and ends the program.
    // Returns a message for the user when nothing could be started, or an
    // empty text when the user chose to stay (nothing started then).
    QCoro::Task<QString> applyAndRestart();
    // Phase failed with that message.
    void failWith(const QString &message);
    // Start-up: shows the note of a failed swap and removes the work folder.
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
    // A download without data for this long fails.
    static constexpr std::chrono::seconds kStallLimit{60};

Q_SIGNALS:
    void changed();
    // A running applyAndRestart() ended with this result.
    void restartEnded(const QString &result);

private:
    explicit SelfUpdate(QObject *parent = nullptr);

    void set(UpdatePhase phase, const QString &error = {}, double progress = 0);
    void fail(const QString &reason, const QString &message);
    static void report(const QString &reason, const QString &version);
    QCoro::Task<bool> stage(QString archive, QString version);
    QCoro::Task<QString> doApplyAndRestart();

    UpdatePhase _phase = UpdatePhase::Idle;
    double _progress = 0;
    QString _error;
    QString _stagedApp;
    QString _stagedVersion;
    QString _target;
    bool _restarting = false;
};
