/*
 * Sends one chat request to an OpenAI-style completions endpoint and returns the text of its first
 * choice; it also digs a JSON object out of free-form model text. A RemoteConn carries the base,
 * key and model name, either from the user's settings or for the platform model, and the URL, the
 * headers and the log names are all derived from it. complete() checks the connection, logs the
 * request, waits for the reply under one time limit and then logs either the answer or the error.
 * Failures found here are thrown as ModelError, whose kind picks the prefix of its text.
 */
#include "services/agents/remote_model.h"

#include "core/app_settings.h"
#include "core/clock.h"
#include "core/text_format.h"
#include "models/json_read.h"
#include "services/agents/agent_launch.h"
#include "services/ai_log/ai_log.h"
#include "services/api/api_routing_hook.h"

#include <QCoro/QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <memory>

// 900000 ms is 900 s, or 15 minutes. complete() reads it both to start the limit and to word the
// timeout error.
int RemoteModel::timeoutMs = 900000;

namespace {
QString trimmedBase(QString base)
{
    base = base.trimmed();
    // A loop, so several trailing slashes go and chatUri() can test the end of the path reliably.
    while (base.endsWith(u'/'))
        base.chop(1);
    return base;
}
} // namespace

// textForm() reads _kind and _message, so both must stay declared before _what in the class:
// members are initialised in declaration order. Storing the bytes keeps the pointer that what()
// returns valid as long as the error lives.
ModelError::ModelError(Kind kind, QString message)
    : _kind(kind), _message(std::move(message)), _what(textForm().toUtf8())
{}

QString ModelError::textForm() const
{
    switch (_kind) {
    case State:
        return QStringLiteral("Bad state: ") + _message;
    case Format:
        return QStringLiteral("FormatException: ") + _message;
    case General:
        break;
    }
    return QStringLiteral("Exception: ") + _message;
}

QString errorTextForm(const std::exception &error)
{
    // A ModelError already has its own prefix: without this branch "Bad state: x" would come out
    // as "Exception: Bad state: x".
    if (const auto *m = dynamic_cast<const ModelError *>(&error))
        return m->textForm();
    return QStringLiteral("Exception: ") + QString::fromUtf8(error.what());
}

bool RemoteConn::ready() const
{
    // The key is not required: with an empty one headers() leaves out Authorization.
    return !base.trimmed().isEmpty() && !model.trimmed().isEmpty();
}

QString RemoteConn::label() const
{
    return platform ? QStringLiteral("модель Nolva") : QStringLiteral("удалённая модель ") + model;
}

QString RemoteConn::logName() const
{
    if (platform)
        return QStringLiteral("модель Nolva");
    return (model.isEmpty() ? QStringLiteral("модель") : model) + QStringLiteral(" · удалённая");
}

QString RemoteConn::tuneLine() const
{
    return QStringLiteral("Агент: ")
        + (platform ? QStringLiteral("модель Nolva") : QStringLiteral("своя удалённая модель"))
        + QStringLiteral(" · модель: ") + model;
}

RemoteConn RemoteConn::settings()
{
    RemoteConn c;
    if (AppSettings *s = AppSettings::instance()) {
        c.base = s->mockupApiBase();
        c.key = s->mockupApiKey();
        c.model = s->mockupApiModel();
    } else {
        // The model stays empty here, so ready() is false even though a base is set.
        c.base = QStringLiteral("http://localhost:1234/v1");
    }
    return c;
}

RemoteConn RemoteConn::platformConn()
{
    RemoteConn c;
    c.platform = true;
    c.model = QStringLiteral("nolva");
    // Without the settings object base and key stay empty, and ready() is then false.
    if (AppSettings *s = AppSettings::instance()) {
        c.base = s->nolvaModelUrl();
        c.key = s->token();
    }
    return c;
}

RemoteConn RemoteConn::of(const QString &work)
{
    return AgentEngines::routedToNolva(work) ? platformConn() : settings();
}

void checkRemoteRoute(const RemoteConn &conn)
{
    AppSettings *s = AppSettings::instance();
    // Only a platform connection is refused; the user's own server passes whatever the engine
    // setting is.
    if (conn.platform && s && s->docsEngine() == QStringLiteral("local"))
        throw ModelError(ModelError::State,
                         QStringLiteral("Включена работа только своим агентом. Выберите его вместо модели Nolva."));
}

QUrl RemoteModel::chatUri(const QString &base)
{
    const QString b = trimmedBase(base);
    // A base ending in "/v1" or "/v1/" gets just "/chat/completions"; one without it gets
    // "/v1/chat/completions", so users may enter either form.
    if (b.endsWith(QStringLiteral("/v1")))
        return QUrl(b + QStringLiteral("/chat/completions"));
    return QUrl(b + QStringLiteral("/v1/chat/completions"));
}

QList<QPair<QByteArray, QByteArray>> RemoteModel::headers(const RemoteConn &conn)
{
    QList<QPair<QByteArray, QByteArray>> list;
    list.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    if (!conn.key.isEmpty())
        list.append(qMakePair(QByteArray("Authorization"), "Bearer " + conn.key.toUtf8()));
    // The app's own client headers go only to the platform, not to a server the user has set up.
    if (conn.platform) {
        for (const auto &[name, value] : ApiClientHeaders::headers())
            list.append(qMakePair(name, value));
    }
    return list;
}

QCoro::Task<QString> RemoteModel::complete(QString user, QString system, std::optional<RemoteConn> given)
{
    const RemoteConn conn = given ? *given : RemoteConn::settings();
    // This check and the next run before anything is logged and outside the try block, so a
    // refused connection leaves no entry in the AI log.
    checkRemoteRoute(conn);
    if (!conn.ready())
        throw ModelError(ModelError::General,
                         QStringLiteral("Не выбрана модель: «Настройки» → «Работа с ИИ» → удалённая модель"));

    const QString meta = conn.tuneLine();
    if (!system.isEmpty())
        AiLog::instance()->add(conn.logName(), AiLogKind::request, QStringLiteral("system"), system, std::nullopt,
                               QString(), meta);
    AiLog::instance()->add(conn.logName(), AiLogKind::request, QStringLiteral("Запрос"), user, std::nullopt, QString(),
                           meta);

    const Stopwatch clock;
    try {
        QJsonArray messages;
        if (!system.isEmpty())
            messages.append(QJsonObject{{"role", "system"}, {"content", system}});
        messages.append(QJsonObject{{"role", "user"}, {"content", user}});
        QJsonObject body;
        body.insert(QStringLiteral("model"), conn.model);
        body.insert(QStringLiteral("temperature"), 0.2);
        body.insert(QStringLiteral("messages"), messages);

        QNetworkRequest request(chatUri(conn.base));
        for (const auto &h : headers(conn))
            request.setRawHeader(h.first, h.second);
        // Redirects are not followed: a 3xx answer comes back as it is and is reported by its
        // status below.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        auto manager = std::make_unique<QNetworkAccessManager>();
        QNetworkReply *reply = manager->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        // The limit holds for the whole exchange, however slowly the answer
        // trickles in.
        bool timedOut = false;
        ClockTimer limit;
        limit.setSingleShot(true);
        // With reply as context the connection ends with the reply. The flag tells this abort from
        // other network errors, since an aborted reply also ends with an error.
        QObject::connect(&limit, &ClockTimer::timeout, reply, [reply, &timedOut] {
            timedOut = true;
            // Queued: the coroutine resumes from the event loop, not from
            // inside this timer's signal.
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        });
        limit.start(std::chrono::milliseconds(timeoutMs));
        auto waitTask = qCoro(reply).waitForFinished();
        co_await std::move(waitTask);
        limit.stop();
        // Without an HTTP answer the attribute is invalid and toInt() gives 0, which falls under
        // the transport failures below.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray raw = reply->readAll();
        const auto error = reply->error();
        const QString errorText = reply->errorString();
        reply->deleteLater();
        // A transport failure, also one that cuts an answer short; answers
        // with an error status are reported by their status below.
        if (timedOut)
            throw ModelError(ModelError::General,
                             QStringLiteral("модель не ответила за %1 с")
                                 .arg(TextFormat::seconds(std::chrono::milliseconds(timeoutMs))));
        // A refused connection (status 0) and a 200 answer cut off midway both end here; a 404
        // also sets an error but goes on to the status check, which can quote the server's text.
        if (error != QNetworkReply::NoError && status < 300) {
            throw ModelError(ModelError::General, QStringLiteral("нет связи с моделью: %1").arg(errorText));
        }
        const QString text = QString::fromUtf8(raw);
        // Only the first line of the body is quoted, so a long error page does not fill the
        // message.
        if (status >= 300)
            throw ModelError(ModelError::General,
                             QStringLiteral("Модель ответила %1: %2")
                                 .arg(QString::number(status), text.trimmed().section(u'\n', 0, 0)));
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(raw, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw ModelError(ModelError::Format, parseError.errorString());
        // A document that is not an object gives an empty object, so it ends as an empty answer in
        // the check below.
        const QJsonObject answer = doc.object();
        const QJsonArray choices = answer.value("choices").toArray();
        if (!answer.value("choices").isArray() || choices.isEmpty())
            throw ModelError(ModelError::General, QStringLiteral("Модель вернула пустой ответ"));
        // Missing keys or wrong types along this path give an undefined or empty value instead of
        // failing; index 0 exists because an empty array was refused above.
        const QJsonValue content = choices.at(0).toObject().value("message").toObject().value("content");
        const QString result = json_read::text(content);
        AiLog::instance()->add(conn.logName(), AiLogKind::response, QStringLiteral("Ответ"), result, std::nullopt,
                               QString(), AiLog::statsOf(answer, clock.elapsed()));
        co_return result;
    } catch (const std::exception &e) {
        AiLog::instance()->add(conn.logName(), AiLogKind::error,
                               QStringLiteral("Ошибка · ") + TextFormat::secondsTenths(clock.elapsed())
                                   + QStringLiteral(" с"),
                               errorTextForm(e));
        // Rethrows the same exception with its type kept, so callers can still tell a ModelError
        // by its kind.
        throw;
    }
}

QVariantMap RemoteModel::extractJson(const QString &input)
{
    QString text = input.trimmed();
    // The lazy group stops at the first closing fence, so of several fenced blocks the first one
    // is used; the "json" tag is optional. Text without a fence is searched whole.
    static const QRegularExpression fence(QStringLiteral("```(?:json)?\\s*([\\s\\S]*?)```"));
    const auto m = fence.match(text);
    if (m.hasMatch())
        text = m.captured(1).trimmed();
    // From the first "{" to the last "}", so nested objects stay whole and prose around them is
    // dropped. In ok {"a":{"b":1}} end, first is 3 and last is 15, and the 13 characters between
    // them, both included, are parsed.
    const qsizetype first = text.indexOf(u'{');
    const qsizetype last = text.lastIndexOf(u'}');
    // Covers a missing brace (-1) and a "}" that comes only before the first "{".
    if (first < 0 || first >= last)
        throw ModelError(ModelError::Format, QStringLiteral("в ответе модели нет JSON-объекта"));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text.mid(first, last - first + 1).toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        throw ModelError(ModelError::Format,
                         parseError.error != QJsonParseError::NoError
                             ? parseError.errorString()
                             : QStringLiteral("в ответе модели нет JSON-объекта"));
    return doc.object().toVariantMap();
}
