// The service's notifications merged into the notification centre, polled
// from the loopback stand-in service, and the live stand-up check.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include "core/open_projects.h"
#include "core/test_resets.h"
#include "services/notices/notices.h"
#include "services/notices/server_notices.h"
#include "services/notices/standup_calls.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

using namespace std::chrono_literals;

namespace {
const QString kPath = QStringLiteral("/api/notifications");
// Letters in both cases on purpose: the stand-up check must accept them and hand the id on exactly
// as written.
const QString kMeeting = QStringLiteral("0123abcd-4567-89ef-ABCD-0123456789ab");

// Builds a notification as the service sends it. An invalid time leaves "created_at" out and an
// empty link leaves "link" out, so rows can test absent fields. Times go out in UTC with whole
// seconds.
QJsonObject item(const QString &id, const QString &type, const QDateTime &created, const QString &link = {},
                 const QString &title = QStringLiteral("Документ"))
{
    QJsonObject o{{"id", id}, {"type", type}, {"title", title}, {"body", "текст"}};
    if (created.isValid())
        o.insert("created_at", created.toUTC().toString(Qt::ISODate));
    if (!link.isEmpty())
        o.insert("link", link);
    return o;
}
} // namespace

// Runs the poller against a local service and looks at the result in the centre. A test needs
// settings with the service's address and a token before its first refresh, and open projects
// before it too if a link is to find its project. standupCalls stands apart: it hands lists
// straight to the check, without service or settings.
class TestServerNotices : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<ManualClock> _clock;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;

    // Sets the answer for the polls that follow. The delay runs on the manual clock, so a delayed
    // answer stays out until a test advances the time.
    void serve(const QJsonArray &items, int delayMs = 0)
    {
        _service->answer("GET", kPath, 200, QJsonObject{{"items", items}}, delayMs);
    }
    // One poll run to its end, without the timer that start() sets going.
    void refresh() { awaitTask(ServerNotices::instance()->refresh()); }
    // Counted from the manual clock, so the age stays exact however long the test takes.
    QDateTime ago(int seconds) const { return _clock->now().addSecs(-seconds); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 3, 10), QTime(12, 0)));
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
    }
    void cleanup()
    {
        // From the user to the used: the poller writes into the centre, both work with the
        // settings, and the service and clock go last.
        ServerNotices::resetForTests();
        Notices::resetForTests();
        _settings.reset();
        _service.reset();
        _clock.reset();
    }

    // What one fetched notification leaves in the centre.
    void merge_data()
    {
        // The notification and the settings are the input, the rest is what the centre must hold
        // after one poll. With 0 entries the title, project and read columns are not looked at.
        QTest::addColumn<QJsonObject>("notification");
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("project");
        QTest::addColumn<bool>("read");
        QTest::addColumn<bool>("toast");

        const QVariantMap none;
        // The title is cut at the first " / ", so only "Договор" is left of the three parts. The
        // link names the project by slug, and the entry must carry its id, p1.
        QJsonObject titled
            = item("1", "document", QDateTime(), "/p/alpha-slug/docs/7", "Договор / версия 2 / черновик");
        titled.insert("created_at", "2026-03-10T11:58:00Z");
        QTest::newRow("title before ' / ', project by slug") << titled << none << 1 << "Договор"
                                                             << "p1" << false << true;
        // "read_at" makes the entry read from the start, and a read entry raises no toast. This
        // link names the project by id instead of slug.
        QJsonObject readOnService = item("2", "sign", QDateTime(), "/p/p1/x");
        readOnService.insert("read_at", "2026-03-10T11:00:00Z");
        QTest::newRow("read on the service") << readOnService << none << 1 << "Документ"
                                             << "p1" << true << false;
        QTest::newRow("live 2 minutes ago")
            << item("3", "standup.live", QDateTime(QDate(2026, 3, 10), QTime(11, 58))) << none << 1 << "Документ"
            << "" << false << true;
        // Too old for a toast, yet still recorded and unread; the row above is fresh enough for
        // both.
        QTest::newRow("live 11 minutes ago")
            << item("4", "standup.live", QDateTime(QDate(2026, 3, 10), QTime(11, 49))) << none << 1 << "Документ"
            << "" << false << false;
        QTest::newRow("no time counts as now")
            << item("5", "team_task.assigned", QDateTime()) << none << 1 << "Документ"
            << "" << false << true;
        // A link to a project that is not open costs only the project: entry and toast still come.
        QTest::newRow("unresolved document")
            << item("6", "rework", QDateTime(), "/p/unknown/x") << none << 1 << "Документ"
            << "" << false << true;
        // Differs from a local post, which leaves nothing when notices are off: here the switch
        // holds back the toast but not the entry.
        QTest::newRow("notices off: history only")
            << item("7", "signed", QDateTime(), "/p/p1/x") << QVariantMap{{"notifications_off", "1"}} << 1 << "Документ"
            << "p1" << false << false;
        // "signed" counts as the docs kind, so it is the docs switch of p1 that silences it.
        QTest::newRow("kind off in the project")
            << item("8", "signed", QDateTime(), "/p/p1/x") << QVariantMap{{"notify_p1_docs", "0"}} << 1 << "Документ"
            << "p1" << false << false;
        QTest::newRow("other type") << item("9", "comment", QDateTime()) << none << 0 << ""
                                    << "" << false << false;
        // item() always writes an id, so it is removed to get a field that is missing, not merely
        // empty. Without an id there is no key to know the entry by, and it is skipped.
        QJsonObject noId = item("", "document", QDateTime());
        noId.remove("id");
        QTest::newRow("no id") << noId << none << 0 << ""
                               << "" << false << false;
        QJsonObject noType = item("10", "", QDateTime());
        noType.remove("type");
        QTest::newRow("no type") << noType << none << 0 << ""
                                 << "" << false << false;
        // The slash in "</b>" has no spaces around it and does not cut the title; the later " / "
        // does.
        QTest::newRow("markup title kept as text")
            << item("11", "document", QDateTime(), {}, "<b>x</b> / y") << none << 1 << "<b>x</b>"
            << "" << false << true;
    }
    void merge()
    {
        QFETCH(QJsonObject, notification);
        QFETCH(QVariantMap, settings);
        QFETCH(int, entries);
        QFETCH(QString, title);
        QFETCH(QString, project);
        QFETCH(bool, read);
        QFETCH(bool, toast);

        QVariantMap values = settings;
        values.insert("server_url", _service->url().toString());
        values.insert("token", "t");
        _settings = std::make_unique<TempSettings>(values);
        // Opened before the poll, because the link's slug or id is looked up among the open
        // projects.
        Project p;
        p.id = QStringLiteral("p1");
        p.slug = QStringLiteral("alpha-slug");
        p.name = QStringLiteral("Альфа");
        OpenProjects::instance()->open(p);
        serve({notification});
        Notices *n = Notices::instance();
        refresh();
        QCOMPARE(n->history().size(), entries);
        QCOMPARE(n->toasts().size(), toast ? 1 : 0);
        // Entries from the service never add to the counters, even when unread; those grow with
        // local posts.
        QCOMPARE(n->total(), 0);
        if (!entries)
            return;
        const NoticeEntry e = n->history().first();
        // The service's id behind "s:" is what later polls recognise the entry by.
        QCOMPARE(e.key, QStringLiteral("s:") + notification.value("id").toString());
        QCOMPARE(e.title, title);
        QCOMPARE(e.project, project);
        // The name comes from the open project, not from the notification, so it is empty when no
        // project was found.
        QCOMPARE(e.name, project.isEmpty() ? QString() : QStringLiteral("Альфа"));
        QCOMPARE(e.read, read);
        QCOMPARE(n->unreadHistory(), read ? 0 : 1);
        // Only stand-up entries keep their link. For the other kinds it has done its work once the
        // project is found, and a click goes to the kind's tab.
        if (e.kind == NoticeKind::standup)
            QCOMPARE(e.link, notification.value("link").toString());
        else
            QVERIFY(e.link.isEmpty());

        // The next poll with the same list adds nothing, toasts nothing.
        const QList<NoticeEntry> before = n->history();
        refresh();
        QCOMPARE(n->history(), before);
        QCOMPARE(n->toasts().size(), toast ? 1 : 0);
    }

    // One entry per id across polls, and one toast.
    void samePollTwice()
    {
        _settings
            = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()}, {"token", "t"}});
        // The same id twice in one answer, and the answer fetched twice: four sightings, one entry
        // and one toast.
        serve({item("1", "document", ago(30)), item("1", "document", ago(30))});
        refresh();
        refresh();
        QCOMPARE(Notices::instance()->history().size(), 1);
        QCOMPARE(Notices::instance()->toasts().size(), 1);
    }

    // A fresh "sign" for the project whose files the user is looking at is read at once.
    void seenOnTheFilesTab()
    {
        _settings
            = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()}, {"token", "t"}});
        Project p;
        p.id = QStringLiteral("p1");
        p.name = QStringLiteral("Альфа");
        OpenProjects::instance()->open(p);
        Notices *n = Notices::instance();
        // The view is set before the poll, since an entry is judged as seen at the moment it is
        // merged.
        n->setActiveProject(QStringLiteral("p1"));
        n->setTab(QStringLiteral("p1"), QStringLiteral("Файлы"), QString());
        serve({item("1", "sign", ago(5), "/p/p1/docs")});
        refresh();
        QCOMPARE(n->history().size(), 1);
        QVERIFY(n->history().first().read);
        QCOMPARE(n->toasts().size(), 0);
    }

    // While a refresh waits for the service, another one sends nothing.
    void refreshesNeverOverlap()
    {
        _settings
            = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()}, {"token", "t"}});
        // The answer is held for 5 s of manual time, which keeps the first refresh open for as
        // long as the test wants.
        serve({item("1", "document", ago(5))}, 5000);
        ServerNotices *poller = ServerNotices::instance();
        auto first = poller->refresh();
        // Makes sure that the first request has reached the service, so the count of 1 below can
        // only be that one.
        QVERIFY(_service->waitForRequests(1));
        QVERIFY(poller->busy());
        // Comes back while the first is still waiting. Had it sent a request of its own, it would
        // hang here, as the clock stands still.
        awaitTask(poller->refresh());
        QCOMPARE(_service->requestsTo("GET", kPath).size(), 1);
        _clock->advance(5s);
        awaitTask(std::move(first));
        QVERIFY(!poller->busy());
        QCOMPARE(Notices::instance()->history().size(), 1);
    }

    // Every 20 s while started; failures end quietly; read-all reaches the service.
    void pollingAndFailures()
    {
        _settings
            = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()}, {"token", "t"}});
        // One answer per poll: an error status, a body whose "items" is no list, then a good one.
        // The first two must neither add entries nor stop the polling.
        _service->answerSequence(
            "GET", kPath,
            {StandInAnswer::json(500, QJsonObject{{"detail", "x"}}),
             StandInAnswer::json(200, QJsonObject{{"items", "not a list"}}),
             StandInAnswer::json(200, QJsonObject{{"items", QJsonArray{item("1", "sign", ago(1))}}})});
        _service->answer("POST", QStringLiteral("/api/notifications/read"), 200, QJsonObject{});
        ServerNotices *poller = ServerNotices::instance();
        poller->start();
        // The first poll goes out at once, with no time passing. Waiting for busy() to end
        // matters: a tick that meets an open refresh sends nothing, and the count would fall
        // behind.
        QVERIFY(spinUntil([&] { return !poller->busy() && _service->requestsTo("GET", kPath).size() == 1; }));
        QVERIFY(poller->running());
        _clock->advance(20s);
        QVERIFY(spinUntil([&] { return !poller->busy() && _service->requestsTo("GET", kPath).size() == 2; }));
        QCOMPARE(Notices::instance()->history().size(), 0);
        _clock->advance(20s);
        QVERIFY(spinUntil([&] { return Notices::instance()->history().size() == 1; }));
        // After stop, 60 s would have room for three more polls, so a count that stays at 3 proves
        // the timer is gone.
        poller->stop();
        _clock->advance(60s);
        QCOMPARE(_service->requestsTo("GET", kPath).size(), 3);

        // The centre passes read-all on to the service through the poller, even though the polling
        // has stopped.
        Notices::instance()->readAll();
        QVERIFY(spinUntil(
            [&] { return _service->requestsTo("POST", QStringLiteral("/api/notifications/read")).size() == 1; }));
        QCOMPARE(QJsonDocument::fromJson(
                     _service->requestsTo("POST", QStringLiteral("/api/notifications/read")).first().body)
                     .object(),
                 QJsonObject{});
    }

    // The live stand-up check: once per notification, fresh ones with a meeting link.
    void standupCalls_data()
    {
        // "first" and "second" are lists given to the check one after the other, and "called" the
        // meeting ids that must reach the handler over both.
        QTest::addColumn<QList<QJsonObject>>("first");
        QTest::addColumn<QList<QJsonObject>>("second");
        QTest::addColumn<QStringList>("called");
        const QString link = QStringLiteral("/standup/m/") + kMeeting;
        // Repeats the time that init sets: data functions run before init, so there is no clock to
        // ask yet.
        const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
        // A negative age gives a time in the future.
        const auto live = [&](const QString &id, int age, const QString &l) {
            return item(id, "standup.live", now.addSecs(-age), l);
        };
        QJsonObject read = live("r", 10, link);
        read.insert("read_at", "2026-03-10T11:59:00Z");
        QTest::newRow("twice, called once") << QList<QJsonObject>{live("a", 10, link)}
                                            << QList<QJsonObject>{live("a", 10, link)} << QStringList{kMeeting};
        // The age limit includes its edge: 600 s still calls, 601 s in the next row does not.
        QTest::newRow("600 s passes") << QList<QJsonObject>{live("a", 600, link)} << QList<QJsonObject>{}
                                      << QStringList{kMeeting};
        // An id turned down for its age is remembered all the same, so the fresh copy in the
        // second list stays silent.
        QTest::newRow("601 s stays ignored")
            << QList<QJsonObject>{live("a", 601, link)} << QList<QJsonObject>{live("a", 10, link)} << QStringList{};
        // A read notification is passed over without being remembered; when the same id comes
        // unread, it still calls. The next row shows the same for another type.
        QTest::newRow("read is not seen")
            << QList<QJsonObject>{read} << QList<QJsonObject>{live("r", 10, link)} << QStringList{kMeeting};
        QTest::newRow("other type is not seen") << QList<QJsonObject>{item("t", "team_task.assigned", now, link)}
                                                << QList<QJsonObject>{live("t", 10, link)} << QStringList{kMeeting};
        // The link has to end with the meeting id; anything after it, even "/x", rules it out.
        QTest::newRow("link with a tail")
            << QList<QJsonObject>{live("a", 10, link + "/x")} << QList<QJsonObject>{} << QStringList{};
        QTest::newRow("short id") << QList<QJsonObject>{live("a", 10, link.chopped(1))} << QList<QJsonObject>{}
                                  << QStringList{};
        // A missing time is refused here, although the merge into the centre counts it as now.
        QTest::newRow("bad time") << QList<QJsonObject>{item("a", "standup.live", QDateTime(), link)}
                                  << QList<QJsonObject>{} << QStringList{};
        QTest::newRow("future passes") << QList<QJsonObject>{live("a", -300, link)} << QList<QJsonObject>{}
                                       << QStringList{kMeeting};
    }
    void standupCalls()
    {
        QFETCH(QList<QJsonObject>, first);
        QFETCH(QList<QJsonObject>, second);
        QFETCH(QStringList, called);
        // Most rows use the id "a", so the check must start each row with nothing remembered from
        // the one before.
        StandupCalls *calls = StandupCalls::instance();
        QStringList got;
        // Takes the id by value, so it belongs to the coroutine and not to the caller.
        calls->setHandler([&got](QString id) -> QCoro::Task<void> {
            got << id;
            co_return;
        });
        calls->check(first);
        calls->check(second);
        // Waits for at least the expected number, so an extra call does not block here but shows
        // in the comparison below.
        QVERIFY(spinUntil([&] { return got.size() >= called.size(); }));
        QCOMPARE(got, called);
    }
};

// No window is needed, only the event loop that carries the requests to the local service and the
// answers back.
QTEST_GUILESS_MAIN(TestServerNotices)
#include "tst_server_notices.moc"
