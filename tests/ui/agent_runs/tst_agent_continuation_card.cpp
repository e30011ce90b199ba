// The continuation card in both modes: the chat's countdown moving with the
// clock, the pause text, the project's express continuations with their
// lanes, the cancel button, and no space taken without a continuation.
#include "core/test_resets.h"
#include "services/agent_runs/agent_resume.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/test_settings.h"
#include "ui/agent_runs/agent_continuation_card.h"

#include <QLabel>
#include <QPointer>
#include <QStandardPaths>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// The tests' shared starting settings. The values are all strings, so auto_continue_limits is the
// text "1" and not a bool.
QVariantMap signedIn()
{
    return {{"server_url", "https://srv.example"}, {"user_id", "u1"}, {"token", "tok"}, {"auto_continue_limits", "1"}};
}

// Builds a continuation in project p1. An empty lane stands for the main agent, as projectMode's
// lane labels show. The checkpoint is filled for express ones alone, and that is what the project
// card goes by.
AgentContinuation continuation(const QString &chat, const QString &lane, const QDateTime &at, bool express)
{
    AgentContinuation c;
    c.project = "p1";
    c.chat = chat;
    c.lane = lane;
    c.agent = "claude";
    c.at = at;
    c.created = at.addSecs(-60);
    if (express)
        c.checkpoint = QJsonObject{{"version", 2}};
    return c;
}

} // namespace

class TestAgentContinuationCard : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> _clock;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        // The clock starts at a fixed UTC moment and the tests count their due times from now(),
        // so the countdown texts do not depend on the machine's time or zone.
        _clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 3, 5), QTime(14, 0), QTimeZone::utc()));
    }
    void cleanup()
    {
        // The shared state is reset while the manual clock is still in place; the clock goes last.
        TestResets::resetAll();
        _clock.reset();
    }

    void chatMode()
    {
        TempSettings settings(signedIn());
        AgentResume::instance()->useSettings(settings.settings());
        QWidget host;
        // The card is a child of host, and host is declared after settings, so leaving the test
        // deletes the card before the settings.
        auto &card = *new AgentContinuationCard("p1", "c1", "", &host);
        host.show();
        QVERIFY(!card.isVisible());
        // 65 s ahead reads as 1 min 5 s. After the 6 s step below 59 s are left, and the minutes
        // part disappears from the text.
        QVERIFY(AgentResume::instance()->schedule(continuation("c1", "", _clock->now().addSecs(65), false)));
        QVERIFY(card.isVisible());
        QCOMPARE(card.titles(), QStringList{"Через 1 мин 5 с отправлю «Продолжай»."});
        QVERIFY(card.findChildren<QLabel *>("continuation.lane").isEmpty());
        _clock->advance(std::chrono::seconds(6));
        QCOMPARE(card.titles(), QStringList{"Через 59 с отправлю «Продолжай»."});
        // A pause replaces the countdown text but keeps the continuation: once it is lifted there
        // is still a cancel button to press.
        awaitTask(settings->setDevelopmentPaused("p1", true));
        QCOMPARE(card.titles(), QStringList{"Автопродолжение ждёт снятия паузы."});
        awaitTask(settings->setDevelopmentPaused("p1", false));

        auto *cancel = card.findChild<QToolButton *>("continuation.cancel");
        QVERIFY(cancel);
        QCOMPARE(cancel->toolTip(), QString("Отменить автопродолжение"));
        cancel->click();
        // Cancelling removes the continuation from AgentResume, not just the row. forChat is given
        // the lane before the chat, while the card's constructor takes the chat first.
        QVERIFY(!AgentResume::instance()->forChat("p1", "", "c1"));
        QVERIFY(!card.isVisible());
    }

    // The countdown ticks every second under the user's press: the row and
    // its cancel button stay, and the press cancels.
    void cancelPressedAcrossTheCountdown()
    {
        TempSettings settings(signedIn());
        AgentResume::instance()->useSettings(settings.settings());
        QWidget host;
        auto &card = *new AgentContinuationCard("p1", "c1", "", &host);
        (new QVBoxLayout(&host))->addWidget(&card);
        host.resize(400, 200);
        host.show();
        QVERIFY(AgentResume::instance()->schedule(continuation("c1", "", _clock->now().addSecs(65), false)));
        // The QPointer turns null if the button is deleted, so a row rebuilt by the countdown is
        // noticed below.
        QPointer<QToolButton> cancel = card.findChild<QToolButton *>("continuation.cancel");
        QVERIFY(cancel);
        // The press lands on the button once the row is laid out.
        QVERIFY(spinUntil([&] { return !cancel->size().isEmpty(); }));
        QTest::mousePress(cancel, Qt::LeftButton);
        QVERIFY(cancel->isDown());
        _clock->advance(std::chrono::seconds(2));
        // 65 s less 2 s is 1 min 3 s. The new text proves that the row was refreshed while the
        // button was held down.
        QCOMPARE(card.titles(), QStringList{"Через 1 мин 3 с отправлю «Продолжай»."});
        QVERIFY(cancel && card.findChild<QToolButton *>("continuation.cancel") == cancel);
        QTest::mouseRelease(cancel, Qt::LeftButton);
        QVERIFY(!AgentResume::instance()->forChat("p1", "", "c1"));
    }

    void projectMode()
    {
        TempSettings settings(signedIn());
        AgentResume::instance()->useSettings(settings.settings());
        AgentResume *resume = AgentResume::instance();
        // 3600 + 330 s is 1 h 5 min 30 s; from an hour up the text leaves the seconds out.
        QVERIFY(resume->schedule(continuation("c1", "l1", _clock->now().addSecs(3600 + 330), true)));
        QVERIFY(resume->schedule(continuation("c2", "", _clock->now().addSecs(30), true)));
        // This one is due first of the three but has no checkpoint, so it would head the list if
        // the project card took it in.
        QVERIFY(resume->schedule(continuation("c3", "", _clock->now().addSecs(10), false)));
        QWidget host;
        // An empty chat and lane make the card show the whole project.
        auto &card = *new AgentContinuationCard("p1", {}, {}, &host);
        host.show();
        // Express continuations only, earliest first.
        QCOMPARE(card.titles(),
                 (QStringList{"Через 30 с отправлю «Продолжай».", "Через 1 ч 5 мин отправлю «Продолжай»."}));
        QStringList lanes;
        for (QLabel *label : card.findChildren<QLabel *>("continuation.lane"))
            lanes << label->text();
        QCOMPARE(lanes, (QStringList{"Главный агент", "Дорожка • l1"}));
        auto *other = new AgentContinuationCard("p2", {}, {}, &host);
        QVERIFY(!other->isVisible());
        QVERIFY(card.isVisible());
    }
};

QTEST_MAIN(TestAgentContinuationCard)
#include "tst_agent_continuation_card.moc"
