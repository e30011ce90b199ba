/*
 * Takes an agent from "is it installed" to "is it signed in" as a state machine that views follow
 * through changed(). check(), install() and the manual install wait all end in checkLogin(), which
 * picks the login or the done step. Sign-in runs as a child process or in a terminal window while
 * waitUntil() polls for the result. Coroutines can resume after the user has moved on, so they
 * compare _loginSerial, _loginProcess or _waitTimer with what they started with before changing
 * state. SetupAttention turns the state into notices, and AgentSetupOverlay tracks the open
 * wizard.
 */
#include "services/agent_setup/agent_setup.h"

#include "core/async.h"
#include "core/child_process.h"
#include "core/clock.h"
#include "core/shell_env.h"
#include "core/test_resets.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agent_setup/agent_updates.h"
#include "services/telemetry/telemetry.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

namespace {

std::chrono::milliseconds keyLoginLimit{std::chrono::seconds(120)};

QMap<QString, AgentSetup *> &sharedMap()
{
    static QMap<QString, AgentSetup *> map;
    return map;
}

QString stepName(SetupStep step)
{
    switch (step) {
    case SetupStep::check:
        return QStringLiteral("check");
    case SetupStep::install:
        return QStringLiteral("install");
    case SetupStep::login:
        return QStringLiteral("login");
    case SetupStep::done:
        break;
    }
    return QStringLiteral("done");
}

bool executable(const QString &path)
{
    const QFileInfo info(path);
    // isFile() matters because folders usually carry the execute bit too.
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

// Gives -1 when the process is gone or has no exit code, which callers treat like any other
// non-zero failure. The QPointer is tested again after the wait because the process can be deleted
// meanwhile.
QCoro::Task<int> endOf(QPointer<ChildProcess> process)
{
    if (process && process->running()) {
        auto ended = qCoro(process.data(), &ChildProcess::finished);
        co_await std::move(ended);
    }
    co_return process && process->exitCode() ? *process->exitCode() : -1;
}

void detach(QCoro::Task<void> task)
{
    // The task is a parameter, not a capture: parameters are kept in the coroutine frame, while
    // captures would die with this temporary lambda at its first suspension. Nobody awaits the
    // result, so exceptions end here.
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
        }
    }(std::move(task));
}

} // namespace

// The first entry of methods() becomes the preselected way to sign in, so a recipe has to return
// at least one.
AgentSetup::AgentSetup(const AgentRecipe &recipe, bool preview, QObject *parent)
    : QObject(parent), _recipe(recipe), _preview(preview), _method(recipe.methods().constFirst())
{}

AgentSetup::~AgentSetup()
{
    // Set before the kills, so notify() and onLoginOutput() do nothing if ending a process calls
    // back into this half-destroyed object.
    _disposed = true;
    if (_installProcess)
        _installProcess->kill();
    if (_loginProcess)
        _loginProcess->kill();
}

AgentSetup *AgentSetup::of(const QString &id)
{
    const AgentRecipe &recipe = AgentRecipe::byId(id);
    auto &map = sharedMap();
    // Looked up by the recipe's id, not the one passed in: an unknown id resolves to the claude
    // recipe and shares its setup instead of adding a second one.
    if (AgentSetup *setup = map.value(recipe.id()))
        return setup;
    if (map.isEmpty())
        TestResets::add(QStringLiteral("agent-setups"), [] {
            auto &all = sharedMap();
            const auto setups = all.values();
            // The map is emptied before any setup is disposed, so a call to of() from that point
            // creates a fresh setup rather than finding one about to be deleted.
            all.clear();
            for (AgentSetup *s : setups) {
                s->dispose();
                s->deleteLater();
            }
        });
    auto *setup = new AgentSetup(recipe);
    map.insert(recipe.id(), setup);
    connect(setup, &AgentSetup::changed, SetupAttention::instance(),
            [setup] { SetupAttention::instance()->watch(setup); });
    return setup;
}

QList<AgentSetup *> AgentSetup::shared()
{
    return sharedMap().values();
}

void AgentSetup::setKeyLoginLimit(std::chrono::milliseconds limit)
{
    // Applies to all agents, and to key sign-ins that start their timer after this call.
    keyLoginLimit = limit;
}

void AgentSetup::setManual(bool manual)
{
    if (_manual == manual)
        return;
    _manual = manual;
    notify();
}

void AgentSetup::notify()
{
    if (_disposed)
        return;
    reportStep();
    Q_EMIT changed();
    // A program found or lost here: the version shown for it is asked again.
    if (!_preview && _foundPath != _followedPath) {
        // Stored before follow(), so a notify() caused by that call does not ask again for the
        // same path.
        _followedPath = _foundPath;
        AgentUpdates::instance()->follow(id());
    }
}

void AgentSetup::reportStep()
{
    if (_preview || _reportedStep == _step)
        return;
    // Recorded even when the wizard shows another agent, so a step reached unseen is not reported
    // later as a wizard step. The connected event below is sent either way.
    _reportedStep = _step;
    if (SetupAttention::instance()->viewing() == id())
        Telemetry::step(QStringLiteral("wizard/agent-setup/") + stepName(_step), {{QStringLiteral("agent"), id()}});
    if (_step == SetupStep::done)
        Telemetry::step(QStringLiteral("agent_connected"), {{QStringLiteral("agent"), id()}});
}

// ---- program search ----

QString AgentSetup::runnerPath() const
{
    AgentRunner *runner = AgentRunner::instance();
    if (id() == QLatin1String("codex"))
        return runner->codexPath();
    if (id() == QLatin1String("kimi"))
        return runner->kimiPath();
    return runner->binaryPath();
}

// The runner's answer wins, and the installer's own folder is the fallback for a program the
// runner does not find. With refresh the runner searches again; without it only the shell's PATH
// is awaited.
QCoro::Task<QString> AgentSetup::find(bool refresh)
{
    CoGuard guard(this);
    if (refresh) {
        auto rechecking = AgentRunner::instance()->recheck();
        co_await guard(rechecking);
    } else {
        try {
            auto path = ShellEnv::path();
            co_await guard(path);
        } catch (...) {
        }
    }
    // The catch above also swallows the exception raised when this object is gone, so that is
    // tested again before any member is used.
    guard.check();
    const QString path = runnerPath();
    if (!path.isEmpty())
        co_return path;
    const QString home = _recipe.homeBinary();
    co_return executable(home) ? home : QString();
}

// Cheap enough for every poll: no new search, and the installer's folder is looked at first, the
// reverse of find()'s order.
QString AgentSetup::quickFind() const
{
    const QString home = _recipe.homeBinary();
    return executable(home) ? home : runnerPath();
}

QCoro::Task<void> AgentSetup::check(bool quick)
{
    CoGuard guard(this);
    stopWaiting();
    _busy = true;
    _error.clear();
    _stage = QStringLiteral("Ищу %1 на этом компьютере…").arg(_recipe.title());
    notify();
    QString path;
    // A preview never searches, so its path stays empty and it lands on the install step.
    if (!_preview) {
        auto finding = find(!quick);
        path = co_await guard(finding);
    }
    _foundPath = path;
    _busy = false;
    _stage.clear();
    if (!path.isEmpty()) {
        auto reading = checkLogin();
        co_await guard(reading);
        co_return;
    }
    _step = SetupStep::install;
    notify();
}

QCoro::Task<LoginState> AgentSetup::loginState()
{
    const CoGuard guard(this);
    const QString program = _foundPath;
    if (id() == QLatin1String("kimi")) {
        QMap<QString, QString> files;
        // Files of all credential folders go into one map. When two folders hold the same file
        // name, the later folder's content replaces the earlier one.
        for (const QString &folder : kimiCredentialDirs(QProcessEnvironment::systemEnvironment())) {
            const QMap<QString, QString> found = jsonFiles(folder);
            for (auto it = found.cbegin(); it != found.cend(); ++it)
                files.insert(it.key(), it.value());
        }
        co_return LoginState{QString(), parseKimiCredentials(files)};
    }
    if (id() == QLatin1String("codex")) {
        auto running = run({program, QStringLiteral("login"), QStringLiteral("status")}, std::chrono::seconds(8));
        const SetupRun result = co_await guard(running);
        // 124 marks a timeout here, as in loginWithKey(), and 127 is the shell's usual code for a
        // command not found. Neither says anything about the account, so the output is not parsed.
        if (result.code == 124 || result.code == 127)
            co_return LoginState{};
        co_return parseCodexStatus(result.code, result.output);
    }
    auto running = run({program, QStringLiteral("auth"), QStringLiteral("status")});
    const SetupRun result = co_await guard(running);
    co_return parseClaudeStatus(result.output);
}

QCoro::Task<void> AgentSetup::checkLogin()
{
    CoGuard guard(this);
    if (_foundPath.isEmpty())
        co_return;
    _busy = true;
    _stage = QStringLiteral("Проверяю вход в аккаунт…");
    notify();
    auto reading = loginState();
    const LoginState state = co_await guard(reading);
    // Three answers are possible: yes, no and unknown. login(), loginInTerminal() and
    // confirmLogin() handle unknown differently from no, so it must not be folded into false.
    _loggedIn = state.loggedIn;
    _account = state.account;
    _busy = false;
    _stage.clear();
    // An unknown state compares unequal to true and therefore leads to the login step, just like a
    // plain no.
    _step = state.loggedIn == true ? SetupStep::done : SetupStep::login;
    notify();
}

// ---- install ----

QCoro::Task<void> AgentSetup::install()
{
    CoGuard guard(this);
    stopWaiting();
    _error.clear();
    _installLog.clear();
    if (_preview) {
        _error = QStringLiteral("Это предпросмотр мастера (Cmd/Ctrl+Shift+G): %1 уже стоит, установка не запускается.")
                     .arg(_recipe.title());
        notify();
        co_return;
    }
    _busy = true;
    _engaged = true;
    _info.clear();
    _stage = QStringLiteral("Скачиваю и ставлю %1 — минута-две. Пока качается, установщик молчит. Окно можно закрыть: "
                            "установка продолжится, а когда понадобитесь — Helper позовёт.")
                 .arg(_recipe.title());
    // Covers the stretch before the callback below delivers the process; cancelInstall() looks at
    // both.
    _installing = true;
    _installCancelled = false;
    notify();
    auto running = runLive(
        _recipe.installCommand(), std::chrono::seconds(600), _recipe.installEnv(),
        [this, guard](const QString &buffer) {
            // Either callback may run after this object is gone, so each carries its own copy of
            // the guard and tests it first.
            if (!guard)
                return;
            // The live view keeps the last 4000 characters: of 4500 received, the first 500 are
            // dropped. The complete output replaces it when the installer ends.
            _installLog = buffer.right(4000);
            notify();
        },
        [this, guard](ChildProcess *process) {
            if (guard)
                _installProcess = process;
        });
    const SetupRun result = co_await guard(running);
    _installProcess = nullptr;
    _installing = false;
    _installLog = result.output;
    // Tested before the exit code, because a terminated installer normally ends with a failure
    // code and the user's own cancel would be shown as an error.
    if (_installCancelled) {
        _installCancelled = false;
        _busy = false;
        _stage.clear();
        _info = QStringLiteral("Установка остановлена. Нажмите «Установить %1», чтобы начать заново.")
                    .arg(_recipe.title());
        notify();
        co_return;
    }
    if (result.code != 0) {
        _busy = false;
        _stage.clear();
        _error = explainInstallError(_recipe, result.code, result.output);
        notify();
        co_return;
    }
    _stage = QStringLiteral("Установлено — проверяю…");
    notify();
    // Forces a new search, since the runner's earlier answer dates from before the install.
    auto finding = find(true);
    const QString path = co_await guard(finding);
    _foundPath = path;
    _busy = false;
    _stage.clear();
    if (!path.isEmpty()) {
        auto reading = checkLogin();
        co_await guard(reading);
        co_return;
    }
    _error = QStringLiteral(
                 "Установщик закончил работу, но %1 не найден. Перезапустите Nolva Helper или нажмите «Другой способ».")
                 .arg(id());
    notify();
}

QCoro::Task<void> AgentSetup::cancelInstall()
{
    if (_installProcess || _installing) {
        // Only the flag is set and the process told to end. install() is still waiting for it and
        // writes the final state once it returns.
        _installCancelled = true;
        if (_installProcess)
            _installProcess->terminate(std::chrono::milliseconds(500));
        co_return;
    }
    // No process of ours here: this is the wait begun by openManual(), so the state is reset on
    // the spot and the user closes the window.
    if (_busy && _step == SetupStep::install) {
        stopWaiting();
        _busy = false;
        _stage.clear();
        _info = QStringLiteral("Ожидание установки остановлено. Если окно установщика ещё открыто — закройте его.");
        notify();
    }
}

QCoro::Task<bool> AgentSetup::openManual()
{
    CoGuard guard(this);
    if (_preview)
        co_return true;
    auto opening = openTerminal();
    const bool opened = co_await guard(opening);
    _busy = true;
    _engaged = true;
    _error.clear();
    _stage = QStringLiteral("Вставьте команду в окно терминала и нажмите Enter. Helper заметит %1 сам.")
                 .arg(_recipe.title());
    notify();
    // Polling starts whether or not the window opened; opened only goes back to the caller.
    waitUntil([this] { return binaryAppeared(); },
              QStringLiteral("%1 так и не появился. Если установка в окне закончилась ошибкой — нажмите «Повторить» "
                             "или «Другой способ»; если прошла — перезапустите Nolva Helper.")
                  .arg(_recipe.title()));
    co_return opened;
}

QCoro::Task<bool> AgentSetup::binaryAppeared()
{
    CoGuard guard(this);
    // The timer stands for the wait this check belongs to. If it differs after find(), the wait
    // was stopped or replaced, and the check leaves without touching the state.
    ClockTimer *timer = _waitTimer;
    const QString quick = quickFind();
    if (_disposed || _waitTimer != timer)
        co_return true;
    // The cheap look comes first, so the full search runs only once there is something to find.
    if (quick.isEmpty())
        co_return false;
    auto finding = find(true);
    const QString full = co_await guard(finding);
    if (_disposed || _waitTimer != timer)
        co_return true;
    _foundPath = full.isEmpty() ? quick : full;
    _busy = false;
    _stage.clear();
    _error.clear();
    // Ends the wait before the login check. waitTick() then sees that its timer is no longer
    // current and leaves the state set by checkLogin() alone.
    stopWaiting();
    auto reading = checkLogin();
    co_await guard(reading);
    co_return true;
}

// ---- waiting loop ----

void AgentSetup::waitUntil(std::function<QCoro::Task<bool>()> check, QString failure, std::function<void()> onTimeout)
{
    // Only one wait exists at a time, so a new one drops the old. The first check comes after one
    // poll period, not at once.
    stopWaiting();
    _deadline = Clock::instance()->steady() + waitLimit;
    _waitCheck = std::move(check);
    _waitFailure = std::move(failure);
    _waitTimeout = std::move(onTimeout);
    auto *timer = new ClockTimer(this);
    _waitTimer = timer;
    // Each tick is handed its own timer, which lets it recognise that a newer wait has taken over.
    connect(timer, &ClockTimer::timeout, this, [this, timer] { detach(waitTick(timer)); });
    timer->start(pollPeriod);
}

QCoro::Task<void> AgentSetup::waitTick(ClockTimer *timer)
{
    CoGuard guard(this);
    // A check can outlast the poll period, for example a status command allowed 8 seconds; ticks
    // that fire meanwhile are skipped instead of overlapping it.
    if (_tickRunning || _disposed || _waitTimer != timer)
        co_return;
    _tickRunning = true;
    bool done = false;
    try {
        auto checking = _waitCheck();
        done = co_await guard(checking);
    } catch (...) {
        // An exception from the check counts as "not yet" and the next tick tries again. If it
        // came because this object is gone, no member may be touched any more.
        if (!guard)
            co_return;
    }
    if (!guard)
        co_return;
    _tickRunning = false;
    if (_waitTimer != timer)
        co_return;
    if (done) {
        stopWaiting();
        co_return;
    }
    // Looked at only after a check has answered no, so a result that arrives right at the deadline
    // still counts as success.
    if (Clock::instance()->steady() >= _deadline) {
        // Copied out first, because onTimeout may start another wait, which overwrites these
        // fields.
        const auto onTimeout = _waitTimeout;
        const QString failure = _waitFailure;
        stopWaiting();
        if (onTimeout)
            onTimeout();
        _busy = false;
        _stage.clear();
        _error = failure;
        notify();
    }
}

void AgentSetup::stopWaiting()
{
    if (!_waitTimer)
        return;
    _waitTimer->stop();
    // deleteLater() rather than delete, since this can run inside the timer's own timeout signal.
    // _waitCheck is left in place: a check still running may be a lambda coroutine that reads its
    // captures from there.
    _waitTimer->deleteLater();
    _waitTimer = nullptr;
    _tickRunning = false;
}

// ---- sign-in ----

void AgentSetup::endSession()
{
    // A sign-in still starting its program is ended too: it drops what it starts.
    ++_loginSerial;
    ChildProcess *process = _loginProcess;
    // Cleared before the process is ended. Its last output and its exit then no longer match
    // _loginProcess, so onLoginOutput() ignores them and login() returns without reporting an
    // ended sign-in as a failure.
    _loginProcess = nullptr;
    if (_urlTimer) {
        _urlTimer->stop();
        _urlTimer->deleteLater();
        _urlTimer = nullptr;
    }
    // The whole tree: a login command's helpers must not outlive it.
    if (process)
        process->terminate(std::chrono::milliseconds(500), true);
}

void AgentSetup::resetLogin()
{
    _loginUrl.clear();
    _loginCode.clear();
    _loginOutput.clear();
    _pasteCode = false;
    _codeSent = false;
    _urlLate = false;
}

QString AgentSetup::loginStage() const
{
    // The order of the cases matters. Nothing received yet comes first, and a sent code is tested
    // before _pasteCode, which stays true after sending and would otherwise keep asking for the
    // code.
    if (_loginUrl.isEmpty() && _loginCode.isEmpty())
        return _method.kind == LoginKind::device ? QStringLiteral("Запрашиваю код входа…")
                                                 : QStringLiteral("Запускаю вход…");
    if (_method.kind == LoginKind::device)
        return QStringLiteral("Откройте страницу входа и введите код — Helper заметит вход сам.");
    if (_codeSent)
        return QStringLiteral("Код отправлен — жду ответа…");
    if (_pasteCode)
        return QStringLiteral("Вставьте код со страницы входа в поле ниже.");
    return QStringLiteral("В браузере войдите и разрешите доступ — Helper заметит вход сам.");
}

void AgentSetup::selectMethod(const LoginMethod &method)
{
    // Refused while a sign-in runs, because loginStage() and the error text of that attempt still
    // read _method.
    if (_loginProcess)
        return;
    _method = method;
    _error.clear();
    notify();
}

void AgentSetup::onLoginOutput(ChildProcess *process, const QString &chunk)
{
    if (process != _loginProcess || _disposed)
        return;
    const LoginPrompt prompt = takeLoginChunk(_loginOutput, chunk);
    // Only non-empty finds are stored. The parser sees just the capped tail of the output, so an
    // address found earlier may have scrolled out of it and must not be wiped.
    if (!prompt.url.isEmpty())
        _loginUrl = prompt.url;
    if (!prompt.code.isEmpty())
        _loginCode = prompt.code;
    if (prompt.paste)
        _pasteCode = true;
    if (!_loginUrl.isEmpty() || !_loginCode.isEmpty())
        _urlLate = false;
    _stage = loginStage();
    notify();
}

LoginPrompt AgentSetup::takeLoginChunk(QString &output, const QString &chunk)
{
    // The whole kept text is parsed, not just the chunk, so an address split over two chunks is
    // still found. Past the cap the oldest characters go: 10 over means the first 10 are removed.
    output += chunk;
    if (output.size() > loginOutputCap)
        output.remove(0, output.size() - loginOutputCap);
    return parseLoginPrompt(output);
}

void AgentSetup::loggedInNow(const LoginState &state)
{
    _loggedIn = true;
    _account = state.account;
    // Ending the session also tells a login() still waiting for the program that the matter is
    // settled: it finds _loginProcess changed and stops there.
    endSession();
    _busy = false;
    _stage.clear();
    _error.clear();
    _step = SetupStep::done;
    notify();
}

QCoro::Task<void> AgentSetup::login()
{
    CoGuard guard(this);
    _engaged = true;
    stopWaiting();
    endSession();
    resetLogin();
    _error.clear();
    _info.clear();
    if (_preview) {
        _error = QStringLiteral("Это предпросмотр мастера (Cmd/Ctrl+Shift+G): вход не запускается.");
        notify();
        co_return;
    }
    if (_foundPath.isEmpty())
        co_return;
    // Nothing to start yet for this method; the key arrives through loginWithKey().
    if (_method.kind == LoginKind::apiKey) {
        notify();
        co_return;
    }
    const bool claude = id() == QLatin1String("claude");
    // With an unknown login state polling could never see a success, so this agent goes to the
    // terminal window.
    if (claude && !_loggedIn.has_value()) {
        auto terminal = loginInTerminal();
        co_await guard(terminal);
        co_return;
    }
    _busy = true;
    _stage = loginStage();
    notify();
    QMap<QString, QString> extra;
    QStringList command = _recipe.loginCommand(_foundPath, _method);
    if (claude) {
        command = loginLaunch(command, true);
        extra.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
        extra.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    }
    // Taken after this call's own endSession(). If that made it 5, a cancel or a newer login()
    // makes it 6, and the comparisons after each wait end this attempt.
    const quint64 serial = _loginSerial;
    auto environment = ShellEnv::processEnvironment(extra);
    const QProcessEnvironment vars = co_await guard(environment);
    if (serial != _loginSerial)
        co_return; // a newer sign-in or a cancel came meanwhile
    ProcessSpec spec;
    spec.program = command.first();
    spec.arguments = command.mid(1);
    spec.environment = vars;
    spec.mergeOutput = true;
    spec.killGrace = std::chrono::milliseconds(500);
    ChildProcess *process = nullptr;
    try {
        auto starting = ChildProcess::start(std::move(spec), this);
        process = co_await guard(starting);
    } catch (const ProcessStartError &e) {
        _startError = e.message();
    } catch (const ContextGone &) {
        co_return;
    }
    if (_disposed) {
        if (process)
            process->kill();
        co_return;
    }
    if (serial != _loginSerial) {
        // Superseded while the program started: only the newest sign-in runs.
        if (process) {
            // The process is a child of this long-lived object and would stay until it dies, so it
            // deletes itself when finished. Connected before terminate() so that the signal cannot
            // be missed.
            connect(process, &ChildProcess::finished, process, &QObject::deleteLater);
            process->terminate(std::chrono::milliseconds(500), true);
        }
        co_return;
    }
    if (!process) {
        _busy = false;
        _stage.clear();
        if (claude) {
            _info = QStringLiteral("Вход без окна терминала здесь не запустился — открываю окно терминала.");
            auto terminal = loginInTerminal();
            co_await guard(terminal);
            co_return;
        }
        _error = QStringLiteral("Не удалось запустить %1%2. Нажмите «Повторить» или «Через окно терминала».")
                     .arg(id(), _startError.isEmpty() ? QString() : QStringLiteral(": ") + _startError);
        notify();
        co_return;
    }
    _loginProcess = process;
    const bool wasSignedIn = _loggedIn == true;
    _urlTimer = new ClockTimer(this);
    _urlTimer->setSingleShot(true);
    connect(_urlTimer, &ClockTimer::timeout, this, [this, p = QPointer<ChildProcess>(process)] {
        // The hint that the address is late appears only if this same process is still current and
        // has shown neither an address nor a code.
        if (p && _loginProcess == p && _loginUrl.isEmpty() && _loginCode.isEmpty()) {
            _urlLate = true;
            notify();
        }
    });
    _urlTimer->start(urlLateAfter);
    // One decoder for all chunks, because it remembers an incomplete character: й is the bytes D0
    // B9, and a chunk ending in D0 is completed by the next one.
    auto decoder = std::make_shared<QStringDecoder>(QStringDecoder::Utf8);
    const auto take
        = [this, process, decoder](const QByteArray &bytes) { onLoginOutput(process, decoder->decode(bytes)); };
    connect(process, &ChildProcess::output, this, take);
    connect(process, &ChildProcess::errorOutput, this, take);
    const QPointer<ChildProcess> mine(process);
    waitUntil(
        [this, mine, wasSignedIn]() -> QCoro::Task<bool> {
            CoGuard inner(this);
            if (!mine || _loginProcess != mine)
                co_return true;
            // When the account was signed in before this attempt, a positive status proves nothing
            // new. The poll keeps answering no, and only the program's exit decides.
            if (wasSignedIn)
                co_return false;
            auto reading = loginState();
            const LoginState state = co_await inner(reading);
            // Compared again after the wait, since the session may have been cancelled or replaced
            // while the status was read.
            if (mine && _loginProcess == mine && state.loggedIn == true) {
                loggedInNow(state);
                co_return true;
            }
            co_return false;
        },
        QStringLiteral("Вход так и не прошёл за 15 минут. Нажмите «Повторить»."), [this] { endSession(); });
    auto ending = endOf(mine);
    const int code = co_await guard(ending);
    if (mine)
        mine->deleteLater();
    // The poll, a cancel or a newer sign-in has already taken over and set the state, so this exit
    // code no longer matters.
    if (!mine || _loginProcess != mine)
        co_return;
    _loginProcess = nullptr;
    if (_urlTimer) {
        _urlTimer->stop();
        _urlTimer->deleteLater();
        _urlTimer = nullptr;
    }
    stopWaiting();
    if (code != 0) {
        _busy = false;
        _stage.clear();
        _error = explainLoginError(_recipe, _method, code, _loginOutput);
        notify();
        co_return;
    }
    auto reading = checkLogin();
    co_await guard(reading);
    if (_loggedIn == true)
        co_return;
    // Exit code 0 is accepted as proof when the status cannot be read, and for kimi even when its
    // credential files do not show a login.
    if (!_loggedIn.has_value() || id() == QLatin1String("kimi")) {
        loggedInNow({_account, true});
        co_return;
    }
    _step = SetupStep::login;
    _error
        = QStringLiteral("%1 закончил вход, но аккаунт не подключён. Нажмите «Повторить» или «Через окно терминала».")
              .arg(_recipe.title());
    notify();
}

QCoro::Task<void> AgentSetup::loginInTerminal()
{
    CoGuard guard(this);
    stopWaiting();
    endSession();
    resetLogin();
    _error.clear();
    if (_preview || _foundPath.isEmpty())
        co_return;
    const QStringList command = _recipe.terminalLoginCommand(_foundPath, _loggedIn.has_value());
    auto opening = openWindow(id(), command, QStringLiteral("Вход в ") + _recipe.title());
    const bool opened = co_await guard(opening);
    if (!opened) {
        _error = QStringLiteral("Окно терминала не открылось. Откройте терминал сами и выполните: ")
            + commandText(command);
        notify();
        co_return;
    }
    _busy = true;
    if (id() == QLatin1String("codex"))
        _stage = QStringLiteral("В окне терминала Codex откроет вход ChatGPT в браузере — войдите и разрешите доступ. "
                                "Helper заметит вход сам.");
    else if (id() == QLatin1String("kimi"))
        _stage = QStringLiteral("В окне терминала Kimi покажет адрес и код: откройте страницу, войдите и введите код. "
                                "Helper заметит вход сам.");
    else
        _stage = QStringLiteral("В браузере войдите аккаунтом Claude и разрешите доступ. Helper заметит вход сам.");
    notify();
    // With an unreadable status there is nothing to poll for, so the wait is skipped and the user
    // reports the sign-in through confirmLogin().
    if (!_loggedIn.has_value()) {
        _busy = false;
        notify();
        co_return;
    }
    waitUntil(
        [this]() -> QCoro::Task<bool> {
            CoGuard inner(this);
            auto reading = loginState();
            const LoginState state = co_await inner(reading);
            if (state.loggedIn == true) {
                loggedInNow(state);
                co_return true;
            }
            co_return false;
        },
        QStringLiteral("Вход так и не прошёл. Нажмите «Войти» ещё раз."));
}

QCoro::Task<void> AgentSetup::loginWithKey(QString key)
{
    CoGuard guard(this);
    _engaged = true;
    stopWaiting();
    endSession();
    _error.clear();
    _info.clear();
    key = key.trimmed();
    if (_preview || _foundPath.isEmpty())
        co_return;
    if (key.isEmpty()) {
        _error = QStringLiteral("Вставьте ключ API в поле.");
        notify();
        co_return;
    }
    // Starts from the selected method and switches to the recipe's key method, so the command is
    // right even if the user had another one selected.
    LoginMethod keyMethod = _method;
    for (const LoginMethod &m : _recipe.methods())
        if (m.kind == LoginKind::apiKey) {
            keyMethod = m;
            break;
        }
    _busy = true;
    _stage = QStringLiteral("Сохраняю ключ…");
    notify();
    const QStringList command = _recipe.loginCommand(_foundPath, keyMethod);
    auto environment = ShellEnv::processEnvironment();
    const QProcessEnvironment vars = co_await guard(environment);
    ProcessSpec spec;
    spec.program = command.first();
    spec.arguments = command.mid(1);
    spec.environment = vars;
    spec.mergeOutput = true;
    spec.killGrace = std::chrono::milliseconds(500);
    // Owns the process and its output connections. It lives in the coroutine frame, so every way
    // out of this method releases them.
    QObject holder;
    ChildProcess *process = nullptr;
    try {
        auto starting = ChildProcess::start(std::move(spec), &holder);
        process = co_await guard(starting);
    } catch (const ProcessStartError &e) {
        _startError = e.message();
    }
    guard.check();
    if (!process) {
        _busy = false;
        _stage.clear();
        _error = QStringLiteral("Не удалось запустить %1%2.")
                     .arg(id(), _startError.isEmpty() ? QString() : QStringLiteral(": ") + _startError);
        notify();
        co_return;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString output;
    const auto take = [&](const QByteArray &bytes) { output += decoder.decode(bytes); };
    connect(process, &ChildProcess::output, &holder, take);
    connect(process, &ChildProcess::errorOutput, &holder, take);
    // The key goes through standard input because command-line arguments can be seen in process
    // listings. The newline and the closed input end the read for a program that takes one line as
    // well as for one that reads to the end.
    process->write(key.toUtf8() + '\n');
    process->closeInput();
    bool timedOut = false;
    ClockTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &ClockTimer::timeout, &holder, [&] {
        timedOut = true;
        process->terminate(std::chrono::milliseconds(500));
    });
    limit.start(keyLoginLimit);
    auto ending = endOf(process);
    int code = co_await guard(ending);
    limit.stop();
    if (!guard || _disposed)
        co_return;
    // Replaces whatever code the terminated process left, so explainLoginError() is told about a
    // timeout.
    if (timedOut)
        code = 124;
    // The agent may echo the key: it never reaches a text the user or a log sees.
    output = hideSecret(output, key);
    if (code != 0) {
        _busy = false;
        _stage.clear();
        _error = explainLoginError(_recipe, keyMethod, code, output);
        notify();
        co_return;
    }
    auto reading = checkLogin();
    co_await guard(reading);
    // The command succeeded, so an unreadable status is taken as signed in, while a clear no is
    // reported as an error.
    if (!_loggedIn.has_value()) {
        loggedInNow({QStringLiteral("ключ API"), true});
    } else if (_loggedIn == false) {
        _error = QStringLiteral("Ключ сохранён, но %1 отвечает, что вход не выполнен. Попробуйте ещё раз.").arg(id());
        notify();
    }
}

void AgentSetup::sendCode(const QString &code)
{
    const QString trimmed = code.trimmed();
    if (!_loginProcess || !_loginProcess->running() || trimmed.isEmpty())
        return;
    // Ends with a carriage return, which is what the Enter key sends in a terminal, unlike the
    // newline loginWithKey() writes to a plain pipe.
    _loginProcess->write(trimmed.toUtf8() + '\r');
    _codeSent = true;
    _stage = loginStage();
    notify();
}

QCoro::Task<bool> AgentSetup::openLoginPage()
{
    if (_loginUrl.isEmpty())
        co_return false;
    co_return QDesktopServices::openUrl(QUrl(_loginUrl));
}

QCoro::Task<void> AgentSetup::confirmLogin()
{
    CoGuard guard(this);
    stopWaiting();
    // The status cannot be read, so the user's word is accepted and the step becomes done without
    // a check.
    if (!_loggedIn.has_value()) {
        endSession();
        _step = SetupStep::done;
        _busy = false;
        _stage.clear();
        notify();
        co_return;
    }
    const bool running = _loginProcess != nullptr;
    auto reading = checkLogin();
    co_await guard(reading);
    if (_loggedIn == true) {
        endSession();
        notify();
        co_return;
    }
    // checkLogin() has cleared the busy flag and the stage. If the sign-in program is still
    // running, they are put back so the view goes on showing it.
    if (running && _loginProcess) {
        _busy = true;
        _stage = loginStage();
    }
    _error = QStringLiteral("Вход ещё не выполнен: %1 отвечает, что аккаунт не подключён.").arg(id());
    notify();
}

void AgentSetup::cancelLogin()
{
    stopWaiting();
    endSession();
    resetLogin();
    _busy = false;
    _stage.clear();
    notify();
}

void AgentSetup::relogin()
{
    stopWaiting();
    endSession();
    resetLogin();
    _error.clear();
    _info.clear();
    // Goes back even from done. _loggedIn keeps its value, which is how login() learns that an
    // account was already connected.
    _step = SetupStep::login;
    notify();
}

// The text the user should be called with, or empty when nothing is needed. An error outranks the
// rest. A browser sign-in that has only shown its address gives empty, since the user is already
// busy in the browser; the same address with the device method asks for confirmation.
QString AgentSetup::waitingFor() const
{
    if (_preview || !_engaged)
        return {};
    if (!_error.isEmpty())
        return QStringLiteral("нужна ваша помощь");
    if (_loginProcess && (!_loginCode.isEmpty() || _pasteCode))
        return QStringLiteral("подтвердите вход");
    if (_loginProcess && !_loginUrl.isEmpty() && _method.kind != LoginKind::browser)
        return QStringLiteral("подтвердите вход");
    if (!_busy && _step == SetupStep::login)
        return QStringLiteral("войдите в аккаунт");
    return {};
}

void AgentSetup::dispose()
{
    if (_disposed)
        return;
    // These steps emit nothing themselves; the flag and the disconnect that follow silence
    // whatever coroutines still finish afterwards.
    stopWaiting();
    endSession();
    if (_installProcess)
        _installProcess->terminate(std::chrono::milliseconds(500));
    _disposed = true;
    disconnect(this, &AgentSetup::changed, nullptr, nullptr);
}

void AgentSetup::stopAll()
{
    for (AgentSetup *setup : shared()) {
        setup->stopWaiting();
        setup->endSession();
        if (setup->_installProcess) {
            // Makes install() report a stopped installation instead of a failed one when the
            // process ends. The setups stay in the map and can be used again.
            setup->_installCancelled = true;
            setup->_installProcess->terminate(std::chrono::milliseconds(500));
        }
    }
}

// ---- attention ----

SetupAttention *SetupAttention::instance()
{
    static SetupAttention *attention = nullptr;
    if (!attention) {
        attention = new SetupAttention;
        TestResets::add(QStringLiteral("agent-setup-attention"), [] {
            delete attention;
            attention = nullptr;
        });
    }
    return attention;
}

QString SetupAttention::textOf(const QString &agent) const
{
    for (const Entry &e : _entries)
        if (e.agent == agent)
            return e.text;
    return {};
}

void SetupAttention::remove(const QString &agent)
{
    const qsizetype before = _entries.size();
    _entries.removeIf([&](const Entry &e) { return e.agent == agent; });
    // Views are told only when an entry really went away.
    if (_entries.size() != before)
        Q_EMIT changed();
}

void SetupAttention::setViewing(const QString &agent)
{
    _viewing = agent;
    // Opening an agent's wizard removes its notice but keeps _announced, so the same text does not
    // come back once the wizard is closed.
    if (!agent.isEmpty())
        remove(agent);
}

void SetupAttention::watch(AgentSetup *setup)
{
    const QString agent = setup->id();
    const QString text = setup->waitingFor();
    if (text.isEmpty()) {
        // Work in progress without an error keeps the notice and the memory of it. A short busy
        // spell between two identical texts therefore does not call the user twice.
        if ((setup->busy() || setup->signingIn()) && setup->error().isEmpty())
            return;
        // Nothing is running or wanted any more, so the text is forgotten and may be announced
        // anew if it returns.
        _announced.remove(agent);
        remove(agent);
        return;
    }
    if (_announced.value(agent) == text)
        return;
    // Remembered before the viewing test: a text the user saw in the open wizard counts as
    // announced.
    _announced.insert(agent, text);
    if (_viewing == agent)
        return;
    bool replaced = false;
    for (Entry &e : _entries)
        if (e.agent == agent) {
            e.text = text;
            replaced = true;
        }
    if (!replaced)
        _entries << Entry{agent, text};
    Q_EMIT changed();
    if (onWaiting)
        onWaiting(agent, setup->recipe().title() + QStringLiteral(": ") + text,
                  setup->error().isEmpty() ? setup->stage() : setup->error());
}

// ---- overlay ----

AgentSetupOverlay *AgentSetupOverlay::instance()
{
    static AgentSetupOverlay *overlay = nullptr;
    if (!overlay) {
        overlay = new AgentSetupOverlay;
        TestResets::add(QStringLiteral("agent-setup-overlay"), [] {
            delete overlay;
            overlay = nullptr;
        });
    }
    return overlay;
}

namespace {
void finishOpening(const std::shared_ptr<QPromise<void>> &promise)
{
    // Ignores a null or already finished promise, so open(), close() and the destructor can all
    // call it without checking.
    if (promise && !promise->future().isFinished())
        promise->finish();
}
} // namespace

AgentSetupOverlay::~AgentSetupOverlay()
{
    // Lets a caller still awaiting open() continue instead of waiting forever.
    finishOpening(_pending);
}

QCoro::Task<void> AgentSetupOverlay::open(QString agent, bool preview)
{
    _agent = AgentRecipe::byId(agent).id();
    _preview = preview;
    ++_serial;
    const std::shared_ptr<QPromise<void>> previous = std::move(_pending);
    const auto mine = std::make_shared<QPromise<void>>();
    mine->start();
    _pending = mine;
    QFuture<void> ended = mine->future();
    // Finished only after _pending holds the new promise, so an earlier caller who resumes here
    // already sees the new opening as current.
    finishOpening(previous);
    Q_EMIT changed();
    // No member is used after this wait, because the overlay's destructor is one of the things
    // that can end it.
    co_await ended;
}

void AgentSetupOverlay::close()
{
    if (!_pending)
        return;
    const std::shared_ptr<QPromise<void>> ending = std::move(_pending);
    // Emptied before changed(), so receivers find the overlay closed and a nested close() returns
    // at once. The awaiting caller continues last.
    _pending.reset();
    Q_EMIT changed();
    finishOpening(ending);
}
