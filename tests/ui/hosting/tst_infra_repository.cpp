// test-kind: widget
// The repository card of the "Инфраструктура" tab, opened through the tab
// registry over the loopback stand-in: the record's shapes, the rights of
// editors, administrators and the lead, the creation, the documents, the
// move onto the built-in host (also while another action runs), the
// personal git token kept in the credential store and the access of an
// external repository saved through its dialog.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include "core/app_settings.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/hosting/infra_repo.h"
#include "services/hosting/infra_state.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/hosting/hosting_area.h"
#include "ui/hosting/infra_screen.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

namespace {

// Common start of the project's paths, tied to the id p1 in openDev. The token endpoint in
// gitToken lies outside it and is written out in full there.
const QString base = QStringLiteral("/api/projects/p1");

// Hashes have more than eight characters, so the card must cut them: the first is 0abcdef0123 with
// message m0 and is expected as "0abcdef0  m0".
QJsonArray commits(int n)
{
    QJsonArray out;
    for (int i = 0; i < n; ++i)
        out.append(
            QJsonObject{{"hash", QStringLiteral("%1abcdef0123").arg(i)}, {"message", QStringLiteral("m%1").arg(i)}});
    return out;
}

// A working record for the built-in host. Keys in the argument are added or replace the defaults,
// since insert overwrites, so a test names only what matters to it.
QJsonObject builtIn(const QJsonObject &more = {})
{
    QJsonObject r{{"exists", true}, {"provider", "gitea"}, {"clone_url", "https://git.nolva.example/shop/app.git"}};
    for (auto it = more.begin(); it != more.end(); ++it)
        r.insert(it.key(), it.value());
    return r;
}

// The external counterpart of builtIn, with the same merging. The provider value is what makes the
// card choose its other set of buttons and notes.
QJsonObject externalRepo(const QJsonObject &more = {})
{
    QJsonObject r{{"exists", true}, {"provider", "external"}, {"clone_url", "https://github.com/acme/shop.git"}};
    for (auto it = more.begin(); it != more.end(); ++it)
        r.insert(it.key(), it.value());
    return r;
}

} // namespace

// Tests register the record for GET /repo, open the tab through openDev and then read or click the
// card by object names. Actions are followed through the screen's state: busy or idle, note and
// error. labels and cloneCommands call InfraRepo directly and open nothing.
class TestInfraRepository : public QObject
{
    Q_OBJECT
private:
    // Both are renewed for each test and each data row by init and cleanup; gitToken also uses the
    // settings object to read the file's values and to reopen the store.
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;

    // The section is set and waited for before the tab is created. Null means the loading did not
    // finish in time; callers check for it with QVERIFY, which cannot be used here because it
    // returns no value.
    std::unique_ptr<QWidget> openDev(const QJsonObject &membership = {{"permission", "edit"}})
    {
        awaitTask(AppSettings::instance()->setInfraSection("dev"));
        ProjectTabContext context;
        context.project.id = "p1";
        context.project.name = "Флора";
        context.membership = membership;
        // No parent is given, so the pointer owns the page and removes it when the test function
        // returns, ahead of cleanup.
        std::unique_ptr<QWidget> page(ProjectTabRegistry::create(ProjectTabId::Infra, context, nullptr));
        page->resize(900, 1400);
        page->show();
        auto *screen = qobject_cast<InfraScreen *>(page.get());
        if (!spinUntil([screen] { return screen->state()->loaded(); }))
            return nullptr;
        // Widgets added to a shown card show on the next turn of the loop.
        QCoreApplication::processEvents();
        return page;
    }
    static InfraScreen *screenOf(const std::unique_ptr<QWidget> &page)
    {
        return qobject_cast<InfraScreen *>(page.get());
    }
    static QWidget *card(const std::unique_ptr<QWidget> &page) { return page->findChild<QWidget *>("infra.card.repo"); }
    // Handles pending events before looking, so it can be called right after a change. Null means
    // missing, hidden within the card or of another type than W; with the default W the result
    // serves as a plain yes or no.
    template<typename W = QWidget>
    static W *visible(const std::unique_ptr<QWidget> &page, const QString &name)
    {
        QCoreApplication::processEvents();
        auto *w = card(page)->findChild<W *>(name);
        return w && w->isVisibleTo(card(page)) ? w : nullptr;
    }
    // Gives an empty string for a label that is missing or hidden, which is why the data rows
    // write "" for text that must not appear.
    static QString shown(const std::unique_ptr<QWidget> &page, const QString &name)
    {
        auto *l = visible<QLabel>(page, name);
        return l ? l->text() : QString();
    }
    // Counts the labels by name without asking whether they are visible, so an expected 0 means
    // that no commit label exists in the card.
    static QStringList commitLines(const std::unique_ptr<QWidget> &page)
    {
        QStringList out;
        for (QLabel *l : card(page)->findChildren<QLabel *>("infra.repo.commit"))
            out << l->text();
        return out;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        ProjectTabRegistry::clearForTests();
        // The plus and the at sign in this address become %2B and %40 inside a URL, so the clone
        // command in gitToken shows whether the user name was encoded.
        _settings = std::make_unique<TempSettings>(QVariantMap{{"user_email", "anna+dev@shop.example"}});
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        // Comes after the registry was emptied above and before openDev asks it for the tab.
        HostingArea::install();
    }
    // Removes the override while the service it names still exists, then resets the shared state
    // before the temporary settings go.
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
        TestResets::resetAll();
        _settings.reset();
    }

    void labels_data()
    {
        QTest::addColumn<QJsonObject>("commit");
        QTest::addColumn<QString>("line");
        // The hash is filled up to eight columns and two spaces follow: "abc" gets five and then
        // two, seven in all before the message. Longer hashes are cut to eight, so the messages
        // line up.
        QTest::newRow("short hash padded") << QJsonObject{{"hash", "abc"}, {"message", "Форма"}} << "abc       Форма";
        QTest::newRow("long hash cut") << QJsonObject{{"hash", "0123456789ab"}, {"message", "x"}} << "01234567  x";
        // A hash sent as a JSON number is turned into text, not dropped.
        QTest::newRow("number hash") << QJsonObject{{"hash", 42}, {"message", "y"}} << "42        y";
        QTest::newRow("no message") << QJsonObject{{"hash", "abcdefgh"}} << "abcdefgh  ";
        // The line break becomes a space, so one commit stays one line on the card.
        QTest::newRow("message on lines") << QJsonObject{{"hash", "a"}, {"message", "one\ntwo"}} << "a         one two";
    }
    // The row passes through fromJson first, so the reading of odd field types is tested together
    // with the formatting.
    void labels()
    {
        QFETCH(QJsonObject, commit);
        QFETCH(QString, line);
        QCOMPARE(InfraRepo::commitLine(RepoCommit::fromJson(commit)), line);
    }

    // The e-mail stands as the user name, encoded; no token; an address
    // that would mean something else to the shell is quoted.
    void cloneCommands_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("command");
        QTest::newRow("https") << "https://git.nolva.example/shop/app.git"
                               << "git clone https://anna%2Bdev%40shop.example@git.nolva.example/shop/app.git";
        // Without a scheme there is no place to put the e-mail, so the address passes unchanged;
        // its at sign and colon do not call for quotes either.
        QTest::newRow("no scheme") << "git@host:shop/app.git"
                                   << "git clone git@host:shop/app.git";
        // Unquoted, the shell would run the part in $( ) and end the command at the semicolon.
        // Single quotes make both plain characters.
        QTest::newRow("shell words") << "https://h/$(id);x"
                                     << "git clone 'https://anna%2Bdev%40shop.example@h/$(id);x'";
        // A single quote cannot stand inside single quotes, so the text is closed, an escaped
        // quote is added and the quotes open again. The doubled backslash is C++ spelling for one.
        QTest::newRow("a quote") << "https://h/a'b"
                                 << "git clone 'https://anna%2Bdev%40shop.example@h/a'\\''b'";
    }
    void cloneCommands()
    {
        QFETCH(QString, url);
        QFETCH(QString, command);
        QCOMPARE(InfraRepo::cloneCommand(url, "anna+dev@shop.example"), command);
    }

    void card_data()
    {
        QTest::addColumn<QJsonObject>("repo");
        QTest::addColumn<QJsonObject>("membership");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<bool>("create");
        QTest::addColumn<QString>("none");
        QTest::addColumn<QString>("branch");
        QTest::addColumn<int>("commits");
        QTest::addColumn<bool>("publish");
        // Object name of the button the row expects on the card; left empty where there is no
        // repository, and card() then skips that check.
        QTest::addColumn<QString>("key");
        const QString builtInText
            = "Встроенный git платформы: в нём уже лежат AGENTS.md, docs/ и дорожная карта из плана работ.";
        const QString externalText = "Код живёт во внешнем репозитории — сборки идут из него.";
        const QJsonObject editor{{"permission", "edit"}};
        const QJsonObject reader{{"permission", "view"}};
        QTest::newRow("none, editor") << QJsonObject{} << editor << builtInText << true << "Репозитория ещё нет"
                                      << "" << 0 << false << "";
        // The text "yes" is not accepted as true: the record counts as missing. A reader sees the
        // same words as the editor above but no button for creating.
        QTest::newRow("none, reader") << QJsonObject{{"exists", "yes"}} << reader << builtInText << false
                                      << "Репозитория ещё нет"
                                      << "" << 0 << false << "";
        // The line under the address counts the twelve commits received, while only five are
        // drawn. With no default_branch in the record the branch reads main.
        QTest::newRow("twelve commits, no branch")
            << builtIn({{"commits", commits(12)}}) << editor << builtInText << false << ""
            << "ветка по умолчанию: main · коммитов показано: 12" << 5 << true << "infra.repo.git-token";
        // Commits that are not an array count as none, and the part about their number then
        // disappears from the branch line.
        QTest::newRow("no commits") << builtIn({{"default_branch", "trunk"}, {"commits", "x"}}) << editor << builtInText
                                    << false << ""
                                    << "ветка по умолчанию: trunk" << 0 << true << "infra.repo.git-token";
        // The string among the commits is skipped, so one remains. The permission to view is
        // enough for the personal token, not for publishing the documents.
        QTest::newRow("reader keeps the token")
            << builtIn({{"commits", QJsonArray{"junk", QJsonObject{{"hash", "a"}}}}}) << reader << builtInText << false
            << ""
            << "ветка по умолчанию: main · коммитов показано: 1" << 1 << false << "infra.repo.git-token";
        QTest::newRow("external") << externalRepo() << reader << externalText << false << ""
                                  << "ветка по умолчанию: main" << 0 << false << "infra.repo.external-access";
    }
    void card()
    {
        QFETCH(QJsonObject, repo);
        QFETCH(QJsonObject, membership);
        QFETCH(QString, subtitle);
        QFETCH(bool, create);
        QFETCH(QString, none);
        QFETCH(QString, branch);
        QFETCH(int, commits);
        QFETCH(bool, publish);
        QFETCH(QString, key);
        _service->answer("GET", base + "/repo", 200, repo);
        auto page = openDev(membership);
        QVERIFY(page);
        QCOMPARE(shown(page, "infra.card.repo.title"), QStringLiteral("Репозиторий"));
        QCOMPARE(shown(page, "infra.card.repo.subtitle"), subtitle);
        QCOMPARE(bool(visible(page, "infra.repo.create")), create);
        QCOMPARE(shown(page, "infra.repo.none"), none);
        QCOMPARE(shown(page, "infra.repo.branch"), branch);
        QCOMPARE(commitLines(page).size(), commits);
        QCOMPARE(bool(visible(page, "infra.docs.publish")), publish);
        if (!key.isEmpty())
            QVERIFY(visible(page, key));
        // Only the row of twelve commits draws five lines, so this checks which commit comes first
        // and how its hash is cut.
        if (commits == 5)
            QCOMPARE(commitLines(page).first(), QStringLiteral("0abcdef0  m0"));
        // A branch text is expected just where a repository exists, so it also decides whether the
        // address is checked.
        if (!branch.isEmpty())
            QCOMPARE(shown(page, "infra.repo.url"), RepoStatus::fromJson(repo).cloneUrl);
    }

    void mirror_data()
    {
        QTest::addColumn<QJsonObject>("repo");
        QTest::addColumn<QJsonObject>("membership");
        QTest::addColumn<bool>("writes");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("move");
        QTest::newRow("read only") << externalRepo() << QJsonObject{{"permission", "edit"}} << false << "" << false;
        QTest::newRow("writes, failed sync")
            << externalRepo({{"can_push", true}, {"mirror_error", "403 Forbidden"}})
            << QJsonObject{{"permission", "edit"}} << true << "Последняя сверка с репозиторием: 403 Forbidden" << false;
        // Moving takes three things together: an external repository, gitea_available in the
        // record, and an administrator or the lead. The rows leave out one at a time: here the
        // right, further down the availability, and last the external provider.
        QTest::newRow("movable, editor") << externalRepo({{"gitea_available", true}})
                                         << QJsonObject{{"permission", "edit"}} << false << "" << false;
        QTest::newRow("movable, admin") << externalRepo({{"gitea_available", true}})
                                        << QJsonObject{{"permission", "admin"}} << false << "" << true;
        // The lead may move the repository even with the permission to view, so the role counts
        // apart from the permission.
        QTest::newRow("movable, lead") << externalRepo({{"gitea_available", true}})
                                       << QJsonObject{{"permission", "view"}, {"func", "lead"}} << false << "" << true;
        QTest::newRow("not movable, admin")
            << externalRepo() << QJsonObject{{"permission", "admin"}} << false << "" << false;
        // On the built-in host both fields are ignored: no error line and no move button, although
        // the administrator has the right.
        QTest::newRow("built-in, admin") << builtIn({{"gitea_available", true}, {"mirror_error", "x"}})
                                         << QJsonObject{{"permission", "admin"}} << false << "" << false;
    }
    void mirror()
    {
        QFETCH(QJsonObject, repo);
        QFETCH(QJsonObject, membership);
        QFETCH(bool, writes);
        QFETCH(QString, error);
        QFETCH(bool, move);
        _service->answer("GET", base + "/repo", 200, repo);
        auto page = openDev(membership);
        QVERIFY(page);
        const bool external = RepoStatus::fromJson(repo).external;
        // An external repository shows exactly one of these two notes, depending on whether the
        // platform can push; the built-in one shows neither.
        QCOMPARE(bool(visible(page, "infra.repo.mirror")), external && writes);
        QCOMPARE(bool(visible(page, "infra.repo.read-only")), external && !writes);
        QCOMPARE(shown(page, "infra.repo.mirror-error"), error);
        auto *button = visible<QPushButton>(page, "infra.repo.move-gitea");
        QCOMPARE(bool(button), move);
        if (button)
            QCOMPARE(button->text(), QStringLiteral("Перенести репозиторий в Gitea"));
    }

    // The move asks first; it re-reads the record and names what moved.
    // Another action that runs while the question is open turns the button
    // off and leaves the question as it was.
    void move_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<QString>("note");
        QTest::newRow("declined") << "infra-confirm.no" << QJsonObject{} << "";
        QTest::newRow("moved") << "infra-confirm.yes"
                               << QJsonObject{{"repo", "shop/app"},
                                              {"branches", QJsonArray{"local", "dev", "prod"}},
                                              {"docs", 7}}
                               << "Перенесено в Gitea: shop/app, веток 3, файлов документов 7";
        // Fields missing from the answer give an empty name and zeros in the note; the move still
        // counts as done.
        QTest::newRow("bare result") << "infra-confirm.yes" << QJsonObject{}
                                     << "Перенесено в Gitea: , веток 0, файлов документов 0";
    }
    void move()
    {
        QFETCH(QString, answer);
        QFETCH(QJsonObject, result);
        QFETCH(QString, note);
        // The loading takes the external record and the read after the move takes the built-in
        // one. Publishing the documents in between does not read the record, so the second answer
        // is still unused when the move needs it.
        _service->answerSequence(
            "GET", base + "/repo",
            {StandInAnswer::json(200, externalRepo({{"gitea_available", true}})), StandInAnswer::json(200, builtIn())});
        _service->answer("POST", base + "/repo/move-to-gitea", 200, result);
        StandInAnswer slow = StandInAnswer::json(200, QJsonObject{{"files", 2}});
        // The delay holds the publishing open long enough for the busy and disabled checks below;
        // with an instant answer it might be over before they run.
        slow.delayMs = 300;
        _service->answer("POST", base + "/repo/publish-docs", slow);
        auto page = openDev({{"permission", "admin"}});
        QVERIFY(page);
        InfraScreen *screen = screenOf(page);
        visible<QPushButton>(page, "infra.repo.move-gitea")->click();
        QDialog *dialog = openDialog("infra-confirm");
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Перенести репозиторий в Gitea?"));
        // Another action begins under the open question.
        visible<QPushButton>(page, "infra.docs.publish")->click();
        QVERIFY(screen->state()->busy("docs"));
        QVERIFY(!visible<QPushButton>(page, "infra.repo.move-gitea")->isEnabled());
        // Idle is reached with the question still open, so an unanswered question does not count
        // as a running action and the button comes back.
        QVERIFY(spinUntil([&] { return screen->state()->idle(); }));
        QVERIFY(visible<QPushButton>(page, "infra.repo.move-gitea")->isEnabled());
        QCOMPARE(screen->state()->note(), QStringLiteral("Выложено файлов: 2"));
        QVERIFY(answerDialog("infra-confirm", answer));
        // An empty note marks the declined row: no POST may have been sent, and the button must be
        // usable for another try.
        if (note.isEmpty()) {
            QVERIFY(spinUntil([&] { return screen->state()->idle(); }));
            QCOMPARE(_service->requestsTo("POST", base + "/repo/move-to-gitea").size(), 0);
            QVERIFY(visible<QPushButton>(page, "infra.repo.move-gitea")->isEnabled());
            return;
        }
        // Both conditions are needed. The state was idle before the answer and still carries the
        // note about the published files, so idle alone could be true before the move has begun.
        QVERIFY(spinUntil([&] { return screen->state()->idle() && screen->state()->note() == note; }));
        QCOMPARE(_service->requestsTo("POST", base + "/repo/move-to-gitea").size(), 1);
        // One read from the loading and one after the move.
        QCOMPARE(_service->requestsTo("GET", base + "/repo").size(), 2);
        // The card has switched to the built-in record: the personal token button appears where
        // the move was offered.
        QVERIFY(!visible(page, "infra.repo.move-gitea"));
        QVERIFY(visible(page, "infra.repo.git-token"));
    }

    // The refusal reaches the error with the server's detail, leaves no note and starts no second
    // read of the record. The button is enabled again, so the move can be repeated.
    void failedMoveKeepsTheCard()
    {
        _service->answer("GET", base + "/repo", 200, externalRepo({{"gitea_available", true}}));
        _service->answer("POST", base + "/repo/move-to-gitea", 409, QJsonObject{{"detail", "идёт сборка"}});
        auto page = openDev({{"permission", "admin"}});
        QVERIFY(page);
        visible<QPushButton>(page, "infra.repo.move-gitea")->click();
        QVERIFY(answerDialog("infra-confirm", "infra-confirm.yes"));
        InfraScreen *screen = screenOf(page);
        QVERIFY(spinUntil([&] { return screen->state()->error().contains("идёт сборка"); }));
        QCOMPARE(screen->state()->note(), QString());
        QVERIFY(visible<QPushButton>(page, "infra.repo.move-gitea")->isEnabled());
        QCOMPARE(_service->requestsTo("GET", base + "/repo").size(), 1);
    }

    void createAndPublish()
    {
        // The first answer is a project without a repository, the second the record after the
        // creation. The POST below returns no address, so the one shown later has to come from
        // that second read.
        _service->answerSequence("GET", base + "/repo",
                                 {StandInAnswer::json(200, QJsonObject{}), StandInAnswer::json(200, builtIn())});
        _service->answer("POST", base + "/repo", 200, QJsonObject{{"ok", true}});
        _service->answer("POST", base + "/repo/publish-docs", 200, QJsonObject{{"files", 4}});
        auto page = openDev();
        QVERIFY(page);
        InfraScreen *screen = screenOf(page);
        visible<QPushButton>(page, "infra.repo.create")->click();
        QVERIFY(spinUntil([&] { return screen->state()->note() == QStringLiteral("Репозиторий создан"); }));
        QVERIFY(!visible(page, "infra.repo.create"));
        QCOMPARE(shown(page, "infra.repo.url"), QStringLiteral("https://git.nolva.example/shop/app.git"));
        visible<QPushButton>(page, "infra.docs.publish")->click();
        QVERIFY(spinUntil([&] { return screen->state()->note() == QStringLiteral("Выложено файлов: 4"); }));
        // One read for the loading and one for the creation; publishing adds none.
        QCOMPARE(_service->requestsTo("GET", base + "/repo").size(), 2);
    }

    // Declining issues nothing; a new token goes to the credential store,
    // not the settings file, and is shown once; the clone command holds the
    // e-mail and no token.
    void gitToken()
    {
        // A known token is stored beforehand, so that declining can be seen to leave it as it was.
        awaitTask(AppSettings::instance()->setGitToken("old-token"));
        _service->answer("GET", base + "/repo", 200, builtIn());
        _service->answer("POST", "/api/git/token", 200, QJsonObject{{"token", "glpat-SECRET-1"}});
        auto page = openDev({{"permission", "view"}});
        QVERIFY(page);
        visible<QPushButton>(page, "infra.repo.git-token")->click();
        QDialog *question = openDialog("infra-confirm");
        QVERIFY(question);
        QCOMPARE(question->windowTitle(), QStringLiteral("Выпустить личный git-токен?"));
        QVERIFY(answerDialog("infra-confirm", "infra-confirm.no"));
        // The loop does the waiting, so openDialog is asked with 0 whether the dialog is there
        // now. The question must be gone before the button is clicked again, or the next answer
        // could reach the old dialog.
        QVERIFY(spinUntil([] { return !openDialog("infra-confirm", 0); }));
        QCOMPARE(_service->requestsTo("POST", "/api/git/token").size(), 0);
        QCOMPARE(AppSettings::instance()->gitToken(), QStringLiteral("old-token"));

        visible<QPushButton>(page, "infra.repo.git-token")->click();
        QVERIFY(answerDialog("infra-confirm", "infra-confirm.yes"));
        QDialog *dialog = openDialog("git-token");
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>("git-token.token")->text(), QStringLiteral("glpat-SECRET-1"));
        const QString command = dialog->findChild<QLabel *>("git-token.command")->text();
        QCOMPARE(command, QStringLiteral("git clone https://anna%2Bdev%40shop.example@git.nolva.example/shop/app.git"));
        QVERIFY(!command.contains("SECRET"));
        dialog->findChild<QPushButton *>("git-token.copy")->click();
        // The clipboard gets exactly the command checked above, so copying does not put the token
        // there.
        QCOMPARE(QApplication::clipboard()->text(), command);
        QCOMPARE(AppSettings::instance()->gitToken(), QStringLiteral("glpat-SECRET-1"));
        // The settings file's values are searched as one JSON text, so the token would be found
        // under whatever key it was written.
        QVERIFY(!QJsonDocument::fromVariant(_settings->fileValues()).toJson().contains("SECRET"));
        QVERIFY(answerDialog("git-token", "git-token.done"));
        // Reading it from reopened settings shows that the token was stored and not just held in
        // memory by the instance that received it.
        AppSettings *reopened = _settings->reopen();
        QCOMPARE(reopened->gitToken(), QStringLiteral("glpat-SECRET-1"));
    }

    // The question is answered with yes, so the request is sent and fails. No token dialog may
    // open, and since this test stored no token beforehand, the stored one must still be empty.
    void failedTokenShowsNoDialog()
    {
        _service->answer("GET", base + "/repo", 200, builtIn());
        _service->answer("POST", "/api/git/token", 500, QJsonObject{{"detail", "сбой"}});
        auto page = openDev();
        QVERIFY(page);
        visible<QPushButton>(page, "infra.repo.git-token")->click();
        QVERIFY(answerDialog("infra-confirm", "infra-confirm.yes"));
        InfraScreen *screen = screenOf(page);
        QVERIFY(spinUntil([&] { return !screen->state()->error().isEmpty(); }));
        QVERIFY(!openDialog("git-token", 0));
        QCOMPARE(AppSettings::instance()->gitToken(), QString());
    }

    // The access saved in its dialog names the button at once.
    void externalAccess()
    {
        _service->answer("GET", base + "/repo", 200, externalRepo());
        auto page = openDev();
        QVERIFY(page);
        auto *button = visible<QPushButton>(page, "infra.repo.external-access");
        // With nothing saved for this host the button says so; the shorter text awaited below is
        // the sign that the card has noticed the saved access.
        QCOMPARE(button->text(), QStringLiteral("Мой доступ к репозиторию — не задан"));
        button->click();
        QDialog *dialog = openDialog("dialog/git-access");
        QVERIFY(dialog);
        // The tab redraws under the open dialog.
        Q_EMIT screenOf(page)->state()->changed();
        dialog->findChild<QLineEdit *>("git-access.login")->setText("anna");
        dialog->findChild<QLineEdit *>("git-access.token")->setText("ghp-xyz");
        dialog->findChild<QPushButton *>("git-access.save")->click();
        // The button is looked up again on each pass and the earlier pointer is not used, because
        // the card redraws and the widget may have been replaced.
        QVERIFY(spinUntil([&] {
            auto *b = visible<QPushButton>(page, "infra.repo.external-access");
            return b && b->text() == QStringLiteral("Мой доступ к репозиторию");
        }));
        // Access is kept by host, so the key is the host of the record's clone address and not the
        // project.
        QVERIFY(AppSettings::instance()->gitAccessFor("github.com").has_value());
    }
};

// The included moc output holds the meta-object of the class above, which Qt Test also uses to
// find the private slots it runs as tests.
QTEST_MAIN(TestInfraRepository)
#include "tst_infra_repository.moc"
