// How the design tab reads the service's designs: batches in the order
// they first occur, the latest revision per letter (the first of equal
// versions stays, a missing version counts as 0), revision numbers, the
// date form, and the download target's suffix.
#include "services/design_tab/design_screen_state.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

namespace {

// An Undefined version leaves the key out altogether, which is different from storing null. The
// extra fields go in last and replace a base field of the same name.
DesignRecord d(const QString &id, const QJsonValue &batch, const QString &letter, const QJsonValue &version,
               const QJsonObject &extra = {})
{
    QJsonObject o{{"id", id}, {"batch", batch}, {"variant", letter}};
    if (!version.isUndefined())
        o.insert("version", version);
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return DesignRecord::fromJson(o);
}

QStringList ids(const QList<DesignRecord> &list)
{
    QStringList out;
    for (const DesignRecord &o : list)
        out << o.id;
    return out;
}

} // namespace

class TestDesignBatches : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The expected dates are in UTC, so the zone is fixed before any conversion; otherwise the
    // rows would depend on the machine's own zone.
    void initTestCase() { qputenv("TZ", "UTC"); }

    void grouping()
    {
        // A numeric batch id and its text form are one batch.
        const QList<DesignRecord> designs{d("1", "y", "B", 1),  d("2", 7, "A", 1),
                                          d("3", "y", "A", 2),  d("4", "7", "A", 2),
                                          d("5", "y", "B", 1),  d("6", "y", "C", QJsonValue::Undefined),
                                          d("7", "y", "C", "x")};
        const auto batches = DesignScreenState::batches(designs);
        QCOMPARE(batches.size(), 2);
        // Batch "y" comes first because design 1 does, and its members keep the input order even
        // though batch 7 lies between them.
        QCOMPARE(ids(batches.at(0)), (QStringList{"1", "3", "5", "6", "7"}));
        QCOMPARE(ids(batches.at(1)), (QStringList{"2", "4"}));
        // The result goes by letter, not by first occurrence. A has only design 3; B has 1 and 5,
        // both at version 1, so 1 stays; C has 6 without a version and 7 with the text "x", which
        // does not beat 0, so 6 stays.
        QCOMPARE(ids(DesignScreenState::latest(batches.at(0))), (QStringList{"3", "1", "6"}));
        QCOMPARE(ids(DesignScreenState::revisions(batches.at(0), "C")), (QStringList{"6", "7"}));
        QCOMPARE(DesignScreenState::revisionNumber(batches.at(1), designs.at(3)), 2);
        // Design 5 is the second B although its version is 1: the number is the place among the
        // letter's revisions, not the version field.
        QCOMPARE(DesignScreenState::revisionNumber(batches.at(0), designs.at(4)), 2);
    }

    void earlier()
    {
        const DesignRecord chosen = d("a1", "x", "A", 1, {{"status", "chosen"}});
        const QList<DesignRecord> batch{chosen, d("a2", "x", "A", 2)};
        // The search looks back from the given design: a2 at version 2 finds the chosen a1 at
        // version 1, while a1 does not count as earlier than itself.
        QCOMPARE(DesignScreenState::earlierChosen(batch, batch.at(1))->id, QString("a1"));
        QVERIFY(!DesignScreenState::earlierChosen(batch, chosen));
    }

    void dates_data()
    {
        QTest::addColumn<QString>("iso");
        QTest::addColumn<QString>("shown");
        QTest::newRow("zulu") << "2026-03-25T14:07:09Z"
                              << "25.03 14:07";
        // 16:07 at +02:00 is 14:07 in UTC, so the offset is applied and not just cut off.
        QTest::newRow("offset") << "2026-03-25T16:07:00+02:00"
                                << "25.03 14:07";
        QTest::newRow("millis") << "2026-01-02T03:04:05.678Z"
                                << "02.01 03:04";
        // Text that does not parse as a date is shown unchanged rather than dropped.
        QTest::newRow("not a date") << "вчера"
                                    << "вчера";
        QTest::newRow("empty") << ""
                               << "";
    }
    void dates()
    {
        QFETCH(QString, iso);
        QFETCH(QString, shown);
        QCOMPARE(DesignScreenState::dateText(iso), shown);
    }

    // The suffix is compared without regard to case, and a foreign suffix is never replaced, only
    // followed by the right one: "m.zip" saved as html becomes "m.zip.html".
    void downloadTarget_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("html");
        QTest::addColumn<QString>("target");
        QTest::newRow("capital zip kept") << "/t/Макет.ZIP" << false << "/t/Макет.ZIP";
        QTest::newRow("zip added") << "/t/Макет" << false << "/t/Макет.zip";
        QTest::newRow("other suffix kept, zip added") << "/t/m.html" << false << "/t/m.html.zip";
        QTest::newRow("html kept") << "/t/m.Html" << true << "/t/m.Html";
        QTest::newRow("html added") << "/t/m.zip" << true << "/t/m.zip.html";
    }
    void downloadTarget()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, html);
        QFETCH(QString, target);
        QCOMPARE(DesignScreenState::downloadTarget(chosen, html), target);
    }
};

QTEST_GUILESS_MAIN(TestDesignBatches)
#include "tst_design_batches.moc"
