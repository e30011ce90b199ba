// test-kind: end-to-end
// The agent's open questions against the loopback stand-in service: the
// key shared with the service, the answer-delivery records, an answer the
// service already holds written once into answers.md, a 409 that refreshes
// instead of failing, the update notice of an older service, local answers
// without a revision, and the last answer of a blocked build waking the
// agent; the decisions on the customer's changes and the accepted plan.
#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/shell_env.h"
#include "core/test_resets.h"
#include "services/api/api_error.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_delivery.h"
#include "services/express_common/express_build_errors.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"
#include "support/await.h"
#include "support/express_agent_stand_in.h"
#include "support/express_build_probe.h"
#include "support/express_stand_in.h"
#include "support/git_fixture.h"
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

// An unreadable or missing file gives the same empty string as an empty one, so a check that
// answers() is empty also holds when answers.md was never created.
QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Runs the call and hands back the message of a StateError, or an empty string when nothing was
// thrown. Any other exception passes through and fails the test, so an empty result cannot hide
// one.
template<typename Call>
QString failureOf(Call call)
{
    try {
        call();
    } catch (const StateError &e) {
        return e.message();
    }
    return {};
}

// One text serves the status, the service's record and the key. All three must carry the same
// characters, or the hashed keys would not match.
const QString kQuestion = QStringLiteral("Какой цвет кнопки?");

} // namespace

// Each test works on project p1, version 3, revision rev-1, attempt att-1, and init() sets all of
// these up again. A test changes one of these parts, or the service's replies, and looks at what
// the build sends, writes or keeps.
class TestExpressQuestions : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Time stands still unless a test moves it, so the dates written to answers.md are known
    // beforehand.
    std::unique_ptr<ManualClock> _clock;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<git_fixture::IsolatedGit> _git;
    // Takes the place of the main agent and records what it was sent and how it was stopped; tests
    // read `sent` and `stops` to see whether the build acted.
    std::unique_ptr<ScriptedExpressAgent> _agent;
    // Not owned here: it comes from ExpressBuild::of() and dies with
    // ExpressBuild::resetForTests(), after which it must not be used.
    ExpressBuild *_build = nullptr;

    // A subfolder, so that init() can delete and recreate it while the temporary directory itself
    // stays.
    QString folder() const { return _dir.path() + QStringLiteral("/shop"); }
    // Makes a new object on each call. What one call updates, a later one reads back through
    // state(), so the record lives outside the object and tests can change it under a running
    // build.
    ExpressDelivery delivery() const { return ExpressDelivery(folder(), 3); }
    // The same path serves both directions: GET fetches the answer-delivery records, POST sends an
    // answer. Tests therefore tell requests apart by method.
    QString questionsPath() const
    {
        return ExpressStandIn::operationPath(QStringLiteral("p1"), 3, QStringLiteral("questions"));
    }
    QString answers() const { return readText(ExpressPaths::path(folder(), QStringLiteral("answers.md"))); }
    // The tick and the current item go into the question's key, but the state does not. A
    // "blocked" and a "building" status with tick 4 thus give the same key for kQuestion.
    QJsonObject asking(const QString &state, int tick) const
    {
        return {{"version", 3},
                {"state", state},
                {"tick", tick},
                {"current", "2"},
                {"questions", QJsonArray{QJsonObject{{"text", kQuestion}}}}};
    }
    // Without an answer this is a question the service is still waiting on; with one, it is an
    // answer the service already holds. The field is left out, not sent empty, to keep the two
    // cases apart.
    QJsonObject record(const QString &key, const QString &answer = {}) const
    {
        QJsonObject r{{"revision", "rev-1"}, {"attempt_id", "att-1"}, {"key", key}, {"text", kQuestion}};
        if (!answer.isEmpty())
            r.insert("answer", answer);
        return r;
    }
    // Only changes what the next GET will return. The build learns of it when a test calls
    // refreshTaskQuestions(), check() or answer().
    void serveRecords(const QList<QJsonObject> &records, bool duringBuild = true)
    {
        QJsonArray items;
        for (const QJsonObject &r : records)
            items.append(r);
        _service->answer("GET", questionsPath(), 200,
                         QJsonObject{{"supports_building_questions", duringBuild}, {"items", items}});
    }

private Q_SLOTS:
    // Moves Qt's standard locations to separate test directories, so the run does not touch the
    // user's own settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The order matters: the service must be listening before its URL goes into the settings, and
    // the folder must exist before it is tied to the project and its delivery record is written.
    void init()
    {
        TestResets::resetAll();
        awaitTask(ShellEnv::path());
        // The tests of answers.md expect its lines to start with this date.
        _clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 12, 19), QTime(12, 0), Qt::UTC));
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // A general reply for POSTs under any project, so tests that don't care about a call need
        // not prepare it. Tests that need a refusal or a body register the exact path later.
        _service->answer("POST", QStringLiteral("/api/projects/*"), 200, QJsonObject{});
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "tok"},
                                                               {"user_email", "anna@example.com"},
                                                               {"user_id", "u1"},
                                                               {"user_name", "Анна"}});
        _git = std::make_unique<git_fixture::IsolatedGit>();
        // _dir lives as long as the test object, so answers.md, status.json and the delivery
        // record of the previous test would otherwise still be here.
        QDir(folder()).removeRecursively();
        QVERIFY(QDir().mkpath(folder()));
        git_fixture::must(folder(), {"init", "-q", "-b", "main"});
        // Gives the repository a HEAD; applyOrder() compares the decision's source_sha with it.
        git_fixture::commitFile(folder(), "README.md", "магазин\n", "Начало");
        awaitTask(AppSettings::instance()->setSyncDir(QStringLiteral("p1"), folder()));
        _build = ExpressBuild::of(shop());
        // Must agree with the 3 in delivery() and questionsPath(), or the build and the tests
        // would look at different records.
        ExpressBuildProbe::number(*_build) = 3;
        // Puts the build in the middle of an attempt on this machine. Decisions are checked
        // against the revision, attempt and device stored here, which is what
        // staleDecisionsAreRefused() varies.
        delivery().update({{"phase", "building"},
                           {"revision", "rev-1"},
                           {"attempt_id", "att-1"},
                           {"device_id", AppSettings::instance()->deviceId()},
                           {"seq", 0},
                           {"agent_tune", QJsonObject{{"agent", "codex"}, {"model", ""}, {"effort", ""}}}});
        _agent = std::make_unique<ScriptedExpressAgent>(folder());
        _agent->installAsMain();
    }

    // The shared state is reset first, while the agent, the service and the settings it may still
    // refer to exist. The fixtures then go in the reverse order of their creation.
    void cleanup()
    {
        TestResets::resetAll();
        _agent.reset();
        _git.reset();
        _settings.reset();
        _service.reset();
        _clock.reset();
    }

    // The expected text is the exact input of the hash: a JSON array with a comma and one space
    // between items, and Cyrillic left unescaped. Tick 4 and item "2" under rev-1 give ["rev-1",
    // 4, "2", "Какой цвет кнопки?"], so numbers and strings keep their types.
    void taskQuestionKey_data()
    {
        QTest::addColumn<QString>("revision");
        QTest::addColumn<QJsonObject>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("joined");
        QTest::newRow("tick and item") << "rev-1" << QJsonObject{{"tick", 4}, {"current", "2"}} << kQuestion
                                       << QStringLiteral("[\"rev-1\", 4, \"2\", \"") + kQuestion + "\"]";
        // Missing fields keep their places as null; dropping them would shift the later items and
        // change the hash.
        QTest::newRow("no tick, no item") << "rev-1" << QJsonObject{} << kQuestion
                                          << QStringLiteral("[\"rev-1\", null, null, \"") + kQuestion + "\"]";
        // An empty revision stays an empty string and does not become null, and quotes inside the
        // text are escaped with a backslash.
        QTest::newRow("quotes in the text") << "" << QJsonObject{{"tick", "t"}, {"current", 1}} << "Нужен \"ключ\"?"
                                            << "[\"\", \"t\", 1, \"Нужен \\\"ключ\\\"?\"]";
    }

    // The hash covers the UTF-8 bytes of the joined text, so even one different space would give a
    // key the service does not know.
    void taskQuestionKey()
    {
        QFETCH(QString, revision);
        QFETCH(QJsonObject, status);
        QFETCH(QString, text);
        QFETCH(QString, joined);
        QCOMPARE(ExpressBuild::taskQuestionKey(revision, status, text), ExpressFiles::sha256(joined.toUtf8()));
    }

    // Walks one question through its life: listed, not answerable without a record, answered and
    // gone, then open again under a new tick.
    void questionsFollowTheirScope()
    {
        ExpressBuildProbe::status(*_build) = asking("building", 4);
        // The list grows to four entries: the question, its repeat, a text of spaces only and a
        // plain string.
        QJsonArray two = _build->status().value("questions").toArray();
        two.append(QJsonObject{{"text", kQuestion}});
        two.append(QJsonObject{{"text", "   "}});
        two.append(QStringLiteral("не объект"));
        ExpressBuildProbe::status(*_build).insert("questions", two);
        const QList<QJsonObject> open = _build->questions();
        // The blank text and the string are dropped, while the repeated question is kept: four
        // entries give two.
        QCOMPARE(open.size(), 2);
        // The same text in one tick is one key.
        QCOMPARE(ExpressBuild::taskQuestionKey("rev-1", _build->status(), kQuestion),
                 ExpressBuild::taskQuestionKey("rev-1", asking("building", 4), kQuestion));

        // Answered here: it leaves the list; asked again at the next tick it is open again.
        awaitTask(_build->answer(kQuestion, QStringLiteral("x"))); // no record: only a refresh
        // Without a matching record there is no delivery to answer, so the text "x" must not reach
        // answers.md either.
        QVERIFY(answers().isEmpty());
        // The record is made with the key of the current status; this match is what makes the
        // question answerable.
        serveRecords({record(ExpressBuild::taskQuestionKey("rev-1", _build->status(), kQuestion))});
        awaitTask(_build->refreshTaskQuestions());
        QVERIFY(_build->canAnswer(kQuestion));
        awaitTask(_build->answer(kQuestion, QStringLiteral("  Синий  ")));
        // Both copies leave the list with a single answer, because they share one key.
        QVERIFY(_build->questions().isEmpty());
        const QJsonObject sent = ExpressStandIn::bodies(*_service, questionsPath()).last();
        // The spaces around the answer are cut before sending.
        QCOMPARE(sent.value("answer").toString(), QStringLiteral("Синий"));
        QCOMPARE(sent.value("key").toString(), ExpressBuild::taskQuestionKey("rev-1", _build->status(), kQuestion));
        QCOMPARE(sent.value("attempt_id").toString(), QStringLiteral("att-1"));
        QVERIFY(!_build->answering(kQuestion));
        // Going from tick 4 to 5 changes the key, so the given answer no longer covers the
        // question.
        ExpressBuildProbe::status(*_build) = asking("building", 5);
        QCOMPARE(_build->questions().size(), 1);
        QVERIFY(!_build->canAnswer(kQuestion)); // the records are of the earlier scope
    }

    // Covers an answer that arrives with the records, with no answer() call on this machine.
    void heldAnswerIsWrittenOnce()
    {
        ExpressBuildProbe::status(*_build) = asking("blocked", 4);
        const QString key = ExpressBuild::taskQuestionKey("rev-1", _build->status(), kQuestion);
        // Two records come back, but only the first belongs to rev-1; the second has the right
        // attempt and an older revision.
        serveRecords({record(key, QStringLiteral("Зелёный")),
                      QJsonObject{{"revision", "rev-0"}, {"attempt_id", "att-1"}, {"key", "old"}, {"text", "?"}}});
        awaitTask(_build->refreshTaskQuestions());
        // The second refresh brings the same answer again and must not append it again.
        awaitTask(_build->refreshTaskQuestions());
        const QString text = answers();
        // The key is stored in a comment beside the answer, so a later refresh can recognise an
        // entry already written. Two refreshes must leave one such mark.
        QCOMPARE(text.count(QStringLiteral("<!-- answer:") + key + QStringLiteral(" -->")), 1);
        QVERIFY(text.contains(QStringLiteral(" — ") + kQuestion + QStringLiteral("\n  → Зелёный\n")));
        QVERIFY(text.startsWith(QStringLiteral("- 2026-12-19T")));
        QVERIFY(_build->questions().isEmpty());
        QVERIFY(_build->answers().deliveryRecords().isEmpty()); // the other revision's record is not kept
        QCOMPARE(_build->questionNote(), QString());
    }

    // A 409 means the records here are out of date, so answer() fetches them again and returns
    // normally; other errors are thrown.
    void conflictRefreshesInsteadOfFailing()
    {
        ExpressBuildProbe::status(*_build) = asking("building", 4);
        const QString key = ExpressBuild::taskQuestionKey("rev-1", _build->status(), kQuestion);
        serveRecords({record(key)});
        awaitTask(_build->refreshTaskQuestions());
        _service->answer("POST", questionsPath(), 409, QJsonObject{{"detail", "Уже отвечено"}});
        // By the time of the conflict the service lists no records, so the refresh takes away the
        // one that allowed the answer.
        serveRecords({});
        const int gets = _service->requestsTo("GET", questionsPath()).size();
        awaitTask(_build->answer(kQuestion, QStringLiteral("Синий")));
        // Exactly one more GET shows that the 409 itself led to the refresh.
        QCOMPARE(_service->requestsTo("GET", questionsPath()).size(), gets + 1);
        QVERIFY(!_build->canAnswer(kQuestion));
        // The refused answer is not written locally, and the question stays open in the list.
        QVERIFY(answers().isEmpty());
        QCOMPARE(_build->questions().size(), 1);

        // Any other refusal reaches the caller, the sending mark gone.
        serveRecords({record(key)});
        // The record has to be loaded again first; without it answer() would only refresh and the
        // 500 below would never be met.
        awaitTask(_build->refreshTaskQuestions());
        _service->answer("POST", questionsPath(), 500, QJsonObject{{"detail", "Сбой"}});
        bool failed = false;
        try {
            awaitTask(_build->answer(kQuestion, QStringLiteral("Синий")));
        } catch (const ApiError &) {
            failed = true;
        }
        QVERIFY(failed);
        // If the sending mark survived a failure, the question would go on looking as if its
        // answer were under way.
        QVERIFY(!_build->answering(kQuestion));
    }

    void buildDeletedWhileAnAnswerIsSent_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::newRow("accepted") << 200;
        QTest::newRow("refused") << 500;
    }

    // The build goes while the service holds the answer; its end, accepted
    // or refused, ends the call without touching the build.
    void buildDeletedWhileAnAnswerIsSent()
    {
        // In both rows the POST is prepared with 200; the row decides only how the held request is
        // released.
        QFETCH(int, httpStatus);
        ExpressBuildProbe::status(*_build) = asking("building", 4);
        serveRecords({record(ExpressBuild::taskQuestionKey("rev-1", _build->status(), kQuestion))});
        awaitTask(_build->refreshTaskQuestions());
        _service->answer("POST", questionsPath(), 200, QJsonObject{});
        // From here the service keeps requests without replying, which leaves answer() suspended
        // halfway.
        _service->setHolding(true);
        auto answering = _build->answer(kQuestion, QStringLiteral("Синий"));
        // The POST must have arrived before the build is destroyed; otherwise the test would cover
        // a call that had not yet sent anything.
        QTRY_COMPARE(_service->heldCount(), 1);
        ExpressBuild::resetForTests();
        // The object is gone after the reset, so the pointer is cleared to keep later code from
        // following it.
        _build = nullptr;
        // Without an argument the held request gets its prepared reply; with one, that status is
        // used instead. The returned 1 confirms that just this request was waiting.
        if (httpStatus == 200)
            QCOMPARE(_service->releaseHeld(), 1);
        else
            QCOMPARE(_service->releaseHeld(httpStatus), 1);
        // ContextGone is expected in both rows. In the refused one an ApiError would escape this
        // catch and fail the test, so the vanished build takes precedence over the reply.
        bool gone = false;
        try {
            awaitTask(std::move(answering));
        } catch (const ContextGone &) {
            gone = true;
        }
        QVERIFY(gone);
    }

    // The note depends on three things: the build's state, the HTTP status and whether the service
    // takes answers during a build.
    void questionNotice_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<bool>("duringBuild");
        QTest::addColumn<QString>("notice");
        const QString update = QStringLiteral("Этот сервер принимает ответы после остановки агента на вопросе. Чтобы "
                                              "отвечать во время сборки, обновите сервер Nolva.");
        QTest::newRow("older service while building") << "building" << 200 << false << update;
        // A blocked agent has already stopped, which is when an older service accepts answers, so
        // there is nothing to tell the customer.
        QTest::newRow("older service while blocked") << "blocked" << 200 << false << QString();
        QTest::newRow("current service") << "building" << 200 << true << QString();
        QTest::newRow("no access") << "building" << 403 << true
                                   << QStringLiteral("Для ответа нужен доступ к проекту. Обратитесь к его владельцу.");
        QTest::newRow("service failing")
            << "building" << 500 << true
            << QStringLiteral("Проверьте подключение к платформе. Helper повторит синхронизацию автоматически.");
        // A 200 with a list in place of an object counts as a failed sync and gives the same note
        // as a 500.
        QTest::newRow("answer of the wrong shape")
            << "building" << 200 << true
            << QStringLiteral("Проверьте подключение к платформе. Helper повторит синхронизацию автоматически.");
    }

    void questionNotice()
    {
        QFETCH(QString, state);
        QFETCH(int, httpStatus);
        QFETCH(bool, duringBuild);
        QFETCH(QString, notice);
        ExpressBuildProbe::status(*_build) = asking(state, 4);
        // This row has status 200 like the good ones, so only its name can tell it apart.
        if (QByteArray(QTest::currentDataTag()) == "answer of the wrong shape")
            _service->answer("GET", questionsPath(), 200, QJsonValue(QJsonArray{1, 2}));
        else if (httpStatus == 200)
            serveRecords({}, duringBuild);
        else
            _service->answer("GET", questionsPath(), httpStatus, QJsonObject{{"detail", "нет"}});
        awaitTicking(_build->refreshTaskQuestions(), *_clock);
        QCOMPARE(_build->questionNote(), notice);
    }

    // With no revision there is no shared key and no record to wait for: the answer goes straight
    // to answers.md, and the agent is woken from here.
    void localAnswerWithoutRevisionWakesTheBlockedBuild()
    {
        // An explicit null overwrites the rev-1 set by init().
        delivery().update({{"revision", QJsonValue::Null}});
        _agent->live = true;
        _agent->activity = _clock->now();
        ExpressBuildProbe::running(*_build) = true;
        const QJsonObject blocked = asking("blocked", 4);
        // The status goes through the file here, not through the probe, so that check() reads it
        // as it would read the agent's own.
        QFile status(ExpressPaths::path(folder(), QStringLiteral("status.json")));
        QDir().mkpath(QFileInfo(status).absolutePath());
        QVERIFY(status.open(QIODevice::WriteOnly));
        status.write(QJsonDocument(blocked).toJson());
        // Closing flushes the data, so check() finds the whole document.
        status.close();
        awaitTask(_build->check());
        QCOMPARE(_build->status().value("state").toString(), QStringLiteral("blocked"));
        QVERIFY(_build->canAnswer(kQuestion));
        // Reading a blocked status alone must not wake the agent; otherwise the message counted
        // below could not be credited to the answer.
        QVERIFY(_agent->sent.isEmpty());

        awaitTask(_build->answer(kQuestion, QStringLiteral("Синий")));
        QVERIFY(answers().contains(QStringLiteral("\n  → Синий\n\n")));
        // The mark carries the service's key, so a purely local answer has none.
        QVERIFY(!answers().contains(QStringLiteral("<!-- answer:")));
        // Polled, since the message to the agent may go out after answer() has finished.
        QTRY_COMPARE(_agent->sent.size(), 1);
        QVERIFY(_service->requestsTo("POST", questionsPath()).isEmpty());
    }

    // The answer must reach answers.md in all three rows. The agent is woken only in the one where
    // the status is still blocked on that very question.
    void answerHeldByTheServiceReachesTheBuild_data()
    {
        QTest::addColumn<QJsonObject>("before"); // the status of an earlier tick; none: this is the first
        QTest::addColumn<QJsonObject>("now");
        QTest::addColumn<bool>("wakes");
        const QJsonObject blocked = asking("blocked", 4);
        QTest::newRow("tick without a change") << blocked << blocked << true;
        // At tick 5 the agent has moved on to item 3 and asks nothing, so the late answer is
        // recorded without disturbing it.
        QTest::newRow("change after a status with questions")
            << blocked << QJsonObject{{"version", 3}, {"state", "building"}, {"tick", 5}, {"current", "3"}} << false;
        // Blocked, but with a note and no questions: the answer closes no listed question, so no
        // message is sent.
        QTest::newRow("first change")
            << QJsonObject() << QJsonObject{{"version", 3}, {"state", "blocked"}, {"tick", 4}, {"note", "Жду ответа"}}
            << false;
    }

    void answerHeldByTheServiceReachesTheBuild()
    {
        QFETCH(QJsonObject, before);
        QFETCH(QJsonObject, now);
        QFETCH(bool, wakes);
        _agent->live = true;
        _agent->activity = _clock->now();
        ExpressBuildProbe::running(*_build) = true;
        // Built from the asking status in every row, even where the current status lists no
        // questions; the record brings its own text along.
        const QString key = ExpressBuild::taskQuestionKey("rev-1", asking("blocked", 4), kQuestion);
        const QString status = ExpressPaths::path(folder(), QStringLiteral("status.json"));
        // Only rows with an earlier status run this first round. It confirms that the question was
        // open and the agent had not been woken before the answer came.
        if (!before.isEmpty()) {
            serveRecords({record(key)});
            ExpressStandIn::writeFile(status, QJsonDocument(before).toJson());
            awaitTask(_build->check());
            QTRY_VERIFY(_build->canAnswer(kQuestion));
            QVERIFY(_agent->sent.isEmpty());
        }
        // The customer answers on the service's page.
        serveRecords({record(key, QStringLiteral("Зелёный"))});
        ExpressStandIn::writeFile(status, QJsonDocument(now).toJson());
        awaitTask(_build->check());
        // The records may arrive after check() has returned, so the file is polled.
        QTRY_VERIFY(answers().contains(QStringLiteral(" — ") + kQuestion + QStringLiteral("\n  → Зелёный\n")));
        QCOMPARE(answers().count(QStringLiteral("<!-- answer:") + key + QStringLiteral(" -->")), 1);
        if (wakes) {
            QVERIFY(_build->questions().isEmpty());
            QCOMPARE(_agent->sent.size(), 1);
        } else {
            QVERIFY(_agent->sent.isEmpty());
        }
    }

    // Each refused row departs from the accepted version in one respect, so a failure points to
    // the condition that was missed.
    void clarification_data()
    {
        QTest::addColumn<QJsonValue>("version");
        QTest::addColumn<bool>("added");
        const QJsonObject current{
            {"number", 3}, {"revision", "rev-1"}, {"state", "building"}, {"interview_session_id", "s-7"}};
        QJsonObject fixed = current;
        fixed.insert("state", "fixed");
        QJsonObject other = current;
        other.insert("revision", "rev-2");
        QJsonObject later = current;
        later.insert("number", 4);
        QTest::newRow("the build's version") << QJsonValue(current) << true;
        QTest::newRow("a fixed version") << QJsonValue(fixed) << false;
        QTest::newRow("another revision") << QJsonValue(other) << false;
        QTest::newRow("another version") << QJsonValue(later) << false;
        QTest::newRow("\"version\" not a map") << QJsonValue(QStringLiteral("v3")) << false;
        QTest::newRow("no version") << QJsonValue() << false;
    }

    void clarification()
    {
        QFETCH(QJsonValue, version);
        QFETCH(bool, added);
        QJsonObject state{{"phase", "building"}};
        // A null value stands for a state without the "version" key at all, as in the last row.
        if (!version.isNull())
            state.insert("version", version);
        _service->answer("GET", ExpressStandIn::statePath("p1"), 200, state);
        const QString failure
            = failureOf([&] { awaitTask(_build->submitClarification(QStringLiteral("Кнопка синяя"))); });
        // Requests are picked by the end of their path, so this holds whatever session the path
        // belongs to.
        QList<RecordedRequest> messages;
        for (const RecordedRequest &r : _service->requests()) {
            if (r.method == "POST" && r.path.endsWith(QStringLiteral("/messages")))
                messages.append(r);
        }
        if (added) {
            QCOMPARE(failure, QString());
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages.first().json().toObject().value("text").toString(), QStringLiteral("Кнопка синяя"));
            // The message must go to the interview session named in the version the service
            // returned.
            QVERIFY(messages.first().query.toString().contains(QStringLiteral("s-7")));
        } else {
            // All five refused rows give the same message, and nothing may have been posted before
            // the check.
            QCOMPARE(failure, QStringLiteral("Редакция изменилась. Обновите проект и выберите нужную версию."));
            QVERIFY(messages.isEmpty());
        }
    }

    // ---- Change decisions ----

    void staleDecisionsAreRefused_data()
    {
        QTest::addColumn<QString>("attempt");
        QTest::addColumn<QString>("revision");
        QTest::addColumn<bool>("otherMachine");
        QTest::newRow("empty revision") << "att-1"
                                        << "" << false;
        QTest::newRow("other revision") << "att-1"
                                        << "rev-2" << false;
        QTest::newRow("other attempt") << "att-2"
                                       << "rev-1" << false;
        QTest::newRow("other machine") << "att-1"
                                       << "rev-1" << true;
    }

    // A decision made on an old card must not be applied to a newer build, so revision, attempt
    // and machine must all match.
    void staleDecisionsAreRefused()
    {
        QFETCH(QString, attempt);
        QFETCH(QString, revision);
        QFETCH(bool, otherMachine);
        // The device id in the record is replaced, which makes the build look as if it runs on
        // another machine.
        if (otherMachine)
            delivery().update({{"device_id", "другая"}});
        const QString failure
            = failureOf([&] { awaitTask(_build->decideChange("t1", "defer", {"2"}, "позже", attempt, revision)); });
        QCOMPARE(failure, QStringLiteral("Изменились редакция или машина сборки. Обновите проект."));
        // The refusal comes before any request and before anything is queued.
        QVERIFY(_service->requests().isEmpty());
        QVERIFY(!_build->queuedChange());
    }

    // Follows one change, t1, through a refused apply, a repeat, a retry, a cancel that comes too
    // late, and a defer.
    void decisionsOnAQueuedChange()
    {
        // A refused apply keeps the change queued with its card.
        const QString decide = ExpressStandIn::operationPath("p1", 3, "changes/t1/decide");
        _service->answer("POST", decide, 409, QJsonObject{{"detail", "Редакция устарела"}});
        const QString first = failureOf([&] {
            awaitTask(_build->decideChange("t1", "apply", {"2", "3"}, "цвет", "att-1", "rev-1"));
        });
        QCOMPARE(first, QStringLiteral("Редакция устарела"));
        // The queued entry holds the complete decision, so a retry can send it again without the
        // card.
        const auto queued = _build->queuedChange();
        QVERIFY(queued);
        QCOMPARE(queued->value("turn_id").toString(), QStringLiteral("t1"));
        const QJsonObject data = queued->value("data").toObject();
        QCOMPARE(data.value("disposition").toString(), QStringLiteral("apply"));
        QCOMPARE(data.value("affected_tasks").toArray(), (QJsonArray{"2", "3"}));
        QCOMPARE(data.value("device_id").toString(), AppSettings::instance()->deviceId());
        // The pending action goes along with the queued change: both are present now and both must
        // be gone after the defer.
        QVERIFY(ExpressActions::instance()->pending("p1", "change/apply"));
        QCOMPARE(ExpressStandIn::bodies(*_service, decide).size(), 1);

        // Another turn must wait; the same decision again retries.
        QCOMPARE(failureOf([&] { awaitTask(_build->decideChange("t2", "apply", {}, "", "att-1", "rev-1")); }),
                 QStringLiteral("Дождитесь применения предыдущего уточнения или снимите его с ожидания."));
        QCOMPARE(failureOf([&] {
                     awaitTask(_build->decideChange("t1", "apply", {"2", "3"}, "цвет", "att-1", "rev-1"));
                 }),
                 QStringLiteral("Редакция устарела"));
        // The first attempt and the repeat make two requests; the refused decision on t2 adds none
        // here.
        QCOMPARE(ExpressStandIn::bodies(*_service, decide).size(), 2);
        QCOMPARE(failureOf([&] { awaitTask(_build->retryQueuedChange()); }), QStringLiteral("Редакция устарела"));

        // Cancelling while it is being applied changes nothing.
        ExpressBuildProbe::applyingChange(*_build) = true;
        // Has no effect while the flag is set, since the decision may already be on its way to the
        // service.
        _build->cancelQueuedChange();
        QVERIFY(_build->queuedChange());
        ExpressBuildProbe::applyingChange(*_build) = false;

        // "defer" for the queued turn is sent and takes it off the queue.
        _service->answer("POST", decide, 200, QJsonObject{});
        // The queue blocks other turns but not t1 itself, so its own defer gets through.
        awaitTask(_build->decideChange("t1", "defer", {}, "потом", "att-1", "rev-1"));
        QCOMPARE(ExpressStandIn::bodies(*_service, decide).last().value("disposition").toString(),
                 QStringLiteral("defer"));
        QVERIFY(!_build->queuedChange());
        QVERIFY(!ExpressActions::instance()->pending("p1", "change/apply"));
    }

    void applyOrder_data()
    {
        QTest::addColumn<bool>("goodKit");
        QTest::newRow("decision, stop, install, plan request") << true;
        QTest::newRow("failed install keeps the change queued") << false;
    }

    // Applying a change asks the service first, then stops the agent, installs the returned kit
    // and requests a new plan. Both rows check the first two steps; they part at the install.
    void applyOrder()
    {
        QFETCH(bool, goodKit);
        const QByteArray prompt = "Собери версию 3 заново.";
        // Each hash must match its content, and the prompt is checked under
        // .nolva/express/BUILD.md. In the bad row the brief "Бриф 2" comes with the hash of
        // "другое", so the kit is refused.
        QJsonObject kit{{"files", QJsonObject{{"docs/brief.md", "Бриф 2"}}},
                        {"prompt", QString::fromUtf8(prompt)},
                        {"hashes",
                         QJsonObject{{"docs/brief.md", ExpressFiles::sha256(goodKit ? "Бриф 2" : "другое")},
                                     {".nolva/express/BUILD.md", ExpressFiles::sha256(prompt)}}},
                        {"revision", "rev-2"},
                        {"attempt_id", "att-1"},
                        {"phase", "planning"},
                        {"event_seq", 4}};
        const QString decide = ExpressStandIn::operationPath("p1", 3, "changes/t1/decide");
        _service->answer("POST", decide, 200, QJsonObject{{"task", kit}});
        // Stays at -1 if the decision never reaches the service. The expected 0 therefore proves
        // both that it came and that no stop preceded it.
        int stopsAtDecision = -1;
        // The watch ends with this test, so a late request cannot reach its locals.
        QObject watch;
        connect(_service.get(), &StandInService::requestReceived, &watch, [&](const RecordedRequest &r) {
            if (r.path == decide)
                stopsAtDecision = int(_agent->stops.size());
        });
        // Marks the build as running, so that there is an agent to stop.
        ExpressBuildProbe::running(*_build) = true;
        const QString failure
            = failureOf([&] { awaitTask(_build->decideChange("t1", "apply", {"2"}, "цвет", "att-1", "rev-1")); });
        QCOMPARE(stopsAtDecision, 0);
        QCOMPARE(_agent->stops, (QList<bool>{true}));
        // The decision names the commit the work stood on; git's output ends with a newline, hence
        // the trim.
        QCOMPARE(ExpressStandIn::bodies(*_service, decide).first().value("source_sha").toString(),
                 git_fixture::must(folder(), {"rev-parse", "HEAD"}).trimmed());
        if (goodKit) {
            QCOMPARE(failure, QString());
            QCOMPARE(delivery().state().value("revision").toString(), QStringLiteral("rev-2"));
            QVERIFY(!_build->queuedChange());
            QVERIFY(!ExpressActions::instance()->pending("p1", "change/apply"));
            QVERIFY(!_agent->sent.isEmpty()); // the plan request follows the install
        } else {
            // The agent is already stopped at this point, but the record stays at rev-1 and the
            // change stays queued, so the apply can be tried again.
            QCOMPARE(failure,
                     QStringLiteral("Получен неполный комплект или неверный хэш. Повторите получение задания."));
            QCOMPARE(delivery().state().value("revision").toString(), QStringLiteral("rev-1"));
            QVERIFY(_build->queuedChange());
            QVERIFY(ExpressActions::instance()->pending("p1", "change/apply"));
            QVERIFY(_agent->sent.isEmpty());
        }
    }

    // Reports waiting in the queue go before the decision, so the service does not decide on an
    // outdated picture of the build.
    void applyWaitsForQueuedReports()
    {
        // A report that cannot be delivered keeps the change queued; nothing is decided.
        _service->answer("POST", ExpressStandIn::statusPath("p1", 3), 503, QJsonObject{{"detail", "нет"}});
        delivery().enqueue({{"state", "building"}}, {});
        // Unlike a refused apply, this returns without an error: the change simply waits.
        awaitTask(_build->decideChange("t1", "apply", {}, "", "att-1", "rev-1"));
        QVERIFY(_build->queuedChange());
        QVERIFY(
            ExpressStandIn::bodies(*_service, ExpressStandIn::operationPath("p1", 3, "changes/t1/decide")).isEmpty());
        // The agent keeps working, since a stop is due only after a decision.
        QVERIFY(_agent->stops.isEmpty());
    }

    // The record's own plan text comes first. The text in the delivery record is used only when
    // number and revision both match the build, here 3 and rev-1; otherwise the result is empty.
    void acceptedPlan_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("expected");
        QTest::newRow("the record's own text, any version")
            << QJsonObject{{"number", 9}, {"accepted_plan_md", "## План 9"}} << "## План 9";
        QTest::newRow("this version and revision: the receipt's")
            << QJsonObject{{"number", 3}, {"revision", "rev-1"}} << "## Версия 3";
        QTest::newRow("another version") << QJsonObject{{"number", 4}, {"revision", "rev-1"}} << "";
        QTest::newRow("another revision") << QJsonObject{{"number", 3}, {"revision", "rev-2"}} << "";
    }

    void acceptedPlan()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, expected);
        // Gives the receipt a text of its own, so the expected value shows which of the two
        // sources was used.
        delivery().update({{"plan_md", "## Версия 3"}});
        QCOMPARE(_build->acceptedPlan(record), expected);
    }
};

// Runs with a QCoreApplication: the tests need an event loop for the network and timers, but no
// display.
QTEST_GUILESS_MAIN(TestExpressQuestions)
#include "tst_express_questions.moc"
