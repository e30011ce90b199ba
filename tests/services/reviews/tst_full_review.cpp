// The full reconciliation through the reviews port with the scripted
// Claude Code writing the parts' result files, real git in the project
// folder and the loopback service: parts, labels and the merge of verdicts,
// lists and summaries, the reviewed commit, the exit line and the sync
// hold while it runs; every refusal and failure posts nothing, a result
// path out of the folder touches nothing, a moved HEAD posts nothing.
#include "../agent_runs/runner_fixture.h"
#include "core/app_settings.h"
#include "core/exit_guard.h"
#include "services/api/request_path.h"
#include "services/ports/reviews.h"
#include "services/reviews/full_review.h"
#include "support/await.h"
#include "support/git_fixture.h"
#include "support/stand_in_service.h"
#include "ui/reviews/reviews_area.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Each test sets up three sides and then runs one review: the task answers the service gives by
// part number, the files the scripted agent writes, and the state of the project folder. init
// builds a new repository with one commit, starts the service and installs the handler that reads
// _tasks and calls _onTask at request time, so tests can fill them afterwards. review() goes
// through the Reviews port, and the checks read its outcome, the FullReview singleton and the
// requests the service recorded.
const QString taskPath = QStringLiteral("/api/projects/p1/reviews/full/task");
const QString submitPath = QStringLiteral("/api/projects/p1/reviews/full");

// A parts value of 0 leaves the member out. The tests use that for later parts, since the count is
// taken from the answer for part 0.
QJsonObject task(int parts, const QString &output, bool registry = true)
{
    QJsonObject t{{"prompt", "Сверь код"}, {"output_path", output}, {"has_registry", registry}};
    if (parts > 0)
        t.insert("parts", parts);
    return t;
}

QString part(const QJsonObject &result)
{
    return QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact));
}

} // namespace

class TstFullReview : public QObject
{
    Q_OBJECT

    RunnerFixture _fx;
    // Made anew for each test in init and released in cleanup after the service.
    std::unique_ptr<git_fixture::IsolatedGit> _git;
    std::unique_ptr<StandInService> _service;
    // A different folder for each test, so files, links or commits left by one can't reach the
    // next.
    QString _folder;
    Project _project;

    // The scripted agent writes each (path, text) into the working folder.
    void agentWrites(const QList<QPair<QString, QString>> &files, int exitCode = 0)
    {
        // The order matters: files are written first, then the agent reports success, then it
        // exits. With a non-zero exitCode the success message is still sent, so such a run fails
        // by its exit code alone.
        QJsonArray steps;
        for (const auto &[path, text] : files)
            steps.append(QJsonObject{{"writeFile", path}, {"text", text}});
        steps.append(QJsonObject{
            {"emit", QJsonObject{{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", "ok"}}}});
        steps.append(QJsonObject{{"exit", exitCode}});
        QFile file(_fx.state.filePath("scenario.json"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(steps).toJson());
        file.close();
        // The scenario stays set for every part of a review, so the list has to name the output
        // file of each part. A later call overwrites the same file.
        qputenv("FAKE_CLAUDE_SCENARIO", file.fileName().toUtf8());
    }
    FullReviewOutcome review()
    {
        auto *reviews = Ports::get<Reviews>();
        if (!reviews)
            return {};
        return awaitTask(reviews->runFullReview(_project), 60000);
    }
    // Counts submissions that reached the service; 0 is how the tests prove that a stopped review
    // posted nothing.
    int posts() const { return int(_service->requestsTo("POST", submitPath).size()); }
    void answerTask(int part, const QJsonObject &answer) { _tasks.insert(part, answer); }
    // Adds the result of each comparison as 0 or 1. The part number is compared as text, so a
    // request without a part counts for no part, although the handler in init would answer it as
    // part 0.
    int taskRequests(int part) const
    {
        int n = 0;
        for (const RecordedRequest &r : _service->requestsTo("GET", taskPath))
            n += r.query.queryItemValue("part") == QString::number(part);
        return n;
    }
    // Task answers by part number; a part that isn't here gets a 404.
    QMap<int, QJsonObject> _tasks;
    // Called with the part number while its request is being handled, before the answer is looked
    // up. A test can change the folder or the answers at exactly that point.
    std::function<void(int)> _onTask;

private slots:
    void init()
    {
        _fx.setUp();
        _git = std::make_unique<git_fixture::IsolatedGit>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(
            RequestPath::Endpoint{_service->url().toString(), QStringLiteral("token-1"), QStringLiteral("device-1")});
        // Static because the test object and its fixture serve many tests and data rows: the
        // number keeps growing, giving project-1, project-2 and so on.
        static int folders = 0;
        _folder = _fx.folder(QStringLiteral("project-%1").arg(++folders));
        QVERIFY(QDir().mkpath(_folder));
        git_fixture::must(_folder, {"init", "-q", "-b", "main"});
        // HEAD must name a commit before a review starts, as the posted commit and the check for a
        // moved HEAD both depend on it.
        git_fixture::commitFile(_folder, "app.txt", "код", "first");
        // Ties project p1 to the folder; the id must be the same as the one set in _project and
        // used in the request paths.
        awaitTask(AppSettings::instance()->setSyncDir("p1", _folder));
        _project.id = "p1";
        _project.name = "Магазин";
        ReviewsArea::install();
        // The default reply to a submission, so a test that expects a post needs no setup of its
        // own; c9 is the id that comes back in the outcome.
        _service->answer("POST", submitPath, 200, QJsonObject{{"verdict", "ok"}, {"conclusion_id", "c9"}});
        _tasks.clear();
        _onTask = {};
        _service->handle("GET", taskPath, [this](const RecordedRequest &request) {
            // A missing or non-numeric part reads as 0.
            const int part = request.query.queryItemValue("part").toInt();
            if (_onTask)
                _onTask(part);
            if (!_tasks.contains(part))
                return StandInAnswer::json(404, QJsonObject{{"detail", "нет части"}});
            return StandInAnswer::json(200, _tasks.value(part));
        });
    }
    // Takes things down in reverse: the endpoint first, so nothing points at a service that is
    // gone, and the fixture last.
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
        _git.reset();
        _fx.tearDown();
    }

    // Three parts: tasks for parts 0, 1 and 2 (0 once), the part texts and
    // labels in turn, the worst verdict, lists and summaries in order, the
    // commit of HEAD; the exit line and the sync hold while it runs.
    void threeParts()
    {
        // Only this answer gives the count of 3; the answers for parts 1 and 2 carry none.
        answerTask(0, task(3, "review/p0.json"));
        answerTask(1, task(0, "review/p1.json"));
        answerTask(2, task(0, "review/p2.json"));
        // The three files differ in form on purpose: the first wraps its JSON in prose and a code
        // fence, the second has no summary, and the third has no requirements.
        agentWrites({{"review/p0.json",
                      "Вот итог:\n```json\n"
                          + part({{"verdict", "ok"}, {"summary_md", " Часть 1 "}, {"requirements", QJsonArray{"R1"}}})
                          + "\n```\nГотово"},
                     {"review/p1.json",
                      part({{"verdict", "concerns"},
                            {"requirements", QJsonArray{"R2", "R3"}},
                            {"risks", QJsonArray{QJsonObject{{"t", 1}}}}})},
                     {"review/p2.json",
                      part({{"verdict", "warnings"}, {"summary_md", "Часть 3"}, {"tasks", QJsonArray{"T1"}}})}});
        QStringList parts, labels, exitLines;
        bool held = false;
        // Ends the connection with the test. It is declared after the lists that the lambda
        // captures by reference, so it is destroyed before them; the FullReview singleton outlives
        // them all and could otherwise signal into dead variables.
        QObject context;
        connect(FullReview::instance(), &FullReview::changed, &context, [&] {
            FullReview *r = FullReview::instance();
            // The signal can come several times within one part, so a text is recorded only when
            // first seen. The list then shows the order of parts without repeats.
            if (r->running() && !r->part().isEmpty() && !parts.contains(r->part()))
                parts << r->part();
            const QString label = AgentRunner::instance()->context();
            if (AgentRunner::instance()->running() && !labels.contains(label))
                labels << label;
            if (r->running()) {
                // Once seen, the hold stays recorded, while exitLines keeps the latest list taken
                // during the run.
                held = held || ReviewsPort::fullReviewFor("p1").has_value();
                exitLines = ExitGuard::instance()->activeWork();
            }
        });
        const FullReviewOutcome outcome = review();
        QVERIFY2(outcome.ok, qPrintable(outcome.error));
        QCOMPARE(outcome.conclusionId, QString("c9"));
        QCOMPARE(parts, (QStringList{"часть 1 из 3", "часть 2 из 3", "часть 3 из 3"}));
        QCOMPARE(labels,
                 (QStringList{"Сверка кода · Магазин · часть 1 из 3", "Сверка кода · Магазин · часть 2 из 3",
                              "Сверка кода · Магазин · часть 3 из 3"}));
        QVERIFY(held);
        QVERIFY(exitLines.contains("Полная сверка кода с требованиями"));
        // Asks again now that the review is over: the line seen during the run must be gone.
        QVERIFY(!ExitGuard::instance()->activeWork().contains("Полная сверка кода с требованиями"));
        QVERIFY(!ReviewsPort::fullReviewFor("p1"));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(taskRequests(i), 1);
        QCOMPARE(posts(), 1);
        const QJsonObject posted
            = QJsonDocument::fromJson(_service->requestsTo("POST", submitPath).first().body).object();
        // The parts gave ok, concerns and warnings; concerns ranks highest, though it is neither
        // first nor last.
        QCOMPARE(posted.value("verdict").toString(), QString("concerns"));
        // Each summary is trimmed and joined by a blank line. Part 2 had none and leaves no extra
        // gap.
        QCOMPARE(posted.value("summary_md").toString(), QString("Часть 1\n\nЧасть 3"));
        // Lists are joined in part order: R1 from the first part, then R2 and R3 from the second.
        QCOMPARE(posted.value("requirements").toArray(), (QJsonArray{"R1", "R2", "R3"}));
        QCOMPARE(posted.value("tasks").toArray(), QJsonArray{"T1"});
        QCOMPARE(posted.value("risks").toArray().size(), 1);
        // No part gave this list, and it is still posted as an empty array instead of being left
        // out.
        QCOMPARE(posted.value("spec_deviations").toArray(), QJsonArray{});
        QCOMPARE(posted.value("commit").toString(), git_fixture::must(_folder, {"rev-parse", "HEAD"}));
        QVERIFY(FullReview::instance()->part().isEmpty());
    }

    // Verdicts of two parts merge to the worst; one part has no part text.
    void verdicts_data()
    {
        // The columns hold QJsonValue, not text, so that Undefined can stand for a result with no
        // verdict at all.
        QTest::addColumn<QJsonValue>("first");
        QTest::addColumn<QJsonValue>("second");
        QTest::addColumn<QString>("merged");
        // A missing verdict counts as warnings, which outranks ok.
        QTest::newRow("ok and absent") << QJsonValue("ok") << QJsonValue(QJsonValue::Undefined) << "warnings";
        // The unknown word ranks as warnings and so beats ok, but it is kept as written: the
        // merged verdict is "bad".
        QTest::newRow("unknown counts as warnings") << QJsonValue("ok") << QJsonValue("bad") << "bad";
        // Here the unknown word came first and is the one already merged, where it ranks lowest,
        // so warnings replaces it. The order of the parts therefore matters for unknown verdicts.
        QTest::newRow("an unknown merged one ranks lowest")
            << QJsonValue("bad") << QJsonValue("warnings") << "warnings";
        QTest::newRow("first of equals stays") << QJsonValue("concerns") << QJsonValue("bad") << "concerns";
        QTest::newRow("concerns win") << QJsonValue("concerns") << QJsonValue("ok") << "concerns";
    }
    void verdicts()
    {
        QFETCH(QJsonValue, first);
        QFETCH(QJsonValue, second);
        QFETCH(QString, merged);
        QJsonObject t0 = task(0, "a.json");
        // 2.7 becomes 2, so parts 0 and 1 are asked for; rounding up would also ask for part 2,
        // which has no answer here.
        t0.insert("parts", 2.7); // a fraction is cut
        answerTask(0, t0);
        answerTask(1, task(0, "b.json"));
        QJsonObject a, b;
        if (!first.isUndefined())
            a.insert("verdict", first);
        if (!second.isUndefined())
            b.insert("verdict", second);
        agentWrites({{"a.json", part(a)}, {"b.json", part(b)}});
        QVERIFY(review().ok);
        // Proves the cut: part 2 was never asked for.
        QCOMPARE(taskRequests(2), 0);
        QCOMPARE(QJsonDocument::fromJson(_service->requestsTo("POST", submitPath).first().body)
                     .object()
                     .value("verdict")
                     .toString(),
                 merged);
    }

    void parseResult_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("found");
        QTest::newRow("fenced with language and text around") << "```json\nx {\"a\": 1} y\n```" << true;
        QTest::newRow("plain") << "  {\"a\": 1}  " << true;
        QTest::newRow("no braces") << "всё хорошо" << false;
        // Both braces are present, but the closing one comes first, so no object lies between
        // them.
        QTest::newRow("wrong order") << "} {" << false;
        QTest::newRow("garbage") << "{not json}" << false;
        // The text outside the braces is dropped, brackets included, so the object in the list is
        // taken as the result.
        QTest::newRow("a list of one object") << "[{\"a\": 1}]" << true;
        QTest::newRow("empty") << "" << false;
    }
    void parseResult()
    {
        QFETCH(QString, text);
        QFETCH(bool, found);
        const std::optional<QJsonObject> result = FullReview::parseResult(text);
        QCOMPARE(result.has_value(), found);
        // An empty optional must not be read, so the value is checked only for rows that expect an
        // object.
        if (found)
            QCOMPARE(result->value("a").toInt(), 1);
    }

    // What stops a run, with its message; nothing is posted.
    void failures_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("writes"); // what the agent writes into the output, "-" nothing
        QTest::addColumn<QString>("setup");  // "stale", "fifo", "link", "outside-link", "no-registry", "exit"
        QTest::addColumn<QString>("message");
        const QString notWritten = "Агент закончил, но не записал результат сверки";
        const QString badForm = "Агент записал результат не по форме — повторите сверку";
        // The old file holds a valid verdict of ok. Were it not deleted before the run, it would
        // pass for the result of an agent that wrote nothing.
        QTest::newRow("stale file is deleted first") << "out/r.json"
                                                     << "-"
                                                     << "stale" << notWritten;
        QTest::newRow("absolute path") << "/tmp/nolva-full-review-x.json"
                                       << "-"
                                       << ""
                                       << "Платформа указала путь вне папки проекта: /tmp/nolva-full-review-x.json";
        // The first ".." cancels "a" and the second leaves the project folder, so the path ends
        // one level above it although it starts inside.
        QTest::newRow("stepping above") << "a/../../x.json"
                                        << "-"
                                        << ""
                                        << "Платформа указала путь вне папки проекта: a/../../x.json";
        // The path has no ".." and looks local; only resolving the link shows that it leads to
        // another folder.
        QTest::newRow("through a link") << "linked/r.json"
                                        << "-"
                                        << "outside-link"
                                        << "Платформа указала путь вне папки проекта: linked/r.json";
        // Here the last element is the link: writing or reading r.json would reach the file
        // outside.
        QTest::newRow("the file a link") << "r.json"
                                         << "-"
                                         << "link"
                                         << "Платформа указала путь вне папки проекта: r.json";
        // Opening a fifo for reading blocks until something writes to it, so one left at the
        // result path could hang the review.
        QTest::newRow("a fifo left there is removed") << "r.json"
                                                      << "-"
                                                      << "fifo" << notWritten;
        QTest::newRow("garbage") << "r.json"
                                 << "нет тут объекта"
                                 << "" << badForm;
        // An empty text differs from "-": the file is created with nothing in it, so the message
        // is about its form and not about a missing file.
        QTest::newRow("empty") << "r.json"
                               << ""
                               << "" << badForm;
        QTest::newRow("member not a list") << "r.json"
                                           << "{\"tasks\": \"T1\"}"
                                           << ""
                                           << "Агент записал результат не по форме: «tasks» — не список";
        QTest::newRow("no registry") << "r.json"
                                     << "-"
                                     << "no-registry"
                                     << "Реестра требований ещё нет — его строит подготовка к разработке";
        // The message column is unused for this row; the check asks only for some non-empty
        // reason.
        QTest::newRow("agent failed") << "r.json"
                                      << "{}"
                                      << "exit"
                                      << "";
    }
    // Each row runs a whole review of one part that must fail. The victim file stands outside the
    // project as the target of the links, so any write or deletion that escapes the folder shows
    // up at the end.
    void failures()
    {
        QFETCH(QString, output);
        QFETCH(QString, writes);
        QFETCH(QString, setup);
        QFETCH(QString, message);
        QTemporaryDir outside;
        const QString outsideFile = outside.filePath("victim.json");
        QFile victim(outsideFile);
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("keep");
        victim.close();
        answerTask(0, task(1, output, setup != "no-registry"));
        if (setup == "stale") {
            QVERIFY(QDir().mkpath(_folder + "/out"));
            QFile stale(_folder + "/out/r.json");
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write("{\"verdict\": \"ok\"}");
        } else if (setup == "fifo") {
            // The call returns 0 on success; a failure here would leave the row testing an
            // ordinary missing file.
            QCOMPARE(::mkfifo(QFile::encodeName(_folder + "/r.json").constData(), 0600), 0);
        } else if (setup == "link") {
            QVERIFY(QFile::link(outsideFile, _folder + "/r.json"));
        } else if (setup == "outside-link") {
            QVERIFY(QFile::link(outside.path(), _folder + "/linked"));
        }
        // With no files the agent still reports success, so the review has to notice the missing
        // result by itself.
        if (writes == "-" || setup == "fifo")
            agentWrites({}, setup == "exit" ? 3 : 0);
        else
            agentWrites({{output, writes}}, setup == "exit" ? 3 : 0);
        const FullReviewOutcome outcome = review();
        QVERIFY(!outcome.ok);
        if (setup == "exit")
            QVERIFY2(!outcome.error.isEmpty(), "the runner's reason");
        else
            QCOMPARE(outcome.error, message);
        // The singleton keeps the same error that the caller received, so both ways of reading it
        // agree.
        QCOMPARE(FullReview::instance()->error(), outcome.error);
        QVERIFY(!FullReview::instance()->result());
        QCOMPARE(posts(), 0);
        // Nothing outside the folder was touched or created.
        QFile check(outsideFile);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("keep"));
        // Catches a new file as well as a changed one: a result written through the linked folder
        // would appear next to the victim.
        QCOMPARE(QDir(outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"victim.json"});
        QVERIFY(!QFile::exists("/tmp/nolva-full-review-x.json"));
        QVERIFY(_fx.treeGone());
    }

    // A commit made while the parts run: the code reviewed is not HEAD any
    // more, so nothing is posted.
    void movedHead()
    {
        answerTask(0, task(2, "a.json"));
        answerTask(1, task(0, "b.json"));
        // The commit is made while the request for part 1 is being handled, so HEAD moves at a
        // fixed point inside the review and the test depends on no timing.
        _onTask = [this](int part) {
            if (part == 1)
                git_fixture::commitFile(_folder, "later.txt", "позже", "later");
        };
        // An empty object is an acceptable result, which leaves the moved HEAD as the only reason
        // to refuse.
        agentWrites({{"a.json", "{}"}, {"b.json", "{}"}});
        const FullReviewOutcome outcome = review();
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.error, QString("Код в папке изменился во время сверки — запустите сверку снова"));
        QCOMPARE(posts(), 0);
    }

    // Not a git working copy: an empty commit; no folder: no request.
    void folders()
    {
        answerTask(0, task(1, "r.json"));
        agentWrites({{"r.json", "{\"verdict\": \"ok\"}"}});
        QVERIFY(QDir(_folder + "/.git").removeRecursively());
        QVERIFY(review().ok);
        // Compared as a JSON value, not as text: a missing commit member would also read as empty
        // text, but it isn't equal to "".
        QCOMPARE(
            QJsonDocument::fromJson(_service->requestsTo("POST", submitPath).first().body).object().value("commit"),
            QJsonValue(""));
        awaitTask(AppSettings::instance()->setSyncDir("p1", _folder + "/missing"));
        // Forgets the requests of the first review, so the check for none covers only the second.
        _service->clearRequests();
        const FullReviewOutcome outcome = review();
        QCOMPARE(outcome.error, QString("Папка проекта не выбрана — синхронизируйте файлы проекта во вкладке «Файлы»"));
        QVERIFY(_service->requests().isEmpty());
    }

    // A second start while one runs is refused; the running one goes on.
    void refusedWhileBusy()
    {
        answerTask(0, task(1, "r.json"));
        // Replaces the usual scenario with one from the fixture in which the agent stays running,
        // which gives the second start something to collide with.
        qputenv("FAKE_CLAUDE_SCENARIO", RunnerFixture::scenario("claude_hang").toUtf8());
        auto *reviews = Ports::get<Reviews>();
        // Kept without waiting for it, so that the second start can happen while this one is in
        // progress.
        auto first = reviews->runFullReview(_project);
        // The refusal is tested only once the agent is really running; starting earlier would make
        // the outcome a race.
        QVERIFY(spinUntil([] { return AgentRunner::instance()->running(); }));
        const FullReviewOutcome second = awaitTask(reviews->runFullReview(_project));
        QVERIFY(!second.ok);
        QCOMPARE(second.error, QString("Агент уже занят — дождитесь, пока он закончит"));
        QVERIFY(FullReview::instance()->running());
        // Ends the hanging agent; the first review then finishes with an error instead of waiting
        // on.
        awaitTask(AgentRunner::instance()->stop());
        // The task is moved in, so first must not be used after this line.
        const FullReviewOutcome stopped = awaitTask(std::move(first), 30000);
        QVERIFY(!stopped.ok);
        QVERIFY(!stopped.error.isEmpty());
        QCOMPARE(posts(), 0);
        QVERIFY(_fx.treeGone());
    }
};

QTEST_MAIN(TstFullReview)
#include "tst_full_review.moc"
