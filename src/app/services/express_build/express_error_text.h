#pragma once
// The user's text of a failure caught by the express build.
#include "core/state_error.h"
#include "services/api/api_error.h"
#include "services/express_common/express_build_errors.h"

#include <QJsonObject>
#include <QString>

#include <exception>

namespace ExpressErrors {

inline QString text(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError &e) {
        return e.message();
    } catch (const StateError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Неизвестная ошибка");
    }
}

// A kit record of "prepare" names its stage; without a known one the build
// could not tell planning from building.
inline void requirePhase(const QJsonObject &kit)
{
    const QString phase = kit.value(QLatin1String("phase")).toString();
    if (phase != QLatin1String("planning") && phase != QLatin1String("launching") && phase != QLatin1String("building"))
        throw ExpressBuildException(
            QStringLiteral("Сервис прислал задание без этапа сборки. Обновите Экспресс и повторите."));
}

} // namespace ExpressErrors
