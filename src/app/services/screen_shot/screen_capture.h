#pragma once
// The application's side of the host channel "nolva/screen_capture": the
// screen-capture permission, the window's pixel rectangle on its screen and
// full screen. No operation throws; a failed call gives the documented
// fallback. GUI thread only.
#include <QCoro/QCoroTask>
#include <QVariant>

#include <optional>

struct AppWindowFrame
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int display = 0;

    bool operator==(const AppWindowFrame &) const = default;
};

class ScreenCapturePermission
{
public:
    static constexpr const char *channel = "nolva/screen_capture";

    // Whether the screen may be captured now (true when the host cannot tell).
    static QCoro::Task<bool> granted();
    // Asks for the permission (true when the host cannot ask).
    static QCoro::Task<bool> request();
    static QCoro::Task<void> openSettings();
    // The window's rectangle in device pixels of its screen; none when unknown.
    static QCoro::Task<std::optional<AppWindowFrame>> windowFrame();
    // Switches full screen; whether the window was in full screen before.
    static QCoro::Task<bool> setFullscreen(bool on);
    // Forgets the screen casts the desktop portal lets this program restore
    // without asking (its grants in the permission store's "screencast"
    // table), so that the next share asks afresh. True when the store
    // answered (also with nothing to forget), false when there is none.
    static QCoro::Task<bool> resetPermission();
    // The bus name the permission store is reached at (tests).
    static void setPermissionStoreForTests(const QString &service);

    // A "windowFrame" answer read: none for no map or a value that is not a
    // number; a missing value is 0, a fraction is cut.
    static std::optional<AppWindowFrame> frameOf(const QVariant &answer);
};
