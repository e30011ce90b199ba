#pragma once
// Marks of the start-up path, printed to standard error when
// NOLVA_STARTUP_TRACE holds the CLOCK_MONOTONIC time of the exec in
// nanoseconds (a launcher sets it): each mark gives the milliseconds since
// then. Without the variable a mark costs one check of a flag.
namespace StartupTrace {
void mark(const char *what);
} // namespace StartupTrace
