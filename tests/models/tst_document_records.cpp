#include "models/review_records.h"

#include <QJsonDocument>
#include <QTest>

namespace {
QJsonObject obj(const QByteArray &json)
{
    QJsonParseError err;
    const auto doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("bad test JSON: %s", json.constData());
    return doc.object();
}
} // namespace

class TestDocumentRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A review run: the result's lists keep only what the panel can show,
    // exit codes keep their text and whether they were the number 0.
    void reviewRun_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("head");     // state|head_sha|summary
        QTest::addColumn<QString>("findings"); // title|evidence of each, joined by ";"
        QTest::addColumn<QString>("checks");   // task|code|zero|log of each, joined by ";"
        QTest::addColumn<int>("otherChecks");
        QTest::addColumn<QString>("notChecked"); // joined by ";"
        QTest::newRow("full") << QByteArray(R"({"state": "pass", "head_sha": "abcdef123", "result": {
            "summary": "ок", "findings": [{"title": "t", "evidence": "e"}, "x", {"title": 3}],
            "checks": [{"task": "test", "exit_code": 0, "log": "l"}, {"task": "lint", "exit_code": 2}],
            "not_checked": ["ui", 5, null]}})")
                              << "pass|abcdef123|ок"
                              << "t|e;3|"
                              << "test|0|1|l;lint|2|0|" << 0 << "ui;5;";
        QTest::newRow("empty") << QByteArray("{}") << "||"
                               << ""
                               << "" << 0 << "";
        QTest::newRow("result not a map") << QByteArray(R"({"state": "pass", "result": [1]})") << "pass||"
                                          << ""
                                          << "" << 0 << "";
        QTest::newRow("exit code as text or absent")
            << QByteArray(R"({"result": {"checks": [{"task": "a", "exit_code": "0"}, {"task": "b"}, 7]}})") << "||"
            << ""
            << "a|0|0|;b||0|" << 1 << "";
        QTest::newRow("lists of the wrong kind")
            << QByteArray(R"({"result": {"findings": {"title": "t"}, "checks": "c", "not_checked": "n"}})") << "||"
            << ""
            << "" << 0 << "";
    }
    void reviewRun()
    {
        QFETCH(QByteArray, json);
        const ReviewRun run = ReviewRun::fromJson(obj(json));
        QTEST(QStringList({run.state, run.headSha, run.summary}).join(QLatin1Char('|')), "head");
        QStringList findings;
        for (const ReviewFinding &f : run.findings)
            findings << f.title + QLatin1Char('|') + f.evidence;
        QTEST(findings.join(QLatin1Char(';')), "findings");
        QStringList checks;
        for (const ReviewCheck &c : run.checks)
            checks << QStringList({c.task, c.exitCode, c.exitedZero ? "1" : "0", c.log}).join(QLatin1Char('|'));
        QTEST(checks.join(QLatin1Char(';')), "checks");
        QTEST(run.otherChecks, "otherChecks");
        QTEST(run.notChecked.join(QLatin1Char(';')), "notChecked");
        QCOMPARE(run.asReceived, obj(json));
    }
};

QTEST_GUILESS_MAIN(TestDocumentRecords)
#include "tst_document_records.moc"
