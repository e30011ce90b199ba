// The reader of an agent's output hands a burst on a slice per turn of the
// event loop, in the order read, and says when it is through.
#include "core/child_process.h"
#include "services/agents/line_worker.h"
#include "services/agents/session_process.h"
#include "support/await.h"
#include "support/spin.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

class TestAgentLineReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // flushEarly: the end is asked for as soon as the program has ended,
    // while most of the burst still waits to be handled (as a session does).
    void burstIsSliced_data()
    {
        QTest::addColumn<bool>("flushEarly");
        QTest::newRow("flushed once all is handled") << false;
        QTest::newRow("flushed as the program ends") << true;
    }
    void burstIsSliced()
    {
        QFETCH(bool, flushEarly);
        constexpr int lines = 20000;
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("burst.jsonl"));
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            for (int i = 0; i < lines; ++i)
                out.write(QByteArrayLiteral("{\"n\":") + QByteArray::number(i) + QByteArrayLiteral("}\n"));
        }
        ProcessSpec spec;
        spec.program = QStringLiteral("cat");
        spec.arguments = {file};
        spec.environment = ChildProcess::ownEnvironment();
        std::unique_ptr<ChildProcess> process(awaitTask(ChildProcess::start(spec, nullptr)));
        QVERIFY(process);

        // A turn of the event loop is a turn of a zero timer.
        int turn = 0;
        QTimer turns;
        turns.setInterval(0);
        connect(&turns, &QTimer::timeout, this, [&turn] { ++turn; });
        turns.start();

        QList<int> seen;
        int lastTurn = -1;
        int inTurn = 0;
        int mostInTurn = 0;
        bool ordered = true;
        auto *reader = new AgentLineReader(process.get(), {}, {}, nullptr, [&](AgentLine &line) {
            const int n = line.record ? line.record->object.value(QLatin1String("n")).toInt() : -1;
            ordered = ordered && n == seen.size();
            seen << n;
            inTurn = turn == lastTurn ? inTurn + 1 : 1;
            lastTurn = turn;
            mostInTurn = std::max(mostInTurn, inTurn);
        });
        std::unique_ptr<AgentLineReader> owned(reader);
        int done = 0;
        int seenAtDone = -1;
        const auto flush = [&] {
            reader->flush([&] {
                ++done;
                seenAtDone = int(seen.size());
            });
        };
        if (flushEarly) {
            connect(process.get(), &ChildProcess::finished, this, flush);
            QVERIFY(spinUntil([&] { return done > 0; }, 60000));
            QVERIFY2(seenAtDone == lines, qPrintable(QStringLiteral("done after %1 lines").arg(seenAtDone)));
        } else {
            QVERIFY(spinUntil([&] { return seen.size() == lines; }, 60000));
            flush();
            QVERIFY(spinUntil([&] { return done > 0; }, 10000));
        }
        QVERIFY(ordered);
        QCOMPARE(seen.size(), lines);
        QCOMPARE(done, 1);
        QVERIFY2(mostInTurn <= AgentLineReader::linesPerTurn,
                 qPrintable(QStringLiteral("%1 lines in one turn").arg(mostInTurn)));
    }
};

QTEST_MAIN(TestAgentLineReader)
#include "tst_agent_line_reader.moc"
