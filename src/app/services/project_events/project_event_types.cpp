/*
 * Turns a project event into a meeting signal, reading room and sender from its frame and passing
 * payload and frame on.
 */
#include "services/project_events/project_event_types.h"

#include "models/json_read.h"

MeetingSignal MeetingSignal::read(const ProjectEvent &event)
{
    MeetingSignal s;
    s.type = event.type;
    s.room = json_read::text(event.frame.value(QLatin1String("room")));
    s.from = json_read::text(event.frame.value(QLatin1String("from")));
    s.payload = event.payload;
    s.frame = event.frame;
    return s;
}
