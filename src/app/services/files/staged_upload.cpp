/*
 * Takes one document through staging and then to acceptance or rejection. The staged answer either
 * allows acceptance at once or, if the request permits questions, is put to the review callback.
 * Service failures become an outcome with a text instead of an exception.
 */
#include "services/files/staged_upload.h"

#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api.h"

namespace StagedUploads {

QCoro::Task<StagedUploadOutcome> run(StagedUploadRequest request, Review review)
{
    StagedUploadOutcome out;
    StagedUpload staged;
    try {
        auto t
            = NolvaApi::stageUpload(request.projectId, request.path, request.type, request.title, request.documentId);
        staged = StagedUpload::fromJson(co_await std::move(t));
    } catch (...) {
        // kind keeps its default, failed; nothing was staged that would need a rejection.
        out.failure = errorText(std::current_exception());
        co_return out;
    }
    const bool acceptable = staged.acceptable;
    bool accept = staged.acceptsAtOnce(request.confirm);
    // With confirm off or no callback, an upload that is not accepted at once goes on to be
    // rejected.
    if (!accept && request.confirm && review) {
        auto ask = review(staged);
        const std::optional<bool> answer = co_await std::move(ask);
        if (!answer) {
            // Nobody said no: the staged upload is left to the service.
            out.kind = StagedUploadOutcome::Kind::left;
            co_return out;
        }
        accept = *answer;
    }
    const QString uploadId = staged.uploadId;
    try {
        if (accept) {
            auto t = NolvaApi::acceptUpload(request.projectId, uploadId);
            const QJsonObject answer = co_await std::move(t);
            out.kind = StagedUploadOutcome::Kind::accepted;
            out.documentId = json_read::text(answer.value(QLatin1String("document_id")));
            co_return out;
        }
        auto t = NolvaApi::rejectUpload(request.projectId, uploadId);
        co_await std::move(t);
        out.kind = StagedUploadOutcome::Kind::rejected;
        // Tells a refusal by choice from a file whose conversion was not acceptable to begin with.
        out.failure = acceptable ? QStringLiteral("отклонено") : QStringLiteral("из файла не удалось достать текст");
    } catch (...) {
        // Reached when either the accept or the reject request fails.
        out.kind = StagedUploadOutcome::Kind::failed;
        out.failure = errorText(std::current_exception());
    }
    co_return out;
}

} // namespace StagedUploads
