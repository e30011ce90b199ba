/*
 * Creates the single ProjectHooks on first use and returns the same object afterwards.
 */
#include "ui/project/project_hooks.h"

namespace {
ProjectHooks *g_hooks = nullptr;
}

ProjectHooks *ProjectHooks::instance()
{
    if (!g_hooks)
        g_hooks = new ProjectHooks;
    return g_hooks;
}

// Empties the hooks in place, so pointers to the object and its signal connections stay valid. A
// newly added hook needs its own line here.
void ProjectHooks::resetForTests()
{
    auto *hooks = instance();
    hooks->postNotice = {};
    hooks->setNoticeTab = {};
    hooks->refreshServerNotices = {};
    hooks->unreadOnTab = {};
    hooks->unreadOnSection = {};
    hooks->platformAdmin = {};
    hooks->watchProject = {};
    hooks->unwatchProject = {};
    hooks->closePrototypeViewer = {};
    hooks->refreshBusy = {};
    hooks->pokeSync = {};
    hooks->refreshCodingFlow = {};
    hooks->syncDocs = {};
    hooks->conferenceSignal = {};
    hooks->tabWork = {};
    hooks->syncAlert = {};
    hooks->codingUnread = {};
    hooks->codingStatus = {};
}
