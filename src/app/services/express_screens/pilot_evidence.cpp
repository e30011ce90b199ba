/*
 * Reads, checks and replaces the pilot protocol in a project folder, and tells whether a build
 * record asks for one. Paths inside the project go through fileIn(), and file contents through
 * readAll(), which limits their size. save() checks the chosen file first, then compares the
 * folder's present protocol with the bytes the caller saw earlier, and only then lets
 * writeThrough() put the new file in place. Failures reach the caller as StateError with a text
 * for the user.
 */
#include "services/express_screens/pilot_evidence.h"

#include "core/state_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PilotEvidence {
namespace {

QString reasonOf(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The file at `relative` inside the folder's real path, after checking that
// no part of the way is a link.
QString fileIn(const QString &folder, const QString &relative)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        throw StateError(QStringLiteral("Откройте папку проекта на машине сборки."));
    // Links in the folder's own path are resolved here, not refused; only the parts below it are
    // tested. The result is empty if the folder vanished after the check above.
    QString path = QFileInfo(folder).canonicalFilePath();
    if (path.isEmpty())
        throw StateError(QStringLiteral("Откройте папку проекта на машине сборки."));
    // For "a/b.json" this tests folder/a and then folder/a/b.json. lstat looks at the link itself,
    // where stat would follow it. A part that does not exist passes, because the protocol and its
    // folders may still have to be created.
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        struct stat st
        {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode))
            throw StateError(QStringLiteral("В пути к протоколу обнаружена символическая ссылка."));
    }
    return path;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw StateError(file.errorString());
    // Refuses a large file before reading it; exactly maxBytes is still accepted.
    if (file.size() > maxBytes)
        throw StateError(QStringLiteral("Файл больше 8 МБ."));
    // One byte beyond the limit tells a file that grew while being read.
    QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes)
        throw StateError(QStringLiteral("Файл больше 8 МБ."));
    // A failed read can return an empty array, which without this test would pass for an empty
    // file.
    if (file.error() != QFileDevice::NoError)
        throw StateError(file.errorString());
    return bytes;
}

// Syncing the folder makes the rename itself last through a crash. Failures are ignored because
// the new file is already in place.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Temporary folders of earlier saves that ended before their clean-up (a
// crash between the write and the rename); they must never reach a commit.
void removeLeftovers(const QString &evidenceFolder)
{
    const QDir dir(evidenceFolder);
    const QFileInfoList entries
        = dir.entryInfoList({QString::fromLatin1(temporaryPrefix) + QLatin1Char('*')},
                            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // The link test comes first because isDir() follows links: a link to a folder has to be
        // removed itself, not have the target's contents deleted.
        if (entry.isSymLink() || !entry.isDir())
            QFile::remove(entry.filePath());
        else
            QDir(entry.filePath()).removeRecursively();
    }
}

// Replaces the target in one step: the bytes are written to a temporary file, synced and renamed
// over it, so a reader finds either the old protocol or the whole new one.
void writeThrough(const QString &target, const QByteArray &bytes)
{
    const QString parent = QFileInfo(target).absolutePath();
    // Made beside the target because rename() does not work across file systems.
    QTemporaryDir temp(parent + QLatin1Char('/') + QString::fromLatin1(temporaryPrefix) + QStringLiteral("XXXXXX"));
    if (!temp.isValid())
        throw StateError(temp.errorString());
    const QByteArray file = QFile::encodeName(temp.filePath(QStringLiteral("pilot.json")));
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        throw StateError(reasonOf(errno));
    int error = 0;
    // write() may take only part of the bytes: if 4 of 10 are taken, the next call starts at
    // offset 4 and asks for 6. An interrupted call is repeated.
    for (qsizetype done = 0; done < bytes.size() && !error;) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR)
            error = errno;
    }
    // Synced before the rename; otherwise a crash could leave the final name on a file whose data
    // never reached the disk.
    if (!error && ::fsync(fd) != 0)
        error = errno;
    // Closed even after an error, and the first error is the one reported.
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && std::rename(file.constData(), QFile::encodeName(target).constData()) != 0)
        error = errno;
    if (error)
        throw StateError(reasonOf(error)); // the temporary folder goes with `temp`
    syncFolder(parent);
}

} // namespace

// True for a blocked build whose fields name both the procedure and the protocol. The two paths
// may stand in different fields, for example one in note and the other in blockers.
bool requested(const QJsonObject &build)
{
    if (build.value(QLatin1String("state")).toString() != QLatin1String("blocked"))
        return false;
    QStringList parts;
    for (const char *key : {"current", "note", "questions", "blockers"}) {
        const QJsonValue value = build.value(QLatin1String(key));
        if (value.isString())
            parts << value.toString();
        else if (value.isArray())
            parts << QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        else if (value.isObject())
            parts << QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        else if (value.isDouble())
            parts << QString::number(value.toDouble());
        else if (value.isBool())
            parts << (value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        else
            parts << QString();
    }
    // The line break keeps the end of one field and the start of the next from forming a path
    // together.
    const QString text = parts.join(QLatin1Char('\n'));
    return text.contains(QLatin1String(procedurePath)) && text.contains(QLatin1String(protocolPath));
}

QString instructions(const QString &folder)
{
    return QString::fromUtf8(readAll(fileIn(folder, QString::fromLatin1(procedurePath))));
}

// Nullopt means there is no file, which save() treats as different from an empty one.
std::optional<QByteArray> existing(const QString &folder)
{
    const QString path = fileIn(folder, QString::fromLatin1(protocolPath));
    if (!QFileInfo::exists(path))
        return std::nullopt;
    return readAll(path);
}

void save(const QString &folder, const QString &chosenPath, const std::optional<QByteArray> &previous)
{
    const QByteArray bytes = readAll(chosenPath);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy object, and the conversion to QString is what runs it; without it
    // hasError() would have nothing to report.
    const QString decoded = utf8.decode(bytes);
    if (utf8.hasError())
        throw StateError(QStringLiteral("Файл не в кодировке UTF-8."));
    Q_UNUSED(decoded);
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // A bare number or string is valid JSON Qt does not take as a document.
        const QJsonDocument wrapped = QJsonDocument::fromJson("[" + bytes + "]");
        // The text 42 becomes [42], one element, so it is JSON but not a filled protocol. The text
        // 1,2 becomes two elements and an empty file none, and both are reported as not being
        // JSON.
        if (wrapped.isArray() && wrapped.array().size() == 1)
            throw StateError(QStringLiteral("Выберите заполненный JSON-протокол по процедуре проекта."));
        throw StateError(QStringLiteral("Файл не является JSON: %1.").arg(parseError.errorString()));
    }
    const bool filled = (doc.isObject() && !doc.object().isEmpty()) || (doc.isArray() && !doc.array().isEmpty());
    if (!filled)
        throw StateError(QStringLiteral("Выберите заполненный JSON-протокол по процедуре проекта."));

    // The same bytes count as success before the comparison with previous, which lets a delivery
    // that failed after saving be repeated.
    const std::optional<QByteArray> now = existing(folder);
    if (now && *now == bytes)
        return;
    // Also catches a protocol that appeared where there was none and one that has been deleted
    // since.
    if (now != previous)
        throw StateError(QStringLiteral("Протокол в папке проекта изменился. Откройте действие ещё раз."));

    const QString target = fileIn(folder, QString::fromLatin1(protocolPath));
    const QString parent = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(parent))
        throw StateError(QStringLiteral("Не удалось создать папку %1.").arg(parent));
    // mkpath may have made the folders just now: check the way once more.
    fileIn(folder, QString::fromLatin1(protocolPath));
    // Must run before writeThrough(), whose own temporary folder has the same prefix and would be
    // removed as well.
    removeLeftovers(parent);
    writeThrough(target, bytes);
}

} // namespace PilotEvidence
