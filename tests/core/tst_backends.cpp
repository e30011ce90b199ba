/*
 * Checks how backendFor turns a typed server address into an id, a cleaned address and a label.
 * The production rows build their input from AppSettings::productionUrl(), so they hold for
 * whatever address that returns.
 */
#include <QStandardPaths>
#include <QTest>

#include "core/app_settings.h"
#include "core/backends.h"

class TestBackends : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void classify_data()
    {
        const QString prod = AppSettings::productionUrl();
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("url");
        QTest::newRow("empty") << ""
                               << "prod" << prod;
        // Blank input counts as no choice and gives production, the same as an empty one.
        QTest::newRow("blank") << "   "
                               << "prod" << prod;
        QTest::newRow("production") << prod << "prod" << prod;
        QTest::newRow("production, trailing slashes") << prod + "//"
                                                      << "prod" << prod;
        // Spaces around the address and slashes at its end are dropped before the comparison.
        QTest::newRow("production, spaces") << "  " + prod + "/ "
                                            << "prod" << prod;
        QTest::newRow("bench") << " http://127.0.0.1:8080/ "
                               << "bench"
                               << "http://127.0.0.1:8080";
        // Only the whole address counts as production: one more path segment makes it a bench, and
        // the path stays in the url.
        QTest::newRow("production with a path") << prod + "/api"
                                                << "bench" << prod + "/api";
    }
    void classify()
    {
        QFETCH(QString, input);
        QFETCH(QString, id);
        QFETCH(QString, url);
        const Backend backend = backendFor(input);
        QCOMPARE(backend.id, id);
        QCOMPARE(backend.url, url);
        QCOMPARE(backend.label, id == "prod" ? QStringLiteral("Прод") : QStringLiteral("Тестовый стенд"));
    }
};

QTEST_GUILESS_MAIN(TestBackends)
#include "tst_backends.moc"
