/*
 * Registers onKey() with the program's shortcut listener; a press toggles the panel once the
 * settings store exists and enabled(), or failing that refreshAccess(), answers true.
 */
#include "ui/ai_log/ai_log_hotkey.h"

#include "core/app_settings.h"
#include "core/app_shortcuts.h"
#include "services/ai_log/ai_log.h"
#include "ui/shell/settings_host.h"

namespace AiLogHotkey {

void listen()
{
    AppShortcuts::listen(QStringLiteral("ai-log"), AppShortcuts::aiLogKeys, &onKey);
}

bool onKey()
{
    if (!AppSettings::instance())
        return false;
    AiLog *log = AiLog::instance();
    if (!log->enabled() && !log->refreshAccess())
        return false;
    AiLogPanel::toggle();
    return true;
}

} // namespace AiLogHotkey
