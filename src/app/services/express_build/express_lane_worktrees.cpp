// The lanes' git worktrees beside the project folder and the messages to
// the agents of team mode: the lanes' build chats with their context lines,
// the main agent's build chat with its rotation, and a person's messages.
#include "services/api/error_text.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_lanes.h"
#include "services/express_common/express_build_errors.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"
#include "services/express_common/json_text.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/state_error.h"
#include "services/agents/terminal_agent_session.h"
#include "services/git_sync/git_errors.h"
#include "services/git_sync/git_sync.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace {

// Texts of the failures this file catches; an unknown one in capitals.
ErrorTextForm wording()
{
    return ErrorTextForm().unknownAs(QStringLiteral("Неизвестная ошибка"));
}

// True for a dangling link too, which QFileInfo::exists reports as missing; the checks below
// therefore ask both.
bool isLink(const QString &path)
{
    return QFileInfo(path).isSymLink();
}

} // namespace

// The lane's id is appended to the build's branch: branch "work" and lane "ui" give "work-ui". The
// worktree, the lane prompt and the merge text all rely on this one form.
QString ExpressLanes::branchOf(const QString &lane) const
{
    return _build->branch() + u'-' + lane;
}

// Copies a file or a whole folder over the target, skipping links. Files that exist only in the
// target stay, so this refreshes and does not mirror. Failures are not reported; within a folder
// the first one ends the copying.
void ExpressLanes::_copy(const QString &source, const QString &target)
{
    const QFileInfo info(source);
    if (info.isSymLink())
        return; // a link would carry files from outside the project into the lane
    if (info.isFile()) {
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            return;
        // QFile::copy does not overwrite, so an older copy has to go first.
        QFile::remove(target);
        QFile::copy(source, target);
        return;
    }
    if (!info.isDir())
        return;
    // The iterator does not descend into linked folders by default, but it does list links to
    // files, hence the check inside the loop.
    QDirIterator it(source, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (QFileInfo(file).isSymLink())
            continue;
        // The path below the source is kept: "a/b.md" in the source becomes "a/b.md" under the
        // target.
        const QString to = target + u'/' + QDir(source).relativeFilePath(file);
        if (!QDir().mkpath(QFileInfo(to).absolutePath()))
            return;
        QFile::remove(to);
        if (!QFile::copy(file, to))
            return;
    }
}

// Brings a lane's worktree to a state an agent can work in, and is repeated before each message
// from say(). An existing worktree and its ports are kept, while the plan files, LANE.md and the
// pinned inputs are written again. Returns the failure as text, or an empty string.
QCoro::Task<QString> ExpressLanes::_prepare(LaneAgent *lane)
{
    ExpressBuild *build = _build;
    QPointer<ExpressBuild> held(build);
    ExpressLanes *self = this;
    auto alive = [held, self] { return held && held->lanes() == self; };
    const QString project = build->dir();
    // Copied before the first wait; the lane pointer is not used after it, so a lane that goes
    // away meanwhile does no harm here.
    const QString id = lane->id;
    const QString title = lane->title;
    const QString folder = laneDir(id);
    const QString laneBranch = branchOf(id);
    const QString baseBranch = build->branch();
    if (project.isEmpty())
        co_return QStringLiteral("Папка проекта не выбрана");
    if (ExpressAgent *service = serviceOf(*lane))
        service->setLane(title, folder);

    // Branch names come from the service: checked before git sees them.
    try {
        auto resolving = TerminalAgentSession::resolveExecutable(QStringLiteral("git"));
        const QString git = co_await std::move(resolving);
        // The base branch is checked as well, because it is passed to git as the starting point of
        // a new lane branch.
        const QStringList names{baseBranch, laneBranch};
        for (const QString &name : names) {
            auto checking = GitSync::checkBranch(git, name);
            co_await std::move(checking);
        }
    } catch (...) {
        co_return QStringLiteral("Ветка дорожки «") + title + QStringLiteral("» отклонена: ")
            + errorText(std::current_exception(), wording());
    }
    // An empty text also stands for a build that went away during a wait, so say() looks at the
    // build again before it takes the text as success.
    if (!alive())
        co_return QString();

    // A linked worktree has a .git entry that points to the main repository, so its presence means
    // the worktree was already added and is reused with whatever work it holds.
    if (!QFileInfo::exists(folder + QStringLiteral("/.git")) && !isLink(folder + QStringLiteral("/.git"))) {
        QDir().mkpath(lanesRoot(project));
        // Asks under refs/heads so that a tag of the same name does not count as the branch. An
        // existing branch is checked out with its commits; otherwise -b starts a new one from the
        // build's branch.
        auto asking = run(project,
                          {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                           QStringLiteral("refs/heads/") + laneBranch});
        const ExpressGitResult exists = co_await std::move(asking);
        const QStringList add = exists.ok
            ? QStringList{QStringLiteral("worktree"), QStringLiteral("add"), folder, laneBranch}
            : QStringList{QStringLiteral("worktree"),
                          QStringLiteral("add"),
                          QStringLiteral("-b"),
                          laneBranch,
                          folder,
                          baseBranch};
        auto adding = run(project, add);
        const ExpressGitResult added = co_await std::move(adding);
        if (!alive())
            co_return QString();
        if (!added.ok)
            co_return QStringLiteral("Копия репозитория для «") + title + QStringLiteral("» не создалась: ")
                + added.err;
    }

    try {
        if (ExpressPaths::usesDocs(project)) {
            const QString docs = folder + QStringLiteral("/docs");
            // A linked docs is removed before anything is written, since writes through it would
            // land in the folder it points to. QFile::remove takes away the link, not its target.
            if (isLink(docs))
                QFile::remove(docs);
            ExpressPaths::prepareDocs(folder);
            const QDir source(project + QStringLiteral("/docs"));
            // Hidden entries are included; docs/express is the one entry left out of this copy.
            for (const QString &entry : source.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
                if (entry == QLatin1String("express"))
                    continue;
                _copy(source.filePath(entry), docs + u'/' + entry);
            }
        }
    } catch (...) {
        co_return errorText(std::current_exception(), wording());
    }

    const QStringList copied{QStringLiteral("BUILD.md"),   QStringLiteral("components.json"),
                             QStringLiteral("ports.json"), QStringLiteral("design"),
                             QStringLiteral("changes"),    QStringLiteral("audit")};
    // The path is worked out separately for each folder, since it depends on the folder's own
    // layout. Keys the project has no file for are skipped, and a lane's earlier copy stays.
    for (const QString &key : copied) {
        const QString source = project + u'/' + ExpressPaths::gitPath(project, key);
        if (QFileInfo::exists(source))
            _copy(source, folder + u'/' + ExpressPaths::gitPath(folder, key));
    }

    try {
        auto preparing = GitSync::prepareExpressGit(folder);
        co_await std::move(preparing);
    } catch (...) {
        co_return errorText(std::current_exception(), wording());
    }
    if (!alive())
        co_return QString();

    try {
        const QString express = folder + QStringLiteral("/.nolva/express");
        // Comes before the folder is created or written to, so that a refusal leaves it untouched.
        ExpressFiles::refuseLinkOut(express);
        QDir().mkpath(express);
        if (ExpressDelivery::hasPinnedInputs(project)) {
            const QString pins = ExpressDelivery::pins(project);
            // Keeps the pinned inputs at the same place relative to the lane's folder as they have
            // in the project.
            const QString target = folder + u'/' + QDir(project).relativeFilePath(pins);
            _copy(pins, target);
        }
        // The closing braces are part of each placeholder, so replacing {{lane}} leaves
        // {{lane_title}} and {{lane_branch}} whole.
        QString prompt = build->lanePrompt();
        prompt.replace(QStringLiteral("{{lane}}"), id)
            .replace(QStringLiteral("{{lane_title}}"), title)
            .replace(QStringLiteral("{{lane_branch}}"), laneBranch);
        ExpressFiles::writeAtomic(ExpressPaths::path(folder, QStringLiteral("LANE.md")), prompt.toUtf8());
        const QString portsFile = express + QStringLiteral("/lane-ports.json");
        // Ports are picked only once per worktree. Later preparations keep the file, so whatever
        // the lane has already set up with these ports stays valid.
        if (!QFileInfo::exists(portsFile)) {
            auto taking = ExpressBuild::freePorts();
            const QList<QPair<QString, int>> ports = co_await std::move(taking);
            OrderedJson map;
            for (const auto &[name, port] : ports)
                map.add(name, port);
            ExpressFiles::writeAtomic(portsFile, map.text(2).toUtf8());
        }
        if (!alive())
            co_return QString();
        const QString projectDocs = project + QStringLiteral("/docs");
        const QString laneDocs = folder + QStringLiteral("/docs");
        // Applies only when the lane has no docs at all: a folder made above, one from the branch,
        // or even a dangling link is left as it is.
        if (QFileInfo(projectDocs).isDir() && !QFileInfo::exists(laneDocs) && !isLink(laneDocs)) {
            QFile::link(projectDocs, laneDocs);
            auto excluding = exclude(true);
            co_await std::move(excluding);
            if (!alive())
                co_return QString();
        }
        // The lane's folder gets permissions only if they were granted for the project, so a new
        // worktree does not widen what was allowed.
        if (ExpressBuild::permissionsGranted(project))
            ExpressBuild::writePermissions(folder, true);
    } catch (...) {
        co_return errorText(std::current_exception(), wording());
    }
    co_return QString();
}

// Delivers a text to a lane's agent: picks or opens its build chat, adds the context lines, sends,
// and records the outcome in the lane's state. It returns nothing, so callers read that state
// afterwards.
QCoro::Task<void> ExpressLanes::_send(LaneAgent *lane, QString text, QString label)
{
    ExpressBuild *build = _build;
    QPointer<ExpressBuild> held(build);
    ExpressLanes *self = this;
    auto alive = [held, self] { return held && held->lanes() == self; };
    // The agent can disappear separately from the build, so it is held weakly and tested next to
    // alive() after the waits.
    QPointer<ExpressAgent> service(serviceOf(*lane));
    if (!service)
        co_return;
    auto loading = service->load();
    co_await std::move(loading);
    if (!alive() || !service)
        co_return;
    const QString title = build->chatTitle() + QStringLiteral(" · ") + lane->title;
    // The first chat has the bare title and its successors a number. The separator at the end
    // keeps a lane called "ui" from claiming the chats of "ui2".
    const QString rotated = title + QStringLiteral(" · ");
    QList<ExpressAgent::Chat> own;
    for (const ExpressAgent::Chat &chat : service->chats()) {
        if (chat.kind == QLatin1String("express") && (chat.title == title || chat.title.startsWith(rotated)))
            own.append(chat);
    }
    ExpressAgent::Chat chat;
    try {
        if (own.isEmpty()) {
            auto making = service->newChat(title, QStringLiteral("express"));
            // The chat is replaced once a live session has used up its context limit. Without a
            // live session the existing chat is used again, whatever its size.
            chat = co_await std::move(making);
        } else if (service->hasLiveSession() && service->usageTokens() >= build->contextLimit()) {
            auto stopping = service->stop(false);
            co_await std::move(stopping);
            if (!alive() || !service)
                co_return;
            // The number counts the lane's chats: with two already there, the next one ends in
            // "3".
            auto making = service->newChat(rotated + QString::number(own.size() + 1), QStringLiteral("express"));
            chat = co_await std::move(making);
        } else {
            chat = own.first();
        }
    } catch (...) {
        if (alive())
            _stuck(*lane, errorText(std::current_exception(), wording()));
        co_return;
    }
    if (!alive() || !service)
        co_return;
    auto switching = service->switchTo(chat.id);
    co_await std::move(switching);
    if (!alive() || !service)
        co_return;
    const QString revision = build->activeRevision();
    // The short reminder is enough only if the same live session already received this revision in
    // this very chat. A restart, a new revision or a rotated chat each call for the full context
    // again.
    const bool full = !(service->hasLiveSession() && lane->contextRevision == revision && lane->contextChat == chat.id);
    QStringList lines{text};
    const QString n = QString::number(build->number());
    lines.append(revision.isEmpty() ? QStringLiteral("Версия ") + n + u'.'
                                    : QStringLiteral("Версия ") + n + QStringLiteral(", редакция ") + revision + u'.');
    // The dependencies come from the item the lane holds now; with no item, or none to wait for,
    // the line is left out.
    if (const LaneItem *item = plan.item(lane->item); item && !item->after.isEmpty())
        lines.append(QStringLiteral("Зависимости: ") + item->after.join(QStringLiteral(", ")) + u'.');
    lines.append(full
                     ? QStringLiteral("Загрузи полный контекст дорожки по .nolva/express/LANE.md, включая текущий план "
                                      "и договорённости.")
                     : QStringLiteral("Сверь изменения от главной ветки, открытый пункт и новые ответы по "
                                      ".nolva/express/LANE.md."));
    // Asked last, after all the waits, because permission to send may have changed during them.
    // The lane's state is left unchanged.
    if (!build->canDispatch())
        co_return;
    auto sending = service->send(ExpressPaths::taskText(build->dir(), lines.join(u'\n')), label, QString(),
                                 build->launcher().onDelivered());
    co_await std::move(sending);
    if (!alive() || !service)
        co_return;
    const QString error = service->notice();
    // Remembered only after a sending without a notice, so a failed one makes the next message ask
    // for the full context.
    if (error.isEmpty()) {
        lane->contextRevision = revision;
        lane->contextChat = chat.id;
    }
    // A busy agent counts as working even if it left a notice; only an idle one with a notice
    // makes the lane stuck.
    if (error.isEmpty() || service->busy()) {
        lane->state = QStringLiteral("working");
        lane->stuck.clear();
    } else {
        _stuck(*lane, error);
    }
}

QCoro::Task<void> ExpressLanes::_instruct(QString text, QString label)
{
    ExpressBuild *build = _build;
    QPointer<ExpressBuild> held(build);
    ExpressLanes *self = this;
    // Set before the wait, so that the main agent already shows as working while the instruction
    // is on its way.
    state = QStringLiteral("working");
    note.clear();
    auto asking = build->instruct(std::move(text), std::move(label));
    const bool sent = co_await std::move(asking);
    if (!held || held->lanes() != self)
        co_return;
    // Only a refusal that comes with a message makes the main agent stuck; the message becomes the
    // note and is also reported with an offer to repeat.
    if (!sent && !build->message().isEmpty()) {
        state = QStringLiteral("stuck");
        note = build->message();
        if (ExpressAgent *service = main())
            service->reportExpressAction(QStringLiteral("Поручение главного агента не выполнено"),
                                         QStringLiteral("Повторить"), note);
    }
}

// Passes a person's message to a lane, or to the main agent when laneId is empty. Returns false
// without sending if the text is blank, the lane is unknown or the agent addressed is busy.
QCoro::Task<bool> ExpressLanes::say(QString laneId, QString text)
{
    ExpressBuild *build = _build;
    QPointer<ExpressBuild> held(build);
    ExpressLanes *self = this;
    text = text.trimmed();
    if (text.isEmpty())
        co_return false;
    load();
    if (!laneId.isEmpty()) {
        LaneAgent *lane = find(laneId);
        ExpressAgent *service = lane ? serviceOf(*lane) : nullptr;
        if (!lane || !service || service->busy())
            co_return false;
        // A person's message starts the count of reminders afresh and lifts "stuck", so the lane
        // gets another try.
        lane->reminders = 0;
        if (lane->state == QLatin1String("stuck"))
            lane->state = QStringLiteral("idle");
        // The folder is refreshed before the message goes out, so the agent reads the current plan
        // and LANE.md.
        auto preparing = _prepare(lane);
        const QString error = co_await std::move(preparing);
        if (!held || held->lanes() != self)
            co_return false;
        if (!error.isEmpty()) {
            _stuck(*lane, error);
            build->notifyListeners();
            co_return false;
        }
        auto sending = _send(lane, text);
        co_await std::move(sending);
        if (!held || held->lanes() != self)
            co_return false;
        build->notifyListeners();
        // _send reports through the lane's state, and "working" is what it sets after a delivery.
        co_return lane->state == QLatin1String("working");
    }
    ExpressAgent *service = main();
    if (service && service->busy())
        co_return false;
    state = QStringLiteral("working");
    reminders = 0;
    auto asking = build->instruct(text, QString());
    const bool sent = co_await std::move(asking);
    // The listeners are told whether or not the text was sent, because the state was changed
    // before the wait.
    if (held)
        held->notifyListeners();
    co_return sent;
}

// Prepares a lane for going on with its work but sends nothing. A named task must be the item the
// lane holds now, so a continuation meant for an earlier item is turned down; an empty task skips
// that check.
QCoro::Task<bool> ExpressLanes::readyForContinuation(QString laneId, QString task)
{
    load();
    LaneAgent *lane = find(laneId);
    if (!lane)
        co_return false;
    if (!task.isEmpty() && task != lane->item)
        co_return false;
    auto preparing = _prepare(lane);
    const QString error = co_await std::move(preparing);
    co_return error.isEmpty();
}
