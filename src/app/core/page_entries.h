#pragma once
// Local pages whose address must not be handed to another program as it
// is: a loopback viewer's page carries its token, and whatever opens the
// browser shows its command line to every user of the computer. Each such
// page registers how to make a one-time address that leads to it; what
// the program hands to the desktop goes through forOpening(). GUI thread.
// The desktop gets the address of a 0600 file in the runtime folder's
// "nolva-open/" (0700) that redirects to the fresh entry, never the entry
// itself; the file goes soon after and at quit.
#include <QString>

#include <chrono>
#include <functional>

namespace PageEntries {

// `page` gives the page's address ("" while there is none); addresses
// under it are the page's. `entry` makes a new one-time address for it.
int add(std::function<QString()> page, std::function<QString()> entry);
void remove(int id);

// A fresh one-time address when `address` lies under a registered page,
// else the address itself.
QString forOpening(const QString &address);

// Whether `address` is a one-time entry of a registered page (its server's
// "/enter/…").
bool isEntry(const QString &address);

// Even a one-time address on a command line can be taken by another user
// before the browser comes: a local file only this user can read, which
// sends the browser on to `address`. Its path, or "" when none could be
// written; the file goes after `keep` and at exit.
QString redirectFile(const QString &address, std::chrono::seconds keep = std::chrono::seconds(120));

} // namespace PageEntries
