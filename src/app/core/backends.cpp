#include "core/backends.h"

QString productionServerUrl()
{
    return QStringLiteral(NOLVA_PRODUCTION_URL);
}

Backend backendFor(const QString &serverUrl)
{
    QString url = serverUrl.trimmed();
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    if (url.isEmpty() || url == productionServerUrl())
        return {QStringLiteral("prod"), QStringLiteral("Прод"), productionServerUrl()};
    return {QStringLiteral("bench"), QStringLiteral("Тестовый стенд"), url};
}
