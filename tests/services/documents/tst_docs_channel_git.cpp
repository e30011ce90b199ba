// test-kind: end-to-end
// The documents copy as a real folder synchronisation meets it through the
// documents port: real git over the smart-HTTP stand-in, the user's own
// file offered and uploaded, the service's documents brought into docs/ and
// reported as the synchronisation's document changes.
#include "core/test_resets.h"
#include "services/documents/documents_area.h"
#include "services/express_common/express_files.h"
#include "support/file_tree.h"
#include "support/sync_stand.h"

#include <QJsonArray>
#include <QStandardPaths>
#include <QTest>

// Unlike the tests of the channel alone, this one checks what a caller of the folder
// synchronisation sees: the confirm callback, the upload count and the list of document changes.
class TestDocsChannelGit : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Three synchronisations of one folder: the first brings the document, the second uploads the
    // user's file, the third picks up a new version.
    void syncBringsDocuments()
    {
        // Clears what is registered for the whole process before the stand is built and the
        // documents port installed.
        TestResets::resetAll();
        SyncStand stand;
        DocumentsArea::install();
        stand.seed({{QStringLiteral("README.md"), "# Магазин\n"}});
        const QByteArray brd = "# BRD\n";
        stand.service.answer("GET", "/api/projects/p1/docs/manifest", 200,
                             QJsonObject{{"hash", "m1"},
                                         {"items",
                                          QJsonArray{QJsonObject{{"path", "docs/brd.md"},
                                                                 {"hash", ExpressFiles::sha256(brd)},
                                                                 {"version", 2},
                                                                 {"title", "BRD"},
                                                                 {"doc_id", "d1"}}}}});
        // Answers the same bytes whatever path is asked for, which is enough while only one
        // document is listed. They have to match the hash in the manifest above.
        stand.service.answer("GET", "/api/projects/p1/docs/content", 200, brd);
        stand.service.answer("POST", "/api/projects/p1/documents", 200, QJsonObject{{"id", "d2"}});
        const QString folder = stand.path(QStringLiteral("p"));
        stand.sync(folder);
        QCOMPARE(file_tree::read(folder + "/docs/brd.md"), brd);

        // Written after the first round, so the second one is the first to meet it.
        file_tree::write(folder + "/docs/заметки.md", "моё");
        QStringList offered;
        SyncOptions options;
        // Returning the paths unchanged agrees to all of them. The list is captured by reference,
        // so offered has to outlive the synchronisation.
        options.confirmUpload = [&offered](QStringList paths) -> QCoro::Task<QStringList> {
            offered = paths;
            co_return paths;
        };
        const SyncOutcome outcome = stand.sync(folder, options);
        // The callback gets full paths, not paths relative to the folder.
        QCOMPARE(offered, QStringList{folder + "/docs/заметки.md"});
        QCOMPARE(outcome.docsUploaded, 1);
        // brd.md is unchanged on the service, and an uploaded file is not counted as a change from
        // it.
        QVERIFY(outcome.docChanges.isEmpty());
        QCOMPARE(outcome.docsError, QString());

        // A new version on the service is one change of the next synchronisation.
        const QByteArray brd3 = "# BRD v3\n";
        stand.service.answer("GET", "/api/projects/p1/docs/manifest", 200,
                             QJsonObject{{"hash", "m2"},
                                         {"items",
                                          QJsonArray{QJsonObject{{"path", "docs/brd.md"},
                                                                 {"hash", ExpressFiles::sha256(brd3)},
                                                                 {"version", 3},
                                                                 {"title", "BRD"},
                                                                 {"doc_id", "d1"}}}}});
        // The manifest and the bytes have to change together; with the old bytes still served, the
        // download would not match the new hash.
        stand.service.answer("GET", "/api/projects/p1/docs/content", 200, brd3);
        const SyncOutcome third = stand.sync(folder);
        QCOMPARE(third.docChanges.size(), 1);
        // Version 2 is known from the manifest that the earlier rounds left in the folder.
        QCOMPARE(third.docChanges.first().fromVersion, 2);
        QCOMPARE(third.docChanges.first().toVersion, 3);
        QCOMPARE(file_tree::read(folder + "/docs/brd.md"), brd3);
        TestResets::resetAll();
    }
};

QTEST_GUILESS_MAIN(TestDocsChannelGit)
#include "tst_docs_channel_git.moc"
