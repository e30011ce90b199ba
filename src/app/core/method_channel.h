#pragma once
// In-process method channels between the application library and the host
// program. A channel is a name with two ends: the library calls methods that
// the host's handler answers, and the host calls back into a handler that the
// library installs. Values are those of the standard method codec: null,
// bool, integers, doubles, strings, lists and string-keyed maps of them.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <exception>
#include <functional>
#include <memory>

// A failed call: either an error of code, message and details from the
// handler, or the handler does not know the method ("not implemented").
class MethodCallError : public std::exception
{
public:
    MethodCallError(QString code, QString message, QVariant details = {}, bool notImplemented = false);
    static MethodCallError missing(const QString &channel, const QString &method);

    const char *what() const noexcept override { return _what.constData(); }
    QString code() const { return _code; }
    QString message() const { return _message; }
    QVariant details() const { return _details; }
    // The handler has no such method, or no handler is installed.
    bool notImplemented() const { return _notImplemented; }

private:
    QString _code;
    QString _message;
    QVariant _details;
    bool _notImplemented = false;
    QByteArray _what;
};

struct MethodCall
{
    QString method;
    // Null when the call has no argument; otherwise any codec value.
    QVariant arguments;

    // The argument as a string-keyed map; an empty map when it is none.
    QVariantMap argumentMap() const;
};

// The one answer of a call. Copies share the answer; the first answer wins,
// later ones are ignored. When the last copy goes without an answer the
// call fails with the code "no_reply".
class MethodReply
{
public:
    void success(const QVariant &value = {}) const;
    void error(const QString &code, const QString &message, const QVariant &details = {}) const;
    void notImplemented() const;
    bool answered() const;

private:
    friend class MethodChannel;
    struct State;
    struct Guard;
    std::shared_ptr<Guard> _guard;
    State *state() const;
};

using MethodHandler = std::function<void(const MethodCall &call, const MethodReply &reply)>;

class MethodChannel
{
public:
    enum Side { App, Host };

    // The end of the channel `name` on `side`. Calls made through it go to
    // the handler installed on the other side.
    explicit MethodChannel(QString name, Side side = App);

    QString name() const { return _name; }

    // Installs (or with an empty handler removes) the handler that answers
    // calls from the other side.
    void setMethodCallHandler(MethodHandler handler) const;
    bool hasHandler() const;

    // Calls `method`. The handler runs from the event loop, never inside this
    // call. Returns the answered value; throws MethodCallError.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {}) const;

    // True when the value is one the codec can carry.
    static bool encodable(const QVariant &value);

    // Removes every handler (tests).
    static void resetForTests();

private:
    QString _name;
    Side _side;
};
