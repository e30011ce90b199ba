// Setup commands, terminal text, login readers and failure sentences.
#include "core/child_process.h"
#include "core/clock.h"
#include "core/shell_env.h"
#include "services/agent_setup/agent_setup.h"
#include "services/agents/agent_launch.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

// Counts whole units only: 300000 ms is 300 s and reads as 5 minutes, while 45 s stays in seconds.
// The English words "timed out" at the end match a phrase in network(), so output that ends with
// this line is explained as a lost connection unless an earlier test in the explain functions
// matches first.
QString AgentSetup::timeoutLine(std::chrono::milliseconds timeout)
{
    const qint64 seconds = timeout.count() / 1000;
    const QString limit = seconds >= 60 ? QString::number(seconds / 60) + QStringLiteral(" минут")
                                        : QString::number(seconds) + QStringLiteral(" с");
    return QStringLiteral("не закончилось за ") + limit + QStringLiteral(" (timed out)");
}

// Runs the command to its end and folds the outcome into one code and one text: 127 when there is
// no command or it could not start, 124 when the time limit ended it, otherwise the program's own
// exit code. The first two numbers follow the shell and the timeout utility.
QCoro::Task<SetupRun> AgentSetup::run(QStringList command, std::chrono::milliseconds timeout,
                                      QMap<QString, QString> env)
{
    SetupRun result;
    if (command.isEmpty()) {
        result.code = 127;
        result.output = QStringLiteral(": программа не указана");
        co_return result;
    }
    auto environment = ShellEnv::processEnvironment(std::move(env));
    const QProcessEnvironment vars = co_await std::move(environment);
    // The first word is looked up rather than run as it stands: launch.program takes its place,
    // and the other words of the command follow the launch prefix.
    const AgentLaunch launch = agentLaunch(command.first());
    ProcessSpec spec;
    spec.program = launch.program;
    spec.arguments = launch.prefix + command.mid(1);
    spec.environment = vars;
    spec.timeout = timeout;
    spec.killGrace = std::chrono::milliseconds(500);
    spec.mergeOutput = true;
    auto running = ChildProcess::run(std::move(spec));
    const ProcessOutcome outcome = co_await std::move(running);
    const QString output = QString::fromUtf8(outcome.standardOutput + outcome.standardError);
    switch (outcome.kind) {
    case ProcessOutcome::StartFailed:
        result.code = 127;
        result.output = command.first() + QStringLiteral(": ")
            + (outcome.startError.isEmpty() ? outcome.message : outcome.startError);
        break;
    case ProcessOutcome::TimedOut:
        // Text printed before the limit stays in front of the timeout line, so lastLine() of this
        // result gives the timeout line.
        result.code = 124;
        result.output = output + QLatin1Char('\n') + timeoutLine(timeout);
        break;
    default:
        result.code = outcome.exitCode;
        result.output = output;
        break;
    }
    co_return result;
}

namespace {

// Waits for the end of a started process; its code (128 + signal after a kill).
QCoro::Task<int> waitEnd(QPointer<ChildProcess> process)
{
    // A process that has already ended will not emit finished again, so waiting for the signal
    // then would never return. The pointer is tested once more after the wait because the object
    // may be destroyed meanwhile; in that case, or without an exit code, the result is -1.
    if (process && process->running()) {
        auto ended = qCoro(process.data(), &ChildProcess::finished);
        co_await std::move(ended);
    }
    co_return process && process->exitCode() ? *process->exitCode() : -1;
}

} // namespace

// Uses the same codes as run(), but hands out the text while the program is still running and
// keeps the time limit here with a timer instead of in the ProcessSpec. Each call of chunk gets
// all the text so far, not just the new piece, so a prompt that arrives in parts can be parsed as
// a whole. Either callback may be empty.
QCoro::Task<SetupRun> AgentSetup::runLive(QStringList command, std::chrono::milliseconds timeout,
                                          QMap<QString, QString> env, std::function<void(const QString &)> chunk,
                                          std::function<void(ChildProcess *)> started)
{
    SetupRun result;
    if (command.isEmpty()) {
        result.code = 127;
        result.output = QStringLiteral(": программа не указана");
        co_return result;
    }
    auto environment = ShellEnv::processEnvironment(std::move(env));
    const QProcessEnvironment vars = co_await std::move(environment);
    const AgentLaunch launch = agentLaunch(command.first());
    ProcessSpec spec;
    spec.program = launch.program;
    spec.arguments = launch.prefix + command.mid(1);
    spec.environment = vars;
    spec.killGrace = std::chrono::milliseconds(500);
    spec.mergeOutput = true;
    // Context object of the connections below. Their lambdas capture locals of this coroutine by
    // reference, so the connections must not outlive its frame; they end when holder is destroyed
    // with it.
    QObject holder;
    ChildProcess *process = nullptr;
    try {
        auto starting = ChildProcess::start(std::move(spec), &holder);
        process = co_await std::move(starting);
    } catch (const ProcessStartError &e) {
        result.code = 127;
        result.output = command.first() + QStringLiteral(": ") + e.message();
        co_return result;
    }
    // One decoder serves the whole run because it keeps its state between calls. A Cyrillic letter
    // takes two bytes in UTF-8 and may be split over two reads; decoding each read on its own
    // would turn the halves into replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString buffer;
    const auto take = [&](const QByteArray &bytes) {
        const QString text = decoder.decode(bytes);
        buffer += text;
        if (chunk)
            chunk(buffer);
    };
    QObject::connect(process, &ChildProcess::output, &holder, take);
    QObject::connect(process, &ChildProcess::errorOutput, &holder, take);
    // The caller gets the process while its input is still open. The input is closed right after,
    // so a program that tries to read typed text meets the end of input instead of waiting until
    // the limit.
    if (started)
        started(process);
    process->closeInput();
    bool timedOut = false;
    ClockTimer limit;
    limit.setSingleShot(true);
    // The timer only asks the process to end; the coroutine still wakes through waitEnd(). The
    // flag is needed because the exit code alone does not tell a timeout from another kill.
    QObject::connect(&limit, &ClockTimer::timeout, &holder, [&] {
        timedOut = true;
        process->terminate(std::chrono::milliseconds(500));
    });
    limit.start(timeout);
    auto ending = waitEnd(process);
    const int code = co_await std::move(ending);
    limit.stop();
    if (timedOut) {
        result.code = 124;
        result.output = buffer + QLatin1Char('\n') + timeoutLine(timeout);
    } else {
        result.code = code;
        result.output = buffer;
    }
    co_return result;
}

// Turns terminal output into plain lines. The order of the replacements matters: sequences that
// affect the layout become a space or a line break first, then the general patterns delete the
// other sequences, and stray control characters go after that. Removing the escape character
// earlier would leave the rest of each sequence behind as text.
QString AgentSetup::plain(const QString &input)
{
    // Window titles and hyperlink targets, ended by BEL or by ESC and a backslash. They have to go
    // before twoChar runs, which would take only the ESC and the bracket and leave the payload in
    // the text. The visible label of a hyperlink stays.
    static const QRegularExpression osc(QStringLiteral("\\x1B\\][^\\x07\\x1B]*(?:\\x07|\\x1B\\\\)"));
    // A program can leave a gap by moving the cursor instead of printing spaces. A move of any
    // length becomes one space, so "Sign", ESC[5C and "in" read as "Sign in" and not as "Signin".
    static const QRegularExpression forward(QStringLiteral("\\x1B\\[[0-9]*C"));
    // Jumps to another row or column become line breaks, so pieces drawn in different places do
    // not run together. This pattern and forward must be applied before csi, whose range of final
    // letters covers theirs too.
    static const QRegularExpression moves(QStringLiteral("\\x1B\\[[0-9;]*[ABEFGHf]"));
    static const QRegularExpression csi(QStringLiteral("\\x1B\\[[0-?]*[ -/]*[@-~]"));
    static const QRegularExpression twoChar(QStringLiteral("\\x1B[@-Z\\\\-_]"));
    // Tab (09), line feed (0A) and carriage return (0D) are left out of the ranges; the steps that
    // normalize line ends still need the last two.
    static const QRegularExpression control(QStringLiteral("[\\x00-\\x08\\x0B\\x0C\\x0E-\\x1F\\x7F]"));
    QString text = input;
    text.replace(osc, QString());
    text.replace(forward, QStringLiteral(" "));
    text.replace(moves, QStringLiteral("\n"));
    text.replace(csi, QString());
    text.replace(twoChar, QString());
    text.replace(control, QString());
    // Pairs are handled before lone carriage returns, otherwise each CRLF would give two line
    // breaks. A progress line redrawn after a bare carriage return becomes several lines, so
    // lastLine() finds its newest state.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Searches the cleaned text from the end and returns the first line that is not blank, trimmed.
// Text made up of nothing but blanks and control sequences gives an empty string, which withLast()
// tests for.
QString AgentSetup::lastLine(const QString &text)
{
    const QStringList lines = plain(text).split(QLatin1Char('\n'));
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (!line.isEmpty())
            return line;
    }
    return {};
}

// Keeps at most six lines, the last ones that are not blank. Only trailing white space is cut, so
// indentation survives, unlike in lastLine().
QString AgentSetup::lastLines(const QString &text)
{
    QStringList kept;
    for (const QString &line : plain(text).split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty())
            continue;
        qsizetype end = line.size();
        while (end > 0 && line.at(end - 1).isSpace())
            --end;
        kept << line.left(end);
    }
    // With ten kept lines this is mid(4), the last six. With three, 3 - 6 = -3 is raised to 0 and
    // all three stay.
    return kept.mid(qMax<qsizetype>(0, kept.size() - 6)).join(QLatin1Char('\n'));
}

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and opens the string again: it's becomes 'it'\''s'. An empty word becomes '' and
// so still counts as an argument.
QString AgentSetup::shQuote(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// With pty set, wraps the command in the script utility so that the program sees a terminal;
// without it the command comes back unchanged. The option -e passes on the command's exit code,
// "-E never" switches off the echo of input, and the recording goes to /dev/null.
QStringList AgentSetup::loginLaunch(const QStringList &command, bool pty)
{
    if (!pty)
        return command;
    // The -c option takes one shell line, so each word is quoted to arrive as a single argument
    // with its spaces and quotes intact.
    QStringList words;
    for (const QString &word : command)
        words << shQuote(word);
    // A width of 1000 columns keeps a long sign-in address on one line; a wrapped one would be cut
    // short, because parseLoginPrompt() ends an address at white space. A failing stty does not
    // stop the line, and exec puts the program in the shell's place, so script sees the program's
    // own exit code.
    return {QStringLiteral("script"),
            QStringLiteral("-q"),
            QStringLiteral("-e"),
            QStringLiteral("-E"),
            QStringLiteral("never"),
            QStringLiteral("-c"),
            QStringLiteral("stty cols 1000 rows 50 2>/dev/null; exec ") + words.join(QLatin1Char(' ')),
            QStringLiteral("/dev/null")};
}

// The title and each word of the command go through shQuote(), so characters such as $ or a space
// stay literal in bash. The script ends with an echo, so its own exit code says nothing about the
// result of the command.
QString AgentSetup::windowScript(const QStringList &command, const QString &title)
{
    QStringList words;
    for (const QString &word : command)
        words << shQuote(word);
    const QStringList lines{QStringLiteral("#!/bin/bash"),
                            QStringLiteral("clear"),
                            QStringLiteral("echo ") + shQuote(title),
                            QStringLiteral("echo"),
                            words.join(QLatin1Char(' ')),
                            QStringLiteral("echo"),
                            QStringLiteral("echo 'Готово — это окно можно закрыть и вернуться в Nolva Helper.'")};
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The order is the order of trying: the user's TERMINAL first when it is set, then the system's
// default terminal command, then particular terminals. An empty scriptPath asks for windows that
// run nothing special.
QList<QStringList> AgentSetup::windowLaunchers(const QString &scriptPath, const QProcessEnvironment &env)
{
    QList<QStringList> launchers;
    // With a path, the xterm entry becomes {xterm, -e, path}; without one it shrinks to {xterm}.
    // The size test protects the entry made from TERMINAL, whose single word is the program
    // itself.
    const auto add = [&](QStringList words) {
        if (!scriptPath.isEmpty())
            words << scriptPath;
        else if (words.size() > 1)
            words.removeLast(); // an empty window: no "-e" or "--"
        launchers << words;
    };
    const QString terminal = env.value(QStringLiteral("TERMINAL")).trimmed();
    if (!terminal.isEmpty())
        add({terminal});
    add({QStringLiteral("x-terminal-emulator"), QStringLiteral("-e")});
    add({QStringLiteral("gnome-terminal"), QStringLiteral("--")});
    add({QStringLiteral("konsole"), QStringLiteral("-e")});
    add({QStringLiteral("xterm"), QStringLiteral("-e")});
    return launchers;
}

namespace {

// Starts launcher on its own; true when it started and did not fail within
// 2 s (a terminal may stay in the foreground until its window closes).
QCoro::Task<bool> launchWindow(QStringList launcher, QString statusFolder)
{
    const QProcessEnvironment env = ChildProcess::ownEnvironment();
    // A terminal that is not installed is passed over here, before a shell is started or any time
    // is spent waiting for a status.
    if (ChildProcess::resolveProgram(launcher.first(), env).isEmpty())
        co_return false;
    // Several launchers may be tried with the same folder; the time in the name keeps this try
    // from reading the status of an earlier one.
    const QString status = statusFolder + QStringLiteral("/status-") + QString::number(Clock::instance()->nowMs());
    ProcessSpec spec;
    spec.program = QStringLiteral("/bin/sh");
    // The shell runs the launcher's words through "$@", so they need no quoting, and then writes
    // the exit code to the status file. The extra word "sh" fills $0; without it the launcher's
    // program name would land there and be missing from "$@".
    spec.arguments = QStringList{QStringLiteral("-c"), QStringLiteral("\"$@\"; echo $? > \"$NOLVA_WINDOW_STATUS\""),
                                 QStringLiteral("sh")}
        + launcher;
    QProcessEnvironment vars = env;
    vars.insert(QStringLiteral("NOLVA_WINDOW_STATUS"), status);
    spec.environment = vars;
    spec.marked = false;
    try {
        ChildProcess::startDetached(std::move(spec));
    } catch (const ProcessStartError &) {
        co_return false;
    }
    // The process is detached, so its end is learned by polling the status file about every 100
    // ms. No status after 2 s means that the launcher is still running, which counts as success.
    const auto until = Clock::instance()->steady() + std::chrono::seconds(2);
    while (Clock::instance()->steady() < until) {
        QFile file(status);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray code = file.readAll().trimmed();
            // The shell creates the file a moment before it writes the code, so an empty file
            // means "not yet" and the loop goes on. A terminal command that hands its window to
            // another process and quits with 0 counts as started.
            if (!code.isEmpty())
                co_return code == "0";
        }
        co_await Clock::sleep(std::chrono::milliseconds(100));
    }
    co_return true;
}

} // namespace

// Writes the command to a script in a new folder and tries the launchers one by one until one
// starts. True means that a window was launched, not that the command in it has ended or
// succeeded.
QCoro::Task<bool> AgentSetup::openWindow(QString id, QStringList command, QString title)
{
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/nolva-") + id + QStringLiteral("-XXXXXX"));
    if (!folder.isValid())
        co_return false;
    // The window may read the script after this function has returned, so the folder must not
    // disappear together with the folder object.
    folder.setAutoRemove(false);
    QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString path = folder.path() + QStringLiteral("/nolva-") + id + QStringLiteral(".sh");
    QFile script(path);
    // NewOnly makes open() fail when a file of this name already exists, so the script is never
    // written into a file that something else made.
    if (!script.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        co_return false;
    script.write(windowScript(command, title).toUtf8());
    // Closing flushes the text before a terminal reads it. The execute right set next is needed
    // because the launchers get the path itself as the command to run.
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const QStringList &launcher : windowLaunchers(path, ChildProcess::ownEnvironment())) {
        auto trying = launchWindow(launcher, folder.path());
        if (co_await std::move(trying))
            co_return true;
    }
    co_return false;
}

// Opens a window without a command. Unlike openWindow() it leaves automatic removal on: the folder
// holds only status files, which nobody reads after the return.
QCoro::Task<bool> AgentSetup::openTerminal()
{
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/nolva-terminal-XXXXXX"));
    if (!folder.isValid())
        co_return false;
    for (const QStringList &launcher : windowLaunchers(QString(), ChildProcess::ownEnvironment())) {
        auto trying = launchWindow(launcher, folder.path());
        if (co_await std::move(trying))
            co_return true;
    }
    co_return false;
}

// Joins the words for reading: {"npm", "a b"} gives npm "a b". Unlike shQuote() it escapes
// nothing, so the result must not be passed to a shell.
QString AgentSetup::commandText(const QStringList &command)
{
    QStringList words;
    for (const QString &word : command)
        words << (word.contains(QLatin1Char(' ')) ? QLatin1Char('"') + word + QLatin1Char('"') : word);
    return words.join(QLatin1Char(' '));
}

// ---- login readers ----

LoginState AgentSetup::parseClaudeStatus(const QString &output)
{
    // Takes the text from the first opening brace to the last closing one, so lines printed before
    // or after the JSON do no harm. Without such a pair, or when the piece is not a JSON object,
    // the result is a default LoginState.
    const qsizetype first = output.indexOf(QLatin1Char('{'));
    const qsizetype last = output.lastIndexOf(QLatin1Char('}'));
    if (first < 0 || last < 0 || first >= last)
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(output.mid(first, last - first + 1).toUtf8());
    if (!doc.isObject())
        return {};
    const QJsonObject o = doc.object();
    // A real JSON boolean is required; a missing field or the string "true" gives the default
    // state instead of a guess.
    if (!o.value(QStringLiteral("loggedIn")).isBool())
        return {};
    const auto textOf = [&](const char *key) { return o.value(QLatin1String(key)).toVariant().toString(); };
    QStringList parts;
    const QString email = textOf("email");
    if (!email.isEmpty())
        parts << email;
    // The subscription wins over the API key, which is named only when no subscription is given. A
    // value of "max" is shown as "подписка Max"; an email, if there is one, stands before it.
    const QString subscription = textOf("subscriptionType");
    if (!subscription.isEmpty())
        parts << QStringLiteral("подписка ") + subscription.left(1).toUpper() + subscription.mid(1);
    else if (textOf("authMethod") == QLatin1String("api_key"))
        parts << QStringLiteral("ключ API");
    return {parts.join(QStringLiteral(" · ")), o.value(QStringLiteral("loggedIn")).toBool()};
}

// Reads the state from both the exit code and the wording. The tests go from the clearest phrase
// to the most general, and the exit code is consulted only after the phrases that explain a
// failure.
LoginState AgentSetup::parseCodexStatus(int code, const QString &output)
{
    const QString text = plain(output);
    const QString lower = text.toLower();
    if (lower.contains(QLatin1String("not logged in")))
        return {QString(), false};
    // These phrases say that the program does not know the status command, which is no answer
    // about the login. The test must precede the one on the exit code, which would report such a
    // failure as signed out.
    if (lower.contains(QLatin1String("unrecognized subcommand")) || lower.contains(QLatin1String("unexpected argument"))
        || lower.contains(QLatin1String("unknown command")))
        return {};
    if (code != 0)
        return {QString(), false};
    // Matched against the text in its original case, so the part of the key that the program
    // prints is shown unchanged. Without a dash and a key, the plain "api key" test below still
    // names the kind of login.
    static const QRegularExpression key(QStringLiteral("api key(?: configured)? - (\\S+)"),
                                        QRegularExpression::CaseInsensitiveOption);
    QString account;
    if (const auto m = key.match(text); m.hasMatch())
        account = QStringLiteral("ключ API ") + m.captured(1);
    else if (lower.contains(QLatin1String("api key")))
        account = QStringLiteral("ключ API");
    else if (lower.contains(QLatin1String("chatgpt")))
        account = QStringLiteral("аккаунт ChatGPT");
    else if (lower.contains(QLatin1String("access token")))
        account = QStringLiteral("токен доступа");
    // With exit code 0 and none of the known words, the login still counts as present, only with
    // an empty account.
    return {account, true};
}

// KIMI_CODE_HOME replaces only the first folder; the second always lies under HOME. With
// HOME=/home/u and no override the result is /home/u/.kimi-code/credentials and
// /home/u/.kimi/credentials.
QStringList AgentSetup::kimiCredentialDirs(const QProcessEnvironment &env)
{
    const QString home = env.value(QStringLiteral("HOME"));
    const QString kimiHome = env.value(QStringLiteral("KIMI_CODE_HOME"));
    const QString first = kimiHome.isEmpty() ? home + QStringLiteral("/.kimi-code") : kimiHome;
    return {first + QStringLiteral("/credentials"), home + QStringLiteral("/.kimi/credentials")};
}

// Maps file names to contents for the regular .json files directly in the folder. A missing folder
// gives an empty map, and a file that cannot be opened is left out without an error.
QMap<QString, QString> AgentSetup::jsonFiles(const QString &folder)
{
    QMap<QString, QString> files;
    const QFileInfo info(folder);
    if (!info.isDir())
        return files;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        // isFile() is also true for a link that points to a file, so links need a test of their
        // own.
        if (entry.isSymLink() || !entry.isFile() || !entry.fileName().endsWith(QLatin1String(".json")))
            continue;
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Reads at most 1 << 20 = 1048576 bytes of each file, so an unexpectedly large one cannot
        // fill the memory; its text comes back cut.
        files.insert(entry.fileName(), QString::fromUtf8(file.read(1 << 20)));
    }
    return files;
}

// One usable file is enough. Only the presence of a token is tested, not whether it has expired or
// is still accepted.
bool AgentSetup::parseKimiCredentials(const QMap<QString, QString> &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // A name such as a.tmp.json ends in .json but contains ".tmp.", so it is passed over.
        if (!it.key().endsWith(QLatin1String(".json")) || it.key().contains(QLatin1String(".tmp.")))
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(it.value().toUtf8());
        if (!doc.isObject())
            continue;
        const QJsonObject o = doc.object();
        // Missing, null and empty values do not count, and neither does an object or array,
        // because its conversion to a string is empty.
        const auto filled = [&](const char *key) {
            const QJsonValue v = o.value(QLatin1String(key));
            return !v.isUndefined() && !v.isNull() && !v.toVariant().toString().isEmpty();
        };
        if (filled("access_token") || filled("refresh_token"))
            return true;
    }
    return false;
}

// Finds the address to open, the code to type and whether the program wants a code pasted back.
// Hyperlink targets are taken from the raw output, because plain() deletes them; everything else
// is read from the cleaned text. Fields for which nothing is found stay empty.
LoginPrompt AgentSetup::parseLoginPrompt(const QString &output)
{
    static const QRegularExpression link(
        QStringLiteral("\\x1B\\]8;[^;\\x07\\x1B]*;(https?://[^\\x07\\x1B]+)(?:\\x07|\\x1B\\\\)"));
    static const QRegularExpression address(QStringLiteral("https?://[^\\s<>\"'`]+"));
    // Addresses on this computer are usually the program's own callback, not a page for the user,
    // so good() refuses them along with anything that is not https.
    static const QRegularExpression local(QStringLiteral("^https?://(localhost|127\\.0\\.0\\.1|\\[::1\\])([:/?]|$)"));
    static const QRegularExpression anyUrl(QStringLiteral("https?://\\S+"));
    static const QRegularExpression keyword(
        QStringLiteral("(one-time code|user code|device code|verification code|enter (?:the |this )?code|код)"),
        QRegularExpression::CaseInsensitiveOption);
    // Accepts either groups of 3 to 8 capitals or digits joined by hyphens, such as WDJB-MJHT, or
    // a single run of 6 to 12 with at least one digit, such as AB12CD. The digit rule keeps a
    // capitalized word such as PLEASE from being taken for a code.
    static const QRegularExpression codeWord(
        QStringLiteral("\\b([A-Z0-9]{3,8}(?:-[A-Z0-9]{3,8})+|(?=[A-Z]*[0-9])[A-Z0-9]{6,12})\\b"));
    static const QRegularExpression paste(QStringLiteral("paste (?:the )?code"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QString trailing = QStringLiteral(".,;:!?)]}'\"»");

    const auto good
        = [&](const QString &url) { return url.startsWith(QLatin1String("https://")) && !local.match(url).hasMatch(); };
    // Counts how many of the words occur, to prefer a sign-in page over links to help or terms. An
    // address ending in /device?user_code=AB12 scores 3: "device", "user_code" and "code=" each
    // match once.
    const auto score = [](const QString &url) {
        static const char *words[] = {"oauth", "authorize", "device", "login", "verify", "user_code", "code="};
        const QString lower = url.toLower();
        int n = 0;
        for (const char *w : words)
            n += lower.contains(QLatin1String(w)) ? 1 : 0;
        return n;
    };

    LoginPrompt prompt;
    QStringList links;
    for (auto it = link.globalMatch(output); it.hasNext();)
        links << it.next().captured(1);
    const QString text = plain(output);
    QStringList plainUrls;
    for (auto it = address.globalMatch(text); it.hasNext();) {
        QString url = it.next().captured(0);
        // Punctuation of the surrounding sentence sticks to the match, since the pattern stops
        // only at white space, quotes and angle brackets. An address printed as "/device)." loses
        // the last two characters.
        while (!url.isEmpty() && trailing.contains(url.back()))
            url.chop(1);
        plainUrls << url;
    }
    QString chosen;
    int chosenScore = -1;
    for (const QString &url : std::as_const(links)) {
        if (!good(url))
            continue;
        // Only a higher score replaces the choice, so the earlier of two equal links stays. The
        // first good link is taken even with a score of 0.
        if (chosen.isEmpty() || score(url) > chosenScore) {
            chosen = url;
            chosenScore = score(url);
        }
    }
    for (const QString &url : std::as_const(plainUrls)) {
        if (!good(url))
            continue;
        const int s = score(url);
        if (chosen.isEmpty() || s > chosenScore) {
            chosen = url;
            // Output read in parts or redrawn can show the same address first cut and then whole.
            // With equal scores the longer one wins if it begins with the chosen one; hyperlink
            // targets are complete, so the rule applies only when there are none.
            chosenScore = s;
        } else if (links.isEmpty() && s == chosenScore && url.size() > chosen.size() && url.startsWith(chosen)) {
            chosen = url;
        }
    }
    prompt.url = chosen;
    if (!chosen.isEmpty()) {
        const QUrl parsed(chosen);
        // A code carried in the address is preferred to one found in the text. FullyDecoded turns
        // percent escapes back into characters, so the user sees the code as it has to be typed.
        if (parsed.isValid())
            prompt.code = QUrlQuery(parsed).queryItemValue(QStringLiteral("user_code"), QUrl::FullyDecoded);
    }
    if (prompt.code.isEmpty()) {
        // Addresses are blanked out first, because their parameters may contain runs of capitals
        // and digits that look like a code.
        QString stripped = text;
        stripped.replace(anyUrl, QStringLiteral(" "));
        for (auto it = keyword.globalMatch(stripped); it.hasNext();) {
            const auto m = it.next();
            // Only the 120 characters after the key phrase are searched, which covers a code on
            // one of the next lines but not unrelated text further on. If they hold no code, the
            // next phrase is tried.
            const QString after = stripped.mid(m.capturedEnd(), 120);
            const auto code = codeWord.match(after);
            if (code.hasMatch()) {
                prompt.code = code.captured(1);
                break;
            }
        }
    }
    prompt.paste = paste.match(text).hasMatch();
    return prompt;
}

QString AgentSetup::hideSecret(QString output, const QString &secret)
{
    // The test for empty is necessary: QString::replace() with an empty search text would insert
    // the stars between all characters.
    if (!secret.isEmpty())
        output.replace(secret, QStringLiteral("***"));
    return output;
}

// ---- failure sentences ----

bool AgentSetup::network(const QString &lowered)
{
    // The phrases are in lower case and compared as they are, so the caller must pass lowered
    // text. The last one also matches the line made by timeoutLine().
    static const char *phrases[] = {"could not resolve host",
                                    "failed to connect",
                                    "getaddrinfo",
                                    "enotfound",
                                    "econnrefused",
                                    "econnreset",
                                    "etimedout",
                                    "connection reset",
                                    "connection refused",
                                    "fetch failed",
                                    "dns error",
                                    "error sending request",
                                    "timed out"};
    for (const char *p : phrases)
        if (lowered.contains(QLatin1String(p)))
            return true;
    return false;
}

bool AgentSetup::ttyProblem(const QString &output)
{
    static const char *phrases[] = {"raw mode is not supported", "israwmodesupported", "not a tty",
                                    "stdin is not a terminal",   "requires a tty",     "inappropriate ioctl"};
    // Takes raw output and cleans and lowers it here, unlike network(), so callers pass the
    // original text.
    const QString lower = plain(output).toLower();
    for (const char *p : phrases)
        if (lower.contains(QLatin1String(p)))
            return true;
    return false;
}

namespace {

bool any(const QString &text, std::initializer_list<const char *> phrases)
{
    for (const char *p : phrases)
        if (text.contains(QLatin1String(p)))
            return true;
    return false;
}

// Works on the original output so that the quoted line keeps its case. Without any line it returns
// nothing, not even the colon, and the sentence around it still reads well.
QString withLast(const QString &output)
{
    const QString last = AgentSetup::lastLine(output);
    return last.isEmpty() ? QString() : QStringLiteral(": ") + last;
}

} // namespace

// The first matching test decides, so the order is part of the logic: missing tools and refused
// downloads have their own advice and come before the broad network test. What no test recognizes
// ends in the general sentence with the code and the last line.
QString AgentSetup::explainInstallError(const AgentRecipe &recipe, int code, const QString &output)
{
    // Both words must stand on the same line, and the word boundary keeps "start ... required"
    // from matching as "tar".
    static const QRegularExpression tarRequired(QStringLiteral("\\btar\\b[^\\n]*\\brequired"));
    const QString t = plain(output).toLower();
    const QString site = recipe.site();
    if (any(t, {"curl: command not found", "curl: not found", "curl or wget is required"}))
        return QStringLiteral("Нет программы curl, через которую скачивается установщик. Поставьте её (Ubuntu и "
                              "Debian: sudo apt install curl) и нажмите «Повторить».");
    if (t.contains(QLatin1String("sha256sum")) && t.contains(QLatin1String("required")))
        return QStringLiteral("Нет программы проверки загрузки (sha256sum или shasum). Поставьте её (Ubuntu и Debian: "
                              "sudo apt install coreutils) и нажмите «Повторить».");
    if (t.contains(QLatin1String("tar: command not found")) || tarRequired.match(t).hasMatch())
        return QStringLiteral("Нет программы tar для распаковки. Поставьте её (Ubuntu и Debian: sudo apt install tar) "
                              "и нажмите «Повторить».");
    if (any(t, {"checksum mismatch", "checksum verification failed"}))
        return QStringLiteral("Установщик скачался с ошибкой — не сошлась контрольная сумма. Нажмите «Повторить»; "
                              "повторится — попробуйте другую сеть или VPN.");
    // The space before 403 keeps longer numbers such as 1403 from matching.
    if (any(t, {" 403", "forbidden", "not available in your"}))
        return QStringLiteral("Сервер %1 отказал в загрузке: %2 недоступен из этой страны или сети. Включите VPN и "
                              "нажмите «Повторить».")
            .arg(recipe.vendor(), recipe.title());
    // A shell that is given an HTML page stops at its first tags with this syntax error, which is
    // why it is read as a web page in place of the installer.
    if (t.contains(QLatin1String("syntax error near unexpected token")))
        return QStringLiteral("Вместо установщика пришла веб-страница — так бывает, когда сеть или страна закрывает "
                              "доступ к %1. Включите VPN и нажмите «Повторить».")
            .arg(site);
    if (network(t) || t.contains(QLatin1String("ssl")))
        return QStringLiteral(
                   "Нет связи с %1. Проверьте интернет (и VPN, если без него %1 не открывается) и нажмите «Повторить».")
            .arg(site);
    if (t.contains(QLatin1String("no space left")))
        return QStringLiteral("На диске не хватает места. Освободите немного и нажмите «Повторить».");
    if (t.contains(QLatin1String("permission denied")))
        return QStringLiteral("Нет прав на запись в домашнюю папку (%1). Нажмите «Другой способ» или попросите помочь "
                              "того, кто настраивал компьютер.")
            .arg(recipe.homeFolder());
    // Both values go into one arg() call on purpose: with chained calls, a "%1" or "%2" inside the
    // program's own output could be replaced as well.
    return QStringLiteral("Установка не удалась (код %1)%2. Нажмите «Повторить» или «Другой способ».")
        .arg(QString::number(code), withLast(output));
}

// Works like explainInstallError(), with the first match deciding, but some phrases count only for
// the login method in use because they are too general for the others.
QString AgentSetup::explainLoginError(const AgentRecipe &recipe, const LoginMethod &method, int code,
                                      const QString &output)
{
    const QString t = plain(output).toLower();
    if (t.contains(QLatin1String("device code login is not enabled"))
        || (method.kind == LoginKind::device && t.contains(QLatin1String("not enabled"))))
        return QStringLiteral(
            "Вход кодом устройства для этого аккаунта не включён. Включите его в настройках безопасности ChatGPT "
            "(Settings → Security) или выберите «Через браузер» и нажмите «Войти».");
    if (any(t, {"already in use", "address in use", "eaddrinuse"}))
        return QStringLiteral("Вход уже идёт в другом окне: адрес обратного вызова занят. Закройте то окно или "
                              "подождите минуту и нажмите «Повторить».");
    // Must come before network(), whose "timed out" would also match "device auth timed out" and
    // blame the connection for an expired code.
    if (any(t, {"device auth timed out", "expired"}))
        return QStringLiteral("Код входа истёк. Нажмите «Повторить» — будет новый код.");
    if (any(t, {"access denied", "access_denied", "login cancelled", "authorization denied"}))
        return QStringLiteral("Вход отменён на странице входа. Нажмите «Повторить».");
    // A bare "401" could appear in any output, so it points to a wrong key only when the user
    // signs in with a key.
    if (method.kind == LoginKind::apiKey && any(t, {"invalid api key", "incorrect api key", "401"}))
        return QStringLiteral("Ключ API не подошёл — проверьте, что скопировали его целиком, и попробуйте снова.");
    if (t.contains(QLatin1String("no api key provided")))
        return QStringLiteral("Вставьте ключ API в поле и нажмите «Войти с ключом».");
    if (any(t, {"unsupported_country", "not available in your", " 403", "forbidden"}))
        return QStringLiteral("Сервер %1 отказал во входе: из этой страны или сети %2 недоступен. Включите VPN и "
                              "нажмите «Повторить».")
            .arg(recipe.vendor(), recipe.title());
    if (network(t))
        return QStringLiteral("Нет связи с сервером входа %1. Проверьте интернет (и VPN, если без него %2 не "
                              "открывается) и нажмите «Повторить».")
            .arg(recipe.vendor(), recipe.site());
    if (ttyProblem(output))
        return QStringLiteral("Без окна терминала вход не запустился — нажмите «Через окно терминала».");
    return QStringLiteral("Вход не удался (код %1)%2. Нажмите «Повторить» или «Через окно терминала».")
        .arg(QString::number(code), withLast(output));
}
