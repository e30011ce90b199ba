#pragma once
// One OpenAI-compatible model connection (the user's own server or the
// service's model) and one plain chat completion through it.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <exception>
#include <functional>

// An error of model work, with the text form the chats and the AI log show:
// "Exception: …", "Bad state: …" or "FormatException: …".
class ModelError : public std::exception
{
public:
    enum Kind { General, State, Format };
    ModelError(Kind kind, QString message);
    Kind kind() const { return _kind; }
    const QString &message() const { return _message; }
    QString textForm() const;
    const char *what() const noexcept override { return _what.constData(); }

private:
    Kind _kind;
    QString _message;
    QByteArray _what;
};

// The text form of any error caught around model work.
QString errorTextForm(const std::exception &error);

struct RemoteConn
{
    QString base;
    QString key;
    QString model;
    bool platform = false;

    bool ready() const;
    QString label() const;
    QString logName() const;
    // "Агент: … · модель: …", the tune line of the built-in agent.
    QString tuneLine() const;

    static RemoteConn settings();
    static RemoteConn platformConn();
    // The service's model when the routing (AgentEngines::setNolvaRoute)
    // sends this kind of work there.
    static RemoteConn of(const QString &work);
};

// Refuses the service's model when all AI work is set to the user's agent.
void checkRemoteRoute(const RemoteConn &conn);

class RemoteModel
{
public:
    static QUrl chatUri(const QString &base);
    static QCoro::Task<QString> complete(QString user, QString system, std::optional<RemoteConn> conn = std::nullopt);
    static QVariantMap extractJson(const QString &text);
    // Headers of every request to a model server.
    static QList<QPair<QByteArray, QByteArray>> headers(const RemoteConn &conn);
    // Limit of the whole exchange (Clock time), changeable by tests.
    static int timeoutMs;
};
