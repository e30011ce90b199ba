// The AI log journal: numbering, time order, limits, clipping, access,
// platform polling and the stats line.
#include "core/startup.h"
#include "core/test_resets.h"
#include "services/ai_log/ai_log.h"
#include "services/ai_log/ai_log_area.h"
#include "support/await.h"
#include "support/manual_clock.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>

namespace {
// Thousands separator expected inside the numbers, U+202F (narrow no-break space). It is named
// here because in a literal it looks just like a plain space, and a plain one would fail the
// comparisons.
const QChar gap(0x202F);

// Has no suspension point, and a QCoro task starts running when called, so the returned task is
// already finished. The items are taken by value so that the coroutine keeps its own array. Fetch
// lambdas that just return this task are not coroutines themselves, so they use their captures
// during the call and not afterwards.
QCoro::Task<QJsonArray> answer(QJsonArray items)
{
    co_return items;
}

// Declared after a ManualClock: the journal and its timers go before the clock.
struct FreshAfter
{
    // Locals are destroyed in reverse order, so this runs while the ManualClock declared above it
    // still exists, also when a failed check returns early from the test. The reset in init()
    // would come too late for that, as it runs after the clock is gone.
    ~FreshAfter() { TestResets::resetAll(); }
};
} // namespace

// QtTest calls the private slots in order of declaration, with init() before each test and each
// data row, so a test starts with an empty, enabled journal that numbers from 1. The journal is a
// replaceable singleton, which is why the tests go through log() instead of keeping a pointer.
// Platform tests swap in a fetch function, drive pollPlatform() and then look at the entries and
// the cursor. Tests that depend on timing create a ManualClock and move it by hand, so nothing
// waits for real time.
class TestAiLog : public QObject
{
    Q_OBJECT

    AiLog *log() { return AiLog::instance(); }

private Q_SLOTS:
    // Runs once before the first init(), so that QStandardPaths already points to test locations,
    // not the user's own, when a test first asks for the journal.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // The reset has to come before enabling: it clears what the previous test left, and log()
        // is then asked for the journal as it is after the reset.
        TestResets::resetAll();
        log()->setEnabled(true);
    }

    void disabledAddsNothingAndUsesNoNumber()
    {
        log()->add("A", AiLogKind::info, "t", "one");
        log()->setEnabled(false);
        log()->add("A", AiLogKind::info, "t", "lost");
        log()->setEnabled(true);
        log()->add("A", AiLogKind::info, "t", "two");
        QCOMPARE(log()->entries().size(), 2);
        // The calls get the numbers 1, none and 2. A 3 here would mean that the call made while
        // disabled had used up a number.
        QCOMPARE(log()->entries().last().seq, 2);
    }

    // Entries are added out of order and must come out sorted by time. Entries of the same instant
    // keep the order in which they were added.
    void timeOrderAndSameInstant()
    {
        const QDateTime t0 = QDateTime::currentDateTime();
        log()->add("A", AiLogKind::info, "late", "", t0.addSecs(10));
        log()->add("A", AiLogKind::info, "early", "", t0);
        log()->add("A", AiLogKind::info, "same 1", "", t0.addSecs(5));
        // The same instant written in UTC: the order must follow the moment itself, not the
        // wall-clock digits or the time zone.
        log()->add("A", AiLogKind::info, "same 2", "", t0.addSecs(5).toUTC());
        QStringList titles;
        for (const auto &e : log()->entries())
            titles << e.title;
        QCOMPARE(titles, (QStringList{"early", "same 1", "same 2", "late"}));
    }

    void entryLimit()
    {
        const QDateTime t0 = QDateTime::currentDateTime();
        for (int i = 0; i < AiLog::maxEntries; ++i)
            log()->add("A", AiLogKind::info, QString::number(i), "x", t0.addMSecs(i));
        // The journal is full and this entry is older than all the others, so it sorts to the
        // front and is the one dropped at once. "0" therefore stays first.
        log()->add("A", AiLogKind::info, "oldest", "x", t0.addSecs(-100));
        QCOMPARE(log()->entries().size(), AiLog::maxEntries);
        QCOMPARE(log()->entries().first().title, QStringLiteral("0"));
        // A newer entry goes to the end and pushes out the front one, so "1" becomes the first.
        log()->add("A", AiLogKind::info, "newest", "x", t0.addSecs(100));
        QCOMPARE(log()->entries().first().title, QStringLiteral("1"));
        // Both extra calls used a number, even the one whose entry was dropped at once. This
        // differs from adding while disabled, which uses none.
        QCOMPARE(log()->lastSeq(), AiLog::maxEntries + 2);
        // Each kept text is the one character "x", so the total equals the number of entries.
        // Titles do not count, and dropped entries must have been subtracted.
        QCOMPARE(log()->characterTotal(), qint64(AiLog::maxEntries));
    }

    // Inserting by time must still find the right place once entries have been dropped from the
    // front, and again after the journal was emptied.
    void timeOrderHoldsAfterDropsAndClear()
    {
        const QDateTime t0 = QDateTime::currentDateTime();
        // Entry i is dated 2 * i seconds after the start, and the first ten are dropped on the
        // way. "20" stands at 40 s and "21" at 42 s, so 41 s falls between them.
        for (int i = 0; i < AiLog::maxEntries + 10; ++i)
            log()->add("A", AiLogKind::info, QString::number(i), "x", t0.addSecs(2 * i));
        // Between the entries "20" and "21" of those kept.
        log()->add("A", AiLogKind::info, "between", "x", t0.addSecs(41));
        // Taken after the last add, because the iterators below must not outlive a change to the
        // list.
        const auto &kept = log()->entries();
        const auto at
            = std::find_if(kept.begin(), kept.end(), [](const AiLogEntry &e) { return e.title == "between"; });
        QVERIFY(at != kept.end());
        QCOMPARE((at - 1)->title, QStringLiteral("20"));
        QCOMPARE((at + 1)->title, QStringLiteral("21"));
        log()->clear();
        // Both times lie before everything that was cleared, and the later one is added first, so
        // the order has to come from these two entries alone.
        log()->add("A", AiLogKind::info, "later", "", t0.addSecs(-5));
        log()->add("A", AiLogKind::info, "earlier", "", t0.addSecs(-10));
        QCOMPARE(log()->entries().size(), 2);
        QCOMPARE(log()->entries().first().title, QStringLiteral("earlier"));
    }

    void characterLimitKeepsTheLastEntry()
    {
        // Exactly at the clip limit, so the text is stored whole and each entry counts clipLimit
        // characters.
        const QString big(AiLog::clipLimit, 'x');
        for (int i = 0; i < 101; ++i)
            log()->add("A", AiLogKind::info, "t", big);
        QVERIFY(log()->characterTotal() <= AiLog::maxChars);
        // A hundred such texts fit within maxChars and the 101st goes over it, so exactly one
        // entry has to go.
        QCOMPARE(log()->entries().size(), 100);
    }

    // A text of 200000 characters is left as it is. One more character and the middle is cut: the
    // first and last 100000 stay, and the marker between them gives the number removed, here 1 for
    // the "M". The marker is added on top, so a clipped text is longer than 200000 characters.
    void clipping()
    {
        QCOMPARE(AiLog::clip(QString(200000, 'a')).size(), 200000);
        const QString text = QString(100000, 'a') + "M" + QString(100000, 'b');
        const QString clipped = AiLog::clip(text);
        QCOMPARE(clipped, QString(100000, 'a') + "\n\n…[вырезано 1 символов]…\n\n" + QString(100000, 'b'));
    }

    void notificationsAreBatched()
    {
        ManualClock clock;
        const FreshAfter fresh;
        // Declared after the guard, so the spy is destroyed before the journal it listens to.
        QSignalSpy spy(log(), &AiLog::changed);
        for (int i = 0; i < 50; ++i)
            log()->add("A", AiLogKind::info, "t", "x");
        // Entries are dated by the clock.
        QCOMPARE(log()->entries().last().at, clock.now());
        // Stops one millisecond short of the window. The next millisecond completes it and must
        // bring a single signal for all 50 entries.
        clock.advance(std::chrono::milliseconds(AiLog::notifyMs - 1));
        QCOMPARE(spy.count(), 0);
        clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(spy.count(), 1);
        // Nothing more is pending: a later window notifies once again.
        clock.advance(std::chrono::milliseconds(AiLog::notifyMs * 5));
        QCOMPARE(spy.count(), 1);
        // An entry added after a quiet period has to start a new window, so the count rises to 2
        // after another notifyMs.
        log()->add("A", AiLogKind::info, "t", "y");
        clock.advance(std::chrono::milliseconds(AiLog::notifyMs));
        QCOMPARE(spy.count(), 2);
    }

    void platformPollRunsWhilePolling()
    {
        ManualClock clock;
        const FreshAfter fresh;
        int polls = 0;
        AiLog::setPlatformFetch([&polls](qint64, int) -> QCoro::Task<QJsonArray> {
            ++polls;
            return answer({});
        });
        log()->startPlatform();
        QCOMPARE(polls, 1); // at once
        // One jump over three intervals must run all three polls that fall due: 1 at the start
        // plus 3 makes 4.
        clock.advance(std::chrono::milliseconds(AiLog::platformPollMs * 3));
        QCOMPARE(polls, 4);
        log()->stopPlatform();
        clock.advance(std::chrono::milliseconds(AiLog::platformPollMs * 3));
        QCOMPARE(polls, 4);
        // Deleting the journal while a poll waits ends the poll quietly.
        AiLog::setPlatformFetch([](qint64, int) -> QCoro::Task<QJsonArray> {
            // The fetch has no captures, so nothing it needs after the sleep can have gone away
            // with the journal.
            co_await Clock::sleep(std::chrono::seconds(1));
            co_return QJsonArray{QJsonObject{{"id", 1}, {"answer", "late"}}};
        });
        // The poll runs up to the sleep inside the fetch and waits there. The task is kept in a
        // local so that its end can be checked after the journal is gone.
        auto poll = log()->pollPlatform();
        AiLog::resetForTests();
        clock.advance(std::chrono::seconds(1));
        QVERIFY(poll.isReady());
        // instance() now gives a new journal. The late answer belonged to the deleted one and must
        // not turn up here.
        QVERIFY(AiLog::instance()->entries().isEmpty());
    }

    void startUpStepOpensTheJournal()
    {
        // The registry of start-up steps is shared, so it is emptied first for the exact
        // comparison below, and again at the end so that this step does not stay for later tests.
        Startup::resetForTests();
        AiLogArea::install();
        // Installing twice must still leave one registered step.
        AiLogArea::install();
        QCOMPARE(Startup::registered(), QStringList{"AI log access"});
        // Switched off by hand, so that the enabled state checked below can only come from running
        // the start-up step, which finds a token.
        log()->setEnabled(false);
        AiLog::setTokenPresent([] { return true; });
        Startup::runAll();
        QVERIFY(log()->enabled());
        Startup::resetForTests();
    }

    void accessFollowsTheToken()
    {
        bool token = false;
        // Captured by reference, so the test signs in and out just by changing the local variable.
        AiLog::setTokenPresent([&token] { return token; });
        log()->add("A", AiLogKind::info, "t", "x");
        // Without a token the call returns false, switches the journal off and removes the entries
        // already held.
        QVERIFY(!log()->refreshAccess());
        QVERIFY(!log()->enabled());
        QVERIFY(log()->entries().isEmpty());
        token = true;
        QVERIFY(log()->refreshAccess());
        log()->add("A", AiLogKind::info, "t", "y");
        // Refreshing while access is already granted must not empty the journal: "y" is still
        // there.
        QVERIFY(log()->refreshAccess());
        QCOMPARE(log()->entries().size(), 1);
        // Numbering goes on after a reset.
        log()->reset();
        log()->setEnabled(true);
        log()->add("A", AiLogKind::info, "t", "z");
        // "x" was 1, "y" was 2, so "z" is 3. Neither losing the token nor reset() starts the
        // numbers again.
        QCOMPARE(log()->entries().first().seq, 3);
    }

    // One platform item becomes several entries: here one for each of its two messages and one for
    // the answer, three in all. The item's id becomes the cursor, which the next poll passes on as
    // "after".
    void platformItems()
    {
        QList<QPair<qint64, int>> asked;
        AiLog::setPlatformFetch([&asked](qint64 after, int limit) -> QCoro::Task<QJsonArray> {
            asked << qMakePair(after, limit);
            QJsonArray items;
            if (after == 0) {
                items.append(QJsonObject{{"id", 7},
                                         {"ts", "2026-05-04T10:00:10.000"},
                                         {"model", "gpt-x"},
                                         {"project", "Shop"},
                                         {"purpose", "docs"},
                                         {"duration_ms", 1500},
                                         {"messages",
                                          QJsonArray{QJsonObject{{"role", "system"}, {"text", "S"}},
                                                     QJsonObject{{"role", "user"}, {"text", "U"}}}},
                                         {"usage", QJsonObject{{"prompt_tokens", 1200}, {"completion_tokens", 30}}},
                                         {"answer", "A"}});
            }
            return answer(items);
        });
        awaitTask(log()->pollPlatform());
        QCOMPARE(log()->platformCursor(), 7);
        const auto &e = log()->entries();
        QCOMPARE(e.size(), 3);
        QCOMPARE(e.at(0).kind, AiLogKind::request);
        QCOMPARE(e.at(0).title, QStringLiteral("system"));
        // The answer is dated duration_ms later than the first message, 1500 ms here, which the
        // meta line shows as "1.5 с".
        QCOMPARE(e.at(0).at.msecsTo(e.at(2).at), 1500);
        QCOMPARE(e.at(2).kind, AiLogKind::response);
        QCOMPARE(e.at(2).source, QStringLiteral("Платформа · gpt-x"));
        QCOMPARE(e.at(2).context, QStringLiteral("Shop · docs"));
        QVERIFY(e.at(2).meta.endsWith(QStringLiteral("1.5 с")));
        QVERIFY(e.at(2).meta.startsWith(QStringLiteral("запрос 1") + gap + "200 ток."));
        awaitTask(log()->pollPlatform());
        // The first poll, with the cursor at 0, asks for at most 30 items. Once there is a cursor,
        // the limit is 200.
        QCOMPARE(asked, (QList<QPair<qint64, int>>{{0, 30}, {7, 200}}));
        // A failing request ends the poll silently.
        AiLog::setPlatformFetch([](qint64, int) -> QCoro::Task<QJsonArray> {
            // The co_return below is never reached, but it makes the lambda a coroutine. The
            // exception is therefore kept in the task and thrown where the task is awaited, not
            // out of the call itself.
            throw std::runtime_error("offline");
            co_return QJsonArray();
        });
        awaitTask(log()->pollPlatform());
        // The failed poll leaves the cursor at 7, so the next one asks from the same place.
        QCOMPARE(log()->platformCursor(), 7);
    }

    void answerAfterSignOutIsDropped()
    {
        // The old account's poll answers only after sign-out and a new
        // sign-in: its entries stay out and the cursor stays at the start.
        ManualClock clock;
        const FreshAfter fresh;
        bool token = true;
        AiLog::setTokenPresent([&token] { return token; });
        QList<qint64> asked;
        AiLog::setPlatformFetch([&asked](qint64 after, int) -> QCoro::Task<QJsonArray> {
            asked << after;
            // The first call plays the old account and sleeps before it answers; later calls
            // answer at once. The captured list is read before the sleep and not after it.
            if (asked.size() == 1) {
                co_await Clock::sleep(std::chrono::seconds(1));
                co_return QJsonArray{QJsonObject{{"id", 90}, {"answer", "old account"}}};
            }
            co_return QJsonArray{QJsonObject{{"id", 5}, {"answer", "new account"}}};
        });
        QVERIFY(log()->refreshAccess());
        // Started but not awaited: it now hangs in the sleep while the account changes underneath
        // it.
        auto oldPoll = log()->pollPlatform();
        token = false;
        QVERIFY(!log()->refreshAccess());
        token = true;
        QVERIFY(log()->refreshAccess());
        // The new account's first poll is not held back by the old one.
        awaitTask(log()->pollPlatform());
        // Wakes the old poll after the new account's entries are in. This is the order in which a
        // late answer could overwrite the cursor.
        clock.advance(std::chrono::seconds(1));
        QVERIFY(oldPoll.isReady());
        // Both polls started from 0, so the new account did not take over a position from the old
        // one.
        QCOMPARE(asked, (QList<qint64>{0, 0}));
        // If the old answer had counted, the cursor would be 90 and the new account's items up to
        // that id would be skipped.
        QCOMPARE(log()->platformCursor(), 5);
        QStringList texts;
        for (const auto &e : log()->entries())
            texts << e.text;
        QCOMPARE(texts, QStringList{"new account"});
        awaitTask(log()->pollPlatform());
        QCOMPARE(asked.last(), 5);
    }

    void skippedItems_data()
    {
        QTest::addColumn<QJsonObject>("bad");
        QTest::addColumn<qint64>("cursor");
        QTest::addColumn<QString>("note");
        const QJsonObject base{{"ts", "2026-05-04T10:00:10.000"}, {"answer", "bad"}};
        // Builds an otherwise valid item with one field replaced. The default id is a JSON null,
        // which means that no id is inserted at all.
        auto with = [&base](const char *key, const QJsonValue &value, const QJsonValue &id = {}) {
            QJsonObject item = base;
            item.insert(QLatin1String(key), value);
            if (!id.isNull())
                item.insert("id", id);
            return item;
        };
        QTest::newRow("duration as text") << with("duration_ms", "slow", 8) << qint64(9) << "id 8";
        QTest::newRow("messages as object")
            << with("messages", QJsonObject{{"role", "user"}}, 8) << qint64(9) << "id 8";
        QTest::newRow("usage as list") << with("usage", QJsonArray{1, 2}, 8) << qint64(9) << "id 8";
        // This item has a wrong usage as well as no id. With no id to name, the note says so
        // instead.
        QTest::newRow("no id") << with("usage", "many") << qint64(9) << "без id";
    }
    // An item of the wrong shape is passed over with one note and the cursor
    // moves past it, so the items behind it still arrive; before, the poll
    // stopped at it every time and nothing later ever came.
    void skippedItems()
    {
        QFETCH(QJsonObject, bad);
        QFETCH(qint64, cursor);
        QFETCH(QString, note);
        QList<qint64> asked;
        AiLog::setPlatformFetch([&asked, bad](qint64 after, int) -> QCoro::Task<QJsonArray> {
            asked << after;
            QJsonArray items;
            // Acts like a server that returns just the items after the cursor: asked after 0 it
            // gives 7, the bad item and 9; asked after 9 it gives nothing.
            if (after < 7)
                items.append(QJsonObject{{"id", 7}, {"ts", "2026-05-04T10:00:01.000"}, {"answer", "first"}});
            if (after < 8)
                items.append(bad);
            if (after < 9)
                items.append(QJsonObject{{"id", 9}, {"ts", "2026-05-04T10:00:20.000"}, {"answer", "after"}});
            return answer(items);
        });
        awaitTask(log()->pollPlatform());
        // The cursor ends at 9, the id of the good item behind the bad one, even when the bad item
        // has no id of its own.
        QCOMPARE(log()->platformCursor(), cursor);
        const auto &e = log()->entries();
        QStringList texts;
        for (const AiLogEntry &entry : e)
            texts << entry.text;
        QVERIFY2(texts.contains("first") && texts.contains("after"), qPrintable(texts.join('|')));
        QVERIFY(!texts.contains("bad"));
        const auto notes = std::count_if(e.begin(), e.end(), [](const AiLogEntry &entry) {
            return entry.title == QStringLiteral("Запись журнала платформы пропущена");
        });
        QCOMPARE(notes, 1);
        const auto it = std::find_if(e.begin(), e.end(), [](const AiLogEntry &entry) {
            return entry.title == QStringLiteral("Запись журнала платформы пропущена");
        });
        QCOMPARE(it->source, QStringLiteral("Helper"));
        QCOMPARE(it->kind, AiLogKind::info);
        QCOMPARE(it->text, note);
        // The next poll asks after the last item; nothing is noted again.
        awaitTask(log()->pollPlatform());
        // Two requests in all: the first poll got past the bad item in one go, and the second asks
        // after 9, where the bad item is no longer offered.
        QCOMPARE(asked, (QList<qint64>{0, 9}));
        QCOMPARE(log()->entries().size(), e.size());
    }

    // Null fields count as absent, not as the wrong type.
    void nullFieldsAreAbsent()
    {
        // The second array element is a string, not an object. It is passed over without a note,
        // unlike an object with a field of the wrong type, so the answer "A" is the single entry.
        AiLog::setPlatformFetch([](qint64, int) -> QCoro::Task<QJsonArray> {
            return answer({QJsonObject{{"id", 3},
                                       {"ts", "2026-05-04T10:00:10.000"},
                                       {"duration_ms", QJsonValue::Null},
                                       {"messages", QJsonValue::Null},
                                       {"usage", QJsonValue::Null},
                                       {"answer", "A"}},
                           QJsonValue("not an item")});
        });
        awaitTask(log()->pollPlatform());
        QCOMPARE(log()->platformCursor(), 3);
        QCOMPARE(log()->entries().size(), 1);
        QCOMPARE(log()->entries().first().text, QStringLiteral("A"));
        // With neither usage nor duration there is nothing to put into the stats line, so it stays
        // empty.
        QVERIFY(log()->entries().first().meta.isEmpty());
    }

    void platformNumbersAreChecked()
    {
        // An id past the 64-bit range and a negative duration are held, not
        // converted as they are.
        AiLog::setPlatformFetch([](qint64, int) -> QCoro::Task<QJsonArray> {
            return answer({QJsonObject{{"id", 1e300},
                                       {"ts", "2026-05-04T10:00:10.000"},
                                       {"duration_ms", -5000},
                                       {"messages", QJsonArray{QJsonObject{{"role", "user"}, {"text", "U"}}}},
                                       {"usage", QJsonObject{{"prompt_tokens", 9.2e18}, {"completion_tokens", 1e300}}},
                                       {"answer", "A"}}});
        });
        awaitTask(log()->pollPlatform());
        // The id 1e300 is held at the largest qint64, about 9.22e18.
        QCOMPARE(log()->platformCursor(), std::numeric_limits<qint64>::max());
        const auto &e = log()->entries();
        QCOMPARE(e.size(), 2);
        // The duration of -5000 ms is held at zero, so the answer is not dated before its request,
        // and the line ends with "0.0 с".
        QCOMPARE(e.at(0).at, e.at(1).at);
        QVERIFY2(e.at(1).meta.startsWith("запрос 9" + QString(gap) + "200" + gap + "000"), qPrintable(e.at(1).meta));
        QVERIFY(!e.at(1).meta.contains("--"));
        QVERIFY(e.at(1).meta.endsWith("0.0 с"));
    }

    // The lines are computed here, while the rows are built; statsLine() just compares them. Parts
    // without a value are left out, and the rest are joined with " · ".
    void statsLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        // 14260 ms is rounded to 14.3 s, and the rate 41.3 is shown as a whole number. The "≈"
        // comes from the flag true; the rows below that pass false have none.
        QTest::newRow("example") << AiLog::stats(512, 12000, true, 8000, std::chrono::milliseconds(14260), 41.3)
                                 << "запрос 12" + QString(gap) + "000 ток. (из кэша 8" + gap
                + "000) · ответ 512 ток. · генерация ≈41 ток/с · 14.3 с";
        QTest::newRow("nothing") << AiLog::stats(std::nullopt, std::nullopt) << "";
        // A zero answer is still shown, while a missing one is left out. For the cached count in
        // the next row, zero is treated like a missing value.
        QTest::newRow("zero answer") << AiLog::stats(0, std::nullopt) << "ответ 0 ток.";
        QTest::newRow("zero cache and read")
            << AiLog::stats(std::nullopt, 5, false, 0, std::nullopt, std::nullopt, 0) << "запрос 5 ток.";
        QTest::newRow("slow rate") << AiLog::stats(std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, 7.46)
                                   << "генерация 7.5 ток/с";
        // Rates below 10 get one decimal, and this is decided before rounding: 9.96 becomes
        // "10.0", not "10".
        QTest::newRow("round rate") << AiLog::stats(std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, 9.96)
                                    << "генерация 10.0 ток/с";
        QTest::newRow("count") << AiLog::count(1234567) << "1" + QString(gap) + "234" + gap + "567";
        QTest::newRow("negative") << AiLog::count(-1234) << "-1" + QString(gap) + "234";
        // Rounding comes before grouping: 999.6 becomes 1000 and so needs a separator.
        QTest::newRow("rounded") << AiLog::count(999.6) << "1" + QString(gap) + "000";
        QTest::newRow("small") << AiLog::count(123) << "123";
        // 9.3e18 is above the largest qint64, about 9.22e18, so the digits cannot come from a
        // plain conversion to that type.
        QTest::newRow("past the 64-bit range")
            << AiLog::count(9.3e18)
            << "9" + QString(gap) + "300" + gap + "000" + gap + "000" + gap + "000" + gap + "000" + gap + "000";
        QTest::newRow("huge negative") << AiLog::count(-9.3e18)
                                       << "-9" + QString(gap) + "300" + gap + "000" + gap + "000" + gap + "000" + gap
                + "000" + gap + "000";
        // Rounds to zero, and the minus sign must go with it.
        QTest::newRow("minus zero") << AiLog::count(-0.4) << "0";
        // No rate is given, so it is worked out from the answer and the duration: 100 tokens in 2
        // s is 50 per second, marked with "≈".
        QTest::newRow("completion response")
            << AiLog::statsOf(QJsonObject{{"usage", QJsonObject{{"completion_tokens", 100}, {"prompt_tokens", 20}}}},
                              std::chrono::milliseconds(2000))
            << "запрос 20 ток. · ответ 100 ток. · генерация ≈50 ток/с · 2.0 с";
    }

    void statsLine()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(line, expected);
    }

    void stampsAndCopy()
    {
        const QDateTime at(QDate(2026, 12, 16), QTime(21, 40, 7, 318));
        QCOMPARE(AiLog::stamp(at), QStringLiteral("21:40:07.318"));
        QCOMPARE(AiLog::fullStamp(at), QStringLiteral("16.12.2026 21:40:07.318"));
        log()->add("Codex", AiLogKind::response, "Ответ", "body", at, "Shop", "meta");
        // The copied text has the full stamp in brackets, then source, title and context joined
        // with " · ", then the meta line and the body on lines of their own.
        QCOMPARE(log()->entries().last().copyText(),
                 QStringLiteral("[16.12.2026 21:40:07.318] Codex · Ответ · Shop\nmeta\nbody"));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestAiLog)
#include "tst_ai_log.moc"
