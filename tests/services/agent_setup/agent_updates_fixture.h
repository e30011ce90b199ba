/*
 * Gives a test class a home folder of its own, in which shell scripts play the agents and a local
 * HTTP service answers the version lookups. startCase saves the real HOME and must run before
 * setUp replaces it, because endCase puts back what was saved. install and publish rely on the
 * search path and the service that setUp creates, so they come after it. From then on a test
 * steers the scripts through files in HOME and reads there what an update did.
 */
#pragma once
// Shared by the version check tests of the service and of the row: a
// temporary home, scripted agent programs and a loopback registry whose
// address is the registry setting.
#include "core/app_settings.h"
#include "core/test_resets.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agent_setup/agent_updates.h"
#include "support/await.h"
#include "support/process_probe.h"
#include "support/search_path.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QJsonObject>
#include <QLabel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace update_fixture {

// A scripted agent: "--version" prints the file <name>-version of HOME,
// "update"/"upgrade" record their arguments and follow <name>-update-mode.
inline QByteArray agentScript(const QString &name)
{
    // An update logs its arguments before it looks at the mode, so even a failed attempt is
    // counted. Without a mode file the last branch runs and copies <name>-next over
    // <name>-version; fail leaves the version alone. hang writes update-started and then waits on
    // a background sleep, so there is a child process to end as well.
    const QByteArray n = name.toUtf8();
    return "v=\"$HOME/" + n
        + "-version\"\n"
          "case \"$1\" in\n"
          "--version) [ -f \"$HOME/"
        + n
        + "-version-fails\" ] && { echo boom >&2; echo ' out'; exit 3; }\n"
          "  cat \"$v\";;\n"
          "update|upgrade) echo \"$@\" >> \"$HOME/"
        + n
        + "-updates\"\n"
          "  case \"$(cat \"$HOME/"
        + n
        + "-update-mode\" 2>/dev/null)\" in\n"
          "  fail) echo 'npm ERR! network' >&2; exit 1;;\n"
          "  hang) : > \"$HOME/update-started\"; sleep 600 & wait;;\n"
          "  *) echo \"$(cat \"$HOME/"
        + n
        + "-next\")\" > \"$v\";;\n"
          "  esac;;\n"
          "esac";
}

inline QString shownText(QWidget *root, const QString &name)
{
    // A missing label and a hidden one both give an empty text. Visibility is judged relative to
    // root, so the window itself need not be shown.
    auto *label = root->findChild<QLabel *>(name);
    return label && label->isVisibleTo(root) ? label->text() : QString();
}

} // namespace update_fixture

class AgentUpdatesFixture
{
protected:
    QTemporaryDir _home;
    QByteArray _oldHome;
    QString _mark;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<TempSearchPath> _path;
    std::unique_ptr<StandInService> _registry;

    void write(const QString &name, const QByteArray &content)
    {
        QFile f(_home.filePath(name));
        // A failed check returns from this helper alone; the calling test goes on with the failure
        // recorded.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    QString read(const QString &name) const
    {
        QFile f(_home.filePath(name));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    void install(const QString &agent, const QByteArray &version)
    {
        TempSearchPath::script(_path->first(), agent, update_fixture::agentScript(agent));
        write(agent + "-version", version + "\n");
        // Comes last, so that the runner starts afresh with the script and its version already in
        // place.
        AgentRunner::resetForTests();
    }
    void publish(const QString &agent, const QJsonObject &document, int status = 200)
    {
        _registry->answer("GET", QString::fromUtf8(rawPath(agent)), status, document);
    }
    static QByteArray rawPath(const QString &agent)
    {
        // Encodes the slash and the at sign too, so a name like @a/b becomes the single path
        // segment %40a%2Fb.
        return '/' + QUrl::toPercentEncoding(AgentUpdates::packageOf(agent));
    }
    int registryAsked(const QString &agent) const
    {
        int n = 0;
        for (const RecordedRequest &r : _registry->requests())
            if (r.rawPath == rawPath(agent))
                ++n;
        return n;
    }
    static QJsonObject latest(const QString &version)
    {
        // The next tag is a decoy: code that reads the wrong tag would report 9.9.9.
        return QJsonObject{{"name", "x"}, {"dist-tags", QJsonObject{{"latest", version}, {"next", "9.9.9"}}}};
    }

    void startCase(const QString &markName)
    {
        QStandardPaths::setTestModeEnabled(true);
        _oldHome = qgetenv("HOME");
        // The process id keeps test programs that run side by side from taking each other's
        // processes for their own.
        _mark = QStringLiteral("%1-%2").arg(markName).arg(QCoreApplication::applicationPid());
        qputenv("NOLVA_TEST_MARK", _mark.toUtf8());
    }
    void endCase() { qputenv("HOME", _oldHome); }

    bool setUp()
    {
        TestResets::resetAll();
        // The same folder is emptied and made again for each test, so its path stays constant.
        QDir(_home.path()).removeRecursively();
        QDir().mkpath(_home.path());
        qputenv("HOME", _home.path().toUtf8());
        _settings = std::make_unique<TempSettings>();
        _path = std::make_unique<TempSearchPath>();
        AgentRunner::resetForTests();
        _registry = std::make_unique<StandInService>();
        if (!_registry->start())
            return false;
        awaitTask(AppSettings::instance()->setText(SettingKey::AgentRegistryUrl, _registry->url().toString() + "/"));
        return true;
    }

    void tearDown()
    {
        // Resets the shared objects while the service, the path and the settings still exist, then
        // releases these in reverse order of their creation.
        TestResets::resetAll();
        _registry.reset();
        _path.reset();
        _settings.reset();
    }
};
