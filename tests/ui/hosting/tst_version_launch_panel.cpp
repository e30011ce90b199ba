// test-kind: widget
// The launch panel of a version and the product run panel inside it, opened
// through the hosting views as the express tab opens them, over real runs of
// a project folder: states drawn, a real component started and stopped, a
// real listener holding the port, devices and emulators of scripted tools.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/child_process.h"
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/local_runs/express_run.h"
#include "services/local_runs/run_devices.h"
#include "services/local_runs/version_launch.h"
#include "services/local_runs/version_runs.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/docker_stand_in.h"
#include "support/file_tree.h"
#include "support/free_port.h"
#include "support/git_fixture.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/test_settings.h"
#include "ui/hosting/hosting_area.h"
#include "ui/hosting/product_run_panel.h"
#include "ui/hosting/version_launch_panel.h"
#include "ui/ports/hosting_views.h"

#include <memory>

namespace {

// The macro is a string literal, so the compiler joins it with "/http-app" into one path.
const QString httpApp = QStringLiteral(NOLVA_TEST_BIN_DIR "/http-app");

// Searches the whole tree under root and finds hidden labels too. It gives null when no label has
// the name, and the tests use the result directly, so they call it where the label must exist.
QLabel *labelNamed(QWidget *root, const QString &name)
{
    return root->findChild<QLabel *>(name);
}

// Asks whether the widget would be visible if root were, so the answer depends on the hidden flags
// between the two and not on the window itself. A missing widget counts as not shown: false covers
// both "hidden" and "never made".
bool shown(QWidget *root, const QString &name)
{
    QWidget *w = root->findChild<QWidget *>(name);
    return w && w->isVisibleTo(root);
}

} // namespace

// Each test gets its own temporary project folder, settings, git setup and tools directory from
// init. The usual path is to write run.json, open the panel in a bare window, wait until its
// session has an ExpressRun, then either set states on that run or click the real buttons. Checks
// compare the run's state with widgets found by object name, so those names are part of what is
// tested. Waiting is done by spinning the event loop, since processes and coroutines report back
// through it.
class TestVersionLaunchPanel : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<git_fixture::IsolatedGit> _git;
    QString _tools;
    // The value prependPath returned in init; cleanup writes it back, so one test's tools do not
    // leak into the next.
    QByteArray _oldPath;
    Project _project;

    // The same path is stored in the settings under "sync_dir_p-run", which ties the project to
    // this folder. Changing one without the other would leave run.json where the project does not
    // point.
    QString folder() const { return _root->path() + "/shop"; }
    // The tests call this before openPanel, so the components are on disk when the run is bound.
    void writeRun(const QByteArray &runJson) { file_tree::write(folder() + "/.nolva/express/run.json", runJson); }

    // The panel as the express tab asks for it, shown in a window.
    std::unique_ptr<QWidget> openPanel(std::function<QString(const QList<RunPanelComponent> &)> hint = {},
                                       std::function<QCoro::Task<QString>(QString)> movePort = {})
    {
        // The views are taken from the port registry, as HostingArea::install is called in init.
        // With nothing registered the caller gets an empty pointer and no window.
        HostingViews *views = Ports::get<HostingViews>();
        if (!views)
            return {};
        auto window = std::make_unique<QWidget>();
        window->resize(700, 600);
        VersionRunPanelSpec spec;
        spec.project = _project;
        spec.versionLabel = QStringLiteral("v3");
        spec.workingFolder = true;
        spec.startTitle = QStringLiteral("Запустить всё");
        // Both callbacks are optional: an empty one goes into the spec as it is, and only the
        // tests about hints or moving a port pass their own.
        spec.hint = std::move(hint);
        spec.movePort = std::move(movePort);
        QWidget *panel = views->versionRunPanel(spec, window.get());
        // The window has no layout, so nothing else would give the panel the window's size of 700
        // by 600.
        panel->setGeometry(0, 0, 700, 600);
        window->show();
        return window;
    }
    // The session and its run may be attached only after the panel is open, so this spins for up
    // to 10 seconds. It gives null when there is no panel or the time runs out. The pointer
    // belongs to the session's side, and the tests never delete it.
    ExpressRun *boundRun(QWidget *window)
    {
        auto *panel = window->findChild<VersionLaunchPanel *>();
        if (!panel || !spinUntil([panel] { return panel->session() && panel->session()->run(); }, 10000))
            return nullptr;
        return panel->session()->run();
    }
    // Finds the button even while it is hidden, which lets the tests check that it is hidden.
    QPushButton *startButton(QWidget *window) { return window->findChild<QPushButton *>("run.start-all"); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        QDir().mkpath(folder());
        _tools = _root->path() + "/tools";
        QDir().mkpath(_tools);
        docker_stand_in::scriptedDocker(_tools);
        // The scripted tools come first in PATH, so a lookup by name finds them before programs
        // installed on the machine. Tests that need flutter, adb or emulator add scripts to the
        // same directory later.
        _oldPath = docker_stand_in::prependPath(_tools);
        _project = Project{};
        _project.id = "p-run";
        _project.slug = "shop";
        // The settings need the folder and tool paths, so they are made after both. The project id
        // is part of the key, so _project has to be filled before this line as well.
        _settings = std::make_unique<TempSettings>(
            QVariantMap{{"docker_path", _tools + "/docker"}, {"sync_dir_" + _project.id, folder()}});
        _git = std::make_unique<git_fixture::IsolatedGit>();
        HostingArea::install();
    }
    void cleanup()
    {
        // State is reset while the folder, settings and PATH of the test still exist; only then
        // are they taken away.
        TestResets::resetAll();
        Ports::remove<HostingViews>();
        _git.reset();
        _settings.reset();
        qputenv("PATH", _oldPath);
        // Deleting the QTemporaryDir removes the project folder and the tools with it, so it comes
        // last, after PATH has stopped naming the tools.
        _root.reset();
    }

    // What the controls say for the states of three runnable components
    // and a library.
    void statesDrawn_data()
    {
        // The states stand for api, app and worker in that order, and "" leaves that component's
        // state untouched. An empty start, end or count means that the widget must be hidden.
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<QString>("start"); // "" hidden
        QTest::addColumn<QString>("end");   // "all", "devices" or ""
        QTest::addColumn<QString>("count");
        QTest::addColumn<bool>("stop");
        QTest::newRow("idle") << QStringList{"", "", ""} << "Запустить всё"
                              << ""
                              << "" << false;
        // Two running components of three: the start button stays for the third, the count appears
        // and stopping is offered.
        QTest::newRow("two of three") << QStringList{"running", "running", "stopped"} << "Запустить всё"
                                      << ""
                                      << "Работает компонентов: 2 из 3" << true;
        // With 3 of 3 running the count is hidden, because the "all" label takes its place.
        QTest::newRow("all") << QStringList{"running", "running", "running"} << ""
                             << "all"
                             << "" << true;
        // A component waiting for a device is not counted as running, so the count is 2 of 3. The
        // start button is hidden all the same, since the only one left needs a choice and not a
        // start.
        QTest::newRow("only devices left") << QStringList{"running", "needs_device", "running"} << ""
                                           << "devices"
                                           << "Работает компонентов: 2 из 3" << true;
        // One failed component is enough to turn the start text into a retry, though the third has
        // not been started at all.
        QTest::newRow("failed") << QStringList{"running", "failed", ""} << "Повторить запуск"
                                << ""
                                << "Работает компонентов: 1 из 3" << true;
        // A starting component can be stopped too.
        QTest::newRow("starting") << QStringList{"starting", "", ""} << "Запуск выполняется…"
                                  << ""
                                  << "" << true;
    }
    // No process is started here: the states are put straight into the run, and the controls are
    // read right after.
    void statesDrawn()
    {
        QFETCH(QStringList, states);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, count);
        QFETCH(bool, stop);
        writeRun(R"([{"name":"api","kind":"command","run":"true","port":1},
                     {"name":"app","kind":"flutter","cwd":"app"},
                     {"name":"worker","kind":"command","run":"true"},
                     {"name":"shared","kind":"library"}])");
        // Counts the calls of the hint callback, which captures it by reference; it is declared
        // before the window, so it outlives the panel that holds the callback.
        int hintCalls = 0;
        auto window = openPanel([&hintCalls](const QList<RunPanelComponent> &components) {
            ++hintCalls;
            return QStringLiteral("Компонентов в подсказке: %1").arg(components.size());
        });
        QVERIFY(window);
        ExpressRun *run = boundRun(window.get());
        QVERIFY(run);
        // The run may be bound before its components are read, so this waits for them. All four
        // are in the run, the library included; the panel shows three.
        QTRY_COMPARE(run->components().size(), 4);
        const QStringList names{"api", "app", "worker"};
        for (int i = 0; i < names.size(); ++i)
            if (!states[i].isEmpty())
                run->setState(names[i], states[i]);
        QPushButton *button = startButton(window.get());
        // There is no wait between setState and these checks, so the panel has to redraw within
        // the call. Making the redraw delayed would break this test.
        QCOMPARE(button->isVisibleTo(window.get()), !start.isEmpty());
        if (!start.isEmpty())
            QCOMPARE(button->text(), start);
        QCOMPARE(shown(window.get(), "run.all-running"), end == "all");
        QCOMPARE(shown(window.get(), "run.devices-left"), end == "devices");
        // A hidden count is read as an empty string, so one comparison covers both the text and
        // the visibility.
        QCOMPARE(shown(window.get(), "run.count") ? labelNamed(window.get(), "run.count")->text() : QString(), count);
        QCOMPARE(shown(window.get(), "run.stop-all"), stop);
        // A row for each runnable component, none for the library.
        QVERIFY(window->findChild<QWidget *>("run.component.api"));
        QVERIFY(!window->findChild<QWidget *>("run.component.shared"));
        // The callback is given the runnable components only: 3 of the 4 in run.json, without
        // "shared".
        QCOMPARE(labelNamed(window.get(), "run.hint")->text(), QStringLiteral("Компонентов в подсказке: 3"));
        QVERIFY(hintCalls > 0);
    }

    // A target that cannot start: the start button off, the reason under it.
    void nothingToStart()
    {
        // The panel is built directly on a session and not through openPanel, so no run.json is
        // needed. The default target names nothing to launch, which is the case under test.
        auto *session = VersionRuns::session(_project, "v7");
        VersionLaunchPanel panel(session, VersionLaunchTarget{}, QStringLiteral("Запустить версию на этом компьютере"));
        panel.show();
        QPushButton *button = panel.findChild<QPushButton *>("run.start-all");
        QCOMPARE(button->text(), QStringLiteral("Запустить версию на этом компьютере"));
        QVERIFY(!button->isEnabled());
        QCOMPARE(labelNamed(&panel, "run.cannot-start")->text(),
                 QStringLiteral("Для локального запуска нужен сохранённый коммит или метка версии."));
    }

    // A real program started from the panel: "Всё запущено", its address
    // linked and copied; "Остановить всё" ends it.
    void realComponentStartedAndStopped()
    {
        const int port = freePort();
        // The two-string arg fills both markers in one pass, so a "%2" inside the path would not
        // be replaced. Port 40123 gives "--port 40123" in the command and 40123 as the declared
        // port. The single quotes keep a path with spaces whole, and exec lets the program take
        // the shell's place, leaving no shell between it and the run.
        writeRun(QStringLiteral(R"([{"name":"web","kind":"command","run":"exec '%1' --port %2","port":%2}])")
                     .arg(httpApp, QString::number(port))
                     .toUtf8());
        auto window = openPanel();
        ExpressRun *run = boundRun(window.get());
        QVERIFY(run);
        QPushButton *button = startButton(window.get());
        // The button is enabled only after the panel knows that there is something to start; a
        // click on a disabled button would do nothing.
        QTRY_VERIFY(button->isEnabled());
        button->click();
        QVERIFY(spinUntil([&] { return shown(window.get(), "run.all-running"); }, 60000));
        QCOMPARE(labelNamed(window.get(), "run.all-running")->text(), QStringLiteral("Всё запущено"));
        QWidget *row = window->findChild<QWidget *>("run.component.web");
        QCOMPARE(row->findChild<QLabel *>("run.title")->text(), QStringLiteral("web · открыто"));
        auto *link = row->findChild<QPushButton *>("run.open");
        QVERIFY(link->isVisibleTo(window.get()));
        QCOMPARE(link->text(), QStringLiteral("http://127.0.0.1:%1").arg(port));
        row->findChild<QAbstractButton *>("run.copy")->click();
        QCOMPARE(QApplication::clipboard()->text(), link->text());
        QCOMPARE(labelNamed(window.get(), "run.panel.note")->text(), QStringLiteral("Ссылка скопирована"));

        auto *stop = window->findChild<QPushButton *>("run.stop-all");
        QVERIFY(stop->isEnabled());
        stop->click();
        // Waits for both sides, as the run may have stopped before the panel has drawn it, or the
        // other way round.
        QVERIFY(spinUntil([&] { return !run->running() && !shown(window.get(), "run.stop-all"); }, 60000));
        QVERIFY(button->isVisibleTo(window.get()));
        QCOMPARE(button->text(), QStringLiteral("Запустить всё"));
        // The link is the pointer taken while the program ran, so the panel has to hide that
        // widget on stop, not delete it.
        QVERIFY(!link->isVisibleTo(window.get()));
    }

    // The port card of each holder kind, with and without a way to move.
    void portCards_data()
    {
        // The kind travels through the data table as an int and is cast back to HolderKind in the
        // test.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("canMove");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("buttons");
        const QString other = "run.port.other";
        // A service of the same project gets no button for moving to another port, even though
        // moving is possible in this row.
        QTest::newRow("same project") << int(HolderKind::sameProject) << true << "Этот сервис уже работает"
                                      << QStringList{"run.port.use-running", "run.port.restart"};
        QTest::newRow("docker, versions")
            << int(HolderKind::docker) << false << "Порт 5432 занят другим проектом" << QStringList{"run.port.free"};
        // The same holder as in the row above with canMove turned on: the title stays and one
        // button is added.
        QTest::newRow("docker, express") << int(HolderKind::docker) << true << "Порт 5432 занят другим проектом"
                                         << QStringList{"run.port.free", other};
        QTest::newRow("process") << int(HolderKind::process) << true << "Порт 5432 занят программой «postgres»"
                                 << QStringList{"run.port.close-program", other};
        // Without a way to move, a reserved port leaves nothing to offer, so the button list is
        // empty.
        QTest::newRow("reserved, versions")
            << int(HolderKind::windowsReserved) << false << "Порт 5432 зарезервирован Windows" << QStringList{};
        QTest::newRow("unknown, versions") << int(HolderKind::unknown) << false << "Порт 5432 занят" << QStringList{};
        QTest::newRow("unknown, express")
            << int(HolderKind::unknown) << true << "Порт 5432 занят" << QStringList{other};
    }
    void portCards()
    {
        QFETCH(int, kind);
        QFETCH(bool, canMove);
        QFETCH(QString, title);
        QFETCH(QStringList, buttons);
        // The fields for all kinds are filled in at once, so the form must choose by kind: a
        // docker holder is not titled with "postgres", though the command is set.
        PortHolder holder;
        holder.port = 5432;
        holder.kind = HolderKind(kind);
        holder.command = "postgres";
        holder.pid = 77;
        holder.containerNames = {"a-db-1", "a-cache-1"};
        // The form is worked out from the holder and the flag alone, so no panel or run is needed.
        const ProductRunPanel::PortCardForm form = ProductRunPanel::portCardForm(holder, canMove);
        QCOMPARE(form.title, title);
        QCOMPARE(form.buttons, buttons);
        if (holder.kind == HolderKind::docker)
            QVERIFY2(form.text.contains("(«a-db-1, a-cache-1»)"), qPrintable(form.text));
    }

    // A real listener holds the port: the card names it; closing it asks
    // first ("Отмена" keeps it), then ends it and our component starts;
    // the move callback's refusal shows in the red banner.
    void heldPortClosedAfterConfirmation()
    {
        const int port = freePort();
        ProcessSpec spec;
        spec.program = httpApp;
        spec.arguments = {"--port", QString::number(port)};
        spec.environment = ChildProcess::ownEnvironment();
        ChildProcess *holder = awaitTask(ChildProcess::start(spec, this));
        // A started process may not be listening yet. Without this wait our own component could
        // take the port first and there would be no holder to find.
        QVERIFY(spinUntil(
            [port] { return awaitTask(ExpressRun::respondsAt(QStringLiteral("http://127.0.0.1:%1").arg(port))); },
            30000));
        writeRun(QStringLiteral(R"([{"name":"web","kind":"command","run":"exec '%1' --port %2","port":%2}])")
                     .arg(httpApp, QString::number(port))
                     .toUtf8());
        // The callback records each name it is asked to move and then refuses; the text it returns
        // is what the banner must show.
        QStringList moved;
        auto window = openPanel({}, [&moved](QString name) -> QCoro::Task<QString> {
            moved << name;
            co_return QStringLiteral("План ещё не утверждён.");
        });
        ExpressRun *run = boundRun(window.get());
        QTRY_VERIFY(startButton(window.get())->isEnabled());
        startButton(window.get())->click();
        // The holder is found while the start attempt is under way, so the run is asked first and
        // the drawn card is waited for after it.
        QVERIFY(spinUntil([run] { return run->holder("web").has_value(); }, 60000));
        QWidget *row = window->findChild<QWidget *>("run.component.web");
        QVERIFY(spinUntil([row] { return row->findChild<QLabel *>("run.port.title"); }, 10000));
        QVERIFY(row->findChild<QLabel *>("run.port.title")
                    ->text()
                    .startsWith(QStringLiteral("Порт %1 занят программой «").arg(port)));
        // The run ends its attempt after it names the holder.
        QTRY_COMPARE_WITH_TIMEOUT(startButton(window.get())->text(), QStringLiteral("Повторить запуск"), 10000);

        row->findChild<QPushButton *>("run.port.other")->click();
        QVERIFY(spinUntil([&] { return shown(window.get(), "run.panel.error"); }, 10000));
        QCOMPARE(labelNamed(window.get(), "run.panel.error")->text(), QStringLiteral("План ещё не утверждён."));
        // Exactly one call, with the component's name, for one click.
        QCOMPARE(moved, QStringList{"web"});

        // The spy is set before the first click, so it would also catch the program being ended in
        // spite of the cancel. Its count runs across both questions.
        QSignalSpy ended(holder, &ChildProcess::finished);
        row->findChild<QPushButton *>("run.port.close-program")->click();
        QVERIFY(answerDialog("close-program", "close-program.cancel"));
        QVERIFY(run->holder("web").has_value());
        QCOMPARE(ended.count(), 0);

        // The row is looked up again, so the second question does not depend on the pointer taken
        // before the first.
        row = window->findChild<QWidget *>("run.component.web");
        row->findChild<QPushButton *>("run.port.close-program")->click();
        // The run changes while the question is open: the card stays, the answer counts.
        QVERIFY(openDialog("close-program"));
        QPushButton *closeButton = row->findChild<QPushButton *>("run.port.close-program");
        run->setNote("web", "порт занят");
        // The same pointer means the card was not rebuilt when the note changed. A rebuilt card
        // would delete the button whose question is still open.
        QCOMPARE(row->findChild<QPushButton *>("run.port.close-program"), closeButton);
        QCOMPARE(row->findChild<QLabel *>("run.note")->text(), QStringLiteral("порт занят"));
        QVERIFY(answerDialog("close-program", "close-program.confirm"));
        // The program may end while the dialog is being answered. wait() returns true only for a
        // signal that comes after it is called, so the count is checked first.
        QVERIFY(ended.count() == 1 || ended.wait(20000));
        // The start button is not clicked again: freeing the port has to lead to the component's
        // start by itself.
        QVERIFY(spinUntil([run] { return run->state("web") == QLatin1String("running"); }, 60000));
        QVERIFY(spinUntil([&] { return shown(window.get(), "run.all-running"); }, 10000));
        // The component is a real process on a real port, so the test waits for it to stop before
        // cleanup removes its folder.
        awaitTask(run->stopAll(), 60000);
    }

    // An app waiting for a device: the picker's texts, "Отмена" stops it.
    void deviceChoice_data()
    {
        QTest::addColumn<bool>("android");
        QTest::addColumn<QString>("text");
        QTest::newRow("android") << true << "Приложению для Android нужен телефон или эмулятор";
        QTest::newRow("other") << false << "Не нашлось, где запустить приложение.";
    }
    void deviceChoice()
    {
        QFETCH(bool, android);
        QFETCH(QString, text);
        // A scripted flutter with no devices and no emulators.
        docker_stand_in::scriptTool(_tools, "flutter",
                                    "if [ \"$1\" = devices ]; then echo '[]'; exit 0; fi\n"
                                    "if [ \"$1\" = emulators ]; then echo '0 available emulators'; exit 0; fi\nexit 1");
        docker_stand_in::scriptTool(_tools, "emulator", "exit 0");
        docker_stand_in::scriptTool(_tools, "adb", "exit 0");
        if (android)
            QDir().mkpath(folder() + "/app/android");
        // Both rows have the lib folder; only the first has app/android, and that difference alone
        // decides which text is expected.
        QDir().mkpath(folder() + "/app/lib");
        writeRun(R"([{"name":"app","kind":"flutter","cwd":"app"}])");
        auto window = openPanel();
        ExpressRun *run = boundRun(window.get());
        QTRY_COMPARE(run->components().size(), 1);
        // Launches through the run and not the button. Waiting for the task matters, because the
        // state is compared straight after it; the scripted empty device list leads to
        // "needs_device".
        awaitTask(run->launch(*run->byName("app")), 60000);
        QCOMPARE(run->state("app"), QStringLiteral("needs_device"));
        QWidget *row = window->findChild<QWidget *>("run.component.app");
        QCOMPARE(row->findChild<QLabel *>("run.title")->text(), QStringLiteral("app · выберите, где запустить"));
        QVERIFY(shown(window.get(), "run.devices-left"));
        QLabel *picker = nullptr;
        QVERIFY(spinUntil([&] { return (picker = row->findChild<QLabel *>("run.devices.text")); }, 10000));
        QVERIFY2(picker->text().startsWith(text), qPrintable(picker->text()));
        // For an Android app the emulators are read as well, and the scripted empty list ends in
        // the "none" label. For other apps the reading must not even have begun.
        if (android)
            QVERIFY(spinUntil([row] { return row->findChild<QLabel *>("run.emulators.none"); }, 30000));
        else
            QVERIFY(!row->findChild<QWidget *>("run.emulators.reading"));
        // No program is running yet, but stopping must still end the wait for a device.
        row->findChild<QPushButton *>("run.stop")->click();
        QVERIFY(spinUntil([run] { return run->state("app") != QLatin1String("needs_device"); }, 30000));
    }

    // An emulator that never shows up: after the run's two minutes on the
    // clock the red banner says so and the buttons come back.
    void emulatorThatNeverComesUp()
    {
        // The branch with --launch has to come before the plain "emulators" one, which would match
        // it too. The launch succeeds while the device list stays empty, so the emulator never
        // appears.
        docker_stand_in::scriptTool(
            _tools, "flutter",
            "if [ \"$1\" = devices ]; then echo '[]'; exit 0; fi\n"
            "if [ \"$1\" = emulators ] && [ \"$2\" = --launch ]; then exit 0; fi\n"
            "if [ \"$1\" = emulators ]; then echo 'Pixel_7 • Pixel 7 • Google • android'; exit 0; "
            "fi\nexit 1");
        docker_stand_in::scriptTool(_tools, "adb", "exit 0");
        QDir().mkpath(folder() + "/app/android");
        writeRun(R"([{"name":"app","kind":"flutter","cwd":"app"}])");
        // Created before the panel, so the clock is in place before the run begins any wait.
        ManualClock clock;
        auto window = openPanel();
        ExpressRun *run = boundRun(window.get());
        QTRY_COMPARE(run->components().size(), 1);
        awaitTask(run->launch(*run->byName("app")), 60000);
        QWidget *row = window->findChild<QWidget *>("run.component.app");
        QPushButton *emulator = nullptr;
        QVERIFY(spinUntil([&] { return (emulator = row->findChild<QPushButton *>("run.emulator")); }, 30000));
        // The scripted line gives "Pixel_7" first and "Pixel 7" second; the button shows the
        // second, the readable name.
        QCOMPARE(emulator->text().trimmed(), QStringLiteral("Запустить эмулятор «Pixel 7»"));
        emulator->click();
        auto *panel = window->findChild<ProductRunPanel *>();
        QCOMPARE(panel->busyKey(), QStringLiteral("emulator"));
        QVERIFY(!emulator->isEnabled());
        // While the emulator is starting only its own button is held back; the component can still
        // be restarted.
        QVERIFY(row->findChild<QPushButton *>("run.restart")->isEnabled());
        const auto before = clock.steady();
        QVERIFY(spinUntil(
            [&] {
                // A negative due means that nothing is waiting on the clock. Only waits up to
                // launchPause are jumped over; a longer one is left alone, and the loop keeps
                // spinning while real processes answer.
                const auto due = clock.nextDue();
                if (due.count() >= 0 && due <= RunDevices::launchPause)
                    clock.advance(due);
                return !panel->error().isEmpty();
            },
            240000));
        QCOMPARE(panel->error(),
                 QStringLiteral("Эмулятор «Pixel 7» не появился за две минуты — попробуйте ещё раз или "
                                "запустите его из Android Studio"));
        // Shows that the error came from the time limit and not from an early failure. The bound
        // is 5 seconds under the full 120, which leaves room for the last step.
        QVERIFY(clock.steady() - before >= std::chrono::seconds(115));
        QVERIFY(shown(window.get(), "run.panel.error"));
        QVERIFY(panel->busyKey().isEmpty());
        // The button is looked up again, as the row may have been redrawn since the click.
        QVERIFY(row->findChild<QPushButton *>("run.emulator")->isEnabled());
    }
};

QTEST_MAIN(TestVersionLaunchPanel)
#include "tst_version_launch_panel.moc"
