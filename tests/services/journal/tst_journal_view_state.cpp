#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/journal/journal_view_state.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/stand_in_service.h"
#include "support/wizard_fixtures.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

using namespace wizard_fixtures;

namespace {
const QString activityPath = QStringLiteral("/api/projects/p1/activity");
const QString membersPath = QStringLiteral("/api/projects/p1/members");
} // namespace

class TstJournalViewState : public QObject
{
    Q_OBJECT
    StandInService *_service = nullptr;

    // Callers rely on arrival order: first() is taken as the initial load and last() as the
    // request for an older page.
    QList<RecordedRequest> loads() const { return _service->requestsTo("GET", activityPath); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _service = new StandInService;
        QVERIFY(_service->start());
        // The URL is stored as text, so the service must already be started. If start() fails,
        // QVERIFY returns from init() and the override stays unset.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
    }
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
        _service = nullptr;
    }

    void entriesAreTyped()
    {
        // A complete row: the numeric id 3 becomes the cursor, and the label, not the action, ends
        // up in what.
        const QJsonObject labelled{{"id", 3},
                                   {"created_at", "2026-01-14T20:30:00Z"},
                                   {"actor", "Анна"},
                                   {"actor_role", "finance"},
                                   {"action", "estimate.approved"},
                                   {"label", "утвердила смету"},
                                   {"detail", "v2"}};
        // A row with gaps is kept, not rejected. "x7" is not a number, so there is no cursor; the
        // unparsable date gives an invalid createdAt; the null label makes what fall back to the
        // action.
        const QJsonObject bare{
            {"id", "x7"}, {"created_at", "не дата"}, {"action", "repo.pushed"}, {"label", QJsonValue()}};
        // A textual id still gives a cursor once the surrounding spaces are ignored: " 12 "
        // becomes 12.
        const QJsonObject textId{{"id", " 12 "}, {"action", "a"}};
        _service->answer("GET", activityPath, 200, QJsonObject{{"items", QJsonArray{labelled, bare, textId}}});
        JournalViewState state("p1");
        QSignalSpy replaced(&state, &JournalViewState::entriesReplaced);
        awaitTask(state.load());
        QCOMPARE(replaced.size(), 1);
        const QList<JournalEntry> items = *state.items();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0].actor, QString("Анна"));
        QCOMPARE(items[0].actorRole, QString("finance"));
        QCOMPARE(items[0].what, QString("утвердила смету"));
        QCOMPARE(items[0].detail, QString("v2"));
        QCOMPARE(items[0].createdAt, QDateTime(QDate(2026, 1, 14), QTime(20, 30), Qt::UTC));
        QCOMPARE(items[0].cursor, std::optional<qint64>(3));
        QCOMPARE(items[1].what, QString("repo.pushed"));
        QVERIFY(!items[1].createdAt.isValid());
        QVERIFY(!items[1].cursor);
        QCOMPARE(items[2].cursor, std::optional<qint64>(12));
        QVERIFY(!state.hasMore());
    }

    void filtersAndPaging()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Ids count down from the second argument, so the first page covers 500 to 401 and the
        // next starts at 400. The 100-row page leaves hasMore() true; the 5-row page ends the
        // list.
        _service->answerSequence("GET", activityPath,
                                 {StandInAnswer::json(200, activityPage(100, 500, now)),
                                  StandInAnswer::json(200, activityPage(5, 400, now.addDays(-3)))});
        JournalViewState state("p1");
        state.setGroups({"git", "chat"});
        state.setUser("7");
        state.setSearch("код");
        awaitTask(state.load());
        QVERIFY(state.hasMore());
        const QUrlQuery first = loads().first().query;
        QCOMPARE(first.queryItemValue("groups", QUrl::FullyDecoded), QString("git,chat"));
        QCOMPARE(first.queryItemValue("user"), QString("7"));
        QCOMPARE(first.queryItemValue("q", QUrl::FullyDecoded), QString("код"));
        QVERIFY(!first.hasQueryItem("before"));
        // Created after the first load, so it counts only what more() emits.
        QSignalSpy appended(&state, &JournalViewState::entriesAppended);
        awaitTask(state.more());
        QCOMPARE(appended.size(), 1);
        // The signal carries the number of rows held before the append, which is also the index of
        // the first new row: 100 here, with 105 rows afterwards.
        QCOMPARE(appended.first().first().toInt(), 100);
        // The cursor sent is the lowest id already loaded, 500 - 100 + 1 = 401.
        QCOMPARE(loads().last().query.queryItemValue("before"), QString("401"));
        QCOMPARE(state.items()->size(), 105);
        QVERIFY(!state.hasMore());
        QVERIFY(!state.loadingMore());
    }

    void failureThenSuccess()
    {
        _service->answerSequence("GET", activityPath,
                                 {StandInAnswer::json(500, QJsonObject{{"detail", "Журнал недоступен"}}),
                                  StandInAnswer::json(200, activityPage(2, 10, QDateTime::currentDateTimeUtc()))});
        JournalViewState state("p1");
        QSignalSpy updated(&state, &JournalViewState::updated);
        awaitTask(state.load());
        QCOMPARE(state.error(), QString("Журнал недоступен"));
        QVERIFY(state.failure());
        // items() tests false until a load succeeds, which keeps "nothing loaded" distinct from an
        // empty list.
        QVERIFY(!state.items());
        awaitTask(state.load());
        QVERIFY(state.error().isEmpty());
        QVERIFY(!state.failure());
        QCOMPARE(state.items()->size(), 2);
        // One emission per load, the failed one included.
        QCOMPARE(updated.size(), 2);
    }

    // A filter changes while an older page is on its way: the new list
    // applies and the late page is dropped.
    void pageOvertakenByAFilterChange()
    {
        ManualClock clock;
        const QDateTime now = clock.now().toUTC();
        _service->answerSequence("GET", activityPath,
                                 {StandInAnswer::json(200, activityPage(100, 500, now)),
                                  StandInAnswer::json(200, activityPage(100, 400, now), 2000),
                                  StandInAnswer::json(200, activityPage(1, 50, now))});
        JournalViewState state("p1");
        awaitTask(state.load());
        QSignalSpy appended(&state, &JournalViewState::entriesAppended);
        // The task is held without being awaited, so the page request stays in flight while the
        // filter changes.
        auto page = state.more();
        QVERIFY(state.loadingMore());
        // Answers are handed out in sequence, so the page request must reach the service before
        // the reload starts. Otherwise the reload could take the delayed 100-row answer meant for
        // the page.
        QVERIFY(_service->waitForRequests(2));
        state.setGroups({"git"});
        awaitTask(state.load());
        QCOMPARE(state.items()->size(), 1);
        // Three seconds goes past the 2000 ms delay of the page's answer, which lets the late
        // reply arrive.
        clock.advance(std::chrono::seconds(3));
        // Waiting for the overtaken task to finish gives the checks below their meaning: before
        // that, one row and no append signal would prove nothing. loadingMore() must also drop
        // back to false although the page was discarded.
        awaitTask(std::move(page));
        QCOMPARE(state.items()->size(), 1);
        QVERIFY(appended.isEmpty());
        QVERIFY(!state.loadingMore());
    }

    void members()
    {
        // The numeric id 7 is exposed as the text "7", and an empty full_name is replaced by the
        // email.
        _service->answerSequence(
            "GET", membersPath,
            {StandInAnswer::json(
                 200,
                 QJsonObject{
                     {"items",
                      QJsonArray{QJsonObject{{"id", 7}, {"full_name", "Анна Петрова"}},
                                 QJsonObject{{"id", "u8"}, {"full_name", ""}, {"email", "ivan@example.test"}}}}}),
             StandInAnswer::json(500, QJsonObject{{"detail", "нет"}})});
        JournalViewState state("p1");
        awaitTask(state.loadMembers());
        QCOMPARE(state.members().size(), 2);
        QCOMPARE(state.members()[0].id, QString("7"));
        QCOMPARE(state.members()[0].name, QString("Анна Петрова"));
        QCOMPARE(state.members()[1].name, QString("ivan@example.test"));
        awaitTask(state.loadMembers());
        // A failed reload keeps the members from the earlier success.
        QCOMPARE(state.members().size(), 2);
    }
};

QTEST_GUILESS_MAIN(TstJournalViewState)
#include "tst_journal_view_state.moc"
