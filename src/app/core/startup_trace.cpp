#include "core/startup_trace.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace StartupTrace {

void mark(const char *what)
{
    static const long long origin = [] {
        const char *value = std::getenv("NOLVA_STARTUP_TRACE");
        return value ? std::atoll(value) : 0LL;
    }();
    if (origin <= 0)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ns = now.tv_sec * 1000000000LL + now.tv_nsec;
    // The clock's own reading too, to find the mark in a profile.
    std::fprintf(stderr, "startup %7.1f ms  %s  (%.6f s)\n", double(ns - origin) / 1e6, what, double(ns) / 1e9);
}

} // namespace StartupTrace

namespace {
// Before the library's other static constructors.
__attribute__((constructor(101))) void libraryLoaded()
{
    StartupTrace::mark("library loaded");
}
} // namespace
