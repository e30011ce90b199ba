#pragma once
// What the root screen is made of, registered by the screens that own it:
// the signed-in and signed-out first pages, the side-panel hosts that wrap
// the page stack, the overlays stacked above it and the listeners of the
// application's focus state. Unfilled, the root shows plain placeholders.
#include <QWidget>
#include <functional>
#include <map>

class RootPages
{
public:
    using PageFactory = std::function<QWidget *()>;
    // Wraps `child` (the page stack, or an inner host) and returns the
    // wrapper that takes its place.
    using Wrapper = std::function<QWidget *(QWidget *child)>;
    // Creates one overlay layer as a child of `parent`.
    using Overlay = std::function<QWidget *(QWidget *parent)>;
    using StateListener = std::function<void(Qt::ApplicationState state)>;

    // Inner to outer.
    enum WrapperSlot { SettingsHost = 1, AiSettingsHost = 2, AgentSetupHost = 3 };
    // Bottom to top.
    enum OverlaySlot { NoticeOverlay = 1, ClaudeLoginOverlay = 2, CodexLoginOverlay = 3 };
    // Called in this order on every change of the application state.
    enum StateSlot { NoticesFocus = 1, TelemetryLifecycle = 2 };

    static void setSignedInPage(PageFactory factory);
    static void setSignedOutPage(PageFactory factory);
    static void registerWrapper(WrapperSlot slot, Wrapper wrapper);
    static void registerOverlay(OverlaySlot slot, Overlay overlay);
    static void registerStateListener(StateSlot slot, StateListener listener);

    // The first page: the signed-in page when a token is stored.
    static QWidget *createFirstPage(bool signedIn);
    static QWidget *wrap(QWidget *pages);
    static QList<QWidget *> createOverlays(QWidget *parent);
    static void notifyState(Qt::ApplicationState state);

    static void resetForTests();
};
