// The setup window in the root's outermost host, opened the way a user
// does: from the AI settings' status row, from the missing-agent banner,
// by the hotkey and by an agent notice. A newer request completes the
// earlier one; the page behind takes no focus; Escape, the close icon and
// the footer end the request; the setup changing under the window keeps it.
#include "core/ports.h"
#include "core/startup.h"
#include "core/test_resets.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agent_setup/agent_setup.h"
#include "services/ports/settings_notices.h"
#include "services/telemetry/telemetry.h"
#include "support/await.h"
#include "support/search_path.h"
#include "support/test_settings.h"
#include "ui/agent_setup/agent_setup_host.h"
#include "ui/agent_setup/agent_setup_views_area.h"
#include "ui/agent_setup/agent_setup_window.h"
#include "ui/ai_settings/ai_settings_area.h"
#include "ui/ai_settings/ai_settings_host.h"
#include "ui/ai_settings/ai_settings_overlay.h"
#include "ui/ai_settings/ai_settings_window.h"
#include "ui/ports/agent_setup_views.h"
#include "ui/root/root_pages.h"
#include "ui/root/root_window.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {

void writeScript(const QString &path, const QByteArray &body)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write("#!/bin/sh\n" + body + "\n");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Whether a request has completed.
struct Request
{
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
    QCoro::Task<void> task;
};

QCoro::Task<void> track(QCoro::Task<void> task, std::shared_ptr<bool> done)
{
    co_await std::move(task);
    *done = true;
}

Request request(const QString &agent, bool preview = false)
{
    Request r;
    r.task = track(showAgentSetup(nullptr, agent, preview), r.done);
    return r;
}

} // namespace

class TestAgentSetupHost : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    QByteArray _oldHome;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<TempSearchPath> _path;
    std::unique_ptr<RootWindow> _root;
    QLineEdit *_field = nullptr;

    AgentSetupHost *host() const { return _root->findChild<AgentSetupHost *>(); }
    AgentSetupWindow *shown() const { return host()->shownWindow(); }

    // The root as the application builds it, with a field on its page.
    void mountRoot()
    {
        RootPages::setSignedOutPage([this] {
            auto *page = new QWidget;
            _field = new QLineEdit(page);
            _field->setObjectName("page.field");
            (new QVBoxLayout(page))->addWidget(_field);
            return page;
        });
        _root = std::make_unique<RootWindow>(false);
        _root->resize(1100, 900);
        _root->show();
        QVERIFY(QTest::qWaitForWindowActive(_root.get()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _oldHome = qgetenv("HOME");
        qunsetenv("TERMINAL");
        AgentSetupHost::animationScale = 0;
        AiSettingsWindow::animationScale = 0;
    }
    void cleanupTestCase() { qputenv("HOME", _oldHome); }

    void init()
    {
        TestResets::resetAll();
        QDir(_home.path()).removeRecursively();
        QDir().mkpath(_home.path());
        qputenv("HOME", _home.path().toUtf8());
        _settings = std::make_unique<TempSettings>();
        _path = std::make_unique<TempSearchPath>();
        AgentRunner::resetForTests();
        AiSettingsArea::install();
        AgentSetupViewsArea::install();
    }

    void cleanup()
    {
        _root.reset();
        // Requests still waiting end, and their waiters resume (queued) before the overlay goes.
        AgentSetupOverlay::instance()->close();
        QCoreApplication::processEvents();
        if (AgentSetupWindow *w = AgentSetupWindow::current())
            delete w;
        TestResets::resetAll();
        _path.reset();
        _settings.reset();
    }

    // The root wraps the AI settings host in the setup host; a mounted host
    // takes the request, so no dialog opens.
    void wrapsTheAiSettingsHost()
    {
        mountRoot();
        QVERIFY(host());
        QVERIFY(qobject_cast<AiSettingsHost *>(host()->child()));
        QCOMPARE(AgentSetupOverlay::instance()->hosts(), 1);
        QVERIFY(!shown());
        AgentSetupViews *views = Ports::get<AgentSetupViews>();
        views->setUp("codex", nullptr);
        QVERIFY(shown());
        QVERIFY(shown()->hosted());
        QCOMPARE(shown()->agent(), QString("codex"));
        QCOMPARE(shown()->window(), _root.get());
        QCOMPARE(shown()->geometry(), host()->rect());
        auto *card = shown()->findChild<QWidget *>("agent-setup.card");
        QVERIFY(card);
        QTRY_VERIFY(card->width() > 0 && card->width() <= 760);
        QVERIFY(qAbs(card->geometry().center().x() - shown()->rect().center().x()) <= 1);
        QCOMPARE(card->geometry().top(), 32);
        // The card is raised, not bordered: darker just under it than
        // further out, and its edge is its own background.
        const QImage picture = _root->grab().toImage();
        const QRect box(card->mapTo(_root.get(), QPoint(0, 0)), card->size());
        const int x = box.center().x();
        QVERIFY2(picture.pixelColor(x, box.bottom() + 6).lightness()
                     < picture.pixelColor(x, box.bottom() + 30).lightness(),
                 "no shadow under the card");
        const int y = box.center().y();
        QCOMPARE(picture.pixelColor(box.left(), y), picture.pixelColor(box.left() + 4, y));
        _root.reset();
        QCOMPARE(AgentSetupOverlay::instance()->hosts(), 0);
        QVERIFY(!AgentSetupOverlay::instance()->pending());
        QCOMPARE(SetupAttention::instance()->viewing(), QString());
    }

    // From the AI settings: the status row's button opens the setup window
    // above the AI settings window, which stays; closing the setup window
    // leaves the AI settings in front.
    void fromTheAiSettings()
    {
        mountRoot();
        Request settings;
        settings.task = track(showAiSettings(nullptr, QStringLiteral("codex")), settings.done);
        auto *aiHost = qobject_cast<AiSettingsHost *>(host()->child());
        QVERIFY(aiHost && aiHost->shownWindow());
        QWidget *row = nullptr;
        QTRY_VERIFY((row = aiHost->shownWindow()->findChild<QWidget *>("agents.status.codex")));
        auto *open = row->findChild<QPushButton *>("agents.open");
        QTRY_VERIFY(open->isVisible());
        QTest::mouseClick(open, Qt::LeftButton);
        QVERIFY(shown());
        QCOMPARE(shown()->agent(), QString("codex"));
        QCOMPARE(SetupAttention::instance()->viewing(), QString("codex"));
        // Above the AI settings: later in the stacking order of a common ancestor.
        QVERIFY(!aiHost->isAncestorOf(shown()));
        QVERIFY(host()->children().indexOf(shown()) > host()->children().indexOf(aiHost));
        QTRY_VERIFY(shown()->hasFocus() || shown()->isAncestorOf(QApplication::focusWidget()));

        // The setup changing under the window keeps the window and its fields.
        QPointer<AgentSetupWindow> window = shown();
        AgentSetup *setup = window->setup();
        QTRY_COMPARE(setup->step(), SetupStep::install);
        QTRY_VERIFY(!setup->busy());
        QTRY_COMPARE(Telemetry::currentScreen(), QString("agent-setup/codex/install"));
        QTest::mouseClick(window->findChild<QPushButton *>("agent-setup.agent.kimi"), Qt::LeftButton);
        QTRY_COMPARE(Telemetry::currentScreen(), QString("agent-setup/kimi/install"));
        QCOMPARE(SetupAttention::instance()->viewing(), QString("kimi"));
        QTest::mouseClick(window->findChild<QPushButton *>("agent-setup.agent.codex"), Qt::LeftButton);
        QTRY_COMPARE(Telemetry::currentScreen(), QString("agent-setup/codex/install"));
        QTest::mouseClick(window->findChild<QPushButton *>("agent-setup.install.manual"), Qt::LeftButton);
        QVERIFY(setup->manual());
        QCOMPARE(shown(), window.data());

        QTest::keyClick(window, Qt::Key_Escape);
        QVERIFY(!AgentSetupOverlay::instance()->pending());
        QTRY_VERIFY(!window);
        QVERIFY(!shown());
        QCOMPARE(SetupAttention::instance()->viewing(), QString());
        QTRY_VERIFY(!Telemetry::currentScreen().startsWith("agent-setup/"));
        QVERIFY(aiHost->shownWindow());
        QVERIFY(!*settings.done);
        AiSettingsOverlay::instance()->close();
        QTRY_VERIFY(*settings.done);
    }

    // From the missing-agent banner on a page: the window of Claude Code, for real.
    void fromTheMissingBanner()
    {
        mountRoot();
        QWidget *page = _field->parentWidget();
        QWidget *banner = Ports::get<AgentSetupViews>()->claudeMissingBanner({"express_build"}, true, page);
        QVERIFY(banner);
        page->layout()->addWidget(banner);
        QTRY_VERIFY(AgentRunner::instance()->searched());
        QTRY_VERIFY(banner->isVisible());
        QTest::mouseClick(banner->findChild<QPushButton *>("claude.install"), Qt::LeftButton);
        QVERIFY(shown());
        QCOMPARE(shown()->agent(), QString("claude"));
        QVERIFY(!shown()->setup()->preview());
        QVERIFY(!AgentSetupOverlay::instance()->preview());
    }

    // Every way of closing ends the request; a click on the dim does not.
    void closing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("escape") << "escape";
        QTest::newRow("close icon") << "agent-setup.close";
        QTest::newRow("footer") << "agent-setup.footer.close";
    }

    void closing()
    {
        QFETCH(QString, how);
        mountRoot();
        Request r = request("kimi");
        QPointer<AgentSetupWindow> window = shown();
        QVERIFY(window);
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(5, 5)); // the dim
        QVERIFY(AgentSetupOverlay::instance()->pending());
        QVERIFY(!*r.done);
        if (how == "escape")
            QTest::keyClick(window, Qt::Key_Escape);
        else if (auto *icon = window->findChild<QToolButton *>(how))
            QTest::mouseClick(icon, Qt::LeftButton);
        else
            QTest::mouseClick(window->findChild<QPushButton *>(how), Qt::LeftButton);
        QTRY_VERIFY(*r.done);
        QTRY_VERIFY(!window);
        QVERIFY(!AgentSetupOverlay::instance()->pending());
    }

    // A newer request completes the earlier one with a fresh window; the
    // agent stays viewed when the same agent is asked for again, in the
    // host and in the dialog.
    void secondRequest_data()
    {
        QTest::addColumn<bool>("hosted");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("host, codex then kimi") << true << "codex"
                                               << "kimi";
        QTest::newRow("host, codex twice") << true << "codex"
                                           << "codex";
        QTest::newRow("dialog, codex then kimi") << false << "codex"
                                                 << "kimi";
        QTest::newRow("dialog, codex twice") << false << "codex"
                                             << "codex";
    }

    void secondRequest()
    {
        QFETCH(bool, hosted);
        QFETCH(QString, first);
        QFETCH(QString, second);
        if (hosted)
            mountRoot();
        Request one = request(first);
        QPointer<AgentSetupWindow> a = AgentSetupWindow::current();
        QVERIFY(a);
        QCOMPARE(a->hosted(), hosted);
        QVERIFY(!*one.done);
        Request two = request(second);
        QPointer<AgentSetupWindow> b = AgentSetupWindow::current();
        QVERIFY(b && b != a);
        QCOMPARE(b->agent(), second);
        QTRY_VERIFY(*one.done);
        QTRY_VERIFY(!a);
        QVERIFY(!*two.done);
        QCOMPARE(SetupAttention::instance()->viewing(), second);
        b->closeWindow();
        QTRY_VERIFY(*two.done);
        QCOMPARE(SetupAttention::instance()->viewing(), QString());
    }

    // While the window stands the page behind takes no keyboard focus.
    void pageBehindTakesNoFocus()
    {
        mountRoot();
        _field->setFocus();
        QTRY_VERIFY(_field->hasFocus());
        Request r = request("codex");
        AgentSetupWindow *window = shown();
        QVERIFY(!_field->hasFocus());
        _field->setFocus();
        QTRY_VERIFY(!_field->hasFocus());
        QWidget *focused = QApplication::focusWidget();
        QTest::keyClicks(focused ? focused : window, "x");
        QCOMPARE(_field->text(), QString());
        window->closeWindow();
        QTRY_VERIFY(*r.done);
        _field->setFocus();
        QTRY_VERIFY(_field->hasFocus());
    }

    // The hotkey and a click on an agent notice open in the host: the
    // preview once Claude Code is installed, the first waiting agent.
    void hotkeyAndNotice()
    {
        struct Notices final : SettingsNotices
        {
            std::function<void(const QString &)> open;
            void setOpenAgent(std::function<void(const QString &)> o) override { open = std::move(o); }
        };
        auto notices = std::make_unique<Notices>();
        Notices *centre = notices.get();
        Ports::install<SettingsNotices>(std::move(notices));
        writeScript(_path->first() + "/claude", "exit 0");
        writeScript(_home.filePath(".local/bin/codex"), "exit 1");
        writeScript(_home.filePath(".kimi-code/bin/kimi"), "exit 1");
        awaitTask(AgentRunner::instance()->recheck());
        Startup::runAll();
        mountRoot();
        QTest::keyClick(_field, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(shown());
        QCOMPARE(shown()->agent(), QString("claude"));
        QVERIFY(shown()->setup()->preview());
        QCOMPARE(_field->text(), QString());
        shown()->closeWindow();
        QTRY_VERIFY(!AgentSetupWindow::current());

        for (const char *agent : {"codex", "kimi"}) {
            AgentSetup *setup = AgentSetup::of(agent);
            awaitTask(setup->check());
            awaitTask(setup->loginWithKey(QString()));
        }
        QCOMPARE(SetupAttention::instance()->entries().size(), 2);
        QVERIFY(centre->open);
        centre->open(QString());
        QVERIFY(shown());
        QCOMPARE(shown()->agent(), QString("codex"));
        QCOMPARE(SetupAttention::instance()->textOf("codex"), QString());
        QPointer<AgentSetupWindow> codex = shown();
        centre->open("kimi");
        QCOMPARE(shown()->agent(), QString("kimi"));
        QTRY_VERIFY(!codex); // the replaced request has ended
        QCOMPARE(SetupAttention::instance()->entries().size(), 0);
    }
};

QTEST_MAIN(TestAgentSetupHost)
#include "tst_agent_setup_host.moc"
