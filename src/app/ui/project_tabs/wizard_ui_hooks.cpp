/*
 * Keeps one replaceable viewer function, empty until an area sets it; documentViewer returns a
 * copy, so callers test that before calling it.
 */
#include "ui/project_tabs/wizard_ui_hooks.h"

#include "core/test_resets.h"

namespace WizardUiHooks {

namespace {
DocumentViewer &viewer()
{
    static DocumentViewer slot = [] {
        TestResets::add(QStringLiteral("WizardUiHooks"), [] { viewer() = {}; });
        return DocumentViewer();
    }();
    return slot;
}
} // namespace

DocumentViewer documentViewer()
{
    return viewer();
}

void setDocumentViewer(DocumentViewer v)
{
    viewer() = std::move(v);
}

} // namespace WizardUiHooks
