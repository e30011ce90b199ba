#pragma once
// The interview, its recordings, conferences, kept videos and dictation.
// Each call is one request to the service (see request_path.h); records
// come as QJsonObject, "items" lists as QList<QJsonObject>, answers passed
// on unchanged as QJsonValue. Failures are ApiError.
#include "models/interview_state.h"
#include "services/api/api_error.h"
#include "services/api/request_path.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

struct RecordingUploadOptions
{
    bool apply = true;
    int durationS = 0;
    std::function<void(double fraction)> onProgress;
    QString questionId;
    bool server = false;
    QString transcript;
};

namespace NolvaApi {

// ---- Interview ----
QCoro::Task<InterviewState> interview(QString project, QString session = {});
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> retryInterviewStep(QString project, QString session = {});
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> addMessage(QString project, QString text, QString session = {});
QCoro::Task<QJsonObject> interviewQuestionCount(QString project);
QCoro::Task<QJsonValue> answerQuestion(QString project, QString question, QString text);
QCoro::Task<void> answerWithFile(QString project, QString question, QString file, QString comment);
QCoro::Task<QJsonValue> askQuestion(QString project, QString question);
QCoro::Task<QJsonValue> dismissQuestion(QString project, QString question, QString reason);
QCoro::Task<QJsonValue> setInterviewScenario(QString project, QString scenarioId);
QCoro::Task<QJsonObject> interviewDigest(QString project);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> rebuildInterviewDigest(QString project);
// "turn:<uuid>" or "document:<uuid>@<version>"; anything else fails before any request.
QCoro::Task<QJsonObject> interviewSource(QString project, QString reference);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> startKelraInterview(QString project, QString session);
QCoro::Task<QJsonObject> kelraInterviewLive(QString project, QString room, QString session);
QCoro::Task<QJsonObject> endKelraInterview(QString project, QString room, QString session);
QCoro::Task<QList<QJsonObject>> recordings(QString project);
QCoro::Task<void> downloadRecording(QString project, QString recording, QString targetFile);
QCoro::Task<QJsonValue> retryRecording(QString project, QString recording);
QCoro::Task<QJsonObject> uploadRecording(QString project, QString file, QString kind,
                                         RecordingUploadOptions options = {});

// ---- Conferences, kept videos, dictation ----
QCoro::Task<QList<QJsonObject>> conferences(QString project);
QCoro::Task<QString> createConference(QString project, QString title);
QCoro::Task<QJsonObject> joinConference(QString project, QString conference);
QCoro::Task<QJsonValue> leaveConference(QString project, QString conference);
QCoro::Task<QJsonValue> endConference(QString project, QString conference);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> inviteKelra(QString project, QString conference);
QCoro::Task<QJsonValue> dismissKelra(QString project, QString conference);
QCoro::Task<QJsonValue> startConferenceVideo(QString project, QString conference);
QCoro::Task<QJsonValue> stopConferenceVideo(QString project, QString conference);
QCoro::Task<QString> keepVideo(QString recording);
// The recognised text; ApiError 422 when nothing was recognised.
QCoro::Task<QString> transcribeDictation(QString file, QString language);

} // namespace NolvaApi
