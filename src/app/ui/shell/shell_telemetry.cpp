/*
 * Forwards taps, screens and opened or closed layers straight to Telemetry, and starts its
 * asynchronous flush detached, with no object as context, so the caller gets no result back.
 */
#include "ui/shell/shell_telemetry.h"

#include <QObject>

#include "core/async.h"
#include "services/telemetry/telemetry.h"

namespace shell_telemetry {

void tap(const QString &name, const QString &label)
{
    Telemetry::tap(name, label);
}

void screen(const QString &name, const QString &project)
{
    Telemetry::screen(name, project);
}

void openLayer(const QString &layer)
{
    Telemetry::open(layer);
}

void closeLayer(const QString &layer)
{
    Telemetry::close(layer);
}

} // namespace shell_telemetry

void shell_telemetry::flush()
{
    detach(Telemetry::flush(), nullptr, QStringLiteral("sending telemetry"));
}
