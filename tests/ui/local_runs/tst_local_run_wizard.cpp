// The local run wizard offscreen: the form for each kind, what it gathers
// from the fields, the tool check and the device search with a scripted
// flutter, storing the recipe on the loopback stand-in service (the PUT it
// sends) and asking its model.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "core/test_resets.h"
#include "support/await.h"
#include "support/docker_stand_in.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/local_runs/local_run_wizard.h"

#include <memory>

namespace {

// The order matters to devices(): the first entry, "linux", is the one an empty device field
// takes, and the second is the one its chip click picks.
const char *devicesJson = R"([
 {"name":"Linux","id":"linux","targetPlatform":"linux-x64"},
 {"name":"Pixel 7","id":"emulator-5554","targetPlatform":"android-arm64"}
])";

// Looks a widget up by its object name, prefixed with "local-run-wizard.", and by its type. The
// result is null when no child has both, so a wrong W looks just like a missing widget; setText()
// uses this to tell the two kinds of text field apart.
template<typename W>
W *child(QWidget *in, const QString &name)
{
    return in->findChild<W *>(QStringLiteral("local-run-wizard.") + name);
}

// Visible in the dialog (its ancestors up to the dialog shown).
bool shown(QWidget *w)
{
    // isVisibleTo() leaves out whether the window itself is on screen and asks only about hidden
    // ancestors below it. A null widget counts as not shown, so !shown(...) holds both for a row
    // that is hidden and for one that was not built.
    return w && w->isVisibleTo(w->window());
}

} // namespace

// Each test gets its own folder, service and settings from init(), builds a wizard, drives its
// widgets by object name and reads the outcome back through collect(), plan(), missing() or
// error(). The service answers only what a test has scripted for it, so answers are registered
// before the button that sends the request is clicked.
class TestLocalRunWizard : public QObject
{
    Q_OBJECT
private:
    // Holds the scripted tools and also serves as the folder handed to the wizard. It is removed
    // last in cleanup(), after PATH has stopped pointing into it.
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    // Goes first on PATH. It holds the flutter script and the "devices" file which that script
    // prints, so a test can change the device list by touching that file alone.
    QString _tools;
    // PATH as it was before init() put the tools folder in front. Without putting it back, each
    // test would add one more folder, already deleted, to the search path.
    QByteArray _oldPath;
    // Its id is part of the request paths: "p1" here gives "/api/projects/p1/local-runs/web" in
    // the scripted answers.
    Project _project;

    // Builds a wizard for the recipe named "web", shows it and waits until its first check is
    // over, so a test starts from a settled form. The outcome of the wait is not looked at: after
    // 60 seconds the wizard is returned as it stands.
    std::unique_ptr<LocalRunWizard> wizard(const RunPlan &plan, const QStringList &services = {})
    {
        auto w = std::make_unique<LocalRunWizard>("web", plan, "web", "web", _project, _root->path(), services);
        w->show();
        spinUntil([&w] { return w->checked(); }, 60000);
        return w;
    }

    // Tries a single-line field first and a multi-line one second, since env and prepare hold
    // several lines. For an unknown name QFAIL marks the test failed but returns from this helper
    // only, not from the test that called it.
    void setText(QWidget *in, const QString &name, const QString &text)
    {
        if (auto *line = child<QLineEdit>(in, name))
            line->setText(text);
        else if (auto *lines = child<QPlainTextEdit>(in, name))
            lines->setPlainText(text);
        else
            QFAIL(qPrintable("no field " + name));
    }

private Q_SLOTS:
    // Test mode moves the standard settings and data folders elsewhere, so the run leaves the
    // user's own files alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The order counts: the script and its list must exist before PATH points at them, and the
    // service must be running before its address goes into the settings.
    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        _tools = _root->path() + "/tools";
        QDir().mkpath(_tools);
        // The script finds its own folder through $0 and prints the file beside it. For "devices"
        // it exits with 0 even when cat finds no file, which gives an empty list rather than a
        // failed command; other arguments exit with 1.
        docker_stand_in::scriptTool(_tools, "flutter",
                                    "d=$(dirname \"$0\")\n"
                                    "if [ \"$1\" = devices ]; then cat \"$d/devices\"; exit 0; fi\nexit 1");
        QFile devices(_tools + "/devices");
        QVERIFY(devices.open(QIODevice::WriteOnly));
        devices.write(devicesJson);
        // Closing flushes the buffered text; the script reads the file from another process and
        // could otherwise see it empty.
        devices.close();
        _oldPath = docker_stand_in::prependPath(_tools);
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _settings
            = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()}, {"token", "t"}});
        _project = Project{};
        _project.id = "p1";
        _project.slug = "shop";
    }

    // Undoes init() backwards: the settings that name the service go before the service, and PATH
    // is restored before the folder on it disappears.
    void cleanup()
    {
        _settings.reset();
        _service.reset();
        qputenv("PATH", _oldPath);
        _root.reset();
    }

    // What the fields gather into the stored recipe.
    void collect_data()
    {
        // Each row types one text into one field and names the recipe member it should end up in.
        // A null expected value stands for "no usable port" and sends collect() down a separate
        // branch.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("expected");
        QTest::newRow("port word") << "port"
                                   << "eighty"
                                   << "port" << QJsonValue();
        // Outer spaces are trimmed before the number is read, so " 8080 " gives 8080.
        QTest::newRow("port number") << "port"
                                     << " 8080 "
                                     << "port" << QJsonValue(8080);
        // A folder of spaces only counts as empty and is stored as ".".
        QTest::newRow("empty folder") << "cwd"
                                      << "  "
                                      << "cwd" << QJsonValue(".");
        // A line splits at its first "=": "A = 1 = 2" first gives A the value "1 = 2". The line
        // without "=" is dropped, "  B=x" loses its indent, and the last line overwrites A with
        // "3".
        QTest::newRow("variables") << "env"
                                   << "A = 1 = 2\nno equals\n  B=x\nA=3"
                                   << "env" << QJsonValue(QJsonObject{{"A", "3"}, {"B", "x"}});
        // Only the spaces around the name and the value go; the second "=" belongs to the value,
        // so KEY gets "a=b".
        QTest::newRow("variable value keeps its =") << "env"
                                                    << "  KEY  =  a=b  "
                                                    << "env" << QJsonValue(QJsonObject{{"KEY", "a=b"}});
        // Pieces are trimmed and empty ones dropped, so the doubled and trailing commas leave no
        // blank program names behind.
        QTest::newRow("programs") << "requires"
                                  << " docker , ,node,, "
                                  << "requires" << QJsonValue(QJsonArray{"docker", "node"});
        // One command per line, trimmed, with blank lines skipped. "&&" does not split a line, so
        // the second command stays whole.
        QTest::newRow("prepare lines") << "prepare"
                                       << "  npm ci \n\n   \ncd web && npm run build"
                                       << "prepare" << QJsonValue(QJsonArray{"npm ci", "cd web && npm run build"});
    }
    void collect()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, member);
        QFETCH(QJsonValue, expected);
        RunPlan plan("dockerfile", "web");
        plan.dockerfile = "Dockerfile";
        // A port is set beforehand so that the "port word" row proves something: typing "eighty"
        // must turn 3000 into 0, not leave the old number in place.
        plan.port = 3000;
        auto w = wizard(plan);
        setText(w.get(), field, text);
        const RunPlan gathered = w->collect();
        // Gathering marks the recipe as saved, although the plan given to the wizard did not set a
        // source.
        QCOMPARE(gathered.source, QStringLiteral("saved"));
        const QJsonObject json = gathered.toJson();
        // The variables are read from gathered.env and not from the JSON, because QJsonObject
        // sorts its keys and would hide the order they were gathered in.
        if (member == "env") {
            QJsonObject env;
            QStringList keys;
            for (const auto &[key, value] : gathered.env) {
                env.insert(key, value);
                keys << key;
            }
            QCOMPARE(QJsonValue(env), expected);
            // In the order the lines first named them.
            QStringList order = expected.toObject().keys();
            // keys() of the expected object comes back sorted by name, so the order for the
            // two-variable row is written out instead of being taken from there.
            if (order.contains("A"))
                order = QStringList{"A", "B"};
            // Comparing the whole list also catches a repeated name: a second A line must change
            // the value in place, giving A, B and not A, B, A.
            QCOMPARE(keys, order);
        } else if (expected.isNull()) {
            // toInt() gives 0 for a missing member, so this holds whether the JSON leaves the port
            // out or writes it as 0.
            QVERIFY2(json.value(member).toInt() < 1, qPrintable(QJsonDocument(json).toJson()));
            QCOMPARE(gathered.port, 0);
        } else {
            QCOMPARE(json.value(member), expected);
        }
    }

    // Which rows each kind shows.
    void formByKind_data()
    {
        // For each kind, "rows" must be visible and "hidden" must not. Neither list is complete; a
        // row named in neither is simply not checked.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("hidden");
        QTest::newRow("compose") << "compose" << QStringList{"compose-file", "port", "url", "env"}
                                 << QStringList{"dockerfile", "run", "device", "backend"};
        QTest::newRow("dockerfile") << "dockerfile" << QStringList{"dockerfile", "context", "port"}
                                    << QStringList{"compose-file", "run", "device"};
        QTest::newRow("flutter") << "flutter" << QStringList{"run", "device", "backend", "backend-var"}
                                 << QStringList{"port", "url", "compose-file"};
        QTest::newRow("node") << "node" << QStringList{"run", "port", "url", "backend"}
                              << QStringList{"device", "dockerfile"};
        QTest::newRow("command") << "command" << QStringList{"run", "backend"}
                                 << QStringList{"port", "device", "context"};
        // Nothing has to be visible here: a library is checked by what is absent, including the
        // button that would start it.
        QTest::newRow("library") << "library" << QStringList{}
                                 << QStringList{"cwd", "run", "env", "requires", "save-start"};
    }
    void formByKind()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, hidden);
        // One service is offered to each kind, so compose hides its backend row because of the
        // kind and not for want of a service to choose.
        auto w = wizard(RunPlan(kind, "."), {"api"});
        QVERIFY(shown(child<QLabel>(w.get(), "origin")));
        QVERIFY(shown(child<QComboBox>(w.get(), "kind")));
        for (const QString &name : rows)
            QVERIFY2(shown(child<QWidget>(w.get(), name)), qPrintable(name));
        for (const QString &name : hidden)
            QVERIFY2(!shown(child<QWidget>(w.get(), name)), qPrintable(name));
    }

    // A kind outside the list shows as "command" and keeps its kind until
    // another is picked; picking one redraws the form as a saved recipe.
    void unknownKindAndKindChoice()
    {
        // "deno" is not among the choices of the kind list, which is what makes the form fall
        // back.
        RunPlan plan("deno", "srv");
        plan.run = "deno run main.ts";
        auto w = wizard(plan);
        auto *kind = child<QComboBox>(w.get(), "kind");
        QCOMPARE(kind->currentData().toString(), QStringLiteral("command"));
        // The fallback is only for display: the list says "command" while the gathered recipe
        // still says "deno", so saving an untouched form would not change the kind.
        QCOMPARE(w->collect().kind, QStringLiteral("deno"));
        // The folder in the text is the "web" handed to the wizard, not the plan's own folder
        // "srv".
        QVERIFY(child<QLabel>(w.get(), "origin")->text().startsWith("Helper определил по файлам папки «web»"));
        const int compose = kind->findData("compose");
        kind->setCurrentIndex(compose);
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex(), so the
        // test sends it by hand to make the form react.
        Q_EMIT kind->activated(compose);
        QCOMPARE(w->collect().kind, QStringLiteral("compose"));
        // The command survives the switch even though compose has no row for it, so switching back
        // would not lose what was typed.
        QCOMPARE(w->collect().run, QStringLiteral("deno run main.ts"));
        QVERIFY(shown(child<QWidget>(w.get(), "compose-file")));
        QVERIFY(!shown(child<QWidget>(w.get(), "run")));
        QCOMPARE(child<QLabel>(w.get(), "origin")->text(),
                 QStringLiteral("Сохранено командой — проверьте и запускайте."));
    }

    void backendChoice()
    {
        auto app = wizard(RunPlan("command", "cli"), {"api", "db"});
        auto *choice = child<QComboBox>(app.get(), "backend");
        // Exactly the two services are listed, with no blank entry; with nothing set in the plan
        // the first one, "api", is taken and also gathered.
        QCOMPARE(choice->count(), 2);
        QCOMPARE(choice->currentText(), QStringLiteral("api"));
        QCOMPARE(app->collect().backendOf, QStringLiteral("api"));
        choice->setCurrentIndex(1);
        Q_EMIT choice->activated(1);
        QCOMPARE(app->collect().backendOf, QStringLiteral("db"));

        RunPlan service("compose", ".");
        service.backendOf = "api";
        auto srv = wizard(service, {"api", "db"});
        QVERIFY(!shown(child<QWidget>(srv.get(), "backend")));
        // The plan came with "api" set, but a compose recipe has no backend row, and gathering
        // drops the value instead of carrying it along unseen.
        QVERIFY(srv->collect().backendOf.isEmpty());
    }

    // The scripted flutter lists two devices: an empty device field takes
    // the first, a set one stays; a chip puts its id in.
    void devices()
    {
        auto w = wizard(RunPlan("flutter", "app"));
        QCOMPARE(w->devices().size(), 2);
        QCOMPARE(child<QLineEdit>(w.get(), "device")->text(), QStringLiteral("linux"));
        QVERIFY(!shown(child<QLabel>(w.get(), "no-devices")));
        // The chips follow the order of the device list, so index 0 is "linux" and index 1 is the
        // emulator.
        QList<QPushButton *> chips = w->findChildren<QPushButton *>("local-run-wizard.device-chip");
        QCOMPARE(chips.size(), 2);
        QVERIFY(chips.at(0)->isChecked());
        chips.at(1)->click();
        QCOMPARE(w->collect().device, QStringLiteral("emulator-5554"));
        // The checked chip follows the device in use, and picking one unchecks the other.
        QVERIFY(chips.at(1)->isChecked() && !chips.at(0)->isChecked());

        RunPlan set("flutter", "app");
        // "chrome" is not in the scripted list at all, and it still must not be replaced by a
        // found device.
        set.device = "chrome";
        auto kept = wizard(set);
        QCOMPARE(child<QLineEdit>(kept.get(), "device")->text(), QStringLiteral("chrome"));

        // With its file gone the script prints no devices and still exits with 0, so the next
        // wizard sees a search that found nothing.
        QFile::remove(_tools + "/devices");
        auto none = wizard(RunPlan("flutter", "app"));
        QVERIFY(shown(child<QLabel>(none.get(), "no-devices")));
        QVERIFY(none->findChildren<QPushButton *>("local-run-wizard.device-chip").isEmpty());
    }

    // Missing programs with their hints; the hint with a command copies it.
    void toolCheck()
    {
        RunPlan plan("command", ".");
        // "sh" is present on any Unix system, so this recipe starts with nothing missing.
        plan.requires_ = {"sh"};
        auto ok = wizard(plan);
        QVERIFY(shown(child<QLabel>(ok.get(), "tools-ok")));
        QVERIFY(ok->missing().isEmpty());

        setText(ok.get(), "requires", "nolva-no-such-tool, nolva-other-missing");
        child<QPushButton>(ok.get(), "check")->click();
        // The first check has already finished, so this wait depends on the click setting
        // checked() back to false; otherwise the lines below would read the old, empty result.
        QVERIFY(spinUntil([&ok] { return ok->checked(); }, 60000));
        // The missing programs keep the order in which the field names them.
        QCOMPARE(ok->missing(), (QStringList{"nolva-no-such-tool", "nolva-other-missing"}));
        QVERIFY(!shown(child<QLabel>(ok.get(), "tools-ok")));
        const QList<QLabel *> lines = ok->findChildren<QLabel *>("local-run-wizard.missing.text");
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0)->text(), QStringLiteral("нет nolva-no-such-tool — установите и нажмите «Проверить»"));
        // Neither made-up program has an install command of its own, so there is nothing to copy
        // and no copy button.
        QVERIFY(ok->findChildren<QToolButton *>("local-run-wizard.copy-install").isEmpty());
        // In an install hint the command follows " — ". Cargo has one that uses curl; docker's
        // hint has no command part.
        QVERIFY(LocalRunWizard::installHint("cargo").contains(" — curl "));
        QVERIFY(!LocalRunWizard::installHint("docker").contains(" — "));
    }

    void otherSystem()
    {
        RunPlan plan("ios", "ios");
        // The message and the disabled button depend on the test running on something other than
        // macOS.
        plan.hostOnly = {"macos"};
        auto w = wizard(plan);
        QLabel *host = child<QLabel>(w.get(), "host");
        QVERIFY(shown(host));
        QCOMPARE(host->text(),
                 QStringLiteral("На этой машине не запустить: только macos. Соберите приложение в CI "
                                "или запустите на подходящей машине."));
        QVERIFY(!child<QPushButton>(w.get(), "save-start")->isEnabled());
        // Only starting is blocked. Storing the recipe does not need this machine to be able to
        // run it.
        QVERIFY(child<QPushButton>(w.get(), "save")->isEnabled());
    }

    // "Сохранить и запустить" sends the gathered recipe with a PUT and
    // closes with the recipe the service stored.
    void saveSendsThePut()
    {
        // The service's reply, and the source of the final result: the dialog must close with this
        // recipe rather than with its own copy of the fields.
        const QJsonObject stored{
            {"kind", "compose"}, {"cwd", "."}, {"compose_file", "docker-compose.yml"}, {"port", 8000}};
        _service->answer("PUT", "/api/projects/p1/local-runs/web", 200, QJsonObject{{"settings", stored}});
        RunPlan plan("compose", ".");
        plan.composeFile = "compose.yml";
        std::optional<LocalRunWizardResult> result;
        bool done = false;
        // The lambda captures by reference and its captures live in the lambda object, not in the
        // coroutine. It is therefore kept in a named variable that outlasts the task, instead of
        // being called as a temporary.
        auto opening = [&]() -> QCoro::Task<void> {
            auto showing = showLocalRunWizard(nullptr, "web", plan, "web", "web", _project, _root->path(), {});
            result = co_await std::move(showing);
            done = true;
        };
        auto task = opening();
        LocalRunWizard *w = nullptr;
        // The dialog is created inside showLocalRunWizard() and not handed out, so it is looked
        // for among the top-level windows. The cast resets w to null for each other window, so w
        // is set only on a match.
        QVERIFY(spinUntil([&w] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if ((w = qobject_cast<LocalRunWizard *>(top)) && w->isVisible())
                    return true;
            return false;
        }));
        QCOMPARE(w->windowTitle(), QStringLiteral("Запуск локально · web"));
        setText(w, "compose-file", "docker-compose.yml");
        setText(w, "port", "8000");
        child<QPushButton>(w, "save-start")->click();
        // done is set after result, so once it is true the result can be read.
        QVERIFY(spinUntil([&done] { return done; }, 30000));
        const QList<RecordedRequest> puts = _service->requestsTo("PUT", "/api/projects/p1/local-runs/web");
        // One click must lead to exactly one request.
        QCOMPARE(puts.size(), 1);
        const QJsonObject sent = QJsonDocument::fromJson(puts.first().body).object().value("settings").toObject();
        QCOMPARE(sent.value("compose_file").toString(), QStringLiteral("docker-compose.yml"));
        QCOMPARE(sent.value("port").toInt(), 8000);
        // The expected recipe is built by hand: the two edited fields plus the "saved" mark.
        // Comparing whole plans also catches a member that was sent without being asked for.
        RunPlan gathered("compose", ".");
        gathered.composeFile = "docker-compose.yml";
        gathered.port = 8000;
        gathered.source = "saved";
        QCOMPARE(RunPlan::fromJson(sent), gathered);
        QVERIFY(result.has_value());
        QVERIFY(result->start);
        QCOMPARE(result->plan, RunPlan::fromJson(stored));
        // The stored reply has no source member, yet the plan that comes back counts as saved.
        QCOMPARE(result->plan.source, QStringLiteral("saved"));
    }

    // Two failures in a row on the same wizard, first the save and then the model. After each the
    // dialog must stay open, and the typed command must still be there at the end.
    void failuresKeepTheForm()
    {
        _service->answer("PUT", "/api/projects/p1/local-runs/web", 500, QJsonObject{{"detail", "база недоступна"}});
        _service->answer("POST", "/api/projects/p1/local-runs/web/suggest", 502,
                         QJsonObject{{"detail", "модель спит"}});
        RunPlan plan("command", ".");
        plan.run = "./run.sh";
        auto w = wizard(plan);
        child<QPushButton>(w.get(), "save")->click();
        // Both conditions are needed: right after the click the error is still empty, so waiting
        // for "not busy" alone could end before the request has run.
        QVERIFY(spinUntil([&w] { return !w->busy() && !w->error().isEmpty(); }, 30000));
        QVERIFY(w->isVisible());
        // An empty result means the dialog was not completed, so nobody waiting for it would
        // receive a recipe.
        QVERIFY(!w->result());
        QVERIFY(shown(child<QLabel>(w.get(), "error")));
        QVERIFY(child<QLabel>(w.get(), "error")->text().contains("база недоступна"));

        child<QPushButton>(w.get(), "ask-ai")->click();
        // Waits for the prefix of the model's error, because the text left by the failed save
        // would already satisfy a plain "not empty" test.
        QVERIFY(spinUntil([&w] { return !w->busy() && w->error().startsWith("ИИ не ответил: "); }, 30000));
        QVERIFY(w->error().contains("модель спит"));
        QCOMPARE(w->collect().run, QStringLiteral("./run.sh"));
        QVERIFY(w->isVisible());
    }

    void askAiLoadsTheSuggestion()
    {
        _service->answer(
            "POST", "/api/projects/p1/local-runs/web/suggest", 200,
            QJsonObject{
                {"settings",
                 QJsonObject{
                     {"kind", "node"}, {"cwd", "web"}, {"run", "npm start"}, {"port", 3000}, {"note", "Нужен .env"}}}});
        // Starts from another kind and folder than the suggestion holds, so the values checked
        // below can only have come from the reply.
        auto w = wizard(RunPlan("command", "."));
        child<QPushButton>(w.get(), "ask-ai")->click();
        // checked() is already true from wizard(), so the source has to be part of the condition.
        // Together they mean the suggestion is loaded and its own check has finished.
        QVERIFY(spinUntil([&w] { return w->plan().source == "ai" && w->checked(); }, 30000));
        QCOMPARE(child<QLabel>(w.get(), "origin")->text(),
                 QStringLiteral("Предложила модель по файлам репозитория — проверьте команды."));
        QCOMPARE(child<QLineEdit>(w.get(), "run")->text(), QStringLiteral("npm start"));
        QCOMPARE(child<QLineEdit>(w.get(), "port")->text(), QStringLiteral("3000"));
        QVERIFY(shown(child<QLabel>(w.get(), "note")));
        const QJsonObject body
            = QJsonDocument::fromJson(
                  _service->requestsTo("POST", "/api/projects/p1/local-runs/web/suggest").first().body)
                  .object();
        // The request tells the service which folder to look at.
        QCOMPARE(body.value("path").toString(), QStringLiteral("web"));
    }

    // For a look by eye: <build>/screenshots/local-run-wizard.png.
    void screenshot()
    {
        RunPlan plan("flutter", "app");
        plan.run = "flutter run -d {device} --dart-define=BACKEND={backend}";
        // One made-up program puts the missing-tool line into the picture.
        plan.requires_ = {"flutter", "nolva-no-such-tool"};
        plan.env = {{"API_KEY", "dev"}};
        plan.backendVar = "BACKEND";
        plan.note = "Нужен Android SDK для эмулятора.";
        auto w = wizard(plan, {"api"});
        w->resize(700, 900);
        // NOLVA_BUILD_DIR must be a string literal supplied by the build, since QStringLiteral
        // accepts nothing else.
        const QString dir = QStringLiteral(NOLVA_BUILD_DIR) + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        QVERIFY(w->grab().save(dir + QStringLiteral("/local-run-wizard.png")));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(TestLocalRunWizard)
#include "tst_local_run_wizard.moc"
