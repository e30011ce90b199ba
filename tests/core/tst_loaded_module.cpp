// The libraries the program loads by itself: the modules beside its own
// library and the LiveKit client. Each is loaded only when it is the file
// the program expects (its SHA-256 listed by the build, or pinned), that
// nobody else may change, and from the program's own tree. The cases that
// need another layout run this test again with the app library linked into
// a folder of their own (an installed program's lib folder), with a library
// whose constructor tells whether it ran planted in it.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "core/loaded_module.h"
#include "services/meetings/sfu_livekit.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set in the child: what it loads ("livekit" or a module's name).
const char *const kChild = "NOLVA_TEST_LOAD_CHILD";
const char *const kMark = "NOLVA_TEST_PLANTED_MARK";

QString planted()
{
    return QStringLiteral(NOLVA_TEST_BIN_DIR "/libplanted.so");
}

QByteArray sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

bool copy(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QFile::copy(from, to);
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The names of the planted libraries whose constructor ran.
QStringList ran(const QString &mark)
{
    QFile file(mark);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// A folder like an installed program's lib folder: the app library (a hard
// link: the loader resolves symbolic links) and whatever the case puts in.
struct Installed
{
    QTemporaryDir dir{QStringLiteral(NOLVA_BUILD_DIR "/tests/installed-XXXXXX")};
    QString root() const { return dir.path() + QStringLiteral("/nolva-helper"); }
    QString lib() const { return root() + QStringLiteral("/lib"); }
    bool make() const
    {
        const QString library = LoadedModule::folder() + QStringLiteral("/libnolva_app.so");
        return dir.isValid() && QDir().mkpath(lib())
            && ::link(QFile::encodeName(library).constData(),
                      QFile::encodeName(lib() + QStringLiteral("/libnolva_app.so")).constData())
            == 0;
    }
};

// Runs this test again to load `what`; "loaded" or "refused: <reason>".
// With a lib folder, the child's app library (and so its modules) is there.
QString loadInChild(const QString &what, const QString &mark, const QString &lib = {}, const QString &liveKitDir = {})
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChild), what);
    env.insert(QString::fromLatin1(kMark), mark);
    if (!lib.isEmpty()) {
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), lib);
        env.insert(QStringLiteral("NOLVA_TEST_INSTALLED"), QStringLiteral("1"));
    }
    if (liveKitDir.isEmpty())
        env.remove(QStringLiteral("NOLVA_LIVEKIT_DIR"));
    else
        env.insert(QStringLiteral("NOLVA_LIVEKIT_DIR"), liveKitDir);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("childLoads")});
    if (!child.waitForFinished(120000))
        return QStringLiteral("the child did not end");
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const qsizetype at = out.indexOf(QStringLiteral("outcome: "));
    if (at < 0 || child.exitCode() != 0)
        return QStringLiteral("the child failed: ") + out + QString::fromUtf8(child.readAllStandardError());
    return out.mid(at + 9).section(u'\n', 0, 0);
}

enum class Setup { Listed, OtherDigest, NotListed, NoList, Link, WritableFile, WritableFolder, OthersFile };

} // namespace

class TestLoadedModule : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Modules sit beside the program's own library, found by its absolute path.
    void pathIsBesideTheAppLibrary()
    {
        if (qEnvironmentVariableIsSet(kChild))
            QSKIP("the child only loads");
        const QFileInfo module(LoadedModule::path("media"));
        QVERIFY(module.isAbsolute());
        QCOMPARE(module.fileName(), QStringLiteral("libnolva_media.so"));
        QVERIFY2(QFileInfo::exists(module.absolutePath() + QStringLiteral("/libnolva_app.so")),
                 qPrintable(module.absolutePath()));
        QVERIFY(LoadedModule::inBuildTree());
    }

    // A module that is not there fails with a reason, each time, and nothing else.
    void missingModuleFailsWithAReason()
    {
        if (qEnvironmentVariableIsSet(kChild))
            QSKIP("the child only loads");
        for (int i = 0; i < 2; ++i) {
            QString why;
            QVERIFY(!LoadedModule::load("absent", &why));
            QVERIFY2(why.startsWith(QStringLiteral("не загрузился модуль программы absent: ")), qPrintable(why));
            QVERIFY2(why.contains(QStringLiteral("libnolva_absent.so")), qPrintable(why));
        }
        QVERIFY(!LoadedModule::load("absent"));
    }

    // The build lists every module it links with its digest as built, so
    // the modules it just made load.
    void theBuildListsItsModules()
    {
        if (qEnvironmentVariableIsSet(kChild))
            QSKIP("the child only loads");
        QFile list(LoadedModule::folder() + u'/' + QLatin1String(LoadedModule::sumsFile));
        QVERIFY2(list.open(QIODevice::ReadOnly), qPrintable(list.fileName()));
        const QByteArray text = list.readAll();
        for (const char *name : {"media", "archive"}) {
            const QString module = LoadedModule::path(name);
            QVERIFY2(text.contains(sha256(module) + "  " + QFile::encodeName(QFileInfo(module).fileName()) + '\n'),
                     text.constData());
        }
        QString why;
        QVERIFY2(LoadedModule::load("archive", &why), qPrintable(why));
    }

    // A group-writable folder is the user's alone only when no other user
    // has its group, listed in it or as the primary group.
    void groupOfTheUserAlone_data()
    {
        QTest::addColumn<QList<QByteArray>>("listed");
        QTest::addColumn<QList<LoadedModule::Account>>("accounts");
        QTest::addColumn<bool>("alone");
        const LoadedModule::Account me{1000, 1000};
        QTest::newRow("own private group") << QList<QByteArray>{} << QList<LoadedModule::Account>{me, {0, 0}} << true;
        QTest::newRow("listed alone") << QList<QByteArray>{"me"} << QList<LoadedModule::Account>{me} << true;
        QTest::newRow("another listed") << QList<QByteArray>{"me", "eve"} << QList<LoadedModule::Account>{me} << false;
        QTest::newRow("another's primary group")
            << QList<QByteArray>{} << QList<LoadedModule::Account>{me, {1001, 1000}} << false;
    }
    void groupOfTheUserAlone()
    {
        QFETCH(QList<QByteArray>, listed);
        QFETCH(QList<LoadedModule::Account>, accounts);
        QFETCH(bool, alone);
        QCOMPARE(LoadedModule::groupOnlyOurs(1000, "me", 1000, listed, accounts), alone);
    }

    // A module is loaded only when the list beside it names it with its
    // digest and nobody else can change it or its folders; otherwise the
    // file never runs and the reason says why.
    void onlyACheckedModuleRuns_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("reason"); // "" when it loads
        QTest::newRow("listed") << Setup::Listed << "";
        QTest::newRow("other digest") << Setup::OtherDigest << "не тот, что ожидался (SHA-256 ";
        QTest::newRow("not listed") << Setup::NotListed << "его нет в списке модулей ";
        QTest::newRow("no list") << Setup::NoList << "нет списка модулей ";
        QTest::newRow("a link to it") << Setup::Link << "— ссылка, а не файл";
        QTest::newRow("file others may write") << Setup::WritableFile << "могут менять другие пользователи";
        QTest::newRow("folder others may write") << Setup::WritableFolder << "могут менять другие пользователи";
        QTest::newRow("another user's file") << Setup::OthersFile << "принадлежит другому пользователю";
    }
    void onlyACheckedModuleRuns()
    {
        if (qEnvironmentVariableIsSet(kChild))
            QSKIP("the child only loads");
        QFETCH(Setup, setup);
        QFETCH(QString, reason);
        if (setup == Setup::OthersFile && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        Installed installed;
        QVERIFY(installed.make());
        const QString module = installed.lib() + QStringLiteral("/libnolva_probe.so");
        const QString real = setup == Setup::Link ? installed.dir.path() + QStringLiteral("/probe.so") : module;
        QVERIFY(copy(planted(), real));
        if (setup == Setup::Link)
            QVERIFY(QFile::link(real, module));
        const QByteArray digest = setup == Setup::OtherDigest ? sha256(LoadedModule::path("archive")) : sha256(real);
        QByteArray list = sha256(LoadedModule::path("media")) + "  libnolva_media.so\n";
        if (setup != Setup::NotListed)
            list += digest + "  libnolva_probe.so\n";
        if (setup != Setup::NoList)
            QVERIFY(write(installed.lib() + u'/' + QLatin1String(LoadedModule::sumsFile), list));
        if (setup == Setup::WritableFile)
            QVERIFY(::chmod(QFile::encodeName(module).constData(), 0757) == 0);
        if (setup == Setup::WritableFolder)
            QVERIFY(::chmod(QFile::encodeName(installed.lib()).constData(), 0777) == 0);
        if (setup == Setup::OthersFile)
            QVERIFY(::chown(QFile::encodeName(module).constData(), 65534, 65534) == 0);

        const QString mark = installed.dir.path() + QStringLiteral("/ran");
        const QString outcome = loadInChild(QStringLiteral("probe"), mark, installed.lib());
        if (reason.isEmpty()) {
            QCOMPARE(outcome, QStringLiteral("loaded"));
            QCOMPARE(ran(mark), QStringList{QStringLiteral("libnolva_probe.so")});
        } else {
            QVERIFY2(outcome.startsWith(QStringLiteral("refused: не загрузился модуль программы probe: ")),
                     qPrintable(outcome));
            QVERIFY2(outcome.contains(reason), qPrintable(outcome));
            QCOMPARE(ran(mark), QStringList());
        }
    }

    // The LiveKit client library comes only from the program's own tree:
    // an installed program's lib folder, or in a development build the
    // folder install-livekit fills; and only with its pinned digest. A
    // library planted anywhere never runs.
    void liveKitLibraryOnlyFromTheProgramsTree_data()
    {
        QTest::addColumn<QString>("layout");  // "bundle", "installed" (no bundle.json) or "development"
        QTest::addColumn<QString>("planted"); // the folder holding lib/ with the planted library
        QTest::addColumn<QString>("reason");
        QTest::newRow("bundle, planted beside it") << "bundle"
                                                   << "livekit"
                                                   << "нет библиотеки клиента LiveKit ";
        QTest::newRow("bundle, the pinned library in its own folder") << "bundle"
                                                                      << "nolva-helper/livekit"
                                                                      << "";
        QTest::newRow("bundle, planted in its own folder") << "bundle"
                                                           << "nolva-helper/livekit"
                                                           << "не тот, что ожидался";
        QTest::newRow("installed, planted beside it") << "installed"
                                                      << "livekit"
                                                      << "нет библиотеки клиента LiveKit ";
        QTest::newRow("installed, planted in the lib folder") << "installed"
                                                              << "nolva-helper"
                                                              << "не тот, что ожидался";
        QTest::newRow("development, planted") << "development"
                                              << "livekit"
                                              << "не тот, что ожидался";
    }
    void liveKitLibraryOnlyFromTheProgramsTree()
    {
        if (qEnvironmentVariableIsSet(kChild))
            QSKIP("the child only loads");
        QFETCH(QString, layout);
        QFETCH(QString, planted);
        QFETCH(QString, reason);
        Installed tree;
        QVERIFY(tree.make());
        if (layout == QLatin1String("bundle"))
            QVERIFY(write(tree.root() + QStringLiteral("/bundle.json"), "{}"));
        // The library and the stand-in library earlier versions loaded
        // first; a development build is told the folder by NOLVA_LIVEKIT_DIR.
        const QString folder = tree.dir.path() + u'/' + planted;
        if (reason.isEmpty()) {
            const QString pinned = LoadedModule::buildLiveKitDir() + QStringLiteral("/lib/liblivekit_ffi.so");
            if (!QFileInfo::exists(pinned))
                QSKIP("the LiveKit client is not installed in this build (scripts/install-livekit)");
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/lib")));
            QVERIFY(::link(QFile::encodeName(pinned).constData(),
                           QFile::encodeName(folder + QStringLiteral("/lib/liblivekit_ffi.so")).constData())
                    == 0);
        } else {
            for (const char *name : {"liblivekit_ffi.so", "libnapi_stub.so"})
                QVERIFY(copy(::planted(), folder + QStringLiteral("/lib/") + QLatin1String(name)));
        }
        const QString mark = tree.dir.path() + QStringLiteral("/ran");
        const QString outcome = loadInChild(QStringLiteral("livekit"), mark,
                                            layout == QLatin1String("development") ? QString() : tree.lib(), folder);
        if (reason.isEmpty()) {
            QCOMPARE(outcome, QStringLiteral("loaded"));
        } else {
            QVERIFY2(outcome.startsWith(QStringLiteral("refused: ")), qPrintable(outcome));
            QVERIFY2(outcome.contains(reason), qPrintable(outcome));
        }
        QCOMPARE(ran(mark), QStringList());
    }

    // Runs in the child only: loads what it is told and says how it went.
    void childLoads()
    {
        const QString what = qEnvironmentVariable(kChild);
        if (what.isEmpty())
            QSKIP("runs in the child");
        QCOMPARE(LoadedModule::inBuildTree(), !qEnvironmentVariableIsSet("NOLVA_TEST_INSTALLED"));
        QString why;
        bool loaded = false;
        if (what == QLatin1String("livekit"))
            loaded = LiveKitClient::load(&why) != nullptr;
        else
            loaded = LoadedModule::load(what.toLatin1().constData(), &why);
        const QByteArray line = "outcome: " + (loaded ? QByteArray("loaded") : "refused: " + why.toUtf8()) + '\n';
        QVERIFY(::write(STDOUT_FILENO, line.constData(), size_t(line.size())) == line.size());
    }
};

QTEST_GUILESS_MAIN(TestLoadedModule)
#include "tst_loaded_module.moc"
