#pragma once
// Holds the express folder's environment.json against this computer: the
// system and architecture the product is developed or run on, the tools it
// needs with their versions, the Docker engine and the readiness addresses
// of the test environment. No state; every refusal carries the finished
// Russian message and a machine code.
#include "services/docker_desktop/docker_desktop_recovery.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <stdexcept>

class ExpressEnvironmentError : public std::runtime_error
{
public:
    ExpressEnvironmentError(QString message, QString code, QString tool = {});
    QString message() const { return _message; }
    QString code() const { return _code; }
    QString tool() const { return _tool; }

private:
    QString _message;
    QString _code;
    QString _tool;
};

class DockerEngineUnavailable : public ExpressEnvironmentError
{
public:
    DockerEngineUnavailable(QString message, std::optional<DockerDesktopRecovery> recovery);
    const std::optional<DockerDesktopRecovery> &recovery() const { return _recovery; }

private:
    std::optional<DockerDesktopRecovery> _recovery;
};

// A malformed value that is not the file's own fault class (a tool name, an
// address): the message is the finished text.
class EnvironmentFormatError : public std::runtime_error
{
public:
    explicit EnvironmentFormatError(QString message);
    QString message() const { return _message; }

private:
    QString _message;
};

// A failure of an acceptance command or of its readiness check.
class AcceptanceCommandError : public std::runtime_error
{
public:
    AcceptanceCommandError(QString message, QString code, std::optional<int> exitCode = {},
                           std::optional<int> port = {});
    QString message() const { return _message; }
    QString code() const { return _code; }
    std::optional<int> exitCode() const { return _exitCode; }
    std::optional<int> port() const { return _port; }

private:
    QString _message;
    QString _code;
    std::optional<int> _exitCode;
    std::optional<int> _port;
};

namespace ExpressEnvironment {

constexpr std::chrono::seconds toolLimit{15};
constexpr std::chrono::seconds dockerLimit{20};
constexpr std::chrono::seconds endpointLimit{5};

// The result: test_endpoints, os, abi, tools, target, external_test_environment.
QCoro::Task<QJsonObject> checkExpressEnvironment(QString folder, bool forLaunch = false, bool needsDocker = false);
QCoro::Task<void> checkExpressDocker();
QCoro::Task<QStringList> checkEndpoints(QJsonObject environment, bool localComponents, bool forAcceptance = false);
// The parsed file; empty when there is none. Throws ExpressEnvironmentError.
QJsonObject readEnvironment(const QString &folder);
// Throws ExpressEnvironmentError for a value of the wrong form.
QStringList stringValues(const QJsonObject &environment, const QString &key);
bool expressAbiMatches(const QString &a, const QString &b);
QString toolHint(const QString &tool);

} // namespace ExpressEnvironment
