// The documents-from-code job over the loopback service and scripted
// agents: the stages up to review with a prototype, the failures, a stop
// while the agent works, the output check on the clock, the log limit and
// the purge of day-old copies that takes links as links.
#include "../agent_runs/runner_fixture.h"
#include "core/async.h"
#include "services/api/request_path.h"
#include "services/documents/code_docs_run.h"
#include "support/await.h"
#include "support/clock_drive.h"
#include "support/file_tree.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"

#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Writes the documents on the first run and the prototype on the next.
const QByteArray kAgent = R"(
if grep -q '## Где что лежит' .nolva-task.md; then
  for d in nolva-out/design-*; do
    mkdir -p "$d/layout/css"
    if [ -z "$NO_INDEX" ]; then echo '<html>' > "$d/layout/index.html"; fi
    echo 'a{}' > "$d/layout/css/site.css"; echo x > "$d/layout/.hidden"; ln -s /etc/passwd "$d/layout/passwd"
  done
elif grep -q '## Компонент' .nolva-task.md; then
  printf '%s' "$PROTO" > nolva-out/prototype/0.json
else
  mkdir -p nolva-out
  printf '# BRD\n' > nolva-out/brd.md
  printf '[{"name": "site", "kind": "web", "path": "app"}, {"name": "api", "kind": "backend"}]' > nolva-out/components.json
  printf -- '- Кто платит?\n' > nolva-out/questions.json
fi
)";

// Reduces the log to its texts so tests can use first, last, contains and count on it; the other
// fields of a line play no part in the comparisons.
QStringList logTexts(const CodeDocsRun *run)
{
    QStringList out;
    for (const CodeDocsLogLine &line : run->log())
        out << line.text;
    return out;
}

} // namespace

// Drives real CodeDocsRun jobs: a shell script stands in for the agent and StandInService answers
// the HTTP calls. Jobs are looked up by project id through CodeDocsRuns::of("p1") and the tests
// never delete them directly; TestResets::resetAll() in cleanup drops them, so a run pointer must
// not be used past that point.
class TestCodeDocsRun : public QObject
{
    Q_OBJECT

    RunnerFixture f;
    // Becomes TMPDIR for the whole class, so root() lies inside a folder that belongs to these
    // tests. The checks that root() is empty depend on that, as another process could otherwise
    // leave copies there.
    QTemporaryDir ownTemp;
    std::unique_ptr<StandInService> service;
    QString code;

    // Installs the shell body as the "code-agent" executable and makes the settings use it as the
    // CLI engine. Call it before start() in a test that gets as far as the agent.
    void useAgent(const QByteArray &body)
    {
        const QString agent = TempSearchPath::script(f.path->second(), "code-agent", body);
        awaitTask(f.settings->settings()->setCodingEngine("cli"));
        awaitTask(f.settings->settings()->setAgentCli(agent));
    }
    // Has to match the folder in which the run makes its copies; upToReview checks this by
    // comparing it with the start of workDir(). If the two drifted apart, the emptiness checks
    // would pass without proving anything.
    QString root() const { return QDir::tempPath() + "/nolva-code-docs"; }
    // Scripts the answer to the request that opens a job. Entries of extra are added to the
    // default task or replace the ones with the same key.
    void serveTask(const QJsonObject &extra = {})
    {
        // The values shape the list of points: "idea" and "frs" exist already and so get no point,
        // and the "web" kind matches the agent's component "site" but not the backend "api", which
        // leaves one prototype, proto:0.
        QJsonObject task{{"prompt", "Разбери код."},
                         {"about", "Магазин"},
                         {"existing", QJsonArray{"idea", "frs"}},
                         {"ui_kinds", QJsonArray{"web"}},
                         {"prototype", QJsonObject{{"prompt", "Собери мокап."}}}};
        // QJsonObject::insert overwrites an existing key, which is what lets extra replace a
        // default.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            task.insert(it.key(), it.value());
        service->answer("GET", "/api/projects/p1/code-docs/task", 200, task);
    }

private Q_SLOTS:
    // Test mode moves the standard paths away from the user's own settings and data. TMPDIR is set
    // before the first test because QDir::tempPath() reads it, both in root() and in the jobs.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(ownTemp.isValid());
        qputenv("TMPDIR", ownTemp.path().toUtf8());
    }
    void cleanupTestCase() { qunsetenv("TMPDIR"); }
    // Gives each test a new service and a small code folder. The service has to be started before
    // the override is set, since its URL is taken from the running server.
    void init()
    {
        f.setUp();
        service = std::make_unique<StandInService>();
        QVERIFY(service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service->url().toString(), "token-1", "device-1"});
        code = f.folder("code");
        // These two files are the source of the "файлов 2" log line and of filesTotal() == 2;
        // adding one here changes those expectations.
        file_tree::write(code + "/main.py", "print(1)\n");
        file_tree::write(code + "/app/index.html", "<html></html>");
        // A test that stopped at a failed check may leave a copy behind; removing it keeps the
        // next test's emptiness checks meaningful.
        QDir(root()).removeRecursively();
    }
    // Undoes init and the environment. PROTO and NO_INDEX are inherited by the agent process, so a
    // value left set would change what the script does in later tests.
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        service.reset();
        TestResets::resetAll();
        f.tearDown();
        qunsetenv("PROTO");
        qunsetenv("NO_INDEX");
    }

    // A run in review with one prototype of "site", the save's routes answered.
    CodeDocsRun *reviewed()
    {
        // One screen, in contrast to the two in upToReview; the save test later expects screens ==
        // 1 from it.
        qputenv("PROTO", R"({"screens": [{"title": "Главная"}]})");
        useAgent(kAgent);
        // The "design" prompt is added here because the save is to build a layout as well; the
        // default task has none.
        serveTask({{"design", QJsonObject{{"prompt", "Сверстай."}}}});
        CodeDocsRun *run = CodeDocsRuns::of("p1");
        awaitTask(run->start(code, QString()), 60000);
        // The save's routes are scripted after start() has finished. The reply gives the component
        // named "site" the id "c1", and that id is expected later in the prototype and design
        // uploads.
        service->answer(
            "POST", "/api/projects/p1/code-docs", 200,
            QJsonObject{{"saved", 3}, {"components", QJsonArray{QJsonObject{{"id", "c1"}, {"name", "site"}}}}});
        service->answer("POST", "/api/projects/p1/mockups/blocks", 200,
                        QJsonObject{{"id", "m1"}, {"problems", QJsonArray{"мало экранов"}}});
        service->answer("POST", "/api/projects/p1/mockups/m1/approve", 200, QJsonObject{});
        // The version is deliberately fractional: 4.7 has to arrive in the upload form as "4", so
        // it is cut and not rounded to 5.
        service->answer("GET", "/api/projects/p1/designs/task", 200,
                        QJsonObject{{"mockup", QJsonObject{{"screens", QJsonArray{}}}},
                                    {"brief_md", "# Бриф"},
                                    {"skill", "навык"},
                                    {"context", "контекст"},
                                    {"based_on_brief_version", 4.7}});
        service->answer("POST", "/api/projects/p1/designs", 200, QJsonObject{{"id", "d9"}});
        service->answer("POST", "/api/projects/p1/designs/d9/choose", 200, QJsonObject{});
        return run;
    }
    // Builds a choice of the brd document, all questions, the components, prototype 0 and the
    // designs. It dereferences result(), so the run must be in review: after a completed save or a
    // clear there is no result to read.
    static CodeDocsChoice everything(const CodeDocsRun *run)
    {
        CodeDocsChoice choice;
        choice.docs = {{"brd", run->result()->doc("brd")}};
        choice.questions = run->result()->questions;
        choice.components = true;
        choice.prototypes = {0};
        choice.designs = true;
        return choice;
    }

    // Follows one job from start to review and then clears it, checking points, labels, log and
    // files on disk.
    void upToReview()
    {
        qputenv("PROTO", R"({"screens": [{"title": "Главная"}, {"title": "Корзина"}]})");
        useAgent(kAgent);
        serveTask();
        CodeDocsRun *run = CodeDocsRuns::of("p1");
        // A second lookup must return the same object, because a dialog opened again finds the
        // running job by its project id.
        QCOMPARE(CodeDocsRuns::of("p1"), run);
        awaitTask(run->start(code, QString()), 60000);
        QCOMPARE(run->stage(), CodeDocsStage::review);
        QCOMPARE(run->error(), QString());
        // Points are what the job hopes to get and done is what the agent delivered. The script
        // writes no srs, screens or design, and the job still reaches review.
        QCOMPARE(run->points(), (QStringList{"brd", "srs", "screens", "design", "components", "questions", "proto:0"}));
        QCOMPARE(run->done(), (QSet<QString>{"brd", "components", "questions", "proto:0"}));
        QCOMPARE(run->label("proto:0"), QString("Прототип: site"));
        // Progress is full in review although three of the seven points were not delivered, so it
        // can't be read as done divided by points.
        QCOMPARE(run->progress(), 1.0);
        QCOMPARE(run->filesTotal(), 2);
        QVERIFY(run->result()->prototypes.size() == 1);
        QCOMPARE(run->result()->prototypes.first().screens(), 2);
        const QStringList log = logTexts(run);
        QCOMPARE(log.first(), QString("Беру задание на платформе…"));
        // Both files are a few bytes long, so the size rounds down to 0.0.
        QVERIFY(log.contains("Копия кода: файлов 2, 0.0 МБ"));
        QVERIFY(log.contains("Агент собирает прототип «site» — все экраны, как в коде…"));
        QVERIFY(log.contains("Прототип «site»: экранов — 2"));
        QCOMPARE(log.last(), QString("Агент закончил — посмотрите и отметьте, что записать"));
        // The copy stays for the save; the user's folder is untouched.
        QVERIFY(QFileInfo::exists(run->workDir() + "/main.py"));
        QVERIFY(run->workDir().startsWith(root() + "/"));
        // The agent creates nolva-out in its working folder. Its absence from this list shows that
        // the agent worked in the copy and not in the user's folder.
        QCOMPARE(file_tree::files(code), (QStringList{"app/index.html", "main.py"}));

        // Cleared: the copy goes, the log stays.
        run->clear();
        QCOMPARE(run->stage(), CodeDocsStage::idle);
        QVERIFY(QDir(root()).isEmpty());
        QCOMPARE(logTexts(run), log);
    }

    // The folder the files tab offers may be reached through a link.
    void codeFolderThroughLink()
    {
        qputenv("PROTO", R"({"screens": [{"title": "Главная"}]})");
        useAgent(kAgent);
        serveTask();
        QVERIFY(QDir().mkpath(f.folder("links")));
        // The path passed to start() is itself a symbolic link to the code folder. Links inside a
        // tree may be skipped, but the starting folder has to be resolved, or the copy would hold
        // no files and the job would fail.
        const QString linked = f.folder("links") + "/code";
        QVERIFY(QFile::link(code, linked));
        CodeDocsRun *run = CodeDocsRuns::of("p1");
        awaitTask(run->start(linked, QString()), 60000);
        QCOMPARE(run->error(), QString());
        QCOMPARE(run->stage(), CodeDocsStage::review);
        QVERIFY(logTexts(run).contains("Копия кода: файлов 2, 0.0 МБ"));
        QVERIFY(QFileInfo::exists(run->workDir() + "/main.py"));
    }

    // The agent's file is valid JSON with an empty screen list. That costs the prototype alone: a
    // warning is logged, the result has no prototypes, and the documents still go to review.
    void prototypeWithoutScreens()
    {
        qputenv("PROTO", R"({"screens": []})");
        useAgent(kAgent);
        serveTask();
        CodeDocsRun *run = CodeDocsRuns::of("p1");
        awaitTask(run->start(code, QString()), 60000);
        QCOMPARE(run->stage(), CodeDocsStage::review);
        QVERIFY(logTexts(run).contains("⚠ Прототип «site» не собрался: в файле нет экранов"));
        QVERIFY(run->result()->prototypes.isEmpty());
    }

    // Each row is a different way to end in the failed stage. The agent "true" exits with 0 and
    // writes nothing, so the second row fails on the missing output and not on an exit code.
    void failures_data()
    {
        QTest::addColumn<QByteArray>("agent");
        QTest::addColumn<bool>("emptyCode");
        QTest::addColumn<QString>("error");
        QTest::newRow("no code") << QByteArray("true") << true << "в папке не нашлось файлов кода";
        QTest::newRow("nothing written") << QByteArray("true") << false << "агент ничего не положил в nolva-out/";
        // The message joins the exit code with what the agent wrote to stderr: "exit 3" and
        // "сломался" give "кодом 3: сломался".
        QTest::newRow("agent failed") << QByteArray("echo 'сломался' >&2; exit 3") << false
                                      << "Агент завершился с кодом 3: сломался";
    }
    // Whatever the cause, a failed job gives its reason both in error() and as the last log line,
    // and leaves no copy and no running output timer.
    void failures()
    {
        QFETCH(QByteArray, agent);
        QFETCH(bool, emptyCode);
        QFETCH(QString, error);
        useAgent(agent);
        serveTask();
        // Replaces the two files made by init with a lone image. A .png does not count as code, so
        // the folder is not empty and the job still finds nothing to read.
        if (emptyCode) {
            QVERIFY(QDir(code).removeRecursively());
            file_tree::write(code + "/logo.png", "png");
        }
        CodeDocsRun *run = CodeDocsRuns::of("p1");
        awaitTask(run->start(code, QString()), 60000);
        QCOMPARE(run->stage(), CodeDocsStage::failed);
        QCOMPARE(run->stageText(), QString("Разбор не получился"));
        QCOMPARE(run->error(), error);
        QCOMPARE(logTexts(run).last(), "⚠ " + error);
        QVERIFY(run->workDir().isEmpty());
        QVERIFY(QDir(root()).isEmpty());
        QVERIFY(!run->outputTimerActive());
    }

    // No agent is installed, since the job has to fail on the task request before it needs one.
    // The service's "detail" text must reach the error shown to the user.
    void taskFailure()
    {
        service->answer("GET", "/api/projects/p1/code-docs/task", 500, QJsonObject{{"detail", "Сервис занят"}});
        CodeDocsRun *run = CodeDocsRuns::of("p1");
        awaitTask(run->start(code, QString()), 60000);
        QCOMPARE(run->stage(), CodeDocsStage::failed);
        QVERIFY2(run->error().contains("Сервис занят"), qPrintable(run->error()));
    }

    // The output check runs every 2 s on the clock while the agent works:
    // an empty file is not marked, a written one once. A stop then ends the
    // agent's tree and the job is idle with its copy gone.
    void outputCheckAndStop()
    {
        // Installed before start(), so that the output timer is created on this clock and fires
        // when the test advances it, not as real time passes.
        ManualClock clock;
        Clock::install(&clock);
        // The test and the script signal each other through files: the script reports
        // "empty-ready", waits for "release", then reports "written". Without these steps the
        // checks would race the agent.
        const QString release = f.folder("release");
        // brd.md is created empty before "empty-ready" appears, and filled before "written"
        // appears, so the state of the file is known at each check. The endless loop at the end
        // means the agent does not finish by itself and has to be stopped.
        useAgent(QByteArray("mkdir -p nolva-out; : > nolva-out/brd.md; touch '") + f.folder("empty-ready").toUtf8()
                 + "'; while [ ! -f '" + release.toUtf8() + "' ]; do sleep 0.05; done; printf x > nolva-out/brd.md;"
                 + " touch '" + f.folder("written").toUtf8() + "'; while true; do sleep 0.05; done");
        serveTask();
        CodeDocsRun *run = CodeDocsRuns::of("p1");
        bool ended = false;
        // The lambda captures nothing and takes its values as parameters. Parameters are kept in
        // the coroutine frame, whereas captures would belong to the temporary closure, which is
        // gone by the time the coroutine resumes.
        auto job = [](CodeDocsRun *r, QString folder, bool *flag) -> QCoro::Task<void> {
            co_await r->start(folder, QString());
            *flag = true;
        }(run, code, &ended);
        QVERIFY(spinUntil([&] { return QFileInfo::exists(f.folder("empty-ready")); }, 30000));
        QCOMPARE(run->stage(), CodeDocsStage::agent);
        QVERIFY(run->outputTimerActive());
        // The first check finds brd.md with no bytes in it, which must not count as delivered.
        clock.advance(std::chrono::seconds(2));
        QVERIFY(!run->done().contains("brd"));
        file_tree::write(release, "go");
        QVERIFY(spinUntil([&] { return QFileInfo::exists(f.folder("written")); }, 30000));
        clock.advance(std::chrono::seconds(2));
        QVERIFY(run->done().contains("brd"));
        // Another check over the same finished file; the count of one shows that a point is logged
        // when it becomes done and not again on later checks.
        clock.advance(std::chrono::seconds(2));
        QCOMPARE(logTexts(run).count("✅ Готово: BRD"), 1);

        // A second start while active changes nothing.
        awaitTask(run->start(code, QString()));
        QCOMPARE(run->stage(), CodeDocsStage::agent);

        // With one document found, progress has to have moved off its starting value while the
        // agent is still working.
        const double before = run->progress();
        QVERIFY(before > 0.1);
        // Stopping can wait on the installed clock, which stands still by itself, so the clock is
        // moved in 100 ms steps while the stop is awaited.
        awaitTickingWhen(run->stop(), clock, std::chrono::milliseconds(100), [] { return true; });
        // stop() and the pending start() are separate coroutines. The test goes on ticking until
        // start() has returned too, since it still uses the run and the local flag.
        QVERIFY(spinUntil(
            [&] {
                clock.advance(std::chrono::milliseconds(100));
                return ended;
            },
            30000));
        // The clock is a local variable, so it must be uninstalled before the function returns;
        // otherwise cleanup would work with a dangling pointer.
        Clock::install(nullptr);
        QCOMPARE(run->stage(), CodeDocsStage::idle);
        QCOMPARE(logTexts(run).last(), QString("Разбор остановлен"));
        QVERIFY(run->workDir().isEmpty());
        QVERIFY(QDir(root()).isEmpty());
        QVERIFY(f.treeGone());
    }

    // Checks a full save from both ends: the state of the run afterwards, and the bodies the
    // service received.
    void saveWritesEverythingTicked()
    {
        CodeDocsRun *run = reviewed();
        QCOMPARE(run->stage(), CodeDocsStage::review);
        awaitTask(run->save(everything(run), QString()), 60000);
        QCOMPARE(run->error(), QString());
        QCOMPARE(run->stage(), CodeDocsStage::saved);
        // The save replaces the points of the analysis with its own: one for the documents, one
        // for the upload of prototype 0 and one for its layout.
        QCOMPARE(run->points(), (QStringList{"save", "up:0", "layout:0"}));
        QCOMPARE(run->done().size(), 3);
        QCOMPARE(run->label("up:0"), QString("Прототип утверждён: site"));
        // A completed save drops the result and the copy, so what tests or a dialog need
        // afterwards has to come from saved().
        QVERIFY(!run->result());
        QVERIFY(run->workDir().isEmpty());

        const QJsonObject body = service->requestsTo("POST", "/api/projects/p1/code-docs").first().json().toObject();
        // The origin names the folder as "code" and does not reveal the path given to start().
        QCOMPARE(body.value("origin").toObject(), (QJsonObject{{"kind", "folder"}, {"path", "code"}}));
        // The agent wrote "# BRD" with a line break after it; the text is sent without the break.
        QCOMPARE(body.value("docs").toObject(), (QJsonObject{{"brd", "# BRD"}}));
        // Despite its name, questions.json holds a plain list here. The line "- Кто платит?"
        // becomes a question without its dash.
        QCOMPARE(body.value("questions").toArray().first().toObject().value("question").toString(),
                 QString("Кто платит?"));
        QCOMPARE(body.value("components").toArray().size(), 2);
        const QJsonObject block
            = service->requestsTo("POST", "/api/projects/p1/mockups/blocks").first().json().toObject();
        // The prototype is tied to the component through the id in the save's reply, found for
        // "site". The documents therefore have to be saved before the prototypes are sent.
        QCOMPARE(block.value("component_id").toString(), QString("c1"));
        QCOMPARE(block.value("title").toString(), QString("site"));
        QCOMPARE(block.value("note").toString(), QString("Восстановлен по коду"));
        QCOMPARE(service->requestsTo("GET", "/api/projects/p1/designs/task").first().query.queryItemValue("variants"),
                 QString("A"));

        // The zip holds the layout's regular files only, read back by unzip.
        const RecordedRequest upload = service->requestsTo("POST", "/api/projects/p1/designs").first();
        QByteArray zip;
        QMap<QByteArray, QByteArray> fields;
        // Sorts the form into the single file part, which is the zip, and the text fields by name.
        for (const auto &part : upload.multipart()) {
            if (part.isFile)
                zip = part.content;
            else
                fields.insert(part.name, part.content);
        }
        QCOMPARE(fields.value("mockup_id"), QByteArray("m1"));
        QCOMPARE(fields.value("component_id"), QByteArray("c1"));
        QCOMPARE(fields.value("variant"), QByteArray("A"));
        QCOMPARE(fields.value("based_on_brief_version"), QByteArray("4"));
        QCOMPARE(fields.value("note"), QByteArray("По работающему интерфейсу (из кода)"));
        // The pattern is that of a random UUID: the third group starts with the version digit 4,
        // the fourth with 8, 9, a or b.
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                    .match(QString::fromLatin1(fields.value("batch")))
                    .hasMatch());
        file_tree::write(f.folder("layout.zip"), zip);
        QProcess unzip;
        // The -Z1 option prints the bare entry names, one to a line, which makes the output easy
        // to split.
        unzip.start("unzip", {"-Z1", f.folder("layout.zip")});
        QVERIFY(unzip.waitForFinished(30000));
        QStringList entries = QString::fromUtf8(unzip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // The order of entries in the archive is not part of the contract, so they are sorted
        // before the comparison.
        entries.sort();
        // The agent also left .hidden and a link to /etc/passwd in the layout. Neither may appear,
        // or a layout could carry files from outside its folder into the upload.
        QCOMPARE(entries, (QStringList{"css/site.css", "index.html"}));

        const CodeDocsSaved &saved = *run->saved();
        QCOMPARE(saved.saved, 3);
        const CodeDocsBuilt &proto = saved.prototypes.first();
        QCOMPARE(proto.id, QString("m1"));
        QCOMPARE(proto.screens, 1);
        QCOMPARE(proto.problems, QStringList{"мало экранов"});
        QCOMPARE(saved.designs.first().id, QString("d9"));
        QCOMPARE(service->requestsTo("POST", "/api/projects/p1/designs/d9/choose").size(), 1);
    }

    // With 200 the held request gets its scripted answer, with 500 it is refused. The two resume
    // the save along different paths, and both must notice that the run is gone.
    void runDeletedWhileTheDesignTaskIsAsked_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::newRow("answered") << 200;
        QTest::newRow("refused") << 500;
    }

    // The run goes while the service holds the design's task; its answer,
    // given or refused, ends the save without touching the run.
    void runDeletedWhileTheDesignTaskIsAsked()
    {
        QFETCH(int, httpStatus);
        CodeDocsRun *run = reviewed();
        // Holding starts when the design task request arrives. Switched on earlier, it would stop
        // the save at its first request, before it reached this point.
        connect(service.get(), &StandInService::requestReceived, this, [this](const RecordedRequest &request) {
            if (request.path == QLatin1String("/api/projects/p1/designs/task"))
                service->setHolding(true);
        });
        auto saving = run->save(everything(run), QString());
        // Waits until the service really holds the request, so the save is known to be suspended
        // there when the run is deleted.
        QTRY_COMPARE_WITH_TIMEOUT(service->heldCount(), 1, 60000);
        TestResets::resetAll();
        if (httpStatus == 200)
            QCOMPARE(service->releaseHeld(), 1);
        else
            QCOMPARE(service->releaseHeld(httpStatus), 1);
        // The awaiting side learns of the deletion through ContextGone. A save that returned
        // normally would leave this false and fail the test.
        bool gone = false;
        try {
            awaitTask(std::move(saving), 60000);
        } catch (const ContextGone &) {
            gone = true;
        }
        QVERIFY(gone);
    }

    // The agent makes the layout folder and its CSS but no index.html. The error is recorded on
    // that design, the save as a whole still completes, and no design is uploaded.
    void designWithoutIndex()
    {
        // Set before the run is started so that the agent process inherits it.
        qputenv("NO_INDEX", "1");
        CodeDocsRun *run = reviewed();
        awaitTask(run->save(everything(run), QString()), 60000);
        QCOMPARE(run->stage(), CodeDocsStage::saved);
        const CodeDocsBuilt design = run->saved()->designs.first();
        QCOMPARE(design.error, QString("агент не собрал layout/index.html"));
        QVERIFY(logTexts(run).contains("⚠ Макет «site» не собрался: агент не собрал layout/index.html"));
        QVERIFY(service->requestsTo("POST", "/api/projects/p1/designs").isEmpty());
    }

    // An output folder that became a link is not written through.
    void designThroughLinkRefused()
    {
        CodeDocsRun *run = reviewed();
        QTemporaryDir victim;
        // The swap is made in review, between the agent's first runs and the save, because the
        // save has to write the mockup and the brief below this folder before it can ask for a
        // layout.
        const QString out = run->workDir() + "/nolva-out";
        QVERIFY(QDir(out).removeRecursively());
        QVERIFY(QFile::link(victim.path(), out));
        awaitTask(run->save(everything(run), QString()), 60000);
        QCOMPARE(run->stage(), CodeDocsStage::saved);
        const CodeDocsBuilt design = run->saved()->designs.first();
        QCOMPARE(design.error, QString("nolva-out — символическая ссылка: макет не раскладываю"));
        // The refusal message alone would not prove it; the empty target shows that nothing was
        // written before the link was noticed.
        QVERIFY(QDir(victim.path()).isEmpty());
    }

    // A refused save returns to review with its error; a retry sends again.
    void failedSaveRetries()
    {
        CodeDocsRun *run = reviewed();
        // Scripting the same route again replaces the success set up by reviewed(), so the
        // documents are accepted and the prototype is refused.
        service->answer("POST", "/api/projects/p1/mockups/blocks", 500, QJsonObject{{"detail", "Сломалось"}});
        CodeDocsChoice choice = everything(run);
        choice.designs = false;
        awaitTask(run->save(choice, QString()), 60000);
        QCOMPARE(run->stage(), CodeDocsStage::review);
        QCOMPARE(run->stageText(), QString("Записать не получилось — можно повторить"));
        QVERIFY2(run->error().contains("Сломалось"), qPrintable(run->error()));
        QCOMPARE(run->progress(), 0.0);
        // The result and the copy have to outlive a refused save, because the retry builds its
        // requests from them.
        QVERIFY(run->result());
        QVERIFY(!run->workDir().isEmpty());
        service->answer("POST", "/api/projects/p1/mockups/blocks", 200, QJsonObject{{"id", "m1"}});
        awaitTask(run->save(choice, QString()), 60000);
        QCOMPARE(run->stage(), CodeDocsStage::saved);
        // The retry sends the documents a second time although they were accepted before, so the
        // save starts over and does not resume at the step that failed.
        QCOMPARE(service->requestsTo("POST", "/api/projects/p1/code-docs").size(), 2);
        QVERIFY(run->saved()->designs.isEmpty());
    }

    // A run that was never started has no result to save. The call must return at once, keep the
    // stage at idle and send no request.
    void saveOutsideReviewDoesNothing()
    {
        CodeDocsRun *run = CodeDocsRuns::of("p1");
        awaitTask(run->save(CodeDocsChoice(), QString()));
        QCOMPARE(run->stage(), CodeDocsStage::idle);
        QVERIFY(service->requests().isEmpty());
    }

    // Fixes the exact prompt text: the task's design prompt first, then the list of paths built
    // from the output folder and the component's path, and the service's context last. Any change
    // of wording has to be made here as well.
    void designPromptGolden()
    {
        const QString prompt
            = CodeDocsRun::designPrompt(QJsonObject{{"design", QJsonObject{{"prompt", "Сверстай."}}}},
                                        QJsonObject{{"context", "Контекст."}}, "site", "nolva-out/design-0", "app");
        QCOMPARE(prompt,
                 QString("Сверстай.\n\n## Где что лежит\n\n- Код проекта — эта папка (копия); интерфейс «site» — в "
                         "`app`.\n- `nolva-out/design-0/mockup.json` — мокап: его экраны и элементы с `id`.\n- "
                         "`nolva-out/design-0/design/brief.md`, `nolva-out/design-0/design/tokens.json` — бриф и "
                         "палитра, снятые с кода.\n- Навык вёрстки — "
                         "`nolva-out/design-0/.claude/skills/mockup-to-layout/SKILL.md`. Прочитай его первым.\n- "
                         "Результат — папка `nolva-out/design-0/layout/`.\n\nКонтекст."));
    }

    // The numbers 0 to 3000 make 3001 notes, one over the limit, so "0" is dropped and "1" becomes
    // the oldest.
    void logKeepsTheNewest3000()
    {
        CodeDocsRun *run = CodeDocsRuns::of("p1");
        for (int i = 0; i < 3001; ++i)
            run->note(QString::number(i));
        QCOMPARE(run->log().size(), 3000);
        QCOMPARE(run->log().first().text, QString("1"));
        QCOMPARE(run->log().last().text, QString("3000"));
    }

    // Covers the three cases in one folder: 100 is an old copy, 200 a fresh one and 300 an old
    // link to a folder elsewhere. The first and the last must go, and the link's target must stay
    // whole.
    void purgeTakesLinksAsLinks()
    {
        QTemporaryDir scratch;
        QTemporaryDir victim;
        file_tree::write(victim.path() + "/old/keep.txt", "чужое");
        file_tree::write(scratch.path() + "/100/a.txt", "old");
        file_tree::write(scratch.path() + "/200/a.txt", "fresh");
        QVERIFY(QFile::link(victim.path() + "/old", scratch.path() + "/300"));
        const QDateTime now = QDateTime::currentDateTime();
        // 90000 seconds are 25 hours, one more than the 24 after which a copy is stale.
        const timespec old[2] = {{now.toSecsSinceEpoch() - 90000, 0}, {now.toSecsSinceEpoch() - 90000, 0}};
        // The times are set after the files are written, since creating a file renews its folder's
        // time. AT_SYMLINK_NOFOLLOW ages the link itself; without it the target would be aged and
        // 300 would still look fresh.
        for (const char *name : {"/100", "/300"})
            QCOMPARE(
                ::utimensat(AT_FDCWD, QFile::encodeName(scratch.path() + name).constData(), old, AT_SYMLINK_NOFOLLOW),
                0);
        CodeDocsRun::purgeStale(scratch.path(), now);
        // QDir::System makes the listing include broken links, so a link left behind with its
        // target deleted would show up too.
        QCOMPARE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList{"200"});
        QCOMPARE(file_tree::read(victim.path() + "/old/keep.txt"), QByteArray("чужое"));
    }
};

QTEST_GUILESS_MAIN(TestCodeDocsRun)
#include "tst_code_docs_run.moc"
