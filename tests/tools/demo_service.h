#pragma once
// The demo account and projects of `nolva-stand-in`: every call the built
// screens make is answered in the service's shapes ({"items": [...]} lists,
// objects for records), with data that fills each screen. A GET the demo has
// no answer for gets 404 and is written to standard error as
// "demo: no answer for GET <path>", so a walk through the screens can tell.
class StandInService;

namespace DemoService {

inline constexpr const char *unansweredMark = "demo: no answer for ";

// Scripts `service` with the demo; `moreProjects` classic projects beyond
// the two ("p3" on) for figures over many open tabs.
void install(StandInService &service, int moreProjects = 0);

} // namespace DemoService
