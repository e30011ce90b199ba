// Who may save a build's result on this machine, whether the service still
// waits for a result saved after a git denial, and the outcome of a plan
// attempt once the plan step is over.
#include "core/app_settings.h"
#include "core/test_resets.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_delivery.h"
#include "services/express_common/express_build_errors.h"
#include "support/await.h"
#include "support/express_build_probe.h"
#include "support/express_stand_in.h"
#include "support/test_settings.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using ExpressStandIn::shop;

// Names both a lock file and a denial, so gitDenial() gives a key that is not empty: "5/" followed
// by the hash of the note. The same object serves as the service's "build" status and as the
// denial saved on this machine.
const QJsonObject kDenied{
    {"state", "blocked"}, {"tick", 5}, {"note", "fatal: Unable to create '.git/index.lock': Permission denied"}};

} // namespace

// Compares two views of one build: the version record as the service would give it, from record(),
// and the delivery state on this machine, written by init(). They agree at the start, and a test
// then changes one side. No service or manual clock is needed, because the records are handed over
// directly.
class TestExpressResultOwner : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<TempSettings> _settings;
    ExpressBuild *_build = nullptr;

    QString folder() const { return _dir.path() + QStringLiteral("/shop"); }
    ExpressDelivery delivery() const { return ExpressDelivery(folder(), 3); }
    // The device id is read at call time, so the record matches the id that init() wrote to the
    // delivery state.
    QJsonObject record() const
    {
        return {{"number", 3},
                {"state", "building"},
                {"revision", "rev-1"},
                {"attempt_id", "att-1"},
                {"device_id", AppSettings::instance()->deviceId()},
                {"owner_id", "u1"},
                {"build", kDenied}};
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        TestResets::resetAll();
        _settings = std::make_unique<TempSettings>(QVariantMap{{"user_id", "u1"}, {"user_email", "anna@example.com"}});
        QDir(folder()).removeRecursively();
        QVERIFY(QDir().mkpath(folder()));
        awaitTask(AppSettings::instance()->setSyncDir(QStringLiteral("p1"), folder()));
        _build = ExpressBuild::of(shop());
        ExpressBuildProbe::number(*_build) = 3;
        delivery().update({{"phase", "building"},
                           {"revision", "rev-1"},
                           {"attempt_id", "att-1"},
                           {"device_id", AppSettings::instance()->deviceId()}});
    }

    void cleanup()
    {
        TestResets::resetAll();
        _settings.reset();
    }

    void owner_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("message");
        const QString refresh = QStringLiteral("Обновите проект и откройте рабочую папку на машине исполнителя.");
        // An empty key changes nothing in the record, so this row shows that the unchanged record
        // passes without an exception.
        QTest::newRow("this machine owns it") << QString() << QJsonValue() << QString();
        QTest::newRow("another machine") << "device_id" << QJsonValue("другая") << refresh;
        QTest::newRow("another user") << "owner_id" << QJsonValue("u2") << refresh;
        QTest::newRow("another revision") << "revision" << QJsonValue("rev-2") << refresh;
        QTest::newRow("another attempt") << "attempt_id" << QJsonValue("att-2") << refresh;
        QTest::newRow("another version") << "number" << QJsonValue(4) << refresh;
        QTest::newRow("not building") << "state" << QJsonValue("ready") << refresh;
        // "applying" is no field of the record. owner() takes it as a sign to set the build's own
        // flag, which is refused with a different text: waiting helps here, while the other rows
        // need a refresh.
        QTest::newRow("a change being applied")
            << "applying" << QJsonValue(true)
            << QStringLiteral("Дождитесь завершения текущего хода и повторите сохранение.");
    }

    void owner()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, message);
        QJsonObject r = record();
        if (key == "applying")
            ExpressBuildProbe::applyingChange(*_build) = true;
        else if (!key.isEmpty())
            r.insert(key, value);
        QString failure;
        try {
            // Refusal is reported by an exception and success by a plain return. An empty failure
            // text therefore stands for "may save".
            _build->checkResultOwner(r);
        } catch (const ExpressBuildException &e) {
            failure = e.message();
        }
        QCOMPARE(failure, message);
    }

    void pendingGitResult()
    {
        // A denial this machine has not saved a result for yet.
        QVERIFY(_build->gitResultPending(record()));
        // Stores the key of the denial whose result was saved. The record still carries the same
        // tick and note, so its key is equal and nothing is pending any more.
        delivery().update({{"saved_git_denial", ExpressBuild::gitDenial(kDenied)}});
        QVERIFY(!_build->gitResultPending(record()));
        // Another attempt's denial is pending whatever this machine saved.
        QJsonObject other = record();
        other.insert("attempt_id", "att-9");
        // The saved key counts for the attempt it was saved in. With att-9 in the record the same
        // denial is pending again although the key has not changed.
        QVERIFY(_build->gitResultPending(other));
        // No denial, or not building: nothing pending.
        QJsonObject clean = record();
        clean.insert("build", QJsonObject{{"state", "building"}, {"note", "всё хорошо"}});
        QVERIFY(!_build->gitResultPending(clean));
        // Made from the record that was just pending, so the state "ready" is the one difference
        // that turns the answer to false.
        QJsonObject ready = other;
        ready.insert("state", "ready");
        QVERIFY(!_build->gitResultPending(ready));
    }

    void planAttempt_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("changeRevision");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("reason");
        QTest::newRow("launched: succeeded") << "building" << false << "succeeded"
                                             << "";
        QTest::newRow("nothing to approve: failed") << "planning" << false << "failed"
                                                    << "plan_failed";
        QTest::newRow("revision changed meanwhile: interrupted") << "building" << true << "interrupted"
                                                                 << "";
    }

    void planAttempt()
    {
        QFETCH(QString, phase);
        QFETCH(bool, changeRevision);
        QFETCH(QString, outcome);
        QFETCH(QString, reason);
        delivery().update({{"phase", phase}});
        ExpressActions *actions = ExpressActions::instance();
        // An open card whose fate depends on the outcome: a successful attempt closes it, a failed
        // or interrupted one leaves it for the user.
        actions->report(shop(), QStringLiteral("stage/build"), QStringLiteral("Повторить"), QStringLiteral("x"),
                        QStringLiteral("y"), 3);
        const auto id
            = actions->beginAttempt(QStringLiteral("p1"), 3, QStringLiteral("prepare_plan"), QStringLiteral("plan"));
        QVERIFY(id);
        // The agent still writes the plan: nothing is decided yet.
        ExpressBuildProbe::planning(*_build) = true;
        // Called while the plan is still being written, so the outcome stays "started". The build
        // remembers the attempt and settles it at a later notification, once planning has ended.
        _build->recordPlanResult(id, 3);
        QCOMPARE(actions->attempt(*id).value("outcome").toString(), QStringLiteral("started"));
        if (changeRevision)
            delivery().update({{"revision", "rev-2"}});
        ExpressBuildProbe::planning(*_build) = false;
        // Settles the attempt by the state found now: phase "building" means succeeded, "planning"
        // means failed with plan_failed, and a revision other than the one at the start means
        // interrupted, even though the phase is "building" in that row.
        _build->notifyListeners();
        const QJsonObject attempt = actions->attempt(*id);
        QCOMPARE(attempt.value("outcome").toString(), outcome);
        QCOMPARE(attempt.value("reason").toString(), reason);
        QCOMPARE(attempt.value("stage").toString(), QStringLiteral("plan"));
        QCOMPARE(actions->pending(QStringLiteral("p1"), QStringLiteral("stage/build")), outcome != "succeeded");
        // Once settled it stays so.
        _build->notifyListeners();
        QCOMPARE(actions->attempt(*id).value("outcome").toString(), outcome);
        // Without an attempt id there is nothing to record; the call has to return quietly.
        _build->recordPlanResult(std::nullopt, 3);
    }
};

QTEST_GUILESS_MAIN(TestExpressResultOwner)
#include "tst_express_result_owner.moc"
