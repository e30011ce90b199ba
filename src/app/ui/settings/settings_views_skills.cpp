/*
 * Hands back the free function's task directly, without a coroutine of its own.
 */
#include "ui/dev_skills/developer_skills_dialog.h"
#include "ui/settings/settings_views.h"

QCoro::Task<void> SettingsViews::showDeveloperSkills(QWidget *context, QString projectDir)
{
    return ::showDeveloperSkills(context, std::move(projectDir));
}
