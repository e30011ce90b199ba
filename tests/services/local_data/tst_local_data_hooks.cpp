// The local store and project paths reach the service through the real
// request path, against the loopback stand-in.
#include "core/local_store.h"
#include "core/project_paths.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/local_data/local_data_area.h"

#include "support/await.h"
#include "support/file_tree.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace file_tree;

// Each test works in its own temporary folder, with its own settings and service, so files and
// stored choices do not carry over.
class TestLocalDataHooks : public QObject
{
    Q_OBJECT
    StandInService *_service = nullptr;
    // Not released in cleanup(): the folder lasts until the next init() replaces it or the test
    // object is destroyed, so it still exists while the resets run.
    std::unique_ptr<QTemporaryDir> _tmp;
    std::unique_ptr<TempSettings> _settings;
    QString root() const { return _tmp->path(); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        LocalDataArea::install();
        _tmp = std::make_unique<QTemporaryDir>();
        _settings = std::make_unique<TempSettings>();
        // Moves the support folder under the temporary root, where the designs test places its
        // cached files.
        ProjectPaths::setSupportForTests(root() + "/support");
        _service = new StandInService;
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
    }
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
        _service = nullptr;
        _settings.reset();
        // Repeated here because no init() follows the last test to clear what it left behind.
        TestResets::resetAll();
    }

    void documentCopyAndRecordingUpload()
    {
        _service->answer("GET", "/api/projects/p1/documents/doc-1/file", 200, QByteArray("# План"), "text/markdown");
        _service->answer("POST", "/api/projects/p1/interview/recordings", 200, QJsonObject{{"id", "rec-7"}});
        const QJsonObject doc{{"id", "doc-1"}, {"title", "План"}, {"version", 1}};
        const QString file = awaitTask(LocalStore::ensure("p1", doc));
        QCOMPARE(read(file), QByteArray("# План"));

        const QString media = awaitTask(LocalStore::mediaDir("p1"));
        write(media + "/answer-1.wav", QByteArray("RIFF") + QByteArray(40, '\0'));
        QFile f(media + "/answer-1.wav");
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Puts the modification time ten minutes back, so the recording does not look freshly
        // written. setFileTime() needs an open file, and ReadWrite opens it without truncating the
        // content.
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-600), QFileDevice::FileModificationTime));
        f.close();
        QCOMPARE(awaitTask(LocalStore::uploadPending("p1")), 1);
        const auto uploads = _service->requestsTo("POST", "/api/projects/p1/interview/recordings");
        QCOMPARE(uploads.size(), 1);
        QVERIFY(uploads[0].body.contains("answer"));
        // The index keys media by file name and keeps the id the service returned for the upload.
        const QJsonObject entry
            = awaitTask(LocalStore::index("p1")).value("media").toObject().value("answer-1.wav").toObject();
        QCOMPARE(entry.value("recording_id").toString(), QString("rec-7"));
    }

    void failedDownloadRaisesTheServiceError()
    {
        _service->answer("GET", "/api/projects/p1/documents/doc-2/file", 404, QJsonObject{{"detail", "нет"}});
        QVERIFY_THROWS_EXCEPTION(std::exception, awaitTask(LocalStore::ensure("p1", QJsonObject{{"id", "doc-2"}})));
        // The failed download must leave no index entry behind for doc-2.
        QVERIFY(awaitTask(LocalStore::index("p1")).isEmpty());
    }

    void cachedDesignsOfTheProjectMoveIn()
    {
        // One id is text and one a number; the number 5 has to match the cache folder named "5".
        _service->answer("GET", "/api/projects/p1/designs", 200,
                         QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "d1"}}, QJsonObject{{"id", 5}}}}});
        write(root() + "/support/designs/d1/index.html", "<d1/>");
        write(root() + "/support/designs/5/index.html", "<5/>");
        write(root() + "/support/designs/other/index.html", "<o/>");
        const QString folder = root() + "/proj";
        QDir().mkpath(folder);
        // ensure() is given only the project id, so the folder must be stored in the settings
        // beforehand.
        awaitTask(AppSettings::instance()->setSyncDir("p1", folder));
        awaitTask(ProjectPaths::ensure("p1"));
        // Polls for both files, so the test does not depend on the move being complete when
        // ensure() finishes.
        QVERIFY(spinUntil([&] {
            return exists(folder + "/.nolva/designs/d1/index.html") && exists(folder + "/.nolva/designs/5/index.html");
        }));
        // "other" is not among the project's designs and must stay put. Checking after the two
        // moves are seen keeps this from passing merely because nothing has moved yet.
        QVERIFY(exists(root() + "/support/designs/other/index.html"));
    }
};

QTEST_GUILESS_MAIN(TestLocalDataHooks)
#include "tst_local_data_hooks.moc"
