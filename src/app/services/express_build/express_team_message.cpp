// A person's message to the build's agents from the express screen, in
// one-agent and team mode.
#include "services/express_build/express_build.h"
#include "services/express_build/express_error_text.h"
#include "services/express_build/express_lanes.h"
#include "services/express_common/express_build_errors.h"
#include "services/express_common/express_files.h"

#include "core/async.h"
#include "core/clock.h"
#include "services/git_sync/git_sync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

QCoro::Task<bool> ExpressBuild::say(QString text, QString lane)
{
    const CoGuard guard(this);
    if (paused())
        co_return false;
    const QString folder = dir();
    if (!folder.isEmpty() && delivery().installing()) {
        message = QStringLiteral("Восстановите комплект кнопкой «Продолжить» перед сообщением агенту.");
        notifyListeners();
        co_return false;
    }
    message.clear();
    const QString phase = folder.isEmpty() ? QString() : receiptText(QStringLiteral("phase"));
    const QString trimmed = text.trimmed();
    QPointer<ExpressAgent> agent(coding());
    if (phase == QLatin1String("launching")) {
        message = QStringLiteral("Дождитесь подтверждения запуска или повторите запуск утверждённого плана.");
    } else if (phase == QLatin1String("planning")) {
        const bool busy = agent && agent->busy();
        if (lane.isEmpty() && !trimmed.isEmpty() && !busy) {
            auto asking = planPrepared(trimmed);
            const bool asked = co_await std::move(asking);
            co_return asked;
        }
        message = busy ? QStringLiteral("Агент составляет план")
                       : QStringLiteral("Проверьте план и нажмите «Начать сборку».");
    } else if (phase == QLatin1String("building") && confirmed()) {
        auto owning = _verifyManualOwner();
        const bool owner = co_await std::move(owning);
        guard.check();
        if (!owner)
            co_return false;
        if (lanes) {
            auto saying = lanes->say(lane, text);
            const bool said = co_await std::move(saying);
            co_return said;
        }
        agent = coding();
        if (agent) {
            auto loading = agent->load();
            co_await std::move(loading);
            guard.check();
        }
        if (agent && agent->busy()) {
            message = QStringLiteral("Агент сейчас работает — дождитесь конца хода");
        } else {
            if (!running) {
                try {
                    auto ready = _prepared();
                    co_await std::move(ready);
                    guard.check();
                    auto safe = GitSync::prepareExpressGit(dir());
                    co_await std::move(safe);
                    guard.check();
                } catch (const ContextGone &) {
                    throw;
                } catch (...) {
                    guard.check();
                    message = errorText(std::current_exception(), ExpressErrors::wording());
                    notifyListeners();
                    co_return false;
                }
            }
            if (!trimmed.isEmpty()) {
                const QString file = answersFile();
                try {
                    ExpressFiles::refuseLinkOut(file);
                } catch (const ExpressFileError &e) {
                    message = e.message();
                    notifyListeners();
                    co_return false;
                }
                QDir().mkpath(QFileInfo(file).absolutePath());
                const QString when = Clock::instance()->now().toLocalTime().toString(Qt::ISODate).left(16);
                const QString entry
                    = QStringLiteral("- ") + when + QStringLiteral(" — Сообщение команды\n  → ") + trimmed + u'\n';
                QFile out(file);
                if (!out.open(QIODevice::Append) || out.write(entry.toUtf8()) < 0 || !out.flush()) {
                    message = ExpressFiles::withPath(out.errorString(), file);
                    notifyListeners();
                    co_return false;
                }
            }
            wakeCount = 0;
            lastActivity = Clock::instance()->now();
            if (!running) {
                running = true;
                _startTicks();
            }
            auto choosing = _chat();
            const ExpressAgent::Chat chat = co_await std::move(choosing);
            guard.check();
            agent = coding();
            if (agent) {
                auto switching = agent->switchTo(chat.id);
                co_await std::move(switching);
                guard.check();
            }
            if (agent) {
                const QString label = trimmed.isEmpty()
                    ? QStringLiteral("Сборка v") + QString::number(number) + QStringLiteral(": продолжить")
                    : QStringLiteral("Вы: ") + trimmed;
                auto sending = agent->send(_nextMessage(false), label, QString(), {});
                co_await std::move(sending);
                guard.check();
                if (agent && !agent->notice().isEmpty())
                    message = agent->notice();
            }
            notifyListeners();
            co_return message.isEmpty();
        }
    } else {
        message = QStringLiteral("Откройте текущий этап и получите подтверждённый план перед запуском агента.");
    }
    notifyListeners();
    co_return false;
}
