#include "ui/shell/shell_telemetry.h"

#include <QObject>

#if __has_include("services/telemetry/telemetry.h")
#include "services/telemetry/telemetry.h"
#define NOLVA_SHELL_TELEMETRY 1
#endif

namespace shell_telemetry {

void tap(const QString &name, const QString &label)
{
#ifdef NOLVA_SHELL_TELEMETRY
    Telemetry::tap(name, label);
#else
    Q_UNUSED(name)
    Q_UNUSED(label)
#endif
}

void screen(const QString &name, const QString &project)
{
#ifdef NOLVA_SHELL_TELEMETRY
    Telemetry::screen(name, project);
#else
    Q_UNUSED(name)
    Q_UNUSED(project)
#endif
}

void openLayer(const QString &layer)
{
#ifdef NOLVA_SHELL_TELEMETRY
    Telemetry::open(layer);
#else
    Q_UNUSED(layer)
#endif
}

void closeLayer(const QString &layer)
{
#ifdef NOLVA_SHELL_TELEMETRY
    Telemetry::close(layer);
#else
    Q_UNUSED(layer)
#endif
}

void dialog(QObject *dialog, const QString &name)
{
#ifdef NOLVA_SHELL_TELEMETRY
    const QString layer = Telemetry::dialog(name);
    Telemetry::open(layer);
    QObject::connect(dialog, &QObject::destroyed, [layer] { Telemetry::close(layer); });
#else
    Q_UNUSED(dialog)
    Q_UNUSED(name)
#endif
}

} // namespace shell_telemetry

void shell_telemetry::flush()
{
#ifdef NOLVA_SHELL_TELEMETRY
    auto task = Telemetry::flush();
    Q_UNUSED(task)
#endif
}
