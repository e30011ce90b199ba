/*
 * Runs real git synchronously for tests and steers it through environment variables of the test
 * process. git() is the base on which must(), commitAll() and commitFile() build, the latter two
 * with an identity of their own. The guard classes change process-wide variables in their
 * constructors and put them back or remove them in their destructors, so guards of one kind should
 * not overlap unless they are nested. GitRecord reads back the log of JSON lines that the
 * recording wrapper writes.
 */
#include "support/git_fixture.h"

#include "core/child_process.h"
#include "support/await.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTest>

namespace git_fixture {

Run git(const QString &folder, const QStringList &args, const QByteArray &input)
{
    QStringList argv;
    if (!folder.isEmpty())
        argv << QStringLiteral("-C") << folder;
    argv << args;
    QProcessEnvironment env = ChildProcess::ownEnvironment();
    // LC_ALL outranks LANG, so git's messages stay untranslated here even while a RussianUser is
    // alive.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.remove(QStringLiteral("LANGUAGE"));
    // Git then fails at once when it lacks credentials, where it would otherwise wait for input at
    // a terminal.
    env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    ProcessSpec spec;
    spec.program = QStringLiteral("/usr/bin/git");
    spec.arguments = argv;
    spec.environment = env;
    spec.timeout = std::chrono::minutes(2);
    spec.input = input;
    // The wait of 150 seconds is longer than the process limit of 120, so a hanging git is ended
    // by its own timeout and still yields an outcome.
    const ProcessOutcome outcome = awaitTask(ChildProcess::run(std::move(spec)), 150000);
    Run run;
    // An exit code counts only if git ran to its end. Any other outcome, such as a timeout,
    // becomes -1, which makes ok() false.
    run.code = outcome.kind == ProcessOutcome::Ok || outcome.kind == ProcessOutcome::ExitCode ? outcome.exitCode : -1;
    run.out = outcome.standardOutput;
    run.err = outcome.standardError;
    return run;
}

QString must(const QString &folder, const QStringList &args)
{
    const Run run = git(folder, args);
    if (!run.ok())
        qFatal("git %s failed in %s: %s", qPrintable(args.join(QLatin1Char(' '))), qPrintable(folder),
               run.err.constData());
    return run.text();
}

namespace {
// These are options of git itself and have to stand before the subcommand, hence identity() comes
// first in commitAll(). They let commits succeed under IsolatedGit(false) too.
QStringList identity()
{
    return {QStringLiteral("-c"), QStringLiteral("user.name=Test Person"), QStringLiteral("-c"),
            QStringLiteral("user.email=person@example.test")};
}

} // namespace

void commitAll(const QString &folder, const QString &message)
{
    must(folder, {QStringLiteral("add"), QStringLiteral("-A")});
    // With --allow-empty each call adds a commit, even when the folder has not changed.
    must(folder,
         identity()
             + QStringList{QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"),
                           QStringLiteral("-m"), message});
}

void commitFile(const QString &folder, const QString &path, const QByteArray &content, const QString &message)
{
    const QString full = folder + QLatin1Char('/') + path;
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(full));
    file.write(content);
    // Closing flushes the content to disk before `git add` reads it.
    file.close();
    commitAll(folder, message);
}

// The old values are saved in the initializer list, before the body overwrites them. configFile()
// works here because _dir is the first member and already exists.
IsolatedGit::IsolatedGit(bool withIdentity)
    : _previousGlobal(qgetenv("GIT_CONFIG_GLOBAL")), _previousNoSystem(qgetenv("GIT_CONFIG_NOSYSTEM"))
{
    qputenv("GIT_CONFIG_GLOBAL", configFile().toUtf8());
    qputenv("GIT_CONFIG_NOSYSTEM", "1");
    setIdentity(withIdentity);
}

IsolatedGit::~IsolatedGit()
{
    // An empty saved value stands for a variable that was not set, so it is removed again.
    if (_previousGlobal.isEmpty())
        qunsetenv("GIT_CONFIG_GLOBAL");
    else
        qputenv("GIT_CONFIG_GLOBAL", _previousGlobal);
    if (_previousNoSystem.isEmpty())
        qunsetenv("GIT_CONFIG_NOSYSTEM");
    else
        qputenv("GIT_CONFIG_NOSYSTEM", _previousNoSystem);
}

QString IsolatedGit::configFile() const
{
    return _dir.filePath(QStringLiteral("gitconfig"));
}

// Rewrites the whole file, so it can be called in the middle of a test: the next git command reads
// the new content.
void IsolatedGit::setIdentity(bool withIdentity)
{
    QFile file(configFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write the test git configuration");
    QByteArray text = "[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n";
    if (withIdentity)
        text += "[user]\n\tname = Test Person\n\temail = person@example.test\n";
    else
        text += "[user]\n\tuseConfigOnly = true\n";
    file.write(text);
}

// The environment is touched only once the locale has been built. On an early return _ready stays
// false and the destructor leaves everything alone.
RussianUser::RussianUser() : _lcAll(qgetenv("LC_ALL")), _lang(qgetenv("LANG"))
{
    const QString localedef = QStandardPaths::findExecutable(QStringLiteral("localedef"));
    if (localedef.isEmpty())
        return;
    ProcessSpec make;
    make.program = localedef;
    make.arguments = {QStringLiteral("-i"), QStringLiteral("ru_RU"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                      _locales.filePath(QStringLiteral("ru_RU.UTF-8"))};
    make.environment = ChildProcess::ownEnvironment();
    make.timeout = std::chrono::minutes(1);
    awaitTask(ChildProcess::run(std::move(make)), 90000);
    // The result of the run is judged by the compiled locale being there, not by the exit code.
    _ready = QFileInfo::exists(_locales.filePath(QStringLiteral("ru_RU.UTF-8")));
    if (!_ready)
        return;
    // A set LC_ALL would override LANG. LANGUAGE picks the message catalogue, and LOCPATH leads
    // the C library to the locale just built.
    qunsetenv("LC_ALL");
    qputenv("LANG", "ru_RU.UTF-8");
    qputenv("LANGUAGE", "ru");
    qputenv("LOCPATH", _locales.path().toUtf8());
}

RussianUser::~RussianUser()
{
    if (!_ready)
        return;
    // A variable that was unset comes back as an empty one, which the C library treats the same
    // way for LC_ALL and LANG.
    qputenv("LC_ALL", _lcAll);
    qputenv("LANG", _lang);
    qunsetenv("LANGUAGE");
    qunsetenv("LOCPATH");
}

QString recorderPath()
{
    return QStringLiteral(NOLVA_TEST_BIN_DIR) + QStringLiteral("/git-recorder");
}

GitRecord::GitRecord() : _file(_dir.filePath(QStringLiteral("git.log")))
{
    qputenv("NOLVA_GIT_RECORD", _file.toUtf8());
}

GitRecord::~GitRecord()
{
    qunsetenv("NOLVA_GIT_RECORD");
    qunsetenv("NOLVA_GIT_RECORD_MODE");
}

// Each non-blank line gives one entry. A log that does not exist, as after clear(), gives an empty
// list.
QList<QJsonObject> GitRecord::entries() const
{
    QList<QJsonObject> out;
    QFile file(_file);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    }
    return out;
}

QStringList GitRecord::commands() const
{
    QStringList out;
    for (const QJsonObject &entry : entries()) {
        QStringList argv;
        for (const QJsonValue &value : entry.value(QStringLiteral("argv")).toArray())
            argv << value.toString();
        out << argv.join(QLatin1Char(' '));
    }
    return out;
}

// Takes the first argument that is neither a global option nor the value of one. For "-C /r -c a=b
// --no-pager status -q" it steps over two pairs and one long option and yields "status". A call
// without a subcommand adds an empty string, so positions still match entries().
QStringList GitRecord::subcommands() const
{
    QStringList out;
    for (const QJsonObject &entry : entries()) {
        const QJsonArray argv = entry.value(QStringLiteral("argv")).toArray();
        QString sub;
        for (int i = 0; i < argv.size(); ++i) {
            const QString arg = argv.at(i).toString();
            if (arg == QLatin1String("-C") || arg == QLatin1String("-c")) {
                // Skips the option's value as well, which could otherwise pass for the subcommand.
                ++i;
                continue;
            }
            if (arg.startsWith(QLatin1String("--")) && arg != QLatin1String("--version"))
                continue;
            sub = arg;
            break;
        }
        out << sub;
    }
    return out;
}

// Searches the raw text of the log without parsing it, so a match may lie in any field.
bool GitRecord::logHolds(const QString &text) const
{
    QFile file(_file);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return QString::fromUtf8(file.readAll()).contains(text);
}

void GitRecord::clear()
{
    QFile::remove(_file);
}

void GitRecord::setBroken(bool broken)
{
    if (broken)
        qputenv("NOLVA_GIT_RECORD_MODE", "broken");
    else
        qunsetenv("NOLVA_GIT_RECORD_MODE");
}

} // namespace git_fixture
