// The program loads no Qt plug-in from its own folder: a platform theme and
// a TLS backend planted in <bin>/platformthemes and <bin>/tls beside a copy
// of the program (a hard link, so that the running executable's own folder
// is that bin/) are never loaded, by the window nor by the update from the
// shell, while a folder that QT_PLUGIN_PATH names is still searched.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <csignal>
#include <unistd.h>

#include "support/spin.h"

class TestProgramPlugins : public QObject
{
    Q_OBJECT

    static QString program() { return QStringLiteral(NOLVA_BUILD_DIR "/src/host/nolva-helper"); }
    static QString planted(const char *kind)
    {
        return QStringLiteral(NOLVA_TEST_BIN_DIR "/libplanted_%1.so").arg(QLatin1String(kind));
    }

    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static bool writeFile(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    static bool plant(const QString &source, const QString &target)
    {
        QDir().mkpath(QFileInfo(target).absolutePath());
        return QFile::copy(source, target);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!QFileInfo::exists(program()))
            QSKIP("nolva-helper is not built");
        QVERIFY(QFileInfo::exists(planted("theme")));
        QVERIFY(QFileInfo::exists(planted("tls")));
    }

    void noPluginFromTheProgramsFolder_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("elsewhere"); // QT_PLUGIN_PATH names another folder with a theme in it
        QTest::newRow("window") << QStringList() << false;
        QTest::newRow("window, QT_PLUGIN_PATH set") << QStringList() << true;
        QTest::newRow("update from the shell") << QStringList{"--update"} << false;
    }
    void noPluginFromTheProgramsFolder()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, elsewhere);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // An unpacked bundle: bin/ beside bundle.json.
        const QString bundle = root.filePath("nolva-helper");
        const QString exe = bundle + "/bin/nolva-helper";
        QVERIFY(QDir().mkpath(bundle + "/bin"));
        if (::link(QFile::encodeName(program()).constData(), QFile::encodeName(exe).constData()) != 0)
            QSKIP("the build folder and the temporary folder are on different file systems");
        QVERIFY(writeFile(bundle + "/bundle.json",
                          QJsonDocument(QJsonObject{{"id", "ru.nolva.helper"}, {"version", "0.0.1"}}).toJson()));
        QVERIFY(plant(planted("theme"), bundle + "/bin/platformthemes/libplanted_theme.so"));
        QVERIFY(plant(planted("tls"), bundle + "/bin/tls/libplanted_tls.so"));

        const QString home = root.filePath("home");
        QVERIFY(QDir().mkpath(home + "/runtime"));
        QFile::setPermissions(home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The update check goes over https (to a port where nothing answers).
        QVERIFY(writeFile(home + "/config/settings.json",
                          QJsonDocument(QJsonObject{{"downloads_url", "https://127.0.0.1:9/dl"}}).toJson()));
        const QString mark = root.filePath("loaded");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_QPA_PLATFORMTHEME", "nolvatest");
        env.insert("XDG_CURRENT_DESKTOP", "GNOME");
        env.remove("QT_PLUGIN_PATH");
        if (elsewhere) {
            QVERIFY(plant(planted("theme"), root.filePath("elsewhere/platformthemes/libelsewhere.so")));
            env.insert("QT_PLUGIN_PATH", root.filePath("elsewhere"));
        }
        env.insert("NOLVA_TEST_PLANTED_MARK", mark);
        for (const char *sub : {"config", "data", "cache"})
            env.insert(QStringLiteral("XDG_%1_HOME").arg(QString::fromLatin1(sub).toUpper()), home + "/" + sub);
        env.insert("XDG_RUNTIME_DIR", home + "/runtime");
        env.insert("NOLVA_INSTANCE_DIR", home + "/runtime");
        env.insert("NOLVA_SETTINGS_FILE", home + "/config/settings.json");
        env.insert("NOLVA_KEYCHAIN_SERVICE", "nolva-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces));
        env.insert("NOLVA_FAILURE_BOX_AUTOCLOSE", "1");

        QProcess process;
        process.setProcessEnvironment(env);
        QByteArray errors;
        connect(&process, &QProcess::readyReadStandardError, &process,
                [&process, &errors] { errors += process.readAllStandardError(); });
        process.start(exe, arguments);
        QVERIFY(process.waitForStarted());
        if (arguments.isEmpty()) {
            // The platform and its theme are loaded as the application
            // object is made, before the first screen.
            QVERIFY2(
                spinUntil([&] { return errors.contains(" started") || process.state() == QProcess::NotRunning; }, 60000)
                    && errors.contains(" started"),
                errors.constData());
            ::kill(pid_t(process.processId()), SIGTERM);
        }
        QVERIFY(spinUntil([&process] { return process.state() == QProcess::NotRunning; }, 60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        if (!arguments.isEmpty())
            QVERIFY2(errors.contains("Не удалось проверить"), errors.constData());
        QCOMPARE(QString::fromUtf8(readAll(mark)), elsewhere ? QString("libelsewhere.so\n") : QString());
    }
};

QTEST_GUILESS_MAIN(TestProgramPlugins)
#include "tst_program_plugins.moc"
