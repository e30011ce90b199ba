// The project activity, the folder move's busy check and the close-tab
// texts answered by the ports of the prototype engine, voice and
// interviews; each port's change is announced as the activity's change.
#include "core/exit_guard.h"
#include "core/project_activity.h"
#include "core/project_paths.h"
#include "core/test_resets.h"
#include "services/ports/activity_links.h"
#include "support/await.h"
#include "support/scripted_ports.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

// The slots share process-wide objects: the activity, the exit guard and whatever ports are
// installed. A test therefore relies on init() for a reset state with the links in place and then
// installs just the scripted ports it needs.
class TestActivityLinks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Test mode redirects the standard locations, so nothing here reads or writes the user's own
    // data folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // The reset has to come before the install; the other way round the links would be set up
        // first and then be subject to the reset.
        TestResets::resetAll();
        ActivityLinks::install();
    }
    void cleanup() { TestResets::resetAll(); }

    // The first column names the port to script, and the other three are the answers expected for
    // project p1. An empty name installs no port, so that row shows what the links answer on their
    // own.
    void answersOfThePorts_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("working");
        QTest::addColumn<QString>("live");
        QTest::addColumn<bool>("busy");
        QTest::newRow("nothing installed") << ""
                                           << ""
                                           << "" << false;
        // The engine also reports the detail "экраны" for this row, yet the expected text is the
        // plain "Собирается прототип": the detail of a prototype build is not shown.
        QTest::newRow("prototype build") << "prototype"
                                         << "Собирается прототип"
                                         << "" << true;
        QTest::newRow("design build") << "design"
                                      << "Верстаются макеты"
                                      << "" << true;
        // Promo work is shown with its detail after "Промо: ", but it does not hold up the folder
        // move, so busy stays false although there is a working text.
        QTest::newRow("promo") << "promo"
                               << "Промо: видео: монтаж"
                               << "" << false;
        QTest::newRow("conference") << "conference"
                                    << ""
                                    << "Идёт конференция" << false;
        QTest::newRow("interview recording") << "interview"
                                             << ""
                                             << "Идёт интервью" << false;
    }
    void answersOfThePorts()
    {
        QFETCH(QString, running);
        QFETCH(QString, working);
        QFETCH(QString, live);
        QFETCH(bool, busy);
        // Answers yes for p1 alone. The p2 checks at the end would fail if a link dropped the
        // project id or passed on a fixed one.
        const auto only = [](const QString &id) { return id == QLatin1String("p1"); };
        if (running == QLatin1String("prototype"))
            ScriptedPrototypeEngine::install()->prototype = [only](const QString &id) {
                return WorkState{only(id), QStringLiteral("экраны")};
            };
        if (running == QLatin1String("design"))
            ScriptedPrototypeEngine::install()->design = [only](const QString &id) { return WorkState{only(id), {}}; };
        if (running == QLatin1String("promo"))
            ScriptedPrototypeEngine::install()->promo = [only](const QString &id) {
                // The flag is false even for p1, so the non-empty text alone has to be enough for
                // promo work to be shown.
                return WorkState{false, only(id) ? QStringLiteral("видео: монтаж") : QString()};
            };
        if (running == QLatin1String("conference"))
            ScriptedVoice::install()->conference = only;
        if (running == QLatin1String("interview"))
            ScriptedInterviews::install()->recordingOf = only;

        ProjectActivity *activity = ProjectActivity::instance();
        QCOMPARE(activity->workingFor("p1"), working);
        QCOMPARE(activity->liveFor("p1"), live);
        QCOMPARE(ProjectPaths::busy("p1"), busy);
        // The same ports are asked about another project and must report nothing, whichever row is
        // running.
        QCOMPARE(activity->workingFor("p2"), QString());
        QCOMPARE(activity->liveFor("p2"), QString());
        QVERIFY(!ProjectPaths::busy("p2"));
    }

    // A port that comes, reports and goes is the activity's change each time.
    void portChangesAreActivityChanges()
    {
        ProjectActivity *activity = ProjectActivity::instance();
        // QSignalSpy::wait() counts only signals that arrive while it waits. Each step below
        // therefore needs the change to be announced from the event loop; one emitted directly
        // inside install() or the engine's signal would come too early and the wait would time
        // out.
        QSignalSpy changed(activity, &ProjectActivity::changed);
        QVERIFY(changed.wait(1000)); // the links' own probes
        changed.clear();
        ScriptedPrototypeEngine *engine = ScriptedPrototypeEngine::install();
        QVERIFY(changed.wait(1000));
        changed.clear();
        Q_EMIT engine->changed();
        QVERIFY(changed.wait(1000));
        changed.clear();
        ScriptedVoice::install();
        QVERIFY(changed.wait(1000));
        changed.clear();
        // One wait follows both the removal and the install, so a single announcement for the pair
        // is enough here.
        Ports::remove<Interviews>();
        ScriptedInterviews::install();
        QVERIFY(changed.wait(1000));
    }

    // The quit question lists the ports' work in its slots' order and the
    // stop steps stop the engine's builds, kind by kind.
    void quittingAsksThePorts()
    {
        ExitGuard *guard = ExitGuard::instance();
        // Before a port is installed the guard has nothing to list, and stopAll() must still run
        // to its end.
        QCOMPARE(guard->activeWork(), QStringList());
        awaitTask(guard->stopAll());
        ScriptedPrototypeEngine *engine = ScriptedPrototypeEngine::install();
        // Designs answers with two entries, which checks that one kind of build can add several
        // lines to the question.
        engine->working = [](PrototypeEngine::Builds builds) {
            switch (builds) {
            case PrototypeEngine::Builds::Mockups:
                return QStringList{"Прототип «Магазин»"};
            case PrototypeEngine::Builds::Designs:
                return QStringList{"Макеты «Магазин»", "Макеты «Склад»"};
            case PrototypeEngine::Builds::Promo:
                return QStringList{"Промо «Магазин»"};
            }
            // Reached only for a value that no case above names.
            return QStringList();
        };
        ScriptedVoice *voice = ScriptedVoice::install();
        voice->recorder = voice->joined = voice->queue = true;
        // The order is fixed by the guard: the engine's three kinds first, then the recording, the
        // conference and the transcription queue.
        QCOMPARE(guard->activeWork(),
                 (QStringList{"Прототип «Магазин»", "Макеты «Магазин»", "Макеты «Склад»", "Промо «Магазин»",
                              "Запись интервью — она оборвётся на этом месте", "Конференция — вы из неё выйдете",
                              "Расшифровка записей"}));
        // The list has to be asked for anew on each call, so leaving the conference drops its line
        // at once.
        voice->joined = false;
        QVERIFY(!guard->activeWork().contains("Конференция — вы из неё выйдете"));
        awaitTask(guard->stopAll());
        // Each kind is stopped exactly once. The earlier stopAll() ran before this engine was
        // installed and leaves no trace in its list.
        QCOMPARE(engine->stopped,
                 (QList<PrototypeEngine::Builds>{PrototypeEngine::Builds::Mockups, PrototypeEngine::Builds::Designs,
                                                 PrototypeEngine::Builds::Promo}));
    }

    // Installing the links again replaces them: one busy check, not two.
    void installingAgainReplacesTheLinks()
    {
        // init() has already installed the links once, so this is the second time.
        ActivityLinks::install();
        int asked = 0;
        // Counts the questions and answers no, because a yes could end the search before a second
        // check had its turn.
        ScriptedPrototypeEngine::install()->prototype = [&asked](const QString &) {
            ++asked;
            return WorkState{false, {}};
        };
        QVERIFY(!ProjectPaths::busy("p1"));
        // A check left over from the first install would ask the engine too and make this 2.
        QCOMPARE(asked, 1);
    }
};

// The moc include that follows is needed because a class with Q_OBJECT is declared in this .cpp.
QTEST_MAIN(TestActivityLinks)
#include "tst_activity_links.moc"
