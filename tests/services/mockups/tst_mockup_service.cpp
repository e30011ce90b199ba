// Prototype builds against the loopback stand-in of the service, with a
// scripted agent program that writes mockup.json (or a bad one, or none,
// or hangs) in the component's working folder, and a loopback chat model
// for the remote engine: the task text, the working folder, the exact
// upload, the critic's one repair, busy refusal, the stop that leaves no
// process, and outside names kept to plain path segments.
#include "../agent_runs/runner_fixture.h"
#include "core/app_settings.h"
#include "core/exit_guard.h"
#include "core/project_activity.h"
#include "core/project_paths.h"
#include "services/agents/remote_model.h"
#include "services/api/request_path.h"
#include "services/mockups/mockup_service.h"
#include "services/ports/activity_links.h"
#include "services/ports/prototype_engine.h"
#include "services/prototype_builds/prototype_builds_area.h"
#include "support/await.h"
#include "support/chat_model_stand_in.h"
#include "support/stand_in_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Both the prepared answers and the request checks use these paths, and their p1 has to match the
// id that project() returns.
const QString taskPath = QStringLiteral("/api/projects/p1/mockups/task");
const QString blocksPath = QStringLiteral("/api/projects/p1/mockups/blocks");
// Milliseconds granted to a wait that involves an agent run. The hanging agent sleeps for 300
// seconds, so a build that is never stopped runs into this limit instead of ending by itself.
const int buildMs = 60000;

// A minimal valid result with one empty screen. It serves both as what the agent writes and as
// what the upload must contain; a different title marks a document that must not be the one sent.
QJsonObject document(const QString &title = QStringLiteral("Каталог"))
{
    return QJsonObject{
        {"title", title},
        {"screens", QJsonArray{QJsonObject{{"id", "s1"}, {"title", "Список"}, {"children", QJsonArray{}}}}}};
}

// A QJsonDocument holds only an object or an array at its root, hence the two branches; a value
// that is neither comes out as an empty array.
QByteArray json(const QJsonValue &value)
{
    return value.isObject() ? QJsonDocument(value.toObject()).toJson() : QJsonDocument(value.toArray()).toJson();
}

// The three values surface in different places: the id in request paths and service lookups, the
// slug in the working folder, the name in the activity and quit texts.
Project project()
{
    Project p;
    p.id = QStringLiteral("p1");
    p.slug = QStringLiteral("shop");
    p.name = QStringLiteral("Магазин");
    return p;
}

} // namespace

// Tests steer the agent through files in the control folder: they write `out`, `out-N`, `link`,
// `exit` or `hang` before a build, and read `runs`, `task-N` and `pwd-N` afterwards, N being the
// number of the agent run. The HTTP side is steered by prepared answers and checked through
// recorded requests, so each test compares what the agent saw, what was sent and what the build
// record says.
class TestMockupService : public QObject
{
    Q_OBJECT

    RunnerFixture f;
    // Created anew in init() and dropped in cleanup(), so recorded requests never carry over from
    // one data row to the next.
    std::unique_ptr<StandInService> _service;
    QString _control;

    QString control(const QString &name) const { return _control + "/" + name; }
    // Replaces earlier content. QVERIFY leaves the enclosing function with a plain return when it
    // fails, which is why this helper returns nothing.
    void writeControl(const QString &name, const QByteArray &bytes) const
    {
        QFile file(control(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // A missing file reads as empty bytes, so comparing with an expected text also fails when the
    // agent never ran.
    QByteArray readControl(const QString &name) const
    {
        QFile file(control(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString work() const { return _control + "/work"; }
    // Takes the folder name as it is on disk, not the component name: for the component `cart/item
    // 2` the caller passes `cart_item_2`.
    QString dir(const QString &segment) const { return work() + "/shop/" + segment; }

    // Runs a build to its end and gives the id of the version it produced, or an empty string when
    // the build failed, was refused or still has findings of the critic.
    QString build(const QString &component, const QString &basedOn = {}, const QString &note = {})
    {
        return awaitTask(MockupService::of("p1").build(project(), component, basedOn, 0, note), buildMs);
    }
    // The component must have been built at least once. The reference belongs to the service, so
    // tests ask again after a further build or a retired review rather than keep an old one.
    const MockupBuild &record(const QString &component)
    {
        const MockupBuild *r = MockupService::of("p1").buildOf(component);
        Q_ASSERT(r);
        return *r;
    }
    // Bodies of whole-document uploads only. Edits go to the `revise` path of a version and do not
    // show up here, which lets the revision test expect an empty list.
    QList<QJsonObject> uploads() const
    {
        QList<QJsonObject> out;
        for (const RecordedRequest &r : _service->requestsTo("POST", blocksPath))
            out << r.json().toObject();
        return out;
    }
    // A test that calls this replaces the plain task that init() prepared for the same path.
    void answerTask(const QJsonObject &task) { _service->answer("GET", taskPath, 200, task); }
    // One answer per upload in the given order, so the first build and its repair can be told
    // different things.
    void answerUploads(const QList<QJsonObject> &answers)
    {
        QList<StandInAnswer> list;
        for (const QJsonObject &a : answers)
            list << StandInAnswer::json(200, a);
        _service->answerSequence("POST", blocksPath, list);
    }

private Q_SLOTS:
    // Moves the standard locations to Qt's test folders, so the run does not touch the settings
    // and data of the user's own account.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        // Has to come first: the folders, the search path and the settings used below are taken
        // from the fixture.
        f.setUp();
        // QtTest calls init() before each test function and each data row. The counter gives every
        // one its own folder, control-1, control-2 and so on, so run numbers start at 1 and no
        // `hang` or `exit` file is inherited.
        static int runs = 0;
        _control = f.folder(QStringLiteral("control-%1").arg(++runs));
        QVERIFY(QDir().mkpath(_control));
        QVERIFY(QDir().mkpath(work()));
        // The scripted agent: keeps each task it was given, writes the
        // prepared result of its run (or the common one), hangs on request.
        const QString agent = TempSearchPath::script(
            f.path->second(), "mockup-agent",
            QStringLiteral("C=%1\n"
                           "n=$(cat \"$C/runs\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$C/runs\"\n"
                           "cp .nolva-task.md \"$C/task-$n\"\n"
                           "pwd > \"$C/pwd-$n\"\n"
                           "if [ -f \"$C/hang\" ]; then exec sleep 300; fi\n"
                           "if [ -f \"$C/out-$n\" ]; then cp \"$C/out-$n\" mockup.json; "
                           "elif [ -f \"$C/out\" ]; then cp \"$C/out\" mockup.json; fi\n"
                           "if [ -f \"$C/link\" ]; then ln -s \"$(cat \"$C/link\")\" mockup.json; fi\n"
                           "exit $(cat \"$C/exit\" 2>/dev/null || echo 0)\n")
                .arg(_control)
                .toUtf8());
        AppSettings *s = f.settings->settings();
        // The setters are asynchronous. Each is awaited so that a build started by the test
        // already sees the command-line engine, this script and this working folder.
        awaitTask(s->setCodingEngine("cli"));
        awaitTask(s->setAgentCli(agent));
        awaitTask(s->setWorkDir(work()));
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // Only possible after start(), since the address of the loopback service is known from
        // then on.
        RequestPath::setEndpointOverride(
            RequestPath::Endpoint{_service->url().toString(), QStringLiteral("token-1"), QStringLiteral("device-1")});
        // Requests that accompany a build whatever the test is about: the list of versions, the
        // UI-kit skill and the app event. Preparing them here leaves a test with just the task and
        // the upload to arrange.
        _service->answer("GET", "/api/projects/p1/mockups", 200, QJsonObject{{"items", QJsonArray{}}});
        _service->answer("GET", "/api/ui-kit/skill", 200, QByteArray("# Навык UI-кита\n"), "text/markdown");
        _service->answer("POST", "/api/projects/p1/app-events", 200, QJsonObject{});
        answerTask(QJsonObject{{"prompt", "Собери каталог"}, {"context", "Контекст задания"}});
        // By default the agent succeeds; tests about bad results remove or replace this file.
        writeControl("out", json(document()));
    }

    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        MockupService::resetForTests();
        _service.reset();
        f.tearDown();
    }

    // The whole path: the task text with the references line, the
    // references downloaded once under plain names, the UI-kit skill, the
    // upload body exactly, the list reloaded and the app event recorded.
    void buildUploadsTheDocument()
    {
        // Each reference covers one case: r1 is already on disk, r2 has a slash and a blank in its
        // name, r3 has no name, r5 tries to climb out of the folder, r4 fails to download, and the
        // last entry is no object at all. The expected files are therefore r1-old.png, r2-a_b_c,
        // r3-ref.png and r5-.._.._evil.png.
        answerTask(QJsonObject{{"prompt", "Собери каталог"},
                               {"context", "Контекст задания"},
                               {"refs",
                                QJsonArray{QJsonObject{{"id", "r1"}, {"file_name", "old.png"}},
                                           QJsonObject{{"id", "r2"}, {"file_name", "a/b c"}}, QJsonObject{{"id", "r3"}},
                                           QJsonObject{{"id", "r5"}, {"file_name", "../../evil.png"}},
                                           QJsonObject{{"id", "r4"}}, QJsonValue("not an object")}}});
        QVERIFY(QDir().mkpath(dir("catalog") + "/refs"));
        // A reference is stored as its id, a dash and its file name, so this file counts as r1
        // already downloaded; the check further down expects no request for it.
        QFile old(dir("catalog") + "/refs/r1-old.png");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        _service->answer("GET", "/api/projects/p1/mockup-refs/r2/file", 200, QByteArray("png-2"), "image/png");
        _service->answer("GET", "/api/projects/p1/mockup-refs/r3/file", 200, QByteArray("png-3"), "image/png");
        // A reference that cannot be fetched leaves no file and does not fail the build, which
        // still returns m1.
        _service->answer("GET", "/api/projects/p1/mockup-refs/r4/file", 500, QJsonObject{{"detail", "нет"}});
        _service->answer("GET", "/api/projects/p1/mockup-refs/r5/file", 200, QByteArray("png-5"), "image/png");
        answerUploads({QJsonObject{{"id", "m1"}}});

        QCOMPARE(build("catalog", QString(), "заметка"), QString("m1"));

        const MockupBuild &r = record("catalog");
        QCOMPARE(r.error, QString());
        QCOMPARE(r.stage, QString());
        QVERIFY(!r.running());
        // Whole objects are compared, so an extra or missing key fails too. A build from nothing
        // sends `based_on` as an empty string instead of leaving it out, and the title is the one
        // inside the document.
        QCOMPARE(uploads(),
                 (QList<QJsonObject>{QJsonObject{{"document", document()},
                                                 {"title", "Каталог"},
                                                 {"based_on", ""},
                                                 {"note", "заметка"},
                                                 {"component_id", "catalog"}}}));
        QCOMPARE(QString::fromUtf8(readControl("task-1")),
                 QString("Собери каталог\n\n## Куда положить результат\n\nВ этой же папке файл `mockup.json` с "
                         "мокапом целиком. Существующий файл перезапиши.\nЭталоны, о которых говорит задание, "
                         "лежат в подпапке `refs/` — посмотри их перед работой.\n\nКонтекст задания"));
        // The shell may report the folder through a link, as some systems have for their temporary
        // folder, so both sides are resolved before comparing; trimmed() drops the newline of
        // `pwd`.
        QCOMPARE(QDir(QString::fromUtf8(readControl("pwd-1")).trimmed()).canonicalPath(),
                 QDir(dir("catalog")).canonicalPath());
        QCOMPARE(QDir(dir("catalog") + "/refs").entryList(QDir::Files, QDir::Name),
                 (QStringList{"r1-old.png", "r2-a_b_c", "r3-ref.png", "r5-.._.._evil.png"}));
        QVERIFY(!QFile::exists(work() + "/evil.png"));
        QCOMPARE(_service->requestsTo("GET", "/api/projects/p1/mockup-refs/r1/file").size(), 0);
        QFile skill(dir("catalog") + "/.claude/skills/mockup-to-ui/SKILL.md");
        QVERIFY(skill.open(QIODevice::ReadOnly));
        QCOMPARE(skill.readAll(), QByteArray("# Навык UI-кита\n"));
        // A lower bound, because the list may also be loaded at moments other than the reload
        // after the upload.
        QVERIFY(_service->requestsTo("GET", "/api/projects/p1/mockups").size() >= 1);
        // Polled rather than compared at once, as the event may arrive after the build has
        // returned its id.
        QTRY_COMPARE(_service->requestsTo("POST", "/api/projects/p1/app-events").size(), 1);
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/app-events").first().json().toObject().value("action"),
                 QJsonValue("app.mockup.build"));
        QCOMPARE(_service->requestsTo("GET", taskPath).first().query.queryItemValue("component"), QString("catalog"));
        QVERIFY(f.treeGone());
    }

    // Every way the result can be wrong ends in the record's error and no upload.
    void badResults_data()
    {
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        // Only the start of the message; badResults() appends the component's folder and compares
        // this one exactly. The other rows are checked by their beginning, since a parser's detail
        // may follow.
        const QString none = QStringLiteral("Агент не создал mockup.json в ");
        QTest::newRow("no file") << QByteArray() << QString() << 0 << none;
        QTest::newRow("not json") << QByteArray("{ screens: oops") << QString() << 0
                                  << QString("Прототип не разобрался: ");
        // Valid JSON, so the parser accepts it; the refusal comes from the root not being an
        // object.
        QTest::newRow("an array") << QByteArray("[1, 2]") << QString() << 0
                                  << QString("Прототип не разобрался: ожидался объект");
        // The link points to a well-formed document, so nothing but its place outside the folder
        // can make the build refuse it.
        QTest::newRow("link out of the folder") << QByteArray() << QString("outside.json") << 0
                                                << QString("Прототип не разобрался: mockup.json — не файл этой папки");
        // The agent leaves no file here either, yet the message names the exit code: a failed
        // agent is reported ahead of a missing result.
        QTest::newRow("agent failed") << QByteArray() << QString() << 3 << QString("Агент завершился с кодом 3");
    }

    void badResults()
    {
        QFETCH(QByteArray, out);
        QFETCH(QString, link);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        // init() prepared a good result, which would make every row succeed.
        QFile::remove(control("out"));
        // Empty bytes stand for no file at all, not for an empty file.
        if (!out.isEmpty())
            writeControl("out", out);
        if (!link.isEmpty()) {
            const QString outside = f.folder(link);
            QFile secret(outside);
            QVERIFY(secret.open(QIODevice::WriteOnly));
            secret.write(json(document("чужой файл")));
            secret.close();
            // Written without a newline; the script uses the content directly as the link's
            // target.
            writeControl("link", outside.toUtf8());
        }
        if (exitCode)
            writeControl("exit", QByteArray::number(exitCode));
        // An accepting answer is ready, so the empty id below comes from the refused result and
        // not from a failed upload.
        answerUploads({QJsonObject{{"id", "m1"}}});
        // A result left by an earlier build is no answer of this one.
        QVERIFY(QDir().mkpath(dir("catalog")));
        // It is a valid document: if it survived until the agent ended, the rows without a result
        // would upload it. The link row needs it gone before the agent starts, because `ln -s`
        // does not replace an existing file.
        QFile stale(dir("catalog") + "/mockup.json");
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write(json(document("прошлый")));
        stale.close();

        QCOMPARE(build("catalog"), QString());

        const MockupBuild &r = record("catalog");
        if (error == QLatin1String("Агент не создал mockup.json в "))
            QCOMPARE(r.error, error + dir("catalog"));
        else
            QVERIFY2(r.error.startsWith(error), qPrintable(r.error));
        QCOMPARE(r.stage, QString());
        QVERIFY(uploads().isEmpty());
        QVERIFY(f.treeGone());
    }

    // The critic's findings start one repair on the new version with the
    // repair prompt; a repair that still has findings leaves the message.
    void criticRepairsOnce_data()
    {
        // Findings the critic returns for the repaired version. None means the repair succeeded
        // and m2 is the result; one finding means no id and a message that quotes it.
        QTest::addColumn<QJsonArray>("second");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("message");
        QTest::newRow("repaired") << QJsonArray() << "m2"
                                  << "";
        QTest::newRow("still wrong") << QJsonArray{"нет оплаты"} << ""
                                     << "После исправления критик всё ещё видит проблемы: нет оплаты";
    }

    void criticRepairsOnce()
    {
        QFETCH(QJsonArray, second);
        QFETCH(QString, id);
        QFETCH(QString, message);
        QJsonObject secondAnswer{{"id", "m2"}};
        // With no findings the key is left out of the answer entirely.
        if (!second.isEmpty())
            secondAnswer.insert("semantic_problems", second);
        answerUploads({QJsonObject{{"id", "m1"}, {"semantic_problems", QJsonArray{"нет корзины", "лишний экран"}}},
                       secondAnswer});

        QCOMPARE(build("catalog", QString(), "заметка"), id);

        const QList<QJsonObject> sent = uploads();
        QCOMPARE(sent.size(), 2);
        // The repair builds on the version just uploaded, m1, and keeps the user's note; the task
        // is requested again for that version as well.
        QCOMPARE(sent.at(1).value("based_on"), QJsonValue("m1"));
        QCOMPARE(sent.at(1).value("note"), QJsonValue("заметка"));
        QCOMPARE(_service->requestsTo("GET", taskPath).at(1).query.queryItemValue("based_on"), QString("m1"));
        // The expected text comes from the service's own function, so its beginning and end are
        // pinned literally below: the findings close the prompt, one per line.
        const QString repair = MockupService::semanticRepairPrompt({"нет корзины", "лишний экран"});
        QVERIFY(repair.startsWith("\n\n## Независимый семантический критик\n\nСравни макет"));
        QVERIFY(repair.endsWith("mockup.json.\nнет корзины\nлишний экран"));
        QVERIFY(QString::fromUtf8(readControl("task-2")).endsWith(repair));
        QVERIFY(!QString::fromUtf8(readControl("task-1")).contains("семантический критик"));
        // Two runs for two findings: the critic's list leads to one joint repair, not one per
        // finding.
        QCOMPARE(readControl("runs").trimmed(), QByteArray("2"));
        const MockupBuild &r = record("catalog");
        QCOMPARE(r.semanticMessage, message);
        // A retry is offered only for the reviewed version, and only while findings remain; m1 has
        // been superseded by m2 and never qualifies.
        QCOMPARE(r.canRetrySemantic("m2"), !second.isEmpty());
        QVERIFY(!r.canRetrySemantic("m1"));
        QCOMPARE(r.errorForDraft("m2"), message);
        QCOMPARE(r.stage, QString());
        // The review stays while its own version is shown.
        QVERIFY(!MockupService::of("p1").retireSemanticReview("catalog", "m2"));
        if (second.isEmpty()) {
            // With nothing left to repair, the retry returns an empty id without building, so the
            // number of uploads stays at 2.
            QCOMPARE(awaitTask(MockupService::of("p1").retrySemantic(project(), "catalog", "m2"), buildMs), QString());
            QCOMPARE(uploads().size(), 2);
            return;
        }
        // The critic retry builds once more on the reviewed version; its
        // findings remain, so it gives no id.
        QCOMPARE(awaitTask(MockupService::of("p1").retrySemantic(project(), "catalog", "m2"), buildMs), QString());
        QCOMPARE(uploads().size(), 3);
        // The retry starts from m2 and its prompt carries only the finding of the latest review,
        // not the two already dealt with.
        QCOMPARE(uploads().at(2).value("based_on"), QJsonValue("m2"));
        QVERIFY(QString::fromUtf8(readControl("task-3")).endsWith(MockupService::semanticRepairPrompt({"нет оплаты"})));
        // Another version shown: the review goes, and the message with it.
        QVERIFY(MockupService::of("p1").retireSemanticReview("catalog", "m9"));
        QCOMPARE(record("catalog").semanticMessage, QString());
        QVERIFY(!record("catalog").canRetrySemantic("m2"));
    }

    // The user's own task text replaces the service's unless it is blank.
    void ownPrompt_data()
    {
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("first");
        // Blanks and a newline only, so the check has to look past mere length.
        QTest::newRow("blank") << "  \n "
                               << "Собери каталог";
        QTest::newRow("own") << "Свой промпт"
                             << "Свой промпт";
    }

    void ownPrompt()
    {
        QFETCH(QString, own);
        QFETCH(QString, first);
        awaitTask(f.settings->settings()->setMockupPrompt(own));
        answerUploads({QJsonObject{{"id", "m1"}}});
        QCOMPARE(build("catalog"), QString("m1"));
        // The prompt opens the task file, so its first line shows which text was used.
        QCOMPARE(QString::fromUtf8(readControl("task-1")).section('\n', 0, 0), first);
    }

    // References and the skill are not written through links that leave
    // the working folder; the build goes on without them.
    void linksInTheWorkingFolder()
    {
        answerTask(QJsonObject{{"prompt", "Собери каталог"}, {"refs", QJsonArray{QJsonObject{{"id", "r1"}}}}});
        _service->answer("GET", "/api/projects/p1/mockup-refs/r1/file", 200, QByteArray("png"), "image/png");
        answerUploads({QJsonObject{{"id", "m1"}}});
        const QString outside = _control + "/outside";
        QVERIFY(QDir().mkpath(outside + "/refs"));
        QVERIFY(QDir().mkpath(outside + "/claude"));
        QVERIFY(QDir().mkpath(dir("catalog")));
        // QFile::link takes the target first and the name of the link second; the component's
        // folder must already exist to hold the link.
        QVERIFY(QFile::link(outside + "/refs", dir("catalog") + "/refs"));
        QVERIFY(QFile::link(outside + "/claude", dir("catalog") + "/.claude"));

        QCOMPARE(build("catalog"), QString("m1"));

        QVERIFY(QDir(outside + "/refs").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        QVERIFY(QDir(outside + "/claude").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        // No request at all: the folder is checked before the download, not merely before the
        // write.
        QCOMPARE(_service->requestsTo("GET", "/api/projects/p1/mockup-refs/r1/file").size(), 0);
    }

    // Remarks on an accepted upload are the record's error; the id still comes back.
    void remarksKeepTheVersion()
    {
        // `problems` differs from `semantic_problems`: it starts no repair and does not withhold
        // the id, it only fills the error, joined with semicolons.
        answerUploads({QJsonObject{{"id", "m1"}, {"problems", QJsonArray{"нет кнопки", "пустой экран"}}}});
        QCOMPARE(build("catalog"), QString("m1"));
        QCOMPARE(record("catalog").error, QString("Замечания к прототипу: нет кнопки; пустой экран"));
    }

    // A revision task whose agent writes edits sends them to the revised version.
    void revisionSendsEdits()
    {
        answerTask(QJsonObject{{"prompt", "Поправь"}, {"mode", "revise"}});
        // The agent still writes mockup.json, but with an `ops` list in place of a document;
        // together with the task's `revise` mode this selects the other upload path.
        writeControl("out", json(QJsonObject{{"ops", QJsonArray{QJsonObject{{"op", "remove"}, {"id", "n1"}}}}}));
        _service->answer("POST", "/api/projects/p1/mockups/m0/revise", 200, QJsonObject{{"id", "m5"}});
        QCOMPARE(build("catalog", "m0", "правки"), QString("m5"));
        const auto sent = _service->requestsTo("POST", "/api/projects/p1/mockups/m0/revise");
        QCOMPARE(sent.size(), 1);
        // The edits pass through unchanged and only the note is added; the revised version is
        // named by the path, not by the body.
        QCOMPARE(sent.first().json().toObject(),
                 (QJsonObject{{"ops", QJsonArray{QJsonObject{{"op", "remove"}, {"id", "n1"}}}}, {"note", "правки"}}));
        QVERIFY(QString::fromUtf8(readControl("task-1")).contains("`{\"ops\": [...]}` — только список правок"));
        QVERIFY(uploads().isEmpty());
    }

    // While a component builds, a second build of it is refused at once;
    // the activity text, the quit lines and the runtime rows tell of both
    // running builds; stopping everything leaves no process behind.
    void busyRefusalAndStop()
    {
        // Registers the engine port, so it has to precede the lookup.
        PrototypeBuildsArea::install();
        PrototypeEngine *engine = Ports::get<PrototypeEngine>();
        QVERIFY(engine);
        writeControl("hang", "1");
        answerUploads({QJsonObject{{"id", "m1"}}});
        MockupService &service = MockupService::of("p1");
        // Kept without awaiting, as this build cannot end before it is stopped.
        auto first = service.build(project(), "catalog");
        // From here on the agent process is known to be running, so the stage and the refusal are
        // checked against a live build.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(control("pwd-1")), buildMs);
        QCOMPARE(record("catalog").stage, QString("агент собирает прототип"));
        // A second is enough only because the refusal does not wait for the first build, which is
        // hanging; the run counter then shows that no second agent was started.
        QCOMPARE(awaitTask(service.build(project(), "catalog"), 1000), QString());
        QCOMPARE(readControl("runs").trimmed(), QByteArray("1"));
        QVERIFY(engine->mockupBuilding("p1", "catalog"));
        QCOMPARE(engine->workingNow(PrototypeEngine::Builds::Mockups),
                 QStringList{"Прототип «Магазин»: агент собирает прототип"});
        QCOMPARE(engine->prototypeWork("p1").text, QString("агент собирает прототип"));

        // Only the same component is refused; another one of the same project builds alongside.
        // With one build running the texts give its stage, with two they give the count.
        auto second = service.build(project(), "cart/item 2");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(control("pwd-2")), buildMs);
        QCOMPARE(QDir(QString::fromUtf8(readControl("pwd-2")).trimmed()).canonicalPath(),
                 QDir(dir("cart_item_2")).canonicalPath());
        QCOMPARE(MockupService::stageFor("p1"), QString("собирается прототипов: 2"));
        // The rows show the component name as given, `cart/item 2`, although its folder is
        // cart_item_2.
        QCOMPARE(
            engine->buildServices(project()),
            (QList<RuntimeService>{{"Агент собирает прототип", "", "Компонент catalog: агент собирает прототип"},
                                   {"Агент собирает прототип", "", "Компонент cart/item 2: агент собирает прототип"}}));
        QVERIFY(engine->holdsFolders("p1"));
        // As the quit question, the activity marks and the folder moves see it.
        ActivityLinks::install();
        QVERIFY(ExitGuard::instance()->activeWork().contains("Прототип «Магазин»: собирается прототипов: 2"));
        QCOMPARE(ProjectActivity::instance()->workingFor("p1"), QString("Собирается прототип"));
        QVERIFY(ProjectPaths::busy("p1"));

        // Once the stop has finished, both pending builds must end with an empty id and a record
        // that says they were stopped, and the upload answer prepared above must remain unused.
        awaitTask(engine->stopAll(PrototypeEngine::Builds::Mockups), buildMs);
        QCOMPARE(awaitTask(std::move(first), buildMs), QString());
        QCOMPARE(awaitTask(std::move(second), buildMs), QString());
        QVERIFY(f.treeGone());
        QVERIFY(!service.busy());
        QCOMPARE(record("catalog").error, QString("Сборка прототипа остановлена"));
        QCOMPARE(MockupService::stageFor("p1"), QString());
        QVERIFY(engine->workingNow(PrototypeEngine::Builds::Mockups).isEmpty());
        QVERIFY(uploads().isEmpty());
    }

    // The remote engine: the fenced object is written with an indent of one
    // blank and uploaded; an answer without an object is the model's error.
    void remoteEngine_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("error");
        // Compact on purpose: line breaks and indents found later in mockup.json can then only
        // come from the service writing the object anew.
        const QString doc = QString::fromUtf8(QJsonDocument(document()).toJson(QJsonDocument::Compact));
        // The braces after the fence are not JSON, so taking everything from the first to the last
        // brace would not parse.
        QTest::newRow("fenced") << "Вот прототип:\n```json\n" + doc + "\n```\nГотово {не json}"
                                << "m1"
                                << "";
        QTest::newRow("no object") << "Не могу"
                                   << ""
                                   << "Модель ответила не прототипом: в ответе модели нет JSON-объекта";
    }

    void remoteEngine()
    {
        QFETCH(QString, answer);
        QFETCH(QString, id);
        QFETCH(QString, error);
        ChatModelStandIn model;
        QVERIFY(model.start());
        // A single answer is queued, and the test also expects a single request: an unusable
        // answer is not asked for again.
        model.enqueue(ChatModelStandIn::text(answer));
        AppSettings *s = f.settings->settings();
        awaitTask(s->setMockupEngine("remote"));
        awaitTask(s->setMockupApiBase(model.baseUrl().toString()));
        awaitTask(s->setMockupApiModel("local-model"));
        answerUploads({QJsonObject{{"id", "m1"}}});

        QCOMPARE(build("catalog"), id);

        QCOMPARE(record("catalog").error, error);
        QCOMPARE(model.received().size(), 1);
        const QJsonArray messages = model.received().first().body.value("messages").toArray();
        QCOMPARE(messages.first().toObject().value("content").toString(),
                 QString("Ты собираешь мокап интерфейса из библиотеки платформы. Отвечай только JSON-объектом — "
                         "содержимым файла mockup.json, без пояснений."));
        QVERIFY(messages.last().toObject().value("content").toString().startsWith(
            "Собери каталог\n\n## Как отдать результат\n\n"));
        // init() set up the command-line agent too, so the missing run counter shows that the
        // remote engine took its place.
        QVERIFY(!QFile::exists(control("runs")));
        if (id.isEmpty()) {
            QVERIFY(uploads().isEmpty());
            return;
        }
        QCOMPARE(uploads().first().value("document").toObject(), document());
        QFile written(dir("catalog") + "/mockup.json");
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray text = written.readAll();
        QCOMPARE(QJsonDocument::fromJson(text).object(), document());
        // One blank before the key and two before the nested brace; QJsonDocument's own indented
        // form uses four per level and would not match.
        QVERIFY2(text.contains("\n \"screens\": [\n  {"), text.constData());
    }

    // Outside names as path segments of the working folder.
    void names_data()
    {
        // Two rules for one input: `folder` is the component's folder name and `plain` the
        // stricter check for a usable segment. They part on dots, which become `_` in the first
        // and are refused by the second, and on Cyrillic, where the first replaces each of the 7
        // letters with `_` and the second keeps them.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("plain");
        QTest::newRow("slash and blank") << "a/b c"
                                         << "a_b_c"
                                         << "a_b_c";
        QTest::newRow("backslash") << "a\\b"
                                   << "a_b"
                                   << "a_b";
        // The nul is joined in as a QChar, since a plain string literal would end at it.
        QTest::newRow("nul") << QString("a") + QChar(0) + "b"
                             << "a_b"
                             << "a_b";
        QTest::newRow("dots") << ".."
                              << "_"
                              << "";
        QTest::newRow("one dot") << "."
                                 << "_"
                                 << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        QTest::newRow("plain") << "ok-1.x_Y"
                               << "ok-1.x_Y"
                               << "ok-1.x_Y";
        QTest::newRow("cyrillic") << "Каталог"
                                  << "_______"
                                  << "Каталог";
    }

    void names()
    {
        QFETCH(QString, name);
        QFETCH(QString, folder);
        QFETCH(QString, plain);
        QCOMPARE(MockupService::folderSegment(name), folder);
        // A refused name has no value and is compared as an empty string, which is what the empty
        // `plain` cells mean.
        QCOMPARE(MockupFiles::plainSegment(name).value_or(QString()), plain);
    }

    // A component whose folder is a link out of the prototypes folder
    // gets no agent and no write there.
    void componentFolderLinkedOut()
    {
        const QString outside = f.folder("elsewhere");
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QDir().mkpath(work() + "/shop"));
        QVERIFY(QFile::link(outside, dir("linked")));
        QCOMPARE(build("linked"), QString());
        QVERIFY(record("linked").error.startsWith("Папка прототипа ведёт за пределы папки прототипов: "));
        // Hidden entries are listed as well, because the task file and the skill folder both begin
        // with a dot and would otherwise go unnoticed.
        QVERIFY(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        QVERIFY(!QFile::exists(control("runs")));
    }
};

// Runs on a QCoreApplication, so no display is needed, while the event loop that the awaited tasks
// and loopback sockets rely on is there.
QTEST_GUILESS_MAIN(TestMockupService)
#include "tst_mockup_service.moc"
