#include "models/express_records.h"

#include "models/json_read.h"

#include <QJsonArray>

namespace {

QString textOf(const QJsonObject &json, const char *key)
{
    return json_read::text(json.value(QLatin1String(key)));
}

QJsonObject mapOf(const QJsonObject &json, const char *key)
{
    return json_read::object(json.value(QLatin1String(key)));
}

template<typename Record>
QHash<QString, Record> byKey(const QJsonObject &json)
{
    QHash<QString, Record> out;
    for (auto it = json.begin(); it != json.end(); ++it)
        out.insert(it.key(), Record::fromJson(json_read::object(it.value())));
    return out;
}

} // namespace

AppearanceComponent AppearanceComponent::of(const QJsonObject &component)
{
    AppearanceComponent c;
    c.id = textOf(component, "id");
    c.name = textOf(component, "name");
    c.kind = textOf(component, "kind");
    c.stack = textOf(component, "stack");
    for (const QJsonValue &p : component.value(QLatin1String("platforms")).toArray())
        if (QString s = json_read::text(p); !s.isEmpty())
            c.platforms << s;
    c.suggestion = textOf(component, "suggestion");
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

ExpressDesign ExpressDesign::fromJson(const QJsonObject &json)
{
    ExpressDesign d;
    d.id = textOf(json, "id");
    d.componentId = textOf(json, "component_id");
    d.variant = textOf(json, "variant");
    d.revision = json_read::text(json.value(QLatin1String("revision")), QStringLiteral("1"));
    d.mockupId = textOf(json, "mockup_id");
    if (json.contains(QLatin1String("mockup_version"))) {
        d.mockupVersion = json_read::integer(json.value(QLatin1String("mockup_version")));
        d.mockupVersionText = textOf(json, "mockup_version");
    }
    if (json.contains(QLatin1String("brief_version")))
        d.briefVersion = json_read::integer(json.value(QLatin1String("brief_version")));
    d.basisGiven = json.contains(QLatin1String("based_on_brief_version"));
    if (const QJsonValue basis = json.value(QLatin1String("based_on_brief_version")); d.basisGiven && !basis.isNull())
        d.basedOnBrief = json_read::integer(basis);
    d.record = json;
    return d;
}

MockupVersionRef MockupVersionRef::fromJson(const QJsonObject &json)
{
    MockupVersionRef v;
    v.id = textOf(json, "id");
    v.version = json_read::integer(json.value(QLatin1String("version")));
    v.status = textOf(json, "status");
    v.createdAt = json_read::dateTime(json.value(QLatin1String("created_at")));
    return v;
}

std::optional<QString> mockupDraftId(const QJsonObject &latest, const QJsonObject &approved)
{
    const QJsonValue id = latest.value(QLatin1String("id"));
    if (!id.isString() || id.toString().isEmpty())
        return std::nullopt;
    if (id.toString() == textOf(approved, "id"))
        return std::nullopt;
    const QString status = textOf(latest, "status");
    if (status == QLatin1String("approved") || status == QLatin1String("superseded"))
        return std::nullopt;
    return id.toString();
}

ExpressMockup ExpressMockup::fromJson(const QJsonObject &json)
{
    ExpressMockup m;
    const QJsonValue component = json.value(QLatin1String("component"));
    m.hasComponent = component.isObject();
    m.componentId = textOf(component.toObject(), "id");
    m.componentName = textOf(component.toObject(), "name");
    const QJsonValue latest = json.value(QLatin1String("latest"));
    const QJsonValue approved = json.value(QLatin1String("approved"));
    if (latest.isObject())
        m.latest = MockupVersionRef::fromJson(latest.toObject());
    if (approved.isObject())
        m.approved = MockupVersionRef::fromJson(approved.toObject());
    m.draftId = mockupDraftId(latest.toObject(), approved.toObject());
    return m;
}

ExpressDesignState ExpressDesignState::fromJson(const QJsonObject &json)
{
    ExpressDesignState s;
    if (const QJsonValue chosen = json.value(QLatin1String("chosen")); chosen.isObject())
        s.chosen = ExpressDesign::fromJson(chosen.toObject());
    for (const QJsonObject &c : json_read::objects(json.value(QLatin1String("candidates"))))
        s.candidates << ExpressDesign::fromJson(c);
    return s;
}

ExpressDesignSystem ExpressDesignSystem::fromJson(const QJsonObject &json)
{
    ExpressDesignSystem d;
    d.state = textOf(json, "state");
    d.stale = json_read::boolean(json.value(QLatin1String("stale")));
    d.queue = json_read::integer(json.value(QLatin1String("queue")));
    d.minutes = json_read::integer(json.value(QLatin1String("minutes")));
    if (const QJsonValue version = json.value(QLatin1String("version")); !version.isUndefined() && !version.isNull())
        d.version = json_read::text(version);
    d.error = textOf(json, "error");
    return d;
}

ExpressDesignBrief ExpressDesignBrief::fromJson(const QJsonObject &json)
{
    return {textOf(json, "component_id"), json_read::boolean(json.value(QLatin1String("has_design"))),
            textOf(json, "same_as")};
}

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
    return {textOf(json, "id"), json_read::dateTime(json.value(QLatin1String("created_at"))),
            json_read::integer(json.value(QLatin1String("chars"))), textOf(json, "content_md")};
}

ExpressAudit ExpressAudit::fromJson(const QJsonObject &json)
{
    ExpressAudit a;
    a.state = textOf(json, "state");
    a.error = textOf(json, "error");
    a.summary = textOf(json, "summary");
    a.doneAt = textOf(json, "done_at");
    a.decidedAt = textOf(json, "decided_at");
    for (const QJsonValue &id : json.value(QLatin1String("lists")).toArray())
        a.lists << json_read::text(id);
    for (const QJsonObject &i : json_read::objects(json.value(QLatin1String("items")))) {
        ExpressAuditItem item;
        item.id = textOf(i, "id");
        item.change = textOf(i, "change");
        item.risk = textOf(i, "risk");
        item.impact = textOf(i, "impact");
        item.recommended = textOf(i, "recommended");
        item.why = textOf(i, "why");
        for (const QJsonObject &o : json_read::objects(i.value(QLatin1String("options"))))
            item.options << ExpressAuditOption{textOf(o, "id"),   textOf(o, "title"), textOf(o, "effort"),
                                               textOf(o, "what"), textOf(o, "pros"),  textOf(o, "cons")};
        a.items << item;
    }
    const QJsonObject decisions = mapOf(json, "decisions");
    for (auto it = decisions.begin(); it != decisions.end(); ++it)
        a.decisions.insert(it.key(), json_read::text(it.value()));
    a.questions = int(json.value(QLatin1String("question_ids")).toArray().size());
    return a;
}

ExpressBuildStatus ExpressBuildStatus::fromJson(const QJsonObject &json)
{
    ExpressBuildStatus s;
    s.empty = json.isEmpty();
    s.state = textOf(json, "state");
    s.current = textOf(json, "current");
    QJsonValue checks = json.value(QLatin1String("checks"));
    if (checks.isObject())
        checks = checks.toObject().value(QLatin1String("value"));
    for (const QJsonValue &check : checks.toArray())
        if (check.isObject())
            s.lastCheck = ExpressBuildCheck{textOf(check.toObject(), "command"), textOf(check.toObject(), "evidence")};
    s.lastCommand = textOf(json, "last_command");
    s.evidence = textOf(json, "evidence");
    s.commitSha = textOf(json, "commit_sha");
    s.note = textOf(json, "note");
    s.planMd = textOf(json, "plan_md");
    s.done = json_read::integer(json.value(QLatin1String("done")));
    s.total = json_read::integer(json.value(QLatin1String("total")));
    if (const QJsonValue lanes = json.value(QLatin1String("lanes")); lanes.isArray()) {
        QList<ExpressBuildLane> list;
        for (const QJsonValue &entry : lanes.toArray()) {
            const QJsonObject lane = entry.toObject();
            list << ExpressBuildLane{entry.isObject(),
                                     textOf(lane, "id"),
                                     textOf(lane, "item"),
                                     textOf(lane, "title"),
                                     textOf(lane, "state"),
                                     textOf(lane, "note"),
                                     json_read::integer(lane.value(QLatin1String("done"))),
                                     json_read::integer(lane.value(QLatin1String("total")))};
        }
        s.lanes = list;
    }
    return s;
}

ExpressVersionRecord ExpressVersionRecord::fromJson(const QJsonObject &json)
{
    ExpressVersionRecord v;
    v.number = json_read::integer(json.value(QLatin1String("number")));
    v.state = textOf(json, "state");
    v.changesMd = textOf(json, "changes_md");
    v.gitTag = textOf(json, "git_tag");
    v.revision = textOf(json, "revision");
    const QJsonObject brief = mapOf(json, "brief_operation");
    v.briefState = textOf(brief, "state");
    v.briefReason = textOf(brief, "reason");
    v.techAudit = ExpressAudit::fromJson(mapOf(json, "tech_audit"));
    v.build = ExpressBuildStatus::fromJson(mapOf(json, "build"));
    return v;
}

ExpressInterviewFacts ExpressInterviewFacts::fromJson(const QJsonObject &json)
{
    ExpressInterviewFacts f;
    const QJsonObject agent = mapOf(json, "agent");
    f.sessionId = textOf(json, "session_id");
    f.openQuestions = json_read::integer(json.value(QLatin1String("open_questions")));
    f.done = json_read::integer(json.value(QLatin1String("done")));
    f.total = json_read::integer(json.value(QLatin1String("total")));
    f.readyForDesign = json_read::boolean(json.value(QLatin1String("ready_for_design")));
    for (const QJsonValue &v : json.value(QLatin1String("missing_for_design")).toArray())
        if (QString s = json_read::text(v); !s.isEmpty())
            f.missingForDesign << s;
    f.agentState = textOf(agent, "state");
    f.agentError = textOf(agent, "error");
    f.agentErrorGiven = agent.contains(QLatin1String("error"));
    f.agentStage = textOf(agent, "stage_title");
    f.agentElapsed = json_read::integer(agent.value(QLatin1String("elapsed")));
    f.agentSlow = json_read::boolean(agent.value(QLatin1String("slow")));
    const QJsonObject matrix = mapOf(json, "matrix");
    for (auto it = matrix.begin(); it != matrix.end(); ++it) {
        const QJsonObject entry = json_read::object(it.value());
        f.matrix.insert(it.key(), {textOf(entry, "state"), textOf(entry, "value"), textOf(entry, "source")});
    }
    for (const QJsonObject &t : json_read::objects(json.value(QLatin1String("topics"))))
        f.topics << ExpressTopic{textOf(t, "title"), json_read::boolean(t.value(QLatin1String("covered")))};
    const QJsonObject basis = mapOf(json, "basis");
    f.basisTracked = json_read::boolean(basis.value(QLatin1String("tracked")));
    for (const QJsonObject &i : json_read::objects(basis.value(QLatin1String("items"))))
        f.basis << ExpressBasisItem{textOf(i, "key"), textOf(i, "title"), textOf(i, "value").trimmed()};
    for (const QJsonObject &p : json_read::objects(json.value(QLatin1String("prompts"))))
        f.prompts << ExpressPrompt{textOf(p, "key"), textOf(p, "number"), textOf(p, "title")};
    return f;
}

ExpressDraft ExpressDraft::fromJson(const QJsonObject &json)
{
    return {textOf(json, "type"), textOf(json, "version"), json_read::boolean(json.value(QLatin1String("building"))),
            json_read::boolean(json.value(QLatin1String("failed")))};
}

ExpressActionCard ExpressActionCard::fromJson(const QJsonObject &json)
{
    return {json_read::integer(json.value(QLatin1String("version"))), textOf(json, "source"), textOf(json, "detail"),
            json};
}

ExpressRecord ExpressRecord::fromJson(const QJsonObject &json)
{
    ExpressRecord r;
    r.version = ExpressVersionRecord::fromJson(mapOf(json, "version"));
    for (const QJsonObject &v : json_read::objects(json.value(QLatin1String("versions"))))
        r.versions << ExpressVersionRecord::fromJson(v);
    r.codeReviewMode = textOf(json, "code_review_mode");
    r.interview = ExpressInterviewFacts::fromJson(mapOf(json, "interview"));
    const QJsonObject changes = mapOf(json, "changes");
    for (const QJsonObject &list : json_read::objects(changes.value(QLatin1String("lists"))))
        r.changeLists << ExpressChangeList::fromJson(list);
    r.briefStale = json_read::boolean(changes.value(QLatin1String("brief_stale")));
    r.components = AppearanceComponent::list(json.value(QLatin1String("components")));
    r.componentsProposing = json_read::boolean(json.value(QLatin1String("components_proposing")));
    for (const QJsonObject &m : json_read::objects(json.value(QLatin1String("mockups"))))
        r.mockups << ExpressMockup::fromJson(m);
    for (const QJsonObject &d : json_read::objects(json.value(QLatin1String("designs")))) {
        const ExpressDesign design = ExpressDesign::fromJson(d);
        r.designs.insert(design.componentId, design);
    }
    r.designStates = byKey<ExpressDesignState>(mapOf(json, "design_states"));
    r.designSystems = byKey<ExpressDesignSystem>(mapOf(json, "design_systems"));
    for (const QJsonValue &reason : json.value(QLatin1String("design_block")).toArray())
        r.designBlock << json_read::text(reason);
    r.reviseBlock = textOf(json, "revise_block");
    for (const QJsonObject &d : json_read::objects(json.value(QLatin1String("drafts"))))
        r.drafts << ExpressDraft::fromJson(d);
    r.critic = json.value(QLatin1String("critic"));
    const QJsonObject brief = mapOf(json, "brief");
    if (const QJsonValue version = brief.value(QLatin1String("version")); !version.isUndefined() && !version.isNull())
        r.briefVersion = json_read::integer(version);
    return r;
}

std::optional<QDateTime> ExpressRecord::lastChangesAt() const
{
    if (changeLists.isEmpty() || !changeLists.last().createdAt.isValid())
        return std::nullopt;
    return changeLists.last().createdAt;
}

QString ExpressRecord::componentName(const QString &id) const
{
    for (const AppearanceComponent &c : components)
        if (c.id == id)
            return c.name;
    return id;
}
