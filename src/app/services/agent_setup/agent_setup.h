#pragma once
// Gets one command-line agent (Claude Code, Codex or Kimi Code) onto this
// computer and signed in: looks for the program, installs it with the
// vendor's install script, reads whether an account is signed in and runs
// the sign-in. One shared instance per agent (of()); the setup window shows
// and drives it. A preview instance runs nothing and raises no attention.
//
// Also the setup commands and terminal-text helpers the other parts use:
// run() with its time limit, plain(), lastLine(), the pseudo-terminal and
// terminal-window launchers, the login readers and the failure sentences.
//
// Emits changed() after every change of its state. GUI thread only; every
// timer on Clock. Every process it starts is ended with its whole tree.
#include "core/child_process.h"
#include "services/agent_setup/agent_recipe.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ClockTimer;

struct SetupRun
{
    int code = 0;
    QString output;
};

struct LoginState
{
    QString account;
    std::optional<bool> loggedIn;
    bool operator==(const LoginState &) const = default;
};

struct LoginPrompt
{
    QString code;
    QString url;
    bool paste = false;
};

enum class SetupStep { check, install, login, done };

class AgentSetup : public QObject
{
    Q_OBJECT
public:
    // ---- setup commands and terminal text ----

    // Runs command (program, then arguments) with the login shell's search
    // path and env over this program's environment, in a process group of
    // its own, standard input closed, standard output and error in one text.
    // Past the limit the tree is killed: code 124 and the output followed by
    // the time-out line. A program that cannot start: 127 and
    // "program: the system's message". Never throws for either.
    static QCoro::Task<SetupRun> run(QStringList command, std::chrono::milliseconds timeout = std::chrono::seconds(600),
                                     QMap<QString, QString> env = {});
    // The same with the output handed over as it comes and the process as
    // soon as it runs (to end its tree from outside).
    static QCoro::Task<SetupRun> runLive(QStringList command, std::chrono::milliseconds timeout,
                                         QMap<QString, QString> env, std::function<void(const QString &)> chunk,
                                         std::function<void(ChildProcess *)> started);
    // The line appended after a time-out: "не закончилось за 10 минут (timed out)".
    static QString timeoutLine(std::chrono::milliseconds timeout);
    // Terminal output as plain text: escape sequences and control
    // characters removed, cursor moves made line breaks, CR LF and CR made LF.
    static QString plain(const QString &text);
    // The last non-blank line of plain(text), trimmed; "" when none.
    static QString lastLine(const QString &text);
    // The last 6 non-blank lines of plain(text), trailing blanks stripped.
    static QString lastLines(const QString &text);
    static QString shQuote(const QString &text);
    // With pty: the command under script(1) with a 1000×50 terminal.
    static QStringList loginLaunch(const QStringList &command, bool pty);
    static QString windowScript(const QStringList &command, const QString &title);
    // The terminal programs to try, in order, for a script.
    static QList<QStringList> windowLaunchers(const QString &scriptPath, const QProcessEnvironment &env);
    // Opens command in a terminal window through a private script; true
    // when a launcher started and did not fail within 2 s.
    static QCoro::Task<bool> openWindow(QString id, QStringList command, QString title);
    // An empty terminal window.
    static QCoro::Task<bool> openTerminal();
    // The words of a command as a user types them: words with a blank in double quotes.
    static QString commandText(const QStringList &command);

    // ---- login readers ----
    static LoginState parseClaudeStatus(const QString &output);
    static LoginState parseCodexStatus(int code, const QString &output);
    static QStringList kimiCredentialDirs(const QProcessEnvironment &env);
    static QMap<QString, QString> jsonFiles(const QString &folder);
    static bool parseKimiCredentials(const QMap<QString, QString> &files);
    static LoginPrompt parseLoginPrompt(const QString &output);
    // One chunk of a sign-in's output: appended to output, which keeps its
    // last loginOutputCap characters, and the whole of it parsed.
    static LoginPrompt takeLoginChunk(QString &output, const QString &chunk);
    // output with every occurrence of secret replaced.
    static QString hideSecret(QString output, const QString &secret);

    // ---- failure sentences ----
    static QString explainInstallError(const AgentRecipe &recipe, int code, const QString &output);
    static QString explainLoginError(const AgentRecipe &recipe, const LoginMethod &method, int code,
                                     const QString &output);
    static bool ttyProblem(const QString &output);
    static bool network(const QString &lowered);

    // ---- the machine ----
    static constexpr std::chrono::seconds pollPeriod{3};
    static constexpr std::chrono::seconds waitLimit{900};
    static constexpr std::chrono::seconds urlLateAfter{25};
    static constexpr int loginOutputCap = 40000;

    explicit AgentSetup(const AgentRecipe &recipe, bool preview = false, QObject *parent = nullptr);
    ~AgentSetup() override;

    // The shared instance of an agent (Claude Code for an unknown id).
    static AgentSetup *of(const QString &id);
    // The shared instances made so far.
    static QList<AgentSetup *> shared();

    const AgentRecipe &recipe() const { return _recipe; }
    QString id() const { return _recipe.id(); }
    bool preview() const { return _preview; }
    SetupStep step() const { return _step; }
    bool busy() const { return _busy; }
    QString stage() const { return _stage; }
    QString error() const { return _error; }
    QString info() const { return _info; }
    QString installLog() const { return _installLog; }
    QString foundPath() const { return _foundPath; }
    bool manual() const { return _manual; }
    void setManual(bool manual);
    bool engaged() const { return _engaged; }
    bool installing() const { return _installing; }
    std::optional<bool> loggedIn() const { return _loggedIn; }
    QString account() const { return _account; }
    LoginMethod method() const { return _method; }
    QString loginUrl() const { return _loginUrl; }
    QString loginCode() const { return _loginCode; }
    bool pasteCode() const { return _pasteCode; }
    bool codeSent() const { return _codeSent; }
    bool urlLate() const { return _urlLate; }
    QString loginOutput() const { return _loginOutput; }
    bool signingIn() const { return _loginProcess != nullptr; }
    bool waiting() const { return _waitTimer != nullptr; }
    QString startError() const { return _startError; }
    bool disposed() const { return _disposed; }

    QCoro::Task<void> check(bool quick = false);
    QCoro::Task<void> checkLogin();
    QCoro::Task<void> install();
    QCoro::Task<void> cancelInstall();
    QCoro::Task<bool> openManual();
    // The login state for the found program, read through the recipe.
    QCoro::Task<LoginState> loginState();

    void selectMethod(const LoginMethod &method);
    QCoro::Task<void> login();
    QCoro::Task<void> loginInTerminal();
    QCoro::Task<void> loginWithKey(QString key);
    void sendCode(const QString &code);
    QCoro::Task<bool> openLoginPage();
    QCoro::Task<void> confirmLogin();
    void cancelLogin();
    void relogin();

    // Empty, "нужна ваша помощь", "подтвердите вход" or "войдите в аккаунт".
    QString waitingFor() const;
    // Ends everything it runs; it notifies no more.
    void dispose();
    // Ends running installs and sign-ins of the shared instances (exit).
    static void stopAll();

    // Limits that tests shorten.
    static void setKeyLoginLimit(std::chrono::milliseconds limit);

Q_SIGNALS:
    void changed();

private:
    void notify();
    void reportStep();
    void stopWaiting();
    void endSession();
    void resetLogin();
    QString loginStage() const;
    void onLoginOutput(ChildProcess *process, const QString &chunk);
    void loggedInNow(const LoginState &state);
    QCoro::Task<QString> find(bool refresh);
    QString quickFind() const;
    QString runnerPath() const;
    void waitUntil(std::function<QCoro::Task<bool>()> check, QString failure, std::function<void()> onTimeout = {});
    QCoro::Task<void> waitTick(ClockTimer *timer);
    QCoro::Task<bool> binaryAppeared();

    const AgentRecipe &_recipe;
    bool _preview = false;
    SetupStep _step = SetupStep::check;
    bool _busy = false;
    QString _stage;
    QString _error;
    QString _info;
    QString _installLog;
    QString _foundPath;
    // The found path the version check was last told of.
    QString _followedPath;
    bool _manual = false;
    bool _engaged = false;
    QPointer<ChildProcess> _installProcess;
    bool _installing = false;
    bool _installCancelled = false;
    std::optional<bool> _loggedIn;
    QString _account;
    LoginMethod _method;
    QString _loginUrl;
    QString _loginCode;
    bool _pasteCode = false;
    bool _codeSent = false;
    bool _urlLate = false;
    QString _loginOutput;
    QPointer<ChildProcess> _loginProcess;
    // Raised by every end of a sign-in session; a sign-in whose program is
    // still starting gives up when it moved on.
    quint64 _loginSerial = 0;
    QString _startError;
    ClockTimer *_waitTimer = nullptr;
    ClockTimer *_urlTimer = nullptr;
    std::chrono::milliseconds _deadline{0};
    std::function<QCoro::Task<bool>()> _waitCheck;
    QString _waitFailure;
    std::function<void()> _waitTimeout;
    bool _tickRunning = false;
    std::optional<SetupStep> _reportedStep;
    bool _disposed = false;
};

// Which agents wait for the user while their window is not shown, and the
// window shown now. Emits changed() when the waiting list changes.
class SetupAttention : public QObject
{
    Q_OBJECT
public:
    struct Entry
    {
        QString agent;
        QString text;
        bool operator==(const Entry &) const = default;
    };
    static SetupAttention *instance();

    // In the order the agents started to wait.
    QList<Entry> entries() const { return _entries; }
    QString textOf(const QString &agent) const;
    QString viewing() const { return _viewing; }
    // The window shows agent ("" when none); its entry goes.
    void setViewing(const QString &agent);
    // Called with (agent, title: text, detail) when an agent starts to wait.
    std::function<void(const QString &, const QString &, const QString &)> onWaiting;

    // The watch run on every change of a shared setup.
    void watch(AgentSetup *setup);

Q_SIGNALS:
    void changed();

private:
    void remove(const QString &agent);
    QList<Entry> _entries;
    QMap<QString, QString> _announced;
    QString _viewing;
};

// The one request to show the setup window over the application.
class AgentSetupOverlay : public QObject
{
    Q_OBJECT
public:
    static AgentSetupOverlay *instance();
    QString agent() const { return _agent; }
    bool preview() const { return _preview; }
    bool pending() const { return _pending != nullptr; }
    int serial() const { return _serial; }
    int hosts() const { return _hosts; }
    void addHost() { ++_hosts; }
    void removeHost() { --_hosts; }

    // Completes when the window closes or a newer request replaces it.
    QCoro::Task<void> open(QString agent, bool preview = false);
    void close();

    ~AgentSetupOverlay() override;

Q_SIGNALS:
    void changed();

private:
    QString _agent = QStringLiteral("claude");
    bool _preview = false;
    // Ends the pending opening's waiter; shared with it, so its future
    // stays valid until the waiter resumes.
    std::shared_ptr<QPromise<void>> _pending;
    int _serial = 0;
    int _hosts = 0;
};
