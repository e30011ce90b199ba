#pragma once
// The network managers that live as long as the program. Each one runs a
// thread of its own for its connections; the program's end deletes them
// (which stops and joins that thread) before static objects go, so no
// connection thread outlives what it uses.
class QNetworkAccessManager;

namespace NetworkTeardown {

// A manager kept for the whole run; `release` deletes it. The caller holds
// it through a QPointer, so a later use makes a fresh one.
void keep(QNetworkAccessManager *manager);

// Aborts the running replies of every kept manager (whoever awaits one
// gets its end), then deletes the manager. GUI thread only, once the event
// loop has ended (or the display is lost).
void release();

} // namespace NetworkTeardown
