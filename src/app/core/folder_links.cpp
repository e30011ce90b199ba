/*
 * Finds the first point at which a relative path leaves its folder, checking each existing segment
 * on disk before going deeper.
 */
#include "core/folder_links.h"

#include <QFileInfo>
#include <QStringList>

namespace FolderLinks {

std::optional<QString> linkOut(const QString &folder, const QString &relative)
{
    const QString root = QFileInfo(folder).canonicalFilePath();
    QString path = folder;
    QString walked;
    for (const QString &segment : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        walked += (walked.isEmpty() ? QString() : QStringLiteral("/")) + segment;
        // Judged by spelling alone: a/../b is answered with a/.. although it would end inside.
        if (segment == QLatin1String(".."))
            return walked;
        path += QLatin1Char('/') + segment;
        const QFileInfo info(path);
        if (info.isSymLink()) {
            const QString target = info.canonicalFilePath();
            // The added slash keeps a sibling apart: /a/bc is not inside /a.
            if (root.isEmpty() || target.isEmpty() || (target != root && !target.startsWith(root + QLatin1Char('/'))))
                return walked;
            continue;
        }
        if (!info.exists())
            break;
    }
    return std::nullopt;
}

} // namespace FolderLinks
