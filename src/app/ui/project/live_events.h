#pragma once
// Routing of a project's live events: which notices they post and which tab
// screens, counters and services they make reload. Pure: the project screen
// applies the actions.
#include "models/project.h"
#include "ui/project/project_hooks.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

struct LiveAction
{
    enum Kind {
        SetFlow,         // arg: the flow
        Call,            // a live feature screen's operation: handle, op
        CallWithPayload, // as Call, with the event's payload as arguments
        CallWithType,    // as Call, with {"type": ..., "payload": ...}
        RefreshBusy,
        BumpWizard, // the wizard generation goes up by one
        RefreshDocsSoon,
        LoadQuestionCount,
        LoadChangesWaiting,
        PokeSync,
        RefreshCodingFlow,
        LoadCard,
    };
    Kind kind = Call;
    QString handle;
    QString op;
    QString arg;
    bool operator==(const LiveAction &) const = default;
};

struct LiveContext
{
    QString projectId;
    QString projectName;
    QString userId;
    // The user is the project's analyst ("func" "ba" or "admin", or
    // "wg_role" "owner" or "admin").
    bool analyst = false;
};

struct LiveRoute
{
    std::optional<ProjectNotice> notice;
    // "errors.changed": the infrastructure tab reloads its errors card first.
    bool reloadInfraErrors = false;
    QList<LiveAction> actions;
    bool known = false; // the type has any rule at all
};

class LiveEvents
{
public:
    static LiveRoute route(const QString &type, const QJsonObject &payload, const LiveContext &context);
    static std::optional<ProjectNotice> notice(const QString &type, const QJsonObject &payload,
                                               const LiveContext &context);
    // Frames for the peer-to-peer meeting ("signal", "conf.peer*").
    static bool isMeetingFrame(const QString &type);
    static bool isAnalyst(const Project &project);

    // Outgoing: a meeting's signalling message on its project's channel
    // (dropped when that project has no open channel).
    static void sendMeetingFrame(const QString &projectId, const QJsonObject &frame);
    // Outgoing: the prototype viewer's pointer on the channel of the project it shows.
    static void sendPointer(const QString &projectId, const QJsonValue &x, const QJsonValue &y,
                            const QJsonValue &screen);

    // Logs a dropped event once per type and reason.
    static void logDroppedOnce(const QString &type, const char *why);
};
