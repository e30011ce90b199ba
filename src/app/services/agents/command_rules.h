#pragma once
// The commands the built-in agent may never run: sudo, a forced push, a push
// to a protected branch, a hard reset and removing the root or home folder.
//
// The rules are matched against the command line as written and against
// each simple command in it with shell quoting undone, after the wrappers
// that only start another command are peeled off: leading variable
// assignments, env, sudo, nohup, xargs, nice, timeout, exec, command, time,
// setsid, eval, "sh -c" and its relatives (recursively, also inside the
// quoted string), command substitutions, and git's global options. Forced
// pushes by refspec ("+branch"), pushes by refspec ("HEAD:main") and the
// spellings of rm's options and of the root or home folder ("/*", "~/",
// "$HOME") are brought to one form first.
#include <QString>
#include <QStringList>

namespace CommandRules {

// Whether the command is always refused.
bool denied(const QString &command);

// The forms the rules are matched against (tests, diagnostics): the command
// with white space folded, then one line per simple command, wrapper and
// canonical spelling, each starting with its program.
QStringList forms(const QString &command);

} // namespace CommandRules
