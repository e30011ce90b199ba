#pragma once
// The notes of one version from the program's change log: the copy among
// the program's assets (shown once after an update) and the copy under the
// downloads address (the notes of a version not installed yet). Every
// failure gives none.
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

struct WhatsNew
{
    QStringList lines;
    bool operator==(const WhatsNew &) const = default;
};

namespace WhatsNewNotes {

// The asset ":/site/changelog.json".
std::optional<WhatsNew> loadWhatsNew(const QString &version);
// "<downloads address>/changelog.json".
QCoro::Task<std::optional<WhatsNew>> fetchWhatsNew(QString version);
std::optional<WhatsNew> parseWhatsNew(const QByteArray &json, const QString &version);
// "ru" or "en": the language setting, else the system's locale.
QString changelogLanguage();
// The notes are shown once after an update, never on a fresh installation.
bool shouldShowWhatsNew(const QString &running, const QString &lastSeen);
QCoro::Task<void> markWhatsNewSeen(QString version);

} // namespace WhatsNewNotes
