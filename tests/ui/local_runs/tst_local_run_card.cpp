// The local run card offscreen: its rows from a real environment record,
// the running states asked of a scripted docker, stop, open, the wizard
// on a first start (with the PUT on the loopback stand-in service), the
// process console running the real start script, and «Старт всё».
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/child_process.h"
#include "core/test_resets.h"
#include "services/process_console/console_process.h"
#include "support/await.h"
#include "support/docker_stand_in.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/link_text.h"
#include "ui/local_env/process_console.h"
#include "ui/local_runs/local_run_card.h"
#include "ui/local_runs/local_run_wizard.h"

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Looks once and does not wait, so callers put it inside spinUntil() when the window is still to
// come. Hidden windows are skipped, which lets a null result also serve as "the dialog has
// closed".
template<typename T>
T *topLevel()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible())
            return t;
    return nullptr;
}

// Leaves "kind" out when it is empty, so the record looks like one where the field was not given.
QJsonObject component(const QString &name, const QString &path, const QString &kind = {})
{
    QJsonObject o{{"name", name}, {"path", path}};
    if (!kind.isEmpty())
        o.insert("kind", kind);
    return o;
}

} // namespace

class TestLocalRunCard : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    QString _tools;
    // PATH as it was before the tools folder was put in front; cleanup() writes it back.
    QByteArray _oldPath;
    Project _project;
    // Addresses that would have gone to the browser; the opener set in init() collects them here
    // instead.
    QList<QUrl> _opened;
    // Counts the reload requests of the card. The callback only counts and gives the card no new
    // record, so what runs after a save can't come from a reload.
    int _reloads = 0;

    QString folder() const { return _root->path() + "/project"; }

    // An empty dir means the project folder of this test. The card is shown and waited for because
    // its rows are checked right after, and they depend on the first answer from docker. The
    // reload callback holds this fixture, so a card must not outlive it.
    std::unique_ptr<LocalRunCard> card(const QJsonObject &environment, const QString &dir = {})
    {
        auto c = std::make_unique<LocalRunCard>(_project, dir.isEmpty() ? folder() : dir,
                                                RunEnvironment::fromJson(environment), [this]() -> QCoro::Task<void> {
                                                    ++_reloads;
                                                    co_return;
                                                });
        c->resize(720, 600);
        c->show();
        spinUntil([&c] { return c->statusKnown(); }, 60000);
        return c;
    }

    // Searches anew on each call, so a test holds no row pointer across an update of the card.
    // Gives null for an unknown component.
    QWidget *row(LocalRunCard *c, const QString &name)
    {
        for (QWidget *r : c->findChildren<QWidget *>("local-run.row"))
            if (r->property("component").toString() == name)
                return r;
        return nullptr;
    }
    // The object argument is the widget's name without its "local-run." prefix: "stop" finds
    // "local-run.stop" inside the row. Null if the row or the widget is missing.
    template<typename T>
    T *in(LocalRunCard *c, const QString &name, const QString &object)
    {
        QWidget *r = row(c, name);
        return r ? r->findChild<T *>("local-run." + object) : nullptr;
    }
    // Asks whether the widget would be visible if its window were, so the answer depends on the
    // hidden flags of the widget and its parents inside the window. A null widget counts as not
    // shown.
    bool shown(QWidget *w) { return w && w->isVisibleTo(w->window()); }

    // Closes the open console once its process ended.
    bool closeConsole(const QString &title)
    {
        ProcessConsole *console = nullptr;
        if (!spinUntil([&] { return (console = topLevel<ProcessConsole>()) != nullptr; }, 30000))
            return false;
        // A different title means that the steps came in another order, so the helper fails here
        // and logs the title it found.
        if (console->windowTitle() != title) {
            qWarning() << "console" << console->windowTitle();
            return false;
        }
        // Closing a console whose process still runs would interrupt it and count as a failed run,
        // so the end of the process is awaited before reject().
        if (!spinUntil([&] { return !console->process()->running(); }, 60000))
            return false;
        console->reject();
        return spinUntil([] { return topLevel<ProcessConsole>() == nullptr; });
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        QDir().mkpath(folder());
        _tools = _root->path() + "/tools";
        // ps answers the filtered name when "running" lists it; rm fails while
        // "rm-fails" exists.
        docker_stand_in::scriptTool(_tools, "docker",
                                    "d=$(dirname \"$0\")\n"
                                    "if [ \"$1\" = ps ]; then n=\"${3#name=^}\"; n=\"${n%\\$}\"; "
                                    "grep -qx \"$n\" \"$d/running\" 2>/dev/null && echo \"$n\"; exit 0; fi\n"
                                    "if [ \"$1\" = rm ] && [ -f \"$d/rm-fails\" ]; then "
                                    "echo '  Error: container is stuck  ' >&2; exit 1; fi\n"
                                    "exit 0");
        // From here on a lookup by name finds the scripted tools first, including a "which" that a
        // test adds to the folder later.
        _oldPath = docker_stand_in::prependPath(_tools);
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _settings = std::make_unique<TempSettings>(QVariantMap{
            {"server_url", _service->url().toString()}, {"token", "t"}, {"docker_path", _tools + "/docker"}});
        // Qt Test uses one object for all test functions and data rows, so fields left by the
        // previous one have to be set back by hand.
        _project = Project{};
        _project.id = "p1";
        _project.slug = "shop";
        _opened.clear();
        _reloads = 0;
        LinkText::setUrlOpener([this](const QUrl &url) { _opened << url; });
    }

    void cleanup()
    {
        // A test that failed midway can leave a wizard or console open, and topLevel() would find
        // it in the next test.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                delete w;
        // The opener captures this fixture, so it is taken out before the rest is torn down.
        LinkText::setUrlOpener({});
        _settings.reset();
        _service.reset();
        // PATH is put back before _root goes, as the tools folder in front of it is deleted with
        // that directory.
        qputenv("PATH", _oldPath);
        _root.reset();
    }

    void summary_data()
    {
        QTest::addColumn<QJsonObject>("recipe");
        QTest::addColumn<QString>("expected");
        QTest::newRow("compose") << QJsonObject{{"kind", "compose"},
                                                {"compose_file", "dev.yml"},
                                                {"url", "http://127.0.0.1:8000"}}
                                 << "Сервис: свой docker-compose · dev.yml · http://127.0.0.1:8000";
        // Context "." adds the note about building from the root. The next row has the component's
        // own folder "api" as context and gets no such note.
        QTest::newRow("dockerfile from the root")
            << QJsonObject{{"kind", "dockerfile"}, {"dockerfile", "api/Dockerfile"}, {"context", "."}}
            << "Сервис: Dockerfile · api/Dockerfile · сборка от корня";
        QTest::newRow("dockerfile in its folder")
            << QJsonObject{{"kind", "dockerfile"}, {"dockerfile", "Dockerfile"}, {"context", "api"}}
            << "Сервис: Dockerfile · Dockerfile";
        // Without a device the {device} placeholder turns into "?", while {backend} stays as
        // written because summary() is given only the recipe and has no address for it.
        QTest::newRow("flutter without device")
            << QJsonObject{{"kind", "flutter"}, {"run", "flutter run -d {device} --dart-define=B={backend}"}}
            << "Приложение Flutter · flutter run -d ? --dart-define=B={backend}";
        QTest::newRow("command without run") << QJsonObject{{"kind", "command"}} << "Своя команда · команда не задана";
        QTest::newRow("library") << QJsonObject{{"kind", "library"}} << "Библиотека — запуск не нужен";
        // A kind the card doesn't know is shown under its raw name, with its command, rather than
        // dropped.
        QTest::newRow("unknown kind") << QJsonObject{{"kind", "deno"}, {"run", "deno run x.ts"}}
                                      << "deno · deno run x.ts";
    }
    void summary()
    {
        QFETCH(QJsonObject, recipe);
        QFETCH(QString, expected);
        QCOMPARE(LocalRunCard::summary(RunPlan::fromJson(recipe)), expected);
    }

    void emptyRecord()
    {
        // "components" is a number here instead of a list. It reads as no components, so the card
        // shows its empty text and «Старт всё» has nothing to start.
        auto c = card(QJsonObject{{"components", 3}});
        QVERIFY(shown(c->findChild<QLabel *>("local-run.empty")));
        QVERIFY(!c->findChild<QPushButton *>("local-run.start-all")->isEnabled());
        QVERIFY(c->findChildren<QWidget *>("local-run.row").isEmpty());
    }

    // Rows of both lists, in order: a library without buttons, a stored
    // recipe of another system, a component not yet checked, a stored
    // recipe that does not read.
    void rows()
    {
        QDir().mkpath(folder() + "/lib");
        // The 7 in the list is not an object and gives no row. Components come first and platform
        // builds after them, so the expected order is lib, ios, tool, bad.
        const QJsonObject env{
            {"components", QJsonArray{component("lib", "lib", "library"), 7, component("ios", "ios")}},
            {"platform_builds", QJsonArray{component("tool", "tool"), component("bad", "bad")}},
            {"runs",
             QJsonObject{{"ios",
                          QJsonObject{{"kind", "ios"},
                                      {"run", "xcodebuild"},
                                      {"device", "iphone"},
                                      {"host_only", QJsonArray{"macos"}}}},
                         {"bad", QJsonObject{{"kind", "command"}, {"env", 5}}}}}};
        auto c = card(env);
        QStringList names;
        for (const LocalRunCard::Entry &e : c->entries())
            names << e.name;
        QCOMPARE(names, (QStringList{"lib", "ios", "tool", "bad"}));
        QCOMPARE(in<QLabel>(c.get(), "lib", "summary")->text(), QStringLiteral("Библиотека — запуск не нужен"));
        QCOMPARE(in<QLabel>(c.get(), "lib", "icon")->property("icon").toString(), QStringLiteral("extension"));
        // The buttons are checked as not shown, which covers both a hidden button and one that was
        // not created.
        for (const char *b : {"setup", "start", "stop", "open"})
            QVERIFY(!shown(in<QPushButton>(c.get(), "lib", b)));
        // The recipe names macos as its only host, so the checks on this row hold when the test
        // runs on another system. A stored recipe also counts as checked, hence no "ещё не
        // проверено" beside it.
        QVERIFY(in<QLabel>(c.get(), "ios", "summary")->text().endsWith(" · не на этой машине (macos)"));
        QVERIFY(!in<QLabel>(c.get(), "ios", "summary")->text().contains("ещё не проверено"));
        QCOMPARE(in<QLabel>(c.get(), "ios", "icon")->property("icon").toString(), QStringLiteral("smartphone"));
        // "tool" has no entry under "runs". Its start button is still enabled, because a first
        // start leads to the wizard.
        QVERIFY(in<QLabel>(c.get(), "tool", "summary")->text().endsWith(" · ещё не проверено"));
        // "env" is 5 where the recipe expects another type. The row names the field that failed
        // and still offers the setup, so the plan can be made anew.
        QVERIFY(in<QLabel>(c.get(), "bad", "summary")->text().startsWith("Сохранённый план не читается (поле «env»)"));
        QVERIFY(shown(in<QPushButton>(c.get(), "bad", "setup")));
        QVERIFY(in<QPushButton>(c.get(), "tool", "start")->isEnabled());

        // «Старт» of a recipe for another system only tells why.
        awaitTask(c->start(c->entries().at(1)));
        // Entry 1 is "ios". The refusal goes into the card's message and no console opens.
        QCOMPARE(c->message(), QStringLiteral("ios: на этой машине не запустить — только macos"));
        QVERIFY(shown(c->findChild<QLabel *>("local-run.notice")));
        QVERIFY(!topLevel<ProcessConsole>());

        // Without the project folder nothing starts.
        auto away = card(env, _root->path() + "/gone");
        // The record is the same as before and only the folder differs, so the missing folder is
        // what disables the button.
        QVERIFY(!in<QPushButton>(away.get(), "tool", "start")->isEnabled());
    }

    // A running service: "работает", Стоп and Открыть; a stop that fails
    // shows docker's error; while it runs every button but Открыть waits.
    void runningServiceStopAndOpen()
    {
        // The scripted docker strips "name=^" and the closing "$" from the filter and compares
        // whole lines with this file: the filter name=^nolva-shop-api$ finds this line, while a
        // shorter or longer name does not. The file is read again on each ps call, so changing it
        // changes the state for a card that is already open. It must be written before card(),
        // which asks for the first state.
        QFile running(_tools + "/running");
        QVERIFY(running.open(QIODevice::WriteOnly));
        running.write("nolva-shop-api\n");
        running.close();
        const QJsonObject env{
            {"components", QJsonArray{component("api", "api"), component("cli", "cli")}},
            {"runs",
             QJsonObject{
                 {"api", QJsonObject{{"kind", "dockerfile"}, {"port", 8000}, {"url", "http://127.0.0.1:8000/docs"}}},
                 {"cli", QJsonObject{{"kind", "command"}, {"run", "true"}}}}}};
        auto c = card(env);
        QVERIFY(c->isRunning("api"));
        QCOMPARE(in<QLabel>(c.get(), "api", "name")->text(), QStringLiteral("api · работает"));
        QCOMPARE(in<QLabel>(c.get(), "api", "icon")->property("icon").toString(), QStringLiteral("dns:up"));
        QVERIFY(shown(in<QPushButton>(c.get(), "api", "stop")));
        QVERIFY(!shown(in<QPushButton>(c.get(), "api", "start")));
        QVERIFY(shown(in<QPushButton>(c.get(), "cli", "start")));
        in<QPushButton>(c.get(), "api", "open")->click();
        QCOMPARE(_opened, QList<QUrl>{QUrl("http://127.0.0.1:8000/docs")});

        QFile(_tools + "/rm-fails").open(QIODevice::WriteOnly);
        // The busy state passes quickly, so it is checked from inside the updated signal. This
        // flag proves that the branch was reached; without it the checks in the lambda could be
        // skipped unnoticed.
        bool sawBusy = false;
        connect(c.get(), &LocalRunCard::updated, c.get(), [&] {
            if (c->busy() == "api") {
                sawBusy = true;
                // QVERIFY returns from the lambda only, but the failure is recorded and still
                // fails the test.
                QVERIFY(!in<QPushButton>(c.get(), "api", "stop")->isEnabled());
                QVERIFY(!in<QPushButton>(c.get(), "cli", "start")->isEnabled());
                QVERIFY(!in<QPushButton>(c.get(), "cli", "setup")->isEnabled());
                QVERIFY(!c->findChild<QPushButton *>("local-run.start-all")->isEnabled());
                QVERIFY(in<QPushButton>(c.get(), "api", "open")->isEnabled());
            }
        });
        in<QPushButton>(c.get(), "api", "stop")->click();
        // An empty busy() alone would also be true before the stop has begun, so the wait asks for
        // a message as well.
        QVERIFY(spinUntil([&c] { return c->busy().isEmpty() && !c->message().isEmpty(); }, 30000));
        QVERIFY(sawBusy);
        // The script prints the error with two spaces on both sides; the card shows it trimmed.
        QCOMPARE(c->message(), QStringLiteral("Error: container is stuck"));
        // Checks the exact arguments, so the stop is seen to remove the container of this project
        // and component and no other name.
        QVERIFY(docker_stand_in::toolCalls(_tools, "docker").contains(QStringList{"rm", "-f", "nolva-shop-api"}));

        // Both files have to go. Without "rm-fails" the removal succeeds, but the scripted rm
        // doesn't edit "running", so ps would go on listing the container and the card would still
        // see it as up.
        QFile::remove(_tools + "/rm-fails");
        QFile::remove(_tools + "/running");
        awaitTask(c->stop(c->entries().first()));
        QCOMPARE(c->message(), QStringLiteral("api остановлен"));
        QVERIFY(!c->isRunning("api"));
        // Opening is offered for a running service, so the button disappears together with the
        // state.
        QVERIFY(!shown(in<QPushButton>(c.get(), "api", "open")));
    }

    // "Открыть" leaves the program only for web addresses.
    void openOnlyWeb_data()
    {
        // The two web schemes must reach the opener and the other three must not. The address
        // comes from the stored recipe, so the card can't count on its scheme.
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("http") << "http://127.0.0.1:3000" << true;
        QTest::newRow("https") << "https://demo.example.com/" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("mail") << "mailto:a@example.com" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
    }
    void openOnlyWeb()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        // The service is listed as running because the open button belongs to that state.
        QFile running(_tools + "/running");
        QVERIFY(running.open(QIODevice::WriteOnly));
        running.write("nolva-shop-web\n");
        running.close();
        auto c = card(QJsonObject{{"components", QJsonArray{component("web", "web")}},
                                  {"runs", QJsonObject{{"web", QJsonObject{{"kind", "dockerfile"}, {"url", url}}}}}});
        in<QPushButton>(c.get(), "web", "open")->click();
        // click() runs its handlers before it returns, so the list can be compared at once,
        // without a wait.
        QCOMPARE(_opened.size(), opens ? 1 : 0);
    }

    void backendAddress()
    {
        const QJsonObject env{
            {"components", QJsonArray{component("api", "api"), component("web", "web")}},
            {"runs",
             QJsonObject{{"api", QJsonObject{{"kind", "compose"}, {"compose_file", "c.yml"}, {"port", 8000}}}}}};
        auto c = card(env);
        // "web" has no stored recipe and is not among the services, which leaves "api" as the one
        // backend to choose.
        QCOMPARE(c->services(), QStringList{"api"});
        QCOMPARE(c->backendFor(RunPlan("command", ".")), QStringLiteral("http://127.0.0.1:8000"));
        QCOMPARE(c->backendFor(RunPlan("android", ".")), QStringLiteral("http://10.0.2.2:8000"));
        RunPlan other("command", ".");
        other.backendOf = "nobody";
        // A recipe that names an unknown backend gets an empty address and does not fall back to
        // "api".
        QVERIFY(c->backendFor(other).isEmpty());
    }

    // No stored recipe: «Старт» shows the wizard first; cancelled, nothing
    // starts and nothing is stored.
    void firstStartCancelled()
    {
        // The record has no "runs", so the start has no recipe to use and has to ask first.
        auto c = card(QJsonObject{{"components", QJsonArray{component("cli", "cli")}}});
        in<QPushButton>(c.get(), "cli", "start")->click();
        LocalRunWizard *w = nullptr;
        QVERIFY(spinUntil([&w] { return (w = topLevel<LocalRunWizard>()) != nullptr; }));
        w->findChild<QPushButton *>("local-run-wizard.cancel")->click();
        QVERIFY(spinUntil([] { return topLevel<LocalRunWizard>() == nullptr; }));
        // Lets the code that was waiting for the wizard run on, so a console opened by it would be
        // seen by the next check.
        QCoreApplication::processEvents();
        QVERIFY(!topLevel<ProcessConsole>());
        QVERIFY(_service->requestsTo("PUT", "/api/projects/p1/local-runs/cli").isEmpty());
        QCOMPARE(_reloads, 0);
    }

    // "Настроить" → "Сохранить" stores only; "Сохранить и запустить"
    // stores, reloads and runs the stored recipe in the console.
    void setupSaveAndStart_data()
    {
        QTest::addColumn<bool>("start");
        QTest::newRow("save") << false;
        QTest::newRow("save and start") << true;
    }
    void setupSaveAndStart()
    {
        QFETCH(bool, start);
        QDir().mkpath(folder() + "/cli");
        // $PWD is expanded by the shell when the command runs, so the output shows the folder it
        // ran in: "started-" followed by the project folder and "/cli".
        const QJsonObject stored{{"kind", "command"}, {"cwd", "cli"}, {"run", "echo started-$PWD"}};
        // The answer carries the recipe under "settings", with the same command that the test
        // types into the wizard below.
        _service->answer("PUT", "/api/projects/p1/local-runs/cli", 200, QJsonObject{{"settings", stored}});
        auto c = card(QJsonObject{{"components", QJsonArray{component("cli", "cli")}}});
        in<QPushButton>(c.get(), "cli", "setup")->click();
        LocalRunWizard *w = nullptr;
        // Waits for checked() too, so the fields are filled in after the wizard has finished its
        // own check.
        QVERIFY(spinUntil([&w] { return (w = topLevel<LocalRunWizard>()) != nullptr && w->checked(); }, 60000));
        QCOMPARE(w->windowTitle(), QStringLiteral("Запуск локально · cli"));
        w->findChild<QComboBox *>("local-run-wizard.kind")->setCurrentIndex(0);
        w->findChild<QLineEdit *>("local-run-wizard.run")->setText("echo started-$PWD");
        w->findChild<QPushButton *>(start ? "local-run-wizard.save-start" : "local-run-wizard.save")->click();
        // Both buttons store and reload once. The branches differ only in what follows: no console
        // after a plain save, a console with the command after the other.
        QVERIFY(spinUntil([this] { return _reloads == 1; }, 30000));
        QCOMPARE(_service->requestsTo("PUT", "/api/projects/p1/local-runs/cli").size(), 1);
        if (!start) {
            QCoreApplication::processEvents();
            QVERIFY(!topLevel<ProcessConsole>());
            return;
        }
        ProcessConsole *console = nullptr;
        QVERIFY(spinUntil([&] { return (console = topLevel<ProcessConsole>()) != nullptr; }, 30000));
        QCOMPARE(console->windowTitle(), QStringLiteral("cli — работает, пока открыто это окно"));
        QVERIFY(spinUntil([&] { return !console->process()->running(); }, 60000));
        // The exit code is an optional, so this also fails for a process that ended without one.
        QCOMPARE(console->process()->exitCode(), std::optional<int>(0));
        QVERIFY(console->process()->output().contains("started-" + folder() + "/cli"));
        QVERIFY(closeConsole("cli — работает, пока открыто это окно"));
    }

    // The console closes while bash is still being located: the start ends
    // there, nothing runs, and the card is free again.
    void consoleClosedWhileLocating()
    {
        QDir().mkpath(folder() + "/cli");
        const QString gate = _root->path() + "/which-gate";
        // Opening a FIFO for reading blocks until a writer opens it. This holds the scripted
        // "which" at a known point for as long as the test wants, with no sleeps.
        QCOMPARE(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
        // The real tool is looked up before the script of the same name is written. The tools
        // folder is first in PATH, so a later lookup would find the script, which would then exec
        // itself.
        const QString which = QStandardPaths::findExecutable("which");
        QVERIFY(!which.isEmpty());
        // %1 is the gate and %2 the real tool. Only a lookup of bash waits at the gate; other
        // names go straight to the real tool.
        docker_stand_in::scriptTool(
            _tools, "which", QString("[ \"$1\" = bash ] && read -r _ < '%1'\nexec '%2' \"$@\"").arg(gate, which));
        const QJsonObject env{
            {"components", QJsonArray{component("cli", "cli")}},
            {"runs",
             QJsonObject{{"cli", QJsonObject{{"kind", "command"}, {"cwd", "cli"}, {"run", "touch ../started"}}}}}};
        auto c = card(env);
        in<QPushButton>(c.get(), "cli", "start")->click();
        ProcessConsole *console = nullptr;
        QVERIFY(spinUntil([&] { return (console = topLevel<ProcessConsole>()) != nullptr; }, 30000));
        // The recorded call shows that the lookup has begun, and it can't end before the gate
        // opens, so the console is closed right in between.
        QVERIFY(
            spinUntil([this] { return docker_stand_in::toolCalls(_tools, "which").contains(QStringList{"bash"}); }));
        QVERIFY(!console->process()->started());
        console->reject();
        QVERIFY(spinUntil([] { return topLevel<ProcessConsole>() == nullptr; }));
        // Deletes the objects waiting on deleteLater() at once, so the lookup finishes when the
        // closed console can already be gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Opening the write end waits for the reader, and the newline ends its read, so the
        // scripted "which" goes on and gives its answer.
        const int fd = ::open(QFile::encodeName(gate).constData(), O_WRONLY);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "\n", 1), ssize_t(1));
        ::close(fd);
        // Waits until the test has no child processes left. Looking for the file earlier could
        // miss a command that is still about to create it.
        QVERIFY(spinUntil([] { return ProcessTree::descendantsOf(QCoreApplication::applicationPid()).isEmpty(); }));
        QVERIFY(spinUntil([&c] { return c->busy().isEmpty(); }, 30000));
        QCoreApplication::processEvents();
        // The command runs in "cli" and touches ../started, so a run would leave the file in the
        // project folder.
        QVERIFY(!QFile::exists(folder() + "/started"));
        QVERIFY(!topLevel<ProcessConsole>());
    }

    // Two services (one up) and two apps: the other service, then the
    // first app only.
    void startAll()
    {
        QDir().mkpath(folder() + "/web");
        QDir().mkpath(folder() + "/cli");
        QFile running(_tools + "/running");
        QVERIFY(running.open(QIODevice::WriteOnly));
        running.write("nolva-shop-db\n");
        running.close();
        // "web" stands before "api" in the list, yet the service has to start first. "db" is
        // already up, "lib" needs no start, and "cli" is the second app, so two consoles are
        // expected: api, then web.
        const QJsonObject env{
            {"components",
             QJsonArray{component("web", "web"), component("api", "api"), component("cli", "cli"),
                        component("db", "db"), component("lib", "lib", "library")}},
            {"runs",
             QJsonObject{{"web", QJsonObject{{"kind", "command"}, {"cwd", "web"}, {"run", "echo web"}}},
                         {"cli", QJsonObject{{"kind", "command"}, {"cwd", "cli"}, {"run", "echo cli"}}},
                         {"api", QJsonObject{{"kind", "dockerfile"}, {"dockerfile", "Dockerfile"}}},
                         {"db", QJsonObject{{"kind", "dockerfile"}, {"dockerfile", "Dockerfile"}}},
                         {"lib", QJsonObject{{"kind", "library"}}}}}};
        auto c = card(env);
        QVERIFY(c->isRunning("db"));
        c->findChild<QPushButton *>("local-run.start-all")->click();
        // Busy is "all" here instead of a component's name, and it locks the buttons of the single
        // rows as well.
        QVERIFY(spinUntil([&c] { return c->busy() == "all"; }));
        QVERIFY(!in<QPushButton>(c.get(), "web", "start")->isEnabled());
        // The next start follows after this console has closed. closeConsole() compares the title,
        // so the two calls also check the order.
        QVERIFY(closeConsole("Старт api"));
        QVERIFY(closeConsole("web — работает, пока открыто это окно"));
        QVERIFY(spinUntil([&c] { return c->busy().isEmpty(); }, 30000));
        // Gives a console for "cli" the chance to appear before its absence is checked.
        QCoreApplication::processEvents();
        QVERIFY(!topLevel<ProcessConsole>());
        QStringList runs;
        // Only run and build calls are kept. The ps calls ask about "db" too, and would make the
        // check for its absence fail.
        for (const QStringList &call : docker_stand_in::toolCalls(_tools, "docker"))
            if (call.value(0) == "run" || call.value(0) == "build")
                runs << call.join(' ');
        QVERIFY2(std::any_of(runs.begin(), runs.end(), [](const QString &r) { return r.contains("nolva-shop-api"); }),
                 qPrintable(runs.join('\n')));
        QVERIFY(std::none_of(runs.begin(), runs.end(), [](const QString &r) { return r.contains("nolva-shop-db"); }));
    }

    // For a look by eye: <build>/screenshots/local-run-card.png.
    void screenshot()
    {
        QFile running(_tools + "/running");
        QVERIFY(running.open(QIODevice::WriteOnly));
        running.write("nolva-shop-api\n");
        running.close();
        const QJsonObject env{
            {"components",
             QJsonArray{component("api", "api"), component("web", "web"), component("lib", "lib", "library")}},
            {"platform_builds", QJsonArray{component("ios", "ios")}},
            {"runs",
             QJsonObject{{"api",
                          QJsonObject{{"kind", "compose"},
                                      {"compose_file", "docker-compose.yml"},
                                      {"port", 8000},
                                      {"url", "http://127.0.0.1:8000"}}},
                         {"lib", QJsonObject{{"kind", "library"}}},
                         {"ios",
                          QJsonObject{{"kind", "ios"},
                                      {"run", "xcodebuild"},
                                      {"device", "iphone"},
                                      {"host_only", QJsonArray{"macos"}}}}}}};
        auto c = card(env);
        // Entry 3 is "ios", the platform build after three components. Its start is refused, which
        // puts the notice into the picture without opening a console.
        awaitTask(c->start(c->entries().at(3)));
        const QString dir = QStringLiteral(NOLVA_BUILD_DIR) + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        // grab() renders the widget into a pixmap by itself, so the picture doesn't depend on what
        // is on the screen.
        QVERIFY(c->grab().save(dir + QStringLiteral("/local-run-card.png")));
    }
};

QTEST_MAIN(TestLocalRunCard)
#include "tst_local_run_card.moc"
