#include "core/ports.h"

#include "core/test_resets.h"

#include <map>

namespace {

// Announces every change of one port kind.
class PortRelay : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void changed();
};

struct Slot
{
    // The declared name, read only when asked for: declarations run at
    // load, and reading each literal there would bring its page in.
    const char *declaredName = nullptr;
    bool declared = false;
    std::unique_ptr<Port> port;
    std::unique_ptr<PortRelay> relay;
};

// Built on first use: declarations run at static initialisation, before
// any QCoreApplication, so the relays are made lazily too.
std::map<const QMetaObject *, Slot> &portSlots()
{
    static auto *all = new std::map<const QMetaObject *, Slot>();
    return *all;
}

QString slotName(const QMetaObject *kind, const Slot &slot)
{
    return QString::fromLatin1(slot.declaredName ? slot.declaredName : kind->className());
}

PortRelay *relayOf(Slot &slot)
{
    if (!slot.relay)
        slot.relay = std::make_unique<PortRelay>();
    return slot.relay.get();
}

void addReset()
{
    static const bool added = [] {
        TestResets::add(QStringLiteral("ports"), &Ports::resetForTests);
        return true;
    }();
    Q_UNUSED(added);
}

} // namespace

Ports::Declaration::Declaration(const QMetaObject *kind, const char *name)
{
    Slot &slot = portSlots()[kind];
    slot.declaredName = name;
    slot.declared = true;
}

void Ports::set(const QMetaObject *kind, std::unique_ptr<Port> port)
{
    addReset();
    Slot &slot = portSlots()[kind];
    // The old port goes first, so nothing reads it while it is replaced.
    std::unique_ptr<Port> old = std::move(slot.port);
    slot.port = std::move(port);
    PortRelay *relay = relayOf(slot);
    if (slot.port)
        QObject::connect(slot.port.get(), &Port::changed, relay, &PortRelay::changed);
    old.reset();
    Q_EMIT relay->changed();
}

Port *Ports::find(const QMetaObject *kind)
{
    const auto &all = portSlots();
    const auto it = all.find(kind);
    return it == all.end() ? nullptr : it->second.port.get();
}

QMetaObject::Connection Ports::watchKind(const QMetaObject *kind, QObject *context, std::function<void()> onChange)
{
    if (!context || !onChange)
        return {};
    Slot &slot = portSlots()[kind];
    return QObject::connect(relayOf(slot), &PortRelay::changed, context, std::move(onChange));
}

QStringList Ports::declared()
{
    QStringList names;
    for (const auto &[kind, slot] : portSlots())
        if (slot.declared)
            names << slotName(kind, slot);
    names.sort();
    return names;
}

QStringList Ports::unfilled()
{
    QStringList names;
    for (const auto &[kind, slot] : portSlots())
        if (slot.declared && !slot.port)
            names << slotName(kind, slot);
    names.sort();
    return names;
}

QString Ports::nameOf(const QMetaObject *kind)
{
    const auto &all = portSlots();
    const auto it = all.find(kind);
    return it == all.end() ? QString() : slotName(kind, it->second);
}

void Ports::resetForTests()
{
    for (auto &[kind, slot] : portSlots()) {
        if (!slot.port)
            continue;
        slot.port.reset();
        Q_EMIT relayOf(slot)->changed();
    }
}

#include "ports.moc"
