// Coroutines whose object dies while they wait, and detached work.
#include "core/async.h"
#include "core/clock.h"
#include "support/await.h"
#include "support/manual_clock.h"

#include <QtTest>

using namespace std::chrono_literals;

namespace {

class Worker : public QObject
{
public:
    int steps = 0;

    // Two suspensions; touches the object after each.
    QCoro::Task<int> work()
    {
        auto first = guarded(this, Clock::sleep(1s));
        co_await std::move(first);
        ++steps;
        auto second = guarded(this, Clock::sleep(1s));
        co_await std::move(second);
        ++steps;
        co_return steps;
    }

    QCoro::Task<void> failLater()
    {
        auto wait = guarded(this, Clock::sleep(1s));
        co_await std::move(wait);
        throw std::runtime_error("disk full");
    }
};

QCoro::Task<void> failing()
{
    throw std::runtime_error("boom");
    co_return;
}

} // namespace

class TestAsync : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void guardedPassesValues();
    void deletedContextEndsQuietly();
    void detachLogsFailures();
    void detachWithDeadContextIsQuiet();
};

void TestAsync::guardedPassesValues()
{
    ManualClock clock;
    Worker worker;
    auto task = worker.work();
    clock.advance(2s);
    QCOMPARE(awaitTask(std::move(task), 1000), 2);

    auto failingTask = worker.failLater();
    clock.advance(1s);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(std::move(failingTask), 1000));
}

void TestAsync::deletedContextEndsQuietly()
{
    ManualClock clock;
    auto *worker = new Worker;
    auto task = worker->work();
    clock.advance(1s);
    QCOMPARE(worker->steps, 1);
    delete worker;
    clock.advance(1s);
    QVERIFY_THROWS_EXCEPTION(ContextGone, awaitTask(std::move(task), 1000));
}

void TestAsync::detachLogsFailures()
{
    QTest::ignoreMessage(QtWarningMsg, "agent reaping failed: boom");
    detach(failing(), nullptr, QStringLiteral("agent reaping"));

    ManualClock clock;
    Worker worker;
    detach(worker.work(), &worker, QStringLiteral("work"));
    clock.advance(2s);
    QCOMPARE(worker.steps, 2);
}

void TestAsync::detachWithDeadContextIsQuiet()
{
    ManualClock clock;
    auto *worker = new Worker;
    detach(worker->failLater(), worker, QStringLiteral("late failure"));
    delete worker;
    // ContextGone: no warning at all (a warning would fail under QTest's fail-on-warning below).
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    clock.advance(2s);
}

QTEST_GUILESS_MAIN(TestAsync)
#include "tst_async.moc"
