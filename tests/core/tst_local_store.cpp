/*
 * Runs LocalStore against a temporary directory, with two fake coroutines standing in for the
 * service's download and upload. The fakes log each request in a FakeTransfers object, so a test
 * can compare what was asked of the service with what ended up on disk and in index.json. Static
 * state is shared between tests, so init and cleanup reset it around each one. The cases cover
 * stamps and cached file names, moving a store into a bound project folder, index parsing,
 * refreshing document copies, and the upload queue for recordings.
 */
#include "core/app_settings.h"
#include "core/local_store.h"
#include "core/project_paths.h"
#include "core/test_resets.h"

#include "support/await.h"
#include "support/file_tree.h"
#include "support/json_literal.h"
#include "support/test_settings.h"

#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace file_tree;

namespace {
using json_literal::obj;

// Backdates a file so that age checks see it as old without the test waiting. The file has to be
// open for setFileTime to work. A failed QVERIFY here marks the test as failed but returns only
// from this helper, so the calling test carries on.
void age(const QString &file, int seconds)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime));
}

// Records what the service side was asked; fails where told.
struct FakeTransfers
{
    QStringList downloads;
    QStringList uploads;
    // Zero-based position of the upload that throws. At -1 it matches no position, so uploads
    // succeed.
    int failUploadAt = -1;
    bool failDownload = false;
    QByteArray content = "содержимое";
};
// The fakes are free functions with no access to the fixture, so they reach its record through
// this pointer. init() must set it before a transfer runs.
FakeTransfers *g_fake = nullptr;

// Parameters are taken by value so that the coroutine frame owns its copies. The request is logged
// before the failure check, so failed attempts are counted too.
QCoro::Task<void> fakeDownload(QString projectId, QString documentId, QString target)
{
    g_fake->downloads << projectId + "/" + documentId;
    if (g_fake->failDownload) {
        // Leaves half-written data at the target before throwing, which lets documentCopies check
        // that such data never replaces a good copy.
        write(target, "partial");
        throw std::runtime_error("connection lost");
    }
    write(target, g_fake->content);
    // Makes the function a coroutine, so the exception above surfaces when the task is awaited and
    // not at the call.
    co_return;
}

QCoro::Task<QJsonObject> fakeUpload(QString, QString file, QString kind, bool apply)
{
    // Taken before the append, so the first upload is number 0 and gets id 100, the next 101. An
    // upload that throws uses up a number as well.
    const int n = g_fake->uploads.size();
    g_fake->uploads << QFileInfo(file).fileName() + "|" + kind + "|" + (apply ? "apply" : "keep");
    if (n == g_fake->failUploadAt)
        throw std::runtime_error("upload failed");
    co_return QJsonObject{{"id", n + 100}};
}
} // namespace

class TestLocalStore : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> _tmp;
    std::unique_ptr<TempSettings> _settings;
    FakeTransfers _fake;
    QString _support;
    QString root() const { return _tmp->path(); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs before each test. Static state is cleared first, then the support directory is pointed
    // into the new temporary tree, so paths from the previous test can't leak in. Assigning a new
    // FakeTransfers clears the logs and failure switches.
    void init()
    {
        TestResets::resetAll();
        _tmp = std::make_unique<QTemporaryDir>();
        _settings = std::make_unique<TempSettings>();
        _support = root() + "/support";
        ProjectPaths::setSupportForTests(_support);
        _fake = FakeTransfers{};
        g_fake = &_fake;
        LocalStore::setTransfers({fakeDownload, fakeUpload});
    }
    // Runs after a failed test as well, so the fakes don't stay installed. The temporary directory
    // lives on until the next init() replaces it or the fixture is destroyed.
    void cleanup()
    {
        LocalStore::setTransfers({});
        _settings.reset();
        TestResets::resetAll();
    }

    // A stamp is version, updated_at and file_size joined by colons. Missing and null fields
    // become empty parts but keep their colons, hence "::" for an empty object. A size given as
    // text is used as it is.
    void stamps_data()
    {
        QTest::addColumn<QByteArray>("doc");
        QTest::addColumn<QString>("stamp");
        QTest::newRow("all three") << QByteArray(
            R"({"version":3,"updated_at":"2024-05-01T10:00:00Z","file_size":1200})")
                                   << "3:2024-05-01T10:00:00Z:1200";
        QTest::newRow("none") << QByteArray("{}") << "::";
        QTest::newRow("nulls and text") << QByteArray(R"({"version":null,"file_size":"12"})") << "::12";
    }
    void stamps()
    {
        QFETCH(QByteArray, doc);
        QFETCH(QString, stamp);
        QCOMPARE(LocalStore::stamp(obj(doc.constData())), stamp);
    }

    // The name is built from the first eight characters of the id, a dash and a readable part.
    // file_name wins over title and is trimmed; a title gets ".md" appended. A numeric id is
    // accepted, and a document with neither field falls back to a fixed word.
    void cacheNames_data()
    {
        QTest::addColumn<QByteArray>("doc");
        QTest::addColumn<QString>("name");
        QTest::newRow("title") << QByteArray(R"({"id":"0123456789ab","title":"План: этап 1"})")
                               << "01234567-План- этап 1.md";
        QTest::newRow("file name") << QByteArray(R"({"id":"ab","file_name":"  spec.pdf ","title":"x"})")
                                   << "ab-spec.pdf";
        QTest::newRow("no title") << QByteArray(R"({"id":42})") << "42-документ.md";
        // The doubled backslash is a JSON escape for one. Slashes, backslash, pipe and question
        // mark each turn into a dash while dots stay, so the result is a single path component.
        QTest::newRow("separators") << QByteArray(R"({"id":"1","file_name":"../../a\\b|c?.txt"})")
                                    << "1-..-..-a-b-c-.txt";
    }
    void cacheNames()
    {
        QFETCH(QByteArray, doc);
        QFETCH(QString, name);
        QCOMPARE(LocalStore::cacheName(obj(doc.constData())), name);
    }

    void storeFollowsTheBinding()
    {
        QCOMPARE(awaitTask(LocalStore::dirFor("p1")), _support + "/.nolva/p1");
        write(_support + "/.nolva/p1/media/full-1.wav", "RIFF1");
        write(_support + "/.nolva/p1/files/ab-x.md", "x");
        // This index and the one in the project folder both hold a "media" object with different
        // keys. Merging only at the top level would lose one of the two recordings, so media has
        // to be merged entry by entry.
        write(_support + "/.nolva/p1/index.json", R"({"ab": {"stamp": "1::"}, "media": {"full-0.wav": {"at": "t"}}})");
        write(_support + "/recordings/slug/answer-2.wav", "RIFF2");
        const QString folder = root() + "/proj";
        write(folder + "/docs/tmp/draft.md", "d");
        write(folder + "/.nolva/index.json", R"({"cd": {"stamp": "2::"}, "media": {"full-9.wav": {"at": "t"}}})");
        awaitTask(AppSettings::instance()->setSyncDir("p1", folder));

        QCOMPARE(awaitTask(LocalStore::dirFor("p1", "slug")), folder + "/.nolva");
        QCOMPARE(
            files(folder + "/.nolva"),
            (QStringList{"files/ab-x.md", "files/draft.md", "index.json", "media/answer-2.wav", "media/full-1.wav"}));
        const QJsonObject idx = awaitTask(LocalStore::index("p1"));
        QCOMPARE(idx.keys(), (QStringList{"ab", "cd", "media"}));
        QCOMPARE(idx.value("media").toObject().keys(), (QStringList{"full-0.wav", "full-9.wav"}));
        QVERIFY(!exists(_support + "/.nolva/p1"));
        QVERIFY(!exists(folder + "/docs/tmp"));
        // Everything has been moved by now, so adopting again finds nothing and returns 0.
        QCOMPARE(awaitTask(LocalStore::adopt("p1", folder + "/.nolva", "slug")), 0);
    }

    // Covers both text that doesn't parse and valid JSON that isn't an object. The exact bytes
    // written are pinned too: one space per indent level and a final newline.
    void brokenIndexCountsAsEmpty()
    {
        write(_support + "/.nolva/p1/index.json", "[1, 2");
        QCOMPARE(awaitTask(LocalStore::index("p1")), QJsonObject());
        write(_support + "/.nolva/p1/index.json", "[1, 2]");
        QCOMPARE(awaitTask(LocalStore::index("p1")), QJsonObject());
        awaitTask(LocalStore::writeIndex("p1", QJsonObject{{"a", QJsonObject{{"b", 1}}}}));
        QCOMPARE(read(_support + "/.nolva/p1/index.json"), QByteArray("{\n \"a\": {\n  \"b\": 1\n }\n}\n"));
    }

    void documentCopies()
    {
        QJsonObject doc = obj(R"({"id":"0123456789ab","title":"План","version":3,"updated_at":"u","file_size":10})");
        const QString file = awaitTask(LocalStore::ensure("p1", doc));
        QCOMPARE(file, _support + "/.nolva/p1/files/01234567-План.md");
        QCOMPARE(read(file), _fake.content);
        QCOMPARE(_fake.downloads, QStringList{"p1/0123456789ab"});
        const QJsonObject entry = awaitTask(LocalStore::index("p1")).value("0123456789ab").toObject();
        QCOMPARE(entry.value("stamp").toString(), QString("3:u:10"));
        QCOMPARE(entry.value("file").toString(), QString("01234567-План.md"));
        QCOMPARE(entry.value("title").toString(), QString("План"));
        QVERIFY(QDateTime::fromString(entry.value("at").toString(), Qt::ISODateWithMs).isValid());
        QVERIFY(awaitTask(LocalStore::isFresh("p1", doc)));

        // The stamp is unchanged, so the existing copy is returned without a second download.
        awaitTask(LocalStore::ensure("p1", doc));
        QCOMPARE(_fake.downloads.size(), 1);

        // The stamp becomes "4:u:10" against the stored "3:u:10". The title is the same, so the
        // new content goes to the same file name.
        doc["version"] = 4;
        QVERIFY(!awaitTask(LocalStore::isFresh("p1", doc)));
        _fake.content = "новое";
        awaitTask(LocalStore::ensure("p1", doc));
        QCOMPARE(_fake.downloads.size(), 2);
        QCOMPARE(read(file), QByteArray("новое"));

        // The last argument forces a download although the copy is fresh.
        awaitTask(LocalStore::ensure("p1", doc, true));
        QCOMPARE(_fake.downloads.size(), 3);

        // A failed download keeps both the copy and the index.
        _fake.failDownload = true;
        doc["version"] = 5;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(LocalStore::ensure("p1", doc)));
        QCOMPARE(read(file), QByteArray("новое"));
        QCOMPARE(awaitTask(LocalStore::index("p1")).value("0123456789ab").toObject().value("stamp").toString(),
                 QString("4:u:10"));
        QCOMPARE(files(_support + "/.nolva/p1/files"), QStringList{"01234567-План.md"});
    }

    void noTitleIsNullInIndex()
    {
        awaitTask(LocalStore::ensure("p1", obj(R"({"id":"x1"})")));
        // isNull() is false for a missing key, so the index must hold an explicit null title.
        QVERIFY(awaitTask(LocalStore::index("p1")).value("x1").toObject().value("title").isNull());
    }

    void pendingRecordings()
    {
        const QString media = awaitTask(LocalStore::mediaDir("p1"));
        write(media + "/answer-1.wav", "a");
        write(media + "/full-2.wav", "b");
        write(media + "/fresh.wav", "c");
        write(media + "/notes.WAV", "d");
        write(media + "/old.txt", "e");
        write(media + "/done.wav", "f");
        QDir().mkpath(media + "/sub.wav");
        // notes.WAV and old.txt are aged as well, so what keeps them out of the queue is their
        // suffix, which is matched with case. fresh.wav is held back by its age of 30 seconds.
        for (const char *name : {"answer-1.wav", "full-2.wav", "notes.WAV", "old.txt", "done.wav"})
            age(media + "/" + name, 180);
        age(media + "/fresh.wav", 30);
        awaitTask(LocalStore::markUploaded("p1", media + "/done.wav", ""));
        QCOMPARE(awaitTask(LocalStore::pendingMedia("p1")),
                 (QStringList{media + "/answer-1.wav", media + "/full-2.wav"}));

        QCOMPARE(awaitTask(LocalStore::uploadPending("p1")), 2);
        QCOMPARE(_fake.uploads, (QStringList{"answer-1.wav|answer|keep", "full-2.wav|full|keep"}));
        const QJsonObject uploaded = awaitTask(LocalStore::index("p1")).value("media").toObject();
        QCOMPARE(uploaded.keys(), (QStringList{"answer-1.wav", "done.wav", "full-2.wav"}));
        QCOMPARE(uploaded.value("answer-1.wav").toObject().value("recording_id").toString(), QString("100"));
        // done.wav was left out of the queue without a recording_id, so the entry itself is what
        // marks a file as uploaded.
        QVERIFY(!uploaded.value("done.wav").toObject().contains("recording_id"));
        QVERIFY(awaitTask(LocalStore::pendingMedia("p1")).isEmpty());
    }

    void failedUploadStopsTheRound()
    {
        const QString media = awaitTask(LocalStore::mediaDir("p1"));
        for (const char *name : {"a.wav", "b.wav", "c.wav"}) {
            write(media + "/" + name, name);
            age(media + "/" + name, 300);
        }
        // a.wav is upload 0 and succeeds, b.wav is upload 1 and throws, c.wav is not tried. The
        // round reports 1 instead of passing the exception on, and a.wav stays marked, so the next
        // round sends just the other two.
        _fake.failUploadAt = 1;
        QCOMPARE(awaitTask(LocalStore::uploadPending("p1")), 1);
        QCOMPARE(_fake.uploads.size(), 2);
        QCOMPARE(awaitTask(LocalStore::pendingMedia("p1")), (QStringList{media + "/b.wav", media + "/c.wav"}));
        _fake.failUploadAt = -1;
        QCOMPARE(awaitTask(LocalStore::uploadPending("p1")), 2);
    }

    void withoutTransfers()
    {
        LocalStore::setTransfers({});
        QVERIFY_THROWS_EXCEPTION(LocalStoreError, awaitTask(LocalStore::ensure("p1", obj(R"({"id":"x"})"))));
        QCOMPARE(awaitTask(LocalStore::uploadPending("p1")), 0);
    }
};

// Creates a QCoreApplication, enough for these tests as they need no GUI. The .moc include is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestLocalStore)
#include "tst_local_store.moc"
