/*
 * Keeps one window in step with the overlay's state: each changed() makes redraw() compare the
 * overlay's generation with the one its window was made for, then dismiss, replace or keep the
 * window. The constructor also draws once, so a host mounted during a pending opening shows it
 * immediately. Construction and destruction must stay paired, as the overlay counts its hosts.
 */
#include "ui/ai_settings/ai_settings_host.h"

#include "ui/ai_settings/ai_settings_overlay.h"
#include "ui/ai_settings/ai_settings_window.h"

#include <cmath>

AiSettingsHost::AiSettingsHost(QWidget *child, QWidget *parent) : OverlayHost(child, parent)
{
    setObjectName(QStringLiteral("ai-settings.host"));
    AiSettingsOverlay *overlay = AiSettingsOverlay::instance();
    overlay->addHost();
    connect(overlay, &AiSettingsOverlay::changed, this, &AiSettingsHost::redraw);
    redraw();
}

AiSettingsHost::~AiSettingsHost()
{
    AiSettingsOverlay::instance()->removeHost();
}

void AiSettingsHost::redraw()
{
    AiSettingsOverlay *overlay = AiSettingsOverlay::instance();
    const bool open = overlay->isOpen();
    // Opening again without closing leaves isOpen() true, so only the generation, say 3 against a
    // stored 2, shows that this window is outdated.
    if (!open || overlay->generation() != _generation) {
        // Closed, or opened again: the old window goes at once.
        dismiss();
        _window = nullptr;
        _generation = -1;
    }
    if (open && !_window) {
        _generation = overlay->generation();
        _window = new AiSettingsWindow(
            overlay->section(), [] { AiSettingsOverlay::instance()->close(); }, true, this);
        present(_window, int(std::lround(150 * AiSettingsWindow::animationScale)));
    }
}
