/*
 * Reads the team board, a single task's answer, a standup meeting and some smaller answers from
 * JSON into value records. TeamBoard, TeamTaskAnswer and StandupMeeting are assembled from shared
 * factories for tasks, people, projects and agenda, so a change in one of those reaches all three.
 * Optional members keep "not given" apart from an empty or zero value, and how a wrong type is
 * treated differs from field to field. Braced results are filled by position and must follow the
 * member order of their types.
 */
#include "models/standup_records.h"

#include "models/json_read.h"
#include "models/record_fields.h"

namespace {
// "assignable" when the key is there (even empty or not a list).
std::optional<QList<TeamPerson>> assignableOf(const QJsonObject &json)
{
    // record_fields::list gives an empty list for an absent key too, so absence has to be caught
    // first.
    if (!json.contains(QLatin1String("assignable")))
        return std::nullopt;
    return record_fields::list<TeamPerson>(json, "assignable");
}

// Null, absent and non-object values mean no meeting. An empty object still gives one, with empty
// texts and a duration of 0.
std::optional<BoardMeeting> meetingOf(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    return BoardMeeting::fromJson(value.toObject());
}
} // namespace

StandupTeam StandupTeam::fromJson(const QJsonObject &json)
{
    // A null or absent "next_at" gives no value, while missing task counts give 0.
    return {record_fields::text(json, "id"), record_fields::text(json, "name"),
            record_fields::textIfGiven(json, "next_at"), record_fields::number(json, "open_tasks"),
            record_fields::number(json, "draft_tasks")};
}

TeamRef TeamRef::fromJson(const QJsonObject &json)
{
    return {record_fields::text(json, "id"), record_fields::text(json, "name"), record_fields::boolean(json, "admin")};
}

TeamPerson TeamPerson::fromJson(const QJsonObject &json)
{
    TeamPerson p{record_fields::text(json, "id"), record_fields::text(json, "name"), std::nullopt};
    // Three states result: true, false, and no value when the key is absent or holds something
    // other than a boolean. A plain boolean read would turn the last into false.
    if (const QJsonValue inTeam = json.value(QLatin1String("in_team")); inTeam.isBool())
        p.inTeam = inTeam.toBool();
    return p;
}

TeamProject TeamProject::fromJson(const QJsonObject &json)
{
    return {record_fields::text(json, "id"), record_fields::text(json, "name")};
}

TeamTask TeamTask::fromJson(const QJsonObject &json)
{
    TeamTask t;
    t.id = record_fields::text(json, "id");
    t.title = record_fields::text(json, "title");
    t.details = record_fields::text(json, "details");
    t.status = record_fields::text(json, "status");
    t.assignee = record_fields::text(json, "assignee");
    t.assigneeId = record_fields::text(json, "assignee_id");
    t.project = record_fields::text(json, "project");
    t.projectId = record_fields::text(json, "project_id");
    // Unlike the texts around it, a missing "due_date" stays without a value; a missing "due_at"
    // becomes an empty text.
    t.dueDate = record_fields::textIfGiven(json, "due_date");
    t.dueAt = record_fields::text(json, "due_at");
    t.duePhrase = record_fields::text(json, "due_phrase");
    t.sourceQuote = record_fields::text(json, "source_quote");
    // Null or absent leaves sourceAt as TeamTask initialises it. Once a value is there, it counts
    // as a position, and one that is no number falls to the start: 12.5 gives 12.5, "12" gives
    // 0.0.
    if (const QJsonValue at = json.value(QLatin1String("source_at_s")); !at.isUndefined() && !at.isNull())
        t.sourceAt = json_read::number(at).value_or(0.0);
    t.createdAt = record_fields::text(json, "created_at");
    t.doneAt = record_fields::textIfGiven(json, "done_at");
    t.late = record_fields::boolean(json, "late");
    return t;
}

BoardMeeting BoardMeeting::fromJson(const QJsonObject &json)
{
    return {record_fields::text(json, "id"),
            record_fields::text(json, "title"),
            record_fields::text(json, "status"),
            record_fields::text(json, "scheduled_at"),
            record_fields::textIfGiven(json, "started_at"),
            record_fields::number(json, "duration_min")};
}

AgendaPerson AgendaPerson::fromJson(const QJsonObject &json)
{
    // Due and done tasks are separate lists read by the same TeamTask factory; nothing here
    // removes a task that stands in both.
    return {record_fields::text(json, "assignee"), record_fields::list<TeamTask>(json, "due"),
            record_fields::list<TeamTask>(json, "done")};
}

// Takes the value rather than the parent object; TeamBoard and StandupMeeting both read their
// agenda through it. A value that is no list gives no people.
QList<AgendaPerson> AgendaPerson::listFromJson(const QJsonValue &value)
{
    return record_fields::list<AgendaPerson>(value);
}

TeamBoard TeamBoard::fromJson(const QJsonObject &json)
{
    TeamBoard b;
    // A missing team is not reported: it gives a TeamRef with empty id and name and admin false.
    b.team = TeamRef::fromJson(record_fields::object(json, "team"));
    b.sfu = record_fields::boolean(json, "sfu");
    b.next = meetingOf(json.value(QLatin1String("next")));
    b.tasks = record_fields::list<TeamTask>(json, "tasks");
    b.meetings = record_fields::list<BoardMeeting>(json, "meetings");
    b.members = record_fields::list<TeamPerson>(json, "members");
    // Stays without a value when the key is absent, so a reader can tell that from a list with
    // nobody in it.
    b.assignable = assignableOf(json);
    b.projects = record_fields::list<TeamProject>(json, "projects");
    b.agenda = AgendaPerson::listFromJson(json.value(QLatin1String("agenda")));
    return b;
}

TeamTaskAnswer TeamTaskAnswer::fromJson(const QJsonObject &json)
{
    TeamTaskAnswer a;
    a.task = TeamTask::fromJson(record_fields::object(json, "task"));
    // The two rights are read apart, and each needs the JSON boolean true; editing does not imply
    // deleting.
    a.canEdit = record_fields::boolean(json, "can_edit");
    a.canDelete = record_fields::boolean(json, "can_delete");
    a.team = TeamRef::fromJson(record_fields::object(json, "team"));
    a.members = record_fields::list<TeamPerson>(json, "members");
    a.assignable = assignableOf(json);
    a.projects = record_fields::list<TeamProject>(json, "projects");
    a.meeting = meetingOf(json.value(QLatin1String("meeting")));
    return a;
}

namespace {
// A number member as a double; none unless a finite number.
std::optional<double> numberOf(const QJsonObject &json, const char *key)
{
    // Hands on the optional so that each caller decides what a missing number means: 0.0 or no
    // value.
    return json_read::number(json.value(QLatin1String(key)));
}
} // namespace

SpeakerTrack SpeakerTrack::fromJson(const QJsonObject &json)
{
    // A track without a usable position or duration gets 0.0 for it, so zero does not prove that
    // the service sent one.
    return {record_fields::text(json, "id"), record_fields::text(json, "speaker"),
            record_fields::boolean(json, "available"), numberOf(json, "at_s").value_or(0.0),
            numberOf(json, "duration_s").value_or(0.0)};
}

StandupLine StandupLine::fromJson(const QJsonObject &json)
{
    // The line's own time and duration stay without a value when they are no numbers, but its
    // place in the track falls to 0.0.
    return {record_fields::text(json, "speaker"),  record_fields::text(json, "text"),        numberOf(json, "at_s"),
            record_fields::text(json, "track_id"), numberOf(json, "track_at").value_or(0.0), numberOf(json, "dur_s")};
}

StandupPoint StandupPoint::fromJson(const QJsonObject &json)
{
    StandupPoint p{record_fields::text(json, "id"), record_fields::text(json, "kind"),
                   record_fields::text(json, "user"), record_fields::text(json, "text"), std::nullopt};
    // Differs from StandupLine for a wrong type: "at_s" holding a text gives 0.0 here and no value
    // there. Null or absent gives no value in both.
    if (const QJsonValue at = json.value(QLatin1String("at_s")); !at.isUndefined() && !at.isNull())
        p.at = json_read::number(at).value_or(0.0);
    return p;
}

StandupMeeting StandupMeeting::fromJson(const QJsonObject &json)
{
    StandupMeeting m;
    m.title = record_fields::text(json, "title");
    m.status = record_fields::text(json, "status");
    m.scheduledAt = record_fields::text(json, "scheduled_at");
    m.startedAt = record_fields::textIfGiven(json, "started_at");
    m.endedAt = record_fields::text(json, "ended_at");
    // Kept in two forms. The number 45 sets durationMin to 45 and durationText to "45"; the text
    // "45 min" sets only durationText and leaves durationMin as initialised.
    const QJsonValue duration = json.value(QLatin1String("duration_min"));
    if (duration.isDouble())
        m.durationMin = json_read::integer(duration);
    m.durationText = json_read::text(duration);
    m.sfu = record_fields::boolean(json, "sfu");
    m.team = TeamRef::fromJson(record_fields::object(json, "team"));
    m.workgroup = record_fields::text(json, "workgroup");
    m.projects = record_fields::list<TeamProject>(json, "projects");
    m.members = record_fields::list<TeamPerson>(json, "members");
    // Keeps just the ids of those present; an entry without an id adds an empty text.
    for (const QJsonObject &entry : record_fields::objects(json, "attended"))
        m.attended << record_fields::text(entry, "id");
    // Set only from an object, so previous stays unset for null or absent.
    if (const QJsonValue previous = json.value(QLatin1String("previous")); previous.isObject()) {
        const QJsonObject p = previous.toObject();
        m.previous = PreviousStandup{record_fields::text(p, "id"), record_fields::text(p, "title"),
                                     record_fields::text(p, "at"), record_fields::text(p, "summary_md")};
    }
    // The whole object is stored beside its id, so the video's other keys stay available.
    for (const QJsonObject &video : record_fields::objects(json, "videos"))
        m.videos << StandupVideo{record_fields::text(video, "id"), video};
    // Runs parallel to m.tracks: position n in one belongs to position n in the other, so both
    // must grow together.
    QStringList ids;
    for (const QJsonObject &t : record_fields::objects(json, "tracks")) {
        SpeakerTrack track = SpeakerTrack::fromJson(t);
        // A repeated id replaces the earlier track in its place: A, B, then a new A give the new
        // A, B. Tracks without an id share the empty one, so the last of them wins.
        if (const qsizetype at = ids.indexOf(track.id); at >= 0) {
            m.tracks[at] = std::move(track);
            continue;
        }
        // The id has to be copied before the track is moved from on the next line.
        ids << track.id;
        m.tracks << std::move(track);
    }
    // A missing, empty or non-object "retention" leaves the member unset. An object with only
    // other keys does set it, with both texts empty.
    if (const QJsonObject retention = record_fields::object(json, "retention"); !retention.isEmpty())
        m.retention = StandupRetention{record_fields::text(retention, "video_days"),
                                       record_fields::text(retention, "audio_days")};
    m.agenda = AgendaPerson::listFromJson(json.value(QLatin1String("agenda")));
    m.tasks = record_fields::list<TeamTask>(json, "tasks");
    m.items = record_fields::list<StandupPoint>(json, "items");
    m.summaryMd = record_fields::text(json, "summary_md");
    return m;
}

// Searches in order and returns a copy, which stays valid when the meeting changes. The ids are
// unique after fromJson, so the first match is the only one; an unknown id gives no value.
std::optional<SpeakerTrack> StandupMeeting::track(const QString &id) const
{
    for (const SpeakerTrack &t : tracks)
        if (t.id == id)
            return t;
    return std::nullopt;
}

KelraAnswer KelraAnswer::fromJson(const QJsonObject &json)
{
    KelraAnswer a;
    // A null or absent answer shows as an ellipsis instead of an empty text.
    a.text = record_fields::text(json, "answer", QStringLiteral("…"));
    // An action counts as done only with the boolean true under "ok"; its text is kept either way.
    for (const QJsonObject &action : record_fields::objects(json, "actions"))
        a.actions << KelraAction{record_fields::boolean(action, "ok"), record_fields::text(action, "say")};
    return a;
}

CalendarLegend CalendarLegend::fromJson(const QJsonObject &json)
{
    // Five texts in a row: a new one must go in at its member's position, or the later values
    // shift.
    return {record_fields::text(json, "key"), record_fields::text(json, "label"), record_fields::text(json, "team"),
            record_fields::text(json, "workgroup"), record_fields::text(json, "color")};
}
