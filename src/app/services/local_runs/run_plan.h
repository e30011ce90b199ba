#pragma once
// The run recipe of one component: what it is, from which folder it runs,
// how it is prepared and started, on which device and port, which programs
// it needs and on which systems it runs. The same JSON form is stored on
// the service, written by the build agent's run file and proposed by the
// service's model.
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <utility>

// A recipe member of the wrong JSON type ("env" not an object, "prepare",
// "requires" or "host_only" not an array).
class RunPlanTypeError : public std::runtime_error
{
public:
    explicit RunPlanTypeError(const QString &member);
    QString member() const { return _member; }

private:
    QString _member;
};

// Environment variables in the order they were given.
using RunEnv = QList<std::pair<QString, QString>>;

struct RunPlan
{
    QString kind;
    QString cwd = QStringLiteral(".");
    QString composeFile;
    QString dockerfile;
    QString context = QStringLiteral(".");
    QStringList prepare;
    QString run;
    QString device;
    int port = 0;
    QString url;
    RunEnv env;
    QString backendOf;
    QString backendVar;
    QStringList requires_;
    QStringList hostOnly;
    QString note;
    QString source = QStringLiteral("detected");

    RunPlan() = default;
    RunPlan(QString kind, QString cwd) : kind(std::move(kind)), cwd(std::move(cwd)) {}

    // Throws RunPlanTypeError for a member of the wrong type.
    static RunPlan fromJson(const QJsonObject &json, const QString &source = QStringLiteral("saved"));
    QJsonObject toJson() const;

    bool isService() const;
    bool needsDevice() const;
    bool isApp() const;
    // hostOnly is empty or names this system ("linux").
    bool runnableHere() const;

    // The value of a variable, empty when not set.
    QString envValue(const QString &key) const;

    bool operator==(const RunPlan &) const = default;
};

// Known kinds in the order the card and the wizard list them.
QStringList runKinds();
// The label of a kind ("" for a kind outside the list).
QString runKindLabel(const QString &kind);

// The command with every "{device}" filled, then every "{backend}".
QString fillCommand(const QString &command, const QString &backend, const QString &device);

// The name of this computer's system in recipes, and its architecture
// ("linux_" + the CPU architecture, e.g. "linux_x64").
QString hostSystem();
QString hostArchitecture();
