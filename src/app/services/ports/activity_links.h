#pragma once
// Links the places of the lower layers that ask about a project's work to
// the ports that know: the project activity's probes (prototype, design and
// promo builds, conferences, interview recordings), the folder move's busy
// check, the quit question's work lines and stop steps, and the project
// channel that carries the meeting's signalling and the prototype viewer's
// pointer. With a port absent each place answers as before (nothing runs,
// nothing is sent). GUI thread only.
class ActivityLinks
{
public:
    // Idempotent: a second call replaces the links of the first.
    static void install();
};
