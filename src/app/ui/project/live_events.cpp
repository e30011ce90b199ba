/*
 * Turns one incoming live event into a LiveRoute and hands outgoing frames to ProjectSockets.
 * route() first asks notice() for the message to show, then runs the event type past a chain of
 * rules that append actions in the order they stand. The rules add up, so one event can reach
 * several screens, but some types return early and skip all rules below them. The only state kept
 * between calls is the set of drops already logged.
 */
#include "ui/project/live_events.h"

#include "models/project.h"
#include "services/api/project_sockets.h"

#include <QDebug>
#include <QSet>

namespace {
using A = LiveAction;

// Each set names the types that trigger one rule in route(), and a type may stand in several.
// "doc.updated", for example, yields in order: express scheduleLoad, RefreshBusy, files load,
// RefreshDocsSoon, BumpWizard, wizard scheduleLoad and tasks load.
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
// Types that return early in route(), such as "chat.message" or those starting with "mockup",
// would have no effect here, because this set is tested last.
const QStringList wizardSet
    = {"doc.created",      "doc.updated",      "doc.audited",       "prep.changed",    "repo.pushed",
       "review.completed", "change.updated",   "interview.updated", "release.updated", "project.updated",
       "project.stage",    "estimate.updated", "review.concluded",  "epic.reviewed",   "components.changed"};
// Keeps a type known even when an event of it yields neither a notice nor an action, as
// "job.changed" does with the status "running".
const QStringList noticeOnly = {"deploy.changed", "errors.changed", "job.changed",   "question.asked",
                                "critic.updated", "chat.message",   "prep.progress", "mockup.pin"};

// Reads a scalar as text, so an id sent as the number 42 equals the string "42". A missing key,
// null, array, object or empty string gives the fallback.
QString text(const QJsonObject &payload, const char *key, const QString &fallback = {})
{
    const QJsonValue v = payload.value(QLatin1String(key));
    QString s;
    if (v.isString())
        s = v.toString();
    else if (v.isDouble()) {
        const double d = v.toDouble();
        // Whole numbers go through qint64 because QString::number(double) keeps six significant
        // digits and would turn 1234567 into "1.23457e+06".
        s = d == qint64(d) ? QString::number(qint64(d)) : QString::number(d);
    } else if (v.isBool())
        s = v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return s.isEmpty() ? fallback : s;
}

A call(const char *handle, const char *op, A::Kind kind = A::Call)
{
    A a;
    a.kind = kind;
    a.handle = QString::fromLatin1(handle);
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

// "signal" must match exactly, while "conf.peer" is a prefix that accepts any ending.
bool LiveEvents::isMeetingFrame(const QString &type)
{
    return type == QLatin1String("signal") || type.startsWith(QLatin1String("conf.peer"));
}

// One matching field is enough: a wgRole of "owner" qualifies whatever func holds. notice() relies
// on this answer, passed in as LiveContext::analyst, for questions.
bool LiveEvents::isAnalyst(const Project &project)
{
    return project.func == QLatin1String("ba") || project.func == QLatin1String("admin")
        || project.wgRole == QLatin1String("owner") || project.wgRole == QLatin1String("admin");
}

// An empty result only means that nothing is shown; route() still collects the reloads for the
// same event.
std::optional<ProjectNotice> LiveEvents::notice(const QString &type, const QJsonObject &p, const LiveContext &c)
{
    ProjectNotice n;
    n.projectId = c.projectId;
    n.projectName = c.projectName;
    if (type == QLatin1String("chat.message")) {
        // The user's own message posts no notice, though route() still reloads the chat for it.
        if (text(p, "author_id") == c.userId)
            return std::nullopt;
        n.kind = QStringLiteral("chat");
        n.title = text(p, "author", QStringLiteral("Сообщение"));
        n.text = text(p, "body").trimmed();
        // A body of nothing but spaces is empty after trimming, so the file name stands in for it,
        // or a general word when there is no name either.
        if (n.text.isEmpty())
            n.text = text(p, "file_name", QStringLiteral("вложение"));
    } else if (type == QLatin1String("epic.reviewed")) {
        n.kind = QStringLiteral("tasks");
        // Any verdict other than "accepted", a missing one included, reads as sent back for
        // rework.
        n.title = text(p, "epic", QStringLiteral("Эпик")) + QStringLiteral(": ")
            + (text(p, "verdict") == QLatin1String("accepted") ? QStringLiteral("принят")
                                                               : QStringLiteral("на доработку"));
    } else if (type == QLatin1String("review.completed")) {
        const QString verdict = text(p, "verdict");
        // Other verdicts stay silent. Of these two, only "concerns" is marked as an error.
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
        // A start is not announced. Past this check "failed" is an error, "succeeded" reads as
        // done, and any other status reads as stopped.
        if (status == QLatin1String("running"))
            return std::nullopt;
        if (status == QLatin1String("failed")) {
            n.kind = QStringLiteral("infraErrors");
            n.title = QStringLiteral("Задача «%1» упала").arg(name);
            n.text = text(p, "env");
            n.error = true;
        } else {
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
        // Only these two states need the user, so the others post nothing, while the busy list,
        // wizard and waiting changes still refresh.
        if (state == QLatin1String("proposed")) {
            n.title = QStringLiteral("Правка заказчика разобрана");
            n.text = QStringLiteral("нужно ваше решение: «ИИ-мастер» → «Правки заказчика»");
        } else if (state == QLatin1String("failed")) {
            n.title = QStringLiteral("Правку не удалось разобрать");
            n.text = QStringLiteral("откройте её в «ИИ-мастере» и разберите ещё раз");
            n.error = true;
        } else {
            return std::nullopt;
        }
    } else if (type == QLatin1String("question.asked")) {
        // Others get no message, but their question counter is still reloaded by route().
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

LiveRoute LiveEvents::route(const QString &type, const QJsonObject &payload, const LiveContext &context)
{
    LiveRoute r;
    r.notice = notice(type, payload, context);
    r.reloadInfraErrors = type == QLatin1String("errors.changed");
    auto &out = r.actions;

    const QJsonValue flow = payload.value(QLatin1String("flow"));
    // Only a string flow is applied. A project update without one, or with null, adds no SetFlow
    // and goes on through the rules below.
    if (type == QLatin1String("project.updated") && flow.isString()) {
        A a = simple(A::SetFlow);
        a.arg = flow.toString();
        out << a;
    }
    if (expressSet.contains(type))
        out << call("express", "scheduleLoad");
    if (versionsSet.contains(type))
        out << call("artifacts", "scheduleLoad") << call("promo", "scheduleLoad");
    if (busySet.contains(type))
        out << simple(A::RefreshBusy);
    if (type == QLatin1String("materials.updated"))
        out << call("files", "loadMaterials");
    // "design.updated" ends here, with the express reload already queued above. "mockup.pin" goes
    // on to the next rule, so both the design and the mockup screens receive it.
    if (type == QLatin1String("design.updated") || type == QLatin1String("mockup.pin")) {
        out << call("design", "onProjectEvent", A::CallWithType);
        if (type == QLatin1String("design.updated")) {
            r.known = true;
            return r;
        }
    }
    // The prefix makes every type starting with "mockup" known and ends its routing here. The
    // wizard refresh therefore has to be added inside this branch, and only for the two types that
    // need it.
    if (type.startsWith(QLatin1String("mockup"))) {
        out << call("mockup", "onProjectEvent", A::CallWithType);
        if (type == QLatin1String("mockup.updated") || type == QLatin1String("mockup.shared"))
            out << simple(A::BumpWizard) << call("wizard", "scheduleLoad");
        r.known = true;
        return r;
    }
    if (type == QLatin1String("chat.message")) {
        out << call("chat", "load");
        r.known = true;
        return r;
    }
    if (type == QLatin1String("doc.created") || type == QLatin1String("doc.updated"))
        out << call("files", "load");
    if (docsSet.contains(type))
        out << simple(A::RefreshDocsSoon);
    if (questionSet.contains(type))
        out << simple(A::LoadQuestionCount);
    if (type == QLatin1String("change.updated"))
        out << simple(A::LoadChangesWaiting);
    // Asks the wizard to reload the critic alone, in place of the full scheduleLoad that wizardSet
    // types cause.
    if (type == QLatin1String("critic.updated"))
        out << simple(A::BumpWizard) << call("wizard", "reloadCritic");
    if (type == QLatin1String("docs.changed") || type == QLatin1String("repo.pushed"))
        out << simple(A::PokeSync);
    // A project update counts only when it carries the "code_review_mode" key. Its presence is
    // tested, not its value, so null counts too.
    if (codingFlowSet.contains(type)
        || (type == QLatin1String("project.updated") && payload.contains(QLatin1String("code_review_mode"))))
        out << simple(A::RefreshCodingFlow);
    if (type == QLatin1String("project.stage"))
        out << simple(A::LoadCard);
    // Progress goes to the wizard with its payload and stops here, so it causes no generation bump
    // and no reload.
    if (type == QLatin1String("prep.progress")) {
        out << call("wizard", "onPrepProgress", A::CallWithPayload);
        r.known = true;
        return r;
    }
    if (wizardSet.contains(type))
        out << simple(A::BumpWizard) << call("wizard", "scheduleLoad") << call("tasks", "load");
    // Stays false only for a type with no action, no notice and no place in noticeOnly, which lets
    // a caller tell an unknown type from a quiet one.
    r.known = !out.isEmpty() || r.notice || noticeOnly.contains(type);
    return r;
}

void LiveEvents::sendMeetingFrame(const QString &projectId, const QJsonObject &frame)
{
    ProjectSockets::send(projectId, frame);
}

// An empty project id would give the bare room "project:", so nothing is sent. For the id "p1" the
// room is "project:p1".
void LiveEvents::sendPointer(const QString &projectId, const QJsonValue &x, const QJsonValue &y,
                             const QJsonValue &screen)
{
    if (projectId.isEmpty())
        return;
    ProjectSockets::send(projectId,
                         QJsonObject{{"type", "mockup"},
                                     {"room", QStringLiteral("project:") + projectId},
                                     {"payload", QJsonObject{{"x", x}, {"y", y}, {"screen", screen}}}});
}

void LiveEvents::logDroppedOnce(const QString &type, const char *why)
{
    // Lives as long as the process and has no lock, so calls must not overlap between threads. The
    // key joins type and reason: one type dropped for two reasons is logged twice.
    static QSet<QString> seen;
    const QString key = type + QLatin1Char('|') + QLatin1String(why);
    if (seen.contains(key))
        return;
    seen.insert(key);
    qWarning().noquote() << QStringLiteral("project live event \"%1\" ignored: %2").arg(type, QLatin1String(why));
}
