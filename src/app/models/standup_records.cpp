#include "models/standup_records.h"

#include "models/json_read.h"

namespace {
QString textOf(const QJsonObject &json, const char *key)
{
    return json_read::text(json.value(QLatin1String(key)));
}

// The text form of a member that is there and not null.
std::optional<QString> presentText(const QJsonObject &json, const char *key)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return json_read::text(value);
}

template<typename Record>
QList<Record> listOf(const QJsonValue &value)
{
    QList<Record> out;
    for (const QJsonObject &item : json_read::objects(value))
        out << Record::fromJson(item);
    return out;
}

// "assignable" when the key is there (even empty or not a list).
std::optional<QList<TeamPerson>> assignableOf(const QJsonObject &json)
{
    if (!json.contains(QLatin1String("assignable")))
        return std::nullopt;
    return listOf<TeamPerson>(json.value(QLatin1String("assignable")));
}

std::optional<BoardMeeting> meetingOf(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    return BoardMeeting::fromJson(value.toObject());
}
} // namespace

StandupTeam StandupTeam::fromJson(const QJsonObject &json)
{
    return {textOf(json, "id"), textOf(json, "name"), presentText(json, "next_at"),
            json_read::integer(json.value(QLatin1String("open_tasks"))),
            json_read::integer(json.value(QLatin1String("draft_tasks")))};
}

TeamRef TeamRef::fromJson(const QJsonObject &json)
{
    return {textOf(json, "id"), textOf(json, "name"), json_read::boolean(json.value(QLatin1String("admin")))};
}

TeamPerson TeamPerson::fromJson(const QJsonObject &json)
{
    TeamPerson p{textOf(json, "id"), textOf(json, "name"), std::nullopt};
    if (const QJsonValue inTeam = json.value(QLatin1String("in_team")); inTeam.isBool())
        p.inTeam = inTeam.toBool();
    return p;
}

TeamProject TeamProject::fromJson(const QJsonObject &json)
{
    return {textOf(json, "id"), textOf(json, "name")};
}

TeamTask TeamTask::fromJson(const QJsonObject &json)
{
    TeamTask t;
    t.id = textOf(json, "id");
    t.title = textOf(json, "title");
    t.details = textOf(json, "details");
    t.status = textOf(json, "status");
    t.assignee = textOf(json, "assignee");
    t.assigneeId = textOf(json, "assignee_id");
    t.project = textOf(json, "project");
    t.projectId = textOf(json, "project_id");
    t.dueDate = presentText(json, "due_date");
    t.dueAt = textOf(json, "due_at");
    t.duePhrase = textOf(json, "due_phrase");
    t.sourceQuote = textOf(json, "source_quote");
    if (const QJsonValue at = json.value(QLatin1String("source_at_s")); !at.isUndefined() && !at.isNull())
        t.sourceAt = json_read::number(at).value_or(0.0);
    t.createdAt = textOf(json, "created_at");
    t.doneAt = presentText(json, "done_at");
    t.late = json_read::boolean(json.value(QLatin1String("late")));
    return t;
}

BoardMeeting BoardMeeting::fromJson(const QJsonObject &json)
{
    return {textOf(json, "id"),
            textOf(json, "title"),
            textOf(json, "status"),
            textOf(json, "scheduled_at"),
            presentText(json, "started_at"),
            json_read::integer(json.value(QLatin1String("duration_min")))};
}

AgendaPerson AgendaPerson::fromJson(const QJsonObject &json)
{
    return {textOf(json, "assignee"), listOf<TeamTask>(json.value(QLatin1String("due"))),
            listOf<TeamTask>(json.value(QLatin1String("done")))};
}

QList<AgendaPerson> AgendaPerson::listFromJson(const QJsonValue &value)
{
    return listOf<AgendaPerson>(value);
}

TeamBoard TeamBoard::fromJson(const QJsonObject &json)
{
    TeamBoard b;
    b.team = TeamRef::fromJson(json_read::object(json.value(QLatin1String("team"))));
    b.sfu = json_read::boolean(json.value(QLatin1String("sfu")));
    b.next = meetingOf(json.value(QLatin1String("next")));
    b.tasks = listOf<TeamTask>(json.value(QLatin1String("tasks")));
    b.meetings = listOf<BoardMeeting>(json.value(QLatin1String("meetings")));
    b.members = listOf<TeamPerson>(json.value(QLatin1String("members")));
    b.assignable = assignableOf(json);
    b.projects = listOf<TeamProject>(json.value(QLatin1String("projects")));
    b.agenda = AgendaPerson::listFromJson(json.value(QLatin1String("agenda")));
    return b;
}

TeamTaskAnswer TeamTaskAnswer::fromJson(const QJsonObject &json)
{
    TeamTaskAnswer a;
    a.task = TeamTask::fromJson(json_read::object(json.value(QLatin1String("task"))));
    a.canEdit = json_read::boolean(json.value(QLatin1String("can_edit")));
    a.canDelete = json_read::boolean(json.value(QLatin1String("can_delete")));
    a.team = TeamRef::fromJson(json_read::object(json.value(QLatin1String("team"))));
    a.members = listOf<TeamPerson>(json.value(QLatin1String("members")));
    a.assignable = assignableOf(json);
    a.projects = listOf<TeamProject>(json.value(QLatin1String("projects")));
    a.meeting = meetingOf(json.value(QLatin1String("meeting")));
    return a;
}

namespace {
// A number member as a double; none unless a finite number.
std::optional<double> numberOf(const QJsonObject &json, const char *key)
{
    return json_read::number(json.value(QLatin1String(key)));
}
} // namespace

SpeakerTrack SpeakerTrack::fromJson(const QJsonObject &json)
{
    return {textOf(json, "id"), textOf(json, "speaker"), json_read::boolean(json.value(QLatin1String("available"))),
            numberOf(json, "at_s").value_or(0.0), numberOf(json, "duration_s").value_or(0.0)};
}

StandupLine StandupLine::fromJson(const QJsonObject &json)
{
    return {textOf(json, "speaker"),
            textOf(json, "text"),
            numberOf(json, "at_s"),
            textOf(json, "track_id"),
            numberOf(json, "track_at").value_or(0.0),
            numberOf(json, "dur_s")};
}

StandupPoint StandupPoint::fromJson(const QJsonObject &json)
{
    StandupPoint p{textOf(json, "id"), textOf(json, "kind"), textOf(json, "user"), textOf(json, "text"), std::nullopt};
    if (const QJsonValue at = json.value(QLatin1String("at_s")); !at.isUndefined() && !at.isNull())
        p.at = json_read::number(at).value_or(0.0);
    return p;
}

StandupMeeting StandupMeeting::fromJson(const QJsonObject &json)
{
    StandupMeeting m;
    m.title = textOf(json, "title");
    m.status = textOf(json, "status");
    m.scheduledAt = textOf(json, "scheduled_at");
    m.startedAt = presentText(json, "started_at");
    m.endedAt = textOf(json, "ended_at");
    const QJsonValue duration = json.value(QLatin1String("duration_min"));
    if (duration.isDouble())
        m.durationMin = json_read::integer(duration);
    m.durationText = json_read::text(duration);
    m.sfu = json_read::boolean(json.value(QLatin1String("sfu")));
    m.team = TeamRef::fromJson(json_read::object(json.value(QLatin1String("team"))));
    m.workgroup = textOf(json, "workgroup");
    m.projects = listOf<TeamProject>(json.value(QLatin1String("projects")));
    m.members = listOf<TeamPerson>(json.value(QLatin1String("members")));
    for (const QJsonObject &entry : json_read::objects(json.value(QLatin1String("attended"))))
        m.attended << textOf(entry, "id");
    if (const QJsonValue previous = json.value(QLatin1String("previous")); previous.isObject()) {
        const QJsonObject p = previous.toObject();
        m.previous = PreviousStandup{textOf(p, "id"), textOf(p, "title"), textOf(p, "at"), textOf(p, "summary_md")};
    }
    for (const QJsonObject &video : json_read::objects(json.value(QLatin1String("videos"))))
        m.videos << StandupVideo{textOf(video, "id"), video};
    QStringList ids;
    for (const QJsonObject &t : json_read::objects(json.value(QLatin1String("tracks")))) {
        SpeakerTrack track = SpeakerTrack::fromJson(t);
        if (const qsizetype at = ids.indexOf(track.id); at >= 0) {
            m.tracks[at] = std::move(track);
            continue;
        }
        ids << track.id;
        m.tracks << std::move(track);
    }
    if (const QJsonObject retention = json_read::object(json.value(QLatin1String("retention"))); !retention.isEmpty())
        m.retention = StandupRetention{textOf(retention, "video_days"), textOf(retention, "audio_days")};
    m.agenda = AgendaPerson::listFromJson(json.value(QLatin1String("agenda")));
    m.tasks = listOf<TeamTask>(json.value(QLatin1String("tasks")));
    m.items = listOf<StandupPoint>(json.value(QLatin1String("items")));
    m.summaryMd = textOf(json, "summary_md");
    return m;
}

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
    const QJsonValue text = json.value(QLatin1String("answer"));
    a.text = text.isUndefined() || text.isNull() ? QStringLiteral("…") : json_read::text(text);
    for (const QJsonObject &action : json_read::objects(json.value(QLatin1String("actions"))))
        a.actions << KelraAction{json_read::boolean(action.value(QLatin1String("ok"))), textOf(action, "say")};
    return a;
}

CalendarLegend CalendarLegend::fromJson(const QJsonObject &json)
{
    return {textOf(json, "key"), textOf(json, "label"), textOf(json, "team"), textOf(json, "workgroup"),
            textOf(json, "color")};
}
