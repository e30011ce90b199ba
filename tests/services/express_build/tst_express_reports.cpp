// test-kind: end-to-end
// Delivery of a build's report queue to the loopback stand-in service on
// the manual clock: reports kept while the service is down reach it in
// order once it is back (also through a new build object), a 409 or 403
// stops the build with its card and no retry, other failures retry every
// 15 s, a waiting launch acknowledgement is confirmed before the flush, a
// refused build result becomes a blocked status, and the git lock denial
// of a status.
#include "core/app_settings.h"
#include "core/clock.h"
#include "core/test_resets.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_delivery.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"
#include "services/ports/settings_notices.h"
#include "services/project_events/project_hooks.h"
#include "support/await.h"
#include "support/express_build_probe.h"
#include "support/express_stand_in.h"
#include "support/install_port.h"
#include "support/manual_clock.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

using ExpressStandIn::shop;

// Stands in for the notices port so that a test can read what the program announced. post() stores
// the notices in the order they come; the other calls do nothing or answer 0, so unread counts
// cannot influence a run.
class RecordedNotices : public SettingsNotices
{
public:
    QList<ProjectNotice> posted;
    void post(const ProjectNotice &notice) override { posted.append(notice); }
    void setTab(const QString &, const QString &, const QString &) override {}
    void refreshServerNotices() override {}
    int unreadOnTab(const QString &, const QString &) const override { return 0; }
    int unreadOnSection(const QString &, const QString &) const override { return 0; }
};

// A file that cannot be opened reads as a null string, so a contains() check on it fails as an
// ordinary test result.
QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

// A test starts in the middle of a build: version 3 of project p1, attempt att-1, already running.
// It queues reports through delivery(), lets retryReports() flush them, and then compares what the
// service received, which queue files are left on disk, the build's message and running flag, and
// the open cards or notices.
class TestExpressReports : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<ManualClock> _clock;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    RecordedNotices *_notices = nullptr;
    // Not owned here. After ExpressBuild::resetForTests() this pointer belongs to the old object,
    // so a test that calls it takes a new one from newBuild() before going on.
    ExpressBuild *_build = nullptr;

    QString folder() const { return _dir.path() + QStringLiteral("/shop"); }
    // Makes a fresh object per call over the same folder and version. What the build wrote is
    // therefore read back from disk and not from an object the test kept, and an attempt_id
    // changed by update() holds for the next call.
    ExpressDelivery delivery() const { return ExpressDelivery(folder(), 3); }
    QString statusPath() const { return ExpressStandIn::statusPath(QStringLiteral("p1"), 3); }
    // Unwraps the "status" part of the bodies posted to the status path. Refused requests count
    // too: after one 409 the list has one entry, which is how refusals() tells a retry from
    // silence.
    QList<QJsonObject> sentStatuses() const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &body : ExpressStandIn::bodies(*_service, statusPath()))
            out.append(body.value("status").toObject());
        return out;
    }
    // Sets the number and the running flag through the probe, which puts the build into version 3
    // without a launch. Both belong to the object, so a build made after a reset needs them again.
    ExpressBuild *newBuild()
    {
        ExpressBuild *build = ExpressBuild::of(shop());
        ExpressBuildProbe::number(*build) = 3;
        ExpressBuildProbe::running(*build) = true;
        return build;
    }
    bool cardOpen(const QString &source) { return ExpressActions::instance()->pending(QStringLiteral("p1"), source); }
    QJsonObject card(const QString &source) { return ExpressActions::instance()->card(QStringLiteral("p1"), source); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        TestResets::resetAll();
        _clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 12, 19), QTime(12, 0), Qt::UTC));
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // The wildcard accepts whatever is posted under the projects. Tests that need a failure
        // give the exact status path its own answer, which takes precedence over this one.
        _service->answer("POST", QStringLiteral("/api/projects/*"), 200, QJsonObject{});
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "tok"},
                                                               {"user_email", "anna@example.com"},
                                                               {"user_id", "u1"},
                                                               {"user_name", "Анна"}});
        // The temporary directory lives as long as the test object, so without this the queue and
        // state files of the previous test would still be there and shift the sequence numbers.
        QDir(folder()).removeRecursively();
        QVERIFY(QDir().mkpath(folder()));
        awaitTask(AppSettings::instance()->setSyncDir(QStringLiteral("p1"), folder()));
        // The queue counts on from seq 0: the first enqueue() gets 1 and the second gets 2, both
        // in the report body and in the queue file's name. The attempt_id chooses which attempt's
        // queue is used.
        delivery().update({{"phase", "building"},
                           {"revision", "rev-1"},
                           {"attempt_id", "att-1"},
                           {"device_id", AppSettings::instance()->deviceId()},
                           {"seq", 0}});
        _build = newBuild();
        _notices = installPort<SettingsNotices, RecordedNotices>();
    }

    // Program state is reset while the settings, the service and the clock still exist, because
    // the objects being reset may use them. Those three then go in the reverse order of their
    // creation.
    void cleanup()
    {
        Ports::remove<SettingsNotices>();
        _notices = nullptr;
        TestResets::resetAll();
        _settings.reset();
        _service.reset();
        _clock.reset();
    }

    void queuedReportsReachTheServiceInOrderOnceItIsBack()
    {
        _service->stop();
        delivery().enqueue({{"state", "building"}, {"current", "1"}, {"commit_sha", "a1"}}, {});
        delivery().enqueue({{"state", "building"}, {"current", "2"}, {"commit_sha", "a2"}}, {});
        awaitTask(_build->retryReports());
        // Only the beginning is compared, since the rest is the text of the connection failure.
        // With an answer from the service the rest is its "detail", as the next test shows.
        QVERIFY2(_build->message().startsWith(QStringLiteral("Отчёт ожидает доставки: ")),
                 qPrintable(_build->message()));
        QCOMPARE(delivery().pending().size(), 2);
        QVERIFY(_build->reports().retryTimer() && _build->reports().retryTimer()->isActive());
        QVERIFY(!cardOpen(QStringLiteral("sync/report")));

        // The program restarts: a new build object finds the queue on disk.
        ExpressBuild::resetForTests();
        _build = newBuild();
        // The settings still hold the URL taken in init(), so the service has to come back at the
        // same address for the new build to find it.
        QVERIFY(_service->restart());
        awaitTask(_build->retryReports());
        const QList<QJsonObject> sent = sentStatuses();
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0).value("current").toString(), QStringLiteral("1"));
        QCOMPARE(sent.at(0).value("seq").toInt(), 1);
        QCOMPARE(sent.at(0).value("attempt_id").toString(), QStringLiteral("att-1"));
        QCOMPARE(sent.at(1).value("current").toString(), QStringLiteral("2"));
        QCOMPARE(sent.at(1).value("seq").toInt(), 2);
        QVERIFY(delivery().pending().isEmpty());
        // Nothing waits: no retry is due.
        QVERIFY(!_build->reports().retryTimer() || !_build->reports().retryTimer()->isActive());
    }

    void aFailureOnTheSecondReportKeepsOnlyTheSecond()
    {
        // The two answers are used up in order: report 1 gets 200 and leaves the queue at once,
        // report 2 gets 500 and stays. A report is thus removed on its own success and not when
        // the whole flush ends.
        _service->answerSequence(
            "POST", statusPath(),
            {StandInAnswer::json(200, QJsonObject{}), StandInAnswer::json(500, QJsonObject{{"detail", "Сбой"}})});
        delivery().enqueue({{"state", "building"}, {"current", "1"}}, {});
        delivery().enqueue({{"state", "building"}, {"current", "2"}}, {});
        awaitTask(_build->retryReports());
        const QStringList left = delivery().pending();
        QCOMPARE(left.size(), 1);
        // The file is named after seq, padded with zeros, so sorting by name is sorting by
        // sequence: without padding, 10 would come before 2.
        QCOMPARE(QFileInfo(left.first()).fileName(), QStringLiteral("0000000000000002.json"));
        QCOMPARE(_build->message(), QStringLiteral("Отчёт ожидает доставки: Сбой"));

        // The 15 s retry on the clock sends it.
        _service->answer("POST", statusPath(), 200, QJsonObject{});
        _clock->advance(15s);
        // Advancing the clock only fires the timer. The request and its answer still travel
        // through the event loop, hence the polling check.
        QTRY_VERIFY(delivery().pending().isEmpty());
        QCOMPARE(sentStatuses().last().value("current").toString(), QStringLiteral("2"));
    }

    // The three rows share one detail text, so the different outcomes can come from nothing but
    // the HTTP status.
    void refusals_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<bool>("stops");
        QTest::newRow("409 stops at the turn boundary") << 409 << true;
        QTest::newRow("403 stops at the turn boundary") << 403 << true;
        QTest::newRow("503 waits and retries") << 503 << false;
    }

    void refusals()
    {
        QFETCH(int, httpStatus);
        QFETCH(bool, stops);
        _service->answer("POST", statusPath(), httpStatus, QJsonObject{{"detail", "Исполнитель сменился"}});
        delivery().enqueue({{"state", "building"}, {"current", "1"}}, {});
        awaitTask(_build->retryReports());
        // The refused report stays in the queue in both cases. Stopping the build ends the
        // attempts to send it but does not throw it away.
        QCOMPARE(delivery().pending().size(), 1);
        if (stops) {
            QCOMPARE(_build->message(),
                     QStringLiteral("Сборка остановлена на границе хода. Сверьте редакцию и исполнителя: Исполнитель "
                                    "сменился"));
            QVERIFY(!_build->running());
            QVERIFY(cardOpen(QStringLiteral("sync/report")));
            QCOMPARE(card(QStringLiteral("sync/report")).value("title").toString(),
                     QStringLiteral("Проверьте исполнителя и редакцию"));
            QVERIFY(!_build->reports().retryTimer() || !_build->reports().retryTimer()->isActive());
            // No retry while the card is open, however long.
            _clock->advance(60s);
            // 60 s covers four periods of 15 s. Processing events gives a timer that did fire the
            // chance to start its request before the requests are counted.
            QCoreApplication::processEvents();
            QCOMPARE(sentStatuses().size(), 1);
        } else {
            QCOMPARE(_build->message(), QStringLiteral("Отчёт ожидает доставки: Исполнитель сменился"));
            QVERIFY(_build->running());
            QVERIFY(_build->reports().retryTimer() && _build->reports().retryTimer()->isActive());
            _clock->advance(15s);
            QTRY_COMPARE(sentStatuses().size(), 2);
        }
    }

    void launchAcknowledgementIsConfirmedBeforeTheFlush_data()
    {
        QTest::addColumn<QJsonValue>("ack");
        QTest::newRow("acknowledgement waiting") << QJsonValue(QJsonObject{{"chat_id", "c1"}, {"tick", 1}});
        QTest::newRow("no acknowledgement yet") << QJsonValue(QJsonValue::Null);
        // A damaged one can never be sent: it goes, and the approval makes a new one.
        QTest::newRow("not an object") << QJsonValue(QStringLiteral("c1"));
    }

    void launchAcknowledgementIsConfirmedBeforeTheFlush()
    {
        QFETCH(QJsonValue, ack);
        delivery().update({{"phase", "launching"}, {"launch_ack", ack}});
        delivery().enqueue({{"state", "building"}, {"current", "1"}}, {});
        awaitTask(_build->retryReports());
        const QString start = ExpressStandIn::operationPath(QStringLiteral("p1"), 3, QStringLiteral("start"));
        // Covers both rows without a usable acknowledgement. Nothing is sent, not even the queued
        // report, because a report may not overtake the launch it belongs to; the phase stays
        // "launching" and the retry stays armed. Null leaves the message empty, while a damaged
        // value is cleared and explained to the user.
        if (!ack.isObject()) {
            QVERIFY(_service->requests().isEmpty());
            QCOMPARE(delivery().pending().size(), 1);
            QCOMPARE(delivery().state().value("phase").toString(), QStringLiteral("launching"));
            QVERIFY(_build->reports().retryTimer() && _build->reports().retryTimer()->isActive());
            QVERIFY(delivery().state().value("launch_ack").isNull());
            QCOMPARE(_build->message(),
                     ack.isNull() ? QString()
                                  : QStringLiteral("Подтверждение запуска на этой машине повреждено. Утвердите план "
                                                   "ещё раз."));
            return;
        }
        const QList<RecordedRequest> requests = _service->requests();
        // One flush makes both requests, the confirmation at index 0 and the report at index 1.
        // Afterwards the phase is "building" and launch_ack is null, so a later flush has no
        // launch left to confirm.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).path, start);
        const QJsonObject confirm = requests.at(0).json().toObject();
        QCOMPARE(confirm.value("confirm_launch").toBool(), true);
        QCOMPARE(confirm.value("chat_id").toString(), QStringLiteral("c1"));
        QCOMPARE(requests.at(1).path, statusPath());
        const QJsonObject receipt = delivery().state();
        QCOMPARE(receipt.value("phase").toString(), QStringLiteral("building"));
        QVERIFY(receipt.value("launch_ack").isNull());
        QVERIFY(delivery().pending().isEmpty());
    }

    void refusedBuildResultBecomesABlockedStatus_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("reason");
        QTest::newRow("plain refusal") << QStringLiteral("Готово") << QStringLiteral("Нет отчёта в коммите");
        // The note names a lock file and a denial, so the reason gets a second line of advice
        // after the service's own detail.
        QTest::newRow("git lock denial")
            << QStringLiteral("fatal: Unable to create '.git/index.lock': Permission denied")
            << QStringLiteral("Нет отчёта в коммите\nGit отказал агенту в записи. В действиях сборки выберите "
                              "«Сохранить и синхронизировать».");
    }

    void refusedBuildResultBecomesABlockedStatus()
    {
        QFETCH(QString, note);
        QFETCH(QString, reason);
        // A 422 with this code is handled within the same flush: the "done" report is refused, a
        // "blocked" one replaces it and takes the second answer. That is why two statuses are
        // counted after a single retryReports().
        _service->answerSequence(
            "POST", statusPath(),
            {StandInAnswer::json(422, QJsonObject{{"detail", "Нет отчёта в коммите"}, {"code", "EXPRESS_INCOMPLETE"}}),
             StandInAnswer::json(200, QJsonObject{})});
        const QJsonObject done{{"state", "done"}, {"note", note}, {"tick", 7}, {"questions", QJsonArray{"x"}}};
        delivery().enqueue(done, QStringLiteral("# Отчёт"));
        awaitTask(_build->retryReports());

        const QList<QJsonObject> sent = sentStatuses();
        QCOMPARE(sent.size(), 2);
        const QJsonObject blocked = sent.at(1);
        QCOMPARE(blocked.value("state").toString(), QStringLiteral("blocked"));
        QCOMPARE(blocked.value("note").toString(), reason);
        // The reason takes over "note", so the agent's own text moves to "agent_note". gitDenial()
        // can still find the lock message there.
        QCOMPARE(blocked.value("agent_note").toString(), note);
        QCOMPARE(blocked.value("questions").toArray().size(), 0);
        QCOMPARE(ExpressStandIn::bodies(*_service, statusPath()).at(1).value("report_md").toString(),
                 QStringLiteral("# Отчёт"));
        QVERIFY(delivery().pending().isEmpty());

        // The refused status is kept whole next to the reason, so the delivery state still shows
        // that the agent had reported "done".
        const QJsonObject rejected = delivery().state().value("rejected_result").toObject();
        QCOMPARE(rejected.value("reason").toString(), reason);
        QCOMPARE(rejected.value("status").toObject().value("state").toString(), QStringLiteral("done"));
        QCOMPARE(_build->status().value("state").toString(), QStringLiteral("blocked"));
        const auto onDisk = ExpressFiles::readObjectOrNone(folder() + QStringLiteral("/.nolva/express/status.json"));
        QVERIFY(onDisk);
        QCOMPARE(onDisk->value("state").toString(), QStringLiteral("blocked"));
        QVERIFY(readText(ExpressPaths::path(folder(), QStringLiteral("answers.md")))
                    .contains(QStringLiteral("\n- Исправить результат сборки: ") + reason + u'\n'));
        QCOMPARE(_build->message(), reason);
        QVERIFY(!_build->running());
        QVERIFY(cardOpen(QStringLiteral("build/incomplete")));
        QCOMPARE(card(QStringLiteral("build/incomplete")).value("title").toString(),
                 QStringLiteral("Исправьте результат сборки"));
        // The refusal is not a delivered build: no "собран" notice.
        QVERIFY(_notices->posted.isEmpty());
    }

    void deliveredDoneStatusAnnouncesTheBuild()
    {
        // This card is opened beforehand so that its closing can be seen: delivering "done" clears
        // an earlier complaint about an incomplete result.
        ExpressActions::instance()->report(shop(), QStringLiteral("build/incomplete"), QStringLiteral("Продолжить"),
                                           QStringLiteral("x"), QStringLiteral("y"), 3);
        delivery().enqueue({{"state", "done"}}, QStringLiteral("# Отчёт"));
        awaitTask(_build->retryReports());
        QVERIFY(!cardOpen(QStringLiteral("build/incomplete")));
        QCOMPARE(_notices->posted.size(), 1);
        QCOMPARE(_notices->posted.first().title, QStringLiteral("Экспресс: код версии 3 собран"));
        QCOMPARE(_notices->posted.first().kind, QStringLiteral("coding"));
    }

    void brokenQueueFileStaysOnThisMachine()
    {
        delivery().enqueue({{"state", "building"}}, {});
        const QString file = delivery().pending().first();
        QFile broken(file);
        QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("{not json");
        broken.close();
        awaitTask(_build->retryReports());
        // An unreadable queue file gives a different message from a failed request. The file is
        // kept, nothing is posted, and the retry is armed all the same.
        QVERIFY2(_build->message().startsWith(QStringLiteral("Отчёт сохранён на этой машине. Доставка на платформу: ")),
                 qPrintable(_build->message()));
        QVERIFY(QFileInfo::exists(file));
        QVERIFY(sentStatuses().isEmpty());
        QVERIFY(_build->reports().retryTimer() && _build->reports().retryTimer()->isActive());
    }

    void anotherAttemptStopsTheOldFlush()
    {
        // The service answers slowly; a new attempt is installed meanwhile.
        _service->answer("POST", statusPath(), StandInAnswer::json(200, QJsonObject{}, 1000));
        delivery().enqueue({{"state", "building"}, {"current", "1"}}, {});
        delivery().enqueue({{"state", "building"}, {"current", "2"}}, {});
        // The spy exists before the flush starts, so the signal of the first request cannot be
        // missed.
        QSignalSpy received(_service.get(), &StandInService::requestReceived);
        auto run = _build->retryReports();
        QVERIFY(received.wait());
        delivery().update({{"attempt_id", "att-2"}});
        // Releases the delayed answer after the attempt has changed. The flush notices the change
        // when it resumes and leaves report 2 unsent.
        _clock->advance(1s);
        awaitTask(std::move(run));
        // The first was sent; the second stays in the old attempt's folder.
        QCOMPARE(sentStatuses().size(), 1);
        // Queues are separate per attempt: att-2 has none, and going back to att-1 finds the one
        // report that was left.
        QCOMPARE(ExpressDelivery(folder(), 3).pending().size(), 0);
        delivery().update({{"attempt_id", "att-1"}});
        QCOMPARE(delivery().pending().size(), 1);
    }

    void gitDenial_data()
    {
        QTest::addColumn<QJsonObject>("status");
        QTest::addColumn<QString>("expected");
        const QString note = QStringLiteral("Unable to create ORIG_HEAD.lock: Operation not permitted");
        QTest::newRow("none without a lock file")
            << QJsonObject{{"note", "Permission denied"}, {"tick", 3}} << QString();
        QTest::newRow("none without a denial") << QJsonObject{{"note", "index.lock exists"}, {"tick", 3}} << QString();
        // With an agent_note the key is built from that text alone and "note" is left out. The key
        // is the tick, a slash and the SHA-256 of the text.
        QTest::newRow("agent note, any case") << QJsonObject{{"agent_note", note}, {"note", "другое"}, {"tick", 3}}
                                              << QStringLiteral("3/") + ExpressFiles::sha256(note.toUtf8());
        QTest::newRow("no tick begins with a slash")
            << QJsonObject{{"note", "INDEX.LOCK: отказано в доступе"}}
            << QStringLiteral("/") + ExpressFiles::sha256(QStringLiteral("INDEX.LOCK: отказано в доступе").toUtf8());
        // Lock name and denial may stand in different fields: "error" and "checks" are joined with
        // a line break before the search, and the joined text is hashed. The tick may be a string,
        // here "t9".
        QTest::newRow("checks only: the joined text")
            << QJsonObject{{"error", "index.lock"}, {"checks", "access is denied"}, {"tick", "t9"}}
            << QStringLiteral("t9/") + ExpressFiles::sha256(QStringLiteral("index.lock\naccess is denied").toUtf8());
    }

    void gitDenial()
    {
        QFETCH(QJsonObject, status);
        QFETCH(QString, expected);
        QCOMPARE(ExpressBuild::gitDenial(status), expected);
        QCOMPARE(ExpressBuild::gitDenial(std::nullopt), QString());
    }
};

QTEST_GUILESS_MAIN(TestExpressReports)
#include "tst_express_reports.moc"
