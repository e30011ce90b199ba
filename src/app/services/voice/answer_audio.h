#pragma once
// Finds a local file with the recorded answer to one interview question: a
// file of the transcription queue, one fetched before in this run, or the
// answer's recording downloaded from the service into the project's media
// folder as "answer-<recording id>.wav". GUI thread only.
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class AnswerAudio
{
public:
    // The newest queued job's file for the question, when it exists.
    static std::optional<QString> local(const QString &questionId);
    // A playable file of the question's answer, or none; never throws.
    static QCoro::Task<std::optional<QString>> resolve(QString projectId, QString questionId);

    static void resetForTests();
};
