/*
 * Checks how a project's tabs report counts, alerts and running work, from the computed badge up
 * to the buttons of the project screen. Fakes behind the project hooks and scripted ports hold the
 * state; a test sets their fields and either asks TabBadges directly or emits a change and watches
 * the signal travel through the throttle to the rail. Hooks and ports are shared by the whole
 * process, so everything is reset before and after each test or data row. Tests that depend on
 * time create a ManualClock first, and throttle windows and the bar's movement then advance only
 * when the test says so.
 */
#include "core/nolva_theme.h"
#include "core/test_resets.h"
#include "services/api/project_sockets.h"
#include "services/api/request_path.h"
#include "services/ports/reviews.h"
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
enum class Work { ExpressBuild, PrototypeBuild, DesignBuild, PromoBuild, Transcription, KelraCall };

// Needed for the enum to travel through QVariant in the data tables' columns.
Q_DECLARE_METATYPE(ProjectTabId)
Q_DECLARE_METATYPE(Work)

class TstTabBadges : public QObject
{
    Q_OBJECT
private:
    // The fakes are installed anew by init(), so these handles are valid for one test or data row
    // only.
    FakeNotices *_notices = nullptr;
    std::shared_ptr<FakeFolderSync> _sync;
    std::shared_ptr<FakeCoding> _coding;

    // Looks up the current engine without installing one, so work() needs a scripted engine to be
    // in place before it sets a build.
    static ScriptedPrototypeEngine *engine() { return ScriptedPrototypeEngine::current(); }
    template<typename Scripted, typename Kind>
    static Scripted *scripted()
    {
        // A scripted port that is already installed is reused, so a second call to work() changes
        // the same object. With no port, or one of another type, the cast gives null and a
        // scripted one is installed.
        auto *port = dynamic_cast<Scripted *>(Ports::get<Kind>());
        return port ? port : Scripted::install();
    }

    // Sets one area's state to running or idle. The text reaches the four builds only;
    // transcription and the call know just a flag, so their text argument is dropped.
    void work(Work source, bool running, const QString &text = {})
    {
        const WorkState state{running, text};
        // The state is captured by value because the ports keep these functions after this call
        // returns. The project id is ignored: every project gets the same answer.
        const auto is = [state](const QString &) { return state; };
        const auto flag = [running](const QString &) { return running; };
        switch (source) {
        case Work::ExpressBuild: {
            // Unlike the ports below, this source gets a new fake on each call, also when the work
            // is switched off.
            auto fake = installFake<FakeWork>(ProjectHooks::work(WorkSource::ExpressBuild));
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

    // The reviews' one full reconciliation, running for a project with a part.
    struct ReviewsAt final : Reviews
    {
        // Left open to the tests, which change it while the port is installed; each fullReview()
        // call returns the value of that moment.
        FullReviewProgress progress;
        FullReviewProgress fullReview() const override { return progress; }
        // The two runs finish at once with empty outcomes; the badges are tested through the
        // progress alone.
        QCoro::Task<FullReviewOutcome> runFullReview(Project) override { co_return FullReviewOutcome(); }
        QCoro::Task<IndependentReviewOutcome> independentReview(ReviewTarget,
                                                                std::function<void(const QString &)>) override
        {
            co_return IndependentReviewOutcome();
        }
    };
    // Installs a review port that reports a running reconciliation. The port registry takes
    // ownership, so the returned pointer may be used only while this port stays installed.
    ReviewsAt *fullReview(const QString &projectId, const QString &part)
    {
        auto *reviews = new ReviewsAt;
        // Filled in before the install, because the arrival itself makes listeners refresh and
        // they may read the progress right away.
        reviews->progress = FullReviewProgress{true, projectId, part, {}};
        Ports::install<Reviews>(std::unique_ptr<Reviews>(reviews));
        return reviews;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // Clears what an earlier test left behind before the fakes go in; the other way round it
        // could remove them.
        TestResets::resetAll();
        _notices = installPort<SettingsNotices, FakeNotices>();
        _sync = installFake<FakeFolderSync>(ProjectHooks::folderSync());
        _coding = installFake<FakeCoding>(ProjectHooks::codingChats());
    }
    void cleanup() { TestResets::resetAll(); }

    void precedence_data()
    {
        QTest::addColumn<ProjectTabId>("tab");
        // The alert kind is passed as a plain int and cast back in the test, which spares a
        // metatype declaration for it.
        QTest::addColumn<int>("alert");
        QTest::addColumn<int>("changes");
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("unread");
        QTest::addColumn<int>("coding");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QRgb>("color");
        // Taken from the current theme, so the expected colour of an ordinary count follows the
        // theme rather than a fixed value.
        const QRgb plain = NolvaTokens::current().primary().rgba();
        // The five unread notices give way to the alert: the badge is "!" and the tooltip carries
        // the alert's text.
        QTest::newRow("failed sync hides unread documents")
            << ProjectTabId::Files << int(SyncAlert::Failed) << 0 << 0 << 5 << 0 << "!"
            << "нет доступа" << NolvaColors::red;
        QTest::newRow("offline sync is amber")
            << ProjectTabId::Files << int(SyncAlert::Offline) << 0 << 0 << 0 << 0 << "!"
            << "нет доступа" << NolvaColors::amber;
        QTest::newRow("files without alert count notices")
            << ProjectTabId::Files << int(SyncAlert::None) << 0 << 0 << 2 << 0 << "2"
            << "" << plain;
        // Two change requests win over seven notices; the numbers are not added up, so the badge
        // is 2 and not 9.
        QTest::newRow("change requests before wizard notices")
            << ProjectTabId::Wizard << 0 << 2 << 0 << 7 << 0 << "2"
            << "Правки заказчика ждут решения: 2" << NolvaColors::red;
        QTest::newRow("wizard notices once no change waits") << ProjectTabId::Wizard << 0 << 0 << 0 << 7 << 0 << "7"
                                                             << "" << plain;
        // Three open questions win over the one notice, again without adding.
        QTest::newRow("open questions on the interview") << ProjectTabId::Interview << 0 << 0 << 3 << 1 << 0 << "3"
                                                         << "Вопросов ждут заказчика: 3" << NolvaColors::amber;
        // Here the two sources do add up: 1 notice + 3 agent messages = 4.
        QTest::newRow("chats add unread agent messages") << ProjectTabId::Chats << 0 << 0 << 0 << 1 << 3 << "4"
                                                         << "" << plain;
        // The colour in rows with an empty badge is a filler and is not compared.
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
        // The alert text is set in every row, so the rows for other tabs also show that it does
        // not leak out of the files tab.
        _sync->state = SyncAlert{SyncAlert::Kind(alert), "нет доступа"};
        // Notices are counted under the tab's displayed title, not under its id.
        _notices->unreadByTab[ProjectTabs::title(tab)] = unread;
        _coding->unreadCount = coding;
        const TabBadge b = TabBadges::badgeFor("p1", tab, changes, questions);
        QCOMPARE(b.badge, badge);
        QCOMPARE(b.tooltip, tooltip);
        // Without a badge there is no background worth comparing.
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
        // The project and part of a full reconciliation; none without a project.
        QTest::addColumn<QStringList>("review");
        using L = QList<Work>;
        const QStringList none;
        // Several works on one tab are joined with "; ", and the part of the review follows its
        // name after a comma.
        QTest::newRow("chats: coding and the full review")
            << ProjectTabId::Chats << L{} << QStringList{} << false << "работает агент"
            << "работает агент; полная сверка кода, эпик 2" << QStringList{"p1", "эпик 2"};
        // An empty part must leave no dangling comma behind the name.
        QTest::newRow("chats: the full review without a part")
            << ProjectTabId::Chats << L{} << QStringList{} << false << ""
            << "полная сверка кода" << QStringList{"p1", ""};
        // The review runs for p2 while the test asks about p1, so only the agent's text remains.
        QTest::newRow("chats: the full review of another project")
            << ProjectTabId::Chats << L{} << QStringList{} << false << "работает агент"
            << "работает агент" << QStringList{"p2", "эпик 2"};
        // The prototype's stage gets a prefix and a colon, while the design's text is shown as it
        // came.
        QTest::newRow("prototype with its stage and a design")
            << ProjectTabId::Mockups << L{Work::PrototypeBuild, Work::DesignBuild}
            << QStringList{"экраны", "дизайн: вариант 2"} << false << ""
            << "собирается прототип: экраны; дизайн: вариант 2" << none;
        // With no stage text the prefix stands alone, without its colon.
        QTest::newRow("prototype without a stage")
            << ProjectTabId::Mockups << L{Work::PrototypeBuild} << QStringList{""} << false << ""
            << "собирается прототип" << none;
        QTest::newRow("promo") << ProjectTabId::Promo << L{Work::PromoBuild} << QStringList{"видео: монтаж"} << false
                               << ""
                               << "видео: монтаж" << none;
        QTest::newRow("files while the folder syncs") << ProjectTabId::Files << L{} << QStringList{} << true << ""
                                                      << "синхронизация папки с сервером" << none;
        QTest::newRow("files at rest") << ProjectTabId::Files << L{} << QStringList{} << false << ""
                                       << "" << none;
        // This source has only a flag, so the wording comes from the badges themselves.
        QTest::newRow("interview: a recording waits")
            << ProjectTabId::Interview << L{Work::Transcription} << QStringList{""} << false << ""
            << "расшифровка записи" << none;
        QTest::newRow("interactive interview: a call")
            << ProjectTabId::KelraInterview << L{Work::KelraCall} << QStringList{""} << false << ""
            << "идёт разговор с Келрой" << none;
        QTest::newRow("express build") << ProjectTabId::Express << L{Work::ExpressBuild}
                                       << QStringList{"сборка v3: 2 из 5"} << false << ""
                                       << "сборка v3: 2 из 5" << none;
        // Promo, folder sync, coding and a review of p1 all run at once, yet a tab that none of
        // them belongs to stays silent.
        QTest::newRow("work of another tab shows nowhere else")
            << ProjectTabId::Journal << L{Work::PromoBuild} << QStringList{"x"} << true << "работает агент"
            << "" << QStringList{"p1", "y"};
    }
    void workTexts()
    {
        QFETCH(ProjectTabId, tab);
        QFETCH(QList<Work>, sources);
        QFETCH(QStringList, texts);
        QFETCH(bool, syncing);
        QFETCH(QString, coding);
        QFETCH(QString, expected);
        QFETCH(QStringList, review);
        // QStringList::value() gives an empty string past the end, so a row may list fewer texts
        // than sources.
        for (int i = 0; i < sources.size(); ++i)
            work(sources.at(i), true, texts.value(i));
        ReviewsAt *reviews = review.isEmpty() ? nullptr : fullReview(review.at(0), review.at(1));
        _sync->running = syncing;
        _coding->statusText = coding;
        QCOMPARE(TabBadges::workText("p1", tab), expected);
        const TabBadge b = TabBadges::badgeFor("p1", tab, 0, 0);
        QCOMPARE(b.workText, expected);
        // No counts are passed in and no alert is set, so the work text alone makes up the
        // tooltip.
        QCOMPARE(b.tooltip, expected);
        // A build that is not running says nothing.
        for (Work s : sources)
            work(s, false, {});
        if (reviews)
            reviews->progress.running = false;
        // Files and chats are left out because the sync flag and the coding text are still set at
        // this point, and those tabs rightly go on reporting them.
        if (tab != ProjectTabId::Files && tab != ProjectTabId::Chats)
            QCOMPARE(TabBadges::workText("p1", tab), QString());
    }

    // The rail follows the full reconciliation: its arrival and its reports
    // of change tell the badges to refresh.
    void fullReviewChangesRefreshTheRail()
    {
        // Created before the badges, so that their throttle runs on this clock from the start.
        ManualClock clock;
        TabBadges badges("p1");
        QSignalSpy changed(&badges, &TabBadges::changed);
        ReviewsAt *reviews = fullReview("p1", "эпик 1");
        // Installing the port counts as a change of its own, before the port has emitted anything.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(badges.badgeFor(ProjectTabId::Chats).workText, QString("полная сверка кода, эпик 1"));
        // Lets the throttle window run out. Otherwise the next change would be held back for the
        // trailing signal and the count would still be 1.
        clock.advance(1s);
        // The signal carries no data: the badges read the port again, so the state has to change
        // before the emit.
        reviews->progress.running = false;
        Q_EMIT reviews->changed();
        QCOMPARE(changed.size(), 2);
        QCOMPARE(badges.badgeFor(ProjectTabId::Chats).workText, QString());
    }

    // The running bar is indeterminate: it moves while the work goes on and
    // the button is shown, and stands still otherwise.
    void runningBarMoves()
    {
        ManualClock clock;
        RailButton button(ProjectTabId::Chats);
        // Gives the button its natural size without a layout, so that the bar has a real area to
        // grab later.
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
        // The phase is driven by the clock, so this step moves the bar without any real waiting.
        clock.advance(400ms);
        const qreal later = button.barPhase();
        QVERIFY(later != start);
        // The moving part is drawn where the phase puts it.
        const QImage first = button.grab().toImage().copy(button.barRect());
        // Pixels are compared as well as the phase, since a phase that moves without a repaint
        // would leave the bar frozen on screen.
        clock.advance(200ms);
        const QImage second = button.grab().toImage().copy(button.barRect());
        QVERIFY(first != second);
        button.hide();
        QVERIFY(!button.barRunning());
        // Shown again first, so that it is the empty badge that stops the bar below and not the
        // button being hidden.
        button.show();
        button.setBadge(TabBadge{});
        QVERIFY(!button.barRunning());
        const qreal stopped = button.barPhase();
        clock.advance(400ms);
        // Time goes on but the phase does not: a stopped bar must not keep moving unseen.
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
        // Each advance in this test closes the window opened by the signal before it, so the next
        // event passes at once and raises the count by exactly one.
        clock.advance(1000ms);
        Q_EMIT engine->changed();
        QCOMPARE(changed.count(), 2);
        clock.advance(1000ms);
        ScriptedVoice::install();
        QCOMPARE(changed.count(), 3);
        clock.advance(1000ms);
        // Two events at the same clock time: the install fires at once as number 4, and the change
        // waits for the trailing signal, number 5.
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
        // Ten pokes with the clock standing still: the first fires, and the other nine are folded
        // into one signal.
        for (int i = 0; i < 10; ++i)
            signal.poke();
        QCOMPARE(fired.count(), 1); // the first passes at once
        // One millisecond short of the window, to pin the edge: nothing at 249, the trailing
        // signal at 250.
        clock.advance(249ms);
        QCOMPARE(fired.count(), 1);
        clock.advance(1ms);
        QCOMPARE(fired.count(), 2); // one trailing for the rest
        // The trailing signal does not call for another; without new pokes the count stays at 2.
        clock.advance(1000ms);
        QCOMPARE(fired.count(), 2);
        signal.poke(); // quiet again: passes at once
        QCOMPARE(fired.count(), 3);
    }

    void railFollowsActivity()
    {
        StandInService service;
        QVERIFY(service.start());
        // Opening the screen sends requests of its own; the wildcard answers any of them under
        // /api with an empty object.
        service.answer("*", "/api/*", 200, QJsonObject{});
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "t", "d"});
        {
            ManualClock clock;
            // Attached before the screen is built, so that a change caused by the opening cannot
            // be missed. The wait below runs on real time, not on the manual clock.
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
            // Starts counting only now, so redraws caused by the opening stay out of the numbers
            // below.
            QSignalSpy redrawn(&screen, &ProjectScreen::railRedrawn);
            // Both counts are in place before the first emit, because the first redraw already
            // reads them: 1 notice + 2 agent messages = 3.
            _notices->unreadByTab["Чаты"] = 1;
            _coding->unreadCount = 2;
            for (int i = 0; i < 20; ++i)
                Q_EMIT _notices->changed();
            // The clock has not moved since the burst, so this is the work of the first signal
            // alone; the other 19 are still held back.
            QCOMPARE(chats->property("badge").toString(), QString("3"));
            QCOMPARE(redrawn.count(), 1);
            clock.advance(250ms);
            QCOMPARE(redrawn.count(), 2); // a burst costs the first and one trailing redraw
            clock.advance(1000ms);
            QCOMPARE(redrawn.count(), 2);
            // Setting the fake's field tells nobody; the hook has to announce the change. The last
            // window is long over, so the rail updates at once and no advance is needed.
            _sync->running = true;
            ProjectHooks::folderSync().notifyChanged();
            auto *files = screen.findChild<RailButton *>("project.tab.files");
            QCOMPARE(files->toolTip(), QString("синхронизация папки с сервером"));
            QCOMPARE(files->property("workText").toString(), QString("синхронизация папки с сервером"));
        }
        // The inner block has ended, so the screen and its clock are already destroyed when the
        // sockets are closed. The endpoint override is dropped last, while the service is still
        // alive.
        ProjectSockets::closeAll();
        RequestPath::setEndpointOverride(std::nullopt);
    }
};

QTEST_MAIN(TstTabBadges)
#include "tst_tab_badges.moc"
