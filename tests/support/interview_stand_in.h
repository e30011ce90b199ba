#pragma once
// The interview routes of the service stand-in for one project: the
// interview state the test sets (questions of every status, topics,
// scenarios, digest flags, agent state), the recordings list with files to
// download, the documents (with a first idea unless told otherwise), and
// every posted ask, answer, answer file, dismissal, step, scenario, digest
// and retry recorded by the stand-in. State changes reach the program when
// it asks again; push() sends a live event on the project's room.
#include "support/stand_in_service.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

class InterviewStandIn
{
public:
    explicit InterviewStandIn(StandInService &service, QString project = QStringLiteral("p1"));

    // The answer of GET .../interview; a status other than 200 fails with `detail`.
    QJsonObject interview = demoInterview();
    int interviewStatus = 200;
    QString detail = QStringLiteral("Интервью недоступно");
    QList<QJsonObject> recordings;
    QByteArray recordingFile;
    int recordingFileStatus = 200;
    bool hasFirstIdea = true;
    QString digestText = QStringLiteral("# Сводка\n\nКлиенты — кофейни.");
    int postStatus = 200; // of the question, step, scenario, digest and retry posts

    // "/api/projects/<project>/interview"
    QString base() const;
    // Sends {"type": type, "payload": {}} on the project's room.
    void push(const QString &type);
    void setQuestions(const QList<QJsonObject> &questions);

    static QJsonObject question(const QString &id, const QString &text, const QString &status = QStringLiteral("open"),
                                const QJsonObject &extra = {});
    // A state with one open, one asked, one answered and one dismissed
    // question, three topics, two scenarios and a fresh digest.
    static QJsonObject demoInterview();
    static QList<QJsonObject> demoRecordings();
    // A real 16 kHz mono WAV of `ms` milliseconds of a quiet tone.
    static QByteArray wav(int ms);

private:
    StandInService &_service;
    QString _project;
};
