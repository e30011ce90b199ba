#pragma once
// Usage telemetry: which screen is in front and for how long (idle time
// excluded), what the user clicks, wizard steps and a few application
// commands, sent to the service in batches. Also owns the two client
// identification headers of every request. All state is per process and in
// memory only; nothing of it is ever shown to the user. Times and timers
// come from the clock (core/clock.h).
#include "services/api/api_routing_hook.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

// The control found under a pointer press.
struct TelemetryHit
{
    QString kind; // "button", "icon", "toggle", "item", "menu-open", "menu", "chip", "tap"
    bool enabled = false;
    QString label;      // already passed through safeLabel
    QString objectName; // a dotted id names the click ("projects.create")
};

class Telemetry
{
public:
    // After the settings store is open: version, client text, the periodic
    // flush, the input watch, the start events, the version change events.
    static QCoro::Task<void> init();

    // "X-Nolva-Client" and "X-Nolva-Session".
    static ApiHeaderList headers();
    static QString session();
    static QString client();
    static QString version();

    // Screens and layers.
    static void screen(const QString &name, const QString &project = {});
    static void open(const QString &layer);
    static void close(const QString &layer);
    static void replace(const QString &oldLayer, const QString &newLayer);
    // The layer name of a dialog: "dialog/" + name.
    static QString dialog(const QString &name);

    // Callback wrappers recording a click before calling through. An empty
    // callback stays empty (a disabled control stays disabled).
    static std::function<void()> on(const QString &name, std::function<void()> callback, const QString &label = {});
    template<typename Arg>
    static std::function<void(Arg)> onArg(const QString &name, std::function<void(Arg)> callback,
                                          const QString &label = {})
    {
        if (!callback)
            return {};
        return [name, callback = std::move(callback), label](Arg arg) {
            tap(name, label);
            callback(std::forward<Arg>(arg));
        };
    }
    // Records name + "." + valueKey(value), or the name alone.
    template<typename Value>
    static std::function<void(Value)> onValue(const QString &name, std::function<void(Value)> callback)
    {
        if (!callback)
            return {};
        return [name, callback = std::move(callback)](Value value) {
            const QString key = valueKey(QVariant::fromValue(value));
            tap(key.isEmpty() ? name : name + QLatin1Char('.') + key);
            callback(value);
        };
    }
    static std::function<void()> act(const QString &name, std::function<void()> callback);

    static void tap(const QString &name, const QString &label = {});
    static void step(const QString &name, const QVariantMap &props = {});
    static void command(const QString &name, const QVariantMap &props = {}, const QString &project = {});
    // Queues "wizard/<wizard>/<step>" when the step reported for this screen
    // state changed; forgotten when the state object goes.
    static void wizardStep(const QObject *state, const QString &wizard, const QString &step);

    // Sends what is queued; the events wait while signed out or unreachable.
    static QCoro::Task<void> flush();
    // Batches sent and not yet answered.
    static int sendsInFlight();
    static void lifecycle(Qt::ApplicationState state);
    // Leaves the current screen, queues "app.exit" and sends, 2 s at most.
    static QCoro::Task<void> shutdown();

    static QString safeLabel(const QString &text);
    static QString valueKey(const QVariant &value);
    static QString area(const QString &screenName);

    // Input watching: every pointer and key event counts as input; primary
    // button presses and releases become automatic clicks through the
    // control finder the widget side registers.
    static void watchInput();
    static void markInput();
    static void pointerDown(int pointer, QPointF position, std::optional<TelemetryHit> hit);
    static void pointerUp(int pointer, QPointF position);
    static void checkIdle();

    using HitFinder = std::function<std::optional<TelemetryHit>(QObject *receiver, QPointF local, QPointF global)>;
    static void setHitFinder(HitFinder finder);
    // Called once by watchInput (the widget side adds its own watchers).
    static void setInputExtension(std::function<void()> install);

    // Tests.
    static QList<QJsonObject> queued();
    static QString currentScreen();
    static void resetForTests();
};
