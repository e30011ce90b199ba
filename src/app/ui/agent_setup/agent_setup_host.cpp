/*
 * Keeps at most one setup window above the wrapped child and matches it to the overlay's request.
 * Each changed signal runs redraw(), which compares the request's serial with the one last shown,
 * so a replaced request gets a new window and other changes leave the current one standing.
 */
#include "ui/agent_setup/agent_setup_host.h"

#include "services/agent_setup/agent_setup.h"
#include "ui/agent_setup/agent_setup_window.h"

#include <cmath>

AgentSetupHost::AgentSetupHost(QWidget *child, QWidget *parent) : OverlayHost(child, parent)
{
    setObjectName(QStringLiteral("agent-setup.host"));
    AgentSetupOverlay *overlay = AgentSetupOverlay::instance();
    overlay->addHost();
    connect(overlay, &AgentSetupOverlay::changed, this, &AgentSetupHost::redraw);
    redraw();
}

AgentSetupHost::~AgentSetupHost()
{
    AgentSetupOverlay *overlay = AgentSetupOverlay::instance();
    // Disconnected first, so that no changed signal raised from here on, by close() for instance,
    // can run redraw() on a host that is going away.
    disconnect(overlay, nullptr, this, nullptr);
    overlay->removeHost();
    // The window goes with the host; its request ends with it.
    if (_window) {
        _window->release();
        overlay->close();
    }
}

void AgentSetupHost::redraw()
{
    AgentSetupOverlay *overlay = AgentSetupOverlay::instance();
    const bool open = overlay->pending();
    // When a second request replaces the first, say serial 4 over 3, both blocks run in one call:
    // the old window is released and dismissed, then the new one is made.
    if (!open || overlay->serial() != _serial) {
        // Closed or replaced: the old window goes at once.
        if (_window)
            _window->release();
        dismiss();
        _window = nullptr;
        _serial = -1;
    }
    if (open && !_window) {
        _serial = overlay->serial();
        _window = new AgentSetupWindow(overlay->agent(), overlay->preview(), this, true);
        present(_window, int(std::lround(150 * animationScale)));
    }
}
