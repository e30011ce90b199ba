#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include "core/open_projects.h"
#include "core/test_resets.h"
#include "services/ports/settings_notices.h"
#include "support/scripted_views.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/error_notice.h"
#include "ui/root/root_navigator.h"
#include "ui/root/root_pages.h"
#include "ui/shell/new_project_dialog.h"
#include "ui/shell/projects_screen.h"
#include "ui/shell/settings_host.h"
#include "ui/shell/shell_hooks.h"

namespace {

// The defaults describe an ordinary member's project. An empty creation date leaves the key out
// altogether, which lets the sorting test mix dated and undated records.
QJsonObject project(const QString &id, const QString &name, const QString &created = {}, const QString &func = "dev",
                    const QString &role = "member")
{
    QJsonObject o{{"id", id}, {"slug", id}, {"name", name}, {"func", func}, {"wg_role", role}, {"status", "active"}};
    if (!created.isEmpty())
        o.insert("created_at", created);
    return o;
}

// Wraps the records in the "items" envelope that the project list answer uses.
QJsonObject list(const QJsonArray &items)
{
    return QJsonObject{{"items", items}};
}

// Starts the service and scripts the list before writing the settings, which need the service's
// URL. The extra settings are taken by value and the three fixed keys are inserted last, so a
// caller cannot override those.
struct Fixture
{
    StandInService service;
    std::unique_ptr<TempSettings> settings;
    explicit Fixture(const QJsonObject &answer, QVariantMap extra = {})
    {
        service.start();
        service.answer("GET", "/api/projects", 200, answer);
        extra.insert("server_url", service.url().toString());
        extra.insert("token", "t");
        extra.insert("user_email", "anna@example.com");
        settings = std::make_unique<TempSettings>(extra);
    }
};

// A port whose answers are plain fields. A test fills them before installing it, or changes them
// later and emits changed() itself. An unset field means there is no update, or no news, to show.
struct Updates : SettingsNotices
{
    std::optional<UpdateOffer> offered;
    std::optional<QStringList> news;
    std::optional<UpdateOffer> offer() const override { return offered; }
    std::optional<QStringList> whatsNew(const QString &) const override { return news; }
};

// Reads the model, so the result is in the order of the cards and not in that of the service's
// answer.
QStringList names(const ProjectsScreen &screen)
{
    QStringList out;
    for (const Project &p : screen.model()->projects())
        out << p.name;
    return out;
}

} // namespace

class TestProjectsScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs before each test function and each data row, because settings, ports and open projects
    // are shared by the whole process.
    void init() { TestResets::resetAll(); }

    void bodyFollowsTheList_data()
    {
        QTest::addColumn<QJsonArray>("items");
        QTest::addColumn<QString>("body");
        // The rows cover the three outcomes. In "customer only" one project counts through its
        // "client" function and the other through its "guest" role, so either is enough. In
        // "mixed" a single ordinary project brings up the grid.
        QTest::newRow("no projects") << QJsonArray{} << "empty";
        QTest::newRow("customer only") << QJsonArray{project("a", "A", {}, "client"),
                                                     project("b", "B", {}, "dev", "guest")}
                                       << "gate";
        QTest::newRow("mixed") << QJsonArray{project("a", "A", {}, "client"), project("b", "B")} << "grid";
    }
    void bodyFollowsTheList()
    {
        QFETCH(QJsonArray, items);
        QFETCH(QString, body);
        Fixture f(list(items));
        ProjectsScreen screen([](const Project &) {});
        // Read before the event loop has run, so the answer cannot have arrived. The constructor
        // starts the request itself; this test never shows the screen.
        QCOMPARE(screen.body(), QStringLiteral("loading"));
        QVERIFY(spinUntil([&] { return screen.projects().has_value(); }));
        QCOMPARE(screen.body(), body);
        // These settings hold no user name, so the title falls back to the e-mail address. The
        // sign-out test sets a name and expects that instead.
        QCOMPARE(screen.title(), QStringLiteral("Проекты — anna@example.com"));
    }

    void sortedNewestFirstThenByName()
    {
        // Dated projects come first, newest on top: "New" from 2025, then "Old" from 2024. The
        // undated ones follow by name, giving "Alpha", "Zeta" and "бета", whatever order the
        // service sent.
        Fixture f(list({project("1", "бета"), project("2", "Old", "2024-01-01T00:00:00Z"), project("3", "Zeta"),
                        project("4", "New", "2025-06-01T00:00:00Z"), project("5", "Alpha")}));
        ProjectsScreen screen([](const Project &) {});
        QVERIFY(spinUntil([&] { return screen.projects().has_value(); }));
        QCOMPARE(names(screen), (QStringList{"New", "Old", "Alpha", "Zeta", "бета"}));
    }

    void failedLoadShowsRetryAndRecovers()
    {
        Fixture f(list({}));
        // Scripts two answers in turn, so the first load fails and the retry succeeds. The
        // "detail" text of the failed answer is what the screen must show as its error.
        f.service.answerSequence("GET", "/api/projects",
                                 {StandInAnswer::json(500, QJsonObject{{"detail", "База недоступна"}}),
                                  StandInAnswer::json(200, list({project("a", "A")}))});
        ProjectsScreen screen([](const Project &) {});
        screen.show();
        QVERIFY(spinUntil([&] { return !screen.error().isEmpty(); }));
        QCOMPARE(screen.body(), QStringLiteral("error"));
        QCOMPARE(screen.error(), QStringLiteral("База недоступна"));
        auto *retry = screen.findChild<ErrorNotice *>("projects.error")->findChild<QPushButton *>();
        QVERIFY(retry);
        // The retry sends a second request, which gets the good answer. The old error text must
        // then be cleared along with the error body.
        QTest::mouseClick(retry, Qt::LeftButton);
        QVERIFY(spinUntil([&] { return screen.body() == QLatin1String("grid"); }));
        QVERIFY(screen.error().isEmpty());
    }

    void clickingACardOpensIt()
    {
        Fixture f(list({project("a", "Альфа"), project("b", "Бета")}));
        // Collects what the callback receives, so both the number of openings and the chosen
        // project can be checked.
        QList<Project> opened;
        ProjectsScreen screen([&](const Project &p) { opened << p; });
        screen.resize(1000, 700);
        screen.show();
        // The grid needs a real size and layout before the rectangle of a card means anything.
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QVERIFY(spinUntil([&] { return screen.body() == QLatin1String("grid"); }));
        QListView *grid = screen.grid();
        // Neither project has a date, so they sort by name and index 1 is "Бета", with id "b".
        const QRect second = grid->visualRect(screen.model()->index(1));
        QVERIFY(second.isValid());
        // Cards keep a fixed height of 168 and may grow no wider than 420, even in a 1000 pixel
        // window.
        QVERIFY(second.height() == 168 && second.width() <= 420);
        // Item views take mouse input on their viewport, and visualRect() is given in the
        // viewport's coordinates, so the click must go there and not to the view.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, second.center());
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().id, QStringLiteral("b"));
        // The loaded list restores the open tabs' records.
        QCOMPARE(OpenProjects::instance()->knownProjects().size(), 2);
    }

    // "Создать проект" through to the new project's tab: the dialog closes
    // with the id, the list reloads and the project found by it opens.
    void createdProjectOpens()
    {
        Fixture f(list({project("a", "Альфа")}));
        // The first answer fills the grid. The second, with the new project in it, is meant for
        // the reload after creation; without that reload "n7" could not be found.
        f.service.answerSequence(
            "GET", "/api/projects",
            {StandInAnswer::json(200, list({project("a", "Альфа")})),
             StandInAnswer::json(200, list({project("n7", "Новый", "2025-06-01T00:00:00Z"), project("a", "Альфа")}))});
        f.service.answer("GET", "/api/me", 200, QJsonObject{{"id", 1}});
        // The dialog works on a workgroup, so the list of workgroups and the teams and projects of
        // "w1" need answers as well, before the POST that creates the project.
        f.service.answer("GET", "/api/workgroups", 200,
                         QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "w1"}, {"name", "Студия"}}}}});
        f.service.answer("GET", "/api/workgroups/w1/teams", 200, QJsonObject{{"items", QJsonArray{}}});
        f.service.answer("GET", "/api/workgroups/w1/projects", 200, QJsonObject{{"items", QJsonArray{}}});
        f.service.answer("POST", "/api/workgroups/w1/projects", 201, QJsonObject{{"id", "n7"}, {"slug", "novyy"}});
        QList<Project> opened;
        ProjectsScreen screen([&](const Project &p) { opened << p; });
        screen.show();
        QVERIFY(spinUntil([&] { return screen.body() == QLatin1String("grid"); }));
        QTest::mouseClick(screen.findChild<QPushButton *>("projects.create"), Qt::LeftButton);
        NewProjectDialog *dialog = nullptr;
        // The assignment inside the condition is intended: it stores the dialog for the steps
        // below, and spinning goes on until it both exists and is visible.
        QVERIFY(spinUntil([&] { return (dialog = screen.findChild<NewProjectDialog *>()) && dialog->isVisible(); }));
        // The workgroup is selected once its list has arrived. Creation goes to that workgroup's
        // address, so the form is not submitted before then.
        QVERIFY(spinUntil([&] { return !dialog->selectedWorkgroup().isEmpty(); }));
        QTest::keyClicks(dialog->findChild<QLineEdit *>("new-project.name"), "Novyy");
        QTest::mouseClick(dialog->findChild<QPushButton *>("new-project.create"), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !opened.isEmpty(); }));
        QCOMPARE(opened.size(), 1);
        // The typed name was "Novyy" while the list says "Новый", so the match can only have been
        // made by the id from the POST answer.
        QCOMPARE(opened.first().id, QStringLiteral("n7"));
        // The new project is the only one with a date, which puts it ahead of "Альфа".
        QCOMPARE(names(screen), (QStringList{"Новый", "Альфа"}));
        // The dialog must already be gone from the screen's children when the project opens, not
        // merely hidden.
        QVERIFY(!screen.findChild<NewProjectDialog *>());
    }

    void customerGateSignsOut()
    {
        Fixture f(list({project("a", "A", {}, "client")}), {{"user_name", "Анна"}});
        // Sets the page that signing out should lead to. Its object name is how the test
        // recognises it on top of the navigator.
        RootPages::setSignedOutPage([] {
            auto *page = new QLabel("login");
            page->setObjectName("login");
            return page;
        });
        RootNavigator navigator;
        auto *screen = new ProjectsScreen([](const Project &) {});
        navigator.push(screen);
        navigator.show();
        QVERIFY(spinUntil([&] { return screen->body() == QLatin1String("gate"); }));
        QCOMPARE(screen->title(), QStringLiteral("Проекты — Анна"));
        QTest::mouseClick(screen->findChild<QPushButton *>("projects.logout"), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return navigator.top()->objectName() == QLatin1String("login"); }));
        // Reaching the login page is not enough: the stored token must be cleared too, or the
        // account would still count as signed in.
        QVERIFY(AppSettings::instance()->token().isEmpty());
    }

    // "Планёрка" is on only while the stand-ups are there: it follows the
    // port as it comes and goes, and opens the port's page on the navigator.
    void standupsFollowTheirPort()
    {
        Fixture f(list({project("a", "A")}));
        RootNavigator navigator;
        auto *screen = new ProjectsScreen([](const Project &) {});
        navigator.push(screen);
        navigator.show();
        auto *standups = screen->findChild<QPushButton *>("projects.standups");
        QVERIFY(standups);
        // No port is installed yet, so the button exists but cannot be used.
        QVERIFY(!standups->isEnabled());
        ScriptedStandupsViews *views = ScriptedStandupsViews::install();
        views->page = [] {
            auto *page = new QLabel("планёрки");
            page->setObjectName("standups");
            return page;
        };
        // Checked without spinning, so the button has to react directly when the port is
        // installed, on a screen that already exists. Removing the port below is checked in the
        // same way.
        QVERIFY(standups->isEnabled());
        QTest::mouseClick(standups, Qt::LeftButton);
        QCOMPARE(navigator.top()->objectName(), QStringLiteral("standups"));
        Ports::remove<StandupsViews>();
        QVERIFY(!standups->isEnabled());
    }

    void updateCardShowsFiveNewsLines_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("more");
        // With seven lines, five are shown and the remaining 7 - 5 = 2 are summed up in the extra
        // label. Exactly five leave nothing over, so no such text is expected.
        QTest::newRow("seven") << 7 << "…и ещё 2";
        QTest::newRow("five") << 5 << "";
    }
    void updateCardShowsFiveNewsLines()
    {
        QFETCH(int, lines);
        QFETCH(QString, more);
        QStringList news;
        for (int i = 0; i < lines; ++i)
            news << QStringLiteral("Новость %1").arg(i + 1);
        auto updates = std::make_unique<Updates>();
        updates->offered = UpdateOffer{"2.0.0", news};
        // Installed before the screen is created, so the first card it builds already has the
        // offer.
        Ports::install<SettingsNotices>(std::move(updates));
        Fixture f(list({project("a", "A")}));
        ProjectsScreen screen([](const Project &) {});
        screen.show();
        QVERIFY(spinUntil([&] { return screen.body() == QLatin1String("grid"); }));
        auto *card = screen.findChild<QWidget *>("projects.update");
        QVERIFY(card->isVisible());
        int newsShown = 0;
        // Counts by prefix, which leaves out the card's other labels, such as the heading and the
        // line about further news.
        for (QLabel *label : card->findChildren<QLabel *>())
            if (label->text().startsWith(QStringLiteral("Новость")))
                ++newsShown;
        QCOMPARE(newsShown, 5);
        auto *moreLabel = card->findChild<QLabel *>("projects.update.more");
        // A missing label counts as empty text, so the "five" row passes whether the label is left
        // out or blank.
        QCOMPARE(moreLabel ? moreLabel->text() : QString(), more);
        QTest::mouseClick(card->findChild<QPushButton *>("projects.update.open"), Qt::LeftButton);
        QVERIFY(SettingsPanel::instance()->isOpen());
    }

    // The tile says where the new version comes from: the settings' download
    // for a bundle, apt for a program the package manager installed.
    void updateCardSaysHowTheNewVersionComes_data()
    {
        QTest::addColumn<bool>("packaged");
        QTest::addColumn<QString>("how");
        QTest::newRow("bundle") << false << "Скачать и установить — в настройках";
        QTest::newRow("package") << true << "Новую версию ставит apt — подробнее в настройках";
    }
    void updateCardSaysHowTheNewVersionComes()
    {
        QFETCH(bool, packaged);
        QFETCH(QString, how);
        auto updates = std::make_unique<Updates>();
        // The offer has no news lines, which shows that the card appears for the version alone.
        // The last field picks between the two texts.
        updates->offered = UpdateOffer{"2.0.0", {}, packaged};
        Ports::install<SettingsNotices>(std::move(updates));
        Fixture f(list({project("a", "A")}));
        ProjectsScreen screen([](const Project &) {});
        screen.show();
        QVERIFY(spinUntil([&] { return screen.body() == QLatin1String("grid"); }));
        auto *label = screen.findChild<QLabel *>("projects.update.how");
        QVERIFY(label && label->isVisible());
        QCOMPARE(label->text(), how);
    }

    // The port reports notices too: the card is built again only when the
    // offered update changes, never under the user's pointer otherwise.
    void updateCardFollowsTheOfferAlone()
    {
        auto updates = std::make_unique<Updates>();
        updates->offered = UpdateOffer{"2.0.0", {QStringLiteral("Новость 1")}};
        Ports::install<SettingsNotices>(std::move(updates));
        Fixture f(list({project("a", "A")}));
        ProjectsScreen screen([](const Project &) {});
        screen.show();
        QVERIFY(spinUntil([&] { return screen.body() == QLatin1String("grid"); }));
        auto *card = screen.findChild<QWidget *>("projects.update");
        // Guarded so that a rebuild can be seen: if the card's contents are replaced, the old
        // button is destroyed and this pointer turns null.
        QPointer<QPushButton> open = card->findChild<QPushButton *>("projects.update.open");
        QVERIFY(open);
        // The port was moved into Ports, so it is fetched back to be changed. The cast holds
        // because the object installed above is an Updates.
        auto *port = static_cast<Updates *>(Ports::get<SettingsNotices>());
        Q_EMIT port->changed(); // an unread count moved
        // Carries out pending deleteLater() calls. Without this, a button already due for deletion
        // would still look alive and the check below would prove nothing.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(open);

        // Both the version and the news differ now, so the same signal must lead to a rebuild and
        // the old button must go.
        port->offered = UpdateOffer{"2.1.0", {QStringLiteral("Новость 2")}};
        Q_EMIT port->changed();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!open);
        // Looked up again, since the earlier pointer may belong to a card that has been replaced.
        card = screen.findChild<QWidget *>("projects.update");
        QVERIFY(card && card->findChild<QPushButton *>("projects.update.open"));
        bool shownNew = false;
        for (QLabel *label : card->findChildren<QLabel *>())
            shownNew = shownNew || label->text() == QStringLiteral("Вышла версия 2.1.0");
        QVERIFY(shownNew);
    }

    void whatsNewOnlyAfterAnUpdate_data()
    {
        QTest::addColumn<QString>("seen");
        QTest::addColumn<bool>("shown");
        // An empty last seen version marks a first run, where there is no earlier version to
        // compare with, so no news is shown. An older version counts as an update.
        QTest::newRow("first run") << "" << false;
        QTest::newRow("after update") << "0.0.1-old" << true;
    }
    void whatsNewOnlyAfterAnUpdate()
    {
        QFETCH(QString, seen);
        QFETCH(bool, shown);
        auto updates = std::make_unique<Updates>();
        updates->news = QStringList{"Быстрее"};
        Ports::install<SettingsNotices>(std::move(updates));
        Fixture f(list({}), {{"last_seen_version", seen}});
        ProjectsScreen screen([](const Project &) {});
        // The spy is attached before the screen is shown so it cannot miss the signal. The signal
        // comes with false as well, which gives the "first run" row something definite to wait
        // for.
        QSignalSpy checked(&screen, &ProjectsScreen::whatsNewChecked);
        screen.show();
        QVERIFY(spinUntil([&] { return checked.size() == 1; }));
        QCOMPARE(checked.first().first().toBool(), shown);
        // The current version is recorded in both rows, so a first run also counts as seen and the
        // next start does not take it for an update.
        QCOMPARE(AppSettings::instance()->lastSeenVersion(), QStringLiteral(NOLVA_VERSION));
        QDialog *dialog = screen.findChild<QDialog *>("whats-new");
        // When nothing should be shown, the dialog may be absent or just hidden; either counts as
        // not shown.
        QCOMPARE(dialog != nullptr && dialog->isVisible(), shown);
        if (dialog)
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Что нового в " NOLVA_VERSION));
    }

    void statusChips_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("text");
        // QtTest requires the row data to match the column's type, so the colours are written as
        // unsigned literals.
        QTest::addColumn<uint>("color");
        QTest::newRow("active") << "active"
                                << "в работе" << 0xFF2A9D67u;
        QTest::newRow("paused") << "paused"
                                << "пауза" << 0xFFD79628u;
        QTest::newRow("production") << "production"
                                    << "прод" << 0xFF1B56CAu;
        QTest::newRow("archived") << "archived"
                                  << "архив" << 0xFF626A75u;
        // A status that is not recognised keeps its own text as the label and takes the same
        // colour as "archived".
        QTest::newRow("other") << "draft"
                               << "draft" << 0xFF626A75u;
    }
    void statusChips()
    {
        QFETCH(QString, status);
        QFETCH(QString, text);
        QFETCH(uint, color);
        // statusChip() depends on the status string alone, so this test needs no service, settings
        // or screen.
        QCOMPARE(statusChip(status).text, text);
        QCOMPARE(uint(statusChip(status).color), color);
    }
};

QTEST_MAIN(TestProjectsScreen)
#include "tst_projects_screen.moc"
