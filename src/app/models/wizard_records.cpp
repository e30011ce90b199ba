#include "models/wizard_records.h"

#include "models/json_read.h"
#include "models/record_fields.h"

#include <QJsonArray>

namespace {

QString textOf(const QJsonObject &json, const char *key)
{
    return json_read::text(json.value(QLatin1String(key)));
}

qint64 numberOf(const QJsonObject &json, const char *key)
{
    return json_read::integer(json.value(QLatin1String(key)));
}

bool isTrue(const QJsonObject &json, const char *key)
{
    return json_read::boolean(json.value(QLatin1String(key)));
}

bool isFalse(const QJsonValue &value)
{
    return value.isBool() && !value.toBool();
}

QJsonObject mapOf(const QJsonObject &json, const char *key)
{
    return json_read::object(json.value(QLatin1String(key)));
}

// The items of a list, each as text; anything else gives none.
QStringList texts(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &item : value.toArray())
        out << json_read::text(item);
    return out;
}

std::optional<QString> textIfPresent(const QJsonObject &json, const char *key)
{
    if (!json.contains(QLatin1String(key)))
        return std::nullopt;
    return textOf(json, key);
}

std::optional<qint64> numberIfPresent(const QJsonObject &json, const char *key)
{
    if (!json.contains(QLatin1String(key)))
        return std::nullopt;
    return numberOf(json, key);
}

template<typename Record>
QList<Record> listOf(const QJsonValue &value)
{
    QList<Record> out;
    for (const QJsonObject &item : json_read::objects(value))
        out << Record::fromJson(item);
    return out;
}

} // namespace

WizardGateItem WizardGateItem::fromJson(const QJsonObject &json)
{
    WizardGateItem i;
    i.label = textOf(json, "label");
    i.done = isTrue(json, "done");
    i.optional = isFalse(json.value(QLatin1String("blocking")));
    i.kind = textOf(json, "kind");
    i.statusLabel = textOf(json, "status_label");
    i.currentStatus = textOf(json, "current_status");
    return i;
}

WizardGate WizardGate::fromJson(const QJsonObject &json)
{
    return {textOf(json, "to_name"), listOf<WizardGateItem>(json.value(QLatin1String("items")))};
}

WizardDocument WizardDocument::fromJson(const QJsonObject &json)
{
    WizardDocument d;
    d.id = textOf(json, "id");
    d.label = textOf(json, "label");
    d.type = textOf(json, "type");
    d.status = textOf(json, "status");
    d.version = textOf(json, "version");
    d.source = textOf(json, "source");
    d.exists = isTrue(json, "exists");
    d.generating = isTrue(json, "generating");
    d.contradictions = numberOf(json, "contradictions");
    d.contradictionsFixing = numberOf(json, "contradictions_fixing");
    d.contradictionsAsked = numberOf(json, "contradictions_asked");
    d.auditState = textOf(json, "audit_state");
    const QJsonValue gate = json.value(QLatin1String("gate"));
    if (gate.isObject()) {
        d.gateAsSent = gate.toObject();
        d.optional = isFalse(d.gateAsSent->value(QLatin1String("blocking")));
    }
    d.how = texts(json.value(QLatin1String("how")));
    d.asSent = json;
    return d;
}

WizardPhase WizardPhase::fromJson(const QJsonObject &json)
{
    WizardPhase p;
    p.key = textOf(json, "key");
    p.state = textOf(json, "state");
    p.stage = textOf(json, "stage");
    p.title = textOf(json, "title");
    p.summary = textOf(json, "summary");
    p.actor = textOf(json, "actor");
    p.actorLabel = textOf(json, "actor_label");
    p.canAct = isTrue(json, "can_act");
    p.blocks = texts(json.value(QLatin1String("blocks")));
    p.documents = listOf<WizardDocument>(json.value(QLatin1String("documents")));
    const QJsonValue gate = json.value(QLatin1String("gate"));
    if (gate.isObject())
        p.gate = WizardGate::fromJson(gate.toObject());
    return p;
}

std::optional<WizardDocument> WizardPhase::document(const QString &type) const
{
    for (const WizardDocument &d : documents)
        if (d.type == type)
            return d;
    return std::nullopt;
}

WizardDevelopment WizardDevelopment::fromJson(const QJsonObject &json)
{
    WizardDevelopment d;
    d.step = textIfPresent(json, "step");
    d.round = numberIfPresent(json, "round");
    d.accepted = numberOf(json, "accepted");
    d.epics = numberOf(json, "epics");
    const QJsonObject current = mapOf(json, "current");
    d.hasCurrent = !current.isEmpty();
    d.currentId = textOf(current, "id");
    d.currentTitle = textOf(current, "title");
    d.stalled = isTrue(json, "stalled");
    d.questions = numberOf(json, "questions");
    d.decisionsPending = numberOf(json, "decisions_pending");
    const QJsonObject conclusion = mapOf(json, "conclusion");
    d.conclusionState = textOf(conclusion, "state");
    d.conclusionEpics = numberOf(conclusion, "epics");
    return d;
}

WizardMatrix WizardMatrix::fromJson(const QJsonObject &json)
{
    WizardMatrix m;
    m.hasRegistry = isTrue(json, "has_registry");
    const QJsonObject summary = mapOf(json, "summary");
    m.implemented = numberOf(summary, "implemented");
    m.partial = numberOf(summary, "partial");
    m.missing = numberOf(summary, "missing");
    m.unknown = numberOf(summary, "");
    m.total = numberOf(json, "total");
    for (const QJsonObject &r : json_read::objects(json.value(QLatin1String("requirements"))))
        m.requirements << WizardRequirement{textOf(r, "id"), textOf(r, "title"), textOf(r, "status"),
                                            textOf(r, "status_label")};
    return m;
}

WizardComponent WizardComponent::fromJson(const QJsonObject &json)
{
    WizardComponent c;
    c.id = textOf(json, "id");
    c.name = textOf(json, "name");
    c.kind = textOf(json, "kind");
    c.path = textOf(json, "path");
    c.stack = textOf(json, "stack");
    const QJsonValue platforms = json.value(QLatin1String("platforms"));
    c.platforms = texts(platforms);
    c.platformsText = platforms.isArray() ? c.platforms.join(QStringLiteral(", ")) : json_read::text(platforms);
    c.purpose = textOf(json, "purpose");
    c.approved = textOf(json, "state") == QLatin1String("approved");
    return c;
}

WizardComponents WizardComponents::fromJson(const QJsonObject &json)
{
    WizardComponents c;
    c.items = listOf<WizardComponent>(json.value(QLatin1String("items")));
    c.canLead = isTrue(json, "can_lead");
    c.proposing = isTrue(json, "proposing");
    for (const QJsonObject &e : json_read::objects(json.value(QLatin1String("mockups")))) {
        const QJsonObject component = mapOf(e, "component");
        const QJsonObject approved = mapOf(e, "approved");
        const QJsonObject latest = mapOf(e, "latest");
        WizardMockup m;
        m.componentId = textOf(component, "id");
        m.componentName = textOf(component, "name");
        m.componentKind = textOf(component, "kind");
        if (!approved.isEmpty())
            m.approvedVersion = textOf(approved, "version");
        if (!latest.isEmpty())
            m.latestVersion = textOf(latest, "version");
        m.latestShared = textOf(latest, "status") == QLatin1String("shared");
        c.mockups << m;
    }
    c.notReady = !textOf(json, "not_ready").isEmpty();
    return c;
}

WizardRecord WizardRecord::fromJson(const QJsonObject &json)
{
    WizardRecord w;
    w.team = isTrue(json, "team");
    w.currentPhase = textOf(json, "current_phase");
    const QJsonObject actions = mapOf(json, "actions");
    for (auto it = actions.begin(); it != actions.end(); ++it)
        if (json_read::boolean(it.value()))
            w.actions.insert(it.key());
    w.stage = textOf(json, "stage");
    w.stageName = textOf(json, "stage_name");
    w.nextStageName = textOf(json, "next_stage_name");
    w.changesWaiting = record_fields::integer(json.value(QLatin1String("changes_waiting")), 0);
    const QJsonObject hint = mapOf(json, "hint");
    w.hint.text = textOf(hint, "text");
    w.hint.confirm = textOf(hint, "confirm");
    w.hint.action = textOf(hint, "action");
    w.hint.component = textOf(hint, "component");
    w.hint.change = textOf(hint, "change");
    const QJsonObject target = mapOf(hint, "target");
    if (!target.isEmpty())
        w.hint.target = WizardHintTarget{target.value(QLatin1String("advance")).isDouble(), textOf(target, "route"),
                                         textOf(target, "app"), textOf(target, "phase")};
    w.gatesOff = isTrue(json, "gates_off");
    w.earlyRepo = isTrue(json, "early_repo");
    w.canMoveStage = isTrue(json, "can_move_stage");
    const QJsonObject interview = mapOf(json, "interview");
    w.interview = {isTrue(interview, "started"), texts(interview.value(QLatin1String("uncovered")))};
    const QJsonObject board = mapOf(json, "board");
    w.board = {numberOf(board, "epics"), numberOf(board, "done"), numberOf(board, "tasks")};
    w.decisionsPending = numberOf(json, "decisions_pending");
    const QJsonValue development = json.value(QLatin1String("development"));
    if (development.isObject())
        w.development = WizardDevelopment::fromJson(development.toObject());
    const QJsonValue matrix = json.value(QLatin1String("matrix"));
    if (matrix.isObject())
        w.matrix = WizardMatrix::fromJson(matrix.toObject());
    w.components = WizardComponents::fromJson(mapOf(json, "components"));
    w.phases = listOf<WizardPhase>(json.value(QLatin1String("phases")));
    return w;
}

std::optional<WizardPhase> WizardRecord::phase(const QString &key) const
{
    for (const WizardPhase &p : phases)
        if (p.key == key)
            return p;
    return std::nullopt;
}

PrepRun PrepRun::fromJson(const QJsonObject &json)
{
    PrepRun r;
    r.id = textOf(json, "id");
    r.state = textOf(json, "state");
    r.stage = textOf(json, "stage");
    const QJsonObject summary = mapOf(json, "summary");
    r.error = textOf(summary, "error");
    r.requirements = numberIfPresent(summary, "requirements");
    r.epics = numberIfPresent(summary, "epics");
    r.tasks = numberIfPresent(summary, "tasks");
    r.fromMemory = numberOf(summary, "from_memory");
    r.askedModel = numberOf(summary, "asked_model");
    r.progress = textOf(summary, "progress");
    return r;
}

PrepQuestion PrepQuestion::fromJson(const QJsonObject &json)
{
    PrepQuestion q;
    q.id = textOf(json, "id");
    q.state = textOf(json, "state");
    q.summary = textOf(json, "summary");
    q.blocksAll = textOf(json, "blocking_scope") == QLatin1String("global");
    q.recommendation = textOf(json, "recommendation");
    for (const QJsonObject &o : json_read::objects(json.value(QLatin1String("options"))))
        q.options << PrepOption{textOf(o, "label"), textOf(o, "consequence")};
    return q;
}

WizardChangeRow WizardChangeRow::fromJson(const QJsonObject &json)
{
    return {textOf(json, "id"), textOf(json, "number"), textOf(json, "text"), textOf(json, "state"),
            textOf(json, "note")};
}

WizardReview WizardReview::fromJson(const QJsonObject &json)
{
    WizardReview r;
    r.id = textOf(json, "id");
    r.full = textOf(json, "kind") == QLatin1String("full");
    r.ref = textOf(json, "ref");
    r.verdict = textOf(json, "verdict");
    r.createdAt = textOf(json, "created_at");
    r.summaryMd = textOf(json, "summary_md");
    return r;
}

ConclusionGap ConclusionGap::fromJson(const QJsonObject &o)
{
    return {textOf(o, "id"),   textOf(o, "title"), textOf(o, "status_label"), textOf(o, "stuck_label"),
            textOf(o, "note"), textOf(o, "cause"), isTrue(o, "stuck")};
}

ConclusionTotals ConclusionTotals::fromJson(const QJsonObject &json)
{
    ConclusionTotals t;
    t.round = textIfPresent(json, "round");
    t.total = textIfPresent(json, "total");
    t.maxRounds = numberIfPresent(json, "max_rounds");
    t.implemented = numberOf(json, "implemented");
    t.openGaps = numberOf(json, "open_gaps");
    t.prevOpenGaps = textIfPresent(json, "prev_open_gaps");
    t.diverging = isFalse(json.value(QLatin1String("converging")));
    const QJsonObject tasks = mapOf(json, "tasks");
    t.closed = texts(tasks.value(QLatin1String("closed")));
    t.started = texts(tasks.value(QLatin1String("started")));
    t.epicsDone = texts(tasks.value(QLatin1String("epics_done")));
    return t;
}

namespace {
ConclusionEpic epicOf(const QJsonObject &json)
{
    ConclusionEpic e{textOf(json, "id"), textOf(json, "title"), {}};
    for (const QJsonObject &t : json_read::objects(json.value(QLatin1String("tasks"))))
        e.tasks << ConclusionTask{textOf(t, "title"), texts(t.value(QLatin1String("requirement_ids"))),
                                  textOf(t, "result")};
    return e;
}
} // namespace

Conclusion Conclusion::fromJson(const QJsonObject &json)
{
    Conclusion c;
    c.id = textOf(json, "id");
    c.state = textOf(json, "state");
    c.summaryMd = textOf(json, "summary_md");
    c.totals = ConclusionTotals::fromJson(mapOf(json, "totals"));
    c.gaps = listOf<ConclusionGap>(json.value(QLatin1String("gaps")));
    const QJsonValue epics = json.value(QLatin1String("epics"));
    for (const QJsonObject &e : json_read::objects(epics))
        c.epics << epicOf(e);
    c.epicCount = int(epics.toArray().size());
    for (const QJsonObject &a : json_read::objects(json.value(QLatin1String("applied"))))
        c.applied << epicOf(a);
    return c;
}

ConclusionAnswer ConclusionAnswer::fromJson(const QJsonObject &json)
{
    ConclusionAnswer a;
    const QJsonValue conclusion = json.value(QLatin1String("conclusion"));
    if (conclusion.isObject())
        a.conclusion = Conclusion::fromJson(conclusion.toObject());
    a.canAct = isTrue(json, "can_act");
    a.hasRegistry = isTrue(mapOf(json, "live"), "has_registry");
    a.blocked = textOf(json, "blocked");
    a.maxRounds = numberIfPresent(json, "max_rounds");
    const QJsonObject decisions = mapOf(json, "decisions");
    for (auto it = decisions.begin(); it != decisions.end(); ++it) {
        std::optional<GapDecision> decision;
        if (it.value().isObject())
            decision = GapDecision{textOf(it.value().toObject(), "label"), textOf(it.value().toObject(), "note")};
        a.decisions.insert(it.key(), decision);
    }
    return a;
}

WizardBusyItem WizardBusyItem::fromJson(const QJsonObject &json)
{
    return {textOf(json, "kind"), textOf(json, "stage"), textOf(json, "label")};
}
