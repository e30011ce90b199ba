// test-kind: end-to-end
// Fixing a version: the reasons and dialog lines; a pass that fails before
// any dialog or is cancelled; and whole passes over real git (a folder
// cloned from a bare origin, the scenario run as a real process in a copy
// of the build commit) against the loopback stand-in of the service: the
// result commit confirmed, "express-v1" published on the origin and the fix
// posted; the review policy gate; a fix the service does not confirm and
// its retry with the tag already on the origin.
#include "core/app_settings.h"
#include "core/shell_env.h"
#include "core/state_error.h"
#include "core/test_resets.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_delivery.h"
#include "services/local_runs/express_run.h"
#include "services/local_runs/version_runs.h"
#include "services/ports/reviews.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/express_build_probe.h"
#include "support/git_fixture.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/express/express_fix.h"
#include "ui/ports/reviews_views.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Version 3 in the ready state. An empty commit leaves the commit_sha key out altogether instead
// of sending an empty string, and the tests below use it that way, as a record that names no built
// commit.
QJsonObject readyRecord(const QString &commit = {})
{
    QJsonObject build{{"state", "done"}};
    if (!commit.isEmpty())
        build.insert("commit_sha", commit);
    return QJsonObject{
        {"version",
         QJsonObject{{"number", 3}, {"state", "ready"}, {"revision", "r1"}, {"attempt_id", "a1"}, {"build", build}}}};
}

// Version 1, the number in builtRecord. Passes over readyRecord work on version 3 and so do not
// reach the handlers registered under this path.
const QString versionPath = QStringLiteral("/api/projects/p1/express/versions/1");
// Expected when the service answers 200 but its body names another commit or another state than
// fixed.
const QString notConfirmed = QStringLiteral("Сервер не подтвердил фиксацию проверенного коммита.");
const QString reviewMissing = QStringLiteral("Независимая проверка кода недоступна в этой сборке программы");

// The independent review of the reviews: answers the mode and run state the
// test gives, or fails with a text, and records what it was asked.
class ReleaseReview final : public Reviews
{
public:
    // Copied into the outcome as it stands. The pass must follow this mode even when the project
    // record carries a different one.
    QString mode;
    // When empty, the outcome's run stays an empty object, which stands for a review that produced
    // no run.
    QString state;
    // When not empty, the review throws this text instead of returning an outcome.
    QString failure;
    // One entry for each call, so the tests can check both how often the review was asked and for
    // which commit.
    QList<ReviewTarget> asked;
    FullReviewProgress fullReview() const override { return {}; }
    QCoro::Task<FullReviewOutcome> runFullReview(Project) override { co_return FullReviewOutcome(); }
    QCoro::Task<IndependentReviewOutcome> independentReview(ReviewTarget target,
                                                            std::function<void(const QString &)> stage) override
    {
        // Recorded before the possible throw, so a failing review still counts as asked.
        asked << target;
        // Reported ahead of the failure as well, which lets the test expect this stage in every
        // row.
        stage(QStringLiteral("Проверяю коммит независимо…"));
        if (!failure.isEmpty())
            throw StateError(failure);
        IndependentReviewOutcome out;
        out.mode = mode;
        if (!state.isEmpty())
            out.run = QJsonObject{{"id", "run-1"}, {"state", state}};
        co_return out;
    }
};

// The reason asked for accepting against the critic: the test's, or none.
class OverrideReason final : public ReviewsViews
{
public:
    // An empty optional means that the user cancelled the dialog.
    std::optional<QString> reason;
    // Counts the dialogs requested, cancelled ones included, so a test can prove that none was
    // shown.
    int asked = 0;
    QCoro::Task<bool> showCritic(QWidget *, CriticRequest) override { co_return false; }
    QCoro::Task<std::optional<QString>> requestCodeReviewOverride(QWidget *) override
    {
        ++asked;
        co_return reason;
    }
};

// A body that is not a JSON object gives an empty object, so the comparisons that follow fail on
// absent values instead of crashing.
QJsonObject bodyOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}
} // namespace

// A full pass starts with startRepository, which prepares git, the settings and the service
// handlers. The test then sets its answers, and runPass drives ExpressFix::run through the
// confirmation dialog and collects the outcome in a Pass. After that the test compares four
// places: the Pass, the requests the service recorded, the tag on the origin and the attempt kept
// by ExpressActions. Tests that stop at or before the dialog use start and drive directly.
class TstExpressFix : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<git_fixture::IsolatedGit> _git;
    // Only the id is filled in, and it must be p1 to match the service paths and the sync_dir_p1
    // setting.
    Project _project;
    QString _statusCommit; // the commit the build's status names
    QString _resultCommit; // the later commit that holds the final report
    // Answers to the fix request in order; the last one stays and is repeated for further
    // requests.
    QList<QJsonObject> _fixAnswers;
    // The body given to both release-commit requests of a pass. An empty object means that the
    // service knows no result commit.
    QJsonObject _releaseAnswer;
    // The state the dialog's isolated checkbox should start in, which follows from the recipe that
    // startRepository writes.
    bool _isolated = true;

    // Settings for the tests without a repository. The project folder is the temporary root
    // itself, which is not a git checkout; without the folder the setting is absent, not empty.
    void start(bool withFolder)
    {
        QVariantMap values{{"server_url", _service->url().toString()}, {"token", "t"}, {"device_id", "dev-1"}};
        if (withFolder)
            values.insert("sync_dir_p1", _root->path());
        _settings = std::make_unique<TempSettings>(values);
    }
    // Runs the pass; answers its failure text ("" on success or cancel).
    struct Pass
    {
        // Set on success, cancel and failure alike, as the spin loops wait on it.
        bool done = false;
        // Text of the exception that left ExpressFix::run. It is kept apart from the error given
        // to the screen so that tests can check that the two agree.
        QString failure;
        QString error;
        QString notice;
        QStringList stages;
        QMap<int, QJsonObject> runs; // the review runs reported for the screen
    };
    // Catches standard exceptions here, so a failing pass still reaches done instead of leaving
    // the waiting test to time out. Project and record are taken by value, so the coroutine owns
    // its copies. The screen and the Pass are used after suspension and must outlive it.
    static QCoro::Task<void> drive(QWidget *screen, Project project, QJsonObject express, Pass *pass)
    {
        ExpressFixHooks hooks;
        hooks.setError = [pass](const QString &e) { pass->error = e; };
        hooks.setNotice = [pass](const QString &n) { pass->notice = n; };
        // Every stage is kept, the empty text that clears the stage line included; runPass relies
        // on that last entry.
        hooks.setStage = [pass](const QString &s) { pass->stages << s; };
        hooks.setRun = [pass](int number, const QJsonObject &run) { pass->runs.insert(number, run); };
        try {
            auto work = ExpressFix::run(screen, project, express, hooks);
            co_await std::move(work);
        } catch (const std::exception &e) {
            pass->failure = QString::fromUtf8(e.what());
        }
        pass->done = true;
    }

    QString folder() const { return _root->filePath("shop"); }
    QString origin() const { return _root->filePath("origin.git"); }
    QString head() const { return git_fixture::must(folder(), {"rev-parse", "HEAD"}).trimmed(); }
    // The ^{commit} suffix resolves an annotated tag to the commit it points at, so the answer can
    // be compared with a commit id. With -q and --verify an absent tag prints nothing and gives an
    // empty text. That is an expected result here, hence git and not must.
    QString originTag() const
    {
        return git_fixture::git(origin(), {"rev-parse", "-q", "--verify", "refs/tags/express-v1^{commit}"}).text();
    }

    // A folder cloned from a bare origin holding the recipe (its scenario a
    // plain command, run in a copy of the commit, that passes only with the
    // final report) and, one commit later, that report; the installed kit
    // of version 1 on this machine.
    void startRepository(const QString &scenario = QStringLiteral("test -f .nolva/express/REPORT.md"),
                         const QString &componentRun = {})
    {
        awaitTask(ShellEnv::path());
        _git = std::make_unique<git_fixture::IsolatedGit>();
        // The bare repository starts empty with local as its default branch; the push further down
        // creates that branch.
        git_fixture::must(_root->path(), {"init", "-q", "--bare", "-b", "local", origin()});
        git_fixture::must(_root->path(), {"clone", "-q", origin(), folder()});
        git_fixture::must(folder(), {"checkout", "-q", "-b", "local"});
        // Ignores what lies directly in the .nolva folder except its express subfolder. Without
        // the second pattern the recipe and the report could not be committed in the ordinary way.
        git_fixture::commitFile(folder(), ".gitignore", ".nolva/*\n!.nolva/express/\n", "Начало");
        // With a component command of its own the recipe prepares the
        // environment itself (not isolated) and that command starts it.
        QJsonObject acceptance{{"scenario", "Каталог открывается"},
                               {"commands", QJsonArray{QJsonArray{"sh", "-c", scenario}}}};
        // The mode key is left out when the component has a start command, which makes the dialog
        // open with its isolated checkbox off.
        if (componentRun.isEmpty())
            acceptance.insert("mode", "isolated");
        // Without a command of its own the component runs true, which exits at once with success.
        // The acceptance command is then the only part of the recipe that can fail.
        const QJsonObject recipe{
            {"components",
             QJsonArray{QJsonObject{{"name", "web"},
                                    {"kind", "command"},
                                    {"run", componentRun.isEmpty() ? QString("true") : componentRun},
                                    {"port", 5998}}}},
            {"acceptance", acceptance}};
        git_fixture::commitFile(folder(), ".nolva/express/run.json", QJsonDocument(recipe).toJson(), "Рецепт");
        // Taken between the two commits. This one holds the recipe but not the report, so the
        // default scenario would fail on it. A passing scenario therefore shows that the later
        // commit was the one tested.
        _statusCommit = head();
        git_fixture::commitFile(folder(), ".nolva/express/REPORT.md", "# Отчёт\n", "Итоговый отчёт");
        _resultCommit = head();
        // Both commits reach the origin before the pass starts, so the tag is the only thing left
        // to publish.
        git_fixture::must(folder(), {"push", "-q", "origin", "HEAD:local"});
        // Here the project folder is the clone, unlike in start, where it is the root.
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "t"},
                                                               {"device_id", "dev-1"},
                                                               {"user_id", "u1"},
                                                               {"sync_dir_p1", folder()}});
        // What the screen's load does for a version built on this machine.
        ExpressBuildProbe::number(*ExpressBuild::of(_project)) = 1;
        // The revision, attempt and device equal those in builtRecord, so the local delivery state
        // and the service's record describe the same build. The first release-commit request is
        // expected to carry this revision and attempt.
        ExpressDelivery(folder(), 1)
            .update({{"phase", "building"}, {"revision", "rev-1"}, {"attempt_id", "att-1"}, {"device_id", "dev-1"}});
        _isolated = componentRun.isEmpty();
        _releaseAnswer = QJsonObject{{"commit_sha", _resultCommit}};
        // The member is read when a request arrives, not when the handler is registered. A test
        // can therefore change the answer after startRepository has run.
        _service->handle("POST", versionPath + "/release-commit",
                         [this](const RecordedRequest &) { return StandInAnswer::json(200, _releaseAnswer); });
        _service->handle("POST", versionPath + "/fix", [this](const RecordedRequest &) {
            // Takes from the front only while more than one answer is left. With a refusal
            // followed by a fixed answer, the first request gets the refusal and the second and
            // later ones get fixed. An empty list gives an empty object.
            const QJsonObject next = _fixAnswers.size() > 1 ? _fixAnswers.takeFirst() : _fixAnswers.value(0);
            return StandInAnswer::json(200, next);
        });
    }
    // The build names the status commit, which is older than the folder's head. The pass has to
    // learn the result commit from the service, and the dialog has to announce the change from one
    // to the other.
    QJsonObject builtRecord(const QString &reviewMode) const
    {
        QJsonObject out{{"version",
                         QJsonObject{{"number", 1},
                                     {"state", "ready"},
                                     {"revision", "rev-1"},
                                     {"attempt_id", "att-1"},
                                     {"device_id", "dev-1"},
                                     {"build", QJsonObject{{"state", "done"}, {"commit_sha", _statusCommit}}}}}};
        // An empty mode leaves the key out, which stands for a project without a review policy.
        if (!reviewMode.isEmpty())
            out.insert("code_review_mode", reviewMode);
        return out;
    }
    // Runs one pass through its confirmation to its end.
    void runPass(const QJsonObject &express, Pass &pass, bool withDialog = true)
    {
        // The screen lives only for this call, so each path below waits for the pass to be done
        // before it returns.
        QWidget screen;
        screen.show();
        auto task = drive(&screen, _project, express, &pass);
        // For passes that must end before any confirmation. Waiting for a dialog here would only
        // run into the timeout.
        if (!withDialog) {
            QVERIFY(spinUntil([&] { return pass.done; }, 60000));
            return;
        }
        // The wait is long because real git commands run before the dialog can name its commits.
        QDialog *dialog = openDialog("express.fix.confirm", 60000);
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QCheckBox *>("express.fix.confirm.isolated")->isChecked(), _isolated);
        QStringList lines;
        for (QLabel *label : dialog->findChildren<QLabel *>())
            lines << label->text();
        // Commits are shown by their first 12 characters. The line must name the commit with the
        // report and not the one in the build's status.
        QVERIFY(lines.contains("Коммит сборки: " + _resultCommit.left(12)));
        QVERIFY(lines.contains("Итоговый отчёт попал в Git после отправки статуса. После успешного теста Helper "
                               "обновит коммит сборки с "
                               + _statusCommit.left(12) + " на " + _resultCommit.left(12) + "."));
        // From here the scenario runs as a real process in a copy of the commit, which is why the
        // limit below is twice as long.
        dialog->findChild<QPushButton *>("express.fix.confirm.run")->click();
        QVERIFY(spinUntil([&] { return pass.done; }, 120000));
        // The final stage is empty however the pass ends, so no progress text stays on the screen
        // after a failure either.
        QCOMPARE(pass.stages.last(), QString());
    }

private Q_SLOTS:
    // Sends the standard paths to Qt's test locations, away from the user's own data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // Cleared before the test as well as after it, so state from an earlier test cannot reach
        // this one.
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _project = Project{};
        _project.id = "p1";
    }
    void cleanup()
    {
        // Runs are stopped first, while the folder, the settings and the service they may use
        // still exist.
        for (ExpressRun *run : ExpressRun::all())
            awaitTask(run->stopAll(), 60000);
        TestResets::resetAll();
        // The test object is shared by all tests, so answers left here would be served to the next
        // one.
        _fixAnswers.clear();
        _git.reset();
        _settings.reset();
        _service.reset();
        // Removed last, because the git setup, the settings and the running processes refer to
        // paths inside it.
        _root.reset();
    }

    // Pairs each step of a pass with its default reason. The scenario step can also end with a
    // narrower reason, service_unreachable, which failuresRecordTheirStep covers.
    void reasons_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("reason");
        QTest::newRow("commit") << "commit"
                                << "commit_unavailable";
        QTest::newRow("environment") << "environment"
                                     << "environment_failed";
        QTest::newRow("scenario") << "scenario"
                                  << "command_failed";
        QTest::newRow("review") << "review"
                                << "review_failed";
        QTest::newRow("tag") << "tag"
                             << "tag_failed";
        QTest::newRow("fix") << "fix"
                             << "fix_failed";
    }
    void reasons()
    {
        QFETCH(QString, step);
        QFETCH(QString, reason);
        QCOMPARE(ExpressFix::reasonOf(step), reason);
    }

    void confirmation()
    {
        // Twenty characters, longer than the 12 that are shown, so the comparisons also prove the
        // shortening.
        const QString a = "aaaaaaaaaaaaaaaaaaaa";
        const QString b = "bbbbbbbbbbbbbbbbbbbb";
        // The commit to be tested, the commit in the status and the folder's head are all the
        // same, so neither the line about a changed commit nor the one about a differing folder is
        // due. Three lines remain.
        QStringList lines = ExpressFix::confirmationLines(false, a, a, a, 3);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(1), QString("Коммит сборки: aaaaaaaaaaaa"));
        // All three commits differ. The status commit a is to be replaced by the tested commit b,
        // and the folder stands on c, so both extra lines appear, each with its ids cut to 12
        // characters. The last argument is the version, shown as v3.
        lines = ExpressFix::confirmationLines(true, b, a, "cccccccccccccc", 3);
        QCOMPARE(lines.first(), QString("Команды сценария запустятся в отдельной копии коммита сборки."));
        QVERIFY(
            lines.contains("Итоговый отчёт попал в Git после отправки статуса. После успешного теста Helper обновит "
                           "коммит сборки с aaaaaaaaaaaa на bbbbbbbbbbbb."));
        QVERIFY(lines.contains("Рабочая папка сейчас на cccccccccccc. Для v3 будет проверен и помечен коммит сборки."));
    }

    // The first row has no folder setting at all. The second has a folder that is empty and not a
    // repository, so neither a commit nor the working files can supply the recipe.
    void noRecipeFailsBeforeAnyDialog_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("no project folder") << false;
        QTest::newRow("no commit and no run.json") << true;
    }
    // The record names no commit, and the pass must end without a dialog, so the test waits for
    // done and clicks nothing.
    void noRecipeFailsBeforeAnyDialog()
    {
        QFETCH(bool, folder);
        start(folder);
        QWidget screen;
        screen.show();
        Pass pass;
        auto task = drive(&screen, _project, readyRecord(), &pass);
        QVERIFY(spinUntil([&] { return pass.done; }));
        const QString text
            = "Не найден рецепт запуска. Проверьте папку проекта во вкладке «Файлы» и наличие run.json в "
              "собранной версии.";
        QCOMPARE(pass.failure, text);
        // The same text must reach the caller as an exception and the screen through its hook.
        QCOMPARE(pass.error, text);
        // The id of the failed attempt, filed under version 3 from readyRecord. Zero means that no
        // failure is recorded.
        const qint64 failed = ExpressActions::instance()->lastFailure("p1", 3, "accept_release");
        QVERIFY(failed > 0);
        QCOMPARE(ExpressActions::instance()->attempt(failed).value("reason").toString(), QString("commit_unavailable"));
        const QJsonObject card = ExpressActions::instance()->card("p1", "run/scenario");
        QCOMPARE(card.value("title").toString(), QString("Локальная приёмка не завершена"));
        QCOMPARE(card.value("detail").toString(), text);
        // With a folder the pass must fail without a single request to the service. Without one
        // this check accepts requests too.
        QVERIFY(_service->requests().isEmpty() || !folder);
    }

    // Cancelling is neither a success nor a failure: the coroutine ends without an exception and
    // leaves no attempt and no card behind.
    void cancelLeavesNoCard()
    {
        // The record names no commit and the folder is no repository, so the recipe can come only
        // from the file written below.
        start(true);
        QDir().mkpath(_root->filePath(".nolva/express"));
        QFile run(_root->filePath(".nolva/express/run.json"));
        QVERIFY(run.open(QIODevice::WriteOnly));
        // The recipe has no mode, so the dialog starts with the text about preparing services. Its
        // command is not run in this test.
        run.write(
            R"({"components":[],"acceptance":{"scenario":"Корзина работает","commands":[["sh","-c","test -f run.json"]]}})");
        run.close();
        QWidget screen;
        screen.show();
        Pass pass;
        auto task = drive(&screen, _project, readyRecord(), &pass);
        QDialog *dialog = openDialog("express.fix.confirm", 60000);
        QVERIFY(dialog);
        auto *mode = dialog->findChild<QLabel *>("express.fix.confirm.mode");
        QVERIFY(mode->text().startsWith("Helper подготовит сервисы"));
        // Changing the checkbox must rewrite the explanation at once, before the dialog is
        // accepted.
        dialog->findChild<QCheckBox *>("express.fix.confirm.isolated")->setChecked(true);
        QCOMPARE(mode->text(), QString("Команды сценария запустятся в отдельной копии коммита сборки."));
        dialog->findChild<QPushButton *>("express.fix.confirm.cancel")->click();
        QVERIFY(spinUntil([&] { return pass.done; }));
        QVERIFY(pass.failure.isEmpty());
        QVERIFY(ExpressActions::instance()->card("p1", "run/scenario").isEmpty());
        QCOMPARE(ExpressActions::instance()->lastFailure("p1", 3, "accept_release"), 0);
    }

    // No review is installed in these rows. Both must reach the tag all the same, in contrast to
    // the required policy in requiredReviewStopsBeforeTheTag. A null mode leaves the field out of
    // the record.
    void fixesTheConfirmedCommit_data()
    {
        QTest::addColumn<QString>("reviewMode");
        QTest::newRow("no review policy") << QString();
        QTest::newRow("advisory review") << "advisory";
    }
    void fixesTheConfirmedCommit()
    {
        QFETCH(QString, reviewMode);
        startRepository();
        // A single answer is enough, as it is repeated for any further request.
        _fixAnswers = {QJsonObject{{"state", "fixed"}, {"commit_sha", _resultCommit}}};
        // The documents pinned for this version while it was built.
        const QString pins = ExpressDelivery::pins(folder());
        // The file's folder may not exist yet, and opening a file for writing does not create it.
        QDir().mkpath(QFileInfo(pins).absolutePath());
        QFile pinned(pins);
        QVERIFY(pinned.open(QIODevice::WriteOnly));
        pinned.write(R"({"version": 1, "revision": "rev-1", "documents": []})");
        pinned.close();
        Pass pass;
        runPass(builtRecord(reviewMode), pass);
        // A failed check inside runPass returns only from that helper, so the test has to stop
        // here itself. Otherwise it would go on with a half-filled Pass.
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(pass.failure.isEmpty(), qPrintable(pass.failure));
        QCOMPARE(pass.notice, QString("Финальный тест пройден. Версия v1 зафиксирована."));
        QVERIFY(pass.stages.contains("Подтверждаю коммит с проверенным итогом сборки…"));
        QVERIFY(pass.stages.contains("Создаю и проверяю метку версии…"));
        QVERIFY(pass.stages.contains("Фиксирую отчёт и результат приёмки…"));
        // The tag is on the origin, on the commit with the report.
        QCOMPARE(originTag(), _resultCommit);
        // The result commit asked for, then confirmed after the test.
        const QList<RecordedRequest> release = _service->requestsTo("POST", versionPath + "/release-commit");
        // One request asks for the result commit before the dialog, and one confirms it after the
        // scenario has passed.
        QCOMPARE(release.size(), 2);
        // The whole body is compared, so this first request must not carry confirm_sha yet. It
        // sends the commit from the build's status as recorded_sha.
        QCOMPARE(bodyOf(release.at(0)),
                 (QJsonObject{{"revision", "rev-1"}, {"attempt_id", "att-1"}, {"recorded_sha", _statusCommit}}));
        QCOMPARE(bodyOf(release.at(1)).value("confirm_sha").toString(), _resultCommit);
        // The fix: tag, commit and the acceptance of exactly that commit.
        const QList<RecordedRequest> fixes = _service->requestsTo("POST", versionPath + "/fix");
        QCOMPARE(fixes.size(), 1);
        const QJsonObject fix = bodyOf(fixes.first());
        QCOMPARE(fix.value("git_tag").toString(), QString("express-v1"));
        QCOMPARE(fix.value("commit_sha").toString(), _resultCommit);
        const QJsonObject acceptance = fix.value("acceptance").toObject();
        // The acceptance repeats the commit on its own, so the proof of the test is bound to the
        // same commit as the tag.
        QCOMPARE(acceptance.value("commit_sha").toString(), _resultCommit);
        QCOMPARE(acceptance.value("revision").toString(), QString("rev-1"));
        QCOMPARE(acceptance.value("machine_id").toString(), QString("dev-1"));
        QCOMPARE(acceptance.value("mode").toString(), QString("isolated"));
        // The key is absent when nobody accepted the version against a review.
        QVERIFY(!fix.contains("review_override"));
        // The working folder stays where it was.
        QCOMPARE(head(), _resultCommit);
        QVERIFY(!ExpressActions::instance()->pending("p1", "run/scenario"));
        QCOMPARE(ExpressActions::instance()->lastFailure("p1", 1, "accept_release"), 0);
        // The pinned documents serve the version only until it is fixed; a successful pass removes
        // the file.
        QVERIFY(!QFileInfo::exists(pins));
    }

    // The policy demands a review but none is installed, so the pass has to stop after the
    // scenario and before anything is published.
    void requiredReviewStopsBeforeTheTag()
    {
        startRepository();
        // The service would accept the version, so the absence of a fix request can come only from
        // the review gate.
        _fixAnswers = {QJsonObject{{"state", "fixed"}, {"commit_sha", _resultCommit}}};
        Pass pass;
        runPass(builtRecord("required"), pass);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(pass.failure, reviewMissing);
        QCOMPARE(pass.error, reviewMissing);
        QVERIFY(pass.notice.isEmpty());
        // The scenario passed and the commit was confirmed; nothing was tagged or fixed.
        QCOMPARE(_service->requestsTo("POST", versionPath + "/release-commit").size(), 2);
        QVERIFY(_service->requestsTo("POST", versionPath + "/fix").isEmpty());
        QVERIFY(originTag().isEmpty());
        // The local tag is checked as well, since a tag that was created but not pushed would not
        // show on the origin.
        QVERIFY(git_fixture::git(folder(), {"tag", "-l", "express-v1"}).text().isEmpty());
        const qint64 failed = ExpressActions::instance()->lastFailure("p1", 1, "accept_release");
        QVERIFY(failed > 0);
        const QJsonObject attempt = ExpressActions::instance()->attempt(failed);
        QCOMPARE(attempt.value("stage").toString(), QString("review"));
        QCOMPARE(attempt.value("reason").toString(), QString("review_failed"));
        QCOMPARE(ExpressActions::instance()->card("p1", "run/scenario").value("detail").toString(), reviewMissing);
    }

    // The independent review of the release between the scenario and the tag.
    void independentReviewOfTheRelease_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("failure");  // the review's own failure
        QTest::addColumn<bool>("canOverride"); // the record allows accepting against the critic
        // The reason the override dialog gives: "" none asked (no dialog), "-" cancelled.
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("expected"); // the pass's failure; "" : fixed
        // Expected whenever the mode is required, the review ran without an error and its result
        // was neither a pass nor overruled.
        const QString unconfirmed = QStringLiteral(
            "Финальный сценарий прошёл, но независимый критик не подтвердил этот коммит. Откройте результат проверки.");
        const QString none;
        QTest::newRow("required and passed") << "required"
                                             << "pass" << none << false << none << none;
        QTest::newRow("required, changes requested") << "required"
                                                     << "changes_requested" << none << false << none << unconfirmed;
        // Overriding is allowed and a reason is ready, yet there is no verdict to overrule. The
        // dialog must not be asked, and the pass fails.
        QTest::newRow("required without a run") << "required" << none << none << true << "проверено" << unconfirmed;
        QTest::newRow("advisory does not block") << "advisory"
                                                 << "changes_requested" << none << false << none << none;
        QTest::newRow("policy off") << "off" << none << none << false << none << none;
        // The review's own message must come through unchanged and not be replaced by the general
        // text about the critic.
        QTest::newRow("the review fails") << "required" << none << "Выберите ветку с отправленным коммитом" << false
                                          << none << "Выберите ветку с отправленным коммитом";
        // The spaces around the reason are deliberate: the fix request must carry it trimmed.
        QTest::newRow("accepted against the critic with a reason")
            << "required"
            << "not_verified" << none << true << "  проверено вручную  " << none;
        QTest::newRow("override cancelled") << "required"
                                            << "changes_requested" << none << true << "-" << unconfirmed;
        // A reason is ready but the record forbids overriding, so the dialog must stay unasked.
        QTest::newRow("override not allowed here")
            << "required"
            << "changes_requested" << none << false << "проверено" << unconfirmed;
    }
    void independentReviewOfTheRelease()
    {
        QFETCH(QString, mode);
        QFETCH(QString, state);
        QFETCH(QString, failure);
        QFETCH(bool, canOverride);
        QFETCH(QString, reason);
        QFETCH(QString, expected);
        startRepository();
        // The service is willing to fix in every row, so a row without a fix request was stopped
        // by the review.
        _fixAnswers = {QJsonObject{{"state", "fixed"}, {"commit_sha", _resultCommit}}};
        // Ports takes ownership below. The plain pointer is kept to read the recorded targets
        // while the port is installed.
        auto *review = new ReleaseReview;
        review->mode = mode;
        review->state = state;
        review->failure = failure;
        Ports::install<Reviews>(std::unique_ptr<Reviews>(review));
        OverrideReason *dialog = nullptr;
        // The dialog port is installed only in rows that give a reason. A dash installs it with an
        // empty optional, the cancelled case.
        if (!reason.isEmpty()) {
            dialog = new OverrideReason;
            if (reason != "-")
                dialog->reason = reason;
            Ports::install<ReviewsViews>(std::unique_ptr<ReviewsViews>(dialog));
        }
        Pass pass;
        // The record's own policy says "required": the review's answer decides.
        QJsonObject record = builtRecord("required");
        record.insert("can_override_code_review", canOverride);
        runPass(record, pass);
        if (QTest::currentTestFailed())
            return;
        // One pass asks for one review, whatever the answer is.
        QCOMPARE(review->asked.size(), 1);
        const ReviewTarget target = review->asked.first();
        QCOMPARE(target.projectId, QString("p1"));
        QCOMPARE(target.folder, folder());
        QCOMPARE(target.kind, QString("release"));
        QCOMPARE(target.subject, QString("1"));
        // The review has to judge the result commit that will be tagged, not the older commit in
        // the build's status.
        QCOMPARE(target.commit, _resultCommit);
        QVERIFY(target.pinned);
        QVERIFY(pass.stages.contains("Проверяю коммит независимо…"));
        // The run goes to the screen's versions step, which shows it in its panel.
        QCOMPARE(pass.runs.keys(), state.isEmpty() ? QList<int>{} : QList<int>{1});
        if (!state.isEmpty())
            QCOMPARE(pass.runs.value(1).value("state").toString(), state);
        QCOMPARE(pass.failure, expected);
        // Asked only for a verdict against the commit that the project lets the user overrule.
        const bool overruled = mode == "required" && (state == "changes_requested" || state == "not_verified");
        // The count is 1 only when the mode is required, the verdict is against the commit and the
        // record allows overriding. For example, the row without a run allows it but has no
        // verdict, so 0 is expected.
        if (dialog)
            QCOMPARE(dialog->asked, canOverride && overruled ? 1 : 0);
        if (expected.isEmpty()) {
            QCOMPARE(pass.notice, QString("Финальный тест пройден. Версия v1 зафиксирована."));
            QCOMPARE(originTag(), _resultCommit);
            const QList<RecordedRequest> fixes = _service->requestsTo("POST", versionPath + "/fix");
            QCOMPARE(fixes.size(), 1);
            const QJsonObject fix = bodyOf(fixes.first());
            // Only one successful row installs the dialog, and its reason has two spaces on each
            // side. The request must hold the text without them.
            if (dialog)
                QCOMPARE(fix.value("review_override").toString(), QString("проверено вручную"));
            else
                QVERIFY(!fix.contains("review_override"));
            return;
        }
        // A rejected version leaves no trace outside this machine: no fix request and no tag on
        // the origin.
        QVERIFY(_service->requestsTo("POST", versionPath + "/fix").isEmpty());
        QVERIFY(originTag().isEmpty());
        const qint64 failed = ExpressActions::instance()->lastFailure("p1", 1, "accept_release");
        QVERIFY(failed > 0);
        QCOMPARE(ExpressActions::instance()->attempt(failed).value("stage").toString(), QString("review"));
    }

    void failuresRecordTheirStep_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("exitCode"); // -1: none recorded
        QTest::addColumn<int>("port");     // -1: none recorded
        QTest::addColumn<QString>("text"); // the failure starts with it
        const QString passing = QStringLiteral("test -f .nolva/express/REPORT.md");
        // The service's empty answer ends the pass in its commit step, before the dialog can open.
        QTest::newRow("result commit unknown")
            << passing << "no result commit"
            << "commit"
            << "commit_unavailable" << -1 << -1 << "Не удалось определить итоговый коммит сборки.";
        // The command's own exit code is kept in the attempt: exit 3 is recorded as 3.
        QTest::newRow("scenario fails") << "exit 3" << QString() << "scenario"
                                        << "command_failed" << 3 << -1 << "Команда ";
        // The port is taken from the command's error output. The recipe's component uses 5998, so
        // a recorded 5999 can come only from the printed message. The exit code 7 is recorded
        // beside it.
        QTest::newRow("service not reachable")
            << "echo 'curl: (7) Failed to connect to 127.0.0.1 port 5999 after 0 ms' >&2; exit 7" << QString()
            << "scenario"
            << "service_unreachable" << 7 << 5999 << "Локальный сервис не отвечает на 127.0.0.1:5999.";
        // The setup text becomes the component's start command, which fails at once. The scenario
        // itself would pass, so the failure belongs to the environment step. The expected text is
        // empty, which any message starts with, so the wording is not checked here.
        QTest::newRow("environment does not start") << passing << "exit 1"
                                                    << "environment"
                                                    << "environment_failed" << -1 << -1 << QString();
        // The scenario passes and the pass gets as far as the tag step, where the local tag
        // already names another commit.
        QTest::newRow("tag points elsewhere")
            << passing << "tag elsewhere"
            << "tag"
            << "tag_failed" << -1 << -1 << "Локальный тег express-v1 уже указывает на другой коммит.";
    }
    void failuresRecordTheirStep()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, setup);
        QFETCH(QString, stage);
        QFETCH(QString, reason);
        QFETCH(int, exitCode);
        QFETCH(int, port);
        QFETCH(QString, text);
        // A setup that is neither of the two below is the command that starts the component.
        startRepository(scenario, setup == "no result commit" || setup == "tag elsewhere" ? QString() : setup);
        _fixAnswers = {QJsonObject{{"state", "fixed"}, {"commit_sha", _resultCommit}}};
        // Set after startRepository, which fills in a valid answer; the handler reads the member
        // only when a request comes.
        if (setup == "no result commit")
            _releaseAnswer = QJsonObject{};
        // Placed on the older status commit and not pushed, so the origin must still be without
        // the tag at the end.
        if (setup == "tag elsewhere")
            git_fixture::must(folder(), {"tag", "express-v1", _statusCommit});
        Pass pass;
        // Only the unknown result commit fails before the confirmation; every other row has to go
        // through the dialog first.
        runPass(builtRecord(QString()), pass, setup != "no result commit");
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(pass.failure.startsWith(text), qPrintable(pass.failure));
        QCOMPARE(pass.error, pass.failure);
        const qint64 failed = ExpressActions::instance()->lastFailure("p1", 1, "accept_release");
        QVERIFY(failed > 0);
        const QJsonObject attempt = ExpressActions::instance()->attempt(failed);
        QCOMPARE(attempt.value("stage").toString(), stage);
        QCOMPARE(attempt.value("reason").toString(), reason);
        // The key must be absent when no command ended with a code, rather than present with a
        // placeholder value.
        QCOMPARE(attempt.contains("exit_code"), exitCode >= 0);
        if (exitCode >= 0)
            QCOMPARE(attempt.value("exit_code").toInt(), exitCode);
        QCOMPARE(attempt.contains("port"), port >= 0);
        if (port >= 0)
            QCOMPARE(attempt.value("port").toInt(), port);
        const QJsonObject card = ExpressActions::instance()->card("p1", "run/scenario");
        QCOMPARE(card.value("title").toString(), QString("Локальная приёмка не завершена"));
        QCOMPARE(card.value("detail").toString(), pass.failure);
        // All these steps come before the fix request, and none of them may leave a tag on the
        // origin.
        QVERIFY(_service->requestsTo("POST", versionPath + "/fix").isEmpty());
        QVERIFY(originTag().isEmpty());
    }

    // A reply counts as a confirmation only if both parts agree. The first row has the right state
    // with a foreign commit of 40 letters, the second has the wrong state.
    void unconfirmedFixThenRetry_data()
    {
        QTest::addColumn<QJsonObject>("refusal");
        QTest::newRow("fixed on another commit") << QJsonObject{{"state", "fixed"}, {"commit_sha", QString(40, u'e')}};
        QTest::newRow("not fixed") << QJsonObject{{"state", "ready"}, {"commit_sha", QString()}};
    }
    void unconfirmedFixThenRetry()
    {
        QFETCH(QJsonObject, refusal);
        startRepository();
        // The first pass takes the refusal from the front of the list. The fixed answer is then
        // the only one left and serves the retry.
        _fixAnswers = {refusal, QJsonObject{{"state", "fixed"}, {"commit_sha", _resultCommit}}};
        Pass first;
        runPass(builtRecord(QString()), first);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(first.failure, notConfirmed);
        QCOMPARE(first.error, notConfirmed);
        const qint64 failed = ExpressActions::instance()->lastFailure("p1", 1, "accept_release");
        QVERIFY(failed > 0);
        const QJsonObject attempt = ExpressActions::instance()->attempt(failed);
        QCOMPARE(attempt.value("stage").toString(), QString("fix"));
        QCOMPARE(attempt.value("reason").toString(), QString("fix_failed"));
        // The attempt keeps the commit the service should have confirmed, so the failed step can
        // be told from a fix of some other commit.
        QCOMPARE(attempt.value("expected_sha").toString(), _resultCommit);
        const QJsonObject card = ExpressActions::instance()->card("p1", "run/scenario");
        QCOMPARE(card.value("command").toString(), QString("Проверить снова"));
        QCOMPARE(card.value("detail").toString(), notConfirmed);
        // The failure stays open on the card, with a command to check again, until a later pass
        // succeeds.
        QVERIFY(ExpressActions::instance()->pending("p1", "run/scenario"));
        // The tag was published before the refusal.
        QCOMPARE(originTag(), _resultCommit);

        // The retry passes although the tag is already on the origin.
        Pass second;
        // Nothing is reset between the passes. The retry starts from the same record, which still
        // names the older commit, so its dialog must announce the change once more.
        runPass(builtRecord(QString()), second);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(second.failure.isEmpty(), qPrintable(second.failure));
        QCOMPARE(second.notice, QString("Финальный тест пройден. Версия v1 зафиксирована."));
        QCOMPARE(originTag(), _resultCommit);
        const QList<RecordedRequest> fixes = _service->requestsTo("POST", versionPath + "/fix");
        // One request for each pass: the retry has to send the fix again and may not treat the
        // existing tag as proof that the version was fixed.
        QCOMPARE(fixes.size(), 2);
        QCOMPARE(bodyOf(fixes.last()).value("git_tag").toString(), QString("express-v1"));
        QCOMPARE(bodyOf(fixes.last()).value("commit_sha").toString(), _resultCommit);
        // A successful retry closes the open action and clears the recorded failure, so the lookup
        // below gives zero again.
        QVERIFY(!ExpressActions::instance()->pending("p1", "run/scenario"));
        QCOMPARE(ExpressActions::instance()->lastFailure("p1", 1, "accept_release"), 0);
    }
};

// With Qt Widgets linked this macro creates a QApplication, which the screens and dialogs in these
// tests need.
QTEST_MAIN(TstExpressFix)
#include "tst_express_fix.moc"
