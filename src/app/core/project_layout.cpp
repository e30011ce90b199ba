/*
 * Works out which older data of a project belongs in the ".nolva" folder inside its bound folder,
 * and moves it there. plan() builds an ordered list of source and target pairs, and apply() hands
 * them to merge() one at a time. merge(), settle() and moveEntry() call one another down the tree:
 * a free target takes the entry as it is, while an occupied one is merged, recognised as a
 * duplicate, or left alone with the newcomer beside it under an ".old" name. Links are moved as
 * links, so the type checks look at the link itself and not at what it points to.
 */
#include "core/project_layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

fs::path toPath(const QString &s)
{
    return fs::path(s.toStdString());
}

QString errorText(const std::error_code &ec)
{
    return QString::fromLocal8Bit(ec.message().c_str());
}

// Trailing "/" and "\" removed; the root stays "/".
QString trimmed(const QString &path)
{
    QString p = path;
    while (p.size() > 1 && (p.endsWith(QLatin1Char('/')) || p.endsWith(QLatin1Char('\\'))))
        p.chop(1);
    return p;
}

// True for a dangling link too, since the link itself takes up the name. A path whose status can't
// be read counts as absent.
bool existsNoFollow(const QString &path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(toPath(path), ec));
}

// A link to a folder gives false. That keeps merge() from descending through a link into a tree
// that lies elsewhere.
bool isRealDir(const QString &path)
{
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(toPath(path), ec));
}

bool isRealFile(const QString &path)
{
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(toPath(path), ec));
}

// The added slash makes the match stop at a whole segment: "/a/bc" is not inside "/a/b", and a
// path is not inside itself. The root already ends in a slash; adding another would make the test
// "//", which "/a" fails.
bool inside(const QString &path, const QString &root)
{
    return path.startsWith(root == QLatin1String("/") ? root : root + QLatin1Char('/'));
}

// Tells whether moving source away would disturb a guarded folder. With "/p" guarded, "/p" itself,
// its parent "/" and "/p/src" all touch it, while "/p/.nolva" and "/p/.nolva/chats" don't, because
// project data is allowed to leave.
bool touches(const QString &source, const QStringList &guarded)
{
    const QString s = trimmed(source);
    for (const QString &raw : guarded) {
        // A blank entry has to go: it would make the guarded path empty, and every absolute path
        // would then count as lying inside it.
        if (raw.trimmed().isEmpty())
            continue;
        const QString g = trimmed(raw);
        if (s == g || inside(g, s))
            return true;
        if (inside(s, g) && !(s == g + QStringLiteral("/.nolva") || inside(s, g + QStringLiteral("/.nolva"))))
            return true;
    }
    return false;
}

// Takes a sorted snapshot of the names, so that callers can move entries out of the folder while
// they loop. A read error ends the list early without being reported.
QStringList entriesOf(const QString &dir)
{
    QStringList names;
    std::error_code ec;
    for (fs::directory_iterator it(toPath(dir), ec), end; !ec && it != end; it.increment(ec))
        names << QString::fromStdString(it->path().filename().string());
    names.sort();
    return names;
}

QString freeOldName(const QString &target)
{
    QString candidate = target + QStringLiteral(".old");
    // The numbering starts at 2: for "index.json" it tries "index.json.old", then
    // "index.json.old2", then "index.json.old3", until a name is free. Dangling links count as
    // taken.
    for (int n = 2; existsNoFollow(candidate); ++n)
        candidate = target + QStringLiteral(".old") + QString::number(n);
    return candidate;
}

// Depth first: every folder from dir down that has no entries left goes.
void removeEmptied(const fs::path &dir)
{
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dir, ec)))
        return;
    // The subfolders are collected first, because the recursion deletes folders and must not do so
    // under a running iterator. Links to folders are left out, so nothing behind them is removed.
    std::vector<fs::path> subdirs;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (fs::is_directory(it->symlink_status(sec)))
            subdirs.push_back(it->path());
    }
    for (const auto &sub : subdirs)
        removeEmptied(sub);
    std::error_code rec;
    // A folder that still holds something, or can't be read, stays, and so do its parents. That
    // way entries left behind after a failed move keep their place.
    if (fs::is_empty(dir, rec) && !rec)
        fs::remove(dir, rec);
}

// False for a missing file, broken JSON or a top level that isn't an object; out is then left
// untouched.
bool readObject(const QString &file, QJsonObject *out)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    *out = doc.object();
    return true;
}

// Source entries with the target's laid over them; "media" merged the same way.
bool combineIndexes(const QString &source, const QString &target)
{
    QJsonObject src, dst;
    if (!readObject(source, &src) || !readObject(target, &dst))
        return false;
    // The target wins where both have a key. Source {a:1, media:{x:1, y:1}} over target {a:2,
    // media:{y:2}} gives {a:2, media:{x:1, y:2}}.
    QJsonObject result = src;
    for (auto it = dst.begin(); it != dst.end(); ++it)
        result.insert(it.key(), it.value());
    const QJsonValue srcMedia = src.value(QLatin1String("media"));
    const QJsonValue dstMedia = dst.value(QLatin1String("media"));
    // "media" needs its own pass, because the loop above has already replaced the source's whole
    // object with the target's. A side whose "media" isn't an object adds nothing here.
    if (srcMedia.isObject() || dstMedia.isObject()) {
        QJsonObject media = srcMedia.toObject();
        const QJsonObject over = dstMedia.toObject();
        for (auto it = over.begin(); it != over.end(); ++it)
            media.insert(it.key(), it.value());
        result.insert(QLatin1String("media"), media);
    }
    return ProjectLayout::writeIndex(target, result);
}

// Declared early because the calls form a ring: settle() calls moveEntry(), which calls merge()
// for a folder it can't rename, which calls settle() again.
void moveEntry(const QString &from, const QString &to, MoveReport &report);

// One source entry against an existing target entry.
void settle(const QString &from, const QString &to, MoveReport &report, bool combineIndex)
{
    // The cases run from least to most intrusive, and the target is never overwritten by a plain
    // move. Two folders merge recursively with combineIndex off, so an "index.json" deeper down is
    // treated like an ordinary file.
    if (isRealDir(from) && isRealDir(to)) {
        ProjectLayout::merge(from, to, report, false);
        return;
    }
    // The source is deleted here without a copy being made, so the byte comparison must come
    // first. sameContent() answers false on a read error, which sends the file on to the ".old"
    // branch instead.
    if (isRealFile(from) && isRealFile(to) && ProjectLayout::sameContent(from, to)) {
        std::error_code ec;
        if (!fs::remove(toPath(from), ec))
            throw MoveError(QStringLiteral("не удалось удалить дубль: ") + errorText(ec));
        ++report.duplicates;
        return;
    }
    // If either index can't be parsed, or the result can't be written, combineIndexes() returns
    // false and the source is kept next to the target under an ".old" name.
    if (combineIndex && isRealFile(from) && isRealFile(to) && QFileInfo(from).fileName() == QLatin1String("index.json")
        && combineIndexes(from, to)) {
        std::error_code ec;
        fs::remove(toPath(from), ec);
        ++report.copied;
        return;
    }
    // Reached for differing files, for a file against a folder, and when a link is involved. Both
    // versions survive, and the new name is listed in the report.
    const QString aside = freeOldName(to);
    moveEntry(from, aside, report);
    report.suffixed << aside;
}

// Moves one entry to a name that must be free: on POSIX a rename silently replaces an existing
// file. merge() checks for this and settle() picks an unused name before calling.
void moveEntry(const QString &from, const QString &to, MoveReport &report)
{
    const fs::path src = toPath(from), dst = toPath(to);
    std::error_code ec;
    // A rename carries a whole folder in one go and adds 1 to moved, however much it holds. When
    // it fails, as it does between file systems, the code below rebuilds the entry by type.
    fs::rename(src, dst, ec);
    if (!ec) {
        ++report.moved;
        return;
    }
    const fs::file_status st = fs::symlink_status(src, ec);
    if (ec)
        throw MoveError(QStringLiteral("не удалось прочитать: ") + errorText(ec));
    if (fs::is_symlink(st)) {
        // The link is recreated with the same target text. A relative link therefore resolves from
        // its new place.
        const fs::path target = fs::read_symlink(src, ec);
        if (!ec)
            fs::create_symlink(target, dst, ec);
        if (!ec)
            fs::remove(src, ec);
        if (ec)
            throw MoveError(QStringLiteral("не удалось перенести ссылку: ") + errorText(ec));
        ++report.moved;
    } else if (fs::is_regular_file(st)) {
        // With copy_options::none an existing destination is an error, so nothing is overwritten
        // on this path either.
        fs::copy_file(src, dst, fs::copy_options::none, ec);
        if (ec)
            throw MoveError(QStringLiteral("не удалось скопировать: ") + errorText(ec));
        std::error_code sec;
        const auto srcSize = fs::file_size(src, sec);
        std::error_code dec;
        const auto dstSize = fs::file_size(dst, dec);
        // The source is removed only after the sizes agree. On a mismatch the copy is deleted,
        // which leaves the original as the one remaining version and the name free for another
        // attempt.
        if (sec || dec || srcSize != dstSize) {
            fs::remove(dst, dec);
            throw MoveError(QStringLiteral("копия не сошлась по размеру: ") + from);
        }
        // Keeping the modification time is best effort; a failure here doesn't stop the move.
        const auto when = fs::last_write_time(src, sec);
        if (!sec)
            fs::last_write_time(dst, when, dec);
        fs::remove(src, ec);
        if (ec)
            throw MoveError(QStringLiteral("не удалось удалить после копирования: ") + errorText(ec));
        ++report.copied;
    } else if (fs::is_directory(st)) {
        // Once the empty folder exists, merge() finds both sides present and moves the contents
        // entry by entry, then removes the emptied source.
        fs::create_directory(dst, ec);
        if (ec)
            throw MoveError(QStringLiteral("не удалось создать папку: ") + errorText(ec));
        ProjectLayout::merge(from, to, report, false);
    } else {
        throw MoveError(QStringLiteral("не удалось перенести: ") + errorText(ec));
    }
}

} // namespace

QString MoveStep::toString() const
{
    return kind + QStringLiteral(": ") + from + QStringLiteral(" → ") + to;
}

QString MoveReport::toString() const
{
    return QStringLiteral("перенесено %1, скопировано файлов %2, дублей %3, рядом с суффиксом %4, ошибок %5")
        .arg(QString::number(moved), QString::number(copied), QString::number(duplicates),
             QString::number(suffixed.size()), QString::number(errors.size()));
}

QString ProjectLayout::nolvaIn(const QString &folder)
{
    return folder + QStringLiteral("/.nolva");
}

QString ProjectLayout::inProject(const QString &folder, const QString &part)
{
    return folder + QStringLiteral("/.nolva/") + part;
}

// The id goes into the path as given, so callers pass it through safeName() first. The same holds
// for legacyStore().
QString ProjectLayout::legacyChats(const QString &support, const QString &projectId)
{
    return support + QStringLiteral("/coding/") + projectId;
}

QString ProjectLayout::legacyMockups(const QString &support, const QString &name)
{
    return support + QStringLiteral("/mockups/") + name;
}

QString ProjectLayout::legacyDesigns(const QString &support)
{
    return support + QStringLiteral("/designs");
}

QString ProjectLayout::legacyStore(const QString &support, const QString &projectId)
{
    return support + QStringLiteral("/.nolva/") + projectId;
}

// The order of the steps matters when several sources share one target: the first to arrive gets
// the plain names, and later ones are merged or set aside. Sources named after the slug come
// before those named after the id, and workDir before the support folder.
QList<MoveStep> ProjectLayout::plan(const QString &folder, const QString &projectId, const QString &support,
                                    const MovePlanOptions &options)
{
    QStringList names;
    if (!options.slug.isEmpty())
        names << safeName(options.slug);
    names << safeName(projectId);
    QStringList roots;
    if (!options.workDir.isEmpty())
        roots << options.workDir;
    roots << support + QStringLiteral("/mockups");

    QList<MoveStep> steps;
    const QString mockups = inProject(folder, QStringLiteral("mockups"));
    for (const QString &root : roots)
        for (const QString &name : names)
            steps << MoveStep{QStringLiteral("mockups"), root + QLatin1Char('/') + name, mockups};
    steps << MoveStep{QStringLiteral("chats"), legacyChats(support, safeName(projectId)),
                      inProject(folder, QStringLiteral("chats"))};
    // An empty id is skipped, because its path would be the shared designs folder as a whole.
    for (const QString &rawId : options.designIds)
        if (const QString id = safeName(rawId); !id.isEmpty())
            steps << MoveStep{QStringLiteral("designs"), legacyDesigns(support) + QLatin1Char('/') + id,
                              inProject(folder, QStringLiteral("designs")) + QLatin1Char('/') + id};
    steps << MoveStep{QStringLiteral("store"), legacyStore(support, safeName(projectId)), nolvaIn(folder)};
    for (const QString &name : names)
        steps << MoveStep{QStringLiteral("recordings"), support + QStringLiteral("/recordings/") + name,
                          inProject(folder, QStringLiteral("media"))};

    // The old folder's data is listed entry by entry, which lets "express" stay behind. Its
    // "index.json" gets the kind "store", since apply() combines indexes for that kind alone;
    // "chats" becomes "previous:chats".
    if (!options.previousFolder.isEmpty() && trimmed(options.previousFolder) != trimmed(folder)) {
        const QString prevNolva = nolvaIn(trimmed(options.previousFolder));
        if (isRealDir(prevNolva)) {
            for (const QString &name : entriesOf(prevNolva)) {
                if (name == QLatin1String("express"))
                    continue;
                const QString kind = name == QLatin1String("index.json") ? QStringLiteral("store")
                                                                         : QStringLiteral("previous:") + name;
                steps << MoveStep{kind, prevNolva + QLatin1Char('/') + name, nolvaIn(folder) + QLatin1Char('/') + name};
            }
        }
    }

    // The project's own folder is guarded as well. With workDir "/work", slug "shop" and the
    // project bound to "/work/shop", the first mockups step would otherwise move the project into
    // its own ".nolva".
    QStringList guarded{folder};
    guarded << options.protect;
    QList<MoveStep> kept;
    for (const MoveStep &step : steps) {
        // Sources that have already been moved drop out here, so planning again after a complete
        // run gives no steps for them.
        if (!existsNoFollow(step.from))
            continue;
        if (trimmed(step.from) == trimmed(step.to))
            continue;
        if (touches(step.from, guarded))
            continue;
        kept << step;
    }
    return kept;
}

MoveReport ProjectLayout::apply(const QList<MoveStep> &steps)
{
    MoveReport report;
    for (const MoveStep &step : steps) {
        // A failure ends its own step and the loop goes on. Entries moved before the failure stay
        // moved, and the rest remain at the source. MoveError is caught first to keep its text as
        // a QString.
        try {
            merge(step.from, step.to, report, step.kind == QLatin1String("store"));
        } catch (const MoveError &e) {
            report.errors << step.from + QStringLiteral(": ") + e.message();
        } catch (const std::exception &e) {
            report.errors << step.from + QStringLiteral(": ") + QString::fromLocal8Bit(e.what());
        }
    }
    return report;
}

void ProjectLayout::merge(const QString &from, const QString &to, MoveReport &report, bool combineIndex)
{
    // An earlier step may have taken the source since plan() looked. With slug and id both "shop",
    // for instance, the same step is listed twice and the second one finds nothing.
    if (!existsNoFollow(from))
        return;
    if (!existsNoFollow(to)) {
        const QString parent = QFileInfo(to).absolutePath();
        if (!QDir().mkpath(parent))
            throw MoveError(QStringLiteral("не удалось создать папку ") + parent);
        moveEntry(from, to, report);
        return;
    }
    if (!isRealDir(from) || !isRealDir(to)) {
        // A single file (or a file against a folder): settled like an entry.
        settle(from, to, report, combineIndex);
        return;
    }
    for (const QString &name : entriesOf(from)) {
        const QString source = from + QLatin1Char('/') + name;
        const QString target = to + QLatin1Char('/') + name;
        if (!existsNoFollow(target))
            moveEntry(source, target, report);
        else
            settle(source, target, report, combineIndex);
    }
    removeEmptied(toPath(from));
}

QByteArray ProjectLayout::indexJson(const QJsonObject &index)
{
    // Qt indents by four; strings never hold raw line breaks, so re-indent.
    const QByteArray four = QJsonDocument(index).toJson(QJsonDocument::Indented);
    QByteArray out;
    out.reserve(four.size());
    for (const QByteArray &line : four.split('\n')) {
        int spaces = 0;
        // Dividing by four turns Qt's depth into one space per level: eight leading spaces become
        // two.
        while (spaces < line.size() && line[spaces] == ' ')
            ++spaces;
        // Qt's text ends in a line break, so split() yields a last empty piece. Skipping it leaves
        // exactly one line break at the end.
        if (line.isEmpty() && out.endsWith('\n'))
            continue;
        out += QByteArray(spaces / 4, ' ') + line.mid(spaces) + '\n';
    }
    return out;
}

bool ProjectLayout::writeIndex(const QString &file, const QJsonObject &index)
{
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // The result of write() needn't be checked: QSaveFile remembers a write error, and commit()
    // then returns false and leaves the old file in place.
    f.write(indexJson(index));
    return f.commit();
}

// An empty name stays empty, so a caller that appends the result to a folder must deal with that
// case itself.
QString ProjectLayout::safeName(const QString &name)
{
    QString out = name;
    for (QChar &c : out)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0))
            c = QLatin1Char('-');
    if (out == QLatin1String(".") || out == QLatin1String(".."))
        out.prepend(QLatin1Char('_'));
    return out;
}

bool ProjectLayout::sameContent(const QString &a, const QString &b)
{
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
        return false;
    if (fa.size() != fb.size())
        return false;
    constexpr qint64 block = 1 << 20;
    while (true) {
        const QByteArray ba = fa.read(block);
        const QByteArray bb = fb.read(block);
        if (ba != bb)
            return false;
        // An empty read means either the end of the file or an error, so the error state decides.
        // Two empty files count as the same.
        if (ba.isEmpty())
            return fa.error() == QFileDevice::NoError && fb.error() == QFileDevice::NoError;
    }
}
