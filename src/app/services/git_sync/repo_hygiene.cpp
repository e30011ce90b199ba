// The instruction files and skills written for the coding agents, the
// platform's .gitignore lines, and keeping dependency folders and virtual
// environments out of the git index.
#include "services/git_sync/git_sync_internal.h"

#include "services/api/nolva_api_designs.h"
#include "services/git_sync/git_listings.h"
#include "services/git_sync/git_sync_hooks.h"
#include "services/ports/prototype_engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace git_sync_detail {

namespace {

// QFileInfo::exists() follows links, so a link whose target is gone reads as missing. The second
// test counts it as present, and writeAgentRules then leaves that name alone.
bool present(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A rule write: skipped (false) when it would follow a link out of the folder.
bool writeRule(const QString &folder, const QString &relative, const QByteArray &content)
{
    if (!insideFolder(folder, relative))
        return false;
    QString target = folder + QLatin1Char('/') + relative;
    const QFileInfo info(target);
    // Writing goes to the file the link leads to, so the link itself stays a link.
    if (info.isSymLink())
        target = info.canonicalFilePath();
    QDir().mkpath(QFileInfo(target).absolutePath());
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        throw GitSyncException(file.errorString());
    file.write(content);
    // QSaveFile fills a temporary file and replaces the target only here. An earlier write error
    // also makes commit() fail, so the old content survives a full disk.
    if (!file.commit())
        throw GitSyncException(file.errorString());
    return true;
}

} // namespace

// Three independent blocks, each of which swallows its own failures, so the caller learns of none.
// Within the last block a failed AGENTS.md write also skips CLAUDE.md and .gitignore for this run.
QCoro::Task<void> writeAgentRules(QString folder, bool gitea, QString projectId)
{
    if (!projectId.isEmpty()) {
        PrototypeEngine *engine = Ports::get<PrototypeEngine>();
        if (engine && insideFolder(folder, QStringLiteral(".claude/skills"))
            && insideFolder(folder, QStringLiteral(".agents/skills"))) {
            try {
                auto task = engine->writeDesignSkills(projectId, folder);
                co_await std::move(task);
            } catch (...) {
            }
        }
    }
    try {
        auto task = NolvaApi::uiKitSkill();
        const QString skill = co_await std::move(task);
        // A blank answer leaves skill files written earlier as they are.
        if (!skill.trimmed().isEmpty()) {
            for (const char *base : {".claude", ".agents"})
                writeRule(folder, QString::fromLatin1(base) + QStringLiteral("/skills/mockup-to-ui/SKILL.md"),
                          skill.toUtf8());
        }
    } catch (...) {
    }
    try {
        // Rule files already in the folder are kept, whatever they hold; the text is written only
        // where the name is free.
        if (!present(folder + QStringLiteral("/AGENTS.md")))
            writeRule(folder, QStringLiteral("AGENTS.md"), GitSync::agentsText().toUtf8());
        if (!present(folder + QStringLiteral("/CLAUDE.md")))
            writeRule(folder, QStringLiteral("CLAUDE.md"), GitSync::claudeText().toUtf8());
        const QString ignorePath = folder + QStringLiteral("/.gitignore");
        if (!insideFolder(folder, QStringLiteral(".gitignore")))
            co_return;
        QString current;
        QFile file(ignorePath);
        // A missing .gitignore is treated as empty text, but one that exists and can't be opened
        // ends the work: taking it for empty would replace the user's lines.
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly))
                co_return;
            current = QString::fromUtf8(file.readAll());
            file.close();
        }
        if (const auto fixed = GitSync::fixGitignore(current, gitea))
            writeRule(folder, QStringLiteral(".gitignore"), fixed->toUtf8());
    } catch (...) {
    }
}

// Collects tracked paths from two listings and drops them from the index in one command. Because
// of --cached the files stay on disk; the removal shows up as a staged deletion for the next
// commit.
QCoro::Task<void> untrackDependencies(QString git, QString folder)
{
    // With -c and -i together git lists files that are tracked although an ignore rule matches
    // them. Not all of these are dependencies, hence the dependencyPath filter.
    auto ignoredTask = gitIn(git, folder,
                             {QStringLiteral("ls-files"), QStringLiteral("-ci"), QStringLiteral("--exclude-standard"),
                              QStringLiteral("-z")});
    const GitResult ignored = co_await std::move(ignoredTask);
    requireGit(ignored, QStringLiteral("Не удалось проверить зависимости в индексе Git"));
    QStringList paths;
    for (const QString &path : git_listings::splitNul(ignored.out)) {
        if (GitSync::dependencyPath(path))
            paths << path;
    }
    // The first listing misses a .venv that no ignore rule covers, so this one asks by path at any
    // depth.
    auto venvTask = gitIn(
        git, folder,
        {QStringLiteral("ls-files"), QStringLiteral("-z"), QStringLiteral("--"), QStringLiteral(":(glob)**/.venv/**")});
    const GitResult venv = co_await std::move(venvTask);
    requireGit(venv, QStringLiteral("Не удалось проверить .venv в индексе Git"));
    for (const QString &path : git_listings::splitNul(venv.out)) {
        if (!paths.contains(path))
            paths << path;
    }
    if (paths.isEmpty())
        co_return;
    // The paths travel through standard input, so thousands of them don't hit the command line
    // limit. NUL separators keep names with line breaks whole, and --literal-pathspecs stops a
    // name such as a[1].js from acting as a pattern.
    QByteArray input;
    for (const QString &path : paths)
        input += path.toUtf8() + '\0';
    auto removeTask
        = GitRunner::runInput(git,
                              {QStringLiteral("-C"), folder, QStringLiteral("--literal-pathspecs"),
                               QStringLiteral("rm"), QStringLiteral("--cached"), QStringLiteral("--quiet"),
                               QStringLiteral("--pathspec-from-file=-"), QStringLiteral("--pathspec-file-nul")},
                              input);
    const GitResult removed = co_await std::move(removeTask);
    requireGit(removed, QStringLiteral("Не удалось снять с учёта ") + paths.first());
}

// commitLocalWork runs this after staging and before the commit, so an environment still in the
// index stops the commit.
QCoro::Task<void> checkVenvIndex(QString git, QString folder)
{
    auto task = gitIn(
        git, folder,
        {QStringLiteral("ls-files"), QStringLiteral("-z"), QStringLiteral("--"), QStringLiteral(":(glob)**/.venv/**")});
    const GitResult result = co_await std::move(task);
    requireGit(result, QStringLiteral("Не удалось проверить .venv в индексе Git"));
    // Splitting empty output still gives one empty element, so an empty first entry means git
    // listed nothing.
    const QByteArray first = result.out.split('\0').value(0);
    if (!first.isEmpty())
        throw GitSyncException(QStringLiteral("В индексе Git осталось окружение: ") + QString::fromUtf8(first));
}

} // namespace git_sync_detail
