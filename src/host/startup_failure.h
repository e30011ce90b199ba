#pragma once
// The plain message window shown when the program cannot start (the
// settings store or telemetry would not open), instead of showing nothing.
#include <QString>

class StartupFailure
{
public:
    // Shows the error and waits until the user closes the window. With
    // NOLVA_FAILURE_BOX_AUTOCLOSE=1 in the environment the window closes by
    // itself once shown (for unattended runs). Returns the exit code.
    static int show(const QString &error);
};
