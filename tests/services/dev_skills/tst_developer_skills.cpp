/*
 * Exercises DeveloperSkills against real folders, a real git repository and a local service that
 * plays the account's server. The first tests cover pure rules on text and paths, the next ones
 * listing, saving and removing in a project or the home folder, and the last ones the copy that
 * travels between the home folder and the account. init() gives each run an empty home and project
 * and points HOME at the former; a test that needs git runs "git init" itself. Expected errors are
 * compared by their exact message, which a helper takes from the exception, with an empty string
 * for success.
 */
#include "core/app_settings.h"
#include "core/async.h"
#include "core/state_error.h"
#include "core/test_resets.h"
#include "services/api/api_error.h"
#include "services/dev_skills/developer_skills.h"
#include "support/await.h"
#include "support/file_tree.h"
#include "support/git_fixture.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using git_fixture::must;

namespace {

// Restoring sends a GET here and a backup sends a POST, so a test can set and count the two apart.
const QString route = QStringLiteral("/api/me/developer-skills");

// The name has to equal the folder's slug for save() to accept the text; a test changes the
// description when it needs a different text for the same skill.
QString skillText(const QString &name, const QString &description = QStringLiteral("Когда нужен пример"))
{
    return QStringLiteral("---\nname: %1\ndescription: %2\n---\n\nШаги.\n").arg(name, description);
}

// Writes straight to disk and makes the parent folders first, so a starting state can be planted
// without going through the code under test.
void put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    file_tree::write(path, bytes);
}

// The message of a failed task, or "" when it succeeded.
template<typename T>
QString failure(QCoro::Task<T> task)
{
    // The task runs to its end inside this call. A StateError gives its message(), any other
    // standard exception its what() text.
    try {
        awaitTask(std::move(task));
    } catch (const StateError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// The counterpart of failure() for calls that are no task, such as restore(). Only a StateError is
// turned into text; any other exception leaves the helper.
QString failureOf(const std::function<void()> &step)
{
    try {
        step();
    } catch (const StateError &e) {
        return e.message();
    }
    return {};
}

// Keeps the order of the entries, so comparing the result also checks how a listing is sorted.
QStringList slugsOf(const QList<SkillEntry> &entries)
{
    QStringList slugs;
    for (const SkillEntry &e : entries)
        slugs << e.slug;
    return slugs;
}

// Builds the "files" object of an account copy: the path below the skills folder as key, the
// Base64 of the bytes as value.
QJsonObject copyOf(const QMap<QString, QByteArray> &files)
{
    QJsonObject copy;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        copy.insert(it.key(), QString::fromLatin1(it.value().toBase64()));
    return copy;
}

} // namespace

// Qt Test calls init() and cleanup() around each data row as well, so a row never meets files that
// an earlier row left behind.
class TstDeveloperSkills : public QObject
{
    Q_OBJECT
    std::unique_ptr<git_fixture::IsolatedGit> _git;
    // Held by pointer so that cleanup() can destroy it between runs; destroying a QTemporaryDir
    // deletes its folder.
    std::unique_ptr<QTemporaryDir> _home;
    std::unique_ptr<QTemporaryDir> _project;
    QByteArray _previousHome;

    QString home() const { return _home->path(); }
    QString project() const { return _project->path(); }
    QString globalSkill(const QString &path) const { return home() + "/.agents/skills/" + path; }
    QString projectSkill(const QString &path) const { return project() + "/.agents/skills/" + path; }
    // Each call builds a new object, so what one step hands to the next is found on disk, in git
    // or in the settings.
    DeveloperSkills store() const { return DeveloperSkills(home()); }

private Q_SLOTS:
    void initTestCase()
    {
        // Sends the standard paths of Qt to test locations, away from the settings of the user who
        // runs the tests.
        QStandardPaths::setTestModeEnabled(true);
        // Has to be read here, once, before init() puts a temporary folder in its place.
        _previousHome = qgetenv("HOME");
    }
    void init()
    {
        TestResets::resetAll();
        _git = std::make_unique<git_fixture::IsolatedGit>();
        _home = std::make_unique<QTemporaryDir>();
        _project = std::make_unique<QTemporaryDir>();
        // restoreAccount() and hydrateNewMachine() are static and get no folder, yet the tests
        // look for their files under home(), so HOME must point there before they run.
        qputenv("HOME", home().toUtf8());
    }
    void cleanup()
    {
        // Put back before the temporary home is deleted, so HOME does not name a folder that is
        // gone.
        qputenv("HOME", _previousHome);
        _project.reset();
        _home.reset();
        _git.reset();
    }

    void formatRules_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::newRow("plain") << skillText("my-skill", "Пример") << "my-skill"
                               << "Пример";
        // Blank characters before the first "---" and Windows line ends must not hide the front
        // matter or cling to the values.
        QTest::newRow("crlf, leading blanks") << "  \r\n---\r\nname: a1\r\ndescription: d\r\n---\r\n"
                                              << "a1"
                                              << "d";
        QTest::newRow("single quotes") << "---\nname: 'quoted'\ndescription: \"x\"\n---\n"
                                       << "quoted"
                                       << "x";
        QTest::newRow("upper case name") << "---\nname: MySkill\ndescription: d\n---\n"
                                         << ""
                                         << "d";
        // A name that breaks the rules is passed over and the search goes on, so the later good
        // one counts.
        QTest::newRow("leading dash name, later good one") << "---\nname: -bad\nname: good\ndescription: d\n---\n"
                                                           << "good"
                                                           << "d";
        // The two readers differ here: the name needs a closed front matter, the description does
        // not.
        QTest::newRow("no closing line") << "---\nname: open\ndescription: d\n"
                                         << ""
                                         << "d";
        QTest::newRow("name after front matter") << "---\ndescription: d\n---\nname: late\n"
                                                 << ""
                                                 << "d";
        // The description is found even below the closing line, while a name in that place is
        // ignored, as the row above shows.
        QTest::newRow("description after front matter") << "---\nname: late-desc\n---\ndescription: 'позже'\n"
                                                        << "late-desc"
                                                        << "позже";
        QTest::newRow("draft") << DeveloperSkills::draft() << "my-skill"
                               << "";
        // The value ends with its line: the closing "---" is no description.
        QTest::newRow("empty description line") << "---\nname: e\ndescription:\n---\nbody\n"
                                                << "e"
                                                << "";
    }
    void formatRules()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, name);
        QFETCH(QString, description);
        // value_or() folds "no name" into an empty string, so one text column can cover both
        // outcomes.
        QCOMPARE(DeveloperSkills::nameOf(markdown).value_or(QString()), name);
        QCOMPARE(DeveloperSkills::descriptionOf(markdown), description);
    }

    void paths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("valid");
        QTest::newRow("skill file") << "a/SKILL.md" << true;
        QTest::newRow("nested") << "a/b/c/d.txt" << true;
        QTest::newRow("one part") << "a" << false;
        // The slug counts as a part: "a", the folders 1 to 8 and "f" make ten, and one more folder
        // in the next row makes eleven.
        QTest::newRow("ten parts") << "a/1/2/3/4/5/6/7/8/f" << true;
        QTest::newRow("eleven parts") << "a/1/2/3/4/5/6/7/8/9/f" << false;
        QTest::newRow("dot dot") << "a/../b" << false;
        QTest::newRow("hidden") << "a/.env" << false;
        QTest::newRow("trailing dot") << "a/file." << false;
        QTest::newRow("absolute") << "/a/SKILL.md" << false;
        QTest::newRow("empty part") << "a//SKILL.md" << false;
        QTest::newRow("backslash") << "a/b\\c" << false;
        // A device name is refused with an extension and in lower case too, but only as a whole
        // name: "console" merely begins like one and passes.
        QTest::newRow("device") << "a/NUL.txt" << false;
        QTest::newRow("device com1") << "a/com1" << false;
        QTest::newRow("device-like") << "a/console" << true;
        QTest::newRow("upper slug") << "A/SKILL.md" << false;
        QTest::newRow("81 characters") << "a/" + QString(81, 'x') << false;
        QTest::newRow("space") << "a/my file" << false;
    }
    void paths()
    {
        QFETCH(QString, path);
        QFETCH(bool, valid);
        QCOMPARE(DeveloperSkills::validPath(path), valid);
    }

    // Folders under the root that are no skill are passed over; links on
    // the way fail the listing; a folder outside git fails once a skill is there.
    void listing_data()
    {
        QTest::addColumn<bool>("repository");
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QStringList>("slugs");
        QTest::addColumn<QString>("error");
        QTest::newRow("not skills") << true << "odd" << QStringList{"good"} << "";
        // A link that stands where a skill folder would be is passed over like other odd entries.
        // A link in place of SKILL.md inside a real folder, further down, fails the whole listing.
        QTest::newRow("link folder") << true << "link-folder" << QStringList{"good"} << "";
        QTest::newRow(".agents link") << true << "agents-link" << QStringList{}
                                      << "Не записываю навык через ссылку или обычный файл: .agents";
        QTest::newRow("skills link") << true << "skills-link" << QStringList{}
                                     << "Не записываю навык через ссылку или обычный файл: skills";
        QTest::newRow("SKILL.md link") << true << "file-link" << QStringList{}
                                       << "Нельзя изменить файл навыка: good/SKILL.md";
        QTest::newRow("no repository") << false << "" << QStringList{} << "Папка проекта не является репозиторием Git";
        QTest::newRow("no repository, no skill") << false << "empty" << QStringList{} << "";
    }
    void listing()
    {
        QFETCH(bool, repository);
        QFETCH(QString, plant);
        QFETCH(QStringList, slugs);
        QFETCH(QString, error);
        if (repository)
            must(project(), {"init", "-q"});
        // The outside folder holds a well-formed skill called "good", so code that followed a
        // planted link would list it and fail the row.
        QTemporaryDir outside;
        put(outside.path() + "/skills/good/SKILL.md", skillText("good").toUtf8());
        if (plant == "agents-link") {
            QVERIFY(QFile::link(outside.path(), project() + "/.agents"));
        } else if (plant == "skills-link") {
            QDir().mkpath(project() + "/.agents");
            QVERIFY(QFile::link(outside.path() + "/skills", project() + "/.agents/skills"));
        } else if (plant == "file-link") {
            QDir().mkpath(projectSkill("good"));
            QVERIFY(QFile::link(outside.path() + "/skills/good/SKILL.md", projectSkill("good/SKILL.md")));
        } else if (plant == "empty") {
            // The skills root exists here but its one folder has no SKILL.md, so the listing ends
            // without needing a repository.
            QDir().mkpath(projectSkill("no-file"));
        } else {
            put(projectSkill("good/SKILL.md"), skillText("good").toUtf8());
        }
        // Added beside the good skill: two folder names that are no slug, a folder without
        // SKILL.md and a plain file in the root.
        if (plant == "odd") {
            put(projectSkill("Upper/SKILL.md"), skillText("upper").toUtf8());
            put(projectSkill("under_score/SKILL.md"), skillText("under").toUtf8());
            QDir().mkpath(projectSkill("no-file"));
            put(projectSkill("plain-file"), "x");
        }
        if (plant == "link-folder")
            QVERIFY(QFile::link(outside.path() + "/skills/good", projectSkill("linked")));
        QList<SkillEntry> entries;
        // The closure is a temporary that lives until the end of this full expression. failure()
        // finishes the task within it, so the captured references stay valid. entries is set only
        // on success, which is why rows with an error expect no slugs.
        const QString message = failure([&]() -> QCoro::Task<void> {
            auto listing = store().list(project());
            entries = co_await std::move(listing);
        }());
        QCOMPARE(message, error);
        QCOMPARE(slugsOf(entries), slugs);
    }

    // The scope of each skill of a project, and what saving one does to
    // git's rules.
    void projectScopes()
    {
        must(project(), {"init", "-q"});
        git_fixture::commitFile(project(), ".agents/skills/team/SKILL.md", skillText("team").toUtf8(), "team");
        put(projectSkill("fresh/SKILL.md"), skillText("fresh").toUtf8());
        const DeveloperSkills skills = store();
        // The first save creates the skill and the second one rewrites it, so the second needs
        // overwrite set to true. Two personal saves are what could put the git rule in twice.
        awaitTask(skills.save(project(), "mine", skillText("mine"), SkillScope::Personal, false));
        awaitTask(skills.save(project(), "mine", skillText("mine", "Снова"), SkillScope::Personal, true));
        const QList<SkillEntry> entries = awaitTask(skills.list(project()));
        QCOMPARE(slugsOf(entries), (QStringList{"fresh", "mine", "team"}));
        // "fresh" is neither tracked nor ignored and still counts as shared; "mine" is personal
        // through the exclude rule that its save added.
        QCOMPARE(entries[0].scope, SkillScope::Shared);
        QCOMPARE(entries[1].scope, SkillScope::Personal);
        QCOMPARE(entries[1].markdown, skillText("mine", "Снова"));
        QCOMPARE(entries[2].scope, SkillScope::Shared);
        // Git is asked for the place of the exclude file, in absolute form, so the test does not
        // assume where the repository keeps it.
        const QString exclude = must(project(), {"rev-parse", "--path-format=absolute", "--git-path", "info/exclude"});
        QCOMPARE(QString::fromUtf8(file_tree::read(exclude)).count("/.agents/skills/mine/\n"), 1);
        // Without the exclude rule git would report the new folder as untracked; empty output
        // shows that the rule works and is not just present in the file.
        QCOMPARE(must(project(), {"status", "--porcelain", "--", ".agents/skills/mine"}), QString());
    }

    void saveRefusals_data()
    {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("markdown");
        // The scope travels as an int, a type Qt Test can store and print as it is, and is cast
        // back to SkillScope for the call.
        QTest::addColumn<int>("scope");
        QTest::addColumn<bool>("overwrite");
        QTest::addColumn<QString>("error");
        QTest::newRow("name differs") << "a" << skillText("b") << int(SkillScope::Shared) << false
                                      << "Имя папки и поле name в SKILL.md должны совпадать";
        // Folder and text agree here, but "Upper" is no valid name, so none is read from the text
        // and the comparison fails with the same message as a real mismatch.
        QTest::newRow("no name") << "Upper" << skillText("Upper") << int(SkillScope::Shared) << false
                                 << "Имя папки и поле name в SKILL.md должны совпадать";
        QTest::newRow("exists") << "team" << skillText("team") << int(SkillScope::Shared) << false
                                << "Навык с таким именем уже существует";
        // An exclude rule has no effect on a file git already tracks, so making this skill
        // personal would not hide it.
        QTest::newRow("tracked made personal") << "team" << skillText("team") << int(SkillScope::Personal) << true
                                               << "Навык уже отслеживается Git и не может стать личным";
        // The .gitignore committed below covers this folder. A shared skill there would stay out
        // of commits and is refused, while the personal one in the next row is welcome to be
        // ignored.
        QTest::newRow("ignored shared") << "hidden" << skillText("hidden") << int(SkillScope::Shared) << false
                                        << "Git исключает этот путь. Выберите личный навык или другое имя";
        QTest::newRow("ignored personal")
            << "hidden" << skillText("hidden") << int(SkillScope::Personal) << false << "";
        QTest::newRow("edit tracked") << "team" << skillText("team", "Новое") << int(SkillScope::Shared) << true << "";
    }
    void saveRefusals()
    {
        QFETCH(QString, slug);
        QFETCH(QString, markdown);
        QFETCH(int, scope);
        QFETCH(bool, overwrite);
        QFETCH(QString, error);
        must(project(), {"init", "-q"});
        git_fixture::commitFile(project(), ".agents/skills/team/SKILL.md", skillText("team").toUtf8(), "team");
        git_fixture::commitFile(project(), ".gitignore", ".agents/skills/hidden/\n", "ignore");
        QCOMPARE(failure(store().save(project(), slug, markdown, SkillScope(scope), overwrite)), error);
        // After a refusal no file may have appeared. "team" is left out of that check because the
        // commit above created its file; after a success the text must be on disk unchanged.
        if (error.isEmpty())
            QCOMPARE(QString::fromUtf8(file_tree::read(projectSkill(slug + "/SKILL.md"))), markdown);
        else if (slug != "team")
            QVERIFY(!QFileInfo::exists(projectSkill(slug + "/SKILL.md")));
    }

    // A link or a plain file planted at any level: nothing written through
    // it, the place it points to unchanged, the whole copy refused before
    // its first write.
    void noWriteThroughLinks_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<bool>("plain");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("saveFails");
        // The message names only the last part of the blocked path: "refs" for
        // .agents/skills/s/refs.
        const QString through = "Не записываю навык через ссылку или обычный файл: %1";
        QTest::newRow(".agents") << ".agents" << false << through.arg(".agents") << true;
        QTest::newRow("skills") << ".agents/skills" << false << through.arg("skills") << true;
        QTest::newRow("skill folder") << ".agents/skills/s" << false << through.arg("s") << true;
        QTest::newRow("inner folder") << ".agents/skills/s/refs" << false << through.arg("refs") << false;
        QTest::newRow("file") << ".agents/skills/s/refs/SKILL.md" << false
                              << "Нельзя изменить файл навыка: s/refs/SKILL.md" << false;
        QTest::newRow("plain file as folder") << ".agents/skills" << true << through.arg("skills") << true;
        QTest::newRow("folder as file") << ".agents/skills/s/refs/SKILL.md" << true
                                        << "Нельзя изменить файл навыка: s/refs/SKILL.md" << false;
    }
    void noWriteThroughLinks()
    {
        QFETCH(QString, level);
        QFETCH(bool, plain);
        QFETCH(QString, error);
        QFETCH(bool, saveFails);
        QTemporaryDir outside;
        put(outside.path() + "/SKILL.md", "outside");
        const QString at = home() + "/" + level;
        // Only the parents are created, so the last part of the path stays free for the obstacle.
        QDir().mkpath(QFileInfo(at).absolutePath());
        // "plain" means the wrong kind of entry without a link: a folder where SKILL.md belongs,
        // or a file where a folder belongs.
        if (plain && level.endsWith("SKILL.md"))
            QVERIFY(QDir().mkpath(at));
        else if (plain)
            file_tree::write(at, "plain");
        else
            QVERIFY(QFile::link(level.endsWith("SKILL.md") ? outside.path() + "/SKILL.md" : outside.path(), at));
        // In the rows with a deep obstacle the first file of the copy has a free path. If
        // restore() checked file by file while writing, s/SKILL.md would already be on disk when
        // it failed.
        const QJsonObject copy = copyOf({{"s/SKILL.md", skillText("s").toUtf8()}, {"s/refs/SKILL.md", "new"}});
        // Both modes must refuse: permission to replace local files does not extend to links or
        // entries of the wrong kind.
        QCOMPARE(failureOf([&] { store().restore(copy, true); }), error);
        QCOMPARE(failureOf([&] { store().restore(copy, false); }), error);
        // The check is limited to these rows because, with the skill folder itself a link, this
        // path leads to the outside SKILL.md, which does exist.
        if (!saveFails)
            QVERIFY(!QFileInfo::exists(globalSkill("s/SKILL.md")));
        const QString saved = failure(store().save(QString(), "s", skillText("s"), SkillScope::Global, true));
        QCOMPARE(saved, saveFails ? error : QString());
        QCOMPARE(file_tree::read(outside.path() + "/SKILL.md"), QByteArray("outside"));
        // Hidden entries are listed too, so any extra file left next to the target would be
        // noticed.
        QCOMPARE(QDir(outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                 QStringList{"SKILL.md"});
    }

    // A rewrite through a planted link fails before git's rules change.
    void personalRewriteThroughLinkLeavesGitAlone()
    {
        must(project(), {"init", "-q"});
        QTemporaryDir outside;
        put(outside.path() + "/SKILL.md", "outside");
        QDir().mkpath(projectSkill("mine"));
        QVERIFY(QFile::link(outside.path() + "/SKILL.md", projectSkill("mine/SKILL.md")));
        // overwrite is true, so the refusal comes from the link and not from the skill that
        // already exists.
        QCOMPARE(failure(store().save(project(), "mine", skillText("mine"), SkillScope::Personal, true)),
                 QString("Нельзя изменить файл навыка: mine/SKILL.md"));
        const QString exclude = must(project(), {"rev-parse", "--path-format=absolute", "--git-path", "info/exclude"});
        // The exclude file must not name the skill: the path is checked before the rule is added,
        // otherwise a failed save would leave git ignoring a folder it never wrote.
        QVERIFY(!QString::fromUtf8(file_tree::read(exclude)).contains("/.agents/skills/mine/"));
        QCOMPARE(file_tree::read(outside.path() + "/SKILL.md"), QByteArray("outside"));
    }

    void removing_data()
    {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<int>("scope");
        QTest::addColumn<QString>("error");
        QTest::newRow("shared") << "team" << int(SkillScope::Shared) << "Общий навык удаляется обычным коммитом";
        // The scope in the entry is only a claim. Git is asked again at removal, so a tracked
        // skill passed as personal is refused, and so is the untracked, not ignored one in the
        // next row.
        QTest::newRow("tracked said personal") << "team" << int(SkillScope::Personal) << "Этот навык уже не личный";
        QTest::newRow("not ignored") << "fresh" << int(SkillScope::Personal) << "Этот навык уже не личный";
        QTest::newRow("personal") << "mine" << int(SkillScope::Personal) << "";
    }
    void removing()
    {
        QFETCH(QString, slug);
        QFETCH(int, scope);
        QFETCH(QString, error);
        must(project(), {"init", "-q"});
        git_fixture::commitFile(project(), ".agents/skills/team/SKILL.md", skillText("team").toUtf8(), "team");
        put(projectSkill("fresh/SKILL.md"), skillText("fresh").toUtf8());
        // Made through save(), because only that adds the exclude rule which the last row's
        // removal depends on.
        awaitTask(store().save(project(), "mine", skillText("mine"), SkillScope::Personal, false));
        QTemporaryDir outside;
        put(outside.path() + "/keep.txt", "keep");
        put(projectSkill("mine/refs/a.txt"), "a");
        // The skill to be deleted holds a link to a folder outside. Removal has to delete the link
        // itself; going through it would take keep.txt along.
        QVERIFY(QFile::link(outside.path(), projectSkill("mine/refs/out")));
        QCOMPARE(failure(store().remove(project(), SkillEntry{slug, SkillScope(scope), {}})), error);
        // One comparison for both outcomes: the folder is still there exactly when an error was
        // expected.
        QCOMPARE(QFileInfo::exists(projectSkill(slug)), !error.isEmpty());
        QCOMPARE(file_tree::read(outside.path() + "/keep.txt"), QByteArray("keep"));
    }

    void removeGlobal()
    {
        put(globalSkill("g/SKILL.md"), skillText("g").toUtf8());
        put(globalSkill("g/more/notes.md"), "n");
        awaitTask(store().remove(QString(), SkillEntry{"g", SkillScope::Global, {}}));
        QVERIFY(!QFileInfo::exists(globalSkill("g")));
        // Only the skill's own folder goes; the root that holds all skills stays, even when it is
        // now empty.
        QVERIFY(QFileInfo(globalSkill("")).isDir());
        // An empty home path is reported as an error rather than taken as a folder without skills.
        QCOMPARE(failure(DeveloperSkills(QString()).list(QString())), QString("Не найдена домашняя папка"));
    }

    // The account copy: hidden entries and links left out, the limits of
    // files and bytes, paths outside the rules.
    void snapshotLimits_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("error");
        // Both limits are tested on the last allowed value and the first refused one: 500 and 501
        // files, then 2,000,000 and 2,000,001 bytes.
        QTest::newRow("500 files") << 500 << qint64(2000) << ""
                                   << "";
        QTest::newRow("501 files") << 501 << qint64(2000) << ""
                                   << "Копия больше 2 МБ или 500 файлов";
        QTest::newRow("2,000,000 bytes") << 3 << qint64(2'000'000) << ""
                                         << "";
        QTest::newRow("2,000,001 bytes") << 3 << qint64(2'000'001) << ""
                                         << "Копия больше 2 МБ или 500 файлов";
        // A visible file whose name breaks the path rules stops the whole copy and is named in the
        // message; it is not quietly left out. With one file the size column goes unused.
        QTest::newRow("bad path") << 1 << qint64(0) << "my notes.md"
                                  << "Копия не поддерживает путь big/my notes.md";
    }
    void snapshotLimits()
    {
        QFETCH(int, files);
        QFETCH(qint64, total);
        QFETCH(QString, extra);
        QFETCH(QString, error);
        // SKILL.md is one of the files and its bytes count; the first other
        // file takes what the total leaves, the rest one byte each.
        const QByteArray head = skillText("big").toUtf8();
        put(globalSkill("big/SKILL.md"), head);
        // For 3 files and 2,000,000 bytes, file 1 gets 2,000,000 - head - 1 and file 2 gets 1,
        // which together with SKILL.md is exactly the total.
        for (int i = 1; i < files; ++i)
            put(globalSkill(QStringLiteral("big/f/%1.txt").arg(i)),
                QByteArray(i == 1 ? total - head.size() - (files - 2) : 1, 'x'));
        if (!extra.isEmpty())
            put(globalSkill("big/" + extra), "x");
        // The hidden files and the link are planted in each row. The row with exactly 500 files
        // passes only if they do not count towards the limit.
        put(globalSkill("big/.git/config"), "hidden");
        put(globalSkill("big/.env"), "SECRET=1");
        QTemporaryDir outside;
        put(outside.path() + "/secret", "secret");
        QVERIFY(QFile::link(outside.path() + "/secret", globalSkill("big/linked")));
        QJsonObject copy;
        QCOMPARE(failure([&]() -> QCoro::Task<void> {
                     auto taking = store().snapshot();
                     copy = co_await std::move(taking);
                 }()),
                 error);
        if (error.isEmpty()) {
            QCOMPARE(copy.size(), files);
            // Decoding the value and comparing it with head shows that the copy carries the file's
            // bytes unchanged.
            QCOMPARE(QByteArray::fromBase64(copy.value("big/SKILL.md").toString().toLatin1()), head);
            QVERIFY(!copy.contains("big/.env"));
            QVERIFY(!copy.contains("big/linked"));
        }
    }

    void restoreBadInput_data()
    {
        QTest::addColumn<QJsonObject>("copy");
        QTest::addColumn<QString>("error");
        const QString good = QString::fromLatin1(QByteArray("x").toBase64());
        QJsonObject many;
        for (int i = 0; i < 501; ++i)
            many.insert(QStringLiteral("a/f%1").arg(i), good);
        // SKILL.md comes on top of the numbered files, so the copy breaks the limit on files and
        // no other rule.
        many.insert("a/SKILL.md", good);
        QTest::newRow("501 files") << many << "Копия содержит больше 500 файлов";
        QTest::newRow("dot dot") << QJsonObject{{"a/SKILL.md", good}, {"a/../../x", good}}
                                 << "Копия содержит недопустимый путь навыка";
        QTest::newRow("absolute") << QJsonObject{{"/etc/passwd", good}} << "Копия содержит недопустимый путь навыка";
        // Each path here is well formed. The copy is refused because folder "a" would arrive
        // without its SKILL.md, and it gets the same message as a bad path.
        QTest::newRow("no SKILL.md") << QJsonObject{{"a/notes.md", good}} << "Копия содержит недопустимый путь навыка";
        // A lenient decoder skips characters outside the alphabet and would return empty content,
        // so the text has to be checked strictly.
        QTest::newRow("bad Base64") << QJsonObject{{"a/SKILL.md", "@@@"}}
                                    << "Копия содержит неверный Base64 в файле a/SKILL.md";
        QTest::newRow("not text") << QJsonObject{{"a/SKILL.md", 5}}
                                  << "Копия содержит неверный Base64 в файле a/SKILL.md";
        // Neither file is too large alone; 1,000,000 + 1,000,001 bytes pass the limit by one only
        // when added up.
        QTest::newRow("2,000,001 bytes") << copyOf(
            {{"a/SKILL.md", QByteArray(1'000'000, 'x')}, {"a/b", QByteArray(1'000'001, 'y')}})
                                         << "Копия больше 2 МБ";
    }
    void restoreBadInput()
    {
        QFETCH(QJsonObject, copy);
        QFETCH(QString, error);
        // The local file differs from each copy and replacing is allowed below, so a write made
        // before the whole copy was checked would change it.
        put(globalSkill("a/SKILL.md"), "local");
        QCOMPARE(failureOf([&] { store().restore(copy, true); }), error);
        QCOMPARE(file_tree::read(globalSkill("a/SKILL.md")), QByteArray("local"));
        // The count covers the whole home folder and would also reveal a file written to some
        // other path.
        QCOMPARE(file_tree::files(home()).size(), 1);
    }

    // Skill A differs locally in one file: all of A stays local, B is
    // written whole, nothing local is deleted, no revision is stored; with
    // replace, A takes the copy and the revision and owner are stored.
    void conflictPass()
    {
        StandInService service;
        QVERIFY(service.start());
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "t1"}, {"user_id", "u1"}});
        put(globalSkill("a/SKILL.md"), skillText("a", "Локально").toUtf8());
        put(globalSkill("a/local-only.md"), "mine");
        // Skill "a" has one file that differs locally and one that is new; "b" does not exist
        // locally. This separates a decision per skill from one per file.
        const QMap<QString, QByteArray> files{{"a/SKILL.md", skillText("a").toUtf8()},
                                              {"a/new.md", "new of a"},
                                              {"b/SKILL.md", skillText("b").toUtf8()},
                                              {"b/refs/x.md", "x"}};
        service.answer("GET", route, 200, QJsonObject{{"revision", "r7"}, {"files", copyOf(files)}});
        // The result lists the files that differ, not all that were held back: a/new.md is no
        // conflict, yet it is not written either.
        QCOMPARE(awaitTask(DeveloperSkills::restoreAccount()), QStringList{"a/SKILL.md"});
        QCOMPARE(file_tree::read(globalSkill("a/SKILL.md")), skillText("a", "Локально").toUtf8());
        QVERIFY(!QFileInfo::exists(globalSkill("a/new.md")));
        QCOMPARE(file_tree::read(globalSkill("b/refs/x.md")), QByteArray("x"));
        // Storing r7 now would claim that this computer holds that copy, although "a" still has
        // its local text.
        QCOMPARE(settings->developerSkillsRevision(), QString());
        QCOMPARE(settings->developerSkillsOwner(), QString());

        QCOMPARE(awaitTask(DeveloperSkills::restoreAccount(true)), QStringList());
        QCOMPARE(file_tree::read(globalSkill("a/SKILL.md")), files["a/SKILL.md"]);
        QCOMPARE(file_tree::read(globalSkill("a/new.md")), QByteArray("new of a"));
        // Replacing overwrites the files the copy has and leaves the others alone, so a local-only
        // file stays even in a replaced skill.
        QCOMPARE(file_tree::read(globalSkill("a/local-only.md")), QByteArray("mine"));
        QCOMPARE(settings->developerSkillsRevision(), QString("r7"));
        // The owner is the server address and the user id joined by "|", so the same id on another
        // server is another owner.
        QCOMPARE(settings->developerSkillsOwner(), service.url().toString() + "|u1");
    }

    // An account switch or sign-out while the service answers: nothing is
    // written, nothing stored under the new account.
    void accountSwitchMidRequest_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("other user") << "user";
        QTest::newRow("sign-out") << "token";
    }
    void accountSwitchMidRequest()
    {
        QFETCH(QString, change);
        StandInService service;
        QVERIFY(service.start());
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "t1"}, {"user_id", "u1"}});
        AppSettings *s = settings.settings();
        auto switchAccount = [s, change] {
            if (change == "user")
                detach(s->setUserId("u2"), nullptr, "switch");
            else
                detach(s->setToken(QString()), nullptr, "sign out");
        };
        // The switch is started from inside the handler, so it falls after the request was sent
        // and before its answer is read. The account therefore has to be compared again once the
        // answer is in.
        service.handle("GET", route, [&](const RecordedRequest &) {
            switchAccount();
            return StandInAnswer::json(
                200, QJsonObject{{"revision", "r1"}, {"files", copyOf({{"a/SKILL.md", skillText("a").toUtf8()}})}});
        });
        // An empty list is also what a full restore returns; only the checks below show that the
        // answer was dropped.
        QCOMPARE(awaitTask(DeveloperSkills::restoreAccount(true)), QStringList());
        QVERIFY(!QFileInfo::exists(globalSkill("a")));
        QCOMPARE(s->developerSkillsRevision(), QString());
        QCOMPARE(s->developerSkillsOwner(), QString());

        // The same for a backup: the copy went out, nothing is stored.
        if (change == "user")
            awaitTask(s->setUserId("u1"));
        else
            awaitTask(s->setToken("t1"));
        put(globalSkill("b/SKILL.md"), skillText("b").toUtf8());
        service.handle("POST", route, [&](const RecordedRequest &) {
            switchAccount();
            return StandInAnswer::json(200, QJsonObject{{"revision", "r2"}, {"slug", "skills-u1"}});
        });
        // An empty optional means that no backup was recorded for the current account; a completed
        // one returns the slug from the answer.
        QCOMPARE(awaitTask(store().backup()), std::optional<QString>());
        // One request proves that the backup was stopped by the change during the call and not
        // turned away before sending.
        QCOMPARE(service.requestsTo("POST", route).size(), 1);
        QCOMPARE(s->developerSkillsRevision(), QString());
        QCOMPARE(s->developerSkillsOwner(), QString());
    }

    void backupSendsStoredRevision()
    {
        StandInService service;
        QVERIFY(service.start());
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "t1"}, {"user_id", "u1"}});
        // A backup sends the last revision it knows, here r1, and stores the one from the answer,
        // r2, in its place.
        awaitTask(settings->setDeveloperSkillsRevision("r1"));
        put(globalSkill("b/SKILL.md"), skillText("b").toUtf8());
        service.answer("POST", route, 200, QJsonObject{{"revision", "r2"}, {"slug", "skills-u1"}});
        QCOMPARE(awaitTask(store().backup()), std::optional<QString>("skills-u1"));
        const QJsonObject body = QJsonDocument::fromJson(service.requestsTo("POST", route).first().body).object();
        QCOMPARE(body.value("revision").toString(), QString("r1"));
        QCOMPARE(body.value("files").toObject().keys(), QStringList{"b/SKILL.md"});
        QCOMPARE(settings->developerSkillsRevision(), QString("r2"));
        QCOMPARE(settings->developerSkillsOwner(), service.url().toString() + "|u1");

        // An answer with no files and no revision stands for an account that has no copy yet.
        // restoreAccount() reports this as an error instead of a restore of nothing.
        service.answer("GET", route, 200, QJsonObject{{"files", QJsonObject()}});
        QCOMPARE(failure(DeveloperSkills::restoreAccount()), QString("У этого аккаунта ещё нет копии навыков в Gitea"));
        service.answer("POST", route, 500, QJsonObject{{"detail", "Gitea недоступна"}});
        // Only the presence of a failure is checked, not its wording. What matters is the next
        // line: a failed backup keeps r2, the last revision that was accepted.
        QVERIFY(!failure(store().backup()).isEmpty());
        QCOMPARE(settings->developerSkillsRevision(), QString("r2"));
    }

    // The first restore on a new computer: only for a signed-in account
    // without a stored revision whose computer holds no other account's
    // skills, once per account and run.
    void hydrateNewMachine_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("revision");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("requests");
        QTest::newRow("new computer") << ""
                                      << "" << true << 1;
        // "self" is a placeholder, since the service's address is known only once it runs; the
        // test swaps it for developerSkillsAccount(). Skills of the same account do not stop the
        // restore.
        QTest::newRow("own skills") << "self"
                                    << "" << true << 1;
        QTest::newRow("other account's skills") << "http://other|u9"
                                                << "" << true << 0;
        QTest::newRow("already received") << ""
                                          << "r1" << true << 0;
        QTest::newRow("signed out") << ""
                                    << "" << false << 0;
    }
    void hydrateNewMachine()
    {
        QFETCH(QString, owner);
        QFETCH(QString, revision);
        QFETCH(bool, signedIn);
        QFETCH(int, requests);
        StandInService service;
        QVERIFY(service.start());
        QVariantMap values{{"server_url", service.url().toString()}, {"user_id", "u1"}};
        // Signed out is modelled by leaving the token out; the user id stays, so the id alone must
        // not start a request.
        if (signedIn)
            values.insert("token", "t1");
        TempSettings settings(values);
        if (!owner.isEmpty())
            awaitTask(settings->setDeveloperSkillsOwner(owner == "self" ? settings->developerSkillsAccount() : owner));
        if (!revision.isEmpty())
            awaitTask(settings->setDeveloperSkillsRevision(revision));
        service.answer("GET", route, 200,
                       QJsonObject{{"revision", "r5"}, {"files", copyOf({{"a/SKILL.md", skillText("a").toUtf8()}})}});
        // Called twice on purpose. The expected count is for both calls together, so a second
        // request in the rows with 1 would fail the test.
        awaitTask(DeveloperSkills::hydrateNewMachine());
        awaitTask(DeveloperSkills::hydrateNewMachine());
        QCOMPARE(service.requestsTo("GET", route).size(), requests);
        // The skill file must exist exactly in the rows where a request was due.
        QCOMPARE(QFileInfo::exists(globalSkill("a/SKILL.md")), requests > 0);
        if (requests > 0)
            QCOMPARE(settings->developerSkillsRevision(), QString("r5"));
    }

    void hydrateSwallowsFailures()
    {
        StandInService service;
        QVERIFY(service.start());
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "t1"}, {"user_id", "u1"}});
        // The content is valid Base64 but the path leaves the skills folder, so the answer arrives
        // in good order and the restore itself fails.
        service.answer("GET", route, 200, QJsonObject{{"revision", "r5"}, {"files", QJsonObject{{"../x", "eA=="}}}});
        // An error that escaped would be thrown out of awaitTask() and fail the test, so reaching
        // the next line is part of the check.
        awaitTask(DeveloperSkills::hydrateNewMachine());
        QCOMPARE(service.requestsTo("GET", route).size(), 1);
        // No revision is stored after the failure, so this computer still counts as one that has
        // not received its copy.
        QCOMPARE(settings->developerSkillsRevision(), QString());
        QCOMPARE(file_tree::files(home()), QStringList());
    }
};

QTEST_GUILESS_MAIN(TstDeveloperSkills)
#include "tst_developer_skills.moc"
