/*
 * Declares a tab widget that keeps pointers to the parts of its page, so that a change of state
 * can be written into widgets already there instead of building the page again. The build methods
 * return the cards' widgets, while the render methods return nothing and work through the members.
 * Actions on members, invitations and settings are coroutines, so they can wait without blocking
 * the interface. News for the project screen leaves through the constructor's callbacks, and calls
 * from it arrive through projectCall.
 */
#pragma once
// The project's "Управление" tab: one scrolling column of cards (the
// project's name and description, the team with its invitations, the flow,
// the express agents, the developer's skills, the independent code check,
// the stage gates, the calendar colour, the notification choices and, for
// administrators, the danger zone), rendered from ProjectAdminState and
// updated in place when it changes.
#include "models/project.h"
#include "services/project_admin/project_admin_state.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class BusySpinner;
class ErrorNotice;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

// QWidget has to stay the first base, because moc expects the QObject side of a multiple
// inheritance there. ProjectTabScreen is a plain interface without signals or slots.
class ProjectAdminScreen : public QWidget, public ProjectTabScreen
{
    Q_OBJECT
public:
    // onRenamed and onFlowChanged have the same type, so swapping them at a call still compiles;
    // the order is name, deletion, flow. They match renamed, deleted and setFlow of
    // ProjectTabContext.
    ProjectAdminScreen(const Project &project, const QJsonObject &membership,
                       std::function<void(const QString &name)> onRenamed, std::function<void()> onDeleted,
                       std::function<void(const QString &flow)> onFlowChanged, QWidget *parent = nullptr);
    ~ProjectAdminScreen() override;

    ProjectAdminState *state() const { return _state; }
    void projectCall(const QString &op, const QJsonObject &args) override;

private:
    // Serves both the member rows and the invitation rows. It holds plain pointers that start as
    // null, so copying a MemberRow copies the handles and not the widgets.
    struct MemberRow
    {
        QFrame *frame = nullptr;
        QLabel *badge = nullptr;
        QLabel *title = nullptr;
        QLabel *subtitle = nullptr;
        QPushButton *edit = nullptr;
        QPushButton *remove = nullptr;
    };

    QFrame *card(const QString &objectName, const QString &title, const QString &subtitle, QWidget *content,
                 QWidget *trailing = nullptr, QLabel **subtitleLabel = nullptr);
    QWidget *buildProjectCard();
    QWidget *buildTeamCard();
    QWidget *buildFlowCard();
    QWidget *buildAgentsCard();
    QWidget *buildSkillsCard();
    QWidget *buildGatesCard();
    QWidget *buildNotificationsCard();
    QWidget *buildDangerZone();
    void placeColorTile();
    void placeReviewControl();

    void render();
    void renderMembers();
    void renderInvites();
    void renderNotifications();

    // The coroutines take their strings by value: a reference parameter could dangle once the
    // caller has gone on and the coroutine is still suspended.
    QCoro::Task<void> editMember(QString id);
    QCoro::Task<void> removeMember(QString id);
    QCoro::Task<void> invite();
    QCoro::Task<void> revokeInvite(QString id);
    QCoro::Task<void> setGates(bool on);
    QCoro::Task<void> setNotify(QString kind, bool on);
    QCoro::Task<void> resetDocs();
    QCoro::Task<void> destroy();
    QCoro::Task<void> openSkills();

    ProjectAdminState *_state = nullptr;
    QVBoxLayout *_column = nullptr;

    ErrorNotice *_error = nullptr;
    QLineEdit *_name = nullptr;
    QPlainTextEdit *_description = nullptr;
    QLabel *_saved = nullptr;
    QPushButton *_save = nullptr;
    QLabel *_projectSubtitle = nullptr;
    QLabel *_teamSubtitle = nullptr;
    QPushButton *_inviteButton = nullptr;
    // The lines for who may not change the flow, agents and gates.
    QList<QLabel *> _neitherNotes;

    QLabel *_teamNote = nullptr;
    BusySpinner *_membersProgress = nullptr;
    QLabel *_membersEmpty = nullptr;
    QVBoxLayout *_memberRows = nullptr;
    // A QHash gives one row per key but no order, so the order seen on the page can come only from
    // the layout.
    QHash<QString, MemberRow> _rows;
    QLabel *_invitesHeading = nullptr;
    QVBoxLayout *_inviteRows = nullptr;
    QHash<QString, MemberRow> _inviteRowsById;

    QFrame *_flowCard = nullptr;
    QPushButton *_flowClassic = nullptr;
    QPushButton *_flowExpress = nullptr;
    QLabel *_flowNote = nullptr;

    QFrame *_agentsCard = nullptr;
    QPushButton *_agentsOne = nullptr;
    QPushButton *_agentsTeam = nullptr;
    QLabel *_agentsNote = nullptr;
    QLabel *_agentsLock = nullptr;
    QWidget *_agentsChipRow = nullptr;
    QList<QPushButton *> _agentChips;

    QFrame *_skillsCard = nullptr;
    QFrame *_reviewCard = nullptr;
    QVBoxLayout *_reviewBox = nullptr;
    // Becomes null by itself when the widget is destroyed, unlike the raw pointers around it, so
    // it has to be tested before each use.
    QPointer<QWidget> _reviewControl;
    bool _reviewControlAdmin = false;

    QCheckBox *_gates = nullptr;
    QLabel *_gatesNote = nullptr;
    QLabel *_gatesWarning = nullptr;

    QFrame *_colorCard = nullptr;
    QVBoxLayout *_colorBox = nullptr;
    QPointer<QWidget> _colorTile;

    QLabel *_notifyOff = nullptr;
    QHash<QString, QCheckBox *> _notify;

    QFrame *_danger = nullptr;
    QPushButton *_resetButton = nullptr;
    QPushButton *_destroyButton = nullptr;
};

namespace ProjectAdminArea {
// Registers the "Управление" tab. Idempotent.
void install();
} // namespace ProjectAdminArea
