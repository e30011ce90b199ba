// The access dialog of an external git host over the real credential store,
// and the switch of a folder's origin over real git.
#include "core/test_resets.h"
#include "services/git_sync/git_errors.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/git_fixture.h"
#include "support/test_settings.h"
#include "ui/common/snack_bar.h"
#include "ui/common/system_opener.h"
#include "ui/git_access/git_access_dialogs.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using git_fixture::must;

namespace {

// Opens the access dialog and the origin switch dialog as their screens would, and answers them by
// pressing buttons found by object name. A dialog call hands back a task first; the test then
// finds the dialog with openDialog, fills and presses it, and awaits the task for the true or
// false answer. What the answer left behind is read from the settings store, from `git remote -v`
// in a temporary folder, or from a URL handler put in place of the system's. The host parser and
// the rules of SystemOpener are checked without a dialog.
const QString accessDialog = QStringLiteral("dialog/git-access");
const QString switchDialog = QStringLiteral("dialog/switch-origin");
const QString projectUrl = QStringLiteral("https://git.nolva.example/team/p1.git");

// Gives null both for a null dialog and when no child of this type has the name, so `!child<...>`
// serves as the check that a control is absent. The type counts as well as the name.
template<typename T>
T *child(QDialog *d, const QString &name)
{
    return d ? d->findChild<T *>(name) : nullptr;
}

void press(QDialog *d, const QString &name)
{
    // QVERIFY2 returns from this helper alone. After a missing button the calling test runs on
    // with the failure already recorded, so its later checks may fail as a consequence.
    auto *b = child<QPushButton>(d, name);
    QVERIFY2(b, qPrintable(name));
    b->click();
}

} // namespace

// Stands in for the browser or file viewer. QDesktopServices calls the slot by its name, "open",
// so renaming it means changing the setUrlHandler calls too. Q_OBJECT in a .cpp file is why the
// .moc is included at the end.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened << url; }
};

class TestGitAccessDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }

    void hostOf_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");
        QTest::newRow("https") << "https://Git.Example.COM/a/b.git"
                               << "git.example.com";
        QTest::newRow("user in url") << "https://me@gitea.example:3000/a.git"
                                     << "gitea.example";
        QTest::newRow("scp form") << "git@GitHub.com:team/app.git"
                                  << "github.com";
        // A local path has no host and gives an empty string, the same as an empty address.
        QTest::newRow("no host") << "/srv/repo.git"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void hostOf()
    {
        QFETCH(QString, url);
        QFETCH(QString, host);
        QCOMPARE(GitAccessDialogs::hostOf(url), host);
    }

    // Nothing saved: no forget, no help line; an empty token keeps the
    // dialog open; a typed one is kept for the host in lower case.
    void savesANewAccess()
    {
        TempSettings settings;
        QWidget screen;
        // The third argument is the problem text. Passing it makes the git-access.problem label
        // exist; savedAccess leaves it out and expects no such label.
        auto task = GitAccessDialogs::showGitAccessDialog(
            &screen, QStringLiteral("https://Code.Example.org/t/app.git"),
            QStringLiteral("Сохранённый доступ сервер не принял — нужен новый токен."));
        QDialog *d = openDialog(accessDialog);
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QStringLiteral("Доступ к code.example.org"));
        QVERIFY(!child<QPushButton>(d, "git-access.forget"));
        QVERIFY(!child<QLabel>(d, "git-access.token-help"));
        QVERIFY(child<QLabel>(d, "git-access.problem"));
        // The title shows the host in lower case, while the text about the repository keeps the
        // address exactly as it was passed.
        QVERIFY(child<QLabel>(d, "git-access.about")->text().contains("https://Code.Example.org/t/app.git"));
        QCOMPARE(child<QLineEdit>(d, "git-access.token")->echoMode(), QLineEdit::Password);

        child<QLineEdit>(d, "git-access.token")->setText("   ");
        press(d, "git-access.save");
        // Lets a close that was queued by the press take effect, so the visibility check below
        // sees the real outcome.
        QCoreApplication::processEvents();
        QVERIFY(d->isVisible());

        // The spaces around login and token are there to be trimmed: " ivan " is stored as "ivan"
        // and " tok-1 " as "tok-1".
        child<QLineEdit>(d, "git-access.login")->setText(" ivan ");
        child<QLineEdit>(d, "git-access.token")->setText(" tok-1 ");
        press(d, "git-access.save");
        QVERIFY(awaitTask(std::move(task)));
        // Asked in another letter case than the address had, so the lookup must ignore case as
        // well as the saving.
        const auto access = settings->gitAccessFor(QStringLiteral("CODE.example.org"));
        QVERIFY(access);
        QCOMPARE(access->user, QStringLiteral("ivan"));
        QCOMPARE(access->token, QStringLiteral("tok-1"));
        // The token is a secret: it never lands in the settings file.
        QVERIFY(!QJsonDocument::fromVariant(settings.fileValues()).toJson().contains("tok-1"));
    }

    // A saved access: the login shows, the token field stays empty; saving
    // with blanks keeps the token and takes the new login. Forget answers
    // false and removes it; cancel changes nothing.
    void savedAccess_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("token");
        QTest::newRow("save keeps token") << "git-access.save"
                                          << "  " << true << "petr"
                                          << "old";
        QTest::newRow("save new token") << "git-access.save"
                                        << "new" << true << "petr"
                                        << "new";
        QTest::newRow("forget") << "git-access.forget"
                                << "" << false << ""
                                << "";
        // Both fields are changed before the press, yet "ivan" and "old" stay: the typed "petr"
        // and "new" are dropped.
        QTest::newRow("cancel") << "git-access.cancel"
                                << "new" << false << "ivan"
                                << "old";
    }
    void savedAccess()
    {
        QFETCH(QString, button);
        QFETCH(QString, typed);
        QFETCH(bool, answer);
        QFETCH(QString, user);
        QFETCH(QString, token);
        TempSettings settings;
        // Stored under a host with capitals and awaited before the dialog opens. The dialog then
        // gets the address in lower case and must still find this access.
        awaitTask(
            settings->setGitAccess(QStringLiteral("Git.Example.com"), QStringLiteral("ivan"), QStringLiteral("old")));
        QWidget screen;
        auto task = GitAccessDialogs::showGitAccessDialog(&screen, QStringLiteral("https://git.example.com/a.git"));
        QDialog *d = openDialog(accessDialog);
        QVERIFY(d);
        QVERIFY(!child<QLabel>(d, "git-access.problem"));
        QVERIFY(child<QLabel>(d, "git-access.token-help"));
        QCOMPARE(child<QLineEdit>(d, "git-access.login")->text(), QStringLiteral("ivan"));
        QVERIFY(child<QLineEdit>(d, "git-access.token")->text().isEmpty());
        child<QLineEdit>(d, "git-access.login")->setText("petr");
        child<QLineEdit>(d, "git-access.token")->setText(typed);
        press(d, button);
        QCOMPARE(awaitTask(std::move(task)), answer);
        const auto access = settings->gitAccessFor(QStringLiteral("git.example.com"));
        // A removed access reads as two empty strings here, which is what the "forget" row
        // expects.
        QCOMPARE(access ? access->user : QString(), user);
        QCOMPARE(access ? access->token : QString(), token);
    }

    // The token page opens in the browser; the screen going away while the
    // dialog is open ends the wait with false.
    void tokenPageAndGoneScreen()
    {
        TempSettings settings;
        UrlRecorder recorder;
        // Takes over https for the whole process, so the press reaches the recorder and starts no
        // browser. It is unset before the comparisons because a failing one leaves the function at
        // once.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        // On the heap because the test deletes it while the dialog is still open and the task
        // unfinished.
        auto *screen = new QWidget;
        screen->show();
        auto task = GitAccessDialogs::showGitAccessDialog(screen, QStringLiteral("https://github.com/team/app.git"));
        QDialog *d = openDialog(accessDialog);
        QVERIFY(d);
        press(d, "git-access.token-page");
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(recorder.opened.size(), 1);
        QCOMPARE(recorder.opened.first().host(), QStringLiteral("github.com"));
        // A token is typed first, so the last check proves that losing the screen saves nothing,
        // even with a filled field.
        child<QLineEdit>(d, "git-access.token")->setText("typed");
        delete screen;
        QVERIFY(!awaitTask(std::move(task)));
        QVERIFY(!settings->gitAccessFor(QStringLiteral("github.com")));
    }

    void systemOpenerRefusesOtherAddresses()
    {
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        // The recorder listens for file addresses, so the count of one further down also proves
        // that this refused address and the missing file did not reach the handler.
        QVERIFY(!SystemOpener::openPage(QUrl(QStringLiteral("file:///etc/passwd"))));
        QVERIFY(!SystemOpener::openPage(QUrl(QStringLiteral("javascript:alert(1)"))));
        QVERIFY(!SystemOpener::openFile(QStringLiteral("/nonexistent/x.txt")));
        QTemporaryDir dir;
        // The space in the name checks that the path survives the way into a URL and back.
        QFile f(dir.filePath("a b.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(SystemOpener::openFile(f.fileName()));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(recorder.opened.size(), 1);
        QCOMPARE(recorder.opened.first().toLocalFile(), f.fileName());
        QVERIFY(!SystemOpener::mayRun(f.fileName()));
        // No such file was created, so the .AppImage ending is enough for a yes. The plain text
        // file gets its yes once it has the owner's execute bit.
        QVERIFY(SystemOpener::mayRun(dir.filePath("app.AppImage")));
        QVERIFY(f.setPermissions(f.permissions() | QFileDevice::ExeOwner));
        QVERIFY(SystemOpener::mayRun(f.fileName()));
    }

    // Yes keeps the former origin as before-nolva and connects the project;
    // a folder without a remote shows its own texts; "Не сейчас" leaves it.
    void switchOrigin_data()
    {
        QTest::addColumn<bool>("withRemote");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("answer");
        QTest::newRow("remote, yes") << true << "switch-origin.confirm" << true;
        QTest::newRow("no remote, yes") << false << "switch-origin.confirm" << true;
        QTest::newRow("remote, not now") << true << "switch-origin.later" << false;
    }
    void switchOrigin()
    {
        QFETCH(bool, withRemote);
        QFETCH(QString, button);
        QFETCH(bool, answer);
        QTemporaryDir dir;
        const QString folder = dir.filePath("f");
        // The folder does not exist yet; init creates it from the full path, so no working folder
        // is given.
        must({}, {"init", "-q", folder});
        const QString old = QStringLiteral("https://other.example/x.git");
        if (withRemote)
            must(folder, {"remote", "add", "origin", old});
        QWidget screen;
        // An empty former origin stands for a folder without a remote and selects the other set of
        // texts.
        const GitForeignOrigin origin(withRemote ? old : QString(), projectUrl);
        auto task = GitAccessDialogs::confirmSwitchOrigin(&screen, origin, folder);
        QDialog *d = openDialog(switchDialog);
        QVERIFY(d);
        const QString current = child<QLabel>(d, "switch-origin.current")->text();
        const QString kept = child<QLabel>(d, "switch-origin.kept")->text();
        QCOMPARE(current.contains(old), withRemote);
        QCOMPARE(current.startsWith(QStringLiteral("В папке свой git")), !withRemote);
        QCOMPARE(kept.contains(QStringLiteral("(.local)")), !withRemote);
        press(d, button);
        QCOMPARE(awaitTask(std::move(task)), answer);
        const QString remotes = must(folder, {"remote", "-v"});
        // The project address appears among the remotes exactly when the answer was yes. The
        // before-nolva remote also needs a former origin to keep, so "no remote, yes" ends without
        // one.
        QCOMPARE(remotes.contains(projectUrl), answer);
        QCOMPARE(remotes.contains(QStringLiteral("before-nolva")), answer && withRemote);
    }

    // A switch that fails says why and answers false.
    void failedSwitchIsReported()
    {
        QTemporaryDir dir;
        QWidget screen;
        screen.show();
        const GitForeignOrigin origin(QString(), projectUrl);
        // The path lies in the temporary folder but is never created, so git finds no repository
        // there and the confirmed switch has to fail.
        auto task = GitAccessDialogs::confirmSwitchOrigin(&screen, origin, dir.filePath("not-a-repo"));
        QVERIFY(answerDialog(switchDialog, "switch-origin.confirm"));
        QVERIFY(!awaitTask(std::move(task)));
        QVERIFY(!SnackBar::lastMessage().isEmpty());
    }
};

QTEST_MAIN(TestGitAccessDialogs)
#include "tst_git_access_dialogs.moc"
