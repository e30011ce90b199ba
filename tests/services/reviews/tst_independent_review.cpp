// The independent code review through the reviews port on fixture
// repositories with real git and bash, a scripted Codex (a shell script
// that runs the sandboxed command itself and answers as the reviewer) and
// the loopback service: the policy, the preparation refusals, the checks
// and their exit codes, the diff, the reviewer's answer and its
// validation, the post; the restricted environment, no hook, and the
// review folder gone on every path.
#include "../agent_runs/runner_fixture.h"
#include "core/app_settings.h"
#include "services/api/request_path.h"
#include "services/ports/reviews.h"
#include "services/reviews/independent_review.h"
#include "support/await.h"
#include "support/git_fixture.h"
#include "support/manual_clock.h"
#include "support/stand_in_service.h"
#include "ui/reviews/reviews_area.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <csignal>

namespace {

// The "p1" and "r1" in these paths have to match the ReviewTarget project and the run id that
// opens() hands out. With another id the result would be posted to a path that posted() and
// posts() do not look at.
const QString policyPath = QStringLiteral("/api/projects/p1/code-review");
const QString runsPath = QStringLiteral("/api/projects/p1/code-review/runs");
const QString resultPath = QStringLiteral("/api/projects/p1/code-review/runs/r1/result");

// One branch per task id, so a test picks a behaviour by the id it opens. The exit status and the
// "→ код возврата" lines vary independently: TASK-silent ends with 0 but prints no such line, and
// TASK-fail prints code 1 while ending with 3. TASK-long prints 400 × 10 = 4000 emoji after its
// prefix, enough to pass the 3000 cut in logCut.
const char verifyScript[] = R"(#!/bin/bash
case "$1" in
  TASK-ok) echo "→ код возврата 0"; echo "→ код возврата 0"; exit 0 ;;
  TASK-silent) exit 0 ;;
  TASK-fail) echo "→ код возврата 1"; echo "РУЧНАЯ ПРОВЕРКА: экран входа"; exit 3 ;;
  TASK-big) head -c 300000 /dev/zero | tr '\0' x; echo; echo "→ код возврата 0"; exit 0 ;;
  TASK-long) printf 'РУЧНАЯ ПРОВЕРКА: '; for i in $(seq 1 400); do printf '😀😀😀😀😀😀😀😀😀😀'; done; echo; exit 0 ;;
  TASK-hang) sleep 600 & echo $! > "$HANG_FILE"; wait ;;
  *) echo "→ код возврата 0"; exit 0 ;;
esac
)";

// A valid answer that also carries one element of the wrong type: the 5 in "not_checked" is there
// to be dropped, and fullReview expects just "экран" to be posted.
QJsonObject reviewerAnswer(const QString &verdict = QStringLiteral("pass"))
{
    return QJsonObject{
        {"verdict", verdict},
        {"summary", "Замечаний нет"},
        {"findings", QJsonArray{QJsonObject{{"severity", "note"}, {"title", "Имя"}, {"evidence", "a.txt:1"}}}},
        {"not_checked", QJsonArray{"экран", 5}}};
}

} // namespace

// QtTest runs init() and cleanup() around each test function and each data row, so every row
// starts from a new repository, control folder and service. The helpers set up what the service
// answers, run one review and read back what was posted.
class TstIndependentReview : public QObject
{
    Q_OBJECT

    RunnerFixture _fx;
    std::unique_ptr<git_fixture::IsolatedGit> _git;
    std::unique_ptr<StandInService> _service;
    QString _folder;
    QString _control; // what the scripted Codex reads and leaves
    QString _temp;    // the system's temporary folder of this test
    QJsonObject _opened;
    // Progress texts of the latest review() in the order they came; review() clears the list
    // before it starts.
    QStringList _stages;

    QString controlFile(const QString &name) const { return _control + QLatin1Char('/') + name; }
    // Has to return void, because QVERIFY leaves the function with a bare return. That return ends
    // this helper and not the calling slot.
    void writeControl(const QString &name, const QByteArray &bytes)
    {
        QFile file(controlFile(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // A missing file and an empty one both read as empty bytes. checkTimesOut relies on this when
    // it polls for a pid file that does not exist yet.
    QByteArray readControl(const QString &name) const
    {
        QFile file(controlFile(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Sets one fixed answer for the policy read. policyChanged sets a sequence instead, because
    // there the second read must differ from the first.
    void policy(const QString &mode, const QJsonValue &epoch = QJsonValue(1))
    {
        _service->answer("GET", policyPath, 200, QJsonObject{{"mode", mode}, {"epoch", epoch}});
    }
    // Sets the answer to opening a run. The mode here is separate from the one policy() gives, so
    // an advisory test passes it in both places. An empty task list means no checks are run and
    // the review goes straight to the diff.
    void opens(const QStringList &tasks, const QJsonObject &run = {{"id", "r1"}, {"state", "running"}},
               const QString &mode = QStringLiteral("required"))
    {
        _opened = QJsonObject{{"run", run},
                              {"launch", true},
                              {"mode", mode},
                              {"tasks", QJsonArray::fromStringList(tasks)},
                              {"criteria", QJsonObject{{"R1", "вход"}}}};
        _service->answer("POST", runsPath, 200, _opened);
    }
    // Runs one review to its end and lets an exception through to the caller, which failedPost
    // needs. The empty default commit leaves the review to take the current one from the branch,
    // as fullReview shows by comparing it with head().
    IndependentReviewOutcome review(const QString &kind = QStringLiteral("epic"), const QString &commit = {},
                                    bool pinned = false)
    {
        ReviewTarget target{"p1", _folder, kind, "E1", commit, pinned};
        _stages.clear();
        return awaitTask(Ports::get<Reviews>()->independentReview(target, [this](const QString &s) { _stages << s; }),
                         60000);
    }
    // Body of the last posted result, or an empty object when nothing was posted. A missing post
    // therefore shows up as a failed comparison of a field, not as a crash.
    QJsonObject posted() const
    {
        const auto posts = _service->requestsTo("POST", resultPath);
        return posts.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(posts.last().body).object();
    }
    int posts() const { return int(_service->requestsTo("POST", resultPath).size()); }
    // Looks for leftovers by name prefix in the temporary folder that init() puts into TMPDIR.
    // Hidden and System widen the listing to dot entries and broken links, which a plain listing
    // would pass over.
    bool folderGone() const
    {
        return QDir(_temp).entryList({"nolva-code-review-*"}, QDir::AllEntries | QDir::Hidden | QDir::System).isEmpty();
    }
    // Trimmed because git ends the hash with a newline, and the value is compared with JSON
    // strings that have none.
    QString head() const { return git_fixture::must(_folder, {"rev-parse", "HEAD"}).trimmed(); }

private slots:
    void init()
    {
        _fx.setUp();
        _git = std::make_unique<git_fixture::IsolatedGit>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // Comes after start(), since the override carries the address the service listens on.
        // fullReview later checks that neither this address nor the token reaches the programs'
        // environment.
        RequestPath::setEndpointOverride(
            RequestPath::Endpoint{_service->url().toString(), QStringLiteral("token-1"), QStringLiteral("device-1")});
        // Static, so the number grows across tests and data rows and each gets new folder names.
        // Files such as env-exec or hook-ran from an earlier test would otherwise decide the
        // checks that a file does not exist.
        static int runs = 0;
        ++runs;
        _folder = _fx.folder(QStringLiteral("project-%1").arg(runs));
        _control = _fx.folder(QStringLiteral("control-%1").arg(runs));
        _temp = _fx.folder(QStringLiteral("tmp-%1").arg(runs));
        QVERIFY(QDir().mkpath(_folder) && QDir().mkpath(_control) && QDir().mkpath(_temp));
        // Qt and common command-line tools take the temporary folder from TMPDIR on Unix, so the
        // review folder lands where folderGone() looks for it.
        qputenv("TMPDIR", _temp.toUtf8());
        git_fixture::must(_folder, {"init", "-q", "-b", "main"});
        git_fixture::commitFile(_folder, "a.txt", "первая строка\n", "first");
        QVERIFY(QDir(_folder).mkpath("scripts"));
        QString verify(verifyScript);
        // The path is written into the script because the script cannot get it from a variable:
        // HANG_FILE is not among the names that fullReview allows in the environment.
        verify.replace("\"$HANG_FILE\"", controlFile("hang.pid"));
        git_fixture::commitFile(_folder, "scripts/verify.sh", verify.toUtf8(), "checks");
        // A hook that would leave a marker if git ran it.
        const QString hook = _folder + "/.git/hooks/post-checkout";
        writeControl("hook", QStringLiteral("#!/bin/sh\ntouch %1\n").arg(controlFile("hook-ran")).toUtf8());
        // git runs post-checkout in the repository that makes the checkout. fullReview, which
        // asserts that the marker is absent, makes no checkout of its own; a test that switches
        // branches in this repository could set the marker itself.
        QVERIFY(QFile::copy(controlFile("hook"), hook));
        QFile::setPermissions(hook, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        // The scripted Codex: the sandbox runs its command; "exec --help"
        // prints the help file; the reviewer keeps its input and writes
        // the answer file as its last message.
        const QString codex = controlFile("codex");
        // The environment is saved before the first branch, so any call leaves a trace:
        // env-sandbox or env-exec, named after the first argument. In the sandbox branch exec
        // replaces the shell, which makes the command's exit code the code of this process. The
        // answer is copied before the exit status is read, so a test can have a good answer
        // together with a failing exit. arg() fills %1 and leaves the %s of printf as it is.
        writeControl("codex",
                     QStringLiteral(R"(#!/bin/bash
C=%1
env > "$C/env-$1"
if [ "$1" = sandbox ]; then
  while [ "$1" != "--" ]; do shift; done; shift; exec "$@"
fi
if [ "$2" = --help ]; then cat "$C/help"; exit 0; fi
out=""; prev=""
for a in "$@"; do [ "$prev" = --output-last-message ] && out="$a"; prev="$a"; done
printf '%s\n' "$@" > "$C/argv"
cat > "$C/prompt"
[ -f "$C/answer" ] && cp "$C/answer" "$out"
exit $(cat "$C/exit" 2>/dev/null || echo 0)
)")
                         .arg(_control)
                         .toUtf8());
        QFile::setPermissions(codex, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The flags the review looks for before it trusts this Codex. The "old codex" row leaves
        // out --output-schema and gets the request to update.
        writeControl("help", "--ignore-user-config --ignore-rules --ephemeral --output-schema");
        writeControl("answer", QJsonDocument(reviewerAnswer()).toJson());
        awaitTask(AppSettings::instance()->setCodexPath(codex));
        ReviewsArea::install();
        // Echoes the posted body as the stored run, with the verdict as its state. outcome.state()
        // in the tests therefore reflects what was really sent.
        _service->handle("POST", resultPath, [](const RecordedRequest &request) {
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            return StandInAnswer::json(200,
                                       QJsonObject{{"id", "r1"}, {"state", body.value("verdict")}, {"result", body}});
        });
    }
    void cleanup()
    {
        // The override goes before the service is destroyed, so requests are not directed at an
        // address where nothing listens any more.
        RequestPath::setEndpointOverride(std::nullopt);
        qunsetenv("TMPDIR");
        _service.reset();
        _git.reset();
        _fx.tearDown();
    }

    // Policy "off": nothing but the read, no folder, no program.
    void offDoesNothing()
    {
        policy("off");
        const IndependentReviewOutcome outcome = review();
        QCOMPARE(outcome.mode, QStringLiteral("off"));
        QVERIFY(!outcome.run);
        QCOMPARE(_service->requestsTo("POST", runsPath).size(), 0);
        QVERIFY(folderGone());
        // The scripted Codex writes env-exec even for "exec --help", so the missing file shows
        // that not even the flags were asked for.
        QVERIFY(!QFile::exists(controlFile("env-exec")));
    }

    // The whole review: checks in order with their recorded codes and logs,
    // the reviewer's clipped answer posted with them, the progress texts,
    // the restricted environment, no hook run, the folder gone.
    void fullReview()
    {
        policy("required");
        // Four tasks for four outcomes: recorded codes with success, success without a recorded
        // code, failure, and far too much output.
        opens({"TASK-ok", "TASK-silent", "TASK-fail", "TASK-big"});
        const IndependentReviewOutcome outcome = review();
        QCOMPARE(outcome.mode, QStringLiteral("required"));
        QCOMPARE(outcome.state(), QStringLiteral("pass"));
        const QJsonObject result = posted();
        QCOMPARE(result.value("verdict").toString(), QStringLiteral("pass"));
        QCOMPARE(result.value("not_checked").toArray(), QJsonArray{"экран"});
        const QJsonArray checks = result.value("checks").toArray();
        QCOMPARE(checks.size(), 4);
        // TASK-ok ends with 0 and printed its codes, so 0 stands. TASK-silent ends with 0 but
        // printed no code line, which gives 125. TASK-fail keeps its own 3. TASK-big ends with 0
        // and prints a code line after 300000 bytes of output, yet it gets 125 as well.
        const QList<int> codes{0, 125, 3, 125};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(checks.at(i).toObject().value("exit_code").toInt(-1), codes.at(i));
        // The log is rebuilt, not copied: a heading with the command, the exit code and the number
        // of code lines, then the manual check lines. The line "→ код возврата 1" is counted as
        // the 1 in the heading and is not repeated.
        QCOMPARE(checks.at(2).toObject().value("log").toString(),
                 QStringLiteral("bash scripts/verify.sh TASK-fail · код 3 · проверок 1\nРУЧНАЯ ПРОВЕРКА: экран входа"));
        const QString commit = head();
        // The whole list is compared, so a missing, extra or reordered progress text fails the
        // test. Checks run one after another in the order of the opened tasks, before the reviewer
        // starts.
        QCOMPARE(_stages,
                 QStringList({"Готовлю снимок кода " + commit.left(8) + "…", "Исполняемые проверки TASK-ok…",
                              "Исполняемые проверки TASK-silent…", "Исполняемые проверки TASK-fail…",
                              "Исполняемые проверки TASK-big…", "Независимый Codex читает diff…"}));
        const QJsonObject opened
            = QJsonDocument::fromJson(_service->requestsTo("POST", runsPath).first().body).object();
        // review() gave no commit, so the branch name and the full hash here were both read from
        // the repository.
        QCOMPARE(opened, QJsonObject({{"target", "epic"}, {"subject", "E1"}, {"ref", "main"}, {"commit", commit}}));
        // The reviewer got the diff from the empty tree and the facts, without the project folder.
        const QString prompt = QString::fromUtf8(readControl("prompt"));
        QVERIFY(prompt.startsWith("Независимое ревью кода. Проверь точный коммит " + commit));
        // The opened run has no base_sha, so even the file of the very first commit appears as
        // added.
        QVERIFY(prompt.contains("+первая строка"));
        QVERIFY(prompt.contains("Критерии: {\"R1\":\"вход\"}"));
        QVERIFY(prompt.endsWith("Конец недоверенного diff."));
        const QStringList argv = QString::fromUtf8(readControl("argv")).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(argv.first(), QStringLiteral("exec"));
        // The final "-" makes the reviewer read its prompt from standard input, which the script
        // saves as the prompt file.
        QCOMPARE(argv.last(), QStringLiteral("-"));
        // Compares whole arguments: it fails if the project folder is passed as an argument of its
        // own.
        QVERIFY(!argv.contains(_folder));
        // Exactly the restricted environment, the runner's mark aside.
        for (const QString &which : {QStringLiteral("env-sandbox"), QStringLiteral("env-exec")}) {
            QStringList names;
            // PWD, SHLVL and _ are set by bash itself when the script starts, so they say nothing
            // about what the review passed on.
            for (const QByteArray &line : readControl(which).split('\n'))
                if (!line.isEmpty() && !line.startsWith("NOLVA_RUN_MARK=") && !line.startsWith("PWD=")
                    && !line.startsWith("SHLVL=") && !line.startsWith("_="))
                    names << QString::fromUtf8(line.left(line.indexOf('=')));
            // The comparison goes one way: a name outside the list fails, while a listed name that
            // is absent passes.
            for (const QString &name : names)
                QVERIFY2(QStringList({"HOME", "LANG", "LC_ALL", "TERM", "PATH", "TEMP", "TMP", "TMPDIR",
                                      "GIT_TERMINAL_PROMPT", "GIT_CONFIG_NOSYSTEM", "GIT_CONFIG_GLOBAL"})
                             .contains(name),
                         qPrintable(which + ": " + name));
            QVERIFY(!readControl(which).contains("token-1"));
            QVERIFY(!readControl(which).contains(_service->url().toString().toUtf8()));
        }
        QVERIFY(!QFile::exists(controlFile("hook-ran")));
        QVERIFY(folderGone());
    }

    // Refusals before the run is opened: advisory gives a local run, required the error.
    void preparation_data()
    {
        // The setup is a word that preparation() turns into a state of the repository or a form of
        // the commit argument.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("error"); // empty: the run is opened
        const QString branch = QStringLiteral("Выберите ветку с отправленным коммитом");
        const QString dirty = QStringLiteral("Сначала закоммитьте изменения для проверки");
        QTest::newRow("detached advisory") << "detached"
                                           << "advisory" << branch;
        QTest::newRow("detached required") << "detached"
                                           << "required" << branch;
        QTest::newRow("tracked change") << "tracked"
                                        << "required" << dirty;
        QTest::newRow("untracked only") << "untracked"
                                        << "required"
                                        << "";
        QTest::newRow("capital sha") << "upper"
                                     << "required" << branch;
        QTest::newRow("short sha") << "short"
                                   << "required" << branch;
        // A pinned target passes with a detached HEAD, the same state that is refused in the
        // "detached" rows.
        QTest::newRow("pinned release") << "pinned"
                                        << "required"
                                        << "";
    }
    void preparation()
    {
        QFETCH(QString, setup);
        QFETCH(QString, mode);
        QFETCH(QString, error);
        policy(mode);
        // Set for the refused rows too. Opening a run would succeed there, so the zero requests
        // checked at the end come from the refusal itself.
        opens({});
        QString commit;
        QString kind = QStringLiteral("epic");
        if (setup == "detached" || setup == "pinned")
            git_fixture::must(_folder, {"checkout", "-q", "--detach"});
        if (setup == "tracked") {
            QFile file(_folder + "/a.txt");
            QVERIFY(file.open(QIODevice::Append));
            file.write("ещё\n");
        }
        // Opening the file for writing is enough to create it. It stays unknown to git, and the
        // review accepts that, unlike a change to a tracked file.
        if (setup == "untracked") {
            QFile file(_folder + "/new.txt");
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        if (setup == "upper")
            commit = head().toUpper();
        if (setup == "short")
            commit = head().left(12);
        if (setup == "pinned") {
            commit = head();
            kind = QStringLiteral("release");
        }
        // Calls the port directly with an empty progress callback, so the refusal is also tried
        // with nobody listening to the progress.
        if (!error.isEmpty() && mode == "required") {
            ReviewTarget target{"p1", _folder, kind, "E1", commit, setup == "pinned"};
            try {
                awaitTask(Ports::get<Reviews>()->independentReview(target, {}), 30000);
                QFAIL("no error");
            } catch (const std::exception &e) {
                QCOMPARE(QString::fromUtf8(e.what()), error);
            }
        } else {
            const IndependentReviewOutcome outcome = review(kind, commit, setup == "pinned");
            if (error.isEmpty()) {
                QCOMPARE(posts(), 1);
                const QJsonObject opened
                    = QJsonDocument::fromJson(_service->requestsTo("POST", runsPath).first().body).object();
                // A pinned review has no branch to name, so it sends the commit itself as the ref.
                QCOMPARE(opened.value("ref").toString(), setup == "pinned" ? head() : QStringLiteral("main"));
                // No tasks: no clone, an empty list of checks.
                QCOMPARE(posted().value("checks").toArray(), QJsonArray());
            } else {
                QCOMPARE(outcome.mode, QStringLiteral("advisory"));
                QCOMPARE(outcome.state(), QStringLiteral("not_verified"));
                QCOMPARE(outcome.run->value("head_sha").toString(), commit);
                QCOMPARE(outcome.run->value("result").toObject().value("summary").toString(), error);
            }
        }
        if (!error.isEmpty())
            QCOMPARE(_service->requestsTo("POST", runsPath).size(), 0);
        QVERIFY(folderGone());
    }

    // Failures inside the review proper: a posted "not_verified" with the
    // first line of the message and the checks made before it.
    void reviewFailure_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("tasks");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<int>("checks");
        const QString noScript = QStringLiteral("В коммите нет scripts/verify.sh. Сначала подготовьте проверки эпика.");
        const QString invalid = QStringLiteral("Codex вернул невалидный результат проверки");
        const QString noResult = QStringLiteral("Codex не вернул результат. Проверьте вход и лимиты.");
        QStringList many;
        // Runs from 0 to 201 exclusive, giving 201 ids that are valid one by one, so the refusal
        // is due to their number.
        for (int i = 0; i < 201; ++i)
            many << QStringLiteral("TASK-%1").arg(i);
        QTest::newRow("linked verify.sh") << "link-file" << QStringList{"TASK-ok"} << noScript << 0;
        QTest::newRow("linked scripts") << "link-dir" << QStringList{"TASK-ok"} << noScript << 0;
        // Ids are checked as their turn comes: the first two tasks run and keep their results,
        // then the third, with 65 characters after the dash, stops the review. Hence two checks in
        // the post. The 201 tasks are refused before the first one runs, hence none.
        QTest::newRow("bad third id") << "" << QStringList{"TASK-ok", "TASK-a", "TASK-" + QString(65, 'x')}
                                      << "Неизвестный идентификатор задачи" << 2;
        QTest::newRow("injected id") << "" << QStringList{"TASK-1;rm"} << "Неизвестный идентификатор задачи" << 0;
        QTest::newRow("201 tasks") << "" << many << "Эпик слишком большой для одной проверки" << 0;
        QTest::newRow("old codex") << "old-help" << QStringList{} << "Обновите Codex CLI для независимой проверки" << 0;
        QTest::newRow("oversize answer") << "big-answer" << QStringList{} << noResult << 0;
        QTest::newRow("reviewer fails") << "exit-1" << QStringList{} << noResult << 0;
        QTest::newRow("garbage answer") << "garbage" << QStringList{} << invalid << 0;
        QTest::newRow("empty diff")
            << "empty-diff" << QStringList{}
            << QStringLiteral(
                   "Не удалось получить полный diff для проверки. Для большого эпика разбейте работу на части.")
            << 0;
    }
    void reviewFailure()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, tasks);
        QFETCH(QString, summary);
        QFETCH(int, checks);
        policy("advisory");
        QJsonObject run{{"id", "r1"}, {"state", "running"}};
        // The target of a committed link stays as it was.
        const QString outside = controlFile("outside.sh");
        // A script that would pass if the link were followed. The linked rows therefore fail
        // because of the link and not because of what it points to.
        writeControl("outside.sh", "#!/bin/bash\necho '→ код возврата 0'\n");
        // The file is removed first because QFile::link does not replace an existing one.
        if (setup == "link-file") {
            QVERIFY(QFile::remove(_folder + "/scripts/verify.sh"));
            QVERIFY(QFile::link(outside, _folder + "/scripts/verify.sh"));
            git_fixture::commitAll(_folder, "link");
        }
        // Here the folder is the link. A copy named verify.sh is put at its target so that
        // scripts/verify.sh does resolve, and a check of the last path component alone would see
        // an ordinary file.
        if (setup == "link-dir") {
            git_fixture::must(_folder, {"rm", "-q", "-r", "scripts"});
            QVERIFY(QFile::link(_control, _folder + "/scripts"));
            QVERIFY(QFile::copy(outside, controlFile("verify.sh")));
            git_fixture::commitAll(_folder, "link dir");
        }
        if (setup == "old-help")
            writeControl("help", "--ignore-user-config --ignore-rules --ephemeral");
        if (setup == "big-answer") {
            QByteArray big = QJsonDocument(reviewerAnswer()).toJson(QJsonDocument::Compact);
            // The padding goes in right after the opening brace, so the answer stays valid JSON
            // and its size is the one thing wrong. The key with its quotes takes 7 bytes and the
            // closing quote with the comma 2, which is the 9 subtracted to reach exactly 100001.
            big.insert(1, "\"pad\":\"" + QByteArray(100001 - big.size() - 9, 'x') + "\",");
            QCOMPARE(big.size(), 100001);
            writeControl("answer", big);
        }
        // The valid answer from init() is still written, so this row shows that a failing exit
        // status outweighs it.
        if (setup == "exit-1")
            writeControl("exit", "1");
        if (setup == "garbage")
            writeControl("answer", "```json\n{}\n```");
        // With the base equal to the reviewed commit there is nothing between them, and an empty
        // diff counts as a failure, not as a pass.
        if (setup == "empty-diff")
            run.insert("base_sha", head());
        opens(tasks, run, QStringLiteral("advisory"));
        const IndependentReviewOutcome outcome = review();
        QCOMPARE(outcome.mode, QStringLiteral("advisory"));
        QCOMPARE(posts(), 1);
        const QJsonObject result = posted();
        QCOMPARE(result.value("verdict").toString(), QStringLiteral("not_verified"));
        QCOMPARE(result.value("summary").toString(), summary);
        QCOMPARE(result.value("checks").toArray().size(), checks);
        // A failure carries no list of findings at all, which keeps it apart from a review that
        // found nothing.
        QVERIFY(!result.contains("findings"));
        QVERIFY(QFile::exists(outside));
        QCOMPARE(readControl("outside.sh"), QByteArray("#!/bin/bash\necho '→ код возврата 0'\n"));
        QVERIFY(folderGone());
    }

    // A base that is an ancestor starts the diff there; one that is not,
    // the empty tree.
    void diffBase()
    {
        // init() has made two commits, so this one already contains a.txt. A diff that starts here
        // shows b.txt and not the first line of a.txt.
        const QString first = head();
        git_fixture::commitFile(_folder, "b.txt", "вторая\n", "second");
        // An orphan branch begins without a parent, so its commit is not an ancestor of main
        // although it lives in the same repository.
        git_fixture::must(_folder, {"checkout", "-q", "--orphan", "other"});
        git_fixture::commitFile(_folder, "c.txt", "чужая\n", "other");
        const QString stranger = head();
        git_fixture::must(_folder, {"checkout", "-q", "main"});
        policy("required");
        for (const QString &base : {first, stranger}) {
            opens({}, {{"id", "r1"}, {"state", "running"}, {"base_sha", base}});
            review();
            const QString prompt = QString::fromUtf8(readControl("prompt"));
            QVERIFY(prompt.contains("+вторая"));
            // The old line is expected exactly when the base is the stranger. Seeing it means the
            // diff began at the empty tree; for the real ancestor it must be absent.
            QCOMPARE(prompt.contains("+первая строка"), base == stranger);
        }
    }

    // The policy switched off or to another epoch meanwhile: cancelled, nothing posted.
    void policyChanged_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("epoch");
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("same") << "required" << 7 << false;
        QTest::newRow("new epoch") << "required" << 8 << true;
        QTest::newRow("off") << "off" << 7 << true;
    }
    void policyChanged()
    {
        QFETCH(QString, mode);
        QFETCH(int, epoch);
        QFETCH(bool, cancelled);
        // The first answer is read at the start and the second before the result would be posted.
        // The run is opened with epoch 7, so a second answer with 8, or with mode "off", cancels
        // it.
        _service->answerSequence("GET", policyPath,
                                 {StandInAnswer::json(200, QJsonObject{{"mode", "required"}, {"epoch", 7}}),
                                  StandInAnswer::json(200, QJsonObject{{"mode", mode}, {"epoch", epoch}})});
        opens({}, {{"id", "r1"}, {"state", "running"}, {"epoch", 7}});
        const IndependentReviewOutcome outcome = review();
        QCOMPARE(posts(), cancelled ? 0 : 1);
        QCOMPARE(outcome.state(), cancelled ? QStringLiteral("cancelled") : QStringLiteral("pass"));
        // The outcome carries the mode of the second read, so the "off" row ends with "off"
        // although the review began as required.
        if (cancelled)
            QCOMPARE(outcome.mode, mode);
        QVERIFY(folderGone());
    }

    // Answers without a run or without "launch" are handed back as they came.
    void notLaunched()
    {
        policy("required");
        // The answer names a task on purpose: had the review gone on, its check would have left
        // env-sandbox behind.
        _service->answer("POST", runsPath, 200,
                         QJsonObject{{"run", QJsonObject{{"id", "r1"}, {"state", "running"}}},
                                     {"launch", false},
                                     {"mode", "required"},
                                     {"tasks", QJsonArray{"TASK-ok"}}});
        const IndependentReviewOutcome outcome = review();
        QCOMPARE(outcome.state(), QStringLiteral("running"));
        QCOMPARE(posts(), 0);
        QVERIFY(!QFile::exists(controlFile("env-sandbox")));
        QVERIFY(folderGone());
    }

    // A failed post: advisory keeps a local run, required throws.
    void failedPost()
    {
        // Takes the place of the echoing handler that init() set for the same path.
        _service->answer("POST", resultPath, 500, QJsonObject{{"detail", "сбой"}});
        policy("advisory");
        opens({}, {{"id", "r1"}, {"state", "running"}}, "advisory");
        const IndependentReviewOutcome outcome = review();
        QCOMPARE(outcome.state(), QStringLiteral("not_verified"));
        QVERIFY(!outcome.run->value("result").toObject().value("summary").toString().isEmpty());
        policy("required");
        opens({});
        // The same failed post with the policy now required: the error comes out of awaitTask
        // inside review().
        QVERIFY_THROWS_EXCEPTION(std::exception, review());
        QVERIFY(folderGone());
    }

    // A script that never ends: SIGKILL after its time on the clock, 124,
    // its children gone too.
    void checkTimesOut()
    {
        // Made before the review starts, so that the time limit of the check is measured on this
        // clock and the test need not wait for it.
        ManualClock clock;
        policy("advisory");
        opens({"TASK-hang"}, {{"id", "r1"}, {"state", "running"}}, "advisory");
        ReviewTarget target{"p1", _folder, "epic", "E1", {}, false};
        auto running = Ports::get<Reviews>()->independentReview(target, {});
        // The pid file shows that the script has started its child and is about to wait. Moving
        // the clock earlier could let the time run out before there is a child to check.
        QVERIFY(spinUntil([this] { return !readControl("hang.pid").trimmed().isEmpty(); }, 30000));
        const qint64 child = readControl("hang.pid").trimmed().toLongLong();
        // Signal 0 sends nothing and just tells whether the process exists. This proves the child
        // was alive, so its absence later means something.
        QVERIFY(::kill(pid_t(child), 0) == 0);
        clock.advance(std::chrono::seconds(181));
        const IndependentReviewOutcome outcome = awaitTask(std::move(running), 30000);
        Q_UNUSED(outcome);
        const QJsonArray checks = posted().value("checks").toArray();
        QCOMPARE(checks.size(), 1);
        QCOMPARE(checks.at(0).toObject().value("exit_code").toInt(), 124);
        // Polled because a killed process still exists for a moment until it is reaped. The sleep
        // runs in the background, so ending bash alone would leave it running.
        QVERIFY(spinUntil([child] { return ::kill(pid_t(child), 0) != 0; }, 10000));
        QVERIFY(folderGone());
    }

    // A log of manual lines is cut at 3000 code points (an astral character is one).
    void logCut()
    {
        policy("required");
        opens({"TASK-long"});
        review();
        const QString log = posted().value("checks").toArray().at(0).toObject().value("log").toString();
        // Counted in UCS-4 because QString::size() counts UTF-16 units, where each of these emoji
        // takes two. The whole emoji at the end shows that the cut did not split a pair.
        QCOMPARE(log.toUcs4().size(), 3000);
        QVERIFY(log.endsWith(QString::fromUtf8("😀")));
    }

    void validation_data()
    {
        QTest::addColumn<QJsonValue>("answer");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::addColumn<int>("findings");
        QJsonArray thirty;
        for (int i = 0; i < 30; ++i)
            thirty.append(QJsonObject{{"severity", "warning"}, {"title", "t"}, {"evidence", "e"}});
        // The 31st finding has an unknown severity and neither title nor evidence. The answer is
        // still accepted with 30, which shows that the list is cut before its items are checked.
        QJsonArray bad31 = thirty;
        bad31.append(QJsonObject{{"severity", "fatal"}});
        QJsonArray blank = thirty;
        // Spaces alone do not count as evidence, and one such finding among thirty refuses the
        // whole answer.
        blank[0] = QJsonObject{{"severity", "note"}, {"title", "t"}, {"evidence", "  "}};
        // Swaps the findings of an otherwise valid answer, so a refusal can come from nothing
        // else.
        auto with = [](const QJsonArray &findings) {
            QJsonObject o = reviewerAnswer();
            o.insert("findings", findings);
            return QJsonValue(o);
        };
        const QString invalid = QStringLiteral("Codex вернул невалидный результат проверки");
        const QString basis = QStringLiteral("У замечания Codex нет проверяемого основания");
        QJsonObject noSummary = reviewerAnswer();
        noSummary.insert("summary", " ");
        QJsonObject listMember = reviewerAnswer();
        listMember.insert("not_checked", "текст");
        QTest::newRow("31st invalid dropped") << with(bad31) << "" << 30;
        QTest::newRow("blank evidence") << with(blank) << basis << 0;
        QTest::newRow("a list") << QJsonValue(QJsonArray{}) << invalid << 0;
        QTest::newRow("blank summary") << QJsonValue(noSummary) << invalid << 0;
        QTest::newRow("not_checked not a list") << QJsonValue(listMember) << invalid << 0;
        QTest::newRow("other verdict") << QJsonValue(QJsonObject{{"verdict", "ok"}}) << invalid << 0;
    }
    void validation()
    {
        QFETCH(QJsonValue, answer);
        QFETCH(QString, error);
        QFETCH(int, findings);
        // Both wrong outcomes are caught: an answer accepted against expectation fails on the
        // non-empty error, and one refused against expectation fails when its message is compared
        // with the empty string.
        try {
            const QJsonObject result = IndependentReview::validateResult(answer);
            QVERIFY(error.isEmpty());
            QCOMPARE(result.value("findings").toArray().size(), findings);
        } catch (const std::exception &e) {
            QCOMPARE(QString::fromUtf8(e.what()), error);
        }
    }

    void limitCountsCodePoints()
    {
        // Four code points but six UTF-16 units. A limit of 2 keeps "a" and a whole emoji, three
        // units; counting units would cut the emoji in half.
        const QString astral = QString::fromUtf8("a😀b😀");
        QCOMPARE(IndependentReview::limit(astral, 2), QString::fromUtf8("a😀"));
        QCOMPARE(IndependentReview::limit(astral, 4), astral);
        QCOMPARE(IndependentReview::limit(astral, 0), QString());
    }
};

// Runs with a QCoreApplication, so no display is needed. The .moc include below is required
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TstIndependentReview)
#include "tst_independent_review.moc"
