/*
 * Checks how the listed document, the materials status and the staged upload are read from JSON,
 * mostly at the edges where a value has the wrong kind. A row's bytes pass through obj and
 * fromJson, and QTEST then compares a field with the column named beside it. Nested results are
 * first flattened into one text, so a single column can describe them.
 */
#include "models/files_records.h"
#include "support/json_literal.h"

#include <QTest>

using json_literal::obj;

class TestFilesRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The listed document: texts only from texts, the id also from a number,
    // the version a number's digits or a trimmed text, else "1".
    void fileDoc_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("version");
        QTest::addColumn<qint64>("size");
        // The version 3.9 loses its fraction and reads as 3, not rounded to 4.
        QTest::newRow("full") << QByteArray(R"({"id": 42, "title": "Бриф", "version": 3.9, "file_size": 2048})") << "42"
                              << "Бриф"
                              << "3" << qint64(2048);
        // The size takes no text, so "2048" in quotes gives 0, while the version does take one.
        QTest::newRow("text version") << QByteArray(R"({"id": "d1", "version": " 2 ", "file_size": "2048"})") << "d1"
                                      << ""
                                      << "2" << qint64(0);
        QTest::newRow("wrong kinds") << QByteArray(R"({"title": 5, "version": true, "file_size": null})") << ""
                                     << ""
                                     << "1" << qint64(0);
        QTest::newRow("blank version") << QByteArray(R"({"version": "  "})") << ""
                                       << ""
                                       << "1" << qint64(0);
    }
    void fileDoc()
    {
        QFETCH(QByteArray, json);
        const FileDoc d = FileDoc::fromJson(obj(json));
        // QTEST fetches the expected value itself, so the name must match a column and the field
        // must have that column's type.
        QTEST(d.id, "id");
        QTEST(d.title, "title");
        QTEST(d.version, "version");
        QTEST(d.fileSize, "size");
        QCOMPARE(d.asSent, obj(json));
    }

    // The run is read only from a map; a pending count below zero or not a
    // number reads as 0; only map items make the list of materials.
    void materials_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("any");
        QTest::addColumn<QString>("run"); // state|progress
        QTest::addColumn<qint64>("pending");
        QTest::addColumn<bool>("canAct");
        QTest::newRow("full") << QByteArray(R"({"materials": [{"id": "m"}], "run": {"state": "analyzing",
            "progress": "2/5"}, "pending": 3.7, "can_act": true})")
                              << true << "analyzing|2/5" << qint64(3) << true;
        QTest::newRow("empty") << QByteArray("{}") << false << "|" << qint64(0) << false;
        // The state beside run is not used in its place, so both run texts stay empty. The text
        // "true" does not grant can_act.
        QTest::newRow("wrong kinds") << QByteArray(R"({"materials": ["m", 1], "run": "ready", "pending": -2,
            "can_act": "true", "state": "ready"})")
                                     << false << "|" << qint64(0) << false;
    }
    void materials()
    {
        QFETCH(QByteArray, json);
        const MaterialsStatus m = MaterialsStatus::fromJson(obj(json));
        QTEST(m.any, "any");
        QTEST(m.runState + QLatin1Char('|') + m.runProgress, "run");
        QTEST(m.pending, "pending");
        QTEST(m.canAct, "canAct");
    }

    // The diff is there only as a map; a section is a map's "section" or the
    // item's own text.
    void staged_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("acceptable");
        QTest::addColumn<QString>("diff"); // identical|added|removed|changed, "-" when none
        // Added sections take all three forms: a map's section, a bare text, and the number 3 as
        // its digits. The removed map has no section and yields nothing, and changed is a text
        // instead of a list, so both end up empty.
        QTest::newRow("full") << QByteArray(R"({"acceptable": true, "diff": {"identical": false,
            "sections_added": [{"section": "Цели"}, "Роли", 3], "sections_removed": [{"title": "x"}],
            "sections_changed": "Сроки"}})")
                              << true << "0|Цели,Роли,3||";
        QTest::newRow("identical") << QByteArray(R"({"diff": {"identical": true}})") << false << "1|||";
        // The number 1 does not pass for true, and a list in place of the diff map counts as no
        // diff.
        QTest::newRow("not a map") << QByteArray(R"({"acceptable": 1, "diff": ["Цели"]})") << false << "-";
        QTest::newRow("absent") << QByteArray("{}") << false << "-";
    }
    void staged()
    {
        QFETCH(QByteArray, json);
        const StagedUpload s = StagedUpload::fromJson(obj(json));
        QTEST(s.acceptable, "acceptable");
        // Stays a dash when there is no diff, which keeps that case apart from a diff with empty
        // lists, written as 0 or 1 and three bars.
        QString diff = QStringLiteral("-");
        if (s.diff)
            diff = QStringList{s.diff->identical ? QStringLiteral("1") : QStringLiteral("0"),
                               s.diff->added.join(QLatin1Char(',')), s.diff->removed.join(QLatin1Char(',')),
                               s.diff->changed.join(QLatin1Char(','))}
                       .join(QLatin1Char('|'));
        QTEST(diff, "diff");
    }
};

QTEST_GUILESS_MAIN(TestFilesRecords)
#include "tst_files_records.moc"
