/*
 * Holds the single preview hook, created on first use together with its test reset, which removes
 * whatever was installed in it.
 */
#include "ui/project_tabs/project_ui_hooks.h"

#include "core/test_resets.h"

namespace ProjectUiHooks {

ProjectHook<ProjectFilePreview> &filePreview()
{
    static auto *hook = [] {
        TestResets::add(QStringLiteral("ProjectUiHooks"), &ProjectUiHooks::resetForTests);
        return new ProjectHook<ProjectFilePreview>;
    }();
    return *hook;
}

void resetForTests()
{
    filePreview().remove();
}

} // namespace ProjectUiHooks
