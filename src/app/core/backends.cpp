/*
 * Blanks at both ends and trailing slashes go before the comparison, so "host//" and "host" give
 * one bench and an address of slashes alone gives production.
 */
#include "core/backends.h"

#include "core/app_settings.h"

QString productionServerUrl()
{
    return AppSettings::productionUrl();
}

Backend backendFor(const QString &serverUrl)
{
    QString url = serverUrl.trimmed();
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    if (url.isEmpty() || url == AppSettings::productionUrl())
        return {QStringLiteral("prod"), QStringLiteral("Прод"), AppSettings::productionUrl()};
    return {QStringLiteral("bench"), QStringLiteral("Тестовый стенд"), url};
}
