#pragma once
// Recovery of a Docker engine that Docker Desktop provides for this user:
// detect() tells whether the endpoint the docker command uses is Docker
// Desktop's, restart() has the host restart Docker Desktop over the channel
// "nolva/docker_desktop" and waits until the engine answers again. The
// system engine ("/var/run/docker.sock" of its own) is never owned, so it is
// never restarted. All waits run on Clock. GUI thread only.
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

// A failed restart; its text is the finished Russian message.
class DockerDesktopRecoveryException : public std::exception
{
public:
    explicit DockerDesktopRecoveryException(QString message);
    QString message() const { return _message; }
    const char *what() const noexcept override { return _what.constData(); }

private:
    QString _message;
    QByteArray _what;
};

// A command of the recovery that did not end within its limit (it was ended).
class DockerCommandTimeout : public std::exception
{
public:
    const char *what() const noexcept override { return "docker command timed out"; }
};

class DockerDesktopRecovery
{
public:
    static constexpr std::chrono::seconds contextLimit{3};
    static constexpr std::chrono::seconds channelLimit{38};
    static constexpr std::chrono::seconds engineWait{75};
    static constexpr std::chrono::seconds probeLimit{4};
    static constexpr std::chrono::seconds probePause{2};

    struct Command
    {
        int code = -1;
        QString output;
    };

    DockerDesktopRecovery(QString docker, QString endpoint);

    QString docker() const { return _docker; }
    QString endpoint() const { return _endpoint; }

    // A recovery when the docker command's engine is Docker Desktop's; none
    // when it is not or anything fails.
    static QCoro::Task<std::optional<DockerDesktopRecovery>> detect(QString docker);
    // "<home>/.docker/run/docker.sock" and "<home>/.docker/desktop/docker.sock"
    // (Docker Desktop for Linux), directly or as the target of the system socket.
    static bool ownsEndpoint(const QString &host, const QString &home, const QString &target);
    // The endpoint the docker command uses.
    static QCoro::Task<QString> contextHost(QString docker);

    // Restarts Docker Desktop; progress receives the stage texts. Throws
    // DockerDesktopRecoveryException.
    QCoro::Task<void> restart(std::function<void(QString stage)> progress) const;
    static bool restarting();

    // Runs a program with the environment for child processes; throws
    // DockerCommandTimeout after ending it at the limit, ProcessStartError
    // when it cannot be started.
    static QCoro::Task<Command> command(QString program, QStringList arguments, std::chrono::milliseconds limit);

    // Where the system socket is (tests put it elsewhere).
    static void setSystemSocketForTests(const QString &path);
    static void resetForTests();

private:
    QString _docker;
    QString _endpoint;
};
