/*
 * Gives a runner test its surroundings and takes them down again. setUp first resets shared state,
 * then sets the environment, links the scripted programs under the real agents' names and opens
 * the settings; a test calls it before it starts a run, because child processes inherit the
 * environment of that moment. The remaining helpers look at what a run left behind: marked
 * processes, the task file, log entries and registered runs.
 */
#pragma once
// What the runner tests share: the scripted agent programs on a temporary
// search path, a settings store, an agent-process record of their own, the
// AI log switched on, and a mark in the environment of every process they
// start.
#include "core/test_resets.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agents/agent_registry.h"
#include "services/ai_log/ai_log.h"
#include "support/process_probe.h"
#include "support/search_path.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

class RunnerFixture
{
public:
    QTemporaryDir state;
    std::unique_ptr<TempSearchPath> path;
    std::unique_ptr<TempSettings> settings;
    QString mark;

    static QString bin(const QString &name) { return QStringLiteral(NOLVA_TEST_BIN_DIR "/") + name; }
    static QString scenario(const QString &name)
    {
        return QStringLiteral(NOLVA_TEST_DATA_DIR "/agents/runs/") + name + QStringLiteral(".json");
    }

    void setUp(const QVariantMap &values = {})
    {
        TestResets::resetAll();
        qputenv("NOLVA_AGENT_PROCESSES_FILE", state.filePath("agent-processes.json").toUtf8());
        // The counter lives as long as the test program, so a second setUp in process 4711 gives
        // "runner-4711-2" and does not count leftovers of the first.
        static int runs = 0;
        mark = QStringLiteral("runner-%1-%2").arg(QCoreApplication::applicationPid()).arg(++runs);
        qputenv("NOLVA_TEST_MARK", mark.toUtf8());
        path = std::make_unique<TempSearchPath>();
        TempSearchPath::link(path->first(), QStringLiteral("claude"), bin(QStringLiteral("fake-claude")));
        TempSearchPath::link(path->first(), QStringLiteral("codex"), bin(QStringLiteral("fake-codex")));
        TempSearchPath::link(path->first(), QStringLiteral("kimi"), bin(QStringLiteral("fake-kimi")));
        settings = std::make_unique<TempSettings>(values);
        AiLog::instance()->setEnabled(true);
    }

    void tearDown()
    {
        // Settings go before the search path, the reverse of setUp.
        settings.reset();
        path.reset();
        qunsetenv("NOLVA_TEST_MARK");
        qunsetenv("FAKE_CLAUDE_SCENARIO");
        qunsetenv("FAKE_CODEX_SCENARIO");
        qunsetenv("FAKE_KIMI_SCENARIO");
    }

    // No process of this test is left.
    bool treeGone() const
    {
        // Killed programs need a moment to disappear, so this polls for up to 15 seconds and
        // returns false if a marked process remains.
        return spinUntil([this] { return process_probe::marked(mark).isEmpty(); }, 15000);
    }

    QString folder(const QString &name = QStringLiteral("project")) const { return state.filePath(name); }
    bool taskFileGone(const QString &name = QStringLiteral("project")) const
    {
        return !QFile::exists(QDir(folder(name)).filePath(AgentRunner::taskFileName()));
    }

    static QList<AiLogEntry> entries(const QString &title)
    {
        QList<AiLogEntry> out;
        for (const AiLogEntry &e : AiLog::instance()->entries())
            if (e.title == title)
                out << e;
        return out;
    }

    static AgentRunPtr registered()
    {
        // With several runs the first one is returned, with none a null pointer.
        const auto runs = AgentRegistry::instance()->runs();
        return runs.isEmpty() ? AgentRunPtr() : runs.first();
    }
};
