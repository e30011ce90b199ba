#pragma once
// What the answer dialog sends: a typed answer, a file with its comment,
// or a recorded answer for the service to transcribe.
#include <QCoro/QCoroTask>
#include <QString>

namespace InterviewAnswers {

// The text alone when `file` is empty, else the file with the text as its comment.
QCoro::Task<void> send(QString project, QString question, QString text, QString file);
// A recorded answer, transcribed by the service.
QCoro::Task<void> sendRecording(QString project, QString question, QString file);

} // namespace InterviewAnswers
