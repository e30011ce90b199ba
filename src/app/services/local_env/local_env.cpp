/*
 * Runs a project's development environment on the user's machine. prepare() fetches its
 * description from the service and writes the compose file and .env; compose() puts those two
 * paths and the project name before each docker command that run() or start() executes.
 * containers(), copyData() and dump() go through run() and interpret its outcome. Builds take
 * another way: buildTarget() gathers the output of dependencies and starts a bash script in the
 * build's folder. copyData(), dump() and buildTarget() check names and paths before using them and
 * throw LocalEnvError with text for the user.
 */
#include "services/local_env/local_env.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/shell_env.h"
#include "models/json_read.h"
#include "services/agents/terminal_agent_session.h"
#include "services/api/nolva_api_hosting.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

namespace {

// docker compose commands of the environment run until they end.
constexpr std::chrono::hours kNoLimit{24 * 365};
constexpr std::chrono::seconds kRevealLimit{30};

// The error output comes first because it usually holds the reason. Callers whose standard output
// is data leave it out.
QString trimmedJoin(const ProcessOutcome &out, bool withOutput)
{
    QString text = out.stderrText();
    if (withOutput)
        text += out.stdoutText();
    return text.trimmed();
}

// QSaveFile writes to a temporary file and puts it in place on commit(). If the write comes up
// short, commit() is not reached and the earlier file stays whole.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw LocalEnvError(QStringLiteral("Не удалось записать ") + path + QStringLiteral(": ") + file.errorString());
}

// A missing file reads as empty, but one that cannot be opened throws. prepare() depends on the
// difference: taking an unreadable .env for an empty one would replace the user's values with the
// example.
QString readText(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw LocalEnvError(QStringLiteral("Не удалось прочитать ") + path + QStringLiteral(": ") + file.errorString());
    return QString::fromUtf8(file.readAll());
}

// With commentAfterBlanks an indented "  #A=1" counts as a comment; without it only a # in the
// first column does. A line without = is no variable either way.
bool isVariableLine(const QString &line, bool commentAfterBlanks)
{
    if (!line.contains(QLatin1Char('=')))
        return false;
    const QString head = commentAfterBlanks ? line.trimmed() : line;
    return !head.startsWith(QLatin1Char('#'));
}

// Cuts at the first =, so " A =1=2" gives "A".
QString nameOf(const QString &line)
{
    return line.section(QLatin1Char('='), 0, 0).trimmed();
}

// Does not return: callers rely on the throw and go on without a return of their own.
void refuse(const QString &what, const QString &value)
{
    throw LocalEnvError(what + QStringLiteral(" «") + value
                        + QStringLiteral("» не подходит: нужно простое имя или путь внутри папки проекта"));
}

// Copies every file of from into to (folders created, files replaced, links skipped).
void copyTree(const QString &from, const QString &to)
{
    const QDir source(from);
    if (!QDir().mkpath(to))
        throw LocalEnvError(QStringLiteral("Не удалось создать ") + to);
    // Without FollowSymlinks the iterator does not descend into linked folders, and the check
    // below drops the links themselves, so nothing is reached through a link.
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink())
            continue;
        const QString target = to + QLatin1Char('/') + source.relativeFilePath(info.filePath());
        if (info.isDir()) {
            if (!QDir().mkpath(target))
                throw LocalEnvError(QStringLiteral("Не удалось создать ") + target);
            continue;
        }
        if (!info.isFile())
            continue;
        QDir().mkpath(QFileInfo(target).absolutePath());
        // QFile::copy() refuses to overwrite, so the earlier file has to go first.
        if (QFileInfo::exists(target) && !QFile::remove(target))
            throw LocalEnvError(QStringLiteral("Не удалось заменить ") + target);
        if (!QFile::copy(info.filePath(), target))
            throw LocalEnvError(QStringLiteral("Не удалось скопировать ") + info.filePath());
    }
}

} // namespace

// _what is made through text(), so an empty message gets the same fallback in both forms. text()
// reads _message, which therefore has to be declared before _what.
LocalEnvError::LocalEnvError(QString message) : _message(std::move(message)), _what(text().toUtf8()) {}

QString LocalEnvError::text() const
{
    return _message.isEmpty() ? QStringLiteral("команда не выполнилась") : _message;
}

LocalEnv::LocalEnv(Project project, QString dir) : _project(std::move(project)), _dir(std::move(dir)) {}

QString LocalEnv::devDir() const
{
    return _dir + QStringLiteral("/.nolva/dev");
}

QString LocalEnv::envFile() const
{
    return devDir() + QStringLiteral("/.env");
}

QString LocalEnv::composeFile() const
{
    return devDir() + QStringLiteral("/compose.yml");
}

// Looks only at the compose file; .env is not checked. With no folder chosen the path would begin
// at the root of the file system, hence the test for an empty _dir.
bool LocalEnv::prepared() const
{
    return !_dir.isEmpty() && QFileInfo::exists(composeFile());
}

// Falls back to the first eight characters of the id, so "0123456789" gives "01234567".
QString LocalEnv::slug() const
{
    if (!_project.slug.isEmpty())
        return _project.slug;
    return _project.id.left(8);
}

// Compose finds an environment's containers by this name. A different result for the same project
// would address a new set and leave the running one behind.
QString LocalEnv::composeProject() const
{
    return QStringLiteral("nolva-") + slug();
}

// These options belong to compose itself and have to stand before the subcommand, so the arguments
// are appended last: {"ps"} ends as "compose -f … --env-file … -p … ps".
QStringList LocalEnv::compose(const QStringList &arguments) const
{
    return QStringList{
               QStringLiteral("compose"), QStringLiteral("-f"), composeFile(), QStringLiteral("--env-file"), envFile(),
               QStringLiteral("-p"),      composeProject()}
    + arguments;
}

// Throws only when docker cannot be started. A command that ran and failed comes back as an
// outcome, so callers have to look at exitCode. All members are read before the first co_await;
// the rest works on locals.
QCoro::Task<ProcessOutcome> LocalEnv::run(QStringList arguments) const
{
    const QStringList words = compose(arguments);
    // The dev folder exists only after prepare(); until then the project folder serves, since a
    // process cannot start in a missing directory.
    const QString folder = QFileInfo(devDir()).isDir() ? devDir() : _dir;
    auto resolving = TerminalAgentSession::resolveExecutable(QStringLiteral("docker"));
    const QString docker = co_await std::move(resolving);
    auto environment = ShellEnv::processEnvironment();
    ProcessSpec spec;
    spec.program = docker;
    spec.arguments = words;
    spec.workingDirectory = folder;
    spec.environment = co_await std::move(environment);
    spec.timeout = kNoLimit;
    auto running = ChildProcess::run(std::move(spec));
    ProcessOutcome out = co_await std::move(running);
    if (out.kind == ProcessOutcome::StartFailed)
        throw ProcessStartError(docker, out.startError, out.startErrorNumber);
    co_return out;
}

// Like run(), but hands over the running process instead of waiting for its end. The process is
// started with parent as its owner, so parent must not be null.
QCoro::Task<ChildProcess *> LocalEnv::start(QStringList arguments, QObject *parent) const
{
    const QStringList words = compose(arguments);
    const QString folder = QFileInfo(devDir()).isDir() ? devDir() : _dir;
    const QPointer<QObject> owner(parent);
    auto resolving = TerminalAgentSession::resolveExecutable(QStringLiteral("docker"));
    const QString docker = co_await std::move(resolving);
    auto environment = ShellEnv::processEnvironment();
    ProcessSpec spec;
    spec.program = docker;
    spec.arguments = words;
    spec.workingDirectory = folder;
    spec.environment = co_await std::move(environment);
    // The owner may have been destroyed during the two waits above; nothing is started then, as
    // nobody would be left to hold the process.
    if (!owner)
        throw ContextGone();
    auto starting = ChildProcess::start(std::move(spec), owner.data());
    ChildProcess *process = co_await std::move(starting);
    co_return process;
}

// An environment that is not prepared and a failed "ps" both give an empty list, so an empty
// result does not prove that no container exists.
QCoro::Task<QList<LocalContainer>> LocalEnv::containers() const
{
    if (!prepared())
        co_return QList<LocalContainer>{};
    auto running
        = run({QStringLiteral("ps"), QStringLiteral("--all"), QStringLiteral("--format"), QStringLiteral("json")});
    const ProcessOutcome out = co_await std::move(running);
    if (out.exitCode != 0)
        co_return QList<LocalContainer>{};
    co_return parsePs(out.stdoutText());
}

// Accepts one JSON array, one object, or one object per line. Two lines {"Service":"db"} and
// {"Service":"web"} are not valid JSON as a whole, so the first parse fails and each line is read
// by itself.
QList<LocalContainer> LocalEnv::parsePs(const QString &text)
{
    const QString trimmed = text.trimmed();
    QList<LocalContainer> out;
    if (trimmed.isEmpty())
        return out;
    QList<QJsonValue> elements;
    QJsonParseError error{};
    const QJsonDocument whole = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError) {
        if (whole.isArray())
            for (const QJsonValue &v : whole.array())
                elements << v;
        else if (whole.isObject())
            elements << whole.object();
    } else {
        for (const QString &line : trimmed.split(QLatin1Char('\n'))) {
            QJsonParseError lineError{};
            const QJsonDocument doc = QJsonDocument::fromJson(line.trimmed().toUtf8(), &lineError);
            // A warning printed between the objects costs only its own line.
            if (lineError.error != QJsonParseError::NoError)
                continue;
            if (doc.isArray())
                for (const QJsonValue &v : doc.array())
                    elements << v;
            else if (doc.isObject())
                elements << doc.object();
        }
    }
    for (const QJsonValue &v : std::as_const(elements)) {
        if (!v.isObject())
            continue;
        const QJsonObject o = v.toObject();
        LocalContainer c;
        c.service = json_read::text(o.value(QLatin1String("Service")));
        // Lower case lets callers compare the state without regard to how docker spells it.
        c.state = json_read::text(o.value(QLatin1String("State"))).toLower();
        c.status = json_read::text(o.value(QLatin1String("Status")));
        for (const QJsonObject &p : json_read::objects(o.value(QLatin1String("Publishers")))) {
            const qint64 published = json_read::integer(p.value(QLatin1String("PublishedPort")));
            const qint64 target = json_read::integer(p.value(QLatin1String("TargetPort")));
            // Ports outside the port range are no ports (a target past int's
            // range would otherwise wrap onto a real one).
            if (published <= 0 || published > 65535 || target <= 0 || target > 65535)
                continue;
            // The key is the port inside the container and the value the one on this machine: 5432
            // published as 15432 is stored as 5432 → 15432.
            c.ports.insert(int(target), int(published));
        }
        out << c;
    }
    return out;
}

// Never throws a std::exception: such a failure becomes "stopped" with its text as the detail.
// "missing" is kept for a docker that could not be started, and "running" needs a version printed
// by the engine.
QCoro::Task<DockerProbe> LocalEnv::dockerProbe()
{
    try {
        auto resolving = TerminalAgentSession::resolveExecutable(QStringLiteral("docker"));
        const QString docker = co_await std::move(resolving);
        auto environment = ShellEnv::processEnvironment();
        ProcessSpec spec;
        spec.program = docker;
        spec.arguments = {QStringLiteral("info"), QStringLiteral("--format"), QStringLiteral("{{.ServerVersion}}")};
        spec.environment = co_await std::move(environment);
        // A hung docker is ended at the limit, never left running.
        spec.timeout = probeLimit;
        spec.killGrace = std::chrono::milliseconds(500);
        auto running = ChildProcess::run(std::move(spec));
        const ProcessOutcome out = co_await std::move(running);
        switch (out.kind) {
        case ProcessOutcome::Ok:
            // Newer clients end with 0 and print nothing when the engine fails.
            if (!out.stdoutText().trimmed().isEmpty())
                co_return DockerProbe{QStringLiteral("running"), out.stdoutText().trimmed()};
            co_return DockerProbe{QStringLiteral("stopped"), firstLine(out.stderrText())};
        case ProcessOutcome::StartFailed:
            co_return DockerProbe{QStringLiteral("missing"), QString()};
        case ProcessOutcome::TimedOut:
            co_return DockerProbe{QStringLiteral("stopped"),
                                  QStringLiteral("docker не ответил за 15 секунд — движок ещё запускается?")};
        case ProcessOutcome::ExitCode:
            // Both streams are kept so the detail holds the reason whichever one docker used. If
            // the error stream is empty the text begins with a line break, which dockerTrouble()
            // trims.
            co_return DockerProbe{QStringLiteral("stopped"),
                                  firstLine(out.stderrText()) + QLatin1Char('\n') + out.stdoutText()};
        default:
            co_return DockerProbe{QStringLiteral("stopped"), out.message};
        }
    } catch (const std::exception &e) {
        co_return DockerProbe{QStringLiteral("stopped"), QString::fromUtf8(e.what())};
    }
}

// Turns docker's English error into a sentence for the user. The first match wins, so the order
// matters: "permission denied while trying to connect" is answered with the group advice, and
// "error during connect … Is the docker daemon running?" with the engine not running. An empty
// detail gives an empty text.
QString LocalEnv::dockerTrouble(const QString &detail)
{
    const QString text = detail.trimmed();
    if (text.isEmpty())
        return {};
    static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
    // A text with Cyrillic letters is taken as already written for the user, such as the timeout
    // message of dockerProbe(), and passes unchanged.
    if (cyrillic.match(text).hasMatch())
        return text;
    const auto has = [&text](const char *words) { return text.contains(QLatin1String(words), Qt::CaseInsensitive); };
    if (has("permission denied"))
        return QStringLiteral("нет прав на обращение к движку Docker — добавьте пользователя в группу docker и "
                              "войдите в систему заново");
    if (has("Cannot connect to the Docker daemon") || has("Is the docker daemon running"))
        return QStringLiteral("движок Docker не запущен или недоступен по своему адресу");
    if (has("connection refused") || has("error during connect"))
        return QStringLiteral("движок Docker не принимает подключения");
    if (has("context") && has("not found"))
        return QStringLiteral("выбранный контекст Docker не найден — проверьте «docker context ls»");
    return QStringLiteral("движок Docker ответил ошибкой (текст ошибки — в подсказке)");
}

QString LocalEnv::firstLine(const QString &text)
{
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (!t.isEmpty())
            return t;
    }
    return {};
}

// Opening the folder is a convenience: the outcome is not looked at and exceptions are swallowed,
// so the caller learns nothing of a failure.
QCoro::Task<void> LocalEnv::reveal(QString path)
{
    try {
        ProcessSpec spec;
        spec.program = QStringLiteral("xdg-open");
        // The file manager it opens is the user's, not a child of ours.
        spec.marked = false;
        spec.arguments = {path};
        spec.environment = ChildProcess::ownEnvironment();
        spec.timeout = kRevealLimit;
        auto running = ChildProcess::run(std::move(spec));
        co_await std::move(running);
    } catch (...) {
    }
}

// Copies /data out of the service's container into data/<name> and returns that path. The name
// becomes both a folder name and the part before the colon in "docker compose cp", so a slash, a
// colon or a leading dash in it would change what is copied or where.
QCoro::Task<QString> LocalEnv::copyData(QString name) const
{
    if (!plainName(name))
        refuse(QStringLiteral("Имя компонента"), name);
    const QString data = devDir() + QStringLiteral("/data");
    const QString target = data + QLatin1Char('/') + name;
    if (!QDir().mkpath(data))
        throw LocalEnvError(QStringLiteral("Не удалось создать ") + data);
    // Copied beside the target first, so a failed copy keeps the earlier one.
    const QString part = target + QStringLiteral(".part-") + QString::number(Clock::instance()->nowMs());
    // docker cp places the source inside a destination folder that already exists, so a leftover
    // of the same name would give one level too many.
    QDir(part).removeRecursively();
    auto running = run({QStringLiteral("cp"), name + QStringLiteral(":/data"), part});
    const ProcessOutcome out = co_await std::move(running);
    if (out.exitCode != 0) {
        // The unfinished copy may be a folder or a single file; the two calls cover both.
        QDir(part).removeRecursively();
        QFile::remove(part);
        throw LocalEnvError(trimmedJoin(out, true));
    }
    // The earlier copy is dropped only now that the new one is complete, and it must be gone
    // because the rename does not replace an existing folder.
    QDir(target).removeRecursively();
    QFile::remove(target);
    if (!QDir().rename(part, target))
        throw LocalEnvError(QStringLiteral("Не удалось заменить ") + target);
    co_return target;
}

// Serves as both the user and the database name when the service description gives none.
QString LocalEnv::defaultDbName()
{
    return QStringLiteral("app");
}

namespace {
// A missing key and an empty value are treated alike: both give the fallback.
QString dbPart(const QJsonObject &service, const char *key, const QString &fallback)
{
    const QString value = json_read::text(service.value(QLatin1String(key)));
    return value.isEmpty() ? fallback : value;
}
} // namespace

// Any kind other than postgres gets a redis address with database 0.
QString LocalEnv::connectionUrl(const QJsonObject &service, int port)
{
    if (json_read::text(service.value(QLatin1String("kind"))) != QLatin1String("postgres"))
        return QStringLiteral("redis://localhost:") + QString::number(port) + QStringLiteral("/0");
    const QString user = dbPart(service, "user", defaultDbName());
    const QString password = dbPart(service, "password", AppSettings::instance()->localDbPassword());
    const QString database = dbPart(service, "database", defaultDbName());
    // A user or password may hold characters that divide a URL: "a@b" becomes "a%40b", so its @ is
    // not read as the start of the host. The encoded form is plain ASCII, which is why fromLatin1
    // is enough.
    auto enc = [](const QString &s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); };
    return QStringLiteral("postgresql://") + enc(user) + QLatin1Char(':') + enc(password)
        + QStringLiteral("@localhost:") + QString::number(port) + QLatin1Char('/') + enc(database);
}

// The form for display: connectionUrl() with the password replaced by dots. Keep the two in step
// when the address changes. The redis address holds no password and is returned as it is.
QString LocalEnv::maskedUrl(const QJsonObject &service, int port)
{
    if (json_read::text(service.value(QLatin1String("kind"))) != QLatin1String("postgres"))
        return connectionUrl(service, port);
    const QString user = dbPart(service, "user", defaultDbName());
    const QString database = dbPart(service, "database", defaultDbName());
    auto enc = [](const QString &s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); };
    return QStringLiteral("postgresql://") + enc(user) + QStringLiteral(":•••@localhost:") + QString::number(port)
        + QLatin1Char('/') + enc(database);
}

// Makes a time fit for a file name: the part T07:08:09.123 becomes -07-08-09. Cutting at the dot
// also removes a zone suffix, which ISO format puts after the milliseconds.
QString LocalEnv::dumpStamp(const QDateTime &at)
{
    QString iso = at.toString(Qt::ISODateWithMs);
    const qsizetype dot = iso.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        iso.truncate(dot);
    iso.replace(QLatin1Char(':'), QLatin1Char('-'));
    iso.replace(QLatin1Char('T'), QLatin1Char('-'));
    return iso;
}

// Writes the output of pg_dump, run inside the container, to a time-stamped .sql file and returns
// its path. The whole dump is held in memory first, so a failed command leaves no file behind.
QCoro::Task<QString> LocalEnv::dump(QJsonObject service) const
{
    const QString name = json_read::text(service.value(QLatin1String("name")));
    const QString user = dbPart(service, "user", defaultDbName());
    const QString database = dbPart(service, "database", defaultDbName());
    // All three values become separate words of the command line, where a leading dash would be
    // read as an option; the service name is also part of the file name.
    if (!plainName(name))
        refuse(QStringLiteral("Имя базы"), name);
    if (!plainName(user))
        refuse(QStringLiteral("Пользователь базы"), user);
    if (!plainName(database))
        refuse(QStringLiteral("Имя базы данных"), database);
    const QString dumps = devDir() + QStringLiteral("/dumps");
    if (!QDir().mkpath(dumps))
        throw LocalEnvError(QStringLiteral("Не удалось создать ") + dumps);
    const QString file = dumps + QLatin1Char('/') + name + QLatin1Char('-')
        + dumpStamp(Clock::instance()->now().toLocalTime()) + QStringLiteral(".sql");
    // -T turns off the terminal that exec would otherwise allocate, which could alter line ends in
    // the dump.
    auto running = run({QStringLiteral("exec"), QStringLiteral("-T"), name, QStringLiteral("pg_dump"),
                        QStringLiteral("-U"), user, database});
    const ProcessOutcome out = co_await std::move(running);
    // Only the error output goes into the message, since standard output may hold part of the
    // dump.
    if (out.exitCode != 0)
        throw LocalEnvError(trimmedJoin(out, false));
    writeFile(file, out.standardOutput);
    co_return file;
}

// An absent path means the project folder itself, written as ".".
QString LocalEnv::pathOf(const QJsonObject &object)
{
    const QString path = json_read::text(object.value(QLatin1String("path")));
    return path.isEmpty() ? QStringLiteral(".") : path;
}

// Reads a number or its text form; 0 stands for no usable port. " 8080 " gives 8080, while "80a"
// and 70000 give 0.
int LocalEnv::portOf(const QJsonObject &object)
{
    const QJsonValue v = object.value(QLatin1String("port"));
    qint64 port = 0;
    if (v.isDouble())
        port = json_read::integer(v);
    else if (v.isString()) {
        bool ok = false;
        port = v.toString().trimmed().toLongLong(&ok);
        if (!ok)
            port = 0;
    }
    return port > 0 && port <= 65535 ? int(port) : 0;
}

// Anything but an array counts as an empty list, so callers can pass an absent key.
QStringList LocalEnv::texts(const QJsonValue &value)
{
    QStringList out;
    if (!value.isArray())
        return out;
    for (const QJsonValue &v : value.toArray())
        out << json_read::text(v);
    return out;
}

// Accepts what can serve as one path component and one command word. "my db" passes; "a/b",
// "db:1", "-x" and ".." do not, nor does a name with control characters.
bool LocalEnv::plainName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20)
            return false;
    return true;
}

// Keeps a path below the project folder by its text alone, without asking the file system. ".." is
// refused only as a whole part: "a/../b" fails, "a..b" passes. Empty parts are skipped, so "a//b"
// passes too.
bool LocalEnv::relativePath(const QString &path)
{
    if (path.isEmpty() || path == QLatin1String("."))
        return true;
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('~')) || path.contains(QLatin1Char('\\')))
        return false;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return false;
        for (const QChar c : part)
            if (c.unicode() < 0x20)
                return false;
    }
    return true;
}

// An empty result means the path was refused; callers have to test for it, as appending to it
// would give a path from the root.
QString LocalEnv::buildPath(const QJsonObject &object) const
{
    const QString path = pathOf(object);
    if (!relativePath(path))
        return {};
    if (path == QLatin1String("."))
        return _dir;
    return _dir + QLatin1Char('/') + path;
}

// A component that is not built from source needs no Dockerfile and counts as having one. A
// refused path counts as having none.
bool LocalEnv::hasDockerfile(const QJsonObject &component) const
{
    if (json_read::text(component.value(QLatin1String("source"))) != QLatin1String("build"))
        return true;
    const QString folder = buildPath(component);
    return !folder.isEmpty() && QFileInfo(folder + QStringLiteral("/Dockerfile")).isFile();
}

// Reads the marker from the first line of the Dockerfile: "# nolva-starter: web" gives "web". The
// marker must begin the line, and no later line is looked at. A missing file, a refused path and a
// file without the marker all give an empty text.
QString LocalEnv::starterOf(const QJsonObject &component) const
{
    if (json_read::text(component.value(QLatin1String("source"))) != QLatin1String("build"))
        return {};
    const QString folder = buildPath(component);
    if (folder.isEmpty())
        return {};
    QFile file(folder + QStringLiteral("/Dockerfile"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The limit bounds the read if the file has no line breaks.
    const QString first = QString::fromUtf8(file.readLine(4096)).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    const QLatin1String marker("# nolva-starter:");
    if (!first.startsWith(marker))
        return {};
    return first.mid(marker.size()).trimmed();
}

// Gives paths relative to the project folder: "api//" leads to "api/Dockerfile" and ".api" rules
// do not apply; "." leads to "Dockerfile" without a prefix.
QStringList LocalEnv::starterFiles(const QJsonObject &component)
{
    QString path = pathOf(component);
    QString prefix;
    if (path != QLatin1String(".")) {
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        prefix = path + QLatin1Char('/');
    }
    return {prefix + QStringLiteral("Dockerfile"), prefix + QStringLiteral(".dockerignore")};
}

// The folder appears twice in different forms: "api" is described as "api/" and built with "docker
// build api", while an absent path is described as the repository root and built with "docker
// build .". A port is named only for a component that is not a worker.
QString LocalEnv::dockerfileTask(const QJsonObject &component)
{
    const QString rawPath = json_read::text(component.value(QLatin1String("path")));
    const QString path = rawPath.isEmpty() ? QStringLiteral(".") : rawPath;
    const QString place = path == QLatin1String(".") ? QStringLiteral("корень репозитория") : path + QLatin1Char('/');
    const QString name = json_read::text(component.value(QLatin1String("name")));
    const QString role = json_read::text(component.value(QLatin1String("kind"))) == QLatin1String("worker")
        ? QStringLiteral("фоновый воркер")
        : QStringLiteral("веб, слушает порт ") + QString::number(portOf(component));
    const QString context = rawPath.isEmpty() ? QStringLiteral(".") : rawPath;
    return QStringLiteral("Добавь Dockerfile в ") + place + QStringLiteral(" для компонента «") + name
        + QStringLiteral("» (") + role
        + QStringLiteral("). Правила платформы — в AGENTS.md, раздел про инфраструктуру: без apt-get и apk (нужные "
                         "бинарники — через COPY --from=<образ>), многоэтапная сборка, в итоговом образе — только "
                         "то, что нужно для запуска. Проверь, что `docker build ")
        + context + QStringLiteral("` проходит, и закоммить.");
}

// For a build in "core" and the target "linux" this is core/dist/linux below the project folder,
// the same place buildScript() expects the output in.
QString LocalEnv::distOf(const QJsonObject &build, const QString &target) const
{
    const QString folder = buildPath(build);
    if (folder.isEmpty())
        return {};
    return folder + QStringLiteral("/dist/") + target;
}

// Expects the build's folder as working directory and the target in NOLVA_TARGET. Because of set
// -e a failing test or build script ends it at once. Its own exit codes are 2 for a missing build
// script and 3 for an empty dist folder, so a script that succeeds without output still counts as
// a failure.
QString LocalEnv::buildScript()
{
    return QStringLiteral("set -e\n"
                          "if [ -f scripts/ci/test.sh ]; then\n"
                          "  echo \"== тесты\"\n"
                          "  bash scripts/ci/test.sh\n"
                          "fi\n"
                          "if [ ! -f \"scripts/ci/build-$NOLVA_TARGET.sh\" ]; then\n"
                          "  echo \"Нет scripts/ci/build-$NOLVA_TARGET.sh — договорённость в AGENTS.md\"\n"
                          "  exit 2\n"
                          "fi\n"
                          "echo \"== сборка $NOLVA_TARGET\"\n"
                          "bash \"scripts/ci/build-$NOLVA_TARGET.sh\"\n"
                          "if [ ! -d \"dist/$NOLVA_TARGET\" ] || [ -z \"$(ls -A \"dist/$NOLVA_TARGET\")\" ]; then\n"
                          "  echo \"Пусто в dist/$NOLVA_TARGET — скрипт ничего не положил\"\n"
                          "  exit 3\n"
                          "fi\n"
                          "echo \"== готово: dist/$NOLVA_TARGET\"\n");
}

// Copies the dependencies' finished output beside the sources, then starts buildScript(). With a
// dependency in "core" and the target "linux", core/dist/linux lands in libs/linux of this build.
// Dependencies are not built here and only the direct ones are copied, so the caller has to build
// them first, in order.
QCoro::Task<ChildProcess *> LocalEnv::buildTarget(QJsonObject build, QString target, QList<QJsonObject> allBuilds,
                                                  QObject *parent) const
{
    // The target becomes part of paths before the script starts, so it is checked ahead of any
    // copying.
    if (!plainName(target))
        refuse(QStringLiteral("Цель сборки"), target);
    const QString folder = buildPath(build);
    if (folder.isEmpty())
        refuse(QStringLiteral("Путь сборки"), pathOf(build));
    for (const QString &dependency : texts(build.value(QLatin1String("depends_on")))) {
        const QJsonObject *found = nullptr;
        for (const QJsonObject &other : allBuilds)
            if (json_read::text(other.value(QLatin1String("name"))) == dependency) {
                found = &other;
                break;
            }
        // A name that matches no build is passed over, as is a dependency without a dist folder
        // below; the build script then has to cope without those files.
        if (!found)
            continue;
        const QString dist = distOf(*found, target);
        if (dist.isEmpty())
            refuse(QStringLiteral("Путь сборки"), pathOf(*found));
        // All dependencies share one libs folder: where two bring a file of the same name, the
        // later in depends_on replaces the earlier.
        if (QFileInfo(dist).isDir())
            copyTree(dist, folder + QStringLiteral("/libs/") + target);
    }
    const QString script = buildScript();
    const QPointer<QObject> owner(parent);
    auto resolving = TerminalAgentSession::resolveExecutable(QStringLiteral("bash"));
    const QString bash = co_await std::move(resolving);
    // The target travels as a variable and is not pasted into the script text, so its characters
    // need no shell quoting there.
    auto environment = ShellEnv::processEnvironment({{QStringLiteral("NOLVA_TARGET"), target}});
    ProcessSpec spec;
    spec.program = bash;
    spec.arguments = {QStringLiteral("-c"), script};
    spec.workingDirectory = folder;
    spec.environment = co_await std::move(environment);
    if (!owner)
        throw ContextGone();
    auto starting = ChildProcess::start(std::move(spec), owner.data());
    ChildProcess *process = co_await std::move(starting);
    co_return process;
}

// Names the variables still waiting for a value: "A=" and "A=  " are listed, "A=x" and commented
// lines are not.
QStringList LocalEnv::emptySecretsIn(const QString &text)
{
    QStringList out;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (!isVariableLine(line, true))
            continue;
        if (line.section(QLatin1Char('='), 1).trimmed().isEmpty())
            out << nameOf(line);
    }
    return out;
}

// Unlike readText(), an .env that cannot be opened gives an empty list, so an empty result does
// not prove that every value is filled in.
QStringList LocalEnv::emptySecrets() const
{
    QFile file(envFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return emptySecretsIn(QString::fromUtf8(file.readAll()));
}

// Adds the example's new variables and leaves existing lines and values alone. With "A=1" followed
// by blank lines and an example holding "A=" and "B=", only "B=" is missing, and the result is
// "A=1", "B=" and a final line break.
QString LocalEnv::mergeEnv(const QString &existing, const QString &example)
{
    QStringList names;
    for (const QString &line : existing.split(QLatin1Char('\n')))
        if (isVariableLine(line, true))
            names << nameOf(line);
    QStringList missing;
    const QStringList exampleLines = example.split(QLatin1Char('\n'));
    for (const QString &line : exampleLines)
        if (isVariableLine(line, false) && !names.contains(nameOf(line)))
            missing << line;
    // Returning the very same text lets prepare() see that nothing changed and skip the write.
    if (!existing.isEmpty() && missing.isEmpty())
        return existing;
    QString head;
    if (existing.isEmpty()) {
        // A new file starts with the example's first line, then takes its variable lines; other
        // comments are not carried over.
        head = exampleLines.value(0);
    } else {
        head = existing;
        qsizetype end = head.size();
        // Blank space at the end is cut so the added lines follow directly and repeated merges do
        // not pile up empty lines.
        while (end > 0 && head.at(end - 1).isSpace())
            --end;
        head.truncate(end);
    }
    QString out = head + QLatin1Char('\n') + missing.join(QLatin1Char('\n'));
    if (!missing.isEmpty())
        out += QLatin1Char('\n');
    return out;
}

// The description is fetched before anything is written, so a failed request leaves the files as
// they were. Members are read again after that wait, so this object has to outlive the coroutine.
QCoro::Task<QJsonObject> LocalEnv::prepare() const
{
    if (_dir.isEmpty())
        throw LocalEnvError(QStringLiteral("Папка проекта не выбрана"));
    auto fetching = NolvaApi::devEnvironment(_project.id);
    const QJsonObject description = co_await std::move(fetching);
    if (!QDir().mkpath(devDir()))
        throw LocalEnvError(QStringLiteral("Не удалось создать ") + devDir());
    // The compose file is replaced on each run and local edits to it are lost; .env is merged
    // instead because it holds the user's values.
    writeFile(composeFile(), json_read::text(description.value(QLatin1String("compose"))).toUtf8());
    const QString existing = readText(envFile());
    const QString merged = mergeEnv(existing, json_read::text(description.value(QLatin1String("env_example"))));
    if (merged != existing)
        writeFile(envFile(), merged.toUtf8());
    co_return description;
}
