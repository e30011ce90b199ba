// The version row of the AI settings through the views port: checking, the
// offer, the press (the update runs and the row follows in place), the new
// version, and a failure under it.
#include "core/ports.h"
#include "services/agent_setup/agent_setup_area.h"
#include "services/agent_setup/agent_updates_fixture.h"
#include "ui/agent_setup/agent_setup_views_area.h"
#include "ui/ports/agent_setup_views.h"

#include <QLabel>
#include <QPushButton>

using update_fixture::shownText;

class TestAgentUpdateRow : public QObject, private AgentUpdatesFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { startCase(QStringLiteral("agent-update-row")); }
    void cleanupTestCase() { endCase(); }
    void init() { QVERIFY(setUp()); }
    void cleanup()
    {
        QTRY_VERIFY_WITH_TIMEOUT(process_probe::marked(_mark).isEmpty(), 10000);
        tearDown();
    }

    // Checking, the offer, the press, then the new version.
    void row()
    {
        install("claude", "2.0.14");
        write("claude-next", "2.1.0");
        publish("claude", latest("2.1.0"));
        AgentSetupArea::install();
        AgentSetupViewsArea::install();
        std::unique_ptr<QWidget> row(Ports::get<AgentSetupViews>()->agentUpdateRow("claude"));
        QVERIFY(row);
        QVERIFY(!Ports::get<AgentSetupViews>()->agentUpdateRow("other"));
        row->show();
        QCOMPARE(shownText(row.get(), "agents.update.checking"), QString::fromUtf8("Проверяю версию…"));
        awaitTask(AgentUpdates::instance()->check("claude", false));
        auto *button = row->findChild<QPushButton *>("agents.update.button");
        QVERIFY(button->isVisibleTo(row.get()));
        QCOMPARE(button->text(), QString("Обновить до 2.1.0"));
        QCOMPARE(shownText(row.get(), "agents.update.version"), QString("у вас 2.0.14"));
        QCOMPARE(shownText(row.get(), "agents.update.checking"), QString());

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(shownText(row.get(), "agents.update.updating"), QString::fromUtf8("Обновляю…"));
        QVERIFY(!button->isVisibleTo(row.get()));
        // The update ends in a re-check; the row keeps its state meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(!AgentUpdates::instance()->info("claude")->updating
                                     && !AgentUpdates::instance()->info("claude")->checking,
                                 20000);
        QCOMPARE(row->findChild<QPushButton *>("agents.update.button"), button);
        QVERIFY(!button->isVisibleTo(row.get()));
        QCOMPARE(shownText(row.get(), "agents.update.version"), QString("Версия 2.1.0"));
        QCOMPARE(shownText(row.get(), "agents.update.error"), QString());
    }

    // A failure shows under the version in the row.
    void rowShowsTheFailure()
    {
        install("kimi", "2.1.0");
        publish("kimi", QJsonObject{}, 404);
        AgentSetupViewsArea::install();
        std::unique_ptr<QWidget> row(Ports::get<AgentSetupViews>()->agentUpdateRow("kimi"));
        row->show();
        awaitTask(AgentUpdates::instance()->check("kimi", false));
        QCOMPARE(shownText(row.get(), "agents.update.version"), QString("Версия 2.1.0"));
        QCOMPARE(shownText(row.get(), "agents.update.error"), QString::fromUtf8("каталог обновлений ответил 404"));
    }
};

QTEST_MAIN(TestAgentUpdateRow)
#include "tst_agent_update_row.moc"
