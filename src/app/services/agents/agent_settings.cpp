#include "services/agents/agent_settings.h"

namespace {
AgentSettings::Reader &reader()
{
    static AgentSettings::Reader r;
    return r;
}
} // namespace

void AgentSettings::setReader(Reader r) { reader() = std::move(r); }

bool AgentSettings::loaded()
{
    return reader() && reader()(QStringLiteral("server_url")).has_value();
}

std::optional<QString> AgentSettings::value(const QString &key)
{
    if (!reader())
        return std::nullopt;
    return reader()(key);
}

QString AgentSettings::text(const QString &key)
{
    return value(key).value_or(QString());
}
