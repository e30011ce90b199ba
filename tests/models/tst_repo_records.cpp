#include "models/repo_records.h"
#include "support/json_literal.h"

#include <QTest>

namespace {
using json_literal::obj;

QChar bit(bool b)
{
    return b ? QLatin1Char('1') : QLatin1Char('0');
}
} // namespace

class TestRepoRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A request's number may come as a number or as text; the review is read
    // only from a map; comments only from the map items of a list.
    void mergeRequest_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("review");   // verdict|summary|state
        QTest::addColumn<QString>("comments"); // author:body of each, joined by ";"
        QTest::addColumn<bool>("finished");
        QTest::newRow("full") << QByteArray(R"({"number": 7, "status": "merged", "review": {"verdict": "ok",
            "summary_md": "**x**"}, "review_state": "running", "comments": [{"author": "Аня", "body": "да"}, 3,
            {"body": 5}]})") << "7"
                              << "ok|**x**|running"
                              << "Аня:да;:5" << true;
        QTest::newRow("text number") << QByteArray(R"({"number": "12", "status": "closed"})") << "12"
                                     << "||"
                                     << "" << true;
        QTest::newRow("empty") << QByteArray("{}") << ""
                               << "||"
                               << "" << false;
        QTest::newRow("wrong kinds") << QByteArray(R"({"number": null, "status": "rework", "review": "ok",
            "comments": {"author": "x"}})")
                                     << ""
                                     << "||"
                                     << "" << false;
        // The summary lives under the review, not beside it.
        QTest::newRow("summary outside the review")
            << QByteArray(R"({"status": "open", "summary_md": "s", "verdict": "ok"})") << ""
            << "||"
            << "" << false;
    }
    void mergeRequest()
    {
        QFETCH(QByteArray, json);
        const RepoMergeRequest r = RepoMergeRequest::fromJson(obj(json));
        QTEST(r.number, "number");
        QTEST(QStringList({r.reviewVerdict, r.reviewSummary, r.reviewState}).join(QLatin1Char('|')), "review");
        QStringList comments;
        for (const MergeComment &c : r.comments)
            comments << c.author + QLatin1Char(':') + c.body;
        QTEST(comments.join(QLatin1Char(';')), "comments");
        QTEST(r.finished(), "finished");
    }

    // The repository and its flow: flags only from booleans; what waits for
    // dev counts the commit maps (the line names the first one's message),
    // what waits for prod counts every item.
    void repoAndFlow_data()
    {
        QTest::addColumn<QByteArray>("repo");
        QTest::addColumn<QByteArray>("flow");
        QTest::addColumn<QString>("flags");    // exists, gitea available, can move
        QTest::addColumn<QString>("branches"); // joined by ","
        QTest::addColumn<QString>("toDev");    // messages joined by ";"
        QTest::addColumn<int>("toProd");
        QTest::newRow("full") << QByteArray(R"({"exists": true, "gitea_available": true, "branches": ["local", 5]})")
                              << QByteArray(R"({"to_dev": [{"message": "m1"}, "x", {"message": "m2"}],
                                  "to_prod": [1, "a", {}], "can_move": true})")
                              << "111"
                              << "local,5"
                              << "m1;m2" << 3;
        QTest::newRow("empty") << QByteArray("{}") << QByteArray("{}") << "000"
                               << ""
                               << "" << 0;
        QTest::newRow("wrong kinds") << QByteArray(R"({"exists": "true", "gitea_available": 1, "branches": "main"})")
                                     << QByteArray(R"({"to_dev": {"message": "m"}, "to_prod": 4, "can_move": "yes"})")
                                     << "000"
                                     << ""
                                     << "" << 0;
    }
    void repoAndFlow()
    {
        QFETCH(QByteArray, repo);
        QFETCH(QByteArray, flow);
        const RepoRecord r = RepoRecord::fromJson(obj(repo));
        const RepoFlow f = RepoFlow::fromJson(obj(flow));
        QTEST(QString() + bit(r.exists) + bit(r.giteaAvailable) + bit(f.canMove), "flags");
        QTEST(r.branches.join(QLatin1Char(',')), "branches");
        QTEST(f.toDev.join(QLatin1Char(';')), "toDev");
        QTEST(f.toProd, "toProd");
    }

    // A release is shipped when "shipped_at" holds anything but null.
    void release_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("shipped");
        QTest::addColumn<int>("epics");
        QTest::newRow("absent") << QByteArray(R"({"epics": ["a", "b"]})") << false << 2;
        QTest::newRow("null") << QByteArray(R"({"shipped_at": null, "epics": {}})") << false << 0;
        QTest::newRow("empty text") << QByteArray(R"({"shipped_at": ""})") << true << 0;
        QTest::newRow("false") << QByteArray(R"({"shipped_at": false})") << true << 0;
    }
    void release()
    {
        QFETCH(QByteArray, json);
        const RepoRelease r = RepoRelease::fromJson(obj(json));
        QTEST(r.shipped, "shipped");
        QTEST(r.epics, "epics");
    }

    // A record with a "sha" (even null) is a commit, else a push; counts of
    // another kind read as 0; only the map items of the lists count.
    void changeDetails_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("commit");
        QTest::addColumn<QString>("head");    // sha of a commit, new of a push
        QTest::addColumn<QString>("changes"); // old>path status +a -d b, joined by ";"
        QTest::addColumn<int>("items");
        QTest::newRow("commit") << QByteArray(R"({"sha": "abc", "base": "b0", "branches": ["dev", 1],
            "changes": [{"path": "p", "old_path": "o", "status": "R", "additions": 2, "deletions": "3",
            "binary": true}, "x"]})")
                                << true << "abc"
                                << "o>p R +2 -0 1" << 0;
        QTest::newRow("null sha") << QByteArray(R"({"sha": null, "new": "n1"})") << true << ""
                                  << "" << 0;
        QTest::newRow("push") << QByteArray(R"({"new": "n1", "old": "o1", "items": [{"sha": "c1"}, 2],
            "changes": [{"path": "a", "additions": 1.9, "deletions": -2}]})")
                              << false << "n1"
                              << ">a  +1 --2 0" << 1;
    }
    void changeDetails()
    {
        QFETCH(QByteArray, json);
        const ChangeDetails d = ChangeDetails::fromJson(obj(json));
        QTEST(d.commit, "commit");
        QTEST(d.commit ? d.sha : d.newSha, "head");
        QStringList changes;
        for (const FileChange &c : d.changes)
            changes << QStringLiteral("%1>%2 %3 +%4 -%5 %6")
                           .arg(c.oldPath, c.path, c.status, QString::number(c.additions), QString::number(c.deletions),
                                QString(bit(c.binary)));
        QTEST(changes.join(QLatin1Char(';')), "changes");
        QTEST(int(d.items.size()), "items");
    }
};

QTEST_GUILESS_MAIN(TestRepoRecords)
#include "tst_repo_records.moc"
