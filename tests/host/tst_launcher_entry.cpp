#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "core/test_resets.h"
#include "desktop_entry.h"
#include "launcher_entry.h"
#include "services/updates/self_update.h"

// The launcher entry in the user's data folder: the copy the user unpacked
// writes one for its own place; the copy the package manager installed has
// the package's and leaves none behind it in the user's folder.
class TestLauncherEntry : public QObject
{
    Q_OBJECT
    QTemporaryDir _root;

    QString bundle(const QString &name) const { return _root.filePath(name + "/nolva-helper"); }
    QString entry() const { return _root.filePath("data/applications/nolva-helper.desktop"); }
    QString icon() const { return _root.filePath("data/icons/hicolor/scalable/apps/nolva-helper.svg"); }

    static bool write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A bundle at `folder`, with the icon the release puts in it.
    static bool makeBundle(const QString &folder)
    {
        return write(folder + "/bundle.json", "{}") && write(folder + "/bin/nolva-helper", "")
            && write(folder + "/share/icons/hicolor/scalable/apps/nolva-helper.svg", "<svg/>");
    }

private Q_SLOTS:
    void init()
    {
        TestResets::resetAll();
        QDir(_root.filePath("data")).removeRecursively();
    }
    void cleanup() { TestResets::resetAll(); }

    void theEntryFollowsWhoInstalledTheProgram_data()
    {
        QTest::addColumn<bool>("packaged");   // the running bundle is in dpkg's list of the package's files
        QTest::addColumn<QString>("earlier"); // the entry an earlier start wrote: "" none, else its bundle
        QTest::addColumn<bool>("entryAfter");
        QTest::addColumn<bool>("iconAfter");
        QTest::newRow("unpacked by the user: written") << false << "" << true << true;
        QTest::newRow("package: none written") << true << "" << false << false;
        QTest::newRow("package: its own earlier entry removed") << true << "opt" << false << false;
        QTest::newRow("package: another copy's entry kept") << true << "home" << true << true;
    }
    void theEntryFollowsWhoInstalledTheProgram()
    {
        QFETCH(bool, packaged);
        QFETCH(QString, earlier);
        QFETCH(bool, entryAfter);
        QFETCH(bool, iconAfter);
        const QString running = bundle("opt");
        QVERIFY(makeBundle(running));
        QVERIFY(makeBundle(bundle("home")));
        QVERIFY(write(_root.filePath("nolva-helper.list"),
                      "/.\n" + (packaged ? QFile::encodeName(running) + "/bundle.json\n" : QByteArray())));
        SelfUpdate::setPackageListForTests(_root.filePath("nolva-helper.list"));
        SelfUpdate::setExecutableForTests(running + "/bin/nolva-helper");
        if (!earlier.isEmpty()) {
            QVERIFY(DesktopEntry::ensure(bundle(earlier) + "/bin/nolva-helper", _root.filePath("data")));
            QVERIFY(write(icon(), read(running + "/share/icons/hicolor/scalable/apps/nolva-helper.svg")));
        }

        LauncherEntry::settle(running + "/bin/nolva-helper", _root.filePath("data"));

        QCOMPARE(QFileInfo::exists(entry()), entryAfter);
        QCOMPARE(QFileInfo::exists(icon()), iconAfter);
        if (entryAfter) {
            // It starts the copy it was written for.
            const QString starts = earlier.isEmpty() ? running : bundle(earlier);
            QVERIFY2(read(entry()).contains('"' + QFile::encodeName(starts)), read(entry()).constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestLauncherEntry)
#include "tst_launcher_entry.moc"
