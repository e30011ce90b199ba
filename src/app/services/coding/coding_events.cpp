// The live session's events into chat messages, permission and question
// prompts, and the halt of an expired sign-in.
#include "services/coding/coding_events.h"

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

// Role of the message that is still being streamed. Code that looks for it checks only the last
// message of a chat.
const QString kLive = QStringLiteral("assistant-live");

// The tool input as compact JSON, in the agent's key order where known.
QString inputText(const AgentToolUse &use)
{
    // QJsonObject keeps its keys sorted, so the agent's own order has to come from inputKeys.
    // Listed keys missing from the input are dropped, repeats count once, and unlisted keys follow
    // in sorted order. With inputKeys b, a, b and input {a:1, b:2, c:3} the result is
    // {"b":2,"a":1,"c":3}.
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
            // QJsonDocument accepts only an object or an array at the top. For example true
            // becomes [true], six bytes, and the four in the middle are kept.
            out += wrapped.mid(1, wrapped.size() - 2);
        }
    }
    out += '}';
    return QString::fromUtf8(out);
}

QString uriComponent(const QString &text)
{
    // Leaves the same characters unescaped as JavaScript's encodeURIComponent. A slash is escaped,
    // so "a/b" becomes "a%2Fb" and cannot be mistaken for the separator in chatLink().
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("-_.!~*'()")));
}

} // namespace

// clearHalt() recognises its own notices by comparing them with these texts, so the result must
// depend on nothing but the arguments. For codex the firstRun flag makes no difference.
QString CodingEvents::loginText(const QString &agent, bool firstRun)
{
    if (agent == QLatin1String("codex"))
        return QStringLiteral("Codex не вошёл в аккаунт ChatGPT — нажмите «Войти заново»: откроется терминал и "
                              "страница входа");
    if (firstRun)
        return QStringLiteral("Claude Code ещё не вошёл в аккаунт — нажмите «Войти»: откроется терминал и "
                              "страница входа");
    return QStringLiteral("Вход в Claude Code истёк — нажмите «Войти заново»: откроется терминал и страница входа");
}

QString CodingEvents::stoppedByHandText()
{
    return QStringLiteral("Агент остановлен вручную («Работа с ИИ» → «Запущенные агенты»)");
}

// Has the form coding-chat:lane/chat. Without a session chat the part after the slash is empty,
// but the slash stays.
QString CodingEvents::chatLink() const
{
    return QStringLiteral("coding-chat:") + uriComponent(_svc.lane()) + QLatin1Char('/')
        + uriComponent(_svc.sessionChat() ? _svc.sessionChat()->id : QString());
}

QString CodingEvents::loginWho() const
{
    return _loginAgent == QLatin1String("codex") ? QStringLiteral("Codex") : QStringLiteral("Claude Code");
}

void CodingEvents::postNotice(const QString &title, const QString &text, bool error, bool link)
{
    SettingsNotices *notices = Ports::get<SettingsNotices>();
    if (!notices)
        return;
    ProjectNotice n;
    n.projectId = _svc.project().id;
    n.projectName = _svc.project().name;
    n.kind = QStringLiteral("coding");
    n.title = title;
    n.text = text;
    n.error = error;
    if (link)
        n.link = chatLink();
    notices->post(n);
}

CodingEvents::CodingEvents(CodingService &service)
    : _svc(service), _serverWatch(service), _lastActivity(Clock::instance()->now())
{}

// The last status is added to the failure text in onExited(), so one left over from an earlier
// session would be blamed for the next exit.
void CodingEvents::resetSessionStats()
{
    _lastStatus.clear();
    _usageTokens = 0;
}

// A zero uid means that no text is streaming; a flush timer that still fires then finds nothing to
// do.
void CodingEvents::dropLive()
{
    _liveUid = 0;
    _liveBuffer.clear();
}

// Clears the prompts without answering the agent. Publishing comes last because it reads these
// fields and, finding them empty, resolves the reported action.
void CodingEvents::dropPrompts()
{
    _permission.reset();
    _pendingQuestions.reset();
    _permissionQueue.clear();
    publishPermission();
}

// Unlike clearHalt(), this neither touches the notice nor notifies.
void CodingEvents::clearForTurn()
{
    _loginExpired.clear();
    _stoppedByHand = false;
}

// ---- Events ----

void CodingEvents::onEvent(ChatPtr chat, const AgentEvent &event)
{
    if (!chat)
        return;
    beforeEvent(chat, event);
    _serverWatch.onEvent(_svc.session(), event);
    const bool delta = std::holds_alternative<AgentTextDelta>(event);
    // Buffered text must reach its message before any other event is handled: the handlers below
    // may append messages, replace the live one or save the chat.
    if (!delta)
        flushLive();
    // Status events do not count as activity; every other kind, deltas included, moves the time
    // forward.
    if (!std::holds_alternative<AgentStatus>(event))
        _lastActivity = Clock::instance()->now();
    if (const auto *use = std::get_if<AgentToolUse>(&event))
        _lastTool = use->name;
    // An express chat can start producing output while the service is not marked busy, so the
    // first text or tool call sets the flag.
    if (!_svc.busy() && chat->isExpress()
        && (std::holds_alternative<AgentToolUse>(event) || delta || std::holds_alternative<AgentText>(event)))
        _svc.sending().setBusy(true);

    if (const auto *e = std::get_if<AgentTextDelta>(&event)) {
        onTextDelta(chat, e->text);
    } else if (const auto *e = std::get_if<AgentText>(&event)) {
        onText(chat, e->text);
    } else if (const auto *e = std::get_if<AgentToolUse>(&event)) {
        onToolUse(chat, *e);
    } else if (const auto *e = std::get_if<AgentStatus>(&event)) {
        // Statuses with this prefix are not remembered as the last status, which keeps them out of
        // exit messages, but they are still checked for a limit below.
        if (!e->text.startsWith(QLatin1String("MCP: ")))
            _lastStatus = e->text;
        if (CodingLimits::isLimitMessage(e->text))
            _svc.limitState().onLimit(e->text);
    } else if (const auto *e = std::get_if<AgentUsage>(&event)) {
        _usageTokens = e->tokens;
    } else if (const auto *e = std::get_if<AgentSessionId>(&event)) {
        if (e->sessionId != chat->sessionId) {
            chat->sessionId = e->sessionId;
            _svc.chatStore().saveLater(chat);
        }
    } else if (const auto *e = std::get_if<AgentModelName>(&event)) {
        if (!e->model.isEmpty() && _svc.sending().setModel(e->model))
            _svc.notify();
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

// The first piece creates the live message and shows it at once; later pieces only grow the buffer
// and wait for the timer. With "Hel" and then "lo", the message reads "Hel" until the next flush
// makes it "Hello".
void CodingEvents::onTextDelta(const ChatPtr &chat, const QString &text)
{
    if (!chat->messages.isEmpty() && chat->messages.last().role == kLive) {
        const CodingMsg &live = chat->messages.last();
        // The buffer belongs to another message or was dropped, so it restarts from the text this
        // message already holds. Without that, the next flush would replace the stored text with
        // the new piece alone.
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
    chat->append(m);
    _svc.notify();
}

void CodingEvents::scheduleLiveFlush()
{
    if (!_liveTimer) {
        _liveTimer = new ClockTimer(&_svc);
        _liveTimer->setSingleShot(true);
        _liveTimer->setInterval(std::chrono::milliseconds(250));
        QObject::connect(_liveTimer, &ClockTimer::timeout, &_svc, [this] { flushLive(); });
    }
    // A running timer is not restarted. Otherwise pieces arriving faster than every 250 ms would
    // keep postponing the flush, and nothing new would show until the stream paused.
    if (!_liveTimer->isActive())
        _liveTimer->start();
}

void CodingEvents::flushLive()
{
    if (_liveTimer)
        _liveTimer->stop();
    if (!_liveUid)
        return;
    // The uid says which message is streaming but not where it is, so the session's chat is
    // searched first and then the current one, from the end, where the live message normally sits.
    // The uid and buffer are kept, so later pieces go on growing the same text.
    for (const ChatPtr &owner : {_svc.sessionChat(), _svc.current()}) {
        if (!owner)
            continue;
        for (qsizetype i = owner->messages.size() - 1; i >= 0; --i) {
            const CodingMsg &m = owner->messages.at(i);
            if (m.uid != _liveUid)
                continue;
            if (m.text != _liveBuffer) {
                CodingMsg grown = m;
                grown.text = _liveBuffer;
                owner->change(i, std::move(grown));
                _svc.notify();
            }
            return;
        }
    }
}

void CodingEvents::onText(const ChatPtr &chat, const QString &text)
{
    // The full text repeats what was streamed, so the live message is removed first; otherwise the
    // answer would appear twice.
    if (!chat->messages.isEmpty() && chat->messages.last().role == kLive)
        chat->removeLast();
    _liveUid = 0;
    _liveBuffer.clear();
    chat->append(CodingMsg::make(QStringLiteral("assistant"), text));
    _svc.chatStore().countUnread();
    if (CodingLimits::isLimitMessage(text))
        _svc.limitState().onLimit(text);
    else
        _svc.limitState().clearNote();
    _svc.notify();
}

// Once the tool message is last, the next text piece no longer finds a live message at the end and
// opens a new one below the call.
void CodingEvents::onToolUse(const ChatPtr &chat, const AgentToolUse &use)
{
    chat->append(CodingMsg::make(QStringLiteral("tool"), inputText(use), use.name));
    _svc.notify();
}

void CodingEvents::onTurnDone(const ChatPtr &chat)
{
    _lastTurnEnd = Clock::instance()->now();
    logTickPhase(QStringLiteral("Ход агента завершён"));
    // The express action is resolved only after an undisturbed turn. A manual stop, a notice or a
    // limit note means there is still something for the user to act on.
    if (chat->isExpress() && !_stoppedByHand && _svc.notice().isEmpty() && _svc.limitNote().isEmpty())
        if (auto &build = CodingHooks::express())
            build->resolveAction(_svc.project().id, _svc.actionSource());
    _svc.sending().setBusy(false);
    // The turn ended without a full text for the streamed part, so what has arrived becomes an
    // ordinary answer. This must happen before the save below, so that the file gets the final
    // role.
    if (!chat->messages.isEmpty() && chat->messages.last().role == kLive) {
        const QString text = chat->messages.last().text;
        chat->removeLast();
        chat->append(CodingMsg::make(QStringLiteral("assistant"), text));
    }
    _liveUid = 0;
    _liveBuffer.clear();
    _svc.chatStore().saveLater(chat);
    _svc.notify();
    // A review waiting on this chat takes the turn's end for itself; neither the express hook nor
    // the automatic next step runs after it.
    if (const auto review = _svc.pendingReview(); review && review->chatId == chat->id) {
        _svc.epicFlow().finishReview(chat);
        return;
    }
    if (chat->isExpress()) {
        const bool codex = qobject_cast<CodexAgentSession *>(_svc.session()) != nullptr;
        const QString agent = _svc.tuneAgent();
        const bool claude = agent == QLatin1String("claude") || agent == QLatin1String("claude-server");
        // The express hook hears of the turn's end from a Codex session, or from a Claude agent
        // when the helper does the ticking. For other agents the express branch just returns, and
        // no express chat reaches autoNext().
        if (codex || (claude && _svc.tickedByHelper())) {
            if (auto &build = CodingHooks::express())
                build->turnDone(_svc.project().id, *chat, _svc.lane());
        }
        return;
    }
    if (chat->kind == QLatin1String("dev"))
        _svc.autoNext();
}

void CodingEvents::onExited(const ChatPtr &chat, int code)
{
    _svc.sending().setBusy(false);
    // The session's type and last error have to be read here, since the session is dropped further
    // down.
    AgentSession *session = _svc.session();
    auto *codex = qobject_cast<CodexAgentSession *>(session);
    auto *kimi = qobject_cast<KimiAgentSession *>(session);
    QString exitText;
    // Kimi supplies a text for any exit code, zero included; Codex gets one only for a failure.
    if (kimi)
        exitText = kimiExitText(code);
    else if (codex && code != 0)
        exitText = !codex->lastError().isEmpty()
            ? QStringLiteral("Codex: ") + codex->lastError()
            : QStringLiteral("Codex: ход не удался — проверьте вход (codex login), лимит подписки ChatGPT и сеть");
    if (code != 0 && (codex || kimi)) {
        // Both sources are joined for classification because either may carry the telling words.
        // Exit text "A" with status "B" gives "A B"; with no exit text it is just "B".
        const QString failureText = exitText.isEmpty()
            ? _lastStatus
            : (_lastStatus.isEmpty() ? exitText : exitText + QLatin1Char(' ') + _lastStatus);
        const AgentFailure failure = classifyAgentFailure(failureText);
        _svc.limitState().setFailure(failure);
        if (failure == AgentFailure::login && codex) {
            // Has to run before the notice is chosen below, because it sets the expired sign-in
            // that takes precedence there.
            onLoginExpired(chat, exitText, QStringLiteral("codex"));
        } else if (failure == AgentFailure::quota || failure == AgentFailure::rateLimit) {
            _svc.limitState().onQuota(chat, kimi ? QStringLiteral("Kimi") : QStringLiteral("Codex"),
                                      exitText.isEmpty() ? _lastStatus : exitText, failureText);
        }
    }
    _svc.sending().dropSession();
    // The process that asked is gone, so open prompts are cleared without a reply.
    _pendingQuestions.reset();
    _permission.reset();
    _permissionQueue.clear();
    publishPermission();
    _svc.sending().removeRun();
    // A sign-in notice wins over the exit text, and a notice already shown is not overwritten.
    // With code 1, no exit text and last status "timeout", the new notice ends in "1: timeout".
    if (!_loginExpired.isEmpty()) {
        _svc.keepNotice(loginText(_loginAgent, _loginFirst));
    } else if (code != 0 && _svc.notice().isEmpty()) {
        QString text
            = exitText.isEmpty() ? QStringLiteral("Агент завершился с кодом ") + QString::number(code) : exitText;
        if (!_lastStatus.isEmpty())
            text += QStringLiteral(": ") + _lastStatus;
        _svc.keepNotice(text);
    }
    _svc.chatStore().saveLater(chat);
    _svc.notify();
    // Automatic work stops after a failure, except when a continuation is held for this chat. This
    // runs after the notice is set because the notice is passed on as the reason.
    if (code != 0 && !_svc.limitState().continuationHeld(chat))
        _svc.autoStop(_svc.notice(), true);
    // A waiting review is finished whatever the exit code was, while the next step of a dev chat
    // starts only after a clean zero.
    if (const auto review = _svc.pendingReview(); review && review->chatId == chat->id)
        _svc.epicFlow().finishReview(chat);
    else if (code == 0 && chat->kind == QLatin1String("dev"))
        _svc.autoNext();
}

// Logs nothing outside a tick. The JSON is built by hand to keep the key order, for example
// {"tick_id":"t1","ms":40,"detail":"x"}; ms and detail are left out when not given. A detail that
// is itself JSON goes in as a string, not as a nested object.
void CodingEvents::logTickPhase(const QString &phase, const QString &detail,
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
    const QString context
        = _svc.sessionChat() ? _svc.project().name + QStringLiteral(" · ") + _svc.sessionChat()->title : QString();
    AiLog::instance()->add(QStringLiteral("Helper"), AiLogKind::info, phase, QString::fromUtf8(text), std::nullopt,
                           context);
}

void CodingEvents::logTickChecks(const QJsonObject &status)
{
    if (_tickId.isEmpty() || !status.value(QLatin1String("checks")).isArray())
        return;
    for (const QJsonValue &v : status.value(QLatin1String("checks")).toArray()) {
        if (!v.isObject())
            continue;
        const QJsonObject check = v.toObject();
        QByteArray detail = "{";
        bool first = true;
        // Only these keys are copied, in this order, and missing ones are skipped. A check {ms:12,
        // command:"x", other:1} is logged as {"command":"x","ms":12}, one entry per check.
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

// Reported under the action source that onTurnDone() resolves, not under promptKey(), so a
// permission prompt and a halt do not clear each other by key.
void CodingEvents::reportExpressAction(const QString &title, const QString &command, const QString &detail)
{
    auto &build = CodingHooks::express();
    if (!build)
        return;
    build->reportAction(_svc.project().id, _svc.actionSource(), title, command, detail,
                        build->version(_svc.project().id), build->retryCheckpoint(_svc.project().id, _svc.lane()));
}

// ---- Permissions and questions ----

bool CodingEvents::allowAll() const
{
    // Without settings the answer is no, so the user is asked.
    AppSettings *settings = AppSettings::instance();
    return settings && settings->codingAllowAll();
}

// Reporting and resolving must use the same key. Questions and permissions share it:
// "permission/main" for the main service, "permission/" plus the lane name otherwise.
QString CodingEvents::promptKey() const
{
    return QStringLiteral("permission/") + (_svc.isLane() ? _svc.lane() : QStringLiteral("main"));
}

void CodingEvents::respond(const AgentPermissionRequest &request, bool allow, const QString &denyMessage,
                           std::optional<QJsonObject> updatedInput)
{
    // With no session left, the reply is dropped silently.
    if (AgentSession *session = _svc.session())
        session->respondPermission(request, allow, denyMessage, std::move(updatedInput));
}

void CodingEvents::onPermission(const AgentPermissionRequest &request)
{
    // Questions are handled before the allow-all setting is looked at, because they need an actual
    // answer and not just consent.
    if (request.toolName == QLatin1String("AskUserQuestion")) {
        const QList<AgentQuestion> questions = parseQuestions(request.input);
        if (questions.isEmpty()) {
            respond(request, false, noQuestionDenyMessage());
            return;
        }
        _pendingQuestions = PendingQuestions{questions, request};
        publishPermission();
        _svc.chatStore().countUnread();
        postNotice(QStringLiteral("Агент спрашивает"), questions.first().question, false, true);
        _svc.notify();
        return;
    }
    // A request passes without asking only if it has suggestions and every one of them was allowed
    // for good earlier. With suggestions A and B and only A stored, the user is asked; with no
    // suggestions, too.
    bool known = !request.suggestions.isEmpty();
    for (const PermissionRule &rule : request.suggestions)
        if (!_alwaysRules.contains(rule.rule()))
            known = false;
    if (allowAll() || known) {
        respond(request, true);
        return;
    }
    // The request goes through the queue even when nothing is shown, which keeps arrival order.
    // One already on screen stays there, and the new one waits its turn.
    _permissionQueue.append(request);
    if (!_permission)
        _permission = _permissionQueue.takeFirst();
    publishPermission();
    postNotice(QStringLiteral("Агент просит разрешения"),
               request.description.isEmpty() ? request.toolName : request.description, false, true);
    _svc.notify();
}

// Derives the reported action from the current prompts, so callers change the fields first and
// call this afterwards.
void CodingEvents::publishPermission()
{
    auto &build = CodingHooks::express();
    if (!build)
        return;
    // Checked before the session chat, so an action is resolved even when that chat is already
    // gone.
    if (!_pendingQuestions && !_permission) {
        build->resolveAction(_svc.project().id, promptKey());
        return;
    }
    if (!_svc.sessionChat() || !_svc.sessionChat()->isExpress())
        return;
    const int version = build->version(_svc.project().id);
    if (_pendingQuestions)
        build->reportAction(_svc.project().id, promptKey(), QStringLiteral("Агент ожидает ответа"),
                            QStringLiteral("Ответить"), _pendingQuestions->questions.first().question, version, {});
    else
        build->reportAction(_svc.project().id, promptKey(), QStringLiteral("Агент запрашивает разрешение"),
                            QStringLiteral("Рассмотреть запрос"), _permission->toolName, version, {});
}

void CodingEvents::answerPermission(bool allow, bool always)
{
    if (!_permission)
        return;
    // A copy, because the field is reset or overwritten with the next queued request below.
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
    _svc.notify();
}

QCoro::Task<void> CodingEvents::setAllowAll(bool on)
{
    const CoGuard guard(&_svc);
    if (AppSettings *settings = AppSettings::instance()) {
        auto storing = settings->setCodingAllowAll(on);
        // The setting is stored before any waiting request is answered. If the service disappears
        // meanwhile, the guard ends the coroutine and the members are not touched.
        co_await guard(storing);
    }
    if (on) {
        // The shown request was taken out of the queue when it was displayed, so it needs its own
        // reply besides the loop. Pending questions stay open.
        if (_permission)
            respond(*_permission, true);
        for (const AgentPermissionRequest &request : std::as_const(_permissionQueue))
            respond(request, true);
        _permission.reset();
        _permissionQueue.clear();
        publishPermission();
    }
    _svc.notify();
}

void CodingEvents::onPermissionCancelled(const QString &requestId)
{
    // An empty id cancels every permission request. No reply is sent in either case, as the agent
    // has withdrawn the request itself.
    if (requestId.isEmpty()) {
        _permission.reset();
        _permissionQueue.clear();
    } else {
        // The queue is filtered before the shown request is replaced, so a cancelled one cannot
        // move up into its place.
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
    _svc.notify();
}

void CodingEvents::answerQuestions(const QList<QStringList> &answers)
{
    if (!_pendingQuestions)
        return;
    const PendingQuestions pending = *_pendingQuestions;
    QJsonObject tool;
    QStringList lines;
    for (qsizetype i = 0; i < pending.questions.size(); ++i) {
        // Answers are matched by position, and value() gives an empty list past the end. With
        // questions Q1 and Q2 and answers [[a, b]], the tool gets {"Q1":"a, b"} and Q2 is left
        // out.
        const QStringList labels = answers.value(i);
        if (labels.isEmpty())
            continue;
        const QString answer = labels.join(QStringLiteral(", "));
        tool.insert(pending.questions.at(i).question, answer);
        lines << QStringLiteral("❓ ") + pending.questions.at(i).question + QStringLiteral("\n→ **") + answer
                + QStringLiteral("**");
    }
    if (_svc.hasLiveSession()) {
        // The agent receives its original input with the answers added, not the answers alone.
        QJsonObject input = pending.request.input;
        input.insert(QStringLiteral("answers"), tool);
        respond(pending.request, true, {}, input);
    }
    // The exchange is recorded in the chat even when no live session is left to receive the reply.
    if (const ChatPtr chat = _svc.sessionChat()) {
        chat->append(CodingMsg::make(QStringLiteral("status"), lines.join(QStringLiteral("\n\n"))));
        _svc.chatStore().saveLater(chat);
    }
    _pendingQuestions.reset();
    publishPermission();
    _svc.notify();
}

void CodingEvents::declineQuestions()
{
    if (!_pendingQuestions)
        return;
    // Unlike an answer, a refusal leaves no message in the chat.
    respond(_pendingQuestions->request, false,
            QStringLiteral("Человек ответит в чате — задай вопрос обычным текстом."));
    _pendingQuestions.reset();
    publishPermission();
    _svc.notify();
}

// Adds the key and returns the whole set as it then stands. Sets returned earlier do not change,
// and adding a key twice has no effect.
QSet<QString> CodingEvents::answered(const QString &key)
{
    QSet<QString> keys = _answeredKeys;
    keys.insert(key);
    _answeredKeys = keys;
    return keys;
}

// ---- Sign-in ----

void CodingEvents::onLoginExpired(const ChatPtr &chat, const QString &text, const QString &agent)
{
    // Only the first report counts until clearForTurn() or clearHalt() empties the field. A
    // sign-in event followed by a failed Codex exit would otherwise halt and report twice.
    if (!_loginExpired.isEmpty())
        return;
    // Every agent other than codex is treated as claude, so the texts and the sign-in report know
    // just two names.
    _loginAgent = agent == QLatin1String("codex") ? agent : QStringLiteral("claude");
    // The agent's words tell a first sign-in from an expired one; the card
    // reads the same answer.
    const AgentSetupPort *setup = Ports::get<AgentSetupPort>();
    _loginFirst = setup && setup->neverSignedIn(_loginAgent, text);
    _loginAnswer = text;
    // Emptiness of this field means "no halt", so an empty message is replaced by the standard
    // text to keep the flag set.
    _loginExpired = text.isEmpty() ? loginText(_loginAgent, _loginFirst) : text;
    _svc.keepNotice(loginText(_loginAgent, _loginFirst));
    _svc.autoStop(_svc.notice(), true, false, false);
    if (chat && chat->isExpress())
        reportExpressAction(QStringLiteral("Требуется вход в ") + loginWho(), QStringLiteral("Войти"), _svc.notice());
    reportLogin(chat);
    _svc.notify();
}

void CodingEvents::clearHalt()
{
    if (_loginExpired.isEmpty() && !_stoppedByHand)
        return;
    _loginExpired.clear();
    _stoppedByHand = false;
    const QString notice = _svc.notice();
    // Only notices that a halt itself put up are removed; any other notice stays visible.
    if (notice == loginText(QStringLiteral("codex")) || notice == loginText(QStringLiteral("claude"))
        || notice == loginText(QStringLiteral("claude"), true) || notice == stoppedByHandText())
        _svc.keepNotice(QString());
    _svc.notify();
}

void CodingEvents::beforeEvent(const ChatPtr &chat, const AgentEvent &)
{
    if (!chat)
        return;
    AgentResume *resume = AgentResume::instance();
    if (const ContinuationPtr held = resume->forChat(_svc.project().id, _svc.lane(), chat->id)) {
        const QList<QMap<QString, QString>> open = _svc.limitState().openSubagents();
        // An empty list is not passed on, so the subagents recorded earlier in the held
        // continuation survive once none are open.
        if (!open.isEmpty())
            resume->updateSubagents(held, open);
    }
}

void CodingEvents::reportLogin(const ChatPtr &chat)
{
    AgentSetupPort *setup = Ports::get<AgentSetupPort>();
    if (!setup)
        return;
    const bool express = chat && chat->isExpress();
    const QString context = _svc.project().name + QStringLiteral(" · ")
        + (_svc.isLane() ? QStringLiteral("помощник «") + _svc.laneTitle() + QStringLiteral("»")
                         : (chat ? chat->title : QString()));
    // Express sign-ins share one key per project, while other chats get one per project and lane:
    // project p1 with lane a gives "coding:p1#a".
    const QString key = express ? QStringLiteral("express:") + _svc.project().id
                                : QStringLiteral("coding:") + _svc.project().id + QLatin1Char('#') + _svc.lane();
    QPointer<CodingService> self(&_svc);
    const QString chatId = chat ? chat->id : QString();
    // The events live as long as the service.
    setup->reportChatLogin(
        _loginAgent, context, key,
        [self, this, express, chatId] {
            // The callback may run after the service is gone, so the pointer is tested before
            // anything is reached through this. It carries the chat's id and looks the chat up
            // again later.
            if (self)
                detach(resumeAfterLogin(express, chatId), self, QStringLiteral("resume after sign-in"));
        },
        _loginAnswer);
}

QCoro::Task<void> CodingEvents::resumeAfterLogin(bool express, QString chatId)
{
    const CoGuard guard(&_svc);
    if (express) {
        auto &build = CodingHooks::express();
        // A version of 0 means there is no express build to resume, and nothing happens.
        const int version = build ? build->version(_svc.project().id) : 0;
        if (build && version > 0) {
            auto resuming = build->resume(_svc.project(), version);
            co_await guard(resuming);
        }
        co_return;
    }
    // Read before the awaits below, during which another sign-in report could change the agent.
    const QString who = loginWho();
    // The order matters: the halt is lifted, the old run stopped, the interrupted chat made
    // current, and only then is the message sent. If that chat no longer exists, the switch is
    // skipped and the message still goes out.
    clearHalt();
    auto stopping = _svc.stop();
    co_await guard(stopping);
    if (const ChatPtr chat = _svc.chatById(chatId)) {
        auto switching = _svc.switchTo(chat);
        co_await guard(switching);
    }
    auto sending = _svc.send(QStringLiteral("Вход в ") + who
                             + QStringLiteral(" восстановлен — продолжай с того места, где остановился."));
    co_await guard(sending);
}
