/*
 * Answers every settings read of the agent code from one of two sources: an installed reader if
 * there is one, otherwise the application's settings store. Both give nothing while no values are
 * available, which text() flattens to an empty string and loaded() uses as its test.
 */
#include "services/agents/agent_settings.h"

#include "core/app_settings.h"
#include "core/test_resets.h"

namespace {
AgentSettings::Reader &reader()
{
    // A function-local static is built on first use, so it is ready however early a setting is
    // read.
    static AgentSettings::Reader r;
    return r;
}
// The settings store's getters; raw values where the agent code applies
// the fall-backs itself.
std::optional<QString> fromStore(SettingKey key)
{
    const AppSettings *s = AppSettings::instance();
    if (!s)
        return std::nullopt;
    switch (key) {
    case SettingKey::Token:
        return s->token();
    case SettingKey::ServerUrl:
        return s->serverUrl();
    case SettingKey::CodingEngine:
        return s->codingEngine();
    case SettingKey::AgentCli:
        return s->agentCli();
    case SettingKey::AgentServerUrl:
        return s->agentServerUrlSet();
    case SettingKey::AgentServerToken:
        return s->agentServerToken();
    case SettingKey::AgentServerModel:
        return s->agentServerModel();
    case SettingKey::DockerPath:
        return s->dockerPath();
    case SettingKey::PythonPath:
        return s->pythonPath();
    case SettingKey::MockupApiBase:
        return s->mockupApiBaseSet();
    case SettingKey::MockupApiModel:
        return s->mockupApiModel();
    // Keys without a getter of their own are read by the general one.
    default:
        return s->text(key);
    }
}

} // namespace

void AgentSettings::setReader(Reader r)
{
    // The reset puts back an empty reader, which makes value() go to the store again.
    TestResets::add(QStringLiteral("AgentSettings"), [] { reader() = {}; });
    reader() = std::move(r);
}

bool AgentSettings::loaded()
{
    // One key stands for the whole store: an empty address still counts as loaded, only a missing
    // value does not.
    return value(SettingKey::ServerUrl).has_value();
}

std::optional<QString> AgentSettings::value(SettingKey key)
{
    if (!reader())
        return fromStore(key);
    return reader()(QString::fromLatin1(SettingsCatalogue::row(key).key));
}

QString AgentSettings::text(SettingKey key)
{
    return value(key).value_or(QString());
}
