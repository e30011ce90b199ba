/*
 * Turns the service's JSON for a project's express record into typed values.
 * ExpressRecord::fromJson is the widest entry: it takes the nested objects and lists of the record
 * and hands them to the fromJson of the matching type, which may pass deeper parts on in turn, as
 * a version does with its audit and build. The parsers share no state and return plain values,
 * with no error result: what is missing or of the wrong kind shows up as a default, an empty list
 * or an unset optional. Where a later step needs more than the typed fields, the source object is
 * kept beside them. lastChangesAt and componentName then answer from the filled record alone.
 */
#include "models/express_records.h"

#include "models/json_read.h"
#include "models/record_fields.h"

#include <QJsonArray>

namespace {

// Works for a type that has a static fromJson taking a QJsonObject. Every key of the map gets an
// entry, whatever its value, so finding a key in the result tells only that the service named it.
// The order of the keys is not kept.
template<typename Record>
QHash<QString, Record> byKey(const QJsonObject &json)
{
    QHash<QString, Record> out;
    for (auto it = json.begin(); it != json.end(); ++it)
        out.insert(it.key(), Record::fromJson(json_read::object(it.value())));
    return out;
}

} // namespace

// Fills the typed fields for display and keeps the source object too, so keys that are not read
// here survive an edit and the save after it.
AppearanceComponent AppearanceComponent::of(const QJsonObject &component)
{
    AppearanceComponent c;
    c.id = record_fields::text(component, "id");
    c.name = record_fields::text(component, "name");
    c.kind = record_fields::text(component, "kind");
    c.stack = record_fields::text(component, "stack");
    // A value that is not an array yields no platforms. Empty texts are dropped: "web", "", "ios"
    // leaves two entries, "web" and "ios".
    for (const QJsonValue &p : component.value(QLatin1String("platforms")).toArray())
        if (QString s = json_read::text(p); !s.isEmpty())
            c.platforms << s;
    c.suggestion = record_fields::text(component, "suggestion");
    c.record = component;
    return c;
}

QList<AppearanceComponent> AppearanceComponent::list(const QJsonValue &components)
{
    QList<AppearanceComponent> out;
    for (const QJsonObject &c : json_read::objects(components))
        out << of(c);
    return out;
}

// The optional fields here go by whether the key exists, not by whether its value is usable, so a
// key that comes as null still sets mockupVersion, mockupVersionText or briefVersion. Only the
// basis treats null on its own.
ExpressDesign ExpressDesign::fromJson(const QJsonObject &json)
{
    ExpressDesign d;
    d.id = record_fields::text(json, "id");
    d.componentId = record_fields::text(json, "component_id");
    d.variant = record_fields::text(json, "variant");
    d.revision = json_read::text(json.value(QLatin1String("revision")), QStringLiteral("1"));
    d.mockupId = record_fields::text(json, "mockup_id");
    // The same value is kept as a number, which builtOn() uses, and as text. Both are set
    // together, so one is never present without the other.
    if (json.contains(QLatin1String("mockup_version"))) {
        d.mockupVersion = record_fields::number(json, "mockup_version");
        d.mockupVersionText = record_fields::text(json, "mockup_version");
    }
    if (json.contains(QLatin1String("brief_version")))
        d.briefVersion = record_fields::number(json, "brief_version");
    // Three cases must stay apart. No key: basisGiven false, basedOnBrief unset. Key with null:
    // basisGiven true, basedOnBrief unset. Key with 3: basisGiven true, basedOnBrief 3. The flag
    // has to be set first because the next condition reads it: a missing key gives an undefined
    // value, for which isNull() is false, so the null test alone would let it through.
    d.basisGiven = json.contains(QLatin1String("based_on_brief_version"));
    if (const QJsonValue basis = json.value(QLatin1String("based_on_brief_version")); d.basisGiven && !basis.isNull())
        d.basedOnBrief = json_read::integer(basis);
    d.record = json;
    return d;
}

MockupVersionRef MockupVersionRef::fromJson(const QJsonObject &json)
{
    MockupVersionRef v;
    v.id = record_fields::text(json, "id");
    v.version = record_fields::number(json, "version");
    v.status = record_fields::text(json, "status");
    v.createdAt = json_read::dateTime(json.value(QLatin1String("created_at")));
    return v;
}

// Takes plain objects, and an empty one is fine for either: without a latest id there is no draft,
// and without an approved id nothing is ruled out by the comparison. With latest "m3" in status
// "draft" and approved "m2" the result is "m3"; with latest "m2" it is none.
std::optional<QString> mockupDraftId(const QJsonObject &latest, const QJsonObject &approved)
{
    const QJsonValue id = latest.value(QLatin1String("id"));
    // An id sent as a number is refused here, while the other ids are read through the text
    // helper.
    if (!id.isString() || id.toString().isEmpty())
        return std::nullopt;
    if (id.toString() == record_fields::text(approved, "id"))
        return std::nullopt;
    const QString status = record_fields::text(latest, "status");
    // Only these two statuses rule a prototype out. An empty or unknown status still counts as a
    // draft.
    if (status == QLatin1String("approved") || status == QLatin1String("superseded"))
        return std::nullopt;
    return id.toString();
}

ExpressMockup ExpressMockup::fromJson(const QJsonObject &json)
{
    ExpressMockup m;
    const QJsonValue component = json.value(QLatin1String("component"));
    // Kept apart from the id, so that a component map without an id can be told from an item with
    // no component map.
    m.hasComponent = component.isObject();
    m.componentId = record_fields::text(component.toObject(), "id");
    m.componentName = record_fields::text(component.toObject(), "name");
    const QJsonValue latest = json.value(QLatin1String("latest"));
    const QJsonValue approved = json.value(QLatin1String("approved"));
    if (latest.isObject())
        m.latest = MockupVersionRef::fromJson(latest.toObject());
    if (approved.isObject())
        m.approved = MockupVersionRef::fromJson(approved.toObject());
    // toObject() gives an empty object for anything that is not a map, so the call needs no check
    // of its own and yields none when there is no latest prototype.
    m.draftId = mockupDraftId(latest.toObject(), approved.toObject());
    return m;
}

ExpressDesignState ExpressDesignState::fromJson(const QJsonObject &json)
{
    ExpressDesignState s;
    if (const QJsonValue chosen = json.value(QLatin1String("chosen")); chosen.isObject())
        s.chosen = ExpressDesign::fromJson(chosen.toObject());
    s.candidates << record_fields::list<ExpressDesign>(json, "candidates");
    return s;
}

ExpressDesignSystem ExpressDesignSystem::fromJson(const QJsonObject &json)
{
    ExpressDesignSystem d;
    d.state = record_fields::text(json, "state");
    d.stale = record_fields::boolean(json, "stale");
    d.queue = record_fields::number(json, "queue");
    d.minutes = record_fields::number(json, "minutes");
    // Unlike the contains() tests in ExpressDesign, this also leaves the field unset for a null
    // version.
    if (record_fields::present(json, "version"))
        d.version = record_fields::text(json, "version");
    d.error = record_fields::text(json, "error");
    return d;
}

ExpressDesignBrief ExpressDesignBrief::fromJson(const QJsonObject &json)
{
    // The values follow the order of the fields in the struct. Two of them are texts, so
    // reordering the struct without this line would still compile and swap their meaning.
    return {record_fields::text(json, "component_id"), record_fields::boolean(json, "has_design"),
            record_fields::text(json, "same_as")};
}

// When two items name the same component, the later one replaces the earlier.
QMap<QString, ExpressDesignBrief> ExpressDesignBrief::byComponent(const QList<QJsonObject> &items)
{
    QMap<QString, ExpressDesignBrief> out;
    for (const QJsonObject &item : items) {
        const ExpressDesignBrief brief = fromJson(item);
        out.insert(brief.componentId, brief);
    }
    return out;
}

ExpressChangeList ExpressChangeList::fromJson(const QJsonObject &json)
{
    return {record_fields::text(json, "id"), json_read::dateTime(json.value(QLatin1String("created_at"))),
            record_fields::number(json, "chars"), record_fields::text(json, "content_md")};
}

ExpressAudit ExpressAudit::fromJson(const QJsonObject &json)
{
    ExpressAudit a;
    a.state = record_fields::text(json, "state");
    a.error = record_fields::text(json, "error");
    a.summary = record_fields::text(json, "summary");
    a.doneAt = record_fields::text(json, "done_at");
    a.decidedAt = record_fields::text(json, "decided_at");
    a.lists << record_fields::texts(json, "lists");
    for (const QJsonObject &i : record_fields::objects(json, "items")) {
        ExpressAuditItem item;
        item.id = record_fields::text(i, "id");
        item.change = record_fields::text(i, "change");
        item.risk = record_fields::text(i, "risk");
        item.impact = record_fields::text(i, "impact");
        item.recommended = record_fields::text(i, "recommended");
        item.why = record_fields::text(i, "why");
        // The six texts are matched to the option's fields by position alone, so both orders must
        // change together.
        for (const QJsonObject &o : record_fields::objects(i, "options"))
            item.options << ExpressAuditOption{record_fields::text(o, "id"),     record_fields::text(o, "title"),
                                               record_fields::text(o, "effort"), record_fields::text(o, "what"),
                                               record_fields::text(o, "pros"),   record_fields::text(o, "cons")};
        a.items << item;
    }
    // Each decision is stored as it comes, without a check that the item or the option is among
    // those parsed above. Code that looks them up must cope with an id it cannot find.
    const QJsonObject decisions = record_fields::object(json, "decisions");
    for (auto it = decisions.begin(); it != decisions.end(); ++it)
        a.decisions.insert(it.key(), json_read::text(it.value()));
    // Only the count is kept: two ids give 2, and a missing key or a value that is not an array
    // gives 0.
    a.questions = int(json.value(QLatin1String("question_ids")).toArray().size());
    return a;
}

ExpressBuildStatus ExpressBuildStatus::fromJson(const QJsonObject &json)
{
    ExpressBuildStatus s;
    // Tells a status with no keys at all from one whose fields merely read as empty; the state
    // text alone could not show that.
    s.empty = json.isEmpty();
    s.state = record_fields::text(json, "state");
    s.current = record_fields::text(json, "current");
    // Not const, because the wrapped form is unpacked in place; the loop below then handles both
    // forms alike.
    QJsonValue checks = json.value(QLatin1String("checks"));
    if (checks.isObject())
        checks = checks.toObject().value(QLatin1String("value"));
    // Each map overwrites the one before, so the last map stays even when other kinds of values
    // follow: check A, check B and a bare text leave B.
    for (const QJsonValue &check : checks.toArray())
        if (check.isObject())
            s.lastCheck = ExpressBuildCheck{record_fields::text(check.toObject(), "command"),
                                            record_fields::text(check.toObject(), "evidence")};
    s.lastCommand = record_fields::text(json, "last_command");
    s.evidence = record_fields::text(json, "evidence");
    s.commitSha = record_fields::text(json, "commit_sha");
    s.note = record_fields::text(json, "note");
    s.planMd = record_fields::text(json, "plan_md");
    s.done = record_fields::number(json, "done");
    s.total = record_fields::number(json, "total");
    // An empty list still sets lanes, to a list of no entries, while a missing key leaves it
    // unset.
    if (const QJsonValue lanes = json.value(QLatin1String("lanes")); lanes.isArray()) {
        QList<ExpressBuildLane> list;
        for (const QJsonValue &entry : lanes.toArray()) {
            const QJsonObject lane = entry.toObject();
            // An entry that is not a map is kept with its first field false, so the lanes keep
            // their number and positions.
            list << ExpressBuildLane{entry.isObject(),
                                     record_fields::text(lane, "id"),
                                     record_fields::text(lane, "item"),
                                     record_fields::text(lane, "title"),
                                     record_fields::text(lane, "state"),
                                     record_fields::text(lane, "note"),
                                     record_fields::number(lane, "done"),
                                     record_fields::number(lane, "total")};
        }
        s.lanes = list;
    }
    return s;
}

ExpressVersionRecord ExpressVersionRecord::fromJson(const QJsonObject &json)
{
    ExpressVersionRecord v;
    // This field is an int, hence integer() here, where the qint64 counts are read with number().
    v.number = record_fields::integer(json.value(QLatin1String("number")), 0);
    v.state = record_fields::text(json, "state");
    v.changesMd = record_fields::text(json, "changes_md");
    v.gitTag = record_fields::text(json, "git_tag");
    v.revision = record_fields::text(json, "revision");
    const QJsonObject brief = record_fields::object(json, "brief_operation");
    v.briefState = record_fields::text(brief, "state");
    v.briefReason = record_fields::text(brief, "reason");
    v.techAudit = ExpressAudit::fromJson(record_fields::object(json, "tech_audit"));
    v.build = ExpressBuildStatus::fromJson(record_fields::object(json, "build"));
    return v;
}

ExpressInterviewFacts ExpressInterviewFacts::fromJson(const QJsonObject &json)
{
    ExpressInterviewFacts f;
    const QJsonObject agent = record_fields::object(json, "agent");
    f.sessionId = record_fields::text(json, "session_id");
    f.openQuestions = record_fields::number(json, "open_questions");
    f.done = record_fields::number(json, "done");
    f.total = record_fields::number(json, "total");
    f.readyForDesign = record_fields::boolean(json, "ready_for_design");
    for (const QJsonValue &v : json.value(QLatin1String("missing_for_design")).toArray())
        if (QString s = json_read::text(v); !s.isEmpty())
            f.missingForDesign << s;
    f.agentState = record_fields::text(agent, "state");
    f.agentError = record_fields::text(agent, "error");
    // An error that is present but empty, or null, still counts as given; agentError alone could
    // not tell it from a missing one.
    f.agentErrorGiven = agent.contains(QLatin1String("error"));
    f.agentStage = record_fields::text(agent, "stage_title");
    f.agentElapsed = record_fields::number(agent, "elapsed");
    f.agentSlow = record_fields::boolean(agent, "slow");
    const QJsonObject matrix = record_fields::object(json, "matrix");
    for (auto it = matrix.begin(); it != matrix.end(); ++it) {
        const QJsonObject entry = json_read::object(it.value());
        f.matrix.insert(it.key(),
                        {record_fields::text(entry, "state"), record_fields::text(entry, "value"),
                         record_fields::text(entry, "source")});
    }
    for (const QJsonObject &t : record_fields::objects(json, "topics"))
        f.topics << ExpressTopic{record_fields::text(t, "title"), record_fields::boolean(t, "covered")};
    const QJsonObject basis = record_fields::object(json, "basis");
    f.basisTracked = record_fields::boolean(basis, "tracked");
    // Trimming makes a value of only spaces or line breaks empty, so it reads as not found out
    // yet.
    for (const QJsonObject &i : record_fields::objects(basis, "items"))
        f.basis << ExpressBasisItem{record_fields::text(i, "key"), record_fields::text(i, "title"),
                                    record_fields::text(i, "value").trimmed()};
    for (const QJsonObject &p : record_fields::objects(json, "prompts"))
        f.prompts << ExpressPrompt{record_fields::text(p, "key"), record_fields::text(p, "number"),
                                   record_fields::text(p, "title")};
    return f;
}

ExpressDraft ExpressDraft::fromJson(const QJsonObject &json)
{
    return {record_fields::text(json, "type"), record_fields::text(json, "version"),
            record_fields::boolean(json, "building"), record_fields::boolean(json, "failed")};
}

ExpressActionCard ExpressActionCard::fromJson(const QJsonObject &json)
{
    // The whole object goes in last, so keys beyond the three read here are still there on a
    // retry.
    return {record_fields::number(json, "version"), record_fields::text(json, "source"),
            record_fields::text(json, "detail"), json};
}

ExpressRecord ExpressRecord::fromJson(const QJsonObject &json)
{
    ExpressRecord r;
    r.version = ExpressVersionRecord::fromJson(record_fields::object(json, "version"));
    r.versions << record_fields::list<ExpressVersionRecord>(json, "versions");
    r.codeReviewMode = record_fields::text(json, "code_review_mode");
    r.interview = ExpressInterviewFacts::fromJson(record_fields::object(json, "interview"));
    const QJsonObject changes = record_fields::object(json, "changes");
    r.changeLists << record_fields::list<ExpressChangeList>(changes, "lists");
    r.briefStale = record_fields::boolean(changes, "brief_stale");
    r.components = AppearanceComponent::list(json.value(QLatin1String("components")));
    r.componentsProposing = record_fields::boolean(json, "components_proposing");
    r.mockups << record_fields::list<ExpressMockup>(json, "mockups");
    // Keyed by the component id inside each design, so of two designs for one component the later
    // wins. The two maps below take their keys from the JSON object itself instead.
    for (const QJsonObject &d : record_fields::objects(json, "designs")) {
        const ExpressDesign design = ExpressDesign::fromJson(d);
        r.designs.insert(design.componentId, design);
    }
    r.designStates = byKey<ExpressDesignState>(record_fields::object(json, "design_states"));
    r.designSystems = byKey<ExpressDesignSystem>(record_fields::object(json, "design_systems"));
    r.designBlock << record_fields::texts(json, "design_block");
    r.reviseBlock = record_fields::text(json, "revise_block");
    r.drafts << record_fields::list<ExpressDraft>(json, "drafts");
    // Stays undefined when the key is missing, which differs from a null sent by the service.
    r.critic = json.value(QLatin1String("critic"));
    const QJsonObject brief = record_fields::object(json, "brief");
    if (record_fields::present(brief, "version"))
        r.briefVersion = record_fields::number(brief, "version");
    return r;
}

// Looks at the last list in the service's order, not at the newest time. If that one has no
// readable time the result is none, even when an earlier list has one. The emptiness test must
// come first, since last() needs at least one element.
std::optional<QDateTime> ExpressRecord::lastChangesAt() const
{
    if (changeLists.isEmpty() || !changeLists.last().createdAt.isValid())
        return std::nullopt;
    return changeLists.last().createdAt;
}

// Falls back to the id itself when no component has it, so a caller still gets something to show.
// A component that is found with an empty name gives that empty name.
QString ExpressRecord::componentName(const QString &id) const
{
    for (const AppearanceComponent &c : components)
        if (c.id == id)
            return c.name;
    return id;
}
