/*
 * Checks whether this computer can develop or launch a project, by the demands in its
 * environment.json. The main check goes in a fixed order through the host's system and
 * architecture, the tools and their versions, the Docker engine and the test endpoints. The first
 * failure is thrown and ends the check; success returns a JSON summary. Tools and addresses are
 * probed one after another, each awaited before the next. The file's bytes are read twice: by
 * QJsonDocument for the values, and by a small scanner for the order in which the tools are
 * written.
 */
#include "services/local_runs/express_environment.h"

#include "core/child_process.h"
#include "core/shell_env.h"
#include "core/state_error.h"
#include "services/agents/terminal_agent_session.h"
#include "services/express_common/express_paths.h"
#include "services/local_runs/http_probe.h"
#include "services/local_runs/run_plan.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

// The base class is initialised before the members, so what() gets its copy of the text before
// message is moved from.
ExpressEnvironmentError::ExpressEnvironmentError(QString message, QString code, QString tool)
    : std::runtime_error(message.toStdString()), _message(std::move(message)), _code(std::move(code)),
      _tool(std::move(tool))
{}

// The code and the tool are fixed, so handlers of the base type can treat this as any other tool
// failure; the recovery is the extra part and may be empty.
DockerEngineUnavailable::DockerEngineUnavailable(QString message, std::optional<DockerDesktopRecovery> recovery)
    : ExpressEnvironmentError(std::move(message), QStringLiteral("docker_unavailable"), QStringLiteral("docker")),
      _recovery(std::move(recovery))
{}

EnvironmentFormatError::EnvironmentFormatError(QString message)
    : std::runtime_error(message.toStdString()), _message(std::move(message))
{}

AcceptanceCommandError::AcceptanceCommandError(QString message, QString code, std::optional<int> exitCode,
                                               std::optional<int> port)
    : std::runtime_error(message.toStdString()), _message(std::move(message)), _code(std::move(code)),
      _exitCode(exitCode), _port(port)
{}

namespace ExpressEnvironment {

namespace {

// Builds the error without throwing it: callers write "throw invalid(...)", which lets the
// compiler see that the path ends there.
ExpressEnvironmentError invalid(const QString &text)
{
    return ExpressEnvironmentError(QStringLiteral("Проверьте environment.json. ") + text,
                                   QStringLiteral("invalid_config"));
}

QString listText(const QStringList &list)
{
    return QLatin1Char('[') + list.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Makes a hint fit into a longer message. The xcodebuild hint already consists of full sentences
// with a final period, so it gets no second one.
QString hintSentence(const QString &tool)
{
    const QString hint = toolHint(tool);
    return tool == QLatin1String("xcodebuild") ? hint : hint + QLatin1Char('.');
}

// Reduces the spellings of an architecture to one. Lowercasing comes before the prefix test, so
// "Linux_x86_64" becomes "linux_x86_64", then "x86_64", then "x64". A name outside the table comes
// back trimmed and lowercased, and so still matches itself.
QString normalisedAbi(QString name)
{
    name = name.trimmed().toLower();
    if (name.startsWith(QLatin1String("linux_")))
        name.remove(0, 6);
    if (name == QLatin1String("amd64") || name == QLatin1String("x86_64"))
        return QStringLiteral("x64");
    if (name == QLatin1String("aarch64"))
        return QStringLiteral("arm64");
    if (name == QLatin1String("i386") || name == QLatin1String("i686") || name == QLatin1String("ia32"))
        return QStringLiteral("x86");
    return name;
}

struct ToolProbe
{
    QString name;
    QString version;
};

// Reads the names of the members of an object in JSON text that is known to
// be valid, in the order they are written (QJsonObject keeps them sorted).
class MemberOrder
{
public:
    explicit MemberOrder(const QByteArray &json) : _b(json)
    {
        // Steps over a UTF-8 byte order mark; otherwise the test for the opening "{" would fail
        // and no order would be found.
        if (_b.startsWith("\xEF\xBB\xBF"))
            _i = 3;
    }

    // The member names of the top object's member `key` when that is an
    // object, else none.
    QStringList of(const QString &key)
    {
        QStringList out;
        space();
        // Empty input ends here too, which is what a missing environment file gives.
        if (!at('{'))
            return out;
        members([&](const QString &name) {
            if (name == key && at('{')) {
                // When the key is repeated, the later object starts the list anew instead of
                // adding to the earlier one.
                out.clear();
                members([&](const QString &member) {
                    // A name repeated inside the object keeps its first position.
                    if (!out.contains(member))
                        out << member;
                    // The value has to be consumed even though it is not used: members() expects
                    // to stand after it, at a comma or the closing brace.
                    value();
                });
            } else {
                value();
            }
        });
        return out;
    }

private:
    // Skips white space and then looks at the next byte without consuming it, so callers step over
    // the character themselves.
    bool at(char c)
    {
        space();
        return _i < _b.size() && _b.at(_i) == c;
    }
    void space()
    {
        while (_i < _b.size() && (_b.at(_i) == ' ' || _b.at(_i) == '\n' || _b.at(_i) == '\r' || _b.at(_i) == '\t'))
            ++_i;
    }
    // Called at the opening quote; returns the token with both quotes and leaves the position
    // after it. A backslash skips two bytes, so an escaped quote does not end the string: the six
    // bytes "a\"b" are read as one token.
    QByteArray stringToken()
    {
        const qsizetype start = _i++;
        while (_i < _b.size() && _b.at(_i) != '"')
            _i += _b.at(_i) == '\\' ? 2 : 1;
        ++_i;
        return _b.mid(start, _i - start);
    }
    // At "{": calls each(name) with the position at the member's value, up
    // to the closing "}".
    template<typename Each>
    void members(Each each)
    {
        ++_i;
        // The size test stops the loop when the text ends before the brace. The callback must move
        // past the value, or the next round would read a value as a name.
        while (!at('}') && _i < _b.size()) {
            const QByteArray token = stringToken();
            const QString name = QJsonDocument::fromJson("[" + token + "]").array().at(0).toString();
            if (!at(':'))
                return;
            ++_i;
            space();
            each(name);
            if (at(','))
                ++_i;
        }
        ++_i;
    }
    // Skips one value of any kind. Objects and arrays recurse, so a brace or comma inside a nested
    // value or a string is not taken for the end of the outer one.
    void value()
    {
        space();
        if (_i >= _b.size())
            return;
        const char c = _b.at(_i);
        if (c == '"') {
            stringToken();
        } else if (c == '{') {
            members([this](const QString &) { value(); });
        } else if (c == '[') {
            ++_i;
            while (!at(']') && _i < _b.size()) {
                value();
                if (at(','))
                    ++_i;
            }
            ++_i;
        } else {
            // Numbers, true, false and null have no closing mark; they end at a comma, a bracket,
            // a brace or white space, which is left for the caller.
            while (_i < _b.size() && !QByteArrayView(",}] \t\r\n").contains(_b.at(_i)))
                ++_i;
        }
    }

    // A reference, not a copy: the byte array must outlive the reader.
    const QByteArray &_b;
    qsizetype _i = 0;
};

// A file that is missing or cannot be opened gives an empty object and leaves raw untouched, so it
// reads as an environment without demands. A file that opens but holds broken JSON or something
// other than an object throws.
QJsonObject readEnvironmentFile(const QString &folder, QByteArray *raw)
{
    const QString path = ExpressPaths::existing(folder, QStringLiteral("environment.json"));
    QFile f(path);
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly))
        return {};
    *raw = f.readAll();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*raw, &error);
    // Tested before the object check because a failed parse also yields a document that is no
    // object, and the parser's reason would be lost.
    if (error.error != QJsonParseError::NoError)
        throw invalid(QStringLiteral("Ошибка JSON: ") + error.errorString() + QLatin1Char('.'));
    if (!doc.isObject())
        throw invalid(QStringLiteral("В файле нужен объект с параметрами среды."));
    return doc.object();
}

} // namespace

// Names are compared exactly, case included, so a tool written in another case gets the general
// advice of the last line.
QString toolHint(const QString &tool)
{
    if (tool == QLatin1String("docker"))
        return QStringLiteral("https://docs.docker.com/engine/install/");
    if (tool == QLatin1String("flutter"))
        return QStringLiteral("https://docs.flutter.dev/get-started/install/linux");
    if (tool == QLatin1String("cargo"))
        return QStringLiteral("https://rustup.rs — curl --proto '=https' --tlsv1.2 -sSf https://sh.rustup.rs | sh");
    if (tool == QLatin1String("node"))
        return QStringLiteral("https://nodejs.org/en/download");
    if (tool == QLatin1String("npm"))
        return QStringLiteral("https://nodejs.org/en/download (ставится вместе с node)");
    if (tool == QLatin1String("java"))
        return QStringLiteral("JDK 17: https://adoptium.net");
    if (tool == QLatin1String("adb"))
        return QStringLiteral("Android Studio → SDK Manager → Android SDK Platform-Tools");
    if (tool == QLatin1String("xcrun"))
        return QStringLiteral("Xcode из App Store");
    if (tool == QLatin1String("dotnet"))
        return QStringLiteral("https://dotnet.microsoft.com/download");
    if (tool == QLatin1String("xcodebuild"))
        return QStringLiteral(
            "Для сборки Apple-приложения установите полный Xcode и откройте его. В Xcode → Settings → "
            "Locations выберите Xcode в поле Command Line Tools. Проверьте xcode-select -p и "
            "xcodebuild -version в терминале.");
    return QStringLiteral("Проверьте установку и PATH");
}

// Both sides go through the same reduction, so the order of the arguments does not matter: "AMD64"
// matches "x86_64", and "aarch64" matches "arm64".
bool expressAbiMatches(const QString &a, const QString &b)
{
    return normalisedAbi(a) == normalisedAbi(b);
}

// For callers that need the values alone; the raw bytes, which serve to recover the order of the
// tools, are dropped.
QJsonObject readEnvironment(const QString &folder)
{
    QByteArray raw;
    return readEnvironmentFile(folder, &raw);
}

// Lets a field be written as one string or as a list. An absent field, null and an empty list all
// give an empty result, which the host check takes as "no restriction".
QStringList stringValues(const QJsonObject &environment, const QString &key)
{
    const QJsonValue value = environment.value(key);
    if (value.isUndefined() || value.isNull())
        return {};
    const auto wrong
        = [&key] { return invalid(QStringLiteral("В поле «%1» нужна строка или список непустых строк.").arg(key)); };
    if (value.isString())
        return {value.toString().trimmed()};
    if (!value.isArray())
        throw wrong();
    QStringList out;
    for (const QJsonValue &item : value.toArray()) {
        // One entry of a wrong type or a blank one refuses the whole field; it is not skipped, so
        // a typing mistake cannot quietly loosen a demand.
        if (!item.isString() || item.toString().trimmed().isEmpty())
            throw wrong();
        out << item.toString().trimmed();
    }
    return out;
}

// Runs the whole check. The folder is taken by value because the coroutine suspends several times
// and a reference could dangle by then. needsDocker adds Docker to the tools even when the file
// does not list it.
QCoro::Task<QJsonObject> checkExpressEnvironment(QString folder, bool forLaunch, bool needsDocker)
{
    QByteArray raw;
    const QJsonObject environment = readEnvironmentFile(folder, &raw);
    // A launch is held to the target_ fields and development to the development_ fields; the other
    // pair is not read in that call.
    QStringList systems
        = stringValues(environment, forLaunch ? QStringLiteral("target_os") : QStringLiteral("development_os"));
    for (QString &s : systems)
        s = s.toLower();
    const QStringList abis
        = stringValues(environment, forLaunch ? QStringLiteral("target_abi") : QStringLiteral("development_abi"));
    // A launch for phones alone is not tied to this computer's system, so the host check is
    // skipped. all_of is true for an empty list, hence the separate test: without it a file with
    // no target_os would also lose its architecture check. "android" together with "linux" keeps
    // the check.
    const bool devicesOnly = forLaunch && !systems.isEmpty()
        && std::all_of(systems.begin(), systems.end(),
                       [](const QString &s) { return s == QLatin1String("android") || s == QLatin1String("ios"); });
    if (!devicesOnly) {
        // One match in a list is enough: "linux" and "macos" together accept a host reported as
        // either. Both the system and the architecture must pass.
        const bool systemOk = systems.isEmpty() || systems.contains(hostSystem());
        const bool abiOk = abis.isEmpty() || std::any_of(abis.begin(), abis.end(), [](const QString &a) {
                               return expressAbiMatches(a, hostArchitecture());
                           });
        if (!systemOk || !abiOk)
            throw ExpressEnvironmentError(QStringLiteral("Для %1 нужны ОС %2 и архитектура %3. Эта машина: %4, %5.")
                                              .arg(forLaunch ? QStringLiteral("запуска") : QStringLiteral("разработки"),
                                                   listText(systems), listText(abis), hostSystem(), hostArchitecture()),
                                          QStringLiteral("unsupported_host"));
    }

    const QJsonValue toolsValue = environment.value(QLatin1String("tools"));
    if (!toolsValue.isUndefined() && !toolsValue.isNull() && !toolsValue.isObject())
        throw invalid(QStringLiteral("В поле «tools» нужен объект с именами программ и их версиями."));
    // git is always probed and always first. A null value asks for presence alone, with no demand
    // on the version.
    QList<std::pair<QString, QJsonValue>> tools{{QStringLiteral("git"), QJsonValue()}};
    if (needsDocker)
        tools.append({QStringLiteral("docker"), QJsonValue()});
    // Checked in the file's order: the first failing tool is the one named.
    const QJsonObject listed = toolsValue.toObject();
    QStringList order = MemberOrder(raw).of(QStringLiteral("tools"));
    // A name the scanner did not report is still checked, after the others, so the order can
    // suffer but no tool is lost.
    for (const QString &name : listed.keys())
        if (!order.contains(name))
            order << name;
    for (const QString &name : std::as_const(order)) {
        // QJsonObject decides what exists; a name known to the scanner alone is passed over.
        if (!listed.contains(name))
            continue;
        bool replaced = false;
        for (auto &entry : tools)
            if (entry.first == name) {
                // A listed tool that is already there gets its version in place and is not probed
                // twice. With Docker needed and a file listing node "20" and then git "2.4", the
                // result is git "2.4", docker, node "20".
                entry.second = listed.value(name);
                replaced = true;
            }
        if (!replaced)
            tools.append({name, listed.value(name)});
    }

    static const QRegularExpression toolName(QStringLiteral("^[a-zA-Z0-9_.+-]+$"));
    QJsonObject found;
    bool dockerChecked = false;
    for (const auto &[name, versionValue] : tools) {
        // The name is about to be run as a program, so it is matched before it is resolved; a
        // slash or a space fails the pattern. The test sits in the loop, so tools earlier in the
        // list have already run by then.
        if (!toolName.match(name).hasMatch())
            throw EnvironmentFormatError(QStringLiteral("Имя инструмента: ") + name);
        if (!versionValue.isString() && !versionValue.isNull() && !versionValue.isUndefined())
            throw invalid(QStringLiteral("Версию в поле «tools.%1» нужно указать строкой.").arg(name));
        // A null value turns into an empty string, which switches off the version comparison
        // below.
        const QString version = versionValue.toString().trimmed();
        QStringList args;
        // Windows PowerShell has no --version switch, so it is asked to print its version
        // variable; the two -No switches keep it from loading a profile or waiting for input.
        if (name.toLower() == QLatin1String("powershell") || name.toLower() == QLatin1String("powershell.exe"))
            args = {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-Command"),
                    QStringLiteral("$PSVersionTable.PSVersion.ToString()")};
        else if (name == QLatin1String("xcodebuild"))
            args = {QStringLiteral("-version")};
        else
            args = {QStringLiteral("--version")};
        // Serves the messages: it shows the name as the file writes it, not the resolved program.
        const QString command = (QStringList{name} + args).join(QLatin1Char(' '));
        auto resolving = TerminalAgentSession::resolveExecutable(name);
        const QString program = co_await std::move(resolving);
        auto envTask = ShellEnv::processEnvironment();
        ProcessSpec spec;
        spec.program = program;
        spec.arguments = args;
        spec.environment = co_await std::move(envTask);
        spec.timeout = toolLimit;
        auto running = ChildProcess::run(std::move(spec));
        const ProcessOutcome outcome = co_await std::move(running);
        // A timeout and a failed start come before the general failure below, whose message quotes
        // an exit code that neither of them has.
        if (outcome.kind == ProcessOutcome::TimedOut)
            throw ExpressEnvironmentError(QStringLiteral("Программа %1 не ответила на команду %2. %3 Затем повторите "
                                                         "проверку.")
                                              .arg(name, command, hintSentence(name)),
                                          QStringLiteral("tool_timeout"), name);
        if (outcome.kind == ProcessOutcome::StartFailed)
            throw ExpressEnvironmentError(
                QStringLiteral("Не удалось запустить %1. %2 Затем повторите проверку.").arg(name, hintSentence(name)),
                QStringLiteral("tool_missing"), name);
        // Both streams are joined, so a version printed to stderr counts as well.
        const QString output = (outcome.stdoutText() + QLatin1Char(' ') + outcome.stderrText()).trimmed();
        if (outcome.kind != ProcessOutcome::Ok) {
            // The first line of stderr alone goes into the message; when stderr is blank the line
            // is left out.
            const QString firstError = outcome.stderrText().trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
            throw ExpressEnvironmentError(QStringLiteral("Команда %1 завершилась с кодом %2.%3\n%4 Затем повторите "
                                                         "проверку.")
                                              .arg(command, QString::number(outcome.exitCode),
                                                   firstError.isEmpty() ? QString() : QLatin1Char('\n') + firstError,
                                                   hintSentence(name)),
                                          QStringLiteral("tool_probe_failed"), name);
        }
        // A plain substring test, not a comparison of versions: "17" is met by "openjdk 17.0.9",
        // while a range such as ">=17" would have to appear in the output literally.
        if (!version.isEmpty() && !output.contains(version))
            throw ExpressEnvironmentError(QStringLiteral("Нужна версия %1 с «%2». Проверьте команду %3. %4 Затем "
                                                         "повторите проверку.")
                                              .arg(name, version, command, hintSentence(name)),
                                          QStringLiteral("tool_version_mismatch"), name);
        found.insert(name, output.section(QLatin1Char('\n'), 0, 0));
        dockerChecked = dockerChecked || name == QLatin1String("docker");
    }
    // docker --version answers without an engine, so the engine is asked separately, once all
    // tools have passed. This also happens when the file lists docker and needsDocker is false.
    if (dockerChecked) {
        auto docker = checkExpressDocker();
        co_await std::move(docker);
    }
    // Local components are not expected to run at this point, so loopback addresses are passed
    // over unless the file declares an external test environment.
    auto endpoints = checkEndpoints(environment, false);
    const QStringList answered = co_await std::move(endpoints);

    QJsonObject result;
    result.insert(QStringLiteral("test_endpoints"), QJsonArray::fromStringList(answered));
    result.insert(QStringLiteral("os"), hostSystem());
    result.insert(QStringLiteral("abi"), hostArchitecture());
    result.insert(QStringLiteral("tools"), found);
    const QJsonValue target = environment.value(QLatin1String("target"));
    // Absent and null both become an empty string, so readers of the result find the key in every
    // case; another value is passed on with its type unchanged.
    result.insert(QStringLiteral("target"), target.isUndefined() || target.isNull() ? QJsonValue(QString()) : target);
    const QJsonValue external = environment.value(QLatin1String("external_test_environment"));
    result.insert(QStringLiteral("external_test_environment"),
                  external.isUndefined() || external.isNull() ? QJsonValue(QString()) : external);
    co_return result;
}

// Asks the engine for its system type, but the answer is not read: the command's success is what
// counts. Returns quietly when the engine responds and throws otherwise.
QCoro::Task<void> checkExpressDocker()
{
    auto resolving = TerminalAgentSession::resolveExecutable(QStringLiteral("docker"));
    const QString docker = co_await std::move(resolving);
    auto envTask = ShellEnv::processEnvironment();
    ProcessSpec spec;
    spec.program = docker;
    spec.arguments = {QStringLiteral("info"), QStringLiteral("--format"), QStringLiteral("{{.OSType}}")};
    spec.environment = co_await std::move(envTask);
    spec.timeout = dockerLimit;
    auto running = ChildProcess::run(std::move(spec));
    const ProcessOutcome outcome = co_await std::move(running);
    if (outcome.ok())
        co_return;
    // A client that does not start is reported as tool_missing, apart from docker_unavailable,
    // which means that the client ran but the engine did not respond.
    if (outcome.kind == ProcessOutcome::StartFailed)
        throw ExpressEnvironmentError(
            QStringLiteral("Не удалось запустить Docker. Запустите службу Docker и дождитесь готовности движка. "
                           "Проверьте docker info в терминале и нажмите «Повторить запуск»."),
            QStringLiteral("tool_missing"), QStringLiteral("docker"));
    const QString text = outcome.kind == ProcessOutcome::TimedOut
        ? QStringLiteral("Docker не ответил за 20 с (docker info).")
        : QStringLiteral("Docker не подключился к движку.");
    std::optional<DockerDesktopRecovery> recovery;
    // Detection merely improves the advice. Its own failure is swallowed, or it would replace the
    // engine error that has to be reported.
    try {
        auto detecting = DockerDesktopRecovery::detect(docker);
        recovery = co_await std::move(detecting);
    } catch (...) {
        recovery.reset();
    }
    // Both branches throw the same type, so handlers need one case; they differ in the advice and
    // in whether a recovery is attached.
    if (recovery)
        throw DockerEngineUnavailable(text
                                          + QStringLiteral(" Приложение Docker Desktop может быть открыто, пока его "
                                                           "движок не отвечает. Перезапустите Docker Desktop или "
                                                           "проверьте docker info и повторите запуск."),
                                      recovery);
    throw DockerEngineUnavailable(
        text
            + QStringLiteral(" Проверьте контекст командой docker context show и ответ движка "
                             "командой docker info. Затем нажмите «Повторить запуск»."),
        std::nullopt);
}

// Returns the addresses that answered with a 2xx status, in the file's order; skipped ones are
// absent from the list. forAcceptance does not change what is checked, just which error type
// reports a failure.
QCoro::Task<QStringList> checkEndpoints(QJsonObject environment, bool localComponents, bool forAcceptance)
{
    const QStringList addresses = stringValues(environment, QStringLiteral("test_endpoints"));
    QStringList answered;
    // The flag has to be a JSON true; the string "true" or the number 1 leaves it false.
    const bool external = environment.value(QLatin1String("external_test_environment")).toBool(false)
        && environment.value(QLatin1String("external_test_environment")).isBool();
    QList<QUrl> urls;
    // All addresses are validated before the first request, so a malformed last entry is reported
    // without any server having been contacted.
    for (const QString &address : addresses) {
        const QUrl url(address, QUrl::StrictMode);
        if (!url.isValid())
            throw EnvironmentFormatError(QStringLiteral("Адрес готовности не разобран: ") + url.errorString());
        // User information and queries are refused because they can carry secrets, and the address
        // itself is returned to the caller.
        if ((url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) || url.host().isEmpty()
            || !url.userInfo().isEmpty() || url.hasQuery())
            throw EnvironmentFormatError(
                QStringLiteral("Для проверки тестового контура нужен HTTP-адрес готовности без секретов."));
        urls << url;
    }
    for (const QUrl &url : std::as_const(urls)) {
        const QString host = url.host();
        QHostAddress ip;
        const bool loopback = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
            || (ip.setAddress(host) && ip.isLoopback());
        if (loopback && !localComponents && !external)
            continue;
        // The port is used in the acceptance errors; without one in the address it is the scheme's
        // default, 443 for https and 80 for http.
        const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
        auto probing = HttpProbe::get(url.toString(), endpointLimit, endpointLimit);
        const HttpProbe probe = co_await std::move(probing);
        if (probe.kind == HttpProbe::TimedOut) {
            // Acceptance errors carry the port and no exit code, since no command was run here.
            if (forAcceptance)
                throw AcceptanceCommandError(QStringLiteral("Проверка готовности не ответила вовремя."),
                                             QStringLiteral("health_timeout"), std::nullopt, port);
            throw ExpressEnvironmentError(QStringLiteral("Тестовый контур не ответил вовремя. Проверьте адреса и "
                                                         "соединение, затем повторите проверку."),
                                          QStringLiteral("check_failed"));
        }
        if (probe.kind != HttpProbe::Answered) {
            if (forAcceptance)
                throw AcceptanceCommandError(QStringLiteral("Тестовый контур недоступен. Проверьте запуск сервисов. ")
                                                 + probe.error,
                                             QStringLiteral("service_unreachable"), std::nullopt, port);
            throw ExpressEnvironmentError(QStringLiteral("Тестовый контур недоступен. Проверьте запуск сервисов и "
                                                         "доступ к ним. ")
                                              + probe.error,
                                          QStringLiteral("check_failed"));
        }
        // Any answer outside 2xx fails: 204 passes, while a 302 or 404 reported by the probe does
        // not.
        if (probe.status < 200 || probe.status > 299) {
            const QString message = QStringLiteral("Тестовый контур %1 вернул HTTP %2. Проверьте доступ.")
                                        .arg(host, QString::number(probe.status));
            if (forAcceptance)
                throw AcceptanceCommandError(message, QStringLiteral("health_failed"), std::nullopt, port);
            // Unlike the timeout and the connection failure above, this is thrown as a StateError,
            // without the check_failed code.
            throw StateError(message);
        }
        answered << url.toString();
    }
    co_return answered;
}

} // namespace ExpressEnvironment
