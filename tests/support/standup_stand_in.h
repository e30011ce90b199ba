#pragma once
// The stand-ups side of the service stand-in: teams, boards, meetings,
// transcripts, team tasks, the calendar and Kelra's answers, kept as
// editable records that the requests change (a scheduled meeting joins its
// board, a patched task changes everywhere it is listed). Installs its
// routes on a StandInService, which records every request.
#include "support/stand_in_service.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

class StandupStandIn
{
public:
    explicit StandupStandIn(StandInService &service);

    // The records answered.
    QJsonArray teams;
    QHash<QString, QJsonObject> boards;   // by team id
    QHash<QString, QJsonObject> tasks;    // task answers by task id
    QHash<QString, QJsonObject> meetings; // by meeting id
    QJsonObject calendar{{"items", QJsonArray{}}, {"legend", QJsonArray{}}, {"palette", QJsonArray{}}};
    QString nowId = QStringLiteral("m-now"); // the meeting "meet now" creates; empty: none
    // Paths ("/api/…", as sent) answered with 500 and a message.
    QSet<QString> failing;
    // Track ids whose audio download is cut short.
    QSet<QString> cutTracks;
    // Whether Kelra's room ("…/kelra-room") answers with a pass to the
    // LiveKit room (NOLVA_DEMO_LIVEKIT_URL, else a local server's address)
    // for the conference "kelra-" followed by the task or meeting id.
    bool kelraPass = true;
    // Delays (on the installed clock) of the next answers of a path, used in order.
    QHash<QString, QList<int>> delays;

    // A small demo: one team with an administrator's board, tasks, meetings
    // and calendar items around `now`.
    void fillDemo(const QDateTime &now);

private:
    StandInAnswer answer(const RecordedRequest &request);
    QJsonObject kelraRoom(const QString &subject) const;
    void patchTask(const QString &id, const QJsonObject &changes);

    StandInService &_service;
};
