// The documents-from-code dialog's state over a real job: the view per
// stage, the folder of the run, the blocking rules, the ticks and the
// choice with its count, the buttons' texts and what they do to the run.
#include "../agent_runs/runner_fixture.h"
#include "services/api/request_path.h"
#include "services/documents/code_docs_run.h"
#include "services/documents/code_docs_wizard_state.h"
#include "support/await.h"
#include "support/file_tree.h"
#include "support/spin.h"
#include "support/stand_in_service.h"

#include <QJsonArray>
#include <QStandardPaths>
#include <QtTest>

// Puts CodeDocsWizardState on top of a real CodeDocsRun. The state object holds the ticks and
// edits of one dialog, while the run belongs to the project and outlives it, so several states can
// be created over the same "p1" run.
class TestCodeDocsWizardState : public QObject
{
    Q_OBJECT

    RunnerFixture f;
    QTemporaryDir ownTemp;
    std::unique_ptr<StandInService> service;
    QString code;

    // A run in review: idea, brd, frs, components and two questions.
    CodeDocsRun *reviewed(const QJsonObject &task)
    {
        // The doubled backslashes leave \n for the shell's printf to expand, which gives two list
        // lines and so two questions. The "--" keeps printf from reading the leading dash as an
        // option.
        const QString agent = TempSearchPath::script(
            f.path->second(), "code-agent",
            "mkdir -p nolva-out; printf 'Идея' > nolva-out/idea.md; printf '# BRD' > nolva-out/brd.md;"
            " printf '# ФТ' > nolva-out/frs.md; printf '[{\"name\": \"api\"}]' > nolva-out/components.json;"
            " printf -- '- Первый?\\n- Второй?\\n' > nolva-out/questions.json");
        awaitTask(f.settings->settings()->setCodingEngine("cli"));
        awaitTask(f.settings->settings()->setAgentCli(agent));
        // The task comes from the caller because its "existing" list decides which documents the
        // dialog may tick.
        service->answer("GET", "/api/projects/p1/code-docs/task", 200, task);
        CodeDocsRun *run = CodeDocsRuns::of("p1");
        awaitTask(run->start(code, QString()), 60000);
        return run;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("TMPDIR", ownTemp.path().toUtf8());
    }
    // The service must be listening before its URL goes into the override. One code file is enough
    // for the job to get past its check for code.
    void init()
    {
        f.setUp();
        service = std::make_unique<StandInService>();
        QVERIFY(service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service->url().toString(), "token-1", "device-1"});
        code = f.folder("code");
        file_tree::write(code + "/main.py", "print(1)\n");
    }
    // resetAll() drops the "p1" run, so the next test begins with an idle one.
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        service.reset();
        TestResets::resetAll();
        f.tearDown();
    }

    // An empty reason means that the entry may be written. The rows pair each rule with the task
    // field that triggers it.
    void blocked_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonObject>("task");
        QTest::addColumn<QString>("reason");
        QTest::newRow("brd existing") << "brd" << QJsonObject{{"existing", QJsonArray{"brd"}}}
                                      << "уже есть в проекте — не перезапишем";
        QTest::newRow("frs free") << "frs" << QJsonObject{{"existing", QJsonArray{"brd"}}} << "";
        // A string in place of the list blocks nothing, even though its text equals the key.
        QTest::newRow("existing not a list") << "brd" << QJsonObject{{"existing", "brd"}} << "";
        // The idea is blocked by an explicit false; the next row shows that a missing field leaves
        // it free.
        QTest::newRow("idea written") << "idea" << QJsonObject{{"zero_missing", false}} << "идея уже записана";
        QTest::newRow("idea missing entry") << "idea" << QJsonObject() << "";
        QTest::newRow("design brief") << "design" << QJsonObject{{"design_brief", true}} << "бриф дизайна уже есть";
        QTest::newRow("screens") << "screens" << QJsonObject{{"screens", true}} << "экраны уже восстановлены";
        // Questions are not held back by the "existing" list, even when it names them.
        QTest::newRow("other") << "questions" << QJsonObject{{"existing", QJsonArray{"questions"}}} << "";
    }
    void blocked()
    {
        QFETCH(QString, key);
        QFETCH(QJsonObject, task);
        QFETCH(QString, reason);
        QCOMPARE(CodeDocsWizardState::blocked(key, task), reason);
    }

    // Minutes do not roll over into hours: 75 * 60 + 3 = 4503 seconds give "75:03".
    void elapsed_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("4:05") << 245 << "04:05";
        QTest::newRow("75:03") << 75 * 60 + 3 << "75:03";
        QTest::newRow("zero") << 0 << "00:00";
    }
    void elapsed()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(CodeDocsWizardState::elapsed(std::chrono::seconds(seconds)), text);
    }

    // Goes through the ticks of one dialog down to an empty choice, then opens a second dialog on
    // the same run and discards it.
    void choiceFromTicks()
    {
        CodeDocsRun *run = reviewed(QJsonObject{{"prompt", "Разбери."}, {"existing", QJsonArray{"brd"}}});
        QCOMPARE(run->stage(), CodeDocsStage::review);
        // Opened with another folder: the run's folder holds.
        CodeDocsWizardState state("p1", "/somewhere/else");
        QCOMPARE(state.folder(), code);
        QCOMPARE(state.view(), CodeDocsWizardState::View::Review);
        // "brd" was produced by the agent but is listed as existing, so it starts unticked.
        QVERIFY(!state.docTicked("brd"));
        QVERIFY(state.docTicked("idea"));
        // idea, frs, two questions, components.
        QCOMPARE(state.choice().count(), 5);
        QCOMPARE(state.saveText(), QString("Записать отмеченное (5)"));
        // Ticking a blocked document is ignored, so the project's own text can't be overwritten
        // from here.
        state.setDocTicked("brd", true);
        QVERIFY(!state.docTicked("brd"));
        // An idea of nothing but whitespace leaves the choice although its tick is still set,
        // which takes the count from 5 to 4.
        state.setIdeaText("  \n ");
        QCOMPARE(state.choice().count(), 4);
        // The edited text is trimmed and replaces the agent's, and the idea comes first among the
        // documents.
        state.setIdeaText(" Новая идея ");
        QCOMPARE(state.choice().docs.first(), (std::pair<QString, QString>("idea", "Новая идея")));
        // The index refers to the run's full list of questions, not to those still ticked. That is
        // why the second question is still number 1 further down.
        state.setQuestionTicked(0, false);
        QCOMPARE(state.choice().questions.size(), 1);
        QCOMPARE(state.choice().questions.first().question, QString("Второй?"));
        state.setWithComponents(false);
        state.setDocTicked("idea", false);
        state.setDocTicked("frs", false);
        state.setQuestionTicked(1, false);
        QCOMPARE(state.choice().count(), 0);
        QVERIFY(!state.canSave());

        // "Решить позже" leaves the run; a new dialog prepares the ticks afresh.
        CodeDocsWizardState again("p1", QString());
        // The ticks live in the state object and not in the run, so clearing them all in the first
        // dialog has no effect here.
        QCOMPARE(again.choice().count(), 5);

        // "Не записывать" clears the run and drops its copy.
        QSignalSpy closing(&again, &CodeDocsWizardState::closeRequested);
        // The path is taken before discard(), because clearing the run also forgets its folder.
        const QString copy = run->workDir();
        QVERIFY(QFileInfo::exists(copy));
        again.discard();
        QCOMPARE(closing.size(), 1);
        QCOMPARE(run->stage(), CodeDocsStage::idle);
        QVERIFY(!QFileInfo::exists(copy));
        QCOMPARE(again.view(), CodeDocsWizardState::View::Intro);
    }

    // A failed job sends the dialog back to its first page, where the button offers another
    // attempt; cancel() then returns the run to idle.
    void failedRunAndCancel()
    {
        service->answer("GET", "/api/projects/p1/code-docs/task", 403, QJsonObject{{"detail", "Нет доступа"}});
        CodeDocsWizardState state("p1", code);
        QCOMPARE(state.startText(), QString("Разобрать код"));
        state.start(QString());
        // state.start() gives nothing to await, so the test runs the event loop until the refusal
        // has come through.
        QVERIFY(spinUntil([&] { return state.run()->stage() == CodeDocsStage::failed; }));
        QCOMPARE(state.view(), CodeDocsWizardState::View::Intro);
        QCOMPARE(state.startText(), QString("Разобрать заново"));
        state.cancel();
        QCOMPARE(state.run()->stage(), CodeDocsStage::idle);

        // The run is idle again and this dialog was given no folder, so there is nothing to
        // analyse.
        CodeDocsWizardState empty("p1", QString());
        QVERIFY(!empty.canStart());
    }
};

QTEST_GUILESS_MAIN(TestCodeDocsWizardState)
#include "tst_code_docs_wizard_state.moc"
