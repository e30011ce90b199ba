/*
 * Checks how ProjectActivity turns registered probes into one status text per project, and how it
 * merges change signals. Tests set probes on the shared instance and ask workingFor() or liveFor()
 * with a project id; the first source in a fixed order that reports something decides the text.
 * Signals hooked up with listenTo() lead to one changed() per turn of the event loop. As the
 * instance is shared, init() resets it before each test and data row.
 */
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "core/project_activity.h"
#include "core/test_resets.h"

namespace {
// Runs everything queued for the end of this turn of the event loop.
void endOfTurn()
{
    // Delivers events already posted, then lets the loop handle whatever else is pending, without
    // waiting for new work.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}
} // namespace

// Offers one signal without arguments and one with, as listenTo() has to accept both.
class Source : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void changed();
    void countChanged(int);
};

class TestProjectActivity : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }

    void workingForTakesTheFirstRunningWork_data()
    {
        // The columns stand in order of precedence. Going down the rows the current winner is
        // switched off, so the next source in line has to supply the text.
        QTest::addColumn<QString>("coding");
        QTest::addColumn<bool>("prototype");
        QTest::addColumn<bool>("design");
        QTest::addColumn<QString>("promo");
        QTest::addColumn<QString>("wizard");
        QTest::addColumn<QString>("expected");
        QTest::newRow("coding over prototype") << "пишет тесты" << true << true << ""
                                               << ""
                                               << "Кодинг: пишет тесты";
        QTest::newRow("prototype") << "" << true << true << "ролик"
                                   << "Смета"
                                   << "Собирается прототип";
        QTest::newRow("design") << "" << false << true << "ролик"
                                << ""
                                << "Верстаются макеты";
        QTest::newRow("promo") << "" << false << false << "ролик"
                               << "Смета"
                               << "Промо: ролик";
        QTest::newRow("wizard") << "" << false << false << ""
                                << "Смета, ТЗ"
                                << "ИИ-мастер: Смета, ТЗ";
        QTest::newRow("nothing") << "" << false << false << ""
                                 << ""
                                 << "";
    }
    void workingForTakesTheFirstRunningWork()
    {
        QFETCH(QString, coding);
        QFETCH(bool, prototype);
        QFETCH(bool, design);
        QFETCH(QString, promo);
        QFETCH(QString, wizard);
        QFETCH(QString, expected);
        auto *activity = ProjectActivity::instance();
        using S = ProjectActivity::Status;
        using F = ProjectActivity::Flag;
        // Work runs for project "p" only.
        auto text = [](QString value) { return [value](const QString &id) { return id == "p" ? value : QString(); }; };
        // Like the text helper, this returns a probe holding its own copy of the value, so the
        // probe stays valid after the helper returns.
        auto flag = [](bool value) { return [value](const QString &id) { return id == "p" && value; }; };
        // A status probe supplies text, and an empty one means nothing is running; a flag probe
        // answers yes or no, and the wording comes from ProjectActivity.
        activity->setStatusProbe(S::Coding, text(coding));
        activity->setFlagProbe(F::PrototypeBuild, flag(prototype));
        activity->setFlagProbe(F::DesignBuild, flag(design));
        activity->setStatusProbe(S::Promo, text(promo));
        activity->setStatusProbe(S::Wizard, text(wizard));
        QCOMPARE(activity->workingFor("p"), expected);
        // The same probes are asked with another id and report nothing, which shows that the id is
        // passed on to them.
        QCOMPARE(activity->workingFor("other"), QString());
    }

    void liveForNamesTheCallFirst_data()
    {
        QTest::addColumn<bool>("conference");
        QTest::addColumn<bool>("room");
        QTest::addColumn<bool>("interview");
        QTest::addColumn<QString>("expected");
        // The interview flag is also set here and in the next row, so these rows prove that a
        // conference comes before an interview.
        QTest::newRow("peer conference") << true << false << true << "Идёт конференция";
        QTest::newRow("relayed room") << false << true << true << "Идёт конференция";
        QTest::newRow("interview") << false << false << true << "Идёт интервью";
        QTest::newRow("nothing") << false << false << false << "";
    }
    void liveForNamesTheCallFirst()
    {
        QFETCH(bool, conference);
        QFETCH(bool, room);
        QFETCH(bool, interview);
        QFETCH(QString, expected);
        auto *activity = ProjectActivity::instance();
        using F = ProjectActivity::Flag;
        activity->setFlagProbe(F::Conference, [conference](const QString &) { return conference; });
        activity->setFlagProbe(F::ConferenceRoom, [room](const QString &) { return room; });
        activity->setFlagProbe(F::InterviewRecording, [interview](const QString &) { return interview; });
        QCOMPARE(activity->liveFor("p"), expected);
    }

    void noProbesMeansNothingRuns()
    {
        // With no probe set, a query must give an empty string and not fail.
        QCOMPARE(ProjectActivity::instance()->workingFor("p"), QString());
        QCOMPARE(ProjectActivity::instance()->liveFor("p"), QString());
    }

    void aFailingProbeCountsAsNothing()
    {
        auto *activity = ProjectActivity::instance();
        // The throwing probe is first in order. It must be skipped, not end the query, so that the
        // design flag further down still gives the text.
        activity->setStatusProbe(ProjectActivity::Status::Coding,
                                 [](const QString &) -> QString { throw std::runtime_error("gone"); });
        activity->setFlagProbe(ProjectActivity::Flag::DesignBuild, [](const QString &) { return true; });
        QCOMPARE(activity->workingFor("p"), QStringLiteral("Верстаются макеты"));
    }

    void aBurstOfChangesNotifiesOnce()
    {
        auto *activity = ProjectActivity::instance();
        Source a, b;
        activity->listenTo(&a, &Source::changed);
        activity->listenTo(&b, &Source::countChanged);
        // Clears anything that hooking up the sources may have queued, so the spy starts from a
        // quiet state.
        endOfTurn();
        QSignalSpy spy(activity, &ProjectActivity::changed);
        // Ten signals from two sources within a single turn.
        for (int i = 0; i < 5; ++i) {
            Q_EMIT a.changed();
            Q_EMIT b.countChanged(i);
        }
        // Nothing is sent while the signals are being raised; the notification waits for the end
        // of the turn.
        QCOMPARE(spy.count(), 0);
        endOfTurn();
        QCOMPARE(spy.count(), 1);
        // A signal after the first notification must schedule another one. If the pending state
        // were not cleared, the count would stay at 1.
        Q_EMIT a.changed();
        endOfTurn();
        QCOMPARE(spy.count(), 2);
    }
};

QTEST_GUILESS_MAIN(TestProjectActivity)
#include "tst_project_activity.moc"
