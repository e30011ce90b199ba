#include "services/chat/team_chat.h"

#include "core/async.h"
#include "services/api/api_error.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_agents.h"
#include "services/api/nolva_api_projects.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

struct ReadMessages
{
    QList<ChatMessage> messages;
    std::exception_ptr failure;
};

// A message read again unchanged takes the record already held: its
// strings are kept once, and comparing it with the held one compares
// pointers. Matched by id at the same row counted from the start or from
// the end (messages come and go at either end).
void carryOver(QList<ChatMessage> &read, const QList<ChatMessage> &held)
{
    const qsizetype shift = held.size() - read.size();
    for (qsizetype i = 0; i < read.size(); ++i) {
        ChatMessage &m = read[i];
        for (const qsizetype at : {i, i + shift}) {
            if (at >= 0 && at < held.size() && held.at(at).id == m.id) {
                if (held.at(at) == m)
                    m = held.at(at);
                break;
            }
        }
    }
}

// Frees a list on a worker: the records of a long channel are no work for
// the window, nor for the read that made them. The list is given over whole.
template<typename T>
void releaseOnWorker(QList<T> list)
{
    if (list.isEmpty())
        return;
    (void)QtConcurrent::run([](QList<T> dropped) { dropped.clear(); }, std::move(list));
}

// The records of a long answer, made in about `parts` stretches by as many
// workers at once.
QList<ChatMessage> recordsOf(const QList<QJsonObject> &items, int parts)
{
    const qsizetype n = std::max(1, parts);
    const qsizetype stretchSize = std::max<qsizetype>(2048, (items.size() + n - 1) / n);
    if (items.size() <= stretchSize)
        return ChatMessage::listFromJson(items);
    struct Stretch
    {
        qsizetype from = 0;
        QList<ChatMessage> records;
    };
    std::vector<Stretch> stretches;
    for (qsizetype from = 0; from < items.size(); from += stretchSize)
        stretches.push_back(Stretch{from, {}});
    QtConcurrent::blockingMap(stretches, [&items, stretchSize](Stretch &stretch) {
        stretch.records = ChatMessage::listFromJson(items.mid(stretch.from, stretchSize));
    });
    QList<ChatMessage> records;
    records.reserve(items.size());
    for (Stretch &stretch : stretches)
        records.append(std::move(stretch.records));
    return records;
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A long answer that is {"items": [...]} and nothing else, cut between its
// elements into about `parts` stretches, each a JSON list of its own. None
// for any other shape: such an answer is read whole, with its errors.
std::vector<QByteArray> itemStretches(const QByteArray &body, int parts)
{
    const char *at = body.constData();
    const char *const end = at + body.size();
    const auto skip = [&] {
        while (at < end && blank(*at))
            ++at;
    };
    const auto take = [&](QByteArrayView word) {
        skip();
        if (QByteArrayView(at, end - at).startsWith(word)) {
            at += word.size();
            return true;
        }
        return false;
    };
    if (!take("{") || !take("\"items\"") || !take(":") || !take("["))
        return {};
    const qsizetype size = std::max<qsizetype>(1, (end - at) / std::max(1, parts));
    std::vector<QByteArray> stretches;
    const char *from = at;
    int depth = 0;
    bool inText = false;
    for (; at < end; ++at) {
        const char c = *at;
        if (inText) {
            if (c == '\\')
                ++at;
            else if (c == '"')
                inText = false;
        } else if (c == '"') {
            inText = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || (c == ']' && depth > 0)) {
            --depth;
        } else if (depth == 0 && (c == ']' || (c == ',' && at - from >= size))) {
            // No element between two commas, nor after the last one.
            if (std::all_of(from, at, blank) && (c == ',' || !stretches.empty()))
                return {};
            QByteArray text;
            text.reserve(at - from + 2);
            text.append('[').append(QByteArrayView(from, at - from)).append(']');
            stretches.push_back(std::move(text));
            from = at + 1;
            if (c == ']')
                break;
        }
    }
    if (at >= end || depth != 0)
        return {};
    ++at;
    if (!take("}"))
        return {};
    skip();
    return at == end ? stretches : std::vector<QByteArray>();
}

// The messages of an answer. A long one is parsed and made into records in
// about `parts` stretches by as many workers at once.
QList<ChatMessage> messagesOf(const ServiceAnswer &answer, int parts)
{
    constexpr qsizetype kLong = 256 * 1024;
    std::vector<QByteArray> texts;
    if (answer.status >= 200 && answer.status < 300 && answer.body.size() >= kLong)
        texts = itemStretches(answer.body, parts);
    if (!texts.empty()) {
        struct Stretch
        {
            QByteArray text;
            bool read = false;
            QList<ChatMessage> records;
        };
        std::vector<Stretch> stretches;
        for (QByteArray &text : texts)
            stretches.push_back(Stretch{std::move(text), false, {}});
        QtConcurrent::blockingMap(stretches, [](Stretch &stretch) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(stretch.text, &error);
            stretch.read = error.error == QJsonParseError::NoError && doc.isArray();
            if (!stretch.read)
                return;
            const QJsonArray list = doc.array();
            stretch.records.reserve(list.size());
            for (const QJsonValue &item : list)
                if (item.isObject())
                    stretch.records.append(ChatMessage::fromJson(item.toObject()));
        });
        if (std::all_of(stretches.begin(), stretches.end(), [](const Stretch &s) { return s.read; })) {
            QList<ChatMessage> records;
            for (Stretch &stretch : stretches)
                records.append(std::move(stretch.records));
            return records;
        }
    }
    QList<QJsonObject> items = RequestPath::itemsOf(answer, true);
    QList<ChatMessage> records = recordsOf(items, parts);
    releaseOnWorker(std::move(items));
    return records;
}

ReadMessages readMessages(const ServiceAnswer &answer, const QList<ChatMessage> &held)
{
    ReadMessages read;
    try {
        // A channel on screen is read again beside the window the user
        // works in: two workers, so the window keeps a processor on a
        // busy machine. The first read, with nothing shown yet, takes more.
        read.messages = messagesOf(answer, held.isEmpty() ? 8 : 2);
        carryOver(read.messages, held);
    } catch (...) {
        read.failure = std::current_exception();
    }
    return read;
}

} // namespace

QList<TeamChat::BuiltIn> TeamChat::builtInChannels()
{
    return {{QStringLiteral("general"), QStringLiteral("Общий чат")},
            {QStringLiteral("internal"), QStringLiteral("Внутренний")},
            {agentChannel(), QStringLiteral("Агент платформы")}};
}

QString TeamChat::agentChannel()
{
    return QStringLiteral("dev-agent");
}

TeamChat::TeamChat(QString projectId, QString userId, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId)), _userId(std::move(userId)),
      _channel(builtInChannels().first().id), _title(builtInChannels().first().title)
{}

QCoro::Task<void> TeamChat::load()
{
    const CoGuard guard(this);
    const QString channel = _channel;
    // The messages replaced, freed on a worker once the screen let them go.
    QList<ChatMessage> previous;
    try {
        auto task = NolvaApi::chatAnswer(_projectId, channel);
        const ServiceAnswer answer = co_await guard(task);
        if (_channel != channel)
            co_return; // an answer for a channel that is no longer shown
        // A channel comes whole every time: it is read into records on a
        // worker, so a long one never stalls the window.
        QFuture<ReadMessages> reading = QtConcurrent::run(readMessages, answer, _messages);
        ReadMessages read = co_await guard(reading);
        if (read.failure)
            std::rethrow_exception(read.failure);
        if (_channel != channel)
            co_return;
        previous = std::exchange(_messages, std::move(read.messages));
        _error.clear();
        _failure = nullptr;
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        guard.check();
        if (_channel != channel)
            co_return;
        _error = errorText(failure, ErrorTextForm().unknownAs(QString()));
        _failure = failure;
    }
    Q_EMIT messagesChanged();
    Q_EMIT loaded();
    releaseOnWorker(std::move(previous));
}

QCoro::Task<void> TeamChat::loadContacts()
{
    const CoGuard guard(this);
    try {
        auto membersTask = NolvaApi::members(_projectId);
        const QList<QJsonObject> members = co_await guard(membersTask);
        auto channelsTask = NolvaApi::chatChannels(_projectId);
        const QList<QJsonObject> channels = co_await guard(channelsTask);
        QList<ChatMember> people;
        for (const ChatMember &m : ChatMember::listFromJson(members))
            if (m.func != QLatin1String("client") && m.id != _userId)
                people << m;
        _people = people;
        _channels = ChatChannel::listFromJson(channels);
        Q_EMIT contactsChanged();
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        // Both lists stay as they were.
    }
}

QCoro::Task<void> TeamChat::loadCommands()
{
    const CoGuard guard(this);
    try {
        auto task = NolvaApi::chatCommands(_projectId);
        const QList<QJsonObject> commands = co_await guard(task);
        _commands = ChatCommand::listFromJson(commands);
        Q_EMIT commandsChanged();
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        // Tried again at the next selection of the agent channel.
    }
}

void TeamChat::select(const QString &id, const QString &title)
{
    _channel = id;
    _title = title;
    QList<ChatMessage> previous = std::exchange(_messages, {});
    _error.clear();
    _failure = nullptr;
    Q_EMIT messagesChanged();
    releaseOnWorker(std::move(previous));
    detach(load(), this, QStringLiteral("team chat: load"));
    if (id == agentChannel() && _commands.isEmpty())
        detach(loadCommands(), this, QStringLiteral("team chat: commands"));
}

QCoro::Task<bool> TeamChat::send(QString text)
{
    const CoGuard guard(this);
    text = text.trimmed();
    if (text.isEmpty() || _sending)
        co_return false;
    _sending = true;
    Q_EMIT sendingChanged();
    std::exception_ptr failure;
    try {
        auto post = NolvaApi::sendChat(_projectId, text, _channel);
        co_await guard(post);
        Q_EMIT sent();
        auto reload = load();
        co_await guard(reload);
    } catch (...) {
        failure = std::current_exception();
    }
    guard.check();
    _sending = false;
    Q_EMIT sendingChanged();
    if (failure)
        std::rethrow_exception(failure);
    co_return true;
}

QCoro::Task<void> TeamChat::openDirect(ChatMember member)
{
    const CoGuard guard(this);
    const QString existing = dmChannelOf(_channels, member.id);
    if (!existing.isEmpty()) {
        select(existing, member.name());
        co_return;
    }
    auto create = NolvaApi::createChatChannel(_projectId, QStringLiteral("dm"), QStringList{member.id}, QString());
    const QString id = co_await guard(create);
    if (id.isEmpty())
        co_return;
    auto contacts = loadContacts();
    co_await guard(contacts);
    select(id, member.name());
}

QCoro::Task<void> TeamChat::createGroup(QString title, QStringList memberIds)
{
    const CoGuard guard(this);
    title = title.trimmed();
    if (title.isEmpty() || memberIds.isEmpty())
        co_return;
    auto create = NolvaApi::createChatChannel(_projectId, QStringLiteral("group"), memberIds, title);
    const QString id = co_await guard(create);
    if (id.isEmpty())
        co_return;
    auto contacts = loadContacts();
    co_await guard(contacts);
    select(id, title);
}

QCoro::Task<QString> TeamChat::downloadAttachment(ChatMessage message)
{
    const CoGuard guard(this);
    const QString folder = attachmentFolder();
    if (folder.isEmpty())
        throw std::runtime_error("Не удалось создать временную папку для вложения");
    const QString target = folder + QLatin1Char('/') + safeFileName(message.fileName);
    try {
        auto task = NolvaApi::downloadChatFile(_projectId, message.id, target);
        co_await guard(task);
    } catch (const ApiError &error) {
        if (error.status() >= 400)
            throw ApiError(error.status(), QStringLiteral("HTTP %1").arg(error.status()));
        throw;
    }
    guard.check();
    // The file is only ever shown by a preview, never started.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    co_return target;
}

QList<ChatCommand> TeamChat::commandHints(const QList<ChatCommand> &commands, const QString &input)
{
    const QString typed = input.trimmed().toLower();
    if (!typed.startsWith(QLatin1Char('/')) || typed.contains(QLatin1Char(' ')) || typed.contains(QLatin1Char('\n')))
        return {};
    QList<ChatCommand> out;
    for (const ChatCommand &command : commands) {
        if (!command.command.startsWith(QLatin1Char('/')))
            continue;
        bool match = command.command.toLower().startsWith(typed);
        for (const QString &alias : command.aliases)
            match = match || alias.toLower().startsWith(typed);
        if (match)
            out << command;
    }
    return out;
}

QString TeamChat::dmChannelOf(const QList<ChatChannel> &channels, const QString &memberId)
{
    for (const ChatChannel &channel : channels)
        if (channel.isDirect() && channel.memberIds.contains(memberId))
            return channel.id;
    return {};
}

QString TeamChat::safeFileName(const QString &fileName)
{
    QString name = fileName;
    const qsizetype cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        name = name.mid(cut + 1);
    QString clean;
    for (const QChar c : std::as_const(name))
        if (c.isPrint() && c != QLatin1Char(':'))
            clean += c;
    while (clean.startsWith(QLatin1Char('.')))
        clean.remove(0, 1);
    clean = clean.trimmed();
    if (clean.isEmpty())
        clean = QStringLiteral("вложение");
    return clean.left(200);
}

QString TeamChat::attachmentFolder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/nolva-chat-XXXXXX"));
    if (!dir.isValid())
        return {};
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir.path();
}
