#pragma once
// One document through the service's staged conversion: the file goes up,
// the service shows what it made of it, and the upload is accepted or
// rejected. The screen answers the look at the converted text.
#include "models/files_records.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

struct StagedUploadRequest
{
    QString projectId;
    QString path;
    QString type;
    QString title;
    QString documentId;  // a new version of this document; "" a new one
    bool confirm = true; // the user may be asked
};

struct StagedUploadOutcome
{
    // left: no one was there to ask, the upload stays staged at the service.
    enum class Kind { accepted, rejected, failed, left };
    Kind kind = Kind::failed;
    QString documentId; // accepted: the document made
    QString failure;    // failed: the service's text; rejected: why, in the tab's words
};

namespace StagedUploads {
// The staged answer -> whether to accept it (asked only when confirm is on
// and the service wants a look); none when the screen that would ask is gone
// or its question went unanswered.
using Review = std::function<QCoro::Task<std::optional<bool>>(StagedUpload staged)>;
// Never throws.
QCoro::Task<StagedUploadOutcome> run(StagedUploadRequest request, Review review);
} // namespace StagedUploads
