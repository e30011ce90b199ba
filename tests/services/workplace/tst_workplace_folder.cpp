// The project folder's workplace row and its live form.
#include "services/workplace/workplace.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Covers Workplace::folder against real directories in a temporary folder, and
// Workplace::withLiveFolder against rows built by hand with row(). Both compare exact Russian
// texts, so a changed message in the service has to be changed here too.
class TstWorkplaceFolder : public QObject
{
    Q_OBJECT

    static WorkplaceCheck row(const QString &key, bool ok, const QString &problem = {})
    {
        WorkplaceCheck c;
        c.key = key;
        c.label = key == "folder" ? "Папка проекта" : key;
        c.ok = ok;
        c.problem = problem;
        c.why = key == "folder" ? "агент работает в папке проекта" : "why";
        c.required = true;
        return c;
    }

private Q_SLOTS:
    // Sends QStandardPaths lookups to test locations, so the user's real settings and data stay
    // out of the run.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void folderRow()
    {
        QTemporaryDir tmp;
        const QString plain = tmp.filePath("plain");
        const QString clone = tmp.filePath("clone");
        QDir().mkpath(plain);
        // An empty .git directory is enough to count as a clone here; no git command is run.
        QDir().mkpath(clone + "/.git");

        WorkplaceCheck c = Workplace::folder({});
        QCOMPARE(c.key, QString("folder"));
        QCOMPARE(c.label, QString("Папка проекта"));
        QCOMPARE(c.why, QString("агент работает в папке проекта"));
        QVERIFY(c.required);
        QCOMPARE(c.problem, QString("папка проекта не выбрана"));
        QCOMPARE(c.fix, QString("Вкладка «Файлы» → «Синхронизация»"));
        QCOMPARE(Workplace::folder(tmp.filePath("none")).problem, "папки " + tmp.filePath("none") + " нет");
        QCOMPARE(Workplace::folder(plain).problem,
                 QString("это ещё не клон репозитория — нажмите «Синхронизация» во вкладке «Файлы»"));
        c = Workplace::folder(clone);
        QVERIFY(c.ok);
        QCOMPARE(c.problem, QString());
        QCOMPARE(c.fix, QString());
        // The write check has to clean up after itself: a passing look leaves no probe file in the
        // clone.
        QVERIFY(!QFile::exists(clone + "/.nolva-write-check"));
        // A folder in the probe's place: not writable, and left alone.
        QDir().mkpath(clone + "/.nolva-write-check");
        QCOMPARE(Workplace::folder(clone).problem, QString("в папку нельзя писать"));
        // With false as the second argument the same blocked folder passes, so that form doesn't
        // depend on the folder being writable.
        QVERIFY(Workplace::folder(clone, false).ok);
        QVERIFY(QFileInfo(clone + "/.nolva-write-check").isDir());
    }

    void liveFolder()
    {
        QTemporaryDir tmp;
        const QString clone = tmp.filePath("clone");
        QDir().mkpath(clone + "/.git");
        // The folder row sits between two others, so the checks below can also show that its
        // neighbours keep their place and content.
        const QList<WorkplaceCheck> rows{row("git", true), row("folder", false, "в папку нельзя писать"),
                                         row("platform", false, "нет")};

        // Unwritable at the full check, same folder: the old row stays.
        QList<WorkplaceCheck> live = Workplace::withLiveFolder(rows, clone, clone, false);
        QCOMPARE(live.size(), 3);
        QCOMPARE(live.at(0), rows.at(0));
        QCOMPARE(live.at(2), rows.at(2));
        // The clone exists and has a .git, so this problem can only come from the old row.
        QCOMPARE(live.at(1).problem, QString("в папку нельзя писать"));
        // Another folder now: the fresh row decides.
        live = Workplace::withLiveFolder(rows, clone, tmp.filePath("other"), false);
        // Only the second path exists, so a pass shows that it is the folder looked at now; the
        // third stands for the folder of the earlier check.
        QVERIFY(live.at(1).ok);
        // Another problem before: the fresh row.
        live = Workplace::withLiveFolder({row("folder", false, "папки x нет")}, clone, clone, false);
        QVERIFY(live.at(0).ok);
        // A fresh failure always shows.
        live = Workplace::withLiveFolder({row("folder", true)}, {}, {}, false);
        QCOMPARE(live.at(0).problem, QString("папка проекта не выбрана"));
        // A lane without a folder of its own passes.
        live = Workplace::withLiveFolder(rows, {}, {}, true);
        // The same empty paths failed just above; the last argument alone turns the row into a
        // pass and clears its old problem.
        QVERIFY(live.at(1).ok);
        QCOMPARE(live.at(1).label, QString("Папка проекта"));
        QCOMPARE(live.at(1).problem, QString());
        // No rows are added.
        QVERIFY(Workplace::withLiveFolder({row("git", false)}, clone, clone, false).size() == 1);
    }
};

QTEST_GUILESS_MAIN(TstWorkplaceFolder)
#include "tst_workplace_folder.moc"
