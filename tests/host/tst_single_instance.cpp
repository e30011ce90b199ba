// test-kind: unit
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <future>
#include <unistd.h>

#include "single_instance.h"
#include "support/spin.h"

// The one-instance guard within one process: a second guard on the same
// folder plays the second start (on a thread of its own, since the first
// answers on this thread's event loop).
class TestSingleInstance : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Claims on another thread while this one keeps answering.
    SingleInstance::Claim claimElsewhere(std::chrono::milliseconds limit)
    {
        auto claim = std::async(std::launch::async, [this, limit] {
            SingleInstance second(_dir.path());
            return second.claim(limit);
        });
        spinUntil([&claim] { return claim.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000);
        return claim.get();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
    }

    void secondStartIsHandedToTheFirst()
    {
        SingleInstance first(_dir.path());
        QCOMPARE(first.claim(), SingleInstance::Claim::Primary);
        QFile lock(first.lockPath());
        QVERIFY(lock.open(QIODevice::ReadOnly));
        QCOMPARE(lock.readAll().trimmed().toLongLong(), qint64(::getpid()));
        QCOMPARE(QFileInfo(lock).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        int activations = 0;
        connect(&first, &SingleInstance::activationRequested, this, [&activations] { ++activations; });
        QCOMPARE(claimElsewhere(std::chrono::seconds(10)), SingleInstance::Claim::Handed);
        QCOMPARE(activations, 1);
        QCOMPARE(claimElsewhere(std::chrono::seconds(10)), SingleInstance::Claim::Handed);
        QCOMPARE(activations, 2);
    }

    void anEndingInstanceIsWaitedFor()
    {
        auto first = std::make_unique<SingleInstance>(_dir.path());
        QCOMPARE(first->claim(), SingleInstance::Claim::Primary);
        first->stopListening();
        // The lock is still held and nobody answers: the second start waits
        // its limit and then gives up.
        SingleInstance second(_dir.path());
        QCOMPARE(second.claim(std::chrono::milliseconds(400)), SingleInstance::Claim::NoAnswer);
        QVERIFY(!second.problem().isEmpty());
        // Once the first has ended, the next start runs.
        first.reset();
        SingleInstance third(_dir.path());
        QCOMPARE(third.claim(), SingleInstance::Claim::Primary);
    }

    void leftOversOfAnEndedInstanceDoNotBlock()
    {
        // A lock file and a socket file as a killed instance leaves them.
        QTemporaryDir dir;
        SingleInstance probe(dir.path());
        QFile stale(probe.lockPath());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("999999\n");
        stale.close();
        QFile socketFile(probe.socketPath());
        QVERIFY(socketFile.open(QIODevice::WriteOnly));
        socketFile.close();

        SingleInstance next(dir.path());
        QCOMPARE(next.claim(std::chrono::seconds(2)), SingleInstance::Claim::Primary);
        int activations = 0;
        connect(&next, &SingleInstance::activationRequested, this, [&activations] { ++activations; });
        auto claim = std::async(std::launch::async, [&dir] {
            SingleInstance again(dir.path());
            return again.claim(std::chrono::seconds(10));
        });
        QVERIFY(spinUntil([&claim] { return claim.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        QCOMPARE(claim.get(), SingleInstance::Claim::Handed);
        QCOMPARE(activations, 1);
    }

    void otherMessagesAreIgnored()
    {
        QTemporaryDir dir;
        SingleInstance first(dir.path());
        QCOMPARE(first.claim(), SingleInstance::Claim::Primary);
        int activations = 0;
        connect(&first, &SingleInstance::activationRequested, this, [&activations] { ++activations; });
        for (const QByteArray &message : {QByteArray("quit\n"), QByteArray(200, 'a')}) {
            QLocalSocket socket;
            socket.connectToServer(first.socketPath());
            QVERIFY(socket.waitForConnected(5000));
            socket.write(message);
            QVERIFY(spinUntil([&socket] { return socket.state() == QLocalSocket::UnconnectedState; }));
            QCOMPARE(socket.readAll(), QByteArray());
        }
        QCOMPARE(activations, 0);
    }

    void unusableFolderRunsUnguarded()
    {
        SingleInstance nowhere(QStringLiteral("/nonexistent/runtime"));
        QCOMPARE(nowhere.claim(), SingleInstance::Claim::Unguarded);
        QVERIFY(nowhere.problem().contains(QStringLiteral("/nonexistent/runtime/nolva-helper.lock")));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
