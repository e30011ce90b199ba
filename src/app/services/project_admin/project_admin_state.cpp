/*
 * Keeps what a project's administration tab shows and runs the requests that change it. JSON
 * answers are turned into plain structs by the fromJson functions, and load() puts the member
 * list, invitations and process settings into the fields that the getters read. Member and
 * invitation changes do not patch those lists; they run load() again after the service accepts
 * them. Saving, settings, resets and deletion share _busy, so a second one started meanwhile
 * returns at once. Each coroutine holds a CoGuard and tests it after an await before it writes to
 * a member, since the object may be destroyed while a request is under way.
 */
#include "services/project_admin/project_admin_state.h"

#include "core/async.h"
#include "models/json_read.h"
#include "models/record_fields.h"
#include "services/api/api_error.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_documents.h"
#include "services/api/nolva_api_projects.h"

#include <QJsonArray>
#include <QScopeGuard>
#include <QSet>

#include <utility>

namespace {

QString text(const QJsonObject &o, const char *key)
{
    // A missing key reaches json_read::text as an Undefined value, so the result for absent fields
    // is decided there and not here.
    return json_read::text(o.value(QLatin1String(key)));
}

QStringList texts(const QJsonValue &value)
{
    // toArray() gives an empty array for a value that is not an array, so a missing list reads as
    // an empty one.
    QStringList out;
    for (const QJsonValue &v : value.toArray())
        out << json_read::text(v);
    return out;
}

QStringList namesOf(const QJsonValue &value, const char *key)
{
    // An object without the key still adds an entry, so the list is as long as the list of objects
    // and its size can be used as a count.
    QStringList out;
    for (const QJsonObject &o : json_read::objects(value))
        out << text(o, key);
    return out;
}

QString failureText()
{
    // Has to be called inside a catch block: outside one std::current_exception() is null and
    // there is no failure to describe.
    return errorText(std::current_exception());
}

} // namespace

QString AdminMember::shownName() const
{
    // Trimming comes before the test, so a name of spaces alone falls back to the e-mail.
    const QString name = fullName.trimmed();
    return name.isEmpty() ? email : name;
}

AdminMember AdminMember::fromJson(const QJsonObject &o)
{
    // The values are matched to the fields by position. All six are strings, so a swapped pair
    // such as func and permission would still compile; keep the order of the struct.
    return AdminMember{text(o, "id"),   text(o, "full_name"),  text(o, "email"),
                       text(o, "func"), text(o, "permission"), text(o, "via_team")};
}

AdminInvite AdminInvite::fromJson(const QJsonObject &o)
{
    return AdminInvite{text(o, "id"),
                       text(o, "email"),
                       text(o, "func"),
                       text(o, "invited_by"),
                       json_read::dateTime(o.value(QLatin1String("expires_at"))),
                       text(o, "url")};
}

ResetPreview ResetPreview::fromJson(const QJsonObject &o)
{
    // The lists come in two shapes: documents and both component lists are arrays of objects from
    // which one field is taken, while "signed" is an array of plain texts. The last four values
    // are numbers.
    ResetPreview p;
    p.documents = namesOf(o.value(QLatin1String("documents")), "title");
    p.signedTitles = texts(o.value(QLatin1String("signed")));
    p.components = namesOf(o.value(QLatin1String("components")), "name");
    p.componentsKept = namesOf(o.value(QLatin1String("components_kept")), "name");
    p.mockups = json_read::integer(o.value(QLatin1String("mockups")));
    p.designs = json_read::integer(o.value(QLatin1String("designs")));
    p.briefs = json_read::integer(o.value(QLatin1String("briefs")));
    p.questions = json_read::integer(o.value(QLatin1String("questions")));
    return p;
}

ResetResult ResetResult::fromJson(const QJsonObject &o)
{
    // Unlike the preview, the four values after the flag are kept as texts, not as lists or
    // counts.
    return ResetResult{json_read::boolean(o.value(QLatin1String("nothing"))), text(o, "documents"),
                       text(o, "components"), text(o, "mockups"), text(o, "designs")};
}

namespace AdminRoles {

QStringList funcs()
{
    // These keys are compared and sent as they stand; labels for display come from funcLabel(). A
    // key added here without an entry there is shown as the bare key.
    return {QStringLiteral("admin"),   QStringLiteral("ba"),        QStringLiteral("developer"), QStringLiteral("lead"),
            QStringLiteral("finance"), QStringLiteral("assistant"), QStringLiteral("client")};
}

QStringList permissions()
{
    return {QStringLiteral("view"), QStringLiteral("comment"), QStringLiteral("edit"), QStringLiteral("admin")};
}

QString funcLabel(const QString &key)
{
    // Built on the first call and shared afterwards. The second argument of value() makes an
    // unknown key its own label, so a role the service adds later still shows as something.
    static const QHash<QString, QString> labels{{QStringLiteral("admin"), QStringLiteral("администратор проекта")},
                                                {QStringLiteral("ba"), QStringLiteral("бизнес-аналитик")},
                                                {QStringLiteral("developer"), QStringLiteral("разработчик")},
                                                {QStringLiteral("lead"), QStringLiteral("ведущий разработчик")},
                                                {QStringLiteral("finance"), QStringLiteral("финансовый директор")},
                                                {QStringLiteral("assistant"), QStringLiteral("ассистент")},
                                                {QStringLiteral("client"), QStringLiteral("заказчик")}};
    return labels.value(key, key);
}

QString permissionLabel(const QString &key)
{
    static const QHash<QString, QString> labels{{QStringLiteral("view"), QStringLiteral("чтение")},
                                                {QStringLiteral("comment"), QStringLiteral("комментарии")},
                                                {QStringLiteral("edit"), QStringLiteral("правка")},
                                                {QStringLiteral("admin"), QStringLiteral("администратор")}};
    return labels.value(key, key);
}

QString capitalised(const QString &label)
{
    // Only the first character changes: "администратор проекта" becomes "Администратор проекта".
    // The rest is left alone, and an empty label is returned as it is.
    return label.isEmpty() ? label : label.left(1).toUpper() + label.mid(1);
}

bool isAdmin(const QJsonObject &membership)
{
    // Either source is enough: a member with permission "view" whose wg_role is "owner" counts as
    // an administrator, and so does one with permission "admin" and no wg_role.
    const QString permission = text(membership, "permission");
    const QString wgRole = text(membership, "wg_role");
    return permission == QLatin1String("admin") || wgRole == QLatin1String("owner") || wgRole == QLatin1String("admin");
}

bool isAnalyst(const QJsonObject &membership)
{
    // Both parts are needed: "ba" with "edit" is an analyst here, "ba" with "comment" is not, and
    // neither is "developer" with "edit".
    const QString permission = text(membership, "permission");
    return text(membership, "func") == QLatin1String("ba")
        && (permission == QLatin1String("edit") || permission == QLatin1String("admin"));
}

} // namespace AdminRoles

// Reads both roles from the membership at once, so canInvite() already answers before the first
// load. An empty membership sets _rolesFromRecord, which lets load() take the roles from the
// project record; roles read from a non-empty one are not replaced later.
ProjectAdminState::ProjectAdminState(Project project, QJsonObject membership, Callbacks callbacks, QObject *parent)
    : QObject(parent), _project(std::move(project)), _callbacks(std::move(callbacks)),
      _isAdmin(AdminRoles::isAdmin(membership)), _isAnalyst(AdminRoles::isAnalyst(membership)),
      _rolesFromRecord(membership.isEmpty())
{}

bool ProjectAdminState::canRemove(const AdminMember &member) const
{
    // Tested before the roles, so not even an administrator may remove a person who is in the
    // project through a team.
    if (!member.viaTeam.isEmpty())
        return false;
    if (_isAdmin)
        return true;
    // An analyst may remove the same two roles that inviteFuncs() lets an analyst give; change the
    // two together.
    return _isAnalyst && (member.func == QLatin1String("developer") || member.func == QLatin1String("client"));
}

QStringList ProjectAdminState::inviteFuncs() const
{
    // The same seven keys as funcs(), in the order the invitation offers them. A role added there
    // has to be added here as well.
    if (_isAdmin)
        return {QStringLiteral("developer"), QStringLiteral("lead"),      QStringLiteral("ba"),
                QStringLiteral("client"),    QStringLiteral("assistant"), QStringLiteral("admin"),
                QStringLiteral("finance")};
    if (_isAnalyst)
        return {QStringLiteral("developer"), QStringLiteral("client")};
    return {};
}

AgentsLock AgentsLock::fromJson(const QJsonObject &o)
{
    // The 1 is the fallback for a missing or non-numeric count, the same default as the struct's
    // own.
    return {text(o, "number"), record_fields::integer(o.value(QLatin1String("agents")), 1)};
}

int ProjectAdminState::effectiveAgents() const
{
    // The lock hides the project's own count without overwriting it: with a lock of 3 and
    // _expressAgents at 1 the answer is 3, and it is 1 again once a load clears the lock.
    if (_lock)
        return _lock->agents;
    return _expressAgents;
}

// For failures outside the _busy operations. Those write _error directly, because they emit
// changed() themselves after clearing _busy.
void ProjectAdminState::setError(const QString &text)
{
    _error = text;
    Q_EMIT changed();
}

// Copies the process settings from the project record. Each field is stored as soon as it is read,
// so an early return keeps what was set before it: with a number under "flow", _gatesOff is new
// while _flow, _expressAgents and _lock keep their old values.
void ProjectAdminState::applyProject(const QJsonObject &record)
{
    // In the record's order; a value of the wrong kind ends the update there.
    if (_workgroupId.isEmpty())
        _workgroupId = text(record, "workgroup_id");
    _gatesOff = json_read::boolean(record.value(QLatin1String("gates_off")));
    const QJsonValue flow = record.value(QLatin1String("flow"));
    // A record without a flow falls back to the one in the project the state was built with, not
    // to the last one loaded.
    if (flow.isUndefined() || flow.isNull())
        _flow = _project.flow;
    else if (flow.isString())
        _flow = flow.toString();
    else
        return;
    const QJsonValue agents = record.value(QLatin1String("express_agents"));
    if (agents.isUndefined() || agents.isNull())
        _expressAgents = 1;
    else if (agents.isDouble())
        _expressAgents = record_fields::integer(agents, 1);
    else
        return;
    // An object sets the lock and an absent or null value clears it; a value of another kind
    // leaves the present lock in place.
    const QJsonValue lock = record.value(QLatin1String("express_agents_lock"));
    if (lock.isObject())
        _lock = AgentsLock::fromJson(lock.toObject());
    else if (lock.isUndefined() || lock.isNull())
        _lock.reset();
}

// Reads members, then invitations, then the project record into locals, and stores them together
// at the end, so listeners never see a half-updated state. Without the members the load fails; the
// other two reads may fail quietly.
QCoro::Task<void> ProjectAdminState::load()
{
    const CoGuard guard(this);
    // Two loads can overlap when an action reloads during an earlier load. If load 1 is still
    // waiting when load 2 starts, _loadSeq is 2, and load 1 finds its number stale and drops both
    // its lists and its failure.
    const quint64 number = ++_loadSeq;
    const QString id = _project.id;
    ++_loadsRunning;
    // Runs on every way out, including the early returns and exceptions, so the counter cannot
    // stay raised. It tests the guard because the object may be gone by then, and must be declared
    // after the guard it refers to.
    const auto finished = qScopeGuard([&guard, this] {
        if (guard)
            --_loadsRunning;
    });
    QList<QJsonObject> members;
    try {
        auto call = NolvaApi::members(id);
        members = co_await guard(call);
    } catch (...) {
        // The lists from an earlier load stay in place; only the error changes.
        if (guard && number == _loadSeq)
            setError(failureText());
        co_return;
    }
    if (!guard)
        co_return;
    QList<QJsonObject> invites;
    // Uses the roles known so far. When they are still to come from the record, this read is
    // skipped and made up for at the end.
    if (canInvite()) {
        try {
            auto call = NolvaApi::projectInvites(id);
            // A failure here leaves the local list empty, so the load goes on and shows no
            // invitations.
            invites = co_await guard(call);
        } catch (...) {
        }
        if (!guard)
            co_return;
    }
    std::optional<QJsonObject> record;
    try {
        auto call = NolvaApi::project(id);
        record = co_await guard(call);
    } catch (...) {
    }
    // The number is checked again after the last await, since a newer load may have begun during
    // any of the three reads.
    if (!guard || number != _loadSeq)
        co_return;
    // Must be taken before the roles are updated below, as the difference between the two answers
    // decides on the second load.
    const bool couldInvite = canInvite();
    if (record) {
        applyProject(*record);
        const QJsonObject my = json_read::object(record->value(QLatin1String("my")));
        if (_rolesFromRecord && !my.isEmpty()) {
            _isAdmin = AdminRoles::isAdmin(my);
            _isAnalyst = AdminRoles::isAnalyst(my);
        }
    }
    QList<AdminMember> memberList;
    for (const QJsonObject &m : members)
        memberList << AdminMember::fromJson(m);
    // Becomes set with the first successful load; until then members() is empty as an optional,
    // which tells "not read yet" from "no members".
    _members = memberList;
    _invites.clear();
    for (const QJsonObject &i : invites)
        _invites << AdminInvite::fromJson(i);
    // A successful load wipes the last failure. The operations below therefore return without
    // reloading when their own request fails, or their message would be lost.
    _error.clear();
    Q_EMIT changed();
    // Rights learnt only now: the invitations were not read yet.
    if (!couldInvite && canInvite())
        detach(load(), this, QStringLiteral("project administration"));
}

QCoro::Task<void> ProjectAdminState::save(QString name, QString description)
{
    const CoGuard guard(this);
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || _busy)
        co_return;
    _busy = true;
    _saved.clear();
    _error.clear();
    Q_EMIT changed();
    // Copied before the await because the request outlives this object, and _callbacks would be
    // gone with it. The trimmed name is a local for the same reason.
    const auto renamed = _callbacks.renamed;
    try {
        auto call = NolvaApi::updateProject(_project.id, trimmed, description);
        co_await guard.outlive(call); // the tab's title follows the rename in any case
        if (renamed)
            renamed(trimmed);
        // The service has accepted the change by now, so the stored project follows it. After a
        // failure the old name and description stay.
        if (guard) {
            _project.name = trimmed;
            _project.description = description;
            _saved = QStringLiteral("Сохранено");
        }
    } catch (...) {
        if (guard)
            _error = failureText();
    }
    if (!guard)
        co_return;
    _busy = false;
    Q_EMIT changed();
}

QCoro::Task<void> ProjectAdminState::setMember(AdminMember member, QString func, QString permission)
{
    const CoGuard guard(this);
    try {
        auto call = NolvaApi::setMember(_project.id, member.id, func, permission);
        co_await guard(call);
    } catch (...) {
        if (guard)
            setError(failureText());
        co_return;
    }
    if (!guard)
        co_return;
    // The list is read afresh, which also picks up what the new role or permission changed in the
    // project record.
    auto reload = load();
    co_await guard(reload);
}

QCoro::Task<void> ProjectAdminState::removeMember(AdminMember member)
{
    const CoGuard guard(this);
    try {
        auto call = NolvaApi::removeMember(_project.id, member.id);
        co_await guard(call);
    } catch (...) {
        if (guard)
            setError(failureText());
        co_return;
    }
    if (!guard)
        co_return;
    // The member disappears from _members through this reload, not by being taken out here.
    auto reload = load();
    co_await guard(reload);
}

QCoro::Task<QList<WorkgroupPerson>> ProjectAdminState::offerList()
{
    const CoGuard guard(this);
    QList<WorkgroupPerson> offer;
    // The work group is learnt from the project record, so before the first successful read of it
    // the offer is empty and no request is sent.
    if (_workgroupId.isEmpty())
        co_return offer;
    QSet<QString> known;
    // Members not loaded yet count as none, in which case everyone in the work group is offered.
    // People are matched by e-mail, compared exactly.
    for (const AdminMember &m : _members.value_or(QList<AdminMember>{}))
        known.insert(m.email);
    try {
        auto call = NolvaApi::workgroupMembers(_workgroupId);
        const QList<QJsonObject> people = co_await guard(call);
        for (const QJsonObject &p : people) {
            const QString email = text(p, "email");
            if (!known.contains(email))
                offer << WorkgroupPerson{email, text(p, "full_name")};
        }
    } catch (...) {
        offer.clear();
    }
    co_return offer;
}

// Tries to attach the person first and sends an invitation only when the service answers that it
// does not know them or that they are outside the work group. A value comes back only for an
// invitation; after an attachment the outcome is in teamNote().
QCoro::Task<std::optional<QString>> ProjectAdminState::invite(QString email, QString func)
{
    const CoGuard guard(this);
    if (email.trimmed().isEmpty())
        co_return std::nullopt;
    email = email.trimmed();
    _error.clear();
    _teamNote.clear();
    Q_EMIT changed();
    const QString id = _project.id;
    // Carries the decision out of the catch block, because co_await is not allowed inside a
    // handler.
    bool inviteInstead = false;
    try {
        auto call = NolvaApi::attachMember(id, email, func);
        const QJsonObject answer = co_await guard(call);
        if (!guard)
            co_return std::nullopt;
        const QString name = text(answer, "name");
        _teamNote = (name.isEmpty() ? email : name) + QStringLiteral(" — в проекте");
        Q_EMIT changed();
        auto reload = load();
        co_await guard(reload);
        co_return std::nullopt;
    } catch (const ApiError &e) {
        // Only these two codes lead to an invitation. Other failures, such as a lost connection,
        // are reported and end the operation.
        if (e.code() == QLatin1String("USER_NOT_FOUND") || e.code() == QLatin1String("NOT_IN_WORKGROUP"))
            inviteInstead = true;
        else if (guard)
            setError(failureText());
    } catch (...) {
        if (guard)
            setError(failureText());
    }
    if (!inviteInstead || !guard)
        co_return std::nullopt;
    try {
        auto call = NolvaApi::inviteMember(id, email, func);
        const QJsonObject answer = co_await guard(call);
        if (!guard)
            co_return std::nullopt;
        // Kept in a local across the reload, which replaces the invitation list.
        const QString url = text(answer, "url");
        auto reload = load();
        co_await guard(reload);
        if (!guard)
            co_return std::nullopt;
        co_return url;
    } catch (...) {
        if (guard)
            setError(failureText());
    }
    co_return std::nullopt;
}

QCoro::Task<void> ProjectAdminState::revokeInvite(AdminInvite invite)
{
    const CoGuard guard(this);
    try {
        auto call = NolvaApi::revokeInvite(_project.id, invite.id);
        co_await guard(call);
    } catch (...) {
        if (guard)
            setError(failureText());
        co_return;
    }
    if (!guard)
        co_return;
    // Reloading takes the revoked invitation out of _invites.
    auto reload = load();
    co_await guard(reload);
}

QCoro::Task<void> ProjectAdminState::setFlow(QString flow)
{
    const CoGuard guard(this);
    // Choosing the present flow again sends nothing and emits nothing.
    if (flow == _flow || _busy)
        co_return;
    _busy = true;
    Q_EMIT changed();
    try {
        auto call = NolvaApi::setFlow(_project.id, flow);
        const QJsonObject result = co_await guard(call);
        if (!guard)
            co_return;
        const QJsonValue answered = result.value(QLatin1String("flow"));
        // The service's answer wins over the request; the requested flow is used only when the
        // answer has none.
        _flow = answered.isUndefined() || answered.isNull() ? flow : json_read::text(answered);
        _gatesOff = json_read::boolean(result.value(QLatin1String("gates_off")));
        Q_EMIT changed();
        // Called while _busy is still set, so a handler that starts another guarded change gets an
        // immediate return. The new flow is already stored and announced by then.
        if (_callbacks.flowChanged)
            _callbacks.flowChanged(_flow);
    } catch (...) {
        if (guard)
            _error = failureText();
    }
    if (!guard)
        co_return;
    _busy = false;
    Q_EMIT changed();
}

QCoro::Task<void> ProjectAdminState::setAgents(int count)
{
    const CoGuard guard(this);
    // The comparison is with the project's own count, not effectiveAgents(). While a lock is
    // present no change is sent, whatever the count.
    if (count == _expressAgents || _busy || _lock)
        co_return;
    _busy = true;
    Q_EMIT changed();
    try {
        auto call = NolvaApi::setExpressAgents(_project.id, count);
        co_await guard(call);
        // Stored only after the service accepts it, so a failed request leaves the earlier count
        // on show.
        if (guard)
            _expressAgents = count;
    } catch (...) {
        if (guard)
            _error = failureText();
    }
    if (!guard)
        co_return;
    _busy = false;
    Q_EMIT changed();
}

QCoro::Task<void> ProjectAdminState::setGatesOff(bool off)
{
    const CoGuard guard(this);
    // There is no comparison with the present value here: _gatesOff is unset until a project
    // record is read, and a repeated value is simply sent again.
    if (_busy)
        co_return;
    _busy = true;
    Q_EMIT changed();
    try {
        auto call = NolvaApi::setGatesOff(_project.id, off);
        co_await guard(call);
        if (guard)
            _gatesOff = off;
    } catch (...) {
        if (guard)
            _error = failureText();
    }
    if (!guard)
        co_return;
    _busy = false;
    Q_EMIT changed();
}

QCoro::Task<std::optional<ResetPreview>> ProjectAdminState::resetPreview()
{
    const CoGuard guard(this);
    if (_busy)
        co_return std::nullopt;
    _busy = true;
    _error.clear();
    Q_EMIT changed();
    // Stays empty when the request fails, so the caller tells a failure from a preview with
    // nothing in it.
    std::optional<ResetPreview> preview;
    try {
        auto call = NolvaApi::docsResetPreview(_project.id);
        const QJsonObject answer = co_await guard(call);
        preview = ResetPreview::fromJson(answer);
    } catch (...) {
        if (guard)
            _error = failureText();
    }
    if (!guard)
        co_return std::nullopt;
    _busy = false;
    Q_EMIT changed();
    co_return preview;
}

QCoro::Task<std::optional<ResetResult>> ProjectAdminState::resetDocs(QString confirmation)
{
    const CoGuard guard(this);
    if (_busy)
        co_return std::nullopt;
    _busy = true;
    Q_EMIT changed();
    std::optional<ResetResult> result;
    try {
        // Spaces around the typed confirmation are dropped; the text itself goes to the service
        // with the request. The lists are not reloaded afterwards.
        auto call = NolvaApi::docsReset(_project.id, confirmation.trimmed());
        const QJsonObject answer = co_await guard(call);
        result = ResetResult::fromJson(answer);
    } catch (...) {
        if (guard)
            _error = failureText();
    }
    if (!guard)
        co_return std::nullopt;
    _busy = false;
    Q_EMIT changed();
    co_return result;
}

QCoro::Task<std::optional<QStringList>> ProjectAdminState::destroy(QString confirmation)
{
    const CoGuard guard(this);
    if (_busy)
        co_return std::nullopt;
    _busy = true;
    Q_EMIT changed();
    // A local copy stays valid while it runs, even if the handler destroys this object and its
    // _callbacks. Nothing after the call on the success path touches a member; keep it that way.
    const auto deleted = _callbacks.deleted;
    try {
        auto call = NolvaApi::deleteProject(_project.id, confirmation.trimmed());
        const QJsonObject answer = co_await guard(call);
        const QStringList warnings = texts(answer.value(QLatin1String("warnings")));
        if (deleted)
            deleted();
        co_return warnings;
    } catch (...) {
        // Only a failure clears _busy, which lets the user try again.
        if (guard) {
            _error = failureText();
            _busy = false;
            Q_EMIT changed();
        }
    }
    co_return std::nullopt;
}

QList<AdminNoticeKind> ProjectAdminState::noticeKinds()
{
    // Each entry is name, label and explanation by position. The list uses no instance data, so it
    // can be read without a state.
    return {
        {QStringLiteral("chat"), QStringLiteral("Сообщения в чате"), QStringLiteral("новые сообщения в чатах проекта")},
        {QStringLiteral("express"), QStringLiteral("Экспресс"), QStringLiteral("действия по текущему этапу экспресса")},
        {QStringLiteral("wizard"), QStringLiteral("ИИ-мастер"),
         QStringLiteral("ИИ закончил работу: документ, подготовка, итог сверки…")},
        {QStringLiteral("tasks"), QStringLiteral("Задачи"), QStringLiteral("ревью эпиков и пушей, версии продукта")},
        {QStringLiteral("coding"), QStringLiteral("Кодинг"),
         QStringLiteral("непрерывная разработка закончила круг или остановилась")},
        {QStringLiteral("questions"), QStringLiteral("Вопросы заказчику"),
         QStringLiteral("разработка передала вопрос заказчику — он ждёт в интервью")},
        {QStringLiteral("infraErrors"), QStringLiteral("Ошибки инфраструктуры"),
         QStringLiteral("упавшие задачи и новые ошибки приложения")},
        {QStringLiteral("infraEvents"), QStringLiteral("События инфраструктуры"),
         QStringLiteral("инфраструктура обновлена, задачи выполнены")},
        {QStringLiteral("docs"), QStringLiteral("Документы"),
         QStringLiteral("изменились важные документы: правка, утверждение, новая редакция")},
    };
}
