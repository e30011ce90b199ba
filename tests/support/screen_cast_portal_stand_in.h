#pragma once
// The desktop portal's ScreenCast on the test's session bus, over a private
// PipeWire daemon (its own XDG_RUNTIME_DIR in a temporary folder, with
// wireplumber to link streams) that carries one pattern video node
// (videotestsrc into pipewiresink). Answers CreateSession, SelectSources,
// Start (the node, or a refusal or a malformed answer when told) and
// OpenPipeWireRemote (a socket to that daemon, or a pipe when told), keeps
// what was asked, and ends a session on the portal's side with endStream().
// skipReason() is non-empty when a part is missing or did not start.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>

class ScreenCastPortalStandIn : public QObject
{
    Q_OBJECT
public:
    enum class StartAnswer { Stream, Refused, Failed, NoStreams, NodeAsText };

    ScreenCastPortalStandIn();
    ~ScreenCastPortalStandIn() override;

    // Starts PipeWire, the session manager and the pattern node, and takes
    // the portal's name on the session bus.
    bool start();
    QString skipReason() const { return _skip; }

    // The portal's offer (AvailableSourceTypes, AvailableCursorModes).
    uint sourceTypes = 7;
    uint cursorModes = 7;
    StartAnswer startAnswer = StartAnswer::Stream;
    // OpenPipeWireRemote answers a pipe instead of a socket.
    bool pipeInsteadOfSocket = false;
    // Start waits for releaseStart(): the user is still choosing.
    bool holdStart = false;
    void releaseStart();
    // Property reads wait for releaseProperties(); propertyReads() counts
    // those asked so far.
    bool holdProperties = false;
    void releaseProperties();
    int propertyReads() const { return _propertyReads; }

    uint node() const { return _node; }
    // Methods called, in order ("CreateSession", "SelectSources", "Start",
    // "OpenPipeWireRemote", "Close" of a session, "Request.Close").
    QStringList calls() const { return _calls; }
    int closes() const { return int(_calls.count(QStringLiteral("Close"))); }
    QVariantMap selectOptions() const { return _selectOptions; }
    QString session() const { return _session; }

    // The stream ends: the node goes away (a new one serves later
    // sessions) and the portal closes the session.
    void endStream();

Q_SIGNALS:
    void called(const QString &method);

private:
    class Object;
    void handle(const QDBusMessage &message);
    void respond(const QDBusMessage &message, uint code, const QVariantMap &results);
    bool startPattern();
    bool startProcess(QProcess &process, const QString &program, const QStringList &arguments);
    QString dumpNodes();

    QString _skip;
    QTemporaryDir _dir;
    QProcess _pipewire;
    QProcess _wireplumber;
    QProcess _pattern;
    QString _busName;
    std::unique_ptr<Object> _object;
    bool _registered = false;
    uint _node = 0;
    int _patterns = 0;
    QStringList _calls;
    QVariantMap _selectOptions;
    QString _session;
    QList<QDBusMessage> _heldStarts;
    QList<QDBusMessage> _heldProperties;
    int _propertyReads = 0;
    bool _releasing = false; // the request object went out with the call
};
