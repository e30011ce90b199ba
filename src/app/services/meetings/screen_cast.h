#pragma once
// The screen the user picks in the desktop portal's ScreenCast (Wayland):
// a PipeWire node and a connection to the PipeWire daemon that carries it,
// read with pipewiresrc. The portal session stays open while this object
// lives; it is closed once, by close() or the destructor, unless the portal
// ended it first. GUI thread only.
#include "core/state_error.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <memory>

// The user refused in the picker.
class ScreenCastRefused : public StateError
{
public:
    ScreenCastRefused();
};

class ScreenCast : public QObject
{
    Q_OBJECT
public:
    // A picker left open this long is given up.
    static constexpr std::chrono::minutes pickLimit{15};
    // The portal's source types (monitor, window) and its embedded cursor.
    static constexpr uint monitorSource = 1;
    static constexpr uint windowSource = 2;
    static constexpr uint embeddedCursor = 2;

    // Asks the portal: a session, the sources, the user's choice, the
    // PipeWire connection. Throws ScreenCastRefused on a refusal and
    // StateError with the reason on any other failure. When `owner` goes
    // away meanwhile (the meeting is left), the session is closed, the
    // picker with it, and ContextGone is thrown.
    static QCoro::Task<std::unique_ptr<ScreenCast>> start(const QObject *owner = nullptr);
    ~ScreenCast() override;

    uint node() const { return _node; }
    int fd() const { return _fd; }
    // The GStreamer source of the chosen screen.
    QString source() const;
    // Closes the portal session (once) and the connection.
    void close();

    // The first stream's node id of Start's results; throws StateError
    // when the results name none.
    static uint nodeOf(const QVariantMap &results);

Q_SIGNALS:
    // The portal closed the session: the share has ended.
    void ended();

private Q_SLOTS:
    void onClosed(const QVariantMap &details);

private:
    explicit ScreenCast(QString session);
    void forget();

    QString _session;
    uint _node = 0;
    int _fd = -1;
    bool _open = true;
};
