/*
 * Turns one live event of a project into a LiveRoute: an optional notice for the user and an
 * ordered list of actions for the project screen. route() asks notice() first, then walks its
 * rules from top to bottom, and several of them may match one event. The type sets drive the
 * shared reloads, while single types have rules of their own. Some branches return early and shut
 * out the rules below them, so the order of the checks matters. Nothing is kept between calls: the
 * result follows from the type, the payload and the context.
 */
#include "services/project/live_events.h"

#include "models/json_read.h"
#include "models/project.h"

namespace {
using A = LiveAction;

// A type may stand in several sets and then collects the actions of each: "doc.updated" is in
// expressSet, busySet, docsSet and wizardSet.
const QStringList expressSet
    = {"express.updated", "interview.updated", "doc.updated",    "doc.created",     "components.changed",
       "mockup.updated",  "mockup.shared",     "design.updated", "project.updated", "code_review.updated"};
const QStringList versionsSet = {"artifacts.updated", "express.updated", "release.updated"};
const QStringList busySet
    = {"doc.created",      "doc.updated",      "doc.audited",    "prep.changed",       "interview.updated",
       "estimate.updated", "review.concluded", "change.updated", "components.changed", "materials.updated"};
const QStringList docsSet = {"docs.changed", "doc.created", "doc.updated"};
const QStringList questionSet = {"interview.updated", "question.asked", "prep.changed"};
const QStringList codingFlowSet
    = {"epic.reviewed", "repo.pushed", "prep.changed", "review.completed", "interview.updated", "code_review.updated"};
const QStringList wizardSet
    = {"doc.created",      "doc.updated",      "doc.audited",       "prep.changed",    "repo.pushed",
       "review.completed", "change.updated",   "interview.updated", "release.updated", "project.updated",
       "project.stage",    "estimate.updated", "review.concluded",  "epic.reviewed",   "components.changed"};
// These types count as known even when an event of theirs brings neither a notice nor an action.
// Some of them have actions in route() as well.
const QStringList noticeOnly = {"deploy.changed", "errors.changed", "job.changed",   "question.asked",
                                "critic.updated", "chat.message",   "prep.progress", "mockup.pin"};

// A payload value as text; missing or empty gives the fallback.
QString text(const QJsonObject &payload, const char *key, const QString &fallback = {})
{
    const QString s = json_read::text(payload.value(QLatin1String(key)));
    return s.isEmpty() ? fallback : s;
}

// The operation travels as text, so the compiler does not notice when a tab screen's operation is
// renamed.
A call(TabTarget target, const char *op, A::Kind kind = A::Call)
{
    A a;
    a.kind = kind;
    a.target = target;
    a.op = QString::fromLatin1(op);
    return a;
}
A simple(A::Kind kind)
{
    A a;
    a.kind = kind;
    return a;
}
} // namespace

bool LiveEvents::isAnalyst(const Project &project)
{
    // Either field is enough: a "wg_role" of "owner" makes an analyst whatever "func" says.
    return project.func == QLatin1String("ba") || project.func == QLatin1String("admin")
        || project.wgRole == QLatin1String("owner") || project.wgRole == QLatin1String("admin");
}

// None means that nothing is posted, either because the type has no notice or because this payload
// does not deserve one. route() still adds its actions in both cases.
std::optional<ProjectNotice> LiveEvents::notice(const QString &type, const QJsonObject &p, const LiveContext &c)
{
    ProjectNotice n;
    n.projectId = c.projectId;
    n.projectName = c.projectName;
    if (type == QLatin1String("chat.message")) {
        // The user's own messages are not announced to them.
        if (text(p, "author_id") == c.userId)
            return std::nullopt;
        n.kind = QStringLiteral("chat");
        n.title = text(p, "author", QStringLiteral("Сообщение"));
        n.text = text(p, "body").trimmed();
        // A body of blanks counts as empty after trimming, so a message that only carries a file
        // shows the file's name.
        if (n.text.isEmpty())
            n.text = text(p, "file_name", QStringLiteral("вложение"));
    } else if (type == QLatin1String("epic.reviewed")) {
        n.kind = QStringLiteral("tasks");
        // Only "accepted" reads as accepted; a missing or unfamiliar verdict is shown as sent back
        // for rework.
        n.title = text(p, "epic", QStringLiteral("Эпик")) + QStringLiteral(": ")
            + (text(p, "verdict") == QLatin1String("accepted") ? QStringLiteral("принят")
                                                               : QStringLiteral("на доработку"));
    } else if (type == QLatin1String("review.completed")) {
        const QString verdict = text(p, "verdict");
        // A push review is announced only when it found something: "warnings" gives a plain
        // notice, "concerns" one marked as an error.
        if (verdict != QLatin1String("warnings") && verdict != QLatin1String("concerns"))
            return std::nullopt;
        n.kind = QStringLiteral("tasks");
        n.error = verdict == QLatin1String("concerns");
        n.title = n.error ? QStringLiteral("Ревью пуша: расхождение со спецификацией")
                          : QStringLiteral("Ревью пуша: есть замечания");
    } else if (type == QLatin1String("release.updated")) {
        n.kind = QStringLiteral("tasks");
        n.title = QStringLiteral("Версия продукта обновлена");
    } else if (type == QLatin1String("errors.changed")) {
        n.kind = QStringLiteral("infraErrors");
        n.title = QStringLiteral("Новые ошибки приложения");
        n.text = QStringLiteral("новых: ") + text(p, "new");
        n.error = true;
    } else if (type == QLatin1String("job.changed")) {
        const QString status = text(p, "status");
        const QString name = text(p, "name", QStringLiteral("задача"));
        // A job's start is not announced, only what became of it.
        if (status == QLatin1String("running"))
            return std::nullopt;
        if (status == QLatin1String("failed")) {
            n.kind = QStringLiteral("infraErrors");
            n.title = QStringLiteral("Задача «%1» упала").arg(name);
            n.text = text(p, "env");
            n.error = true;
        } else {
            // The two-argument arg() fills both places in one pass, so a "%2" inside a job's name
            // is not replaced by the status. A status other than "succeeded", also an empty one,
            // reads as stopped here.
            n.kind = QStringLiteral("infraEvents");
            n.title = QStringLiteral("Задача «%1»: %2")
                          .arg(name,
                               status == QLatin1String("succeeded") ? QStringLiteral("выполнена")
                                                                    : QStringLiteral("остановлена"));
        }
    } else if (type == QLatin1String("deploy.changed")) {
        n.kind = QStringLiteral("infraEvents");
        n.title = QStringLiteral("Инфраструктура обновлена");
    } else if (type == QLatin1String("change.updated")) {
        const QString state = text(p, "state");
        n.kind = QStringLiteral("wizard");
        if (state == QLatin1String("proposed")) {
            n.title = QStringLiteral("Правка заказчика разобрана");
            n.text = QStringLiteral("нужно ваше решение: «ИИ-мастер» → «Правки заказчика»");
        } else if (state == QLatin1String("failed")) {
            n.title = QStringLiteral("Правку не удалось разобрать");
            n.text = QStringLiteral("откройте её в «ИИ-мастере» и разберите ещё раз");
            n.error = true;
        } else {
            // Other states need nothing from the user, so no notice is posted; the counter and the
            // wizard are still refreshed by route().
            return std::nullopt;
        }
    } else if (type == QLatin1String("question.asked")) {
        // Only analysts get the notice, but route() reloads the question count for everyone.
        if (!c.analyst)
            return std::nullopt;
        n.kind = QStringLiteral("questions");
        n.title = QStringLiteral("Вопрос заказчику от разработки");
        n.text = text(p, "text");
    } else {
        return std::nullopt;
    }
    return n;
}

// Actions are listed in the order of the rules below. For example, "change.updated" gives
// RefreshBusy, LoadChangesWaiting, BumpWizard, the wizard's scheduleLoad and the tasks' load, in
// that order.
LiveRoute LiveEvents::route(const QString &type, const QJsonObject &payload, const LiveContext &context)
{
    LiveRoute r;
    r.notice = notice(type, payload, context);
    r.reloadInfraErrors = type == QLatin1String("errors.changed");
    auto &out = r.actions;

    const QJsonValue flow = payload.value(QLatin1String("flow"));
    // Other project updates also come as "project.updated", so the flow is set only when the
    // payload carries it as a string.
    if (type == QLatin1String("project.updated") && flow.isString()) {
        A a = simple(A::SetFlow);
        a.arg = flow.toString();
        out << a;
    }
    if (expressSet.contains(type))
        out << call(TabTarget::Express, "scheduleLoad");
    if (versionsSet.contains(type))
        out << call(TabTarget::Artifacts, "scheduleLoad") << call(TabTarget::Promo, "scheduleLoad");
    if (busySet.contains(type))
        out << simple(A::RefreshBusy);
    if (type == QLatin1String("materials.updated"))
        out << call(TabTarget::Files, "loadMaterials");
    // "design.updated" ends here, after the Express reload added above. "mockup.pin" goes on into
    // the mockup branch, so both the design and the prototype tab receive it.
    if (type == QLatin1String("design.updated") || type == QLatin1String("mockup.pin")) {
        out << call(TabTarget::Design, "onProjectEvent", A::CallWithType);
        if (type == QLatin1String("design.updated")) {
            r.known = true;
            return r;
        }
    }
    // The prefix also takes in mockup types that are named nowhere here, and makes them known;
    // types() lists "mockup*" to match. The return keeps them from the rules below, so the
    // wizard's reload for the two content changes is added here.
    if (type.startsWith(QLatin1String("mockup"))) {
        out << call(TabTarget::Prototype, "onProjectEvent", A::CallWithType);
        if (type == QLatin1String("mockup.updated") || type == QLatin1String("mockup.shared"))
            out << simple(A::BumpWizard) << call(TabTarget::Wizard, "scheduleLoad");
        r.known = true;
        return r;
    }
    if (type == QLatin1String("chat.message")) {
        out << call(TabTarget::TeamChat, "load");
        r.known = true;
        return r;
    }
    if (type == QLatin1String("doc.created") || type == QLatin1String("doc.updated"))
        out << call(TabTarget::Files, "load");
    if (docsSet.contains(type))
        out << simple(A::RefreshDocsSoon);
    if (questionSet.contains(type))
        out << simple(A::LoadQuestionCount);
    if (type == QLatin1String("change.updated"))
        out << simple(A::LoadChangesWaiting);
    // The generation is raised before the wizard's call, as in the other wizard rules, but only
    // the critic part is reloaded.
    if (type == QLatin1String("critic.updated"))
        out << simple(A::BumpWizard) << call(TabTarget::Wizard, "reloadCritic");
    if (type == QLatin1String("docs.changed") || type == QLatin1String("repo.pushed"))
        out << simple(A::PokeSync);
    // For "project.updated" the presence of the key decides, not its value, so a null
    // "code_review_mode" also refreshes the coding flow.
    if (codingFlowSet.contains(type)
        || (type == QLatin1String("project.updated") && payload.contains(QLatin1String("code_review_mode"))))
        out << simple(A::RefreshCodingFlow);
    if (type == QLatin1String("project.stage"))
        out << simple(A::LoadCard);
    // Progress goes straight to the wizard with its payload, without raising the generation or
    // reloading the tab.
    if (type == QLatin1String("prep.progress")) {
        out << call(TabTarget::Wizard, "onPrepProgress", A::CallWithPayload);
        r.known = true;
        return r;
    }
    if (wizardSet.contains(type))
        out << simple(A::BumpWizard) << call(TabTarget::Wizard, "scheduleLoad") << call(TabTarget::Tasks, "load");
    // A "job.changed" with status "running" has no action and no notice, and is known only through
    // noticeOnly. A type without any rule leaves all three tests false.
    r.known = !out.isEmpty() || r.notice || noticeOnly.contains(type);
    return r;
}

QStringList LiveEvents::types()
{
    // The sets overlap, so repeated names are dropped after joining. The project screen subscribes
    // by this list: a new rule for a type that is in none of the sets needs its type added here,
    // or its events do not reach route().
    QStringList all = expressSet + versionsSet + busySet + docsSet + questionSet + codingFlowSet + wizardSet
        + noticeOnly
        + QStringList{QStringLiteral("mockup*"), QStringLiteral("epic.reviewed"), QStringLiteral("review.completed"),
                      QStringLiteral("release.updated"), QStringLiteral("change.updated")};
    all.removeDuplicates();
    return all;
}
