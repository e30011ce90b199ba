/*
 * Turns the counters, flags and error texts of a run into one line of Russian text for the user.
 * The fields are tested in a fixed order, and those left at zero, false or empty add nothing.
 */
#include "services/git_sync/sync_outcome.h"

// With pulled set and uploaded at 2, the result is "свежее из репозитория забрано, новых файлов
// загружено: 2".
QString SyncOutcome::message() const
{
    QStringList parts;
    const auto n = [](qsizetype value) { return QString::number(value); };
    if (cloned)
        parts << QStringLiteral("папка проекта склонирована");
    if (!foldedFrom.isEmpty())
        parts << QStringLiteral("папка ") + foldedFrom + QStringLiteral(" приведена к docs: перенесено файлов — ")
                + n(foldedFiles);
    if (pulled)
        parts << QStringLiteral("свежее из репозитория забрано");
    if (!docChanges.isEmpty())
        parts << QStringLiteral("документы обновлены: ") + n(docChanges.size());
    if (!docsError.isEmpty())
        parts << QStringLiteral("документы не сверены: ") + docsError;
    if (rebased)
        parts << QStringLiteral("ваши коммиты перенесены поверх свежего");
    if (movedToStore > 0)
        parts << QStringLiteral("перенесено в служебную папку: ") + n(movedToStore) + QStringLiteral(" файл(ов)");
    if (platformFiles > 0)
        parts << QStringLiteral("файлы платформы обновлены: ") + n(platformFiles);
    // This part and the next exclude each other: work counts as sent only when pushError is empty,
    // otherwise the same commits are reported together with the reason they stayed local.
    if (committed > 0 && pushError.isEmpty())
        parts << QStringLiteral("своя работа отправлена в репозиторий: ") + n(committed) + QStringLiteral(" файл(ов)");
    if (!pushError.isEmpty())
        parts << QStringLiteral("работа закоммичена, но не отправлена: ") + pushError;
    if (uploaded > 0)
        parts << QStringLiteral("новых файлов загружено: ") + n(uploaded);
    if (docsUploaded > 0)
        parts << QStringLiteral("в docs/ для команды загружено: ") + n(docsUploaded);
    if (!uploadErrors.isEmpty())
        parts << QStringLiteral("не загружено: ") + uploadErrors.join(QStringLiteral("; "));
    if (!keptLocal.isEmpty())
        parts << QStringLiteral("ваша версия сохранена рядом: ") + keptLocal.join(QStringLiteral(", "));
    if (parts.isEmpty())
        return QStringLiteral("всё уже синхронизировано");
    return parts.join(QStringLiteral(", "));
}
