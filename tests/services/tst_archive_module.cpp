// The archive code is a module beside the program's library, loaded on first
// use. With it there the archive features go through it; without it each
// feature fails with its own Russian text, writes nothing and goes on.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/loaded_module.h"
#include "core/project_paths.h"
#include "core/state_error.h"
#include "core/test_resets.h"
#include "services/demo_tunnels/frp_binary.h"
#include "services/designs/design_files.h"
#include "services/documents/design_zip.h"
#include "services/updates/bundle_check.h"
#include "support/await.h"
#include "support/docker_stand_in.h"
#include "support/frp_release.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <unistd.h>

namespace {

// Set in the child that runs without the module.
const char *const kWithoutModule = "NOLVA_TEST_WITHOUT_ARCHIVE_MODULE";
// Only the beginning of the loader's message. The reason that follows the colon can vary, so the
// checks compare prefixes or look for this text inside a longer one.
const QString kMissing = QStringLiteral("не загрузился модуль программы archive: ");

// Each value has one data row and one branch in eachFeatureFailsWithItsText(). Adding a value
// changes the total that the parent expects from the child's output.
enum class Feature { DesignZip, DesignUnzip, DocumentsZip, UpdateBundle, FrpDownload };

// True only if every byte was accepted. Missing parent folders are created first, which the css
// folder of the layout relies on; the file is closed when it goes out of scope.
bool write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The layout folder the zip cases pack.
QString layout(const QTemporaryDir &root)
{
    // Exactly two files, one of them in a subfolder: the round trip expects a count of 2 and looks
    // for css/site.css again.
    const QString folder = root.path() + QStringLiteral("/layout");
    write(folder + QStringLiteral("/index.html"), "<p>макет</p>");
    write(folder + QStringLiteral("/css/site.css"), "p{}");
    return folder;
}

// The frp download with the archive served at the mirror; its failure text.
QString frpFailure(const QTemporaryDir &root, const QByteArray &archive)
{
    // The reset comes before the override of the support folder, so the override is still in force
    // during the download and its files land in the temporary root.
    TestResets::resetAll();
    ProjectPaths::setSupportForTests(root.path() + QStringLiteral("/support"));
    StandInService service;
    // Returned as a failure text that matches no expected prefix, so the caller's check fails and
    // prints it.
    if (!service.start())
        return QStringLiteral("stand-in did not start");
    TempSettings settings;
    frp_release::useStandIn(service);
    // The digest is taken from the very archive being served, so the check passes and the run gets
    // as far as unpacking, the step under test.
    FrpBinary::setDigestsForTests({{QStringLiteral("linux_amd64.tar.gz"), frp_release::digest(archive)}});
    // A scripted uname makes every machine look like x86_64. The digest key and the file name at
    // the mirror are both for linux_amd64 and have to agree with it.
    docker_stand_in::scriptTool(root.path() + QStringLiteral("/bin"), QStringLiteral("uname"),
                                QStringLiteral("echo x86_64"));
    const QByteArray path = docker_stand_in::prependPath(root.path() + QStringLiteral("/bin"));
    service.answer("GET", frp_release::mirrorPath(QStringLiteral("frp_0.71.1_linux_amd64.tar.gz")), 200, archive,
                   "application/gzip");
    QString failure;
    // If nothing is thrown the text stays empty and fails the caller's prefix check, so an
    // unexpected success is noticed too.
    try {
        awaitTask(FrpBinary::ensure());
    } catch (const FrpBinaryError &e) {
        failure = e.message();
    }
    // PATH belongs to the whole process; the value from before the scripted tool is put back.
    qputenv("PATH", path);
    return failure;
}

} // namespace

// One binary plays two parts, told apart by an environment variable. The parent tests with the
// module and then starts itself again as a child whose library folder has no module; the failure
// cases run only in that child and are skipped in the parent.
class TestArchiveModule : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Beside the library the module loads, and the design zip round-trips through it.
    void theModuleBesideTheLibraryServes()
    {
        if (qEnvironmentVariableIsSet(kWithoutModule))
            QSKIP("the child runs only the cases without the module");
        QString why;
        QVERIFY2(LoadedModule::load("archive", &why), qPrintable(why));
        QTemporaryDir root;
        const DesignFiles::Packed packed = DesignFiles::zip(layout(root));
        QVERIFY2(packed.error.isEmpty(), qPrintable(packed.error));
        const DesignFiles::Unpacked unpacked = DesignFiles::unzip(packed.bytes, root.path() + QStringLiteral("/out"));
        QVERIFY2(unpacked.error.isEmpty(), qPrintable(unpacked.error));
        QCOMPARE(unpacked.files, 2);
        QVERIFY(QFileInfo::exists(root.path() + QStringLiteral("/out/css/site.css")));
    }

    // The program's library linked into a folder of its own: the child finds
    // no module beside it and runs the cases below.
    void withoutTheModuleEachFeatureSaysSo()
    {
        if (qEnvironmentVariableIsSet(kWithoutModule))
            QSKIP("the child runs only the cases without the module");
        // The module lies beside the library, so the folder of the one gives the path of the
        // other.
        const QString library
            = QFileInfo(LoadedModule::path("archive")).absolutePath() + QStringLiteral("/libnolva_app.so");
        // Made inside the build tree because a hard link cannot cross file systems, which a folder
        // in the system's temporary location might require.
        QTemporaryDir alone(QStringLiteral(NOLVA_BUILD_DIR "/tests/without-archive-XXXXXX"));
        QVERIFY(alone.isValid());
        // A hard link: the library is large, and the loader resolves symbolic links.
        QVERIFY2(::link(QFile::encodeName(library).constData(),
                        QFile::encodeName(alone.path() + QStringLiteral("/libnolva_app.so")).constData())
                     == 0,
                 qPrintable(library));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kWithoutModule), QStringLiteral("1"));
        // Makes the dynamic linker find the linked library first, so that the search for a module
        // beside it looks in a folder that has none. The inherited value is replaced, not
        // extended.
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), alone.path());
        child.setProcessEnvironment(env);
        // Naming the one function keeps the child from running the other tests, this one included;
        // all its data rows still run.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("eachFeatureFailsWithItsText")});
        QVERIFY(child.waitForFinished(120000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
        // Exit code 0 alone is not enough, since skipped rows also give it; the totals below show
        // that the rows really ran. The child's whole output serves as the failure message.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(out));
        // The five features, with the set-up and the clean-up.
        QVERIFY2(out.contains(QStringLiteral("Totals: 7 passed, 0 failed, 0 skipped")), qPrintable(out));
    }

    void eachFeatureFailsWithItsText_data()
    {
        QTest::addColumn<Feature>("feature");
        QTest::addColumn<QString>("start");
        QTest::newRow("design zip") << Feature::DesignZip << QStringLiteral("Не удалось упаковать макет: ") + kMissing;
        QTest::newRow("design unzip") << Feature::DesignUnzip
                                      << QStringLiteral("Не удалось распаковать макет: ") + kMissing;
        // This feature wraps the loader's text in brackets after some words of its own, so the
        // prefix stops early and the switch below looks for the bracketed part separately.
        QTest::newRow("documents zip") << Feature::DocumentsZip << QStringLiteral("Не удалось упаковать макет: ");
        QTest::newRow("update bundle") << Feature::UpdateBundle << QStringLiteral("архив не распаковался: ") + kMissing;
        QTest::newRow("frp download") << Feature::FrpDownload
                                      << QStringLiteral("не удалось распаковать frpc: ") + kMissing;
    }
    void eachFeatureFailsWithItsText()
    {
        if (!qEnvironmentVariableIsSet(kWithoutModule))
            QSKIP("runs in the child without the module");
        QFETCH(Feature, feature);
        QFETCH(QString, start);
        // Makes sure the child really has no module where the loader looks; otherwise a failure
        // below could have another cause.
        QVERIFY2(!QFileInfo::exists(LoadedModule::path("archive")), qPrintable(LoadedModule::path("archive")));
        QTemporaryDir root;
        // A well-formed archive, so that a failure comes from the missing module and not from bad
        // data.
        const QByteArray archive = frp_release::pack();
        QString failure;
        QString untouched; // a folder the feature must leave empty
        switch (feature) {
        case Feature::DesignZip: {
            const DesignFiles::Packed packed = DesignFiles::zip(layout(root));
            QVERIFY(packed.bytes.isEmpty());
            failure = packed.error;
            break;
        }
        case Feature::DesignUnzip: {
            untouched = root.path() + QStringLiteral("/out");
            // These bytes are a tar.gz and not a zip, but the missing module has to be reported
            // before the format matters.
            const DesignFiles::Unpacked unpacked = DesignFiles::unzip(archive, untouched);
            QCOMPARE(unpacked.files, 0);
            failure = unpacked.error;
            break;
        }
        case Feature::DocumentsZip: {
            const QString folder = layout(root);
            try {
                // Reports by throwing, unlike the two design calls above. Without an exception the
                // text stays empty and the check after the switch fails.
                DesignZip::zipFolder(folder);
            } catch (const StateError &e) {
                failure = e.message();
            }
            QVERIFY2(failure.contains(QStringLiteral("(") + kMissing), qPrintable(failure));
            break;
        }
        case Feature::UpdateBundle: {
            const QString file = root.path() + QStringLiteral("/update.tar.gz");
            QVERIFY(write(file, archive));
            untouched = root.path() + QStringLiteral("/staged");
            const BundleCheck::Result result
                = BundleCheck::unpackAndFind(file, untouched, root.path() + QStringLiteral("/running"));
            // The result carries a short reason code beside the Russian message, and the bundle
            // path must stay empty.
            QCOMPARE(result.reason, QStringLiteral("unpack"));
            QVERIFY(result.bundle.isEmpty());
            failure = result.message;
            break;
        }
        case Feature::FrpDownload:
            failure = frpFailure(root, archive);
            // Neither the finished program nor a partial download may remain, or a later run could
            // take it for a usable one.
            QVERIFY(!QFileInfo::exists(FrpBinary::programPath()));
            QVERIFY(!QFileInfo::exists(FrpBinary::programPath() + QStringLiteral(".part")));
            // Called directly, unpack() answers with an empty result and does not throw.
            QVERIFY(FrpBinary::unpack(archive, false).isEmpty());
            break;
        }
        QVERIFY2(failure.startsWith(start), qPrintable(failure));
        // A folder that was never created counts as empty too, so a feature may fail before or
        // after making it. Cases without an output folder leave the path empty and skip this.
        if (!untouched.isEmpty())
            QVERIFY(QDir(untouched).isEmpty());
    }
};

// No window is needed, but the core application object is: the parent asks it for the path of its
// own binary.
QTEST_GUILESS_MAIN(TestArchiveModule)
#include "tst_archive_module.moc"
