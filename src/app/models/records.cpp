// Readers of the smaller records.
#include "models/busy_item.h"
#include "models/design_version.h"
#include "models/interview_state.h"
#include "models/json_read.h"
#include "models/lane_question.h"
#include "models/mockup.h"
#include "models/pin.h"
#include "models/question.h"
#include "models/record_fields.h"
#include "models/topic.h"

namespace {

// Walks the questions once, so the result keeps the order of all, not that of statuses. The
// comparison is exact and case-sensitive. With {"open", "asked"}, a list of open, answered, asked
// gives its first and third question.
QList<Question> withStatus(const QList<Question> &all, std::initializer_list<const char *> statuses)
{
    QList<Question> out;
    for (const Question &q : all)
        for (const char *s : statuses)
            if (q.status == QLatin1String(s)) {
                out << q;
                // Leaves the inner loop only: a question goes in once even if a status were listed
                // twice.
                break;
            }
    return out;
}
} // namespace

// The texts "draft" and "html" stand in when status or format is null or absent.
Mockup Mockup::fromJson(const QJsonObject &j)
{
    using namespace json_read;
    Mockup m;
    m.id = json_read::text(j.value("id"));
    // A fraction is cut and a large number held at the end of int: 3.9 gives 3, 5000000000 gives
    // 2147483647. The text "3" gives the fallback 0.
    m.version = record_fields::integer(j.value("version"), 0);
    m.title = json_read::text(j.value("title"));
    m.status = json_read::text(j.value("status"), QStringLiteral("draft"));
    m.screens = record_fields::integer(j.value("screens"), 0);
    m.openPins = record_fields::integer(j.value("open_pins"), 0);
    m.format = json_read::text(j.value("format"), QStringLiteral("html"));
    m.componentId = json_read::text(j.value("component_id"));
    return m;
}

Pin Pin::fromJson(const QJsonObject &j)
{
    using namespace json_read;
    Pin p;
    p.id = json_read::text(j.value("id"));
    p.kind = json_read::text(j.value("kind"), QStringLiteral("element"));
    p.screen = json_read::text(j.value("screen"));
    p.target = json_read::text(j.value("target"));
    p.text = json_read::text(j.value("text"));
    p.status = json_read::text(j.value("status"), QStringLiteral("new"));
    p.author = json_read::text(j.value("author"));
    // Only the JSON boolean true marks a guest; 1 or "true" gives false.
    p.guest = boolean(j.value("guest"));
    return p;
}

Question Question::fromJson(const QJsonObject &j)
{
    using namespace json_read;
    Question q;
    q.id = json_read::text(j.value("id"));
    q.text = json_read::text(j.value("text"));
    q.rationale = json_read::text(j.value("rationale"));
    // The fallback repeats the member's default because the assignment overwrites it. Without it a
    // question lacking a status would be empty here and drop out of InterviewState::pending().
    q.status = json_read::text(j.value("status"), QStringLiteral("open"));
    q.answerText = json_read::text(j.value("answer_text"));
    for (const QJsonObject &a : objects(j.value("attachments")))
        q.attachments << InterviewAttachment::fromJson(a);
    q.transcribing = boolean(j.value("transcribing"));
    return q;
}

BusyItem BusyItem::fromJson(const QJsonObject &j)
{
    BusyItem b;
    b.key = json_read::text(j.value("key"));
    b.label = json_read::text(j.value("label"));
    b.kind = json_read::text(j.value("kind"));
    // An absent or null value leaves b.done as BusyItem initialises it. Another value, false
    // included, is stored in its text form.
    const QJsonValue done = j.value("done");
    if (!done.isUndefined() && !done.isNull())
        b.done = json_read::text(done);
    return b;
}

Topic Topic::fromJson(const QJsonObject &j)
{
    Topic t;
    t.title = json_read::text(j.value("title"));
    t.covered = json_read::boolean(j.value("covered"));
    return t;
}

InterviewState InterviewState::fromJson(const QJsonObject &j)
{
    using namespace json_read;
    InterviewState s;
    // A missing nested object is read as an empty one, so the reads below give their defaults and
    // need no checks. Without a session, scenario is empty as well.
    const QJsonObject session = object(j.value("session"));
    const QJsonObject scenario = object(session.value("scenario"));
    const QJsonObject coverage = object(j.value("coverage"));
    const QJsonObject agent = object(j.value("agent"));
    s.sessionId = json_read::text(session.value("id"));
    s.scenarioTitle = json_read::text(scenario.value("title"));
    s.scenarioId = json_read::text(scenario.value("id"));
    // Inside this loop scenario is an item of the list and hides the session's own scenario read
    // above.
    for (const QJsonObject &scenario : objects(j.value("scenarios")))
        s.scenarios << InterviewScenario::fromJson(scenario);
    for (const QJsonObject &q : objects(j.value("questions")))
        s.questions << Question::fromJson(q);
    for (const QJsonObject &t : objects(coverage.value("topics")))
        s.topics << Topic::fromJson(t);
    // Both counts are taken as sent, not counted from s.topics, so they can differ from its size.
    s.done = record_fields::integer(coverage.value("done"), 0);
    s.total = record_fields::integer(coverage.value("total"), 0);
    s.readyForRequirements = boolean(j.value("ready_for_requirements"));
    s.llm = boolean(j.value("llm"));
    s.agentState = json_read::text(agent.value("state"), QStringLiteral("idle"));
    s.agentError = json_read::text(agent.value("error"));
    s.digest = InterviewDigest::fromJson(object(j.value("digest")));
    return s;
}

// Open and asked questions stay mixed in the order received. The list is built anew on each call.
QList<Question> InterviewState::pending() const
{
    return withStatus(questions, {"open", "asked"});
}

// A question whose status is none of open, asked, answered and dismissed appears in none of the
// three lists.
QList<Question> InterviewState::answered() const
{
    return withStatus(questions, {"answered"});
}

QList<Question> InterviewState::dismissed() const
{
    return withStatus(questions, {"dismissed"});
}

// An unknown or empty audit text counts as not auditing.
bool InterviewState::auditing() const
{
    const QString &audit = digest.audit;
    return audit == QLatin1String("queued") || audit == QLatin1String("running") || audit == QLatin1String("dirty");
}

DesignVersion DesignVersion::fromJson(const QJsonObject &json)
{
    DesignVersion d;
    d.id = json_read::text(json.value(QLatin1String("id")));
    d.mockupId = json_read::text(json.value(QLatin1String("mockup_id")));
    // The test is for the key alone: a null here still assigns, and gives 0, while an absent key
    // leaves the member as initialised. The same holds for the brief's version.
    if (json.contains(QLatin1String("mockup_version")))
        d.mockupVersion = json_read::integer(json.value(QLatin1String("mockup_version")));
    if (json.contains(QLatin1String("brief_version")))
        d.briefVersion = json_read::integer(json.value(QLatin1String("brief_version")));
    // Keeps the whole object, so keys not read above stay available.
    d.record = json;
    return d;
}

LaneQuestion LaneQuestion::fromJson(const QJsonObject &json)
{
    // The values go in by position, text before default.
    return {json_read::text(json.value(QLatin1String("text"))), json_read::text(json.value(QLatin1String("default")))};
}

// Gives one question for each object, in order; one without a text is kept too.
QList<LaneQuestion> LaneQuestion::listFrom(const QList<QJsonObject> &json)
{
    QList<LaneQuestion> out;
    out.reserve(json.size());
    for (const QJsonObject &q : json)
        out << fromJson(q);
    return out;
}
