#pragma once
// Local pages whose address must not be handed to another program as it
// is: a loopback viewer's page carries its token, and whatever opens the
// browser shows its command line to every user of the computer. Each such
// page registers how to make a one-time address that leads to it; what
// the program hands to the desktop goes through forOpening(). GUI thread.
#include <QString>

#include <functional>

namespace PageEntries {

// `page` gives the page's address ("" while there is none); addresses
// under it are the page's. `entry` makes a new one-time address for it.
int add(std::function<QString()> page, std::function<QString()> entry);
void remove(int id);

// A fresh one-time address when `address` lies under a registered page,
// else the address itself.
QString forOpening(const QString &address);

} // namespace PageEntries
