/*
 * Reads and hashes files through Qt, and writes, deletes and flushes them through POSIX calls,
 * turning most failures into exceptions that carry a Russian message and the path. The three
 * writers share one route: makeParent checks for links and creates the folder, an open helper
 * yields a descriptor, and writeAll fills and closes it. They differ in the open helper they use
 * and in whether they flush. Nothing is kept between calls, but the POSIX steps take their reason
 * from errno, which has to be read before another call changes it.
 */
#include "services/express_common/express_files.h"

#include "services/express_common/express_build_errors.h"

#include "core/folder_links.h"
#include "core/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ExpressFiles {

namespace {

[[noreturn]] void fail(const QString &what, const QString &file, const QString &reason)
{
    throw ExpressFileError(withPath(what, file) + (reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason)));
}

QString systemError()
{
    // Callers that still have to close or unlink something take this text first, since those calls
    // may overwrite errno.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Where the program's own folders of a project folder begin in a path: the
// last "/.nolva" or "/.claude" segment; -1 when the path has none.
qsizetype ownFolderAt(const QString &path)
{
    // The later of the two folders wins: "/home/u/.nolva/p/.claude/x" gives 16, the slash before
    // ".claude", so the project folder is "/home/u/.nolva/p".
    qsizetype at = -1;
    for (const QLatin1String own : {QLatin1String("/.nolva"), QLatin1String("/.claude")}) {
        // Stopping at 0 also keeps i - 1 from becoming -1, which lastIndexOf takes as "start from
        // the last character" and which would repeat the search forever.
        for (qsizetype i = path.lastIndexOf(own); i > 0; i = path.lastIndexOf(own, i - 1)) {
            const qsizetype end = i + own.size();
            // Only a whole segment counts: "/.nolva-old" is passed over and the search goes on to
            // the left.
            if (end == path.size() || path.at(end) == u'/') {
                at = std::max(at, i);
                break;
            }
        }
    }
    return at;
}

void makeParent(const QString &file)
{
    // The check comes before mkpath, which would follow a link and create folders on its far side.
    refuseLinkOut(file);
    const QString parent = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(parent))
        fail(QStringLiteral("Не удалось создать папку"), parent, {});
}

// Takes over the descriptor and closes it on success and on failure alike, so callers must not
// close it. Empty bytes skip the loop and leave an empty file.
void writeAll(int fd, const QByteArray &bytes, const QString &file, bool sync = true)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // One write may take only part of the bytes, so the loop goes on from what is done; a call
        // interrupted by a signal is simply repeated.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const QString reason = systemError();
            ::close(fd);
            fail(QStringLiteral("Не удалось записать файл"), file, reason);
        }
        done += n;
    }
    if (sync && ::fsync(fd) != 0) {
        const QString reason = systemError();
        ::close(fd);
        fail(QStringLiteral("Не удалось записать файл"), file, reason);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0)
        fail(QStringLiteral("Не удалось записать файл"), file, systemError());
}

int openForWriting(const QString &file)
{
    // O_TRUNC drops the old content at once, so a write that fails later leaves a partial file.
    // The mode matters only when the file is created.
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(QStringLiteral("Не удалось записать файл"), file, systemError());
    return fd;
}

// A fresh temporary file: whatever had the name (a file left by an
// interrupted write, a link) goes first, and the file is created anew
// without following a link put there meanwhile.
int openTemporary(const QString &file)
{
    const QByteArray name = QFile::encodeName(file);
    // unlink removes a link itself, not its target. A missing name is the usual case and no
    // failure.
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        fail(QStringLiteral("Не удалось записать файл"), file, systemError());
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(QStringLiteral("Не удалось записать файл"), file, systemError());
    return fd;
}

} // namespace

QString withPath(const QString &message, const QString &path)
{
    // A message that is a full sentence gets " Путь: /a/b" after its full stop; others get ":
    // /a/b".
    if (message.endsWith(u'.'))
        return message + QStringLiteral(" Путь: ") + path;
    return message + QStringLiteral(": ") + path;
}

QByteArray readBytes(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Не удалось прочитать файл"), file, f.errorString());
    const QByteArray bytes = f.readAll();
    // readAll returns whatever it got before a failure, so only this check tells a cut-off read
    // from a whole file.
    if (f.error() != QFileDevice::NoError)
        fail(QStringLiteral("Не удалось прочитать файл"), file, f.errorString());
    return bytes;
}

QString readTextOrEmpty(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

QJsonObject readObject(const QString &file)
{
    const QByteArray bytes = readBytes(file);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // An empty file fails to parse, while "[]" parses but is no object; both end here.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw ExpressFormatError(withPath(QStringLiteral("Файл повреждён: в нём нет объекта JSON"), file));
    return doc.object();
}

std::optional<QJsonObject> readObjectOrNone(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A failed parse gives a null document, which is no object either, so the parse error needs no
    // separate look.
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

void writeAtomic(const QString &file, const QByteArray &bytes)
{
    makeParent(file);
    // The temporary file sits beside the target, so the rename stays in one folder and readers
    // find either the old file or the new one.
    const QString temporary = file + QStringLiteral(".tmp");
    // The bytes are flushed before the rename; otherwise a crash could leave the new name with
    // incomplete content.
    writeAll(openTemporary(temporary), bytes, temporary);
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(file).constData()) != 0) {
        const QString reason = systemError();
        ::unlink(QFile::encodeName(temporary).constData());
        fail(QStringLiteral("Не удалось записать файл"), file, reason);
    }
}

void writeInPlace(const QString &file, const QByteArray &bytes)
{
    makeParent(file);
    writeAll(openForWriting(file), bytes, file);
}

void writeUnsynced(const QString &file, const QByteArray &bytes)
{
    makeParent(file);
    writeAll(openForWriting(file), bytes, file, false);
}

void syncFileSystem(const QString &folder)
{
    // syncfs accepts a descriptor of anything on the file system, so the folder is opened just to
    // name it.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail(QStringLiteral("Не удалось записать файл"), folder, systemError());
    if (::syncfs(fd) != 0) {
        const QString reason = systemError();
        ::close(fd);
        fail(QStringLiteral("Не удалось записать файл"), folder, reason);
    }
    ::close(fd);
}

void remove(const QString &file)
{
    // Deleting a file that is already gone counts as done.
    if (::unlink(QFile::encodeName(file).constData()) != 0 && errno != ENOENT)
        fail(QStringLiteral("Не удалось удалить файл"), file, systemError());
}

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(Sha256::hash(bytes).toHex());
}

QString fileSha256(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Не удалось прочитать файл"), file, f.errorString());
    Sha256 hash;
    if (!hash.addData(&f))
        fail(QStringLiteral("Не удалось прочитать файл"), file, f.errorString());
    return QString::fromLatin1(hash.result().toHex());
}

void refuseLinkOut(const QString &path)
{
    const qsizetype at = ownFolderAt(path);
    if (at <= 0)
        return;
    // For "/p/.nolva/express/a.json" the split gives the root "/p" and the relative path
    // ".nolva/express/a.json". Paths without an own folder have returned above unchecked.
    if (const auto out = FolderLinks::linkOut(path.left(at), path.mid(at + 1)))
        throw ExpressFileError(QStringLiteral("Запись в папку проекта ведёт по ссылке за её пределы: ") + *out);
}

std::optional<QString> linkOnPath(const QString &folder, const QString &relative)
{
    // The folder itself is not tested: "/p" with "a//b" looks at "/p/a" and then "/p/a/b".
    QString path = folder;
    for (const QString &segment : relative.split(u'/', Qt::SkipEmptyParts)) {
        path += u'/' + segment;
        const QFileInfo info(path);
        // Tested before exists, which follows links and would report a dangling link as missing.
        // Below a missing segment there can be no link, so the walk ends there.
        if (info.isSymLink())
            return path;
        if (!info.exists())
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace ExpressFiles
