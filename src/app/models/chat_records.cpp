/*
 * Builds the chat value types from JSON objects and derives the texts and flags shown for them.
 * Each fromJson reads its fields by key through the record_fields helpers, and the listFromJson
 * functions leave the conversion of a whole list to record_fields::list. The records keep no link
 * to the JSON. A renamed key has to be changed only in the matching fromJson.
 */
#include "models/chat_records.h"

#include "models/json_read.h"
#include "models/record_fields.h"

#include <QHash>
#include <QJsonArray>

ChatMessage ChatMessage::fromJson(const QJsonObject &json)
{
    ChatMessage m;
    m.id = record_fields::text(json, "id");
    m.authorId = record_fields::text(json, "author_id");
    m.author = record_fields::text(json, "author");
    m.isAgent = record_fields::boolean(json, "is_agent");
    m.body = record_fields::text(json, "body");
    m.fileName = record_fields::text(json, "file_name");
    m.questionId = record_fields::text(json, "question_id");
    // Unlike the other fields this one becomes a date and time, so it goes through json_read.
    m.createdAt = json_read::dateTime(json.value(QLatin1String("created_at")));
    return m;
}

QList<ChatMessage> ChatMessage::listFromJson(const QList<QJsonObject> &items)
{
    return record_fields::list<ChatMessage>(items);
}

bool ChatMessage::isOwn(const QString &userId) const
{
    // A message from an agent is never the user's own, even when the author id matches. The test
    // for an empty id matters while no user is known: without it, an empty userId would equal the
    // empty authorId of a message that has no author.
    return !isAgent && !userId.isEmpty() && authorId == userId;
}

ChatChannel ChatChannel::fromJson(const QJsonObject &json)
{
    ChatChannel c;
    c.id = record_fields::text(json, "id");
    c.kind = record_fields::text(json, "kind");
    c.title = record_fields::text(json, "title");
    // Only the ids of the members are kept; other details in the member objects are dropped here.
    for (const QJsonObject &member : record_fields::objects(json, "members"))
        c.memberIds << record_fields::text(member, "id");
    return c;
}

QList<ChatChannel> ChatChannel::listFromJson(const QList<QJsonObject> &items)
{
    return record_fields::list<ChatChannel>(items);
}

ChatMember ChatMember::fromJson(const QJsonObject &json)
{
    ChatMember m;
    m.id = record_fields::text(json, "id");
    m.fullName = record_fields::text(json, "full_name");
    m.email = record_fields::text(json, "email");
    m.func = record_fields::text(json, "func");
    return m;
}

QList<ChatMember> ChatMember::listFromJson(const QList<QJsonObject> &items)
{
    return record_fields::list<ChatMember>(items);
}

QString ChatMember::name() const
{
    // A name made only of spaces counts as missing: "   " gives the e-mail address, which is
    // returned untrimmed. With both empty the result is empty.
    const QString trimmed = fullName.trimmed();
    return trimmed.isEmpty() ? email : trimmed;
}

QString ChatMember::functionLabel(const QString &func)
{
    static const QHash<QString, QString> labels = {
        {"ba", "бизнес-аналитик"},  {"developer", "разработчик"}, {"admin", "администратор"},
        {"assistant", "ассистент"}, {"finance", "финдиректор"},
    };
    // The lookup is exact and case-sensitive: "admin" has a label, while "Admin" or an unknown
    // code gives an empty string.
    return labels.value(func);
}

ChatCommand ChatCommand::fromJson(const QJsonObject &json)
{
    ChatCommand c;
    c.command = record_fields::text(json, "command");
    c.args = record_fields::text(json, "args");
    c.description = record_fields::text(json, "description");
    c.aliases << record_fields::texts(json, "aliases");
    return c;
}

QList<ChatCommand> ChatCommand::listFromJson(const QList<QJsonObject> &items)
{
    return record_fields::list<ChatCommand>(items);
}

QString ChatCommand::pickText() const
{
    // A command that takes arguments gets a trailing space, so that they can follow directly:
    // "find" with non-empty args gives "find ", without them "find". The args text itself is not
    // inserted.
    return args.isEmpty() ? command : command + QLatin1Char(' ');
}
