/*
 * Sorts a stand-up link path into its kind and id, and builds the web address of a meeting.
 */
#include "services/standups/standup_links.h"

#include "core/app_settings.h"

#include <QRegularExpression>
#include <QUrl>

StandupLink StandupLink::parse(const QString &path)
{
    // \w of the patterns is ASCII only: letters, digits and "_".
    static const QRegularExpression meeting(QStringLiteral("^/standup/m/([A-Za-z0-9_-]+)"));
    static const QRegularExpression task(QStringLiteral("^/standup/t/([A-Za-z0-9_-]+)"));
    // \z makes the id run to the very end, so "/standup/ab1/x" is None, while the two patterns
    // above accept a tail: "/standup/m/ab1/x" is meeting "ab1".
    static const QRegularExpression team(QStringLiteral("^/standup/([A-Za-z0-9_-]+)\\z"));
    if (const QRegularExpressionMatch m = meeting.match(path); m.hasMatch())
        return {Kind::Meeting, m.captured(1)};
    if (const QRegularExpressionMatch m = task.match(path); m.hasMatch())
        return {Kind::Task, m.captured(1)};
    if (const QRegularExpressionMatch m = team.match(path); m.hasMatch())
        return {Kind::Team, m.captured(1)};
    if (path == QLatin1String("/standup"))
        return {Kind::List, {}};
    return {};
}

QString StandupLinks::meetingLink(const QString &meetingId)
{
    AppSettings *settings = AppSettings::instance();
    QString base = settings ? settings->serverUrl() : AppSettings::productionUrl();
    // All trailing slashes go, so none is doubled before "app". The path built here is not one
    // parse() accepts, as its patterns start at "/standup".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/app/standup/m/") + QString::fromLatin1(QUrl::toPercentEncoding(meetingId));
}
