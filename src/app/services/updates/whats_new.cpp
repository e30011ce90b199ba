/*
 * Finds the notes of one version in a change log, read either from the built-in asset or from the
 * downloads address. Both sources end in parseWhatsNew(), which picks the entry whose version text
 * matches and takes its lines in the language of changelogLanguage(), or in the other language
 * when there are none. The remaining two functions decide whether to show the notes and store the
 * version last seen; the caller has to connect them.
 */
#include "services/updates/whats_new.h"

#include "core/app_settings.h"
#include "services/updates/updates_network.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>

namespace {

constexpr std::chrono::seconds kHeadersLimit{15};
constexpr std::chrono::seconds kBodyLimit{15};

// Turns a JSON value into text so that loosely typed entries still compare and display. Whole
// numbers lose their fraction: 2.0 gives "2", while 1.5 stays "1.5". A version written as the
// number 2.10 becomes "2.1", so only a quoted one keeps its final zero.
QString asText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (number == double(qint64(number)))
            return QString::number(qint64(number));
        return QString::number(number);
    }
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isNull() || value.isUndefined())
        return QString();
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

// The lines under a language; none when the member is there but no list.
std::optional<QStringList> linesOf(const QJsonObject &entry, const QString &language)
{
    const QJsonValue value = entry.value(language);
    // An absent or null language counts as an empty list, which lets parseWhatsNew() try the other
    // language. A member of a wrong type makes it give up instead.
    if (value.isUndefined() || value.isNull())
        return QStringList();
    if (!value.isArray())
        return std::nullopt;
    QStringList lines;
    for (const QJsonValue &item : value.toArray())
        lines << asText(item);
    return lines;
}

} // namespace

namespace WhatsNewNotes {

std::optional<WhatsNew> loadWhatsNew(const QString &version)
{
    QFile file(QStringLiteral(":/site/changelog.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parseWhatsNew(file.readAll(), version);
}

QCoro::Task<std::optional<WhatsNew>> fetchWhatsNew(QString version)
{
    auto asking = UpdatesNetwork::get(UpdatesNetwork::downloadsUrl() + QStringLiteral("/changelog.json"), kHeadersLimit,
                                      kBodyLimit);
    // Anything but a 200 is treated like a network failure, so an error page is never parsed as a
    // change log.
    const std::optional<UpdatesNetwork::Answer> answer = co_await std::move(asking);
    if (!answer || answer->status != 200)
        co_return std::nullopt;
    co_return parseWhatsNew(answer->body, version);
}

std::optional<WhatsNew> parseWhatsNew(const QByteArray &json, const QString &version)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue versions = doc.object().value(QLatin1String("versions"));
    if (!versions.isArray())
        return std::nullopt;
    const QString language = changelogLanguage();
    const QString other = language == QLatin1String("ru") ? QStringLiteral("en") : QStringLiteral("ru");
    // The first entry with the version decides and later ones are not looked at. An entry before
    // it that is no object rejects the whole document.
    for (const QJsonValue &item : versions.toArray()) {
        if (!item.isObject())
            return std::nullopt;
        const QJsonObject entry = item.toObject();
        if (asText(entry.value(QLatin1String("version"))) != version)
            continue;
        std::optional<QStringList> lines = linesOf(entry, language);
        if (!lines)
            return std::nullopt;
        // With "ru" chosen and an entry holding only "en": ["Faster start"], the first lookup is
        // empty and the second supplies that line. When both are empty there are no notes.
        if (lines->isEmpty()) {
            lines = linesOf(entry, other);
            if (!lines)
                return std::nullopt;
        }
        if (lines->isEmpty())
            return std::nullopt;
        return WhatsNew{*lines};
    }
    return std::nullopt;
}

QString changelogLanguage()
{
    const QString setting
        = AppSettings::instance() ? AppSettings::instance()->language().trimmed().toLower() : QString();
    // Any other setting, including an empty one, falls through to the system locale.
    if (setting == QLatin1String("ru") || setting == QLatin1String("en"))
        return setting;
    return QLocale::system().language() == QLocale::Russian ? QStringLiteral("ru") : QStringLiteral("en");
}

bool shouldShowWhatsNew(const QString &running, const QString &lastSeen)
{
    // An empty last seen version means a fresh installation. The test is inequality, not order, so
    // going from "1.5" back to "1.4" shows notes too.
    return !lastSeen.isEmpty() && lastSeen != running;
}

QCoro::Task<void> markWhatsNewSeen(QString version)
{
    if (AppSettings *settings = AppSettings::instance()) {
        // The version is stored trimmed, while shouldShowWhatsNew() compares exactly; a running
        // version with blanks around it would not match.
        auto writing = settings->setLastSeenVersion(version.trimmed());
        co_await std::move(writing);
    }
}

} // namespace WhatsNewNotes
