// Promo builds against the loopback stand-in of the service, with a scripted
// agent program that writes a presentation or a video (whole, cut short or
// none), fails or waits in the version's promo folder of a real git working
// copy: the task and prompt, the files written for the agent, the exact
// upload, what a failed or stopped run may upload, the version label as a
// plain folder name, the two kinds of one version taking turns in the
// folder, the refused clean-up and the tools check.
#include "../agent_runs/runner_fixture.h"
#include "core/app_settings.h"
#include "services/api/request_path.h"
#include "services/ports/prototype_engine.h"
#include "services/promo/promo_service.h"
#include "services/prototype_builds/prototype_builds_area.h"
#include "support/await.h"
#include "support/git_fixture.h"
#include "support/stand_in_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QtEndian>
#include <QtTest>

namespace {

const QString taskPath = QStringLiteral("/api/projects/p1/promo/task");
const QString uploadPath = QStringLiteral("/api/projects/p1/artifact-versions/7/files");
// An upper limit in milliseconds for waiting on a build or on the agent's start, not a delay; a
// wait ends as soon as its condition holds.
const int buildMs = 60000;

// The id selects the service paths and the settings entry, and the name is what {{project}} turns
// into in the prompt.
Project project()
{
    Project p;
    p.id = QStringLiteral("p1");
    p.slug = QStringLiteral("shop");
    p.name = QStringLiteral("Магазин");
    return p;
}

// The label names the folder and has nothing to do with the "v1" in "presentation-v1.pdf", which
// is the variant number: variant 5 of label v1 is "video-v5.mp4" in the folder "v1".
PromoVersion version(const QString &label = QStringLiteral("v1"))
{
    return PromoVersion::fromJson(QJsonObject{{"id", 7}, {"label", label}});
}

// Builds one MP4 box: a big-endian 32-bit size that counts its own 8-byte header, the four-letter
// type, then the payload. A 24-byte payload gives a size of 32.
QByteArray box(const QByteArray &type, const QByteArray &payload)
{
    QByteArray head(4, '\0');
    qToBigEndian<quint32>(quint32(8 + payload.size()), head.data());
    return head + type + payload;
}

// 50 bytes with the two marks the tests play with: the "%PDF" header at the start and "%%EOF" at
// the end.
QByteArray wholePdf()
{
    return "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
}

// Three boxes of 16, 72 and 32 bytes, 120 in all, whose sizes add up exactly to the end of the
// file.
QByteArray wholeMp4()
{
    return box("ftyp", "isom0000") + box("mdat", QByteArray(64, 'x')) + box("moov", QByteArray(24, 'm'));
}

} // namespace

class TestPromoService : public QObject
{
    Q_OBJECT

    RunnerFixture f;
    std::unique_ptr<git_fixture::IsolatedGit> _git;
    std::unique_ptr<StandInService> _service;
    // The script's mailbox, kept outside the project: "make-", "early-", "hold-" and "exit-" files
    // go in, while "task-", "pwd-", "material-" and "started-" files come out, each followed by
    // the output name.
    QString _control;
    // The git working copy set as p1's project folder; promo folders are created below it.
    QString _project;

    QString control(const QString &name) const { return _control + "/" + name; }
    // Creates missing parent folders and replaces old content. Empty bytes still create the file,
    // which is all a "hold-" file needs. The file is closed on return, so the script sees the full
    // content. A failed check leaves this helper but not the calling test.
    void writeFile(const QString &path, const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // A file that cannot be opened reads as empty, so a comparison with expected bytes fails
    // instead of crashing.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString folder(const QString &label = QStringLiteral("v1")) const { return _project + "/.nolva/promo/" + label; }

    // Runs a build to its end with the fixed orientation "vertical" and purpose "selling"; an
    // empty result means it failed or was refused. A test that has to act while the agent works
    // calls the service itself and keeps the task.
    std::optional<QJsonObject> build(const QString &kind, int base = 0, const QString &brief = "Для заказчика",
                                     const QString &note = {}, int variant = 1, const PromoVersion &v = version())
    {
        return awaitTask(
            PromoService::of("p1").build(project(), v, kind, base, brief, note, "vertical", "selling", variant),
            buildMs);
    }
    // Null when the version has no run of that kind, as after a clean-up; callers that dereference
    // it must have started a build first.
    const PromoRun *run(const QString &kind, const QString &label = QStringLiteral("v1"))
    {
        return PromoService::of("p1").runOf(label, kind);
    }
    QList<RecordedRequest> uploads() const { return _service->requestsTo("POST", uploadPath); }
    // Flattens the upload into one map. A file part is keyed by its file name, such as
    // "file:video-v5.mp4", so looking up the bytes also checks the name that was sent.
    static QMap<QByteArray, QByteArray> fields(const RecordedRequest &r)
    {
        QMap<QByteArray, QByteArray> out;
        for (const RecordedRequest::Part &p : r.multipart())
            out.insert(p.isFile ? QByteArray("file:") + p.fileName : p.name, p.content);
        return out;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        // Comes first because the folders, the search path and the settings used below all belong
        // to the fixture.
        f.setUp();
        _git = std::make_unique<git_fixture::IsolatedGit>();
        // Gives each test function and data row its own pair of folders, such as control-1 and
        // project-1, so files left by one row cannot steer the next. The counter goes up in the
        // first name and is reused in the second.
        static int runs = 0;
        _control = f.folder(QStringLiteral("control-%1").arg(++runs));
        _project = f.folder(QStringLiteral("project-%1").arg(runs));
        QVERIFY(QDir().mkpath(_control));
        QVERIFY(QDir().mkpath(_project));
        // A real repository is needed for the exclude file and for the git status check in
        // buildUploadsTheVariant.
        git_fixture::must(_project, {"init", "-q"});
        // The scripted agent: the output name comes from the task text
        // ("OUT=<name>"); it keeps the task, the folder and the material it
        // saw, writes "<name>" early from "early-<name>" when there is one,
        // marks itself started, waits while "hold-<name>" exists, then writes "<name>" from
        // the prepared "make-<name>" and exits with "exit-<name>".
        const QString agent = TempSearchPath::script(
            f.path->second(), "promo-agent",
            QStringLiteral("C=%1\n"
                           "out=$(sed -n 's/.*OUT=\\([^ ]*\\).*/\\1/p' .nolva-task.md | head -n 1)\n"
                           "cp .nolva-task.md \"$C/task-$out\"\n"
                           "pwd > \"$C/pwd-$out\"\n"
                           "cp MATERIALS.md \"$C/material-$out\"\n"
                           "if [ -f \"$C/early-$out\" ]; then cp \"$C/early-$out\" \"$out\"; fi\n"
                           "touch \"$C/started-$out\"\n"
                           "while [ -f \"$C/hold-$out\" ]; do sleep 0.05; done\n"
                           "if [ -f \"$C/make-$out\" ]; then cp \"$C/make-$out\" \"$out\"; fi\n"
                           "exit $(cat \"$C/exit-$out\" 2>/dev/null || echo 0)\n")
                .arg(_control)
                .toUtf8());
        AppSettings *s = f.settings->settings();
        // The three settings together let a build run: the command-line engine, the script as its
        // program and the project folder. noProjectFolder clears the last one again.
        awaitTask(s->setCodingEngine("cli"));
        awaitTask(s->setAgentCli(agent));
        awaitTask(s->setSyncDir("p1", _project));
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(
            RequestPath::Endpoint{_service->url().toString(), QStringLiteral("token-1"), QStringLiteral("device-1")});
        // The prompt mixes placeholders filled by the build, {{format}} filled from the "values"
        // object, and {{none}}, which has no value and must stay as it is. "OUT={{output}}" is how
        // the script learns which file to write.
        _service->answer("GET", taskPath, 200,
                         QJsonObject{{"prompt",
                                      "Собери {{output}} для {{project}} {{version}}. OUT={{output}} "
                                      "бриф: {{brief}} | {{refine}} | {{format}} | {{folder}} | {{none}}"},
                                     {"values", QJsonObject{{"format", "1080x1920"}, {"duration", 60}}},
                                     {"material", "# Материалы версии"}});
        // This answer is what a successful build returns, so "a9" in a result shows that it came
        // from the upload.
        _service->answer("POST", uploadPath, 200, QJsonObject{{"id", "a9"}});
    }

    void cleanup()
    {
        // Runs are stopped first, while the service, the settings and the folders they use still
        // exist.
        awaitTask(PromoService::stopAll());
        QVERIFY(f.treeGone());
        RequestPath::setEndpointOverride(std::nullopt);
        // All tests share project p1 and nearly all label v1, so runs left in the service would
        // show up in the next test.
        PromoService::resetForTests();
        // Undoes the search folders set by toolsCheck, which point into temporary folders that are
        // gone by now.
        PromoTools::setSearchForTests(std::nullopt, std::nullopt);
        _service.reset();
        _git.reset();
        f.tearDown();
    }

    // The whole path of a new PDF and of a refined video: the task asked
    // with the version's id, kind and format, the prompt filled, the
    // material and the permission file, the exclude file fixed once, the
    // upload's fields and meta exactly.
    void buildUploadsTheVariant_data()
    {
        // "kind", "base" and "variant" go into the build; the remaining columns are what must come
        // out in the prompt and in the upload. A base of 0 means a new variant, not a refinement.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("base");
        QTest::addColumn<int>("variant");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("refine");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QJsonObject>("meta");
        // For a new variant the note "короче" goes into the prompt as a team wish, while the
        // upload's note carries the brief.
        QTest::newRow("new pdf") << "pdf" << 0 << 1 << "presentation-v1.pdf"
                                 << "Пожелания команды: короче"
                                 << "Презентация-инструкция"
                                 << "Для заказчика" << QJsonObject{{"brief", "Для заказчика"}};
        // With base 2 and variant 5 the prompt names both files, "video-v2.mp4" to start from and
        // "video-v5.mp4" to write. The upload's note names the base, and the meta gains the base
        // as well as the video's purpose and orientation.
        QTest::newRow("refine video 2 into 5")
            << "video" << 2 << 5 << "video-v5.mp4"
            << "ДОРАБОТКА. За основу возьми вариант 2 — файл `video-v2.mp4` и всё, что для него сделано в этой папке "
               "(скрипты, кадры). Что поменять: короче. Новый вариант — новым файлом `video-v5.mp4`, прежний не трогай."
            << "Видео: продающее · вертикальное 9:16"
            << "доработка варианта 2: короче"
            << QJsonObject{
                   {"purpose", "selling"}, {"orientation", "vertical"}, {"brief", "Для заказчика"}, {"base", 2}};
    }
    void buildUploadsTheVariant()
    {
        QFETCH(QString, kind);
        QFETCH(int, base);
        QFETCH(int, variant);
        QFETCH(QString, output);
        QFETCH(QString, refine);
        QFETCH(QString, title);
        QFETCH(QString, note);
        QFETCH(QJsonObject, meta);
        const QByteArray bytes = kind == "pdf" ? wholePdf() : wholeMp4();
        writeFile(control("make-" + output), bytes);
        // Existing content shows that the build appends to the exclude file rather than replacing
        // it.
        writeFile(_project + "/.git/info/exclude", "# local\n");

        // The spaces around the brief and the note must be trimmed before they reach the prompt
        // and the upload.
        const std::optional<QJsonObject> answer = build(kind, base, "  Для заказчика ", " короче ", variant);
        QCOMPARE(answer, std::optional<QJsonObject>(QJsonObject{{"id", "a9"}}));
        QCOMPARE(run(kind)->error, QString());
        QVERIFY(run(kind)->done);
        QCOMPARE(run(kind)->stage, QString());

        const QList<RecordedRequest> asked = _service->requestsTo("GET", taskPath);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().query.queryItemValue("version_id"), QString("7"));
        QCOMPARE(asked.first().query.queryItemValue("kind"), kind);
        // Purpose and orientation are asked for with a PDF too, although the expected meta holds
        // them just for the video.
        QCOMPARE(asked.first().query.queryItemValue("purpose"), QString("selling"));
        QCOMPARE(asked.first().query.queryItemValue("orientation"), QString("vertical"));

        const QString task = QString::fromUtf8(readFile(control("task-" + output)));
        // The copy the script made of its task file. The text only has to contain this sentence,
        // so the build may put instructions around it.
        QVERIFY2(task.contains("Собери " + output + " для Магазин v1. OUT=" + output + " бриф: Для заказчика | "
                               + refine + " | 1080x1920 | " + folder() + " | {{none}}"),
                 qPrintable(task));
        // Both sides are made canonical, because the shell's path and Qt's may spell the same
        // folder differently when a symbolic link is involved.
        QCOMPARE(QDir(QString::fromUtf8(readFile(control("pwd-" + output))).trimmed()).canonicalPath(),
                 QDir(folder()).canonicalPath());
        // The script copied this file during its run, which shows that the material was written
        // before the agent started.
        QCOMPARE(readFile(control("material-" + output)), QByteArray("# Материалы версии"));
        const QJsonObject permissions
            = QJsonDocument::fromJson(readFile(folder() + "/.claude/settings.local.json")).object();
        const QJsonObject rules = permissions.value("permissions").toObject();
        QCOMPARE(rules.value("allow").toArray().size(), 20);
        QCOMPARE(rules.value("deny").toArray().first().toString(), QString("Bash(sudo:*)"));
        // The agent works in a subfolder, so the project folder itself has to be granted
        // separately.
        QCOMPARE(rules.value("additionalDirectories").toArray(), QJsonArray{_project});
        // The raw text is checked as well, because parsing loses key order and layout. QJsonObject
        // sorts its keys, which would put "additionalDirectories" before "allow", and
        // QJsonDocument indents by four spaces; the file must keep this order and two spaces.
        const QByteArray raw = readFile(folder() + "/.claude/settings.local.json");
        QVERIFY(raw.startsWith("{\n  \"permissions\": {\n    \"allow\": [\n      \"Bash(bash:*)\",\n"));
        QVERIFY(raw.indexOf("\"allow\"") < raw.indexOf("\"deny\"")
                && raw.indexOf("\"deny\"") < raw.indexOf("\"additionalDirectories\""));

        QCOMPARE(uploads().size(), 1);
        const QMap<QByteArray, QByteArray> sent = fields(uploads().first());
        QCOMPARE(sent.value("kind"), kind == "pdf" ? QByteArray("promo_pdf") : QByteArray("promo_video"));
        QCOMPARE(QString::fromUtf8(sent.value("title")), title);
        QCOMPARE(QString::fromUtf8(sent.value("note")), note);
        QCOMPARE(sent.value("variant"), QByteArray::number(variant));
        // Sent as JSON text in a form field; comparing parsed objects leaves key order out of it.
        QCOMPARE(QJsonDocument::fromJson(sent.value("meta")).object(), meta);
        QCOMPARE(sent.value("file:" + output.toUtf8()), bytes);

        // The exclude file gains its two lines once.
        const QByteArray exclude = readFile(_project + "/.git/info/exclude");
        QCOMPARE(exclude, QByteArray("# local\n.nolva/*\n!.nolva/express/\n"));
        // A second build needs a prepared file under its own name, for example "video-v6.mp4"
        // after variant 5.
        writeFile(control("make-" + PromoService::outputName(kind, variant + 1)), bytes);
        QVERIFY(build(kind, 0, "ещё", {}, variant + 1));
        QCOMPARE(readFile(_project + "/.git/info/exclude"), exclude);
        // Listing each untracked file shows that neither the outputs nor the task files of the two
        // builds appear in git.
        QCOMPARE(git_fixture::must(_project, {"status", "--porcelain", "--untracked-files=all"}), QString());
    }

    // A failed run: its file goes up only when whole; otherwise the run
    // fails with the runner's error and nothing is uploaded.
    void failedRunUploadsOnlyWholeFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("uploaded");
        QTest::newRow("whole pdf") << "pdf" << wholePdf() << true;
        // The first 30 bytes end right after the object line, so the trailer and "%%EOF" are
        // missing.
        QTest::newRow("pdf cut short") << "pdf" << wholePdf().left(30) << false;
        QTest::newRow("pdf without its header") << "pdf" << QByteArray("<html>%%EOF") << false;
        // The mark is present but 2000 bytes before the end, so finding it somewhere in the file
        // is not enough.
        QTest::newRow("pdf end mark far from the end") << "pdf" << wholePdf() + QByteArray(2000, ' ') << false;
        QTest::newRow("whole mp4") << "video" << wholeMp4() << true;
        // 115 of 120 bytes remain: the last box claims 32 bytes and has 27.
        QTest::newRow("mp4 last box cut") << "video" << wholeMp4().left(wholeMp4().size() - 5) << false;
        // Both boxes are intact here; the file fails because a required box is absent, not because
        // of its sizes.
        QTest::newRow("mp4 without moov") << "video" << box("ftyp", "isom") + box("mdat", "xx") << false;
        QTest::newRow("mp4 without ftyp") << "video" << box("mdat", "xx") + box("moov", "m") << false;
        // Three bytes after the last box are too few for another box header, so the sizes no
        // longer meet the end of the file.
        QTest::newRow("mp4 trailing bytes") << "video" << wholeMp4() + "abc" << false;
        QTest::newRow("empty mp4") << "video" << QByteArray() << false;
    }
    // The script writes the prepared bytes and then exits with 3, so the runner reports a failure
    // in each row. One flag decides all the outcomes: a whole file turns the failure into an
    // upload with no error, anything else leaves an error and no upload.
    void failedRunUploadsOnlyWholeFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, uploaded);
        const QString output = PromoService::outputName(kind, 1);
        writeFile(control("make-" + output), bytes);
        writeFile(control("exit-" + output), "3");
        const std::optional<QJsonObject> answer = build(kind);
        QCOMPARE(answer.has_value(), uploaded);
        QCOMPARE(uploads().size(), uploaded ? 1 : 0);
        QCOMPARE(run(kind)->error.isEmpty(), uploaded);
        QVERIFY(run(kind)->done);
        if (!uploaded)
            QVERIFY(!run(kind)->error.contains("Exception"));
    }

    // A run stopped at exit or by hand (the running agents' list) never
    // uploads, even a whole file it left.
    void stoppedRunUploadsNothing_data()
    {
        // The two ways to stop differ in reach: stopAll() ends the promo runs together, while the
        // entry from the list of running agents stops that one run.
        QTest::addColumn<bool>("byHand");
        QTest::newRow("at exit") << false;
        QTest::newRow("by hand") << true;
    }
    void stoppedRunUploadsNothing()
    {
        QFETCH(bool, byHand);
        // "early-" is copied before the script marks itself started, so a whole PDF already lies
        // in the folder when the stop comes. The hold keeps the script from ending by itself.
        writeFile(control("early-presentation-v1.pdf"), wholePdf());
        writeFile(control("hold-presentation-v1.pdf"), "");
        auto building
            = PromoService::of("p1").build(project(), version(), "pdf", 0, "б", {}, "horizontal", "training", 1);
        QVERIFY(spinUntil([this] { return QFile::exists(control("started-presentation-v1.pdf")); }, buildMs));
        QCOMPARE(PromoService::workingNow(), QStringList{"промо v1: Презентация-инструкция"});
        if (byHand) {
            // The entry is the run as the list of agents shows it; its texts tell the user which
            // work would be stopped.
            const AgentRunPtr entry = RunnerFixture::registered();
            QVERIFY(entry);
            QCOMPARE(entry->context, QString("Промо · презентация"));
            QCOMPARE(entry->work, QString("promo"));
            awaitTask(entry->stop());
        } else {
            awaitTask(PromoService::stopAll());
        }
        // The build task is still awaited after the stop, as the run's final state is set when the
        // task ends.
        const std::optional<QJsonObject> answer = awaitTask(std::move(building), buildMs);
        QVERIFY(!answer);
        QVERIFY(run("pdf")->done);
        QVERIFY(!run("pdf")->error.isEmpty());
        QCOMPARE(uploads().size(), 0);
        // The whole file is still there, so the missing upload is due to the stop and not to a
        // missing output.
        QVERIFY(QFile::exists(folder() + "/presentation-v1.pdf"));
        QVERIFY(f.treeGone());
        QCOMPARE(PromoService::workingNow(), QStringList());
    }

    // A label that is no plain folder name fails the build and is refused
    // by the clean-up; nothing outside the promo folders is touched.
    void labelMustBeAFolderName_data()
    {
        QTest::addColumn<QString>("label");
        QTest::newRow("parent") << "..";
        QTest::newRow("dot") << ".";
        QTest::newRow("empty") << "";
        QTest::newRow("slash") << "a/b";
        QTest::newRow("backslash") << "a\\b";
        // Joined from pieces because a plain literal would end at the NUL and leave just "a".
        QTest::newRow("nul") << QString("a") + QChar(0) + "b";
    }
    void labelMustBeAFolderName()
    {
        QFETCH(QString, label);
        // These files are what a careless path would hit: "promo/.." is the .nolva folder with
        // express in it, and "promo/." or an empty label is the promo folder itself.
        writeFile(_project + "/.nolva/express/keep.md", "keep");
        writeFile(_project + "/.nolva/promo/keep.md", "keep");
        const std::optional<QJsonObject> answer = build("pdf", 0, "б", {}, 1, version(label));
        QVERIFY(!answer);
        // The refused build still leaves a run under the bad label, so its error can be read.
        QVERIFY(run("pdf", label)->error.contains("не годится для имени папки"));
        // The label is checked before the service is asked for the task.
        QCOMPARE(_service->requestsTo("GET", taskPath).size(), 0);
        QVERIFY(!awaitTask(PromoService::of("p1").cleanup(label)));
        QVERIFY(QFile::exists(_project + "/.nolva/express/keep.md"));
        QVERIFY(QFile::exists(_project + "/.nolva/promo/keep.md"));
        // False even for "." and "..", which do exist on disk, so the label rule applies here too.
        QVERIFY(!PromoService::of("p1").hasFolder(label));
    }

    // The two kinds of one version take turns in the folder: the second
    // waits before its task files are written and says so; both end up
    // uploaded with their own material. A stop ends the wait.
    void bothKindsOfOneVersionTakeTurns_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("the first ends") << false;
        QTest::newRow("stopped while waiting") << true;
    }
    void bothKindsOfOneVersionTakeTurns()
    {
        QFETCH(bool, stop);
        writeFile(control("make-presentation-v1.pdf"), wholePdf());
        writeFile(control("make-video-v1.mp4"), wholeMp4());
        // Only the presentation is held. The video has no hold file, so nothing but the wait for
        // the folder can keep it from starting.
        writeFile(control("hold-presentation-v1.pdf"), "");
        PromoService &service = PromoService::of("p1");
        auto pdf = service.build(project(), version(), "pdf", 0, "б", {}, "horizontal", "training", 1);
        QVERIFY(spinUntil([this] { return QFile::exists(control("started-presentation-v1.pdf")); }, buildMs));
        auto video = service.build(project(), version(), "video", 0, "б", {}, "horizontal", "training", 1);
        // Reached without the video's agent running: the wait is a stage of the run and names the
        // kind that occupies the folder.
        QVERIFY(spinUntil([this] { return run("video")->stage == "жду: в папке версии собирается презентация"; }));
        QVERIFY(!run("video")->done);
        // Checked with contains() because the status may also carry a line for the running
        // presentation.
        QVERIFY(PromoService::statusFor("p1").contains(
            "промо v1: видео, вариант 1 — жду: в папке версии собирается презентация"));
        QVERIFY(!QFile::exists(control("started-video-v1.mp4")));
        if (stop) {
            // One call ends both the running presentation and the waiting video, and both tasks
            // come back empty.
            awaitTask(PromoService::stopAll());
            QVERIFY(!awaitTask(std::move(video), buildMs));
            QVERIFY(!awaitTask(std::move(pdf), buildMs));
            QVERIFY(!run("video")->error.isEmpty());
            QVERIFY(!QFile::exists(control("started-video-v1.mp4")));
            QCOMPARE(uploads().size(), 0);
            return;
        }
        // The script polls for this file every 0.05 seconds, so removing it lets the presentation
        // finish and the video take its turn.
        QFile::remove(control("hold-presentation-v1.pdf"));
        QVERIFY(awaitTask(std::move(pdf), buildMs));
        QVERIFY(awaitTask(std::move(video), buildMs));
        QCOMPARE(uploads().size(), 2);
        QVERIFY(QFile::exists(control("started-video-v1.mp4")));
        // Finished runs leave no status text behind.
        QCOMPARE(PromoService::statusFor("p1"), QString());
    }

    // A second build of a running version and kind gives none at once.
    void secondBuildOfARunningKindIsRefused()
    {
        writeFile(control("make-presentation-v1.pdf"), wholePdf());
        writeFile(control("hold-presentation-v1.pdf"), "");
        PromoService &service = PromoService::of("p1");
        auto first = service.build(project(), version(), "pdf", 0, "б", {}, "horizontal", "training", 1);
        QVERIFY(spinUntil([this] { return QFile::exists(control("started-presentation-v1.pdf")); }, buildMs));
        // Kept to show that the refused build does not replace the run: the same object must still
        // be there, with variant 1 and not 2.
        const PromoRun *running = run("pdf");
        // The first run is still held at this point, so an answer here means the refusal did not
        // wait for it.
        QVERIFY(!build("pdf", 0, "б", {}, 2));
        QCOMPARE(run("pdf"), running);
        QCOMPARE(run("pdf")->variant, 1);
        QFile::remove(control("hold-presentation-v1.pdf"));
        QVERIFY(awaitTask(std::move(first), buildMs));
    }

    // The clean-up waits for no run: while one of the version runs it does
    // nothing; afterwards it removes the folder and forgets the runs.
    void cleanupRefusedWhileRunning()
    {
        writeFile(control("make-video-v1.mp4"), wholeMp4());
        writeFile(control("hold-video-v1.mp4"), "");
        PromoService &service = PromoService::of("p1");
        auto building = service.build(project(), version(), "video", 0, "б", {}, "horizontal", "training", 1);
        QVERIFY(spinUntil([this] { return QFile::exists(control("started-video-v1.mp4")); }, buildMs));
        QVERIFY(service.busy());
        // Refused by returning false, and the checks below show that the files the agent is using
        // stay in place.
        QVERIFY(!awaitTask(service.cleanup("v1")));
        QVERIFY(QFileInfo(folder()).isDir());
        QVERIFY(QFile::exists(folder() + "/MATERIALS.md"));
        QFile::remove(control("hold-video-v1.mp4"));
        QVERIFY(awaitTask(std::move(building), buildMs));
        // A finished run keeps its folder until a clean-up is asked for, so a later variant can
        // build on its files.
        QVERIFY(service.hasFolder("v1"));
        QVERIFY(awaitTask(service.cleanup("v1")));
        QVERIFY(!QFileInfo::exists(folder()));
        QVERIFY(!service.hasFolder("v1"));
        QCOMPARE(service.runOf("v1", "video"), nullptr);
    }

    // The port answers for the promo builds: the work text, the quit lines.
    void portReportsPromoWork()
    {
        // Puts the engine behind the port; without it the lookup on the next line has nothing to
        // find.
        PrototypeBuildsArea::install();
        PrototypeEngine *engine = Ports::get<PrototypeEngine>();
        QVERIFY(engine);
        QCOMPARE(engine->promoWork("p1").text, QString());
        writeFile(control("make-presentation-v1.pdf"), wholePdf());
        writeFile(control("hold-presentation-v1.pdf"), "");
        // Created before the build so that the first change signal is not missed.
        QSignalSpy changes(engine, &PrototypeEngine::changed);
        auto building
            = PromoService::of("p1").build(project(), version(), "pdf", 0, "б", {}, "horizontal", "training", 1);
        QVERIFY(spinUntil([this] { return QFile::exists(control("started-presentation-v1.pdf")); }, buildMs));
        QVERIFY(!changes.isEmpty());
        QVERIFY(engine->promoWork("p1").running);
        QCOMPARE(engine->promoWork("p1").text,
                 QString("промо v1: презентация, вариант 1 — агент собирает презентацию"));
        QCOMPARE(engine->workingNow(PrototypeEngine::Builds::Promo), QStringList{"промо v1: Презентация-инструкция"});
        // Stopping through the port has to end the same runs as the service's own stop: the script
        // is still held, so the build can end here only by being stopped.
        awaitTask(engine->stopAll(PrototypeEngine::Builds::Promo));
        QVERIFY(!awaitTask(std::move(building), buildMs));
        QCOMPARE(engine->workingNow(PrototypeEngine::Builds::Promo), QStringList());
        QVERIFY(f.treeGone());
    }

    void noProjectFolder()
    {
        // Takes back the folder that init() set, which leaves the build nowhere to work.
        awaitTask(f.settings->settings()->setSyncDir("p1", QString()));
        QVERIFY(!build("pdf"));
        QCOMPARE(run("pdf")->error, QString("выберите папку проекта во «Файлах» — промо живёт в ней"));
        QVERIFY(!awaitTask(PromoService::of("p1").cleanup("v1")));
        // The refused clean-up does not forget the run, so its error stays readable.
        QVERIFY(run("pdf"));
    }

    // No "make-" file is prepared, so the script exits with 0 and writes nothing. A successful
    // exit alone does not make a build succeed; the error names the expected file.
    void agentLeftNoFile()
    {
        QVERIFY(!build("pdf"));
        QCOMPARE(run("pdf")->error, QString("агент закончил, но не положил presentation-v1.pdf"));
    }

    // which(): the fixed folders first, found without asking the shell.
    void toolsCheck_data()
    {
        // "present" lists the programs placed in the fixed folder; the other two columns are the
        // tools then reported missing for each kind.
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("missingPdf");
        QTest::addColumn<QStringList>("missingVideo");
        QTest::newRow("all there") << QStringList{"chromium", "ffmpeg", "espeak-ng", "python3"} << QStringList()
                                   << QStringList();
        // Google Chrome serves in place of Chromium, and python3 is found on the shell's path
        // instead. That leaves ffmpeg, which the video needs and the PDF does not.
        QTest::newRow("no ffmpeg") << QStringList{"google-chrome", "espeak-ng"} << QStringList()
                                   << QStringList{"ffmpeg"};
    }
    void toolsCheck()
    {
        QFETCH(QStringList, present);
        QFETCH(QStringList, missingPdf);
        QFETCH(QStringList, missingVideo);
        QTemporaryDir bin;
        for (const QString &name : present)
            TempSearchPath::script(bin.path(), name, "exit 0\n");
        // The login shell's path: a folder of its own, with python3 only.
        QTemporaryDir shell;
        TempSearchPath::script(shell.path(), "python3", "exit 0\n");
        // The first argument replaces the fixed folders and the second the login shell's path, so
        // programs installed on this machine do not affect the result.
        PromoTools::setSearchForTests(QStringList{bin.path()}, shell.path());
        QList<PromoTool> tools = awaitTask(PromoTools::check());
        QCOMPARE(tools.size(), 5);
        QCOMPARE(tools.at(1).name, QString("Google Chrome или Chromium"));
        QCOMPARE(tools.at(3).name, QString("Голос (espeak-ng)"));
        // No kind requires the voice, so it is not reported as missing for either of them.
        QCOMPARE(tools.at(3).kinds, QStringList());
        QVERIFY(tools.at(2).hint.startsWith("sudo apt install"));
        for (const PromoTool &tool : tools.mid(1))
            if (!tool.path.isEmpty())
                QVERIFY2(tool.path.startsWith(bin.path()) || tool.path == shell.path() + "/python3",
                         qPrintable(tool.path));
        // Found in a fixed folder before the shell's path is asked.
        QCOMPARE(tools.at(4).path, present.contains("python3") ? bin.path() + "/python3" : shell.path() + "/python3");
        // The first entry is not among the programs planted here; a path is filled in by hand so
        // that it does not turn up in the missing lists.
        tools[0].path = "/usr/bin/claude";
        const auto names = [](const QList<PromoTool> &list) {
            QStringList out;
            for (const PromoTool &t : list)
                out << t.name;
            return out;
        };
        QCOMPARE(names(PromoTools::missing(tools, "pdf")), missingPdf);
        QCOMPARE(names(PromoTools::missing(tools, "video")), missingVideo);
    }

    // One real run each: the agent turns an HTML page into a PDF with
    // headless Chromium and makes a short video with ffmpeg.
    void realToolsMakeWholeOutput_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("pdf by chromium") << "pdf";
        QTest::newRow("video by ffmpeg") << "video";
    }
    // Swaps in an agent that calls the installed programs, so the whole path is tried with files
    // that real tools write. A row is skipped when its program is not installed.
    void realToolsMakeWholeOutput()
    {
        QFETCH(QString, kind);
        const QString chromium = QStandardPaths::findExecutable("chromium");
        const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
        if (kind == "pdf" && chromium.isEmpty())
            QSKIP("chromium is not installed here (Debian package chromium)");
        if (kind == "video" && ffmpeg.isEmpty())
            QSKIP("ffmpeg is not installed here (Debian package ffmpeg)");
        // The output's extension picks the tool. Chromium gets a profile folder inside the
        // version's folder, apart from the user's own. The two program paths are put in by one
        // arg() call, so a "%2" inside the first path would not be replaced.
        const QString agent = TempSearchPath::script(
            f.path->second(), "real-agent",
            QStringLiteral(
                "out=$(sed -n 's/.*OUT=\\([^ ]*\\).*/\\1/p' .nolva-task.md | head -n 1)\n"
                "case \"$out\" in\n"
                "*.pdf) printf '<html><body><h1>Магазин</h1><p>Шаг 1</p></body></html>' > slides.html\n"
                "  '%1' --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir=\"$PWD/.chrome\" "
                "--print-to-pdf=\"$out\" \"file://$PWD/slides.html\" >/dev/null 2>&1 ;;\n"
                "*.mp4) '%2' -v error -y -f lavfi -i color=c=blue:s=160x120:d=1 -pix_fmt yuv420p \"$out\" ;;\n"
                "esac\n")
                .arg(chromium, ffmpeg)
                .toUtf8());
        // Replaces the scripted agent from init(), so the control files have no effect in this
        // test.
        awaitTask(f.settings->settings()->setAgentCli(agent));
        const std::optional<QJsonObject> answer = build(kind);
        QVERIFY2(answer, qPrintable(run(kind)->error));
        const QString output = folder() + "/" + PromoService::outputName(kind, 1);
        // Judges files made by real tools, where the rows of failedRunUploadsOnlyWholeFiles use
        // tiny hand-made ones.
        QVERIFY(PromoService::wholeOutput(output, kind));
        QCOMPARE(uploads().size(), 1);
        QCOMPARE(fields(uploads().first()).value("file:" + PromoService::outputName(kind, 1).toUtf8()),
                 readFile(output));
    }

    void fillTable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("filled");
        // The value of "a" is "x-{{b}}", and its inner placeholder is filled too: the text becomes
        // "x-{{b}} {{b}}" and then "x-2 2".
        QTest::newRow("later key inside a value") << "{{a}} {{b}}"
                                                  << "x-2 2";
        QTest::newRow("unknown stays") << "{{zz}}"
                                       << "{{zz}}";
        QTest::newRow("every occurrence") << "{{b}}{{b}}"
                                          << "22";
    }
    // Keys are filled one after another in the order given here, so a placeholder inside a value
    // is filled when its key comes later. With "b" first, the first row would end as "x-{{b}} 2".
    void fillTable()
    {
        QFETCH(QString, text);
        QFETCH(QString, filled);
        QCOMPARE(PromoService::fill(text, {{"a", "x-{{b}}"}, {"b", "2"}}), filled);
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestPromoService)
#include "tst_promo_service.moc"
