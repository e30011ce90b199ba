/*
 * Asks the host for the window's frame and turns its loosely typed map into integers. ask() turns
 * any exception into an empty result, so callers have one failure case to handle.
 */
#include "services/meetings/window_frame.h"

#include "core/method_channel.h"

#include <QVariantMap>

#include <cmath>

std::optional<AppWindowFrame> WindowFrame::fromAnswer(const QVariant &answer)
{
    if (answer.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = answer.toMap();
    AppWindowFrame frame;
    for (auto [key, field] : {std::pair{"x", &frame.x}, std::pair{"y", &frame.y}, std::pair{"width", &frame.width},
                              std::pair{"height", &frame.height}, std::pair{"display", &frame.display}}) {
        const QVariant value = map.value(QLatin1String(key));
        if (!value.isValid() || value.isNull())
            continue;
        // The type is checked rather than converted: the string "12" or a bool refuses the whole
        // answer, not just that field.
        switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::Double: {
            const double number = value.toDouble();
            // Keeps the cast to int within range. NaN needs isfinite(), as it would pass the
            // comparison. Truncation goes towards zero: -12.9 gives -12.
            if (!std::isfinite(number) || std::abs(number) > 1e9)
                return std::nullopt;
            *field = static_cast<int>(std::trunc(number));
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return frame;
}

QCoro::Task<std::optional<AppWindowFrame>> WindowFrame::ask()
{
    try {
        const MethodChannel channel(QStringLiteral("nolva/screen_capture"));
        auto asking = channel.invokeMethod(QStringLiteral("windowFrame"));
        const QVariant answer = co_await std::move(asking);
        co_return fromAnswer(answer);
    } catch (...) {
        co_return std::nullopt;
    }
}
