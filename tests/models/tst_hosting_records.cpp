#include "models/hosting_records.h"
#include "support/json_literal.h"

#include <QTest>

using json_literal::obj;

class TestHostingRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A link's state: an end or a revocation counts whenever the key holds
    // something but null, even a date that does not parse; only the boolean
    // true is active; opens below zero or not a number read as none.
    void link_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("active");
        QTest::addColumn<qint64>("opens");
        QTest::addColumn<bool>("revoked");
        QTest::addColumn<bool>("hasEnd");
        QTest::addColumn<QString>("expires"); // ISO in UTC, empty: invalid
        QTest::newRow("full") << QByteArray(R"({"id": 7, "url": "d.test/x", "active": true, "opens": 3,
            "expires_at": "2026-03-01T20:59:00Z", "revoked_at": "2026-01-01T10:00:00Z"})")
                              << true << qint64(3) << true << true << "2026-03-01T20:59:00Z";
        QTest::newRow("empty") << QByteArray("{}") << false << qint64(0) << false << false << "";
        QTest::newRow("nulls") << QByteArray(R"({"expires_at": null, "revoked_at": null})") << false << qint64(0)
                               << false << false << "";
        QTest::newRow("wrong kinds") << QByteArray(R"({"active": "true", "opens": "5", "expires_at": "soon",
            "revoked_at": false})") << false
                                     << qint64(0) << true << true << "";
        QTest::newRow("negative opens") << QByteArray(R"({"active": 1, "opens": -4})") << false << qint64(0) << false
                                        << false << "";
    }
    void link()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, active);
        QFETCH(qint64, opens);
        QFETCH(bool, revoked);
        QFETCH(bool, hasEnd);
        QFETCH(QString, expires);
        const ArtifactLink l = ArtifactLink::fromJson(obj(json));
        QCOMPARE(l.active, active);
        QCOMPARE(l.opens, opens);
        QCOMPARE(l.revoked, revoked);
        QCOMPARE(l.hasEnd, hasEnd);
        QCOMPARE(l.expiresAt.isValid() ? l.expiresAt.toUTC().toString(Qt::ISODate) : QString(), expires);
    }

    // A version's build: the environment buttons follow whether "images"
    // and "preview" are maps with something in them; the builds list keeps
    // only its maps; an absent or broken "build" is no build at all.
    void versionBuild_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("building");
        QTest::addColumn<bool>("images");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<QString>("previewUrl");
        QTest::addColumn<QStringList>("runs"); // component/target/outcome/status
        QTest::newRow("running") << QByteArray(R"({"build": {"state": "running", "tag": "v1",
            "images": {"web": "r/web:v1"}, "preview": {"url": "p.test"},
            "builds": [{"component": "web", "target": "linux", "outcome": "success", "status_text": "ok"}, 5]}})")
                                 << "running" << true << true << true << "p.test"
                                 << QStringList{"web/linux/success/ok"};
        QTest::newRow("empty maps") << QByteArray(R"({"build": {"state": "done", "images": {}, "preview": {}}})")
                                    << "done" << false << false << false << "" << QStringList{};
        QTest::newRow("queued") << QByteArray(R"({"build": {"state": "queued", "images": [1], "preview": "x"}})")
                                << "queued" << true << false << false << "" << QStringList{};
        QTest::newRow("not a map") << QByteArray(R"({"build": "running"})") << "" << false << false << false << ""
                                   << QStringList{};
    }
    void versionBuild()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, state);
        QFETCH(bool, building);
        QFETCH(bool, images);
        QFETCH(bool, preview);
        QFETCH(QString, previewUrl);
        QFETCH(QStringList, runs);
        const VersionBuild b = ArtifactVersion::fromJson(obj(json)).build;
        QCOMPARE(b.state, state);
        QCOMPARE(b.building(), building);
        QCOMPARE(b.hasImages, images);
        QCOMPARE(b.hasPreview, preview);
        QCOMPARE(b.previewUrl, previewUrl);
        QStringList got;
        for (const VersionBuildRun &r : b.runs)
            got << QStringList{r.component, r.target, r.outcome, r.statusText}.join(QLatin1Char('/'));
        QCOMPARE(got, runs);
    }

    // The listing: items that are not maps are left out, the dev version is
    // there only as a map with something in it, and ids that come as numbers
    // read as their digits (a card compares them with the dev version's).
    void listing_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<bool>("dev");
        QTest::addColumn<QString>("devId");
        QTest::addColumn<QString>("storage");
        QTest::newRow("full") << QByteArray(R"({"versions": [{"id": 11, "label": "v1"}, "junk", {"id": "v-2"}],
            "storage": "s3", "dev_version": {"version_id": 11, "label": "v1"}})")
                              << QStringList{"11", "v-2"} << true << "11"
                              << "s3";
        QTest::newRow("empty dev") << QByteArray(R"({"versions": [], "dev_version": {}})") << QStringList{} << false
                                   << ""
                                   << "";
        QTest::newRow("wrong kinds") << QByteArray(R"({"versions": {"id": "v"}, "dev_version": "v1", "storage": 3})")
                                     << QStringList{} << false << ""
                                     << "3";
    }
    void listing()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, ids);
        QFETCH(bool, dev);
        QFETCH(QString, devId);
        QFETCH(QString, storage);
        const ArtifactsListing l = ArtifactsListing::fromJson(obj(json));
        QStringList got;
        for (const ArtifactVersion &v : l.versions)
            got << v.id;
        QCOMPARE(got, ids);
        QCOMPARE(l.dev.present, dev);
        QCOMPARE(l.dev.versionId, devId);
        QCOMPARE(l.storage, storage);
    }

    // A file's size is a finite number of bytes or nothing, and its links
    // are its maps; a changed link makes the file compare unequal (the card
    // redraws its rows then).
    void artifact()
    {
        const Artifact a = Artifact::fromJson(
            obj(R"({"id": "a", "kind": "promo_pdf", "size": "12", "accepted": true, "links": [{"id": "l"}, 3]})"));
        QCOMPARE(a.size, 0.0);
        QVERIFY(a.accepted);
        QCOMPARE(a.links.size(), 1);
        QCOMPARE(Artifact::fromJson(obj(R"({"size": 1280.5})")).size, 1280.5);
        Artifact b = a;
        QCOMPARE(b, a);
        b.links[0].opens = 1;
        QVERIFY(!(b == a));
    }

    // The comparison of documents: revisions come as numbers, flags only as
    // booleans.
    void docsComparison()
    {
        const VersionDocsComparison c = VersionDocsComparison::fromJson(obj(
            R"({"docs_tag": "docs-v1", "items": [{"id": "d1", "title": "ТЗ", "version": 3, "current_version": 5,
                "exists": true, "changed": true}, {"id": "d2", "exists": "yes", "changed": 1}, null]})"));
        QCOMPARE(c.docsTag, QStringLiteral("docs-v1"));
        QCOMPARE(c.items.size(), 2);
        QCOMPARE(c.items[0].version, QStringLiteral("3"));
        QCOMPARE(c.items[0].currentVersion, QStringLiteral("5"));
        QVERIFY(c.items[0].exists && c.items[0].changed);
        QVERIFY(!c.items[1].exists && !c.items[1].changed);
    }

    // What the run card takes of the description: components before
    // platform builds, items that are not maps left out, a path absent
    // reads as the root but a null one as empty (as the card read it), and
    // only maps count as saved recipes.
    void runEnvironment_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("entries"); // name|path|kind
        QTest::addColumn<QStringList>("saved");
        QTest::newRow("full") << QByteArray(R"({"platform_builds": [{"name": "ios", "path": "app", "kind": "ios"}],
            "components": [{"name": "web", "kind": "node"}, 3, {"name": "api", "path": null}],
            "runs": {"web": {"kind": "command"}, "api": "npm start", "ios": null}})")
                              << QStringList{"web|.|node", "api||", "ios|app|ios"} << QStringList{"web"};
        QTest::newRow("empty") << QByteArray("{}") << QStringList{} << QStringList{};
        QTest::newRow("wrong kinds") << QByteArray(R"({"components": {"name": "web"}, "runs": [{"web": {}}]})")
                                     << QStringList{} << QStringList{};
    }
    void runEnvironment()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, saved);
        const RunEnvironment e = RunEnvironment::fromJson(obj(json));
        QStringList got;
        for (const RunEntry &entry : e.entries)
            got << entry.name + QLatin1Char('|') + entry.path + QLatin1Char('|') + entry.kind;
        QCOMPARE(got, entries);
        QStringList keys = e.savedRuns.keys();
        keys.sort();
        QCOMPARE(keys, saved);
    }
};

QTEST_GUILESS_MAIN(TestHostingRecords)
#include "tst_hosting_records.moc"
