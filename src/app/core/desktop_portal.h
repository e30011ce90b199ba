#pragma once
// The freedesktop desktop portal on the session bus: whether this is a
// Wayland session, and its request calls, which answer at once with a
// request object and later with a Response signal on that object.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>

namespace DesktopPortal {

inline constexpr const char *service = "org.freedesktop.portal.Desktop";
inline constexpr const char *path = "/org/freedesktop/portal/desktop";

// XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY is set.
bool waylandSession();

// Whether the portal runs or can be started on the session bus.
bool present();

// A fresh token for "handle_token" and "session_handle_token".
QString token();

// The object path the portal gives a request or session made with `token`.
QString handleFor(const QString &kind, const QString &token);

struct Response
{
    // 0 done, 1 cancelled by the user, 2 ended otherwise.
    uint code = 2;
    QVariantMap results;
};

// Calls `method` of `interface` with `arguments` and then `options`, which
// gain a fresh "handle_token", and waits for the request's Response at
// most `limit` on the clock. Throws StateError when the call fails or no
// answer comes in time. When `owner` is given and goes away meanwhile, the
// request is closed (its dialog goes) and ContextGone is thrown.
QCoro::Task<Response> request(QString interface, QString method, QVariantList arguments, QVariantMap options,
                              std::chrono::milliseconds limit, const QObject *owner = nullptr);

} // namespace DesktopPortal
