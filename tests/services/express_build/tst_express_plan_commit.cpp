// The local commit of the checked plan on real repositories: a new commit
// of the plan alone (other staged and unstaged changes kept as they were),
// HEAD reused, pinned commits, the branch check, the documents layout's
// marker, conflicts and a busy index, and the advice chosen on git's output.
#include "core/shell_env.h"
#include "core/test_resets.h"
#include "services/express_build/express_git.h"
#include "services/express_build/express_plan_commit.h"
#include "services/express_common/express_paths.h"
#include "support/await.h"
#include "support/express_stand_in.h"
#include "support/git_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using ExpressStandIn::writeFile;

// The heading's number 3 matches the version number that save() passes along. The text ends in a
// single LF, which the trailing-blank row of planTextsCompare relies on.
const QByteArray kPlan = "## Версия 3\n\n1. [ ] Каталог\n   - проверка: `npm test`\n";

QString changedMessage()
{
    return QStringLiteral("План изменился во время сохранения. Проверьте его на этапе «План» и нажмите «Начать "
                          "сборку» снова.");
}

// The four rejected pin forms in pinnedCommits share this one text, so the message tells that a
// pin was refused but not which condition refused it.
QString pinnedMessage()
{
    return QStringLiteral("Для этой попытки уже закреплён другой план или коммит. Верните закреплённый план в папку "
                          "сборки либо внесите изменения через уточнение Экспресса.");
}

} // namespace

// Every test starts from a repository whose branch "local" holds a single commit. Commit counts
// are therefore absolute: 1 means that nothing was saved, 2 that one commit was added.
class TestExpressPlanCommit : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Lives from init() to cleanup(), so each test function and each data row runs git under a
    // fresh instance.
    std::unique_ptr<git_fixture::IsolatedGit> _git;

    QString folder() const { return _dir.path() + QStringLiteral("/shop"); }
    // Asked from ExpressPaths on each call, not stored, because the place of the plan depends on
    // the folder's layout. The documents test spells its own path out instead.
    QString planFile() const { return ExpressPaths::path(folder(), QStringLiteral("PLAN.md")); }
    QString head() const { return git_fixture::must(folder(), {"rev-parse", "HEAD"}); }
    // Counts what is reachable from HEAD, so the result depends on the branch checked out at that
    // moment.
    int commits() const { return git_fixture::must(folder(), {"rev-list", "--count", "HEAD"}).toInt(); }

    // The error text of a save, or "" when it returned a commit (kept in `made`).
    QString save(const QString &branch, const QString &pinned, const QByteArray &plan, QString *made = nullptr)
    {
        // A refusal arrives as an exception thrown out of awaitTask. Turning it into text lets a
        // test compare success and failure with one QCOMPARE; an exception of another type is not
        // caught here.
        try {
            const QString commit = awaitTask(ExpressPlanCommit::save(folder(), QStringLiteral("anna@example.com"),
                                                                     branch, pinned, QString::fromUtf8(plan), 3));
            // Written on success only. After a refusal the caller's string keeps its earlier
            // value.
            if (made)
                *made = commit;
            // A null QString compares equal to an empty one, so rows that expect "" and tests that
            // expect QString() both accept this.
            return {};
        } catch (const ExpressPlanCommitError &error) {
            return error.message();
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Must come before anything looks up a standard location, so that the tests use Qt's test
        // directories and leave the user's own settings and data alone.
        QStandardPaths::setTestModeEnabled(true);
        awaitTask(ShellEnv::path());
    }

    void init()
    {
        // Created before the first git command of the test, since the commands below already have
        // to run under it.
        _git = std::make_unique<git_fixture::IsolatedGit>();
        // _dir lives as long as the test object, so the repository of the previous row would still
        // be here, with its commits, lock file and branches.
        QDir(folder()).removeRecursively();
        QVERIFY(QDir().mkpath(folder()));
        // The branch is named explicitly because the tests pass "local" to save(). Without -b the
        // name would come from git's configuration.
        git_fixture::must(folder(), {"init", "-q", "-b", "local"});
        // save() needs an existing HEAD; the "no commit" row shows the refusal without one.
        git_fixture::commitFile(folder(), "README.md", "магазин\n", "Начало");
    }

    // Qt Test calls this after a failed test too, so the isolation does not leak into the next
    // one.
    void cleanup() { _git.reset(); }

    void newCommitHoldsOnlyThePlan()
    {
        // The plan is a new, untracked file at this point. save() has to get it into the commit
        // without a prior "git add".
        writeFile(planFile(), kPlan);
        // Another change staged and one unstaged: both stay as they were.
        writeFile(folder() + "/staged.txt", "готово\n");
        git_fixture::must(folder(), {"add", "staged.txt"});
        writeFile(folder() + "/README.md", "магазин и склад\n");
        const QString before = head();
        QString made;
        // An empty pin means that no commit has been fixed yet, so save() is free to make one.
        QCOMPARE(save("local", {}, kPlan, &made), QString());
        QCOMPARE(made, head());
        QVERIFY(made != before);
        // Subject, author name and author e-mail in one line. The v3 comes from the version
        // argument and the e-mail from the user argument of save().
        QCOMPARE(git_fixture::must(folder(), {"log", "-1", "--format=%s|%an|%ae"}),
                 QStringLiteral("Сохранить план v3|Nolva Helper|anna@example.com"));
        // With an empty format, git prints just the paths of the commit. If staged.txt had slipped
        // in, there would be a second line and the comparison would fail.
        QCOMPARE(git_fixture::must(folder(), {"show", "--name-only", "--format=", "HEAD"}),
                 QStringLiteral(".nolva/express/PLAN.md"));
        // The raw output is used because the leading blank in " M README.md" carries meaning: the
        // index column is empty and the work tree column says modified. "A " followed by a blank
        // means staged and unchanged since.
        const QString state = QString::fromUtf8(git_fixture::git(folder(), {"status", "--porcelain"}).out);
        QVERIFY2(state.contains("A  staged.txt"), qPrintable(state));
        QVERIFY2(state.contains(" M README.md"), qPrintable(state));

        // A second approval after a restart: HEAD already holds the plan.
        QCOMPARE(save("local", {}, kPlan, &made), QString());
        QCOMPARE(made, head());
        // The first commit and one plan commit. The second save() returned HEAD and added nothing.
        QCOMPARE(commits(), 2);
    }

    void planTextsCompare_data()
    {
        QTest::addColumn<QByteArray>("onDisk");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("saved");
        // replace() changes the array in place, so it works on a copy and kPlan stays as it is for
        // the other rows.
        QTest::newRow("CR LF file, LF text") << QByteArray(kPlan).replace("\n", "\r\n") << kPlan << true;
        QTest::newRow("LF file, CR LF text") << kPlan << QByteArray(kPlan).replace("\n", "\r\n") << true;
        QTest::newRow("edited since the check") << kPlan + "2. [ ] Корзина\n" << kPlan << false;
        // Line endings are the one difference that is forgiven. kPlan already ends in LF, and a
        // second LF makes an extra empty line, which counts as an edit.
        QTest::newRow("trailing blank differs") << kPlan + "\n" << kPlan << false;
    }

    void planTextsCompare()
    {
        QFETCH(QByteArray, onDisk);
        QFETCH(QByteArray, text);
        QFETCH(bool, saved);
        // The file stands for what would be committed, the text given to save() for what was
        // checked. The two have to agree before a commit is made.
        writeFile(planFile(), onDisk);
        QCOMPARE(save("local", {}, text), saved ? QString() : changedMessage());
        QCOMPARE(commits(), saved ? 2 : 1);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("branch");
        QTest::addColumn<QString>("message");
        QTest::newRow("no plan file") << "no-plan"
                                      << "local"
                                      << "Не найден PLAN.md. Вернитесь к этапу «План» и подготовьте план версии.";
        QTest::newRow("no commit") << "no-commit"
                                   << "local"
                                   << "В папке нет рабочего коммита Git. Откройте «Файлы», подключите репозиторий "
                                      "проекта и повторите запуск.";
        QTest::newRow("detached HEAD") << "detached"
                                       << "local"
                                       << "Сборка публикуется в ветку local. Текущая ветка: не выбрана. Сохраните "
                                          "план, затем откройте рабочую ветку local в разделе «Файлы» и повторите "
                                          "запуск.";
        QTest::newRow("another branch") << "other-branch"
                                        << "local"
                                        << "Сборка публикуется в ветку local. Текущая ветка: feature. Сохраните план, "
                                           "затем откройте рабочую ветку local в разделе «Файлы» и повторите запуск.";
        // An empty branch name switches the branch check off, so a detached HEAD is accepted. The
        // empty message marks this as the one row that succeeds.
        QTest::newRow("detached HEAD, no branch asked") << "detached"
                                                        << ""
                                                        << "";
        QTest::newRow("unmerged path")
            << "conflict"
            << "local"
            << "В папке есть конфликт Git. Разрешите конфликт в «Файлах» и повторите запуск.";
    }

    void refusals()
    {
        QFETCH(QString, setup);
        QFETCH(QString, branch);
        QFETCH(QString, message);
        // Written for all rows first, so that each setup below breaks exactly one condition and
        // the expected message cannot come from a missing plan.
        writeFile(planFile(), kPlan);
        if (setup == "no-plan") {
            QFile::remove(planFile());
        } else if (setup == "no-commit") {
            // Deleting .git and running init again gives a branch without commits: the repository
            // is there, but HEAD does not resolve.
            QDir(folder() + "/.git").removeRecursively();
            git_fixture::must(folder(), {"init", "-q", "-b", "local"});
        } else if (setup == "detached") {
            git_fixture::must(folder(), {"checkout", "-q", "--detach"});
        } else if (setup == "other-branch") {
            // The untracked plan survives the switch of branch, so the branch name alone is what
            // differs.
            git_fixture::must(folder(), {"checkout", "-q", "-b", "feature"});
        } else if (setup == "conflict") {
            // Both branches change the same line of README.md from a common base, which git cannot
            // merge by itself.
            git_fixture::must(folder(), {"checkout", "-q", "-b", "side"});
            git_fixture::commitFile(folder(), "README.md", "сторона\n", "Сторона");
            git_fixture::must(folder(), {"checkout", "-q", "local"});
            git_fixture::commitFile(folder(), "README.md", "основа\n", "Основа");
            // The merge is expected to fail, so git() is used and the failure checked. HEAD stays
            // on "local", which means the branch check passes and the unmerged path is what stops
            // the save.
            QVERIFY(!git_fixture::git(folder(), {"merge", "-q", "side"}).ok());
        }
        // Read with git() because this command fails in the "no commit" row, where there is no
        // HEAD to resolve. The two readings just have to agree.
        const QString before = git_fixture::git(folder(), {"rev-parse", "HEAD"}).text();
        QCOMPARE(save(branch, {}, kPlan), message);
        // A refusal must leave HEAD where it was. The accepted row is left out because it does add
        // a commit.
        if (!message.isEmpty())
            QCOMPARE(git_fixture::git(folder(), {"rev-parse", "HEAD"}).text(), before);
    }

    void pinnedCommits_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the plan commit itself") << "same" << true;
        // Git itself would resolve the same digits in capitals. The pin is held to the exact
        // lower-case spelling.
        QTest::newRow("upper-case digits") << "upper" << false;
        QTest::newRow("short form") << "short" << false;
        QTest::newRow("not in HEAD's history") << "elsewhere" << false;
        QTest::newRow("holds another plan") << "other-plan" << false;
    }

    void pinnedCommits()
    {
        QFETCH(QString, form);
        QFETCH(bool, accepted);
        writeFile(planFile(), kPlan);
        QString planCommit;
        QCOMPARE(save("local", {}, kPlan, &planCommit), QString());
        // Puts a work commit on top, so HEAD and the plan commit differ. The accepted row can then
        // show that save() returns the pinned commit and not HEAD.
        git_fixture::commitFile(folder(), "src/app.js", "//\n", "Работа");
        QString pinned = planCommit;
        if (form == "upper") {
            pinned = planCommit.toUpper();
        } else if (form == "short") {
            pinned = planCommit.left(12);
        } else if (form == "elsewhere") {
            // An orphan branch has no parent. Its commit holds the very same plan text but is not
            // an ancestor of "local", so history alone is the reason for the refusal.
            git_fixture::must(folder(), {"checkout", "-q", "--orphan", "stray"});
            git_fixture::commitFile(folder(), ".nolva/express/PLAN.md", kPlan, "Чужой план");
            pinned = head();
            git_fixture::must(folder(), {"checkout", "-q", "-f", "local"});
        } else if (form == "other-plan") {
            // The commit without parents is the one from init(). It is in HEAD's history but was
            // made before the plan existed.
            pinned = git_fixture::must(folder(), {"rev-list", "--max-parents=0", "HEAD"});
        }
        // Counted after the setup has returned to "local": start, plan and work make 3 for each
        // form. A pinned save adds no commit, accepted or not.
        const int before = commits();
        QString made;
        QCOMPARE(save("local", pinned, kPlan, &made), accepted ? QString() : pinnedMessage());
        if (accepted)
            QCOMPARE(made, planCommit);
        QCOMPARE(commits(), before);
    }

    void documentsLayoutAddsItsMarker()
    {
        writeFile(folder() + "/docs/express/PLAN.md", kPlan);
        // Commits the plan before the marker exists, so that afterwards the marker is the only
        // thing HEAD lacks.
        git_fixture::commitAll(folder(), "План в документах");
        writeFile(folder() + "/docs/express/.layout", "");
        QVERIFY(ExpressPaths::usesDocs(folder()));
        QCOMPARE(ExpressPlanCommit::pathIn(folder()), QStringLiteral("docs/express/PLAN.md"));
        QString made;
        QCOMPARE(save("local", {}, kPlan, &made), QString());
        QCOMPARE(commits(), 3);
        const QString files = git_fixture::must(folder(), {"show", "--name-only", "--format=", "HEAD"});
        // The plan in HEAD is already the right one, so the third commit contains the empty marker
        // and nothing else. Matching plan text alone is not enough to reuse HEAD in this layout.
        QCOMPARE(files, QStringLiteral("docs/express/.layout"));
        // With the marker in HEAD the same plan is HEAD.
        QCOMPARE(save("local", {}, kPlan, &made), QString());
        QCOMPARE(commits(), 3);
    }

    void busyIndexGivesItsAdvice()
    {
        writeFile(planFile(), kPlan);
        // Git creates this file exclusively before it writes the index and gives up if it already
        // exists, so an empty file is enough to imitate a running operation.
        writeFile(folder() + "/.git/index.lock", "");
        const QString message = save("local", {}, kPlan);
        // Only the start is compared, as the text after the line break is git's own wording.
        QVERIFY2(message.startsWith("Не удалось создать локальный коммит плана. Дождитесь завершения другой операции "
                                    "Git в этой папке. Повторите запуск.\n"),
                 qPrintable(message));
        QCOMPARE(commits(), 1);
    }

    void russianUserGetsTheAdvice()
    {
        // Git translates its messages by locale, while the advice is chosen by words in them. The
        // English line expected below shows that the output is read untranslated even for this
        // user.
        git_fixture::RussianUser russian;
        if (!russian.ready())
            QSKIP("a Russian locale could not be made here");
        writeFile(planFile(), kPlan);
        // "git add" refuses a path that an ignore rule covers, and .git/info/exclude counts just
        // like .gitignore.
        writeFile(folder() + "/.git/info/exclude", ".nolva/express/PLAN.md\n");
        const QString message = save("local", {}, kPlan);
        QVERIFY2(message.startsWith("Не удалось создать локальный коммит плана. Уберите правило, которое исключает "
                                    ".nolva/express/PLAN.md, из .gitignore или настроек Git. Повторите запуск.\n"
                                    "The following paths are ignored"),
                 qPrintable(message));
        QCOMPARE(commits(), 1);
    }

    void adviceFollowsGitsOutput_data()
    {
        QTest::addColumn<QString>("errors");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("message");
        // Each expected message is this start, the advice, the end, and then a line break with
        // git's first line if there is one.
        const QString start = QStringLiteral("Не удалось создать локальный коммит плана. ");
        const QString end = QStringLiteral(" Повторите запуск.");
        // The second line, "more", must not appear in the message.
        QTest::newRow("permission") << "error: Permission denied\nmore"
                                    << ""
                                    << start + "Проверьте, что Helper может писать в папку проекта и в её .git." + end
                + "\nerror: Permission denied";
        QTest::newRow("not permitted") << "fatal: Operation not permitted"
                                       << ""
                                       << start + "Проверьте, что Helper может писать в папку проекта и в её .git."
                + end + "\nfatal: Operation not permitted";
        QTest::newRow("index lock") << "fatal: Unable to create '.git/index.lock': File exists."
                                    << ""
                                    << start + "Дождитесь завершения другой операции Git в этой папке." + end
                + "\nfatal: Unable to create '.git/index.lock': File exists.";
        // Nothing in the error output here, so both the advice and the quoted line have to come
        // from standard output.
        QTest::newRow("ignored") << ""
                                 << "The following paths are ignored by one of your .gitignore files:"
                                 << start
                + "Уберите правило, которое исключает .nolva/express/PLAN.md, из .gitignore "
                  "или настроек Git."
                + end + "\nThe following paths are ignored by one of your .gitignore files:";
        QTest::newRow("rebase") << "You are in the middle of a REBASE"
                                << ""
                                << start + "Завершите текущую операцию Git в папке проекта." + end
                + "\nYou are in the middle of a REBASE";
        // The line matches two kinds of advice. Waiting for another operation would not help when
        // the lock cannot be written, so the permission advice has to win.
        QTest::newRow("permission wins over lock") << "index.lock: Permission denied"
                                                   << ""
                                                   << start
                + "Проверьте, что Helper может писать в папку проекта и в её "
                  ".git."
                + end + "\nindex.lock: Permission denied";
        // Without output there is no quoted line, and the message ends without a line break.
        QTest::newRow("anything else, no output") << ""
                                                  << "" << start + "Проверьте состояние Git в разделе «Файлы»." + end;
    }

    void adviceFollowsGitsOutput()
    {
        QFETCH(QString, errors);
        QFETCH(QString, out);
        QFETCH(QString, message);
        // Filled by hand, so no repository takes part: errors holds the full text and err its
        // first line. From "error: Permission denied\nmore" err becomes "error: Permission
        // denied".
        ExpressGitResult result;
        result.errors = errors;
        result.err = errors.section(u'\n', 0, 0);
        result.out = out;
        QCOMPARE(ExpressPlanCommit::_failure(result).message(), message);
    }
};

QTEST_MAIN(TestExpressPlanCommit)
#include "tst_express_plan_commit.moc"
