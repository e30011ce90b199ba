#pragma once
#include <chrono>
// The search path of the user's login shell for child processes: a program
// started from the desktop does not inherit the terminal's PATH.
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class ShellEnv
{
public:
    // The search path (folders joined with ":"), computed once and shared.
    static QCoro::Task<QString> path();
    // Synchronous: the computed path when known, else the application's PATH.
    static QString cached();
    // Forgets the computed path and computes it again (after tool installs).
    static QCoro::Task<QString> refresh();
    // {"PATH": path} followed by the extra entries (an extra PATH wins).
    static QCoro::Task<QMap<QString, QString>> env(QMap<QString, QString> extra = {});

    // The application's environment with PATH = cached().
    static QProcessEnvironment environment();
    // The application's environment with env(extra) laid over it.
    static QCoro::Task<QProcessEnvironment> processEnvironment(QMap<QString, QString> extra = {});

    // Absolute path of program on cached() (or on searchPath), empty when
    // not found. A name with a slash is checked as it is.
    static QString which(const QString &program);
    static QString which(const QString &program, const QString &searchPath);

    // Pieces of the computation, public for tests.
    static QStringList knownDirs(const QString &home, const QProcessEnvironment &env);
    static QString merge(const QString &shellPath, const QString &appPath, const QStringList &known);
    static QString answerIn(const QString &output);
    static QString commandFor(const QString &shell);
    static QCoro::Task<QString> askShell();
    static bool lastShellEmpty();

    static void resetForTests();
    // Time one login-shell attempt may take (10 s); tests shorten it.
    static void setAttemptLimit(std::chrono::milliseconds limit);
    // Moves the end of the last computation back in time.
    static void ageForTests(int seconds);
};
