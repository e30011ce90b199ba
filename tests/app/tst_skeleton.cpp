/*
 * Passes as soon as the test target builds and starts.
 */
#include <QTest>
class TestSkeleton : public QObject { Q_OBJECT private Q_SLOTS: void builds() { QVERIFY(true); } };
QTEST_MAIN(TestSkeleton)
#include "tst_skeleton.moc"
