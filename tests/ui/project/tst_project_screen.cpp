#include "services/api/project_sockets.h"
#include "services/api/request_path.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "ui/chat/comms_screen.h"
#include "ui/project/project_hooks.h"
#include "ui/project/project_screen.h"
#include "ui/project/project_tab_registry.h"
#include "ui/project/recording_tab.h"

#include <QJsonArray>
#include <QLabel>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest>

#include <memory>

class TstProjectScreen : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;
    TabCalls _calls;
    bool _admin = false;

    static Project project(const QString &id, const QString &func = "developer", const QString &role = "member",
                           const QString &flow = "classic")
    {
        Project p;
        p.id = id;
        p.name = "Проект " + id;
        p.slug = "slug-" + id;
        p.func = func;
        p.wgRole = role;
        p.flow = flow;
        p.phaseLabel = "Требования";
        return p;
    }
    static QStringList railTitles(ProjectScreen &screen)
    {
        QStringList titles;
        for (auto *button : screen.findChildren<QToolButton *>())
            if (button->objectName().startsWith("project.tab.") && !button->property("tabTitle").isNull()
                && button->parent() && !button->isHidden())
                titles << button->property("tabTitle").toString();
        return titles;
    }
    static void click(ProjectScreen &screen, const QString &title)
    {
        auto *button = screen.findChild<QToolButton *>("project.tab." + ProjectScreen::tabKey(title));
        QVERIFY2(button, qPrintable(title));
        QTest::mouseClick(button, Qt::LeftButton);
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        ProjectHooks::resetForTests();
        ProjectTabRegistry::clearForTests();
        _calls = {};
        _admin = false;
        ProjectHooks::instance()->platformAdmin = [this] { return _admin; };
    }
    void cleanup()
    {
        ProjectSockets::closeAll();
        RequestPath::setEndpointOverride(std::nullopt);
        ProjectHooks::resetForTests();
        ProjectTabRegistry::clearForTests();
        _service.reset();
    }

    void tabSet_data()
    {
        QTest::addColumn<QString>("func");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("flow");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QStringList>("titles");
        const QStringList client{"ИИ-мастер",         "Задачи", "Смета",  "Чаты",
                                 "Прототип и дизайн", "Файлы",  "Журнал", "Управление"};
        QTest::newRow("customer") << "client"
                                  << "member"
                                  << "classic" << false << client;
        QTest::newRow("guest of an express project") << "developer"
                                                     << "guest"
                                                     << "express" << true << client;
        QTest::newRow("team member, classic")
            << "developer"
            << "member"
            << "classic" << false
            << QStringList{"ИИ-мастер", "Интервью",       "Задачи",    "Смета", "Чаты",   "Прототип и дизайн",
                           "Файлы",     "Инфраструктура", "Артефакты", "Промо", "Журнал", "Управление"};
        QTest::newRow("platform administrator, classic")
            << "ba"
            << "member"
            << "classic" << true
            << QStringList{"ИИ-мастер",         "Интервью", "Интерактивное интервью", "Задачи",    "Смета", "Чаты",
                           "Прототип и дизайн", "Файлы",    "Инфраструктура",         "Артефакты", "Промо", "Журнал",
                           "Управление"};
        QTest::newRow("team member, express")
            << "developer"
            << "member"
            << "express" << false
            << QStringList{"Экспресс",  "Интервью", "Чаты",   "Прототип и дизайн", "Файлы", "Инфраструктура",
                           "Артефакты", "Промо",    "Журнал", "Управление"};
        QTest::newRow("assistant without hosting")
            << "assistant"
            << "member"
            << "classic" << false << QStringList{"ИИ-мастер",         "Интервью", "Задачи", "Смета",     "Чаты",
                                                 "Прототип и дизайн", "Файлы",    "Журнал", "Управление"};
        QTest::newRow("assistant owning the workgroup")
            << "assistant"
            << "owner"
            << "express" << false
            << QStringList{"Экспресс",  "Интервью", "Чаты",   "Прототип и дизайн", "Файлы", "Инфраструктура",
                           "Артефакты", "Промо",    "Журнал", "Управление"};
    }
    void tabSet()
    {
        QFETCH(QString, func);
        QFETCH(QString, role);
        QFETCH(QString, flow);
        QFETCH(bool, admin);
        QFETCH(QStringList, titles);
        _admin = admin;
        ProjectScreen screen(project("p1", func, role, flow));
        QCOMPARE(screen.tabs(), titles);
        QCOMPARE(railTitles(screen), titles);
        QCOMPARE(screen.currentTitle(), titles.first());
        // Every tab without a registered screen shows a page naming it.
        auto *placeholder = screen.findChild<QWidget *>("project.placeholder");
        QVERIFY(placeholder);
        QCOMPARE(placeholder->property("tabTitle").toString(), titles.first());
    }

    void railSelectsRegisteredScreenAndTearsDownTheOldOne()
    {
        registerRecordingTabs({"Задачи", "Файлы"}, &_calls);
        ProjectScreen screen(project("p1"));
        screen.show();
        click(screen, "Задачи");
        QCOMPARE(screen.currentTitle(), QString("Задачи"));
        QVERIFY(screen.handle("tasks"));
        QCOMPARE(_calls.built, 1);
        click(screen, "Файлы");
        QVERIFY(!screen.handle("tasks"));
        QVERIFY(screen.handle("files"));
        click(screen, "Задачи");
        QCOMPARE(_calls.built, 3); // built afresh
    }

    void showTab()
    {
        ProjectScreen screen(project("p1"));
        ProjectScreen::showTab("p1", "Файлы", "");
        QCOMPARE(screen.currentTitle(), QString("Файлы"));
        ProjectScreen::showTab("p1", "Экспресс", ""); // not in a classic project
        QCOMPARE(screen.currentTitle(), QString("Файлы"));
        ProjectScreen::showTab("other", "Чаты", "");
        QCOMPARE(screen.currentTitle(), QString("Файлы"));
        ProjectScreen::showTab("p1", "Чаты", "С командой");
        QCOMPARE(screen.currentLabel(), QString("Чаты · С командой"));
        auto *comms = qobject_cast<CommsScreen *>(screen.handle("chats"));
        QVERIFY(comms);
        QCOMPARE(comms->section(), QString("С командой"));
        ProjectScreen::showTab("p1", "Чаты", "С ИИ");
        QCOMPARE(comms->section(), QString("С ИИ"));
        QCOMPARE(screen.currentLabel(), QString("Чаты · С ИИ"));
    }

    void secondScreenEndingLeavesTheFirst()
    {
        auto first = std::make_unique<ProjectScreen>(project("p1"));
        auto second = std::make_unique<ProjectScreen>(project("p1"));
        // The map points at the newest; ending the older one must not drop it.
        first.reset();
        QCOMPARE(ProjectScreen::live("p1"), second.get());
        auto third = std::make_unique<ProjectScreen>(project("p1"));
        third.reset();
        QCOMPARE(ProjectScreen::live("p1"), second.get());
        second.reset();
        QCOMPARE(ProjectScreen::live("p1"), nullptr);
    }

    void endingClosesTheViewerButNotTheWork()
    {
        QStringList stopped, unwatched, watched;
        auto *hooks = ProjectHooks::instance();
        hooks->closePrototypeViewer = [&](const QString &id) { stopped << id; };
        hooks->unwatchProject = [&](const QString &id) { unwatched << id; };
        hooks->watchProject
            = [&](const QString &id, const QString &slug, const QString &) { watched << id + "/" + slug; };
        {
            ProjectScreen screen(project("p7"));
            QCOMPARE(watched, QStringList{"p7/slug-p7"});
            QVERIFY(stopped.isEmpty());
            QVERIFY(spinUntil([&] { return ProjectSockets::socketFor("p7") != nullptr; }));
        }
        QCOMPARE(stopped, QStringList{"p7"});
        QCOMPARE(unwatched, QStringList{"p7"});
        QVERIFY(!ProjectSockets::socketFor("p7"));
    }

    void flowChange_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("after");
        QTest::newRow("chats stay") << "Чаты"
                                    << "Чаты";
        QTest::newRow("tasks fall back to the first tab") << "Задачи"
                                                          << "Экспресс";
    }
    void flowChange()
    {
        QFETCH(QString, selected);
        QFETCH(QString, after);
        ProjectScreen screen(project("p1"));
        screen.selectTab(selected);
        screen.setFlow("express");
        QCOMPARE(screen.currentTitle(), after);
        QCOMPARE(screen.tabs().first(), QString("Экспресс"));
        QVERIFY(!screen.findChild<QToolButton *>("project.stage-info")->isVisibleTo(&screen));
    }

    void losingAdministrationKeepsTheTabByTitle()
    {
        _admin = true;
        ProjectScreen screen(project("p1"));
        screen.selectTab("Чаты");
        QVERIFY(screen.tabs().contains("Интерактивное интервью"));
        _admin = false;
        Q_EMIT ProjectHooks::instance()->accountChanged();
        QVERIFY(!screen.tabs().contains("Интерактивное интервью"));
        QCOMPARE(screen.currentTitle(), QString("Чаты"));
        QVERIFY(!railTitles(screen).contains("Интерактивное интервью"));
    }

    void cardAndCountersLoad()
    {
        _service->answer("GET", "/api/projects/p1", 200,
                         QJsonObject{{"name", "Новое имя"},
                                     {"stage", 3},
                                     {"stage_name", "Разработка"},
                                     {"flow", "classic"},
                                     {"my", QJsonObject{{"permission", "edit"}}}});
        _service->answer("GET", "/api/projects/p1/interview/questions/count", 200, QJsonObject{{"open", 4}});
        _service->answer("GET", "/api/projects/p1/changes", 200,
                         QJsonObject{{"items",
                                      QJsonArray{QJsonObject{{"state", "proposed"}}, QJsonObject{{"state", "done"}},
                                                 QJsonObject{{"state", "failed"}}}}});
        _service->answer("*", "/api/*", 200, QJsonObject{});
        ProjectScreen screen(project("p1"));
        QVERIFY(spinUntil([&] { return screen.name() == "Новое имя"; }));
        QCOMPARE(screen.stage(), 3);
        QCOMPARE(screen.findChild<QLabel *>("project.stage")->text(), QString("этап 3 · Разработка"));
        QCOMPARE(screen.membership().value("permission").toString(), QString("edit"));
        QCOMPARE(screen.findChild<QLabel *>("project.name")->text(), QString("Новое имя"));
        QVERIFY(spinUntil([&] { return screen.changesWaiting() == 2 && screen.openQuestions() == 4; }));
    }

    void failedCardKeepsTheRecord()
    {
        _service->answer("*", "/api/*", 500, QJsonObject{{"detail", "boom"}});
        ProjectScreen screen(project("p1"));
        QVERIFY(_service->waitForRequests(3));
        spinUntil([&] { return false; }, 300);
        QCOMPARE(screen.name(), QString("Проект p1"));
        QCOMPARE(screen.flow(), QString("classic"));
        QCOMPARE(screen.stageName(), QString("Требования"));
    }

    void headerForClientAndSlug()
    {
        Project p = project("p1", "client");
        p.slug.clear();
        p.phaseLabel.clear();
        ProjectScreen screen(p);
        QVERIFY(!screen.findChild<QToolButton *>("project.slug.copy")->isVisibleTo(&screen));
        QVERIFY(!screen.findChild<QLabel *>("project.stage")->isVisibleTo(&screen));
        QVERIFY(!screen.findChild<QToolButton *>("project.stage-info")->isVisibleTo(&screen));
    }

    void openCallbacks()
    {
        registerRecordingTabs({"Прототип", "Дизайн", "С ИИ", "ИИ-мастер", "Экспресс", "Файлы"}, &_calls);
        ProjectScreen screen(project("p1"));
        screen.openMockup("c1");
        QCOMPARE(screen.currentTitle(), QString("Прототип и дизайн"));
        QVERIFY(!screen.designMode());
        QVERIFY(spinUntil([&] { return _calls.count("Прототип", "selectComponent") == 1; }));
        QCOMPARE(_calls.args.last().value("component").toString(), QString("c1"));
        screen.makeDesign("c2", "m9");
        QVERIFY(screen.designMode());
        QVERIFY(spinUntil([&] { return _calls.count("Дизайн", "makeFromPrototype") == 1; }));
        screen.openFiles();
        QVERIFY(spinUntil([&] { return _calls.count("Файлы", "startSync") == 1; }));
        screen.openPrep();
        QCOMPARE(screen.currentTitle(), QString("ИИ-мастер"));
        QVERIFY(spinUntil([&] { return _calls.count("ИИ-мастер", "openBlock") == 1; }));
        QCOMPARE(_calls.args.last().value("block").toString(), QString("prep"));
        screen.openCoding(true);
        QCOMPARE(screen.currentLabel(), QString("Чаты · С ИИ"));
        QVERIFY(spinUntil([&] { return _calls.count("С ИИ", "startAuto") == 1; }));

        // Express: no tasks tab, no wizard, no automatic development.
        screen.setFlow("express");
        screen.selectTab("Файлы");
        screen.openTasks();
        QCOMPARE(screen.currentTitle(), QString("Файлы"));
        screen.openPrep();
        QCOMPARE(screen.currentTitle(), QString("Файлы"));
        _calls.clear();
        screen.openCoding(true);
        QCOMPARE(screen.currentTitle(), QString("Чаты"));
        screen.openDocuments();
        QCOMPARE(screen.currentTitle(), QString("Экспресс"));
        QVERIFY(spinUntil([&] { return _calls.count("Экспресс", "showDesignStep") == 1; }));
        QCOMPARE(_calls.count("С ИИ", "startAuto"), 0);
    }

    void openedThroughTheProjectTabs()
    {
        // The project tabs make this screen and reach it by invokable name.
        bool renamed = false, closed = false;
        QWidget *page = nullptr;
        auto *screen = new ProjectScreen(project("p3"));
        page = screen;
        QVERIFY(QMetaObject::invokeMethod(page, "showTab", Q_ARG(QString, "Чаты"), Q_ARG(QString, "С командой")));
        QCOMPARE(screen->currentLabel(), QString("Чаты · С командой"));
        QVERIFY(QMetaObject::invokeMethod(page, "showTabForNotice", Q_ARG(QString, "infraErrors")));
        QCOMPARE(screen->currentTitle(), QString("Инфраструктура"));
        QVERIFY(QMetaObject::invokeMethod(page, "showTabForNotice", Q_ARG(QString, "standup")));
        QCOMPARE(screen->currentTitle(), QString("Инфраструктура"));
        screen->setRenameCallback([&](const QString &name) { renamed = name == "Новое"; });
        screen->setCloseCallback([&] { closed = true; });
        screen->renameProject("Новое");
        QVERIFY(renamed);
        QCOMPARE(screen->findChild<QLabel *>("project.name")->text(), QString("Новое"));
        screen->projectDeleted();
        QVERIFY(closed);
        delete screen;
    }

    void noticeTabFollowsTheDrawnLabel()
    {
        QStringList seen;
        ProjectHooks::instance()->setNoticeTab = [&](const QString &id, const QString &title, const QString &section) {
            seen << id + ":" + title + ":" + section;
        };
        ProjectScreen screen(project("p1"));
        screen.selectTab("Чаты", "С командой");
        QVERIFY(spinUntil([&] { return seen.contains("p1:Чаты:С командой"); }));
        const int count = seen.size();
        screen.selectTab("Чаты");
        spinUntil([&] { return false; }, 50);
        QCOMPARE(seen.size(), count); // the same label is not reported twice
    }
};

QTEST_MAIN(TstProjectScreen)
#include "tst_project_screen.moc"
