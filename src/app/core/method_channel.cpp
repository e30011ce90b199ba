/*
 * Carries named method calls between two ends of a channel within one process. A handler table
 * keyed by side and name is shared by all channel objects, so a channel itself holds only its name
 * and side. invokeMethod posts the call to the application's event loop under the opposite side's
 * key, then waits on a state that it shares with the reply given to the handler. The first answer
 * fixes that state and wakes the caller, which returns the value or throws MethodCallError.
 */
#include "core/method_channel.h"

#include "core/test_resets.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QHash>
#include <QMetaObject>

namespace {

class ReplySignal : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void answered();
};

QHash<QString, MethodHandler> &handlers()
{
    static QHash<QString, MethodHandler> table;
    // The static initialiser registers the reset once, at the first use of the table.
    [[maybe_unused]] static const bool registered = [] {
        TestResets::add(QStringLiteral("method channels"), [] { MethodChannel::resetForTests(); });
        return true;
    }();
    return table;
}

// The prefix keeps the two ends of one name apart: "x" becomes "app:x" or "host:x".
QString handlerKey(const QString &name, MethodChannel::Side side)
{
    return (side == MethodChannel::App ? QStringLiteral("app:") : QStringLiteral("host:")) + name;
}

} // namespace

struct MethodReply::State
{
    enum Kind { Pending, Value, Error, Missing };
    Kind kind = Pending;
    QVariant value;
    QString code, message;
    QVariant details;
    ReplySignal signal;

    // Callers fill in the value or error fields first, and the kind is set before the signal, so
    // whoever wakes on it finds a finished answer.
    void answer(Kind k)
    {
        kind = k;
        Q_EMIT signal.answered();
    }
};

// Shared by every copy of a reply; answers "no_reply" when the last copy goes
// without an answer, so the caller never waits forever.
struct MethodReply::Guard
{
    std::shared_ptr<State> state;
    // Also runs when a queued call is destroyed undelivered, since its lambda holds a copy of the
    // reply.
    ~Guard()
    {
        if (state && state->kind == State::Pending) {
            state->code = QStringLiteral("no_reply");
            state->message = QStringLiteral("Обработчик канала не ответил на вызов");
            state->answer(State::Error);
        }
    }
};

MethodCallError::MethodCallError(QString code, QString message, QVariant details, bool notImplemented)
    : _code(std::move(code)), _message(std::move(message)), _details(std::move(details)),
      _notImplemented(notImplemented)
{
    // Kept as a member because what() returns a bare pointer into these bytes.
    _what = (_code + QStringLiteral(": ") + _message).toUtf8();
}

// Leaves the code empty, so callers tell this case by notImplemented().
MethodCallError MethodCallError::missing(const QString &channel, const QString &method)
{
    return MethodCallError(QString(),
                           QStringLiteral("No implementation found for method %1 on channel %2").arg(method, channel),
                           QVariant(), true);
}

QVariantMap MethodCall::argumentMap() const
{
    if (arguments.typeId() == QMetaType::QVariantMap)
        return arguments.toMap();
    return {};
}

// Null for a default-built reply, on which the answering methods do nothing and answered() is
// true.
MethodReply::State *MethodReply::state() const
{
    return _guard ? _guard->state.get() : nullptr;
}

void MethodReply::success(const QVariant &value) const
{
    State *s = state();
    if (!s || s->kind != State::Pending)
        return;
    // The caller still has to be woken, so a value the channel can't carry becomes an error
    // instead of being dropped.
    if (!MethodChannel::encodable(value)) {
        s->code = QStringLiteral("bad_result");
        s->message = QStringLiteral("Ответ нельзя передать по каналу");
        s->answer(State::Error);
        return;
    }
    s->value = value;
    s->answer(State::Value);
}

void MethodReply::error(const QString &code, const QString &message, const QVariant &details) const
{
    State *s = state();
    if (!s || s->kind != State::Pending)
        return;
    s->code = code;
    s->message = message;
    s->details = details;
    s->answer(State::Error);
}

void MethodReply::notImplemented() const
{
    State *s = state();
    if (!s || s->kind != State::Pending)
        return;
    s->answer(State::Missing);
}

bool MethodReply::answered() const
{
    State *s = state();
    return !s || s->kind != State::Pending;
}

MethodChannel::MethodChannel(QString name, Side side) : _name(std::move(name)), _side(side) {}

// A second handler for the same name and side replaces the first, whichever channel object
// installed it.
void MethodChannel::setMethodCallHandler(MethodHandler handler) const
{
    const QString key = handlerKey(_name, _side);
    if (handler)
        handlers().insert(key, std::move(handler));
    else
        handlers().remove(key);
}

// Looks at this end's own handler, not at the one invokeMethod would reach.
bool MethodChannel::hasHandler() const
{
    return handlers().contains(handlerKey(_name, _side));
}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const
{
    if (!encodable(arguments))
        throw MethodCallError(QStringLiteral("bad_args"), QStringLiteral("Аргументы нельзя передать по каналу"));

    auto state = std::make_shared<MethodReply::State>();
    // Calls go to the other end: an App channel "x" looks up "host:x".
    const QString key = handlerKey(_name, _side == App ? Host : App);
    // Copied before the wait, as the channel object may be gone when the coroutine resumes.
    const QString channelName = _name;
    {
        // The block ends this local reply before the wait. If it lived on in the coroutine, the
        // guard would never be destroyed, and a handler that dropped its reply would leave the
        // caller waiting.
        MethodReply reply;
        reply._guard = std::make_shared<MethodReply::Guard>();
        reply._guard->state = state;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [key, method, arguments, reply]() {
                // Looked up at delivery, so a handler installed after the call was posted still
                // counts. The copy stays valid if the handler replaces or removes itself while
                // running.
                const MethodHandler handler = handlers().value(key);
                if (!handler) {
                    reply.notImplemented();
                    return;
                }
                // Exceptions must not escape into the event loop. If the handler answered before
                // throwing, that answer stands.
                try {
                    handler(MethodCall{method, arguments}, reply);
                } catch (const std::exception &e) {
                    reply.error(QStringLiteral("handler_failed"), QString::fromUtf8(e.what()));
                } catch (...) {
                    reply.error(QStringLiteral("handler_failed"), QStringLiteral("Сбой обработчика канала"));
                }
            },
            Qt::QueuedConnection);
    }

    // A signal isn't remembered, so waiting after an answer would never end.
    if (state->kind == MethodReply::State::Pending)
        co_await qCoro(&state->signal, &ReplySignal::answered);

    switch (state->kind) {
    case MethodReply::State::Value: {
        QVariant copy = state->value;
        co_return copy;
    }
    case MethodReply::State::Missing:
        throw MethodCallError::missing(channelName, method);
    default:
        throw MethodCallError(state->code, state->message, state->details);
    }
}

// Checks exact types and descends into lists and maps, so one bad value at any depth fails the
// whole: a list holding a map with a QDate is refused, while an empty list passes.
bool MethodChannel::encodable(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QStringList:
        return true;
    case QMetaType::QVariantList: {
        const auto list = value.toList();
        for (const auto &item : list)
            if (!encodable(item))
                return false;
        return true;
    }
    case QMetaType::QVariantMap: {
        const auto map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (!encodable(it.value()))
                return false;
        return true;
    }
    default:
        return false;
    }
}

// Clears both sides. A call still queued then finds no handler and fails as not implemented.
void MethodChannel::resetForTests()
{
    handlers().clear();
}

#include "method_channel.moc"
