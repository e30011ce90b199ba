#pragma once
// Records of a project's meetings as the service lists them: each meeting
// with its server videos.
#include <QList>
#include <QString>

class QJsonObject;

// One server video of a meeting.
struct MeetingVideo
{
    QString id;
    QString title;          // "Встреча" when absent or null
    QString url;            // the service's address of the file; empty when absent
    bool available = false; // false: the file went by its retention, the transcript stays
    QString keepDays;       // the retention in days as text; "30" when absent or null
    QString deleteAt;       // ISO date-time of the deletion; empty when absent

    static MeetingVideo fromJson(const QJsonObject &json);
    bool operator==(const MeetingVideo &) const = default;
};

// The video the service records of a LiveKit room, from the room's metadata.
struct ServerVideo
{
    QString by; // who started it; empty when absent

    static ServerVideo fromJson(const QJsonObject &json);
    bool operator==(const ServerVideo &) const = default;
};

// One meeting of the project.
struct Meeting
{
    QString id;
    QString title;
    QString status;             // "scheduled", "live", "ended", "processing", "transcribed", "failed", ...
    QString participants;       // the count as text; empty when absent
    QList<MeetingVideo> videos; // the map items of "videos", in order

    static Meeting fromJson(const QJsonObject &json);
    static QList<Meeting> listOf(const QList<QJsonObject> &items);
    bool operator==(const Meeting &) const = default;
};
