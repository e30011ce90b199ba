#include "core/app_settings.h"
#include "core/async.h"
#include "core/method_channel.h"
#include "core/native_picker.h"
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/dev_skills/developer_skills.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/file_tree.h"
#include "support/git_fixture.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/settings/settings_views.h"

#include <QComboBox>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <sys/stat.h>

using git_fixture::must;

namespace {

// Shared by both directions: restore reads the copy with GET, backup sends it with POST.
const QString route = QStringLiteral("/api/me/developer-skills");

// Builds a complete SKILL.md, so tests can write it, type it into the editor and later compare it
// exactly. The front matter name matters most: skillText("mine") is what makes the dialog show a
// row called skills.row.mine.
QString skillText(const QString &name, const QString &description = QStringLiteral("Когда нужен пример"))
{
    return QStringLiteral("---\nname: %1\ndescription: %2\n---\n\nШаги.\n").arg(name, description);
}

// Creates the parent folders first, because a fresh temporary home has no .agents/skills tree yet.
void put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    file_tree::write(path, bytes);
}

// Searches the whole subtree by object name and gives null for a null parent or an unknown name.
// Tests use that null to prove a widget is absent; calls that dereference the result rely on the
// widget being there.
template<typename W>
W *child(QWidget *parent, const QString &name)
{
    return parent ? parent->findChild<W *>(name) : nullptr;
}

// Plays the host side of the native file picker, so no system dialog opens. The path is captured
// by value because the handler runs after this function has returned. Call it before clicking
// import.
void answerPicker(const QString &path)
{
    MethodChannel(NativePicker::channelName, MethodChannel::Host)
        .setMethodCallHandler([path](const MethodCall &call, const MethodReply &reply) {
            if (call.method != "pickFile")
                reply.notImplemented();
            else
                reply.success(path);
        });
}

} // namespace

// HOME belongs to the whole process and is changed for every test, so these tests can't run side
// by side in one process.
class TstDeveloperSkillsDialog : public QObject
{
    Q_OBJECT
    std::unique_ptr<git_fixture::IsolatedGit> _git;
    std::unique_ptr<QTemporaryDir> _home;
    std::unique_ptr<QTemporaryDir> _project;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<QWidget> _window;
    // HOME as it was before the first init() replaced it; cleanup() puts it back after each test.
    QByteArray _previousHome;

    // An empty argument gives the skills folder itself with a trailing slash; "g/SKILL.md" gives
    // <home>/.agents/skills/g/SKILL.md.
    QString globalSkill(const QString &path) const { return _home->path() + "/.agents/skills/" + path; }
    QString projectSkill(const QString &path) const { return _project->path() + "/.agents/skills/" + path; }

    // Opens the dialog as a screen does, through the views port, and waits
    // for its first listing.
    QDialog *open(const QString &projectDir = {})
    {
        // The task is detached, not awaited, so that the test can go on to find the dialog and
        // operate it.
        detach(Ports::get<SettingsNoticesViews>()->showDeveloperSkills(_window.get(), projectDir), nullptr,
               "skills dialog");
        QDialog *dialog = openDialog("skills.dialog");
        // Null is passed on to the caller, whose QVERIFY then fails the test; idle() would
        // dereference it.
        if (dialog)
            idle(dialog);
        return dialog;
    }
    // Takes a hidden progress bar as the sign that the running operation has ended. The result is
    // false if that doesn't happen in time, so tests wrap it in QVERIFY where it matters.
    static bool idle(QDialog *dialog)
    {
        return spinUntil([dialog] { return !child<QProgressBar>(dialog, "skills.progress")->isVisibleTo(dialog); });
    }
    static QString message(QDialog *dialog) { return child<QLabel>(dialog, "skills.message")->text(); }
    // A missing widget counts as not visible, so a negated check passes both for a hidden button
    // and for one that was not created. Use !child() where absence itself is the point.
    static bool visible(QDialog *dialog, const QString &name)
    {
        QWidget *w = child<QWidget>(dialog, name);
        return w && w->isVisibleTo(dialog);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Sends QStandardPaths to its test locations, away from the user's own data.
        QStandardPaths::setTestModeEnabled(true);
        _previousHome = qgetenv("HOME");
    }
    void init()
    {
        // Process-wide state is reset before anything is built, so the port and settings set up
        // below aren't wiped again.
        TestResets::resetAll();
        _git = std::make_unique<git_fixture::IsolatedGit>();
        _home = std::make_unique<QTemporaryDir>();
        _project = std::make_unique<QTemporaryDir>();
        // Must precede open(), as the global skills are looked up under this folder.
        qputenv("HOME", _home->path().toUtf8());
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // Needs the service already started, since its address goes into server_url. The token
        // makes signed in the default; tests of the signed-out state clear it themselves.
        _settings = std::make_unique<TempSettings>(
            QVariantMap{{"server_url", _service->url().toString()}, {"token", "t1"}, {"user_id", "u1"}});
        // open() fetches the views through this port, so it has to be installed first.
        Ports::install<SettingsNoticesViews>(std::make_unique<SettingsViews>());
        _window = std::make_unique<QWidget>();
        _window->resize(900, 700);
        _window->show();
    }
    void cleanup()
    {
        // The window goes before the settings and the service that its screens use, and HOME is
        // restored before the temporary folder it named is deleted.
        _window.reset();
        _settings.reset();
        _service.reset();
        qputenv("HOME", _previousHome);
        _project.reset();
        _home.reset();
        _git.reset();
    }

    // From the settings panel: global skills, no view switch; the account's
    // buttons follow the sign-in while the dialog is open.
    void globalViewFollowsSignIn()
    {
        // Signs out before opening, so the first rendering is already the one without an account.
        awaitTask(_settings->settings()->setToken(QString()));
        QDialog *dialog = open();
        QVERIFY(dialog);
        QVERIFY(!child<QWidget>(dialog, "skills.view.project"));
        QVERIFY(!visible(dialog, "skills.backup"));
        QVERIFY(!visible(dialog, "skills.restore"));
        QVERIFY(visible(dialog, "skills.empty"));
        QCOMPARE(child<QLabel>(dialog, "skills.empty")->text(),
                 QString("Здесь появятся ваши локальные навыки. Создайте свой или импортируйте SKILL.md."));
        // globalSkill("") ends in a slash and the label doesn't, so the last character is cut off.
        QCOMPARE(child<QLabel>(dialog, "skills.folder")->text(), globalSkill("").chopped(1));
        // The dialog isn't reopened here: the token change alone has to bring the buttons back.
        awaitTask(_settings->settings()->setToken("t2"));
        QVERIFY(visible(dialog, "skills.backup"));
        QVERIFY(visible(dialog, "skills.restore"));
        awaitTask(_settings->settings()->setToken(QString()));
        QVERIFY(!visible(dialog, "skills.backup"));
        child<QPushButton>(dialog, "skills.close")->click();
        QVERIFY(spinUntil([] { return !openDialog("skills.dialog", 0); }));
    }

    // In a project: a new skill is personal by default; editing keeps the
    // scope and refuses a new name; a shared skill has no bin; deleting a
    // personal one asks first.
    void projectSkills()
    {
        // The skill is committed to a real repository, which makes it a shared one: its row is
        // listed but has no remove button.
        must(_project->path(), {"init", "-q"});
        git_fixture::commitFile(_project->path(), ".agents/skills/team/SKILL.md", skillText("team").toUtf8(), "team");
        QDialog *dialog = open(_project->path());
        QVERIFY(dialog);
        QVERIFY(child<QPushButton>(dialog, "skills.view.project")->isChecked());
        // The user is still signed in with t1, so it is the project view that hides the button.
        QVERIFY(!visible(dialog, "skills.backup"));
        QVERIFY(visible(dialog, "skills.row.team"));
        QVERIFY(!visible(dialog, "skills.remove.team"));

        child<QPushButton>(dialog, "skills.new")->click();
        QDialog *editor = openDialog("skills.editor");
        QVERIFY(editor);
        QCOMPARE(child<QComboBox>(editor, "skills.editor.scope")->currentText(),
                 QString("Только мне на этом компьютере"));
        QCOMPARE(child<QPlainTextEdit>(editor, "skills.editor.text")->toPlainText(), DeveloperSkills::draft());
        // The untouched draft is refused: the editor stays open and shows an error.
        child<QPushButton>(editor, "skills.editor.save")->click();
        QVERIFY(visible(editor, "skills.editor.error"));
        child<QPlainTextEdit>(editor, "skills.editor.text")->setPlainText(skillText("mine"));
        // The dialog behind renders again (a sign-out) while the user types.
        awaitTask(_settings->settings()->setToken(QString()));
        // setPlainText() leaves the cursor at the start; without this move the typed x would land
        // before the front matter and the comparison below would fail.
        child<QPlainTextEdit>(editor, "skills.editor.text")->moveCursor(QTextCursor::End);
        QTest::keyClicks(child<QPlainTextEdit>(editor, "skills.editor.text"), "x");
        QCOMPARE(child<QPlainTextEdit>(editor, "skills.editor.text")->toPlainText(), skillText("mine") + "x");
        // The rendering behind must not close or replace the editor, or the typed text would be
        // lost.
        QVERIFY(openDialog("skills.editor", 0) == editor);
        child<QPushButton>(editor, "skills.editor.save")->click();
        QVERIFY(spinUntil([dialog] { return visible(dialog, "skills.row.mine"); }));
        QVERIFY(idle(dialog));
        QCOMPARE(message(dialog), QString());
        // Reads the row's last label, whose first line names the scope as personal and kept out of
        // Git. Adding another label after it in the row would break this check.
        QVERIFY(child<QWidget>(dialog, "skills.row.mine")
                    ->findChildren<QLabel *>()
                    .last()
                    ->text()
                    .startsWith("Личный · не попадёт в Git\n"));
        QVERIFY(visible(dialog, "skills.remove.mine"));

        child<QPushButton>(dialog, "skills.row.mine")->click();
        editor = openDialog("skills.editor");
        QVERIFY(editor);
        QVERIFY(!child<QComboBox>(editor, "skills.editor.scope"));
        // Changes the name in the front matter, which editing refuses; the next attempt keeps the
        // name, changes only the description and is saved.
        child<QPlainTextEdit>(editor, "skills.editor.text")->setPlainText(skillText("renamed"));
        child<QPushButton>(editor, "skills.editor.save")->click();
        QVERIFY(visible(editor, "skills.editor.error"));
        child<QPlainTextEdit>(editor, "skills.editor.text")->setPlainText(skillText("mine", "Другое"));
        child<QPushButton>(editor, "skills.editor.save")->click();
        QVERIFY(spinUntil([this] { return file_tree::read(projectSkill("mine/SKILL.md")).contains("Другое"); }));
        // The file can be on disk before the dialog has finished, so wait before clicking in it
        // again.
        QVERIFY(idle(dialog));

        child<QToolButton>(dialog, "skills.remove.mine")->click();
        QDialog *question = openDialog("skills.confirm");
        QVERIFY(question);
        QCOMPARE(question->windowTitle(), QString("Удалить mine?"));
        QVERIFY(answerDialog("skills.confirm", "skills.confirm.confirm"));
        QVERIFY(spinUntil([this] { return !QFileInfo::exists(projectSkill("mine")); }));
        // Polled separately from the folder, as the row goes away only when the dialog lists
        // again.
        QVERIFY(spinUntil([dialog] { return !child<QWidget>(dialog, "skills.row.mine"); }));

        // The switch to the global view lists the home folder's skills.
        put(globalSkill("g/SKILL.md"), skillText("g").toUtf8());
        // The sign-out earlier in this test would keep the backup button hidden in the global view
        // too.
        awaitTask(_settings->settings()->setToken("t1"));
        child<QPushButton>(dialog, "skills.view.global")->click();
        QVERIFY(spinUntil([dialog] { return visible(dialog, "skills.row.g"); }));
        QVERIFY(spinUntil([dialog] { return !child<QWidget>(dialog, "skills.row.team"); }));
        QVERIFY(visible(dialog, "skills.backup"));
        dialog->close();
    }

    // Imports: a regular file of at most 200,000 bytes opens the editor;
    // a larger one or a FIFO shows its error and opens none.
    void importing_data()
    {
        // An empty error marks the row that must succeed. The %1 stands for the file's path, known
        // only once the temporary folder exists.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("good") << "good"
                              << "";
        QTest::newRow("300 KB") << "big"
                                << "Файл SKILL.md больше 200 КБ";
        QTest::newRow("FIFO") << "fifo"
                              << "Импортировать можно только обычный файл: %1";
    }
    void importing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        QTemporaryDir files;
        const QString path = files.path() + "/SKILL.md";
        // Opening a FIFO for reading blocks while it has no writer, so an import that didn't check
        // the file type first would hang here.
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            file_tree::write(path, kind == "big" ? QByteArray(300 * 1024, 'x') : skillText("imported").toUtf8());
        // The answer has to be in place before the click that asks for it.
        answerPicker(path);
        QDialog *dialog = open();
        QVERIFY(dialog);
        child<QPushButton>(dialog, "skills.import")->click();
        if (error.isEmpty()) {
            QDialog *editor = openDialog("skills.editor");
            QVERIFY(editor);
            QCOMPARE(child<QPlainTextEdit>(editor, "skills.editor.text")->toPlainText(), skillText("imported"));
            // The skill is saved in a folder named after its front matter, imported, whatever
            // folder the picked file came from.
            child<QPushButton>(editor, "skills.editor.save")->click();
            QVERIFY(spinUntil([this] { return QFileInfo::exists(globalSkill("imported/SKILL.md")); }));
        } else {
            QVERIFY(spinUntil([dialog] { return !message(dialog).isEmpty(); }));
            // Only the FIFO message has a place for the path; arg() on a text without one prints a
            // warning.
            QCOMPARE(message(dialog), error.contains("%1") ? error.arg(path) : error);
            QVERIFY(!openDialog("skills.editor", 0));
        }
        dialog->close();
    }

    // A restore with ten differing files asks with the first eight; a
    // decline keeps them, the skills without differences are restored.
    void restoreAsks_data()
    {
        QTest::addColumn<int>("differing");
        QTest::addColumn<bool>("replace");
        QTest::newRow("none") << 0 << false;
        QTest::newRow("ten, declined") << 10 << false;
        QTest::newRow("ten, replaced") << 10 << true;
    }
    void restoreAsks()
    {
        QFETCH(int, differing);
        QFETCH(bool, replace);
        QJsonObject copy;
        // The service's copy maps each relative path to the file's bytes in base64.
        auto add = [&copy](const QString &path, const QByteArray &bytes) {
            copy.insert(path, QString::fromLatin1(bytes.toBase64()));
        };
        // b exists only in the copy, so it has no local version to conflict with in any row.
        add("b/SKILL.md", skillText("b").toUtf8());
        // With differing = 10 the copy holds s0 to s9 plus b, 11 files in all. The local s0 to s9
        // get another description, so exactly 10 differ.
        for (int i = 0; i < differing; ++i) {
            const QString slug = QStringLiteral("s%1").arg(i);
            add(slug + "/SKILL.md", skillText(slug).toUtf8());
            put(globalSkill(slug + "/SKILL.md"), skillText(slug, "Локально").toUtf8());
        }
        _service->answer("GET", route, 200, QJsonObject{{"revision", "r3"}, {"files", copy}});
        QDialog *dialog = open();
        QVERIFY(dialog);
        child<QPushButton>(dialog, "skills.restore")->click();
        // Without differences no question is asked, and the restore goes straight to its closing
        // message.
        if (differing == 0) {
            QVERIFY(spinUntil([dialog] { return !message(dialog).isEmpty(); }));
            QCOMPARE(message(dialog), QString("Проверили копию. Доступные навыки восстановлены."));
            QVERIFY(visible(dialog, "skills.row.b"));
            dialog->close();
            return;
        }
        QDialog *question = openDialog("skills.confirm");
        QVERIFY(question);
        const QString text = child<QLabel>(question, "skills.confirm.text")->text();
        QVERIFY2(text.startsWith("Копия из Gitea отличается в 10 файлах."), qPrintable(text));
        // Takes what follows the first blank line, one path per line. The heading counts 10 files,
        // but the list stops at s7, so s8 and s9 are left out.
        QCOMPARE(text.section("\n\n", 1).split('\n'),
                 (QStringList{"s0/SKILL.md", "s1/SKILL.md", "s2/SKILL.md", "s3/SKILL.md", "s4/SKILL.md", "s5/SKILL.md",
                              "s6/SKILL.md", "s7/SKILL.md"}));
        // b is already on disk while the question is open: skills without differences don't wait
        // for the answer.
        QVERIFY(QFileInfo::exists(globalSkill("b/SKILL.md")));
        QVERIFY(answerDialog("skills.confirm", replace ? "skills.confirm.confirm" : "skills.confirm.cancel"));
        if (replace) {
            QVERIFY(spinUntil([dialog] { return message(dialog) == "Глобальные навыки восстановлены из Gitea."; }));
            // s9 wasn't among the eight names shown, so this proves that the replacement covers
            // more than the listed files.
            QCOMPARE(file_tree::read(globalSkill("s9/SKILL.md")), skillText("s9").toUtf8());
            QCOMPARE(_settings->settings()->developerSkillsRevision(), QString("r3"));
        } else {
            QVERIFY(idle(dialog));
            QCOMPARE(file_tree::read(globalSkill("s9/SKILL.md")), skillText("s9", "Локально").toUtf8());
            // Declining sends no further request: the single GET is the one that led to the
            // question.
            QCOMPARE(_service->requestsTo("GET", route).size(), 1);
        }
        dialog->close();
    }

    // Goes through the three outcomes in one dialog: cancelled, saved and refused by the service.
    // A backup is sent only after the confirmation, and the slug from the answer appears in the
    // success message.
    void backupConfirms()
    {
        // Written before open(), so the first listing already contains it.
        put(globalSkill("g/SKILL.md"), skillText("g").toUtf8());
        _service->answer("POST", route, 200, QJsonObject{{"revision", "r9"}, {"slug", "skills-u1"}});
        QDialog *dialog = open();
        QVERIFY(dialog);
        child<QPushButton>(dialog, "skills.backup")->click();
        QVERIFY(answerDialog("skills.confirm", "skills.confirm.cancel"));
        QVERIFY(idle(dialog));
        QCOMPARE(_service->requestsTo("POST", route).size(), 0);
        child<QPushButton>(dialog, "skills.backup")->click();
        QVERIFY(answerDialog("skills.confirm", "skills.confirm.confirm"));
        QVERIFY(spinUntil([dialog] { return message(dialog) == "Копия сохранена · skills-u1"; }));
        // Set only after the success message has appeared, so the first POST has already had its
        // 200.
        _service->answer("POST", route, 500, QJsonObject{{"detail", "Gitea недоступна"}});
        child<QPushButton>(dialog, "skills.backup")->click();
        QVERIFY(answerDialog("skills.confirm", "skills.confirm.confirm"));
        // Looks just for the service's own detail, leaving the wording around it free to change.
        QVERIFY(spinUntil([dialog] { return message(dialog).contains("Gitea недоступна"); }));
        // A failed backup leaves the list in place.
        QVERIFY(visible(dialog, "skills.row.g"));
        dialog->close();
    }

    // Closed while the service has not answered: the late answer changes no screen.
    void closedMidOperation()
    {
        _service->answer("GET", route, StandInAnswer::json(200, QJsonObject{{"revision", "r1"}}, 0));
        _service->answer("GET", route, StandInAnswer::stall());
        QDialog *dialog = open();
        QVERIFY(dialog);
        child<QPushButton>(dialog, "skills.restore")->click();
        // Waits until the request has reached the service; closing earlier might not catch the
        // operation under way.
        QVERIFY(_service->waitForRequests(1));
        QVERIFY(child<QPushButton>(dialog, "skills.restore")->isVisible());
        // While an operation runs, its button stays in view but new skills can't be started.
        QVERIFY(!child<QPushButton>(dialog, "skills.new")->isEnabled());
        // Becomes null when the dialog is destroyed, so the wait below proves deletion and not
        // mere hiding. The raw pointer must not be used after that.
        QPointer<QDialog> gone(dialog);
        dialog->close();
        QVERIFY(spinUntil([&gone] { return gone.isNull(); }));
        // Stopped only once the dialog is gone, so the pending request ends with no dialog left to
        // update.
        _service->stop();
    }
};

// Supplies main() with the application object that widgets need. The moc include has to follow
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TstDeveloperSkillsDialog)
#include "tst_developer_skills_dialog.moc"
