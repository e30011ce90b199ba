/*
 * Hooks the AI log into the shell: a factory that builds a fresh screen per call, and a start-up
 * step for its shortcut.
 */
#include "ui/ai_log/ai_log_view_area.h"

#include "core/startup.h"
#include "ui/ai_log/ai_log_hotkey.h"
#include "ui/ai_log/ai_log_screen.h"
#include "ui/shell/shell_hooks.h"

namespace AiLogViewArea {

void install()
{
    ShellHooks::setPage(ShellPage::AiLog, [] { return static_cast<QWidget *>(new AiLogScreen()); });
    Startup::registerStep(Startup::AiLogShortcut, QStringLiteral("AI log shortcut"), [] { AiLogHotkey::listen(); });
}

} // namespace AiLogViewArea
