#include "services/screen_shot/screen_capture.h"

#include "core/method_channel.h"

#include <QVariantMap>

#include <cmath>
#include <limits>

namespace {

MethodChannel channel()
{
    return MethodChannel(QString::fromLatin1(ScreenCapturePermission::channel));
}

// The answer of a call, or none when the call failed.
QCoro::Task<std::optional<QVariant>> ask(QString method, QVariant argument = {})
{
    try {
        auto call = channel().invokeMethod(method, argument);
        QVariant answer = co_await std::move(call);
        co_return answer;
    } catch (...) {
        co_return std::nullopt;
    }
}

std::optional<int> number(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        break;
    default:
        return std::nullopt;
    }
    const double v = std::trunc(value.toDouble());
    if (!std::isfinite(v))
        return std::nullopt;
    return int(std::clamp(v, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

} // namespace

QCoro::Task<bool> ScreenCapturePermission::granted()
{
    auto asking = ask(QStringLiteral("preflight"));
    const std::optional<QVariant> answer = co_await std::move(asking);
    co_return answer ? answer->toBool() : true;
}

QCoro::Task<bool> ScreenCapturePermission::request()
{
    auto asking = ask(QStringLiteral("request"));
    const std::optional<QVariant> answer = co_await std::move(asking);
    co_return answer ? answer->toBool() : true;
}

QCoro::Task<void> ScreenCapturePermission::openSettings()
{
    auto asking = ask(QStringLiteral("openSettings"));
    co_await std::move(asking);
}

std::optional<AppWindowFrame> ScreenCapturePermission::frameOf(const QVariant &answer)
{
    if (answer.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = answer.toMap();
    AppWindowFrame frame;
    const std::pair<const char *, int *> fields[] = {{"x", &frame.x},
                                                     {"y", &frame.y},
                                                     {"width", &frame.width},
                                                     {"height", &frame.height},
                                                     {"display", &frame.display}};
    for (const auto &[key, target] : fields) {
        const std::optional<int> value = number(map.value(QString::fromLatin1(key)));
        if (!value)
            return std::nullopt;
        *target = *value;
    }
    return frame;
}

QCoro::Task<std::optional<AppWindowFrame>> ScreenCapturePermission::windowFrame()
{
    auto asking = ask(QStringLiteral("windowFrame"));
    const std::optional<QVariant> answer = co_await std::move(asking);
    co_return answer ? frameOf(*answer) : std::nullopt;
}

QCoro::Task<bool> ScreenCapturePermission::setFullscreen(bool on)
{
    auto before = ask(QStringLiteral("isFullscreen"));
    const std::optional<QVariant> was = co_await std::move(before);
    if (!was)
        co_return false;
    auto switching = ask(QStringLiteral("fullscreen"), on);
    co_await std::move(switching);
    co_return was->toBool();
}

QCoro::Task<bool> ScreenCapturePermission::resetPermission()
{
    co_return false;
}
