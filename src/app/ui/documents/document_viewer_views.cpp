/*
 * Opens the viewer, the contradictions dialog and the editor as coroutines that finish when the
 * dialog does and return what came of it. Each creates its dialog on the heap, lets it delete
 * itself on close and copies the result out in the callback given to awaitDialog().
 * DocumentScreens offers the same functions behind the DocumentsViews interface and holds no state
 * of its own.
 */
#include "ui/documents/document_viewer_views.h"

#include "services/documents/contradictions_state.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/telemetry_watch.h"
#include "ui/documents/contradictions_dialog.h"
#include "ui/documents/document_editor.h"
#include "ui/documents/document_viewer.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

namespace {

class DocumentScreens final : public DocumentsViews
{
public:
    QCoro::Task<bool> showDocumentViewer(QWidget *context, DocumentRef document) override
    {
        return DocumentDialogs::showViewer(context, std::move(document));
    }
    QCoro::Task<bool> showContradictions(QWidget *context, DocumentRef document) override
    {
        const QString label = ContradictionsState::labelOf(document.entry, document.title);
        return DocumentDialogs::showContradictions(context, document.projectId, document.documentId, label);
    }
    QCoro::Task<std::optional<QJsonObject>> showDocumentEditor(QWidget *context, QString projectId,
                                                               QJsonObject document) override
    {
        const std::optional<DocumentRecord> saved
            = co_await DocumentDialogs::showEditor(context, std::move(projectId), std::move(document));
        // Callers of the interface receive the saved record as the JSON it came in; closing
        // without saving stays an empty optional.
        co_return saved ? std::optional<QJsonObject>(saved->asReceived) : std::nullopt;
    }
};

// A null context gives a null parent, so the dialog opens as a window of its own and placeOver()
// leaves its geometry alone.
QWidget *windowOf(QWidget *context)
{
    return context ? context->window() : nullptr;
}

} // namespace

// Both geometries are in screen coordinates, so the result can be set directly. A window of 1200
// by 800 gives margins of 30 and 32 and a dialog of 1140 by 736.
void DocumentDialogs::placeOver(QDialog *dialog, QWidget *context)
{
    QWidget *window = windowOf(context);
    if (!window)
        return;
    const QRect frame = window->geometry();
    const int dx = qRound(frame.width() * 0.025);
    const int dy = qRound(frame.height() * 0.04);
    dialog->setGeometry(frame.adjusted(dx, dy, -dx, -dy));
}

QCoro::Task<bool> DocumentDialogs::showViewer(QWidget *context, DocumentRef document)
{
    DocumentViewerOpening opening;
    opening.projectId = document.projectId;
    opening.documentId = document.documentId;
    opening.section = document.section;
    opening.gate = document.gate;
    opening.canApprove = document.canApprove;
    opening.canEdit = document.canEdit;
    opening.onChanged = document.onChanged;
    auto *dialog = new DocumentViewer(std::move(opening), windowOf(context));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("document"));
    placeOver(dialog, context);
    bool changed = false;
    // The flag has to be read inside the callback, because the dialog deletes itself on close and
    // must not be touched after the wait. Capturing the local by reference works since it lives in
    // the coroutine's frame across the suspension.
    auto waiting
        = awaitDialog(dialog, [&changed](QDialog *d, int) { changed = static_cast<DocumentViewer *>(d)->changed(); });
    (void)co_await std::move(waiting);
    co_return changed;
}

QCoro::Task<bool> DocumentDialogs::showContradictions(QWidget *context, QString projectId, QString documentId,
                                                      QString label)
{
    // This dialog is not passed to placeOver(), so it does not take its size from the window.
    auto *dialog
        = new ContradictionsDialog(std::move(projectId), std::move(documentId), std::move(label), windowOf(context));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("contradictions"));
    bool changed = false;
    // Every way of closing reports a change made there.
    auto waiting = awaitDialog(
        dialog, [&changed](QDialog *d, int) { changed = static_cast<ContradictionsDialog *>(d)->changed(); });
    (void)co_await std::move(waiting);
    co_return changed;
}

QCoro::Task<std::optional<DocumentRecord>> DocumentDialogs::showEditor(QWidget *context, QString projectId,
                                                                       QJsonObject document)
{
    // The window is given twice for two roles: as the host whose width picks the layout, and as
    // the parent.
    auto *dialog = new DocumentEditor(std::move(projectId), std::move(document), windowOf(context), windowOf(context));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("document-editor"));
    placeOver(dialog, context);
    std::optional<DocumentRecord> saved;
    auto waiting
        = awaitDialog(dialog, [&saved](QDialog *d, int) { saved = static_cast<DocumentEditor *>(d)->saved(); });
    (void)co_await std::move(waiting);
    co_return saved;
}

std::unique_ptr<DocumentsViews> DocumentDialogs::views()
{
    return std::make_unique<DocumentScreens>();
}
