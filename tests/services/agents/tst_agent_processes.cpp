// The agent process record and process-tree kill on real processes.
#include "core/child_process.h"
#include "services/agents/agent_launch.h"
#include "services/agents/agent_processes.h"
#include "support/await.h"
#include "support/process_probe.h"
#include "support/spin.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

namespace {

bool alive(qint64 pid)
{
    process_probe::ProcStat s;
    return process_probe::readStat(pid, &s) && s.state != 'Z';
}

QJsonArray record()
{
    QFile f(AgentProcesses::recordPath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).array();
}

void writeRecord(const QByteArray &text)
{
    QFile f(AgentProcesses::recordPath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// A shell running script, in its own process group.
std::unique_ptr<ChildProcess> startTree(const QString &script, const QString &folder = {})
{
    ProcessSpec spec;
    spec.program = "sh";
    spec.arguments = {"-c", script};
    spec.workingDirectory = folder;
    spec.environment = ChildProcess::ownEnvironment();
    return std::unique_ptr<ChildProcess>(awaitTask(ChildProcess::start(spec, nullptr)));
}

bool ended(ChildProcess *p)
{
    return spinUntil([p] { return !p->running(); });
}

QJsonObject objectOf(qint64 pid)
{
    for (const QJsonValue &v : record())
        if (v.toObject().value("pid").toInteger() == pid)
            return v.toObject();
    return {};
}

// The pids an agent stand-in reports as {"pid": N} lines.
QList<qint64> reportedPids(const QByteArray &output)
{
    QList<qint64> pids;
    for (const QByteArray &line : output.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.contains("pid"))
            pids << o.value("pid").toInteger();
    }
    return pids;
}

const QString fakeClaude = QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-claude");
const QString fakeAgent = QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-agent");

} // namespace

class TestAgentProcesses : public QObject
{
    Q_OBJECT
    QTemporaryDir _dir;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("NOLVA_AGENT_PROCESSES_FILE", _dir.filePath("state/agent-processes.json").toUtf8());
    }

    void cleanup() { QFile::remove(AgentProcesses::recordPath()); }

    void recordKeepsOneObjectPerPid()
    {
        AgentProcesses::started(4242, "/usr/local/bin/claude", "/work/a");
        AgentProcesses::started(4243, "/usr/local/bin/codex", "/work/b");
        AgentProcesses::started(4242, "/usr/local/bin/kimi", "/work/c");
        const QJsonArray items = record();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).toObject().value("pid").toInt(), 4243);
        const QJsonObject second = items.at(1).toObject();
        QCOMPARE(second.value("exe").toString(), QStringLiteral("/usr/local/bin/kimi"));
        QCOMPARE(second.value("dir").toString(), QStringLiteral("/work/c"));
        QVERIFY(QDateTime::fromString(second.value("at").toString(), Qt::ISODateWithMs).isValid());
        QCOMPARE(second.keys().first(), QStringLiteral("at"));

        // An exit of an unknown pid leaves the file untouched.
        const QDateTime before = QFileInfo(AgentProcesses::recordPath()).lastModified();
        QFile::setPermissions(AgentProcesses::recordPath(), QFileDevice::ReadOwner);
        AgentProcesses::exited(1);
        QFile::setPermissions(AgentProcesses::recordPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(QFileInfo(AgentProcesses::recordPath()).lastModified(), before);
        AgentProcesses::exited(4243);
        QCOMPARE(record().size(), 1);
    }

    void brokenRecordReadsAsEmpty()
    {
        writeRecord("{not json");
        AgentProcesses::started(77, "/bin/x", "/d");
        QCOMPARE(record().size(), 1);
        writeRecord("[1, \"x\", {\"pid\": 5, \"exe\": \"/bin/y\"}]");
        AgentProcesses::started(78, "/bin/x", "/d");
        QCOMPARE(record().size(), 2);
    }

    void reapKillsOnlyTheRecordedPrograms()
    {
        // No file: nothing killed, an empty record written.
        QCOMPARE(awaitTask(AgentProcesses::reapOrphans()), 0);
        QCOMPARE(QFile(AgentProcesses::recordPath()).exists(), true);
        QCOMPARE(record().size(), 0);

        auto orphan = startTree("exec sleep 300");
        auto stranger = startTree("exec sleep 301");
        auto reused = startTree("exec sleep 302");
        const qint64 orphanPid = orphan->pid();
        const qint64 strangerPid = stranger->pid();
        const qint64 reusedPid = reused->pid();
        QVERIFY(spinUntil([&] {
            return AgentProcesses::commandOf(orphanPid).startsWith("sleep 300")
                && AgentProcesses::commandOf(reusedPid).startsWith("sleep 302");
        }));
        QJsonArray items;
        items.append(QJsonObject{{"pid", orphanPid}, {"exe", "sleep"}, {"dir", "/"}});
        // The pid now runs another program than the one recorded.
        items.append(QJsonObject{{"pid", strangerPid}, {"exe", "/usr/local/bin/claude"}, {"dir", "/"}});
        // Same command line, but started at another time than recorded.
        items.append(QJsonObject{{"pid", reusedPid}, {"exe", "sleep"}, {"dir", "/"}, {"start", "1"}});
        items.append(QJsonObject{{"pid", 0}, {"exe", "sleep"}});
        items.append(QJsonObject{{"pid", -4}, {"exe", "sleep"}});
        items.append(QJsonObject{{"pid", double(strangerPid)}, {"exe", ""}});
        writeRecord(QJsonDocument(items).toJson(QJsonDocument::Compact));

        QCOMPARE(awaitTask(AgentProcesses::reapOrphans()), 1);
        QVERIFY(ended(orphan.get()));
        QVERIFY(alive(strangerPid));
        QVERIFY(alive(reusedPid));
        QCOMPARE(record().size(), 0);
    }

    void startedRecordsTheStartTime()
    {
        auto p = startTree("exec sleep 300");
        QVERIFY(spinUntil([&] { return AgentProcesses::commandOf(p->pid()).startsWith("sleep 300"); }));
        AgentProcesses::started(p->pid(), "sleep", "/");
        const QJsonObject o = record().at(0).toObject();
        QCOMPARE(o.value("start").toString(), QString::number(AgentProcesses::startTimeOf(p->pid())));
        QCOMPARE(o.value("cmd").toString(), QStringLiteral("sleep 300"));
        QVERIFY(!o.value("boot").toString().isEmpty());
        QCOMPARE(awaitTask(AgentProcesses::reapOrphans()), 1);
        QVERIFY(ended(p.get()));
    }

    // The mark comes from the runner: read back from the process it may be
    // missing (here the process carries none at all).
    void startedKeepsTheMarkItIsGiven()
    {
        auto p = startTree("exec sleep 300");
        QVERIFY(spinUntil([&] { return AgentProcesses::commandOf(p->pid()).startsWith("sleep 300"); }));
        AgentProcesses::started(p->pid(), "sleep", "/", p->mark());
        QCOMPARE(objectOf(p->pid()).value("mark").toString().toLatin1(), p->mark());
        AgentProcesses::started(p->pid(), "sleep", "/", "given.1.2");
        QCOMPARE(objectOf(p->pid()).value("mark").toString(), QStringLiteral("given.1.2"));
        QCOMPARE(awaitTask(AgentProcesses::reapOrphans()), 1);
        QVERIFY(ended(p.get()));
    }

    // Processes recorded in another boot of the system are long gone: a
    // process with the same pid and start time now is someone else's.
    void recordOfAnotherBootIsLeftAlone()
    {
        auto p = startTree("exec sleep 300");
        QVERIFY(spinUntil([&] { return AgentProcesses::commandOf(p->pid()).startsWith("sleep 300"); }));
        AgentProcesses::started(p->pid(), "sleep", "/");
        QJsonObject o = record().at(0).toObject();
        o.insert("boot", "another-boot");
        writeRecord(QJsonDocument(QJsonArray{o}).toJson(QJsonDocument::Compact));
        QCOMPARE(awaitTask(AgentProcesses::reapOrphans()), 0);
        QVERIFY(alive(p->pid()));
    }

    // Agents started through a script run as "/bin/bash …/claude" or
    // "node …/codex": the command line no longer begins with the program.
    void reapFindsAgentsStartedByAScript_data()
    {
        QTest::addColumn<QByteArray>("interpreter");
        QTest::newRow("bash") << QByteArray("#!/bin/bash");
        QTest::newRow("env") << QByteArray("#!/usr/bin/env bash");
    }
    void reapFindsAgentsStartedByAScript()
    {
        QFETCH(QByteArray, interpreter);
        QTemporaryDir bin;
        const QString script = bin.filePath("claude");
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(interpreter + "\nsleep 300\n");
        f.close();
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QObject owner;
        ChildProcess *agent = awaitTask(startAgent(script, {}, {}, bin.path(), &owner, true));
        QVERIFY(spinUntil([&] { return AgentProcesses::descendantsOf(agent->pid()).size() == 1; }));
        const qint64 tool = AgentProcesses::descendantsOf(agent->pid()).first();
        QVERIFY(!AgentProcesses::commandOf(agent->pid()).startsWith(script));
        // A fresh start of the program finds the record of the old one.
        AgentProcesses::resetForTests();
        QCOMPARE(awaitTask(AgentProcesses::reapOrphans()), 1);
        QVERIFY(ended(agent));
        QVERIFY(spinUntil([&] { return !alive(tool); }));
    }

    // After a crash the agent itself may be gone while its group and a
    // descendant in a session of its own (recorded while the agent ran)
    // live on.
    void reapEndsWhatACrashedAgentLeft()
    {
        QObject owner;
        const QMap<QString, QString> env{
            {"FAKE_CLAUDE_SCENARIO", QStringLiteral(NOLVA_TEST_DATA_DIR "/agents/claude/leaves_tree.json")}};
        ChildProcess *agent = awaitTask(startAgent(fakeClaude, {}, env, _dir.path(), &owner, true));
        QByteArray out;
        connect(agent, &ChildProcess::output, this, [&out](const QByteArray &b) { out += b; });
        QVERIFY(agent->write("go\n"));
        QVERIFY(spinUntil([&] { return reportedPids(out).size() == 2; }));
        const qint64 member = reportedPids(out).at(0), loner = reportedPids(out).at(1);
        QCOMPARE(process_probe::groupMembers(agent->pid()).size(), 2);

        // The descendant that left the group is recorded as the agent's.
        AgentProcesses::scan();
        QCOMPARE(objectOf(loner).value("of").toInteger(), agent->pid());

        // The agent dies; what it left stays recorded.
        const qint64 pid = agent->pid();
        ::kill(pid_t(pid), SIGKILL);
        QVERIFY(ended(agent));
        QVERIFY(AgentProcesses::leftBehind(pid));
        QVERIFY(objectOf(pid).value("left").toBool());

        AgentProcesses::resetForTests();
        QVERIFY(awaitTask(AgentProcesses::reapOrphans()) >= 1);
        QVERIFY(spinUntil([&] { return !alive(member) && !alive(loner); }));
        QCOMPARE(record().size(), 0);
    }

    // The program is killed with SIGKILL while a tree it started runs,
    // with a daemon that forked twice into a session of its own: the next
    // start ends all that carries the killed program's run mark.
    void reapEndsTheMarkedTreesOfAKilledProgram()
    {
        ProcessTree::becomeSubreaper();
        const QString mark = QStringLiteral("killed-program-%1").arg(::getpid());
        // Plays the program: its run mark names it by pid and start time.
        auto program = startTree(
            QStringLiteral(
                "set -- $(sed 's/.*) //' /proc/$$/stat); export NOLVA_RUN_MARK=\"$$.${20}.1\" NOLVA_TEST_MARK=%1; "
                "setsid -f sh -c \"trap '' TERM; exec sleep 300\"; sh -c 'exec sleep 301' & exec sleep 302")
                .arg(mark));
        QVERIFY(spinUntil([&] { return process_probe::marked(mark).size() == 3; }));
        const qint64 pid = program->pid();
        const QByteArray runMark = ProcessTree::markOf(process_probe::marked(mark).first());
        QVERIFY(runMark.startsWith(QByteArray::number(pid) + '.'));
        QVERIFY(ProcessTree::markOwnerAlive(runMark));
        ::kill(pid_t(pid), SIGKILL);
        QVERIFY(ended(program.get()));
        QVERIFY(!ProcessTree::markOwnerAlive(runMark));
        QCOMPARE(process_probe::marked(mark).size(), 2);

        awaitTask(AgentProcesses::reapOrphans());
        const bool gone = spinUntil([&] { return process_probe::marked(mark).isEmpty(); }, 10000);
        for (const qint64 left : process_probe::marked(mark))
            ::kill(pid_t(left), SIGKILL);
        QVERIFY2(gone, "processes of the killed program remain");
    }

    // A second instance (started without the first one's runtime folder)
    // leaves alone what the running one recorded and what carries its
    // marks; once that one is gone, they are reaped.
    void reapLeavesALiveInstancesProcesses()
    {
        auto instance = startTree("exec sleep 300");
        auto agent = startTree("exec sleep 301");
        QVERIFY(spinUntil([&] {
            return AgentProcesses::commandOf(instance->pid()) == "sleep 300"
                && AgentProcesses::commandOf(agent->pid()) == "sleep 301";
        }));
        const QByteArray other
            = QByteArray::number(instance->pid()) + '.' + QByteArray::number(ProcessTree::startTimeOf(instance->pid()));
        const QString mark = QStringLiteral("live-instance-%1").arg(::getpid());
        auto daemon = startTree(QStringLiteral("NOLVA_RUN_MARK=%1.1 NOLVA_TEST_MARK=%2 setsid -f sleep 302; exit 0")
                                    .arg(QString::fromLatin1(other), mark));
        QVERIFY(spinUntil([&] { return process_probe::marked(mark).size() == 1; }));
        AgentProcesses::started(agent->pid(), "sleep", "/");
        QJsonObject o = objectOf(agent->pid());
        o.insert("instance", QString::fromLatin1(other));
        writeRecord(QJsonDocument(QJsonArray{o}).toJson(QJsonDocument::Compact));

        QCOMPARE(awaitTask(AgentProcesses::reapOrphans()), 0);
        QVERIFY(alive(agent->pid()));
        QCOMPARE(process_probe::marked(mark).size(), 1);
        QCOMPARE(record().size(), 1);

        instance->kill();
        QVERIFY(ended(instance.get()));
        QCOMPARE(awaitTask(AgentProcesses::reapOrphans()), 1);
        QVERIFY(ended(agent.get()));
        const bool gone = spinUntil([&] { return process_probe::marked(mark).isEmpty(); }, 10000);
        for (const qint64 left : process_probe::marked(mark))
            ::kill(pid_t(left), SIGKILL);
        QVERIFY(gone);
        QCOMPARE(record().size(), 0);
    }

    // An agent that ended leaving a daemon in a session of its own (re-
    // parented to the program, no descendant of the agent) has left
    // something behind; ending its leftovers ends the daemon.
    void daemonOfAnEndedAgentIsALeftover()
    {
        ProcessTree::becomeSubreaper();
        QObject owner;
        const QString mark = QStringLiteral("agent-daemon-%1").arg(::getpid());
        // The agent ends only once its daemon runs as "sleep 300.<pid>", so
        // its end never meets the daemon in the middle of its exec.
        const QString daemon = QStringLiteral("sleep 300.%1").arg(::getpid());
        ChildProcess *agent = awaitTask(startAgent(
            "sh",
            {"-c",
             QStringLiteral("setsid -f sh -c \"trap '' TERM; exec %1\"; until pgrep -fx '%1' >/dev/null; do :; "
                            "done; exit 0")
                 .arg(daemon)},
            {{"NOLVA_TEST_MARK", mark}}, _dir.path(), &owner, true));
        const qint64 pid = agent->pid();
        QVERIFY(ended(agent));
        QVERIFY(spinUntil([&] { return process_probe::marked(mark).size() == 1; }));
        // The daemon's start (its shell's exec) may still be under way.
        QVERIFY(spinUntil([&] { return AgentProcesses::leftBehind(pid); }));
        QVERIFY(!objectOf(pid).value("mark").toString().isEmpty());
        AgentProcesses::endLeftovers(pid);
        const bool gone = spinUntil([&] { return process_probe::marked(mark).isEmpty(); }, 10000);
        for (const qint64 left : process_probe::marked(mark))
            ::kill(pid_t(left), SIGKILL);
        QVERIFY2(gone, "the agent's daemon remains");
        AgentProcesses::scan();
        QVERIFY(!AgentProcesses::leftBehind(pid));
        QVERIFY(objectOf(pid).isEmpty());
    }

    // An agent that ends leaving processes behind stays recorded until they
    // are ended; then the record forgets it.
    void leftoversOfAnEndedAgent()
    {
        QObject owner;
        ChildProcess *agent = awaitTask(startAgent(fakeAgent, {"leave"}, {}, _dir.path(), &owner, true));
        QByteArray out;
        connect(agent, &ChildProcess::output, this, [&out](const QByteArray &b) { out += b; });
        agent->closeInput();
        QVERIFY(ended(agent));
        const qint64 pid = agent->pid();
        const QStringList lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        const qint64 child = lines.at(0).section(' ', 1).toLongLong();
        const qint64 grandchild = lines.at(1).section(' ', 1).toLongLong();
        QVERIFY(alive(child) && alive(grandchild));
        QVERIFY(AgentProcesses::leftBehind(pid));
        QVERIFY(objectOf(pid).value("left").toBool());

        AgentProcesses::endLeftovers(pid);
        // Both ignore SIGTERM: the SIGKILL after the grace ends them.
        QVERIFY(spinUntil([&] { return !alive(child) && !alive(grandchild); }));
        AgentProcesses::scan();
        QVERIFY(!AgentProcesses::leftBehind(pid));
        QVERIFY(objectOf(pid).isEmpty());
    }

    // Two programs recording at the same moment: every entry survives.
    void concurrentWritersLoseNothing()
    {
        QProcess writers[2];
        for (int i = 0; i < 2; ++i) {
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert("NOLVA_RECORD_WRITER", QString::number(1000000 + i * 1000));
            writers[i].setProcessEnvironment(env);
            writers[i].setProgram(QCoreApplication::applicationFilePath());
        }
        for (auto &w : writers)
            w.start();
        for (auto &w : writers) {
            QVERIFY(spinUntil([&w] { return w.state() == QProcess::NotRunning; }, 60000));
            QCOMPARE(w.exitCode(), 0);
        }
        QCOMPARE(record().size(), 600);
    }

    void killTreeEndsEveryLevel()
    {
        // root → child → grandchild, the inner ones ignoring SIGTERM, so
        // only the SIGKILL after the grace can end them.
        auto root = startTree("sh -c 'trap \"\" TERM; sh -c \"trap \\\"\\\" TERM; sleep 300\" & wait' & wait");
        const qint64 rootPid = root->pid();
        QVERIFY(spinUntil([&] { return AgentProcesses::descendantsOf(rootPid).size() >= 3; }));
        const QList<qint64> tree = AgentProcesses::descendantsOf(rootPid);
        // Depth first: the child comes before its own children.
        process_probe::ProcStat s;
        QVERIFY(process_probe::readStat(tree.at(1), &s));
        AgentProcesses::killTree(rootPid, SIGTERM, 300);
        QVERIFY(ended(root.get()));
        QVERIFY(spinUntil([&] {
            for (qint64 pid : tree)
                if (alive(pid))
                    return false;
            return true;
        }));
    }

    void commandAndFolderOfAProcess()
    {
        QTemporaryDir work;
        auto p = startTree("exec sleep 300", work.path());
        const qint64 pid = p->pid();
        QVERIFY(spinUntil([&] { return AgentProcesses::commandOf(pid).endsWith(QStringLiteral("sleep 300")); }));
        QCOMPARE(AgentProcesses::cwdOf(pid), QFileInfo(work.path()).canonicalFilePath());
        p->kill();
        QVERIFY(ended(p.get()));
        QCOMPARE(AgentProcesses::commandOf(pid), QString());
        QCOMPARE(AgentProcesses::commandOf(999999999), QString());
    }

    void agentsInAFolder()
    {
        QCOMPARE(AgentProcesses::agentsIn(QString()), QList<qint64>());
        QTemporaryDir work, bin;
        QVERIFY(QDir().mkpath(work.filePath("project")));
        QVERIFY(QFile::link(work.filePath("project"), work.filePath("link")));
        auto named = [&](const QString &name) {
            const QString path = bin.filePath(name);
            QFile::link(QStandardPaths::findExecutable("sleep"), path);
            return startTree("exec " + path + " 300", work.filePath("project"));
        };
        auto claude = named("claude");
        auto codex = named("codex");
        auto helper = named("claude-helper");
        const qint64 claudePid = claude->pid(), codexPid = codex->pid(), helperPid = helper->pid();
        QVERIFY(spinUntil([&] { return !AgentProcesses::commandOf(helperPid).isEmpty(); }));

        const QList<qint64> viaLink = AgentProcesses::agentsIn(work.filePath("link") + "///");
        QVERIFY(viaLink.contains(claudePid));
        QVERIFY(viaLink.contains(codexPid));
        QVERIFY(!viaLink.contains(helperPid));
        const QList<qint64> skipping = AgentProcesses::agentsIn(work.filePath("project"), {claudePid});
        QVERIFY(!skipping.contains(claudePid));
        QVERIFY(skipping.contains(codexPid));
        QCOMPARE(AgentProcesses::agentsIn(work.path()), QList<qint64>());
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The writer of concurrentWritersLoseNothing: 300 records from here.
    const QByteArray base = qgetenv("NOLVA_RECORD_WRITER");
    if (!base.isEmpty()) {
        for (qint64 i = 0; i < 300; ++i)
            AgentProcesses::started(base.toLongLong() + i, "/bin/x", "/d");
        return 0;
    }
    TestAgentProcesses test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_agent_processes.moc"
