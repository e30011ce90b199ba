// What team mode shows and reports: the status lines of the main agent and
// the lanes, the per-agent summary, the items in work and finished, the
// main agent's merge text, the end of team work, and the plan item a
// status's "current" text names.
#include "services/express_build/express_agent.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_lanes.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>

namespace {

// Falls back to the id, so a line about a lane that cannot be found still names something.
QString laneTitleOf(const ExpressLanes &lanes, const QString &id)
{
    const LaneAgent *lane = lanes.find(id);
    return lane ? lane->title : id;
}

QString itemTitle(const LanePlan &plan, const QString &id)
{
    const LaneItem *item = plan.item(id);
    return item ? item->title : QString();
}

// The digits of a leading "12." or "12)" after blanks, and the rest.
std::optional<std::pair<QString, QString>> leadingNumber(const QString &text)
{
    // "12) Login" gives "12" and "Login"; "12 Login" gives none, since a dot or bracket must
    // follow the digits directly; "1.2 x" gives "1" and "2 x".
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    const qsizetype start = i;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
        ++i;
    if (i == start || i >= text.size() || (text[i] != u'.' && text[i] != u')'))
        return std::nullopt;
    const QString digits = text.mid(start, i - start);
    ++i;
    while (i < text.size() && text[i].isSpace())
        ++i;
    return std::make_pair(digits, text.mid(i));
}

// Both are plain files (no links) with the same bytes.
bool sameFile(const QString &a, const QString &b)
{
    const QFileInfo first(a);
    const QFileInfo second(b);
    // Links are refused before isFile is asked, because isFile follows a link to its target.
    // Unequal sizes settle the answer without reading either file.
    if (first.isSymLink() || second.isSymLink() || !first.isFile() || !second.isFile() || first.size() != second.size())
        return false;
    QFile left(a);
    QFile right(b);
    if (!left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly))
        return false;
    // Compares in pieces of 65536 bytes, so large files are not held in memory whole.
    constexpr qint64 chunk = 1 << 16;
    while (!left.atEnd()) {
        const QByteArray x = left.read(chunk);
        // An empty read before the end means the read failed, and that counts as different. The
        // caller deletes or restores files on a true answer, so doubt has to give false.
        if (x.isEmpty() || x != right.read(chunk))
            return false;
    }
    // The right file must end here too, in case it grew after the sizes were compared.
    return right.atEnd();
}

} // namespace

QString ExpressLanes::mainItem() const
{
    // The task text carries the item's id after its prefix: "item:7" gives "7", while "plan",
    // "merge" and "finish" give an empty id.
    return task.startsWith(QLatin1String("item:")) ? task.mid(5) : QString();
}

QString ExpressLanes::mainLine() const
{
    // In these states the note explains why work is held up, so it wins over whatever task is
    // still set.
    static const QStringList noted{QStringLiteral("limit"), QStringLiteral("stuck"), QStringLiteral("asking"),
                                   QStringLiteral("login"), QStringLiteral("stopped")};
    if (noted.contains(state))
        return note;
    const ExpressAgent *service = main();
    const bool busy = service && service->busy();
    // Without a task and without a running agent there is nothing to describe. A busy agent with
    // no task goes on to the general "working" text at the end.
    if (!busy && task.isEmpty())
        return note;
    if (task == QLatin1String("plan"))
        return QStringLiteral("пишет план дорожками");
    if (task == QLatin1String("merge")) {
        QStringList parts;
        // Each entry of sent pairs a lane with an item handed over for merging, so a lane with two
        // items is named twice.
        for (const auto &[lane, item] : sent)
            parts.append(laneTitleOf(*this, lane) + QStringLiteral(" — пункт ") + item);
        return QStringLiteral("вливает: ") + parts.join(QStringLiteral(", "));
    }
    if (task == QLatin1String("finish"))
        return QStringLiteral("заканчивает версию: прогон с нуля и отчёт");
    if (task.startsWith(QLatin1String("item:")))
        return QStringLiteral("пункт ") + mainItem() + QStringLiteral(": ") + itemTitle(plan, mainItem());
    return QStringLiteral("работает");
}

QString ExpressLanes::laneLine(const LaneAgent &lane) const
{
    if (lane.state == QLatin1String("working"))
        return lane.item.isEmpty()
            ? QStringLiteral("работает")
            : QStringLiteral("пункт ") + lane.item + QStringLiteral(": ") + itemTitle(plan, lane.item);
    if (lane.state == QLatin1String("done"))
        return QStringLiteral("своё сделал, всё влито");
    if (lane.state == QLatin1String("idle"))
        return QStringLiteral("ждёт поручения");
    // Any other state, such as "stuck" or "asking", shows the lane's stored reason, which may be
    // empty.
    return lane.stuck;
}

QJsonArray ExpressLanes::summary() const
{
    QJsonArray out;
    // The main agent comes first under an empty id, the same id that say() takes as addressing it.
    // Its entry has no done or total.
    out.append(QJsonObject{{QStringLiteral("id"), QString()},
                           {QStringLiteral("title"), QStringLiteral("Главный агент")},
                           {QStringLiteral("state"), state},
                           {QStringLiteral("item"), mainItem()},
                           {QStringLiteral("note"), mainLine()}});
    for (const auto &lane : laneAgents) {
        int done = 0;
        const QList<LaneItem> own = itemsOf(plan, lane->id);
        for (const LaneItem &item : own) {
            // An item counts once whether the plan has it closed, the lane lists it as done, or
            // both, so done cannot exceed total.
            if (closed(plan, item.id) || lane->done.contains(item.id))
                ++done;
        }
        out.append(QJsonObject{{QStringLiteral("id"), lane->id},
                               {QStringLiteral("title"), lane->title},
                               {QStringLiteral("state"), lane->state},
                               {QStringLiteral("item"), lane->item},
                               {QStringLiteral("done"), done},
                               {QStringLiteral("total"), int(own.size())},
                               {QStringLiteral("note"), laneLine(*lane)}});
    }
    return out;
}

QList<QPair<QString, LaneWork>> ExpressLanes::activeItems() const
{
    QList<QPair<QString, LaneWork>> out;
    // Keeps one entry per item: a later worker replaces the earlier one but keeps its place in the
    // list. The lanes are put after the main agent, so if both hold item 4, the lane is the one
    // shown.
    auto put = [&](const QString &item, const LaneWork &work) {
        for (auto &pair : out) {
            if (pair.first == item) {
                pair.second = work;
                return;
            }
        }
        out.append({item, work});
    };
    if (!mainItem().isEmpty())
        put(mainItem(), {QStringLiteral("Главный агент"), state});
    for (const auto &lane : laneAgents) {
        if (!lane->item.isEmpty())
            put(lane->item, {lane->title, lane->state});
    }
    return out;
}

QList<QPair<QString, QString>> ExpressLanes::readyItems() const
{
    QList<QPair<QString, QString>> out;
    for (const auto &lane : laneAgents) {
        for (const auto &[item, commit] : lane->ready) {
            const LaneItem *planned = plan.item(item);
            if (!planned || planned->state != QLatin1String("todo"))
                continue;
            bool replaced = false;
            // If two lanes have the same item ready, the later lane's title takes over the
            // existing entry.
            for (auto &pair : out) {
                if (pair.first == item) {
                    pair.second = lane->title;
                    replaced = true;
                }
            }
            if (!replaced)
                out.append({item, lane->title});
        }
    }
    return out;
}

// Both lists hold triples that start with lane and item; the third value is the commit in ready
// and the reason in blocked.
QString ExpressLanes::_mergeText(const QList<QStringList> &ready, const QList<QStringList> &blocked) const
{
    QStringList lines{QStringLiteral("Влей дорожки по `.nolva/express/BUILD.md` (поручение «Влей дорожки»):")};
    // Lanes in the order they first appear, so the text follows the order of the ready list and
    // names each branch once.
    QStringList order;
    for (const QStringList &triple : ready) {
        if (!order.contains(triple.value(0)))
            order.append(triple.value(0));
    }
    for (const QString &lane : std::as_const(order)) {
        QStringList ids;
        QString commit;
        for (const QStringList &triple : ready) {
            if (triple.value(0) != lane)
                continue;
            ids.append(triple.value(1));
            // The last triple of a lane sets the commit for its whole line: items 2 and 5 with
            // commits a and b give one line with commit b and "2, 5". The order within ready
            // therefore matters.
            commit = triple.value(2);
        }
        lines.append(QStringLiteral("- ветка `") + branchOf(lane) + QStringLiteral("`, коммит `") + commit
                     + QStringLiteral("` — ") + (ids.size() == 1 ? QStringLiteral("пункт ") : QStringLiteral("пункты "))
                     + ids.join(QStringLiteral(", ")));
    }
    if (!blocked.isEmpty()) {
        lines.append(QString());
        lines.append(QStringLiteral("Не вышли у помощников — отметь `[!]` с причиной:"));
        for (const QStringList &triple : blocked)
            lines.append(QStringLiteral("- пункт ") + triple.value(1) + QStringLiteral(" (дорожка ")
                         + laneTitleOf(*this, triple.value(0)) + QStringLiteral("): ") + triple.value(2));
    }
    return lines.join(u'\n');
}

// Stops the agents first, then marks the lanes done and removes their worktrees one at a time, and
// saves last. If the build goes away during a wait, it returns without saving.
QCoro::Task<void> ExpressLanes::finish()
{
    ExpressBuild *build = _build;
    QPointer<ExpressBuild> held(build);
    ExpressLanes *self = this;
    // Every wait can outlive the build or see its lanes replaced. held covers the first case and
    // the comparison the second; self is only compared here, so the check itself does not touch a
    // destroyed object.
    auto alive = [held, self] { return held && held->lanes() == self; };
    auto stopping = stopAll();
    co_await std::move(stopping);
    if (!alive())
        co_return;
    const QString project = build->dir();
    // The ids are copied so that the loop below, which suspends, does not hold a position in
    // laneAgents meanwhile.
    QStringList ids;
    for (const auto &lane : laneAgents) {
        lane->state = QStringLiteral("done");
        lane->stuck.clear();
        ids.append(lane->id);
    }
    for (const QString &id : std::as_const(ids)) {
        const QString folder = laneDir(id);
        if (project.isEmpty() || !QFileInfo::exists(folder))
            continue;
        // Git refuses to remove a worktree with modified or untracked files unless forced, so
        // files that merely repeat the project's are cleared first.
        auto dropping = _dropOwnCopies(project, folder);
        co_await std::move(dropping);
        if (!alive())
            co_return;
        // Not forced: a worktree with changes nobody saved stays.
        auto removing = run(project, {QStringLiteral("worktree"), QStringLiteral("remove"), folder});
        co_await std::move(removing);
        if (!alive())
            co_return;
    }
    save();
}

// Clears from a lane's folder the uncommitted files that match the project's byte for byte.
// Untracked ones are deleted, modified tracked ones are restored through git, and everything else
// is left for git to object to.
QCoro::Task<void> ExpressLanes::_dropOwnCopies(QString project, QString folder)
{
    // With -z the records end in a NUL and paths come unquoted, so blanks and Cyrillic names need
    // no decoding. Listing all untracked files yields single files instead of a folder name, which
    // sameFile would reject.
    auto listing = run(folder,
                       {QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("-z"),
                        QStringLiteral("--untracked-files=all")});
    const ExpressGitResult listed = co_await std::move(listing);
    if (!listed.ok)
        co_return;
    QStringList restore;
    const QList<QByteArray> records = listed.output.split('\0');
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QByteArray &record = records.at(i);
        // A record is two status letters, a blank and a path, so at least four bytes. This also
        // skips the empty piece after the last NUL.
        if (record.size() < 4)
            continue;
        const QByteArray code = record.left(2);
        if (code.contains('R') || code.contains('C')) {
            // Without this step the source path would be read as a record of its own, with its
            // first letters taken for a status.
            ++i; // the entry's source path follows
            continue;
        }
        // " M" is a change in the working tree only. Staged changes have another code and are
        // kept.
        if (code != "??" && code != " M")
            continue;
        const QString path = QString::fromUtf8(record.mid(3));
        // Status paths are relative to the top of the worktree, so the same path is looked up
        // under both folders.
        if (!sameFile(folder + u'/' + path, project + u'/' + path))
            continue;
        if (code == "??")
            QFile::remove(folder + u'/' + path);
        else
            restore.append(path);
    }
    if (restore.isEmpty())
        co_return;
    // One checkout restores all collected files from the index; "--" keeps a path from being read
    // as an option or a revision.
    auto restoring
        = run(folder, QStringList{QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--")} + restore);
    co_await std::move(restoring);
}

int currentPlanItem(const QList<PlanItem> &items, const QString &current)
{
    QString rest = current;
    if (const auto number = leadingNumber(current)) {
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (items[i].state != QLatin1String("done") && items[i].number == number->first)
                return int(i);
        }
        // The number matched no open item, so only the words after it are compared: "9. Login"
        // goes on as "Login".
        rest = number->second;
    }
    rest = rest.trimmed();
    if (!rest.isEmpty()) {
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (items[i].state != QLatin1String("todo"))
                continue;
            const QString &text = items[i].text;
            const qsizetype dash = text.indexOf(QStringLiteral(" — "));
            const QString head = dash < 0 ? text : text.left(dash);
            // Matches in either direction. For the item "Login form — with tests", both the
            // shortened "Login" and the longer "Login form, second part" fit. An empty head is
            // excluded because every text starts with it.
            if (text.startsWith(rest) || (!head.isEmpty() && rest.startsWith(head)))
                return int(i);
        }
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i].state == QLatin1String("todo"))
            return int(i);
    }
    return -1;
}
