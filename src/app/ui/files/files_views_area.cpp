/*
 * Registers an implementation of the FilesViews port that passes each request on to FilePreview or
 * UploadReviews. Screens reach both dialogs through the port, and install() puts the
 * implementation there.
 */
#include "ui/files/files_views_area.h"

#include "core/ports.h"
#include "core/test_resets.h"
#include "ui/files/file_preview.h"
#include "ui/files/upload_review.h"
#include "ui/ports/files_views.h"

#include <memory>

namespace {
class FilesViewsImpl final : public FilesViews
{
public:
    QCoro::Task<void> showFilePreview(QWidget *context, QString title, QString file) override
    {
        PreviewSpec spec;
        spec.title = title;
        spec.file = file;
        return FilePreview::show(context, spec);
    }
    QCoro::Task<std::optional<QString>> uploadWithReview(QWidget *context, DocumentUpload upload) override
    {
        UploadReview options;
        options.projectId = upload.projectId;
        options.title = upload.title;
        options.type = upload.type;
        options.documentId = upload.documentId;
        // An empty path is not copied, so options.path keeps its own default.
        if (!upload.path.isEmpty())
            options.path = upload.path;
        return UploadReviews::upload(context, options);
    }
};
} // namespace

namespace FilesViewsArea {

void install()
{
    // The flag makes repeated calls harmless: only the first one registers.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // The reset hook clears the flag, so install() registers again after a reset.
    TestResets::add(QStringLiteral("FilesViewsArea"), [] { installed = false; });
    Ports::install<FilesViews>(std::make_unique<FilesViewsImpl>());
}

} // namespace FilesViewsArea
