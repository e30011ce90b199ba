#pragma once
// The timings of the project wizard's screens, in one place; all of them
// run on Clock, so tests move a ManualClock instead of waiting.
#include <chrono>

namespace WizardTimings {
using namespace std::chrono_literals;

// A reload asked for by events or the busy list starts this long after the
// last cause.
inline constexpr auto debounce = 300ms;
// Watchers of a running preparation and of a conclusion being written.
inline constexpr auto watch = 4s;
// A remembered wizard is shown again without a request while younger.
inline constexpr auto snapshotAge = 120s;
// An estimate build is followed this often, at most this many times.
inline constexpr auto estimatePoll = 3s;
inline constexpr int estimatePolls = 60;
// The journal's search reloads this long after the last letter.
inline constexpr auto searchDebounce = 400ms;

} // namespace WizardTimings
