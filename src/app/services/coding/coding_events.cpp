// The live session's events into chat messages, permission and question
// prompts, and the halt of an expired sign-in.
#include "services/coding/coding_service.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "services/agents/agent_session.h"
#include "services/agents/api_agent_session.h"
#include "services/agents/cli_agent_session.h"
#include "services/agents/codex_session.h"
#include "services/agents/kimi_cli.h"
#include "services/agents/kimi_session.h"
#include "services/ai_log/ai_log.h"
#include "services/coding/coding_hooks.h"
#include "services/coding/coding_limits.h"
#include "services/ports/agent_setup.h"
#include "services/ports/settings_notices.h"
#include "services/project_events/project_hooks.h"

#include <QJsonDocument>
#include <QUrl>

namespace {

const QString kLive = QStringLiteral("assistant-live");

// The tool input as compact JSON, in the agent's key order where known.
QString inputText(const AgentToolUse &use)
{
    if (use.inputKeys.isEmpty())
        return QString::fromUtf8(QJsonDocument(use.input).toJson(QJsonDocument::Compact));
    QByteArray out = "{";
    QStringList keys;
    for (const QString &k : use.inputKeys)
        if (use.input.contains(k) && !keys.contains(k))
            keys << k;
    for (const QString &k : use.input.keys())
        if (!keys.contains(k))
            keys << k;
    bool first = true;
    for (const QString &k : std::as_const(keys)) {
        if (!first)
            out += ',';
        first = false;
        ChatFile::appendString(out, k);
        out += ':';
        const QJsonValue v = use.input.value(k);
        if (v.isObject())
            out += QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
        else if (v.isArray())
            out += QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
        else {
            // A scalar through a one-element array, without the brackets.
            QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
            out += wrapped.mid(1, wrapped.size() - 2);
        }
    }
    out += '}';
    return QString::fromUtf8(out);
}

QString uriComponent(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("-_.!~*'()")));
}

} // namespace

QString CodingService::loginText(const QString &agent)
{
    if (agent == QLatin1String("codex"))
        return QStringLiteral("Codex не вошёл в аккаунт ChatGPT — нажмите «Войти заново»: откроется терминал и "
                              "страница входа");
    return QStringLiteral("Вход в Claude Code истёк — нажмите «Войти заново»: откроется терминал и страница входа");
}

QString CodingService::stoppedByHandText()
{
    return QStringLiteral("Агент остановлен вручную («Работа с ИИ» → «Запущенные агенты»)");
}

QString CodingService::chatLink() const
{
    return QStringLiteral("coding-chat:") + uriComponent(_lane) + QLatin1Char('/')
        + uriComponent(_sessionChat ? _sessionChat->id : QString());
}

void CodingService::postNotice(const QString &title, const QString &text, bool error, bool link)
{
    SettingsNotices *notices = Ports::get<SettingsNotices>();
    if (!notices)
        return;
    ProjectNotice n;
    n.projectId = _project.id;
    n.projectName = _project.name;
    n.kind = QStringLiteral("coding");
    n.title = title;
    n.text = text;
    n.error = error;
    if (link)
        n.link = chatLink();
    notices->post(n);
}

// ---- Events ----

void CodingService::onEvent(ChatPtr chat, const AgentEvent &event)
{
    if (!chat)
        return;
    beforeEvent(chat, event);
    const bool delta = std::holds_alternative<AgentTextDelta>(event);
    if (!delta)
        flushLive();
    if (!std::holds_alternative<AgentStatus>(event))
        _lastActivity = Clock::instance()->now();
    if (const auto *use = std::get_if<AgentToolUse>(&event))
        _lastTool = use->name;
    if (!_busy && chat->isExpress()
        && (std::holds_alternative<AgentToolUse>(event) || delta || std::holds_alternative<AgentText>(event)))
        _busy = true;

    if (const auto *e = std::get_if<AgentTextDelta>(&event)) {
        onTextDelta(chat, e->text);
    } else if (const auto *e = std::get_if<AgentText>(&event)) {
        onText(chat, e->text);
    } else if (const auto *e = std::get_if<AgentToolUse>(&event)) {
        onToolUse(chat, *e);
    } else if (const auto *e = std::get_if<AgentStatus>(&event)) {
        if (!e->text.startsWith(QLatin1String("MCP: ")))
            _lastStatus = e->text;
        if (CodingLimits::isLimitMessage(e->text))
            _limits->onLimit(e->text);
    } else if (const auto *e = std::get_if<AgentUsage>(&event)) {
        _usageTokens = e->tokens;
    } else if (const auto *e = std::get_if<AgentSessionId>(&event)) {
        if (e->sessionId != chat->sessionId) {
            chat->sessionId = e->sessionId;
            _store->saveLater(chat);
        }
    } else if (const auto *e = std::get_if<AgentModelName>(&event)) {
        if (!e->model.isEmpty() && modelChanged(e->model))
            notify();
    } else if (std::holds_alternative<AgentTurnDone>(event)) {
        onTurnDone(chat);
    } else if (const auto *e = std::get_if<AgentExited>(&event)) {
        onExited(chat, e->code);
    } else if (const auto *e = std::get_if<AgentLoginExpired>(&event)) {
        onLoginExpired(chat, e->text, e->agent);
    } else if (const auto *e = std::get_if<AgentPermissionRequest>(&event)) {
        onPermission(*e);
    } else if (const auto *e = std::get_if<AgentPermissionCancelled>(&event)) {
        onPermissionCancelled(e->requestId);
    }
}

void CodingService::onTextDelta(const ChatPtr &chat, const QString &text)
{
    if (!chat->messages.isEmpty() && chat->messages.last().role == kLive) {
        const CodingMsg &live = chat->messages.last();
        if (live.uid != _liveUid) {
            _liveUid = live.uid;
            _liveBuffer = live.text;
        }
        _liveBuffer += text;
        scheduleLiveFlush();
        return;
    }
    CodingMsg m = CodingMsg::make(kLive, text);
    _liveUid = m.uid;
    _liveBuffer = text;
    chat->messages.append(m);
    notify();
}

void CodingService::scheduleLiveFlush()
{
    if (!_liveTimer) {
        _liveTimer = new ClockTimer(this);
        _liveTimer->setSingleShot(true);
        _liveTimer->setInterval(std::chrono::milliseconds(250));
        connect(_liveTimer, &ClockTimer::timeout, this, &CodingService::flushLive);
    }
    if (!_liveTimer->isActive())
        _liveTimer->start();
}

void CodingService::flushLive()
{
    if (_liveTimer)
        _liveTimer->stop();
    if (!_liveUid)
        return;
    for (const ChatPtr &owner : {_sessionChat, _store->current()}) {
        if (!owner)
            continue;
        for (qsizetype i = owner->messages.size() - 1; i >= 0; --i) {
            CodingMsg &m = owner->messages[i];
            if (m.uid != _liveUid)
                continue;
            if (m.text != _liveBuffer) {
                m.text = _liveBuffer;
                notify();
            }
            return;
        }
    }
}

void CodingService::onText(const ChatPtr &chat, const QString &text)
{
    if (!chat->messages.isEmpty() && chat->messages.last().role == kLive)
        chat->messages.removeLast();
    _liveUid = 0;
    _liveBuffer.clear();
    chat->messages.append(CodingMsg::make(QStringLiteral("assistant"), text));
    _store->countUnread();
    if (CodingLimits::isLimitMessage(text))
        _limits->onLimit(text);
    else
        _limits->clearNote();
    notify();
}

void CodingService::onToolUse(const ChatPtr &chat, const AgentToolUse &use)
{
    chat->messages.append(CodingMsg::make(QStringLiteral("tool"), inputText(use), use.name));
    notify();
}

void CodingService::onTurnDone(const ChatPtr &chat)
{
    _lastTurnEnd = Clock::instance()->now();
    logTickPhase(QStringLiteral("Ход агента завершён"));
    if (chat->isExpress() && !_stoppedByHand && _notice.isEmpty() && _limits->limitNote().isEmpty())
        if (auto &build = CodingHooks::express())
            build->resolveAction(_project.id, actionSource());
    _busy = false;
    if (!chat->messages.isEmpty() && chat->messages.last().role == kLive) {
        const QString text = chat->messages.last().text;
        chat->messages.removeLast();
        chat->messages.append(CodingMsg::make(QStringLiteral("assistant"), text));
    }
    _liveUid = 0;
    _liveBuffer.clear();
    _store->saveLater(chat);
    notify();
    if (_pendingReview && _pendingReview->chatId == chat->id) {
        finishReview(chat);
        return;
    }
    if (chat->isExpress()) {
        const bool codex = qobject_cast<CodexAgentSession *>(_session.data()) != nullptr;
        const QString agent = tuneAgent();
        const bool claude = agent == QLatin1String("claude") || agent == QLatin1String("claude-server");
        if (codex || (claude && tickedByHelper())) {
            if (auto &build = CodingHooks::express())
                build->turnDone(_project.id, *chat, _lane);
        }
        return;
    }
    if (chat->kind == QLatin1String("dev"))
        autoNext();
}

void CodingService::onExited(const ChatPtr &chat, int code)
{
    _busy = false;
    AgentSession *session = _session.data();
    auto *codex = qobject_cast<CodexAgentSession *>(session);
    auto *kimi = qobject_cast<KimiAgentSession *>(session);
    QString exitText;
    if (kimi)
        exitText = kimiExitText(code);
    else if (codex && code != 0)
        exitText = !codex->lastError().isEmpty()
            ? QStringLiteral("Codex: ") + codex->lastError()
            : QStringLiteral("Codex: ход не удался — проверьте вход (codex login), лимит подписки ChatGPT и сеть");
    if (code != 0 && (codex || kimi)) {
        const QString failureText = exitText.isEmpty()
            ? _lastStatus
            : (_lastStatus.isEmpty() ? exitText : exitText + QLatin1Char(' ') + _lastStatus);
        const AgentFailure failure = classifyAgentFailure(failureText);
        _limits->setFailure(failure);
        if (failure == AgentFailure::login && codex) {
            onLoginExpired(chat, exitText, QStringLiteral("codex"));
        } else if (failure == AgentFailure::quota || failure == AgentFailure::rateLimit) {
            _limits->onQuota(chat, kimi ? QStringLiteral("Kimi") : QStringLiteral("Codex"),
                             exitText.isEmpty() ? _lastStatus : exitText, failureText);
        }
    }
    detachSession();
    if (_session)
        _session->deleteLater();
    _session.clear();
    _sessionChat.reset();
    _pendingQuestions.reset();
    _permission.reset();
    _permissionQueue.clear();
    publishPermission();
    removeRun();
    if (!_loginExpired.isEmpty()) {
        _notice = loginText(_loginAgent);
    } else if (code != 0 && _notice.isEmpty()) {
        QString text
            = exitText.isEmpty() ? QStringLiteral("Агент завершился с кодом ") + QString::number(code) : exitText;
        if (!_lastStatus.isEmpty())
            text += QStringLiteral(": ") + _lastStatus;
        _notice = text;
    }
    _store->saveLater(chat);
    notify();
    if (code != 0 && !_limits->continuationHeld(chat))
        autoStop(_notice, true);
    if (_pendingReview && _pendingReview->chatId == chat->id)
        finishReview(chat);
    else if (code == 0 && chat->kind == QLatin1String("dev"))
        autoNext();
}

bool CodingService::tickedByHelper() const
{
    AgentSession *s = _session.data();
    if (qobject_cast<CliAgentSession *>(s) || qobject_cast<KimiAgentSession *>(s)
        || qobject_cast<CodexAgentSession *>(s) || qobject_cast<ApiAgentSession *>(s))
        return true;
    if (_sessionChat && _sessionChat->isExpress())
        if (auto &build = CodingHooks::express())
            return build->usesHelperTicks(_project.id);
    return false;
}

bool CodingService::canResumeExpressContext() const
{
    auto *codex = qobject_cast<CodexAgentSession *>(_session.data());
    return codex && codex->alive() && !codex->threadId().isEmpty();
}

void CodingService::logTickPhase(const QString &phase, const QString &detail,
                                 std::optional<std::chrono::milliseconds> elapsed)
{
    if (_tickId.isEmpty())
        return;
    QByteArray text = "{\"tick_id\":";
    ChatFile::appendString(text, _tickId);
    if (elapsed)
        text += ",\"ms\":" + QByteArray::number(qint64(elapsed->count()));
    if (!detail.isEmpty()) {
        text += ",\"detail\":";
        ChatFile::appendString(text, detail);
    }
    text += '}';
    const QString context = _sessionChat ? _project.name + QStringLiteral(" · ") + _sessionChat->title : QString();
    AiLog::instance()->add(QStringLiteral("Helper"), AiLogKind::info, phase, QString::fromUtf8(text), std::nullopt,
                           context);
}

void CodingService::logTickChecks(const QJsonObject &status)
{
    if (_tickId.isEmpty() || !status.value(QLatin1String("checks")).isArray())
        return;
    for (const QJsonValue &v : status.value(QLatin1String("checks")).toArray()) {
        if (!v.isObject())
            continue;
        const QJsonObject check = v.toObject();
        QByteArray detail = "{";
        bool first = true;
        for (const char *key : {"command", "ms", "reason", "result", "evidence"}) {
            const QString k = QString::fromLatin1(key);
            if (!check.contains(k))
                continue;
            if (!first)
                detail += ',';
            first = false;
            ChatFile::appendString(detail, k);
            detail += ':';
            QByteArray wrapped = QJsonDocument(QJsonArray{check.value(k)}).toJson(QJsonDocument::Compact);
            detail += wrapped.mid(1, wrapped.size() - 2);
        }
        detail += '}';
        logTickPhase(QStringLiteral("Проверка пункта"), QString::fromUtf8(detail));
    }
}

void CodingService::reportExpressAction(const QString &title, const QString &command, const QString &detail)
{
    auto &build = CodingHooks::express();
    if (!build)
        return;
    build->reportAction(_project.id, actionSource(), title, command, detail, build->version(_project.id),
                        build->retryCheckpoint(_project.id, _lane));
}

// ---- Permissions and questions ----

bool CodingService::allowAll() const
{
    AppSettings *settings = AppSettings::instance();
    return settings && settings->codingAllowAll();
}

QString CodingService::promptKey() const
{
    return QStringLiteral("permission/") + (isLane() ? _lane : QStringLiteral("main"));
}

void CodingService::respond(const AgentPermissionRequest &request, bool allow, const QString &denyMessage,
                            std::optional<QJsonObject> updatedInput)
{
    if (_session)
        _session->respondPermission(request, allow, denyMessage, std::move(updatedInput));
}

void CodingService::onPermission(const AgentPermissionRequest &request)
{
    if (request.toolName == QLatin1String("AskUserQuestion")) {
        const QList<AgentQuestion> questions = parseQuestions(request.input);
        if (questions.isEmpty()) {
            respond(request, false, noQuestionDenyMessage());
            return;
        }
        _pendingQuestions = PendingQuestions{questions, request};
        publishPermission();
        _store->countUnread();
        postNotice(QStringLiteral("Агент спрашивает"), questions.first().question, false, true);
        notify();
        return;
    }
    bool known = !request.suggestions.isEmpty();
    for (const PermissionRule &rule : request.suggestions)
        if (!_alwaysRules.contains(rule.rule()))
            known = false;
    if (allowAll() || known) {
        respond(request, true);
        return;
    }
    _permissionQueue.append(request);
    if (!_permission)
        _permission = _permissionQueue.takeFirst();
    publishPermission();
    postNotice(QStringLiteral("Агент просит разрешения"),
               request.description.isEmpty() ? request.toolName : request.description, false, true);
    notify();
}

void CodingService::publishPermission()
{
    auto &build = CodingHooks::express();
    if (!build)
        return;
    if (!_pendingQuestions && !_permission) {
        build->resolveAction(_project.id, promptKey());
        return;
    }
    if (!_sessionChat || !_sessionChat->isExpress())
        return;
    const int version = build->version(_project.id);
    if (_pendingQuestions)
        build->reportAction(_project.id, promptKey(), QStringLiteral("Агент ожидает ответа"),
                            QStringLiteral("Ответить"), _pendingQuestions->questions.first().question, version, {});
    else
        build->reportAction(_project.id, promptKey(), QStringLiteral("Агент запрашивает разрешение"),
                            QStringLiteral("Рассмотреть запрос"), _permission->toolName, version, {});
}

void CodingService::answerPermission(bool allow, bool always)
{
    if (!_permission)
        return;
    const AgentPermissionRequest request = *_permission;
    if (allow && always)
        for (const PermissionRule &rule : request.suggestions)
            _alwaysRules.insert(rule.rule());
    respond(request, allow, allow ? QString() : QStringLiteral("Человек запретил этот вызов"));
    if (_permissionQueue.isEmpty())
        _permission.reset();
    else
        _permission = _permissionQueue.takeFirst();
    publishPermission();
    notify();
}

QCoro::Task<void> CodingService::setAllowAll(bool on)
{
    const CoGuard guard(this);
    if (AppSettings *settings = AppSettings::instance()) {
        auto storing = settings->setCodingAllowAll(on);
        co_await std::move(storing);
        guard.check();
    }
    if (on) {
        if (_permission)
            respond(*_permission, true);
        for (const AgentPermissionRequest &request : std::as_const(_permissionQueue))
            respond(request, true);
        _permission.reset();
        _permissionQueue.clear();
        publishPermission();
    }
    notify();
}

void CodingService::onPermissionCancelled(const QString &requestId)
{
    if (requestId.isEmpty()) {
        _permission.reset();
        _permissionQueue.clear();
    } else {
        _permissionQueue.erase(
            std::remove_if(_permissionQueue.begin(), _permissionQueue.end(),
                           [&](const AgentPermissionRequest &r) { return r.requestId == requestId; }),
            _permissionQueue.end());
        if (_permission && _permission->requestId == requestId) {
            if (_permissionQueue.isEmpty())
                _permission.reset();
            else
                _permission = _permissionQueue.takeFirst();
        }
    }
    publishPermission();
    notify();
}

void CodingService::answerQuestions(const QList<QStringList> &answers)
{
    if (!_pendingQuestions)
        return;
    const PendingQuestions pending = *_pendingQuestions;
    QJsonObject tool;
    QStringList lines;
    for (qsizetype i = 0; i < pending.questions.size(); ++i) {
        const QStringList labels = answers.value(i);
        if (labels.isEmpty())
            continue;
        const QString answer = labels.join(QStringLiteral(", "));
        tool.insert(pending.questions.at(i).question, answer);
        lines << QStringLiteral("❓ ") + pending.questions.at(i).question + QStringLiteral("\n→ **") + answer
                + QStringLiteral("**");
    }
    if (hasLiveSession()) {
        QJsonObject input = pending.request.input;
        input.insert(QStringLiteral("answers"), tool);
        respond(pending.request, true, {}, input);
    }
    if (_sessionChat) {
        _sessionChat->messages.append(CodingMsg::make(QStringLiteral("status"), lines.join(QStringLiteral("\n\n"))));
        _store->saveLater(_sessionChat);
    }
    _pendingQuestions.reset();
    publishPermission();
    notify();
}

void CodingService::declineQuestions()
{
    if (!_pendingQuestions)
        return;
    respond(_pendingQuestions->request, false,
            QStringLiteral("Человек ответит в чате — задай вопрос обычным текстом."));
    _pendingQuestions.reset();
    publishPermission();
    notify();
}

QSet<QString> CodingService::answered(const QString &key)
{
    QSet<QString> keys = _answeredKeys;
    keys.insert(key);
    _answeredKeys = keys;
    return keys;
}

// ---- Sign-in ----

void CodingService::onLoginExpired(const ChatPtr &chat, const QString &text, const QString &agent)
{
    if (!_loginExpired.isEmpty())
        return;
    _loginExpired = text.isEmpty() ? loginText(agent) : text;
    _loginAgent = agent == QLatin1String("codex") ? agent : QStringLiteral("claude");
    _notice = loginText(_loginAgent);
    autoStop(_notice, true, false, false);
    if (chat && chat->isExpress())
        reportExpressAction(QStringLiteral("Требуется вход в ") + loginWho(), QStringLiteral("Войти"), _notice);
    reportLogin(chat);
    notify();
}

void CodingService::clearHalt()
{
    if (_loginExpired.isEmpty() && !_stoppedByHand)
        return;
    _loginExpired.clear();
    _stoppedByHand = false;
    if (_notice == loginText(QStringLiteral("codex")) || _notice == loginText(QStringLiteral("claude"))
        || _notice == stoppedByHandText())
        _notice.clear();
    notify();
}

void CodingService::beforeEvent(const ChatPtr &chat, const AgentEvent &)
{
    if (!chat)
        return;
    AgentResume *resume = AgentResume::instance();
    if (const ContinuationPtr held = resume->forChat(_project.id, _lane, chat->id)) {
        const QList<QMap<QString, QString>> open = _limits->openSubagents();
        if (!open.isEmpty())
            resume->updateSubagents(held, open);
    }
}

bool CodingService::modelChanged(const QString &model)
{
    if (!_tune || model.isEmpty() || model == _tune->model())
        return false;
    _tune = AgentTune(_tune->agent(), model, _tune->effort());
    return true;
}

void CodingService::reportLogin(const ChatPtr &chat)
{
    AgentSetupPort *setup = Ports::get<AgentSetupPort>();
    if (!setup)
        return;
    const bool express = chat && chat->isExpress();
    const QString context = _project.name + QStringLiteral(" · ")
        + (isLane() ? QStringLiteral("помощник «") + _laneTitle + QStringLiteral("»")
                    : (chat ? chat->title : QString()));
    const QString key = express ? QStringLiteral("express:") + _project.id
                                : QStringLiteral("coding:") + _project.id + QLatin1Char('#') + _lane;
    QPointer<CodingService> self(this);
    const QString chatId = chat ? chat->id : QString();
    setup->reportChatLogin(_loginAgent, context, key, [self, express, chatId] {
        if (self)
            detach(self->resumeAfterLogin(express, chatId), self, QStringLiteral("resume after sign-in"));
    });
}

QCoro::Task<void> CodingService::resumeAfterLogin(bool express, QString chatId)
{
    const CoGuard guard(this);
    if (express) {
        auto &build = CodingHooks::express();
        const int version = build ? build->version(_project.id) : 0;
        if (build && version > 0) {
            auto resuming = build->resume(_project, version);
            co_await std::move(resuming);
        }
        co_return;
    }
    const QString who = loginWho();
    clearHalt();
    auto stopping = stop();
    co_await std::move(stopping);
    guard.check();
    if (const ChatPtr chat = chatById(chatId)) {
        auto switching = switchTo(chat);
        co_await std::move(switching);
        guard.check();
    }
    auto sending = send(QStringLiteral("Вход в ") + who
                        + QStringLiteral(" восстановлен — продолжай с того места, где остановился."));
    co_await std::move(sending);
}
