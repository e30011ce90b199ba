// The notification centre as the rest of the program reaches it: through
// the settings-and-notifications port the area installs.
#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "core/ports.h"
#include "core/startup.h"
#include "core/test_resets.h"
#include "services/notices/notices.h"
#include "services/notices/server_notices.h"
#include "services/notices/standup_calls.h"
#include "services/ports/settings_notices.h"
#include "services/settings_notices/settings_notices_area.h"
#include "support/manual_clock.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

// Everything under test hangs off process-wide singletons, so each test starts from
// TestResets::resetAll() and a newly installed area. The tests drive the port and then look at the
// result both through the port and through Notices, StandupCalls and ServerNotices.
class TestSettingsNoticesService : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<ManualClock> _clock;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _clock = std::make_unique<ManualClock>();
        SettingsNoticesArea::install();
    }
    void cleanup()
    {
        // The reset runs while the manual clock still exists, and the clock is dropped last, in
        // the reverse of the order in init().
        TestResets::resetAll();
        _clock.reset();
    }

    // The unread column is also the expected number of changed signals: an accepted kind gives 1
    // everywhere, a dropped one gives 0 everywhere.
    void postsAndCounts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("unread");
        QTest::newRow("coding") << "coding" << 1;
        QTest::newRow("infra errors") << "infraErrors" << 1;
        QTest::newRow("unknown kind dropped") << "deploys" << 0;
        QTest::newRow("empty kind dropped") << "" << 0;
    }
    void postsAndCounts()
    {
        QFETCH(QString, kind);
        QFETCH(int, unread);
        TempSettings settings;
        SettingsNotices *port = Ports::get<SettingsNotices>();
        QVERIFY(port);
        // The spy has to be connected before post(), or the signal it is meant to count would be
        // missed.
        QSignalSpy changes(port, &SettingsNotices::changed);
        port->post(ProjectNotice{"p1", "Альфа", kind, "Агент спрашивает", {}, false, {}});
        QCOMPARE(port->unread(QStringLiteral("p1")), unread);
        QCOMPARE(port->unreadHistory(), unread);
        QCOMPARE(changes.count(), unread);
        // The result of fromName() is dereferenced here, so the check runs only for accepted
        // kinds; "deploys" has no kind to look up a tab for.
        if (unread)
            QCOMPARE(port->unreadOnTab(QStringLiteral("p1"), NoticeKinds::tab(*NoticeKinds::fromName(kind))), 1);
    }

    // The announcement's text becomes the title of a wizard entry. It is not counted on the open
    // section, and once the wizard's own tab is opened the project has nothing unread.
    void wizardAnnouncement()
    {
        TempSettings settings;
        SettingsNotices *port = Ports::get<SettingsNotices>();
        port->setActiveProject(QStringLiteral("p1"));
        port->setTab(QStringLiteral("p1"), QStringLiteral("Чаты"), QStringLiteral("С ИИ"));
        port->announceWizard(QStringLiteral("p1"), QStringLiteral("Альфа"), QStringLiteral("Смета готова"));
        const NoticeEntry e = Notices::instance()->history().first();
        QCOMPARE(e.kind, NoticeKind::wizard);
        QCOMPARE(e.title, QStringLiteral("Смета готова"));
        QCOMPARE(port->unreadOnSection(QStringLiteral("p1"), QStringLiteral("С ИИ")), 0);
        port->setTab(QStringLiteral("p1"), QStringLiteral("ИИ-мастер"), QString());
        QCOMPARE(port->unread(QStringLiteral("p1")), 0);
    }

    // The main window's handlers: the tab opener stays after its owner has gone.
    void handlers()
    {
        TempSettings settings;
        SettingsNotices *port = Ports::get<SettingsNotices>();
        // Each handler adds a tagged string, so one comparison at the end checks which handler
        // ran, with which arguments and in what order.
        QStringList heard;
        NoticeHandlers handlers;
        handlers.openProject = [&heard](const QString &p, const QString &k) { heard << "tab " + p + " " + k; };
        handlers.openChat = [&heard](const QString &p, const QString &l, const QString &c) {
            heard << "chat " + p + "|" + l + "|" + c;
        };
        handlers.openLink = [&heard](const QString &link) { heard << "link " + link; };
        port->setHandlers(handlers);
        // Setting the port's handlers also gives StandupCalls its handler; nothing else in this
        // test does so.
        QVERIFY(StandupCalls::instance()->hasHandler());
        Notices *n = Notices::instance();
        // A coding chat link goes to openChat, with the project taken from the notice and the
        // other two values from the link: "chat p1|l|c".
        n->post(QStringLiteral("p1"), {}, NoticeKind::coding, QStringLiteral("a"), {}, false,
                Notices::codingChatLink(QStringLiteral("l"), QStringLiteral("c")));
        n->open(n->toasts().last());
        // Without a link the notice opens its project's tab, named by its kind: "tab p1 tasks".
        n->post(QStringLiteral("p1"), {}, NoticeKind::tasks, QStringLiteral("b"));
        n->open(n->toasts().last());
        // The kind is tasks again, but a link that is not a chat link takes precedence over the
        // tab and reaches openLink unchanged.
        n->post(QStringLiteral("p1"), {}, NoticeKind::tasks, QStringLiteral("d"), {}, false,
                QStringLiteral("/standup/team-demo"));
        n->open(n->toasts().last());
        QCOMPARE(heard, (QStringList{"chat p1|l|c", "tab p1 tasks", "link /standup/team-demo"}));

        // The lambdas hold a reference to the local list, so they must be replaced before the test
        // returns.
        port->setHandlers(NoticeHandlers{});
        QVERIFY(!StandupCalls::instance()->hasHandler());
        QVERIFY(n->hasOnOpenTab());
        n->post(QStringLiteral("p1"), {}, NoticeKind::coding, QStringLiteral("c"), {}, false,
                Notices::codingChatLink(QStringLiteral("l"), QStringLiteral("c")));
        // Opening a chat notice with no handlers set must do nothing, so the list stays at three
        // entries.
        n->open(n->toasts().last());
        QCOMPARE(heard.size(), 3);
    }

    void serverNoticesThroughThePort()
    {
        StandInService service;
        QVERIFY(service.start());
        // An empty item list lets the request succeed without posting a notice.
        service.answer("GET", QStringLiteral("/api/notifications"), 200, QJsonObject{{"items", QJsonArray{}}});
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "t"}});
        SettingsNotices *port = Ports::get<SettingsNotices>();
        port->startServerNotices();
        QVERIFY(Notices::instance()->hasOnReadServer());
        QVERIFY(ServerNotices::instance()->running());
        QVERIFY(service.waitForRequests(1));
        port->stopServerNotices();
        QVERIFY(!ServerNotices::instance()->running());
        QVERIFY(Startup::registered().contains(QStringLiteral("notice centre")));
    }
};

QTEST_GUILESS_MAIN(TestSettingsNoticesService)
#include "tst_settings_notices_service.moc"
