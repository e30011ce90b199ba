// The registry of data-volume downloads over the loopback stand-in: the
// local name of an entry and the free name beside the user's own files, a
// broken transfer resumed to the same bytes, a file changed between two
// attempts starting over instead of being spliced, a refusal failing at
// once, one running download per key, and the exit question's line.
#include "core/exit_guard.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/hosting/pod_downloads.h"
#include "support/spin.h"
#include "support/stand_in_service.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString route = QStringLiteral("/api/projects/p1/files/content");

QByteArray pattern(qint64 size, char salt = 0)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        out[i] = char((i * 131 + i / 4096 + salt) & 0xff);
    return out;
}

QByteArray sha(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class TestPodDownloads : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<QTemporaryDir> _dir;

    bool finished(const QString &path) const
    {
        const auto d = PodDownloads::instance()->of("p1", "dev", path);
        return d && !d->inProgress();
    }

private Q_SLOTS:
    void init()
    {
        TestResets::resetAll();
        _dir = std::make_unique<QTemporaryDir>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        RequestPath::setResumeBackoffUnit(0ms);
    }
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        RequestPath::setResumeBackoffUnit(1s);
        _service.reset();
        TestResets::resetAll();
        _dir.reset();
    }

    void localNames_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "report.pdf"
                               << "report.pdf";
        QTest::newRow("in a folder") << "logs/2024/a.log"
                                     << "a.log";
        QTest::newRow("climbing out") << "../evil"
                                      << "evil";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("trailing slash") << "logs/"
                                        << "";
        QTest::newRow("dot") << "logs/."
                             << "";
        QTest::newRow("dot dot") << ".."
                                 << "";
    }
    void localNames()
    {
        QFETCH(QString, entry);
        QFETCH(QString, name);
        QCOMPARE(PodDownloads::localName(entry), name);
        const QString file = PodDownloads::instance()->localFileFor(_dir->path(), "p1", "dev", entry);
        QCOMPARE(file, name.isEmpty() ? QString() : _dir->filePath(name));
    }

    // A file the download did not write, or another running download of
    // the same name, moves the new one to "name (2).ext".
    void freeLocalNames_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << "a/report.pdf" << QStringList{} << "report.pdf";
        QTest::newRow("own file of the user") << "a/report.pdf" << QStringList{"report.pdf"} << "report (2).pdf";
        QTest::newRow("two taken") << "a/report.pdf" << QStringList{"report.pdf", "report (2).pdf"} << "report (3).pdf";
        QTest::newRow("a part file") << "a/report.pdf" << QStringList{"report.pdf.part"} << "report (2).pdf";
        QTest::newRow("double suffix") << "dump.tar.gz" << QStringList{"dump.tar.gz"} << "dump (2).tar.gz";
        QTest::newRow("dot file") << ".env" << QStringList{".env"} << ".env (2)";
        QTest::newRow("no suffix") << "README" << QStringList{"README"} << "README (2)";
    }
    void freeLocalNames()
    {
        QFETCH(QString, entry);
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        for (const QString &name : present)
            writeFile(_dir->filePath(name), "mine");
        QCOMPARE(PodDownloads::instance()->localFileFor(_dir->path(), "p1", "dev", entry), _dir->filePath(expected));
    }

    // Two entries of one name downloading at once get two files; the user's
    // own file of that name is never written.
    void sameNameDownloadsKeepApart()
    {
        const QByteArray mine("my own notes");
        writeFile(_dir->filePath("data.csv"), mine);
        _service->handle("GET", route, [](const RecordedRequest &request) {
            const QString path = request.query.queryItemValue("path", QUrl::FullyDecoded);
            StandInAnswer a = StandInAnswer::bytes(200, path.toUtf8().repeated(1000));
            a.delayMs = path.startsWith("a/") ? 200 : 0;
            return a;
        });
        PodDownloads *downloads = PodDownloads::instance();
        const QString first = downloads->localFileFor(_dir->path(), "p1", "dev", "a/data.csv");
        downloads->start("dev", "a/data.csv", "p1", first);
        const QString second = downloads->localFileFor(_dir->path(), "p1", "dev", "b/data.csv");
        downloads->start("dev", "b/data.csv", "p1", second);
        QCOMPARE(first, _dir->filePath("data (2).csv"));
        QCOMPARE(second, _dir->filePath("data (3).csv"));
        QVERIFY(spinUntil([&] { return finished("a/data.csv") && finished("b/data.csv"); }));
        QCOMPARE(readAll(first), QByteArray("a/data.csv").repeated(1000));
        QCOMPARE(readAll(second), QByteArray("b/data.csv").repeated(1000));
        QCOMPARE(readAll(_dir->filePath("data.csv")), mine);
        // Downloading an entry again writes over its own earlier file.
        QCOMPARE(downloads->localFileFor(_dir->path(), "p1", "dev", "a/data.csv"), first);
    }

    // A transfer cut at 20 MB goes on from there with "Range" and the first
    // answer's validator in "If-Range"; a file that changed in between comes
    // whole and is written from its start.
    void resumesOrStartsOver_data()
    {
        QTest::addColumn<QByteArray>("validatorHeader");
        QTest::addColumn<bool>("changes");
        QTest::addColumn<bool>("honoursIfRange");
        QTest::newRow("same file, ETag") << QByteArray("ETag") << false << true;
        QTest::newRow("same file, Last-Modified") << QByteArray("Last-Modified") << false << true;
        QTest::newRow("changed file, ETag") << QByteArray("ETag") << true << true;
        QTest::newRow("changed file, Last-Modified") << QByteArray("Last-Modified") << true << true;
        QTest::newRow("changed file, If-Range ignored") << QByteArray("ETag") << true << false;
    }
    void resumesOrStartsOver()
    {
        QFETCH(QByteArray, validatorHeader);
        QFETCH(bool, changes);
        QFETCH(bool, honoursIfRange);
        const qint64 size = 50 * 1024 * 1024;
        const qint64 cut = 20 * 1024 * 1024;
        const QByteArray before = pattern(size);
        const QByteArray after = changes ? pattern(size - 1000, 7) : before;
        const QByteArray tagBefore
            = validatorHeader == "ETag" ? QByteArray("\"v1\"") : QByteArray("Mon, 01 Dec 2025 10:00:00 GMT");
        const QByteArray tagAfter = !changes ? tagBefore
            : validatorHeader == "ETag"      ? QByteArray("\"v2\"")
                                             : QByteArray("Tue, 02 Dec 2025 10:00:00 GMT");
        int served = 0;
        _service->handle("GET", route, [&](const RecordedRequest &request) {
            const bool first = served++ == 0;
            const QByteArray &content = first ? before : after;
            const QByteArray &tag = first ? tagBefore : tagAfter;
            const QByteArray ifRange = request.header("if-range");
            // The file answers whole when the validator no longer matches.
            const bool whole = honoursIfRange && !ifRange.isEmpty() && ifRange != tag;
            StandInAnswer a = StandInAnswer::file(request, content, whole);
            a.headers.append({validatorHeader, tag});
            if (first) {
                a.fault = StandInAnswer::Fault::CutAfterBytes;
                a.cutAfter = cut;
            }
            return a;
        });
        const QString target = _dir->filePath("big.bin");
        PodDownloads::instance()->start("dev", "big.bin", "p1", target);
        QVERIFY(spinUntil([&] { return finished("big.bin"); }, 60000));
        const auto record = PodDownloads::instance()->of("p1", "dev", "big.bin");
        QVERIFY2(record->done, qPrintable(record->error));
        QCOMPARE(sha(readAll(target)), sha(after));
        QCOMPARE(record->received, qint64(after.size()));
        QVERIFY(!QFile::exists(target + ".part"));
        const auto requests = _service->requestsTo("GET", route);
        QVERIFY(requests.size() >= 2);
        const RecordedRequest resume = requests.last();
        if (honoursIfRange) {
            QVERIFY(resume.header("range").startsWith("bytes="));
            QVERIFY(resume.header("range") != "bytes=0-");
        }
        if (honoursIfRange) {
            QCOMPARE(resume.header("if-range"), tagBefore);
        } else {
            // The piece of the new version was refused; the file came anew.
            QVERIFY(!resume.hasHeader("range"));
            QCOMPARE(requests.at(1).header("if-range"), tagBefore);
        }
    }

    void refusalFailsAtOnce_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("404") << 404;
        QTest::newRow("403") << 403;
    }
    void refusalFailsAtOnce()
    {
        QFETCH(int, status);
        _service->answer("GET", route, status, QJsonObject{{"detail", "нет"}});
        const QString target = _dir->filePath("gone.bin");
        PodDownloads::instance()->start("dev", "gone.bin", "p1", target);
        QVERIFY(spinUntil([&] { return finished("gone.bin"); }));
        const auto record = PodDownloads::instance()->of("p1", "dev", "gone.bin");
        QVERIFY(record->failed());
        QCOMPARE(record->error, QStringLiteral("HTTP %1").arg(status));
        QCOMPARE(_service->requestsTo("GET", route).size(), 1);
        QVERIFY(!QFile::exists(target));
        QVERIFY(!QFile::exists(target + ".part"));
    }

    // One key runs one download; while it runs the exit question lists it.
    // After it ends, starting the key again begins from zero.
    void oneDownloadPerKey()
    {
        _service->answer("GET", route, StandInAnswer::stall());
        PodDownloads *downloads = PodDownloads::instance();
        QSignalSpy changes(downloads, &PodDownloads::changed);
        const QString target = _dir->filePath("x.bin");
        const PodDownload first = downloads->start("dev", "x.bin", "p1", target);
        QVERIFY(first.inProgress());
        QCOMPARE(changes.size(), 1);
        QVERIFY(_service->waitForRequests(1));
        const PodDownload again = downloads->start("dev", "x.bin", "p1", _dir->filePath("other.bin"));
        QCOMPARE(again.localPath, target);
        QCOMPARE(downloads->running(), 1);
        QCOMPARE(ExitGuard::instance()->activeWork(), QStringList{});
        ExitGuard::instance()->registerWork(ExitGuard::DataDownloads,
                                            [] { return PodDownloads::instance()->workLines(); });
        QCOMPARE(ExitGuard::instance()->activeWork(), QStringList{"Скачивание файлов тома данных: 1"});

        // The stalled answer ends with the service; the download fails after
        // its retries and the key is free again.
        _service->clearAnswers();
        _service->answer("GET", route, 200, QByteArray("abc"));
        _service->stop();
        QVERIFY(spinUntil([&] { return finished("x.bin"); }, 30000));
        QVERIFY(downloads->of("p1", "dev", "x.bin")->failed());
        QCOMPARE(ExitGuard::instance()->activeWork(), QStringList{});
        QVERIFY(_service->restart());
        const PodDownload next = downloads->start("dev", "x.bin", "p1", target);
        QCOMPARE(next.received, qint64(0));
        QVERIFY(next.inProgress());
        QVERIFY(spinUntil([&] { return finished("x.bin"); }));
        QVERIFY(downloads->of("p1", "dev", "x.bin")->done);
        QCOMPARE(readAll(target), QByteArray("abc"));
    }
};

QTEST_GUILESS_MAIN(TestPodDownloads)
#include "tst_pod_downloads.moc"
