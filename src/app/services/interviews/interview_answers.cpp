/*
 * Sends an answer through one of three service calls, picked by whether it is typed text, a file
 * or a recording; nothing is caught here, so a failed request reaches the caller.
 */
#include "services/interviews/interview_answers.h"

#include "services/api/nolva_api_interviews.h"

namespace InterviewAnswers {

QCoro::Task<void> send(QString project, QString question, QString text, QString file)
{
    if (file.isEmpty()) {
        auto request = NolvaApi::answerQuestion(project, question, text);
        co_await std::move(request);
    } else {
        auto request = NolvaApi::answerWithFile(project, question, file, text);
        co_await std::move(request);
    }
}

QCoro::Task<void> sendRecording(QString project, QString question, QString file)
{
    RecordingUploadOptions options;
    options.questionId = question;
    // Leaves the transcription to the service; no local job is queued.
    options.server = true;
    auto upload = NolvaApi::uploadRecording(project, file, QStringLiteral("answer"), options);
    co_await std::move(upload);
}

} // namespace InterviewAnswers
