#pragma once
// File steps of the express build: whole reads, atomic writes through
// "<file>.tmp" and a rename, digests and the walk that refuses symbolic
// links on a path. Failures are ExpressFileError (the file and the
// system's reason) or ExpressFormatError (a file that is no JSON object).
#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace ExpressFiles {

// The whole file; throws ExpressFileError.
QByteArray readBytes(const QString &file);
// The file's text, empty when it is missing or unreadable.
QString readTextOrEmpty(const QString &file);
// The file decoded as a JSON object; throws ExpressFileError or ExpressFormatError.
QJsonObject readObject(const QString &file);
// The file as a JSON object; none when it is missing, unreadable or not an object.
std::optional<QJsonObject> readObjectOrNone(const QString &file);

// Writes bytes to "<file>.tmp" (parents created, flushed to disk) and
// renames it over the file. The temporary file is made anew, never through
// a link. Throws ExpressFileError; the file stays as it was then.
void writeAtomic(const QString &file, const QByteArray &bytes);
// Writes the file in place (parents created, flushed to disk).
void writeInPlace(const QString &file, const QByteArray &bytes);
// Writes the file in place without waiting for the disk; a later
// syncFileSystem makes a batch of such writes durable at once.
void writeUnsynced(const QString &file, const QByteArray &bytes);
// Flushes the file system that holds the folder to disk.
void syncFileSystem(const QString &folder);
void remove(const QString &file);

// Lower-case hexadecimal SHA-256.
QString sha256(const QByteArray &bytes);
// Of a file's bytes; throws ExpressFileError.
QString fileSha256(const QString &file);

// Refuses a path below a project folder's own ".nolva" or ".claude" (the
// last such segment of the path) when a symbolic link on the way, the path
// itself included, leads out of that project folder. Throws ExpressFileError.
// Every write here checks its file so before it makes a folder.
void refuseLinkOut(const QString &path);

// The first path from `folder` down to folder/relative (each segment in
// turn) that is a symbolic link; none when there is none.
std::optional<QString> linkOnPath(const QString &folder, const QString &relative);

// A message naming a path.
QString withPath(const QString &message, const QString &path);

} // namespace ExpressFiles
