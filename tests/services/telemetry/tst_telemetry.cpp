#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

#include "core/exit_guard.h"
#include "core/test_resets.h"
#include "services/telemetry/telemetry.h"
#include "services/telemetry/telemetry_area.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/telemetry_watch.h"

using namespace std::chrono_literals;

// Gives valueKey() and onValue() an enum known to the meta-object system. Q_ENUM is what lets a
// QVariant holding Look::dark be turned into the key "dark"; without it there is no name to look
// up at run time.
class Look : public QObject
{
    Q_OBJECT
public:
    enum Theme { dark, light };
    Q_ENUM(Theme)
};

namespace {
// "type:name" of every queued event, in order.
QStringList shapes()
{
    // Order matters to the callers: they compare whole lists, so an extra event or a swapped leave
    // and screen fails the test as surely as a missing one.
    QStringList out;
    for (const QJsonObject &event : Telemetry::queued())
        out << event.value("type").toString() + ":" + event.value("name").toString();
    return out;
}

// Walks from the newest event back, so the latest of several events of one type wins. With no
// match the result is an empty object, whose values read as empty strings or 0; a check for
// absence therefore uses isEmpty().
QJsonObject lastOf(const QString &type)
{
    // One local list for both iterators: two separate calls to queued() could give iterators of
    // two different lists.
    const auto events = Telemetry::queued();
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->value("type").toString() == type)
            return *it;
    return {};
}

// Runs what was queued for the next turn of the event loop (screen commits,
// automatic clicks).
void settle()
{
    // Delivers the posted calls first, then lets the loop handle what those led to. Neither call
    // waits for new events, and the manual clock does not move here.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Unpacks the "events" array of one recorded body in the order sent. A body that is not an object,
// or has no such key, gives an empty list.
QList<QJsonObject> batchEvents(const RecordedRequest &request)
{
    QList<QJsonObject> out;
    for (const QJsonValue &event : request.json().toObject().value("events").toArray())
        out << event.toObject();
    return out;
}
} // namespace

// Owns the clock of the running test. QtTest calls init() and cleanup() around every test function
// and every data row, so a case starts at the same moment in time and with an empty queue.
class TestTelemetry : public QObject
{
    Q_OBJECT
    std::unique_ptr<ManualClock> _clock;

    // Timers on the manual clock that fall due fire inside this call: theTimerAndAFullQueueSend()
    // finds the queue emptied straight after it, with no settle() between.
    void advance(qint64 ms) { _clock->advance(std::chrono::milliseconds(ms)); }

private Q_SLOTS:
    // Moves the standard locations to their test folders before any case asks for a path, so the
    // user's own settings and data stay untouched.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // The clock is made before the reset, so that a time read during the reset already comes
        // from it. The start is fixed at 10:00 UTC, independent of the machine's clock and time
        // zone.
        _clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC));
        TestResets::resetAll();
    }
    void cleanup()
    {
        // Timers armed on the manual clock go before it does.
        TestResets::resetAll();
        _clock.reset();
    }

    // The rows fix which button texts may go into an event. Blanks are trimmed and folded to one,
    // while a text that looks like a file name, a path, an address or a quotation is dropped
    // whole, not shortened.
    void safeLabel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "  Создать   проект "
                               << "Создать проект";
        QTest::newRow("file name at end") << "Открыть plan.md"
                                          << "";
        QTest::newRow("file name then blank") << "report.pdf готов"
                                              << "";
        // The other side of the file name rule: eight letters after the dot are too long for an
        // extension, so the text is kept, while ".md" and ".pdf" above empty the label wherever
        // they stand in it.
        QTest::newRow("dot with a long word") << "v.longword"
                                              << "v.longword";
        QTest::newRow("slash") << "docs/ТЗ"
                               << "";
        QTest::newRow("backslash") << "C:\\x"
                                   << "";
        QTest::newRow("at sign") << "a@b"
                                 << "";
        // One quoted part empties the whole label, the ordinary word before it included: the
        // result is "" and not "Проект".
        QTest::newRow("guillemets") << "Проект «Ромашка»"
                                    << "";
        QTest::newRow("quote") << "say \"hi\""
                               << "";
        QTest::newRow("empty") << "   "
                               << "";
        // The limit of 60 falls right after the blank, which is character 60. The blank is trimmed
        // after the cut, so 59 letters remain and not 60 characters with a blank at the end.
        QTest::newRow("long") << QString(59, 'a') + " bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb" << QString(59, 'a');
        QTest::newRow("exactly sixty") << QString(60, 'x') << QString(60, 'x');
    }
    void safeLabel()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(Telemetry::safeLabel(text), expected);
        // Does not depend on the row. A single word of 100 letters comes out at exactly 60, so the
        // cut may fall inside a word.
        QCOMPARE(Telemetry::safeLabel(QString(100, 'z')).size(), 60);
    }

    // A key becomes the last part of an event name, so only a fixed vocabulary passes: on and off,
    // enum keys and lower-case words. Other values give an empty key, and onValue() then records
    // the bare name.
    void valueKey_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("true") << QVariant(true) << "on";
        QTest::newRow("false") << QVariant(false) << "off";
        QTest::newRow("enum") << QVariant::fromValue(Look::dark) << "dark";
        // Refused for the hyphen, the digit or both; the next row shows that the underscore is
        // allowed.
        QTest::newRow("word") << QVariant(QString("dark_mode-2")) << "";
        QTest::newRow("lower word") << QVariant(QString("dark_mode")) << "dark_mode";
        QTest::newRow("capital") << QVariant(QString("Dark")) << "";
        QTest::newRow("blank") << QVariant(QString("a b")) << "";
        // A list of one is unwrapped and its element judged by the same rules, so [true] gives
        // "on". A list of two has no single key.
        QTest::newRow("one-element set") << QVariant(QVariantList{QVariant(true)}) << "on";
        QTest::newRow("two-element set") << QVariant(QVariantList{1, 2}) << "";
        QTest::newRow("number") << QVariant(3) << "";
    }
    void valueKey()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        QCOMPARE(Telemetry::valueKey(value), expected);
    }

    // The area is the first segment of the screen name, but a leading "project/" or "dialog/" is
    // stepped over: "project/files/docs" gives "files". A lone "project" has nothing behind it and
    // stands for itself, and an empty screen gives "app". Automatic clicks take the start of their
    // name from this.
    void area_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("expected");
        QTest::newRow("project tab") << "project/files/docs"
                                     << "files";
        QTest::newRow("dialog") << "dialog/close-tab"
                                << "close-tab";
        QTest::newRow("plain") << "projects"
                               << "projects";
        QTest::newRow("nested") << "standups/team"
                                << "standups";
        QTest::newRow("lone project") << "project"
                                      << "project";
        QTest::newRow("empty") << ""
                               << "app";
    }
    void area()
    {
        QFETCH(QString, screen);
        QFETCH(QString, expected);
        QCOMPARE(Telemetry::area(screen), expected);
    }

    // A dialog lies over the screen without replacing it: opening it leaves the screen, and
    // closing it enters the same screen again with no new screen() call.
    void dialogsLayerOverTheScreen()
    {
        Telemetry::screen("projects");
        settle();
        QCOMPARE(shapes(), QStringList{"screen:projects"});
        Telemetry::open(Telemetry::dialog("close-tab"));
        settle();
        Telemetry::close(Telemetry::dialog("close-tab"));
        settle();
        QCOMPARE(shapes(),
                 (QStringList{"screen:projects", "leave:projects", "screen:dialog/close-tab", "leave:dialog/close-tab",
                              "screen:projects"}));
        // Two leave events are queued by now; lastOf() picks the dialog's, which shows that a
        // leave names the screen being left and not the one that follows.
        QCOMPARE(lastOf("leave").value("screen").toString(), QStringLiteral("dialog/close-tab"));
        // The clock has not moved, so only the presence of the field counts here;
        // idleTimeIsLeftOut() checks real durations.
        QVERIFY(lastOf("leave").contains("duration_ms"));
    }

    void aNestedScreenKeepsPrecedence()
    {
        Telemetry::screen("project/files/docs", "p1");
        settle();
        // The shorter path contains the screen already shown, for the same project, so it is
        // ignored. An outer view that reports itself after its inner one does not push the inner
        // one out.
        Telemetry::screen("project/files", "p1");
        settle();
        QCOMPARE(shapes(), QStringList{"screen:project/files/docs"});
        QCOMPARE(Telemetry::queued().first().value("project_id").toString(), QStringLiteral("p1"));
        // The same shorter path under another project id is a real change: precedence holds only
        // within one project.
        Telemetry::screen("project/files", "p2");
        settle();
        QCOMPARE(shapes(),
                 (QStringList{"screen:project/files/docs", "leave:project/files/docs", "screen:project/files"}));
        QCOMPARE(lastOf("screen").value("project_id").toString(), QStringLiteral("p2"));
    }

    void commitsAreCoalescedPerTurn()
    {
        Telemetry::screen("projects");
        settle();
        // Opened and closed within one turn, so the top layer is the same at the commit as before
        // and nothing is recorded.
        Telemetry::open("a");
        Telemetry::close("a");
        settle();
        QCOMPARE(shapes(), QStringList{"screen:projects"});
        // Three changes, one commit: "projects" is left once and only "c", the layer on top at the
        // end of the turn, is entered. "a" and "b" never appear in the queue.
        Telemetry::open("a");
        Telemetry::open("b");
        Telemetry::replace("b", "c");
        settle();
        QCOMPARE(shapes(), (QStringList{"screen:projects", "leave:projects", "screen:c"}));
        // Replacing a layer that is not open still brings the new one to the top.
        Telemetry::replace("missing", "d");
        settle();
        QCOMPARE(Telemetry::currentScreen(), QStringLiteral("d"));
    }

    // Time on a screen counts only while the user is active. A spell runs from the last input, not
    // from the check that noticed it, so the checks may come late without changing the sums.
    void idleTimeIsLeftOut()
    {
        Telemetry::watchInput();
        Telemetry::screen("board");
        settle();
        advance(4 * 60'000);
        Telemetry::markInput();
        advance(4 * 60'000);
        Telemetry::checkIdle(); // 240 s without input: not idle yet
        QVERIFY(lastOf("idle").isEmpty());
        advance(2 * 60'000);
        Telemetry::checkIdle(); // 360 s
        QCOMPARE(lastOf("idle").value("screen").toString(), QStringLiteral("board"));
        // A second check within the same spell must not add a second idle event.
        Telemetry::checkIdle();
        QCOMPARE(shapes().count("idle:board"), 1);

        Telemetry::markInput(); // back after 6 minutes
        // The return is recorded as a screen event for the same screen, marked "back". Its idle_ms
        // runs from the last input: 4 + 2 minutes make 360 000.
        const QJsonObject back = lastOf("screen");
        QCOMPARE(back.value("props").toObject().value("back").toBool(), true);
        QCOMPARE(back.value("props").toObject().value("idle_ms").toInteger(), 360'000);

        Telemetry::screen("projects");
        settle();
        // "board" was shown for 4 + 4 + 2 = 10 minutes; less the 6 idle minutes that leaves 240
        // 000 ms.
        QCOMPARE(lastOf("leave").value("duration_ms").toInteger(), 240'000);

        // Left while a spell runs: the open spell is left out too.
        advance(60'000);
        Telemetry::markInput();
        advance(400'000);
        Telemetry::checkIdle();
        advance(100'000);
        Telemetry::screen("files");
        settle();
        QCOMPARE(lastOf("leave").value("name").toString(), QStringLiteral("projects"));
        // 60 + 400 + 100 = 560 s on the screen, of which the last 500 followed the final input, so
        // 60 000 ms remain.
        QCOMPARE(lastOf("leave").value("duration_ms").toInteger(), 60'000);
        // The timestamp is the moment of leaving, even though the last 500 s are missing from the
        // duration.
        QCOMPARE(lastOf("leave").value("ts").toString(), _clock->now().toUTC().toString(Qt::ISODateWithMs));
    }

    void eventShapes()
    {
        Telemetry::screen("projects", "p9");
        settle();
        // A number, a boolean and a string survive as props. The list and the invalid QVariant are
        // dropped together with their keys, not sent as null.
        Telemetry::command("sync.start",
                           {{"n", 3}, {"ok", true}, {"why", "x"}, {"list", QVariantList{1}}, {"none", QVariant()}});
        Telemetry::step("plan", {});
        const QJsonObject command = lastOf("command");
        QCOMPARE(command.value("project_id").toString(), QStringLiteral("p9"));
        QCOMPARE(command.value("screen").toString(), QStringLiteral("projects"));
        QCOMPARE(command.value("props").toObject(), (QJsonObject{{"n", 3}, {"ok", true}, {"why", "x"}}));
        QVERIFY(command.value("ts").toString().endsWith("Z"));
        // An empty map leaves the "props" key out altogether, so a reader of these events has to
        // treat it as optional.
        QVERIFY(!lastOf("step").contains("props"));
        QVERIFY(!lastOf("step").contains("duration_ms"));
    }

    void wrappersRecordClicks()
    {
        int called = 0;
        // An empty handler stays empty through on(), so a widget that tests whether it has a
        // handler still gets the right answer. act() below differs: it returns something callable
        // that records the click even with no handler.
        QVERIFY(!Telemetry::on("x.none", {}));
        Telemetry::on(
            "project.slug.copy", [&] { ++called; }, "Скопировать")();
        Telemetry::act("error.retry", {})();
        auto theme = Telemetry::onValue<QVariant>("theme", [&](QVariant) { ++called; });
        theme(QVariant(true));
        theme(QVariant::fromValue(Look::dark));
        // A capitalised word is not a valid key, so this click is recorded as plain "theme", while
        // the handler still gets the value.
        theme(QVariant(QString("Тёмная")));
        Telemetry::onArg<int>("list.pick", [&](int v) { called += v; })(10);
        // 1 from the copy handler, 3 from the theme calls and 10 from the argument. The retry
        // click has no handler and adds nothing.
        QCOMPARE(called, 14);
        QCOMPARE(shapes(),
                 (QStringList{"click:project.slug.copy", "click:error.retry", "click:theme.on", "click:theme.dark",
                              "click:theme", "click:list.pick"}));
        QCOMPARE(Telemetry::queued().first().value("props").toObject().value("label").toString(),
                 QStringLiteral("Скопировать"));
    }

    // The last step is remembered per context object, so four calls give three events: the repeat
    // on screenA is silent, while the same step on screenB counts as new. The two objects serve
    // only as identities.
    void wizardStepsAreReportedOnChange()
    {
        QObject screenA, screenB;
        Telemetry::wizardStep(&screenA, "prep", "interview");
        Telemetry::wizardStep(&screenA, "prep", "interview");
        Telemetry::wizardStep(&screenB, "prep", "interview");
        Telemetry::wizardStep(&screenA, "prep", "estimate");
        QCOMPARE(
            shapes(),
            (QStringList{"step:wizard/prep/interview", "step:wizard/prep/interview", "step:wizard/prep/estimate"}));
    }

    void initReportsStartAndVersionChange()
    {
        QCoreApplication::setApplicationVersion("2.0.0");
        // The running version is 2.0.0. It differs from the stored 1.9.0, so an update is
        // reported; it also differs from the pending 2.1.0, so that update is reported as failed.
        TempSettings settings({{"last_version", "1.9.0"}, {"update_pending", "2.1.0"}});
        TelemetryArea::install();
        awaitTask(Telemetry::init());
        QCOMPARE(Telemetry::client(), QStringLiteral("helper/2.0.0"));
        QCOMPARE(shapes(),
                 (QStringList{"step:helper_first_run", "command:app.start", "command:app.updated",
                              "command:app.update.failed"}));
        const auto events = Telemetry::queued();
        QCOMPARE(events.at(1).value("props").toObject(), (QJsonObject{{"os", "linux"}, {"version", "2.0.0"}}));
        QCOMPARE(events.at(2).value("props").toObject(), (QJsonObject{{"from", "1.9.0"}, {"to", "2.0.0"}}));
        QCOMPARE(events.at(3).value("props").toObject(), (QJsonObject{{"to", "2.1.0"}, {"reason", "install"}}));
        // init() stores the running version and clears the pending one once both are reported, so
        // the next start compares against the new state.
        QCOMPARE(settings->lastVersion(), QStringLiteral("2.0.0"));
        QCOMPARE(settings->updatePending(), QString());
        // Every request carries the client headers.
        const ApiHeaderList headers = ApiClientHeaders::headers();
        QCOMPARE(headers.size(), 2);
        QCOMPARE(headers.at(0).first, QByteArray("X-Nolva-Client"));
        QCOMPARE(headers.at(0).second, QByteArray("helper/2.0.0"));
        QCOMPARE(headers.at(1).first, QByteArray("X-Nolva-Session"));
        // Only the form of the session id is checked, not its value: at least ten lower-case
        // letters or digits.
        QVERIFY(QRegularExpression("^[0-9a-z]{10,}$").match(QString::fromLatin1(headers.at(1).second)).hasMatch());
        // The version belongs to the application object and not to telemetry, so it is put back by
        // hand for the tests that follow.
        QCoreApplication::setApplicationVersion(QString());
    }

    void eventsWaitWhileSignedOutAndGoInOneBatch()
    {
        // The queue holds 500 events and drops from the front: after s0 to s500 the oldest, s0, is
        // gone and s1 leads. Nothing is sent meanwhile, as there is no server or token yet.
        for (int i = 0; i < 501; ++i)
            Telemetry::step(QString("s%1").arg(i));
        QCOMPARE(Telemetry::queued().size(), 500);
        QCOMPARE(Telemetry::queued().first().value("name").toString(), QStringLiteral("s1"));

        StandInService service;
        QVERIFY(service.start());
        service.answer("POST", "/api/telemetry", 204, QByteArray());
        // The address is taken from the running service, so start() has to come before the
        // settings.
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "tok"}});
        awaitTask(Telemetry::flush());
        QVERIFY(Telemetry::queued().isEmpty());
        const auto posts = service.requestsTo("POST", "/api/telemetry");
        QCOMPARE(posts.size(), 1);
        const QJsonObject body = posts.first().json().toObject();
        QCOMPARE(body.value("session").toString(), Telemetry::session());
        QCOMPARE(body.value("client").toString(), Telemetry::client());
        // All 500 travel in one request: the 50 events that trigger a send in the next test are a
        // threshold, not a batch size.
        QCOMPARE(body.value("events").toArray().size(), 500);
        QCOMPARE(posts.first().header("Authorization"), QByteArray("Bearer tok"));
        QCOMPARE(posts.first().header("X-Nolva-Session"), Telemetry::session().toUtf8());
        QVERIFY(posts.first().hasHeader("X-Nolva-Client"));
        QVERIFY(!posts.first().hasHeader("X-Nolva-AI"));
    }

    void theTimerAndAFullQueueSend()
    {
        StandInService service;
        QVERIFY(service.start());
        service.answer("POST", "/api/telemetry", 204, QByteArray());
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "tok"}});
        awaitTask(Telemetry::init()); // sends the start events
        // Request 0 holds the start events, which is why the checks below begin at index 1.
        // Waiting for it here keeps the order of the requests fixed.
        QVERIFY(service.waitForRequests(1));
        for (int i = 0; i < 49; ++i)
            Telemetry::step("s");
        // A flush would have taken the batch out of the queue at once.
        QCOMPARE(Telemetry::queued().size(), 49);
        Telemetry::step("fiftieth");
        QVERIFY(Telemetry::queued().isEmpty());
        QVERIFY(service.waitForRequests(2));
        QCOMPARE(batchEvents(service.requests().at(1)).size(), 50);
        // Its answer is read before the test's clock moves on (the send has a limit on it).
        QVERIFY(spinUntil([] { return Telemetry::sendsInFlight() == 0; }));

        // The periodic flush, 10 s after the start.
        Telemetry::step("later");
        // The clock has stood still since init(), so the timer is due at exactly 10 000 ms:
        // nothing happens at 9 999 and the next millisecond sends.
        advance(9'999);
        QCOMPARE(Telemetry::queued().size(), 1);
        advance(1);
        QVERIFY(Telemetry::queued().isEmpty());
        QVERIFY(service.waitForRequests(3));
        QCOMPARE(batchEvents(service.requests().at(2)).first().value("name").toString(), QStringLiteral("later"));
        QVERIFY(spinUntil([] { return Telemetry::sendsInFlight() == 0; }));
        // A second full period shows that the timer repeats and does not fire just once.
        Telemetry::step("again");
        advance(10'000);
        QVERIFY(service.waitForRequests(4));
    }

    // A server error puts the batch back for another try, while a 4xx answer drops it.
    void failedBatchesComeBackFirst_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("retried");
        QTest::newRow("503") << 503 << true;
        QTest::newRow("500") << 500 << true;
        QTest::newRow("400") << 400 << false;
        QTest::newRow("404") << 404 << false;
    }
    void failedBatchesComeBackFirst()
    {
        QFETCH(int, status);
        QFETCH(bool, retried);
        StandInService service;
        QVERIFY(service.start());
        // The first request gets the status of the row and the second succeeds, so the second body
        // shows what was left of the first batch.
        service.answerSequence(
            "POST", "/api/telemetry",
            {StandInAnswer::json(status, QJsonObject{{"detail", "x"}}), StandInAnswer::bytes(204, QByteArray())});
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "tok"}});
        Telemetry::step("old");
        awaitTask(Telemetry::flush());
        Telemetry::step("new");
        awaitTask(Telemetry::flush());
        const auto posts = service.requestsTo("POST", "/api/telemetry");
        QCOMPARE(posts.size(), 2);
        QStringList second;
        for (const QJsonObject &event : batchEvents(posts.at(1)))
            second << event.value("name").toString();
        // A returned batch goes to the front of the queue, so "old" precedes "new" although "new"
        // was queued before the second send. A dropped batch leaves "new" alone; either way there
        // are two requests.
        const QStringList expected = retried ? QStringList{"old", "new"} : QStringList{"new"};
        QCOMPARE(second, expected);
    }

    void anUnreachableServiceKeepsTheEvents()
    {
        StandInService service;
        QVERIFY(service.start());
        const QString url = service.url().toString();
        // Started only to obtain an address and then stopped, so the send fails without any HTTP
        // status. The events must come back as they do after a 5xx.
        service.stop();
        TempSettings settings({{"server_url", url}, {"token", "tok"}});
        Telemetry::step("a");
        awaitTask(Telemetry::flush());
        QCOMPARE(shapes(), QStringList{"step:a"});
    }

    void aBatchOfAnotherAccountIsDropped()
    {
        StandInService service;
        QVERIFY(service.start());
        service.answer("POST", "/api/telemetry", StandInAnswer::json(503, QJsonObject{}, 300));
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "tok"}});
        Telemetry::step("a");
        auto flushing = Telemetry::flush();
        // The token may change only after the request has arrived; otherwise the batch could go
        // out under the new account and the case would prove nothing. The 503 that follows would
        // normally return the events to the queue.
        QVERIFY(service.waitForRequests(1));
        awaitTask(settings->setToken("other"));
        // The stand-in holds its answer for 300 ms of the test's clock.
        awaitTicking(std::move(flushing), *_clock);
        QVERIFY(Telemetry::queued().isEmpty());
    }

    void shutdownGivesUpOnAStalledService()
    {
        StandInService service;
        QVERIFY(service.start());
        service.answer("POST", "/api/telemetry", StandInAnswer::stall());
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "tok"}});
        Telemetry::screen("projects");
        settle();
        auto shutting = Telemetry::shutdown();
        // The request has to be on its way before the clock moves, since the stalled answer is
        // what shutdown() is waiting for. The limit is 2 000 ms: still pending at 1 999, finished
        // one millisecond later.
        QVERIFY(service.waitForRequests(1));
        advance(1'999);
        QVERIFY(!shutting.isReady());
        advance(1);
        awaitTask(std::move(shutting), 1000);
        const QList<QJsonObject> sent = batchEvents(service.requests().first());
        // The screen event, its leave and app.exit. Shutdown closes the open screen first, so its
        // duration is not lost and app.exit, coming last, carries no screen.
        QCOMPARE(sent.size(), 3);
        QCOMPARE(sent.at(1).value("type").toString(), QStringLiteral("leave"));
        QCOMPARE(sent.at(2).value("name").toString(), QStringLiteral("app.exit"));
        QCOMPARE(sent.at(2).value("screen").toString(), QString());
        awaitTask(Telemetry::shutdown(), 1000); // a second call does nothing
    }

    void shutdownIsTheFirstStepOfTheExit()
    {
        StandInService service;
        QVERIFY(service.start());
        service.answer("POST", "/api/telemetry", 204, QByteArray());
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "tok"}});
        TelemetryArea::install();
        TelemetryArea::install(); // once only
        Telemetry::screen("projects");
        settle();
        // Shutdown is reached through the exit guard here, with no direct call, and the queued
        // events are delivered before the exit finishes. Installing twice still gives one request.
        awaitTask(ExitGuard::instance()->finishExit());
        const auto posts = service.requestsTo("POST", "/api/telemetry");
        QCOMPARE(posts.size(), 1);
        QCOMPARE(batchEvents(posts.first()).last().value("name").toString(), QStringLiteral("app.exit"));
    }

    void clicksWithoutAHandlerAreRecordedOnTheirOwn()
    {
        Telemetry::watchInput();
        TelemetryWatch::install();
        Telemetry::screen("project/files");
        settle();
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *plain = new QPushButton("Загрузить", &window);
        auto *named = new QPushButton("Синхронизировать", &window);
        named->setObjectName("files.sync");
        auto *explicitly = new QPushButton("Сохранить", &window);
        // A handler that records its own click replaces the automatic one. The automatic record
        // waits for the next turn, which is why a settle() follows each click below.
        QObject::connect(explicitly, &QPushButton::clicked, [] { Telemetry::tap("files.save"); });
        auto *disabled = new QPushButton("Удалить", &window);
        disabled->setEnabled(false);
        for (QWidget *w : {static_cast<QWidget *>(plain), static_cast<QWidget *>(named),
                           static_cast<QWidget *>(explicitly), static_cast<QWidget *>(disabled)})
            layout->addWidget(w);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Marks where the clicks begin, so the earlier screen event is left out of the comparison.
        const int before = Telemetry::queued().size();

        QTest::mouseClick(plain, Qt::LeftButton);
        settle();
        QTest::mouseClick(named, Qt::LeftButton);
        settle();
        QTest::mouseClick(explicitly, Qt::LeftButton);
        settle();
        QTest::mouseClick(disabled, Qt::LeftButton);
        settle();
        // The release lands 19 pixels below the press, and this gesture must add no event.
        QTest::mousePress(plain, Qt::LeftButton, {}, QPoint(2, 2));
        QTest::mouseRelease(plain, Qt::LeftButton, {}, QPoint(2, 21));
        settle();

        const QList<QJsonObject> clicks = Telemetry::queued().mid(before);
        QStringList names;
        for (const QJsonObject &click : clicks)
            names << click.value("name").toString();
        // Both automatic clicks are named after the area plus "button"; the object name
        // "files.sync" does not enter the name. The disabled button adds nothing.
        QCOMPARE(names, (QStringList{"files.button", "files.button", "files.save"}));
        QCOMPARE(clicks.at(0).value("props").toObject(), (QJsonObject{{"label", "Загрузить"}, {"auto", true}}));
        QCOMPARE(clicks.at(0).value("screen").toString(), QStringLiteral("project/files"));
        // tap() was given only a name, yet the label of the clicked button is filled in. "auto" is
        // missing, which tells a deliberate record from an automatic one.
        QCOMPARE(clicks.at(2).value("props").toObject(), (QJsonObject{{"label", "Сохранить"}}));
    }

    void dialogsAreTrackedAsLayers()
    {
        Telemetry::watchInput();
        TelemetryWatch::install();
        Telemetry::screen("projects");
        settle();
        {
            // A dialog without a name is tracked as "other". It is destroyed at the end of this
            // block while still visible, so its layer has to go with the object and not only on an
            // explicit hide.
            QDialog unnamed;
            unnamed.show();
            settle();
            QCOMPARE(Telemetry::currentScreen(), QStringLiteral("dialog/other"));
        }
        settle();
        QCOMPARE(Telemetry::currentScreen(), QStringLiteral("projects"));
        QDialog named;
        // Named before show(), so that the layer opens under its own name and not as "other".
        TelemetryWatch::nameDialog(&named, "close-tab");
        named.show();
        settle();
        QCOMPARE(Telemetry::currentScreen(), QStringLiteral("dialog/close-tab"));
        named.hide();
        settle();
        QCOMPARE(Telemetry::currentScreen(), QStringLiteral("projects"));
        QDialog hidden;
        // The name "-" keeps a dialog out of tracking: the screen below it stays current while it
        // is shown.
        TelemetryWatch::nameDialog(&hidden, "-");
        hidden.show();
        settle();
        QCOMPARE(Telemetry::currentScreen(), QStringLiteral("projects"));
    }
};

// The click and dialog cases use widgets, so they need the full application object this macro
// creates.
QTEST_MAIN(TestTelemetry)
#include "tst_telemetry.moc"
