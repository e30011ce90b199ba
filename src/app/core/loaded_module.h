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
#include <QString>

namespace LoadedModule {

// Loads the module once; later calls answer from the first. False with a
// reason for the user when it is missing or does not load.
bool load(const char *name, QString *why = nullptr);

// The path the module is loaded from.
QString path(const char *name);

} // namespace LoadedModule
