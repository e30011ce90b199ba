#pragma once
// Which stage a project is in and what each next stage needs, as the
// service's gates answer says, and the move to the next stage.
// GUI thread only.
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

struct GateRequirement
{
    QString label;
    QString artifactType;
    QString requiredStatus;
    QString currentStatus;

    // The label, else the artifact type.
    QString shown() const { return label.isEmpty() ? artifactType : label; }
};

struct StageGate
{
    std::optional<int> stage;
    QString name;
    QList<GateRequirement> missing;
    QList<GateRequirement> skipped; // not there, but the gates are off
};

struct StageGates
{
    std::optional<int> stage;
    QList<StageGate> gates;

    static StageGates fromJson(const QJsonObject &o);
};

class StageGateState final : public QObject
{
    Q_OBJECT
public:
    explicit StageGateState(Project project, QObject *parent = nullptr);

    // Current stage, next gate and readiness for a gates answer.
    static int currentStage(const std::optional<StageGates> &answer, const Project &project);
    static std::optional<StageGate> nextGate(const std::optional<StageGates> &answer, const Project &project);
    static bool ready(const std::optional<StageGates> &answer, const Project &project);

    // Never fails: a failure is kept as error() and nothing of the gates is known.
    QCoro::Task<void> load();
    // Moves the project to the next gate's stage; one at a time. The
    // finished message, or nothing when it failed (error() says why) or
    // there is no next stage.
    QCoro::Task<std::optional<QString>> advance();

    std::optional<StageGates> answer() const { return _answer; }
    QString error() const { return _error; }
    bool busy() const { return _busy; }

Q_SIGNALS:
    void changed();

private:
    Project _project;
    std::optional<StageGates> _answer;
    QString _error;
    bool _busy = false;
};
