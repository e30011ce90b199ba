/*
 * Judges the project folder and turns the verdict into one row of the checks. folder() makes the
 * full test, optionally with a real write, while withLiveFolder() later refreshes that row in an
 * older result without writing. The two are tied by the text of notWritable(), which marks a
 * refusal that only the write test can find.
 */
#include "services/workplace/workplace.h"

#include <QFile>
#include <QFileInfo>

// withLiveFolder() recognises a refused write by comparing a row's problem with this text, so both
// sides must take it from here.
QString Workplace::notWritable()
{
    return QStringLiteral("в папку нельзя писать");
}

// The tests run from the most basic on and the first failure sets the problem, so nothing is
// written unless the folder exists and holds a ".git". That may be a directory or a file; only its
// existence is tested.
WorkplaceCheck Workplace::folder(const QString &folderPath, bool write)
{
    QString problem;
    if (folderPath.isEmpty()) {
        problem = QStringLiteral("папка проекта не выбрана");
    } else if (!QFileInfo(folderPath).isDir()) {
        problem = QStringLiteral("папки ") + folderPath + QStringLiteral(" нет");
    } else if (!QFileInfo::exists(folderPath + QStringLiteral("/.git"))) {
        problem = QStringLiteral("это ещё не клон репозитория — нажмите «Синхронизация» во вкладке «Файлы»");
    } else if (write) {
        const QString probe = folderPath + QStringLiteral("/.nolva-write-check");
        bool ok = false;
        // Something else of that name (a folder, a link) is never touched.
        const QFileInfo existing(probe);
        // exists() follows links and is false for a broken one, hence the separate link test.
        // NewOnly then makes the open fail if the name has been taken in the meantime.
        if (!existing.exists() && !existing.isSymLink()) {
            QFile file(probe);
            if (file.open(QIODevice::NewOnly | QIODevice::WriteOnly) && file.write("ok") == 2 && file.flush()) {
                file.close();
                // Removal is part of the test: a folder where files can be created but not deleted
                // is refused.
                ok = QFile::remove(probe);
            } else if (file.isOpen()) {
                file.close();
                QFile::remove(probe);
            }
        } else if (existing.isFile() && !existing.isSymLink()) {
            QFile file(probe);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write("ok") == 2 && file.flush()) {
                file.close();
                ok = QFile::remove(probe);
            }
        }
        if (!ok)
            problem = notWritable();
    }
    WorkplaceCheck c;
    c.key = QStringLiteral("folder");
    c.label = QStringLiteral("Папка проекта");
    c.ok = problem.isEmpty();
    c.problem = problem;
    c.why = QStringLiteral("агент работает в папке проекта");
    c.fix = problem.isEmpty() ? QString() : QStringLiteral("Вкладка «Файлы» → «Синхронизация»");
    c.required = true;
    return c;
}

QList<WorkplaceCheck> Workplace::withLiveFolder(const QList<WorkplaceCheck> &checks, const QString &folderPath,
                                                const QString &checkedFolder, bool assumeReady)
{
    // Without the write test this row can pass for a folder that an earlier check found
    // unwritable; the branches below account for that.
    const WorkplaceCheck fresh = folder(folderPath, false);
    QList<WorkplaceCheck> out;
    out.reserve(checks.size());
    for (const WorkplaceCheck &row : checks) {
        if (row.key != QLatin1String("folder")) {
            out << row;
        } else if (assumeReady) {
            WorkplaceCheck c;
            c.key = row.key;
            c.label = row.label;
            c.why = row.why;
            c.ok = true;
            c.required = true;
            out << c;
        } else if (!fresh.ok || row.ok) {
            out << fresh;
        } else if (row.problem == notWritable() && checkedFolder == folderPath) {
            // The earlier refusal stands while the folder is the same. If /a was refused and /b is
            // now chosen, the fresh row is used instead.
            out << row;
        } else {
            out << fresh;
        }
    }
    return out;
}
