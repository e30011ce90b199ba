#pragma once
// Records of the stand-up pages as the service gives them: the teams list,
// a team's board with its tasks, meetings and people, one team task, a
// meeting with its tracks, transcript lines and analysis, the calendar's
// legend and Kelra's answers. Date-times stay the service's ISO-8601
// texts: the pages order by them as texts and write them in local time
// when shown.
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

// An entry of the user's teams list.
struct StandupTeam
{
    QString id;
    QString name;
    std::optional<QString> nextAt; // the next meeting's start; none when absent or null
    qint64 openTasks = 0;
    qint64 draftTasks = 0;

    static StandupTeam fromJson(const QJsonObject &json);
    bool operator==(const StandupTeam &) const = default;
};

// The team a board, a task or a meeting belongs to.
struct TeamRef
{
    QString id;
    QString name;
    bool admin = false; // the user administers it

    static TeamRef fromJson(const QJsonObject &json);
    bool operator==(const TeamRef &) const = default;
};

// A member of a team, or a person a task may be given to.
struct TeamPerson
{
    QString id;
    QString name;
    std::optional<bool> inTeam; // none unless a boolean

    static TeamPerson fromJson(const QJsonObject &json);
    bool operator==(const TeamPerson &) const = default;
};

struct TeamProject
{
    QString id;
    QString name;

    static TeamProject fromJson(const QJsonObject &json);
    bool operator==(const TeamProject &) const = default;
};

// A team task, a draft a meeting's analysis proposed, or an agenda entry.
struct TeamTask
{
    QString id;
    QString title;
    QString details;
    QString status; // "draft", "open", "done", "cancelled", ...
    QString assignee;
    QString assigneeId;
    QString project;
    QString projectId;
    std::optional<QString> dueDate; // "YYYY-MM-DD"; none when absent or null
    QString dueAt;                  // the due moment; empty when absent
    QString duePhrase;              // how the due was said ("до пятницы")
    QString sourceQuote;            // what was said in the meeting
    // Seconds into the meeting the task was said at; none when absent or
    // null, 0 when not a number.
    std::optional<double> sourceAt;
    QString createdAt;
    std::optional<QString> doneAt; // none when absent or null
    bool late = false;             // done after its due

    static TeamTask fromJson(const QJsonObject &json);
    bool operator==(const TeamTask &) const = default;
};

// A meeting as a board lists it, or the meeting a task came from.
struct BoardMeeting
{
    QString id;
    QString title;
    QString status; // "scheduled", "live", "ended", ...
    QString scheduledAt;
    std::optional<QString> startedAt; // none when absent or null
    qint64 durationMin = 0;

    static BoardMeeting fromJson(const QJsonObject &json);
    // When it started, else when it is planned to.
    QString start() const { return startedAt.value_or(scheduledAt); }
    bool operator==(const BoardMeeting &) const = default;
};

// One person of a meeting's agenda: what they promised by it and what they did.
struct AgendaPerson
{
    QString assignee;
    QList<TeamTask> due;
    QList<TeamTask> done;

    static AgendaPerson fromJson(const QJsonObject &json);
    static QList<AgendaPerson> listFromJson(const QJsonValue &value);
    bool operator==(const AgendaPerson &) const = default;
};

// One team's board.
struct TeamBoard
{
    TeamRef team;
    bool sfu = false;                 // a conference server is set up
    std::optional<BoardMeeting> next; // none unless a map
    QList<TeamTask> tasks;            // in the service's order
    QList<BoardMeeting> meetings;     // in the service's order
    QList<TeamPerson> members;
    std::optional<QList<TeamPerson>> assignable; // none when absent
    QList<TeamProject> projects;
    QList<AgendaPerson> agenda;

    static TeamBoard fromJson(const QJsonObject &json);
    bool operator==(const TeamBoard &) const = default;
};

// One team task with what the user may do with it.
struct TeamTaskAnswer
{
    TeamTask task;
    bool canEdit = false;
    bool canDelete = false;
    TeamRef team;
    QList<TeamPerson> members;
    std::optional<QList<TeamPerson>> assignable; // none when absent
    QList<TeamProject> projects;
    std::optional<BoardMeeting> meeting; // the meeting it came from; none unless a map

    static TeamTaskAnswer fromJson(const QJsonObject &json);
    bool operator==(const TeamTaskAnswer &) const = default;
};

// A speaker's track of a meeting's recording.
struct SpeakerTrack
{
    QString id;
    QString speaker;
    bool available = false; // false: gone by its retention, the transcript stays
    double at = 0;          // seconds into the meeting; 0 unless a number
    double duration = 0;    // seconds; 0 unless a number

    static SpeakerTrack fromJson(const QJsonObject &json);
    bool operator==(const SpeakerTrack &) const = default;
};

// A line of a meeting's transcript.
struct StandupLine
{
    QString speaker;
    QString text;
    std::optional<double> at;       // seconds into the meeting; none unless a number
    QString trackId;                // the speaker track it was said on; empty when none
    double trackAt = 0;             // seconds into that track; 0 unless a number
    std::optional<double> duration; // seconds; none unless a number

    static StandupLine fromJson(const QJsonObject &json);
    bool operator==(const StandupLine &) const = default;
};

// A point the meeting's analysis noted (a decision, a blocker, ...).
struct StandupPoint
{
    QString id;   // empty when absent
    QString kind; // the section it goes to
    QString user;
    QString text;
    // Seconds into the meeting; none when absent or null, 0 when not a number.
    std::optional<double> at;

    static StandupPoint fromJson(const QJsonObject &json);
    bool operator==(const StandupPoint &) const = default;
};

// A video of a meeting.
struct StandupVideo
{
    QString id;
    // Handed whole to the meetings' recording view, which reads it itself.
    QJsonObject asSent;

    bool operator==(const StandupVideo &) const = default;
};

// How long the server keeps a meeting's recordings, in days as the service wrote them.
struct StandupRetention
{
    QString videoDays;
    QString audioDays;
    bool operator==(const StandupRetention &) const = default;
};

// The team's meeting analysed before this one.
struct PreviousStandup
{
    QString id;
    QString title;
    QString at; // ISO-8601; empty when absent
    QString summaryMd;
    bool operator==(const PreviousStandup &) const = default;
};

// A stand-up meeting's record.
struct StandupMeeting
{
    QString title;
    QString status; // "scheduled", "live", "ended", "processing", "transcribed", "failed", ...
    QString scheduledAt;
    std::optional<QString> startedAt; // none when absent or null
    QString endedAt;
    std::optional<qint64> durationMin; // none unless a number
    QString durationText;              // the minutes as the service wrote them
    bool sfu = false;                  // a conference server is set up
    TeamRef team;
    QString workgroup;
    QList<TeamProject> projects;
    QList<TeamPerson> members;
    QStringList attended;                    // the ids of who took part
    std::optional<PreviousStandup> previous; // none unless a map
    QList<StandupVideo> videos;              // the map items, in order
    // By id, in order: a repeated id keeps its first place and its last map.
    QList<SpeakerTrack> tracks;
    std::optional<StandupRetention> retention; // none unless a map with members
    QList<AgendaPerson> agenda;
    QList<TeamTask> tasks; // what the analysis proposed
    QList<StandupPoint> items;
    QString summaryMd;

    static StandupMeeting fromJson(const QJsonObject &json);
    // When it started, else when it is planned to.
    QString start() const { return startedAt.value_or(scheduledAt); }
    // The track named by id, or none.
    std::optional<SpeakerTrack> track(const QString &id) const;
    bool operator==(const StandupMeeting &) const = default;
};

// What Kelra did on a question's behalf (set a task, moved a due, ...).
struct KelraAction
{
    bool ok = false; // it went through
    QString say;     // what she says about it

    bool operator==(const KelraAction &) const = default;
};

// Kelra's answer to a question about a task or a meeting.
struct KelraAnswer
{
    QString text; // "…" when absent or null
    QList<KelraAction> actions;

    static KelraAnswer fromJson(const QJsonObject &json);
    bool operator==(const KelraAnswer &) const = default;
};

// An entry of the calendar's colour legend: one team's workgroup.
struct CalendarLegend
{
    QString key; // the user's colour setting it goes under
    QString label;
    QString team;
    QString workgroup;
    QString color; // "#RRGGBB"; empty when absent

    static CalendarLegend fromJson(const QJsonObject &json);
    bool operator==(const CalendarLegend &) const = default;
};
Q_DECLARE_METATYPE(CalendarLegend)

// An earlier turn of a talk with Kelra, sent with the next question.
struct KelraTurn
{
    QString role; // "user" or "assistant"
    QString content;

    bool operator==(const KelraTurn &) const = default;
};
