/*
 * Names three document ports and opens the viewer through the first, without waiting for it to
 * close.
 */
#include "ui/ports/documents_views.h"

#include "core/async.h"

#include <QWidget>

NOLVA_PORT(DocumentsViews, "documents_views");
NOLVA_PORT(CodeDocsViews, "code_docs_views");
NOLVA_PORT(MaterialsViews, "materials_views");

namespace DocumentsViewsPort {

bool openReadOnly(QWidget *context, const QString &projectId, const QString &documentId, const QString &section)
{
    auto *views = Ports::get<DocumentsViews>();
    if (!views)
        return false;
    // canEdit and canApprove keep their false defaults, so the viewer is handed no right to change
    // or approve.
    DocumentRef ref;
    ref.projectId = projectId;
    ref.documentId = documentId;
    ref.section = section;
    detach(views->showDocumentViewer(context, ref), context, QStringLiteral("document viewer"));
    return true;
}

} // namespace DocumentsViewsPort
