/*
 * Turns the service's question objects into typed values and sends the user's actions on them.
 * Actions await the service first and emit changed() only after it succeeded, so a failure reaches
 * the caller with no signal; nothing is cached here, and views fetch again and combine the result
 * through merged(). Objects are shared per project through a registry of weak pointers, so of()
 * can replace one that was deleted.
 */
#include "services/agent_runs/agent_questions_view_state.h"

#include "core/async.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/api/api_error.h"
#include "services/api/nolva_api_planning.h"
#include "services/api/nolva_api_reviews.h"

#include <QHash>
#include <QJsonArray>
#include <QPointer>

namespace {

QString text(const QJsonObject &o, const char *key)
{
    return json_read::text(o.value(QLatin1String(key)));
}

QHash<QString, QPointer<AgentQuestionsViewState>> &registry()
{
    static QHash<QString, QPointer<AgentQuestionsViewState>> states;
    return states;
}

} // namespace

// Tolerant of missing or mistyped parts: what cannot be used is left out rather than failing the
// whole question.
DevQuestion DevQuestion::read(const QJsonObject &q)
{
    DevQuestion out;
    out.id = text(q, "id");
    out.state = text(q, "state");
    out.summary = text(q, "summary");
    out.requiredAnswer = text(q, "required_answer");
    out.recommendation = text(q, "recommendation");
    out.critical = json_read::boolean(q.value(QLatin1String("critical")));
    const QJsonValue customer = q.value(QLatin1String("customer"));
    if (customer.isObject()) {
        const QString status = text(customer.toObject(), "status");
        out.waitsForCustomer = status == QLatin1String("open") || status == QLatin1String("asked");
    }
    for (const QJsonValue &v : q.value(QLatin1String("options")).toArray()) {
        if (!v.isObject())
            continue;
        const QJsonObject o = v.toObject();
        const QString label = text(o, "label");
        if (label.trimmed().isEmpty())
            continue;
        // The presence of the key decides, not its content: an empty "consequence" is kept and
        // "description" is not consulted.
        const QString consequence
            = o.contains(QStringLiteral("consequence")) ? text(o, "consequence") : text(o, "description");
        out.options << DevQuestionOption{label, consequence, text(o, "amends")};
    }
    for (const QJsonValue &v : q.value(QLatin1String("affected_entity_ids")).toArray())
        out.affectedEntities << json_read::text(v);
    for (const QJsonObject &ref : json_read::objects(q.value(QLatin1String("source_refs")))) {
        const QString path = text(ref, "path");
        if (path.isEmpty())
            continue;
        const QString section = text(ref, "section_path");
        // Path "a.md" with section "Intro" gives "a.md → Intro"; without a section it gives just
        // "a.md".
        out.sources << (section.isEmpty() ? path : path + QStringLiteral(" → ") + section);
    }
    const QJsonValue decision = q.value(QLatin1String("decision"));
    // Anything but an object leaves the decision unset, which differs from a decision with an
    // empty answer.
    if (decision.isObject()) {
        const QJsonObject d = decision.toObject();
        out.decision = DevDecision{text(d, "answer"), json_read::boolean(d.value(QLatin1String("by_default")))};
    }
    return out;
}

QList<DevQuestion> DevQuestion::readAll(const QList<QJsonObject> &questions)
{
    QList<DevQuestion> out;
    out.reserve(questions.size());
    for (const QJsonObject &q : questions)
        out << read(q);
    return out;
}

AgentQuestionsViewState::AgentQuestionsViewState(QString projectId) : _projectId(std::move(projectId)) {}

// The reset is registered when the registry is empty, which is also the state a reset leaves
// behind, so the first use in the next test registers it again.
AgentQuestionsViewState *AgentQuestionsViewState::of(const QString &projectId)
{
    auto &states = registry();
    if (states.isEmpty())
        TestResets::add(QStringLiteral("agent questions view states"), [] {
            for (const QPointer<AgentQuestionsViewState> &state : std::as_const(registry()))
                delete state.data();
            registry().clear();
        });
    QPointer<AgentQuestionsViewState> &slot = states[projectId];
    if (!slot)
        slot = new AgentQuestionsViewState(projectId);
    return slot;
}

// Leaves changed() alone: reading settles nothing, and a listener that fetches on the signal would
// otherwise loop.
QCoro::Task<QList<DevQuestion>> AgentQuestionsViewState::fetch()
{
    const CoGuard guard(this);
    auto loading = NolvaApi::prepQuestions(_projectId);
    const QList<QJsonObject> fetched = co_await guard(loading);
    co_return DevQuestion::readAll(fetched);
}

// Keeps the order and number of the shown questions, so cards do not jump or appear while the user
// reads. Shown [a, b] with fetched [b2, c], where b2 has the id of b, gives [a, b2]; c is not
// added. If the fetch repeats an id, its last copy is used.
QList<DevQuestion> AgentQuestionsViewState::merged(QList<DevQuestion> shown, const QList<DevQuestion> &fetched)
{
    QHash<QString, DevQuestion> byId;
    for (const DevQuestion &q : fetched)
        byId.insert(q.id, q);
    for (DevQuestion &q : shown) {
        const auto found = byId.constFind(q.id);
        if (found != byId.constEnd())
            q = *found;
    }
    return shown;
}

QCoro::Task<void> AgentQuestionsViewState::suggestOptions(QString questionId)
{
    const CoGuard guard(this);
    auto suggesting = NolvaApi::suggestPrepOptions(_projectId, questionId);
    co_await guard(suggesting);
    Q_EMIT changed();
}

// The callback runs before changed(), so the caller has marked the question as answered by the
// time listeners react. If the service refuses, neither happens.
QCoro::Task<void> AgentQuestionsViewState::answer(QString questionId, QString own, QString option,
                                                  std::function<void(QString)> answered)
{
    const CoGuard guard(this);
    auto answering = NolvaApi::answerPrep(_projectId, questionId, own, option);
    co_await guard(answering);
    if (answered)
        answered(questionId);
    Q_EMIT changed();
}

// Two steps that can fail apart. A failed answer throws before a change is filed. An ApiError from
// filing becomes the returned message, because the answer is already recorded and a thrown error
// would suggest that it was not; other exceptions still reach the caller.
QCoro::Task<QString> AgentQuestionsViewState::answerAndAmend(QString questionId, QString own, QString option,
                                                             QString change, std::function<void(QString)> answered)
{
    const CoGuard guard(this);
    auto answering = answer(questionId, own, option, std::move(answered));
    co_await guard(answering);
    QString message;
    try {
        auto filing = NolvaApi::createChange(_projectId, change);
        const QJsonObject filed = co_await guard(filing);
        message = QStringLiteral("Ответ принят, правка №") + text(filed, "number")
            + QStringLiteral(" создана — ИИ разберёт её по документам, она на вкладке «Правки заказчика»");
    } catch (const ApiError &e) {
        message = QStringLiteral("Ответ принят, а правку оформить не вышло: ") + e.message();
    }
    guard.check();
    co_return message;
}

// Like the other actions, emits only once the service has accepted the question, so listeners that
// fetch then find the new state.
QCoro::Task<void> AgentQuestionsViewState::askCustomer(QString questionId, QString text)
{
    const CoGuard guard(this);
    auto asking = NolvaApi::askCustomerPrep(_projectId, questionId, text);
    co_await guard(asking);
    Q_EMIT changed();
}
