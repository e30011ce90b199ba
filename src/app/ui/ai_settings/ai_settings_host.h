#pragma once
// The root's wrapper that shows the AI settings window over its child (the
// settings side-panel host and the page inside it). While the overlay is
// open, a fresh window for each opening stands over the child, which then
// takes no keyboard focus; once the overlay closes the window goes at once.
// Mounted hosts count themselves in the overlay, so showAiSettings knows to
// open here rather than as a dialog. GUI thread only.
#include "ui/ai_settings/ai_settings_window.h"
#include "ui/common/overlay_host.h"

#include <QPointer>

class AiSettingsHost final : public OverlayHost
{
    Q_OBJECT
public:
    explicit AiSettingsHost(QWidget *child, QWidget *parent = nullptr);
    ~AiSettingsHost() override;

    // The window shown now, if any.
    AiSettingsWindow *shownWindow() const { return _window; }

private:
    void redraw();

    QPointer<AiSettingsWindow> _window;
    int _generation = -1;
};
