#pragma once
// Qt's X11 platform ends the program with exit(1) as soon as its connection
// to the display breaks (the X server died), right after its warning "The
// X11 connection broke". That exit would run the static destructors while
// the network threads still work. Once installed, the warning calls `onLost`
// first, and the program then ends at once with code 1, running no static
// destructor.
#include <functional>

namespace LostDisplay {

void install(std::function<void()> onLost);

// Whether a message is Qt's warning of a broken display connection.
bool isLostDisplayWarning(const char *message);

} // namespace LostDisplay
