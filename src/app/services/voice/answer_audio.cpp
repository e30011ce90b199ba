/*
 * Looks for a recorded answer in order of cost: the transcription queue, the paths remembered in
 * this run, then the project's media folder, downloading the recording when it is not there. A
 * path is remembered only after it has been found playable, and is tested again before reuse
 * because the file may have gone since.
 */
#include "services/voice/answer_audio.h"

#include "core/local_store.h"
#include "core/project_paths.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/api/nolva_api_interviews.h"
#include "services/voice/transcribe_queue.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QMap>

namespace {

// Maps question ids to file paths. The initialiser runs once, on first use, and registers the test
// reset along with it.
QMap<QString, QString> &cache()
{
    static QMap<QString, QString> paths = [] {
        TestResets::add(QStringLiteral("answer audio"), &AnswerAudio::resetForTests);
        return QMap<QString, QString>();
    }();
    return paths;
}

bool playable(const QString &path)
{
    const QFileInfo info(path);
    // isFile() follows symbolic links, so a link has to be ruled out separately.
    return !info.isSymLink() && info.isFile();
}

} // namespace

std::optional<QString> AnswerAudio::local(const QString &questionId)
{
    if (questionId.isEmpty())
        return std::nullopt;
    const QList<JobRef> &jobs = TranscribeQueue::instance()->jobs();
    // Walks from the end of the queue, so the latest job wins; a job whose file is gone is passed
    // over for an older one.
    for (auto it = jobs.crbegin(); it != jobs.crend(); ++it)
        if ((*it)->questionId == questionId && QFileInfo::exists((*it)->file))
            return (*it)->file;
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> AnswerAudio::resolve(QString projectId, QString questionId)
{
    if (std::optional<QString> queued = local(questionId))
        co_return queued;
    if (const auto it = cache().constFind(questionId); it != cache().constEnd() && playable(*it))
        co_return QString(*it);
    try {
        auto listing = NolvaApi::recordings(projectId);
        const QList<QJsonObject> recordings = co_await std::move(listing);
        QString id;
        // There is no break: when several recordings answer the question, the last one listed is
        // taken.
        for (const QJsonObject &entry : recordings)
            if (json_read::text(entry.value(QLatin1String("kind"))) == QLatin1String("answer")
                && json_read::text(entry.value(QLatin1String("question_id"))) == questionId)
                id = json_read::text(entry.value(QLatin1String("id")));
        const QString segment = ProjectPaths::safeSegment(id);
        if (questionId.isEmpty() || segment.isEmpty())
            co_return std::nullopt;
        auto folder = LocalStore::mediaDir(projectId);
        const QString media = co_await std::move(folder);
        const QString path = media + QStringLiteral("/answer-") + segment + QStringLiteral(".wav");
        const QFileInfo info(path);
        // Tested before exists(), which is false for a dangling link and would send the download
        // through it.
        if (info.isSymLink())
            co_return std::nullopt;
        if (!info.exists()) {
            auto download = NolvaApi::downloadRecording(projectId, id, path);
            co_await std::move(download);
        }
        // Builds a new QFileInfo, since the one above may hold the state cached before the
        // download.
        if (!playable(path))
            co_return std::nullopt;
        cache().insert(questionId, path);
        co_return path;
    } catch (...) {
        co_return std::nullopt;
    }
}

void AnswerAudio::resetForTests()
{
    cache().clear();
}
