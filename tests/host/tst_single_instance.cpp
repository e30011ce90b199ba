// test-kind: unit
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
namespace {

// Hands a folder to another user (root only).
bool giveAway(const QString &folder)
{
    // False when the process may not change the owner; the callers then skip their row.
    return ::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0;
}

// The user's own folder, no link, closed to everyone else.
bool privateFolder(const QString &folder)
{
    // isDir() follows links, so a link to a folder needs the separate check. Mode 0700 passes,
    // while 0755 fails on the read and execute bits of group and others.
    const QFileInfo info(folder);
    return info.isDir() && !info.isSymLink() && info.ownerId() == ::getuid()
        && (info.permissions()
            & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
               | QFile::ExeOther))
        == QFile::Permissions();
}

} // namespace

// Tries claims on a folder and their outcomes: the first guard becomes Primary, a later one is
// Handed over to it, gets NoAnswer, or runs Unguarded when the lock cannot be opened. The folder
// alone decides which guards compete, so most tests make their own, while the first two share _dir
// and must have let go of it when they end. A primary answers from this thread's event loop, so a
// claim that expects an answer runs on another thread while this one spins.
class TestSingleInstance : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Claims on another thread while this one keeps answering.
    SingleInstance::Claim claimElsewhere(std::chrono::milliseconds limit)
    {
        // The second guard is made, used and destroyed on the new thread, so it never depends on
        // the event loop that this thread runs.
        auto claim = std::async(std::launch::async, [this, limit] {
            SingleInstance second(_dir.path());
            return second.claim(limit);
        });
        // Polls without blocking. Going straight to get() would stop this thread's event loop, and
        // the first guard could not answer the claim.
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
        // The lock file holds the primary's process id as decimal text.
        QCOMPARE(lock.readAll().trimmed().toLongLong(), qint64(::getpid()));
        QCOMPARE(QFileInfo(lock).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        int activations = 0;
        connect(&first, &SingleInstance::activationRequested, this, [&activations] { ++activations; });
        QCOMPARE(claimElsewhere(std::chrono::seconds(10)), SingleInstance::Claim::Handed);
        // One start gives exactly one activation, and the second round shows that the guard goes
        // on listening after the first.
        QCOMPARE(activations, 1);
        QCOMPARE(claimElsewhere(std::chrono::seconds(10)), SingleInstance::Claim::Handed);
        QCOMPARE(activations, 2);
    }

    void anEndingInstanceIsWaitedFor()
    {
        // Held by pointer so that it can be ended in the middle of the test.
        auto first = std::make_unique<SingleInstance>(_dir.path());
        QCOMPARE(first->claim(), SingleInstance::Claim::Primary);
        first->stopListening();
        // The lock is still held and nobody answers: the second start waits
        // its limit and then gives up.
        SingleInstance second(_dir.path());
        // Can run on this thread, since no answer is expected. The short limit keeps the test
        // quick.
        QCOMPARE(second.claim(std::chrono::milliseconds(400)), SingleInstance::Claim::NoAnswer);
        QVERIFY(!second.problem().isEmpty());
        // Once the first has ended, the next start runs.
        first.reset();
        // The second guard is still alive here, so this also shows that a claim given up keeps no
        // hold on the lock.
        SingleInstance third(_dir.path());
        QCOMPARE(third.claim(), SingleInstance::Claim::Primary);
    }

    void leftOversOfAnEndedInstanceDoNotBlock()
    {
        // A lock file and a socket file as a killed instance leaves them.
        QTemporaryDir dir;
        // Never claims; it only tells the names under which the leftovers have to be made.
        SingleInstance probe(dir.path());
        QFile stale(probe.lockPath());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("999999\n");
        stale.close();
        QFile socketFile(probe.socketPath());
        // A plain file is enough to occupy the socket's name.
        QVERIFY(socketFile.open(QIODevice::WriteOnly));
        socketFile.close();

        SingleInstance next(dir.path());
        // Neither the number in the old lock file nor the file at the socket's name counts: only a
        // lock that is really held stops a start.
        QCOMPARE(next.claim(std::chrono::seconds(2)), SingleInstance::Claim::Primary);
        int activations = 0;
        connect(&next, &SingleInstance::activationRequested, this, [&activations] { ++activations; });
        // Becoming primary is not enough: this start must also reach it, which proves that it
        // listens in spite of the file found at the socket's name.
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
        // An unknown word with its line end, then 200 bytes without one. In both cases the guard
        // closes the connection and sends nothing back.
        for (const QByteArray &message : {QByteArray("quit\n"), QByteArray(200, 'a')}) {
            QLocalSocket socket;
            socket.connectToServer(first.socketPath());
            QVERIFY(socket.waitForConnected(5000));
            socket.write(message);
            // The guard lives on this thread too, so its event loop has to run before it can read
            // the message and hang up.
            QVERIFY(spinUntil([&socket] { return socket.state() == QLocalSocket::UnconnectedState; }));
            QCOMPARE(socket.readAll(), QByteArray());
        }
        QCOMPARE(activations, 0);
    }

    // Every start of the user finds the same lock, with or without a
    // runtime folder in its environment (sudo -u, cron, su).
    void everyStartOfTheUserFindsTheLock()
    {
        QTemporaryDir runtime;
        // An unset variable comes back as a null array, which is how the code below tells unset
        // from empty when it restores it.
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        const QString withFolder = SingleInstance().lockPath();
        qunsetenv("XDG_RUNTIME_DIR");
        const QString without = SingleInstance().lockPath();
        // Restored before the checks, because a failed check returns from the function at once.
        if (saved.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", saved);
        QVERIFY(!withFolder.isEmpty());
        QCOMPARE(without, withFolder);
        // The runtime folder named by the environment is left out altogether, as a start without
        // the variable could not find a lock there.
        QVERIFY(!withFolder.startsWith(runtime.path()));
        QCOMPARE(withFolder, QDir(SingleInstance::userFolder()).filePath("nolva-helper.lock"));
    }

    void userFolder_data()
    {
        QTest::addColumn<QString>("runtimeFolder"); // made under the runtime root: "", "private", "open"
        QTest::addColumn<QString>("ownFolder");     // made under the temporary root: "", "open", "link", "foreign"
        QTest::addColumn<QString>("expected");      // "runtime", "own", "home"
        // The rows follow the order of preference: the runtime folder, then the user's own under
        // the temporary root, then the one in the home folder.
        QTest::newRow("the user's runtime folder") << "private"
                                                   << ""
                                                   << "runtime";
        QTest::newRow("no runtime folder") << ""
                                           << ""
                                           << "own";
        // Mode 0755 is enough to rule out the runtime folder, which is passed over and not
        // repaired.
        QTest::newRow("runtime folder open to others") << "open"
                                                       << ""
                                                       << "own";
        // The same mode on the user's own folder is put right: the folder is kept, and the check
        // at the end wants it closed to others.
        QTest::newRow("own folder closed to others") << ""
                                                     << "open"
                                                     << "own";
        // The link leads to a folder the same user owns, so being a link is reason enough to
        // refuse it.
        QTest::newRow("own folder is a link") << ""
                                              << "link"
                                              << "home";
        QTest::newRow("own folder made first by another user") << ""
                                                               << "foreign"
                                                               << "home";
    }
    void userFolder()
    {
        QFETCH(QString, runtimeFolder);
        QFETCH(QString, ownFolder);
        QFETCH(QString, expected);
        QTemporaryDir runRoot, tempRoot, elsewhere, home;
        const QString uid = QString::number(::getuid());
        // For user id 1000 the three candidates are <runtime root>/1000, <temporary
        // root>/nolva-helper-1000 and <home>/.cache/nolva-helper-1000.
        const QString runtime = runRoot.filePath(uid);
        const QString own = tempRoot.filePath("nolva-helper-" + uid);
        const QString inHome = home.filePath(".cache/nolva-helper-" + uid);
        if (!runtimeFolder.isEmpty()) {
            QVERIFY(QDir().mkdir(runtime));
            // Qt's permission flags have one hex digit each for owner, current user, group and
            // others: 0x7755 is mode 0755 and 0x7700 is mode 0700.
            QVERIFY(QFile::setPermissions(
                runtime, runtimeFolder == "open" ? QFile::Permissions(0x7755) : QFile::Permissions(0x7700)));
        }
        if (ownFolder == "open") {
            QVERIFY(QDir().mkdir(own));
            QVERIFY(QFile::setPermissions(own, QFile::Permissions(0x7755)));
        } else if (ownFolder == "link") {
            QVERIFY(QFile::link(elsewhere.path(), own));
        } else if (ownFolder == "foreign") {
            QVERIFY(QDir().mkdir(own));
            if (!giveAway(own))
                QSKIP("only root can make a folder another user owns");
        }
        const QString found = SingleInstance::userFolder(runRoot.path(), tempRoot.path(), home.path());
        const QString wanted = expected == "runtime" ? runtime : expected == "own" ? own : inHome;
        QCOMPARE(found, wanted);
        // The runtime folder got its mode from this test; the other two are made or tightened by
        // userFolder(), so its work is checked.
        if (expected != "runtime")
            QVERIFY(privateFolder(wanted));
        // The place found is one a guard takes.
        SingleInstance guard(found);
        QCOMPARE(guard.lockPath(), QDir(found).filePath("nolva-helper.lock"));
        QCOMPARE(guard.claim(), SingleInstance::Claim::Primary);
    }

    // A folder the start is told to use: made when missing; when it is not
    // the user's own, another one is, and the program never runs unguarded.
    void givenFolderIsMadeOrReplaced_data()
    {
        QTest::addColumn<QString>("given"); // "missing", "own", "open", "foreign"
        QTest::addColumn<bool>("used");
        // Two levels are missing here, "above" and "runtime" inside it.
        QTest::newRow("missing, with the folder above it") << "missing" << true;
        QTest::newRow("the user's own") << "own" << true;
        // Unlike the user's own folder in userFolder, which is tightened from 0755, a given folder
        // with mode 0777 is left and the fallback taken.
        QTest::newRow("writable by others") << "open" << false;
        QTest::newRow("another user's") << "foreign" << false;
    }
    void givenFolderIsMadeOrReplaced()
    {
        QFETCH(QString, given);
        QFETCH(bool, used);
        QTemporaryDir root, fallbackRoot;
        const QString folder = root.filePath(given == "missing" ? "above/runtime" : "runtime");
        const QString fallback = fallbackRoot.filePath("instance");
        // Made beforehand, so that a refused folder always has a usable place to fall back on.
        QVERIFY(QDir().mkdir(fallback));
        if (given != "missing")
            QVERIFY(QDir().mkdir(folder));
        if (given == "open")
            QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x7777)));
        if (given == "foreign" && !giveAway(folder))
            QSKIP("only root can make a folder another user owns");
        const QString place = SingleInstance::placeFor(folder, fallback);
        QCOMPARE(place, used ? folder : fallback);
        // Only this folder is created by placeFor(), so only here is its mode the code's own
        // choice.
        if (given == "missing")
            QVERIFY(privateFolder(folder));
        SingleInstance guard(place);
        // Whichever place was chosen, the claim must succeed there and leave a lock file behind.
        QCOMPARE(guard.claim(), SingleInstance::Claim::Primary);
        QVERIFY(QFileInfo::exists(guard.lockPath()));
    }

    // The environment's folder goes the same way: a missing one is made.
    void missingInstanceFolderIsMade()
    {
        QTemporaryDir root;
        const QString folder = root.filePath("not/yet/there");
        const QByteArray saved = qgetenv("NOLVA_INSTANCE_DIR");
        // Set before the guard is constructed, since a guard made without a folder takes it from
        // this variable.
        qputenv("NOLVA_INSTANCE_DIR", QFile::encodeName(folder));
        {
            // The inner block ends the guard before the variable is put back and the temporary
            // folder removed.
            SingleInstance guard;
            QCOMPARE(guard.lockPath(), QDir(folder).filePath("nolva-helper.lock"));
            QCOMPARE(guard.claim(), SingleInstance::Claim::Primary);
        }
        if (saved.isNull())
            qunsetenv("NOLVA_INSTANCE_DIR");
        else
            qputenv("NOLVA_INSTANCE_DIR", saved);
    }

    void unusableLockRunsUnguarded()
    {
        QTemporaryDir root;
        // The lock's name is taken by a folder: the lock cannot be opened.
        QVERIFY(QDir().mkdir(root.filePath("nolva-helper.lock")));
        SingleInstance guard(root.path());
        // A lock that cannot be opened is told apart from one that is held: the claim returns
        // Unguarded, and problem() names the path so the user can find the cause.
        QCOMPARE(guard.claim(), SingleInstance::Claim::Unguarded);
        QVERIFY(guard.problem().contains(root.filePath("nolva-helper.lock")));
    }
};

// The guards need an event loop for their sockets but no windows, so the core application is
// enough and no display is required.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
