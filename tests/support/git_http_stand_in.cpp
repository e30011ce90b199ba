/*
 * Reads HTTP requests from loopback sockets and answers them from its own switches or through `git
 * http-backend` run as a CGI program. onReadable() gathers bytes until takeRequest() finds a full
 * request, handle() records it and picks the answer, and serve() turns the backend's output into a
 * call of answer(). The index of a request in _requests travels along this path, so that the
 * status can be filled in at the end. Each connection carries one request and is then closed.
 * start() has to succeed before url() and repoUrl() give a usable address.
 */
#include "support/git_http_stand_in.h"

#include "core/async.h"
#include "support/git_fixture.h"
#include <QDir>

#include <QPointer>
#include <QTcpSocket>

// State of one socket between reads: the bytes not yet consumed, whether its one request was
// taken, and whether the interim "100 Continue" went out.
struct GitHttpStandIn::Connection
{
    QByteArray buffer;
    bool handled = false;
    bool continued = false;
};

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

// A complete request in `buffer`: headers, and the body by length or in
// chunks. False while more bytes are needed.
bool takeRequest(QByteArray &buffer, QByteArray *head, QByteArray *body)
{
    // Nothing is removed from the buffer until the request is complete, so after a false return
    // the next call simply parses again from the start.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QByteArray headers = buffer.left(end);
    // Header names are case-insensitive. The lower-cased copy is only for searching; the caller
    // gets the headers as they were sent.
    const QByteArray lower = headers.toLower();
    qsizetype pos = end + 4;
    QByteArray content;
    if (lower.contains("\r\ntransfer-encoding: chunked")) {
        // Each chunk is a size line, the data and a line end. For "5\r\nhello\r\n0\r\n\r\n" the
        // first round moves pos to 3, takes "hello" and goes on to 10; the zero size then ends the
        // loop with pos at 15, the full length.
        for (;;) {
            const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
            if (lineEnd < 0)
                return false;
            bool ok = false;
            // The size is hexadecimal, so "1a" means 26 bytes, and anything after a semicolon is a
            // chunk extension that is dropped.
            const qint64 size = buffer.mid(pos, lineEnd - pos).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok)
                return false;
            pos = lineEnd + 2;
            if (size == 0) {
                const qsizetype trailerEnd = buffer.indexOf("\r\n", pos);
                if (trailerEnd < 0)
                    return false;
                pos = trailerEnd + 2;
                break;
            }
            // The 2 is for the line end after the data, which must have arrived as well before pos
            // may step over it.
            if (buffer.size() < pos + size + 2)
                return false;
            content += buffer.mid(pos, size);
            pos += size + 2;
        }
    } else {
        // Without a Content-Length the body is empty, so a plain GET is complete at the blank
        // line.
        qint64 length = 0;
        for (const QByteArray &line : headers.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (buffer.size() < pos + length)
            return false;
        content = buffer.mid(pos, length);
        pos += length;
    }
    *head = headers;
    *body = content;
    buffer.remove(0, pos);
    return true;
}

} // namespace

GitHttpStandIn::GitHttpStandIn(QObject *parent) : QObject(parent)
{
    connect(&_server, &QTcpServer::newConnection, this, &GitHttpStandIn::onNewConnection);
}

GitHttpStandIn::~GitHttpStandIn()
{
    _server.close();
    // The sockets are disconnected from this object first, because abort() can emit
    // disconnected(), whose handler would remove entries from _connections during the loop.
    for (auto it = _connections.begin(); it != _connections.end(); ++it) {
        it.key()->disconnect(this);
        it.key()->abort();
        it.key()->deleteLater();
    }
    _connections.clear();
}

bool GitHttpStandIn::start(const QHostAddress &address)
{
    _address = address;
    // Port 0 lets the system choose a free port, which url() then reads from the server.
    return _server.listen(address, 0);
}

QUrl GitHttpStandIn::url() const
{
    return QUrl(QStringLiteral("http://%1:%2").arg(_address.toString(), QString::number(_server.serverPort())));
}

QString GitHttpStandIn::repoUrl(const QString &name) const
{
    return url().toString() + QStringLiteral("/git/") + name + QStringLiteral(".git");
}

QString GitHttpStandIn::barePath(const QString &name) const
{
    return _root.path() + QLatin1Char('/') + name + QStringLiteral(".git");
}

QString GitHttpStandIn::createRepo(const QString &name, const QString &initialBranch)
{
    const QString path = barePath(name);
    // The repository does not exist yet, so git runs without a folder and gets the full path as an
    // argument.
    git_fixture::must({},
                      {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"), QStringLiteral("-b"),
                       initialBranch, path});
    // By default http-backend accepts pushes only from authenticated users. This setting allows
    // them with authentication switched off too.
    git_fixture::must(path, {QStringLiteral("config"), QStringLiteral("http.receivepack"), QStringLiteral("true")});
    return path;
}

void GitHttpStandIn::setCredentials(const QString &user, const QString &token)
{
    _user = user;
    _token = token;
}

// handle() never accepts an empty token, so while authentication is required every request that
// gets as far as that check is answered with 401.
void GitHttpStandIn::expireToken()
{
    _token.clear();
}

// Counts a request once, however many of its fields hold the text. The path and query are searched
// too, which shows a secret that ended up in the URL.
int GitHttpStandIn::requestsCarrying(const QString &secret) const
{
    int count = 0;
    for (const Request &request : _requests) {
        // Every string contains the empty one, so without this an empty secret would match all
        // requests.
        if (secret.isEmpty())
            continue;
        if (request.authorization.contains(secret.toUtf8()) || request.password.contains(secret)
            || request.user.contains(secret) || request.path.contains(secret) || request.query.contains(secret))
            ++count;
    }
    return count;
}

void GitHttpStandIn::onNewConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket *socket = _server.nextPendingConnection()) {
        _connections.insert(socket, std::make_shared<Connection>());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (_connections.remove(socket))
                socket->deleteLater();
        });
    }
}

void GitHttpStandIn::onReadable(QTcpSocket *socket)
{
    auto connection = _connections.value(socket);
    if (!connection)
        return;
    // A request may arrive in any number of pieces, so the bytes are collected over several calls.
    // Whatever follows the handled request is read and ignored.
    connection->buffer += socket->readAll();
    if (connection->handled)
        return;
    // A client that sends "Expect: 100-continue" may hold its body back until this interim answer
    // comes. The flag is needed because the same headers are still in the buffer at the next read.
    if (!connection->continued) {
        const qsizetype end = connection->buffer.indexOf("\r\n\r\n");
        if (end >= 0 && connection->buffer.left(end).toLower().contains("\r\nexpect: 100-continue")) {
            socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            connection->continued = true;
        }
    }
    QByteArray head;
    QByteArray body;
    if (!takeRequest(connection->buffer, &head, &body))
        return;
    connection->handled = true;
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    Request request;
    request.address = socket->localAddress().toString();
    request.method = first.value(0);
    const QByteArray target = first.value(1);
    // "/git/a.git/info/refs?service=git-upload-pack" is split into the path before the question
    // mark and the query "service=git-upload-pack".
    const qsizetype question = target.indexOf('?');
    request.path = QString::fromUtf8(question < 0 ? target : target.left(question));
    request.query = question < 0 ? QString() : QString::fromUtf8(target.mid(question + 1));
    QHash<QByteArray, QByteArray> headers;
    for (int i = 1; i < lines.size(); ++i) {
        // Trimming also removes the carriage return left by splitting at "\n". Names are stored in
        // lower case for the lookups below, and a repeated header keeps its last value.
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    request.host = headers.value("host");
    request.authorization = headers.value("authorization");
    if (request.authorization.toLower().startsWith("basic ")) {
        const QByteArray decoded = QByteArray::fromBase64(request.authorization.mid(6).trimmed());
        // Only the first colon separates the two parts, so a password may itself contain colons.
        const qsizetype colon = decoded.indexOf(':');
        request.user = QString::fromUtf8(decoded.left(colon));
        request.password = QString::fromUtf8(colon < 0 ? QByteArray() : decoded.mid(colon + 1));
    }
    handle(socket, request, headers, body);
}

void GitHttpStandIn::handle(QTcpSocket *socket, Request request, QHash<QByteArray, QByteArray> headers, QByteArray body)
{
    _requests << request;
    const int index = int(_requests.size()) - 1;
    // A directly connected slot runs to its end here, before the switches below are read, so it
    // can still change how this very request is answered.
    Q_EMIT requestSeen();
    if (_silent)
        return;
    // The order of the checks matters: a redirect wins over a refusal, and both apply whatever
    // credentials the request carries.
    if (_redirect.isValid()) {
        QByteArray location = _redirect.toString().toUtf8() + request.path.toUtf8();
        if (!request.query.isEmpty())
            location += '?' + request.query.toUtf8();
        answer(socket, index, 302, {{"Location", location}}, {});
        return;
    }
    if (_refuseWith != 0) {
        answer(socket, index, _refuseWith, {{"WWW-Authenticate", "Basic realm=\"git\""}}, "refused\n");
        return;
    }
    // Worked out even when authentication is not required, because REMOTE_USER below depends on
    // it. An empty _user accepts any user name.
    const bool authed = !_token.isEmpty() && request.password == _token && (_user.isEmpty() || request.user == _user);
    if (_authRequired && !authed) {
        // Git usually asks first without credentials and repeats the request after this challenge,
        // so one git command can leave a 401 entry ahead of the successful one.
        answer(socket, index, 401, {{"WWW-Authenticate", "Basic realm=\"git\""}}, "authentication required\n");
        return;
    }
    if (!request.path.startsWith(QLatin1String("/git/"))) {
        answer(socket, index, 404, {}, "not found\n");
        return;
    }
    QProcessEnvironment env = ChildProcess::ownEnvironment();
    // Inherited values of these could direct the backend to another repository or configuration
    // than the one requested.
    for (const char *name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CONFIG_PARAMETERS"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("GIT_PROJECT_ROOT"), _root.path());
    // Without this the backend serves only repositories that hold a git-daemon-export-ok file.
    env.insert(QStringLiteral("GIT_HTTP_EXPORT_ALL"), QStringLiteral("1"));
    env.insert(QStringLiteral("REQUEST_METHOD"), QString::fromLatin1(request.method));
    // Drops the 4 characters of "/git": "/git/a.git/info/refs" becomes "/a.git/info/refs", which
    // the backend looks up below GIT_PROJECT_ROOT, where createRepo() puts "a.git".
    env.insert(QStringLiteral("PATH_INFO"), request.path.mid(4));
    env.insert(QStringLiteral("QUERY_STRING"), request.query);
    env.insert(QStringLiteral("CONTENT_TYPE"), QString::fromLatin1(headers.value("content-type")));
    // Taken from the decoded body, since a chunked request has no length header to pass on.
    env.insert(QStringLiteral("CONTENT_LENGTH"), QString::number(body.size()));
    env.insert(QStringLiteral("REMOTE_ADDR"), socket->peerAddress().toString());
    env.insert(QStringLiteral("SERVER_PROTOCOL"), QStringLiteral("HTTP/1.1"));
    if (authed)
        env.insert(QStringLiteral("REMOTE_USER"), request.user.isEmpty() ? QStringLiteral("git") : request.user);
    // Git may compress a request body, and the backend unpacks it only when told of the encoding.
    if (headers.contains("content-encoding"))
        env.insert(QStringLiteral("HTTP_CONTENT_ENCODING"), QString::fromLatin1(headers.value("content-encoding")));
    // Carries the client's wish for a newer wire protocol version.
    if (headers.contains("git-protocol"))
        env.insert(QStringLiteral("GIT_PROTOCOL"), QString::fromLatin1(headers.value("git-protocol")));
    ProcessSpec spec;
    spec.program = QStringLiteral("git");
    spec.arguments = {QStringLiteral("http-backend")};
    spec.environment = env;
    spec.timeout = std::chrono::minutes(5);
    spec.input = body;
    detach(serve(QPointer<GitHttpStandIn>(this), QPointer<QTcpSocket>(socket), index, std::move(spec)), this,
           QStringLiteral("git http-backend"));
}

QCoro::Task<void> GitHttpStandIn::serve(QPointer<GitHttpStandIn> self, QPointer<QTcpSocket> target, int index,
                                        ProcessSpec spec)
{
    auto running = ChildProcess::run(std::move(spec));
    const ProcessOutcome outcome = co_await std::move(running);
    if (!self || !target)
        co_return;
    const QByteArray &output = outcome.standardOutput;
    qsizetype split = output.indexOf("\r\n\r\n");
    qsizetype skip = 4;
    // The header block may end in either style of blank line. The earlier one counts, because the
    // binary body behind it can contain the other sequence by chance.
    const qsizetype lf = output.indexOf("\n\n");
    if (split < 0 || (lf >= 0 && lf < split)) {
        split = lf;
        skip = 2;
    }
    // CGI output has no status line. The answer is 200 unless a Status header says otherwise:
    // "Status: 403 Forbidden" gives 403 and is not passed on as a header.
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> out;
    QByteArray content;
    if (split < 0) {
        // No header block at all, for instance because the backend could not start.
        status = 500;
    } else {
        for (const QByteArray &raw : output.left(split).split('\n')) {
            const QByteArray line = raw.trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name.toLower() == "status")
                status = value.split(' ').value(0).toInt();
            else
                out << std::pair{name, value};
        }
        content = output.mid(split + skip);
    }
    self->answer(target, index, status, out, content);
}

void GitHttpStandIn::answer(QTcpSocket *socket, int index, int status,
                            const QList<std::pair<QByteArray, QByteArray>> &headers, const QByteArray &body)
{
    // The list may have been cleared while the backend ran, so the index is checked first.
    if (index >= 0 && index < _requests.size())
        _requests[index].status = status;
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    for (const auto &[name, value] : headers)
        response += name + ": " + value + "\r\n";
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    response += body;
    socket->write(response);
    // Closes only after the pending bytes are written. The disconnected handler then forgets the
    // socket and deletes it.
    socket->disconnectFromHost();
}
