/*
 * Plays an express agent from a script. send() records a message, runs the delivery callbacks and
 * starts the first step whose `when` occurs in the text; runTurn() carries out its actions and
 * closes the turn through finishTurn(), which stop(), interrupt() and held steps share. The chat
 * of a turn is kept apart from `current`, so switching chats does not move a running turn.
 */
#include "support/express_agent_stand_in.h"

#include "core/async.h"
#include "core/child_process.h"
#include "core/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

using namespace std::chrono_literals;

ScriptedExpressAgent::ScriptedExpressAgent(QString f, QObject *parent) : ExpressAgent(parent), folder(std::move(f)) {}

void ScriptedExpressAgent::installAsMain(std::function<ScriptedExpressAgent *(const QString &lane)> lanes)
{
    QPointer<ScriptedExpressAgent> self(this);
    // The provider holds a guarded pointer, so one still installed after this agent is destroyed
    // yields null for the main lane instead of a dangling pointer.
    ExpressAgents::install([self, lanes](const Project &, const QString &lane) -> ExpressAgent * {
        if (lane.isEmpty())
            return self.data();
        return lanes ? lanes(lane) : nullptr;
    });
}

void ScriptedExpressAgent::finishTurn(bool signal)
{
    // The state settles before the signals, so their slots already see an idle agent.
    isBusy = false;
    activity = Clock::instance()->now();
    Q_EMIT changed();
    if (signal)
        Q_EMIT turnEnded(_turnChat);
}

QCoro::Task<void> ScriptedExpressAgent::load()
{
    co_return;
}

QCoro::Task<ExpressAgent::Chat> ScriptedExpressAgent::newChat(QString title, QString kind)
{
    Chat chat{QStringLiteral("chat-%1").arg(++_made), title, kind};
    chatList.append(chat);
    current = chat.id;
    co_return chat;
}

QCoro::Task<void> ScriptedExpressAgent::switchTo(QString chatId)
{
    current = chatId;
    co_return;
}

std::optional<ExpressAgent::Chat> ScriptedExpressAgent::sessionChat() const
{
    if (!live && !isBusy)
        return std::nullopt;
    for (const Chat &chat : chatList) {
        // The chat of the latest turn wins over `current`: after a turn in chat-1 and
        // switchTo("chat-2"), this still gives chat-1 until another turn starts.
        if (chat.id == (_turnChat.isEmpty() ? current : _turnChat))
            return chat;
    }
    return std::nullopt;
}

QCoro::Task<void> ScriptedExpressAgent::send(QString text, QString label, QString reason,
                                             std::function<void()> delivered)
{
    sent.append({text, label, reason, current});
    // A refused message stays in `sent`, but `delivered` is not called and no session goes live.
    if (refuseSend)
        co_return;
    if (delivered)
        delivered();
    if (afterDelivery)
        afterDelivery();
    live = true;
    activity = Clock::instance()->now();
    // The first match wins and steps are not used up, so a step with an empty `when` hides those
    // after it. Without a match the session is live but idle.
    for (const ScriptedStep &step : std::as_const(steps)) {
        if (step.when.isEmpty() || text.contains(step.when)) {
            isBusy = true;
            _turnChat = current;
            Q_EMIT changed();
            // Busy state is set beforehand because the task runs at once up to its first
            // suspension: a step with only file actions ends its turn inside this call.
            detach(runTurn(step, current), this, QStringLiteral("scripted turn"));
            co_return;
        }
    }
}

QCoro::Task<void> ScriptedExpressAgent::runTurn(ScriptedStep step, QString chat)
{
    // The agent may be destroyed while a command runs, hence the guard and the copied folder.
    QPointer<ScriptedExpressAgent> self(this);
    const QString dir = folder;
    for (const ScriptedAction &action : std::as_const(step.actions)) {
        if (!action.file.isEmpty()) {
            const QString path = dir + u'/' + action.file;
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(action.content);
        } else {
            ProcessSpec spec;
            spec.program = QStringLiteral("bash");
            spec.arguments = {QStringLiteral("-c"), action.command};
            spec.workingDirectory = dir;
            spec.environment = QProcessEnvironment::systemEnvironment();
            spec.timeout = 60s;
            auto running = ChildProcess::run(spec);
            co_await std::move(running);
            if (!self)
                co_return;
        }
    }
    if (!self || step.hold)
        co_return;
    // Another send() may have changed this during a command; turnEnded must name the chat this
    // turn began in.
    _turnChat = chat;
    finishTurn();
}

QCoro::Task<void> ScriptedExpressAgent::stop(bool fresh)
{
    stops.append(fresh);
    live = false;
    if (isBusy)
        finishTurn(false);
    co_return;
}

QCoro::Task<void> ScriptedExpressAgent::interrupt()
{
    ++interrupts;
    // Unlike stop(), this leaves the session live.
    if (interruptEndsTurn && isBusy)
        finishTurn(false);
    co_return;
}

void ScriptedExpressAgent::logTickPhase(const QString &phase, const QString &detail,
                                        std::optional<std::chrono::milliseconds> elapsed)
{
    Q_UNUSED(elapsed);
    phases.append(detail.isEmpty() ? phase : phase + QStringLiteral(": ") + detail);
}
