#pragma once
// The widget side of usage telemetry: finds the control under a primary
// button press (for clicks no handler recorded), tracks dialogs as screen
// layers and ties a screen's telemetry name to its widget.
#include "services/telemetry/telemetry.h"

#include <QString>

class QDialog;
class QWidget;

class TelemetryWatch
{
public:
    // Registers the control finder and the dialog watcher with Telemetry.
    // Called by the shell's install; again is harmless.
    static void install();

    // The control at `widget` (or its nearest control ancestor).
    static std::optional<TelemetryHit> hitFor(QWidget *widget);

    // The layer a dialog is tracked under while shown: "dialog/" + name.
    // "-" keeps it out of telemetry. Unnamed dialogs are "dialog/other".
    static void nameDialog(QDialog *dialog, const QString &name);
    // Whether the dialog was named "-", kept out of telemetry.
    static bool keptOut(const QDialog *dialog);
    // A screen layer that opens when the widget is shown and closes when it
    // is hidden or destroyed.
    static void trackLayer(QWidget *widget, const QString &layer);
    // Sets the base screen only while `widget` is shown (not in a hidden tab).
    static void screenOf(QWidget *widget, const QString &name, const QString &project = {});
};
