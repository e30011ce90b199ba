// The local environment panel and the workplace dialog offscreen, with the
// real workplace checks (the stand-in service's tool list, real probes, a
// real clone-less folder), the real docker client against the engine
// stand-in and the scripted compose plugin.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/test_resets.h"
#include "services/workplace/workplace_area.h"
#include "support/await.h"
#include "support/docker_stand_in.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/local_env/local_env_dialogs.h"
#include "ui/local_env/local_env_panel.h"
#include "ui/local_runs/local_run_card.h"
#include "ui/local_runs/local_runs_screens_area.h"
#include "ui/project/workplace_dialog.h"

#include <memory>

namespace {

QString textOf(QWidget *in, const QString &name)
{
    auto *label = in->findChild<QLabel *>(name);
    return label ? label->text() : QStringLiteral("<none>");
}

// Returns null when there is no such button, and the tests use that as a check in itself:
// "local.reveal" must be absent in one test and present in another.
QPushButton *button(QWidget *in, const QString &name)
{
    return in->findChild<QPushButton *>(name);
}

// Keeps the order of the rows it is given, so comparing the result with a list checks the order on
// screen as well as the set of checks.
QStringList keysOf(const QList<WorkplaceCheckRow *> &rows)
{
    QStringList out;
    for (WorkplaceCheckRow *r : rows)
        out << r->check().key;
    return out;
}

} // namespace

// Qt Test runs init() before and cleanup() after each test slot, so all the members below belong
// to one test at a time and nothing in them carries over to the next.
class TestLocalEnvPanel : public QObject
{
    Q_OBJECT
private:
    // Deletes the directory with its content when reset, which is why cleanup() lets it go last.
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<DockerEngineStandIn> _engine;
    std::unique_ptr<DockerCliConfig> _cli;
    Project _project;

    // Valid only between init() and cleanup(), since it reads _root. The same path is stored in
    // the settings as "sync_dir_p1".
    QString folder() const { return _root->path() + "/project"; }

    // Parent directories are made first because opening a QFile does not create them. A failed
    // QVERIFY here leaves only this helper: the test is marked failed, but its caller carries on.
    // The bytes reach the disk when f is closed at the end of the scope.
    void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    // Waits for the state and the widgets together. The state can be complete while the panel
    // still shows its progress bar, and a test that read the rows then would find too few. The
    // limit is long because real tools are started for the checks.
    bool loaded(LocalEnvPanel &panel)
    {
        // The order of the conditions matters: has_value() has to hold before checks()->size() is
        // read.
        return spinUntil(
            [&panel] {
                // The panel draws what the state holds on its next update.
                return panel.state()->loaded() && panel.state()->checks().has_value()
                    && !panel.findChild<QProgressBar *>("local.loading")
                    && panel.findChildren<WorkplaceCheckRow *>().size() == panel.state()->checks()->size();
            },
            30000);
    }

private Q_SLOTS:
    // Test mode moves the standard paths away from the user's own and has to be on before anything
    // asks for them. A skip in this slot skips all the tests of the class.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        if (docker_stand_in::client().isEmpty())
            QSKIP("No docker client installed");
    }

    // The steps depend on each other: the folder, the started service and the listening engine
    // come first, because their path and addresses go into the environment and the settings
    // further down. If a QVERIFY fails here, Qt Test does not run the test function.
    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        QDir().mkpath(folder());
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _engine = std::make_unique<DockerEngineStandIn>();
        QVERIFY(_engine->listenTcp());
        _engine->setServerVersion("27.5.1");
        // The docker client reads the engine's address from this variable and inherits it as a
        // child process, so it is set after listenTcp() and before a panel can start the client.
        qputenv("DOCKER_HOST", _engine->host().toUtf8());
        _cli = std::make_unique<DockerCliConfig>();
        _cli->install();
        _project = Project{};
        _project.id = "p1";
        _project.slug = "shop";
        // The "sync_dir_p1" key ends in the project's id, so it has to change together with
        // _project.id. The docker path is the same client whose presence initTestCase() checked.
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "t"},
                                                               {"sync_dir_p1", folder()},
                                                               {"docker_path", docker_stand_in::client()}});
        _service->answer("GET", "/api/me", 200, QJsonObject{{"id", "u1"}});
        // Two tools with opposite results: git is expected to be installed at 2.25 or newer, while
        // the second command does not exist. "required": false keeps the second one out of the
        // count of what is missing, and its "linux" install line is the fix text a test expects.
        _service->answer(
            "GET", "/api/projects/p1/toolchain", 200,
            QJsonObject{{"items",
                         QJsonArray{QJsonObject{{"key", "git"},
                                                {"label", "git"},
                                                {"command", QJsonArray{"git", "--version"}},
                                                {"min_version", "2.25"},
                                                {"install", QJsonObject{{"linux", "sudo apt install git"}}}},
                                    QJsonObject{{"key", "nothere"},
                                                {"label", "Нет такой"},
                                                {"command", QJsonArray{"nolva-no-such-tool", "-v"}},
                                                {"install", QJsonObject{{"linux", "apt install nothere"}}},
                                                {"required", false}}}}});
        // An empty description is the default. Tests that need notes or components answer the same
        // path again, and the later answer takes its place.
        _service->answer("GET", "/api/projects/p1/dev-environment", 200, QJsonObject{});
        WorkplaceArea::install();
    }

    // Runs after a failed test too, and resetting an empty unique_ptr does nothing, so a
    // half-finished init() is also handled. The folder goes last, after everything that was set up
    // to use it.
    void cleanup()
    {
        _cli.reset();
        _engine.reset();
        // Without this the next docker client would be sent to the address of an engine that is
        // gone.
        qunsetenv("DOCKER_HOST");
        _settings.reset();
        _service.reset();
        _root.reset();
    }

    void theDependenciesCardShowsTheRealChecks()
    {
        LocalEnvPanel panel(_project);
        panel.show();
        // Checked before the event loop has had a turn, while the results are still outstanding.
        QVERIFY(panel.findChild<QProgressBar *>("local.loading"));
        QVERIFY(loaded(panel));
        const QList<WorkplaceCheckRow *> rows = panel.findChildren<WorkplaceCheckRow *>();
        // The service's tools come first and in its order. "platform" and "folder" are not in its
        // answer and follow them, so the indexes used below depend on this order.
        QCOMPARE(keysOf(rows), (QStringList{"git", "nothere", "platform", "folder"}));
        QVERIFY(rows.at(0)->check().ok);
        QVERIFY(!rows.at(1)->check().ok);
        QCOMPARE(rows.at(1)->check().fix, QStringLiteral("apt install nothere"));
        QVERIFY(rows.at(2)->check().ok);
        QVERIFY(!rows.at(3)->check().ok); // not a clone
        // One failed required check: the folder (the missing tool is optional).
        QVERIFY(textOf(&panel, "local.card.dependencies.description").startsWith("Не хватает: 1. "));
        QCOMPARE(textOf(&panel, "local.state.docker.text"), QStringLiteral("запущен · 27.5.1"));
        // The failed folder check does not block starting: the folder is chosen, it is just not a
        // clone. With no folder chosen the same button is disabled.
        QVERIFY(button(&panel, "local.up")->isEnabled());
        QVERIFY(!button(&panel, "local.stop-all")->isEnabled());
        QVERIFY(!button(&panel, "local.reveal"));
    }

    void theWorkplaceDialogShowsTheRealChecks()
    {
        WorkplaceDialog dialog(_project, folder(), std::nullopt, {});
        dialog.show();
        // Not being busy is not enough to wait for, because the rows and the problem text come
        // from finished checks.
        QVERIFY(spinUntil([&dialog] { return !dialog.busy() && dialog.checks().has_value(); }, 30000));
        QCOMPARE(keysOf(dialog.rows()), (QStringList{"git", "nothere", "platform", "folder"}));
        QCOMPARE(dialog.rows().at(3)->check().problem,
                 QStringLiteral("это ещё не клон репозитория — нажмите «Синхронизация» во вкладке «Файлы»"));
    }

    void withoutAFolderNothingCanBePrepared()
    {
        // Awaited so that the empty folder is in force before the panel is built and reads it.
        awaitTask(_settings->settings()->setSyncDir("p1", QString()));
        LocalEnvPanel panel(_project);
        panel.show();
        QVERIFY(loaded(panel));
        QCOMPARE(textOf(&panel, "local.state.folder.text"),
                 QStringLiteral("не выбрана — вкладка «Файлы» → «Синхронизация»"));
        QCOMPARE(textOf(&panel, "local.state.files.text"),
                 QStringLiteral("ещё не готовы — «Подготовить» или «Поднять всё»"));
        QVERIFY(!button(&panel, "local.up")->isEnabled());
        QVERIFY(!button(&panel, "local.prepare")->isEnabled());
        // Showing the panel without a folder must not run the compose plugin even once.
        QVERIFY(_cli->calls().isEmpty());
    }

    void aStoppedEngineIsSaidAndSecretsAreAmber()
    {
        // Set before the panel exists, so that its first question to the engine already meets the
        // error.
        _engine->setMode(DockerEngineStandIn::Mode::Error);
        _engine->setErrorMessage("engine is starting");
        write(folder() + "/.nolva/dev/compose.yml", "services: {}\n");
        // Of the four lines two count as not filled in: API_KEY has nothing after the sign and
        // TOKEN only a space. The comment line is skipped and DB_URL has a value, so the panel
        // lists "API_KEY, TOKEN" in the order of the file.
        write(folder() + "/.nolva/dev/.env", "# local\nAPI_KEY=\nDB_URL=postgres://x\nTOKEN= \n");
        _service->answer("GET", "/api/projects/p1/dev-environment", 200,
                         QJsonObject{{"notes", QJsonArray{"Первая заметка"}}});
        LocalEnvPanel panel(_project);
        panel.show();
        QVERIFY(loaded(panel));
        const QString docker = textOf(&panel, "local.state.docker.text");
        QVERIFY2(docker.startsWith("не отвечает — откройте Docker Desktop (или запустите демон); проверяю каждые 5 "
                                   "секунд\ndocker: движок Docker ответил ошибкой"),
                 qPrintable(docker));
        // docker's own English line is only the detail.
        const QString raw = panel.state()->dockerDetail();
        // Guards the next two checks: an empty detail is contained in any text, and it would also
        // equal an empty tooltip.
        QVERIFY(!raw.isEmpty());
        // Trimmed, because a line break at the end of the raw output could hide a match.
        QVERIFY2(!docker.contains(raw.trimmed()), qPrintable(docker));
        QCOMPARE(panel.findChild<QLabel *>("local.state.docker.text")->toolTip(), raw);
        QVERIFY(panel.state()->polling());
        QWidget *secrets = panel.findChild<QWidget *>("local.state.secrets");
        QVERIFY(secrets);
        // The amber look is checked through the property that marks the row, not through a colour.
        QVERIFY(secrets->property("warning").toBool());
        QCOMPARE(textOf(&panel, "local.state.secrets.text"),
                 QStringLiteral("не вписаны: API_KEY, TOKEN — откройте .nolva/dev/.env"));
        QCOMPARE(textOf(&panel, "local.note"), QStringLiteral("Первая заметка"));
        // The prepared files are there, so the folder can be revealed, but with the engine down
        // nothing can be started.
        QVERIFY(!button(&panel, "local.up")->isEnabled());
        QVERIFY(button(&panel, "local.reveal"));
    }

    // The local run card is made once for the folder: a redraw keeps it
    // (with its states), a new description reaches it in place, and its
    // change callback reloads the panel.
    void theRunCardIsKeptAcrossRedraws()
    {
        LocalRunsScreensArea::install();
        const QJsonObject web{{"name", "web"}, {"path", "."}};
        _service->answer("GET", "/api/projects/p1/dev-environment", 200, QJsonObject{{"components", QJsonArray{web}}});
        LocalEnvPanel panel(_project);
        panel.show();
        QVERIFY(loaded(panel));
        // Becomes null if a redraw deletes the card. The waits below can then fail on the null
        // test and not touch freed memory, and a pointer that is still set proves it is the same
        // card.
        QPointer<LocalRunCard> card = panel.findChild<LocalRunCard *>();
        QVERIFY(card);
        QCOMPARE(card->entries().size(), 1);
        // The panel's new content is shown on the next turn of the event loop.
        QVERIFY(spinUntil([&card] { return card && card->isVisible(); }));

        // "web" stays and "api" is added, so the kept card has to go from one entry to two.
        _service->answer("GET", "/api/projects/p1/dev-environment", 200,
                         QJsonObject{{"components", QJsonArray{web, QJsonObject{{"name", "api"}, {"path", "api"}}}}});
        // Counted before the reload, so that the last check shows the description was requested
        // again.
        const qsizetype before = _service->requestsTo("GET", "/api/projects/p1/dev-environment").size();
        panel.reload();
        QVERIFY(spinUntil([&card] { return card && card->entries().size() == 2; }, 30000));
        QCOMPARE(panel.findChildren<LocalRunCard *>().size(), 1);
        QVERIFY(spinUntil([&card] { return card && card->isVisible(); }));
        QVERIFY(_service->requestsTo("GET", "/api/projects/p1/dev-environment").size() > before);
    }

    // The dialogs are neither shown nor executed. click() calls the connected slots directly, so
    // the clipboard and the result can be read on the next line.
    void theDialogsSayWhatTheyDo()
    {
        const QJsonObject web{{"name", "web"}, {"source", "build"}, {"path", "apps/web"}, {"port", 3000}};
        // The test owns the dialog and reads result() after the click that closes it, so the
        // dialog must not delete itself on closing.
        std::unique_ptr<QDialog> missing(LocalEnvDialogs::missingDockerfileDialog(MissingDockerfile::of(web), nullptr));
        QCOMPARE(missing->windowTitle(), QStringLiteral("Нечем собрать: нет Dockerfile"));
        // The file named in the text is made from the component's path: "apps/web" becomes
        // "apps/web/Dockerfile".
        QCOMPARE(textOf(missing.get(), "dockerfile-missing.text"),
                 QStringLiteral("Компонент «web» собирается из исходников, а в папке проекта нет apps/web/Dockerfile. "
                                "Ни здесь, ни в CI его не собрать — CI остановится с тем же."));
        QCOMPARE(textOf(missing.get(), "dockerfile-missing.task"), LocalEnv::dockerfileTask(web));
        button(missing.get(), "dockerfile-missing.copy-task")->click();
        QCOMPARE(QApplication::clipboard()->text(), LocalEnv::dockerfileTask(web));
        // Copying the task must not accept the dialog; that is left to the create button.
        QVERIFY(missing->result() == 0);
        button(missing.get(), "dockerfile-missing.create")->click();
        QCOMPARE(missing->result(), int(QDialog::Accepted));

        std::unique_ptr<QDialog> reset(LocalEnvDialogs::resetDialog("db", nullptr));
        QCOMPARE(reset->windowTitle(), QStringLiteral("Сбросить «db»?"));
        button(reset.get(), "db-reset.cancel")->click();
        QCOMPARE(reset->result(), int(QDialog::Rejected));
    }
};

// Provides main() with a QApplication, which widgets need. The moc file is included after it
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestLocalEnvPanel)
#include "tst_local_env_panel.moc"
