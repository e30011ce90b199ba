#pragma once
// One upload of a project document through the service's staged
// conversion: the file becomes a document once accepted, after the user has
// seen the converted text when the service asks for a look.
#include "models/files_records.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

struct UploadReview
{
    QString projectId;
    QString title; // "" : the file's name without its last extension
    QString type;
    bool confirm = true; // the user may be asked
    QString documentId;  // a new version of this document; "" a new one
    std::function<void(const QString &)> onFail;
    std::optional<QString> path; // none: the user picks the file
    bool quiet = false;          // no messages
};

namespace UploadReviews {
// The new document's id; none when nothing was accepted. Never throws.
QCoro::Task<std::optional<QString>> upload(QWidget *context, UploadReview options);
// The title an empty one becomes: "report.final.docx" gives "report.final".
QString titleOf(const QString &fileName);
// The review dialog; true on "Да, использовать", none when the dialog went
// without an answer (its window closed under it).
QCoro::Task<std::optional<bool>> review(QWidget *context, StagedUpload staged, QString fileName);
} // namespace UploadReviews
