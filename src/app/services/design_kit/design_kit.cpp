/*
 * Fetches a project's design kit and writes its texts as skill files under two agent folders. The
 * reply is checked before the disk is touched; then, for each tree, the folders are made, the
 * skill is written and the framework notes follow. The helpers refuse paths that a link leads out
 * of the folder, and their false result ends the work without an error to the caller.
 */
#include "services/design_kit/design_kit.h"

#include "core/folder_links.h"
#include "services/api/nolva_api_designs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>

namespace {

// The name comes from the kit and becomes a file name, so "vue" passes while "a/b" and ".." do
// not.
bool plainName(const QString &name)
{
    return !name.trimmed().isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// The first check keeps mkpath from creating folders through a link; the second covers a link that
// appeared meanwhile.
bool makeInside(const QString &folder, const QString &relative)
{
    return !FolderLinks::linkOut(folder, relative) && QDir().mkpath(folder + QLatin1Char('/') + relative)
        && !FolderLinks::linkOut(folder, relative);
}

bool writeInside(const QString &folder, const QString &relative, const QString &text)
{
    if (FolderLinks::linkOut(folder, relative))
        return false;
    const QString path = folder + QLatin1Char('/') + relative;
    // A link that stays inside is replaced, never written through.
    if (QFileInfo(path).isSymLink() && !QFile::remove(path))
        return false;
    // Writes to a temporary file that commit() renames into place, so a failure leaves the old
    // file whole. commit() also reports earlier write errors, so write() needs no check of its
    // own.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.toUtf8());
    return file.commit();
}

// Strings pass unchanged, 2 becomes "2", true becomes "true", and objects and arrays become
// compact JSON. Null and undefined give an empty string, which callers treat as blank.
QString textForm(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 15);
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return {};
}

} // namespace

QCoro::Task<void> DesignKit::writeDesignSkills(QString projectId, QString folder)
{
    QJsonObject kit;
    try {
        auto fetching = NolvaApi::designKit(projectId);
        kit = co_await std::move(fetching);
    } catch (...) {
        co_return;
    }
    const QJsonValue skillValue = kit.value(QLatin1String("skill"));
    const QString skill = skillValue.isString() ? skillValue.toString() : textForm(skillValue);
    if (skill.trimmed().isEmpty())
        co_return;
    const QJsonValue frameworksValue = kit.value(QLatin1String("frameworks"));
    // Absent or null means no frameworks, and the skill is still written. Another type, such as an
    // array, ends the work before any file is written.
    if (!frameworksValue.isUndefined() && !frameworksValue.isNull() && !frameworksValue.isObject())
        co_return;
    const QJsonObject frameworks = frameworksValue.toObject();
    for (const QString &tree : {QStringLiteral(".claude"), QStringLiteral(".agents")}) {
        const QString skillDir = tree + QStringLiteral("/skills/layout-to-ui");
        // Making the deepest folder also makes its parents, so SKILL.md below needs no mkpath of
        // its own.
        if (!makeInside(folder, skillDir + QStringLiteral("/frameworks")))
            co_return;
        if (!writeInside(folder, skillDir + QStringLiteral("/SKILL.md"), skill))
            co_return;
        for (auto it = frameworks.begin(); it != frameworks.end(); ++it) {
            const QString text = textForm(it.value());
            // An unusable entry is skipped and the rest go on, unlike a failed write, which ends
            // everything, the second tree included.
            if (text.trimmed().isEmpty() || !plainName(it.key()))
                continue;
            if (!writeInside(folder, skillDir + QStringLiteral("/frameworks/") + it.key() + QStringLiteral(".md"),
                             text))
                co_return;
        }
    }
}
