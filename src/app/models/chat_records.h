#pragma once
// Records of a project's team chat as the service gives them.
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

struct ChatMessage
{
    QString id;
    QString authorId;
    QString author; // display name
    bool isAgent = false;
    QString body;
    QString fileName;    // attachment, empty when none
    QString questionId;  // the question the message belongs to, empty when none
    QDateTime createdAt; // invalid when unreadable

    static ChatMessage fromJson(const QJsonObject &json);
    static QList<ChatMessage> listFromJson(const QList<QJsonObject> &items);
    // The signed-in user's own message: never one of the platform's agent.
    bool isOwn(const QString &userId) const;
    bool operator==(const ChatMessage &) const = default;
};
Q_DECLARE_METATYPE(ChatMessage)

struct ChatChannel
{
    QString id;
    QString kind;  // "group" or "dm"
    QString title; // of a group
    QStringList memberIds;

    static ChatChannel fromJson(const QJsonObject &json);
    static QList<ChatChannel> listFromJson(const QList<QJsonObject> &items);
    bool isGroup() const { return kind == QLatin1String("group"); }
    bool isDirect() const { return kind == QLatin1String("dm"); }
    bool operator==(const ChatChannel &) const = default;
};

struct ChatMember
{
    QString id;
    QString fullName;
    QString email;
    QString func; // "client", "ba", "developer", "admin", "assistant", "finance"

    static ChatMember fromJson(const QJsonObject &json);
    static QList<ChatMember> listFromJson(const QList<QJsonObject> &items);
    // The trimmed full name, or the e-mail when that is empty.
    QString name() const;
    // "бизнес-аналитик", "разработчик", ...; empty for other functions.
    static QString functionLabel(const QString &func);
    bool operator==(const ChatMember &) const = default;
};
Q_DECLARE_METATYPE(ChatMember)

// A slash command of the platform agent's channel.
struct ChatCommand
{
    QString command; // as typed, e.g. "/deploy"
    QString args;    // argument synopsis, may be empty
    QString description;
    QStringList aliases;

    static ChatCommand fromJson(const QJsonObject &json);
    static QList<ChatCommand> listFromJson(const QList<QJsonObject> &items);
    // What picking it puts into the input: the command, and one space when it takes arguments.
    QString pickText() const;
    bool operator==(const ChatCommand &) const = default;
};
