// The demo share controls over real tunnels: the project's DemoTunnels run
// the scripted frpc with the stand-in service's configuration; the widget
// is shown offscreen and followed through its forms.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/project_paths.h"
#include "core/test_resets.h"
#include "services/demo_tunnels/demo_tunnels.h"
#include "services/demo_tunnels/frp_binary.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/link_text.h"
#include "ui/local_env/demo_share_controls.h"

#include <memory>

namespace {

// Builds a configuration in which every script step is a TOML comment on its own line, in the
// order given. For {"exit 1"} the result is the serverAddr line followed by "# script: exit 1".
QString toml(const QStringList &steps)
{
    QString text = QStringLiteral("serverAddr = \"127.0.0.1\"\n");
    for (const QString &s : steps)
        text += QStringLiteral("# script: ") + s + QLatin1Char('\n');
    return text;
}

// What the controls show, in order: texts and "[button]"s (icons and the
// progress indicator left out).
QStringList texts(QWidget *w)
{
    QStringList out;
    QLayout *layout = w->layout();
    // A widget without a layout gives an empty list instead of a crash. Layout items without a
    // widget, such as spacers, are skipped in the loop.
    for (int i = 0; layout && i < layout->count(); ++i) {
        QWidget *child = layout->itemAt(i)->widget();
        if (!child || child->objectName() == QLatin1String("demo.icon"))
            continue;
        // A label without text is left out, so the expected lists name just what can be read.
        if (auto *label = qobject_cast<QLabel *>(child); label && !label->text().isEmpty())
            out << label->text();
        else if (auto *button = qobject_cast<QPushButton *>(child))
            out << "[" + button->text() + "]";
    }
    return out;
}

// Searches the layout's own items, not the child tree, so a button already taken out of the layout
// is not found even if it still exists. The result is null when the current form does not offer
// that button.
QPushButton *buttonOf(QWidget *w, const QString &id)
{
    QLayout *layout = w->layout();
    for (int i = 0; layout && i < layout->count(); ++i)
        if (auto *button = qobject_cast<QPushButton *>(layout->itemAt(i)->widget());
            button && button->objectName() == id)
            return button;
    return nullptr;
}

} // namespace

// Each test gets a new folder, service and settings from init(), starts tunnels through
// answerStart() and then follows the widget by its form name and its texts. The processes are
// real, so waits for them run on polling with a long limit.
class TestDemoShareControls : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    Project _project;
    // Filled by the opener that init() installs, so a test can see which links would have been
    // opened.
    QList<QUrl> _opened;

    // Looked up at each use instead of kept, because one test resets the tunnels halfway and an
    // old pointer would then be stale.
    DemoTunnels *tunnels() { return DemoTunnels::of(_project); }

    // Sets what the server returns when a component's tunnel is started: its public address and
    // the scripted configuration. It must be called before the start, and takes the place of the
    // empty answer that init() gives for such posts.
    void answerStart(const QString &component, const QStringList &steps, const QString &url)
    {
        _service->answer("POST", "/api/projects/p1/demo/" + component + "/start", 200,
                         QJsonObject{{"url", url}, {"frpc_toml", toml(steps)}});
    }

    bool settle(DemoShareControls &controls, const QString &form)
    {
        // The limit of 20 seconds leaves room for a process to start on a busy machine; the wait
        // ends as soon as the form matches.
        return spinUntil([&] { return controls.form() == form; }, 20000);
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Leftover state is reset first, then the folder and the service are made, since the settings
    // below need the paths and address of both.
    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        QDir().mkpath(_root->path() + "/project");
        ProjectPaths::setSupportForTests(_root->path() + "/support");
        qputenv("NOLVA_AGENT_PROCESSES_FILE", QFile::encodeName(_root->path() + "/agent-processes.json"));
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _project = Project{};
        _project.id = "p1";
        _project.slug = "shop";
        _project.name = "Магазин";
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "t"},
                                                               {"sync_dir_p1", _root->path() + "/project"},
                                                               {"demo_public_host", "demo.example"}});
        // Default answers: posts under demo succeed with an empty object, and the overview is
        // refused, so whether demos are enabled stays unknown unless a test registers another
        // answer.
        _service->answer("POST", "/api/projects/p1/demo/*", 200, QJsonObject{});
        _service->answer("GET", "/api/projects/p1/demo", 403, QJsonObject{{"detail", "нет"}});
        // The scripted program is put where FrpBinary looks for the real one, so the tunnels start
        // it by their normal path. QFile::copy() does not overwrite, so the check fails if a file
        // is already there.
        const QString program = FrpBinary::programPath();
        QDir().mkpath(QFileInfo(program).absolutePath());
        QVERIFY(QFile::copy(QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-frpc"), program));
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        _opened.clear();
        // The opener captures this and records the address instead of starting a browser;
        // cleanup() removes it again.
        LinkText::setUrlOpener([this](const QUrl &url) { _opened << url; });
    }

    void cleanup()
    {
        // The tunnels are stopped and waited for first, while the service, the settings and the
        // folder they were started with still exist.
        awaitTask(DemoTunnels::stopAll());
        LinkText::setUrlOpener({});
        TestResets::resetAll();
        _settings.reset();
        _service.reset();
        _root.reset();
        qunsetenv("NOLVA_AGENT_PROCESSES_FILE");
    }

    void disabledShowsNothingUnknownShowsTheControls()
    {
        {
            DemoShareControls controls(_project, "web", 3000, QString());
            controls.show();
            // The overview failed: enabled stays unknown, the controls stay.
            QVERIFY(spinUntil([this] { return !_service->requestsTo("GET", "/api/projects/p1/demo").isEmpty(); }));
            QCOMPARE(controls.form(), QStringLiteral("start"));
            QCOMPARE(texts(&controls), QStringList{"[Показать заказчику]"});
        }
        // The inner block has ended, so the first widget is gone before the tunnels are reset. The
        // next widget then gets the new overview instead of the remembered failure.
        DemoTunnels::resetForTests();
        _service->answer("GET", "/api/projects/p1/demo", 200,
                         QJsonObject{{"enabled", false},
                                     {"items", QJsonArray{QJsonObject{{"component", "web"}, {"url", "https://w.x"}}}}});
        DemoShareControls controls(_project, "web", 3000, QString());
        controls.show();
        // Disabled outranks the rest: the overview lists a link for web, and the widget still
        // shows nothing.
        QVERIFY(settle(controls, "hidden"));
        QVERIFY(texts(&controls).isEmpty());
    }

    // A tunnel for web is started beforehand, yet a widget with port 0 shows neither it nor a
    // button. The missing port is decided before the tunnel's state is considered.
    void withoutAPortOnlyThatIsSaid()
    {
        answerStart("web", {"print [I] [web] start proxy success"}, "https://web.demo.example");
        awaitTask(tunnels()->start("web", 3000, QString()));
        DemoShareControls controls(_project, "web", 0, QString());
        controls.show();
        QCOMPARE(controls.form(), QStringLiteral("no-port"));
        QCOMPARE(texts(&controls), QStringList{"Показать заказчику нельзя: у части не указан порт"});
    }

    // Walks through one whole showing: offer, connecting, online, copy and stop. The link is known
    // from the overview before the first start and is offered again after the stop.
    void startOnlineCopyAndStop()
    {
        _service->answer(
            "GET", "/api/projects/p1/demo", 200,
            QJsonObject{{"enabled", true},
                        {"items", QJsonArray{QJsonObject{{"component", "web"}, {"url", "https://web.demo.example"}}}}});
        // The sleep step holds back the success line, so that the connecting text is on screen
        // long enough to be seen.
        answerStart("web", {"sleep 300", "print [I] [web] start proxy success"}, "https://web.demo.example");
        // Drives the widget's two-second copied mark; the scripted program is a separate process
        // and is not moved by this clock.
        ManualClock clock;
        DemoShareControls controls(_project, "web", 3000, QString());
        controls.show();
        QVERIFY(spinUntil([this] { return tunnels()->enabled() == true; }));
        QCOMPARE(texts(&controls), (QStringList{"[Показать заказчику]", "по ссылке https://web.demo.example"}));
        buttonOf(&controls, "demo.start")->click();
        // The form is already showing while the tunnel still connects; the online state is a later
        // step and is waited for on its own.
        QVERIFY(settle(controls, "showing"));
        QVERIFY(spinUntil([&] { return texts(&controls).contains("Подключаюсь к demo.example…"); }));
        QVERIFY(spinUntil([this] { return tunnels()->state("web") == QStringLiteral("online"); }, 20000));
        QCOMPARE(texts(&controls),
                 (QStringList{"Показывается текущая разработка:", "[https://web.demo.example]", "[Копировать ссылку]",
                              "[Остановить показ]"}));
        // A refresh that changes nothing shown keeps the controls under the user's press.
        QPointer<QPushButton> stop = buttonOf(&controls, "demo.stop");
        awaitTask(tunnels()->refresh());
        // The QPointer becomes null if the button is deleted, so equality proves that the same
        // object is still there. The first half of the check is needed because two null pointers
        // would also compare equal.
        QVERIFY(stop && buttonOf(&controls, "demo.stop") == stop);
        buttonOf(&controls, "demo.open")->click();
        QCOMPARE(_opened, QList<QUrl>{QUrl("https://web.demo.example")});

        buttonOf(&controls, "demo.copy")->click();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("https://web.demo.example"));
        QVERIFY(controls.copied());
        QVERIFY(texts(&controls).contains("[Скопировано]"));
        // At 1900 ms the mark must still be there and 100 ms later, at 2000, it must go. The two
        // steps pin the length from both sides.
        clock.advance(std::chrono::milliseconds(1900));
        QCoreApplication::processEvents();
        QVERIFY(controls.copied());
        clock.advance(std::chrono::milliseconds(100));
        QVERIFY(spinUntil([&] { return !controls.copied(); }));
        QVERIFY(texts(&controls).contains("[Копировать ссылку]"));

        buttonOf(&controls, "demo.stop")->click();
        QVERIFY(settle(controls, "start"));
        // The form returns to start on its own schedule, so the end of the process is waited for
        // separately.
        QVERIFY(spinUntil([this] { return !tunnels()->running("web"); }));
        QCOMPARE(texts(&controls), (QStringList{"[Показать заказчику]", "по ссылке https://web.demo.example"}));
    }

    // The address comes from the server, so its scheme is checked at the click: for a file:
    // address the button exists, but pressing it opens nothing.
    void onlyWebAddressesAreOpened()
    {
        answerStart("web", {"print [I] [web] start proxy success"}, "file:///etc/passwd");
        awaitTask(tunnels()->start("web", 3000, QString()));
        QVERIFY(spinUntil([this] { return tunnels()->state("web") == QStringLiteral("online"); }, 20000));
        DemoShareControls controls(_project, "web", 3000, QString());
        controls.show();
        QPushButton *open = buttonOf(&controls, "demo.open");
        QVERIFY(open);
        open->click();
        QVERIFY(_opened.isEmpty());
    }

    // The program reports a refused login and exits. The widget stays in the showing form with the
    // failure, the reason taken from after the last colon of the log line, and a button that
    // removes the failed tunnel.
    void aFailedTunnelCanBeRemoved()
    {
        answerStart("web", {"print [E] login to the server failed: token mismatch", "exit 1"},
                    "https://web.demo.example");
        DemoShareControls controls(_project, "web", 3000, "2");
        controls.show();
        awaitTask(tunnels()->start("web", 3000, "2"));
        QVERIFY(spinUntil([this] { return tunnels()->state("web") == QStringLiteral("failed"); }, 20000));
        QCOMPARE(controls.form(), QStringLiteral("showing"));
        QCOMPARE(texts(&controls), (QStringList{"Показ не запустился", "[Убрать]", "token mismatch"}));
        // A failed showing has no link to follow, so the open button is missing, while demo.stop
        // serves as the remove button.
        QVERIFY(!buttonOf(&controls, "demo.open"));
        buttonOf(&controls, "demo.stop")->click();
        QVERIFY(settle(controls, "start"));
        // Removing leaves no state at all, which differs from a state named failed.
        QVERIFY(!tunnels()->state("web"));
        // The source "2" given to the widget is named in its offer. value(0) yields an empty
        // string for an empty list, so the comparison fails without a crash.
        QCOMPARE(texts(&controls).value(0), QStringLiteral("[Показать заказчику 2]"));
    }

    // An empty source stands for the current development and a number for that version. The rows
    // cover both directions, since the two have different wording.
    void anotherSourceOffersTheSwitch_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("mine");
        QTest::addColumn<QString>("says");
        QTest::addColumn<QString>("offers");
        QTest::newRow("development seen from a version")
            << ""
            << "3"
            << "По ссылке https://web.demo.example сейчас показывается текущая разработка"
            << "[Показывать версию 3]";
        QTest::newRow("a version seen from the development")
            << "3"
            << ""
            << "По ссылке https://web.demo.example сейчас показывается версия 3"
            << "[Показывать текущую разработку]";
    }
    void anotherSourceOffersTheSwitch()
    {
        QFETCH(QString, running);
        QFETCH(QString, mine);
        QFETCH(QString, says);
        QFETCH(QString, offers);
        answerStart("web", {"print [I] [web] start proxy success"}, "https://web.demo.example");
        awaitTask(tunnels()->start("web", 3000, running));
        // The process id is kept so that the end of the test can tell a restarted tunnel from the
        // old one under a new label.
        const qint64 first = tunnels()->pid("web");
        DemoShareControls controls(_project, "web", 3000, mine);
        controls.show();
        // The tunnel runs, but from a source other than the widget's own, so the form is neither
        // start nor showing.
        QCOMPARE(controls.form(), QStringLiteral("other"));
        QCOMPARE(texts(&controls), (QStringList{says, offers}));
        buttonOf(&controls, "demo.switch")->click();
        // Both conditions are needed: the source can already be the new one while its process is
        // not yet running.
        QVERIFY(spinUntil([&] { return tunnels()->source("web") == mine && tunnels()->running("web"); }, 20000));
        QVERIFY(tunnels()->pid("web") != first);
        QVERIFY(settle(controls, "showing"));
    }
};

// The widgets and the clipboard need the application object that this macro creates before the
// tests run.
QTEST_MAIN(TestDemoShareControls)
#include "tst_demo_share_controls.moc"
