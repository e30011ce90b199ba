// The import of the customer's repository from the files tab: the offer's
// button for owners and admins, the dialog's address check, the request with
// trimmed fields, a refusal that keeps the dialog open and never shows the
// token, and the sentence made of the service's answer.
#include "core/async.h"
#include "core/test_resets.h"
#include "services/api/project_sockets.h"
#include "services/api/request_path.h"
#include "services/files/files_screen_state.h"
#include "services/files/repo_import.h"
#include "services/local_data/local_data_area.h"
#include "support/dialog_answer.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/busy_spinner.h"
#include "ui/files/files_screen.h"
#include "ui/project/project_screen.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(QJsonObject)

class TstRepoImport : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;

    // Role and function are separate inputs, because either one can make the user an admin. The
    // default function gives no such right, so the role decides unless a test passes both.
    static Project project(const QString &role, const QString &func = "ba")
    {
        Project p;
        p.id = "p1";
        p.name = "Флора";
        p.slug = "flora";
        p.func = func;
        p.wgRole = role;
        return p;
    }
    // Waits for the document list, which init() answers as empty, so the import offer is settled
    // before a test looks at it. The outcome of the wait is not returned; null means the tab was
    // not a FilesScreen.
    static FilesScreen *openTab(ProjectScreen &screen)
    {
        screen.selectTab(ProjectTabId::Files);
        auto *tab = qobject_cast<FilesScreen *>(screen.handle(TabTarget::Files));
        if (tab)
            spinUntil([&] { return tab->state()->docs().has_value(); });
        return tab;
    }
    // Treats a hidden button like an absent one and gives null for both, so callers can test the
    // pointer alone. Visibility is judged relative to the tab, not to the windows around it.
    static QPushButton *importButton(FilesScreen *tab)
    {
        auto *b = tab->findChild<QPushButton *>("files.repo-import");
        return b && b->isVisibleTo(tab) ? b : nullptr;
    }
    // Null means either that the button was not offered or that no dialog appeared after the
    // click.
    static QDialog *openImport(FilesScreen *tab)
    {
        QPushButton *b = importButton(tab);
        if (!b)
            return nullptr;
        b->click();
        return openDialog("dialog/repo-import");
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // QtTest runs this before each data row too, so the requests recorded by one row are not
    // counted in the next.
    void init()
    {
        TestResets::resetAll();
        _settings = std::make_unique<TempSettings>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        _service->answer("GET", "/api/projects/p1/documents", 200, QJsonObject{{"items", QJsonArray{}}});
        _service->answer("GET", "/api/projects/p1/materials", 200, QJsonObject{{"materials", QJsonArray{}}});
        LocalDataArea::install();
        FilesArea::install();
    }
    // Closes the sockets and drops the override before the service they point to is destroyed.
    void cleanup()
    {
        ProjectSockets::closeAll();
        RequestPath::setEndpointOverride(std::nullopt);
        TestResets::resetAll();
        _service.reset();
        _settings.reset();
    }

    // The sentence depends on the mode and the number of branches. With "new" or "replace", a
    // second branch adds the ending about the others; with no mode, only the count is given, and a
    // missing list counts as 0.
    void resultSentence_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("text");
        QTest::newRow("new, one branch") << QJsonObject{{"mode", "new"}, {"branches", QJsonArray{"main"}}}
                                         << "Код со всей историей — в репозитории проекта: рабочая ветка стала local.";
        QTest::newRow("replace, three branches")
            << QJsonObject{{"mode", "replace"}, {"branches", QJsonArray{"main", "dev", "x"}}}
            << "Код со всей историей — в репозитории проекта: рабочая ветка стала local, остальные ветки — рядом.";
        QTest::newRow("no mode") << QJsonObject{{"branches", QJsonArray{"a", "b"}}} << "Код импортирован: веток 2.";
        QTest::newRow("nothing at all") << QJsonObject{} << "Код импортирован: веток 0.";
        // This mode names the branches instead of counting them, and skipped ones are added in a
        // sentence of their own.
        QTest::newRow("side with skipped")
            << QJsonObject{{"mode", "side"},
                           {"branches", QJsonArray{"import/main", "import/dev"}},
                           {"skipped", QJsonArray{"main"}}}
            << "В проекте уже был код — ничего не перезаписали: ветки легли рядом (import/main, import/dev). Сведите "
               "нужное в local слиянием. Уже были и не тронуты: main.";
        // Values of unexpected types must not break the sentence. The numeric mode is treated as
        // missing, and all three branches count whatever their type. The final 2 is the skipped
        // entry itself written as text, since a count of that list would be 1.
        QTest::newRow("names of other types")
            << QJsonObject{{"mode", 7}, {"branches", QJsonArray{1, "b", true}}, {"skipped", QJsonArray{2}}}
            << "Код импортирован: веток 3. Уже были и не тронуты: 2.";
    }
    void resultSentence()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, text);
        QCOMPARE(RepoImport::result(answer), text);
    }

    // The button needs one of three things: the owner role, the admin role or the admin function.
    // The third row has the plain member role, so it passes by function alone.
    void offeredToOwnersAndAdmins_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("func");
        QTest::addColumn<bool>("offered");
        QTest::newRow("owner") << "owner"
                               << "ba" << true;
        QTest::newRow("admin of the group") << "admin"
                                            << "dev" << true;
        QTest::newRow("admin function") << "member"
                                        << "admin" << true;
        QTest::newRow("member") << "member"
                                << "ba" << false;
    }
    void offeredToOwnersAndAdmins()
    {
        QFETCH(QString, role);
        QFETCH(QString, func);
        QFETCH(bool, offered);
        ProjectScreen screen(project(role, func));
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(tab);
        // The card is expected in all rows, including the plain member's; the button on it is what
        // depends on rights.
        QVERIFY(tab->findChild<QWidget *>("files.import-offer-card")->isVisible());
        QCOMPARE(importButton(tab) != nullptr, offered);
    }

    // An accepted address starts with https and ends in .git, and space around it does not count.
    // The refused rows each miss one of these or are empty.
    void addressCheck_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("valid");
        QTest::newRow("spaces around") << "  https://git.example/team/shop.git \t" << true;
        QTest::newRow("plain") << "https://git.example/shop.git" << true;
        QTest::newRow("http") << "http://git.example/shop.git" << false;
        QTest::newRow("ssh") << "git@git.example:team/shop.git" << false;
        QTest::newRow("no .git") << "https://git.example/repo" << false;
        QTest::newRow("empty") << "" << false;
    }
    void addressCheck()
    {
        QFETCH(QString, url);
        QFETCH(bool, valid);
        ProjectScreen screen(project("owner"));
        screen.show();
        FilesScreen *tab = openTab(screen);
        QDialog *dialog = openImport(tab);
        QVERIFY(dialog);
        auto *run = dialog->findChild<QPushButton *>("repo-import.run");
        // The button has to start disabled. In the empty row nothing is typed, so this is also the
        // state that the check after typing sees.
        QVERIFY(!run->isEnabled());
        QTest::keyClicks(dialog->findChild<QLineEdit *>("repo-import.url"), url);
        QCOMPARE(run->isEnabled(), valid);
        // The button and the service function get the same raw text and must agree, so that the
        // dialog cannot offer an address the check refuses.
        QCOMPARE(RepoImport::valid(url), valid);
        dialog->reject();
    }

    void importSendsTrimmedFieldsAndShowsTheResult()
    {
        // Created before the delayed answer is set up. The answer's delay of 3000 is matched by
        // the 3 s advance further down, so the checks in between see the import still running.
        ManualClock clock;
        _service->answer("POST", "/api/projects/p1/repo/import", 200,
                         QJsonObject{{"mode", "new"}, {"branches", QJsonArray{"main", "dev"}}}, 3000);
        ProjectScreen screen(project("owner"));
        screen.show();
        FilesScreen *tab = openTab(screen);
        QDialog *dialog = openImport(tab);
        QVERIFY(dialog);
        QCOMPARE(dialog->width(), 520);
        QVERIFY(dialog->findChild<QLabel *>("repo-import.about")->text().contains("ветки лягут рядом под import/…"));
        auto *token = dialog->findChild<QLineEdit *>("repo-import.token");
        QCOMPARE(token->echoMode(), QLineEdit::Password);
        // The tab changes while the user types: the typed text stays.
        QTest::keyClicks(dialog->findChild<QLineEdit *>("repo-import.url"), " https://git.example/shop.git ");
        // Opening the tab has already made such requests, so the count is noted to tell the new
        // load from the old ones.
        const int loads = int(_service->requestsTo("GET", "/api/projects/p1/documents").size());
        tab->projectCall("load", {});
        // Both conditions are needed: loading() alone could be false before the reload has begun.
        QVERIFY(spinUntil([&] {
            return int(_service->requestsTo("GET", "/api/projects/p1/documents").size()) > loads
                && !tab->state()->loading();
        }));
        QTest::keyClicks(dialog->findChild<QLineEdit *>("repo-import.login"), "ivan ");
        QTest::keyClicks(token, "s3cret-token");
        // The field keeps its spaces after the reload. Trimming applies to what is sent, not to
        // what the user sees.
        QCOMPARE(dialog->findChild<QLineEdit *>("repo-import.url")->text(), QString(" https://git.example/shop.git "));
        auto *run = dialog->findChild<QPushButton *>("repo-import.run");
        run->click();
        QVERIFY(spinUntil([&] { return !_service->requestsTo("POST", "/api/projects/p1/repo/import").isEmpty(); }));
        // While the request is under way the button stays disabled, so a second click cannot start
        // another import.
        QVERIFY(!run->isEnabled());
        QVERIFY(dialog->findChild<BusySpinner *>("repo-import.progress")->isVisible());
        const QJsonObject body
            = QJsonDocument::fromJson(_service->requestsTo("POST", "/api/projects/p1/repo/import").first().body)
                  .object();
        // Shows the trimming in the request itself: the address loses a space at each end and
        // "ivan " becomes "ivan".
        QCOMPARE(body.value("url").toString(), QString("https://git.example/shop.git"));
        QCOMPARE(body.value("username").toString(), QString("ivan"));
        QCOMPARE(body.value("token").toString(), QString("s3cret-token"));
        clock.advance(3s);
        QDialog *done = openDialog("dialog/repo-import-done");
        QVERIFY(done);
        // Two branches came back with mode "new", hence the longer ending about the other
        // branches.
        QCOMPARE(done->findChild<QPlainTextEdit *>("repo-import-done.text")->toPlainText(),
                 QString("Код со всей историей — в репозитории проекта: рабочая ветка стала local, остальные ветки "
                         "— рядом."));
        done->findChild<QPushButton *>("repo-import-done.ok")->click();
        // Then the folder synchronisation starts, asking for a folder first.
        QVERIFY(answerDialog("dialog/sync-folder", "sync-folder.cancel"));
        // Cancelling the folder question must also end the whole action, or the tab would remain
        // busy.
        QVERIFY(spinUntil([&] { return !tab->state()->busy(); }));
    }

    void refusalKeepsTheDialogOpenAndHidesTheToken()
    {
        // The first answer refuses and quotes the token in its reason; the second accepts, so the
        // same dialog can be used for a retry.
        _service->answerSequence(
            "POST", "/api/projects/p1/repo/import",
            {StandInAnswer::json(422, QJsonObject{{"detail", "Не клонируется: токен s3cret-token не подходит"}}),
             StandInAnswer::json(200, QJsonObject{{"mode", "side"}, {"branches", QJsonArray{"import/main"}}})});
        ProjectScreen screen(project("owner"));
        screen.show();
        FilesScreen *tab = openTab(screen);
        QDialog *dialog = openImport(tab);
        QVERIFY(dialog);
        QTest::keyClicks(dialog->findChild<QLineEdit *>("repo-import.url"), "https://git.example/shop.git");
        QTest::keyClicks(dialog->findChild<QLineEdit *>("repo-import.token"), "s3cret-token");
        auto *run = dialog->findChild<QPushButton *>("repo-import.run");
        run->click();
        auto *error = dialog->findChild<QLabel *>("repo-import.error");
        QVERIFY(spinUntil([&] { return error->isVisible(); }));
        // The service's reason is shown with the token replaced by three dots and the words around
        // it left as they were.
        QVERIFY2(error->text().contains("Не клонируется: токен ••• не подходит"), qPrintable(error->text()));
        QVERIFY(!error->text().contains("s3cret"));
        QVERIFY(dialog->isVisible());
        QVERIFY(run->isEnabled());
        // The field itself keeps the real token, so the retry below needs no typing.
        QCOMPARE(dialog->findChild<QLineEdit *>("repo-import.token")->text(), QString("s3cret-token"));
        run->click();
        // The dialog may be deleted while the next line waits. QPointer turns null in that case,
        // where the plain pointer would dangle, so both a deleted and a hidden dialog count as
        // closed.
        QPointer<QDialog> open = dialog;
        QVERIFY(openDialog("dialog/repo-import-done"));
        QVERIFY(!open || !open->isVisible());
    }

    void closingGivesNothing_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Отмена") << false;
        QTest::newRow("Escape") << true;
    }
    // The address typed is a valid one, so the import could have been started. Cancel and Escape
    // must both end it without a request or a result dialog.
    void closingGivesNothing()
    {
        QFETCH(bool, escape);
        ProjectScreen screen(project("owner"));
        screen.show();
        FilesScreen *tab = openTab(screen);
        QDialog *dialog = openImport(tab);
        QVERIFY(dialog);
        QTest::keyClicks(dialog->findChild<QLineEdit *>("repo-import.url"), "https://git.example/shop.git");
        if (escape)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->findChild<QPushButton *>("repo-import.cancel")->click();
        QVERIFY(spinUntil([&] { return !openDialog("dialog/repo-import", 0); }));
        // Gives queued work a turn after the dialog has gone, so that a late result dialog or
        // request would be caught by the checks below.
        QTest::qWait(0);
        QVERIFY(!openDialog("dialog/repo-import-done", 0));
        QVERIFY(_service->requestsTo("POST", "/api/projects/p1/repo/import").isEmpty());
    }
};

QTEST_MAIN(TstRepoImport)
#include "tst_repo_import.moc"
