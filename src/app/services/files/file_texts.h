#pragma once
// Reading a file for the preview off the event loop: at most 2 MiB of it,
// checked as UTF-8, and the kinds of files the preview shows itself.
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>

#include <optional>

struct FileText
{
    QString text;     // the content, or "Файл не прочитался: …"
    bool cut = false; // only the first 2 MiB are shown
    bool failed = false;
};

namespace FileTexts {
constexpr qint64 kLimit = 2 * 1024 * 1024;
FileText read(const QString &path);
QFuture<FileText> readLater(const QString &path);

enum class Kind { image, markdown, audio, text, other };
Kind kindOf(const QString &path);
bool hasExt(const QString &path, std::initializer_list<const char *> extensions);
// The recording's name in the audio folder: the service path's segments
// joined with "-", then ".wav".
QString audioName(const QString &servicePath);
// "nolva-helper-audio" under the temporary folder, 0700, when it is a real
// directory of this user (made when missing); "" otherwise.
QString audioDir();
// The recording behind a service path, fetched once into the audio folder
// (a private folder of this run when that one is not safe); none when it
// did not come.
QCoro::Task<std::optional<QString>> fetchAudio(QString servicePath);

// The text of the failure being handled; only inside a catch block.
QString caught();
} // namespace FileTexts
