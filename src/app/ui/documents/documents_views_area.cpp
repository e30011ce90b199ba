/*
 * Puts concrete screens behind three view interfaces, so that code which asks Ports for a wizard,
 * a dialog or a banner needs no widget class. The wizard methods build a dialog that deletes
 * itself on close, await it and return an optional string copied out at the end. Installation runs
 * once, guarded by a flag that a test reset clears.
 */
#include "ui/documents/documents_views_area.h"

#include "core/test_resets.h"
#include "services/documents/code_docs_run.h"
#include "ui/common/dialog_wait.h"
#include "ui/documents/code_docs_banner.h"
#include "ui/documents/code_docs_wizard.h"
#include "ui/documents/docs_fold_dialog.h"
#include "ui/documents/document_viewer_views.h"
#include "ui/documents/materials_wizard.h"
#include "ui/ports/documents_views.h"

#include <QPointer>

namespace {

// Set by install() and cleared by the reset hook registered there, so a later install() fills the
// ports again.
bool installed = false;

class CodeDocsScreens final : public CodeDocsViews
{
public:
    QCoro::Task<std::optional<QString>> showCodeDocsWizard(QWidget *context, QString projectId, QString folder) override
    {
        auto *dialog
            = new CodeDocsWizard(std::move(projectId), std::move(folder), context ? context->window() : nullptr);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        std::optional<QString> next;
        // The answer is copied into a local inside the callback, because after closing the dialog
        // deletes itself and must not be read again.
        co_await awaitDialog(dialog, [&next](QDialog *d, int) { next = static_cast<CodeDocsWizard *>(d)->next(); });
        co_return next;
    }
    QWidget *codeDocsBanner(const QString &projectId, std::function<void()> onOpen, QWidget *parent) override
    {
        return new CodeDocsBanner(CodeDocsRuns::of(projectId), std::move(onOpen), parent);
    }
};

class MaterialsScreens final : public MaterialsViews
{
public:
    QCoro::Task<std::optional<DocsChoice>> showDocsFoldDialog(QWidget *context,
                                                              QList<DocsDuplicate> duplicates) override
    {
        return DocsFoldDialog::choose(context, std::move(duplicates));
    }
    QCoro::Task<std::optional<QString>> showMaterialsWizard(QWidget *context, QString projectId, bool importing,
                                                            QSet<QString> preselect) override
    {
        auto *dialog = new MaterialsWizard(std::move(projectId), importing, std::move(preselect),
                                           context ? context->window() : nullptr);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        std::optional<QString> result;
        // The cast matters: it reaches the wizard's own string result, while QDialog::result() is
        // the integer dialog code.
        co_await awaitDialog(dialog,
                             [&result](QDialog *d, int) { result = static_cast<MaterialsWizard *>(d)->result(); });
        co_return result;
    }
};

} // namespace

void DocumentsViewsArea::install()
{
    if (installed)
        return;
    installed = true;
    // Registered only on the pass that sets the flag, so repeated calls do not pile up reset
    // hooks.
    TestResets::add(QStringLiteral("documents views area"), [] { installed = false; });
    Ports::install<CodeDocsViews>(std::make_unique<CodeDocsScreens>());
    Ports::install<DocumentsViews>(DocumentDialogs::views());
    Ports::install<MaterialsViews>(std::make_unique<MaterialsScreens>());
}
