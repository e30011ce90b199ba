#include "core/ports.h"
#include "core/test_resets.h"
#include "services/settings_notices/settings_notices_service.h"
#include "support/file_tree.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// The port's first restore of the developer skills, as the project tabs
// view starts it: once per account and run, in the background.
class TstSettingsNoticesServiceSkills : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }

    void hydratesOncePerAccount()
    {
        QTemporaryDir home;
        const QByteArray previousHome = qgetenv("HOME");
        // HOME must point to the temporary directory before the restore starts, because the files
        // are written below it.
        qputenv("HOME", home.path().toUtf8());
        StandInService service;
        QVERIFY(service.start());
        TempSettings settings({{"server_url", service.url().toString()}, {"token", "t1"}, {"user_id", "u1"}});
        const QByteArray skill = "---\nname: a\ndescription: d\n---\n";
        service.answer("GET", "/api/me/developer-skills", 200,
                       QJsonObject{{"revision", "r1"},
                                   {"files", QJsonObject{{"a/SKILL.md", QString::fromLatin1(skill.toBase64())}}}});
        Ports::install<SettingsNotices>(std::make_unique<SettingsNoticesService>());
        Ports::get<SettingsNotices>()->hydrateNewMachine();
        Ports::get<SettingsNotices>()->hydrateNewMachine();
        // The restore runs in the background, so the test waits for the stored revision to become
        // "r1" before it looks at the disk.
        QVERIFY(spinUntil([&] { return settings->developerSkillsRevision() == "r1"; }));
        // The reply's key "a/SKILL.md" is a path relative to .agents/skills, and its value is
        // decoded from base64.
        QCOMPARE(file_tree::read(home.path() + "/.agents/skills/a/SKILL.md"), skill);
        // Both calls used the same account, so the second one sent nothing.
        QCOMPARE(service.requestsTo("GET", "/api/me/developer-skills").size(), 1);
        qputenv("HOME", previousHome);
    }
};

QTEST_GUILESS_MAIN(TstSettingsNoticesServiceSkills)
#include "tst_settings_notices_service_skills.moc"
