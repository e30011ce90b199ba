/*
 * Keeps a project's versions, storage figures and dev version as last read by load(), and carries
 * out the user's operations on versions and files. An operation that changes something usually
 * goes through act(), which marks it busy under a key, awaits it, publishes a notice or an error
 * and then reloads the list. startPath(), versionDocs() and readDoc() stand apart because they
 * hand a result back to the caller. Views follow the state through changed(). The label functions
 * at the end turn records into display text and touch no state.
 */
#include "services/hosting/artifacts_state.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "models/json_read.h"
#include "services/agents/agent_processes.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_versions.h"
#include "services/git_sync/git_sync.h"
#include "services/git_sync/git_sync_hooks.h"
#include "services/local_runs/express_run.h"
#include "services/local_runs/version_launch.h"
#include "services/local_runs/version_runs.h"

#include <QDateTime>
#include <QJsonArray>

#include <cmath>
#include <stdexcept>

// The timer fires once per start and runs load() detached, so nobody awaits a delayed reload; its
// failure shows up in _error like that of a direct load.
ArtifactsState::ArtifactsState(Project project, QObject *parent) : QObject(parent), _project(std::move(project))
{
    _reload = new ClockTimer(this);
    _reload->setSingleShot(true);
    _reload->setInterval(reloadDelay);
    connect(_reload, &ClockTimer::timeout, this, [this] { detach(load(), this, QStringLiteral("artifacts reload")); });
}

QCoro::Task<void> ArtifactsState::load()
{
    const CoGuard guard(this);
    // Numbers this read so that overlapping reads cannot overwrite newer data. If read 5 begins
    // while read 4 still waits, the counter is 5 and the answer to 4 is dropped, whichever arrives
    // first.
    const quint64 read = ++_readsBegun;
    try {
        auto reading = NolvaApi::artifacts(_project.id);
        const QJsonObject answer = co_await guard(reading);
        // An answer counts only while no newer read began.
        if (!guard || read != _readsBegun)
            co_return;
        // Parsed into a local first: if parsing throws, the versions, storage and dev version from
        // the previous read stay in place.
        ArtifactsListing listing = ArtifactsListing::fromJson(answer);
        _versions = std::move(listing.versions);
        _storage = listing.storage;
        _devVersion = listing.dev;
        // A good read wipes any earlier error, which is why act() has to put _keptError back after
        // its reload.
        _error.clear();
        _loading = false;
    } catch (...) {
        // An outdated failure is dropped just like an outdated answer; the newer read reports its
        // own result and emits changed().
        if (!guard || read != _readsBegun)
            co_return;
        _error = errorText(std::current_exception());
        _loading = false;
    }
    Q_EMIT changed();
}

void ArtifactsState::scheduleLoad()
{
    _reload->start();
}

// Common path of the operations. The key names the operation and usually the item, for example
// "tag:" plus the version id, so a view can tell which row is busy. A throw from the action
// becomes _error and skips both the notice and the reload. The action is held by value because its
// captures must outlive the wait.
QCoro::Task<void> ArtifactsState::act(QString key, Action action, QString done)
{
    const CoGuard guard(this);
    _busy = key;
    _error.clear();
    _notice.clear();
    Q_EMIT changed();
    bool ok = false;
    try {
        auto running = action();
        co_await guard(running);
        ok = true;
    } catch (...) {
        if (!guard)
            co_return;
        _error = errorText(std::current_exception());
    }
    if (!guard)
        co_return;
    if (ok) {
        // The notice is published before the reload, so the user sees the outcome while the list
        // is still being read. An empty text leaves _notice alone, which lets an action set its
        // own.
        if (!done.isEmpty()) {
            _notice = done;
            Q_EMIT changed();
        }
        // Stands outside the try because load() turns its own failures into _error and does not
        // throw them on. The busy key stays set until the new list is in.
        auto reading = load();
        co_await guard(reading);
        if (!guard)
            co_return;
        // Set by an action that succeeded only in part. It goes in after load(), which would have
        // cleared it, and replaces an error of the reload too.
        if (!_keptError.isEmpty())
            _error = _keptError;
    }
    // Reached after success and failure alike, so neither a kept error nor the busy key leaks into
    // the next operation.
    _keptError.clear();
    _busy.clear();
    Q_EMIT changed();
}

QCoro::Task<void> ArtifactsState::createVersion(QString label)
{
    // A label of blanks alone ends here without a request, a busy state or a message.
    label = label.trimmed();
    if (label.isEmpty())
        co_return;
    // The request lambda gets its own copies and not this, so it needs no guard of its own; the
    // operations below follow the same pattern.
    const QString project = _project.id;
    auto acting = act(
        QStringLiteral("new"),
        [project, label]() -> QCoro::Task<void> {
            auto t = NolvaApi::createArtifactVersion(project, label);
            co_await std::move(t);
        },
        QStringLiteral("Версия %1 заведена").arg(label));
    co_await std::move(acting);
}

// Counterpart of toDev(): takes dev off a chosen version and back to current development.
QCoro::Task<void> ArtifactsState::resetDev()
{
    const QString project = _project.id;
    auto acting = act(
        QStringLiteral("dev-reset"),
        [project]() -> QCoro::Task<void> {
            auto t = NolvaApi::resetDevVersion(project);
            co_await std::move(t);
        },
        QStringLiteral("dev вернулся на текущую разработку"));
    co_await std::move(acting);
}

QCoro::Task<void> ArtifactsState::tag(ArtifactVersion version)
{
    const QString project = _project.id;
    const QString v = version.id;
    auto acting = act(
        QStringLiteral("tag:") + v,
        [project, v]() -> QCoro::Task<void> {
            auto t = NolvaApi::tagArtifactVersion(project, v);
            co_await std::move(t);
        },
        QStringLiteral("Метка %1 поставлена в git").arg(version.label));
    co_await std::move(acting);
}

// The request starts the build and does not wait for its files, so the reload in act() may well
// show the version without them.
QCoro::Task<void> ArtifactsState::build(ArtifactVersion version)
{
    const QString project = _project.id;
    const QString v = version.id;
    auto acting = act(
        QStringLiteral("build:") + v,
        [project, v]() -> QCoro::Task<void> {
            auto t = NolvaApi::buildArtifactVersion(project, v);
            co_await std::move(t);
        },
        QStringLiteral("Сборка %1 по метке запущена — файлы придут сюда сами").arg(version.label));
    co_await std::move(acting);
}

QCoro::Task<void> ArtifactsState::dropPreview(ArtifactVersion version)
{
    const QString project = _project.id;
    const QString v = version.id;
    // Same key as previewUp(), so raising and removing a preview mark the same item as busy.
    auto acting = act(
        QStringLiteral("preview:") + v,
        [project, v]() -> QCoro::Task<void> {
            auto t = NolvaApi::dropPreview(project, v);
            co_await std::move(t);
        },
        QStringLiteral("Стенд версии %1 убран").arg(version.label));
    co_await std::move(acting);
}

QCoro::Task<void> ArtifactsState::toDev(ArtifactVersion version)
{
    const QString project = _project.id;
    const QString v = version.id;
    auto acting = act(
        QStringLiteral("dev:") + v,
        [project, v]() -> QCoro::Task<void> {
            auto t = NolvaApi::switchDevToVersion(project, v);
            co_await std::move(t);
        },
        QStringLiteral("dev показывает версию %1").arg(version.label));
    co_await std::move(acting);
}

QCoro::Task<void> ArtifactsState::previewUp(ArtifactVersion version)
{
    const QString project = _project.id;
    const QString v = version.id;
    const QString label = version.label;
    // This action writes to a member after its wait, unlike those that capture plain copies, so it
    // carries a guard along with this.
    const CoGuard guard(this);
    auto acting = act(QStringLiteral("preview:") + v, [this, guard, project, v, label]() -> QCoro::Task<void> {
        auto t = NolvaApi::previewVersion(project, v);
        const QJsonObject answer = co_await guard(t);
        // The notice is set here because the address is known only from the answer. It survives
        // because act() clears _notice before the action runs and load() does not touch it.
        if (guard)
            _notice = QStringLiteral("Версия %1 поднята рядом: %2")
                          .arg(label, json_read::text(answer.value(QLatin1String("url"))));
    });
    co_await guard(acting);
}

QCoro::Task<void> ArtifactsState::upload(ArtifactVersion version, QStringList files, QString kind)
{
    if (files.isEmpty() || kind.isEmpty())
        co_return;
    const QString project = _project.id;
    const QString v = version.id;
    // One file is confirmed with the version's label, several with their number: three files give
    // "Файлов добавлено: 3".
    const QString done = files.size() == 1 ? QStringLiteral("Файл добавлен в %1").arg(version.label)
                                           : QStringLiteral("Файлов добавлено: %1").arg(files.size());
    auto acting = act(
        QStringLiteral("upload:") + v,
        [project, v, files, kind]() -> QCoro::Task<void> {
            // Files go up one after another. A failure ends the loop, so the files before it have
            // been sent and those after it have not.
            for (const QString &file : files) {
                auto t = NolvaApi::uploadArtifact(project, v, file, kind);
                co_await std::move(t);
            }
        },
        done);
    co_await std::move(acting);
}

// Tells whether the local copy of a version can be removed now. It needs a launch session that is
// not busy and, where a run exists, no component that is busy or starting. Without a session the
// answer is no; with an idle session and no run it is yes.
bool ArtifactsState::mayRemoveLocal(const ArtifactVersion &version) const
{
    VersionLaunchSession *session = VersionRuns::session(_project, version.label);
    if (!session)
        return false;
    if (session->busy())
        return false;
    const QString label = version.label;
    ExpressRun *run = session->run();
    // The session may hold no run although one has been prepared for this version; that run is
    // then looked up so that its components are checked too.
    if (!run && VersionRuns::prepared(_project, label))
        run = VersionRuns::run(_project, label);
    if (run)
        for (const ExpressComponent &c : run->components())
            if (run->busy(c.name) || run->state(c.name) == QLatin1String("starting"))
                return false;
    return true;
}

QCoro::Task<void> ArtifactsState::removeLocal(ArtifactVersion version)
{
    // Asked again at the moment of removal, since a launch may have begun after the view last
    // asked.
    if (!mayRemoveLocal(version))
        co_return;
    const Project project = _project;
    const QString label = version.label;
    auto acting = act(
        QStringLiteral("local:") + version.id,
        [project, label]() -> QCoro::Task<void> {
            auto t = VersionRuns::remove(project, label);
            const QString problem = co_await std::move(t);
            // remove() reports a problem as text; throwing it makes act() show it as the error and
            // skip the success notice.
            if (!problem.isEmpty())
                throw std::runtime_error(problem.toStdString());
        },
        QStringLiteral("Копия версии %1 убрана").arg(label));
    co_await std::move(acting);
}

// Only reads, so it sets no busy key and starts no reload. On failure the caller gets nullopt and
// the reason is in _error; a successful read leaves an earlier error standing.
QCoro::Task<std::optional<VersionDocsComparison>> ArtifactsState::versionDocs(ArtifactVersion version)
{
    const CoGuard guard(this);
    try {
        auto reading = NolvaApi::versionDocs(_project.id, version.id);
        const QJsonObject answer = co_await guard(reading);
        co_return VersionDocsComparison::fromJson(answer);
    } catch (...) {
        if (guard) {
            _error = errorText(std::current_exception());
            Q_EMIT changed();
        }
    }
    co_return std::nullopt;
}

QCoro::Task<void> ArtifactsState::restoreDocs(ArtifactVersion version, QStringList ids)
{
    if (ids.isEmpty())
        co_return;
    const CoGuard guard(this);
    const QString project = _project.id;
    const QString v = version.id;
    auto acting = act(
        QStringLiteral("docs:") + v,
        [this, guard, project, v, ids]() -> QCoro::Task<void> {
            auto t = NolvaApi::restoreVersionDocs(project, v, ids);
            const QJsonObject answer = co_await guard(t);
            QStringList skipped;
            // The server may restore some documents and skip others. With three ids sent and one
            // skipped, the operation still counts as done: the notice appears and the skipped one
            // is listed as an error beside it.
            for (const QJsonValue &entry : answer.value(QLatin1String("skipped")).toArray())
                skipped << json_read::text(entry);
            // Goes to _keptError and not _error, because the reload that follows in act() clears
            // _error.
            if (guard && !skipped.isEmpty())
                _keptError
                    = QStringLiteral("Не вернули (подписан или уже такой): ") + skipped.join(QStringLiteral(", "));
        },
        QStringLiteral("Документы возвращены к версии %1 новыми редакциями").arg(version.label));
    co_await guard(acting);
}

// Creates a branch from a version and returns its name, which switchFolder() can then take. It
// handles the busy key, error and notice itself because act() returns no value, and it does not
// reload the list.
QCoro::Task<std::optional<QString>> ArtifactsState::startPath(ArtifactVersion version, QString name)
{
    const CoGuard guard(this);
    const QString v = version.id;
    // The same key prefix as in switchFolder(), so both steps show as busy on the same version.
    _busy = QStringLiteral("path:") + v;
    _error.clear();
    _notice.clear();
    Q_EMIT changed();
    QString branch;
    try {
        auto starting = NolvaApi::startPath(_project.id, v, name.trimmed());
        const QJsonObject answer = co_await guard(starting);
        branch = json_read::text(answer.value(QLatin1String("branch")));
    } catch (...) {
        if (guard) {
            _error = errorText(std::current_exception());
            _busy.clear();
            Q_EMIT changed();
        }
        co_return std::nullopt;
    }
    if (!guard)
        co_return std::nullopt;
    _busy.clear();
    // Both values go into one arg() call, so a branch name containing something like %2 is not
    // taken for a placeholder.
    _notice = QStringLiteral("Ветка %1 заведена от версии %2").arg(branch, version.label);
    Q_EMIT changed();
    co_return branch;
}

// Returns the reason why the folder must not be switched now, or an empty string if none is found.
// The agent in the chat and the express build are asked about first, as their messages tell the
// user what to stop; agent processes found in the folder are named by number, such as "412, 980".
QString ArtifactsState::workInFolder(const Project &project, const QString &folder)
{
    if (GitSyncHooks::busyFor(project.id))
        return QStringLiteral("В чате с ИИ работает агент — дождитесь конца хода или остановите его");
    if (GitSyncHooks::expressRunning(project.id))
        return QStringLiteral("Идёт сборка экспресса — агент работает в папке; остановите сборку на шаге «Сборка»");
    const QList<qint64> agents = AgentProcesses::agentsIn(folder, GitSyncHooks::ownProcessesFor(project.id));
    if (!agents.isEmpty()) {
        QStringList pids;
        for (const qint64 pid : agents)
            pids << QString::number(pid);
        return QStringLiteral("В папке работает агент (процесс %1) — дождитесь, пока он закончит")
            .arg(pids.join(QStringLiteral(", ")));
    }
    return {};
}

QCoro::Task<void> ArtifactsState::switchFolder(ArtifactVersion version, QString branch)
{
    AppSettings *settings = AppSettings::instance();
    // Without settings or a folder set for the project there is nothing to switch, and the call
    // ends silently.
    const QString folder = settings ? settings->syncDir(_project.id) : QString();
    if (folder.isEmpty() || branch.isEmpty())
        co_return;
    const Project project = _project;
    auto acting = act(
        QStringLiteral("path:") + version.id,
        [project, folder, branch]() -> QCoro::Task<void> {
            // An agent or a build working in the folder keeps it as it is.
            const QString reason = workInFolder(project, folder);
            // Checked inside the action, directly before the switch with no wait in between, so
            // the answer is fresh. The thrown text becomes the error shown by act().
            if (!reason.isEmpty())
                throw std::runtime_error(reason.toStdString());
            auto switching = GitSync::switchBranch(folder, branch);
            co_await std::move(switching);
        },
        QStringLiteral("Папка проекта — на ветке ") + branch);
    co_await std::move(acting);
}

// Uses no state of the object: the ids come as parameters, and a failure is thrown to the awaiting
// caller and not written to _error.
QCoro::Task<QString> ArtifactsState::readDoc(QString project, QString version, QString document)
{
    auto reading = NolvaApi::readVersionDoc(project, version, document);
    const QJsonObject answer = co_await std::move(reading);
    co_return json_read::text(answer.value(QLatin1String("content_md")));
}

QString ArtifactsState::docState(const VersionDocState &item)
{
    const QString &version = item.version;
    // A missing document is reported first, whatever its changed flag says. For one that exists
    // and has changed, revisions 3 and 5 give "в версии — редакция 3, сейчас — 5".
    if (!item.exists)
        return QStringLiteral("в версии — редакция %1; документа больше нет").arg(version);
    if (item.changed)
        return QStringLiteral("в версии — редакция %1, сейчас — %2").arg(version, item.currentVersion);
    return QStringLiteral("не менялся с версии (редакция %1)").arg(version);
}

QCoro::Task<void> ArtifactsState::toggleAccept(Artifact artifact)
{
    const QString project = _project.id;
    const QString a = artifact.id;
    // The new value is worked out from the record passed in and sent as a plain state, not as a
    // flip. Two calls with the same unaccepted record both send true, so the second does not undo
    // the first.
    const bool accepted = artifact.accepted;
    auto acting = act(QStringLiteral("acc:") + a, [project, a, accepted]() -> QCoro::Task<void> {
        auto t = NolvaApi::patchArtifact(project, a, QJsonObject{{QStringLiteral("accepted"), !accepted}});
        co_await std::move(t);
    });
    co_await std::move(acting);
}

QCoro::Task<void> ArtifactsState::download(Artifact artifact, QString path)
{
    // An empty path means no target to save to, so nothing is requested.
    if (path.isEmpty())
        co_return;
    const QString project = _project.id;
    const QString a = artifact.id;
    // The file is written beside the target and renamed over it once whole:
    // a broken transfer leaves an older file there untouched.
    auto acting = act(
        QStringLiteral("dl:") + a,
        [project, a, path]() -> QCoro::Task<void> {
            auto t = NolvaApi::downloadArtifact(project, a, path);
            co_await std::move(t);
        },
        QStringLiteral("Сохранено: ") + path);
    co_await std::move(acting);
}

// Nothing is taken out of _versions here; the row goes once the reload in act() brings a list
// without it.
QCoro::Task<void> ArtifactsState::deleteArtifact(Artifact artifact)
{
    const QString project = _project.id;
    const QString a = artifact.id;
    auto acting = act(
        QStringLiteral("del:") + a,
        [project, a]() -> QCoro::Task<void> {
            auto t = NolvaApi::deleteArtifact(project, a);
            co_await std::move(t);
        },
        QStringLiteral("Файл удалён"));
    co_await std::move(acting);
}

QString ArtifactsState::sizeLabel(double bytes)
{
    // NaN, infinity and negative sizes show as zero; without this, infinity would also pass
    // through the divisions unchanged.
    if (!std::isfinite(bytes) || bytes < 0)
        bytes = 0;
    static const QStringList units{QStringLiteral("Б"), QStringLiteral("КБ"), QStringLiteral("МБ"),
                                   QStringLiteral("ГБ")};
    int divisions = 0;
    // Stops at three divisions because units has four entries, so larger sizes stay in the last
    // unit: 5120 of them print as "5120.0 ГБ".
    while (bytes >= 1024 && divisions < 3) {
        bytes /= 1024;
        ++divisions;
    }
    // Sizes below 1024 print as whole bytes: 1023 gives "1023 Б", while 1536 is divided once and
    // gives "1.5 КБ".
    if (divisions == 0)
        return QString::number(qint64(bytes)) + QLatin1Char(' ') + units[0];
    // The nearest tenth, a tie going up.
    const double tenths = std::floor(bytes * 10 + 0.5);
    // Rounding is already done in tenths, so formatting has no tie left to settle: 1280 bytes are
    // 1.25, tenths is floor(13.0) = 13, and the text is "1.3 КБ".
    return QString::number(tenths / 10, 'f', 1) + QLatin1Char(' ') + units[divisions];
}

QString ArtifactsState::dateLabel(const QDateTime &at)
{
    // Callers such as versionSubtitle() rely on the empty result to leave the date out.
    if (!at.isValid())
        return {};
    return at.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

QString ArtifactsState::sourceLabel(const QString &source)
{
    if (source == QLatin1String("express"))
        return QStringLiteral("экспресс");
    if (source == QLatin1String("release"))
        return QStringLiteral("выпуск");
    if (source == QLatin1String("manual"))
        return QStringLiteral("вручную");
    // An unknown code is shown as it came, and an empty one stays empty, so versionSubtitle() adds
    // no part for it.
    return source;
}

QString ArtifactsState::stateLabel(const QString &state)
{
    if (state == QLatin1String("queued"))
        return QStringLiteral("в очереди");
    if (state == QLatin1String("running"))
        return QStringLiteral("собирается");
    if (state == QLatin1String("done"))
        return QStringLiteral("собрано");
    if (state == QLatin1String("partial"))
        return QStringLiteral("собрано не всё");
    if (state == QLatin1String("failed"))
        return QStringLiteral("не собралось");
    // Returning an unknown state unchanged is part of the contract: outcomeLabel() recognises an
    // unknown state by it.
    return state;
}

QString ArtifactsState::outcomeLabel(const QString &outcome)
{
    const QString label = stateLabel(outcome);
    // A label equal to its input means stateLabel() did not know the code. So "failed" is answered
    // here, while "success" falls through to the line below.
    if (label != outcome)
        return label;
    return outcome == QLatin1String("success") ? QStringLiteral("готово") : outcome;
}

QString ArtifactsState::shortSha(const QString &sha)
{
    return sha.left(8);
}

// The commit is shown only beside a tag; an untagged version says that it has no tag, even when
// its commit is known. Empty source and date are left out, so no stray separators appear.
QString ArtifactsState::versionSubtitle(const ArtifactVersion &version)
{
    QStringList parts;
    const QString &tag = version.gitTag;
    const QString &sha = version.commitSha;
    if (tag.isEmpty())
        parts << QStringLiteral("метки в git нет");
    else
        parts << QStringLiteral("метка ") + tag + (sha.isEmpty() ? QString() : QStringLiteral(" · ") + shortSha(sha));
    const QString source = sourceLabel(version.source);
    if (!source.isEmpty())
        parts << source;
    const QString date = dateLabel(version.createdAt);
    if (!date.isEmpty())
        parts << date;
    return parts.join(QStringLiteral(" · "));
}

QString ArtifactsState::artifactTitle(const Artifact &artifact)
{
    QString title = artifact.title;
    // Matches by prefix, so both promo_pdf and promo_video get their variant in the title.
    if (artifact.kind.startsWith(QLatin1String("promo")))
        title += QStringLiteral(" · вариант ") + artifact.variant;
    if (artifact.accepted)
        title += QStringLiteral(" · принят");
    return title;
}

QString ArtifactsState::artifactDetails(const Artifact &artifact)
{
    QStringList parts;
    if (!artifact.fileName.isEmpty())
        parts << artifact.fileName;
    parts << sizeLabel(artifact.size);
    int active = 0;
    qint64 opens = 0;
    // Counts active links but sums openings over all of them. One active link opened twice and one
    // revoked link opened five times give "ссылок: 1" and "открывали: 7".
    for (const ArtifactLink &link : artifact.links) {
        if (link.active)
            ++active;
        opens += link.opens;
    }
    if (active > 0)
        parts << QStringLiteral("ссылок: %1").arg(active);
    if (opens > 0)
        parts << QStringLiteral("открывали: %1").arg(opens);
    return parts.join(QStringLiteral(" · "));
}

// A kind added here also needs a case in kindHeading(), or it appears under the general file
// heading, as "file" itself does.
QStringList ArtifactsState::kinds()
{
    return {QStringLiteral("build"), QStringLiteral("promo_pdf"), QStringLiteral("promo_video"),
            QStringLiteral("file")};
}

QString ArtifactsState::kindHeading(const QString &kind)
{
    if (kind == QLatin1String("build"))
        return QStringLiteral("Сборка");
    if (kind == QLatin1String("promo_pdf"))
        return QStringLiteral("Презентация");
    if (kind == QLatin1String("promo_video"))
        return QStringLiteral("Видео");
    return QStringLiteral("Файл");
}
