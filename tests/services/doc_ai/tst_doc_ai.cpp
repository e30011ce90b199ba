// The documents' text task: the material in a file of a fresh work folder,
// the answer read back from the agent's answer file, the failures named by
// the file, the own remote model without files, and no folder left behind.
#include "../agent_runs/runner_fixture.h"
#include "core/project_paths.h"
#include "core/state_error.h"
#include "services/agents/remote_model.h"
#include "services/api/request_path.h"
#include "services/doc_ai/doc_ai.h"
#include "services/doc_ai/work_folder.h"
#include "support/await.h"
#include "support/chat_model_stand_in.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QStandardPaths>

#include <QtTest>
#include <sys/stat.h>

namespace {

// Opens and writes without reporting failure and makes no missing folders, so the parent must
// exist beforehand; a failed write shows up only when the caller checks that the file exists.
void file_tree_write(const QString &path)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("data");
}

} // namespace

// Each test runs between f.setUp() and f.tearDown(), so engine choices and agent scripts set in
// one test are made anew in the next. What outlives a test is process-wide: the environment, the
// endpoint override and the installed clock. The tests that change the last two put them back at
// their end.
class TestDocAi : public QObject
{
    Q_OBJECT

    RunnerFixture f;
    // The work folders go under the system's temporary folder, which other
    // test processes share: this process gets one of its own.
    QTemporaryDir ownTemp;

    // A root that does not exist gives an empty list too, so an empty result means either that the
    // work folders were removed or that none was made. It looks under the temporary folder only,
    // and does not cover the folders kept inside a project.
    QStringList leftovers() const
    {
        return QDir(QDir::tempPath() + "/nolva-docs").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    // The body becomes an executable script that is then named as the agent of the "cli" engine.
    // Both settings are awaited, so a DocAi call made right after this one already sees them. The
    // script runs with the work folder as its current directory, which is why the bodies use bare
    // file names.
    void useAgent(const QByteArray &body)
    {
        const QString agent = TempSearchPath::script(f.path->second(), "doc-agent", body);
        awaitTask(f.settings->settings()->setCodingEngine("cli"));
        awaitTask(f.settings->settings()->setAgentCli(agent));
    }

    // Turns the outcome into text that can be compared. Only ModelError is caught: any other
    // exception leaves the helper and fails the test, and a call that succeeds gives "no failure",
    // which matches none of the expected messages.
    QString failure(const QString &user = "материал")
    {
        try {
            awaitTask(DocAi::complete("Система", user, "answer.md", QString()), 60000);
        } catch (const ModelError &e) {
            return e.textForm();
        }
        return QStringLiteral("no failure");
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Sends the standard locations to Qt's test folders, so the settings and data of the user
        // running the tests stay untouched.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(ownTemp.isValid());
        // On Unix QDir::tempPath() reads TMPDIR at each call, so this has to come before anything
        // asks for the temporary folder.
        qputenv("TMPDIR", ownTemp.path().toUtf8());
        // Compared in canonical form because the temporary folder may be reached through a link,
        // and then the plain strings would differ for the same place.
        QCOMPARE(QDir(QDir::tempPath()).canonicalPath(), QDir(ownTemp.path()).canonicalPath());
    }
    void cleanupTestCase() { qunsetenv("TMPDIR"); }
    void init()
    {
        f.setUp();
        // A test that stopped at a failed check may have left folders here, and leftovers() would
        // then blame the next test. Removing a root that is not there does no harm.
        QDir(QDir::tempPath() + "/nolva-docs").removeRecursively();
    }
    void cleanup() { f.tearDown(); }

    void answerFromTheAgent()
    {
        // The agent answers with its whole task and the material.
        useAgent("{ cat .nolva-task.md; echo; echo ---; cat materials.md; } > answer.md");
        // The material starts with two spaces and has a line break inside, so any trimming or
        // reflowing on the way into materials.md would show in the answer.
        const QString answer = awaitTask(
            DocAi::complete("Собери документ.", "  Материал\nвторая строка", "answer.md", QString()), 60000);
        // The first bare echo ends the last line of the task, the second writes the separator with
        // its own line break, and the material follows. That gives prompt, "\n---\n", material,
        // with nothing added between them.
        QCOMPARE(answer, DocAi::prompt("Собери документ.", "answer.md") + "\n---\n  Материал\nвторая строка");
        // The comparison above takes its expected text from DocAi::prompt itself and would hold
        // for any wording, so the wording is pinned separately here.
        QVERIFY(
            answer.startsWith("Собери документ.\n\n## Материалы\n\nВсе материалы задания — в файле `materials.md`"));
        QVERIFY(answer.contains("Файл `answer.md` в этой папке — ответ целиком"));
        QVERIFY(leftovers().isEmpty());
        const auto request = RunnerFixture::entries("Файл materials.md");
        QCOMPARE(request.size(), 1);
        QCOMPARE(request.first().context, QString("Документы · answer.md"));
        QCOMPARE(RunnerFixture::entries("Файл answer.md").first().kind, AiLogKind::response);
        QCOMPARE(RunnerFixture::entries("Задание (файл .nolva-task.md)").first().context,
                 QString("Документы · answer.md"));
    }

    void trimmedAnswerOfClaudeCode()
    {
        // The answer is picked through the environment, and useAgent() is not called, so the
        // engine is the one the fixture set up.
        qputenv("FAKE_CLAUDE_SCENARIO", RunnerFixture::scenario("claude_answer").toUtf8());
        QCOMPARE(awaitTask(DocAi::complete("s", "u", "answer.md", QString()), 60000), QString("Ответ агента"));
        QVERIFY(leftovers().isEmpty());
    }

    void failures_data()
    {
        // Each body is a shell script for useAgent(), and each text is the whole message that
        // failure() must return.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        // The first two agents exit with code 0, so the missing or blank file alone makes the
        // failure; spaces and line breaks do not count as an answer. In the third the exit code
        // and the error output both end up in the message.
        QTest::newRow("no answer file") << QByteArray("echo nothing") << "Exception: агент не положил answer.md";
        QTest::newRow("blank answer") << QByteArray("printf '  \\n\\n' > answer.md")
                                      << "Exception: агент оставил answer.md пустым";
        QTest::newRow("agent failed") << QByteArray("echo 'сломался' >&2; exit 4")
                                      << "Exception: Агент завершился с кодом 4: сломался";
    }

    void failures()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        useAgent(body);
        QCOMPARE(failure(), text);
        // The work folder has to go on the failing paths as well, not only after an answer was
        // read.
        QVERIFY(leftovers().isEmpty());
    }

    // Work folders are named by the clock's microseconds and made
    // exclusively: two in one microsecond get two names.
    void workFoldersInOneMicrosecond()
    {
        // The clock stands still, so both folders ask for the same name: 1700000000123 ms is
        // 1700000000123000 µs. The second finds that name taken and moves on by one, to
        // 1700000000123001.
        ManualClock clock(QDateTime::fromMSecsSinceEpoch(1700000000123));
        Clock::install(&clock);
        QTemporaryDir root;
        const QString first = WorkFolder::create(root.path());
        const QString second = WorkFolder::create(root.path());
        // Taken out before the checks, because a failed QCOMPARE returns from the function at once
        // and the installed pointer would outlive the local clock.
        Clock::install(nullptr);
        QCOMPARE(QFileInfo(first).fileName(), QString("1700000000123000"));
        QCOMPARE(QFileInfo(second).fileName(), QString("1700000000123001"));
        QCOMPARE(QFileInfo(first).permissions() & QFileDevice::ReadOther, QFileDevice::Permissions());
        // Removing one folder must leave its neighbour under the same root alone.
        WorkFolder::remove(first);
        QVERIFY(!QFileInfo::exists(first));
        QVERIFY(QFileInfo::exists(second));
    }

    // A root in the shared temporary folder that is a link is refused before
    // anything is written; one of our own is closed to others.
    void plantedRootRefused()
    {
        // This agent would succeed if it were reached, so a failure text can only come from the
        // refusal of the root.
        useAgent("echo ok > answer.md");
        QTemporaryDir victim;
        // The link can be made because init() has just cleared that name.
        QVERIFY(QFile::link(victim.path(), QDir::tempPath() + "/nolva-docs"));
        const QString text = failure();
        QVERIFY2(text.contains("ссылка"), qPrintable(text));
        QVERIFY(QDir(victim.path()).isEmpty());
        // Removes the link and not its target. It must go first: mkpath() would otherwise be
        // content with the link to a folder and make no folder of its own.
        QVERIFY(QFile::remove(QDir::tempPath() + "/nolva-docs"));

        QVERIFY(QDir().mkpath(QDir::tempPath() + "/nolva-docs"));
        // The mode is set explicitly because the one given by mkpath() depends on the umask.
        QVERIFY(::chmod(QFile::encodeName(QDir::tempPath() + "/nolva-docs").constData(), 0777) == 0);
        QCOMPARE(awaitTask(DocAi::complete("s", "u", "answer.md", QString()), 60000), QString("ok"));
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(QDir::tempPath() + "/nolva-docs").constData(), &st), 0);
        // The mask drops the file type bits and keeps the permissions with the special bits, so
        // 0777 must have become exactly 0700 after one call.
        QCOMPARE(int(st.st_mode & 07777), 0700);
    }

    // What the agent links into its folder goes as a link: the target stays.
    void agentLinksRemovedAsLinks()
    {
        QTemporaryDir victim;
        QVERIFY(QDir().mkpath(victim.path() + "/keep"));
        file_tree_write(victim.path() + "/keep/data.txt");
        // One link points to a folder and one to a file, since a recursive removal could treat
        // them differently. Following "evil" would delete keep/data.txt, the file checked below.
        useAgent(QByteArray("ln -s '") + victim.path().toUtf8() + "' evil; ln -s '" + victim.path().toUtf8()
                 + "/keep/data.txt' file; echo ok > answer.md");
        QCOMPARE(awaitTask(DocAi::complete("s", "u", "answer.md", QString()), 60000), QString("ok"));
        QVERIFY(QFileInfo::exists(victim.path() + "/keep/data.txt"));
        QVERIFY(leftovers().isEmpty());
    }

    void ownRemoteModel()
    {
        ChatModelStandIn model;
        QVERIFY(model.start());
        model.enqueue(ChatModelStandIn::text("  ответ модели  "));
        awaitTask(f.settings->settings()->setMockupEngine("remote"));
        awaitTask(f.settings->settings()->setMockupApiBase(model.baseUrl().toString()));
        awaitTask(f.settings->settings()->setMockupApiModel("m"));
        QCOMPARE(DocAi::engine(), QString("remote"));
        // The spaces around the model's answer are kept, while an answer read from an agent's file
        // comes back trimmed.
        QCOMPARE(awaitTask(DocAi::complete("sys", "user", "answer.md", QString())), QString("  ответ модели  "));
        // Stronger than leftovers(): the root itself was never made, as init() had removed it
        // before the test.
        QVERIFY(!QFileInfo::exists(QDir::tempPath() + "/nolva-docs"));
        QCOMPARE(model.received().size(), 1);
    }

    void routing()
    {
        // Two independent settings are at work: the docs engine decides local(), and the mockup
        // engine is what engine() returns. With neither set, work goes to the service and the
        // engine is empty.
        QVERIFY(!DocAi::local());
        QCOMPARE(DocAi::engine(), QString());
        awaitTask(f.settings->settings()->setDocsEngine("local"));
        QVERIFY(DocAi::local());
        awaitTask(f.settings->settings()->setMockupEngine("kimi"));
        QCOMPARE(DocAi::engine(), QString("kimi"));
    }

    // Routed to the service, generating is one request and nothing local.
    void generateOnTheService()
    {
        StandInService service;
        QVERIFY(service.start());
        // The override holds for the whole process, so it is cleared at the end; later tests would
        // otherwise call a service that no longer exists.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "token-1", "device-1"});
        service.answer("POST", "/api/projects/p1/documents/generate", 200, QJsonObject{{"ok", true}});
        // A working agent is in place although it must not be used, so the service is chosen by
        // the setting and not for want of an agent.
        useAgent("echo x > document.md");
        awaitTask(DocAi::generate("p1", "brd"));
        const auto sent = service.requestsTo("POST", "/api/projects/p1/documents/generate");
        QCOMPARE(sent.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(sent.first().body).object();
        QCOMPARE(body.value("type").toString(), QString("brd"));
        // The key must be absent, not merely false.
        QVERIFY(!body.contains("local"));
        RequestPath::setEndpointOverride(std::nullopt);
    }

    // Routed to the local agent: the service reserves the version, the agent
    // writes it, the text (or the failure) goes back, then the audit asked for.
    void generateLocally_data()
    {
        QTest::addColumn<QByteArray>("agent");
        QTest::addColumn<bool>("task");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("error");
        // The agent writes "  # BRD\n" and the service must get "# BRD", so the text is trimmed at
        // both ends before it is posted.
        QTest::newRow("written") << QByteArray("printf '  # BRD\\n' > document.md") << true << "# BRD"
                                 << "";
        QTest::newRow("no file") << QByteArray("true") << true << ""
                                 << "Exception: агент не положил document.md";
        // The agent could write a document here, but a reply without a task gives it nothing to
        // do, so no posting may follow.
        QTest::newRow("no task") << QByteArray("echo x > document.md") << false << ""
                                 << "";
    }
    void generateLocally()
    {
        QFETCH(QByteArray, agent);
        QFETCH(bool, task);
        QFETCH(QString, content);
        QFETCH(QString, error);
        StandInService service;
        QVERIFY(service.start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "token-1", "device-1"});
        awaitTask(f.settings->settings()->setDocsEngine("local"));
        useAgent(agent);
        // The id is used again in the path of the posting that delivers the text,
        // .../documents/d7/generated.
        QJsonObject reserved{{"id", "d7"}};
        if (task)
            reserved.insert("task", QJsonObject{{"system", "Собери BRD."}, {"user", "интервью"}});
        service.answer("POST", "/api/projects/p1/documents/generate", 200, reserved);
        // The reply to the delivered text asks for the audit: version_id 12 goes into the audit's
        // path, and the empty system text means that no agent is started for it.
        service.answer("POST", "/api/projects/p1/documents/d7/generated", 200,
                       QJsonObject{{"audit", QJsonObject{{"version_id", 12}, {"system", ""}}}});
        service.answer("POST", "/api/projects/p1/document-versions/12/audit", 200, QJsonObject{});
        awaitTask(DocAi::generate("p1", "brd"));
        const QJsonObject asked
            = QJsonDocument::fromJson(service.requestsTo("POST", "/api/projects/p1/documents/generate").first().body)
                  .object();
        QCOMPARE(asked.value("local").toBool(), true);
        if (!task) {
            // Lets work already queued in the event loop run, so that a posting wrongly started
            // would have its chance to appear.
            QCoreApplication::processEvents();
            QVERIFY(service.requestsTo("POST", "/api/projects/p1/documents/d7/generated").isEmpty());
            RequestPath::setEndpointOverride(std::nullopt);
            return;
        }
        // The generation goes on after generate() returned.
        QVERIFY(spinUntil(
            [&] { return !service.requestsTo("POST", "/api/projects/p1/document-versions/12/audit").isEmpty(); },
            60000));
        const QJsonObject delivered
            = QJsonDocument::fromJson(
                  service.requestsTo("POST", "/api/projects/p1/documents/d7/generated").first().body)
                  .object();
        QCOMPARE(delivered.value("content").toString(), content);
        QCOMPARE(delivered.value("error").toString(), error);
        // An audit without instructions is answered at once, empty.
        const QJsonObject audited
            = QJsonDocument::fromJson(
                  service.requestsTo("POST", "/api/projects/p1/document-versions/12/audit").first().body)
                  .object();
        QCOMPARE(audited.value("answer").toString(), QString());
        QCOMPARE(audited.value("error").toString(), QString());
        // Waits instead of checking once, because the audit request can be seen before the
        // background work has removed its folder.
        QVERIFY(spinUntil([&] { return leftovers().isEmpty(); }));
        RequestPath::setEndpointOverride(std::nullopt);
    }

    // Fixing one contradiction: the service fixes it itself (no local flag,
    // nothing started whatever the answer holds), or the local agent fixes
    // the document after the claim and the text, the ids and the base
    // version go back, then the audit asked for.
    void fixRoutes_data()
    {
        // "started" says whether a local fix must follow the claim, and "lead" is the id in the
        // path its result is posted to: the contradiction itself for one, the first of the ids for
        // all.
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("all");
        QTest::addColumn<QJsonValue>("task");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("lead");
        const QJsonObject task{{"system", "Исправь."}, {"user", "fix-material"}};
        QJsonObject full = task;
        // One id is a number and one a string on purpose: both must come back as strings, "12" and
        // "13".
        full.insert("ids", QJsonArray{12, "13"});
        full.insert("base_version", 7);
        // With one contradiction the local setting decides, so a task in the service's reply is
        // ignored. With all of them the task in the reply decides, so "all, service" starts
        // although the setting is not local. "all, no ids" starts nothing, as there is no id to
        // build the path from.
        QTest::newRow("service") << false << false << QJsonValue(full) << false << "c1";
        QTest::newRow("local, no task") << true << false << QJsonValue() << false << "c1";
        QTest::newRow("local, bare task") << true << false << QJsonValue(task) << true << "c1";
        QTest::newRow("local, ids and version") << true << false << QJsonValue(full) << true << "c1";
        QTest::newRow("all, service") << false << true << QJsonValue(full) << true << "12";
        QTest::newRow("all, no ids") << true << true << QJsonValue(task) << false << "";
        QTest::newRow("all, local") << true << true << QJsonValue(full) << true << "12";
    }
    void fixRoutes()
    {
        QFETCH(bool, local);
        QFETCH(bool, all);
        QFETCH(QJsonValue, task);
        QFETCH(bool, started);
        QFETCH(QString, lead);
        StandInService service;
        QVERIFY(service.start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "token-1", "device-1"});
        if (local)
            awaitTask(f.settings->settings()->setDocsEngine("local"));
        // One script plays both runs and tells them apart by the material: the audit's user text
        // is "AUDIT", while the fix gets "fix-material", which does not match.
        useAgent("if grep -q AUDIT materials.md; then echo '{\"ok\": 1}' > audit.json; "
                 "else printf '  # Исправлено\\n' > document.md; fi");
        const QString doc = "/api/projects/p1/documents/d1";
        const QJsonArray items{QJsonObject{{"id", "c1"}, {"state", "fixing"}}, 5};
        QJsonObject answer{{"items", items}};
        if (task.isObject())
            answer.insert("task", task);
        service.answer("POST", doc + "/contradictions/c1", 200, answer);
        service.answer("POST", doc + "/contradictions-fix", 200, answer);
        const QString fixed = doc + "/contradictions/" + lead + "/fixed";
        service.answer(
            "POST", fixed, 200,
            QJsonObject{{"audit", QJsonObject{{"version_id", 31}, {"system", "Аудит."}, {"user", "AUDIT"}}}});
        // The audit posting is the last step of the chain, which makes it the one to wait for
        // below.
        service.answer("POST", "/api/projects/p1/document-versions/31/audit", 200, QJsonObject{});
        const QList<QJsonObject> got
            = all ? awaitTask(DocAi::fixAll("p1", "d1")) : awaitTask(DocAi::fix("p1", "d1", "c1", QString()));
        QCOMPARE(got.size(), 1); // the item that is no object is dropped
        QCOMPARE(got.first().value("state").toString(), QString("fixing"));
        const auto claims = service.requestsTo("POST", all ? doc + "/contradictions-fix" : doc + "/contradictions/c1");
        QCOMPARE(claims.size(), 1);
        const QJsonObject claim = QJsonDocument::fromJson(claims.first().body).object();
        if (all) {
            QCOMPARE(claim.value("local").toBool(), local);
        } else if (local) {
            // The whole object is compared, so the claim carries either the local flag or the text
            // key, never both.
            QCOMPARE(claim, (QJsonObject{{"action", "fix"}, {"note", ""}, {"local", true}}));
        } else {
            QCOMPARE(claim, (QJsonObject{{"action", "fix"}, {"note", ""}, {"text", ""}}));
        }
        if (!started) {
            QCoreApplication::processEvents();
            // Both paths are checked because for "all, no ids" the lead is empty, and a posting
            // under c1 would go unnoticed otherwise.
            QVERIFY(service.requestsTo("POST", doc + "/contradictions/c1/fixed").isEmpty());
            QVERIFY(service.requestsTo("POST", fixed).isEmpty());
            RequestPath::setEndpointOverride(std::nullopt);
            return;
        }
        QVERIFY(spinUntil(
            [&] { return !service.requestsTo("POST", "/api/projects/p1/document-versions/31/audit").isEmpty(); },
            60000));
        const QJsonObject posted = QJsonDocument::fromJson(service.requestsTo("POST", fixed).first().body).object();
        QCOMPARE(posted.value("content").toString(), QString("# Исправлено"));
        QCOMPARE(posted.value("error").toString(), QString());
        // The ids and the base version are optional: they are sent back when the task had them and
        // left out entirely when it did not, as in "local, bare task".
        QCOMPARE(posted.contains("ids"), task.toObject().contains("ids"));
        if (posted.contains("ids"))
            QCOMPARE(posted.value("ids").toArray(), (QJsonArray{"12", "13"}));
        QCOMPARE(posted.contains("base_version"), task.toObject().contains("base_version"));
        if (posted.contains("base_version"))
            QCOMPARE(posted.value("base_version").toInt(), 7);
        const QJsonObject audited
            = QJsonDocument::fromJson(
                  service.requestsTo("POST", "/api/projects/p1/document-versions/31/audit").first().body)
                  .object();
        // The echo in the script ends the file with a line break, which must not reach the
        // service.
        QCOMPARE(audited.value("answer").toString(), QString("{\"ok\": 1}"));
        QVERIFY(spinUntil([&] { return leftovers().isEmpty(); }));
        RequestPath::setEndpointOverride(std::nullopt);
    }

    // A failing local agent: the posting carries no content and the
    // failure's text; a failing posting ends the fix quietly.
    void fixAgentFails()
    {
        StandInService service;
        QVERIFY(service.start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "token-1", "device-1"});
        awaitTask(f.settings->settings()->setDocsEngine("local"));
        useAgent("echo 'сломался' >&2; exit 4");
        const QString fixed = "/api/projects/p1/documents/d1/contradictions/c1/fixed";
        service.answer("POST", fixed, 500, QJsonObject{{"detail", "сбой"}});
        // Called directly with a task, so no claim is made first, and awaited to its end. The
        // service answers the posting with 500, and an exception leaving fixLocally() would fail
        // the test here.
        awaitTask(DocAi::fixLocally("p1", "d1", "c1", QJsonObject{{"system", "s"}, {"user", "u"}}), 60000);
        const QJsonObject posted = QJsonDocument::fromJson(service.requestsTo("POST", fixed).first().body).object();
        QCOMPARE(posted.value("content").toString(), QString());
        QVERIFY2(posted.value("error").toString().contains("Агент завершился с кодом 4: сломался"),
                 qPrintable(posted.value("error").toString()));
        // No spinning is needed, unlike after generate() or fix(), because the awaited task covers
        // the cleanup too.
        QVERIFY(leftovers().isEmpty());
        RequestPath::setEndpointOverride(std::nullopt);
    }

    // A project with a folder keeps its work folders in its own data.
    void projectFolder()
    {
        const QString project = f.state.filePath("shop");
        QVERIFY(QDir().mkpath(project));
        // Ties the project id to the folder; the other calls of complete() pass an empty id and
        // work under the temporary folder.
        awaitTask(f.settings->settings()->setSyncDir("p1", project));
        useAgent("pwd > answer.md");
        const QString answer = awaitTask(DocAi::complete("s", "u", "answer.md", "p1"), 60000);
        // The canonical path is used because the agent prints where it really runs, with links
        // resolved.
        QVERIFY2(answer.startsWith(QDir(project).canonicalPath() + "/.nolva/tmp/docs/"), qPrintable(answer));
        // The answer is the path of the work folder itself, trimmed of its line break, so it also
        // serves to check that the folder is gone.
        QVERIFY(!QFileInfo::exists(answer));
    }
};

QTEST_GUILESS_MAIN(TestDocAi)
#include "tst_doc_ai.moc"
