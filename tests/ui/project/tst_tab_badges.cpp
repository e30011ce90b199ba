#include "core/nolva_theme.h"
#include "core/test_resets.h"
#include "services/api/project_sockets.h"
#include "services/api/request_path.h"
#include "services/wizard/wizard_busy.h"
#include "support/manual_clock.h"
#include "support/scripted_ports.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "ui/project/project_fakes.h"
#include "ui/project/project_rail.h"
#include "ui/project/project_screen.h"
#include "ui/project/tab_badges.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

// The areas whose work a tab shows: the project hooks' and the ports'.
enum class Work { ExpressBuild, FullReview, PrototypeBuild, DesignBuild, PromoBuild, Transcription, KelraCall };

Q_DECLARE_METATYPE(ProjectTabId)
Q_DECLARE_METATYPE(Work)

class TstTabBadges : public QObject
{
    Q_OBJECT
private:
    std::shared_ptr<FakeNotices> _notices;
    std::shared_ptr<FakeFolderSync> _sync;
    std::shared_ptr<FakeCoding> _coding;

    static ScriptedPrototypeEngine *engine() { return ScriptedPrototypeEngine::current(); }
    template<typename Scripted, typename Kind>
    static Scripted *scripted()
    {
        auto *port = dynamic_cast<Scripted *>(Ports::get<Kind>());
        return port ? port : Scripted::install();
    }

    void work(Work source, bool running, const QString &text = {})
    {
        const WorkState state{running, text};
        const auto is = [state](const QString &) { return state; };
        const auto flag = [running](const QString &) { return running; };
        switch (source) {
        case Work::ExpressBuild:
        case Work::FullReview: {
            auto fake = installFake<FakeWork>(
                ProjectHooks::work(source == Work::ExpressBuild ? WorkSource::ExpressBuild : WorkSource::FullReview));
            fake->state = state;
            break;
        }
        case Work::PrototypeBuild:
            engine()->prototype = is;
            break;
        case Work::DesignBuild:
            engine()->design = is;
            break;
        case Work::PromoBuild:
            engine()->promo = is;
            break;
        case Work::Transcription:
            scripted<ScriptedVoice, Voice>()->pending = flag;
            break;
        case Work::KelraCall:
            scripted<ScriptedInterviews, Interviews>()->callOf = flag;
            break;
        }
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _notices = installFake<FakeNotices>(ProjectHooks::notices());
        _sync = installFake<FakeFolderSync>(ProjectHooks::folderSync());
        _coding = installFake<FakeCoding>(ProjectHooks::codingChats());
    }
    void cleanup() { TestResets::resetAll(); }

    void precedence_data()
    {
        QTest::addColumn<ProjectTabId>("tab");
        QTest::addColumn<int>("alert");
        QTest::addColumn<int>("changes");
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("unread");
        QTest::addColumn<int>("coding");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QRgb>("color");
        const QRgb plain = NolvaTokens::current().primary().rgba();
        QTest::newRow("failed sync hides unread documents")
            << ProjectTabId::Files << int(SyncAlert::Failed) << 0 << 0 << 5 << 0 << "!"
            << "нет доступа" << NolvaColors::red;
        QTest::newRow("offline sync is amber")
            << ProjectTabId::Files << int(SyncAlert::Offline) << 0 << 0 << 0 << 0 << "!"
            << "нет доступа" << NolvaColors::amber;
        QTest::newRow("files without alert count notices")
            << ProjectTabId::Files << int(SyncAlert::None) << 0 << 0 << 2 << 0 << "2"
            << "" << plain;
        QTest::newRow("change requests before wizard notices")
            << ProjectTabId::Wizard << 0 << 2 << 0 << 7 << 0 << "2"
            << "Правки заказчика ждут решения: 2" << NolvaColors::red;
        QTest::newRow("wizard notices once no change waits") << ProjectTabId::Wizard << 0 << 0 << 0 << 7 << 0 << "7"
                                                             << "" << plain;
        QTest::newRow("open questions on the interview") << ProjectTabId::Interview << 0 << 0 << 3 << 1 << 0 << "3"
                                                         << "Вопросов ждут заказчика: 3" << NolvaColors::amber;
        QTest::newRow("chats add unread agent messages") << ProjectTabId::Chats << 0 << 0 << 0 << 1 << 3 << "4"
                                                         << "" << plain;
        QTest::newRow("agent messages count only on chats") << ProjectTabId::Tasks << 0 << 0 << 0 << 0 << 3 << ""
                                                            << "" << QRgb(0);
        QTest::newRow("change requests only on the wizard") << ProjectTabId::Tasks << 0 << 4 << 5 << 0 << 0 << ""
                                                            << "" << QRgb(0);
    }
    void precedence()
    {
        QFETCH(ProjectTabId, tab);
        QFETCH(int, alert);
        QFETCH(int, changes);
        QFETCH(int, questions);
        QFETCH(int, unread);
        QFETCH(int, coding);
        QFETCH(QString, badge);
        QFETCH(QString, tooltip);
        QFETCH(QRgb, color);
        _sync->state = SyncAlert{SyncAlert::Kind(alert), "нет доступа"};
        _notices->unreadByTab[ProjectTabs::title(tab)] = unread;
        _coding->unreadCount = coding;
        const TabBadge b = TabBadges::badgeFor("p1", tab, changes, questions);
        QCOMPARE(b.badge, badge);
        QCOMPARE(b.tooltip, tooltip);
        if (!badge.isEmpty())
            QCOMPARE(b.background.rgba(), color);
    }

    // What each tab says is under way, composed from its areas' state.
    void workTexts_data()
    {
        QTest::addColumn<ProjectTabId>("tab");
        QTest::addColumn<QList<Work>>("sources");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("syncing");
        QTest::addColumn<QString>("coding");
        QTest::addColumn<QString>("expected");
        using L = QList<Work>;
        QTest::newRow("chats: coding and the full review")
            << ProjectTabId::Chats << L{Work::FullReview} << QStringList{"эпик 2"} << false << "работает агент"
            << "работает агент; полная сверка кода, эпик 2";
        QTest::newRow("chats: the full review without a part")
            << ProjectTabId::Chats << L{Work::FullReview} << QStringList{""} << false << ""
            << "полная сверка кода";
        QTest::newRow("prototype with its stage and a design")
            << ProjectTabId::Mockups << L{Work::PrototypeBuild, Work::DesignBuild}
            << QStringList{"экраны", "дизайн: вариант 2"} << false << ""
            << "собирается прототип: экраны; дизайн: вариант 2";
        QTest::newRow("prototype without a stage")
            << ProjectTabId::Mockups << L{Work::PrototypeBuild} << QStringList{""} << false << ""
            << "собирается прототип";
        QTest::newRow("promo") << ProjectTabId::Promo << L{Work::PromoBuild} << QStringList{"видео: монтаж"}
                               << false << ""
                               << "видео: монтаж";
        QTest::newRow("files while the folder syncs") << ProjectTabId::Files << L{} << QStringList{} << true << ""
                                                      << "синхронизация папки с сервером";
        QTest::newRow("files at rest") << ProjectTabId::Files << L{} << QStringList{} << false << ""
                                       << "";
        QTest::newRow("interview: a recording waits")
            << ProjectTabId::Interview << L{Work::Transcription} << QStringList{""} << false << ""
            << "расшифровка записи";
        QTest::newRow("interactive interview: a call")
            << ProjectTabId::KelraInterview << L{Work::KelraCall} << QStringList{""} << false << ""
            << "идёт разговор с Келрой";
        QTest::newRow("express build") << ProjectTabId::Express << L{Work::ExpressBuild}
                                       << QStringList{"сборка v3: 2 из 5"} << false << ""
                                       << "сборка v3: 2 из 5";
        QTest::newRow("work of another tab shows nowhere else")
            << ProjectTabId::Journal << L{Work::PromoBuild, Work::FullReview} << QStringList{"x", "y"}
            << true << "работает агент"
            << "";
    }
    void workTexts()
    {
        QFETCH(ProjectTabId, tab);
        QFETCH(QList<Work>, sources);
        QFETCH(QStringList, texts);
        QFETCH(bool, syncing);
        QFETCH(QString, coding);
        QFETCH(QString, expected);
        for (int i = 0; i < sources.size(); ++i)
            work(sources.at(i), true, texts.value(i));
        _sync->running = syncing;
        _coding->statusText = coding;
        QCOMPARE(TabBadges::workText("p1", tab), expected);
        const TabBadge b = TabBadges::badgeFor("p1", tab, 0, 0);
        QCOMPARE(b.workText, expected);
        QCOMPARE(b.tooltip, expected);
        // A build that is not running says nothing.
        for (Work s : sources)
            work(s, false, {});
        if (tab != ProjectTabId::Files && tab != ProjectTabId::Chats)
            QCOMPARE(TabBadges::workText("p1", tab), QString());
    }

    // The running bar is indeterminate: it moves while the work goes on and
    // the button is shown, and stands still otherwise.
    void runningBarMoves()
    {
        ManualClock clock;
        RailButton button(ProjectTabId::Chats);
        button.resize(button.sizeHint());
        button.show();
        QVERIFY(!button.barRunning());
        TabBadge b;
        b.workText = "работает агент";
        b.tooltip = b.workText;
        button.setBadge(b);
        QVERIFY(button.barRunning());
        QCOMPARE(button.toolTip(), QString("работает агент"));
        const qreal start = button.barPhase();
        clock.advance(400ms);
        const qreal later = button.barPhase();
        QVERIFY(later != start);
        // The moving part is drawn where the phase puts it.
        const QImage first = button.grab().toImage().copy(button.barRect());
        clock.advance(200ms);
        const QImage second = button.grab().toImage().copy(button.barRect());
        QVERIFY(first != second);
        button.hide();
        QVERIFY(!button.barRunning());
        button.show();
        button.setBadge(TabBadge{});
        QVERIFY(!button.barRunning());
        const qreal stopped = button.barPhase();
        clock.advance(400ms);
        QCOMPARE(button.barPhase(), stopped);
    }

    // The ports' arrivals and changes reach the badges as the hooks' do.
    void portsPokeTheBadges()
    {
        ManualClock clock;
        TabBadges badges("p1");
        QSignalSpy changed(&badges, &TabBadges::changed);
        ScriptedPrototypeEngine *engine = ScriptedPrototypeEngine::install();
        QCOMPARE(changed.count(), 1);
        clock.advance(1000ms);
        Q_EMIT engine->changed();
        QCOMPARE(changed.count(), 2);
        clock.advance(1000ms);
        ScriptedVoice::install();
        QCOMPARE(changed.count(), 3);
        clock.advance(1000ms);
        Q_EMIT ScriptedInterviews::install()->changed();
        QCOMPARE(changed.count(), 4); // the arrival, and the change folded into its window
        clock.advance(1000ms);
        QCOMPARE(changed.count(), 5);
    }

    void throttleFoldsBursts()
    {
        ManualClock clock;
        ThrottledSignal signal(250ms);
        QSignalSpy fired(&signal, &ThrottledSignal::fired);
        for (int i = 0; i < 10; ++i)
            signal.poke();
        QCOMPARE(fired.count(), 1); // the first passes at once
        clock.advance(249ms);
        QCOMPARE(fired.count(), 1);
        clock.advance(1ms);
        QCOMPARE(fired.count(), 2); // one trailing for the rest
        clock.advance(1000ms);
        QCOMPARE(fired.count(), 2);
        signal.poke(); // quiet again: passes at once
        QCOMPARE(fired.count(), 3);
    }

    void railFollowsActivity()
    {
        StandInService service;
        QVERIFY(service.start());
        service.answer("*", "/api/*", 200, QJsonObject{});
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "t", "d"});
        {
            ManualClock clock;
            QSignalSpy busy(WizardBusy::instance(), &WizardBusy::changed);
            Project p;
            p.id = "p1";
            ProjectScreen screen(p);
            // The busy list the opening asked for has come.
            QVERIFY(busy.wait(10000));
            auto *chats = screen.findChild<RailButton *>("project.tab.chats");
            QVERIFY(chats);
            QCOMPARE(chats->property("badge").toString(), QString());
            clock.advance(1000ms); // whatever the opening started has passed its window
            QSignalSpy redrawn(&screen, &ProjectScreen::railRedrawn);
            _notices->unreadByTab["Чаты"] = 1;
            _coding->unreadCount = 2;
            for (int i = 0; i < 20; ++i)
                ProjectHooks::notices().notifyChanged();
            QCOMPARE(chats->property("badge").toString(), QString("3"));
            QCOMPARE(redrawn.count(), 1);
            clock.advance(250ms);
            QCOMPARE(redrawn.count(), 2); // a burst costs the first and one trailing redraw
            clock.advance(1000ms);
            QCOMPARE(redrawn.count(), 2);
            _sync->running = true;
            ProjectHooks::folderSync().notifyChanged();
            auto *files = screen.findChild<RailButton *>("project.tab.files");
            QCOMPARE(files->toolTip(), QString("синхронизация папки с сервером"));
            QCOMPARE(files->property("workText").toString(), QString("синхронизация папки с сервером"));
        }
        ProjectSockets::closeAll();
        RequestPath::setEndpointOverride(std::nullopt);
    }
};

QTEST_MAIN(TstTabBadges)
#include "tst_tab_badges.moc"
