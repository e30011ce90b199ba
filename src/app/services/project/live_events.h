#pragma once
// The project screen's own rules for its project's live events: which
// notices they post and which tab screens, counters and services they make
// reload. Pure: the project screen applies the actions, and reads no
// payload itself. Other areas subscribe to the project's event hub for
// their own types.
#include "models/project.h"
#include "services/navigation/project_navigation.h"
#include "services/ports/settings_notices.h"
#include "services/project_events/project_hooks.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct LiveAction
{
    enum Kind {
        SetFlow,         // arg: the flow
        Call,            // a live tab screen's operation: target, op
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
    TabTarget target = TabTarget::Express;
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
    // Every type with a rule here ("mockup*" for the prototype family), as
    // the project screen subscribes to them.
    static QStringList types();
    static bool isAnalyst(const Project &project);
};
