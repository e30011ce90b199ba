/*
 * Keeps two independent providers in function-local statics, which exist from their first use, so
 * registration does not depend on the order of static initialisation. Setting a provider replaces
 * the former one, and a throwing provider costs the request its extra headers but does not stop
 * it.
 */
#include "services/api/api_routing_hook.h"

#include <QDebug>

namespace {
ApiRoutingHook::Provider &routingProvider()
{
    static ApiRoutingHook::Provider provider;
    return provider;
}

ApiClientHeaders::Provider &clientProvider()
{
    static ApiClientHeaders::Provider provider;
    return provider;
}
} // namespace

void ApiRoutingHook::setProvider(Provider provider)
{
    routingProvider() = std::move(provider);
}
void ApiRoutingHook::clearProvider()
{
    routingProvider() = {};
}

ApiHeaderList ApiRoutingHook::headers(const QString &deviceId)
{
    // Calling an empty std::function would throw and log a warning, so a missing provider is
    // handled first.
    if (!routingProvider())
        return {};
    try {
        return routingProvider()(deviceId);
    } catch (...) {
        qWarning() << "AI routing headers failed; request sent without them";
        return {};
    }
}

void ApiClientHeaders::setProvider(Provider provider)
{
    clientProvider() = std::move(provider);
}
void ApiClientHeaders::clearProvider()
{
    clientProvider() = {};
}

ApiHeaderList ApiClientHeaders::headers()
{
    if (!clientProvider())
        return {};
    try {
        return clientProvider()();
    } catch (...) {
        qWarning() << "client headers failed; request sent without them";
        return {};
    }
}
