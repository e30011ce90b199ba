/*
 * Runs the actions of a project's express steps as named operations on one state object per
 * project id. The public methods build a service request and hand it to track(), which marks the
 * name as running, awaits the work, clears the mark, keeps the error text and emits changed().
 * Requests whose answer is not needed go through done(), so that track() sees a plain void task.
 * Failures are both stored in the state and rethrown to the caller. handOver() is the one
 * operation that chains several services, and its order matters.
 */
#include "services/express_screens/express_steps_view_state.h"

#include "core/async.h"
#include "core/state_error.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/api/api_error.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_designs.h"
#include "services/api/nolva_api_express.h"
#include "services/api/nolva_api_interviews.h"
#include "services/api/nolva_api_mockups.h"
#include "services/api/nolva_api_planning.h"
#include "services/api/nolva_api_reviews.h"
#include "services/coding/coding_service.h"
#include "services/express_common/express_paths.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QPointer>
#include <QStringList>

#include <stdexcept>

namespace {

QString textOf(const QJsonObject &map, const char *key)
{
    return json_read::text(map.value(QLatin1String(key)));
}

// The map does not own the states. A QPointer turns null when its object is destroyed, which of()
// reads as a request to build a new one.
QHash<QString, QPointer<ExpressStepsViewState>> &states()
{
    static QHash<QString, QPointer<ExpressStepsViewState>> all;
    return all;
}

} // namespace

InterviewSource InterviewSource::of(const QJsonObject &source)
{
    InterviewSource s;
    s.title = textOf(source, "title");
    s.author = textOf(source, "author");
    s.text = textOf(source, "text");
    s.contentMd = textOf(source, "content_md");
    s.createdAt = textOf(source, "created_at");
    return s;
}

ExpressStepsViewState *ExpressStepsViewState::of(const QString &projectId)
{
    // operator[] inserts a null entry for an unknown id, so a first call and a call after the
    // state's destruction take the same path. The reference lets the assignment below fill the map
    // entry itself.
    QPointer<ExpressStepsViewState> &state = states()[projectId];
    if (!state) {
        // The application object is the parent, so the state outlives the screens that use it and
        // keeps its running marks between them.
        state = new ExpressStepsViewState(projectId, QCoreApplication::instance());
        TestResets::add(QStringLiteral("ExpressStepsViewState"), [] {
            for (const QPointer<ExpressStepsViewState> &s : std::as_const(states()))
                if (s)
                    s->deleteLater();
            // deleteLater() leaves the deletion to the event loop; clearing the map at once makes
            // the next of() build a fresh state without waiting for it.
            states().clear();
        });
    }
    return state;
}

ExpressStepsViewState::ExpressStepsViewState(QString projectId, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId))
{}

// QCoro tasks start eagerly, so the work is already under way when it gets here; this only follows
// it. The name is a mark for the views and not a lock: a second call with the same name is not
// refused.
template<typename T>
QCoro::Task<T> ExpressStepsViewState::track(QString name, QCoro::Task<T> work)
{
    const CoGuard guard(this);
    _running.insert(name);
    _error.clear();
    Q_EMIT changed();
    // Does nothing once the state is gone. An empty error leaves _error as it is, so when step A
    // fails while step B runs, B's success does not wipe A's message; only the start of another
    // step clears it.
    auto end = [&guard, this, name](const QString &error) {
        if (!guard)
            return;
        _running.remove(name);
        if (!error.isEmpty())
            _error = error;
        Q_EMIT changed();
    };
    try {
        // A void result cannot be held in a variable, hence the two branches. In both, the mark is
        // removed before the caller resumes, so the caller finds the step already ended.
        if constexpr (std::is_void_v<T>) {
            co_await guard(work);
            end(QString());
        } else {
            T value = co_await guard(work);
            end(QString());
            co_return value;
        }
    } catch (...) {
        end(errorText(std::current_exception(), ErrorTextForm().unknownAs(QString())));
        // Rethrown so that the awaiting caller does not go on as if the step had succeeded; the
        // stored text is for the views.
        throw;
    }
}

namespace {
// The answer of a request nobody reads.
template<typename T>
QCoro::Task<void> done(QCoro::Task<T> request)
{
    // Drops the answer only: an exception from the request still passes through to track(). The
    // request is taken by value and so lives in this coroutine's frame until it ends.
    co_await std::move(request);
}
} // namespace

QCoro::Task<void> ExpressStepsViewState::retryInterviewStep(QString session)
{
    return track<void>(QStringLiteral("retry"), done(NolvaApi::retryInterviewStep(_projectId, session)));
}

QCoro::Task<void> ExpressStepsViewState::addMessage(QString text, QString session)
{
    return track<void>(QStringLiteral("clarify"), done(NolvaApi::addMessage(_projectId, text, session)));
}

QCoro::Task<void> ExpressStepsViewState::rebuildBrief()
{
    return track<void>(QStringLiteral("brief"), done(NolvaApi::expressBrief(_projectId, QString())));
}

QCoro::Task<void> ExpressStepsViewState::writeDrafts()
{
    return track<void>(QStringLiteral("drafts"), done(NolvaApi::expressDrafts(_projectId)));
}

QCoro::Task<InterviewSource> ExpressStepsViewState::source(QString reference)
{
    // The lambda captures nothing on purpose. source() returns while the request is pending, and
    // the closure dies with it; parameters are copied into the coroutine's frame, captures would
    // not be. The lambdas in deploy() and handOver() follow the same rule.
    auto read = [](QString project, QString ref) -> QCoro::Task<InterviewSource> {
        auto t = NolvaApi::interviewSource(project, ref);
        const QJsonObject source = co_await std::move(t);
        co_return InterviewSource::of(source);
    };
    return track<InterviewSource>(QStringLiteral("source:") + reference, read(_projectId, reference));
}

QCoro::Task<void> ExpressStepsViewState::proposeComponents()
{
    return track<void>(QStringLiteral("components"), done(NolvaApi::proposeComponents(_projectId)));
}

QCoro::Task<void> ExpressStepsViewState::keepComponent(QString id)
{
    // The id is part of the mark, so a view can show one row as busy: for "c7" the mark is
    // "keep:c7", and other components stay unmarked.
    return track<void>(QStringLiteral("keep:") + id, done(NolvaApi::keepComponent(_projectId, id)));
}

QCoro::Task<void> ExpressStepsViewState::deleteComponent(QString id)
{
    return track<void>(QStringLiteral("drop:") + id, done(NolvaApi::deleteComponent(_projectId, id)));
}

QCoro::Task<void> ExpressStepsViewState::saveComponent(QJsonObject component, QString id)
{
    return track<void>(QStringLiteral("save:") + id, done(NolvaApi::saveComponent(_projectId, component, id)));
}

QCoro::Task<void> ExpressStepsViewState::approveMockup(QString mockup)
{
    return track<void>(QStringLiteral("approve:") + mockup, done(NolvaApi::approveMockup(_projectId, mockup)));
}

QCoro::Task<void> ExpressStepsViewState::sameDesignAs(QString component, QString donor)
{
    // The component is the one that receives the design and carries the mark; the donor is only
    // named in the brief. For component "b" and donor "a" the body is {"same_as": "a"} and the
    // mark "same:b".
    return track<void>(
        QStringLiteral("same:") + component,
        done(NolvaApi::saveDesignBrief(_projectId, QJsonObject{{QStringLiteral("same_as"), donor}}, component)));
}

QCoro::Task<void> ExpressStepsViewState::rebuildDesignSystem(QString component)
{
    return track<void>(QStringLiteral("system:") + component,
                       done(NolvaApi::rebuildDesignSystem(_projectId, component)));
}

QCoro::Task<void> ExpressStepsViewState::chooseDesign(QString design, std::optional<int> reviewedBrief,
                                                      bool includeMockup)
{
    return track<void>(QStringLiteral("design:") + design,
                       done(NolvaApi::chooseDesign(_projectId, design, reviewedBrief, includeMockup)));
}

QCoro::Task<void> ExpressStepsViewState::criticReview(QString document, bool force)
{
    return track<void>(QStringLiteral("critic"), done(NolvaApi::criticReview(_projectId, document, force)));
}

QCoro::Task<void> ExpressStepsViewState::criticCheck(QString review, QStringList findingIds)
{
    // Shares the mark "critic" with criticReview(), so a view sees the review and the check of its
    // findings as one step.
    return track<void>(QStringLiteral("critic"),
                       done(NolvaApi::criticCheck(_projectId, review, QJsonArray::fromStringList(findingIds))));
}

QCoro::Task<void> ExpressStepsViewState::addChanges(int version, QString list)
{
    return track<void>(QStringLiteral("changes"), done(NolvaApi::expressAddChanges(_projectId, version, list)));
}

QCoro::Task<void> ExpressStepsViewState::nextVersion(QString list)
{
    return track<void>(QStringLiteral("iterate"), done(NolvaApi::expressNextVersion(_projectId, list)));
}

QCoro::Task<QString> ExpressStepsViewState::deploy()
{
    auto post = [](QString project) -> QCoro::Task<QString> {
        auto t = NolvaApi::expressDeploy(project);
        const QJsonObject answer = co_await std::move(t);
        co_return deployNotice(answer);
    };
    return track<QString>(QStringLiteral("deploy"), post(_projectId));
}

QCoro::Task<void> ExpressStepsViewState::handOver(Project project, bool withAudit)
{
    auto work = [](Project project, bool withAudit) -> QCoro::Task<void> {
        // The audit comes first: a failure in it throws before the switch to classic is posted, so
        // the project is not handed over. Without the audit only that last request is made.
        if (withAudit) {
            auto read = NolvaApi::expressAuditTask(project.id);
            const QJsonObject task = co_await std::move(read);
            // The service may be destroyed during an await, so the pointer is checked again after
            // loading and after creating the chat, before its next use.
            QPointer<CodingService> coding(CodingService::of(project));
            auto loading = coding->load();
            co_await std::move(loading);
            if (!coding)
                throw std::runtime_error("Чаты агента недоступны.");
            auto creating = coding->newChat(QString(), QStringLiteral("audit"), QStringLiteral("Аудит безопасности"));
            co_await std::move(creating);
            if (!coding)
                throw std::runtime_error("Чаты агента недоступны.");
            const QString prompt = ExpressPaths::taskText(coding->workDir(), textOf(task, "prompt"));
            SendOptions options;
            options.label = QStringLiteral("Аудит безопасности");
            // Only a notice of this send stops the hand-over.
            coding->setNotice(QString());
            auto sending = coding->send(prompt, options);
            co_await std::move(sending);
            // A failed send is recognised by its notice, not only by an exception, which is why
            // the notice is emptied just before sending. If the service is gone by now there is no
            // notice to read and the hand-over goes on.
            if (coding && !coding->notice().isEmpty())
                throw std::runtime_error(coding->notice().toStdString());
        }
        auto post = NolvaApi::expressToClassic(project.id);
        co_await std::move(post);
    };
    return track<void>(QStringLiteral("classic"), work(std::move(project), withAudit));
}

// Joins only the parts the answer has. With provisioning true, merge request number 12 and no note
// it gives "Выкладка: инфраструктура создаётся; слияние !12 local → dev одобрено, платформа
// сливает"; with none of them just the prefix remains.
QString ExpressStepsViewState::deployNotice(const QJsonObject &answer)
{
    QStringList parts;
    if (json_read::boolean(answer.value(QLatin1String("provisioning"))))
        parts << QStringLiteral("инфраструктура создаётся");
    const QJsonValue merge = answer.value(QLatin1String("merge_request"));
    if (merge.isObject())
        parts << QStringLiteral("слияние !") + json_read::text(merge.toObject().value(QLatin1String("number")))
                + QStringLiteral(" local → dev одобрено, платформа сливает");
    const QString note = textOf(answer, "note");
    if (!note.isEmpty())
        parts << note;
    return QStringLiteral("Выкладка: ") + parts.join(QStringLiteral("; "));
}
