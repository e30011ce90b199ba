// A person's message to the build's agents from the express screen, in
// one-agent and team mode.
#include "services/express_build/express_team_message.h"

#include "services/express_build/express_build.h"
#include "services/express_build/express_error_text.h"
#include "services/express_build/express_lanes.h"
#include "services/express_common/express_build_errors.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"

#include "core/async.h"
#include "core/clock.h"
#include "services/git_sync/git_sync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

// Routes a person's text by the build's phase and feeds instructions into the main agent's build
// chat. During planning, say() turns the text into a planning request. During building it goes to
// the lanes, or in one-agent mode into the answers file, followed by the tick's next message. The
// other path, instruct(), picks or opens a chat before it sends. Refusals come back as false, in
// many cases with a reason in the build's message. Both hold the agent in a QPointer and test it
// again after waits, because it can disappear while the coroutine is suspended.
QCoro::Task<bool> ExpressTeamMessages::say(QString text, QString lane)
{
    const CoGuard guard(&_build);
    // A paused build refuses without a word: the build's message stays as it was and listeners are
    // not told.
    if (_build.paused())
        co_return false;
    const QString folder = _build.dir();
    // An empty folder skips this check and also leaves the phase empty, so such a call ends in the
    // last branch, which asks to open the current stage.
    if (!folder.isEmpty() && _build.delivery().installing()) {
        _build.setMessage(QStringLiteral("Восстановите комплект кнопкой «Продолжить» перед сообщением агенту."));
        _build.notifyListeners();
        co_return false;
    }
    // The one-agent path reports success by finding the message empty at the end, so a leftover
    // text would turn a sent message into false.
    _build.setMessage({});
    const QString phase = folder.isEmpty() ? QString() : _build.receiptText(QStringLiteral("phase"));
    const QString trimmed = text.trimmed();
    QPointer<ExpressAgent> agent(_build.coding());
    if (phase == QLatin1String("launching")) {
        _build.setMessage(QStringLiteral("Дождитесь подтверждения запуска или повторите запуск утверждённого плана."));
    } else if (phase == QLatin1String("planning")) {
        const bool busy = agent && agent->busy();
        // Only text for the main agent, while it is idle, starts planning. A lane, blank text or a
        // busy agent falls through to a hint; three spaces, for instance, trim to nothing and get
        // the hint to check the plan.
        if (lane.isEmpty() && !trimmed.isEmpty() && !busy) {
            auto asking = _build.planPrepared(trimmed);
            const bool asked = co_await guard(asking);
            co_return asked;
        }
        _build.setMessage(busy ? QStringLiteral("Агент составляет план")
                               : QStringLiteral("Проверьте план и нажмите «Начать сборку»."));
    } else if (phase == QLatin1String("building") && _build.confirmed()) {
        auto owning = _build.launcher().verifyManualOwner();
        const bool owner = co_await guard(owning);
        if (!owner)
            co_return false;
        if (_build.lanes()) {
            // Team mode ends here: the lanes get the untrimmed text and their answer is returned
            // as it is, so the answers file and the ticks below are left alone.
            auto saying = _build.lanes()->say(lane, text);
            const bool said = co_await guard(saying);
            co_return said;
        }
        // The waits above may have let the agent change, so it is fetched again rather than
        // trusted from the start of the call.
        agent = _build.coding();
        if (agent) {
            auto loading = agent->load();
            co_await guard(loading);
        }
        if (agent && agent->busy()) {
            _build.setMessage(QStringLiteral("Агент сейчас работает — дождитесь конца хода"));
        } else {
            // Preparation comes before the answers file is written, so when it fails the message
            // is not recorded either. A running build skips it.
            if (!_build.running()) {
                try {
                    auto ready = _build.launcher().prepared();
                    co_await guard(ready);
                    auto safe = GitSync::prepareExpressGit(_build.dir());
                    co_await guard(safe);
                } catch (const ContextGone &) {
                    // Passed on untouched, because the general handler below writes to the build,
                    // which this exception reports as gone.
                    throw;
                } catch (...) {
                    guard.check();
                    _build.setMessage(errorText(std::current_exception(), ExpressErrors::wording()));
                    _build.notifyListeners();
                    co_return false;
                }
            }
            // Blank text records nothing but still continues the build, with a "continue" label in
            // place of the person's words.
            if (!trimmed.isEmpty()) {
                const QString file = _build.answersFile();
                try {
                    // Checked before the folder is made or the file opened, so a refusal leaves
                    // the disk as it was.
                    ExpressFiles::refuseLinkOut(file);
                } catch (const ExpressFileError &e) {
                    _build.setMessage(e.message());
                    _build.notifyListeners();
                    co_return false;
                }
                QDir().mkpath(QFileInfo(file).absolutePath());
                // The first 16 characters of the ISO form end at the minutes: yyyy-MM-ddTHH:mm,
                // without seconds.
                const QString when = Clock::instance()->now().toLocalTime().toString(Qt::ISODate).left(16);
                const QString entry
                    = QStringLiteral("- ") + when + QStringLiteral(" — Сообщение команды\n  → ") + trimmed + u'\n';
                QFile out(file);
                // flush() brings out a failed buffered write here, before the agent is told
                // anything. The chain stops at the first failure, so errorString() describes that
                // one.
                if (!out.open(QIODevice::Append) || out.write(entry.toUtf8()) < 0 || !out.flush()) {
                    _build.setMessage(ExpressFiles::withPath(out.errorString(), file));
                    _build.notifyListeners();
                    co_return false;
                }
            }
            _build.ticks().noteActivity();
            if (!_build.running()) {
                _build.ticks().markRunning();
                _build.ticks().startTicks();
            }
            auto choosing = _build.buildChat();
            const ExpressAgent::Chat chat = co_await guard(choosing);
            agent = _build.coding();
            if (agent) {
                auto switching = agent->switchTo(chat.id);
                co_await guard(switching);
            }
            if (agent) {
                const QString label = trimmed.isEmpty()
                    ? QStringLiteral("Сборка v") + QString::number(_build.number()) + QStringLiteral(": продолжить")
                    : QStringLiteral("Вы: ") + trimmed;
                // The body is the tick's next message. This method puts the typed words only into
                // the answers file and the label.
                auto sending = agent->send(_build.ticks().nextMessage(false), label, QString(), {});
                co_await guard(sending);
                // A notice left by sending becomes the build's message and so makes the result
                // below false.
                if (agent && !agent->notice().isEmpty())
                    _build.setMessage(agent->notice());
            }
            _build.notifyListeners();
            co_return _build.message().isEmpty();
        }
    } else {
        _build.setMessage(
            QStringLiteral("Откройте текущий этап и получите подтверждённый план перед запуском агента."));
    }
    _build.notifyListeners();
    co_return false;
}

// ---- The main agent's build chat ----

int ExpressTeamMessages::sessionNumber() const
{
    return int(_build.versionChats().size());
}

QCoro::Task<bool> ExpressTeamMessages::instruct(QString text, QString label)
{
    const CoGuard guard(&_build);
    if (!_build.canDispatch())
        co_return false;
    QPointer<ExpressAgent> agent(_build.coding());
    if (!agent)
        co_return false;
    auto loading = agent->load();
    co_await guard(loading);
    // A busy agent is left to finish its turn; this refusal and the loss of the agent set no
    // message.
    if (!agent || agent->busy())
        co_return false;
    try {
        // The build chat is kept unless a live session has reached the limit. With a limit of 1000
        // tokens, 999 stays in the chat and 1000 opens a new one; without a live session the usage
        // is not asked.
        if (!agent->hasLiveSession() || agent->usageTokens() < _build.contextLimit()) {
            auto choosing = _build.buildChat();
            const ExpressAgent::Chat chat = co_await guard(choosing);
            if (!agent)
                co_return false;
            auto switching = agent->switchTo(chat.id);
            co_await guard(switching);
        } else {
            // Counted before the new chat exists, hence the plus one: with two chats so far the
            // new title ends in "· 3".
            const qsizetype count = _build.versionChats().size();
            auto stopping = agent->stop(false);
            co_await guard(stopping);
            if (!agent)
                co_return false;
            auto making = agent->newChat(_build.chatTitle() + QStringLiteral(" · ") + QString::number(count + 1),
                                         QStringLiteral("express"));
            const ExpressAgent::Chat chat = co_await guard(making);
            if (!agent)
                co_return false;
            auto switching = agent->switchTo(chat.id);
            co_await guard(switching);
        }
        guard.check();
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        _build.setMessage(errorText(std::current_exception(), ExpressErrors::wording()));
        _build.notifyListeners();
        co_return false;
    }
    // Asked a second time because choosing the chat suspended, and dispatch may have been switched
    // off meanwhile.
    if (agent && _build.canDispatch()) {
        _build.ticks().touch();
        auto sending = agent->send(ExpressPaths::taskText(_build.dir(), text), label, QString(),
                                   _build.launcher().onDelivered());
        co_await guard(sending);
        if (!agent)
            co_return false;
        if (agent->notice().isEmpty())
            co_return true;
        _build.setMessage(agent->notice());
        _build.notifyListeners();
    }
    co_return false;
}
