/*
 * Turns the service's JSON for a project's wizard into plain value records, working from the
 * outside in: a reader takes its own fields, then passes nested maps and lists to the readers of
 * the smaller records. WizardRecord, PrepRun and ConclusionAnswer are separate entry points, since
 * nothing here reads them as part of another record. Nested maps are fetched as objects that may
 * be empty, so the field reads below them need no branches and yield defaults. Where absence has a
 * meaning of its own, the reader tests the raw value first and leaves an optional unset. The
 * readers keep no shared state, so they can be called in any order.
 */
#include "models/wizard_records.h"

#include "models/json_read.h"
#include "models/record_fields.h"

#include <QJsonArray>

namespace {

// Decides by the key alone, not by the kind of its value: a key that holds null still gives a set
// optional, with whatever the plain number read makes of it. Only a missing key gives none, which
// lets callers tell an unreported count from a reported zero.
std::optional<qint64> numberIfPresent(const QJsonObject &json, const char *key)
{
    if (!json.contains(QLatin1String(key)))
        return std::nullopt;
    return record_fields::number(json, key);
}

} // namespace

WizardGateItem WizardGateItem::fromJson(const QJsonObject &json)
{
    WizardGateItem i;
    i.label = record_fields::text(json, "label");
    i.done = record_fields::boolean(json, "done");
    // Tested against false rather than negated, so an item that doesn't mention "blocking" stays
    // required.
    i.optional = record_fields::isFalse(json.value(QLatin1String("blocking")));
    i.kind = record_fields::text(json, "kind");
    i.statusLabel = record_fields::text(json, "status_label");
    i.currentStatus = record_fields::text(json, "current_status");
    return i;
}

WizardGate WizardGate::fromJson(const QJsonObject &json)
{
    // Filled by position: the values must follow the order in which WizardGate declares its
    // fields.
    return {record_fields::text(json, "to_name"), record_fields::list<WizardGateItem>(json, "items")};
}

WizardDocument WizardDocument::fromJson(const QJsonObject &json)
{
    WizardDocument d;
    d.id = record_fields::text(json, "id");
    d.label = record_fields::text(json, "label");
    d.type = record_fields::text(json, "type");
    d.status = record_fields::text(json, "status");
    d.version = record_fields::text(json, "version");
    d.source = record_fields::text(json, "source");
    d.exists = record_fields::boolean(json, "exists");
    d.generating = record_fields::boolean(json, "generating");
    d.contradictions = record_fields::number(json, "contradictions");
    d.contradictionsFixing = record_fields::number(json, "contradictions_fixing");
    d.contradictionsAsked = record_fields::number(json, "contradictions_asked");
    d.auditState = record_fields::text(json, "audit_state");
    const QJsonValue gate = json.value(QLatin1String("gate"));
    // Without a gate map the document keeps optional as false and gateAsSent unset. The map has to
    // be stored before the next line, which reads "blocking" through the optional.
    if (gate.isObject()) {
        d.gateAsSent = gate.toObject();
        d.optional = record_fields::isFalse(d.gateAsSent->value(QLatin1String("blocking")));
    }
    d.how = record_fields::texts(json, "how");
    // The whole entry also takes part in the defaulted comparison, so two documents that differ
    // only in a key not read here compare unequal.
    d.asSent = json;
    return d;
}

WizardPhase WizardPhase::fromJson(const QJsonObject &json)
{
    WizardPhase p;
    p.key = record_fields::text(json, "key");
    p.state = record_fields::text(json, "state");
    p.stage = record_fields::text(json, "stage");
    p.title = record_fields::text(json, "title");
    p.summary = record_fields::text(json, "summary");
    p.actor = record_fields::text(json, "actor");
    p.actorLabel = record_fields::text(json, "actor_label");
    p.canAct = record_fields::boolean(json, "can_act");
    p.blocks = record_fields::texts(json, "blocks");
    p.documents = record_fields::list<WizardDocument>(json, "documents");
    const QJsonValue gate = json.value(QLatin1String("gate"));
    // An empty gate map still gives a set gate, with an empty name and no items; only a value that
    // isn't a map leaves it unset.
    if (gate.isObject())
        p.gate = WizardGate::fromJson(gate.toObject());
    return p;
}

std::optional<WizardDocument> WizardPhase::document(const QString &type) const
{
    // Compares the type exactly, case included, and returns a copy: changing the result doesn't
    // change the phase. A later document of the same type can't be reached this way.
    for (const WizardDocument &d : documents)
        if (d.type == type)
            return d;
    return std::nullopt;
}

WizardDevelopment WizardDevelopment::fromJson(const QJsonObject &json)
{
    WizardDevelopment d;
    d.step = record_fields::textIfPresent(json, "step");
    // Kept optional because trackRound() falls back to 1 only when the key is missing. A round
    // sent as 0 stays 0 there.
    d.round = numberIfPresent(json, "round");
    d.accepted = record_fields::number(json, "accepted");
    d.epics = record_fields::number(json, "epics");
    const QJsonObject current = record_fields::object(json, "current");
    // An empty map counts as no current item, the same as a missing one. The id and title are
    // still read below, and then simply come out empty.
    d.hasCurrent = !current.isEmpty();
    d.currentId = record_fields::text(current, "id");
    d.currentTitle = record_fields::text(current, "title");
    d.stalled = record_fields::boolean(json, "stalled");
    d.questions = record_fields::number(json, "questions");
    d.decisionsPending = record_fields::number(json, "decisions_pending");
    // Only the state and the epic count are taken here; the full conclusion is read by
    // Conclusion::fromJson from another answer.
    const QJsonObject conclusion = record_fields::object(json, "conclusion");
    d.conclusionState = record_fields::text(conclusion, "state");
    d.conclusionEpics = record_fields::number(conclusion, "epics");
    return d;
}

WizardMatrix WizardMatrix::fromJson(const QJsonObject &json)
{
    WizardMatrix m;
    m.hasRegistry = record_fields::boolean(json, "has_registry");
    const QJsonObject summary = record_fields::object(json, "summary");
    m.implemented = record_fields::number(summary, "implemented");
    m.partial = record_fields::number(summary, "partial");
    m.missing = record_fields::number(summary, "missing");
    m.unknown = record_fields::number(summary, "");
    // The total sits beside "summary", not inside it, and is taken as sent. It isn't added up from
    // the four counts, so nothing here guarantees that they agree.
    m.total = record_fields::number(json, "total");
    for (const QJsonObject &r : record_fields::objects(json, "requirements"))
        m.requirements << WizardRequirement{record_fields::text(r, "id"), record_fields::text(r, "title"),
                                            record_fields::text(r, "status"), record_fields::text(r, "status_label")};
    return m;
}

WizardComponent WizardComponent::fromJson(const QJsonObject &json)
{
    WizardComponent c;
    c.id = record_fields::text(json, "id");
    c.name = record_fields::text(json, "name");
    c.kind = record_fields::text(json, "kind");
    c.path = record_fields::text(json, "path");
    c.stack = record_fields::text(json, "stack");
    const QJsonValue platforms = json.value(QLatin1String("platforms"));
    c.platforms = record_fields::texts(platforms);
    // A list such as ["ios", "web"] becomes "ios, web". Any other value goes through its text form
    // instead, so a platform given as a single string isn't lost from the shown text.
    c.platformsText = platforms.isArray() ? c.platforms.join(QStringLiteral(", ")) : json_read::text(platforms);
    c.purpose = record_fields::text(json, "purpose");
    c.approved = record_fields::text(json, "state") == QLatin1String("approved");
    return c;
}

WizardComponents WizardComponents::fromJson(const QJsonObject &json)
{
    WizardComponents c;
    c.items = record_fields::list<WizardComponent>(json, "items");
    c.canLead = record_fields::boolean(json, "can_lead");
    c.proposing = record_fields::boolean(json, "proposing");
    // One mockup is built per map entry, declared inside the loop so that no version carries over
    // from the entry before.
    for (const QJsonObject &e : record_fields::objects(json, "mockups")) {
        const QJsonObject component = record_fields::object(e, "component");
        const QJsonObject approved = record_fields::object(e, "approved");
        const QJsonObject latest = record_fields::object(e, "latest");
        WizardMockup m;
        m.componentId = record_fields::text(component, "id");
        m.componentName = record_fields::text(component, "name");
        m.componentKind = record_fields::text(component, "kind");
        // The version is set whenever the map has keys, even if "version" isn't among them; the
        // optional then holds an empty text. A set optional therefore says that an approved entry
        // exists, not that its version is known.
        if (!approved.isEmpty())
            m.approvedVersion = record_fields::text(approved, "version");
        if (!latest.isEmpty())
            m.latestVersion = record_fields::text(latest, "version");
        m.latestShared = record_fields::text(latest, "status") == QLatin1String("shared");
        c.mockups << m;
    }
    c.notReady = !record_fields::text(json, "not_ready").isEmpty();
    return c;
}

WizardRecord WizardRecord::fromJson(const QJsonObject &json)
{
    WizardRecord w;
    w.team = record_fields::boolean(json, "team");
    w.currentPhase = record_fields::text(json, "current_phase");
    const QJsonObject actions = record_fields::object(json, "actions");
    // Turns the map into a set of the allowed names: {"a": true, "b": false} gives just "a". A
    // refused operation and an unmentioned one look the same afterwards.
    for (auto it = actions.begin(); it != actions.end(); ++it)
        if (json_read::boolean(it.value()))
            w.actions.insert(it.key());
    w.stage = record_fields::text(json, "stage");
    w.stageName = record_fields::text(json, "stage_name");
    w.nextStageName = record_fields::text(json, "next_stage_name");
    w.changesWaiting = record_fields::integer(json.value(QLatin1String("changes_waiting")), 0);
    const QJsonObject hint = record_fields::object(json, "hint");
    w.hint.text = record_fields::text(hint, "text");
    w.hint.confirm = record_fields::text(hint, "confirm");
    w.hint.action = record_fields::text(hint, "action");
    w.hint.component = record_fields::text(hint, "component");
    w.hint.change = record_fields::text(hint, "change");
    const QJsonObject target = record_fields::object(hint, "target");
    // An empty target map leaves the optional unset, so a set target came from a map with at least
    // one key.
    if (!target.isEmpty())
        w.hint.target
            = WizardHintTarget{target.value(QLatin1String("advance")).isDouble(), record_fields::text(target, "route"),
                               record_fields::text(target, "app"), record_fields::text(target, "phase")};
    w.gatesOff = record_fields::boolean(json, "gates_off");
    w.earlyRepo = record_fields::boolean(json, "early_repo");
    w.canMoveStage = record_fields::boolean(json, "can_move_stage");
    const QJsonObject interview = record_fields::object(json, "interview");
    w.interview = {record_fields::boolean(interview, "started"), record_fields::texts(interview, "uncovered")};
    const QJsonObject board = record_fields::object(json, "board");
    // The three counts share one type and are assigned by position, so swapping two of them would
    // still compile and show wrong numbers.
    w.board = {record_fields::number(board, "epics"), record_fields::number(board, "done"),
               record_fields::number(board, "tasks")};
    w.decisionsPending = record_fields::number(json, "decisions_pending");
    const QJsonValue development = json.value(QLatin1String("development"));
    // An empty map gives a set development with default fields, whose trackStep() is "coding"; a
    // missing one leaves it unset.
    if (development.isObject())
        w.development = WizardDevelopment::fromJson(development.toObject());
    const QJsonValue matrix = json.value(QLatin1String("matrix"));
    if (matrix.isObject())
        w.matrix = WizardMatrix::fromJson(matrix.toObject());
    // Unlike development and matrix, components are always built: when the key is missing they
    // have empty lists and false flags.
    w.components = WizardComponents::fromJson(record_fields::object(json, "components"));
    w.phases = record_fields::list<WizardPhase>(json, "phases");
    return w;
}

std::optional<WizardPhase> WizardRecord::phase(const QString &key) const
{
    // Returns a copy of the first phase with the key. Nothing here checks that currentPhase names
    // a listed phase, so looking it up can give none.
    for (const WizardPhase &p : phases)
        if (p.key == key)
            return p;
    return std::nullopt;
}

PrepRun PrepRun::fromJson(const QJsonObject &json)
{
    PrepRun r;
    r.id = record_fields::text(json, "id");
    r.state = record_fields::text(json, "state");
    r.stage = record_fields::text(json, "stage");
    const QJsonObject summary = record_fields::object(json, "summary");
    r.error = record_fields::text(summary, "error");
    // These three counts tell "not reported" from zero: a summary of {"epics": 0} gives epics 0
    // but leaves requirements and tasks unset. The two counts after them are plain and read 0 in
    // both cases.
    r.requirements = numberIfPresent(summary, "requirements");
    r.epics = numberIfPresent(summary, "epics");
    r.tasks = numberIfPresent(summary, "tasks");
    r.fromMemory = record_fields::number(summary, "from_memory");
    r.askedModel = record_fields::number(summary, "asked_model");
    r.progress = record_fields::text(summary, "progress");
    return r;
}

PrepQuestion PrepQuestion::fromJson(const QJsonObject &json)
{
    PrepQuestion q;
    q.id = record_fields::text(json, "id");
    q.state = record_fields::text(json, "state");
    q.summary = record_fields::text(json, "summary");
    // Any other scope, or none at all, reads as not blocking everything.
    q.blocksAll = record_fields::text(json, "blocking_scope") == QLatin1String("global");
    q.recommendation = record_fields::text(json, "recommendation");
    for (const QJsonObject &o : record_fields::objects(json, "options"))
        q.options << PrepOption{record_fields::text(o, "label"), record_fields::text(o, "consequence")};
    return q;
}

WizardChangeRow WizardChangeRow::fromJson(const QJsonObject &json)
{
    // Five texts in the order of the struct's fields. The compiler can't notice a swap, so a field
    // added or moved in the struct must be matched here.
    return {record_fields::text(json, "id"), record_fields::text(json, "number"), record_fields::text(json, "text"),
            record_fields::text(json, "state"), record_fields::text(json, "note")};
}

WizardReview WizardReview::fromJson(const QJsonObject &json)
{
    WizardReview r;
    r.id = record_fields::text(json, "id");
    r.full = record_fields::text(json, "kind") == QLatin1String("full");
    r.ref = record_fields::text(json, "ref");
    r.verdict = record_fields::text(json, "verdict");
    r.createdAt = record_fields::text(json, "created_at");
    r.summaryMd = record_fields::text(json, "summary_md");
    return r;
}

ConclusionGap ConclusionGap::fromJson(const QJsonObject &o)
{
    // Six texts and then the flag, again matched to the struct by position.
    return {record_fields::text(o, "id"),           record_fields::text(o, "title"),
            record_fields::text(o, "status_label"), record_fields::text(o, "stuck_label"),
            record_fields::text(o, "note"),         record_fields::text(o, "cause"),
            record_fields::boolean(o, "stuck")};
}

ConclusionTotals ConclusionTotals::fromJson(const QJsonObject &json)
{
    ConclusionTotals t;
    t.round = record_fields::textIfPresent(json, "round");
    t.total = record_fields::textIfPresent(json, "total");
    t.maxRounds = numberIfPresent(json, "max_rounds");
    t.implemented = record_fields::number(json, "implemented");
    t.openGaps = record_fields::number(json, "open_gaps");
    t.prevOpenGaps = record_fields::textIfPresent(json, "prev_open_gaps");
    // A missing "converging" must not count as diverging, which a plain negation of a boolean read
    // would make it.
    t.diverging = record_fields::isFalse(json.value(QLatin1String("converging")));
    const QJsonObject tasks = record_fields::object(json, "tasks");
    t.closed = record_fields::texts(tasks, "closed");
    t.started = record_fields::texts(tasks, "started");
    t.epicsDone = record_fields::texts(tasks, "epics_done");
    return t;
}

namespace {
// Shared by the proposed epics and the applied ones, so both lists read their tasks the same way.
ConclusionEpic epicOf(const QJsonObject &json)
{
    ConclusionEpic e{record_fields::text(json, "id"), record_fields::text(json, "title"), {}};
    for (const QJsonObject &t : record_fields::objects(json, "tasks"))
        e.tasks << ConclusionTask{record_fields::text(t, "title"), record_fields::texts(t, "requirement_ids"),
                                  record_fields::text(t, "result")};
    return e;
}
} // namespace

Conclusion Conclusion::fromJson(const QJsonObject &json)
{
    Conclusion c;
    c.id = record_fields::text(json, "id");
    c.state = record_fields::text(json, "state");
    c.summaryMd = record_fields::text(json, "summary_md");
    c.totals = ConclusionTotals::fromJson(record_fields::object(json, "totals"));
    c.gaps = record_fields::list<ConclusionGap>(json, "gaps");
    const QJsonValue epics = json.value(QLatin1String("epics"));
    // Items that aren't maps are skipped here but counted below: a list of two maps and a number
    // gives two epics and an epicCount of 3. A value that isn't a list gives no epics and a count
    // of 0.
    for (const QJsonObject &e : json_read::objects(epics))
        c.epics << epicOf(e);
    c.epicCount = int(epics.toArray().size());
    for (const QJsonObject &a : record_fields::objects(json, "applied"))
        c.applied << epicOf(a);
    return c;
}

ConclusionAnswer ConclusionAnswer::fromJson(const QJsonObject &json)
{
    ConclusionAnswer a;
    const QJsonValue conclusion = json.value(QLatin1String("conclusion"));
    // When this stays unset, generating() answers false.
    if (conclusion.isObject())
        a.conclusion = Conclusion::fromJson(conclusion.toObject());
    a.canAct = record_fields::boolean(json, "can_act");
    a.hasRegistry = record_fields::boolean(record_fields::object(json, "live"), "has_registry");
    a.blocked = record_fields::text(json, "blocked");
    // Read from the answer itself, apart from the maxRounds in the conclusion's totals, so it can
    // be known when there is no conclusion.
    a.maxRounds = numberIfPresent(json, "max_rounds");
    const QJsonObject decisions = record_fields::object(json, "decisions");
    for (auto it = decisions.begin(); it != decisions.end(); ++it) {
        // Declared inside the loop, so it starts as none for each gap and can't keep the decision
        // of the one before.
        std::optional<GapDecision> decision;
        if (it.value().isObject())
            decision = GapDecision{record_fields::text(it.value().toObject(), "label"),
                                   record_fields::text(it.value().toObject(), "note")};
        // Inserted even when the decision is none: {"g1": {"label": "Keep"}, "g2": true} gives two
        // entries, the second without details. Check for a decided gap with contains(), since
        // value() gives none for an unknown id too.
        a.decisions.insert(it.key(), decision);
    }
    return a;
}

WizardBusyItem WizardBusyItem::fromJson(const QJsonObject &json)
{
    // Matched by position to kind, stage and label.
    return {record_fields::text(json, "kind"), record_fields::text(json, "stage"), record_fields::text(json, "label")};
}
