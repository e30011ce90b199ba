// Free loopback ports: distinct, free when the call ends, and every socket
// released when a bind fails half way.
#include "services/express_common/free_ports.h"

#include "core/state_error.h"
#include "support/await.h"

#include <QDir>
#include <QHostAddress>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest>

#include <sys/resource.h>

namespace {
// Collects the numbers of the descriptors the process holds, by listing /proc/self/fd.
// QDir::System is needed because entries for sockets and pipes are not regular files, and
// QDir::Files alone would skip them.
QSet<int> openDescriptors()
{
    QSet<int> fds;
    for (const QString &name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System))
        fds.insert(name.toInt());
    return fds;
}
} // namespace

class TestFreePorts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void fiveDistinctFreePorts()
    {
        const QList<int> ports = awaitTask(ExpressPorts::availableExpressPorts(5));
        QCOMPARE(ports.size(), 5);
        QCOMPARE(QSet<int>(ports.begin(), ports.end()).size(), 5);
        for (const int port : ports) {
            QVERIFY(port >= 1 && port <= 65535);
            // Listening succeeds when the call has closed its own socket on this port. The probe
            // is closed again at the end of each turn.
            QTcpServer probe;
            QVERIFY2(probe.listen(QHostAddress(QHostAddress::LocalHost), quint16(port)), "port still in use");
        }
        QVERIFY(awaitTask(ExpressPorts::availableExpressPorts(0)).isEmpty());
    }

    void namedInOrder()
    {
        const auto map = awaitTask(ExpressPorts::freePorts());
        QStringList names;
        for (const auto &[name, port] : map)
            names.append(name);
        // The order is part of the contract: sorted by name, the list would begin admin, api, db.
        QCOMPARE(names, (QStringList{"web", "api", "db", "admin", "extra"}));
    }

    void failedBindReleasesTheOthers()
    {
        // Room for exactly two more descriptors: the third socket cannot be made.
        const QSet<int> before = openDescriptors();
        QList<int> free;
        // Finds the two lowest numbers not in use. A new descriptor takes the lowest free number,
        // so these are the ones the first two sockets get.
        for (int fd = 0; free.size() < 2; ++fd) {
            if (!before.contains(fd))
                free.append(fd);
        }
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit tight = saved;
        // The limit is one above the highest number allowed. With 0 to 4 and 6 open, free is {5,
        // 7} and the limit 8: two sockets fit and the third fails.
        tight.rlim_cur = rlim_t(free.last() + 1);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &tight), 0);
        QString error;
        try {
            awaitTask(ExpressPorts::availableExpressPorts(3));
        } catch (const StateError &e) {
            error = e.message();
        }
        // Restored before the checks, because a failing QVERIFY2 returns from the slot at once and
        // would leave the tight limit on the process.
        setrlimit(RLIMIT_NOFILE, &saved);
        QVERIFY2(error.startsWith(QStringLiteral("Не удалось занять свободный порт: ")), qPrintable(error));
        const QSet<int> after = openDescriptors();
        QVERIFY2(!after.contains(free[0]) && !after.contains(free[1]), "a bound socket was left open");
    }
};

QTEST_GUILESS_MAIN(TestFreePorts)
#include "tst_free_ports.moc"
