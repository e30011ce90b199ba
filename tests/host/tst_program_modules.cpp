// test-kind: end-to-end
// The program is linked from the app's objects and exports only what its
// modules bind to: each app symbol a module needs or shares (the statics
// of inline functions, type information) must be in the program's dynamic
// table, or the module fails to load or keeps a second copy of a static.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include "core/loaded_module.h"

namespace {

QString program()
{
    return QStringLiteral(NOLVA_BUILD_DIR "/src/host/nolva-helper");
}

// The names in `file`'s symbol table (nm's arguments before it), with the
// symbol version cut off; a name maps to its nm type letter.
QHash<QByteArray, char> symbols(const QStringList &arguments, const QString &file, QString *error)
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), arguments + QStringList{QStringLiteral("--format=posix"), file});
    QHash<QByteArray, char> names;
    if (!nm.waitForFinished(60000) || nm.exitStatus() != QProcess::NormalExit || nm.exitCode() != 0) {
        *error = QStringLiteral("nm %1 %2: %3")
                     .arg(arguments.join(u' '), file, QString::fromLocal8Bit(nm.readAllStandardError()));
        return names;
    }
    const QByteArray out = nm.readAllStandardOutput();
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 2 || fields[1].size() != 1)
            continue;
        QByteArray name = fields[0];
        if (const qsizetype at = name.indexOf('@'); at > 0)
            name.truncate(at);
        names.insert(name, fields[1].at(0));
    }
    return names;
}

bool global(char type)
{
    return type == 'u' || (type >= 'A' && type <= 'Z' && type != 'U');
}

} // namespace

class TestProgramModules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!QFileInfo::exists(program()))
            QSKIP("nolva-helper is not built");
    }

    void everyAppSymbolAModuleNamesIsTheProgramsExported_data()
    {
        QTest::addColumn<QString>("module");
        for (const char *name : {"media", "archive"})
            QTest::newRow(name) << LoadedModule::path(name);
    }
    void everyAppSymbolAModuleNamesIsTheProgramsExported()
    {
        QFETCH(QString, module);
        QVERIFY2(QFileInfo::exists(module), qPrintable(module));
        QString error;
        const QHash<QByteArray, char> named = symbols({QStringLiteral("-D")}, module, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QHash<QByteArray, char> defined = symbols({QStringLiteral("--defined-only")}, program(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QHash<QByteArray, char> exported
            = symbols({QStringLiteral("-D"), QStringLiteral("--defined-only")}, program(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!named.isEmpty() && !defined.isEmpty());

        QStringList missing;
        int shared = 0;
        for (auto it = named.cbegin(); it != named.cend(); ++it) {
            const char type = defined.value(it.key(), 0);
            if (!global(type))
                continue;
            ++shared;
            if (!exported.contains(it.key()))
                missing << QString::fromLatin1(it.key());
        }
        missing.sort();
        QVERIFY2(missing.isEmpty(),
                 qPrintable(QStringLiteral("%1 of %2 not exported, e.g. %3")
                                .arg(missing.size())
                                .arg(shared)
                                .arg(missing.mid(0, 10).join(u' '))));
        // The module does use the app's code.
        QVERIFY(shared > 0);
        // And the program does not export the rest of its own symbols.
        QVERIFY2(exported.size() < defined.size() / 4, qPrintable(QString::number(exported.size())));
    }

    // The real program, stopped by the debugger at its first frame, loads
    // the archive module: the module's code lands in the program's own
    // registry (not in a second copy of the app) and finds its modules
    // where the build puts them.
    void theProgramsModuleRegistersWithTheProgram()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QVERIFY(QDir().mkpath(home.filePath("runtime")));
        QVERIFY(
            QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        for (const char *sub : {"config", "data", "cache"})
            env.insert(QStringLiteral("XDG_%1_HOME").arg(QString::fromLatin1(sub).toUpper()), home.filePath(sub));
        env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        env.insert("NOLVA_INSTANCE_DIR", home.filePath("runtime"));
        env.insert("NOLVA_SETTINGS_FILE", home.filePath("config/settings.json"));
        env.insert("NOLVA_KEYCHAIN_SERVICE", "nolva-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces));
        env.insert("NOLVA_FAILURE_BOX_AUTOCLOSE", "1");
        // The symbols by their linkage names: the sanitizer build keeps
        // line tables only.
        const QStringList commands{
            QStringLiteral("set breakpoint pending on"),
            QStringLiteral("break _ZN8AppEntry5shownEv"),
            QStringLiteral("run"),
            QStringLiteral(
                "print (int)((char (*)(const char *, void *))_ZN12LoadedModule4loadEPKcP7QString)(\"archive\", 0)"),
            QStringLiteral("info symbol *(void **)&'_ZZN12_GLOBAL__N_18archiverEvE10registered'"),
            QStringLiteral("info sharedlibrary libnolva_"),
            QStringLiteral("kill"),
        };
        QStringList arguments{QStringLiteral("-q"), QStringLiteral("-nx"), QStringLiteral("-batch")};
        for (const QString &command : commands)
            arguments << QStringLiteral("-ex") << command;
        arguments << program();
        QProcess gdb;
        gdb.setProcessEnvironment(env);
        gdb.setProcessChannelMode(QProcess::MergedChannels);
        gdb.start(QStringLiteral("gdb"), arguments);
        QVERIFY2(gdb.waitForFinished(240000), "gdb did not end");
        const QString out = QString::fromLocal8Bit(gdb.readAll());
        QVERIFY2(out.contains(QStringLiteral("Breakpoint 1, ")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral(" = 1\n")), qPrintable(out));
        const QString module = QFileInfo(LoadedModule::path("archive")).canonicalFilePath();
        QVERIFY2(out.contains(QStringLiteral("packFolder")) && out.contains(QStringLiteral(" of ") + module),
                 qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("libnolva_app.so")), qPrintable(out));
    }
};

QTEST_GUILESS_MAIN(TestProgramModules)
#include "tst_program_modules.moc"
