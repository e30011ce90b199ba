// The documents copy in a project folder over the loopback service: the
// plan, the checked downloads, the manifest byte for byte, removals, the
// user's own files, links on the way and whole-file replacement.
#include "core/state_error.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/documents/docs_channel.h"
#include "services/documents/documents_area.h"
#include "services/express_build/express_delivery.h"
#include "services/express_common/express_files.h"
#include "services/ports/documents.h"
#include "support/await.h"
#include "support/file_tree.h"
#include "support/stand_in_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Listed hashes are computed from bytes at run time, so a fixture's hash follows its text. Passing
// bytes here that differ from what the service serves is how a test makes a mismatch.
QString sha(const QByteArray &bytes)
{
    return ExpressFiles::sha256(bytes);
}

// One entry of the service's manifest. The hash comes from the bytes passed here and not from the
// contents map, so a test that changes a document has to change both. The id is a QJsonValue
// because ids are tried both as strings ("d1") and as numbers (42).
QJsonObject item(const QString &path, const QByteArray &bytes, int version = 1, const QJsonValue &id = 7,
                 const QString &title = QStringLiteral("Документ"))
{
    return {{"path", path}, {"hash", sha(bytes)}, {"version", version}, {"title", title}, {"doc_id", id}};
}

} // namespace

// A test fills contents and items, calls sync(), and then looks at the folder, the local manifest
// and the recorded requests. The fields below are the service's whole state, and init() puts them
// back before each test function.
class TestDocsChannel : public QObject
{
    Q_OBJECT

    std::unique_ptr<StandInService> service;
    // Owns the folder on disk; folder is only its path, so it is valid no longer than this object
    // lives.
    std::unique_ptr<QTemporaryDir> dir;
    QString folder;
    QMap<QString, QByteArray> contents; // what the service serves by path
    // A raw JSON array, so that a test can also list values that are no objects at all.
    QJsonArray items;
    // Sent as it stands in the manifest answer. It stays false in the tests that synchronise; the
    // true case is covered by the rows of plan().
    QJsonValue tracked = false;
    // A QJsonValue because the local manifest has to repeat whatever the service sent, be it a
    // string like "h1" or an object like {"v": 2}.
    QJsonValue hash = "h1";

    // The answer is a snapshot: changes to items, tracked or hash reach the service only at the
    // next call. The contents map needs no such step, since the download handler reads it when a
    // request comes in.
    void serve()
    {
        service->answer("GET", "/api/projects/p1/docs/manifest", 200,
                        QJsonObject{{"items", items}, {"tracked", tracked}, {"hash", hash}});
    }
    // Publishes the current fields first, so a test only edits them and calls this again for the
    // next round. A failure inside the task comes out of awaitTask as an exception, which
    // syncFailure() relies on.
    QList<DocChange> sync()
    {
        serve();
        return awaitTask(DocsChannel::sync("p1", folder));
    }
    QString file(const QString &path) const { return folder + "/" + path; }
    // The raw bytes, not parsed JSON, so that layout and key order are compared as well.
    QByteArray manifest() const { return file_tree::read(file("docs/.manifest.json")); }
    // Paths in the order they were asked for, including downloads whose bytes were then refused.
    // The query value is fully decoded, so Cyrillic and slashes compare equal to the plain path.
    QStringList downloads() const
    {
        QStringList out;
        for (const auto &r : service->requestsTo("GET", "/api/projects/p1/docs/content"))
            out << r.query.queryItemValue("path", QUrl::FullyDecoded);
        return out;
    }
    // Turns a failed synchronisation into its message. A run that succeeds gives the fixed text
    // "no failure", so a test that expects an error cannot pass when none was thrown.
    QString syncFailure()
    {
        serve();
        try {
            awaitTask(DocsChannel::sync("p1", folder));
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("no failure");
    }

private Q_SLOTS:
    // Test mode sends QStandardPaths to separate test locations, so the run does not touch the
    // user's own settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // The service has to be started before the endpoint is set, since its address is taken from
    // the running service.
    void init()
    {
        service = std::make_unique<StandInService>();
        QVERIFY(service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service->url().toString(), "token-1", "device-1"});
        // The handler captures this and looks into contents at request time, so new bytes are
        // served without registering it again.
        service->handle("GET", "/api/projects/p1/docs/content", [this](const RecordedRequest &r) {
            const QString path = r.query.queryItemValue("path", QUrl::FullyDecoded);
            // A listed path without contents answers 404; failedDownloadKeepsManifest() uses this
            // to make a download fail.
            if (!contents.contains(path))
                return StandInAnswer::json(404, QJsonObject{{"detail", "Нет файла"}});
            return StandInAnswer::bytes(200, contents.value(path));
        });
        dir = std::make_unique<QTemporaryDir>();
        folder = dir->path();
        // Qt Test runs all test functions on one object, so without these resets the documents of
        // one test would be listed in the next.
        contents.clear();
        items = {};
        tracked = false;
        hash = "h1";
    }
    // The override goes first, so that no request is directed at the address of a service that is
    // already gone.
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        service.reset();
        dir.reset();
    }

    // Each row gives the manifest's entries, the service's entries and the files present, then the
    // expected plan. Writes are expected in the service's order and removals in the manifest's
    // order.
    void plan_data()
    {
        QTest::addColumn<QStringList>("local");   // "path=hash"
        QTest::addColumn<QStringList>("remote");  // "path=hash"
        QTest::addColumn<QStringList>("present"); // files in the folder
        QTest::addColumn<bool>("tracked");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<QStringList>("removals");
        const QStringList none;
        QTest::newRow("new") << none << QStringList{"docs/a.md=1"} << none << false << QStringList{"docs/a.md"} << none;
        // The hash is the same and the file is there, so nothing is to be done.
        QTest::newRow("unchanged") << QStringList{"docs/a.md=1"} << QStringList{"docs/a.md=1"}
                                   << QStringList{"docs/a.md"} << false << none << none;
        // The hashes agree here too; the absent file alone causes the write.
        QTest::newRow("missing locally") << QStringList{"docs/a.md=1"} << QStringList{"docs/a.md=1"} << none << false
                                         << QStringList{"docs/a.md"} << none;
        // The file is present, so only the difference between hash 1 and hash 2 causes the write.
        QTest::newRow("changed") << QStringList{"docs/a.md=1"} << QStringList{"docs/a.md=2"} << QStringList{"docs/a.md"}
                                 << false << QStringList{"docs/a.md"} << none;
        // Both the bare name docs/express and a path below it are left out, even though the
        // service lists them and neither is in the manifest.
        QTest::newRow("express") << none << QStringList{"docs/express=1", "docs/express/PLAN.md=1"} << none << false
                                 << none << none;
        // With tracked off, the paths under roadmap/ and domains/ are passed over in both
        // directions: the new one is not written and the unlisted one is not removed. The next row
        // has the same input with tracked on and expects both steps.
        QTest::newRow("tracked off") << QStringList{"docs/roadmap/r.md=1"} << QStringList{"docs/domains/d.md=1"} << none
                                     << false << none << none;
        QTest::newRow("tracked on") << QStringList{"docs/roadmap/r.md=1"} << QStringList{"docs/domains/d.md=1"} << none
                                    << true << QStringList{"docs/domains/d.md"} << QStringList{"docs/roadmap/r.md"};
        // The service lists nothing, so the manifest's entries go, except the one under
        // docs/express/. The result b.md before a.md shows that the manifest's order is kept and
        // not sorted.
        QTest::newRow("removed") << QStringList{"docs/b.md=1", "docs/express/x.md=1", "docs/a.md=1"} << none << none
                                 << false << none << QStringList{"docs/b.md", "docs/a.md"};
    }
    // Checks the decision alone: no file is touched and no request is sent, since the question
    // whether a file exists is passed in as a function.
    void plan()
    {
        QFETCH(QStringList, local);
        QFETCH(QStringList, remote);
        QFETCH(QStringList, present);
        QFETCH(bool, tracked);
        QFETCH(QStringList, writes);
        QFETCH(QStringList, removals);
        // An entry is split at its first equals sign: "docs/a.md=1" gives the path "docs/a.md" and
        // the hash "1". The plan only compares hashes, so short made-up ones are enough.
        DocsManifest manifest;
        for (const QString &e : local)
            manifest.add(e.section('=', 0, 0), {{"path", e.section('=', 0, 0)}, {"hash", e.section('=', 1)}});
        QList<QJsonObject> service;
        for (const QString &e : remote)
            service << QJsonObject{{"path", e.section('=', 0, 0)}, {"hash", e.section('=', 1)}};
        const DocsPlan plan = DocsChannel::plan(
            manifest, service, [&](const QString &p) { return present.contains(p); }, tracked);
        QStringList written;
        for (const QJsonObject &o : plan.writes)
            written << o.value("path").toString();
        // List comparison, so a changed order fails as well as a missing path.
        QCOMPARE(written, writes);
        QCOMPARE(plan.removals, removals);
    }

    // Only sound items are fetched and written; the manifest is exactly the
    // fixture; a second sync reports and fetches nothing.
    void firstSyncAndManifest()
    {
        // The bytes served for bad.md do not match the hash listed for it below, which was made
        // from another word.
        contents = {{"docs/brd.md", "# BRD\n"}, {"docs/sub/frs.md", "FRS «рус»"}, {"docs/bad.md", "настоящее"}};
        // The first two entries are sound. bad.md and caps.md have acceptable paths and are
        // refused only after the download, by their hash. The remaining seven are dropped before
        // any request: paths that leave docs/, contain two dots in a row or a line break, or name
        // the manifest itself, and values that are not objects.
        items = {item("docs/brd.md", "# BRD\n", 3, "d1", "Бизнес-требования"),
                 item("docs/sub/frs.md", "FRS «рус»", 2, 42, "ФТ \"кавычки\""),
                 QJsonObject{{"path", "docs/bad.md"}, {"hash", sha("другое")}, {"version", 1}},
                 QJsonObject{{"path", "docs/caps.md"}, {"hash", sha("x").toUpper()}, {"version", 1}},
                 item("../x.md", "x"),
                 item("src/x.md", "x"),
                 item("docs/a..b.md", "x"),
                 item("docs/ctl\n.md", "x"),
                 item("docs/.manifest.json", "x"),
                 "not an object",
                 7};
        // These bytes do match the listed digest except that it is written in capitals, so the
        // comparison is expected to be case-sensitive.
        contents.insert("docs/caps.md", "x");
        hash = QJsonObject{{"v", 2}};
        const QList<DocChange> changes = sync();
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.at(0).path, QString("docs/brd.md"));
        QCOMPARE(changes.at(0).title, QString("Бизнес-требования"));
        QCOMPARE(changes.at(0).documentId, QString("d1"));
        // Zero stands for "no earlier copy": the manifest had no entry for this path.
        QCOMPARE(changes.at(0).fromVersion, 0);
        QCOMPARE(changes.at(0).toVersion, 3);
        // A numeric id is reported as text, while the manifest below keeps it as the number 42.
        QCOMPARE(changes.at(1).documentId, QString("42"));
        // Four requests for eleven listed entries, in the service's order.
        QCOMPARE(downloads(), (QStringList{"docs/brd.md", "docs/sub/frs.md", "docs/bad.md", "docs/caps.md"}));
        QCOMPARE(file_tree::files(folder), (QStringList{"docs/.manifest.json", "docs/brd.md", "docs/sub/frs.md"}));
        // Written out by hand because the layout is part of the check: one space per level, keys
        // in the order path, doc_id, title, version, hash, and no line break at the end.
        // QJsonDocument would sort the keys and indent by four.
        const QByteArray expected = QByteArray("{\n"
                                               " \"note\": \"")
            + DocsChannel::manifestNote().toUtf8()
            + "\",\n"
              " \"hash\": {\n"
              "  \"v\": 2\n"
              " },\n"
              " \"items\": [\n"
              "  {\n"
              "   \"path\": \"docs/brd.md\",\n"
              "   \"doc_id\": \"d1\",\n"
              "   \"title\": \"Бизнес-требования\",\n"
              "   \"version\": 3,\n"
              "   \"hash\": \""
            + sha("# BRD\n").toUtf8()
            + "\"\n"
              "  },\n"
              "  {\n"
              "   \"path\": \"docs/sub/frs.md\",\n"
              "   \"doc_id\": 42,\n"
              "   \"title\": \"ФТ \\\"кавычки\\\"\",\n"
              "   \"version\": 2,\n"
              "   \"hash\": \""
            + sha("FRS «рус»").toUtf8()
            + "\"\n"
              "  }\n"
              " ]\n"
              "}";
        // Compared as text, so that a mismatch is printed in readable Cyrillic.
        QCOMPARE(QString::fromUtf8(manifest()), QString::fromUtf8(expected));

        // Forgets the first round's requests, so that downloads() below shows the second round
        // alone.
        service->clearRequests();
        QVERIFY(sync().isEmpty());
        // The refused ones are tried again; the good ones are not fetched.
        QCOMPARE(downloads(), (QStringList{"docs/bad.md", "docs/caps.md"}));
        QCOMPARE(manifest(), expected);
    }

    // Whether a file is out of date is decided by the hash recorded in the manifest, not by the
    // bytes now on disk. That is why a local edit survives until the service's hash changes, while
    // a missing file comes back at once.
    void restoresEditsAndChanges()
    {
        contents = {{"docs/a.md", "v1"}};
        items = {item("docs/a.md", "v1", 1)};
        QCOMPARE(sync().size(), 1);
        // Deleted locally: back, unreported.
        QFile::remove(file("docs/a.md"));
        // The file is fetched again, but its hash is the one already recorded, so there is no
        // change to report.
        QVERIFY(sync().isEmpty());
        QCOMPARE(file_tree::read(file("docs/a.md")), QByteArray("v1"));
        // Edited locally: kept while the service's version stays.
        file_tree::write(file("docs/a.md"), "моя правка");
        QVERIFY(sync().isEmpty());
        QCOMPARE(file_tree::read(file("docs/a.md")), QByteArray("моя правка"));
        // A new version replaces it and says from which.
        contents["docs/a.md"] = "v2";
        // The listed hash now differs from the recorded one, so the user's edit is overwritten;
        // version 1 comes from the local manifest.
        items = {item("docs/a.md", "v2", 2)};
        const QList<DocChange> changes = sync();
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().fromVersion, 1);
        QCOMPARE(changes.first().toVersion, 2);
        QCOMPARE(file_tree::read(file("docs/a.md")), QByteArray("v2"));
    }

    // The file is replaced by a rename, never written in place: a hard link
    // to the old file keeps the old bytes, and no temporary file is left.
    void replacesWholeFiles()
    {
        contents = {{"docs/a.md", "v1"}};
        items = {item("docs/a.md", "v1", 1)};
        sync();
        // This lies beside docs/, not in it, so the listing of docs/ below stays clean. It is in
        // the same temporary folder because a hard link cannot cross file systems.
        const QString outside = dir->path() + "/outside.md";
        // Both names now share one inode. Writing in place would show "v2" through the link as
        // well; a rename puts a new inode under the old name and leaves this one alone.
        QCOMPARE(::link(QFile::encodeName(file("docs/a.md")).constData(), QFile::encodeName(outside).constData()), 0);
        const QString oldManifest = dir->path() + "/old-manifest.json";
        // The same check for the manifest file, which has to be replaced in one step too.
        QCOMPARE(::link(QFile::encodeName(file("docs/.manifest.json")).constData(),
                        QFile::encodeName(oldManifest).constData()),
                 0);
        const QByteArray before = manifest();
        contents["docs/a.md"] = "v2";
        items = {item("docs/a.md", "v2", 2)};
        sync();
        QCOMPARE(file_tree::read(outside), QByteArray("v1"));
        QCOMPARE(file_tree::read(oldManifest), before);
        QCOMPARE(file_tree::read(file("docs/a.md")), QByteArray("v2"));
        // The folder holds just the manifest and the document, which rules out a temporary file
        // left beside either of them.
        QCOMPARE(file_tree::files(folder + "/docs"), (QStringList{".manifest.json", "a.md"}));
    }

    // A sync that finds nothing new leaves the manifest file itself as it is.
    void unchangedSyncKeepsTheManifestFile()
    {
        contents = {{"docs/a.md", "v1"}};
        items = {item("docs/a.md", "v1", 1)};
        sync();
        // Replacing by rename gives the name another inode, so an equal number means that the file
        // was not written again. Comparing bytes alone would miss a rewrite with the same text. A
        // failed stat gives -1.
        const auto inode = [](const QString &path) {
            struct stat st = {};
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_ino) : qint64(-1);
        };
        const qint64 first = inode(file("docs/.manifest.json"));
        const QByteArray before = manifest();
        sync();
        QCOMPARE(inode(file("docs/.manifest.json")), first);
        QCOMPARE(manifest(), before);
        // Same bytes and hash, only the version goes from 1 to 2. No download is needed, but the
        // manifest records versions and so has to be written.
        items = {item("docs/a.md", "v1", 2)};
        sync();
        QVERIFY(inode(file("docs/.manifest.json")) != first);
    }

    // One round with a mix of paths: a.md may go, and the others stay because of the pins, the
    // express folder or the tracked folder.
    void removalsSparePinnedExpressAndTracked()
    {
        contents = {{"docs/a.md", "a"},
                    {"docs/b.md", "b"},
                    {"docs/design/d.md", "d"},
                    {"docs/roadmap/r.md", "r"},
                    {"docs/brief-1.md", "br"}};
        // roadmap/r.md is not listed here, so it gets no entry in the local manifest.
        items = {item("docs/a.md", "a"), item("docs/b.md", "b"), item("docs/design/d.md", "d"),
                 item("docs/brief-1.md", "br")};
        sync();
        // These two files are put there by hand, not by a synchronisation.
        file_tree::write(file("docs/roadmap/r.md"), "r");
        file_tree::write(file("docs/express/PLAN.md"), "plan");
        // The express build pins b.md (and so docs/design/ and docs/brief-*).
        file_tree::write(ExpressDelivery::pins(folder),
                         QJsonDocument(QJsonObject{{"hashes", QJsonObject{{"docs/b.md", "x"}}}}).toJson());
        const QByteArray pinnedB = file_tree::read(file("docs/b.md"));
        // The service now lists nothing, and b.md changed there.
        items = {item("docs/b.md", "b2", 5)};
        // b.md is now the only listed document, at version 5 with new bytes; a.md, design/d.md and
        // brief-1.md are no longer listed.
        contents["docs/b.md"] = "b2";
        // Neither the removal of a.md nor the update held back from b.md counts as a change to
        // report.
        QVERIFY(sync().isEmpty());
        QVERIFY(!QFileInfo::exists(file("docs/a.md")));
        QCOMPARE(file_tree::read(file("docs/b.md")), pinnedB);
        QVERIFY(QFileInfo::exists(file("docs/design/d.md")));
        QVERIFY(QFileInfo::exists(file("docs/brief-1.md")));
        QVERIFY(QFileInfo::exists(file("docs/roadmap/r.md")));
        QVERIFY(QFileInfo::exists(file("docs/express/PLAN.md")));
        const DocsManifest local = DocsChannel::readLocal(folder);
        // The entries that were held back stay in their earlier order; only a.md has left the
        // manifest.
        QCOMPARE(local.paths, (QStringList{"docs/b.md", "docs/design/d.md", "docs/brief-1.md"}));
        // The recorded hash is still that of the old bytes "b". Recording the new one would make
        // the manifest claim a version that is not on disk.
        QCOMPARE(local.entry("docs/b.md").value("hash").toString(), sha("b"));
    }

    // The pins decide what may be overwritten or removed, so an unreadable list has to stop the
    // synchronisation and not count as an empty one. The sample is valid JSON with the wrong root
    // type.
    void damagedPinFileFails()
    {
        contents = {{"docs/a.md", "a"}};
        items = {item("docs/a.md", "a")};
        file_tree::write(ExpressDelivery::pins(folder), "[1, 2]");
        QVERIFY(syncFailure().startsWith("Список закреплённых документов повреждён"));
        // The failure comes before the manifest is written.
        QVERIFY(!QFileInfo::exists(file("docs/.manifest.json")));
    }

    // Three kinds of damage: text cut off in the middle, a root that is no object, and an "items"
    // value of the wrong type.
    void damagedManifestDeletesNothing_data()
    {
        QTest::addColumn<QByteArray>("damaged");
        QTest::newRow("not json") << QByteArray("{\"items\": [");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("items not a list") << QByteArray("{\"items\": {}}");
    }
    // A damaged manifest counts as one without entries. Removals are taken from its entries, so
    // nothing can be removed, and a.md is reported as new, from version 0.
    void damagedManifestDeletesNothing()
    {
        QFETCH(QByteArray, damaged);
        contents = {{"docs/a.md", "a"}};
        items = {item("docs/a.md", "a")};
        file_tree::write(file("docs/own.md"), "моё");
        file_tree::write(file("docs/.manifest.json"), damaged);
        const QList<DocChange> changes = sync();
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().fromVersion, 0);
        QVERIFY(QFileInfo::exists(file("docs/own.md")));
    }

    // An error answer ends the whole synchronisation, unlike bytes with a wrong hash, which are
    // only passed over as in firstSyncAndManifest().
    void failedDownloadKeepsManifest()
    {
        contents = {{"docs/a.md", "a"}};
        items = {item("docs/a.md", "a")};
        sync();
        const QByteArray before = manifest();
        // gone.md is listed but has no contents, so its download gets a 404.
        items = {item("docs/a.md", "a"), item("docs/gone.md", "g")};
        // Were the manifest written in spite of the failure, the new "h2" would show in its bytes.
        hash = "h2";
        QVERIFY(syncFailure() != "no failure");
        QCOMPARE(manifest(), before);
    }

    // Here docs itself is a link to another folder, and the synchronisation refuses as a whole.
    // Links further down are passed over one by one, as the next test shows.
    void linkedDocsFolderWritesNothing()
    {
        QTemporaryDir victim;
        QVERIFY(QFile::link(victim.path(), file("docs")));
        contents = {{"docs/a.md", "a"}};
        items = {item("docs/a.md", "a")};
        QCOMPARE(syncFailure(), DocsChannel::docsLinkMessage());
        QVERIFY(file_tree::files(victim.path()).isEmpty());
        // The link is noticed before the first download, not just before the first write.
        QVERIFY(downloads().isEmpty());
    }

    // A link below docs/ is neither written through nor deleted through, and
    // the path keeps its earlier entry.
    void linkOnThePathIsPassedOver()
    {
        contents = {{"docs/in/a.md", "a"}, {"docs/in/b.md", "b"}};
        items = {item("docs/in/a.md", "a"), item("docs/in/b.md", "b")};
        sync();
        QTemporaryDir victim;
        // Has the same name as the document to be removed, so a removal that followed the link
        // would delete this file.
        file_tree::write(victim.path() + "/b.md", "чужое");
        QVERIFY(QDir(file("docs/in")).removeRecursively());
        QVERIFY(QFile::link(victim.path(), file("docs/in")));
        contents["docs/in/a.md"] = "a2";
        // a.md has a new version and b.md is no longer listed, so one write and one removal both
        // lead through the link.
        items = {item("docs/in/a.md", "a2", 2)};
        QVERIFY(sync().isEmpty());
        QCOMPARE(file_tree::files(victim.path()), QStringList{"b.md"});
        QCOMPARE(file_tree::read(victim.path() + "/b.md"), QByteArray("чужое"));
        const DocsManifest local = DocsChannel::readLocal(folder);
        QCOMPARE(local.paths, (QStringList{"docs/in/a.md", "docs/in/b.md"}));
        // The old hash stays recorded, because the new bytes were not stored.
        QCOMPARE(local.entry("docs/in/a.md").value("hash").toString(), sha("a"));
    }

    // An empty folder name ends both calls with an empty result before any request is sent. No
    // answers are set up here, and the recorded requests prove that none were needed.
    void emptyFolderAsksNothing()
    {
        QVERIFY(awaitTask(DocsChannel::sync("p1", QString())).isEmpty());
        QVERIFY(awaitTask(DocsChannel::newOwnFiles("p1", QString())).isEmpty());
        QVERIFY(service->requests().isEmpty());
    }

    // Each row places a single file in an otherwise empty docs/ and says whether it is offered as
    // the user's own.
    void ownFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("listed");
        QTest::newRow("plain") << "docs/notes.md" << true;
        QTest::newRow("nested cyrillic") << "docs/Идеи/план.md" << true;
        QTest::newRow("readme") << "docs/README.md" << false;
        QTest::newRow("hidden file") << "docs/.secret.md" << false;
        QTest::newRow("hidden folder") << "docs/.git/x.md" << false;
        QTest::newRow("venv") << "docs/venv/x.md" << false;
        // The folder is excluded at any depth, here one level below docs/.
        QTest::newRow("node_modules") << "docs/a/node_modules/x.md" << false;
        QTest::newRow("pycache") << "docs/__pycache__/x.md" << false;
        QTest::newRow("tracked") << "docs/requirements/r.md" << false;
        QTest::newRow("express") << "docs/express/PLAN.md" << false;
        QTest::newRow("colon") << "docs/a:b.md" << false;
        QTest::newRow("question") << "docs/a?.md" << false;
        QTest::newRow("quote") << "docs/a\".md" << false;
        QTest::newRow("bar") << "docs/a|b.md" << false;
        QTest::newRow("control") << "docs/a\tb.md" << false;
        // This path is held back by the list passed to ownFiles(), the next one by its entry in
        // the local manifest.
        QTest::newRow("known to the service") << "docs/known.md" << false;
        QTest::newRow("in the manifest") << "docs/recorded.md" << false;
        // Below a folder, so no name passes the file system's limit.
        QTest::newRow("300 characters") << "docs/" + QString(150, 'x') + "/" + QString(141, 'y') + ".md" << true;
        // 5 for "docs/", 150, 1 for the slash, 142 and 3 for ".md" make 301, one more than the
        // longest path accepted. The row above has one character less and is listed.
        QTest::newRow("301 characters") << "docs/" + QString(150, 'x') + "/" + QString(142, 'y') + ".md" << false;
    }
    void ownFiles()
    {
        QFETCH(QString, path);
        QFETCH(bool, listed);
        file_tree::write(file(path), "x");
        // An entry with nothing but a path is enough here to mark a file as recorded.
        file_tree::write(
            file("docs/.manifest.json"),
            QJsonDocument(QJsonObject{{"items", QJsonArray{QJsonObject{{"path", "docs/recorded.md"}}}}}).toJson());
        const QStringList found = DocsChannel::ownFiles(folder, {"docs/known.md"});
        QCOMPARE(found, listed ? QStringList{path} : QStringList());
    }

    // The first check runs before docs/ exists: a missing folder gives an empty list, not an
    // error.
    void ownFilesPassOverLinksAndMissingDocs()
    {
        QVERIFY(DocsChannel::ownFiles(folder, {}).isEmpty());
        QTemporaryDir other;
        file_tree::write(other.path() + "/x.md", "x");
        QVERIFY(QDir().mkpath(file("docs")));
        // One link to a folder and one to a file; neither the target's files nor the link itself
        // may be listed.
        QVERIFY(QFile::link(other.path(), file("docs/linked")));
        QVERIFY(QFile::link(other.path() + "/x.md", file("docs/link.md")));
        // Written in the order b, a, while the result is expected in sorted order.
        file_tree::write(file("docs/b.md"), "b");
        file_tree::write(file("docs/a.md"), "a");
        QCOMPARE(DocsChannel::ownFiles(folder, {}), (QStringList{"docs/a.md", "docs/b.md"}));
    }

    // Through the port, as the folder synchronisation reaches it.
    void throughThePort()
    {
        TestResets::resetAll();
        // Set again after the reset, so that the calls below reach the loopback service whatever
        // the reset has cleared.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service->url().toString(), "token-1", "device-1"});
        // The port has to be installed before Ports::get() is asked for it.
        DocumentsArea::install();
        auto *docs = Ports::get<Documents>();
        QVERIFY(docs);
        file_tree::write(file("docs/mine.md"), "моё");
        contents = {{"docs/a.md", "a"}};
        items = {item("docs/a.md", "a")};
        // The fixture's sync() is not used here, so the manifest answer has to be published by
        // hand.
        serve();
        // mine.md is in neither manifest and is therefore the user's own; a.md is not on disk yet.
        QCOMPARE(awaitTask(docs->newOwnFiles("p1", folder)), QStringList{"docs/mine.md"});
        QCOMPARE(awaitTask(docs->sync("p1", folder)).size(), 1);
        TestResets::resetAll();
    }
};

// No GUI is needed, but the awaited network calls do need the event loop of a QCoreApplication.
QTEST_GUILESS_MAIN(TestDocsChannel)
#include "tst_docs_channel.moc"
