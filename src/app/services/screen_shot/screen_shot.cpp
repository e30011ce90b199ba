#include "services/screen_shot/screen_shot.h"

namespace ScreenShot {

Availability availability()
{
    return {false, QStringLiteral("Установите maim и slop: sudo apt install maim slop")};
}

QCoro::Task<std::optional<QString>> captureScreen(QString folder)
{
    Q_UNUSED(folder);
    co_return std::nullopt;
}

} // namespace ScreenShot
