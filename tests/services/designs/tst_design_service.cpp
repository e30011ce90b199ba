// Design builds over the loopback service with a scripted agent command
// (a shell script that lays out "layout/" in its variant folder): a batch
// through the engine port with one variant failing, the folder's layout,
// the upload fields and zip, pictures by the agent pass, the busy
// refusals and the stage line while agents run, a revision from the
// previous bundle, the refusal of a revision while a variant uploads,
// stopping every build, the brief proposal by an agent and by a model,
// and the local copy filled once for ten parallel callers.
#include "../agent_runs/runner_fixture.h"
#include "core/exit_guard.h"
#include "core/ports.h"
#include "core/project_activity.h"
#include "core/project_paths.h"
#include "services/api/request_path.h"
#include "services/designs/design_service.h"
#include "services/ports/activity_links.h"
#include "services/ports/prototype_engine.h"
#include "services/prototype_builds/prototype_builds_area.h"
#include "support/await.h"
#include "support/file_tree.h"
#include "support/openai_model_stand_in.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "zip_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace {

// The variant is the folder's letter. WAIT_VARIANTS wait for the file GO,
// NO_INDEX variants write no index.html, IMAGES becomes images.json; the
// picture pass draws hero.svg; the brief run writes BRIEF_JSON.
const QByteArray kAgent
    = "v=\"${PWD##*/design-}\"\n"
      "if grep -q 'Ты рисуешь картинки' .nolva-task.md; then\n"
      "  echo '<svg/>' > layout/hero.svg; exit 0\n"
      "fi\n"
      "if grep -q '## Куда положить ответ' .nolva-task.md; then\n"
      "  [ -n \"$BRIEF_JSON\" ] && printf '%s' \"$BRIEF_JSON\" > brief.json\n"
      "  exit 0\n"
      "fi\n"
      "case \" $WAIT_VARIANTS \" in *\" $v \"*) while [ ! -e \"$GO\" ]; do sleep 0.05; done;; esac\n"
      "mkdir -p layout/css\n"
      "if [ -d previous ]; then cp -R previous/. layout/; echo revised >> layout/index.html; fi\n"
      "case \" $NO_INDEX \" in *\" $v \"*) ;; *) [ -d previous ] || echo \"<html>$v</html>\" > "
      "layout/index.html;; esac\n"
      "echo 'a{}' > layout/css/site.css; echo x > layout/.hidden; ln -s \"$SECRET\" layout/key\n"
      "[ -n \"$IMAGES\" ] && printf '%s' \"$IMAGES\" > layout/images.json\n"
      "exit 0\n";

// Flattens a multipart upload into one map, so a test can compare every field at once and notice
// an extra one. A file part is reduced to a marker with its name, for example "file:layout.zip";
// its bytes come from fileOf(). If a name comes twice, the later part replaces the earlier.
QMap<QString, QByteArray> fieldsOf(const RecordedRequest &r)
{
    QMap<QString, QByteArray> out;
    for (const RecordedRequest::Part &p : r.multipart())
        out.insert(QString::fromUtf8(p.name), p.isFile ? QByteArray("file:") + p.fileName : p.content);
    return out;
}

// Returns the content of the first file part, here the zipped layout, or empty bytes when the
// upload carries no file.
QByteArray fileOf(const RecordedRequest &r)
{
    for (const RecordedRequest::Part &p : r.multipart())
        if (p.isFile)
            return p.content;
    return {};
}

} // namespace

// Each test runs between init() and cleanup(), which build and drop the settings, the loopback
// service and the engine port. Only the temporary folder outlives a test, so whatever a test
// leaves in it or in the environment has to be cleared by hand.
class TestDesignService : public QObject
{
    Q_OBJECT

    RunnerFixture f;
    // Lives as long as the test object, which is why cleanup() removes "work", "support" and "go"
    // one by one.
    QTemporaryDir own;
    std::unique_ptr<StandInService> service;
    Project project;
    // Not owned here: init() fetches it from the ports again for each test, after the area has
    // been installed.
    PrototypeEngine *engine = nullptr;

    // The same path is given to the settings as work_dir in init(). Below it come the project's
    // slug and the component, so variant A of c1 lies in work/shop/c1/design-A.
    QString work() const { return own.filePath("work"); }
    QString variantDir(const QString &letter) const { return work() + "/shop/c1/design-" + letter; }
    // The build task as the service would send it. Some values are there to be checked later: the
    // name of r2 climbs out of its folder, and the skill text starts with spaces that must survive
    // the writing. Only variant A is described, yet B and C can be built from the same task.
    QJsonObject task() const
    {
        return QJsonObject{
            {"prompt", "Сверстай по прототипу."},
            {"context", "Контекст проекта."},
            {"mockup", QJsonObject{{"screens", QJsonArray{QJsonObject{{"id", "home"}}}}}},
            {"mockup_id", 7},
            {"brief_md", "# Бриф"},
            {"tokens", QJsonObject{{"color", QJsonObject{{"primary", "#123456"}}}}},
            {"refs",
             QJsonArray{QJsonObject{{"id", "r1"}, {"name", "photo.png"}},
                        QJsonObject{{"id", "r2"}, {"name", "../evil.png"}}}},
            {"skill", "  # Навык вёрстки\n"},
            {"variants", QJsonArray{QJsonObject{{"variant", "A"}, {"character", "строгий"}}}},
            {"based_on_brief_version", 4},
        };
    }
    // Answers uploads by their variant field: A gets the id "dA". The variant named in
    // stallVariant gets no answer, which holds its build in the upload stage. C is accepted too,
    // but with remarks, one a string and one a number, so that the conversion of both to text is
    // covered.
    void serveUploads(const QString &stallVariant = {})
    {
        service->handle("POST", "/api/projects/p1/designs", [stallVariant](const RecordedRequest &r) {
            const QString v = QString::fromUtf8(fieldsOf(r).value("variant"));
            if (v == stallVariant)
                return StandInAnswer::stall();
            QJsonObject answer{{"id", "d" + v}};
            if (v == QLatin1String("C"))
                answer.insert("problems", QJsonArray{"мелкий шрифт", 3});
            return StandInAnswer::json(200, answer);
        });
    }
    QList<RecordedRequest> uploads() const { return service->requestsTo("POST", "/api/projects/p1/designs"); }
    DesignService *designs() const { return DesignService::of("p1"); }
    // Null until the service has a build under that letter. Tests that look early check the
    // pointer first; the others call this after a build has been recorded.
    const DesignBuild *build(const QString &letter) const { return designs()->find("c1", letter); }

private Q_SLOTS:
    void initTestCase()
    {
        // Standard locations move to Qt's test folders, so the run does not touch the user's own
        // data.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(own.isValid());
    }
    // The order matters: the fixture comes first because the settings and the agent script need
    // it, the service must be listening before its URL can become the endpoint, and the area must
    // be installed before the engine port is fetched.
    void init()
    {
        f.setUp({{"work_dir", work()}});
        const QString agent = TempSearchPath::script(f.path->second(), "design-agent", kAgent);
        awaitTask(f.settings->settings()->setCodingEngine("cli"));
        awaitTask(f.settings->settings()->setAgentCli(agent));
        service = std::make_unique<StandInService>();
        QVERIFY(service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service->url().toString(), "token-1", "device-1"});
        ProjectPaths::setSupportForTests(own.filePath("support"));
        file_tree::write(own.filePath("secret.key"), "PRIVATE");
        // The agent script reads SECRET and GO from its environment. SECRET is the target of the
        // link it plants as layout/key, a file outside the layout that must not reach an upload.
        qputenv("SECRET", own.filePath("secret.key").toUtf8());
        qputenv("GO", own.filePath("go").toUtf8());
        project.id = "p1";
        project.slug = "shop";
        project.name = "Магазин";
        PrototypeBuildsArea::install();
        engine = Ports::get<PrototypeEngine>();
        QVERIFY(engine && engine->buildsDesigns());
        service->answer("GET", "/api/projects/p1/designs/task*", 200, task());
        // Only r1 has a file to serve; batch() checks that r2 is not even asked for.
        service->answer("GET", "/api/projects/p1/design-refs/r1/file", 200, QByteArray("PNGDATA"));
        service->answer("POST", "/api/projects/p1/app-events", 200, QJsonObject{});
    }
    void cleanup()
    {
        // Builds are stopped before anything they use is taken away. Only then can the check that
        // no agent process is left hold, and only then may the service and the paths go.
        awaitTask(DesignService::stopAll());
        QVERIFY(f.treeGone());
        RequestPath::setEndpointOverride(std::nullopt);
        service.reset();
        ProjectPaths::setSupportForTests({});
        TestResets::resetAll();
        f.tearDown();
        // These variables steer the agent script. One left set would change the next test: with
        // NO_INDEX still "B", a later revision or batch could lose its index.html.
        for (const char *name : {"SECRET", "GO", "WAIT_VARIANTS", "NO_INDEX", "IMAGES", "BRIEF_JSON"})
            qunsetenv(name);
        QDir(work()).removeRecursively();
        QDir(own.filePath("support")).removeRecursively();
        QFile::remove(own.filePath("go"));
    }

    // B lays out no index.html: A and C are uploaded with their fields and
    // zips, B keeps its error, C the service's remarks.
    void batch()
    {
        qputenv("NO_INDEX", "B");
        // One picture is ordered as hero.png and the agent's picture pass draws hero.svg, which
        // accounts for the "1" in the upload note checked below.
        qputenv("IMAGES", "[{\"file\": \"hero.png\", \"prompt\": \"герой\"}]");
        serveUploads();
        // The result holds the ids of the uploaded variants only, in the order asked: B failed, so
        // "dA" and "dC" remain.
        const QStringList ids = awaitTask(engine->buildDesignVariants(project, "c1", "m7", {"A", "B", "C"}), 60000);
        QCOMPARE(ids, (QStringList{"dA", "dC"}));

        // One task request serves the whole batch, with the three letters joined in a single query
        // item.
        const QList<RecordedRequest> asked = service->requestsTo("GET", "/api/projects/p1/designs/task*");
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().query.queryItemValue("component"), QString("c1"));
        QCOMPARE(asked.first().query.queryItemValue("mockup"), QString("m7"));
        // Full decoding is needed because the default form of queryItemValue() may leave an
        // encoded comma as %2C.
        QCOMPARE(asked.first().query.queryItemValue("variants", QUrl::FullyDecoded), QString("A,B,C"));

        QCOMPARE(build("B")->error, "Агент не собрал layout/index.html в " + variantDir("B"));
        QCOMPARE(build("A")->error, QString());
        // A variant with remarks is both uploaded and marked: its id is among the results while
        // its error lists the remarks, joined by "; ", with the number 3 turned into text.
        QCOMPARE(build("C")->error, QString("Замечания к варианту C: мелкий шрифт; 3"));
        QCOMPARE(build("C")->problems, (QStringList{"мелкий шрифт", "3"}));
        // A has no error and is left out, so the list has two entries for three variants.
        QCOMPARE(engine->designErrors("p1", "c1"), (QStringList{build("B")->error, build("C")->error}));
        QVERIFY(!engine->designBuilding("p1", "c1"));
        QCOMPARE(engine->designWork("p1").running, false);

        const QList<RecordedRequest> sent = uploads();
        QCOMPARE(sent.size(), 2);
        QMap<QString, QMap<QString, QByteArray>> byVariant;
        for (const RecordedRequest &r : sent)
            byVariant.insert(QString::fromUtf8(fieldsOf(r).value("variant")), fieldsOf(r));
        // The batch id differs from run to run, so it is taken from A's upload and then expected
        // in C's. 36 characters is the length of a UUID written with dashes and without braces.
        const QByteArray batchId = byVariant.value("A").value("batch");
        QCOMPARE(batchId.size(), 36);
        // The whole map is compared, so a field too many fails as well as a missing one. based_on
        // must be present but empty, since this is no revision.
        QCOMPARE(byVariant.value("A"),
                 (QMap<QString, QByteArray>{{"component_id", "c1"},
                                            {"mockup_id", "7"},
                                            {"variant", "A"},
                                            {"batch", batchId},
                                            {"based_on", ""},
                                            {"note", "картинок нарисовано: 1"},
                                            {"based_on_brief_version", "4"},
                                            {"file", "file:layout.zip"}}));
        QCOMPARE(byVariant.value("C").value("batch"), batchId);
        for (const RecordedRequest &r : sent) {
            const QString v = QString::fromUtf8(fieldsOf(r).value("variant"));
            // The agent also made layout/.hidden and the link layout/key. Neither may be in the
            // zip: following the link would send the content of secret.key to the service.
            QCOMPARE(zip_fixture::read(fileOf(r)),
                     (QMap<QString, QByteArray>{{"css/site.css", "a{}\n"},
                                                {"hero.svg", "<svg/>\n"},
                                                {"images.json", qgetenv("IMAGES")},
                                                {"index.html", "<html>" + v.toUtf8() + "</html>\n"}}));
        }
        // Three variants make one event: it is counted per batch, not per variant.
        QCOMPARE(service->requestsTo("POST", "/api/projects/p1/app-events").size(), 1);
        QCOMPARE(service->requestsTo("POST", "/api/projects/p1/app-events").first().json().toObject().value("action"),
                 QJsonValue("app.design.build"));

        // The folder as the agent found it.
        const QString a = variantDir("A");
        // The exact bytes are checked: one space per level and no newline at the end.
        // QJsonDocument's indented form uses four spaces, so switching to it would break this.
        QCOMPARE(file_tree::read(a + "/mockup.json"),
                 QByteArray("{\n \"screens\": [\n  {\n   \"id\": \"home\"\n  }\n ]\n}"));
        QCOMPARE(file_tree::read(a + "/design/brief.md"), QByteArray("# Бриф"));
        QCOMPARE(file_tree::read(a + "/design/tokens.json"),
                 QByteArray("{\n \"color\": {\n  \"primary\": \"#123456\"\n }\n}"));
        QCOMPARE(file_tree::read(a + "/design/refs/photo.png"), QByteArray("PNGDATA"));
        // The skill is written untrimmed into both skill folders, leading spaces and final newline
        // included.
        QCOMPARE(file_tree::read(a + "/.claude/skills/mockup-to-layout/SKILL.md"), QByteArray("  # Навык вёрстки\n"));
        QCOMPARE(file_tree::read(a + "/.agents/skills/mockup-to-layout/SKILL.md"), QByteArray("  # Навык вёрстки\n"));
        // From design/refs, "../evil.png" would land in design/, and a longer climb in the
        // component folder; both places must stay empty.
        QVERIFY(!QFile::exists(work() + "/shop/c1/design-A/design/evil.png")
                && !QFile::exists(work() + "/shop/c1/evil.png"));
        // Each reference is fetched once for all variants and later batches.
        QCOMPARE(service->requestsTo("GET", "/api/projects/p1/design-refs/r1/file").size(), 3);
        // Building A again finds photo.png already in its folder, so the count stays at the three
        // requests left by the first batch of three variants.
        QCOMPARE(awaitTask(engine->buildDesignVariants(project, "c1", "m7", {"A"}), 60000), QStringList{"dA"});
        QCOMPARE(service->requestsTo("GET", "/api/projects/p1/design-refs/r1/file").size(), 3);
        QCOMPARE(service->requestsTo("GET", "/api/projects/p1/design-refs/r2/file").size(), 0);
    }

    // A component or variant folder that is a link out of the prototypes
    // folder is refused: nothing is written through it.
    void linkedFolders_data()
    {
        // Each row puts the link one level deeper: the component, the variant, then a folder
        // inside the variant. Every level needs its own check, because a plain parent says nothing
        // about its children.
        QTest::addColumn<QString>("linked");
        QTest::addColumn<QString>("error");
        QTest::newRow("component folder") << "c1"
                                          << "Папка компонента c1 ведёт за пределы папки прототипов";
        QTest::newRow("variant folder") << "c1/design-A"
                                        << "Папка design-A ведёт за пределы папки компонента";
        QTest::newRow("design folder") << "c1/design-A/design"
                                       << "design/brief.md ведёт за пределы папки";
    }
    void linkedFolders()
    {
        QFETCH(QString, linked);
        QFETCH(QString, error);
        QTemporaryDir outside;
        const QString link = work() + "/shop/" + linked;
        // Only the parent is created; the last part of the path must not exist yet, or the link
        // could not be made there.
        QVERIFY(QDir().mkpath(QFileInfo(link).path()));
        QVERIFY(QFile::link(outside.path(), link));
        serveUploads();
        QCOMPARE(awaitTask(designs()->buildVariants(project, "c1", "m7", {"A"})), QStringList());
        // Only the start is compared, so the message may go on after the expected text.
        QVERIFY2(build("A")->error.startsWith(error), qPrintable(build("A")->error));
        // Hidden entries are listed too, so that folders such as .claude or .agents written
        // through the link would show up.
        QCOMPARE(QDir(outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
        QVERIFY(uploads().isEmpty());
    }

    // A letter from outside that is no plain folder name fails its build
    // and makes no folder; a letter asked twice builds once.
    void outsideLetters()
    {
        serveUploads();
        // "design-" plus "../x" would give the path design-../x, two folder levels instead of one.
        // The letter comes from the design object here, not from a list made by the program.
        const QString id = awaitTask(
            designs()->revise(project, QJsonObject{{"component_id", "c1"}, {"variant", "../x"}, {"id", "dA"}}, ""));
        QCOMPARE(id, QString());
        // The failed build is kept under the letter exactly as given, so the caller can look up
        // its error.
        QCOMPARE(designs()->find("c1", "../x")->error, QString("Вариант «../x» не годится в имя папки"));
        QVERIFY(!QFile::exists(work() + "/shop/c1/design-..") && !QFile::exists(work() + "/shop/x"));
        QCOMPARE(awaitTask(designs()->buildVariants(project, "c1", "m7", {"A", "A"}), 60000), QStringList{"dA"});
        QCOMPARE(uploads().size(), 1);
    }

    // Numbers past the integer range in the task are never converted as
    // they are: an out-of-range brief version is left out of the upload.
    void outOfRangeNumbersInTheTask()
    {
        QJsonObject t = task();
        // JSON numbers are doubles, and in C++ converting one that does not fit the integer type
        // is undefined behaviour. The two fields differ: the brief version is dropped, while the
        // mockup id goes out as the text "-1e+300".
        t.insert("based_on_brief_version", 1e300);
        t.insert("mockup_id", -1e300);
        service->answer("GET", "/api/projects/p1/designs/task*", 200, t);
        serveUploads();
        QCOMPARE(awaitTask(designs()->buildVariants(project, "c1", "m7", {"A"}), 60000), QStringList{"dA"});
        QCOMPARE(uploads().size(), 1);
        const QMap<QString, QByteArray> fields = fieldsOf(uploads().first());
        QVERIFY(!fields.contains("based_on_brief_version"));
        QCOMPARE(fields.value("mockup_id"), QByteArray("-1e+300"));
    }

    void failedTask()
    {
        service->answer("GET", "/api/projects/p1/designs/task*", 500, QJsonObject{{"detail", "нет прототипа"}});
        // The task is fetched once for the batch, so its failure becomes the same error for both
        // variants. The call returns an empty list instead of throwing, and the builds no longer
        // count as busy.
        QCOMPARE(awaitTask(designs()->buildVariants(project, "c1", "m7", {"A", "B"})), QStringList());
        QVERIFY(!build("A")->error.isEmpty());
        QCOMPARE(build("B")->error, build("A")->error);
        QVERIFY(!designs()->busy());
        QVERIFY(uploads().isEmpty());
    }

    // While two agents work: the stage line, the runtime rows, the quit
    // line, refusals of a second batch and a revision; stopAll ends both.
    void busyWhileBuilding()
    {
        // The script wraps the list in spaces and looks for " A ", so letters match whole. The
        // file GO is not created in this test: the agents wait until stopAll() ends them.
        qputenv("WAIT_VARIANTS", "A B");
        serveUploads();
        QObject context;
        // The optional tells "not finished yet" from "finished with no ids", which an empty list
        // alone could not. It is shared so that the callback still has a valid place to write.
        auto result = std::make_shared<std::optional<QStringList>>();
        QCoro::connect(engine->buildDesignVariants(project, "c1", "m7", {"B", "A"}), &context,
                       [result](const QStringList &ids) { *result = ids; });
        // The letters were asked as B, A but the line shows them sorted.
        const QString line = "верстается макетов: 2 (варианты A, B) · агент верстает";
        QVERIFY(spinUntil([&] { return engine->designStage("p1", "c1") == line; }, 30000));
        QVERIFY(build("A")->runner->running() || build("B")->runner->running());
        QCOMPARE(engine->designWork("p1").text, line);
        QVERIFY(engine->designWork("p1").running);
        QVERIFY(engine->holdsFolders("p1"));
        QCOMPARE(engine->workingNow(PrototypeEngine::Builds::Designs), QStringList{"Дизайн: " + line});
        // The quit question, the project's busy check and its activity see it.
        ActivityLinks::install();
        QVERIFY(ExitGuard::instance()->activeWork().contains("Дизайн: " + line));
        QVERIFY(ProjectPaths::busy("p1"));
        QCOMPARE(ProjectActivity::instance()->workingFor("p1"), QString("Верстаются макеты"));
        // One row per working agent, in the order asked: B comes first here, unlike in the stage
        // line.
        QCOMPARE(engine->buildServices(project).size(), 2);
        QCOMPARE(engine->buildServices(project).first().title, QString("Агент верстает дизайн"));
        QCOMPARE(engine->buildServices(project).first().description,
                 QString("Компонент c1, вариант B: агент верстает"));

        // A refused batch returns at once with no ids and records no build, so C stays unknown.
        // The two calls after it are refused with an empty id.
        QCOMPARE(awaitTask(engine->buildDesignVariants(project, "c1", "m7", {"C"})), QStringList());
        QVERIFY(!designs()->find("c1", "C"));
        QCOMPARE(awaitTask(designs()->buildCustom(project, "", "c1", "ярче", "m7", "A")), QString());
        QCOMPARE(awaitTask(engine->reviseDesign(
                     project, QJsonObject{{"component_id", "c1"}, {"variant", "A"}, {"id", "dA"}}, "")),
                 QString());
        // Still the one request of the running batch: all three refusals came before any task was
        // fetched.
        QCOMPARE(service->requestsTo("GET", "/api/projects/p1/designs/task*").size(), 1);

        awaitTask(engine->stopAll(PrototypeEngine::Builds::Designs));
        // The batch started above must end too, not only its processes. It finishes with an empty
        // list, as both variants were stopped before an upload.
        QVERIFY(spinUntil([result] { return result->has_value(); }, 30000));
        QCOMPARE(**result, QStringList());
        QCOMPARE(build("A")->error, QString("Сборка варианта остановлена"));
        QCOMPARE(build("B")->error, QString("Сборка варианта остановлена"));
        QVERIFY(f.treeGone());
        QCOMPARE(engine->workingNow(PrototypeEngine::Builds::Designs), QStringList());
        QVERIFY(uploads().isEmpty());
    }

    // A revision is refused while the variant uploads (its agent no longer
    // runs): it would delete "layout/" under the upload.
    void reviseRefusedWhileUploading()
    {
        // The unanswered upload keeps A between the end of its agent and the end of its build,
        // which is the state this test needs.
        serveUploads("A");
        QObject context;
        QCoro::connect(designs()->buildVariants(project, "c1", "m7", {"A"}), &context, [](const QStringList &) {});
        // The build may not exist yet on the first rounds, hence the pointer check before its
        // stage is read.
        QVERIFY(spinUntil([this] { return build("A") && build("A")->stage == "выгружаю вариант A"; }, 30000));
        QVERIFY(!build("A")->runner->running());
        QCOMPARE(awaitTask(designs()->revise(project, QJsonObject{{"component_id", "c1"}, {"id", "dA"}}, "")),
                 QString());
        QVERIFY(QFile::exists(variantDir("A") + "/layout/index.html"));
        // The refusal comes before the previous bundle is downloaded, so the layout and the stage
        // are untouched.
        QVERIFY(service->requestsTo("GET", "/api/projects/p1/designs/dA/bundle.zip").isEmpty());
        QCOMPARE(build("A")->stage, QString("выгружаю вариант A"));
        // Stopping the service breaks the stalled request. The build must then end with an error
        // and an empty stage instead of hanging in the upload.
        service->stop();
        QVERIFY(spinUntil([this] { return build("A")->stage.isEmpty(); }, 30000));
        QVERIFY(!build("A")->error.isEmpty());
    }

    void revise()
    {
        QJsonObject revising = task();
        revising.insert("mode", "revise");
        service->answer("GET", "/api/projects/p1/designs/task*", 200, revising);
        // The last entry would unpack to design-B/escape.txt, one level above previous/. It must
        // be skipped while the other two files are still unpacked.
        service->answer(
            "GET", "/api/projects/p1/designs/dOld/bundle.zip", 200,
            zip_fixture::make({{"index.html", "<html>old</html>\n"}, {"img/a.png", "A"}, {"../escape.txt", "x"}}));
        serveUploads();
        const QString id = awaitTask(
            designs()->revise(project, QJsonObject{{"component_id", "c1"}, {"variant", "B"}, {"id", "dOld"}}, "m9"),
            60000);
        // The new id comes from the upload's answer; dOld is only the base.
        QCOMPARE(id, QString("dB"));
        const RecordedRequest asked = service->requestsTo("GET", "/api/projects/p1/designs/task*").first();
        QCOMPARE(asked.query.queryItemValue("based_on"), QString("dOld"));
        QCOMPARE(asked.query.queryItemValue("mockup"), QString("m9"));
        // A revision asks by based_on in place of the variants list.
        QVERIFY(!asked.query.hasQueryItem("variants"));
        QCOMPARE(file_tree::read(variantDir("B") + "/previous/index.html"), QByteArray("<html>old</html>\n"));
        QVERIFY(!QFile::exists(work() + "/shop/c1/design-B/escape.txt"));
        const RecordedRequest up = uploads().first();
        QCOMPARE(fieldsOf(up).value("based_on"), QByteArray("dOld"));
        // value() gives empty bytes for a missing field as well as for an empty one, so either
        // form passes: a revision belongs to no batch.
        QCOMPARE(fieldsOf(up).value("batch"), QByteArray());
        // The agent copied previous/ into layout/ and added a line, so the old page followed by
        // "revised" proves that the unpacked bundle reached it.
        QCOMPARE(zip_fixture::read(fileOf(up)).value("index.html"), QByteArray("<html>old</html>\nrevised\n"));
        QCOMPARE(zip_fixture::read(fileOf(up)).value("img/a.png"), QByteArray("A"));
    }

    void buildCustom()
    {
        serveUploads();
        // The letter D is used for the folder and the upload, while the task is still requested
        // for variant A. The customer's wording travels as the upload's note, and a batch id is
        // made even for a single variant.
        const QString id = awaitTask(designs()->buildCustom(project, "", "c1", "в духе газеты", "m7", "D"), 60000);
        QCOMPARE(id, QString("dD"));
        const auto fields = fieldsOf(uploads().first());
        QCOMPARE(fields.value("note"), QByteArray("в духе газеты"));
        QCOMPARE(fields.value("batch").size(), 36);
        QCOMPARE(service->requestsTo("GET", "/api/projects/p1/designs/task*").first().query.queryItemValue("variants"),
                 QString("A"));
    }

    void proposeBriefByAgent_data()
    {
        // An empty error marks the row that must succeed. Its answer has prose and a code fence
        // around the JSON, so the object has to be found inside the text.
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("error");
        QTest::newRow("answer") << QByteArray("Вот:\n```json\n{\"description\": \"Строгий\", \"palettes\": []}\n```")
                                << ""
                                << "";
        QTest::newRow("no file") << QByteArray() << "тёмный"
                                 << "агент не положил brief.json";
        QTest::newRow("not json") << QByteArray("нет") << ""
                                  << "в ответе модели нет JSON-объекта";
    }
    void proposeBriefByAgent()
    {
        QFETCH(QByteArray, written);
        QFETCH(QString, description);
        QFETCH(QString, error);
        // With no text the variable stays unset and the script writes no brief.json, which is the
        // "no file" row.
        if (!written.isEmpty())
            qputenv("BRIEF_JSON", written);
        // The second reference has ".." for an id and an absolute file name; the brief must still
        // be proposed with it in the list.
        const QJsonObject brief{{"ai_prompt", "Предложи бриф."},
                                {"refs",
                                 QJsonArray{QJsonObject{{"id", "r1"}, {"file_name", "a.png"}, {"kind", "image"}},
                                            QJsonObject{{"id", ".."}, {"file_name", "/x"}, {"kind", "image"}}}}};
        // An answer left by an earlier run. If it were not removed before the agent starts, the
        // "no file" row would take it for a fresh one and report no error.
        file_tree::write(work() + "/shop/c1/brief/brief.json", "{\"stale\": true}");
        QString got;
        QJsonObject answer;
        try {
            answer = awaitTask(DesignService::proposeBrief(project, "c1", brief, "  " + description + " "), 60000);
        } catch (const std::exception &e) {
            got = QString::fromUtf8(e.what());
        }
        // contains("") is true for any text, so the successful row is really decided by the
        // comparison below: had the call thrown, the answer would be an empty object and differ.
        QVERIFY2(got.contains(error), qPrintable(got));
        if (error.isEmpty())
            QCOMPARE(answer, (QJsonObject{{"description", "Строгий"}, {"palettes", QJsonArray{}}}));
        // The local name joins the id and the file name, r1 and a.png giving r1-a.png, so
        // references with equal file names do not collide.
        QCOMPARE(file_tree::read(work() + "/shop/c1/brief/refs/r1-a.png"), QByteArray("PNGDATA"));
        QVERIFY(!designs()->busy());
    }

    void proposeBriefByModel()
    {
        OpenAiModelStandIn model;
        QVERIFY(model.start());
        // The mockup engine decides who writes the brief: with "remote" the request goes to the
        // model's API, although init() set up an agent for coding.
        awaitTask(f.settings->settings()->setMockupEngine("remote"));
        awaitTask(f.settings->settings()->setMockupApiBase(model.baseUrl().toString()));
        awaitTask(f.settings->settings()->setMockupApiModel("test-model"));
        model.scriptOpenAi({ModelReply::say("```json\n{\"brief_md\": \"# Бриф\"}\n```")});
        const QJsonObject answer = awaitTask(
            DesignService::proposeBrief(project, "c1", QJsonObject{{"ai_prompt", "Предложи."}}, "строгий"), 30000);
        QCOMPARE(answer, (QJsonObject{{"brief_md", "# Бриф"}}));
        const QList<QJsonObject> bodies = model.bodiesOf("/v1/chat/completions");
        QCOMPARE(bodies.size(), 1);
        const QJsonArray messages = bodies.first().value("messages").toArray();
        QCOMPARE(messages.at(0).toObject().value("content").toString(),
                 QString("Ты дизайнер интерфейсов. Отвечай только JSON-объектом."));
        QVERIFY(messages.at(1).toObject().value("content").toString().contains("## Описание словами\n\nстрогий\n"));
        // The brief has no references, so the prompt must leave out their section entirely.
        QVERIFY(!messages.at(1).toObject().value("content").toString().contains("## Примеры заказчика"));
    }

    // Ten first requests of a missing copy: one download, every caller gets
    // the whole copy; the next request downloads nothing.
    void localCopyOnce()
    {
        // Large enough for a half-written copy to be told from a whole one by its size.
        const QByteArray big(300000, 'b');
        service->answer(
            "GET", "/api/projects/p1/designs/d5/bundle.zip",
            StandInAnswer::bytes(200, zip_fixture::make({{"index.html", "<html>5</html>"}, {"big.js", big}})));
        QObject context;
        auto folders = std::make_shared<QStringList>();
        // All ten calls are made before the test goes back to waiting for results, so later
        // callers meet a download still under way and have to share it.
        for (int i = 0; i < 10; ++i)
            QCoro::connect(DesignService::localCopy("p1", "d5"), &context, [folders](const QString &folder) {
                // The files are checked at the moment a caller gets the folder, not after all are
                // done. A failed check leaves only this callback, so the folder is not added and
                // the wait below runs out.
                QCOMPARE(file_tree::read(folder + "/index.html"), QByteArray("<html>5</html>"));
                QCOMPARE(file_tree::read(folder + "/big.js").size(), 300000);
                folders->append(folder);
            });
        QVERIFY(spinUntil([folders] { return folders->size() == 10; }, 30000));
        QCOMPARE(service->requestsTo("GET", "/api/projects/p1/designs/d5/bundle.zip").size(), 1);
        const QString folder = folders->first();
        QCOMPARE(QSet<QString>(folders->begin(), folders->end()).size(), 1);
        // Nothing but the finished copy may remain beside it, such as a temporary folder of the
        // download.
        QCOMPARE(QDir(QFileInfo(folder).path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"d5"});
        // The second request gets the same path from disk; the request count below stays at one.
        QCOMPARE(awaitTask(DesignService::localCopy("p1", "d5")), folder);
        QCOMPARE(service->requestsTo("GET", "/api/projects/p1/designs/d5/bundle.zip").size(), 1);
    }

    void localCopyFails_data()
    {
        QTest::addColumn<QString>("design");
        QTest::addColumn<QString>("error");
        // This row reaches the service and fails there. The other two ids would change the path if
        // used as a folder name, so they are refused with a message of their own.
        QTest::newRow("missing on the service") << "d6"
                                                << "HTTP 404";
        QTest::newRow("parent id") << ".."
                                   << "Недопустимый номер макета";
        QTest::newRow("slash in id") << "a/b"
                                     << "Недопустимый номер макета";
    }
    void localCopyFails()
    {
        QFETCH(QString, design);
        QFETCH(QString, error);
        service->answer("GET", "/api/projects/p1/designs/d6/bundle.zip", 404, QJsonObject{{"detail", "Not Found"}});
        QObject context;
        auto errors = std::make_shared<QStringList>();
        // The coroutine lambda captures nothing and takes its values as parameters: the lambda
        // object is gone after this statement, while parameters are copied into the coroutine and
        // live as long as it does.
        for (int i = 0; i < 3; ++i)
            QCoro::connect(
                [](QString id, std::shared_ptr<QStringList> out) -> QCoro::Task<void> {
                    try {
                        auto t = DesignService::localCopy("p1", id);
                        co_await std::move(t);
                        // A success is recorded as an empty string, which cannot contain the
                        // expected error and so fails the check below.
                        out->append(QString());
                    } catch (const std::exception &e) {
                        out->append(QString::fromUtf8(e.what()));
                    }
                }(design, errors),
                &context, [] {});
        QVERIFY(spinUntil([errors] { return errors->size() == 3; }, 30000));
        for (const QString &e : *errors)
            QVERIFY2(e.contains(error), qPrintable(e));
        // At most one request for d6: the three callers share the failed download, and the refused
        // ids make none.
        QVERIFY(service->requestsTo("GET", "/api/projects/p1/designs/d6/bundle.zip").size() <= 1);
        const QString root = own.filePath("support");
        // A failed download leaves neither a folder for d6 nor a ".part-" remainder, which a later
        // call could take for a copy. The loop variable hides the fixture of the same name.
        for (const QString &f : file_tree::files(root))
            QVERIFY2(!f.contains("d6") && !f.contains(".part-"), qPrintable(f));
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display while timers,
// processes and sockets still have their event loop.
QTEST_GUILESS_MAIN(TestDesignService)
#include "tst_design_service.moc"
