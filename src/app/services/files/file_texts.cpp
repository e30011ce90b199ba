/*
 * Loads file text for the preview, sorts paths into preview kinds by extension, and keeps
 * downloaded recordings in a temporary folder. Reading is synchronous, with a wrapper that moves
 * it to a worker thread; failures come back inside the result rather than as exceptions. Fetching
 * a recording first settles the directory, then reuses a file already there, and only then
 * downloads.
 */
#include "services/files/file_texts.h"

#include "services/api/error_text.h"
#include "services/api/nolva_api.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace FileTexts {

FileText read(const QString &path)
{
    FileText out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.failed = true;
        out.text = QStringLiteral("Файл не прочитался: ") + file.errorString();
        return out;
    }
    // The one byte over the limit shows that the file is longer without asking for its size.
    QByteArray bytes = file.read(kLimit + 1);
    if (bytes.size() > kLimit) {
        out.cut = true;
        bytes.truncate(kLimit);
        // Drop a sequence the cut split: up to three continuation bytes and their lead.
        int back = 0;
        while (back < 4 && back < bytes.size() && (uchar(bytes.at(bytes.size() - 1 - back)) & 0xC0) == 0x80)
            ++back;
        // For a cut after E2 82, the first two bytes of "€", back is 1 and the lead needs 3 bytes,
        // so both are dropped. With E2 82 AC complete, back is 2 and 3 > 3 fails, so the character
        // stays. Without this step a long valid file could fail the UTF-8 check below.
        if (back < bytes.size()) {
            const uchar lead = uchar(bytes.at(bytes.size() - 1 - back));
            const int need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (need > back + 1)
                bytes.truncate(bytes.size() - 1 - back);
        }
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        out.failed = true;
        out.cut = false;
        out.text = QStringLiteral("Файл не прочитался: в нём не текст UTF-8");
        return out;
    }
    out.text = text;
    return out;
}

QFuture<FileText> readLater(const QString &path)
{
    // The path is captured by value because the worker may run after the caller's string is gone.
    return QtConcurrent::run([path] { return read(path); });
}

// Only the path is lowercased, so the extensions passed in must be lowercase and carry their dot.
bool hasExt(const QString &path, std::initializer_list<const char *> extensions)
{
    const QString lower = path.toLower();
    for (const char *e : extensions)
        if (lower.endsWith(QLatin1String(e)))
            return true;
    return false;
}

Kind kindOf(const QString &path)
{
    if (hasExt(path, {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp"}))
        return Kind::image;
    if (hasExt(path, {".md", ".markdown"}))
        return Kind::markdown;
    if (hasExt(path, {".wav", ".mp3", ".m4a", ".ogg", ".opus", ".aac", ".flac"}))
        return Kind::audio;
    if (hasExt(path, {".txt", ".log", ".csv", ".json", ".yaml", ".yml"}))
        return Kind::text;
    return Kind::other;
}

QString audioName(const QString &servicePath)
{
    // Empty segments are skipped: "/a//b/" becomes "a-b.wav".
    return servicePath.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('-')) + QStringLiteral(".wav");
}

QString audioDir()
{
    const QString dir = QDir(QDir::tempPath()).filePath(QStringLiteral("nolva-helper-audio"));
    const QByteArray native = QFile::encodeName(dir);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    // O_NOFOLLOW refuses a symbolic link in the folder's place, and the owner check and chmod go
    // through this descriptor, so both concern the directory actually opened.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st
    {};
    const bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ours && (st.st_mode & 0777) != 0700)
        ::fchmod(fd, 0700);
    ::close(fd);
    return ours ? dir : QString();
}

QCoro::Task<std::optional<QString>> fetchAudio(QString servicePath)
{
    // A shared folder that is not this user's own real directory is never
    // written into: the recording then goes to a private folder of this run.
    static std::unique_ptr<QTemporaryDir> privateDir;
    QString dir = audioDir();
    if (dir.isEmpty()) {
        if (!privateDir)
            privateDir = std::make_unique<QTemporaryDir>();
        if (!privateDir->isValid())
            co_return std::nullopt;
        dir = privateDir->path();
    }
    const QString file = QDir(dir).filePath(audioName(servicePath));
    // An existing file is taken as the finished recording, with no comparison against the service.
    if (QFileInfo(file).isFile())
        co_return file;
    try {
        auto t = NolvaApi::downloadPath(servicePath, file);
        co_await std::move(t);
    } catch (...) {
        co_return std::nullopt;
    }
    co_return QFileInfo(file).isFile() ? std::optional<QString>(file) : std::nullopt;
}

QString caught()
{
    return errorText(std::current_exception());
}

} // namespace FileTexts
