#pragma once
// The shell's calls into usage telemetry in one place.
#include <QString>

class QObject;

namespace shell_telemetry {
void tap(const QString &name, const QString &label = {});
void screen(const QString &name, const QString &project = {});
void openLayer(const QString &layer);
void closeLayer(const QString &layer);
void flush();
} // namespace shell_telemetry
