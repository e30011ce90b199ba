// The Claude Code permissions of a folder an express agent works in: the
// build's allowed and denied rules merged after the user's own ones.
#include "services/express_build/express_build.h"
#include "services/express_common/express_build_errors.h"
#include "services/express_common/express_files.h"
#include "services/express_common/json_text.h"

#include "core/clock.h"
#include "models/json_read.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace {

// Each Bash entry is a command prefix: "Bash(git push origin local:*)" matches commands that begin
// with "git push origin local". The rules are added after the user's own ones, so widening a
// prefix here widens what the agent may run without asking in every folder written from then on.
const QStringList kAllowed{
    QStringLiteral("Edit"),
    QStringLiteral("Write"),
    QStringLiteral("Read"),
    QStringLiteral("Glob"),
    QStringLiteral("Grep"),
    QStringLiteral("Bash(npm:*)"),
    QStringLiteral("Bash(npx:*)"),
    QStringLiteral("Bash(pnpm:*)"),
    QStringLiteral("Bash(yarn:*)"),
    QStringLiteral("Bash(node:*)"),
    QStringLiteral("Bash(flutter:*)"),
    QStringLiteral("Bash(dart:*)"),
    QStringLiteral("Bash(cargo:*)"),
    QStringLiteral("Bash(rustup:*)"),
    QStringLiteral("Bash(rustc:*)"),
    QStringLiteral("Bash(python:*)"),
    QStringLiteral("Bash(python3:*)"),
    QStringLiteral("Bash(pip:*)"),
    QStringLiteral("Bash(pip3:*)"),
    QStringLiteral("Bash(uv:*)"),
    QStringLiteral("Bash(alembic:*)"),
    QStringLiteral("Bash(pytest:*)"),
    QStringLiteral("Bash(uvicorn:*)"),
    QStringLiteral("Bash(docker compose:*)"),
    QStringLiteral("Bash(docker build:*)"),
    QStringLiteral("Bash(docker ps:*)"),
    QStringLiteral("Bash(docker logs:*)"),
    QStringLiteral("Bash(docker exec:*)"),
    QStringLiteral("Bash(git add:*)"),
    QStringLiteral("Bash(git commit:*)"),
    QStringLiteral("Bash(git status:*)"),
    QStringLiteral("Bash(git log:*)"),
    QStringLiteral("Bash(git diff:*)"),
    QStringLiteral("Bash(git checkout:*)"),
    QStringLiteral("Bash(git branch:*)"),
    QStringLiteral("Bash(git show:*)"),
    QStringLiteral("Bash(git merge:*)"),
    QStringLiteral("Bash(git rev-parse:*)"),
    QStringLiteral("Bash(git worktree list:*)"),
    QStringLiteral("Bash(git push origin local:*)"),
    QStringLiteral("Bash(git push -u origin local:*)"),
    QStringLiteral("Bash(curl http://localhost:*)"),
    QStringLiteral("Bash(curl -s http://localhost:*)"),
    QStringLiteral("Bash(curl http://127.0.0.1:*)"),
    QStringLiteral("Bash(curl -s http://127.0.0.1:*)"),
    QStringLiteral("Bash(mkdir:*)"),
    QStringLiteral("Bash(ls:*)"),
    QStringLiteral("Bash(cat:*)"),
    QStringLiteral("Bash(cp:*)"),
    QStringLiteral("Bash(mv:*)"),
    QStringLiteral("Bash(touch:*)"),
    QStringLiteral("Bash(chmod:*)"),
    QStringLiteral("Bash(sleep:*)"),
    QStringLiteral("Bash(lsof:*)"),
    QStringLiteral("Bash(which:*)"),
    QStringLiteral("Bash(bash scripts/:*)"),
    QStringLiteral("Bash(./scripts/:*)"),
    QStringLiteral("Bash(make:*)"),
};

// Claude Code lets a deny rule win over an allow rule, so these hold even where the user's file
// allows a broader prefix such as "git push".
const QStringList kDenied{
    QStringLiteral("Bash(sudo:*)"),
    QStringLiteral("Bash(git push --force:*)"),
    QStringLiteral("Bash(git push -f:*)"),
    QStringLiteral("Bash(git push origin main:*)"),
    QStringLiteral("Bash(git push origin dev:*)"),
    QStringLiteral("Bash(git push origin prod:*)"),
    QStringLiteral("Bash(git reset --hard:*)"),
    QStringLiteral("Bash(rm -rf /:*)"),
    QStringLiteral("Bash(rm -rf ~:*)"),
};

// The existing entries as texts, in order and once, then the missing rules.
QJsonArray merged(const QJsonValue &existing, const QStringList &rules)
{
    // A value that is not an array counts as empty, so the result is then just the rules. For
    // example ["Read", "X", "Read"] merged with Edit and Read gives ["Read", "X", "Edit"].
    QJsonArray out;
    QSet<QString> seen;
    // Both loops share the set of seen texts, so writing the same folder again adds no second copy
    // of a rule.
    auto add = [&](const QString &rule) {
        if (seen.contains(rule))
            return;
        seen.insert(rule);
        out.append(rule);
    };
    for (const QJsonValue &entry : existing.toArray())
        add(json_read::text(entry));
    for (const QString &rule : rules)
        add(rule);
    return out;
}

// A file that is not a JSON object is moved aside before it is replaced,
// so the user's other settings in it are not lost.
void keepBroken(const QString &file)
{
    const QString stamp = Clock::instance()->now().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = file + QStringLiteral(".broken-") + stamp;
    // exists() follows links and answers false for a dangling one, hence the extra link test. The
    // stamp counts whole seconds, so a second broken file within one second gets the suffix "-2",
    // the next "-3".
    for (int k = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++k)
        target = file + QStringLiteral(".broken-") + stamp + u'-' + QString::number(k);
    // QFile::rename never overwrites, and the throw leaves writePermissions before anything is
    // written, so the broken file stays where it was.
    if (!QFile::rename(file, target))
        throw ExpressFileError(
            ExpressFiles::withPath(QStringLiteral("Не удалось сохранить повреждённые настройки агента"), file));
}

} // namespace

// Reads the folder's settings, merges the rules in and writes the whole file back. Entries are
// added and none removed: a push ban written for a lane stays when a later call passes lane as
// false.
void ExpressBuild::writePermissions(const QString &folder, bool lane)
{
    const QString file = folder + QStringLiteral("/.claude/settings.local.json");
    // Comes before the folder is created and before the file is read or written.
    ExpressFiles::refuseLinkOut(file);
    if (!QDir().mkpath(folder + QStringLiteral("/.claude")))
        throw ExpressFileError(
            ExpressFiles::withPath(QStringLiteral("Не удалось создать папку"), folder + QStringLiteral("/.claude")));
    QJsonObject rules;
    if (QFileInfo::exists(file)) {
        // An unreadable file is never replaced (readBytes throws).
        const QByteArray bytes = ExpressFiles::readBytes(file);
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        // A valid array or other non-object is as unusable as a syntax error, since the rules need
        // a top-level object. A file of nothing but white space is replaced without a copy, as it
        // holds no settings.
        if (error.error == QJsonParseError::NoError && document.isObject())
            rules = document.object();
        else if (!bytes.trimmed().isEmpty())
            keepBroken(file);
    }
    // This is a copy, so it has to be inserted into the rules again below; its keys other than
    // "allow" and "deny" pass through unchanged.
    QJsonObject permissions = json_read::object(rules.value(QLatin1String("permissions")));
    QStringList denied = kDenied;
    // The lane's ban covers every push, including the "git push origin local" forms that stay in
    // the allowed list, because deny wins.
    if (lane)
        denied.append(QStringLiteral("Bash(git push:*)"));
    permissions.insert(QStringLiteral("allow"), merged(permissions.value(QLatin1String("allow")), kAllowed));
    permissions.insert(QStringLiteral("deny"), merged(permissions.value(QLatin1String("deny")), denied));
    rules.insert(QStringLiteral("permissions"), permissions);
    ExpressFiles::writeAtomic(file, json_text::write(rules, 2).toUtf8());
}
