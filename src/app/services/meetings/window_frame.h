#pragma once
// The application window's frame as the native host reports it over the
// channel "nolva/screen_capture" (method "windowFrame").
#include "services/meetings/conf_video.h"

#include <QCoro/QCoroTask>
#include <QVariant>

#include <optional>

namespace WindowFrame {

// None when the host answers nothing, fails, or a value is not a number;
// a missing value reads 0 and a fraction is cut to an integer.
QCoro::Task<std::optional<AppWindowFrame>> ask();
std::optional<AppWindowFrame> fromAnswer(const QVariant &answer);

} // namespace WindowFrame
