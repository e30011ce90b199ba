#pragma once
// The acceptance scenario of run.json: what is accepted and the commands
// that prove it. Parsed once, then only read; verify() runs the readiness
// check and the commands in the run folder, the first failure ending the run
// with an AcceptanceCommandError.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <stdexcept>

// A recipe whose acceptance block is missing or malformed.
class AcceptanceFormatError : public std::runtime_error
{
public:
    explicit AcceptanceFormatError(QString message);
    QString message() const { return _message; }

private:
    QString _message;
};

class LocalAcceptance
{
public:
    static constexpr std::chrono::seconds commandLimit{1080};
    static constexpr std::chrono::seconds drainLimit{10};
    static constexpr int tailLimit = 4000;

    // Throws AcceptanceFormatError.
    static LocalAcceptance fromRecipe(const QString &text);
    // Throws AcceptanceFormatError, StateError when the file cannot be read.
    static LocalAcceptance load(const QString &folder);

    QString scenario() const { return _scenario; }
    QList<QStringList> commands() const { return _commands; }
    bool isolated() const { return _isolated; }
    QString description() const;

    // Throws AcceptanceCommandError, ExpressEnvironmentError, StateError.
    QCoro::Task<QJsonObject> verify(QString folder, QString commit, bool isolated, std::function<void()> scenarioStarts,
                                    std::function<void(const QString &)> progress) const;

    // "checked_at": UTC with milliseconds (and microseconds when not zero).
    static QString timeStamp(const QDateTime &time);

private:
    QString _scenario;
    QList<QStringList> _commands;
    bool _isolated = false;
};
