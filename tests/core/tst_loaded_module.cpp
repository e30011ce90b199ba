#include <QFileInfo>
#include <QTest>

#include "core/loaded_module.h"

class TestLoadedModule : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Modules sit beside the program's own library, found by its absolute path.
    void pathIsBesideTheAppLibrary()
    {
        const QFileInfo module(LoadedModule::path("media"));
        QVERIFY(module.isAbsolute());
        QCOMPARE(module.fileName(), QStringLiteral("libnolva_media.so"));
        QVERIFY2(QFileInfo::exists(module.absolutePath() + QStringLiteral("/libnolva_app.so")),
                 qPrintable(module.absolutePath()));
    }

    // A module that is not there fails with a reason, each time, and nothing else.
    void missingModuleFailsWithAReason()
    {
        for (int i = 0; i < 2; ++i) {
            QString why;
            QVERIFY(!LoadedModule::load("absent", &why));
            QVERIFY2(why.startsWith(QStringLiteral("не загрузился модуль программы absent: ")), qPrintable(why));
            QVERIFY2(why.contains(QStringLiteral("libnolva_absent.so")), qPrintable(why));
        }
        QVERIFY(!LoadedModule::load("absent"));
    }
};

QTEST_GUILESS_MAIN(TestLoadedModule)
#include "tst_loaded_module.moc"
