// The user's own agent command, run once per message.
#include "services/agents/agent_launch.h"
#include "services/agents/agent_settings.h"
#include "services/agents/cli_agent_session.h"
#include "support/agent_events.h"
#include "support/await.h"
#include "support/process_probe.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString fakeAgent = QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-agent");
}

class TestCliAgentSession : public QObject
{
    Q_OBJECT
    QTemporaryDir _dir;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("NOLVA_AGENT_PROCESSES_FILE", _dir.filePath("agent-processes.json").toUtf8());
        AgentSettings::setReader([](const QString &key) -> std::optional<QString> {
            if (key == QLatin1String("agent_server_model"))
                return QStringLiteral("qwen");
            return QString();
        });
        AiLog::instance()->setEnabled(true);
    }

    void turns_data()
    {
        QTest::addColumn<QString>("templateText");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("deltas");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("statuses");
        QTest::newRow("message appended")
            << "'" + fakeAgent + "' echo -m {model}"
            << "two words" << QStringList{"-m\n", "qwen\n", "two words\n"} << "-m\nqwen\ntwo words" << QStringList{};
        QTest::newRow("prompt placeholder") << fakeAgent + " echo {prompt} tail"
                                            << "a b" << QStringList{"a b\n", "tail\n"} << "a b\ntail" << QStringList{};
        QTest::newRow("silent") << fakeAgent + " silent"
                                << "x" << QStringList{} << "Готово." << QStringList{};
        QTest::newRow("stderr and code") << fakeAgent + " fail 2"
                                         << "x" << QStringList{} << "Программа агента завершилась с кодом 2"
                                         << QStringList{"error line 1", "error line 2"};
    }

    void turns()
    {
        QFETCH(QString, templateText);
        QFETCH(QString, message);
        QFETCH(QStringList, deltas);
        QFETCH(QString, answer);
        QFETCH(QStringList, statuses);
        CliAgentSession s(templateText, _dir.path());
        EventLog log(&s);
        QVERIFY(!s.alive());
        awaitTask(s.start());
        QVERIFY(s.alive());
        awaitTask(s.send(message));
        QVERIFY(log.waitFor<AgentTurnDone>());
        QStringList gotDeltas, gotStatuses;
        for (const auto &d : log.all<AgentTextDelta>())
            gotDeltas << d.text;
        for (const auto &st : log.all<AgentStatus>())
            gotStatuses << st.text;
        QCOMPARE(gotDeltas, deltas);
        QCOMPARE(gotStatuses, statuses);
        QCOMPARE(log.all<AgentText>().size(), 1);
        QCOMPARE(log.all<AgentText>().first().text, answer);
        QCOMPARE(log.names().last(), QStringLiteral("AgentTurnDone"));
        QCOMPARE(log.count<AgentExited>(), 0);
        QVERIFY(s.alive());
        QVERIFY(!s.pid().has_value());
    }

    void interruptEndsTheTurnWithItsCode()
    {
        CliAgentSession s(fakeAgent + " wait", _dir.path());
        EventLog log(&s);
        awaitTask(s.start());
        awaitTask(s.send("go"));
        QVERIFY(log.waitFor<AgentTextDelta>());
        QVERIFY(s.pid().has_value());
        awaitTask(s.interrupt());
        QVERIFY(log.waitFor<AgentTurnDone>());
        QCOMPARE(log.all<AgentText>().first().text, QStringLiteral("waiting"));
        bool coded = false;
        for (const AiLogEntry &e : AiLog::instance()->entries())
            coded = coded || e.title == QStringLiteral("Ответ · код 130");
        QVERIFY(coded);
    }

    void stopKillsTheTree()
    {
        CliAgentSession s(fakeAgent + " tree", _dir.path());
        EventLog log(&s);
        awaitTask(s.start());
        awaitTask(s.send("go"));
        QVERIFY(log.waitFor<AgentTextDelta>());
        const qint64 child = log.all<AgentTextDelta>().first().text.mid(6).trimmed().toLongLong();
        QVERIFY(child > 0);
        awaitTask(s.stop());
        QVERIFY(!s.alive());
        QVERIFY(spinUntil([&] {
            process_probe::ProcStat st;
            return !process_probe::readStat(child, &st) || st.state == 'Z';
        }));
    }

    void missingProgram()
    {
        CliAgentSession s(_dir.filePath("missing-agent") + " {prompt}", _dir.path());
        awaitTask(s.start());
        QVERIFY_THROWS_EXCEPTION(AgentStartError, awaitTask(s.send("x")));
    }
};

QTEST_GUILESS_MAIN(TestCliAgentSession)
#include "tst_cli_agent_session.moc"
