/*
 * Builds the address and file name for a server video and streams it to disk. save() reads the
 * reply in pieces through the drain lambda, which runs on readyRead and once more after the reply
 * has finished. The lambdas and the coroutine share one Transfer, so a failure noted inside a
 * signal handler reaches the checks at the end. Those checks run after the file is closed and
 * before the rename, which puts the body at the chosen path only when no failure was noted.
 */
#include "services/meetings/video_save.h"

#include "services/api/network_teardown.h"
#include "services/meetings/meeting_wake.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>

#include <cstdio>
#include <memory>

namespace {

// Bounds both the reply's read buffer and a single read, so a slow disk holds the download back
// instead of filling memory.
constexpr qint64 kChunk = 1 << 20;

// The QPointer turns null when the manager is deleted elsewhere, and the next call then makes a
// fresh one. The redirect policy refuses a step from https down to http.
QNetworkAccessManager *network()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager;
        manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        NetworkTeardown::keep(manager);
    }
    return manager;
}

// A non-empty failure stops drain from writing anything more and later becomes the exception's
// text. A total of 0 means the length is unknown, and the completeness check is then skipped.
struct Transfer
{
    int status = 0;
    bool statusRead = false;
    qint64 total = 0;
    qint64 received = 0;
    QString failure;
};

// Called from several signals but acts once. Until the status attribute exists statusRead stays
// false, which save() reports as no answer. Any status but 200 is a failure, 204 and 206 included.
void readStatus(QNetworkReply *reply, Transfer &t)
{
    if (t.statusRead)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    t.statusRead = true;
    t.status = status.toInt();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    t.total = length.isValid() ? std::max<qint64>(0, length.toLongLong()) : 0;
    if (t.status != 200)
        t.failure = QStringLiteral("Exception: сервер ответил %1 — обновите встречу и повторите").arg(t.status);
}

} // namespace

QString VideoSave::videoAddress(const QString &serverUrl, const QString &url)
{
    // The joined address is also parsed again below and must keep the server's scheme, host and
    // port. "/v/1.mp4" passes, "v/1.mp4" gives an empty string.
    if (!url.startsWith(QLatin1Char('/')) || url.startsWith(QLatin1String("//")) || url.contains(QLatin1Char('\\')))
        return {};
    const QString address = serverUrl + url;
    const QUrl server(serverUrl);
    const QUrl joined(address);
    if (!joined.isValid() || joined.host() != server.host() || joined.port() != server.port()
        || joined.scheme() != server.scheme())
        return {};
    return address;
}

QString VideoSave::downloadAddress(const QString &videoAddress)
{
    return videoAddress + (videoAddress.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?"))
        + QStringLiteral("download=1");
}

QString VideoSave::suggestedName(const QString &title)
{
    static const QRegularExpression unsafe(QStringLiteral("[\\\\/:*?\"<>|]+"));
    QString name = QString(title).replace(unsafe, QStringLiteral(" ")).trimmed();
    if (name.isEmpty())
        name = QStringLiteral("Встреча");
    return name + QStringLiteral(".mp4");
}

QString VideoSave::withMp4(const QString &path)
{
    return path.toLower().endsWith(QLatin1String(".mp4")) ? path : path + QStringLiteral(".mp4");
}

QCoro::Task<void> VideoSave::save(QString address, QString path, Headers headers,
                                  std::function<void(qint64 received, qint64 total)> progress)
{
    const QString part = path + QStringLiteral(".part");
    // A leftover of an earlier save goes; a link there is removed, not followed.
    if (QFileInfo(part).exists() || QFileInfo(part).isSymLink())
        QFile::remove(part);
    // NewOnly fails if the file exists, which is why the leftover is removed first; isSymLink() is
    // asked as well because exists() is false for a link whose target is gone.
    auto file = std::make_shared<QFile>(part);
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw VideoSaveError(QStringLiteral("не удалось создать файл: %1").arg(file->errorString()));

    QNetworkRequest request{QUrl(address)};
    for (const auto &[name, value] : std::as_const(headers))
        request.setRawHeader(name, value);
    request.setTransferTimeout(60000); // without a byte for a minute
    QNetworkReply *reply = network()->get(request);
    reply->setReadBufferSize(kChunk);
    auto transfer = std::make_shared<Transfer>();

    // The failure is stored before abort(), since abort() can send finished at once and the
    // waiting code reads it afterwards.
    const auto drain = [reply, file, transfer, progress] {
        readStatus(reply, *transfer);
        if (!transfer->failure.isEmpty()) {
            reply->abort();
            return;
        }
        while (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(kChunk);
            if (chunk.isEmpty())
                break;
            if (file->write(chunk) != chunk.size()) {
                transfer->failure = QStringLiteral("не удалось записать файл: %1").arg(file->errorString());
                reply->abort();
                return;
            }
            transfer->received += chunk.size();
            if (progress)
                progress(transfer->received, transfer->total);
        }
    };
    MeetingWake wake;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, transfer] {
        readStatus(reply, *transfer);
        if (!transfer->failure.isEmpty())
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);
    QObject::connect(reply, &QNetworkReply::finished, &wake, &MeetingWake::fire);
    // A reply that has already finished will not send the signal again, so it is not waited for.
    if (!reply->isFinished()) {
        auto waiting = qCoro(&wake, &MeetingWake::woke);
        co_await std::move(waiting);
    }
    // Bytes can still sit in the reply's buffer when it finishes; without this call the end of the
    // video would be lost.
    if (transfer->failure.isEmpty())
        drain();
    const QNetworkReply::NetworkError error = reply->error();
    reply->deleteLater();
    file->flush();
    file->close();

    // The first cause wins: abort() leaves an error on the reply too, which would otherwise hide a
    // bad status or a failed write behind a lost connection. With 1000 bytes announced and 900
    // received, the length check fails even if the reply shows no error.
    QString failure = transfer->failure;
    if (failure.isEmpty() && !transfer->statusRead)
        failure = QStringLiteral("сервер не ответил");
    else if (failure.isEmpty() && error != QNetworkReply::NoError)
        failure = QStringLiteral("связь с сервером прервалась");
    else if (failure.isEmpty() && transfer->total > 0 && transfer->received != transfer->total)
        failure = QStringLiteral("видео пришло не целиком: %1 из %2 байт")
                      .arg(QString::number(transfer->received), QString::number(transfer->total));
    if (failure.isEmpty() && file->error() != QFileDevice::NoError)
        failure = QStringLiteral("не удалось записать файл: %1").arg(file->errorString());
    // std::rename replaces an existing file on POSIX systems, while QFile::rename refuses to. The
    // part file lies beside the target, so the move stays in one directory.
    if (failure.isEmpty() && std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0)
        failure = QStringLiteral("не удалось записать файл %1").arg(path);
    if (!failure.isEmpty()) {
        QFile::remove(part);
        throw VideoSaveError(failure);
    }
}
