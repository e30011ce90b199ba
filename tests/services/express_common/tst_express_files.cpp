// Writes into a project folder's own ".nolva" and ".claude" never follow a
// symbolic link out of the folder: a linked folder on the way is refused, a
// link at a temporary name is replaced instead of written through, a link
// that stays inside the folder is followed.
#include "core/clock.h"
#include "services/express_build/express_build.h"
#include "services/express_common/express_build_errors.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"
#include "support/file_tree.h"
#include "support/manual_clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Each test builds a temporary tree with two siblings, the project folder shop and a folder
// outside it, and removes it afterwards. The link table places one symbolic link in shop, then
// runs either writeAtomic on the status file or writePermissions on the whole folder, and keeps
// the error text if one is thrown. What lies outside is checked first for every row, and only then
// does the row split into a refused or a completed write. A last test covers an ordinary leftover
// temporary file, with no link involved.
class TestExpressFiles : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<ManualClock> _clock;

    // Both paths hang off _dir, so they are usable only between init and cleanup.
    QString folder() const { return _dir->path() + QStringLiteral("/shop"); }
    QString outside() const { return _dir->path() + QStringLiteral("/outside"); }

private Q_SLOTS:
    // Test mode points the standard locations at test directories, so the user's real settings and
    // data stay out of the run.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        _clock = std::make_unique<ManualClock>();
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(folder()));
        QVERIFY(QDir().mkpath(outside()));
        // The victim file is both the target of the "outside file" rows and the witness that no
        // write came through a link.
        file_tree::write(outside() + QStringLiteral("/victim"), "outside\n");
    }

    void cleanup()
    {
        _dir.reset();
        _clock.reset();
    }

    void linksOnTheWay_data()
    {
        QTest::addColumn<QString>("write");  // "status" or "permissions"
        QTest::addColumn<QString>("link");   // relative to the project folder
        QTest::addColumn<QString>("target"); // "outside folder", "outside file" or "inside folder"
        // True expects an ExpressFileError that names the link; false expects the file to be
        // written in full.
        QTest::addColumn<bool>("refused");

        QTest::newRow(".nolva out") << "status"
                                    << ".nolva"
                                    << "outside folder" << true;
        QTest::newRow(".nolva/express out") << "status"
                                            << ".nolva/express"
                                            << "outside folder" << true;
        QTest::newRow("status.json out") << "status"
                                         << ".nolva/express/status.json"
                                         << "outside file" << true;
        QTest::newRow("status.json.tmp out") << "status"
                                             << ".nolva/express/status.json.tmp"
                                             << "outside file" << false;
        // Here .nolva leads to an empty folder, so the write also has to create express behind the
        // link.
        QTest::newRow(".nolva inside") << "status"
                                       << ".nolva"
                                       << "inside folder" << false;
        QTest::newRow(".claude out") << "permissions"
                                     << ".claude"
                                     << "outside folder" << true;
        QTest::newRow("settings.local.json out") << "permissions"
                                                 << ".claude/settings.local.json"
                                                 << "outside file" << true;
        QTest::newRow("settings.local.json.tmp out") << "permissions"
                                                     << ".claude/settings.local.json.tmp"
                                                     << "outside file" << false;
        QTest::newRow(".claude inside") << "permissions"
                                        << ".claude"
                                        << "inside folder" << false;
    }

    void linksOnTheWay()
    {
        QFETCH(QString, write);
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(bool, refused);

        const QString linkPath = folder() + u'/' + link;
        // Only the parent is made, because QFile::link fails when its own name is already taken.
        // For .nolva/express/status.json that creates .nolva/express; for .nolva the parent is
        // shop itself.
        QVERIFY(QDir().mkpath(QFileInfo(linkPath).absolutePath()));
        QString pointsTo = outside() + QStringLiteral("/victim");
        if (target == QLatin1String("outside folder")) {
            pointsTo = outside();
        } else if (target == QLatin1String("inside folder")) {
            // The target has to exist as a folder, or the link would dangle and the row would test
            // something else.
            pointsTo = folder() + QStringLiteral("/kept");
            QVERIFY(QDir().mkpath(pointsTo));
        }
        QVERIFY(QFile::link(pointsTo, linkPath));

        const QString file = write == QLatin1String("status")
            ? ExpressPaths::path(folder(), QStringLiteral("status.json"))
            : folder() + QStringLiteral("/.claude/settings.local.json");
        // Stays empty when the write succeeds. An exception of another type is not caught here and
        // fails the test.
        QString failure;
        try {
            if (write == QLatin1String("status"))
                ExpressFiles::writeAtomic(file, "{\"state\":\"building\"}");
            else
                ExpressBuild::writePermissions(folder());
        } catch (const ExpressFileError &e) {
            failure = e.message();
        }

        // Nothing outside the project folder changed.
        QCOMPARE(file_tree::files(outside()), QStringList{QStringLiteral("victim")});
        // The list of names would not notice an overwritten victim, so its bytes are compared too.
        QCOMPARE(file_tree::read(outside() + QStringLiteral("/victim")), QByteArray("outside\n"));
        if (refused) {
            QVERIFY2(failure.startsWith(QStringLiteral("Запись в папку проекта ведёт по ссылке за её пределы: ")),
                     qPrintable(failure));
            // The message ends with the link and not with the file being written: a write of
            // status.json through a linked .nolva ends in ".nolva".
            QVERIFY(failure.endsWith(link));
            return;
        }
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(QFileInfo(file).isFile());
        // isFile follows links, so it would also accept a link to victim. Renaming a linked
        // temporary file into place would leave exactly that, which this line rules out.
        QVERIFY(!QFileInfo(file).isSymLink());
        QVERIFY(!file_tree::exists(file + QStringLiteral(".tmp")));
        const QJsonObject written = QJsonDocument::fromJson(file_tree::read(file)).object();
        if (write == QLatin1String("status"))
            QCOMPARE(written.value("state").toString(), QStringLiteral("building"));
        else
            QVERIFY(written.value("permissions").toObject().value("allow").toArray().contains("Edit"));
        // The part of the path after the link must turn up under kept. With .nolva linked, mid
        // drops the link path and its slash and leaves "express/status.json", so the file is
        // expected at kept/express/status.json.
        if (target == QLatin1String("inside folder"))
            QVERIFY(QFileInfo(folder() + QStringLiteral("/kept/") + file.mid(linkPath.size() + 1)).isFile());
    }

    void leftTemporaryFileIsReplaced()
    {
        const QString file = ExpressPaths::path(folder(), QStringLiteral("status.json"));
        // The leftover text is longer than the new "{}", so writing over it without truncating
        // would leave a tail that the comparison catches.
        file_tree::write(file + QStringLiteral(".tmp"), "half a status from an interrupted write");
        ExpressFiles::writeAtomic(file, "{}");
        QCOMPARE(file_tree::read(file), QByteArray("{}"));
        QVERIFY(!file_tree::exists(file + QStringLiteral(".tmp")));
    }
};

// The tests touch only files and text, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestExpressFiles)
#include "tst_express_files.moc"
