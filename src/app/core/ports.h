#pragma once
// Ports: how the program reaches a subsystem that plugs in later. Each
// pending subsystem has one interface (a Port, declared under
// services/ports/ or, for the widgets it contributes, ui/ports/) that
// every consumer asks through Ports::get and that the subsystem fills once
// in its area's install(). With nothing installed, get() is null and the
// consumer keeps its "absent" branch: the feature is missing, never faked.
// GUI thread only.
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <type_traits>

// Base of every port interface.
class Port : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    // What the port reports changed (records, busy marks, availability).
    void changed();
};

class Ports
{
public:
    // Installs the port of a kind, replacing an earlier one; takes ownership.
    // The kind is named, never deduced: install<Reviews>(std::make_unique<MyReviews>()).
    template<typename P>
    static void install(std::type_identity_t<std::unique_ptr<P>> port)
    {
        static_assert(std::is_base_of_v<Port, P>);
        set(&P::staticMetaObject, std::unique_ptr<Port>(port.release()));
    }
    template<typename P>
    static void remove()
    {
        set(&P::staticMetaObject, nullptr);
    }
    // The installed port of a kind; null when the subsystem is absent.
    template<typename P>
    static P *get()
    {
        return static_cast<P *>(find(&P::staticMetaObject));
    }
    // Calls onChange while context lives whenever the port of that kind
    // reports a change or is installed, replaced or removed.
    template<typename P>
    static QMetaObject::Connection watch(QObject *context, std::function<void()> onChange)
    {
        return watchKind(&P::staticMetaObject, context, std::move(onChange));
    }

    // The names of every declared port, sorted, and of those nothing filled.
    static QStringList declared();
    static QStringList unfilled();
    // The declared name of an installed or declared port kind ("" if none).
    static QString nameOf(const QMetaObject *kind);

    // Removes every installed port (declarations stay).
    static void resetForTests();

    // Made once per port at static initialisation by NOLVA_PORT.
    struct Declaration
    {
        Declaration(const QMetaObject *kind, const char *name);
    };

private:
    static void set(const QMetaObject *kind, std::unique_ptr<Port> port);
    static Port *find(const QMetaObject *kind);
    static QMetaObject::Connection watchKind(const QMetaObject *kind, QObject *context, std::function<void()> onChange);
};

// Declares a port kind under its name, in the port's own .cpp:
// NOLVA_PORT(Reviews, "reviews");
#define NOLVA_PORT(Kind, name) static const Ports::Declaration nolvaPortDeclaration##Kind(&Kind::staticMetaObject, name)
