// The documents-from-code dialog offscreen, opened through the views port
// over real jobs: the buttons of each view, the intro's folder row, the
// running view following the job (and reopening on the same run), the
// review's tiles and count under live ticks, the failed intro, and the done
// view with its next steps. Escape and the close button leave the job.
#include "../../services/agent_runs/runner_fixture.h"
#include "core/ports.h"
#include "services/api/request_path.h"
#include "services/documents/code_docs_run.h"
#include "services/documents/code_docs_wizard_state.h"
#include "support/await.h"
#include "support/file_tree.h"
#include "support/fit_check.h"
#include "support/offscreen_screens.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "ui/documents/code_docs_wizard.h"
#include "ui/documents/documents_views_area.h"
#include "ui/ports/documents_views.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QtTest>

namespace {

// The dialog's open call, kept alive while the test looks at the dialog.
struct Opened
{
    // Set after the awaited call returns, so next has its final value once this is true.
    bool ended = false;
    // Empty both while the dialog is open and after it closes without a next step, so the tests
    // wait for ended before they read it.
    std::optional<QString> next;
    // Found under host and not owned here. The tests stop using it once ended is true.
    CodeDocsWizard *dialog = nullptr;
};

// Documents, a web component and (with PALETTE) a palette; the prototype on the next run.
const QByteArray kProtoAgent = R"(
if grep -q '## Компонент' .nolva-task.md; then
  printf '%s' "$PROTO" > nolva-out/prototype/0.json
else
  mkdir -p nolva-out
  printf '# BRD\n' > nolva-out/brd.md
  printf '[{"name": "site", "kind": "web", "path": "app"}]' > nolva-out/components.json
  if [ -n "$PALETTE" ]; then printf '{"color": {"primary": "#112233"}}' > nolva-out/tokens.json; fi
fi
)";

} // namespace

// The tests share one path: set the service's answers, install a script as the agent, open the
// dialog through the CodeDocsViews port, press widgets found by object name, and compare the view
// with CodeDocsRuns::of("p1"). The run lives apart from the dialog, so a test may start it from
// the dialog or take it to review first and open the dialog on the result.
class TestCodeDocsWizard : public QObject
{
    Q_OBJECT

    RunnerFixture f;
    QTemporaryDir ownTemp;
    std::unique_ptr<StandInService> service;
    // Parent of the dialogs and of the port's banner, so resetting it destroys those still open.
    std::unique_ptr<QWidget> host;
    QString code;

    // Starts the port's call and returns while it is still waiting for the user. The dialog is
    // there on return because the coroutine runs up to its first suspension at once. The shared
    // pointer keeps the result alive for both the coroutine and the test. Without a registered
    // port the dialog stays null, which the callers check.
    std::shared_ptr<Opened> open(const QString &folder)
    {
        auto opened = std::make_shared<Opened>();
        auto *views = Ports::get<CodeDocsViews>();
        if (!views)
            return opened;
        // Everything is passed as a parameter, since captures would die with this temporary lambda
        // while the coroutine is still suspended.
        [](CodeDocsViews *v, QWidget *context, QString folder, std::shared_ptr<Opened> o) -> QCoro::Task<void> {
            o->next = co_await v->showCodeDocsWizard(context, QStringLiteral("p1"), folder);
            o->ended = true;
        }(views, host.get(), folder, opened);
        // findChild gives the first match, so a test waits for the previous dialog's ended before
        // it opens another one.
        opened->dialog = host->findChild<CodeDocsWizard *>();
        return opened;
    }
    // Sums up the bottom buttons in one string to compare: visible ones only, by name without the
    // prefix, with "-off" for a disabled one. No folder gives "cancel,start-off". The order is
    // that of the child objects, not of their places on screen, so creating the buttons in another
    // order changes the expected strings.
    static QString shownButtons(CodeDocsWizard *d)
    {
        QStringList names;
        // Anchored at both ends, so other buttons such as code-docs.folder or
        // code-docs.preview.frs stay out of the list.
        for (QPushButton *b : d->findChildren<QPushButton *>(
                 QRegularExpression("^code-docs\\.(cancel|start|stop|minimize|discard|later|save|done)$")))
            if (b->isVisibleTo(d))
                names << b->objectName().mid(10) + (b->isEnabled() ? "" : "-off");
        // The prefix "code-docs." cut off above is 10 characters long, hence mid(10).
        return names.join(',');
    }
    // Reads the text without a null check, so the label must exist in the current view.
    static QString label(CodeDocsWizard *d, const QString &name) { return d->findChild<QLabel *>(name)->text(); }
    // Gives null for a button that does not exist; doneAndNextSteps relies on that to check
    // absence.
    static QPushButton *button(CodeDocsWizard *d, const QString &name) { return d->findChild<QPushButton *>(name); }

    // Call it before the run starts. Both settings are awaited, so the command line engine and the
    // script's path are in place by the time a job looks for an agent.
    void useAgent(const QByteArray &script)
    {
        const QString agent = TempSearchPath::script(f.path->second(), "code-agent", script);
        awaitTask(f.settings->settings()->setCodingEngine("cli"));
        awaitTask(f.settings->settings()->setAgentCli(agent));
    }
    // Idea, brd, frs, screens, components and two questions.
    void reviewAgent()
    {
        // Four documents, one component and two questions make seven things to save, or six when
        // the project already has one of the documents. The questions come as a dashed list, not
        // as JSON, and printf needs the "--" because its format starts with a dash.
        useAgent("mkdir -p nolva-out; printf 'Идея' > nolva-out/idea.md; printf '# BRD' > nolva-out/brd.md;"
                 " printf '# ФТ' > nolva-out/frs.md; printf '# Экраны' > nolva-out/screens.md;"
                 " printf '[{\"name\": \"api\", \"path\": \"srv\"}]' > nolva-out/components.json;"
                 " printf -- '- Первый?\\n- Второй?\\n' > nolva-out/questions.json");
    }

    // On the 1000 x 700 screen: inside it, its buttons in view, every
    // control of the page reachable.
    static void fitsTheScreen(CodeDocsWizard *d)
    {
        fit::settle();
        // frameGeometry includes the window frame, so the title bar has to fit as well.
        QVERIFY(d->screen()->availableGeometry().contains(d->frameGeometry()));
        const QStringList faults = fit::unreachable(d);
        // A failed check returns from this helper only. QtTest still marks the test as failed, but
        // the caller goes on.
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("TMPDIR", ownTemp.path().toUtf8());
    }
    void init()
    {
        f.setUp();
        service = std::make_unique<StandInService>();
        QVERIFY(service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service->url().toString(), "token-1", "device-1"});
        code = f.folder("code");
        file_tree::write(code + "/main.py", "print(1)\n");
        // Has to come before open(), which takes the CodeDocsViews port from Ports.
        DocumentsViewsArea::install();
        host = std::make_unique<QWidget>();
        host->resize(1000, 700);
        host->show();
    }
    void cleanup()
    {
        // Widgets go first, so a dialog left open by a failed test is destroyed while the service
        // and the fixture still exist.
        host.reset();
        RequestPath::setEndpointOverride(std::nullopt);
        service.reset();
        TestResets::resetAll();
        f.tearDown();
    }

    void introAndClosing_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("escape");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folderButton");
        QTest::addColumn<QString>("buttons");
        // Without a folder, Start is shown but disabled.
        QTest::newRow("no folder, Escape") << "" << true << "Папка с кодом не выбрана"
                                           << "Выбрать папку"
                                           << "cancel,start-off";
        // The test creates nothing at this path; a path passed in is expected to be enough to
        // enable Start.
        QTest::newRow("folder, close button") << "/srv/code" << false << "/srv/code"
                                              << "Другая папка"
                                              << "cancel,start";
    }
    void introAndClosing()
    {
        QFETCH(QString, folder);
        QFETCH(bool, escape);
        QFETCH(QString, path);
        QFETCH(QString, folderButton);
        QFETCH(QString, buttons);
        auto opened = open(folder);
        CodeDocsWizard *d = opened->dialog;
        QVERIFY(d);
        // The window must be exposed before fitsTheScreen measures its geometry.
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QCOMPARE(d->windowTitle(), QString("🧩 Документы из кода"));
        QCOMPARE(d->objectName(), QString("dialog/code-docs"));
        QCOMPARE(label(d, "code-docs.folder.path"), path);
        QCOMPARE(button(d, "code-docs.folder")->text(), folderButton);
        QCOMPARE(shownButtons(d), buttons);
        fitsTheScreen(d);
        QCOMPARE(button(d, "code-docs.start")->text(), QString("Разобрать код"));
        // Only the beginning is compared, since this test sets no agent of its own.
        QVERIFY(label(d, "code-docs.agent").startsWith("Читает: "));
        QVERIFY(!d->findChild<QLabel *>("code-docs.error")->isVisibleTo(d));
        // Both ways out must finish the awaited call with no next step and leave the run idle.
        if (escape)
            QTest::keyClick(d, Qt::Key_Escape);
        else
            d->close();
        QVERIFY(spinUntil([&] { return opened->ended; }));
        QVERIFY(!opened->next);
        QCOMPARE(CodeDocsRuns::of("p1")->stage(), CodeDocsStage::idle);
    }

    void runningMinimizeAndReopen()
    {
        const QString release = f.folder("release");
        // The agent waits for the release file, so the running view can be examined, closed and
        // reopened while the job stays at the same step.
        useAgent(QByteArray("mkdir -p nolva-out; touch '") + f.folder("started").toUtf8() + "'; while [ ! -f '"
                 + release.toUtf8() + "' ]; do sleep 0.05; done; printf '# BRD' > nolva-out/brd.md");
        // "idea" comes twice and "nothing" is no known point. The chip count below shows that the
        // repeat adds no second chip and the unknown name adds none.
        service->answer("GET", "/api/projects/p1/code-docs/task", 200,
                        QJsonObject{{"prompt", "Разбери."}, {"existing", QJsonArray{"idea", "idea", "nothing"}}});
        auto opened = open(code);
        CodeDocsWizard *d = opened->dialog;
        QVERIFY(d);
        QTest::mouseClick(button(d, "code-docs.start"), Qt::LeftButton);
        // The file proves that the script itself is running, not just that the run has been asked
        // to start.
        QVERIFY(spinUntil([&] { return QFileInfo::exists(f.folder("started")); }, 30000));
        CodeDocsRun *run = CodeDocsRuns::of("p1");
        QVERIFY(spinUntil([&] { return shownButtons(d) == "stop,minimize"; }));
        // Worked out from the live run just before the comparison, so the test does not depend on
        // a fixed per cent.
        const QString percent = QString::number(qRound(run->progress() * 100)) + "%";
        QCOMPARE(label(d, "code-docs.percent"), percent);
        QCOMPARE(label(d, "code-docs.stage"), run->stageText());
        QVERIFY(label(d, "code-docs.elapsed").startsWith("идёт 00:"));
        // A dash stands in while the run has no step line.
        QCOMPARE(label(d, "code-docs.now"), "Сейчас: " + (run->stepLine().isEmpty() ? QString("—") : run->stepLine()));
        // Seven pending points and one skipped chip for the existing idea.
        QStringList chipTexts;
        // The chip labels share one object name, so they are collected from the chip container,
        // not looked up one by one.
        for (QLabel *l : d->findChild<QWidget *>("code-docs.chips")->findChildren<QLabel *>("code-docs.chip.label"))
            chipTexts << l->text();
        QCOMPARE(chipTexts.size(), 8);
        QCOMPARE(chipTexts.count("Идея — уже есть"), 1);
        const int logRows = d->findChild<QListView *>("code-docs.log")->model()->rowCount();
        QCOMPARE(logRows, run->log().size());
        QVERIFY(logRows > 0);
        saveScreenshot(d->grab().toImage(), "code-docs-running");

        QTest::mouseClick(button(d, "code-docs.minimize"), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return opened->ended; }));
        QVERIFY(!opened->next);
        // Minimizing ends the dialog's call but not the job.
        QVERIFY(run->active());

        // Reopened on the same run: the same per cent and log, the run's folder.
        auto again = open("/another/folder");
        CodeDocsWizard *d2 = again->dialog;
        QVERIFY(d2);
        // An active run's own folder wins over the one passed to open().
        QCOMPARE(d2->state()->folder(), code);
        QCOMPARE(shownButtons(d2), QString("stop,minimize"));
        QCOMPARE(label(d2, "code-docs.percent"), QString::number(qRound(run->progress() * 100)) + "%");
        QCOMPARE(d2->findChild<QListView *>("code-docs.log")->model()->rowCount(), run->log().size());

        // The job ends while the dialog is open: the review comes in place.
        file_tree::write(release, "go");
        // The same dialog pointer is used before and after, so the view has to switch inside the
        // open dialog.
        QVERIFY(spinUntil([&] { return shownButtons(d2) == "discard,later,save"; }, 30000));
        QVERIFY(d2->findChild<QCheckBox *>("code-docs.pick.brd")->isChecked());
        // The script wrote only brd.md, so one ticked item is all there is to save.
        QCOMPARE(button(d2, "code-docs.save")->text(), QString("Записать отмеченное (1)"));
        QTest::mouseClick(button(d2, "code-docs.later"), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return again->ended; }));
        // "Later" closes the dialog and keeps the result for the next opening.
        QCOMPARE(run->stage(), CodeDocsStage::review);
    }

    void reviewTicksAndCount()
    {
        reviewAgent();
        // The agent writes a BRD too, but the project already has one, so seven possible items
        // become six.
        service->answer("GET", "/api/projects/p1/code-docs/task", 200,
                        QJsonObject{{"prompt", "Разбери."}, {"existing", QJsonArray{"brd"}}});
        CodeDocsRun *run = CodeDocsRuns::of("p1");
        awaitTask(run->start(code, QString()), 60000);
        QCOMPARE(run->stage(), CodeDocsStage::review);
        // No folder is needed: the run is already in review, and the dialog opens on that view.
        auto opened = open(QString());
        CodeDocsWizard *d = opened->dialog;
        QVERIFY(d);
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QPushButton *save = button(d, "code-docs.save");
        // idea, frs, screens, components, two questions.
        QCOMPARE(save->text(), QString("Записать отмеченное (6)"));
        auto *brd = d->findChild<QCheckBox *>("code-docs.pick.brd");
        // A document that the project already has can't be ticked, so it can't be overwritten from
        // here.
        QVERIFY(!brd->isEnabled());
        QVERIFY(!brd->isChecked());
        QCOMPARE(label(d, "code-docs.subtitle.brd"), QString("уже есть в проекте — не перезапишем"));
        // The text "# ФТ" is 4 characters, or 0.004 thousand, shown with one decimal as 0.0.
        QCOMPARE(label(d, "code-docs.subtitle.frs"), QString("0.0 тыс. знаков"));
        QCOMPARE(label(d, "code-docs.questions"), QString("Вопросы заказчику — в интервью (2 из 2)"));

        // The idea blanked drops it; ticks follow at once, in place.
        auto *idea = d->findChild<QPlainTextEdit *>("code-docs.idea");
        QVERIFY(idea);
        QCOMPARE(idea->toPlainText(), QString("Идея"));
        // Spaces alone count as blank, so the idea leaves the count and 6 becomes 5.
        idea->setPlainText("   ");
        QCOMPARE(save->text(), QString("Записать отмеченное (5)"));
        // The run notifies while the user types: the editor and its text stay.
        Q_EMIT run->changed();
        // The same pointer means that the editor was not rebuilt. A rebuild on each notification
        // would throw away what the user is typing.
        QCOMPARE(d->findChild<QPlainTextEdit *>("code-docs.idea"), idea);
        QCOMPARE(idea->toPlainText(), QString("   "));
        QCOMPARE(save->text(), QString("Записать отмеченное (5)"));
        auto *question = d->findChild<QCheckBox *>("code-docs.question.0");
        QTest::mouseClick(question, Qt::LeftButton);
        QVERIFY(!question->isChecked());
        QCOMPARE(label(d, "code-docs.questions"), QString("Вопросы заказчику — в интервью (1 из 2)"));
        // One question fewer takes 5 to 4, and the heading's own count drops with it.
        QCOMPARE(save->text(), QString("Записать отмеченное (4)"));
        QCOMPARE(d->findChild<QCheckBox *>("code-docs.question.0"), question);

        // A preview opens and closes in place.
        QPushButton *preview = button(d, "code-docs.preview.frs");
        QCOMPARE(preview->text(), QString("Показать"));
        QTest::mouseClick(preview, Qt::LeftButton);
        QCOMPARE(preview->text(), QString("Скрыть"));
        fitsTheScreen(d);
        saveScreenshot(d->grab().toImage(), "code-docs-review");

        // Exactly the four items still ticked; after them nothing is left to save and the button
        // must be disabled.
        for (const char *name :
             {"code-docs.pick.frs", "code-docs.pick.screens", "code-docs.components", "code-docs.question.1"})
            QTest::mouseClick(d->findChild<QCheckBox *>(name), Qt::LeftButton);
        QCOMPARE(save->text(), QString("Записать отмеченное (0)"));
        QVERIFY(!save->isEnabled());

        // Closing leaves the result; "Не записывать" in a new opening clears it.
        d->close();
        QVERIFY(spinUntil([&] { return opened->ended; }));
        QCOMPARE(run->stage(), CodeDocsStage::review);
        auto again = open(QString());
        // Back to 6: the ticks and the blanked idea belonged to the closed dialog, while the run
        // kept the agent's result untouched.
        QCOMPARE(button(again->dialog, "code-docs.save")->text(), QString("Записать отмеченное (6)"));
        QTest::mouseClick(button(again->dialog, "code-docs.discard"), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return again->ended; }));
        // Discarding, unlike closing, resets the run and drops its result.
        QCOMPARE(run->stage(), CodeDocsStage::idle);
        QVERIFY(!run->result());
    }

    void prototypeAndDesignTiles_data()
    {
        QTest::addColumn<bool>("palette");
        QTest::newRow("palette") << true;
        QTest::newRow("no palette") << false;
    }
    void prototypeAndDesignTiles()
    {
        QFETCH(bool, palette);
        // The script reports a component at the path "app", so the code folder gets one.
        file_tree::write(code + "/app/index.html", "<html></html>");
        // The agent process inherits these variables, so they must be set before the run starts.
        qputenv("PROTO", R"({"screens": [{"title": "Главная"}, {"title": "Корзина"}]})");
        // An empty value fails the script's -n test, so tokens.json is not written and there is no
        // palette.
        qputenv("PALETTE", palette ? "1" : "");
        useAgent(kProtoAgent);
        // The kind "web" matches the script's component, so a second agent run follows for the
        // prototype. The script tells that run by the component heading in the task file and then
        // writes the prototype instead of the documents.
        service->answer("GET", "/api/projects/p1/code-docs/task", 200,
                        QJsonObject{{"prompt", "Разбери код."},
                                    {"ui_kinds", QJsonArray{"web"}},
                                    {"prototype", QJsonObject{{"prompt", "Собери мокап."}}}});
        CodeDocsRun *run = CodeDocsRuns::of("p1");
        awaitTask(run->start(code, QString()), 60000);
        // Cleared before the first check, because a failed check returns at once and would leave
        // the variables set for later tests.
        qunsetenv("PROTO");
        qunsetenv("PALETTE");
        QCOMPARE(run->stage(), CodeDocsStage::review);
        QCOMPARE(run->result()->prototypes.size(), 1);
        auto opened = open(QString());
        CodeDocsWizard *d = opened->dialog;
        QVERIFY(d);
        QPushButton *save = button(d, "code-docs.save");
        auto *proto = d->findChild<QCheckBox *>("code-docs.prototype.0");
        auto *design = d->findChild<QCheckBox *>("code-docs.design");
        QVERIFY(proto->isChecked());
        // Without a palette there is no design to save: the tile is disabled, unticked, and its
        // subtitle says so.
        QCOMPARE(design->isEnabled(), palette);
        QCOMPARE(design->isChecked(), palette);
        QCOMPARE(label(d, "code-docs.design.subtitle").startsWith("агент не снял палитру"), !palette);
        // brd, components, the prototype, and the design with a palette.
        const int all = palette ? 4 : 3;
        QCOMPARE(save->text(), QString("Записать отмеченное (%1)").arg(all));
        QPushButton *screens = button(d, "code-docs.prototype.screens.0");
        QCOMPARE(screens->text(), QString("Какие экраны"));
        QTest::mouseClick(screens, Qt::LeftButton);
        QCOMPARE(screens->text(), QString("Скрыть экраны"));
        QStringList shown;
        // Hidden labels are left out, so finding the screen names below proves that the list
        // really opened.
        for (QLabel *l : d->findChild<QWidget *>("code-docs.prototype.tile.0")->findChildren<QLabel *>())
            if (l->isVisibleTo(d))
                shown << l->text();
        QVERIFY(shown.contains("Главная · Корзина"));
        QVERIFY(shown.contains("Прототип «site» — экранов: 2, утверждённым"));

        // Unticking the only prototype takes the design with it; ticking it again brings the design back.
        QTest::mouseClick(proto, Qt::LeftButton);
        QVERIFY(!design->isEnabled());
        QVERIFY(!design->isChecked());
        // Both rows end at 2, the BRD and the components: 4 loses the prototype and the design, 3
        // loses only the prototype.
        QCOMPARE(save->text(), QString("Записать отмеченное (2)"));
        QTest::mouseClick(proto, Qt::LeftButton);
        // The design returns only if there was a palette; ticking the prototype must not enable it
        // otherwise.
        QCOMPARE(design->isChecked(), palette);
        QCOMPARE(save->text(), QString("Записать отмеченное (%1)").arg(all));
        if (palette)
            saveScreenshot(d->grab().toImage(), "code-docs-review-prototype");
        d->close();
        QVERIFY(spinUntil([&] { return opened->ended; }));
    }

    void failedIntroAndCancel()
    {
        // The run fails on this answer, so no agent is set up for the test.
        service->answer("GET", "/api/projects/p1/code-docs/task", 500, QJsonObject{{"detail", "Сервис занят"}});
        auto opened = open(code);
        CodeDocsWizard *d = opened->dialog;
        QVERIFY(d);
        QTest::mouseClick(button(d, "code-docs.start"), Qt::LeftButton);
        CodeDocsRun *run = CodeDocsRuns::of("p1");
        QVERIFY(spinUntil([&] { return run->stage() == CodeDocsStage::failed; }, 30000));
        // A failure brings the intro back with the folder kept, so Start is enabled and now offers
        // a retry.
        QCOMPARE(shownButtons(d), QString("cancel,start"));
        QCOMPARE(button(d, "code-docs.start")->text(), QString("Разобрать заново"));
        auto *error = d->findChild<QLabel *>("code-docs.error");
        QVERIFY(error->isVisibleTo(d));
        QVERIFY(error->text().contains("Сервис занят"));
        // The text comes from the service, so it has to be shown literally and not read as rich
        // text.
        QCOMPARE(error->textFormat(), Qt::PlainText);
        QVERIFY(d->findChild<QListView *>("code-docs.intro.log")->isVisibleTo(d));
        saveScreenshot(d->grab().toImage(), "code-docs-failed");
        QTest::mouseClick(button(d, "code-docs.cancel"), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return opened->ended; }));
        QVERIFY(!opened->next);
        // Cancelling from the failed intro also clears the failure, where "later" in the review
        // keeps its result.
        QCOMPARE(run->stage(), CodeDocsStage::idle);
    }

    void bannerReopensThroughPort()
    {
        service->answer("GET", "/api/projects/p1/code-docs/task", 500, QJsonObject{{"detail", "Сервис занят"}});
        // The callback below captures this by reference, so it is declared ahead of the banner and
        // filled only when the banner is pressed.
        std::shared_ptr<Opened> reopened;
        QWidget *banner = Ports::get<CodeDocsViews>()->codeDocsBanner(
            "p1", [&] { reopened = open(QString()); }, host.get());
        QVERIFY(banner);
        banner->resize(560, 80);
        // Visibility is asked relative to host, which leaves out whether host itself is on screen.
        QVERIFY(!banner->isVisibleTo(host.get()));
        CodeDocsRun *run = CodeDocsRuns::of("p1");
        awaitTask(run->start(code, QString()), 30000);
        QCOMPARE(run->stage(), CodeDocsStage::failed);
        QVERIFY(banner->isVisibleTo(host.get()));
        QTest::mouseClick(banner, Qt::LeftButton, {}, QPoint(20, 20));
        QVERIFY(reopened && reopened->dialog);
        // The failed run's folder, its error and the retry.
        QCOMPARE(reopened->dialog->state()->folder(), code);
        QCOMPARE(button(reopened->dialog, "code-docs.start")->text(), QString("Разобрать заново"));
        QTest::mouseClick(button(reopened->dialog, "code-docs.cancel"), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return reopened->ended; }));
        // Cancelling returns the run to idle, and the banner, which follows the same run, hides
        // again.
        QVERIFY(!banner->isVisibleTo(host.get()));
    }

    void doneAndNextSteps_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("next");
        // The lists are uneven on purpose of coverage: "bad" is not an object and "other" is not a
        // known document type. The valid entries must still be listed, and the unknown type
        // appears under its raw name.
        const QJsonObject full{{"created",
                                QJsonArray{QJsonObject{{"title", "Функциональные требования"}, {"type", "frs"}},
                                           QJsonObject{{"title", "Экраны"}, {"type", "screens"}}, "bad"}},
                               {"skipped", QJsonArray{"brd", "other"}},
                               {"questions", 2},
                               {"idea", true}};
        QTest::newRow("interview") << full << "code-docs.interview"
                                   << "interview";
        QTest::newRow("prototype by screens") << full << "code-docs.prototype"
                                              << "prototype";
        // Nothing was created, so the view offers only the plain finish and no next step.
        QTest::newRow("done") << QJsonObject{{"created", QJsonArray{}}} << "code-docs.done"
                              << "";
    }
    void doneAndNextSteps()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, press);
        QFETCH(QString, next);
        reviewAgent();
        // No "existing" list here, so everything that reviewAgent writes starts out ticked and can
        // be saved.
        service->answer("GET", "/api/projects/p1/code-docs/task", 200, QJsonObject{{"prompt", "Разбери."}});
        service->answer("POST", "/api/projects/p1/code-docs", 200, answer);
        CodeDocsRun *run = CodeDocsRuns::of("p1");
        awaitTask(run->start(code, QString()), 60000);
        auto opened = open(QString());
        CodeDocsWizard *d = opened->dialog;
        QVERIFY(d);
        QTest::mouseClick(button(d, "code-docs.save"), Qt::LeftButton);
        // "done" alone appears only after the service has answered the save request.
        QVERIFY(spinUntil([&] { return shownButtons(d) == "done"; }, 30000));
        QStringList lines;
        for (QLabel *l : d->findChild<QWidget *>("code-docs.done.list")->findChildren<QLabel *>())
            if (l->isVisibleTo(d) && !l->text().isEmpty())
                lines << l->text();
        QVERIFY(lines.contains("✅ Записано в проект"));
        // An empty next marks the row whose answer created nothing, so this also chooses which
        // lines and buttons to expect.
        if (!next.isEmpty()) {
            QVERIFY(lines.contains("• Функциональные требования — черновиком"));
            QVERIFY(lines.contains("• Идея проекта — нулевым документом"));
            QVERIFY(lines.contains("• Вопросов заказчику в интервью: 2"));
            QVERIFY(lines.contains("Не записали — уже есть в проекте: Бизнес-требования (BRD), other"));
            // The answer's created list includes the screens document, and the button offers to
            // build from it.
            QCOMPARE(button(d, "code-docs.prototype")->text(), QString("Собрать прототип по экранам"));
            saveScreenshot(d->grab().toImage(), "code-docs-done");
        } else {
            // These buttons must not exist at all, not merely be hidden.
            QVERIFY(!button(d, "code-docs.interview"));
            QVERIFY(!button(d, "code-docs.prototype"));
        }
        QTest::mouseClick(button(d, press), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return opened->ended; }));
        // A missing value and an empty string count as the same here: no next step.
        QCOMPARE(opened->next.value_or(QString()), next);
        // Once saved, the run is idle again whichever button ends the dialog.
        QCOMPARE(run->stage(), CodeDocsStage::idle);
    }
};

// Sets the screen that fitsTheScreen measures against, so another size changes what that check
// demands.
NOLVA_TEST_MAIN_ON_SCREEN(TestCodeDocsWizard, 1000, 700)
#include "tst_code_docs_wizard.moc"
