#pragma once
// Headers that other parts of the program add to every service request.
// The request path only asks; the owners register their providers at start-up:
// the AI routing registers the routing headers ("X-Nolva-AI", "X-Nolva-AI-Local",
// "X-Nolva-Device"), usage telemetry the client headers ("X-Nolva-Client",
// "X-Nolva-Session"). With no provider registered no such header is sent.
#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <utility>

using ApiHeaderList = QList<std::pair<QByteArray, QByteArray>>;

class ApiRoutingHook
{
public:
    using Provider = std::function<ApiHeaderList(const QString &deviceId)>;
    static void setProvider(Provider provider);
    static void clearProvider();
    // The routing headers for this computer's device id; never throws.
    static ApiHeaderList headers(const QString &deviceId);
};

class ApiClientHeaders
{
public:
    using Provider = std::function<ApiHeaderList()>;
    static void setProvider(Provider provider);
    static void clearProvider();
    // The client identification headers; also sent on the web socket.
    static ApiHeaderList headers();
};
