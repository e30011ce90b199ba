/*
 * Makes portal calls on the session bus and turns their two-step answer into one coroutine.
 * request() works out the path of the request object from its own token, subscribes an Answer to
 * the Response signal there, makes the call, and waits first for the reply and then for the
 * signal. Answer keeps the outcome and ends the second wait through done(), which the owner's
 * destruction triggers too. The remaining functions tell whether the session is Wayland and
 * whether a portal can be reached.
 */
#include "core/desktop_portal.h"

#include "core/async.h"
#include "core/signal_wait.h"
#include "core/state_error.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>

using namespace std::chrono_literals;

namespace DesktopPortal {

namespace {

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
// The call itself answers at once; the user's part comes in the Response.
constexpr std::chrono::seconds replyLimit{35};

// The portal's answer on its request object.
class Answer : public QObject
{
    Q_OBJECT
public:
    // Tells a received Response from the default one, whose code 2 is also a value the portal can
    // send.
    bool answered = false;
    Response response;

public Q_SLOTS:
    // The name and parameter types must match the SLOT strings in listen and unlisten, which are
    // resolved at run time.
    void onResponse(uint code, const QVariantMap &results)
    {
        // The fields are filled before done() because the waiting coroutine reads them once it
        // resumes.
        answered = true;
        response.code = code;
        response.results = results;
        Q_EMIT done();
    }

Q_SIGNALS:
    void done();
};

bool listen(QDBusConnection &bus, const QString &handle, Answer *answer)
{
    return bus.connect(QString::fromLatin1(service), handle, requestInterface, QStringLiteral("Response"), answer,
                       SLOT(onResponse(uint, QVariantMap)));
}

void unlisten(QDBusConnection &bus, const QString &handle, Answer *answer)
{
    // The arguments must equal those given in listen, or nothing is disconnected.
    bus.disconnect(QString::fromLatin1(service), handle, requestInterface, QStringLiteral("Response"), answer,
                   SLOT(onResponse(uint, QVariantMap)));
}

} // namespace

bool waylandSession()
{
    // Either sign is enough: "x11" together with WAYLAND_DISPLAY="wayland-0" gives true. An empty
    // WAYLAND_DISPLAY counts as unset.
    return qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Asks the bus, not the portal: the portal may be started on demand.
bool present()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface *names = bus.isConnected() ? bus.interface() : nullptr;
    if (!names)
        return false;
    const QString name = QString::fromLatin1(service);
    // A failed query yields false here and falls through to the list of startable names. Both
    // queries block until the bus answers.
    if (names->isServiceRegistered(name).value())
        return true;
    const QDBusReply<QStringList> startable = names->call(QStringLiteral("ListActivatableNames"));
    return startable.isValid() && startable.value().contains(name);
}

QString token()
{
    // Letters and digits only, as the token becomes an element of a D-Bus object path.
    return QStringLiteral("nolva%1").arg(QRandomGenerator::global()->generate());
}

QString handleFor(const QString &kind, const QString &token)
{
    // Drops the leading colon of the unique bus name: ":1.42" becomes "1_42", so kind "request"
    // and token "nolva7" give "/org/freedesktop/portal/desktop/request/1_42/nolva7".
    QString sender = QDBusConnection::sessionBus().baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QString::fromLatin1(path) + QLatin1Char('/') + kind + QLatin1Char('/') + sender + QLatin1Char('/') + token;
}

QCoro::Task<Response> request(QString interface, QString method, QVariantList arguments, QVariantMap options,
                              std::chrono::milliseconds limit, const QObject *owner)
{
    // Turns null when the owner is deleted. The raw `owner` is afterwards only compared with null,
    // to tell "no owner given" from "owner gone".
    const QPointer<const QObject> watched(owner);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw StateError(QStringLiteral("нет сеансовой шины D-Bus"));
    const QString ownToken = token();
    // Replaces a "handle_token" the caller may have set, since the path below is built from this
    // one.
    options.insert(QStringLiteral("handle_token"), ownToken);
    QString handle = handleFor(QStringLiteral("request"), ownToken);
    // Listen before asking: the answer may come before the call's own reply.
    Answer answer;
    if (!listen(bus, handle, &answer))
        throw StateError(QStringLiteral("портал не слушается"));
    QDBusMessage call
        = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path), interface, method);
    for (const QVariant &argument : std::as_const(arguments))
        call << argument;
    call << options;
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, int(std::chrono::milliseconds(replyLimit).count())));
    if (!watcher.isFinished()) {
        // One second longer than the bus's own 35 s timeout, so that the bus normally ends the
        // wait first, with an error text.
        auto replied = waitForSignal(&watcher, &QDBusPendingCallWatcher::finished, replyLimit + 1s);
        co_await std::move(replied);
    }
    const QDBusPendingReply<QDBusObjectPath> reply = watcher;
    // The result of the wait is not needed: a call still without a reply is not valid either, and
    // then there is no error text to append.
    if (!reply.isValid()) {
        unlisten(bus, handle, &answer);
        const QString why = reply.isError() ? reply.error().message() : QString();
        throw StateError(QStringLiteral("портал отказал в вызове %1%2")
                             .arg(method, why.isEmpty() ? QString() : QStringLiteral(": ") + why));
    }
    // Older portals name the request object themselves.
    if (const QString named = reply.value().path(); named != handle && !answer.answered) {
        // Moves the subscription to the path the portal returned; `handle` changes with it, so the
        // later unlisten and Close reach the right object.
        unlisten(bus, handle, &answer);
        handle = named;
        if (!listen(bus, handle, &answer))
            throw StateError(QStringLiteral("портал не слушается"));
    }
    // Skips the wait when the Response came before the reply, or when the owner went away during
    // the call.
    if (!answer.answered && (!owner || watched)) {
        // The owner's destruction emits done() without setting `answered`, so the checks after the
        // wait can tell the two cases apart.
        QMetaObject::Connection gone;
        if (owner)
            gone = QObject::connect(owner, &QObject::destroyed, &answer, &Answer::done);
        auto waited = waitForSignal(&answer, &Answer::done, limit);
        co_await std::move(waited);
        QObject::disconnect(gone);
    }
    unlisten(bus, handle, &answer);
    // Checked before `answered`: a Response that did arrive is dropped when its owner is gone.
    if (owner && !watched) {
        bus.send(QDBusMessage::createMethodCall(QString::fromLatin1(service), handle, requestInterface,
                                                QStringLiteral("Close")));
        throw ContextGone();
    }
    if (!answer.answered) {
        // The picker may still be open: take it down.
        bus.send(QDBusMessage::createMethodCall(QString::fromLatin1(service), handle, requestInterface,
                                                QStringLiteral("Close")));
        throw StateError(QStringLiteral("портал не ответил"));
    }
    // A cancelled dialog (code 1) is a normal return, not an exception, so callers have to check
    // `code`.
    co_return answer.response;
}

} // namespace DesktopPortal

#include "desktop_portal.moc"
