#include "services/agents/api_agent_session.h"

#include "core/async.h"
#include "core/clock.h"
#include "models/json_read.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <limits>

int ApiAgentSession::requestTimeoutMs = 900000;

namespace {
QString collapsed(const QString &body)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString text = body.trimmed();
    text.replace(spaces, QStringLiteral(" "));
    if (text.size() > 400)
        text = text.left(400) + QStringLiteral("…");
    return text;
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

QString seconds(qint64 ms)
{
    return QString::number(ms / 1000.0, 'f', 1);
}

QJsonObject decodeArguments(const QJsonValue &value)
{
    QByteArray text;
    if (value.isString())
        text = value.toString().toUtf8();
    else if (value.isObject())
        return value.toObject();
    else if (!value.isUndefined() && !value.isNull())
        text = QJsonDocument::fromVariant(value.toVariant()).toJson(QJsonDocument::Compact);
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    return doc.isObject() ? doc.object() : QJsonObject();
}

QString indented(const QJsonValue &arguments)
{
    const QJsonDocument doc = QJsonDocument::fromJson(arguments.toString().toUtf8());
    if (!doc.isNull())
        return QString::fromUtf8(doc.toJson(QJsonDocument::Indented)).trimmed();
    if (arguments.isObject())
        return QString::fromUtf8(QJsonDocument(arguments.toObject()).toJson(QJsonDocument::Indented)).trimmed();
    return arguments.toString();
}
} // namespace

ApiAgentSession::ApiAgentSession(bool permissionsGranted, RemoteConn conn, QString workingFolder, bool commands,
                                 QString projectId, QObject *parent)
    : AgentSession(std::move(workingFolder), parent), _commands(commands), _projectId(std::move(projectId)),
      _permissionsGranted(permissionsGranted), _conn(std::move(conn))
{
    setTuneLine(_conn.tuneLine());
}

// A turn still running finds the session gone at its next step and ends
// there: the request in flight is aborted, open permission questions are
// answered with no, and the running command's tree is ended with the tools.
ApiAgentSession::~ApiAgentSession()
{
    // Queued: a turn resumed from here would still see this object alive.
    if (_reply)
        QMetaObject::invokeMethod(_reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
    for (const auto &p : std::as_const(_pending))
        QMetaObject::invokeMethod(
            p.get(), [p] { p->answer(false); }, Qt::QueuedConnection);
}

QString ApiAgentSession::systemPrompt() const
{
    QStringList lines;
    lines << QStringLiteral("Ты — агент разработки проекта в Nolva Helper. Работаешь в папке проекта: ")
            + workingFolder() + QStringLiteral(".");
    lines << QStringLiteral("Действуй инструментами: читай файлы перед правкой, правь точечно через edit_file, новые "
                            "файлы создавай write_file. Не выдумывай содержимое файлов — читай их.");
    lines << QStringLiteral("Сначала прочитай AGENTS.md (если есть) — там правила проекта, и docs/ — там требования.");
    lines << (_commands ? QStringLiteral(
                  "Команды терминала (тесты, сборка, git) — через run_command; человек может отказать.")
                        : QStringLiteral("Команд терминала в этом задании нет — только работа с файлами."));
    lines << QStringLiteral("Когда работа сделана, коротко напиши по-русски, что изменено и что осталось.");
    return lines.join(u'\n');
}

ApiAgentTools &ApiAgentSession::tools()
{
    if (!_tools)
        _tools = std::make_unique<ApiAgentTools>(workingFolder(), _projectId);
    return *_tools;
}

QCoro::Task<void> ApiAgentSession::start()
{
    _alive = true;
    _loggedCount = 0;
    _messages = QJsonArray{QJsonObject{{"role", "system"}, {"content", systemPrompt()}}};
    if (_conn.platform)
        emitEvent(AgentModelName{QStringLiteral("модель Nolva")});
    else if (!_conn.model.isEmpty())
        emitEvent(AgentModelName{_conn.model});
    co_return;
}

QCoro::Task<void> ApiAgentSession::send(QString text)
{
    _stopped = false;
    _messages.append(QJsonObject{{"role", "user"}, {"content", text}});
    // The turn runs on its own; send completes once it has started.
    detach(runTurn(), this, QStringLiteral("built-in agent turn"));
    co_return;
}

QCoro::Task<void> ApiAgentSession::interrupt()
{
    _stopped = true;
    if (_reply)
        _reply->abort();
    if (_tools)
        _tools->cancelCommand();
    const auto pending = _pending;
    for (const auto &p : pending)
        p->answer(false);
    co_return;
}

void ApiAgentSession::respondPermission(const AgentPermissionRequest &request, bool allow, const QString &,
                                        std::optional<QJsonObject>)
{
    const auto it = _pending.constFind(request.requestId);
    if (it != _pending.constEnd())
        (*it)->answer(allow);
}

QCoro::Task<void> ApiAgentSession::stop()
{
    const CoGuard guard(this);
    auto task = interrupt();
    co_await guard(task);
    _alive = false;
}

void ApiAgentSession::log(AiLogKind kind, const QString &title, const QString &text, const QString &meta)
{
    AiLog::instance()->add(logSource(), kind, title, text, std::nullopt, this->title(), meta);
}

void ApiAgentSession::logNewMessages()
{
    for (int i = _loggedCount; i < _messages.size(); ++i) {
        const QJsonObject m = _messages.at(i).toObject();
        const QString role = m.value("role").toString();
        const QString content = m.value("content").toString();
        if (role == QStringLiteral("system")) {
            log(AiLogKind::request, QStringLiteral("system"), content, tuneLine());
        } else if (role == QStringLiteral("user")) {
            log(AiLogKind::request, QStringLiteral("Сообщение"), content, tuneLine());
        } else if (role == QStringLiteral("tool")) {
            const QString id = m.value("tool_call_id").toString();
            QString name;
            for (int j = i - 1; j >= 0 && name.isEmpty(); --j) {
                for (const auto &call : _messages.at(j).toObject().value("tool_calls").toArray()) {
                    if (call.toObject().value("id").toString() == id) {
                        name = call.toObject().value("function").toObject().value("name").toString();
                        break;
                    }
                }
            }
            log(AiLogKind::toolResult,
                name.isEmpty() ? QStringLiteral("Результат инструмента")
                               : QStringLiteral("Результат инструмента ") + name,
                content);
        }
    }
    _loggedCount = int(_messages.size());
}

QCoro::Task<void> ApiAgentSession::runTurn()
{
    const CoGuard guard(this);
    _requestCount = 0;
    _promptTokens = 0;
    _completionTokens = 0;
    _modelTimeMs = 0;
    try {
        if (!_conn.ready())
            throw ModelError(ModelError::General,
                             QStringLiteral("Не выбрана модель: «Настройки» → «Работа с ИИ» → удалённая модель"));
        int round = 0;
        bool endedWithTools = false;
        while (round < maxRounds && !_stopped) {
            ++round;
            auto ask = askModel();
            const QJsonObject message = co_await guard(ask);
            if (_stopped)
                break;
            _messages.append(message);
            const QString content = message.value("content").toString().trimmed();
            const QJsonArray calls = message.value("tool_calls").toArray();
            if (calls.isEmpty()) {
                endedWithTools = false;
                emitEvent(AgentText{content.isEmpty() ? QStringLiteral("Готово.") : content});
                break;
            }
            endedWithTools = true;
            if (!content.isEmpty())
                emitEvent(AgentTextDelta{content + u'\n'});
            for (const auto &callValue : calls) {
                if (_stopped)
                    break;
                const QJsonObject call = callValue.toObject();
                const QJsonObject function = call.value("function").toObject();
                const QString name = function.value("name").toString();
                const QJsonObject arguments = decodeArguments(function.value("arguments"));
                const ApiToolView view = ApiAgentTools::toolView(name, arguments, workingFolder());
                emitEvent(AgentToolUse{view.name, view.input});
                auto exec = execute(name, arguments);
                const QString result = co_await guard(exec);
                _messages.append(
                    QJsonObject{{"role", "tool"}, {"tool_call_id", call.value("id").toString()}, {"content", result}});
            }
        }
        if (round >= maxRounds && endedWithTools && !_stopped)
            emitEvent(AgentText{
                QStringLiteral("Остановился: 60 шагов за ход. Напишите «продолжай», если работа не закончена.")});
        if (_stopped)
            emitEvent(AgentText{QStringLiteral("Остановлено.")});
    } catch (const ContextGone &) {
        throw;
    } catch (const std::exception &e) {
        guard.check();
        if (!_stopped)
            emitEvent(AgentText{QStringLiteral("Удалённая модель не ответила: ") + errorTextForm(e)});
    }
    if (_requestCount > 0) {
        const double secs = _modelTimeMs / 1000.0;
        const std::optional<double> generate
            = _modelTimeMs >= 1 ? std::optional<double>(_completionTokens / secs) : std::nullopt;
        log(AiLogKind::info, QStringLiteral("Итог хода"),
            QStringLiteral("запросов к модели: %1 — каждый со всей историей разговора").arg(_requestCount),
            AiLog::stats(double(_completionTokens), double(_promptTokens), true, std::nullopt,
                         std::chrono::milliseconds(_modelTimeMs), generate));
    }
    emitEvent(AgentTurnDone{});
    Q_EMIT turnFinished();
}

QCoro::Task<QJsonObject> ApiAgentSession::askModel()
{
    const CoGuard guard(this);
    checkRemoteRoute(_conn);
    logNewMessages();

    QJsonObject body;
    body.insert(QStringLiteral("model"), _conn.model);
    body.insert(QStringLiteral("temperature"), 0.2);
    body.insert(QStringLiteral("messages"), _messages);
    body.insert(QStringLiteral("tools"), ApiAgentTools::toolList(_commands, !_projectId.isEmpty()));
    body.insert(QStringLiteral("tool_choice"), QStringLiteral("auto"));

    QNetworkRequest request(RemoteModel::chatUri(_conn.base));
    for (const auto &h : RemoteModel::headers(_conn))
        request.setRawHeader(h.first, h.second);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    const Stopwatch clock;
    auto manager = std::make_unique<QNetworkAccessManager>();
    QNetworkReply *reply = manager->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    _reply = reply;
    // The whole exchange is limited, however steadily the answer trickles.
    bool timedOut = false;
    ClockTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &ClockTimer::timeout, reply, [reply, &timedOut] {
        timedOut = true;
        reply->abort();
    });
    limit.start(std::chrono::milliseconds(requestTimeoutMs));
    try {
        if (!reply->isFinished()) {
            auto wait = qCoro(reply, &QNetworkReply::finished);
            co_await guard(wait);
        }
        limit.stop();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray raw = reply->readAll();
        const auto error = reply->error();
        const QString errorText = reply->errorString();
        reply->deleteLater();
        guard.check();
        _reply = nullptr;
        // A transport failure, also one that cuts an answer short; answers
        // with an error status are reported by their status below.
        if (error != QNetworkReply::NoError && status < 300) {
            if (timedOut || error == QNetworkReply::TimeoutError)
                throw ModelError(ModelError::General,
                                 QStringLiteral("модель не ответила за %1 с").arg(requestTimeoutMs / 1000));
            if (error == QNetworkReply::OperationCanceledError && _stopped)
                throw ModelError(ModelError::General, QStringLiteral("запрос прерван"));
            if (error == QNetworkReply::OperationCanceledError)
                throw ModelError(ModelError::General, QStringLiteral("запрос к модели прерван"));
            throw ModelError(ModelError::General, QStringLiteral("нет связи с моделью: %1").arg(errorText));
        }
        if (status >= 300)
            throw ModelError(
                ModelError::General,
                QStringLiteral("ответ %1: %2").arg(QString::number(status), collapsed(QString::fromUtf8(raw))));
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(raw, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw ModelError(ModelError::Format, parseError.errorString());
        const QJsonObject answer = doc.object();
        const QJsonObject usage = answer.value("usage").toObject();
        const qint64 prompt = json_read::integer(usage.value("prompt_tokens"));
        if (prompt > 0)
            emitEvent(AgentUsage{prompt});
        const QJsonArray choices = answer.value("choices").toArray();
        if (choices.isEmpty())
            throw ModelError(ModelError::General, QStringLiteral("пустой ответ модели"));
        const QJsonObject message = choices.at(0).toObject().value("message").toObject();
        const qint64 elapsed = clock.elapsedMs();
        ++_requestCount;
        _promptTokens = saturatingAdd(_promptTokens, std::max<qint64>(0, prompt));
        _completionTokens = saturatingAdd(_completionTokens,
                                          std::max<qint64>(0, json_read::integer(usage.value("completion_tokens"))));
        _modelTimeMs += elapsed;

        // The answer in the AI log: its text, then each tool call.
        const QString stats = AiLog::statsOf(answer, std::chrono::milliseconds(elapsed));
        const QString content = message.value("content").toString();
        const QJsonArray calls = message.value("tool_calls").toArray();
        bool statsShown = false;
        if (!content.trimmed().isEmpty() || calls.isEmpty()) {
            log(AiLogKind::response, QStringLiteral("Ответ"), content.trimmed(), stats);
            statsShown = true;
        }
        for (const auto &c : calls) {
            const QJsonObject function = c.toObject().value("function").toObject();
            const QString name = function.value("name").toString();
            log(AiLogKind::tool, QStringLiteral("Инструмент ") + (name.isEmpty() ? QStringLiteral("?") : name),
                indented(function.value("arguments")), statsShown ? QString() : stats);
            statsShown = true;
        }

        QJsonObject assistant;
        assistant.insert(QStringLiteral("role"), QStringLiteral("assistant"));
        assistant.insert(QStringLiteral("content"),
                         message.value("content").isString() ? message.value("content") : QJsonValue(QString()));
        if (!calls.isEmpty())
            assistant.insert(QStringLiteral("tool_calls"), calls);
        co_return assistant;
    } catch (const ContextGone &) {
        throw;
    } catch (const std::exception &e) {
        guard.check();
        _reply = nullptr;
        log(AiLogKind::error, QStringLiteral("Ошибка · %1 с").arg(seconds(clock.elapsedMs())), errorTextForm(e));
        throw;
    }
}

QCoro::Task<QString> ApiAgentSession::execute(QString name, QJsonObject arguments)
{
    const CoGuard guard(this);
    if (name != QStringLiteral("run_command")) {
        auto call = tools().call(name, arguments);
        auto text = co_await guard(call);
        co_return text;
    }
    if (!_commands)
        co_return QStringLiteral("Ошибка: команды терминала в этом задании недоступны");
    const QString command = arguments.value("command").toVariant().toString().trimmed();
    if (command.isEmpty())
        co_return QStringLiteral("Ошибка: пустая команда");
    if (ApiAgentTools::denied(command))
        co_return QStringLiteral("Эта команда запрещена всегда (sudo, push --force, пуш в main/dev/prod, reset --hard, "
                                 "удаление корня). Обойдись без неё.");
    if (!_permissionsGranted) {
        ++_permissionCount;
        const QString id = QStringLiteral("api-%1").arg(_permissionCount);
        auto answer = std::make_shared<PermissionAnswer>();
        _pending.insert(id, answer);
        const ApiToolView view = ApiAgentTools::toolView(name, arguments, workingFolder());
        const QString firstWord = command.section(QRegularExpression(QStringLiteral("\\s")), 0, 0);
        emitEvent(AgentPermissionRequest{id,
                                         QStringLiteral("Bash"),
                                         command,
                                         view.input,
                                         {PermissionRule{QStringLiteral("Bash"), firstWord + QStringLiteral(":*")}}});
        if (!answer->done()) {
            auto wait = qCoro(answer.get(), &PermissionAnswer::answered);
            co_await guard(wait);
        }
        guard.check();
        _pending.remove(id);
        if (!answer->allowed())
            co_return QStringLiteral("Человек не разрешил эту команду. Продолжай без неё или объясни, зачем она.");
    }
    auto run = tools().runCommand(command);
    auto text = co_await guard(run);
    co_return text;
}
