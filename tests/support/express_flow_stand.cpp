/*
 * Builds a ready project in dependency order: clock, service, scripted answers, settings, git
 * repositories, folder binding and finally the build object. The answers, the binding and the
 * build all refer to project p1, version 1, so a change to one of these must be made in all.
 */
#include "support/express_flow_stand.h"

#include "core/app_settings.h"
#include "support/await.h"
#include "support/express_stand_in.h"

QString ExpressFlowStand::startPath()
{
    return ExpressStandIn::operationPath("p1", 1, "start");
}

ExpressFlowStand::ExpressFlowStand(const QJsonObject &kit)
{
    _clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 12, 19), QTime(12, 0), Qt::UTC));
    _service = std::make_unique<StandInService>();
    // Returning here leaves settings, git and the build unset, with started() false.
    if (!_service->start())
        return;
    _service->answer("POST", QStringLiteral("/api/projects/*"), 200, QJsonObject{});
    _service->answer("GET", QStringLiteral("/api/projects/p1/repo"), 200, QJsonObject{{"exists", true}});
    _service->answer("POST", QStringLiteral("/api/projects/p1/repo/build-access"), 200,
                     QJsonObject{{"branch", "local"}});
    _service->answer("POST", ExpressStandIn::operationPath("p1", 1, "prepare"), 200, kit);
    _service->answer("POST", ExpressStandIn::operationPath("p1", 1, "plan-check"), ExpressStandIn::planVerdict(true));
    _service->answer("POST", startPath(), 200, QJsonObject{{"branch", "local"}});
    // The settings need the running service's address, so they come after start().
    _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                           {"token", "tok"},
                                                           {"user_email", "anna@example.com"},
                                                           {"user_id", "u1"},
                                                           {"user_name", "Анна"}});
    // Isolation comes before the first git command, so that all of them run under it.
    _git = std::make_unique<git_fixture::IsolatedGit>();
    git_fixture::must(root(), {"init", "-q", "--bare", "-b", "local", origin()});
    git_fixture::must(root(), {"clone", "-q", origin(), folder()});
    git_fixture::must(folder(), {"checkout", "-q", "-b", "local"});
    // The origin starts empty; this commit and the push below give its branch `local` a first
    // commit.
    git_fixture::commitFile(folder(), "README.md", "магазин\n", "Начало");
    git_fixture::must(folder(), {"push", "-q", "origin", "HEAD:local"});
    // The folder is bound through the application settings, so the temporary ones must already be
    // in place, and the binding is awaited before the build is obtained.
    awaitTask(AppSettings::instance()->setSyncDir(QStringLiteral("p1"), folder()));
    _build = ExpressBuild::of(ExpressStandIn::shop());
    _started = true;
}
