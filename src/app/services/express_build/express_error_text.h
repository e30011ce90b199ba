#pragma once
// How the express build words the failures it catches.
#include "services/api/api_error.h"
#include "services/api/error_text.h"
#include "services/express_common/express_build_errors.h"

#include <QJsonObject>
#include <QString>

namespace ExpressErrors {

// Failures are worded by their own texts; an unknown one in capitals.
inline ErrorTextForm wording()
{
    return ErrorTextForm().unknownAs(QStringLiteral("Неизвестная ошибка"));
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
