#pragma once
// The state of a project's "Управление" tab without its widgets: the
// project's members and open invitations, its work group, its process
// settings (flow, express agents and their lock, stage gates), the notes and
// the last failure, and the operations that read and change them. Owned by
// the screen; a result that arrives after the state is gone changes nothing.
//
// Loads may overlap: each carries its number and only the newest one that
// began applies its lists or its failure. GUI thread only; emits changed()
// after every change of what it holds.
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct AdminMember
{
    QString id;
    QString fullName;
    QString email;
    QString func;
    QString permission;
    QString viaTeam;

    // The trimmed full name, else the e-mail.
    QString shownName() const;
    static AdminMember fromJson(const QJsonObject &o);
    bool operator==(const AdminMember &) const = default;
};

struct AdminInvite
{
    QString id;
    QString email;
    QString func;
    QString invitedBy;
    QDateTime expiresAt; // invalid when absent or unreadable
    QString url;

    static AdminInvite fromJson(const QJsonObject &o);
    bool operator==(const AdminInvite &) const = default;
};

struct WorkgroupPerson
{
    QString email;
    QString fullName;
};

// What a documents reset would take away.
struct ResetPreview
{
    QStringList documents;
    QStringList signedTitles;
    QStringList components;
    QStringList componentsKept;
    qint64 mockups = 0;
    qint64 designs = 0;
    qint64 briefs = 0;
    qint64 questions = 0;

    static ResetPreview fromJson(const QJsonObject &o);
};

struct ResetResult
{
    bool nothing = false;
    QString documents;
    QString components;
    QString mockups;
    QString designs;

    static ResetResult fromJson(const QJsonObject &o);
};

// The express iteration the agents' mode is fixed for while it builds.
struct AgentsLock
{
    QString number; // the iteration's number, as text
    int agents = 1; // the agents it builds with, held within int; 1 when absent or not a number

    static AgentsLock fromJson(const QJsonObject &o);
    bool operator==(const AgentsLock &) const = default;
};

// The role and right keys of a project with their labels.
namespace AdminRoles {
QStringList funcs();       // admin, ba, developer, lead, finance, assistant, client
QStringList permissions(); // view, comment, edit, admin
// The label as the members list shows it; the key itself when unknown.
QString funcLabel(const QString &key);
QString permissionLabel(const QString &key);
// The label with its first letter in upper case (choice lists).
QString capitalised(const QString &label);
bool isAdmin(const QJsonObject &membership);
bool isAnalyst(const QJsonObject &membership);
} // namespace AdminRoles

// A notification kind the card offers: its stored name, label and explanation.
struct AdminNoticeKind
{
    QString name;
    QString label;
    QString explanation;
};

class ProjectAdminState final : public QObject
{
    Q_OBJECT
public:
    struct Callbacks
    {
        std::function<void(const QString &name)> renamed;
        std::function<void()> deleted;
        std::function<void(const QString &flow)> flowChanged;
    };

    // `membership`: the member's own record of the project card as the tabs
    // are handed it; the roles are read from it here.
    ProjectAdminState(Project project, QJsonObject membership, Callbacks callbacks, QObject *parent = nullptr);

    const Project &project() const { return _project; }
    bool isAdmin() const { return _isAdmin; }
    bool isAnalyst() const { return _isAnalyst; }
    bool canInvite() const { return _isAdmin || _isAnalyst; }
    // Whether the user may remove that member.
    bool canRemove(const AdminMember &member) const;
    // The roles the user may give in an invitation.
    QStringList inviteFuncs() const;

    const std::optional<QList<AdminMember>> &members() const { return _members; }
    const QList<AdminInvite> &invites() const { return _invites; }
    QString workgroupId() const { return _workgroupId; }
    QString error() const { return _error; }
    QString saved() const { return _saved; }
    QString teamNote() const { return _teamNote; }
    bool busy() const { return _busy; }
    std::optional<bool> gatesOff() const { return _gatesOff; }
    QString flow() const { return _flow; }
    int expressAgents() const { return _expressAgents; }
    const std::optional<AgentsLock> &expressAgentsLock() const { return _lock; }
    // The lock's mode while one is present, else the project's.
    int effectiveAgents() const;
    // Loads under way, stale ones included.
    int loadsRunning() const { return _loadsRunning; }

    // Members, invitations (only for who may invite) and the project record.
    // Given no membership, the roles follow the record's "my" (the project
    // card that carries it may arrive after the tab was built).
    QCoro::Task<void> load();
    // Name trimmed, description as typed; a blank name sends nothing.
    QCoro::Task<void> save(QString name, QString description);

    QCoro::Task<void> setMember(AdminMember member, QString func, QString permission);
    QCoro::Task<void> removeMember(AdminMember member);
    // The work group's people who are not members yet; empty without a
    // work group or when the read fails.
    QCoro::Task<QList<WorkgroupPerson>> offerList();
    // Attaches a person of the work group, else invites by e-mail. The
    // invitation's link when one was made.
    QCoro::Task<std::optional<QString>> invite(QString email, QString func);
    QCoro::Task<void> revokeInvite(AdminInvite invite);

    QCoro::Task<void> setFlow(QString flow);
    QCoro::Task<void> setAgents(int count);
    QCoro::Task<void> setGatesOff(bool off);

    // Each of these leaves its failure in error() and answers none.
    QCoro::Task<std::optional<ResetPreview>> resetPreview();
    QCoro::Task<std::optional<ResetResult>> resetDocs(QString confirmation);
    // Deletes the project and calls the deleted callback; the service's
    // warnings, or none on failure. Busy stays on after a deletion.
    QCoro::Task<std::optional<QStringList>> destroy(QString confirmation);

    // The notification kinds of the card, in order.
    static QList<AdminNoticeKind> noticeKinds();

Q_SIGNALS:
    void changed();

private:
    void setError(const QString &text);
    void applyProject(const QJsonObject &record);

    Project _project;
    Callbacks _callbacks;
    bool _isAdmin = false;
    bool _isAnalyst = false;
    // No membership was given: the roles come from the project record's "my".
    bool _rolesFromRecord = false;
    std::optional<QList<AdminMember>> _members;
    QList<AdminInvite> _invites;
    QString _workgroupId;
    QString _error;
    QString _saved;
    QString _teamNote;
    bool _busy = false;
    std::optional<bool> _gatesOff;
    QString _flow;
    int _expressAgents = 1;
    std::optional<AgentsLock> _lock;
    quint64 _loadSeq = 0;
    int _loadsRunning = 0;
};
