/*
 * Serves a batch of design variants to the browser over a local HTTP server. handle() lets the
 * gate judge each request, then serve() runs as a detached coroutine and picks the answer by path.
 * Notes go through NolvaApi, and variant files come from the folder the copy source gives. Ids are
 * checked against the batch before either is used. The HTTP object exists only while listening,
 * and the event stream clients sit in a list that notesChanged() writes to.
 */
#include "services/design_server/design_server.h"

#include "core/async.h"
#include "core/test_resets.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_designs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Carries a message for the page: serve() catches it and answers 500 with its text. The UTF-8
// bytes are stored so that the pointer from what() stays valid.
class DesignFailure : public std::exception
{
public:
    explicit DesignFailure(QString text) : _text(std::move(text)), _bytes(_text.toUtf8()) {}
    const char *what() const noexcept override { return _bytes.constData(); }

private:
    QString _text;
    QByteArray _bytes;
};

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

HttpAnswer failure(const QString &text)
{
    return HttpAnswer::json(500, compact({{QStringLiteral("error"), text}}));
}

// The bytes of a regular file, opened without following a final link; none
// when it is anything else or cannot be read.
std::optional<QByteArray> regularFileBytes(const QString &path)
{
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer, before the type is known.
    // O_NOFOLLOW makes a final link fail, and O_CLOEXEC keeps the descriptor out of started
    // programs.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info
    {};
    // Asks about the open descriptor, not the path, so the file checked is the file read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QFile file;
    // On success the QFile owns the descriptor and closes it; on failure it is still ours to
    // close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    return file.readAll();
}

} // namespace

QByteArray designContentType(const QString &fileName)
{
    static const QHash<QString, QByteArray> types{
        {QStringLiteral(".html"), "text/html; charset=utf-8"},
        {QStringLiteral(".htm"), "text/html; charset=utf-8"},
        {QStringLiteral(".css"), "text/css; charset=utf-8"},
        {QStringLiteral(".js"), "text/javascript; charset=utf-8"},
        {QStringLiteral(".mjs"), "text/javascript; charset=utf-8"},
        {QStringLiteral(".json"), "application/json"},
        {QStringLiteral(".svg"), "image/svg+xml"},
        {QStringLiteral(".png"), "image/png"},
        {QStringLiteral(".jpg"), "image/jpeg"},
        {QStringLiteral(".jpeg"), "image/jpeg"},
        {QStringLiteral(".webp"), "image/webp"},
        {QStringLiteral(".gif"), "image/gif"},
        {QStringLiteral(".avif"), "image/avif"},
        {QStringLiteral(".woff"), "font/woff"},
        {QStringLiteral(".woff2"), "font/woff2"},
        {QStringLiteral(".ttf"), "font/ttf"},
        {QStringLiteral(".otf"), "font/otf"},
    };
    // Only the last extension counts: "Logo.PNG" gives ".png" and so image/png, while "a.tar.gz"
    // gives ".gz", which is not listed.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return "application/octet-stream";
    return types.value(fileName.mid(dot).toLower(), "application/octet-stream");
}

DesignServer *DesignServer::instance()
{
    // Made on the first call and kept for the whole run; the test reset is registered along with
    // it.
    static DesignServer *server = [] {
        auto *made = new DesignServer;
        TestResets::add(QStringLiteral("DesignServer"), [] { DesignServer::resetForTests(); });
        return made;
    }();
    return server;
}

void DesignServer::resetForTests()
{
    DesignServer *server = instance();
    // Comes before disconnect(), so receivers still hear the changed() that closing emits.
    server->close();
    server->_copySource = nullptr;
    server->_projectId.clear();
    server->_title.clear();
    server->_current.clear();
    server->_variants.clear();
    server->disconnect();
}

DesignServer::DesignServer()
{
    // A variant's files load in sandboxed frames, which send no cookies.
    _gate.setOpenPaths({"/", "/index.html"}, {"/v/"});
}

// A call while listening only swaps the batch: the port stays and the gate is not renewed. The
// batch is stored before listening starts, so changed() is emitted even when the port cannot be
// opened.
QString DesignServer::open(QString projectId, QString current, QString title, QList<QJsonObject> variants)
{
    _projectId = std::move(projectId);
    _current = std::move(current);
    _title = std::move(title);
    _variants = std::move(variants);
    if (!_http) {
        _gate.renew();
        auto http = std::make_unique<ViewerHttp>(
            [this](const HttpRequest &request, HttpExchange *exchange) { handle(request, exchange); });
        // Kept in a local until it listens. A failed start thus leaves _http null, and the next
        // open() tries again.
        if (!http->listen()) {
            Q_EMIT changed();
            throw DesignFailure(QStringLiteral("Не удалось открыть порт на 127.0.0.1 для просмотра дизайна"));
        }
        _http = std::move(http);
        _gate.setPort(_http->port());
    }
    Q_EMIT changed();
    return entry();
}

QString DesignServer::entry()
{
    return _http ? _gate.entry(_http->port()) : QString();
}

QString DesignServer::url() const
{
    return _http ? _gate.url(_http->port()) : QString();
}

// Zero while not listening; handle() passes this value to the gate's check.
quint16 DesignServer::port() const
{
    return _http ? _http->port() : 0;
}

void DesignServer::notesChanged()
{
    // Works on a copy, because a failing write may emit gone(), whose handler removes entries from
    // _clients. The blank line after the data ends one event for the browser.
    const QList<QPointer<HttpExchange>> clients = _clients;
    for (const QPointer<HttpExchange> &client : clients)
        if (!client || !client->write("data: {}\n\n"))
            _clients.removeAll(client);
}

void DesignServer::close()
{
    // The list is emptied first, so gone() handlers run by abort() do not change the list being
    // walked.
    const QList<QPointer<HttpExchange>> clients = std::exchange(_clients, {});
    for (const QPointer<HttpExchange> &client : clients)
        if (client)
            client->abort();
    // Closing a server that is not listening emits nothing.
    if (_http) {
        _http.reset();
        _gate.setPort(0);
        Q_EMIT changed();
    }
}

// Cuts each design down to what the page needs. "chosen" becomes true only for the status
// "chosen". A missing id, variant or version is left out, since Qt drops undefined values, and
// missing problems give an empty array.
QJsonObject DesignServer::state() const
{
    QJsonArray variants;
    for (const QJsonObject &design : _variants) {
        variants.append(QJsonObject{
            {QStringLiteral("id"), design.value(QLatin1String("id"))},
            {QStringLiteral("variant"), design.value(QLatin1String("variant"))},
            {QStringLiteral("version"), design.value(QLatin1String("version"))},
            {QStringLiteral("chosen"), design.value(QLatin1String("status")).toString() == QLatin1String("chosen")},
            {QStringLiteral("problems"),
             design.value(QLatin1String("summary")).toObject().value(QLatin1String("problems")).toArray()},
        });
    }
    return {{QStringLiteral("title"), _title},
            {QStringLiteral("current"), _current},
            {QStringLiteral("variants"), variants}};
}

void DesignServer::requireKnown(const QString &id) const
{
    // An empty id is refused outright: a design without an id also reads as "" and would match it.
    for (const QJsonObject &design : _variants)
        if (!id.isEmpty() && design.value(QLatin1String("id")).toString() == id)
            return;
    throw DesignFailure(
        QStringLiteral("Этот вариант не из открытого макета (чужой макет): откройте его заново из вкладки «Дизайн»"));
}

void DesignServer::handle(const HttpRequest &request, HttpExchange *exchange)
{
    const ViewerGate::Pass pass = _gate.check(request, port());
    // Status 0 means the request may pass. Otherwise the gate's own answer is sent, or an empty
    // one with its status; a missing session gets JSON that the page can show.
    if (pass.status != 0) {
        exchange->respond(pass.noSession ? HttpAnswer::json(
                              pass.status, compact({{QStringLiteral("error"), ViewerGate::noSessionText()}}))
                                         : pass.answer.value_or(HttpAnswer::empty(pass.status)));
        return;
    }
    detach(serve(request, exchange, pass.path), exchange, QStringLiteral("design viewer request"));
}

// The request and path are taken by value, so they live in the coroutine's frame across its waits.
// The exchange is only a pointer, which is why waits go through the guard.
QCoro::Task<void> DesignServer::serve(HttpRequest request, HttpExchange *exchange, QByteArray path)
{
    const CoGuard alive(exchange);
    try {
        if (path == "/" || path == "/index.html") {
            exchange->respond(
                HttpAnswer{200, "text/html; charset=utf-8", viewerAsset(QStringLiteral("design.html")), {}});
        } else if (path == "/events") {
            // The stream stays open after this branch returns. The line starting with a colon is a
            // comment that browsers ignore, and a client joins the list only if that first write
            // worked.
            exchange->openStream();
            if (exchange->write(": ok\n\n")) {
                _clients.append(exchange);
                // Removes the client as soon as its connection ends, so clientCount() does not
                // count it any longer.
                connect(exchange, &HttpExchange::gone, this, [this, exchange] { _clients.removeAll(exchange); });
            }
        } else if (path == "/api/state") {
            exchange->respond(HttpAnswer::json(200, compact(state())));
        } else if (path == "/api/notes" && request.method == "GET") {
            const QString id = request.query().queryItemValue(QStringLiteral("design"), QUrl::FullyDecoded);
            // Before the API call, so an id outside the batch never reaches it; the POST branch
            // keeps the same order.
            requireKnown(id);
            auto fetch = NolvaApi::design(_projectId, id);
            const QJsonObject design = co_await alive(fetch);
            exchange->respond(HttpAnswer::json(
                200, compact({{QStringLiteral("items"), design.value(QLatin1String("pins")).toArray()}})));
        } else if (path == "/api/notes" && request.method == "POST") {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
            if (error.error != QJsonParseError::NoError || !doc.isObject()) {
                exchange->respond(HttpAnswer::json(
                    400, compact({{QStringLiteral("error"), QStringLiteral("Тело запроса — не объект JSON")}})));
                co_return;
            }
            const QJsonObject body = doc.object();
            const QString id = body.value(QLatin1String("design_id")).toString();
            requireKnown(id);
            // A missing or non-string field becomes an empty string and is passed on as such.
            const auto text = [&body](const char *key) { return body.value(QLatin1String(key)).toString(); };
            auto call = NolvaApi::addDesignPin(_projectId, id, text("screen"), text("target"), text("text"));
            const QJsonObject answer = co_await alive(call);
            exchange->respond(HttpAnswer::json(200, compact(answer)));
        } else if (path.startsWith("/v/")) {
            // Splits "/v/<id>/css/a.css" into the id and "css/a.css". "/v/<id>/" matches with an
            // empty rest, while "/v/<id>" without the slash gets 404. The dot also matches line
            // breaks.
            static const QRegularExpression pattern(QStringLiteral("^/v/([0-9a-f-]{36})/(.*)$"),
                                                    QRegularExpression::DotMatchesEverythingOption);
            const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(path));
            if (!match.hasMatch()) {
                exchange->respond(HttpAnswer::empty(404));
                co_return;
            }
            // Latin-1 maps each byte to one character and back, so the percent decoding sees the
            // bytes as they were sent.
            auto file = variantFile(match.captured(1), match.captured(2).toLatin1());
            const HttpAnswer answer = co_await alive(file);
            exchange->respond(answer);
        } else {
            exchange->respond(HttpAnswer::empty(404));
        }
    } catch (const ContextGone &) {
        // The exchange is gone, so there is nothing left to answer; this must stay ahead of the
        // general catch.
        throw;
    } catch (...) {
        const QString text = errorText(std::current_exception());
        if (alive)
            exchange->respond(failure(text));
    }
}

QCoro::Task<HttpAnswer> DesignServer::variantFile(QString id, QByteArray rest)
{
    const CoGuard guard(this);
    // serve() does not check ids on this path, so it happens here, before the copy source is asked
    // for a folder.
    requireKnown(id);
    // Decoding comes before the path checks: "%2e%2e/a" becomes "../a" and is then refused. An
    // empty rest means the start page.
    const std::optional<QString> decoded = percentDecoded(rest.isEmpty() ? QByteArray("index.html") : rest);
    if (!decoded)
        throw DesignFailure(QStringLiteral("Неверная кодировка адреса файла"));
    const QString relative = *decoded;
    if (relative.startsWith(QLatin1Char('/')) || relative.contains(QChar(u'\0')))
        co_return HttpAnswer::empty(404);
    const QStringList segments = relative.split(QLatin1Char('/'));
    // Compares whole segments: "a/../b" is refused, while a name such as "a..b" passes.
    for (const QString &segment : segments)
        if (segment == QLatin1String(".."))
            co_return HttpAnswer::empty(404);
    if (!_copySource)
        throw DesignFailure(QStringLiteral("Локальная копия макета недоступна"));
    auto copy = _copySource(_projectId, id);
    const QString folder = co_await guard(copy);
    // Both paths are resolved, since the copy's folder may itself be reached through a link. A
    // path that does not exist resolves to an empty string and gets 404.
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString target = QFileInfo(folder + QLatin1Char('/') + segments.join(QLatin1Char('/'))).canonicalFilePath();
    // The file must resolve inside the copy: a link may point within it, never out.
    if (root.isEmpty() || target.isEmpty() || !target.startsWith(root + QLatin1Char('/')))
        co_return HttpAnswer::empty(404);
    // The target is already resolved, so a link within the copy still works. A link put in its
    // place since then fails to open.
    const std::optional<QByteArray> bytes = regularFileBytes(target);
    if (!bytes)
        co_return HttpAnswer::empty(404);
    // The type follows the requested name, not the link's target. A sandboxed frame without an
    // origin of its own loads fonts and module scripts only when the answer allows any origin.
    HttpAnswer answer{200,
                      designContentType(segments.last()),
                      *bytes,
                      {{"Content-Security-Policy", sandboxPolicy()}, {"Access-Control-Allow-Origin", "*"}}};
    // Only the start page at the top of the copy gets the bridge. An empty rest was replaced by
    // this name above, so "/v/<id>/" gets it too.
    if (relative == QLatin1String("index.html")) {
        const QString bridge = QString::fromUtf8(viewerAsset(QStringLiteral("design_bridge.js")));
        answer.body = injectDesignBridge(QString::fromUtf8(*bytes), bridge).toUtf8();
    }
    co_return answer;
}
