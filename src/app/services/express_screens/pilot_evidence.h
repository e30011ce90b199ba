#pragma once
// The pilot protocol of an express version: whether the build asks for it,
// the procedure kept in the project ("docs/express/pilot.md") and the
// protocol the user attaches ("docs/express/evidence/pilot.json").
//
// Paths inside the project are walked part by part without following
// links, so a link planted in the project never redirects a read or a
// write outside it. The protocol is written through a temporary folder
// beside it, flushed, renamed into place and the folder flushed: a crash
// leaves either the old or the new protocol. Failures throw StateError
// with the finished message (file system and decoder texts as they come).
#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace PilotEvidence {

inline constexpr qint64 maxBytes = 8 * 1024 * 1024;
inline const char *const procedurePath = "docs/express/pilot.md";
inline const char *const protocolPath = "docs/express/evidence/pilot.json";
// Name prefix of the temporary folders a save creates beside the protocol.
inline const char *const temporaryPrefix = ".pilot-";

// The build (the version's "build" map) is blocked on the protocol.
bool requested(const QJsonObject &build);
// The procedure's text.
QString instructions(const QString &folder);
// The protocol in the project, none when there is none yet.
std::optional<QByteArray> existing(const QString &folder);
// Puts the chosen file into the project as its protocol. `previous` is the
// protocol as read when the user opened the action; a protocol changed
// since then is not overwritten.
void save(const QString &folder, const QString &chosenPath, const std::optional<QByteArray> &previous);

} // namespace PilotEvidence
