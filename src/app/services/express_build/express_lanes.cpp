/*
 * Holds what a team build must remember between program runs and where its lanes work on disk.
 * save() begins with load(), so stored state is read before it can be overwritten, and load()
 * accepts only a file written for the build's current version. Each stored lane goes through
 * agent(), which makes the record and points the lane's agent service at its worktree, and then
 * through restore(). The exclude part is separate: prepareForPlan() runs exclude() and remembers
 * that it ran, and exclude() edits the one exclude file that the project folder and its worktrees
 * share.
 */
#include "services/express_build/express_lanes.h"

#include "models/json_read.h"
#include "services/agents/json_order.h"
#include "services/express_build/express_agent.h"
#include "services/express_build/express_build.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"
#include "services/express_common/json_text.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace {

// QJsonObject keeps its keys sorted, so the order of the list is lost here, and when a key occurs
// twice the later value wins. laneFileForm() uses orderedPairs() instead.
QJsonObject pairsObject(const QList<QPair<QString, QString>> &pairs)
{
    QJsonObject o;
    for (const auto &[key, value] : pairs)
        o.insert(key, value);
    return o;
}

OrderedJson orderedPairs(const QList<QPair<QString, QString>> &pairs)
{
    OrderedJson o;
    for (const auto &[key, value] : pairs)
        o.add(key, value);
    return o;
}

// Keeps keys unique and their positions stable: with (1, a), (2, b) in the list, putting (1, c)
// gives (1, c), (2, b), and a new key goes to the end.
void putPair(QList<QPair<QString, QString>> &pairs, const QString &key, const QString &value)
{
    for (auto &pair : pairs) {
        if (pair.first == key) {
            pair.second = value;
            return;
        }
    }
    pairs.append({key, value});
}

// The entries of an object in the order the text wrote them.
QList<QPair<QString, QJsonValue>> entries(QStringView objectText, const QJsonObject &parsed)
{
    // Iterating the parsed object would give sorted keys, "a" before "b" even when the file has
    // "b" first. The key order therefore comes from the text and the values from the parsed
    // object.
    QList<QPair<QString, QJsonValue>> out;
    for (const QString &key : JsonSpans::keys(objectText)) {
        if (parsed.contains(key))
            out.append({key, parsed.value(key)});
    }
    return out;
}

// The state itself is not written. The "stuck" text appears only for a stuck lane, and restore()
// takes a non-empty text as the sign of that state; a newly made lane without it stays "idle".
OrderedJson laneFileForm(const LaneAgent &lane)
{
    OrderedJson o;
    o.add(QStringLiteral("title"), lane.title).add(QStringLiteral("item"), lane.item);
    o.add(QStringLiteral("done"), QJsonArray::fromStringList(lane.done));
    o.add(QStringLiteral("ready"), orderedPairs(lane.ready));
    o.add(QStringLiteral("blocked"), orderedPairs(lane.blocked));
    if (lane.state == QLatin1String("stuck"))
        o.add(QStringLiteral("stuck"), lane.stuck);
    return o;
}

const QString kExcludeComment = QStringLiteral("# Nolva Helper: помощники сборки экспресса");

} // namespace

QJsonObject LaneAgent::toJson() const
{
    QJsonObject o{{QStringLiteral("title"), title},
                  {QStringLiteral("item"), item},
                  {QStringLiteral("done"), QJsonArray::fromStringList(done)},
                  {QStringLiteral("ready"), pairsObject(ready)},
                  {QStringLiteral("blocked"), pairsObject(blocked)}};
    if (state == QLatin1String("stuck"))
        o.insert(QStringLiteral("stuck"), stuck);
    return o;
}

// Merges into the lane rather than resetting it: finished items are added once, and ready and
// blocked entries replace those with the same key. Only the item is overwritten outright. A value
// of the wrong type in "done" reads as an empty array and adds nothing.
void LaneAgent::restore(const QJsonObject &stored)
{
    item = json_read::text(stored.value(QLatin1String("item")));
    for (const QJsonValue &entry : stored.value(QLatin1String("done")).toArray()) {
        const QString number = json_read::text(entry);
        if (!done.contains(number))
            done.append(number);
    }
    const QJsonObject readyMap = json_read::object(stored.value(QLatin1String("ready")));
    for (auto it = readyMap.begin(); it != readyMap.end(); ++it)
        putPair(ready, it.key(), json_read::text(it.value()));
    const QJsonObject blockedMap = json_read::object(stored.value(QLatin1String("blocked")));
    for (auto it = blockedMap.begin(); it != blockedMap.end(); ++it)
        putPair(blocked, it.key(), json_read::text(it.value()));
    const QString note = json_read::text(stored.value(QLatin1String("stuck")));
    if (!note.isEmpty()) {
        state = QStringLiteral("stuck");
        stuck = note;
    }
}

ExpressLanes::ExpressLanes(ExpressBuild *build) : _build(build) {}

ExpressLanes::~ExpressLanes() = default;

QString ExpressLanes::stateFile() const
{
    return ExpressPaths::path(_build->dir(), QStringLiteral("lanes.json"));
}

bool ExpressLanes::laneId(const QString &id)
{
    if (id.isEmpty())
        return false;
    for (qsizetype i = 0; i < id.size(); ++i) {
        const char16_t c = id[i].unicode();
        const bool alnum = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
        // The first character must be a letter or digit, so "api-2" passes while "-api" and "_api"
        // do not. Dots and slashes are refused everywhere, which keeps an id such as ".." from
        // leading out of the lanes folder.
        if (!alnum && (i == 0 || (c != u'_' && c != u'-')))
            return false;
    }
    return true;
}

LaneAgent *ExpressLanes::find(const QString &id) const
{
    for (const auto &lane : laneAgents) {
        if (lane->id == id)
            return lane.get();
    }
    return nullptr;
}

// The title is refreshed on each call, also for a lane that already exists. The returned pointer
// survives later additions, because the vector holds unique_ptrs and only those move when it
// grows.
LaneAgent *ExpressLanes::agent(const QString &id, const QString &title)
{
    LaneAgent *lane = find(id);
    if (!lane) {
        auto made = std::make_unique<LaneAgent>();
        made->id = id;
        // Taken before the move, which leaves "made" empty.
        lane = made.get();
        laneAgents.push_back(std::move(made));
    }
    lane->title = title;
    // The lane's agent works in the lane's worktree.
    if (ExpressAgent *service = ExpressAgents::of(_build->project(), id))
        service->setLane(title, laneDir(id));
    return lane;
}

void ExpressLanes::load()
{
    if (loaded)
        return;
    // Set before the early returns below, so a missing folder or a broken file also counts as
    // loaded and later calls do not read it again.
    loaded = true;
    if (_build->dir().isEmpty())
        return;
    const QString text = ExpressFiles::readTextOrEmpty(stateFile());
    const auto root = json_read::parseObject(text);
    if (!root)
        return;
    // The version compared as it is written: 3 and "3" name version 3, 3.0 does not.
    const QStringView written = JsonSpans::member(text, QStringLiteral("version")).trimmed();
    const QString version
        = written.startsWith(u'"') ? json_read::text(root->value(QLatin1String("version"))) : written.toString();
    // With another version's file the lanes stay empty, and the next save() replaces that file
    // with the state of this version.
    if (version != QString::number(_build->number()))
        return;
    const QJsonObject main = json_read::object(root->value(QLatin1String("main")));
    task = json_read::text(main.value(QLatin1String("task")));
    sent.clear();
    for (const QJsonValue &entry : main.value(QLatin1String("sent")).toArray()) {
        const QJsonArray pair = entry.toArray();
        // Only two-element arrays count: ["api", "3"] becomes the pair (api, 3), while ["api"] or
        // a plain string is skipped without dropping the rest.
        if (!entry.isArray() || pair.size() != 2)
            continue;
        sent.append({json_read::text(pair.at(0)), json_read::text(pair.at(1))});
    }
    const QJsonObject stored = json_read::object(root->value(QLatin1String("lanes")));
    const QStringView lanesText = JsonSpans::member(text, QStringLiteral("lanes"));
    // File order matters here: agent() appends new lanes, so this loop rebuilds the order in which
    // they first appeared.
    for (const auto &[id, value] : entries(lanesText, stored)) {
        // Lane ids name folders, branches and chat folders: only the plan's form.
        if (!laneId(id) || !value.isObject())
            continue;
        const QJsonObject entry = value.toObject();
        const QString title
            = entry.contains(QLatin1String("title")) ? json_read::text(entry.value(QLatin1String("title"))) : id;
        agent(id, title)->restore(entry);
    }
}

void ExpressLanes::save()
{
    // Without this, the first save after a restart would write empty lists over the lanes still
    // stored in the file.
    load();
    try {
        if (_build->dir().isEmpty())
            return;
        QJsonArray sentList;
        for (const auto &[lane, item] : sent)
            sentList.append(QJsonArray{lane, item});
        OrderedJson main;
        main.add(QStringLiteral("task"), task).add(QStringLiteral("sent"), sentList);
        OrderedJson lanesObject;
        for (const auto &lane : laneAgents)
            lanesObject.add(lane->id, laneFileForm(*lane));
        OrderedJson root;
        // The agent count is stored so that a later "prepare" can ask for the same number through
        // savedAgents().
        root.add(QStringLiteral("version"), _build->number())
            .add(QStringLiteral("agents"), _build->agents())
            .add(QStringLiteral("lane_prompt"), _build->lanePrompt())
            .add(QStringLiteral("main"), main)
            .add(QStringLiteral("lanes"), lanesObject);
        ExpressFiles::writeAtomic(stateFile(), root.text(1).toUtf8());
    } catch (...) {
        // The state stays in memory; the next save tries again.
    }
}

QString ExpressLanes::lanesRoot(const QString &folder)
{
    // Cleaning drops a trailing slash, which would otherwise make the folder count as its own
    // parent. For "/work/app/" the path becomes "/work/app", the name "app" and the parent
    // "/work", so the result is "/work/app.lanes".
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString name = absolute.section(u'/', -1, -1, QString::SectionSkipEmpty);
    return QFileInfo(absolute).absolutePath() + u'/' + name + QStringLiteral(".lanes");
}

QString ExpressLanes::laneDir(const QString &id) const
{
    return lanesRoot(_build->dir()) + u'/' + id;
}

QCoro::Task<ExpressGitResult> ExpressLanes::run(QString folder, QStringList args)
{
    return ExpressGit::run(std::move(folder), std::move(args));
}

QCoro::Task<void> ExpressLanes::prepareForPlan()
{
    if (excluded)
        co_return;
    // This object may be gone or replaced once the wait ends. The build is watched through a
    // QPointer and asked whether it still holds these lanes before the member is written; "self"
    // is only compared, not dereferenced.
    QPointer<ExpressBuild> build(_build);
    ExpressLanes *self = this;
    auto writing = exclude();
    co_await std::move(writing);
    // exclude() reports no result, so the flag means that it ran, not that the lines were written.
    if (build && build->lanes() == self)
        excluded = true;
}

// Collects all edits in one string and writes the file at most once. After the wait for git it
// uses only its own locals and static helpers, so it does not depend on this object still
// existing.
QCoro::Task<void> ExpressLanes::exclude(bool docs)
{
    const QString folder = _build->dir();
    if (folder.isEmpty())
        co_return;
    auto asking = run(folder, {QStringLiteral("rev-parse"), QStringLiteral("--git-common-dir")});
    const ExpressGitResult common = co_await std::move(asking);
    if (!common.ok || common.out.isEmpty())
        co_return;
    // git may answer with a path relative to the folder it ran in: ".git" for "/work/app" becomes
    // "/work/app/.git". In a linked worktree the common directory is the main repository's, so one
    // edit covers every lane.
    const QString dir = QFileInfo(common.out).isAbsolute() ? common.out : folder + u'/' + common.out;
    QString file = QDir::cleanPath(dir + QStringLiteral("/info/exclude"));
    const QFileInfo info(file);
    // An atomic write ends in a rename, which would replace the link itself by a plain file, so
    // the link's target is written instead. A dangling link has no canonical path and keeps its
    // own name.
    if (info.isSymLink() && !info.canonicalFilePath().isEmpty())
        file = info.canonicalFilePath();
    QString text;
    if (QFileInfo::exists(file)) {
        // A file that exists and cannot be read is never replaced.
        try {
            text = QString::fromUtf8(ExpressFiles::readBytes(file));
        } catch (...) {
            co_return;
        }
    }
    const bool docsLayout = ExpressPaths::usesDocs(folder);
    QString next = text;
    bool changed = false;
    if (const auto fixed = ExpressPaths::fixIgnore(text)) {
        next = *fixed;
        changed = true;
    }
    // A "/docs" line would keep new files under docs out of git. In the documents layout it is
    // taken out, and further down it is added only for the other layout, so two calls do not undo
    // each other.
    if (docsLayout) {
        QStringList kept;
        for (const QString &line : next.split(u'\n')) {
            if (line.trimmed() == QLatin1String("/docs"))
                changed = true;
            else
                kept.append(line);
        }
        next = kept.join(u'\n');
    }
    // Built after the clean-up above, so removed lines do not count as present. Trimming makes a
    // line with a Windows line ending match too, which avoids adding it twice.
    QSet<QString> present;
    for (const QString &line : next.split(u'\n'))
        present.insert(line.trimmed());
    // lanes.json is saved through lanes.json.tmp: an agent's "git add -A"
    // at that moment must not take it either.
    QStringList wanted{QStringLiteral(".nolva/express/lanes.json"), QStringLiteral(".nolva/express/lanes.json.tmp"),
                       QStringLiteral(".nolva/express/lane-status.json"),
                       QStringLiteral(".nolva/express/lane-ports.json"), QStringLiteral(".nolva/express/LANE.md")};
    if (docsLayout)
        wanted.append(QStringLiteral("docs/express/LANE.md"));
    if (docs && !docsLayout)
        wanted.append(QStringLiteral("/docs"));
    QStringList missing;
    for (const QString &line : wanted) {
        if (!present.contains(line))
            missing.append(line);
    }
    try {
        if (!missing.isEmpty()) {
            // Without the line break the comment would be glued to a last pattern that has none,
            // as in "*.log# ...", and git would read both as one pattern.
            if (!next.isEmpty() && !next.endsWith(u'\n'))
                next += u'\n';
            next += kExcludeComment + u'\n' + missing.join(u'\n') + u'\n';
            ExpressFiles::writeAtomic(file, next.toUtf8());
        } else if (changed) {
            // Nothing to add, but the existing text was corrected. When neither holds, the file is
            // left untouched.
            ExpressFiles::writeAtomic(file, next.toUtf8());
        }
    } catch (...) {
        // Planning goes on without the lines.
    }
}
