/*
 * Brings a project folder's docs in line with the service's manifest and finds the files there
 * that the service does not know. sync() fetches the remote manifest, compares it with
 * docs/.manifest.json through plan(), downloads and replaces files, removes those no longer
 * listed, and writes the local manifest last. A sync that breaks off midway thus leaves the old
 * manifest, and the next one plans the same work again. Paths pinned by the express build or
 * passing through a link are left alone and keep their earlier entries. ownFiles() walks docs for
 * the opposite question, leaving out what either manifest names.
 */
#include "services/documents/docs_channel.h"

#include "core/state_error.h"
#include "models/json_read.h"
#include "models/record_fields.h"
#include "services/api/nolva_api_documents.h"
#include "services/express_build/express_delivery.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The closing slash matters, as these are matched as prefixes: "docs/domains/a.md" is tracked,
// "docs/domains-old/a.md" is not.
const QStringList kTracked = {QStringLiteral("docs/roadmap/"), QStringLiteral("docs/domains/"),
                              QStringLiteral("docs/requirements/"), QStringLiteral("docs/components/")};
const QString kManifest = QStringLiteral("docs/.manifest.json");

// Reads errno, so it must be called straight after the failing call, before a clean-up such as
// unlink() overwrites it.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

[[noreturn]] void fail(const QString &what, const QString &path, const QString &reason)
{
    throw StateError(reason.isEmpty() ? what + QStringLiteral(": ") + path
                                      : QStringLiteral("%1: %2 (%3)").arg(what, path, reason));
}

bool unsafeChar(QChar c)
{
    static const QString bad = QStringLiteral("\\:*?\"<>|");
    return c.unicode() < 0x20 || bad.contains(c);
}

// The express build's pins, read anew at every question: none without the
// file; a file that is no JSON object fails the sync rather than expose
// what the build relies on.
struct Pins
{
    bool active = false;
    QJsonObject hashes;

    static Pins read(const QString &folder)
    {
        Pins pins;
        const QString file = ExpressDelivery::pins(folder);
        if (!QFileInfo::exists(file))
            return pins;
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            fail(QStringLiteral("Не удалось прочитать список закреплённых документов"), file, f.errorString());
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
        if (!doc.isObject())
            fail(QStringLiteral("Список закреплённых документов повреждён"), file, {});
        // From here the design and brief documents are pinned, even when the file lists no hashes.
        pins.active = true;
        pins.hashes = json_read::object(doc.object().value(QLatin1String("hashes")));
        return pins;
    }
    bool pinned(const QString &path) const
    {
        if (!active)
            return false;
        return path.startsWith(QLatin1String("docs/design/")) || path.startsWith(QLatin1String("docs/brief-"))
            || hashes.contains(path);
    }
};

// Uses lstat(), so a link to a regular file does not count as one.
bool regularFile(const QString &path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool passesLink(const QString &folder, const QString &path)
{
    return ExpressFiles::linkOnPath(folder, path).has_value();
}

// Writes all of bytes to fd and flushes them to disk; the reason on failure.
std::optional<QString> writeFlushed(int fd, const QByteArray &bytes)
{
    // write() may take fewer bytes than asked. With 10 bytes of which 4 are taken, the next round
    // offers the 6 from offset 4. A signal that interrupts the call just repeats it.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return systemError();
        done += n;
    }
    if (::fdatasync(fd) != 0)
        return systemError();
    return std::nullopt;
}

// Links the unnamed file fd in under target: straight when there is no
// file of that name, else under the hidden name, then renamed over it. The
// reason when it could not.
std::optional<QString> linkIn(int fd, const QByteArray &target, const QByteArray &hidden)
{
    // The unnamed file has no path of its own; its entry under /proc is a link to it, which
    // AT_SYMLINK_FOLLOW resolves so that the file itself gets the name.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const auto linkTo = [&self](const QByteArray &name) {
        return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0;
    };
    if (linkTo(target))
        return std::nullopt;
    // linkat() never replaces an existing name, hence the detour when the target exists. A hidden
    // file left from an earlier write is removed first, and its absence is no error. Any other
    // failure of the first link ends here.
    if (errno != EEXIST || (::unlink(hidden.constData()) != 0 && errno != ENOENT) || !linkTo(hidden))
        return systemError();
    if (::rename(hidden.constData(), target.constData()) != 0) {
        const QString why = systemError();
        ::unlink(hidden.constData());
        return why;
    }
    return std::nullopt;
}

// Bytes flushed to disk before they take the target's name: a crash leaves
// the old file or the new one, never half of one. The bytes go to an
// unnamed file in the target's folder, which is then linked in: straight
// under the target's name when there is none, else under a hidden name
// renamed over it. Where the file system has no unnamed files, a hidden
// file is written instead.
void writeReplacing(const QString &file, const QByteArray &bytes)
{
    const QFileInfo info(file);
    const QString dir = info.absolutePath();
    if (!QDir().mkpath(dir))
        fail(QStringLiteral("Не удалось создать папку"), dir, {});
    // The hidden name lies in the target's own folder, so that rename() stays within one file
    // system. For "a.md" it is ".a.md.nolva-part", whose leading dot also keeps a leftover out of
    // ownFiles().
    const QString temporary = dir + QStringLiteral("/.") + info.fileName() + QStringLiteral(".nolva-part");
    const QByteArray name = QFile::encodeName(temporary);
    const QByteArray target = QFile::encodeName(file);

    const int unnamed = ::open(QFile::encodeName(dir).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (unnamed >= 0) {
        std::optional<QString> failed = writeFlushed(unnamed, bytes);
        // Remembered apart from failed, because the two failures end differently: bytes that could
        // not be written always throw, while a failed link may still go on to the hidden file when
        // there is no /proc.
        const bool written = !failed;
        if (written)
            failed = linkIn(unnamed, target, name);
        ::close(unnamed);
        if (!failed)
            return;
        // Without /proc to link through, the hidden file below is written.
        if (!written || QFileInfo::exists(QStringLiteral("/proc/self/fd")))
            fail(QStringLiteral("Не удалось записать файл"), file, *failed);
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        // The three codes excluded above are how open() reports that unnamed files are not
        // supported; anything else, such as a full disk or missing rights, is a real failure.
        fail(QStringLiteral("Не удалось записать файл"), file, systemError());
    }

    // A leftover must go first, since O_EXCL below refuses an existing name. That flag also
    // ensures the bytes go into a newly created file.
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        fail(QStringLiteral("Не удалось записать файл"), file, systemError());
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(QStringLiteral("Не удалось записать файл"), file, systemError());
    const std::optional<QString> failed = writeFlushed(fd, bytes);
    // close() stands first so that the descriptor is released even after a failed write, and its
    // own error counts as a failed write too.
    if (::close(fd) != 0 || failed) {
        const QString why = failed ? *failed : systemError();
        ::unlink(name.constData());
        fail(QStringLiteral("Не удалось записать файл"), file, why);
    }
    if (::rename(name.constData(), target.constData()) != 0) {
        const QString why = systemError();
        ::unlink(name.constData());
        fail(QStringLiteral("Не удалось записать файл"), file, why);
    }
}

// Whether file is a regular file holding exactly bytes.
bool holds(const QString &file, const QByteArray &bytes)
{
    // The type and size are compared before the content, so a manifest of another length is never
    // read.
    if (!regularFile(file))
        return false;
    QFile f(file);
    return f.size() == bytes.size() && f.open(QIODevice::ReadOnly) && f.readAll() == bytes;
}

// Called at the start of sync(), after each download and before the manifest is written, because
// docs can be replaced by a link while the coroutine waits.
void refuseLinkedDocs(const QString &folder)
{
    if (QFileInfo(folder + QStringLiteral("/docs")).isSymLink())
        throw StateError(DocsChannel::docsLinkMessage());
}

QList<QJsonObject> objectItems(const QJsonObject &manifest)
{
    return json_read::objects(manifest.value(QLatin1String("items")));
}

QString pathOf(const QJsonObject &item)
{
    return json_read::text(item.value(QLatin1String("path")));
}

QString hashOf(const QJsonObject &item)
{
    return json_read::text(item.value(QLatin1String("hash")));
}

// ---- the manifest's own writer: one space per level, keys in order ----

void writeValue(QByteArray &out, const QJsonValue &value, int depth);

void writeString(QByteArray &out, const QString &text)
{
    out += '"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"':
            out += "\\\"";
            break;
        case u'\\':
            out += "\\\\";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'\t':
            out += "\\t";
            break;
        case u'\b':
            out += "\\b";
            break;
        case u'\f':
            out += "\\f";
            break;
        default:
            if (u < 0x20)
                out += "\\u" + QByteArray::number(u, 16).rightJustified(4, '0');
            else
                out += QString(c).toUtf8();
        }
    }
    out += '"';
}

void indent(QByteArray &out, int depth)
{
    out += '\n';
    out += QByteArray(depth, ' ');
}

// Takes a list of pairs rather than a QJsonObject, which would sort the keys and lose the order
// that entryMembers() sets.
void writeObject(QByteArray &out, const QList<std::pair<QString, QJsonValue>> &members, int depth)
{
    if (members.isEmpty()) {
        out += "{}";
        return;
    }
    out += '{';
    bool first = true;
    for (const auto &[key, value] : members) {
        if (!first)
            out += ',';
        first = false;
        indent(out, depth + 1);
        writeString(out, key);
        out += ": ";
        writeValue(out, value, depth + 1);
    }
    indent(out, depth);
    out += '}';
}

// QJsonObject iterates in key order, so the list comes out sorted without a sort here.
QList<std::pair<QString, QJsonValue>> sortedMembers(const QJsonObject &object)
{
    QList<std::pair<QString, QJsonValue>> members;
    for (auto it = object.begin(); it != object.end(); ++it)
        members.append({it.key(), it.value()});
    return members;
}

void writeValue(QByteArray &out, const QJsonValue &value, int depth)
{
    switch (value.type()) {
    case QJsonValue::Object:
        writeObject(out, sortedMembers(value.toObject()), depth);
        break;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        if (array.isEmpty()) {
            out += "[]";
            break;
        }
        out += '[';
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i)
                out += ',';
            indent(out, depth + 1);
            writeValue(out, array.at(i), depth + 1);
        }
        indent(out, depth);
        out += ']';
        break;
    }
    case QJsonValue::String:
        writeString(out, value.toString());
        break;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        break;
    // Whole numbers are written without a fraction, so a version stored as the double 3.0 appears
    // as 3. For others Qt formats a one-element array and the brackets are cut off: "[0.5]"
    // becomes "0.5".
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (std::isfinite(d) && d == double(qint64(d)) && std::abs(d) < 9007199254740992.0)
            out += QByteArray::number(qint64(d));
        else
            out += QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
        break;
    }
    default:
        out += "null";
    }
}

// An entry as recorded: the fixed keys first, any others after them.
QList<std::pair<QString, QJsonValue>> entryMembers(const QJsonObject &entry)
{
    // Fixed keys that the entry lacks are skipped, not written as null.
    static const QStringList fixed = {QStringLiteral("path"), QStringLiteral("doc_id"), QStringLiteral("title"),
                                      QStringLiteral("version"), QStringLiteral("hash")};
    QList<std::pair<QString, QJsonValue>> members;
    for (const QString &key : fixed)
        if (entry.contains(key))
            members.append({key, entry.value(key)});
    for (auto it = entry.begin(); it != entry.end(); ++it)
        if (!fixed.contains(it.key()))
            members.append({it.key(), it.value()});
    return members;
}

// Reduces a service item to the five recorded keys. An absent doc_id becomes null and an absent
// title an empty text, so entries have the same shape whatever the service leaves out.
QJsonObject serviceEntry(const QJsonObject &item)
{
    QJsonObject entry;
    entry.insert(QStringLiteral("path"), pathOf(item));
    entry.insert(QStringLiteral("doc_id"),
                 item.value(QLatin1String("doc_id")).isUndefined() ? QJsonValue()
                                                                   : item.value(QLatin1String("doc_id")));
    entry.insert(QStringLiteral("title"), json_read::text(item.value(QLatin1String("title"))));
    entry.insert(QStringLiteral("version"), double(json_read::integer(item.value(QLatin1String("version")))));
    entry.insert(QStringLiteral("hash"), hashOf(item));
    return entry;
}

// Decides whether a path is this channel's concern at all. With tracked off, files under the
// tracked folders are neither written nor removed, and sync() leaves them out of the new manifest
// unless they are pinned.
bool considered(const QString &path, bool tracked)
{
    return !ExpressPaths::isDocsPath(path) && (tracked || !DocsChannel::isTracked(path));
}

} // namespace

// A path added twice keeps its first place in the order but takes the later entry.
void DocsManifest::add(const QString &path, const QJsonObject &entry)
{
    if (!entries.contains(path))
        paths << path;
    entries.insert(path, entry);
}

QString DocsChannel::manifestNote()
{
    return QStringLiteral("Версии документов платформы в этой папке. Перед изучением сверь с MCP docs_manifest; "
                          "разошлось — document_changes и read_document.");
}

QString DocsChannel::docsLinkMessage()
{
    return QStringLiteral("Папка docs — символическая ссылка: документы не копируются");
}

bool DocsChannel::isTracked(const QString &path)
{
    return std::any_of(kTracked.cbegin(), kTracked.cend(), [&](const QString &p) { return path.startsWith(p); });
}

// Guards paths before anything is written or deleted under the folder. Two dots are refused
// anywhere, so "docs/a..b.md" fails as well as "docs/../x". "docs//a.md" and "docs/" fail on their
// empty segment, and the manifest itself can never be a document.
bool DocsChannel::writablePath(const QString &path)
{
    if (!path.startsWith(QLatin1String("docs/")) || path.contains(QLatin1String("..")) || path == kManifest)
        return false;
    if (std::any_of(path.cbegin(), path.cend(),
                    [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f || c == u'\\'; }))
        return false;
    const QStringList segments = path.split(u'/');
    return segments.size() > 1 && std::none_of(segments.cbegin(), segments.cend(), [](const QString &s) {
               return s.isEmpty() || s == QLatin1String(".");
           });
}

// A missing, unreadable or malformed manifest reads as an empty one. plan() then sees every
// considered item as new and removes nothing.
DocsManifest DocsChannel::readLocal(const QString &folder)
{
    DocsManifest manifest;
    QFile file(folder + QLatin1Char('/') + kManifest);
    if (!file.open(QIODevice::ReadOnly))
        return manifest;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return manifest;
    const QJsonValue items = doc.object().value(QLatin1String("items"));
    if (!items.isArray())
        return manifest;
    for (const QJsonValue &item : items.toArray())
        if (item.isObject())
            manifest.add(pathOf(item.toObject()), item.toObject());
    return manifest;
}

// An item is written when it is new, its hash differs or its file is gone. With a and b recorded,
// and the service listing a under a new hash plus c, the writes are a and c and the removal is b.
// Only recorded paths can become removals, so the user's own files are never among them.
DocsPlan DocsChannel::plan(const DocsManifest &local, const QList<QJsonObject> &items, const Exists &exists,
                           bool tracked)
{
    DocsPlan plan;
    QSet<QString> listed;
    for (const QJsonObject &item : items) {
        const QString path = pathOf(item);
        listed.insert(path);
        if (!considered(path, tracked))
            continue;
        if (!local.has(path) || hashOf(local.entry(path)) != hashOf(item) || !exists(path))
            plan.writes << item;
    }
    for (const QString &path : local.paths)
        if (!listed.contains(path) && considered(path, tracked))
            plan.removals << path;
    return plan;
}

// Built by hand to fix the order of note, hash and items. The same input always gives the same
// bytes, which lets sync() compare the result with the file on disk.
QByteArray DocsChannel::manifestBytes(const QJsonValue &hash, const QList<QJsonObject> &items)
{
    QByteArray out;
    out += "{";
    indent(out, 1);
    writeString(out, QStringLiteral("note"));
    out += ": ";
    writeString(out, manifestNote());
    out += ',';
    indent(out, 1);
    writeString(out, QStringLiteral("hash"));
    out += ": ";
    writeValue(out, hash.isUndefined() ? QJsonValue() : hash, 1);
    out += ',';
    indent(out, 1);
    writeString(out, QStringLiteral("items"));
    out += ": ";
    if (items.isEmpty()) {
        out += "[]";
    } else {
        out += '[';
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (i)
                out += ',';
            indent(out, 2);
            writeObject(out, entryMembers(items.at(i)), 2);
        }
        indent(out, 1);
        out += ']';
    }
    out += "\n}";
    return out;
}

QCoro::Task<QList<DocChange>> DocsChannel::sync(QString projectId, QString folder)
{
    QList<DocChange> changes;
    if (folder.isEmpty())
        co_return changes;
    refuseLinkedDocs(folder);

    auto fetch = NolvaApi::docsManifest(projectId);
    const QJsonObject remote = co_await std::move(fetch);
    const QList<QJsonObject> all = objectItems(remote);
    QList<QJsonObject> items;
    // Items with a path that may not be written drop out here, before the plan. If such a path
    // stands in the local manifest, it turns up as a removal and is stopped by the check there.
    for (const QJsonObject &item : all)
        if (writablePath(pathOf(item)))
            items << item;
    const bool tracked = remote.value(QLatin1String("tracked")).toBool(false);
    const DocsManifest local = readLocal(folder);
    const DocsPlan planned = plan(
        local, items, [&](const QString &path) { return regularFile(folder + QLatin1Char('/') + path); }, tracked);

    // Paths that keep their earlier entry: refused downloads and writes.
    QSet<QString> kept;
    for (const QJsonObject &item : planned.writes) {
        const QString path = pathOf(item);
        // The pins are read before the download to spare it, and again after it, because the build
        // may have pinned the path during the wait.
        if (Pins::read(folder).pinned(path))
            continue;
        if (passesLink(folder, path)) {
            kept.insert(path);
            continue;
        }
        auto download = NolvaApi::docsContent(projectId, path);
        const QByteArray bytes = co_await std::move(download);
        refuseLinkedDocs(folder);
        // Bytes that do not match the listed hash are not written. The earlier entry, or none,
        // goes into the manifest, so the next sync plans this path again.
        if (ExpressFiles::sha256(bytes) != hashOf(item)) {
            kept.insert(path);
            continue;
        }
        if (Pins::read(folder).pinned(path))
            continue;
        // The link check is repeated for the same reason as the pins: the folder may have changed
        // while the download ran.
        if (passesLink(folder, path)) {
            kept.insert(path);
            continue;
        }
        writeReplacing(folder + QLatin1Char('/') + path, bytes);
        // A file that was only missing, with its recorded hash still current, is restored without
        // being reported as a change.
        if (!local.has(path) || hashOf(local.entry(path)) != hashOf(item)) {
            DocChange change;
            change.path = path;
            const QString title = json_read::text(item.value(QLatin1String("title")));
            change.title = title.isEmpty() ? path : title;
            change.documentId = json_read::text(item.value(QLatin1String("doc_id")));
            // 0 stands for a document not recorded before. One recorded at version 3 and listed at
            // 5 is reported from 3 to 5, a new one from 0 to 5.
            change.fromVersion
                = local.has(path) ? record_fields::integer(local.entry(path).value(QLatin1String("version")), 0) : 0;
            change.toVersion = record_fields::integer(item.value(QLatin1String("version")), 0);
            change.oldVersion = QString::number(change.fromVersion);
            change.newVersion = QString::number(change.toVersion);
            changes << change;
        }
    }

    // One reading serves the removals and the entries alike, so both judge a path the same way. No
    // wait follows from here on.
    const Pins pins = Pins::read(folder);
    QStringList linkedRemovals;
    for (const QString &path : planned.removals) {
        // These paths come from the local manifest, which readLocal() does not filter, so they
        // must pass the same check as the service's before anything is deleted.
        if (!writablePath(path) || pins.pinned(path))
            continue;
        if (passesLink(folder, path)) {
            // The file behind a link stays, and its entry is recorded again below, so that the
            // next sync still knows of it and can retry.
            linkedRemovals << path;
            continue;
        }
        const QString file = folder + QLatin1Char('/') + path;
        if (regularFile(file))
            ExpressFiles::remove(file);
    }

    // Pinned paths come first with the entry they had, then the service's items in its order, then
    // the removals held back by links. A pinned path never recorded gets no entry.
    QList<QJsonObject> entries;
    for (const QString &path : local.paths)
        if (pins.pinned(path))
            entries << local.entry(path);
    for (const QJsonObject &item : items) {
        const QString path = pathOf(item);
        if (pins.pinned(path) || !considered(path, tracked))
            continue;
        // A refused path keeps its old entry so that the manifest never claims a version that was
        // not written. Without an old entry it stays out altogether.
        if (kept.contains(path)) {
            if (local.has(path))
                entries << local.entry(path);
            continue;
        }
        entries << serviceEntry(item);
    }
    for (const QString &path : linkedRemovals)
        entries << local.entry(path);

    refuseLinkedDocs(folder);
    // A manifest that says the same stays as it is: a sync that found
    // nothing new writes nothing.
    const QString manifestFile = folder + QLatin1Char('/') + kManifest;
    const QByteArray manifest = manifestBytes(remote.value(QLatin1String("hash")), entries);
    if (!holds(manifestFile, manifest))
        writeReplacing(manifestFile, manifest);
    co_return changes;
}

QCoro::Task<QStringList> DocsChannel::newOwnFiles(QString projectId, QString folder)
{
    if (folder.isEmpty())
        co_return QStringList();
    auto fetch = NolvaApi::docsManifest(projectId);
    const QJsonObject remote = co_await std::move(fetch);
    QStringList known;
    // The whole remote list is used, without the filters of sync(), so a file the service lists
    // under any path is not taken for the user's own.
    for (const QJsonObject &item : objectItems(remote))
        known << pathOf(item);
    co_return ownFiles(folder, known);
}

// Returns sorted paths beginning with "docs/". A docs folder that is missing or is itself a link
// gives an empty list.
QStringList DocsChannel::ownFiles(const QString &folder, const QStringList &known)
{
    QStringList found;
    if (folder.isEmpty())
        return found;
    const QString root = folder + QStringLiteral("/docs");
    const QFileInfo rootInfo(root);
    if (!rootInfo.isDir() || rootInfo.isSymLink())
        return found;
    QSet<QString> knownSet(known.cbegin(), known.cend());
    // Files the local manifest records came from the service, even if it no longer lists them, so
    // they do not count as the user's own.
    for (const QString &path : readLocal(folder).paths)
        knownSet.insert(path);

    // Folders still to visit, relative to docs; the empty text stands for docs itself.
    QStringList stack{QString()};
    while (!stack.isEmpty()) {
        const QString relative = stack.takeLast();
        const QDir dir(relative.isEmpty() ? root : root + QLatin1Char('/') + relative);
        const QFileInfoList entries
            = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
        for (const QFileInfo &entry : entries) {
            if (entry.isSymLink())
                continue;
            const QString name = entry.fileName();
            const QString r
                = QString(relative.isEmpty() ? name : relative + QLatin1Char('/') + name).replace(u'\\', u'/');
            if (entry.isDir()) {
                // Whole subtrees are cut off here. The slash is added because the tracked prefixes
                // end in one: "roadmap" is tested as "docs/roadmap/".
                if (name.startsWith(u'.') || name == QLatin1String("venv") || name == QLatin1String("node_modules")
                    || name == QLatin1String("__pycache__") || isTracked(QStringLiteral("docs/") + r + u'/'))
                    continue;
                stack << r;
                continue;
            }
            if (!entry.isFile())
                continue;
            // Folders with a leading dot were never entered, so this mainly drops hidden files
            // such as the manifest and leftovers of writeReplacing().
            const QStringList segments = r.split(u'/');
            if (std::any_of(segments.cbegin(), segments.cend(),
                            [](const QString &s) { return s.isEmpty() || s.startsWith(u'.'); }))
                continue;
            const QString candidate = QStringLiteral("docs/") + r;
            // The limit of 300 counts the whole path with "docs/" in front. Names with characters
            // that unsafeChar() rejects are passed over silently.
            if (candidate == QLatin1String("docs/README.md") || isTracked(candidate)
                || ExpressPaths::isDocsPath(candidate) || candidate.size() > 300
                || std::any_of(candidate.cbegin(), candidate.cend(), unsafeChar) || knownSet.contains(candidate))
                continue;
            found << candidate;
        }
    }
    // The stack takes the last folder found first, so the order of discovery means little; sorting
    // gives callers a stable list.
    std::sort(found.begin(), found.end());
    return found;
}
