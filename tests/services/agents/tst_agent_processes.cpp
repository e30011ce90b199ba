// The agent process record and process-tree kill on real processes.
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

// A shell that starts a tree: sh → sh → sleep, and waits.
std::unique_ptr<QProcess> startTree(const QString &script)
{
    auto p = std::make_unique<QProcess>();
    p->setProgram("sh");
    p->setArguments({"-c", script});
    p->start();
    p->waitForStarted();
    return p;
}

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
        const qint64 orphanPid = orphan->processId();
        const qint64 strangerPid = stranger->processId();
        const qint64 reusedPid = reused->processId();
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
        QVERIFY(orphan->waitForFinished(10000));
        QVERIFY(alive(strangerPid));
        QVERIFY(alive(reusedPid));
        QCOMPARE(record().size(), 0);
        stranger->kill();
        reused->kill();
        stranger->waitForFinished();
        reused->waitForFinished();
    }

    void startedRecordsTheStartTime()
    {
        auto p = startTree("exec sleep 300");
        QVERIFY(spinUntil([&] { return AgentProcesses::commandOf(p->processId()).startsWith("sleep 300"); }));
        AgentProcesses::started(p->processId(), "sleep", "/");
        QCOMPARE(record().at(0).toObject().value("start").toString(),
                 QString::number(AgentProcesses::startTimeOf(p->processId())));
        QCOMPARE(awaitTask(AgentProcesses::reapOrphans()), 1);
        QVERIFY(p->waitForFinished(10000));
    }

    void killTreeEndsEveryLevel()
    {
        // root → child → grandchild, the inner ones ignoring SIGTERM, so
        // only the SIGKILL after the grace can end them.
        auto root = startTree("sh -c 'trap \"\" TERM; sh -c \"trap \\\"\\\" TERM; sleep 300\" & wait' & wait");
        const qint64 rootPid = root->processId();
        QVERIFY(spinUntil([&] { return AgentProcesses::descendantsOf(rootPid).size() >= 3; }));
        const QList<qint64> tree = AgentProcesses::descendantsOf(rootPid);
        // Depth first: the child comes before its own children.
        process_probe::ProcStat s;
        QVERIFY(process_probe::readStat(tree.at(1), &s));
        AgentProcesses::killTree(rootPid, SIGTERM, 300);
        QVERIFY(root->waitForFinished(10000));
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
        auto p = std::make_unique<QProcess>();
        p->setWorkingDirectory(work.path());
        p->start("sleep", {"300"});
        QVERIFY(p->waitForStarted());
        QVERIFY(
            spinUntil([&] { return AgentProcesses::commandOf(p->processId()).endsWith(QStringLiteral("sleep 300")); }));
        QCOMPARE(AgentProcesses::cwdOf(p->processId()), QFileInfo(work.path()).canonicalFilePath());
        p->kill();
        p->waitForFinished();
        QCOMPARE(AgentProcesses::commandOf(p->processId()), QString());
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
            auto p = std::make_unique<QProcess>();
            p->setWorkingDirectory(work.filePath("project"));
            p->start(path, {"300"});
            p->waitForStarted();
            return p;
        };
        auto claude = named("claude");
        auto codex = named("codex");
        auto helper = named("claude-helper");
        const qint64 claudePid = claude->processId(), codexPid = codex->processId(), helperPid = helper->processId();
        QVERIFY(spinUntil([&] { return !AgentProcesses::commandOf(helperPid).isEmpty(); }));

        const QList<qint64> viaLink = AgentProcesses::agentsIn(work.filePath("link") + "///");
        QVERIFY(viaLink.contains(claudePid));
        QVERIFY(viaLink.contains(codexPid));
        QVERIFY(!viaLink.contains(helperPid));
        const QList<qint64> skipping = AgentProcesses::agentsIn(work.filePath("project"), {claudePid});
        QVERIFY(!skipping.contains(claudePid));
        QVERIFY(skipping.contains(codexPid));
        QCOMPARE(AgentProcesses::agentsIn(work.path()), QList<qint64>());
        for (auto *p : {claude.get(), codex.get(), helper.get()}) {
            p->kill();
            p->waitForFinished();
        }
    }
};

QTEST_GUILESS_MAIN(TestAgentProcesses)
#include "tst_agent_processes.moc"
