#pragma once
// One running program per user. The running instance holds a lock on
// "nolva-helper.lock" in the user's folder (userFolder(): found by the user
// id, whatever the start's environment) and listens on "nolva-helper.socket"
// beside it; a second start finds the lock held, asks the running instance
// over that socket to come to the front and ends.
//
// The lock is an flock() on a descriptor that child processes do not
// inherit, so the kernel frees it when the instance ends in any way (a
// crash or kill -9 included): a lock file left behind never blocks a start.
//
// The user's folder is never taken from XDG_RUNTIME_DIR: "/run/user/<uid>"
// when it is the user's own 0700 folder and no link, else
// "/tmp/nolva-helper-<uid>", made 0700 and checked for owner, mode and links
// through an O_NOFOLLOW handle, and when another user took that name
// "<home>/.cache/nolva-helper-<uid>" (home from the password database).
// NOLVA_INSTANCE_DIR names another folder for tests that start the real
// program, made when missing and used only when it is the user's own.
#include <QObject>
#include <QString>
#include <chrono>

class QLocalServer;

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Claim {
        // This process is the running instance and answers later starts.
        Primary,
        // Another instance runs and was asked to come to the front.
        Handed,
        // Another instance holds the lock but did not answer in time.
        NoAnswer,
        // The runtime folder cannot hold the lock: runs without the guard.
        Unguarded,
    };

    // folder: where the lock and the socket live (default: userFolder());
    // a folder given is taken through placeFor().
    explicit SingleInstance(QString folder = QString(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or hands over to the instance that holds it. Runs before
    // the event loop and before any window, so it waits in place, at most
    // `limit` (an instance that is ending frees the lock within it).
    Claim claim(std::chrono::milliseconds limit = std::chrono::seconds(15));

    // Stops answering later starts (the program is ending); they then wait
    // for the lock to be freed. The lock is held until the object is deleted.
    void stopListening();

    // The folder every start of this user finds: the user's runtime folder
    // "<runtimeRoot>/<uid>" when it is the user's own folder, else
    // "<tempRoot>/nolva-helper-<uid>", made with mode 0700 and used only
    // when it is the user's own folder and no link; when another user has
    // taken that name, "<home>/.cache/nolva-helper-<uid>" made and checked
    // the same way (home: the user id's home folder from the password
    // database, never $HOME). "" when none will do.
    static QString userFolder(const QString &runtimeRoot = QStringLiteral("/run/user"),
                              const QString &tempRoot = QStringLiteral("/tmp"), const QString &home = QString());

    // The folder a start was told to use (NOLVA_INSTANCE_DIR): made, mode
    // 0700, when missing; used when it is then the user's own and no one
    // else may write into it, else `fallback` (null: userFolder()).
    static QString placeFor(const QString &folder, const QString &fallback = QString());

    QString lockPath() const;
    QString socketPath() const;
    // Why the guard could not be taken (Unguarded) or the running instance
    // did not answer (NoAnswer).
    QString problem() const { return _problem; }

Q_SIGNALS:
    // A later start asked this instance to come to the front.
    void activationRequested();

private:
    bool tryLock();
    bool askRunning(std::chrono::milliseconds limit);
    void listen();
    void answer();

    QString _folder;
    QString _problem;
    int _lockFd = -1;
    QLocalServer *_server = nullptr;
};
