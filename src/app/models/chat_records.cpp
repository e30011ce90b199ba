#include "models/chat_records.h"

#include "models/json_read.h"

#include <QHash>
#include <QJsonArray>

namespace {
QString textOf(const QJsonObject &json, const char *key)
{
    return json_read::text(json.value(QLatin1String(key)));
}

template<typename Record>
QList<Record> listOf(const QList<QJsonObject> &items)
{
    QList<Record> out;
    out.reserve(items.size());
    for (const QJsonObject &item : items)
        out << Record::fromJson(item);
    return out;
}
} // namespace

ChatMessage ChatMessage::fromJson(const QJsonObject &json)
{
    ChatMessage m;
    m.id = textOf(json, "id");
    m.authorId = textOf(json, "author_id");
    m.author = textOf(json, "author");
    m.isAgent = json_read::boolean(json.value(QLatin1String("is_agent")));
    m.body = textOf(json, "body");
    m.fileName = textOf(json, "file_name");
    m.questionId = textOf(json, "question_id");
    m.createdAt = json_read::dateTime(json.value(QLatin1String("created_at")));
    return m;
}

QList<ChatMessage> ChatMessage::listFromJson(const QList<QJsonObject> &items)
{
    return listOf<ChatMessage>(items);
}

bool ChatMessage::isOwn(const QString &userId) const
{
    return !isAgent && !userId.isEmpty() && authorId == userId;
}

ChatChannel ChatChannel::fromJson(const QJsonObject &json)
{
    ChatChannel c;
    c.id = textOf(json, "id");
    c.kind = textOf(json, "kind");
    c.title = textOf(json, "title");
    for (const QJsonObject &member : json_read::objects(json.value(QLatin1String("members"))))
        c.memberIds << textOf(member, "id");
    return c;
}

QList<ChatChannel> ChatChannel::listFromJson(const QList<QJsonObject> &items)
{
    return listOf<ChatChannel>(items);
}

ChatMember ChatMember::fromJson(const QJsonObject &json)
{
    ChatMember m;
    m.id = textOf(json, "id");
    m.fullName = textOf(json, "full_name");
    m.email = textOf(json, "email");
    m.func = textOf(json, "func");
    return m;
}

QList<ChatMember> ChatMember::listFromJson(const QList<QJsonObject> &items)
{
    return listOf<ChatMember>(items);
}

QString ChatMember::name() const
{
    const QString trimmed = fullName.trimmed();
    return trimmed.isEmpty() ? email : trimmed;
}

QString ChatMember::functionLabel(const QString &func)
{
    static const QHash<QString, QString> labels = {
        {"ba", "бизнес-аналитик"},  {"developer", "разработчик"}, {"admin", "администратор"},
        {"assistant", "ассистент"}, {"finance", "финдиректор"},
    };
    return labels.value(func);
}

ChatCommand ChatCommand::fromJson(const QJsonObject &json)
{
    ChatCommand c;
    c.command = textOf(json, "command");
    c.args = textOf(json, "args");
    c.description = textOf(json, "description");
    for (const QJsonValue &alias : json.value(QLatin1String("aliases")).toArray())
        c.aliases << json_read::text(alias);
    return c;
}

QList<ChatCommand> ChatCommand::listFromJson(const QList<QJsonObject> &items)
{
    return listOf<ChatCommand>(items);
}

QString ChatCommand::pickText() const
{
    return args.isEmpty() ? command : command + QLatin1Char(' ');
}
