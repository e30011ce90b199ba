#pragma once
// The developer skills of one place: a project folder's ".agents/skills"
// (shared through git or personal through the repository's local exclude
// file) or, for an empty project folder, the home folder's (global). The
// global skills are copied to the account on the service and restored from
// it. Every failure the store detects is a StateError carrying the finished
// Russian message. No file is reached through a link. GUI thread only.
#include "models/developer_skill.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class DeveloperSkills
{
public:
    // Reads the home folder from HOME, else USERPROFILE.
    DeveloperSkills();
    explicit DeveloperSkills(QString home);

    QString home() const { return _home; }

    // The skills root of a place; throws when there is no home folder.
    QString folder(const QString &projectDir) const;
    // The skills of a place, sorted by slug.
    QCoro::Task<QList<SkillEntry>> list(QString projectDir) const;
    // Creates or (with overwrite) rewrites one skill's SKILL.md.
    QCoro::Task<void> save(QString projectDir, QString slug, QString markdown, SkillScope scope, bool overwrite) const;
    // Deletes a personal or global skill's folder.
    QCoro::Task<void> remove(QString projectDir, SkillEntry skill) const;

    // The account copy of the global skills: path -> Base64.
    QCoro::Task<QJsonObject> snapshot() const;
    // Writes a copy into the global place; the paths whose local bytes
    // differ and were kept (none with replace).
    QStringList restore(const QJsonObject &copy, bool replace) const;
    // Sends the global skills to the signed-in account; the reply's slug,
    // none when the account changed meanwhile.
    QCoro::Task<std::optional<QString>> backup() const;

    // Fetches the account's copy and restores it into the home folder.
    static QCoro::Task<QStringList> restoreAccount(bool replace = false);
    // Restores once per account and run on a computer that has not received
    // this account's copy yet; errors are swallowed.
    static QCoro::Task<void> hydrateNewMachine();

    // The SKILL.md format.
    static std::optional<QString> nameOf(const QString &markdown);
    static QString descriptionOf(const QString &markdown);
    static QString draft();
    static bool validPath(const QString &path);
    static bool validSlug(const QString &slug);

    // Limits of the account copy.
    static constexpr int maxFiles = 500;
    static constexpr qint64 maxBytes = 2'000'000;

    // Tests: forget the accounts tried by hydrateNewMachine.
    static void resetForTests();

private:
    QString _home;
};
