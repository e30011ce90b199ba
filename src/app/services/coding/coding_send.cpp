// Sending a turn: the gates, the engine and its session, the delivery; the
// Claude Code command line and the skills of the work folder.
#include "services/coding/coding_send.h"

#include "services/coding/coding_service.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agents/agent_launch.h"
#include "services/agents/agent_registry.h"
#include "services/agents/api_agent_session.h"
#include "services/agents/cli_agent_session.h"
#include "services/agents/codex_session.h"
#include "services/agents/kimi_session.h"
#include "services/agents/remote_model.h"
#include "services/agents/terminal_agent_session.h"
#include "services/ai_routing/ai_routing.h"
#include "services/api/nolva_api_designs.h"
#include "services/api/nolva_api_projects.h"
#include "services/coding/coding_hooks.h"
#include "services/coding/work_paths.h"
#include "services/git_sync/git_sync_hooks.h"
#include "services/ports/prototype_engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// A failure of the attempt with its finished text.
struct SendFailure : std::exception
{
    // The parameter has been moved from by the time bytes is built, so this->text names the
    // member. That works because text is declared before bytes and is therefore filled first;
    // swapping the two declarations would break it.
    explicit SendFailure(QString text) : text(std::move(text)), bytes(this->text.toUtf8()) {}
    const char *what() const noexcept override { return bytes.constData(); }
    QString text;
    QByteArray bytes;
};

const QString cancelled = QStringLiteral("Отправка отменена.");
const QString stoppedBefore = QStringLiteral("Сессия остановлена до отправки.");

QString noFolderText()
{
    return QStringLiteral("Сначала выберите папку проекта во вкладке «Файлы» (кнопка «Синхронизация»)");
}

// One argument for the session's splitter: inside double quotes, a double
// quote itself inside single ones; the splitter joins the pieces.
QString quoted(const QString &value)
{
    // With a"b the result is "a"'"'"b": the open piece is closed, the quote stands in single
    // quotes, and a new piece opens. An empty value gives a bare pair of quotes, so it still
    // counts as an argument. Backslashes pass through unchanged.
    QString out = QStringLiteral("\"");
    for (const QChar c : value) {
        if (c == QLatin1Char('"'))
            out += QStringLiteral("\"'\"'\"");
        else
            out += c;
    }
    out += QLatin1Char('"');
    return out;
}

// Takes the getter as a member pointer, so the check for absent settings stands in one place;
// without an instance the answer is an empty string.
QString settingText(QString (AppSettings::*get)() const)
{
    AppSettings *s = AppSettings::instance();
    return s ? (s->*get)() : QString();
}

bool pausedOf(const QString &projectId)
{
    return CodingHooks::developmentPaused(projectId);
}

} // namespace

// The order of the checks decides when more than one of them holds: the first match wins. The
// names returned here are the ones send() compares to choose a session class, so a new name needs
// a branch there too, or it ends up running the Claude command.
QString CodingSender::codingEngine()
{
    if (AgentEngines::viaRemote())
        return QStringLiteral("remote");
    if (AgentEngines::viaKimi())
        return QStringLiteral("kimi");
    if (AgentEngines::viaCodex())
        return QStringLiteral("codex");
    if (AgentEngines::viaCli())
        return QStringLiteral("cli");
    if (AgentEngines::viaServer())
        return QStringLiteral("claude-server");
    return QStringLiteral("claude");
}

// Builds one string rather than a list, because the terminal session gets a whole command line.
// Whatever varies (program, model, effort, session id, MCP arguments) goes through quoted(); the
// fixed flags need no quoting.
QString CodingSender::claudeCommand(const CodingChat &chat, const QString &folder, const AgentTune &tune)
{
    // The program the setup window and the agent runs find: one lookup.
    QString program = AgentRunner::instance()->binaryPath();
    if (program.isEmpty())
        program = QStringLiteral("claude");
    QString line = quoted(program);
    line += QStringLiteral(" -p --input-format stream-json --output-format stream-json --verbose "
                           "--include-partial-messages --permission-mode acceptEdits --permission-prompt-tool stdio");
    if (!tune.model().isEmpty())
        line += QStringLiteral(" --model ") + quoted(tune.model());
    if (!tune.effort().isEmpty())
        line += QStringLiteral(" --effort ") + quoted(tune.effort());
    // A chat has one sessionId field whichever engine filled it. An id such as codex:17 belongs to
    // another engine, so no --resume is added and Claude starts a new conversation, while a plain
    // id 17 gives --resume "17".
    if (!chat.sessionId.isEmpty() && !chat.sessionId.startsWith(QLatin1String("codex:"))
        && !chat.sessionId.startsWith(QLatin1String("kimi:")))
        line += QStringLiteral(" --resume ") + quoted(chat.sessionId);
    const QStringList mcp = claudeMcpArgs(folder);
    if (!mcp.isEmpty()) {
        // Each argument is quoted by itself before joining, so a path with spaces does not fall
        // apart into several arguments.
        QStringList parts;
        for (const QString &a : mcp)
            parts << quoted(a);
        line += QLatin1Char(' ') + parts.join(QLatin1Char(' '));
    }
    return line;
}

// Puts the skills into the work folder before an agent starts there. Failures are swallowed on
// purpose: a missing skill must not stop the turn from being sent.
QCoro::Task<void> CodingSender::ensureSkills(QString folder, QString projectId)
{
    const QString relative = QStringLiteral(".claude/skills/mockup-to-ui/SKILL.md");
    // Only a file that stays inside the folder is written (no link leads out).
    const std::optional<QString> target = WorkPaths::inside(folder, relative);
    // A skill file that already exists is left as it is, so changes made to it in the project
    // survive later sessions.
    if (target && !QFileInfo::exists(*target)) {
        try {
            auto fetching = NolvaApi::uiKitSkill();
            const QString text = co_await std::move(fetching);
            // The folder may have changed during the download, so the path is resolved again
            // before anything is created or written.
            const std::optional<QString> again = WorkPaths::inside(folder, relative);
            if (again && WorkPaths::makeParents(folder, *again)) {
                // QSaveFile replaces the target only on commit. A half-written file would
                // otherwise pass the exists check next time and never be fetched again.
                QSaveFile file(*again);
                if (file.open(QIODevice::WriteOnly)) {
                    file.write(text.toUtf8());
                    file.commit();
                }
            }
        } catch (...) {
        }
    }
    // The engine is an optional port: without one the design skills are skipped.
    if (PrototypeEngine *engine = Ports::get<PrototypeEngine>()) {
        try {
            auto writing = engine->writeDesignSkills(projectId, folder);
            co_await std::move(writing);
        } catch (...) {
        }
    }
}

// The event handler captures this, but its connection is bound to the service, so it has to be cut
// here. The session is not deleted here: attachSession made the service its parent.
CodingSender::~CodingSender()
{
    QObject::disconnect(_subscription);
    if (_run)
        AgentRegistry::instance()->remove(_run);
}

// The pointer clears itself when the session object is deleted, and a session whose object remains
// may still have ended, so both are tested.
bool CodingSender::hasLiveSession() const
{
    return _session && _session->alive();
}

std::optional<qint64> CodingSender::sessionPid() const
{
    return _session ? _session->pid() : std::nullopt;
}

// Makes the given session the current one for chat. An empty tune keeps the present one. A null
// session is allowed and leaves the sender with the chat but without a subscription.
void CodingSender::attachSession(AgentSession *session, ChatPtr chat, std::optional<AgentTune> tune)
{
    if (tune)
        _tune = tune;
    QObject::disconnect(_subscription);
    // Deleted through the event loop, so a replaced session that is still somewhere up the call
    // stack stays valid until that call returns.
    if (_session && _session != session)
        _session->deleteLater();
    _session = session;
    _sessionChat = chat;
    _svc.events().resetSessionStats();
    if (!session)
        return;
    session->setParent(&_svc);
    // The handler keeps the chat by value, so events go to the chat the session was started for,
    // even when another chat has become current on the screen.
    QPointer<AgentSession> mine(session);
    _subscription
        = QObject::connect(session, &AgentSession::agentEvent, &_svc, [this, mine, chat](const AgentEvent &event) {
              // Events of a replaced session are not ours any more.
              if (mine && _session == mine)
                  _svc.events().onEvent(chat, event);
          });
}

void CodingSender::removeRun()
{
    // Resetting the pointer makes a second call harmless, and keeps the destructor from removing
    // the same entry again.
    if (_run) {
        AgentRegistry::instance()->remove(_run);
        _run.reset();
    }
}

// Only the connection is cut; the session goes on running and stays in _session.
// CodingService::stop calls this before it releases the session.
void CodingSender::detachSession()
{
    QObject::disconnect(_subscription);
    _subscription = {};
}

// Asks the session to end its turn but keeps it for the next one. _busy is not changed here; the
// local pointer is taken so that the call does not depend on _session staying the same.
QCoro::Task<void> CodingSender::interrupt()
{
    QPointer<AgentSession> session = _session;
    if (!session)
        co_return;
    auto t = session->interrupt();
    co_await std::move(t);
}

// The busy flag, the tune and the running-agents entry are left alone, so a caller that wants them
// cleared has to do so itself.
void CodingSender::dropSession()
{
    detachSession();
    if (_session)
        _session->deleteLater();
    _session.clear();
    _sessionChat.reset();
}

// The session's class decides first. For another class, or with no session at all, the answer is
// true only for an express chat whose build hook says so.
bool CodingSender::tickedByHelper() const
{
    AgentSession *s = _session.data();
    if (qobject_cast<CliAgentSession *>(s) || qobject_cast<KimiAgentSession *>(s)
        || qobject_cast<CodexAgentSession *>(s) || qobject_cast<ApiAgentSession *>(s))
        return true;
    if (_sessionChat && _sessionChat->isExpress())
        if (auto &build = CodingHooks::express())
            return build->usesHelperTicks(_svc.project().id);
    return false;
}

// Only a Codex session qualifies, and it must be both alive and already have a thread id to
// continue.
bool CodingSender::canResumeExpressContext() const
{
    auto *codex = qobject_cast<CodexAgentSession *>(_session.data());
    return codex && codex->alive() && !codex->threadId().isEmpty();
}

bool CodingSender::setModel(const QString &model)
{
    if (!_tune || model.isEmpty() || model == _tune->model())
        return false;
    // The agent and the effort are carried over; only the model is replaced. With no tune, an
    // empty name or the same name nothing changes and the answer is false.
    _tune = AgentTune(_tune->agent(), model, _tune->effort());
    return true;
}

bool CodingSender::busyIn(const ChatPtr &chat) const
{
    // Chats are compared by id, so another object for the same chat also matches.
    return chat && _busy && _sessionChat && _sessionChat->id == chat->id;
}

// Copies both out before clearing them, so from here on hasLiveSession() is false and a send still
// waiting for this session to start notices that it was taken away. The subscription is not
// touched: detachSession comes first.
std::pair<QPointer<AgentSession>, ChatPtr> CodingSender::releaseSession()
{
    std::pair<QPointer<AgentSession>, ChatPtr> out{_session, _sessionChat};
    _session.clear();
    _sessionChat.reset();
    return out;
}

QString CodingSender::agentActivityLabel() const
{
    return _tune ? _tune->activityLabel() : QStringLiteral("Агент");
}

// Runs in four stages: gates that may refuse the turn, recording the message in the chat, starting
// a session if none is alive, and delivering the text. Up to the recording a refusal leaves the
// chat unchanged. After it a failure becomes a notice through failSend, and the message stays in
// the chat.
QCoro::Task<void> CodingSender::send(QString textIn, SendOptions options)
{
    // The service, and this sender with it, may be deleted while the coroutine is suspended, so
    // each wait below goes through the guard.
    const CoGuard guard(&_svc);
    const QString text = textIn.trimmed();
    if (text.isEmpty())
        co_return;
    ChatPtr chat = _svc.current();
    if (!chat) {
        try {
            auto making = _svc.newChat();
            chat = co_await guard(making);
        } catch (...) {
            // The caught exception may come from a wait during which the service went away, so
            // this is checked before _svc is used for the notice.
            guard.check();
            _svc.setNotice(errorText(std::current_exception(), CodingHooks::failureWording()));
            co_return;
        }
        guard.check();
    }
    const QString projectId = _svc.project().id;
    if (pausedOf(projectId)) {
        _svc.setNotice(QStringLiteral("Разработка на паузе. Снимите паузу, чтобы отправить поручение."));
        co_return;
    }
    AgentResume *resume = AgentResume::instance();
    // A chat with a planned continuation takes no other turn: the send passes only when it carries
    // the continuation with the same key.
    const ContinuationPtr held = resume->forChat(projectId, _svc.lane(), chat->id);
    if (held && (!options.continuation || held->key() != options.continuation->key())) {
        _svc.setNotice(QStringLiteral("Для этого чата запланировано автопродолжение после лимита. Дождитесь сброса или "
                                      "отмените его."));
        co_return;
    }
    // In the same chat a second send is dropped without a word; for another chat the notice names
    // the chat that is at work.
    if (_busy) {
        if (_sessionChat && _sessionChat->id != chat->id)
            _svc.setNotice(QStringLiteral("Агент ещё работает в чате «") + _sessionChat->title
                           + QStringLiteral("» — дождитесь конца хода или остановите его там"));
        co_return;
    }
    // A session serves one chat. An idle one left from another chat is stopped first, so this text
    // cannot land in that chat's conversation.
    if (_session && _sessionChat && _sessionChat->id != chat->id) {
        auto stopping = _svc.stop();
        co_await guard(stopping);
    }
    // The chat may have been deleted while the old session was stopping; nothing has been recorded
    // for it yet.
    if (_svc.chatStore().deleted(chat->id))
        co_return;
    // The leftovers of the previous turn are cleared only after the gates, so a refused send does
    // not wipe them.
    _svc.keepNotice(QString());
    _svc.limitState().clearForTurn();
    _svc.events().clearForTurn();

    chat->append(CodingMsg::make(QStringLiteral("user"), text, {}, options.label));
    // The new message is already counted, so size 1 means the first one. A text of 40 characters
    // becomes the title whole; one of 41 is cut to 40 and gets an ellipsis.
    if (chat->title.startsWith(QStringLiteral("Чат ")) && chat->messages.size() == 1)
        chat->title = text.size() <= 40 ? text : text.left(40) + QStringLiteral("…");

    const bool express = chat->isExpress();
    // The id is the chat id, a slash and the time in milliseconds times 1000: 1500 ms gives
    // 1500000 at the end. An ordinary chat gets an empty id, which also turns off the tick log
    // line below.
    _svc.events().setTickId(express ? chat->id + QLatin1Char('/')
                                    + QString::number(Clock::instance()->now().toMSecsSinceEpoch() * 1000)
                                    : QString());
    if (!_svc.events().tickId().isEmpty()) {
        // Stays empty when no earlier turn has ended, so the log gets no made-up pause.
        std::optional<std::chrono::milliseconds> since;
        if (const std::optional<QDateTime> lastTurnEnd = _svc.events().lastTurnEnd())
            since = std::chrono::milliseconds(lastTurnEnd->msecsTo(Clock::instance()->now()));
        _svc.events().logTickPhase(
            QStringLiteral("Выдача тика"),
            options.wakeReason + QStringLiteral(" · linux · Helper ") + settingText(&AppSettings::lastVersion), since);
    }

    AgentTune tune;
    if (express) {
        // Without a build hook the express tune comes from the general AI routing.
        auto &build = CodingHooks::express();
        tune = build
            ? build->agentTune(projectId)
            : AgentTune::of(QStringLiteral("express_build"), AiRouting::agentFor(QStringLiteral("express_build")));
    } else {
        const QString engine = codingEngine();
        tune = AgentTune::of(QStringLiteral("coding"), engine);
    }
    // A live session keeps the tune it was started with, so changed settings show up only with the
    // next session.
    if (!hasLiveSession())
        _tune = tune;

    // Set before the next wait, so a second send arriving during the start meets the busy gate and
    // can name this chat.
    _sessionChat = chat;
    _busy = true;
    _svc.notify();
    _svc.chatStore().saveLater(chat);

    const ContinuationPtr continuation = options.continuation;
    // A send without a continuation always passes. One with it is asked again after waits, as the
    // continuation can be cancelled meanwhile.
    auto stillCurrent = [resume, continuation] { return !continuation || resume->current(continuation); };

    try {
        if (pausedOf(projectId) || !stillCurrent())
            throw SendFailure(cancelled);
        const QString agent = tune.agent();
        // Looks at the tune of the running session, not the freshly computed one: the settings may
        // already name another agent while the live session still uses the platform model.
        const bool platformSession = qobject_cast<ApiAgentSession *>(_session.data()) && hasLiveSession() && _tune
            && _tune->agent() == QLatin1String("nolva");
        if (AiRouting::localOnly() && (agent == QLatin1String("nolva") || platformSession))
            throw SendFailure(QStringLiteral("Выбрана работа без модели Nolva, а эта сессия закреплена за ней. "
                                             "Остановите сессию и выберите своего агента для работы."));
        // With a live session all of this is skipped and the text goes straight to delivery below.
        if (!hasLiveSession()) {
            const QString folder = _svc.workDir();
            if (folder.isEmpty() || !QFileInfo(folder).isDir())
                throw SendFailure(noFolderText());
            auto skills = ensureSkills(folder, projectId);
            co_await guard(skills);
            // An express chat needs exactly its own agent; for ordinary coding the routing says
            // which program must be present. An empty name means none is needed.
            const QString needed = express ? agent : AiRouting::needsAgent(QStringLiteral("coding"));
            if (!needed.isEmpty()) {
                auto finding = AgentRunner::instance()->agentFound(needed);
                const bool found = co_await guard(finding);
                if (!found)
                    throw AgentMissingException(needed);
            }
            // Only an API session is built from this connection. For an express chat with a remote
            // model, the model of its tune wins over the one in the settings.
            RemoteConn conn;
            if (agent == QLatin1String("nolva"))
                conn = RemoteConn::platformConn();
            else if (express) {
                conn = RemoteConn::settings();
                if (agent == QLatin1String("remote") && !tune.model().isEmpty())
                    conn.model = tune.model();
            } else
                conn = RemoteConn::of(QStringLiteral("coding"));
            if (agent == QLatin1String("remote") && (conn.base.trimmed().isEmpty() || conn.model.trimmed().isEmpty()))
                throw SendFailure(
                    QStringLiteral("Удалённая модель не настроена: «Настройки» → «Работа с ИИ» — адрес API и модель"));
            // The engine chosen for coding is looked up by its own name as well. An express chat
            // is left out because the check above already used that name.
            if (!express && (agent == QLatin1String("kimi") || agent == QLatin1String("codex"))) {
                auto finding = AgentRunner::instance()->agentFound(agent);
                const bool found = co_await guard(finding);
                if (!found)
                    throw AgentMissingException(agent);
            }
            const bool server = agent == QLatin1String("claude-server");
            // An empty model is passed as no value rather than as an empty name.
            const QMap<QString, QString> env = agentPlatformEnv(
                server, tune.model().isEmpty() ? std::nullopt : std::optional<QString>(tune.model()));
            AgentSession *session = nullptr;
            if (agent == QLatin1String("nolva") || agent == QLatin1String("remote")) {
                // Permissions can be granted in advance only to an express chat, and only by its
                // hook; an ordinary coding session always gets false here.
                const bool granted
                    = express && CodingHooks::express() && CodingHooks::express()->permissionsGranted(folder);
                session = new ApiAgentSession(granted, conn, folder, true, projectId);
                // The tune is rebuilt from the connection actually used, and from here on it feeds
                // both _tune and the running-agents entry.
                tune = AgentTune::remote(conn);
            } else if (agent == QLatin1String("kimi")) {
                session = new KimiAgentSession(env, AgentRunner::instance()->kimiPath(), tune.model(), chat->sessionId,
                                               folder);
            } else if (agent == QLatin1String("codex")) {
                session = new CodexAgentSession(tune.effort(), env, AgentRunner::instance()->codexPath(), tune.model(),
                                                chat->sessionId, folder);
            } else if (agent == QLatin1String("cli")) {
                session = new CliAgentSession(settingText(&AppSettings::agentCli), folder, env);
            } else {
                // Takes every remaining agent name, claude and claude-server included. Those two
                // share the command line and differ through the environment made above.
                session = new TerminalAgentSession(claudeCommand(*chat, folder, tune), folder, env);
            }
            _tune = tune;
            session->setTitle(_svc.project().name + QStringLiteral(" · ") + chat->title);
            if (!qobject_cast<ApiAgentSession *>(session))
                session->setTuneLine(tune.line());
            // Attached before the start, so events sent while it starts reach the chat and a stop
            // during the start finds the session. The tune is passed empty because _tune was set
            // just above.
            attachSession(session, chat, std::nullopt);
            QPointer<AgentSession> mine(session);
            if (pausedOf(projectId) || !stillCurrent())
                throw SendFailure(cancelled);
            auto starting = session->start();
            co_await guard(starting);
            // A stop during the start releases the session, so _session no longer equals mine. If
            // the object still exists it is stopped here, and the send ends as a failure.
            if (!mine || _session != mine) {
                if (mine) {
                    auto stopping = mine->stop();
                    co_await guard(stopping);
                }
                throw SendFailure(stoppedBefore);
            }
            removeRun();
            AgentRunSpec spec;
            spec.agent = tune.agent();
            spec.model = tune.model();
            spec.effort = tune.effort();
            spec.work = express ? QStringLiteral("express_build") : QStringLiteral("coding");
            spec.context = session->title();
            spec.dir = folder;
            // The entry may outlive the session, so its callbacks hold a weak pointer and answer
            // with no pid or not busy once it is gone.
            spec.pid = [mine]() -> std::optional<qint64> { return mine ? mine->pid() : std::nullopt; };
            // The guard is tested first, since the members read after it belong to an object that
            // may no longer exist.
            spec.busy = [guard, this, mine] { return guard && mine && _busy && _session == mine; };
            spec.stop = [guard, this]() -> QCoro::Task<void> {
                if (guard) {
                    // A stop from the list of running agents counts as one made by hand, with the
                    // same notice.
                    auto stopping = _svc.stopByHand();
                    co_await guard(stopping);
                }
            };
            _run = AgentRegistry::instance()->add(std::move(spec));
            // Reported once in the life of this sender, and detached, so the turn does not wait
            // for the event to be sent.
            if (!_startReported) {
                _startReported = true;
                detach(NolvaApi::appEvent(projectId, QStringLiteral("app.coding.start")), &_svc,
                       QStringLiteral("coding start event"));
            }
        }
        // Repeats the gates right before delivery, because the waits above leave time for a stop,
        // a pause or a cancelled continuation.
        if (!_session)
            throw SendFailure(stoppedBefore);
        if (pausedOf(projectId))
            throw SendFailure(QStringLiteral("Разработка на паузе."));
        if (!stillCurrent())
            throw SendFailure(QStringLiteral("Автопродолжение отменено."));
        if (auto *codex = qobject_cast<CodexAgentSession *>(_session.data()))
            codex->setTraceTickId(_svc.events().tickId());
        QPointer<AgentSession> target = _session;
        auto sending = target->send(text);
        co_await guard(sending);
        // Called only when the session took the text without an exception. _busy stays true here:
        // the turn has only begun, and its end is handled elsewhere.
        if (options.onDelivered)
            options.onDelivered();
    } catch (const ContextGone &) {
        // The service is gone, so neither the notice nor the busy flag may be touched. This
        // handler must stand before the catch-all.
        throw;
    } catch (const ProcessStartError &e) {
        _svc.keepNotice(agentStartFailure(AgentStartError(e.program(), e.message(), e.errorNumber())));
        failSend(chat);
    } catch (...) {
        _svc.keepNotice(errorText(std::current_exception(), CodingHooks::failureWording()));
        failSend(chat);
    }
}

// Lets the next send through again and gives up an epic review tied to this chat. The callers set
// the notice first, so the closing notify shows the reason and the idle state together.
void CodingSender::failSend(const ChatPtr &chat)
{
    _busy = false;
    _svc.epicFlow().dropReviewOf(chat);
    _svc.notify();
}
