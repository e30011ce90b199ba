#pragma once
// The root's outermost wrapper: shows the agent setup window over its child
// (the AI settings host and everything inside it) while the setup overlay
// has a request. Every request gets a fresh window; while one stands, the
// child takes no keyboard focus. Mounted hosts count themselves in the
// overlay, so a setup request opens here rather than as a dialog. GUI
// thread only.
#include "ui/common/overlay_host.h"

#include <QPointer>

class AgentSetupWindow;

class AgentSetupHost final : public OverlayHost
{
    Q_OBJECT
public:
    explicit AgentSetupHost(QWidget *child, QWidget *parent = nullptr);
    ~AgentSetupHost() override;

    // The window shown now, if any.
    AgentSetupWindow *shownWindow() const { return _window; }

    // Scales the 150 ms fade-in (tests: 0).
    static inline double animationScale = 1.0;

private:
    void redraw();

    QPointer<AgentSetupWindow> _window;
    int _serial = -1;
};
