#pragma once
// A smart-HTTP git host for tests: a loopback HTTP/1.1 server (127.0.0.1 or
// another loopback address such as 127.0.0.2) that hands every request to
// `git http-backend` over bare repositories in a temporary folder. It asks
// for Basic authentication and takes only the current token; the token can
// be replaced or expired; it can refuse everything with 401 or 403, redirect
// every request to another host, or accept requests and never answer. Each
// request is recorded with the address it arrived at, its Host header and
// its Authorization.
#include "core/child_process.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class QTcpSocket;

class GitHttpStandIn : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QString address; // the local address the request arrived at
        QByteArray host; // the Host header
        QByteArray method;
        QString path;
        QString query;
        QByteArray authorization; // raw header, empty when none
        QString user;             // decoded Basic user
        QString password;         // decoded Basic password
        int status = 0;           // the answer's status (0: none sent)
    };

    explicit GitHttpStandIn(QObject *parent = nullptr);
    ~GitHttpStandIn() override;

    // Listens on `address`, a free port.
    bool start(const QHostAddress &address = QHostAddress(QStringLiteral("127.0.0.1")));
    QUrl url() const;                           // "http://<address>:<port>"
    QString repoUrl(const QString &name) const; // url() + "/git/" + name + ".git"
    QString root() const { return _root.path(); }
    QString barePath(const QString &name) const;
    // A bare repository "<name>.git" with the given initial branch.
    QString createRepo(const QString &name, const QString &initialBranch = QStringLiteral("main"));

    // Only this user (any user when empty) with this token gets through.
    void setCredentials(const QString &user, const QString &token);
    QString token() const { return _token; }
    // The current token stops working until new credentials are set.
    void expireToken();
    void setAuthRequired(bool required) { _authRequired = required; }
    // Every request answered with this status (401 or 403); 0 back to normal.
    void refuseWith(int status) { _refuseWith = status; }
    // Every request answered with a redirect to the same path on `base`.
    void redirectTo(const QUrl &base) { _redirect = base; }
    // Requests are read and never answered.
    void setSilent(bool silent) { _silent = silent; }

    QList<Request> requests() const { return _requests; }
    void clearRequests() { _requests.clear(); }
    // Requests that carried this text in their Authorization (decoded too).
    int requestsCarrying(const QString &secret) const;

Q_SIGNALS:
    void requestSeen();

private:
    struct Connection;
    void onNewConnection();
    void onReadable(QTcpSocket *socket);
    void handle(QTcpSocket *socket, Request request, QHash<QByteArray, QByteArray> headers, QByteArray body);
    static QCoro::Task<void> serve(QPointer<GitHttpStandIn> self, QPointer<QTcpSocket> target, int index,
                                   ProcessSpec spec);
    void answer(QTcpSocket *socket, int index, int status, const QList<std::pair<QByteArray, QByteArray>> &headers,
                const QByteArray &body);

    QTcpServer _server;
    QHostAddress _address;
    QTemporaryDir _root;
    QString _user;
    QString _token;
    bool _authRequired = true;
    int _refuseWith = 0;
    QUrl _redirect;
    bool _silent = false;
    QList<Request> _requests;
    QHash<QTcpSocket *, std::shared_ptr<Connection>> _connections;
};
