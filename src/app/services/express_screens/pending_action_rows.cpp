/*
 * Turns the JSON of an express record into the action rows of a panel, merges them with rows from
 * elsewhere and words their buttons. Facts::of() reads the record once into plain fields;
 * stepRows() and visibleRows() both start from it. Rows are loose JSON objects: basicRow() fills
 * the common fields and callers add ids or a payload. The output of stepRows(), interviewRows()
 * and taskRows() is meant to be passed to visibleRows(), which removes duplicates by key() and
 * puts rows of other machines or users last. No state is kept between calls.
 */
#include "services/express_screens/pending_action_rows.h"

#include "models/json_read.h"
#include "services/express_build/express_actions.h"
#include "services/express_screens/pilot_evidence.h"

#include <QHash>

#include <QStringList>
#include <climits>

namespace PendingActionRows {
namespace {

QString textOf(const QJsonObject &map, const char *key)
{
    return json_read::text(map.value(QLatin1String(key)));
}

QString sourceOf(const QJsonObject &row)
{
    return textOf(row, "source");
}

// Leaves out "machine_id" and "owner_id", so belongsToOther() counts such a row as own on every
// computer until a caller adds a machine.
QJsonObject basicRow(const QString &projectId, const QString &source, const QString &title, const QString &command,
                     int version)
{
    return QJsonObject{{QStringLiteral("project"), projectId},
                       {QStringLiteral("source"), source},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("command"), command},
                       {QStringLiteral("version"), version}};
}

// In these two states the build's questions, its pilot request and its blocked mark no longer
// produce rows.
bool settled(const QString &state)
{
    return state == QLatin1String("ready") || state == QLatin1String("fixed");
}

// The critic of the brief waits for the user: findings to decide, or a failure.
bool criticWaits(const QJsonValue &critic)
{
    if (!critic.isObject())
        return false;
    const QJsonObject map = critic.toObject();
    const QJsonObject review = json_read::object(map.value(QLatin1String("review")));
    if (json_read::integer(review.value(QLatin1String("pending"))) > 0)
        return true;
    // Any value other than null counts as a failure, even an empty object, because only presence
    // is tested.
    const QJsonValue failure = map.value(QLatin1String("failure"));
    return !failure.isUndefined() && !failure.isNull();
}

} // namespace

// Missing ids leave their part empty, so a row without owner and machine gets a key like
// "//critic". Two rows merge only when all three parts agree: the same source on two machines
// stays two rows.
QString key(const QJsonObject &row)
{
    return textOf(row, "owner_id") + QLatin1Char('/') + textOf(row, "machine_id") + QLatin1Char('/') + sourceOf(row);
}

// The machine decides first: a row without one is own, and one from a different machine is foreign
// whoever owns it. The owner matters only on this machine, and a missing or null owner counts as
// own, while an owner that is present but differs from the user makes the row foreign.
bool belongsToOther(const QJsonObject &row, const QString &deviceId, const QString &userId)
{
    const QString machine = textOf(row, "machine_id");
    if (machine.isEmpty())
        return false;
    if (machine != deviceId)
        return true;
    const QJsonValue owner = row.value(QLatin1String("owner_id"));
    if (owner.isUndefined() || owner.isNull())
        return false;
    return json_read::text(owner) != userId;
}

Facts Facts::of(const QJsonObject &express)
{
    Facts f;
    f.version = json_read::object(express.value(QLatin1String("version")));
    f.interview = json_read::object(express.value(QLatin1String("interview")));
    // Clamped before the narrowing to int, so a number beyond its range cannot wrap: -1 becomes 0
    // and 3000000000 becomes 2147483647.
    f.number = int(qBound(qint64(0), json_read::integer(f.version.value(QLatin1String("number"))), qint64(INT_MAX)));
    f.attempt = textOf(f.version, "attempt_id");
    f.interviewId = textOf(f.interview, "session_id");
    f.openQuestions = int(
        qBound(qint64(0), json_read::integer(f.interview.value(QLatin1String("open_questions"))), qint64(INT_MAX)));
    const QJsonObject build = json_read::object(f.version.value(QLatin1String("build")));
    f.blocked = textOf(build, "state") == QLatin1String("blocked");
    const QString state = f.state();
    // Task questions belong to a running attempt. With attempt "a1", a blocked build needs them
    // even if its question list is empty, while one in state "building" needs them only when the
    // list has entries. Without an attempt the answer is false, blocked or not.
    if (settled(state) || f.attempt.isEmpty())
        f.needsTaskQuestions = false;
    else
        f.needsTaskQuestions = f.blocked
            || (textOf(build, "state") == QLatin1String("building")
                && !build.value(QLatin1String("questions")).toArray().isEmpty());
    return f;
}

QString Facts::state() const
{
    return textOf(version, "state");
}

QString Facts::revision() const
{
    return textOf(version, "revision");
}

// The order of the checks below is the order of the rows, and visibleRows() keeps it. These rows
// are not filtered again by version or completion there, so each condition here must itself make
// sure the row is still due.
QList<QJsonObject> stepRows(const StepInputs &in)
{
    const Facts f = Facts::of(in.express);
    const QString state = f.state();
    const QJsonValue machine = f.version.value(QLatin1String("device_id"));
    const QJsonObject build = json_read::object(f.version.value(QLatin1String("build")));
    // Stamps the version's device on a copy of the row, so that a version held by another computer
    // shows up there as a foreign row.
    auto withMachine = [&](QJsonObject row) {
        row.insert(QStringLiteral("machine_id"), json_read::text(machine));
        return row;
    };
    QList<QJsonObject> rows;

    // A local "git/finish" card of the same project and version suppresses this row, since
    // canSaveResult() treats both sources alike and the user would see the same action twice. A
    // card of another version, say 3 while the record is at 4, does not suppress it.
    if (state == QLatin1String("building") && !f.attempt.isEmpty() && in.gitResultPending) {
        bool ownCard = false;
        for (const QJsonObject &card : in.localCards)
            ownCard = ownCard
                || (textOf(card, "project") == in.projectId && sourceOf(card) == QLatin1String("git/finish")
                    && json_read::integer(card.value(QLatin1String("version"))) == f.number);
        if (!ownCard) {
            QJsonObject row = withMachine(basicRow(in.projectId, QStringLiteral("git/result"),
                                                   QStringLiteral("Git отказал агенту в сохранении результата"),
                                                   QStringLiteral("Сохранить и синхронизировать"), f.number));
            // The raw value is passed on: inserting an undefined value into a QJsonObject adds no
            // key, so a version without an owner gives a row without one, which belongsToOther()
            // accepts as own.
            row.insert(QStringLiteral("owner_id"), f.version.value(QLatin1String("owner_id")));
            rows << row;
        }
    }
    if (!settled(state) && PilotEvidence::requested(build)) {
        QJsonObject row = withMachine(basicRow(in.projectId, QStringLiteral("pilot-evidence"),
                                               QStringLiteral("Нужен фактический протокол пилота"),
                                               QStringLiteral("Приложить протокол"), f.number));
        row.insert(QStringLiteral("attempt"), f.attempt);
        row.insert(QStringLiteral("revision"), f.version.value(QLatin1String("revision")));
        rows << row;
    }
    // The turn id is part of the source to give each change its own key; changes sharing one would
    // collapse into a single row in visibleRows().
    for (const QJsonObject &change : json_read::objects(f.version.value(QLatin1String("pending_changes")))) {
        QJsonObject row = basicRow(in.projectId, QStringLiteral("change/") + textOf(change, "turn_id"),
                                   textOf(change, "text"), QStringLiteral("Принять решение"), f.number);
        row.insert(QStringLiteral("machine_id"), json_read::text(machine));
        row.insert(QStringLiteral("change"), change);
        rows << row;
    }
    const QJsonObject brief = json_read::object(f.version.value(QLatin1String("brief_operation")));
    if (textOf(brief, "state") == QLatin1String("failed")) {
        QJsonObject row = basicRow(in.projectId, QStringLiteral("brief-retry"),
                                   QStringLiteral("Не удалось собрать бриф"), QStringLiteral("Повторить"), f.number);
        row.insert(QStringLiteral("operation_id"), brief.value(QLatin1String("operation_id")));
        row.insert(QStringLiteral("detail"), textOf(brief, "reason"));
        rows << row;
    }
    if (criticWaits(in.express.value(QLatin1String("critic"))))
        rows << basicRow(in.projectId, QStringLiteral("critic"), QStringLiteral("Критик брифа"),
                         QStringLiteral("Открыть проверку"), f.number);
    // The reason text itself becomes the row's title.
    const QString audit = textOf(in.express, "audit_block");
    if (!audit.isEmpty())
        rows << basicRow(in.projectId, QStringLiteral("audit"), audit, QStringLiteral("Открыть аудит"), f.number);
    const QJsonObject agent = json_read::object(f.interview.value(QLatin1String("agent")));
    if (textOf(agent, "state") == QLatin1String("failed")) {
        QJsonObject row = basicRow(in.projectId, QStringLiteral("interview-retry"),
                                   QStringLiteral("Агент интервью остановился"), QStringLiteral("Повторить"), f.number);
        row.insert(QStringLiteral("session_id"), f.interviewId);
        row.insert(QStringLiteral("detail"), textOf(agent, "error"));
        rows << row;
    }
    // One summary row stands in for the separate questions, and only while none of them are
    // loaded; otherwise the same questions would be listed twice.
    if (f.openQuestions > 0 && in.interviewRowsEmpty)
        rows << basicRow(in.projectId, QStringLiteral("interview"), QStringLiteral("Открытые вопросы интервью"),
                         QStringLiteral("Открыть интервью"), f.number);
    // Covers the blocked build that Facts::of() excludes from task questions for lack of an
    // attempt. With an attempt, needsTaskQuestions is set instead and this row stays away.
    if (f.attempt.isEmpty() && f.blocked && !settled(state))
        rows << withMachine(basicRow(in.projectId, QStringLiteral("blocked"), QStringLiteral("Сборка ожидает решения"),
                                     QStringLiteral("Открыть сборку"), f.number));
    return rows;
}

QList<QJsonObject> interviewRows(const QString &projectId, int version, const QList<QJsonObject> &pending)
{
    QList<QJsonObject> rows;
    for (const QJsonObject &question : pending)
        rows << basicRow(projectId, QStringLiteral("question/") + textOf(question, "id"), textOf(question, "text"),
                         QStringLiteral("Ответить"), version);
    return rows;
}

// Answered questions are skipped. The whole question travels in the row, so whoever handles the
// answer needs no second lookup.
QList<QJsonObject> taskRows(const QString &projectId, int version, const QList<QJsonObject> &questions)
{
    QList<QJsonObject> rows;
    for (const QJsonObject &question : questions) {
        if (!textOf(question, "answer").isEmpty())
            continue;
        QJsonObject row = basicRow(projectId, QStringLiteral("task/") + textOf(question, "key"),
                                   textOf(question, "text"), QStringLiteral("Ответить"), version);
        row.insert(QStringLiteral("question"), question);
        rows << row;
    }
    return rows;
}

QList<QJsonObject> visibleRows(const MergeInputs &in)
{
    const Facts f = Facts::of(in.express);
    // Filters only service rows and local cards. Version 0 means the row is tied to no version and
    // always passes. With the record at 4, a row of version 3 is dropped, and one of version 4
    // passes unless its step is completed.
    auto applies = [&](const QJsonObject &row) {
        const qint64 version = json_read::integer(row.value(QLatin1String("version")));
        if (version == 0)
            return true;
        if (version != f.number)
            return false;
        // A plan awaiting approval here says nothing about another machine's row, so the flag is
        // withheld from foreign rows.
        const bool localPlan = in.planAwaitingApproval && !belongsToOther(row, in.deviceId, in.userId);
        return !ExpressActions::completed(sourceOf(row), f.version, localPlan);
    };
    QStringList order;
    QHash<QString, QJsonObject> rows;
    // A repeated key keeps its first position but takes the later content, so the order of the
    // put() calls below decides which source wins.
    auto put = [&](const QJsonObject &row) {
        const QString k = key(row);
        if (!rows.contains(k))
            order << k;
        rows.insert(k, row);
    };
    for (const auto *list : {&in.stepRows, &in.interviewRows, &in.taskRows})
        for (const QJsonObject &row : *list)
            put(row);
    for (const QJsonObject &row : in.serviceRows) {
        if (!applies(row))
            continue;
        const QString source = sourceOf(row);
        const bool mine = textOf(row, "machine_id") == in.deviceId && textOf(row, "owner_id") == in.userId;
        // Of the service's cards for this user on this machine only these two sources are taken;
        // other own actions have to come from the lists above or from the local cards.
        if (mine && source != QLatin1String("run/scenario") && source != QLatin1String("stage/build"))
            continue;
        put(row);
    }
    // Added last, so a local card replaces a service row with the same key. The list spans all
    // projects, hence the project check.
    for (const QJsonObject &card : in.localCards)
        if (textOf(card, "project") == in.projectId && applies(card))
            put(card);
    // A stable split: both groups keep the merged order.
    QList<QJsonObject> own;
    QList<QJsonObject> others;
    own.reserve(order.size());
    for (const QString &k : std::as_const(order)) {
        const QJsonObject &row = rows[k];
        (belongsToOther(row, in.deviceId, in.userId) ? others : own) << row;
    }
    return own + others;
}

bool canSaveResult(const QString &source, const Facts &facts)
{
    return (source == QLatin1String("git/result") || source == QLatin1String("git/finish")) && !facts.attempt.isEmpty()
        && facts.state() == QLatin1String("building");
}

// The first matching case wins, so the order matters. "run/scenario" comes before the ownership
// check because it can be started from another machine too. Ownership comes before canSave because
// canSaveResult() does not look at the owner: a foreign "git/result" row must end up disabled even
// when canSave is true.
Button button(const QJsonObject &row, bool running, bool otherOwner, bool canSave, bool scopeReviewReady)
{
    const QString source = sourceOf(row);
    if (running)
        return {QStringLiteral("В работе…"), false};
    if (source == QLatin1String("run/scenario"))
        return {otherOwner ? QStringLiteral("Проверить на этой машине") : QStringLiteral("Запустить приёмку"), true};
    if (otherOwner)
        return {QStringLiteral("На исходной машине"), false};
    if (canSave)
        return {QStringLiteral("Сохранить и синхронизировать"), true};
    if (source == QLatin1String("build/incomplete") && scopeReviewReady)
        return {QStringLiteral("Согласовать изменение плана"), true};
    return {textOf(row, "command"), true};
}

} // namespace PendingActionRows
