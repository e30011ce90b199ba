/*
 * Runs the project administration tab inside a real project screen against a local service that
 * records requests and gives scripted answers. init() resets the global state, starts the service,
 * installs the tab and scripts the members and invitations; open() adds the project record, shows
 * the screen, clicks the tab and waits for the first load to end. Tests then click widgets, answer
 * dialogs by object name and compare the sent bodies, the tab's state() and the visible texts.
 * Cards depend on the membership under "my", so each test picks its role through open(). A later
 * answer() for a path changes what the next request gets.
 */
#include "core/app_settings.h"
#include "core/async.h"
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/account/account.h"
#include "services/api/project_sockets.h"
#include "services/api/request_path.h"
#include "services/notices/notices.h"
#include "services/settings_notices/settings_notices_area.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/snack_bar.h"
#include "ui/ports/documents_views.h"
#include "ui/ports/reviews_views.h"
#include "ui/project/project_fakes.h"
#include "ui/project/project_rail.h"
#include "ui/project/project_screen.h"
#include "ui/project_admin/admin_dialogs.h"
#include "ui/project_admin/project_admin_screen.h"
#include "ui/project_tabs/project_tab_registry.h"
#include "ui/settings/settings_screens_area.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtTest>

#include <limits>
#include <memory>

namespace {

// The service matches answers by path, so the scripted answers and the request counts share these
// constants.
const QString projectPath = QStringLiteral("/api/projects/p1");
const QString membersPath = QStringLiteral("/api/projects/p1/members");
const QString invitesPath = QStringLiteral("/api/projects/p1/invites");

QJsonObject member(const QString &id, const QString &name, const QString &func, const QString &permission,
                   const QString &viaTeam = {})
{
    return QJsonObject{{"id", id},     {"full_name", name},        {"email", id + "@example.test"},
                       {"func", func}, {"permission", permission}, {"via_team", viaTeam}};
}

// The lists of the API come wrapped in an object under "items".
QJsonObject items(const QJsonArray &list)
{
    return QJsonObject{{"items", list}};
}

// A body that is not a JSON object gives an empty object here, so the value comparisons fail
// instead of crashing.
QJsonObject body(const RecordedRequest &r)
{
    return QJsonDocument::fromJson(r.body).object();
}

// The documents-from-code dialog, recording what it was opened for.
class RecordingCodeDocs final : public CodeDocsViews
{
public:
    // Project id and folder joined by a blank, one entry per opening.
    QStringList opened;
    QCoro::Task<std::optional<QString>> showCodeDocsWizard(QWidget *, QString projectId, QString folder) override
    {
        opened << projectId + " " + folder;
        // Ends at once without a result, so a test that opens it has no further dialog to answer.
        co_return std::nullopt;
    }
    QWidget *codeDocsBanner(const QString &, std::function<void()>, QWidget *) override { return nullptr; }
};

// The reviews' views with a policy control of its own per project.
class PolicyViews final : public ReviewsViews
{
public:
    // One entry per control that was asked for: "p1", or "p1 admin" when it may be edited. A
    // control built twice leaves two entries.
    QStringList asked;
    QCoro::Task<bool> showCritic(QWidget *, CriticRequest) override { co_return false; }
    QCoro::Task<std::optional<QString>> requestCodeReviewOverride(QWidget *) override { co_return std::nullopt; }
    QWidget *codeReviewPolicyControl(const QString &projectId, QWidget *parent, bool admin) override
    {
        asked << projectId + (admin ? " admin" : "");
        auto *control = new QComboBox(parent);
        // Named after the project, so a test can find the control and count how many are in the
        // tab.
        control->setObjectName("policy." + projectId);
        return control;
    }
};

// A widget that was not built and one that is hidden both give false. It asks for visibility
// relative to root, so root need not be on the screen itself.
bool visible(QWidget *root, const QString &name)
{
    auto *w = root->findChild<QWidget *>(name);
    return w && w->isVisibleTo(root);
}

} // namespace

class TstProjectAdminScreen : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    // Owns the project screen through the layout's parent; resetting it deletes the screen with
    // everything in it.
    std::unique_ptr<QWidget> _host;
    // Turns null by itself when the screen is deleted, which happens in the middle of the deletion
    // test.
    QPointer<ProjectScreen> _screen;
    bool _closed = false;

    // Scripts the project record. Keys in extra replace those of the base record: with {"flow":
    // "express"} the "classic" flow is overwritten.
    void answerProject(const QJsonObject &my, const QJsonObject &extra = {})
    {
        QJsonObject record{{"id", "p1"},        {"name", "Сайт"},        {"slug", "Site-7"},
                           {"flow", "classic"}, {"workgroup_id", "wg1"}, {"my", my}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            record.insert(it.key(), it.value());
        _service->answer("GET", projectPath, 200, record);
    }

    // Opens the project screen and its "Управление" tab as the user does.
    ProjectAdminScreen *open(const QJsonObject &my, const QJsonObject &extra = {})
    {
        answerProject(my, extra);
        Project project;
        project.id = "p1";
        project.name = "Сайт";
        project.slug = "Site-7";
        project.workgroup = "Студия";
        project.description = "Описание";
        project.func = "developer";
        _host = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(_host.get());
        _screen = new ProjectScreen(project, _host.get());
        layout->addWidget(_screen);
        _closed = false;
        // The callback stands in the place of the main window. The screen is deleted later, not at
        // once, because its own code is still running when it asks to be closed.
        _screen->setCloseCallback([this] {
            _closed = true;
            _screen->deleteLater();
        });
        // The spy is set before the event loop runs again, so the signal cannot pass unnoticed
        // before wait() begins.
        QSignalSpy card(_screen.data(), &ProjectScreen::cardLoaded);
        _host->resize(900, 700);
        _host->show();
        // Failures are returned as null, since QVERIFY leaves with a bare return and does not fit
        // a function that has a result. Callers check the pointer first.
        if (!card.wait(10000))
            return nullptr;
        auto *tab = _screen->findChild<RailButton *>("project.tab.admin");
        if (!tab)
            return nullptr;
        // A real mouse click, so the tab is opened along the user's way and built by the screen
        // itself.
        QTest::mouseClick(tab, Qt::LeftButton);
        ProjectAdminScreen *admin = nullptr;
        // The tab appears some time after the click. On a timeout admin stays null, which the next
        // condition and the result carry on.
        spinUntil([&] { return (admin = _screen->findChild<ProjectAdminScreen *>()) != nullptr; });
        // The first load ends before a test acts (a load that succeeds clears the error).
        if (admin && !spinUntil([&] { return admin->state()->loadsRunning() == 0; }))
            return nullptr;
        return admin;
    }

    // The same button names occur in every row, so the row is found first and the button inside
    // it. Null means that either is missing.
    static QPushButton *rowButton(ProjectAdminScreen *admin, const QString &row, const QString &button)
    {
        auto *frame = admin->findChild<QWidget *>(row);
        return frame ? frame->findChild<QPushButton *>(button) : nullptr;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // Singletons and ports keep their state between tests; resetting them first means that a
        // test stopped halfway does not spoil the next one.
        TestResets::resetAll();
        // The tab registry is emptied before the administration tab is installed below.
        ProjectTabRegistry::clearForTests();
        _settings = std::make_unique<TempSettings>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        installFake<FakeAccount>(ProjectHooks::account());
        // Registers the tab that open() looks for in the rail and that rolesArriveWithTheRecord()
        // creates from the registry.
        ProjectAdminArea::install();
        // One person for each case the rows tell apart: an administrator, a developer, a client
        // and one who came through a team.
        _service->answer(
            "GET", membersPath, 200,
            items({member("u1", "Анна", "admin", "admin"), member("u2", "Борис", "developer", "edit"),
                   member("u3", "Вера", "client", "comment"), member("u4", "Глеб", "lead", "edit", "Бэкенд")}));
        // The first invitation is complete. The second has no inviter, no link and a date that
        // cannot be read, to show that its row leaves those parts out.
        _service->answer(
            "GET", invitesPath, 200,
            items({QJsonObject{{"id", "i1"},
                               {"email", "new@example.test"},
                               {"func", "developer"},
                               {"invited_by", "Анна"},
                               {"expires_at", "2026-03-05T12:00:00"},
                               {"url", "https://nolva.test/i/1"}},
                   QJsonObject{
                       {"id", "i2"}, {"email", "late@example.test"}, {"func", "qa"}, {"expires_at", "когда-нибудь"}}}));
    }
    void cleanup()
    {
        // Connections and widgets go while the service and the settings they use still exist;
        // these two are released last.
        ProjectSockets::closeAll();
        _host.reset();
        RequestPath::setEndpointOverride(std::nullopt);
        TestResets::resetAll();
        _service.reset();
        _settings.reset();
    }

    // Administrator rights come from the work group's owner role or from the "admin" permission.
    // An analyst ("ba") who may edit can invite but not administer; with "comment" even that is
    // gone.
    void rolesDecideTheCards_data()
    {
        QTest::addColumn<QJsonObject>("my");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("mayInvite");
        QTest::newRow("owner with view") << QJsonObject{{"wg_role", "owner"}, {"permission", "view"}} << true << true;
        QTest::newRow("project admin") << QJsonObject{{"permission", "admin"}} << true << true;
        QTest::newRow("analyst with edit") << QJsonObject{{"func", "ba"}, {"permission", "edit"}} << false << true;
        QTest::newRow("analyst with comment")
            << QJsonObject{{"func", "ba"}, {"permission", "comment"}} << false << false;
        QTest::newRow("empty membership") << QJsonObject{} << false << false;
    }
    // Who counts as administrator or analyst decides the fields, the
    // buttons, the danger zone and whether the invitations are read.
    void rolesDecideTheCards()
    {
        QFETCH(QJsonObject, my);
        QFETCH(bool, admin);
        QFETCH(bool, mayInvite);
        ProjectAdminScreen *screen = open(my);
        QVERIFY(screen);
        // open() returns after the first load has ended, but the rows below need the member list,
        // so its presence is checked too.
        QVERIFY(spinUntil([&] { return screen->state()->members().has_value(); }));
        QCOMPARE(screen->findChild<QLineEdit *>("admin.name")->isEnabled(), admin);
        QCOMPARE(screen->findChild<QPlainTextEdit *>("admin.description")->isEnabled(), admin);
        QCOMPARE(visible(screen, "admin.save"), admin);
        QCOMPARE(visible(screen, "admin.danger"), admin);
        QCOMPARE(visible(screen, "admin.invite"), mayInvite);
        // Whoever may not invite must not even ask for the invitations: the count is 0, not a
        // refused request.
        QCOMPARE(_service->requestsTo("GET", invitesPath).size(), mayInvite ? 1 : 0);
        QCOMPARE(visible(screen, "admin.invites.heading"), mayInvite);
        // The day has no leading zero and the month has one: 2026-03-05 becomes "5.03".
        if (mayInvite)
            QCOMPARE(screen->findChild<QWidget *>("admin.invite.row.i1")->findChildren<QLabel *>().last()->text(),
                     QString("разработчик · позвал(а) Анна · ссылка до 5.03"));
        // With no inviter and an unreadable date only the role is left, and a role without a
        // translation is shown as its code.
        if (mayInvite)
            QCOMPARE(screen->findChild<QWidget *>("admin.invite.row.i2")->findChildren<QLabel *>().last()->text(),
                     QString("qa"));
        QCOMPARE(screen->findChild<QLabel *>("admin.slug")->text(), QString("Слаг: Site-7 · группа: Студия"));
        // Buttons per member: a team member is managed in the team.
        QCOMPARE(rowButton(screen, "admin.member.row.u2", "admin.member.edit")->isVisibleTo(screen), admin);
        QCOMPARE(rowButton(screen, "admin.member.row.u4", "admin.member.edit")->isVisibleTo(screen), false);
        QCOMPARE(rowButton(screen, "admin.member.row.u4", "admin.member.remove")->isVisibleTo(screen), false);
        // An administrator or a developer may be removed by an administrator only, but a client
        // also by the analyst.
        QCOMPARE(rowButton(screen, "admin.member.row.u1", "admin.member.remove")->isVisibleTo(screen), admin);
        QCOMPARE(rowButton(screen, "admin.member.row.u3", "admin.member.remove")->isVisibleTo(screen), mayInvite);
        // The subtitle is the last label of the row: email, role, right and, for this person, the
        // team.
        const QString subtitle
            = screen->findChild<QWidget *>("admin.member.row.u4")->findChildren<QLabel *>().last()->text();
        QCOMPARE(subtitle, QString("u4@example.test · ведущий разработчик · правка · через команду «Бэкенд»"));
        // The flow card and the gates switch are open to administrator and analyst only.
        QCOMPARE(screen->findChild<QPushButton *>("admin.flow.express")->isEnabled(), mayInvite);
        QCOMPARE(screen->findChild<QCheckBox *>("admin.gates")->isEnabled(), mayInvite);
        // Just one data row has "wg_role", so the picture is taken once, for the owner.
        if (admin && my.contains("wg_role")) {
            auto *content = screen->findChild<QScrollArea *>("admin.scroll")->widget();
            // The content is stretched to its full height first; otherwise the picture could end
            // where the scroll area cuts it off.
            content->resize(content->width(), content->sizeHint().height());
            saveScreenshot(content->grab().toImage(), "project_admin_owner");
        }
    }

    // An account with the express flag never sees the flow card; the agents
    // card follows the project's flow; a lock shows its mode and disables it.
    void expressCardsAndTheLock()
    {
        // The flag is set before the screen opens, so the tab is built with it.
        Account::instance()->apply(QJsonObject{{"express", true}});
        ProjectAdminScreen *screen = open(QJsonObject{{"permission", "admin"}},
                                          QJsonObject{{"flow", "express"},
                                                      {"express_agents", 2.7},
                                                      {"express_agents_lock", QJsonObject{{"number", "7"}}}});
        QVERIFY(screen);
        QVERIFY(spinUntil([&] { return screen->state()->flow() == "express"; }));
        QVERIFY(!visible(screen, "admin.flow-card"));
        QVERIFY(visible(screen, "admin.agents-card"));
        // A fraction is cut off, not rounded: 2.7 gives 2 agents.
        QCOMPARE(screen->state()->expressAgents(), 2);
        // The lock names a version but no count, so one agent builds, whatever the project's own
        // count says. The version's number may come as text.
        QCOMPARE(screen->state()->effectiveAgents(), 1);
        QCOMPARE(
            screen->findChild<QLabel *>("admin.agents.lock")->text(),
            QString(
                "Версия 7 собирается одним агентом — способ закреплён за ней, сменить можно со следующей итерации."));
        QVERIFY(!screen->findChild<QPushButton *>("admin.agents-team.team")->isEnabled());
        // Taking the flag away brings the card back without a reload: the tab follows the account
        // while it is open.
        Account::instance()->apply(QJsonObject{});
        QVERIFY(visible(screen, "admin.flow-card"));
    }

    // The agents counts of the project and of a lock: whole numbers held
    // within int (a count past it reads as the largest, not wrapped into a
    // small one), a lock without a count builds with one agent.
    void agentsCounts_data()
    {
        const int most = std::numeric_limits<int>::max();
        QTest::addColumn<QJsonObject>("project");
        QTest::addColumn<int>("agents");
        QTest::addColumn<int>("effective");
        QTest::newRow("team") << QJsonObject{{"express_agents", 3}} << 3 << 3;
        // 4294967297 is 2^32 + 1, which would turn into 1 if it were cut to 32 bits. The expected
        // value is the largest int.
        QTest::newRow("past int") << QJsonObject{{"express_agents", 4294967297.0}} << most << most;
        QTest::newRow("lock's count") << QJsonObject{{"express_agents", 1},
                                                     {"express_agents_lock", QJsonObject{{"number", 7}, {"agents", 4}}}}
                                      << 1 << 4;
        // 2^32 + 2 would wrap to 2, the very count of the project, and hide that the lock was read
        // wrongly. The count of a lock is held within int in the same way.
        QTest::newRow("lock's count past int")
            << QJsonObject{{"express_agents", 2}, {"express_agents_lock", QJsonObject{{"agents", 4294967298.0}}}} << 2
            << most;
        // A count given as text is not taken for a number, so the lock falls back to one agent.
        // The project has no count of its own here and reads as one as well.
        QTest::newRow("lock's count as text")
            << QJsonObject{{"express_agents_lock", QJsonObject{{"agents", "4"}}}} << 1 << 1;
    }
    void agentsCounts()
    {
        QFETCH(QJsonObject, project);
        QFETCH(int, agents);
        QFETCH(int, effective);
        // The flow is the same in all data rows, so it is added here and not in the table.
        project.insert("flow", "express");
        ProjectAdminScreen *screen = open(QJsonObject{{"permission", "admin"}}, project);
        QVERIFY(screen);
        QVERIFY(spinUntil([&] { return screen->state()->flow() == "express"; }));
        QCOMPARE(screen->state()->expressAgents(), agents);
        QCOMPARE(screen->state()->effectiveAgents(), effective);
    }

    // A blank name sends nothing; the name goes trimmed, the description as
    // typed, and the project screen takes the new name.
    void savingTheProjectCard()
    {
        ProjectAdminScreen *screen = open(QJsonObject{{"permission", "admin"}});
        QVERIFY(screen);
        _service->answer("PATCH", projectPath, 200, QJsonObject{});
        auto *name = screen->findChild<QLineEdit *>("admin.name");
        auto *save = screen->findChild<QPushButton *>("admin.save");
        name->setText("   ");
        save->click();
        // Gives a request sent by mistake the chance to go out before the test looks for it.
        QCoreApplication::processEvents();
        QVERIFY(_service->requestsTo("PATCH", projectPath).isEmpty());
        QVERIFY(!visible(screen, "admin.saved"));
        name->setText("  Новый сайт ");
        screen->findChild<QPlainTextEdit *>("admin.description")->setPlainText(" с пробелами ");
        // A reload while typing leaves the fields as typed.
        const int loads = int(_service->requestsTo("GET", membersPath).size());
        screen->projectCall("load", {});
        QVERIFY(spinUntil([&] { return screen->state()->loadsRunning() == 0; }));
        QCOMPARE(int(_service->requestsTo("GET", membersPath).size()), loads + 1);
        QCOMPARE(name->text(), QString("  Новый сайт "));
        save->click();
        QVERIFY(spinUntil([&] { return visible(screen, "admin.saved"); }));
        // This is the first PATCH in the record, because the attempt with the blank name sent
        // none.
        const QJsonObject sent = body(_service->requestsTo("PATCH", projectPath).first());
        QCOMPARE(sent.value("name").toString(), QString("Новый сайт"));
        QCOMPARE(sent.value("description").toString(), QString(" с пробелами "));
        // The project screen around the tab has taken over the trimmed name, not the typed one.
        QCOMPARE(_screen->name(), QString("Новый сайт"));
        QCOMPARE(screen->findChild<QLabel *>("admin.saved")->text(), QString("✓ Сохранено"));
    }

    // A failed members read keeps the spinner, shows the failure and skips
    // the project record of that load.
    void failedMembersReadKeepsTheSpinner()
    {
        // Replaces the members answer from init() before the tab opens, so its very first load
        // fails.
        _service->answer("GET", membersPath, 500, QJsonObject{{"detail", "Участники не читаются"}});
        ProjectAdminScreen *screen = open(QJsonObject{{"permission", "admin"}});
        QVERIFY(screen);
        // The failed load has already ended here, so an equal count below shows that no read of
        // the project followed it late.
        const int projectReads = int(_service->requestsTo("GET", projectPath).size());
        QVERIFY(spinUntil([&] { return !screen->state()->error().isEmpty(); }));
        QCOMPARE(screen->state()->error(), QString("Участники не читаются"));
        QVERIFY(visible(screen, "admin.error"));
        // The list has not arrived, so the spinner stays beside the error; an empty list would
        // look like a project without people.
        QVERIFY(visible(screen, "admin.members.progress"));
        // Without the settings' views there is no colour tile and no skills button.
        QVERIFY(!visible(screen, "admin.color-card"));
        QVERIFY(!visible(screen, "admin.skills-card"));
        QCOMPARE(int(_service->requestsTo("GET", projectPath).size()), projectReads);
        // The user is an administrator and may see invitations, yet the failed load stops before
        // them.
        QVERIFY(_service->requestsTo("GET", invitesPath).isEmpty());
    }

    // Loads that overlap: only the newest one that began sets the lists,
    // even when an older one finishes last.
    void olderLoadCannotPutBackTheLists()
    {
        ProjectAdminScreen *screen = open(QJsonObject{{"permission", "admin"}});
        QVERIFY(screen);
        QVERIFY(spinUntil([&] { return screen->state()->members().has_value(); }));
        // The first answer is held back and the second comes at once, so the loads end in the
        // opposite order to their start.
        _service->answerSequence("GET", membersPath,
                                 {StandInAnswer::json(200, items({member("u9", "Старый", "developer", "edit")}), 600),
                                  StandInAnswer::json(200, items({member("u5", "Новый", "developer", "edit")}))});
        const int before = int(_service->requestsTo("GET", membersPath).size());
        screen->projectCall("load", {});
        // The second load starts after the first request has reached the service. Otherwise the
        // two could swap their scripted answers.
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", membersPath).size() == before + 1; }));
        screen->projectCall("load", {});
        // The newer list is shown while the older load is still running.
        QVERIFY(spinUntil([&] {
            const auto m = screen->state()->members();
            return m && m->size() == 1 && m->first().id == "u5";
        }));
        // The older answer arrives last and is dropped.
        QVERIFY(spinUntil([&] { return screen->state()->loadsRunning() == 0; }));
        QCOMPARE(screen->state()->members()->first().id, QString("u5"));
        QVERIFY(screen->findChild<QWidget *>("admin.member.row.u5"));
    }

    // Role dialog: "admin" forces its right; an untouched unknown role goes
    // back raw; a client turned developer is warned. A reload while the
    // dialog is open keeps it working.
    void roleDialog()
    {
        // "designer" is not among the roles the dialog offers, which is the case the first half is
        // about.
        _service->answer("GET", membersPath, 200,
                         items({member("u2", "Борис", "designer", "view"), member("u3", "Вера", "client", "comment")}));
        ProjectAdminScreen *screen = open(QJsonObject{{"permission", "admin"}});
        QVERIFY(screen);
        QVERIFY(spinUntil([&] { return screen->state()->members().has_value(); }));
        _service->answer("POST", membersPath, 200, QJsonObject{});

        rowButton(screen, "admin.member.row.u2", "admin.member.edit")->click();
        QDialog *dialog = openDialog("member-role");
        QVERIFY(dialog);
        auto *roles = dialog->findChild<QComboBox *>("member-role.func");
        auto *rights = dialog->findChild<QComboBox *>("member-role.permission");
        // An unknown role is shown as the developer entry, since the box needs some selection.
        // What is sent must not follow it.
        QCOMPARE(roles->currentData().toString(), QString("developer"));
        // The reload runs while the dialog is open, so the row whose button opened it may be
        // replaced meanwhile.
        screen->projectCall("load", {});
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", membersPath).size() == 2; }));
        QVERIFY(answerDialog("member-role", "member-role.save"));
        QVERIFY(spinUntil([&] { return _service->requestsTo("POST", membersPath).size() == 1; }));
        QJsonObject sent = body(_service->requestsTo("POST", membersPath).first());
        // The role box was not touched, so the original code goes back and saving does not turn a
        // designer into a developer.
        QCOMPARE(sent.value("func").toString(), QString("designer"));
        QCOMPARE(sent.value("permission").toString(), QString("view"));

        rowButton(screen, "admin.member.row.u3", "admin.member.edit")->click();
        dialog = openDialog("member-role");
        QVERIFY(dialog);
        roles = dialog->findChild<QComboBox *>("member-role.func");
        rights = dialog->findChild<QComboBox *>("member-role.permission");
        auto *warning = dialog->findChild<QLabel *>("member-role.warning");
        // No warning yet: the person is still a client in the dialog.
        QVERIFY(!warning->isVisibleTo(dialog));
        const int developer = roles->findData("developer");
        roles->setCurrentIndex(developer);
        // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the
        // user, so the test emits it by hand.
        Q_EMIT roles->activated(developer);
        QVERIFY(warning->isVisibleTo(dialog));
        QCOMPARE(warning->text(), QString("Человек перестанет быть заказчиком и увидит внутреннюю кухню команды."));
        const int admin = roles->findData("admin");
        roles->setCurrentIndex(admin);
        Q_EMIT roles->activated(admin);
        // The role "admin" sets the right to "admin" and locks its box, so the two cannot
        // contradict each other.
        QCOMPARE(rights->currentData().toString(), QString("admin"));
        QVERIFY(!rights->isEnabled());
        const int lead = roles->findData("lead");
        roles->setCurrentIndex(lead);
        Q_EMIT roles->activated(lead);
        QVERIFY(rights->isEnabled());
        // Leaving the administrator role unlocks the box but does not bring back the earlier
        // "comment": the right stays "admin" until it is changed.
        QCOMPARE(rights->currentData().toString(), QString("admin"));
        QVERIFY(answerDialog("member-role", "member-role.save"));
        QVERIFY(spinUntil([&] { return _service->requestsTo("POST", membersPath).size() == 2; }));
        // The second POST belongs to this dialog; the first one was for "u2".
        sent = body(_service->requestsTo("POST", membersPath).last());
        QCOMPARE(sent.value("func").toString(), QString("lead"));
        QCOMPARE(sent.value("permission").toString(), QString("admin"));
        QCOMPARE(sent.value("user_id").toString(), QString("u3"));
    }

    void inviting_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("invited");
        // The code decides, not the status: 409 comes both with NOT_IN_WORKGROUP, which leads to
        // an invitation, and with LIMIT, which is an ordinary refusal.
        QTest::newRow("in the work group") << 200 << "" << false;
        QTest::newRow("not in the work group") << 409 << "NOT_IN_WORKGROUP" << true;
        QTest::newRow("no such user") << 404 << "USER_NOT_FOUND" << true;
        QTest::newRow("other code") << 409 << "LIMIT" << false;
        QTest::newRow("no code") << 500 << "" << false;
    }
    // Attaching a person outside the work group turns into an invitation
    // with its link; any other refusal only shows its text.
    void inviting()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(bool, invited);
        _service->answer("GET", "/api/workgroups/wg1/members", 200,
                         items({QJsonObject{{"email", "u2@example.test"}, {"full_name", "Борис"}},
                                QJsonObject{{"email", "free@example.test"}, {"full_name", "Дина"}}}));
        // The same object serves as the answer in both cases: a name for status 200, otherwise the
        // text of the refusal.
        QJsonObject refusal
            = status == 200 ? QJsonObject{{"name", "Дина Л."}} : QJsonObject{{"detail", "Не получилось позвать"}};
        if (!code.isEmpty())
            refusal.insert("code", code);
        _service->answer("POST", "/api/projects/p1/members/attach", status, refusal);
        _service->answer("POST", invitesPath, 200, QJsonObject{{"url", "https://nolva.test/i/2"}});
        // Opened as an analyst, who may invite without being an administrator.
        ProjectAdminScreen *screen = open(QJsonObject{{"func", "ba"}, {"permission", "edit"}});
        QVERIFY(screen);
        // The id of the work group comes with the project record, and the list of people to pick
        // from is read by it.
        QVERIFY(spinUntil([&] { return screen->state()->workgroupId() == "wg1"; }));
        screen->findChild<QPushButton *>("admin.invite")->click();
        QDialog *dialog = openDialog("member-invite");
        QVERIFY(dialog);
        auto *pick = dialog->findChild<QComboBox *>("member-invite.pick");
        QVERIFY(pick);
        QCOMPARE(pick->count(), 2); // "—" and the one who is not a member yet
        auto *role = dialog->findChild<QComboBox *>("member-invite.role");
        // The analyst is offered two roles, one of which is the client chosen below.
        QCOMPARE(role->count(), 2);
        // An address typed by hand is used instead of the pick box. The blanks around it must not
        // reach the service.
        dialog->findChild<QLineEdit *>("member-invite.email")->setText("  outside@example.test ");
        const int client = role->findData("client");
        role->setCurrentIndex(client);
        Q_EMIT role->activated(client);
        QVERIFY(answerDialog("member-invite", "member-invite.send"));
        QVERIFY(spinUntil([&] { return _service->requestsTo("POST", "/api/projects/p1/members/attach").size() == 1; }));
        const QJsonObject attach = body(_service->requestsTo("POST", "/api/projects/p1/members/attach").first());
        QCOMPARE(attach.value("email").toString(), QString("outside@example.test"));
        QCOMPARE(attach.value("func").toString(), QString("client"));
        // The person was attached directly. The note shows the name from the answer, not the typed
        // address, and no invitation is created.
        if (status == 200) {
            QVERIFY(spinUntil([&] { return visible(screen, "admin.team-note"); }));
            QCOMPARE(screen->findChild<QLabel *>("admin.team-note")->text(), QString("✓ Дина Л. — в проекте"));
            QVERIFY(_service->requestsTo("POST", invitesPath).isEmpty());
            return;
        }
        // The refusal is shown with its own text, and the test makes sure that no invitation was
        // sent behind it.
        if (!invited) {
            QVERIFY(spinUntil([&] { return !screen->state()->error().isEmpty(); }));
            QCOMPARE(screen->state()->error(), QString("Не получилось позвать"));
            QVERIFY(_service->requestsTo("POST", invitesPath).isEmpty());
            return;
        }
        // The refused attach was followed by a POST to the invitations with the same address,
        // whose answer holds this link.
        QDialog *link = openDialog("invite-link");
        QVERIFY(link);
        QCOMPARE(link->findChild<QLabel *>("invite-link.url")->text(), QString("https://nolva.test/i/2"));
        QCOMPARE(body(_service->requestsTo("POST", invitesPath).first()).value("email").toString(),
                 QString("outside@example.test"));
        link->findChild<QPushButton *>("invite-link.copy")->click();
        QCOMPARE(QApplication::clipboard()->text(), QString("https://nolva.test/i/2"));
        // Copying leaves the dialog open, so the link can still be read or copied again.
        QVERIFY(link->isVisible());
        QVERIFY(answerDialog("invite-link", "invite-link.done"));
        // The refusal that led to the invitation is not reported as an error, since the invitation
        // was the result.
        QVERIFY(screen->state()->error().isEmpty());
    }

    // The flow sent once, "gates_off" taken from its answer and the project
    // screen's flow following it; the same flow sends nothing.
    void flowAndGates()
    {
        ProjectAdminScreen *screen = open(QJsonObject{{"permission", "admin"}});
        QVERIFY(screen);
        QVERIFY(spinUntil([&] { return screen->state()->flow() == "classic"; }));
        // The box means "gates on", the reverse of gatesOff() in the state. A record without
        // "gates_off" counts as gates on.
        QVERIFY(screen->findChild<QCheckBox *>("admin.gates")->isChecked());
        _service->answer("POST", "/api/projects/p1/flow", 200, QJsonObject{{"flow", "express"}, {"gates_off", true}});
        _service->answer("POST", "/api/projects/p1/gates-off", 200, QJsonObject{});
        // "classic" is already the flow, so this click sends nothing and must not uncheck the
        // button.
        screen->findChild<QPushButton *>("admin.flow.classic")->click();
        QCoreApplication::processEvents();
        QVERIFY(_service->requestsTo("POST", "/api/projects/p1/flow").isEmpty());
        QVERIFY(screen->findChild<QPushButton *>("admin.flow.classic")->isChecked());
        screen->findChild<QPushButton *>("admin.flow.express")->click();
        // The flow is read from the project screen, which follows the tab's change.
        QVERIFY(spinUntil([&] { return _screen && _screen->flow() == "express"; }));
        QCOMPARE(body(_service->requestsTo("POST", "/api/projects/p1/flow").first()).value("flow").toString(),
                 QString("express"));
        // The tab set changed for the flow; the administration tab is built anew.
        QVERIFY(spinUntil([&] { return (screen = _screen->findChild<ProjectAdminScreen *>()) != nullptr; }));
        QVERIFY(spinUntil([&] { return screen->state()->gatesOff().has_value(); }));
        // This record has no "gates_off", so the reload puts the gates back on and the next steps
        // start from a known state, whatever the flow answer said.
        _service->answer("GET", projectPath, 200,
                         QJsonObject{{"id", "p1"}, {"flow", "express"}, {"my", QJsonObject{{"permission", "admin"}}}});
        screen->projectCall("load", {});
        QVERIFY(spinUntil([&] { return screen->state()->gatesOff() == false; }));
        auto *gates = screen->findChild<QCheckBox *>("admin.gates");
        // Turning the gates off asks; "Отмена" sends nothing.
        gates->click();
        // The box stays checked while the question is open: it shows the saved state and not the
        // click.
        QVERIFY(gates->isChecked());
        QVERIFY(answerDialog("gates-off", "gates-off.cancel"));
        QCoreApplication::processEvents();
        QVERIFY(_service->requestsTo("POST", "/api/projects/p1/gates-off").isEmpty());
        gates->click();
        QVERIFY(answerDialog("gates-off", "gates-off.confirm"));
        // "on" in the request means that switching off is on, so {"on": true} goes with an
        // unchecked box and a visible warning.
        QVERIFY(spinUntil([&] { return screen->state()->gatesOff() == true; }));
        QCOMPARE(body(_service->requestsTo("POST", "/api/projects/p1/gates-off").first()), (QJsonObject{{"on", true}}));
        QVERIFY(!gates->isChecked());
        QVERIFY(visible(screen, "admin.gates.warning"));
        // Switching them back on asks nothing.
        gates->click();
        // The state changes without a dialog being answered, and the request carries {"on":
        // false}.
        QVERIFY(spinUntil([&] { return screen->state()->gatesOff() == false; }));
        QCOMPARE(body(_service->requestsTo("POST", "/api/projects/p1/gates-off").last()), (QJsonObject{{"on", false}}));
    }

    // The switches store "0"/"1" on this computer and are disabled while
    // every notification is off.
    void notificationChoices()
    {
        // Opened with an empty membership: these choices are the user's own and need no role in
        // the project.
        ProjectAdminScreen *screen = open(QJsonObject{});
        QVERIFY(screen);
        QVERIFY(!screen->findChild<QCheckBox *>("admin.notify.standup"));
        QVERIFY(!screen->findChild<QCheckBox *>("admin.notify.agents"));
        auto *tasks = screen->findChild<QCheckBox *>("admin.notify.tasks");
        QVERIFY(tasks->isChecked());
        tasks->click();
        // The choice is followed through three places: the settings in memory, the file behind
        // them and the box, which changes once the setting has.
        QVERIFY(spinUntil([&] { return !AppSettings::instance()->notifyEnabled("p1", "tasks"); }));
        QVERIFY(spinUntil([&] { return _settings->fileValues().value("notify_p1_tasks").toString() == "0"; }));
        QVERIFY(spinUntil([&] { return !tasks->isChecked(); }));
        tasks->click();
        QVERIFY(spinUntil([&] { return _settings->fileValues().value("notify_p1_tasks").toString() == "1"; }));
        // Turns off all notifications at once, above the choice for the single kind.
        auto off = AppSettings::instance()->setNotificationsOff(true);
        QVERIFY(spinUntil([&] { return visible(screen, "admin.notify.off"); }));
        QVERIFY(!tasks->isEnabled());
        // The box is locked but still checked, so the project's own choice is kept for the time
        // when notifications are on again.
        QVERIFY(tasks->isChecked());
    }

    // The slug typed with spaces and in another case enables the reset,
    // and goes out trimmed; signed documents block it.
    void documentsReset()
    {
        ProjectAdminScreen *screen = open(QJsonObject{{"permission", "admin"}});
        QVERIFY(screen);
        // The preview is read at each click on the button: the first click gets the signed
        // document, the second the list that may be reset.
        _service->answerSequence(
            "GET", "/api/projects/p1/docs-reset",
            {StandInAnswer::json(200, QJsonObject{{"signed", QJsonArray{"Договор"}}}),
             StandInAnswer::json(200,
                                 QJsonObject{{"documents", QJsonArray{QJsonObject{{"title", "BRD"}}, 5}},
                                             {"designs", 2.0},
                                             {"mockups", 0}})});
        _service->answer("POST", "/api/projects/p1/docs-reset*", 200,
                         QJsonObject{{"documents", 1}, {"components", 0}, {"mockups", 0}, {"designs", 2}});
        auto *reset = screen->findChild<QPushButton *>("admin.docs-reset");
        reset->click();
        QDialog *dialog = openDialog("docs-reset");
        QVERIFY(dialog);
        QVERIFY(dialog->findChild<QLabel *>("docs-reset.signed"));
        // With signed documents there is neither a field nor a confirm button, so the dialog can
        // only be closed.
        QVERIFY(!dialog->findChild<QPushButton *>("docs-reset.confirm"));
        QVERIFY(!dialog->findChild<QLineEdit *>("docs-reset.slug"));
        QVERIFY(answerDialog("docs-reset", "docs-reset.cancel"));
        // The button is locked while a reset is under way. A click on a locked button does
        // nothing, so the second round waits for it.
        QVERIFY(spinUntil([&] { return reset->isEnabled(); }));

        reset->click();
        dialog = openDialog("docs-reset");
        QVERIFY(dialog && !dialog->findChild<QLabel *>("docs-reset.signed"));
        // The 5 among the documents is not an object and is skipped. The two designs come as 2.0
        // and are shown as 2, and the zero count of mockups gets no line.
        QCOMPARE(dialog->findChild<QLabel *>("docs-reset.list")->text(), QString("• документы: BRD\n• макетов: 2"));
        auto *confirm = dialog->findChild<QPushButton *>("docs-reset.confirm");
        auto *slug = dialog->findChild<QLineEdit *>("docs-reset.slug");
        QVERIFY(!confirm->isEnabled());
        // A part of the slug is not enough.
        slug->setText("Site");
        QVERIFY(!confirm->isEnabled());
        slug->setText(" SITE-7 ");
        QVERIFY(confirm->isEnabled());
        confirm->click();
        QDialog *done = openDialog("docs-reset-done");
        QVERIFY(done);
        const RecordedRequest sent = _service->requestsTo("POST", "/api/projects/p1/docs-reset*").first();
        // The confirmation goes out as typed apart from the blanks: " SITE-7 " becomes "SITE-7"
        // and is not changed to the case of the real slug.
        QCOMPARE(sent.query.queryItemValue("confirm", QUrl::FullyDecoded), QString("SITE-7"));
        QVERIFY(
            done->findChild<QLabel *>("docs-reset-done.text")->text().endsWith("выберите папку проекта во «Файлах»."));
        // No folder is bound to the project, so the closing text asks for one and the button for
        // documents from code is left out.
        QVERIFY(!done->findChild<QPushButton *>("docs-reset.code-docs"));
        QVERIFY(answerDialog("docs-reset-done", "docs-reset-done.later"));
    }

    // The deletion closes the tab first; its warnings are still shown, by
    // the main window.
    void deletionWarningsOutliveTheTab()
    {
        ProjectAdminScreen *screen = open(QJsonObject{{"permission", "admin"}});
        QVERIFY(screen);
        // The deletion succeeds but brings two warnings that the user still has to see.
        _service->answer("DELETE", "/api/projects/p1*", 200,
                         QJsonObject{{"warnings", QJsonArray{"кластер не убран", "CI остался"}}});
        screen->findChild<QPushButton *>("admin.destroy")->click();
        QDialog *dialog = openDialog("project-destroy");
        QVERIFY(dialog);
        dialog->findChild<QLineEdit *>("project-destroy.slug")->setText("site-7");
        QVERIFY(answerDialog("project-destroy", "project-destroy.confirm"));
        QDialog *warnings = openDialog("project-destroy-warnings");
        QVERIFY(warnings);
        // The tab was already closed when the warnings appeared. From here on the screen pointer
        // must not be used, as the tab goes with the project screen.
        QVERIFY(_closed);
        QVERIFY(spinUntil([&] { return _screen.isNull(); }));
        QVERIFY(warnings->isVisible());
        // The window is the parent, not the tab or the project screen; as a child of either, the
        // dialog would be deleted with it.
        QCOMPARE(warnings->parentWidget(), _host.get());
        QCOMPARE(warnings->findChild<QLabel *>("project-destroy-warnings.text")->text(),
                 QString("• кластер не убран\n• CI остался"));
        // The typed "site-7" is sent, although the slug is written "Site-7"; the comparison
        // ignores case.
        QCOMPARE(_service->requestsTo("DELETE", "/api/projects/p1*").first().query.queryItemValue("confirm"),
                 QString("site-7"));
        QVERIFY(answerDialog("project-destroy-warnings", "project-destroy-warnings.ok"));
    }

    // The settings' ports fill the colour tile and the skills button; turning
    // a kind off clears its unread counter at once, turning it on brings
    // nothing back.
    void settingsPortsFillTheirCards()
    {
        // init() leaves these two areas out, which is why the two cards are absent in the other
        // tests.
        SettingsNoticesArea::install();
        SettingsScreensArea::install();
        ProjectAdminScreen *screen = open(QJsonObject{});
        QVERIFY(screen);
        QVERIFY(visible(screen, "admin.color-card"));
        QVERIFY(visible(screen, "admin.skills-card"));
        screen->findChild<QPushButton *>("admin.skills")->click();
        // No folder is bound yet, so the button answers with a short message and opens no dialog.
        QVERIFY(spinUntil(
            [] { return SnackBar::lastMessage() == "Сначала привяжите папку репозитория во вкладке «Файлы»."; }));
        // No dialog is expected, so the search is given 0 to wait.
        QVERIFY(!openDialog("skills.dialog", 0));
        // The folder lives until the end of the test, because the skills dialog works with paths
        // inside it.
        QTemporaryDir folder;
        awaitTask(AppSettings::instance()->setSyncDir("p1", folder.path()));
        screen->findChild<QPushButton *>("admin.skills")->click();
        QDialog *skills = openDialog("skills.dialog");
        QVERIFY(skills);
        // The project's own skills, with the switch to the global ones.
        auto *projectView = skills->findChild<QPushButton *>("skills.view.project");
        QVERIFY(projectView && projectView->isVisibleTo(skills) && projectView->isChecked());
        // The slash makes sure that the path lies inside the bound folder and does not merely
        // begin with the same letters.
        QVERIFY(skills->findChild<QLabel *>("skills.folder")->text().startsWith(folder.path() + "/"));
        QVERIFY(spinUntil([&] {
            return skills->findChild<QLabel *>("skills.explanation")
                ->text()
                .startsWith("Личные навыки видны Codex здесь");
        }));
        skills->reject();
        // Three unread notices of one kind and one of another show below that clearing touches the
        // kind that was turned off and no other.
        for (int i = 0; i < 3; ++i)
            Notices::instance()->post("p1", "Сайт", NoticeKind::tasks, QString("Ревью %1").arg(i));
        Notices::instance()->post("p1", "Сайт", NoticeKind::chat, "Сообщение");
        QCOMPARE(Notices::instance()->unread("p1", NoticeKind::tasks), 3);
        auto *tasks = screen->findChild<QCheckBox *>("admin.notify.tasks");
        tasks->click();
        QVERIFY(spinUntil([] { return Notices::instance()->unread("p1", NoticeKind::tasks) == 0; }));
        QCOMPARE(Notices::instance()->unread("p1", NoticeKind::chat), 1);
        tasks->click();
        QVERIFY(spinUntil([] { return AppSettings::instance()->notifyEnabled("p1", "tasks"); }));
        // The setting is on again, yet the counter stays at 0: the three notices were dropped and
        // not just hidden.
        QCOMPARE(Notices::instance()->unread("p1", NoticeKind::tasks), 0);
    }

    // After a reset with a folder bound, "Документы из кода" opens the
    // documents-from-code dialog for that folder.
    void resetOffersDocumentsFromCode()
    {
        // Both conditions of the offer are set up: a view that can show the dialog and a folder
        // bound to the project.
        Ports::install<CodeDocsViews>(std::make_unique<RecordingCodeDocs>());
        awaitTask(AppSettings::instance()->setSyncDir("p1", "/tmp/site folder"));
        ProjectAdminScreen *screen = open(QJsonObject{{"permission", "admin"}});
        QVERIFY(screen);
        _service->answer("GET", "/api/projects/p1/docs-reset", 200, QJsonObject{});
        // The service reports that there was nothing to reset, and the closing text then says so.
        _service->answer("POST", "/api/projects/p1/docs-reset*", 200, QJsonObject{{"nothing", true}});
        screen->findChild<QPushButton *>("admin.docs-reset")->click();
        QDialog *dialog = openDialog("docs-reset");
        QVERIFY(dialog);
        // An empty preview still allows the reset; the list just says that there are no documents.
        QCOMPARE(dialog->findChild<QLabel *>("docs-reset.list")->text(), QString("• документов для сброса нет"));
        dialog->findChild<QLineEdit *>("docs-reset.slug")->setText("site-7");
        QVERIFY(answerDialog("docs-reset", "docs-reset.confirm"));
        QDialog *done = openDialog("docs-reset-done");
        QVERIFY(done);
        QCOMPARE(done->findChild<QLabel *>("docs-reset-done.text")->text(),
                 QString("Сбрасывать было нечего — документов разбора в проекте нет."));
        QVERIFY(answerDialog("docs-reset-done", "docs-reset.code-docs"));
        // The test installed this very class in the port, so the cast holds.
        auto *codeDocs = static_cast<RecordingCodeDocs *>(Ports::get<CodeDocsViews>());
        QVERIFY(spinUntil([&] { return !codeDocs->opened.isEmpty(); }));
        // The folder with a blank arrives whole, together with the project's id.
        QCOMPARE(codeDocs->opened, QStringList{"p1 /tmp/site folder"});
    }

    // A tab built before the project card arrived has no membership: the
    // roles then follow the "my" of the record the tab reads itself, and the
    // invitations are read once they may be.
    void rolesArriveWithTheRecord()
    {
        // The membership is put in the service's record but not in the project passed to the tab
        // below.
        answerProject(QJsonObject{{"permission", "admin"}});
        Project project;
        project.id = "p1";
        project.slug = "Site-7";
        ProjectTabContext context;
        context.project = project;
        auto views = std::make_unique<PolicyViews>();
        // The port takes over the object, so a plain pointer is kept to read what was asked.
        PolicyViews *policy = views.get();
        Ports::install<ReviewsViews>(std::move(views));
        // The page is made without a parent, so the unique_ptr owns it and deletes it when the
        // test ends, before cleanup() stops the service.
        std::unique_ptr<QWidget> page(ProjectTabRegistry::create(ProjectTabId::Admin, context, nullptr));
        auto *screen = qobject_cast<ProjectAdminScreen *>(page.get());
        QVERIFY(screen);
        page->show();
        // The event loop has not run since the page was made, so the answer cannot be there yet
        // and this is the state before the record.
        QVERIFY(!visible(screen, "admin.danger"));
        // Before the record: no flow chosen, gates shown on; all closed.
        auto *classic = screen->findChild<QPushButton *>("admin.flow.classic");
        QVERIFY(!classic->isChecked() && !classic->isEnabled());
        QVERIFY(!screen->findChild<QPushButton *>("admin.flow.express")->isChecked());
        auto *gates = screen->findChild<QCheckBox *>("admin.gates");
        QVERIFY(gates->isChecked() && !gates->isEnabled());
        // Waits for both, because the invitations are asked for after the record has given the
        // rights.
        QVERIFY(spinUntil([&] { return screen->state()->isAdmin() && screen->state()->invites().size() == 2; }));
        QVERIFY(visible(screen, "admin.danger"));
        QVERIFY(visible(screen, "admin.invite"));
        QVERIFY(screen->findChild<QLineEdit *>("admin.name")->isEnabled());
        // One read in all: none before the rights were known and no second one afterwards.
        QCOMPARE(_service->requestsTo("GET", invitesPath).size(), 1);
        // The code check's control is made anew for the administrator.
        QCOMPARE(policy->asked, (QStringList{"p1", "p1 admin"}));
        // The control made for the plain user is gone, so the administrator's one does not stand
        // beside it.
        QCOMPARE(screen->findChildren<QComboBox *>("policy.p1").size(), 1);
    }

    // "Команда агентов" sends 3, a chip its number; the selected segment
    // pressed again sends nothing.
    void agentModes()
    {
        // The record has no agents count, so the project starts with one agent and the count chips
        // are hidden.
        ProjectAdminScreen *screen
            = open(QJsonObject{{"func", "ba"}, {"permission", "admin"}}, QJsonObject{{"flow", "express"}});
        QVERIFY(screen);
        QVERIFY(spinUntil([&] { return visible(screen, "admin.agents-card"); }));
        const QString path = "/api/projects/p1/express-agents";
        _service->answer("POST", path, 200, QJsonObject{});
        QVERIFY(!visible(screen, "admin.agents-count.3"));
        // One agent is already selected, so this click sends nothing, and the first request below
        // is the one from the next click.
        screen->findChild<QPushButton *>("admin.agents-team.one")->click();
        screen->findChild<QPushButton *>("admin.agents-team.team")->click();
        QVERIFY(spinUntil([&] { return screen->state()->expressAgents() == 3; }));
        // Choosing the team without a number starts it with 3.
        QCOMPARE(body(_service->requestsTo("POST", path).first()).value("agents").toInt(), 3);
        QVERIFY(visible(screen, "admin.agents-count.3"));
        QVERIFY(screen->findChild<QPushButton *>("admin.agents-count.3")->isChecked());
        screen->findChild<QPushButton *>("admin.agents-count.2")->click();
        QVERIFY(spinUntil([&] { return screen->state()->expressAgents() == 2; }));
        // The team mode and the count 2 are both selected already. Pressing the team again must
        // not set the count back to 3.
        screen->findChild<QPushButton *>("admin.agents-team.team")->click();
        screen->findChild<QPushButton *>("admin.agents-count.2")->click();
        QCoreApplication::processEvents();
        // The two requests are the 3 from the team button and the 2 from the chip.
        QCOMPARE(_service->requestsTo("POST", path).size(), 2);
        QVERIFY(screen->findChild<QPushButton *>("admin.agents-team.team")->isChecked());
        // The note names the present count of 2, so it follows the chip.
        QCOMPARE(
            screen->findChild<QLabel *>("admin.agents.note")->text(),
            QString("Быстро и дорого: главный агент и до 2 помощников одновременно. Все чаты — в «Чатах» → «С ИИ», ход "
                    "каждого — на шаге «Сборка»."));
    }

    // The deletion never goes without a typed confirmation: the slug, the
    // project's name when it has no slug, nothing at all with neither.
    void deletionNeedsATypedConfirmation_data()
    {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("slug, nothing typed") << "Site-7"
                                             << "Сайт"
                                             << "" << false;
        QTest::newRow("slug typed") << "Site-7"
                                    << "Сайт"
                                    << " SITE-7 " << true;
        // While there is a slug, the name does not count as a confirmation.
        QTest::newRow("slug wanted, name typed") << "Site-7"
                                                 << "Сайт"
                                                 << "Сайт" << false;
        QTest::newRow("no slug, nothing typed") << ""
                                                << "Сайт"
                                                << "" << false;
        // Without a slug the name takes its place, compared like the slug: blanks around it and
        // the case do not matter.
        QTest::newRow("no slug, name typed") << ""
                                             << "Мой Сайт"
                                             << " мой сайт " << true;
        QTest::newRow("no slug, something else typed") << ""
                                                       << "Сайт"
                                                       << "site" << false;
        // A name of blanks is no name. The empty field would equal it after trimming, so this row
        // guards against a button enabled with nothing typed.
        QTest::newRow("neither slug nor name") << ""
                                               << "  "
                                               << "" << false;
    }
    void deletionNeedsATypedConfirmation()
    {
        QFETCH(QString, slug);
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(bool, enabled);
        // Empty from the start, so an empty answer alone does not show that the dialog has ended;
        // the flag below does.
        std::optional<QString> answer;
        bool ended = false;
        // The lambda captures nothing and gets pointers as parameters: the closure is gone after
        // this statement, while parameters live on in the coroutine. The pointers lead to locals
        // of the test, so the test has to wait for ended before it returns. No screen is opened
        // here, so _host is empty and the parent is null.
        detach(
            [](QWidget *parent, QString name, QString slug, std::optional<QString> *answer,
               bool *ended) -> QCoro::Task<void> {
                auto asked = AdminDialogs::confirmDestroy(parent, name, slug);
                *answer = co_await std::move(asked);
                *ended = true;
            }(_host.get(), name, slug, &answer, &ended),
            _host.get(), QStringLiteral("destroy confirmation"));
        QDialog *dialog = openDialog("project-destroy");
        QVERIFY(dialog);
        auto *confirm = dialog->findChild<QPushButton *>("project-destroy.confirm");
        auto *field = dialog->findChild<QLineEdit *>("project-destroy.slug");
        QVERIFY(confirm && field);
        // Locked before anything is typed, in each data row.
        QVERIFY(!confirm->isEnabled());
        field->setText(typed);
        QCOMPARE(confirm->isEnabled(), enabled);
        if (enabled) {
            confirm->click();
            QVERIFY(spinUntil([&] { return ended; }));
            // The caller gets the text as typed without the outer blanks, as in "SITE-7", and can
            // send it as the confirmation.
            QCOMPARE(answer, std::optional<QString>(typed.trimmed()));
        } else {
            // The button cannot be pressed in these rows, so the dialog is dismissed, which must
            // end the coroutine with no answer.
            dialog->reject();
            QVERIFY(spinUntil([&] { return ended; }));
            QCOMPARE(answer, std::nullopt);
        }
    }

    // A refused deletion keeps the tab, shows the refusal and frees the buttons.
    void failedDeletionKeepsTheTab()
    {
        ProjectAdminScreen *screen = open(QJsonObject{{"permission", "admin"}});
        QVERIFY(screen);
        _service->answer("DELETE", "/api/projects/p1*", 403, QJsonObject{{"detail", "Слаг не совпал"}});
        auto *destroy = screen->findChild<QPushButton *>("admin.destroy");
        destroy->click();
        QDialog *dialog = openDialog("project-destroy");
        QVERIFY(dialog);
        // The field accepts the slug in another case, so the request does go out and the refusal
        // comes from the service.
        dialog->findChild<QLineEdit *>("project-destroy.slug")->setText("SITE-7");
        QVERIFY(answerDialog("project-destroy", "project-destroy.confirm"));
        QVERIFY(spinUntil([&] { return screen->state()->error() == "Слаг не совпал"; }));
        QVERIFY(!_closed);
        // Both buttons are free again, so the user can try once more without reopening the tab.
        QVERIFY(destroy->isEnabled());
        QVERIFY(screen->findChild<QPushButton *>("admin.docs-reset")->isEnabled());
        QVERIFY(visible(screen, "admin.error"));
    }

    void reviewPolicyControl_data()
    {
        QTest::addColumn<QJsonObject>("my");
        QTest::addColumn<bool>("editable");
        QTest::newRow("administrator") << QJsonObject{{"permission", "admin"}} << true;
        QTest::newRow("analyst") << QJsonObject{{"func", "ba"}, {"permission", "edit"}} << false;
    }
    // The independent code check shows the reviews' control for the project,
    // editable by the administrator only; without the reviews it is absent.
    void reviewPolicyControl()
    {
        QFETCH(QJsonObject, my);
        QFETCH(bool, editable);
        ProjectAdminScreen *screen = open(my);
        QVERIFY(screen);
        // init() installs no reviews' views, so the card is absent at first.
        QVERIFY(!visible(screen, "admin.review-card"));
        auto views = std::make_unique<PolicyViews>();
        PolicyViews *policy = views.get();
        // The port is filled while the tab is open, and the card has to appear without a reload.
        Ports::install<ReviewsViews>(std::move(views));
        QVERIFY(spinUntil([&] { return visible(screen, "admin.review-card"); }));
        // One entry shows that the control was asked for once, with the right that fits the role.
        QCOMPARE(policy->asked, QStringList{editable ? "p1 admin" : "p1"});
        QVERIFY(screen->findChild<QComboBox *>("policy.p1"));
    }

    // Copying an open invitation's link asks nothing; revoking it reloads.
    void openInvitationRow()
    {
        ProjectAdminScreen *screen = open(QJsonObject{{"permission", "admin"}});
        QVERIFY(screen);
        // The rows are built from the loaded invitations, so the row must exist before its buttons
        // are used.
        QVERIFY(spinUntil([&] { return screen->findChild<QWidget *>("admin.invite.row.i1") != nullptr; }));
        _service->answer("DELETE", invitesPath + "/i1", 200, QJsonObject{});
        rowButton(screen, "admin.invite.row.i1", "admin.invite.copy")->click();
        QCOMPARE(QApplication::clipboard()->text(), QString("https://nolva.test/i/1"));
        // The list is scripted empty before the revoke, so that the reload after it finds no
        // invitations; the first answer would bring the row back.
        _service->answer("GET", invitesPath, 200, items({}));
        const int loads = int(_service->requestsTo("GET", invitesPath).size());
        rowButton(screen, "admin.invite.row.i1", "admin.invite.revoke")->click();
        QVERIFY(spinUntil([&] { return screen->state()->invites().isEmpty(); }));
        QCOMPARE(_service->requestsTo("DELETE", invitesPath + "/i1").size(), 1);
        // One DELETE and one new read of the list: the row goes because the service no longer
        // names it.
        QCOMPARE(int(_service->requestsTo("GET", invitesPath).size()), loads + 1);
        // The heading goes with the last invitation, although the administrator may still invite.
        QVERIFY(!visible(screen, "admin.invites.heading"));
    }
};

QTEST_MAIN(TstProjectAdminScreen)
#include "tst_project_admin_screen.moc"
