#pragma once
// Stand-up link paths of the service's notifications and the meeting's web
// address. Routing only reads the path; what each target opens is the
// screens' business.
#include <QString>

struct StandupLink
{
    enum class Kind { None, Meeting, Task, Team, List };
    Kind kind = Kind::None;
    QString id; // the meeting, task or team; empty for the list

    // "/standup/m/<id>…" (the meeting in the browser), "/standup/t/<id>…"
    // (a team task), "/standup/<id>" (a team's board), exactly "/standup"
    // (the teams list), tested in that order; ids are ASCII letters,
    // digits, "_" and "-". Anything else is None.
    static StandupLink parse(const QString &path);
};

namespace StandupLinks {
// The configured server address, "/app/standup/m/" and the meeting id.
QString meetingLink(const QString &meetingId);
} // namespace StandupLinks
