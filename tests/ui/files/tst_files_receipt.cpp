// The files tab's receipt of the express build's code over real git: a
// released version into its own copy, a version in work into the bound
// folder, the branch head confirmed first when the version names no commit,
// and every failure with its message, its action and the express card.
#include "core/async.h"
#include "core/method_channel.h"
#include "core/native_picker.h"
#include "core/test_resets.h"
#include "services/api/project_sockets.h"
#include "services/express_build/express_actions.h"
#include "services/files/files_screen_state.h"
#include "services/local_runs/version_runs.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/file_tree.h"
#include "support/git_http_stand_in.h"
#include "support/spin.h"
#include "support/sync_stand.h"
#include "ui/common/snack_bar.h"
#include "ui/files/files_screen.h"
#include "ui/project/project_screen.h"

#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

using namespace git_fixture;

// Drives the files tab from a click on its receive button to the results a user would notice.
// SyncStand supplies the git remote, the API answers and the project settings, while PickerHost
// answers for the folder picker. A test sets the answers and any bound folder first, then builds a
// ProjectScreen, waits until the documents have loaded and clicks. The tab's busy flag marks the
// start and end of a receipt; the outcome is read from the snack bar, the files on disk, the bound
// folder and the "git/deploy" card. That card and the last snack bar message are shared state,
// which is reset around each test.
Q_DECLARE_METATYPE(QJsonObject)

namespace {
// Answers the picker's channel in place of the platform. An empty folder replies with a null
// value, which stands for a cancelled choice. The counter rises on any call, also on one it
// doesn't implement, so picks == 1 proves there was a single request. The handler captures this
// object, so it must be alive whenever the picker is asked.
class PickerHost
{
public:
    PickerHost()
    {
        MethodChannel(NativePicker::channelName, MethodChannel::Host)
            .setMethodCallHandler([this](const MethodCall &call, const MethodReply &reply) {
                ++picks;
                if (call.method == QLatin1String("pickDirectory"))
                    reply.success(folder.isEmpty() ? QVariant() : QVariant(folder));
                else
                    reply.notImplemented();
            });
    }
    QString folder;
    int picks = 0;
};

// The action button of the snack bar shown last, when it has one.
QPushButton *snackAction()
{
    // Several bars may exist at once, so a bar has to be visible and carry the last message to
    // count. A null result means that this message offers no action, which failures() compares as
    // an empty string.
    for (QWidget *w : QApplication::allWidgets())
        if (auto *bar = qobject_cast<SnackBar *>(w); bar && bar->isVisible() && bar->text() == SnackBar::lastMessage())
            if (auto *button = bar->findChild<QPushButton *>())
                return button;
    return nullptr;
}
} // namespace

class TstFilesReceipt : public QObject
{
    Q_OBJECT
private:
    // Selects the tab before asking for its handle; the result is null if the handle is not a
    // FilesScreen.
    static FilesScreen *openTab(ProjectScreen &screen)
    {
        screen.selectTab(ProjectTabId::Files);
        return qobject_cast<FilesScreen *>(screen.handle(TabTarget::Files));
    }
    // Call it before a ProjectScreen is built from stand.project, and before any change to the
    // flow it sets here. The empty document and material answers let the tab finish its first
    // load, which the tests wait for through docs().
    static void prepare(SyncStand &stand)
    {
        FilesArea::install();
        stand.project.flow = "express";
        stand.service.answer("GET", "/api/projects/p1/documents", 200, QJsonObject{{"items", QJsonArray{}}});
        stand.service.answer("GET", "/api/projects/p1/materials", 200, QJsonObject{});
    }
    // The branch is fixed to "local", the one the tests seed, so only the version part decides
    // which commit is received.
    static void answerExpress(SyncStand &stand, const QJsonObject &version)
    {
        stand.service.answer("GET", "/api/projects/p1/express", 200,
                             QJsonObject{{"version", version}, {"branch", "local"}});
    }
    // Clicks and waits for one whole receipt, returning the message it left. The stage names
    // returned on the way, such as "never busy", match no expected message, so a failed comparison
    // shows where it stopped. It can't be used where a dialog holds the tab busy, because it would
    // wait for the flag to fall.
    static QString receipt(FilesScreen *tab)
    {
        auto *button = tab->findChild<QPushButton *>("files.receive-code");
        if (!button || !button->isVisible() || !button->isEnabled())
            return "no button";
        const QString before = SnackBar::lastMessage();
        button->click();
        // Busy may still be false right after the click, so the rise is awaited before the fall;
        // waiting for the fall alone could end before the work began.
        if (!spinUntil([&] { return tab->state()->busy(); }, 10000))
            return "never busy";
        if (!spinUntil([&] { return !tab->state()->busy(); }, 60000))
            return "still busy";
        // A message equal to the one before the click can't be told from no message, and gives an
        // empty string.
        return SnackBar::lastMessage() == before ? QString() : SnackBar::lastMessage();
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        FilesArea::install();
    }
    void cleanup()
    {
        ProjectSockets::closeAll();
        TestResets::resetAll();
    }

    void onlyExpressProjectsOfferIt()
    {
        SyncStand stand;
        prepare(stand);
        stand.project.flow = "classic";
        ProjectScreen screen(stand.project);
        screen.show();
        FilesScreen *tab = openTab(screen);
        // Waiting for the documents makes sure the button is hidden by the project's flow and not
        // merely because the tab is still loading.
        QVERIFY(spinUntil([&] { return tab->state()->docs().has_value(); }));
        QVERIFY(!tab->findChild<QPushButton *>("files.receive-code")->isVisible());
    }

    void releasedVersionGoesIntoItsOwnCopy()
    {
        SyncStand stand;
        prepare(stand);
        stand.seed({{"src/a.c", "1\n"}}, "v1", "local");
        const QString folder = stand.path("shop");
        stand.bindFolder(folder);
        // Puts v1 into the bound folder before the branch moves on to v3. The two places then
        // differ: src/a.c must stay "1" in the folder and become "3" in the version's copy.
        const QString first = awaitTask(GitSync::receiveExpress("p1", folder, "local", false), 60000);
        stand.seed({{"src/a.c", "3\n"}}, "v3", "local");
        const QString released = stand.remoteTip("local");
        must(stand.bare(), {"tag", "express-v3", released});
        answerExpress(
            stand, QJsonObject{{"number", 3}, {"state", "fixed"}, {"git_tag", "express-v3"}, {"commit_sha", released}});
        // Plants the card of an earlier failure, so the check below shows that a successful
        // receipt closes it.
        ExpressActions::instance()->report(stand.project, "git/deploy", "Проверить снова", "раньше",
                                           "Код проекта не получен", 3);
        ProjectScreen screen(stand.project);
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return tab->state()->docs().has_value(); }));
        QStringList steps;
        QObject context;
        // The step text exists only while the receipt runs, so it is collected on each change. The
        // context object is declared after the list and dies before it, which ends the connection
        // before the captured list is gone.
        connect(tab->state(), &FilesScreenState::changed, &context, [&] {
            if (!tab->state()->syncStep().isEmpty())
                steps << tab->findChild<QPushButton *>("files.sync")->text();
        });
        const QString copy = VersionRuns::dirOf(folder, "v3");
        QCOMPARE(receipt(tab),
                 "Код получен: " + released + ". Папка: " + copy + ". Запуск доступен в экспрессе и версиях.");
        QVERIFY(steps.contains("получаю код"));
        // The folder's own files stay where they were.
        QCOMPARE(must(folder, {"rev-parse", "HEAD"}), first);
        QCOMPARE(file_tree::read(folder + "/src/a.c"), QByteArray("1\n"));
        QCOMPARE(file_tree::read(copy + "/src/a.c"), QByteArray("3\n"));
        QVERIFY(!ExpressActions::instance()->pending("p1", "git/deploy"));
        QCOMPARE(tab->findChild<QPushButton *>("files.sync")->text(), QString("Синхронизация"));
    }

    void headCommitIsConfirmedFirst_data()
    {
        QTest::addColumn<bool>("take");
        QTest::newRow("Отмена") << false;
        QTest::newRow("Развернуть этот коммит") << true;
    }
    void headCommitIsConfirmedFirst()
    {
        QFETCH(bool, take);
        SyncStand stand;
        prepare(stand);
        stand.seed({{"src/a.c", "1\n"}}, "v1", "local");
        const QString head = stand.remoteTip("local");
        // This version carries no tag and no commit, so the branch head is what gets offered, and
        // the user has to confirm it.
        answerExpress(stand, QJsonObject{{"number", 1}, {"state", "building"}});
        PickerHost picker;
        // No folder is bound in this test, so the receipt has to ask for one; the name also takes
        // a non-ASCII path through git.
        picker.folder = stand.path("Магазин");
        ProjectScreen screen(stand.project);
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return tab->state()->docs().has_value(); }));
        tab->findChild<QPushButton *>("files.receive-code")->click();
        QDialog *dialog = openDialog("dialog/express-head-commit", 60000);
        QVERIFY(dialog);
        // The folder has been chosen by the time the commit is confirmed, and the picker was asked
        // once.
        QCOMPARE(picker.picks, 1);
        QCOMPARE(dialog->findChild<QLabel *>("express-head-commit.text")->text(),
                 "История этой версии не содержит SHA. В ветке local опубликован " + head
                     + ". Сверьте его с коммитом на машине исполнителя перед развёртыванием.");
        // The tab changes under the open dialog: it stays, the tab stays busy.
        const int loads = int(stand.service.requestsTo("GET", "/api/projects/p1/documents").size());
        tab->projectCall("load", {});
        QVERIFY(spinUntil([&] {
            return int(stand.service.requestsTo("GET", "/api/projects/p1/documents").size()) > loads
                && !tab->state()->loading();
        }));
        QVERIFY(dialog->isVisible());
        QVERIFY(!tab->findChild<QPushButton *>("files.receive-code")->isEnabled());
        dialog->findChild<QPushButton *>(take ? "express-head-commit.yes" : "express-head-commit.cancel")->click();
        QVERIFY(spinUntil([&] { return !tab->state()->busy(); }, 60000));
        if (take) {
            QVERIFY(spinUntil([&] { return SnackBar::lastMessage().startsWith("Код получен: " + head); }, 60000));
            QCOMPARE(file_tree::read(picker.folder + "/src/a.c"), QByteArray("1\n"));
            QCOMPARE(stand.settings->settings()->syncDir("p1"), picker.folder);
        } else {
            // Declining leaves nothing behind: no files are written, and the folder already picked
            // does not become the bound one.
            QVERIFY(!QFileInfo::exists(picker.folder + "/src/a.c"));
            QVERIFY(stand.settings->settings()->syncDir("p1").isEmpty());
        }
    }

    void cancelledPickerChangesNothing()
    {
        SyncStand stand;
        prepare(stand);
        answerExpress(stand, QJsonObject{{"number", 1}, {"state", "building"}});
        PickerHost picker;
        ProjectScreen screen(stand.project);
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return tab->state()->docs().has_value(); }));
        bool everBusy = false;
        QObject context;
        // Records busy on every change, since a short rise and fall would be missed by a single
        // check at the end.
        connect(tab->state(), &FilesScreenState::changed, &context, [&] { everBusy |= tab->state()->busy(); });
        tab->findChild<QPushButton *>("files.receive-code")->click();
        QVERIFY(spinUntil([&] { return picker.picks == 1; }));
        // Gives the event loop a turn after the picker was called, so work started by its reply
        // would show in the checks.
        QTest::qWait(0);
        QVERIFY(!everBusy);
        // The folder is settled before the version is read, so a cancelled choice ends without
        // asking the server for it.
        QVERIFY(stand.service.requestsTo("GET", "/api/projects/p1/express").isEmpty());
    }

    void refusedAccessOpensTheAccessDialog()
    {
        SyncStand stand;
        prepare(stand);
        GitHttpStandIn external;
        QVERIFY(external.start(QHostAddress("127.0.0.2")) || external.start());
        external.createRepo("ext");
        // The repository wants credentials and the test stores none, so access is refused; the
        // made-up commit of forty ones is never looked up.
        external.setCredentials({}, "external-secret");
        QJsonObject record = stand.record();
        record.insert("clone_url", external.repoUrl("ext"));
        record.insert("provider", "external");
        stand.setRecord(record);
        answerExpress(
            stand,
            QJsonObject{{"number", 4}, {"state", "ready"}, {"build", QJsonObject{{"commit_sha", QString(40, '1')}}}});
        const QString folder = stand.path("shop");
        QDir().mkpath(folder);
        stand.bindFolder(folder);
        ProjectScreen screen(stand.project);
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return tab->state()->docs().has_value(); }));
        tab->findChild<QPushButton *>("files.receive-code")->click();
        QDialog *dialog = openDialog("dialog/git-access", 60000);
        QVERIFY(dialog);
        // The card is already reported while the dialog is open, with the version number from the
        // express answer.
        const QJsonObject card = ExpressActions::instance()->card("p1", "git/deploy");
        QCOMPARE(card.value("title").toString(), QString("Нет доступа к репозиторию"));
        QCOMPARE(card.value("command").toString(), QString("Настроить доступ"));
        QCOMPARE(card.value("version").toInt(), 4);
        auto *problem = dialog->findChild<QLabel *>("git-access.problem");
        QVERIFY(problem);
        QVERIFY(problem->text().startsWith("Нет доступа к " + external.url().host()));
        // One receipt at a time, also while access is asked for.
        QVERIFY(tab->state()->busy());
        QVERIFY(!tab->findChild<QPushButton *>("files.receive-code")->isEnabled());
        // Closing the dialog without giving access ends the receipt, and the tab is free again.
        dialog->reject();
        QVERIFY(spinUntil([&] { return !tab->state()->busy(); }));
    }

    void failures_data()
    {
        QTest::addColumn<QJsonObject>("version");
        QTest::addColumn<bool>("materials");  // the branch holds only materials
        QTest::addColumn<bool>("foreign");    // the bound folder has another origin
        QTest::addColumn<QString>("message"); // "%tip": the branch's tip
        QTest::addColumn<QString>("action");  // "" : a message without an action
        QTest::addColumn<QString>("card");    // the card's title; "" : no open card
        // The tip is known only after the branch is seeded, so rows hold "%tip" and failures()
        // fills it in.
        const QJsonObject sha{{"commit_sha", "%tip"}};
        // A fixed version needs its tag: the commit alone is not accepted, even though it is the
        // branch's tip.
        QTest::newRow("released without a tag")
            << QJsonObject{{"number", 2}, {"state", "fixed"}, {"commit_sha", "%tip"}} << false << false
            << "В истории выпуска нет тега. Уточните исходный коммит у разработчика."
            << "Повторить"
            << "Код проекта не получен";
        QTest::newRow("materials stage") << QJsonObject{{"number", 1}, {"state", "planning"}} << false << false
                                         << "Проект пока на этапе материалов. Код будет доступен после первого "
                                            "опубликованного коммита продукта."
                                         << ""
                                         << "";
        QTest::newRow("materials only")
            << QJsonObject{{"number", 1}, {"state", "ready"}, {"build", sha}} << true << false
            << "В коммите %tip пока только материалы проекта и служебные файлы. После первого опубликованного "
               "изменения продукта проверьте снова."
            << ""
            << "";
        // The version says "r1" while the build task is answered with "r2", so the two disagree.
        // The other rows name no revision, and the same "r2" answer doesn't affect them.
        QTest::newRow("revision changed")
            << QJsonObject{{"number", 1}, {"state", "building"}, {"build", sha}, {"revision", "r1"}} << false << false
            << "Редакция изменилась во время получения. Проверьте снова."
            << "Повторить"
            << "Код проекта не получен";
        // With an empty message the test asks only that some message appeared; the action and the
        // card are still compared exactly.
        QTest::newRow("foreign origin") << QJsonObject{{"number", 1}, {"state", "ready"}, {"plan_sha", "%tip"}} << false
                                        << true << ""
                                        << "Выбрать папку"
                                        << "Код проекта не получен";
    }
    void failures()
    {
        QFETCH(QJsonObject, version);
        QFETCH(bool, materials);
        QFETCH(bool, foreign);
        QFETCH(QString, message);
        QFETCH(QString, action);
        QFETCH(QString, card);
        SyncStand stand;
        prepare(stand);
        // README.md and .gitignore alone don't count as product code, which leads to the
        // "materials only" message.
        if (materials)
            stand.seed({{"README.md", "r\n"}, {".gitignore", "x\n"}}, "materials", "local");
        else
            stand.seed({{"src/a.c", "1\n"}}, "v1", "local");
        const QString tip = stand.remoteTip("local");
        // Replacing in the serialized text reaches the placeholder at any depth, as in commit_sha,
        // build.commit_sha and plan_sha.
        QJsonObject v = QJsonDocument::fromJson(QJsonDocument(version).toJson().replace("%tip", tip.toUtf8())).object();
        answerExpress(stand, v);
        stand.service.answer("GET", "/api/projects/p1/express/build-task", 200, QJsonObject{{"revision", "r2"}});
        const QString folder = stand.path("shop");
        QDir().mkpath(folder);
        if (foreign) {
            must({}, {"init", "-q", folder});
            must(folder, {"remote", "add", "origin", "https://other.example/x.git"});
        }
        stand.bindFolder(folder);
        ProjectScreen screen(stand.project);
        screen.show();
        FilesScreen *tab = openTab(screen);
        QVERIFY(spinUntil([&] { return tab->state()->docs().has_value(); }));
        const QString shown = receipt(tab);
        if (!message.isEmpty())
            QCOMPARE(shown, QString(message).replace("%tip", tip));
        else
            QVERIFY(!shown.isEmpty());
        QPushButton *button = snackAction();
        QCOMPARE(button ? button->text() : QString(), action);
        const QJsonObject open = ExpressActions::instance()->card("p1", "git/deploy");
        // The title counts only while the card is pending, so a closed card compares as an empty
        // string.
        QCOMPARE(ExpressActions::instance()->pending("p1", "git/deploy") ? open.value("title").toString() : QString(),
                 card);
        // A failed receipt leaves the binding as it was, also when the folder turned out to belong
        // to another origin.
        QCOMPARE(stand.settings->settings()->syncDir("p1"), folder);
        if (action == "Выбрать папку") {
            // Another folder receives the code and becomes the bound one; the
            // project's data follows it out of the previous folder.
            file_tree::write(folder + "/.nolva/notes.md", "заметки\n");
            PickerHost picker;
            picker.folder = stand.path("fresh");
            button->click();
            QVERIFY(spinUntil([&] { return SnackBar::lastMessage().startsWith("Код получен: " + tip); }, 60000));
            QCOMPARE(picker.picks, 1);
            QCOMPARE(stand.settings->settings()->syncDir("p1"), picker.folder);
            QCOMPARE(file_tree::read(picker.folder + "/src/a.c"), QByteArray("1\n"));
            // The data may arrive after the success message, so it is waited for; the check after
            // it shows a move and not a copy.
            QVERIFY(spinUntil([&] { return QFileInfo::exists(picker.folder + "/.nolva/notes.md"); }));
            QVERIFY(!QFileInfo::exists(folder + "/.nolva/notes.md"));
        } else if (action == "Повторить") {
            // Busy is also false just before the retry starts, so the wait needs a further read of
            // the version as well, which proves the action ran the receipt again.
            const int reads = int(stand.service.requestsTo("GET", "/api/projects/p1/express").size());
            button->click();
            QVERIFY(spinUntil(
                [&] {
                    return int(stand.service.requestsTo("GET", "/api/projects/p1/express").size()) > reads
                        && !tab->state()->busy();
                },
                60000));
        }
    }
};

QTEST_MAIN(TstFilesReceipt)
#include "tst_files_receipt.moc"
