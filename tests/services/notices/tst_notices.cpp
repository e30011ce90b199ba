/*
 * Drives the notification centre with a hand-moved clock, temporary settings and a recording host
 * end, and checks what posts, clicks, restored state and changes of view leave behind. init drops
 * shared state and sets the clock to noon; a test then creates its settings, and its HostEnd where
 * it needs one, before taking the centre, which reads the first and sends a badge to the second as
 * it starts. History entries, counters, toasts and the host's badge are checked apart, since one
 * can change while another stays. Host calls and saves arrive through the event loop, so the tests
 * spin until they land before comparing.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "core/method_channel.h"
#include "core/test_resets.h"
#include "services/notices/notices.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/test_settings.h"

using namespace std::chrono_literals;

// Lets NoticeKind travel in a QVariant, which the data tables need for addColumn<NoticeKind> and
// QFETCH. The macro has to stand outside any namespace, so it comes before the anonymous one.
Q_DECLARE_METATYPE(NoticeKind)

namespace {
// The host's end of "nolva/badge": records every call.
struct HostEnd
{
    // Method name and arguments in order of arrival; badgeIs relies on that order to find the
    // newest badge.
    QList<QPair<QString, QVariant>> calls;
    // The channel object is a temporary, so the handler lives on under the channel's name. The
    // lambda holds this, so a HostEnd must stay where it was built until its destructor has run.
    HostEnd()
    {
        MethodChannel(QString::fromLatin1(Notices::channelName), MethodChannel::Host)
            .setMethodCallHandler([this](const MethodCall &call, const MethodReply &reply) {
                // Recorded before the reply, so a caller that has its answer can count on the call
                // being in the list.
                calls.append({call.method, call.arguments});
                reply.success();
            });
    }
    // Takes the handler off the channel; left in place, it would write into a destroyed list on
    // the next call.
    ~HostEnd()
    {
        MethodChannel(QString::fromLatin1(Notices::channelName), MethodChannel::Host).setMethodCallHandler({});
    }
    // Filters by method name and keeps the order of arrival, so constLast() of the result is the
    // latest call of that name. The result is empty when the method was never called.
    QList<QVariant> of(const QString &method) const
    {
        QList<QVariant> out;
        for (const auto &c : calls)
            if (c.first == method)
                out << c.second;
        return out;
    }
    // Waits until the host has heard the centre's last badge.
    bool badgeIs(int n)
    {
        // Only the newest "set" counts: after 1, 2, 0 the badge is 0. With no "set" heard yet the
        // answer is false even for 0, so badgeIs(0) also proves that the host was told something.
        return spinUntil([&] {
            const auto sets = of(QStringLiteral("set"));
            return !sets.isEmpty() && sets.constLast().toInt() == n;
        });
    }
};

// Used both to seed the settings and to compare with the saved text. That comparison is by string,
// so the compact form here has to be the one the centre saves.
QString historyJson(const QJsonArray &entries)
{
    return QString::fromUtf8(QJsonDocument(entries).toJson(QJsonDocument::Compact));
}

// One history entry in its stored form. "read" is written only when true, as in the saved history,
// where an unread entry has no such key.
QJsonObject stored(const QString &key, const QString &kind, const QString &at, bool read = false)
{
    QJsonObject o{{"key", key}, {"project", "p1"}, {"name", "Альфа"}, {"kind", kind}, {"title", "t"}, {"at", at}};
    if (read)
        o.insert("read", true);
    return o;
}
} // namespace

class TestNotices : public QObject
{
    Q_OBJECT
private:
    // The time that the centre's stamps and toast timers follow; it moves only when a test
    // advances or sets it.
    std::unique_ptr<ManualClock> _clock;

    // Gives a new centre only when the old one has been reset, as init and cleanup do; a second
    // call without a reset returns the same object. Settings have to be in place before the call,
    // as stored state is read at creation.
    static Notices *fresh() { return Notices::instance(); }

private Q_SLOTS:
    // Points QStandardPaths at its test locations, so the user's own application files stay
    // untouched.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // Reset first, so nothing left by an earlier test meets the new clock. The noon set below
        // is what the literal times in the tests are counted from.
        TestResets::resetAll();
        _clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 3, 10), QTime(12, 0)));
    }
    void cleanup()
    {
        // The centre goes before the clock because its toast timers run on that clock.
        Notices::resetForTests();
        _clock.reset();
    }

    // What a post leaves behind, by what the user looks at and the switches.
    void posting_data()
    {
        // The first four columns are what the user looks at, then come the post's kind and the
        // switches, and the rest is the expected outcome. "counter" serves both for the kind's
        // unread number and for the total, and "read" matters only when an entry is expected.
        QTest::addColumn<bool>("focused");
        QTest::addColumn<QString>("active");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("section");
        QTest::addColumn<NoticeKind>("kind");
        QTest::addColumn<QVariantMap>("switches");
        QTest::addColumn<int>("entries");
        QTest::addColumn<bool>("read");
        QTest::addColumn<int>("counter");
        QTest::addColumn<bool>("toast");
        QTest::addColumn<bool>("timed");
        QTest::addColumn<bool>("system");

        const QVariantMap none;
        // Focused window, active project, tab and section all match the kind, so the entry is born
        // read: counter 0 and no toast.
        QTest::newRow("coding seen on its section")
            << true << "p1"
            << "Чаты"
            << "С ИИ" << NoticeKind::coding << none << 1 << true << 0 << false << false << false;
        // The tab is right, but chat belongs to its other section. Matching by tab alone would
        // wrongly mark this one as read.
        QTest::newRow("chat on the other section")
            << true << "p1"
            << "Чаты"
            << "С ИИ" << NoticeKind::chat << none << 1 << false << 1 << true << true << false;
        QTest::newRow("tab without section seen")
            << true << "p1"
            << "Задачи"
            << "" << NoticeKind::tasks << none << 1 << true << 0 << false << false << false;
        // p1 has the right tab, but p2 is the active project: the tab is kept per project and
        // counts only for the active one.
        QTest::newRow("other project active")
            << true << "p2"
            << "Задачи"
            << "" << NoticeKind::tasks << none << 1 << false << 1 << true << true << false;
        QTest::newRow("projects list") << true << ""
                                       << "Задачи"
                                       << "" << NoticeKind::tasks << none << 1 << false << 1 << true << true << false;
        // The same view as in the first row with only the focus gone. That alone makes the entry
        // unread, raises a toast without a timer and sends a system notice.
        QTest::newRow("background: toast untimed, system notice")
            << false << "p1"
            << "Чаты"
            << "С ИИ" << NoticeKind::coding << none << 1 << false << 1 << true << false << true;
        // With notices off a local post leaves no trace at all, not even a history entry.
        QTest::newRow("notices off") << true << "p2"
                                     << ""
                                     << "" << NoticeKind::chat << QVariantMap{{"notifications_off", "1"}} << 0 << false
                                     << 0 << false << false << false;
        // The switch is named by project and kind, notify_p1_coding, and "0" turns it off. It
        // works even while another project is active, and the next row shows that it leaves chat
        // alone.
        QTest::newRow("kind switched off") << true << "p2"
                                           << ""
                                           << "" << NoticeKind::coding << QVariantMap{{"notify_p1_coding", "0"}} << 0
                                           << false << 0 << false << false << false;
        QTest::newRow("other kind still on") << true << "p2"
                                             << ""
                                             << "" << NoticeKind::chat << QVariantMap{{"notify_p1_coding", "0"}} << 1
                                             << false << 1 << true << true << false;
    }
    void posting()
    {
        QFETCH(bool, focused);
        QFETCH(QString, active);
        QFETCH(QString, tab);
        QFETCH(QString, section);
        QFETCH(NoticeKind, kind);
        QFETCH(QVariantMap, switches);
        QFETCH(int, entries);
        QFETCH(bool, read);
        QFETCH(int, counter);
        QFETCH(bool, toast);
        QFETCH(bool, timed);
        QFETCH(bool, system);

        // Settings and host end come before the centre: it reads the switches from the first and
        // sends its starting badge to the second.
        TempSettings settings(switches);
        HostEnd host;
        Notices *n = fresh();
        n->setTab(QStringLiteral("p1"), tab, section);
        n->setActiveProject(active);
        n->setFocused(focused);
        // Waits for the starting badge, so that it is out of the way before the post is made.
        QVERIFY(host.badgeIs(0));
        // Attached after the view is set, so changes from setTab, setActiveProject and setFocused
        // are not counted. A recorded post must signal once, a dropped one not at all.
        QSignalSpy changes(n, &Notices::changed);
        n->post(QStringLiteral("p1"), QStringLiteral("Альфа"), kind, QStringLiteral("Агент спрашивает"),
                QStringLiteral("подробно"));

        QCOMPARE(n->history().size(), entries);
        if (entries) {
            QCOMPARE(n->history().first().read, read);
            // "l:" marks entries made by post; those merged from the service carry "s:", so the
            // two sorts of key cannot meet.
            QVERIFY(n->history().first().key.startsWith(QStringLiteral("l:")));
            QCOMPARE(changes.count(), 1);
        } else {
            QCOMPARE(changes.count(), 0);
        }
        QCOMPARE(n->unread(QStringLiteral("p1"), kind), counter);
        QCOMPARE(n->total(), counter);
        QCOMPARE(n->toasts().size(), toast ? 1 : 0);
        if (toast)
            QCOMPARE(n->toastTimed(n->toasts().first().id), timed);
        if (entries)
            QVERIFY(host.badgeIs(read ? 0 : 1));
        // The system notice goes out with the toast, or never.
        spinUntil([&] { return !host.of(QStringLiteral("notify")).isEmpty(); }, system ? 10000 : 200);
        // The result of the wait is not checked, the count below decides. A row that expects a
        // notice waits up to 10 s for it, and the others give an unwanted one 200 ms to show up.
        const auto notified = host.of(QStringLiteral("notify"));
        QCOMPARE(notified.size(), system ? 1 : 0);
        if (system) {
            // The title joins project name and kind label, the body joins title and text with a
            // line break. The kind travels by name, the form in which the host hands it back with
            // "open", and an empty link is left out.
            const QVariantMap info = notified.first().toMap();
            QCOMPARE(info.value("title").toString(), QStringLiteral("Альфа · ") + NoticeKinds::label(kind));
            QCOMPARE(info.value("body").toString(), QStringLiteral("Агент спрашивает\nподробно"));
            QCOMPARE(info.value("project").toString(), QStringLiteral("p1"));
            QCOMPARE(info.value("kind").toString(), NoticeKinds::name(kind));
            QVERIFY(!info.contains("link"));
        }
    }

    // Back in front: the toasts start their six seconds and what is on screen becomes read.
    void focusReturns()
    {
        TempSettings settings;
        Notices *n = fresh();
        // This view shows coding but not chat, so the two posts below part ways when the focus
        // returns.
        n->setTab(QStringLiteral("p1"), QStringLiteral("Чаты"), QStringLiteral("С ИИ"));
        n->setActiveProject(QStringLiteral("p1"));
        n->setFocused(false);
        n->post(QStringLiteral("p1"), QStringLiteral("Альфа"), NoticeKind::coding, QStringLiteral("a"));
        n->post(QStringLiteral("p1"), QStringLiteral("Альфа"), NoticeKind::chat, QStringLiteral("b"));
        QCOMPARE(n->toasts().size(), 2);
        // Ten times the usual life of a toast passes, and both stay because they were raised in
        // the background.
        _clock->advance(60s);
        QCOMPARE(n->toasts().size(), 2);

        // Focus marks the visible kind as read, so coding drops to 0 and chat stays at 1. Both
        // toasts remain, also the one whose notice has just become read.
        n->setFocused(true);
        QCOMPARE(n->unread(QStringLiteral("p1"), NoticeKind::coding), 0);
        QCOMPARE(n->unread(QStringLiteral("p1"), NoticeKind::chat), 1);
        QCOMPARE(n->unreadHistory(), 1);
        // The two steps bracket the limit: 5900 ms keeps both toasts, 6100 ms removes them. The
        // time runs from the return of the focus, not from the post a minute earlier.
        _clock->advance(5900ms);
        QCOMPARE(n->toasts().size(), 2);
        _clock->advance(200ms);
        QCOMPARE(n->toasts().size(), 0);
        // Dismissal leaves the history as it was.
        QCOMPARE(n->unreadHistory(), 1);
    }

    // Two notices in one millisecond keep two entries.
    void sameMillisecondKeepsBoth()
    {
        TempSettings settings;
        Notices *n = fresh();
        n->setTab(QStringLiteral("p1"), QStringLiteral("Задачи"), QString());
        n->setActiveProject(QStringLiteral("p1"));
        // The manual clock stands still between the posts, so a key built from the time alone
        // would be the same for both and one entry would be lost.
        n->post(QStringLiteral("p1"), QStringLiteral("Альфа"), NoticeKind::tasks, QStringLiteral("one"));
        n->post(QStringLiteral("p1"), QStringLiteral("Альфа"), NoticeKind::tasks, QStringLiteral("two"));
        QCOMPARE(n->history().size(), 2);
        QVERIFY(n->history().at(0).key != n->history().at(1).key);
    }

    // Six posts leave the toasts titled 2 to 6. Only the toast is dropped: the counter still says
    // 6.
    void sixthToastDropsTheOldest()
    {
        TempSettings settings;
        Notices *n = fresh();
        for (int i = 1; i <= 6; ++i)
            n->post(QStringLiteral("p1"), QStringLiteral("Альфа"), NoticeKind::chat, QString::number(i));
        QCOMPARE(n->toasts().size(), 5);
        QCOMPARE(n->toasts().first().title, QStringLiteral("2"));
        QCOMPARE(n->toasts().last().title, QStringLiteral("6"));
        QVERIFY(!n->toastTimed(1));
        QCOMPARE(n->unread(QStringLiteral("p1")), 6);
    }

    // Stored state that does not read is dropped, the rest restored as stored.
    void restore_data()
    {
        // Both columns are the raw setting texts, so a row can hold something that is not JSON at
        // all.
        QTest::addColumn<QString>("counters");
        QTest::addColumn<QString>("history");
        QTest::addColumn<int>("total");
        QTest::addColumn<QStringList>("keys");

        // Counters are not worked out from the history: 2 + 1 gives a total of 3, although only
        // entry "a" is unread.
        const QString good = historyJson(
            {stored("a", "chat", "2026-03-10T11:00:00.000"), stored("b", "chat", "2026-03-10T11:30:00.000", true)});
        QTest::newRow("valid") << "{\"p1\":{\"chat\":2,\"tasks\":1}}" << good << 3 << QStringList{"a", "b"};
        // Text that cannot be parsed counts as no stored state: the centre starts empty instead of
        // failing.
        QTest::newRow("undecodable") << "{not json"
                                     << "[1," << 0 << QStringList{};
        // Both texts are valid JSON with the shapes swapped: counters must be an object, the
        // history an array.
        QTest::newRow("wrong shapes") << "[1,2]"
                                      << "{\"a\":1}" << 0 << QStringList{};
        // One bad member must not take its neighbours along. In the history "a" falls for its
        // kind, "b" for its time, 7 and "x" for not being objects. "c" with six decimals and "d"
        // with a UTC mark are both readable and stay in stored order.
        QTest::newRow("bad members skipped")
            << "{\"p1\":{\"chat\":\"2\",\"nope\":4,\"tasks\":2.7},\"p2\":{\"x\":1},\"p3\":5}"
            << historyJson({stored("a", "nope", "2026-03-10T11:00:00.000"), stored("b", "chat", "yesterday"),
                            stored("c", "chat", "2026-03-10T09:00:00.123456"), QJsonValue(7), QJsonValue("x"),
                            stored("d", "docs", "2026-03-10T10:00:00Z")})
            << 2 << QStringList{"c", "d"};
    }
    void restore()
    {
        QFETCH(QString, counters);
        QFETCH(QString, history);
        QFETCH(int, total);
        QFETCH(QStringList, keys);

        // Seeded before fresh(), since the centre restores its state as it is created.
        TempSettings settings({{"notice_counters", counters}, {"notice_history", history}});
        HostEnd host;
        Notices *n = fresh();
        QCOMPARE(n->total(), total);
        QStringList got;
        for (const NoticeEntry &e : n->history())
            got << e.key;
        QCOMPARE(got, keys);
        // The badge shows unread history entries, not the counters: the "valid" row has a total of
        // 3 and a badge of 1.
        QVERIFY(host.badgeIs(n->unreadHistory()));
        // Entry "d" is stored in UTC, so it passes only if restoring converts times to local ones.
        for (const NoticeEntry &e : n->history())
            QCOMPARE(e.at.timeSpec(), Qt::LocalTime);
    }

    // The history's form survives a restart.
    void historyRoundTrip()
    {
        TempSettings settings;
        Notices *n = fresh();
        // Sets text, error flag and link, while the second post leaves them out, so both the
        // present and the absent form of these fields go through the store.
        n->post(QStringLiteral("p1"), QStringLiteral("Альфа"), NoticeKind::infraErrors, QStringLiteral("Ошибки"),
                QStringLiteral("3 новых"), true, QStringLiteral("coding-chat:l/c"));
        n->post(QString(), QString(), NoticeKind::agents, QStringLiteral("Агент"));
        // A copy, since the centre it came from is gone by the time of the comparison.
        const QList<NoticeEntry> before = n->history();
        const int counters = n->total();
        // Saves finish in the background; without the wait the settings could still hold the state
        // before the last post.
        QVERIFY(spinUntil([&] { return !settings->writing(); }));
        const QJsonArray raw = QJsonDocument::fromJson(settings->noticeHistory().toUtf8()).array();
        QCOMPARE(raw.size(), 2);
        // The history is newest first, so index 1 is the first post. Its time is saved as local
        // time with milliseconds and no zone mark.
        QCOMPARE(raw.at(1).toObject().value("at").toString(), QStringLiteral("2026-03-10T12:00:00.000"));
        // Empty and false fields are left out of the saved object, here the missing text and the
        // unread state.
        QVERIFY(!raw.at(0).toObject().contains("text"));
        QVERIFY(!raw.at(0).toObject().contains("read"));
        QCOMPARE(raw.at(1).toObject().value("error"), QJsonValue(true));
        // Order matters: the settings are read back from storage first, then the old centre is
        // dropped so that the next one restores from them. After the reset, n must not be used.
        settings.reopen();
        Notices::resetForTests();
        Notices *again = fresh();
        QCOMPARE(again->history(), before);
        QCOMPARE(again->total(), counters);
        // Notices without a project are counted under the empty project id, and that key survives
        // the store as well.
        QCOMPARE(again->unread(QString(), NoticeKind::agents), 1);
    }

    // The saved history is the encoding of the entries as they are now,
    // whatever changed since the last save.
    void savedHistoryFollowsChanges_data()
    {
        // "restored" is how many entries are seeded, "steps" what is done to the centre one after
        // another. The saved text is checked after every step, not only at the end.
        QTest::addColumn<int>("restored");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("posts") << 0 << QStringList{"post", "post", "post"};
        // The post after the change matters: it saves again with older entries whose read state
        // has moved since they were first written.
        QTest::newRow("entry opened") << 0 << QStringList{"post", "post", "open last", "post"};
        QTest::newRow("all read") << 0 << QStringList{"post", "post", "read all", "post"};
        QTest::newRow("tab shown") << 0 << QStringList{"post", "post", "show chat", "post"};
        // Starts with a full history, so the first post already pushes the oldest entry out, and
        // the saved text has to lose it too.
        QTest::newRow("oldest pushed out") << Notices::historyLimit << QStringList{"post", "post"};
        QTest::newRow("emptied") << 5 << QStringList{"post", "reset", "post"};
    }
    void savedHistoryFollowsChanges()
    {
        QFETCH(int, restored);
        QFETCH(QStringList, steps);
        QJsonArray earlier;
        // Seeded newest first, one minute apart: k0 at 11:59, k4 at 11:55.
        for (int i = 0; i < restored; ++i)
            earlier.append(
                stored(QStringLiteral("k%1").arg(i), QStringLiteral("chat"),
                       _clock->now().addSecs(-60 * (i + 1)).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))));
        TempSettings settings({{"notice_history", historyJson(earlier)}});
        Notices *n = fresh();
        int posts = 0;
        for (const QString &step : steps) {
            // Gives every step its own second, so new posts are newer than the seeded entries and
            // a full history accepts them.
            _clock->advance(1s);
            if (step == QLatin1String("post"))
                n->post(QStringLiteral("p1"), QStringLiteral("Альфа"), NoticeKind::chat,
                        QStringLiteral("Событие %1").arg(++posts));
            else if (step == QLatin1String("open last"))
                n->openEntry(n->history().last());
            else if (step == QLatin1String("read all"))
                n->readAll();
            else if (step == QLatin1String("show chat")) {
                // Opens the section that shows chat, which marks the waiting chat entries as read
                // without touching them one by one.
                n->setActiveProject(QStringLiteral("p1"));
                n->setTab(QStringLiteral("p1"), QStringLiteral("Чаты"), QStringLiteral("С командой"));
            } else if (step == QLatin1String("reset"))
                n->resetAll();
            // Each step's save has to end before the comparison, or the text of the step before
            // would be read.
            QVERIFY(spinUntil([&] { return !settings->writing(); }));
            // Encoded anew from the live entries and compared as text, so a stale or missing entry
            // shows up and so does a change of order.
            QJsonArray expected;
            for (const NoticeEntry &e : n->history())
                expected.append(e.toJson());
            QCOMPARE(settings->noticeHistory(), historyJson(expected));
        }
    }

    // A full history takes only what is newer than its oldest entry.
    void historyLimit_data()
    {
        // Minutes from noon at which the new notice is posted; the oldest stored entry, k299, lies
        // at -300.
        QTest::addColumn<int>("minutes");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("older than the oldest") << -1000 << false;
        // Exactly as old as k299, at 07:00. A tie is refused, so the newcomer has to be strictly
        // newer.
        QTest::newRow("as old as the oldest") << -300 << false;
        QTest::newRow("newer") << 1 << true;
    }
    void historyLimit()
    {
        QFETCH(int, minutes);
        QFETCH(bool, recorded);
        QJsonArray full;
        const QDateTime now = _clock->now();
        // Fills the history to the brim: k0 at 11:59 down to k299 at 07:00.
        for (int i = 0; i < Notices::historyLimit; ++i)
            full.append(stored(QStringLiteral("k%1").arg(i), QStringLiteral("chat"),
                               now.addSecs(-60 * (i + 1)).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")), true));
        TempSettings settings({{"notice_history", historyJson(full)}});
        Notices *n = fresh();
        // The literal 300 pins the limit itself; with the constant here, a changed limit would
        // pass unnoticed.
        QCOMPARE(n->history().size(), 300);
        // May move the time backwards, which advance is not used for: -1000 minutes lands at 19:20
        // the day before.
        _clock->setNow(now.addSecs(60 * minutes));
        n->post(QStringLiteral("p1"), QStringLiteral("Альфа"), NoticeKind::chat, QStringLiteral("new"));
        QCOMPARE(n->history().size(), 300);
        QCOMPARE(n->history().first().title == QStringLiteral("new"), recorded);
        // When the newcomer is taken, k299 falls out and k298 becomes the last; when it is
        // refused, the list stays as it was.
        QCOMPARE(n->history().last().key, recorded ? QStringLiteral("k298") : QStringLiteral("k299"));
        // The counter and the toast come whether or not the history took it.
        QCOMPARE(n->unread(QStringLiteral("p1")), 1);
    }

    // Where a click leads: a toast, a history entry, a system notification.
    void clicks_data()
    {
        // "via" picks the way of clicking, and "expected" is what the callbacks write down. An
        // empty text means that no callback may run.
        QTest::addColumn<QString>("via");
        QTest::addColumn<QString>("project");
        QTest::addColumn<NoticeKind>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expected");

        const QString ask = QStringLiteral("Экспресс: агенту нужен ответ");
        for (const QString &via : {QStringLiteral("toast"), QStringLiteral("entry")}) {
            const QByteArray v = via.toUtf8() + ": ";
            QTest::newRow((v + "tab of the kind").constData()) << via << "p1" << NoticeKind::tasks << "t"
                                                               << ""
                                                               << "tab p1 tasks";
            // Has the kind of a coding notice and no link; the title alone sends it to the express
            // tab.
            QTest::newRow((v + "express answer").constData()) << via << "p1" << NoticeKind::coding << ask << ""
                                                              << "tab p1 express";
            // The link is split at its slash first and the parts are decoded afterwards:
            // "lane%201/c%2F1" gives "lane 1" and "c/1". Decoding first would turn %2F into a
            // second separator.
            QTest::newRow((v + "coding chat").constData()) << via << "p1" << NoticeKind::coding << "t"
                                                           << "coding-chat:lane%201/c%2F1"
                                                           << "chat p1|lane 1|c/1";
            // Three parts do not make a chat link, so it goes whole to the link handler instead of
            // being cut to two.
            QTest::newRow((v + "three-part chat link").constData()) << via << "p1" << NoticeKind::coding << "t"
                                                                    << "coding-chat:a/b/c"
                                                                    << "link coding-chat:a/b/c";
            QTest::newRow((v + "agent").constData()) << via << "" << NoticeKind::agents << "t"
                                                     << "agent:codex"
                                                     << "agent codex";
            QTest::newRow((v + "stand-up link").constData()) << via << "" << NoticeKind::standup << "t"
                                                             << "/standup/t/9"
                                                             << "link /standup/t/9";
        }
        // Without a project a toast still asks for the tab, with an empty id, hence the two spaces
        // in "tab  docs". The same notice opened from the history leads nowhere.
        QTest::newRow("toast: no project") << "toast"
                                           << "" << NoticeKind::docs << "t"
                                           << ""
                                           << "tab  docs";
        QTest::newRow("entry: no project") << "entry"
                                           << "" << NoticeKind::docs << "t"
                                           << ""
                                           << "";

        QTest::newRow("host: tab") << "host"
                                   << "p1" << NoticeKind::tasks << "t"
                                   << ""
                                   << "tab p1 tasks";
        // The first part of a chat link may be empty; it reaches the callback as an empty text.
        QTest::newRow("host: chat") << "host"
                                    << "p1" << NoticeKind::coding << "t"
                                    << "coding-chat:/c1"
                                    << "chat p1||c1";
        QTest::newRow("host: agent link") << "host"
                                          << "" << NoticeKind::agents << "t"
                                          << "agent:kimi"
                                          << "agent kimi";
        // The agents kind is enough to open the agents without a link; the callback then gets an
        // empty name.
        QTest::newRow("host: agents kind") << "host"
                                           << "" << NoticeKind::agents << "t"
                                           << ""
                                           << "agent ";
        QTest::newRow("host: no project") << "host"
                                          << "" << NoticeKind::docs << "t"
                                          << ""
                                          << "";
    }
    void clicks()
    {
        QFETCH(QString, via);
        QFETCH(QString, project);
        QFETCH(NoticeKind, kind);
        QFETCH(QString, title);
        QFETCH(QString, link);
        QFETCH(QString, expected);

        TempSettings settings;
        Notices *n = fresh();
        // The callbacks below write into this local by reference, so they are good only while the
        // test runs; cleanup drops the centre that holds them.
        QStringList heard;
        n->setOnOpenTab([&](const QString &p, NoticeKind k) { heard << "tab " + p + " " + NoticeKinds::name(k); });
        n->setOnOpenCodingChat(
            [&](const QString &p, const QString &l, const QString &c) { heard << "chat " + p + "|" + l + "|" + c; });
        n->setOnOpenAgent([&](const QString &a) { heard << "agent " + a; });
        n->setOnOpenLink([&](const QString &l) { heard << "link " + l; });
        n->post(project, QStringLiteral("Альфа"), kind, title, {}, false, link);
        QCOMPARE(n->toasts().size(), 1);
        if (via == QLatin1String("toast")) {
            // Opening a toast removes it but leaves its history entry unread. Opening the entry,
            // in the next branch, does the reverse: the entry becomes read and the toast stays.
            n->open(n->toasts().first());
            QCOMPARE(n->toasts().size(), 0);
            QCOMPARE(n->unreadHistory(), 1);
        } else if (via == QLatin1String("entry")) {
            n->openEntry(n->history().first());
            QCOMPARE(n->unreadHistory(), 0);
            QCOMPARE(n->toasts().size(), 1);
        } else {
            // The host answers a click with the project, the kind's name and the link. Unlike the
            // map sent with "notify", this one has the link key even when it is empty.
            QVariantMap info{{"project", project}, {"kind", NoticeKinds::name(kind)}, {"link", link}};
            auto call = MethodChannel(QString::fromLatin1(Notices::channelName), MethodChannel::Host)
                            .invokeMethod(QStringLiteral("open"), info);
            // Rows that expect nothing give a wrong callback 200 ms to appear; the others end as
            // soon as one is heard.
            spinUntil([&] { return !heard.isEmpty(); }, expected.isEmpty() ? 200 : 10000);
        }
        QCOMPARE(heard.join(QLatin1Char(';')), expected);
    }

    // The host's "open" with what it may carry.
    void hostOpenArguments_data()
    {
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<QString>("expected");
        // A kind name that is not known falls back to the wizard tab instead of dropping the
        // click.
        QTest::newRow("unknown kind: wizard tab")
            << QVariant(QVariantMap{{"project", "p1"}, {"kind", "zzz"}}) << "tab p1 wizard";
        QTest::newRow("no argument") << QVariant() << "";
        QTest::newRow("not a map") << QVariant(QStringLiteral("p1")) << "";
        // Values are turned into text: the number 5 opens project "5".
        QTest::newRow("numbers for texts") << QVariant(QVariantMap{{"project", 5}, {"kind", "tasks"}}) << "tab 5 tasks";
    }
    void hostOpenArguments()
    {
        QFETCH(QVariant, argument);
        QFETCH(QString, expected);
        TempSettings settings;
        Notices *n = fresh();
        QStringList heard;
        n->setOnOpenTab([&](const QString &p, NoticeKind k) { heard << "tab " + p + " " + NoticeKinds::name(k); });
        n->setOnOpenAgent([&](const QString &a) { heard << "agent " + a; });
        // The wait is for the host's answer, not for a callback, because two of the rows expect
        // none.
        bool answered = false;
        // Arguments come in as parameters, not captures, so they are copied into the coroutine's
        // own frame. A failed call is swallowed and still sets the flag: the test looks at what
        // was opened, not at the reply.
        auto run = [](bool *done, QVariant arg) -> QCoro::Task<void> {
            try {
                auto call = MethodChannel(QString::fromLatin1(Notices::channelName), MethodChannel::Host)
                                .invokeMethod(QStringLiteral("open"), arg);
                co_await std::move(call);
            } catch (...) {
            }
            *done = true;
        };
        auto task = run(&answered, argument);
        QVERIFY(spinUntil([&] { return answered; }));
        QCOMPARE(heard.join(QLatin1Char(';')), expected);
    }

    void readAllAndResetAll()
    {
        TempSettings settings;
        HostEnd host;
        Notices *n = fresh();
        int serverReads = 0;
        // Counts how often the centre asks for the service's notifications to be marked as read.
        n->setOnReadServer([&] { ++serverReads; });
        n->post(QStringLiteral("p1"), QStringLiteral("Альфа"), NoticeKind::chat, QStringLiteral("a"));
        n->post(QString(), QStringLiteral("Nolva Helper"), NoticeKind::agents, QStringLiteral("b"));
        QCOMPARE(n->total(), 2);
        // An empty id asks for the notices without a project, not for the sum of all; that is
        // total().
        QCOMPARE(n->unread(QString()), 1);
        QVERIFY(host.badgeIs(2));

        // Clears the counters and marks the entries as read, but keeps entries and toasts, and
        // tells the service once.
        n->readAll();
        QCOMPARE(n->total(), 0);
        QCOMPARE(n->unreadHistory(), 0);
        QCOMPARE(n->history().size(), 2);
        QCOMPARE(n->toasts().size(), 2);
        QCOMPARE(serverReads, 1);
        QVERIFY(host.badgeIs(0));

        n->post(QStringLiteral("p1"), QStringLiteral("Альфа"), NoticeKind::chat, QStringLiteral("c"));
        QVERIFY(host.badgeIs(1));
        // Empties history, counters and toasts alike. The service is not told, so the count of
        // reads stays at 1.
        n->resetAll();
        QCOMPARE(n->total(), 0);
        QCOMPARE(n->history().size(), 0);
        QCOMPARE(n->toasts().size(), 0);
        QCOMPARE(serverReads, 1);
        QVERIFY(host.badgeIs(0));
        // No timer of a removed toast fires later.
        _clock->advance(10s);
        // The stored state must be emptied too, as empty JSON and not as an empty text, or a
        // restart would bring the old notices back.
        QVERIFY(spinUntil([&] { return !settings->writing(); }));
        QCOMPARE(settings->noticeHistory(), QStringLiteral("[]"));
        QCOMPARE(settings->noticeCounters(), QStringLiteral("{}"));
    }

    // Kinds whose tab no screen has never become read by looking.
    void unseenKindsAndSums()
    {
        TempSettings settings;
        Notices *n = fresh();
        n->post(QStringLiteral("p1"), QStringLiteral("Альфа"), NoticeKind::chat, QStringLiteral("a"));
        n->post(QStringLiteral("p1"), QStringLiteral("Альфа"), NoticeKind::coding, QStringLiteral("b"));
        n->post(QStringLiteral("p1"), QStringLiteral("Альфа"), NoticeKind::infraErrors, QStringLiteral("c"));
        n->post(QStringLiteral("p1"), QStringLiteral("Альфа"), NoticeKind::infraEvents, QStringLiteral("d"));
        n->post(QStringLiteral("p1"), QStringLiteral("Альфа"), NoticeKind::standup, QStringLiteral("e"));
        // A tab adds up its kinds: chat and coding make 2 here, the two infrastructure kinds 2
        // below. The sections split the first pair again into 1 and 1.
        QCOMPARE(n->unreadOnTab(QStringLiteral("p1"), QStringLiteral("Чаты")), 2);
        QCOMPARE(n->unreadOnTab(QStringLiteral("p1"), QStringLiteral("Инфраструктура")), 2);
        QCOMPARE(n->unreadOnSection(QStringLiteral("p1"), QStringLiteral("С ИИ")), 1);
        QCOMPARE(n->unreadOnSection(QStringLiteral("p1"), QStringLiteral("С командой")), 1);
        n->setActiveProject(QStringLiteral("p1"));
        // Showing the tab reads both infrastructure kinds, so 5 falls to 3.
        n->setTab(QStringLiteral("p1"), QStringLiteral("Инфраструктура"), QString());
        QCOMPARE(n->unread(QStringLiteral("p1")), 3);
        QCOMPARE(n->unreadHistory(), 3);
        // An empty tab name must not match a kind that has no tab, or the stand-up notice would
        // become read here.
        n->setTab(QStringLiteral("p1"), QString(), QString());
        QCOMPARE(n->unreadHistory(), 3);
        // Lowers the counter only: unread falls from 3 to 2, while the history still has 3 unread
        // entries.
        n->clearKind(QStringLiteral("p1"), NoticeKind::chat);
        QCOMPARE(n->unread(QStringLiteral("p1")), 2);
        QCOMPARE(n->unreadHistory(), 3);
    }

    // Each part is encoded on its own, so a slash inside one cannot pass for the separator: "a/b"
    // becomes a%2Fb, and the Cyrillic letter its two UTF-8 bytes. An empty first part leaves the
    // slash in front.
    void codingChatLink()
    {
        QCOMPARE(Notices::codingChatLink(QString(), QStringLiteral("c 1")), QStringLiteral("coding-chat:/c%201"));
        QCOMPARE(Notices::codingChatLink(QStringLiteral("a/b"), QStringLiteral("ч")),
                 QStringLiteral("coding-chat:a%2Fb/%D1%87"));
    }

    // The one test that creates no settings: the centre still exists, but a post is dropped before
    // it reaches history or toasts.
    void withoutSettingsNothingHappens()
    {
        Notices *n = fresh();
        n->post(QStringLiteral("p1"), QStringLiteral("Альфа"), NoticeKind::chat, QStringLiteral("a"));
        QCOMPARE(n->history().size(), 0);
        QCOMPARE(n->toasts().size(), 0);
    }
};

// Runs on QCoreApplication: an event loop for the spinning waits, but no display needed.
QTEST_GUILESS_MAIN(TestNotices)
#include "tst_notices.moc"
