/*
 * Checks how FrpBinary puts frpc on disk, with one loopback service answering for both the mirror
 * and the release and a scripted uname naming the machine. Before a test runs, init gives it a new
 * support folder, a new service and digests computed from an archive packed on the spot, so the
 * test body mostly scripts answers and calls ensure. Results are read from the path or error text
 * ensure ends with, from the files left on disk and from the requests the service recorded.
 * cleanup then puts PATH back and drops the objects, so no test sees the program or the answers of
 * another.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/project_paths.h"
#include "core/test_resets.h"
#include "services/demo_tunnels/frp_binary.h"
#include "support/await.h"
#include "support/docker_stand_in.h"
#include "support/frp_release.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <memory>

namespace {

// Has to agree with what FrpBinary asks for: the suffix linux_amd64.tar.gz is the key in the
// digest map, and 0.71.1 comes back in the folder tools/frp-0.71.1 and in the release path
// v0.71.1.
const QString kArchive = QStringLiteral("frp_0.71.1_linux_amd64.tar.gz");

// Turns a FrpBinaryError into its message and success into an empty string, so comparing with a
// real text also fails when the task unexpectedly succeeds. Exceptions of other types pass
// through. The task is moved on because a QCoro task cannot be copied.
QString failureOf(QCoro::Task<QString> task)
{
    try {
        awaitTask(std::move(task));
        return {};
    } catch (const FrpBinaryError &e) {
        return e.message();
    }
}

// A file that cannot be opened reads as no bytes, so a missing program shows up as a difference
// from the expected content.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestFrpBinary : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    // The archive of the current row. The test digests are taken from these very bytes, so serving
    // them passes the check.
    QByteArray _archive;
    QByteArray _oldPath;

    int asked(const QString &path) const { return int(_service->requestsTo("GET", path).size()); }
    // QVERIFY returns from this helper alone: after a failure here the calling test is marked
    // failed but runs on.
    void noProgram() const
    {
        QVERIFY(!QFileInfo::exists(FrpBinary::programPath()));
        QVERIFY(!QFileInfo::exists(FrpBinary::programPath() + ".part"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _oldPath = qgetenv("PATH");
    }

    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        // programPath lies under this folder, so a new temporary folder means that no program is
        // installed yet.
        ProjectPaths::setSupportForTests(_root->path() + "/support");
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _settings = std::make_unique<TempSettings>();
        frp_release::useStandIn(*_service);
        _archive = frp_release::pack();
        // The built-in digests are fixed strings for the real archives, so the freshly packed one
        // needs its own.
        FrpBinary::setDigestsForTests({{"linux_amd64.tar.gz", frp_release::digest(_archive)},
                                       {"linux_arm64.tar.gz", frp_release::digest(_archive)}});
        // uname answers x86_64 unless a test says otherwise.
        docker_stand_in::scriptTool(_root->path() + "/bin", "uname", "echo x86_64");
        // The scripted uname must come before the system's in PATH, or the archive would follow
        // the machine that runs the tests.
        docker_stand_in::prependPath(_root->path() + "/bin");
    }

    void cleanup()
    {
        // PATH still names a folder under _root here, so it goes back before that folder is
        // deleted.
        qputenv("PATH", _oldPath);
        _settings.reset();
        _service.reset();
        _root.reset();
    }

    void theMirrorServesTheProgram()
    {
        _service->answer("GET", frp_release::mirrorPath(kArchive), 200, _archive, "application/gzip");
        const QString path = awaitTask(FrpBinary::ensure());
        QCOMPARE(path, _root->path() + "/support/tools/frp-0.71.1/frpc");
        QCOMPARE(readAll(path), readAll(QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-frpc")));
        // The asserted bits fit mode 0755: all may run the program, others may read it, and
        // neither group nor others may write it.
        const QFile::Permissions mode = QFileInfo(path).permissions();
        QVERIFY(mode.testFlag(QFileDevice::ExeOwner) && mode.testFlag(QFileDevice::ExeGroup)
                && mode.testFlag(QFileDevice::ExeOther) && mode.testFlag(QFileDevice::ReadOther)
                && !mode.testFlag(QFileDevice::WriteGroup) && !mode.testFlag(QFileDevice::WriteOther));
        // Neither a .part file nor another file of the archive may stay beside the program.
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{"frpc"});
        QCOMPARE(asked(frp_release::mirrorPath(kArchive)), 1);
        QCOMPARE(asked(frp_release::releasePath(kArchive)), 0);
        QCOMPARE(docker_stand_in::toolCalls(_root->path() + "/bin", "uname"), (QList<QStringList>{{"-m"}}));
    }

    void aFailingMirrorFallsBackToTheRelease_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("cut");
        QTest::newRow("404") << 404 << QByteArray("{}") << false;
        QTest::newRow("500") << 500 << QByteArray("{}") << false;
        // The body stays empty because cut makes the test send the right archive in part.
        QTest::newRow("short") << 200 << QByteArray() << true;
        // Status 200 and a well-formed archive: the digest alone gives this one away.
        QTest::newRow("wrong digest") << 200
                                      << frp_release::pack("linux_amd64.tar.gz", frp_release::Content::WithoutFrpc)
                                      << false;
        QTest::newRow("not gzip") << 200 << QByteArray("<html>mirror page</html>") << false;
    }
    void aFailingMirrorFallsBackToTheRelease()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, cut);
        if (cut) {
            StandInAnswer a = StandInAnswer::bytes(200, _archive, "application/gzip");
            a.fault = StandInAnswer::Fault::CutAfterBytes;
            // Half the size, so some bytes do arrive before the break and the body is neither
            // empty nor whole.
            a.cutAfter = _archive.size() / 2;
            _service->answer("GET", frp_release::mirrorPath(kArchive), a);
        } else {
            _service->answer("GET", frp_release::mirrorPath(kArchive), status, body, "application/gzip");
        }
        _service->answer("GET", frp_release::releasePath(kArchive), 200, _archive, "application/gzip");
        const QString path = awaitTask(FrpBinary::ensure());
        QCOMPARE(readAll(path), readAll(QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-frpc")));
        QCOMPARE(asked(frp_release::releasePath(kArchive)), 1);
    }

    void bothFailing_data()
    {
        // An empty body in either column leaves that path without a scripted answer.
        QTest::addColumn<QByteArray>("mirror");
        QTest::addColumn<QByteArray>("release");
        QTest::addColumn<QString>("message");
        const QString download = "не удалось скачать frpc (127.0.0.1/downloads/tools и GitHub недоступны или файл не "
                                 "сошёлся с контрольной суммой)";
        // The mirror's archive has no frpc in it. Had it been unpacked, the error would be the one
        // about the archive, so the download text shows that the digest is checked first.
        QTest::newRow("wrong digests are never unpacked")
            << frp_release::pack("linux_amd64.tar.gz", frp_release::Content::WithoutFrpc) << QByteArray("x")
            << download;
        QTest::newRow("404 and 404") << QByteArray() << QByteArray() << download;
    }
    void bothFailing()
    {
        QFETCH(QByteArray, mirror);
        QFETCH(QByteArray, release);
        QFETCH(QString, message);
        if (!mirror.isEmpty())
            _service->answer("GET", frp_release::mirrorPath(kArchive), 200, mirror, "application/gzip");
        if (!release.isEmpty())
            _service->answer("GET", frp_release::releasePath(kArchive), 200, release, "application/gzip");
        QCOMPARE(failureOf(FrpBinary::ensure()), message);
        noProgram();
        // A failed preparation is not remembered: the next call tries again.
        _service->answer("GET", frp_release::mirrorPath(kArchive), 200, _archive, "application/gzip");
        // The release path still has its bad answer or none, so success has to come from asking
        // the mirror a second time.
        QVERIFY(!awaitTask(FrpBinary::ensure()).isEmpty());
    }

    void anArchiveWithoutFrpcInstallsNothing_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no frpc entry") << frp_release::pack("linux_amd64.tar.gz", frp_release::Content::WithoutFrpc);
        QTest::newRow("not gzip") << QByteArray("plain bytes, digest matching");
    }
    void anArchiveWithoutFrpcInstallsNothing()
    {
        QFETCH(QByteArray, body);
        // The digest is that of the bad body itself, so the check passes and the failure has to
        // come from unpacking.
        FrpBinary::setDigestsForTests({{"linux_amd64.tar.gz", frp_release::digest(body)}});
        _service->answer("GET", frp_release::mirrorPath(kArchive), 200, body, "application/gzip");
        QCOMPARE(failureOf(FrpBinary::ensure()), QStringLiteral("в архиве frp нет frpc"));
        noProgram();
    }

    void anExistingProgramIsUsedAsItLies()
    {
        const QString path = FrpBinary::programPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not checked");
        f.close();
        // Being there is enough: bytes that are no program come back untouched, with no digest
        // check and no request.
        QCOMPARE(awaitTask(FrpBinary::ensure()), path);
        QVERIFY(_service->requests().isEmpty());
        QCOMPARE(readAll(path), QByteArray("not checked"));
    }

    void twoCallersShareOneDownload()
    {
        _service->answer("GET", frp_release::mirrorPath(kArchive),
                         StandInAnswer::bytes(200, _archive, "application/gzip", 200));
        // Both calls are made before either is awaited, so the second meets the first still at
        // work. The second is then awaited first, and the count of one request shows they shared
        // the download.
        auto first = FrpBinary::ensure();
        auto second = FrpBinary::ensure();
        QCOMPARE(awaitTask(std::move(second)), FrpBinary::programPath());
        QCOMPARE(awaitTask(std::move(first)), FrpBinary::programPath());
        QCOMPARE(asked(frp_release::mirrorPath(kArchive)), 1);
    }

    void theArchiveFollowsTheMachine_data()
    {
        QTest::addColumn<QString>("uname");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("aarch64") << "echo aarch64"
                                 << "linux_arm64.tar.gz";
        QTest::newRow("arm64") << "echo arm64"
                               << "linux_arm64.tar.gz";
        QTest::newRow("x86_64") << "echo x86_64"
                                << "linux_amd64.tar.gz";
        // A failing uname is no error: the choice falls back to amd64.
        QTest::newRow("uname fails") << "exit 1"
                                     << "linux_amd64.tar.gz";
    }
    void theArchiveFollowsTheMachine()
    {
        QFETCH(QString, uname);
        QFETCH(QString, suffix);
        docker_stand_in::scriptTool(_root->path() + "/bin", "uname", uname);
        QCOMPARE(awaitTask(FrpBinary::assetSuffix()), suffix);
        // Without digests no suffix is known, so ensure fails before it sends a request, and its
        // message names the suffix it had chosen.
        FrpBinary::setDigestsForTests({});
        QCOMPARE(failureOf(FrpBinary::ensure()), "для этой системы (" + suffix + ") frpc нет");
        QVERIFY(_service->requests().isEmpty());
    }

    void theBuiltInDigestsAreThoseOfTheRelease()
    {
        // init has put test digests in place, so they must be dropped to see the built-in ones.
        // The addresses keep leading to the service, as the last two checks show.
        FrpBinary::resetForTests();
        QCOMPARE(FrpBinary::digests().value("linux_amd64.tar.gz"),
                 QStringLiteral("1d9875210972a5d1a62b2dc4c48df45ab0af05d3ca1b5e494a014428259df803"));
        QCOMPARE(FrpBinary::digests().value("linux_arm64.tar.gz"),
                 QStringLiteral("8edf590b0c396fa42f9c147121a76af83cfc2002b08f5aef0ea1008c43482019"));
        QCOMPARE(FrpBinary::mirrorUrl(kArchive), _service->url().toString() + "/downloads/tools/" + kArchive);
        QCOMPARE(FrpBinary::releaseUrl(kArchive), _service->url().toString() + "/release/v0.71.1/" + kArchive);
    }
};

QTEST_GUILESS_MAIN(TestFrpBinary)
#include "tst_frp_binary.moc"
