#pragma once
// Parts of the program kept in libraries of their own, loaded on first use:
// the media and archive code and the large libraries they bring (GStreamer,
// Qt Multimedia, protobuf, libarchive) stay off the start-up path.
//
// A module is "libnolva_<name>.so" beside the app library, or for the
// program (linked from the same objects) in its lib folder or where the
// build puts it, loaded by that absolute path only. Modules leave the app's
// symbols undefined: they bind to the one copy already loaded. A module's
// static initialisers register its implementations with the areas it
// serves: an area's factory asks for its module, then uses what got
// registered. A program linked with the module directly (the tests) has it
// registered before main.
//
// Nothing is loaded unchecked: a library must be a regular file (not a
// link) owned by the user or root, that nobody else may change, in folders
// nobody else may change, and its SHA-256 must be the one the program
// expects. A module's digest is listed in "nolva-modules.sha256" beside it,
// which the build writes whenever it links a module (an installed bundle
// ships it sealed with the rest of its files).
#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

namespace LoadedModule {

// The list of the modules' digests, beside them.
inline constexpr const char *sumsFile = "nolva-modules.sha256";

// Loads the module once; later calls answer from the first. False with a
// reason for the user when it is missing, fails a check or does not load.
bool load(const char *name, QString *why = nullptr);

// The path the module is loaded from.
QString path(const char *name);
// The folder the modules are loaded from.
QString folder();
// Whether that folder is where this build puts its modules (a development
// build) rather than an installed program's lib folder.
bool inBuildTree();
// The folder scripts/install-livekit fills in this build.
QString buildLiveKitDir();

// dlopen of `file` after the checks above, with `sha256` (lower-case hex)
// as the expected digest; null with a Russian reason in *why. The checked
// file is the one loaded: nobody but the user or root can replace it on
// its path in between.
void *openChecked(const QString &file, const QByteArray &sha256, int flags, QString *why);

struct Account
{
    uid_t uid = 0;
    gid_t gid = 0; // the primary group
};
// Whether the group `gid` of the user `name` (`uid`) is theirs alone: no
// other user is listed in it (`listed`) or has it as primary group
// (`accounts`, every user the system knows).
bool groupOnlyOurs(gid_t gid, const QByteArray &name, uid_t uid, const QList<QByteArray> &listed,
                   const QList<Account> &accounts);

} // namespace LoadedModule
