#pragma once
// Records of a customer interview as the service gives them: a file given
// with an answer, a scenario to pick, the digest's flags and a recording
// kept by the service.
#include <QList>
#include <QString>

class QJsonObject;

// A file the customer gave with an answer.
struct InterviewAttachment
{
    QString name; // empty when absent
    QString comment;

    static InterviewAttachment fromJson(const QJsonObject &json);
    bool operator==(const InterviewAttachment &) const = default;
};

// A scenario the interview can follow.
struct InterviewScenario
{
    QString id;
    QString title;
    // The scenario belongs to a workgroup; without "workgroup_id" it is the platform's.
    bool ownWorkgroup = false;

    static InterviewScenario fromJson(const QJsonObject &json);
    bool operator==(const InterviewScenario &) const = default;
};

// The flags of the interview's digest; each is true only for the boolean true.
struct InterviewDigest
{
    bool building = false;
    bool fresh = false;
    bool ready = false;
    bool needed = false;
    QString audit; // "queued", "running", "dirty", ...; empty when absent

    static InterviewDigest fromJson(const QJsonObject &json);
    bool operator==(const InterviewDigest &) const = default;
};

// A recording of the interview kept by the service.
struct InterviewAudio
{
    QString id;
    QString kind;     // "full" (the whole meeting), "answer", ...
    QString sttState; // "queued", "failed", "superseded", "done", ...
    QString sttError;
    QString question;   // the question an answer's recording belongs to
    QString createdAt;  // ISO date-time as the service wrote it; empty when absent
    qint64 seconds = 0; // "duration_s", held at 0 and above

    static InterviewAudio fromJson(const QJsonObject &json);
    static QList<InterviewAudio> listOf(const QList<QJsonObject> &items);
    bool operator==(const InterviewAudio &) const = default;
};
