#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "core/project_activity.h"
#include "core/test_resets.h"
#include "services/ports/settings_notices.h"
#include "services/wizard/wizard_busy.h"
#include "support/await.h"
#include "support/install_port.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

using namespace std::chrono_literals;

namespace {
struct Notice
{
    QString projectId, projectName, text;
};

// The notification centre's wizard notices.
class Announced final : public SettingsNotices
{
public:
    explicit Announced(QList<Notice> *into) : _into(into) {}
    void announceWizard(const QString &projectId, const QString &projectName, const QString &text) override
    {
        _into->append({projectId, projectName, text});
    }

private:
    // Borrowed: the list belongs to the test object and has to outlive the installed port.
    QList<Notice> *_into;
};

QJsonObject busy(const QJsonArray &items)
{
    return {{"items", items}};
}
} // namespace

class TestWizardBusy : public QObject
{
    Q_OBJECT
private:
    // Polls come only when the test moves the clock.
    std::unique_ptr<ManualClock> _clock;
    StandInService *_service = nullptr;
    TempSettings *_settings = nullptr;
    QList<Notice> _notices;

    // The port is installed here, in the test body, so it comes after the resetAll() in init().
    WizardBusy *busyState()
    {
        WizardBusy *state = WizardBusy::instance();
        installPort<SettingsNotices, Announced>(&_notices);
        return state;
    }

    // Counts requests the service recorded, whether or not their answers were applied.
    int polls() const { return _service->requestsTo("GET", "/api/projects/p1/busy").size(); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // The clock is created first and released last in cleanup(), so everything that may wait
        // on time lives inside its lifetime.
        _clock = std::make_unique<ManualClock>();
        TestResets::resetAll();
        _service = new StandInService();
        QVERIFY(_service->start());
        // The settings carry the service's URL, so the service must already be listening.
        _settings = new TempSettings({{"server_url", _service->url().toString()}, {"token", "t"}});
        _notices.clear();
    }
    void cleanup()
    {
        // Teardown order matters: the settings go first, and the state is reset while the service
        // and the clock still exist.
        delete _settings;
        TestResets::resetAll();
        delete _service;
        _clock.reset();
    }

    // The presence of "done" decides the text, not its content: with label "L" and done "" nothing
    // is announced, while without "done" the label is used. The numeric key 7 checks that keys
    // need not be strings.
    void anEndedItemIsAnnouncedOnce_data()
    {
        QTest::addColumn<QJsonObject>("item");
        QTest::addColumn<QStringList>("announced");
        QTest::newRow("done text") << QJsonObject{{"key", "K"}, {"label", "L"}, {"done", "D"}} << QStringList{"D"};
        QTest::newRow("label") << QJsonObject{{"key", 7}, {"label", "Смета"}} << QStringList{"Смета"};
        QTest::newRow("empty text") << QJsonObject{{"key", "K"}, {"label", ""}} << QStringList{};
        QTest::newRow("empty done") << QJsonObject{{"key", "K"}, {"label", "L"}, {"done", ""}} << QStringList{};
    }
    void anEndedItemIsAnnouncedOnce()
    {
        QFETCH(QJsonObject, item);
        QFETCH(QStringList, announced);
        // Three polls meet two answers: the one from watch() sees the item, and both refreshes
        // have to see the empty list.
        _service->answerSequence("GET", "/api/projects/p1/busy",
                                 {StandInAnswer::json(200, busy({item})), StandInAnswer::json(200, busy({}))});
        WizardBusy *state = busyState();
        QSignalSpy spy(state, &WizardBusy::changed);
        state->watch("p1", "Проект");
        QVERIFY(spinUntil([&] { return spy.count() == 1; }));
        QVERIFY(_notices.isEmpty()); // the first poll has nothing to compare with
        QCOMPARE(state->busyFor("p1").size(), 1);
        QCOMPARE(state->pendingInterval("p1"), 4000ms);

        // The first refresh makes the item disappear and the second finds it already gone. A
        // repeated notice would give "D", "D" and fail the comparison with the single expected
        // text.
        awaitTask(state->refresh("p1"));
        awaitTask(state->refresh("p1"));
        QStringList texts;
        for (const Notice &notice : _notices) {
            texts << notice.text;
            QCOMPARE(notice.projectId, QStringLiteral("p1"));
            QCOMPARE(notice.projectName, QStringLiteral("Проект"));
        }
        QCOMPARE(texts, announced);
        QVERIFY(state->busyFor("p1").isEmpty());
        QCOMPARE(state->pendingInterval("p1"), 30000ms);
    }

    void labelsAndModel()
    {
        _service->answer("GET", "/api/projects/p1/busy", 200,
                         busy({QJsonObject{{"key", "a"}, {"label", "A"}, {"kind", "parse"}},
                               QJsonObject{{"key", "b"}, {"label", "B"}, {"kind", "llm"}},
                               QJsonObject{{"key", "c"}, {"label", "C"}, {"kind", "llm"}}}));
        WizardBusy *state = busyState();
        state->watch("p1", "Проект");
        QVERIFY(spinUntil([&] { return state->busyFor("p1").size() == 3; }));
        QCOMPARE(state->labelFor("p1"), QStringLiteral("A, B, C"));
        // Only items of kind "llm" count here and the first one wins: A is skipped as "parse", and
        // B comes before C.
        QCOMPARE(state->modelLabel("p1"), QStringLiteral("B"));
        QCOMPARE(state->itemsFor("p1").size(), 3);
        QCOMPARE(state->itemsFor("p1").at(1).kind, QStringLiteral("llm"));
        QCOMPARE(state->labelFor("other"), QString());
        QCOMPARE(ProjectActivity::instance()->workingFor("p1"), QStringLiteral("ИИ-мастер: A, B, C"));
    }

    void watchingAgainWhileATimerWaitsStartsNoPoll()
    {
        _service->answer("GET", "/api/projects/p1/busy", 200, busy({}));
        WizardBusy *state = busyState();
        state->watch("p1", "Проект");
        // pollPending() turns true when the first poll has ended and the timer for the next one
        // waits.
        QVERIFY(spinUntil([&] { return state->pollPending("p1"); }));
        state->watch("p1", "Проект");
        // A second poll would be in flight by now: watch starts it at once.
        QVERIFY(state->pollPending("p1"));
        QVERIFY(_service->waitForRequests(1));
        QCOMPARE(polls(), 1);
        // The waiting timer keeps its schedule.
        _clock->advance(30s);
        QVERIFY(_service->waitForRequests(2));
    }

    // The answer does contain an item, so an empty list at the end proves that the late result was
    // dropped, not that there was nothing to apply.
    void aPollThatEndsAfterUnwatchIsIgnored()
    {
        _service->answer("GET", "/api/projects/p1/busy",
                         StandInAnswer::json(200, busy({QJsonObject{{"key", "K"}, {"label", "L"}}}), 300));
        WizardBusy *state = busyState();
        state->watch("p1", "Проект");
        QVERIFY(_service->waitForRequests(1));
        // A second poll in flight, whose end the test awaits.
        auto inFlight = state->refresh("p1");
        state->unwatch("p1");
        // The stand-in holds both answers for 300 ms of the test's clock.
        QVERIFY(_service->waitForRequests(2));
        // Time moves only after both requests have arrived; a request that came later would begin
        // its hold after the jump and stay unanswered.
        _clock->advance(300ms);
        awaitTask(std::move(inFlight));
        QCOMPARE(polls(), 2);
        QVERIFY(state->busyFor("p1").isEmpty());
        QVERIFY(!state->pollPending("p1"));
        QVERIFY(!state->isWatched("p1"));
        QVERIFY(_notices.isEmpty());
    }

    void theServiceUnreachableKeepsTheListAndTheBusyRhythm()
    {
        _service->answer("GET", "/api/projects/p1/busy", 200, busy({QJsonObject{{"key", "K"}, {"label", "L"}}}));
        WizardBusy *state = busyState();
        state->watch("p1", "Проект");
        QVERIFY(spinUntil([&] { return state->busyFor("p1").size() == 1; }));
        _service->stop();
        // The clock is passed in so that time can go on while the refresh is failing.
        awaitTicking(state->refresh("p1"), *_clock);
        // A failed poll must not count as an empty list: that would drop K, announce "L" as ended
        // and slow the rhythm to 30 s.
        QCOMPARE(state->busyFor("p1").size(), 1);
        QCOMPARE(state->pendingInterval("p1"), 4000ms);
        QVERIFY(_notices.isEmpty());
    }

    void timerPollsFollowTheList()
    {
        _service->answerSequence(
            "GET", "/api/projects/p1/busy",
            {StandInAnswer::json(200, busy({QJsonObject{{"key", "K"}, {"label", "L"}, {"done", "Готово"}}})),
             StandInAnswer::json(200, busy({}))});
        WizardBusy *state = busyState();
        state->watch("p1", "Проект");
        QVERIFY(spinUntil([&] { return state->busyFor("p1").size() == 1; }));
        QCOMPARE(state->pendingInterval("p1"), 4000ms);
        // Checks both sides of the 4000 ms limit: at 3999 ms the count is still one, and one more
        // millisecond makes the timer due.
        _clock->advance(3999ms);
        QCOMPARE(polls(), 1);
        _clock->advance(1ms);
        QVERIFY(spinUntil([&] { return _notices.size() == 1; }));
        QCOMPARE(_notices.first().text, QStringLiteral("Готово"));
        QCOMPARE(state->pendingInterval("p1"), 30000ms);
        QCOMPARE(polls(), 2);
    }
};

QTEST_GUILESS_MAIN(TestWizardBusy)
#include "tst_wizard_busy.moc"
