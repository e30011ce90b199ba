/*
 * Turns a relative path named by the service into an absolute one under the canonical work folder,
 * and later creates its parent folders. Links are resolved before a place is judged, because a
 * path can look inside and lead elsewhere. The target itself need not exist yet.
 */
#include "services/coding/work_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

QString canonicalFolder(const QString &folder)
{
    const QString c = QFileInfo(folder).canonicalFilePath();
    return c.isEmpty() ? QString() : c;
}

bool within(const QString &root, const QString &path)
{
    // The added slash keeps siblings out: with root /a/work, the path /a/workshop does not match.
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

// The canonical form of the longest existing head of `path` must stay in root.
bool existingHeadInside(const QString &root, const QString &path)
{
    QString probe = path;
    for (;;) {
        const QFileInfo info(probe);
        // exists() follows links and is false for a dangling one; without isSymLink() the walk
        // would step past it to its parent and accept the path.
        if (info.exists() || info.isSymLink()) {
            const QString c = info.canonicalFilePath();
            // A dangling link resolves nowhere: it could be made to point out.
            if (c.isEmpty())
                return false;
            return within(root, c);
        }
        const qsizetype slash = probe.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return false;
        probe.truncate(slash);
    }
}

} // namespace

namespace WorkPaths {

std::optional<QString> inside(const QString &folder, const QString &relative)
{
    if (folder.isEmpty() || relative.trimmed().isEmpty() || relative.contains(QChar(0)))
        return std::nullopt;
    if (relative.startsWith(QLatin1Char('/')) || relative.startsWith(QLatin1Char('~')))
        return std::nullopt;
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Whole parts are compared, so "a..b" is an ordinary name while "a/../b" is refused.
    for (const QString &part : parts)
        if (part == QLatin1String(".."))
            return std::nullopt;
    const QString root = canonicalFolder(folder);
    if (root.isEmpty())
        return std::nullopt;
    QStringList kept;
    for (const QString &part : parts)
        if (part != QLatin1String("."))
            kept << part;
    // A path such as "./" names the folder itself, not something in it.
    if (kept.isEmpty())
        return std::nullopt;
    const QString full = root + QLatin1Char('/') + kept.join(QLatin1Char('/'));
    if (!existingHeadInside(root, full))
        return std::nullopt;
    return full;
}

bool makeParents(const QString &folder, const QString &path)
{
    const QString root = canonicalFolder(folder);
    // This compares text, so the path must start with the canonical root, as the result of
    // inside() does.
    if (root.isEmpty() || !within(root, path))
        return false;
    const QString parent = QFileInfo(path).path();
    if (!existingHeadInside(root, parent))
        return false;
    if (!QDir().mkpath(parent))
        return false;
    // Now that the parent exists it can be resolved in full, not just its existing head.
    const QString c = QFileInfo(parent).canonicalFilePath();
    return !c.isEmpty() && within(root, c);
}

} // namespace WorkPaths
