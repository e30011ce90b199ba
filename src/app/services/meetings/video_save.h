#pragma once
// Saving a server video into a file the user chose: the body is streamed in
// chunks into "<path>.part" (never held whole), its length compared with
// the announced one, and only a complete body replaces the file at the
// path. A failed save leaves whatever was at the path untouched. The
// request carries the given headers only, never the service token.
//
// GUI thread only.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <stdexcept>
#include <utility>

class VideoSaveError : public std::runtime_error
{
public:
    explicit VideoSaveError(const QString &message) : std::runtime_error(message.toStdString()), _message(message) {}
    QString message() const { return _message; }

private:
    QString _message;
};

namespace VideoSave {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// The server address followed directly by the record's "url"; empty when
// the url is not a path on that server (it must begin with one "/", so that
// nothing in it can name another host).
QString videoAddress(const QString &serverUrl, const QString &url);
// The address with "download=1" after "&" when it has a query, else "?".
QString downloadAddress(const QString &videoAddress);
// The title with runs of \ / : * ? " < > | made one blank, trimmed,
// "Встреча" when empty, and ".mp4".
QString suggestedName(const QString &title);
// The path, with ".mp4" appended unless it already ends so (any case).
QString withMp4(const QString &path);

// Streams a GET of `address` into `path` (see above). `progress` gets the
// bytes received and the announced total (0 when unknown) after every
// chunk. Throws VideoSaveError with the finished text.
QCoro::Task<void> save(QString address, QString path, Headers headers,
                       std::function<void(qint64 received, qint64 total)> progress);

} // namespace VideoSave
