#include "services/agents/agent_settings.h"

#include "core/app_settings.h"
#include "core/test_resets.h"

#include <QMap>

namespace {
AgentSettings::Reader &reader()
{
    static AgentSettings::Reader r;
    return r;
}
// The settings store's getters; raw values where the agent code applies
// the fall-backs itself.
std::optional<QString> fromStore(const QString &key)
{
    const AppSettings *s = AppSettings::instance();
    if (!s)
        return std::nullopt;
    static const QMap<QString, std::function<QString(const AppSettings *)>> getters{
        {QStringLiteral("token"), [](const AppSettings *a) { return a->token(); }},
        {QStringLiteral("server_url"), [](const AppSettings *a) { return a->serverUrl(); }},
        {QStringLiteral("coding_engine"), [](const AppSettings *a) { return a->codingEngine(); }},
        {QStringLiteral("agent_cli"), [](const AppSettings *a) { return a->agentCli(); }},
        {QStringLiteral("agent_server_url"), [](const AppSettings *a) { return a->agentServerUrlSet(); }},
        {QStringLiteral("agent_server_token"), [](const AppSettings *a) { return a->agentServerToken(); }},
        {QStringLiteral("agent_server_model"), [](const AppSettings *a) { return a->agentServerModel(); }},
        {QStringLiteral("docker_path"), [](const AppSettings *a) { return a->dockerPath(); }},
        {QStringLiteral("python_path"), [](const AppSettings *a) { return a->pythonPath(); }},
        {QStringLiteral("mockup_api_base"), [](const AppSettings *a) { return a->mockupApiBaseSet(); }},
        {QStringLiteral("mockup_api_model"), [](const AppSettings *a) { return a->mockupApiModel(); }},
    };
    const auto getter = getters.value(key);
    return getter ? getter(s) : s->rawText(key);
}

} // namespace

void AgentSettings::setReader(Reader r)
{
    TestResets::add(QStringLiteral("AgentSettings"), [] { reader() = {}; });
    reader() = std::move(r);
}

bool AgentSettings::loaded()
{
    return value(QStringLiteral("server_url")).has_value();
}

std::optional<QString> AgentSettings::value(const QString &key)
{
    if (!reader())
        return fromStore(key);
    return reader()(key);
}

QString AgentSettings::text(const QString &key)
{
    return value(key).value_or(QString());
}
