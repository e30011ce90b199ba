// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The service's catalog of UI element types (the UI kit): their groups,
// editable props and screen templates. One process-wide instance; the last
// good answer is kept in the settings store so the catalog is ready at once
// on the next start. `changed()` follows every load, whatever its outcome.
#include <QCborMap>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcorotask.h>

#include <optional>

struct PropSpec
{
    QString key;
    QString type; // "bool", "enum", "number", "list"; anything else is text
    QString title;
    QStringList values;      // the choices of an "enum"
    QJsonValue defaultValue; // what a new element gets (null when none)
};

struct ComponentSpec
{
    QString type;
    QString group;
    QString title;
    QString hint;
    bool container = false;
    QStringList skins; // platforms offering it; empty: all
    QList<PropSpec> props;

    // The palette's search: the trimmed query in lower case is found in the
    // title, type or hint (an empty query matches every element).
    bool matches(const QString &query) const;
};

struct TemplateSpec
{
    QString title;
    QString hint;
    QJsonObject screen; // a document screen; its "id" is replaced before use
};

struct UiGroup
{
    QString key;
    QString title;
};

class UiCatalog : public QObject
{
    Q_OBJECT

public:
    static UiCatalog *instance();

    // Applies the stored copy while the catalog is empty, then asks the
    // service; a good answer is applied and stored. Never fails: a failed
    // request, a malformed answer or a refused store leave what was there.
    QCoro::Task<void> load();

    bool ready() const { return !_specs.isEmpty(); }
    const QList<ComponentSpec> &all() const { return _specs; }
    const QList<UiGroup> &groups() const { return _groups; }
    const QList<TemplateSpec> &templates() const { return _templates; }
    const ComponentSpec *spec(const QString &type) const;
    QString titleOf(const QString &type) const;
    QList<ComponentSpec> forGroup(const QString &group, const QString &platform) const;
    // Each prop key of the type with its default, in prop order (a repeated
    // key takes the later default); empty for an unknown type.
    QCborMap defaultsFor(const QString &type) const;

    struct Parsed
    {
        QList<ComponentSpec> specs;
        QList<UiGroup> groups;
        QList<TemplateSpec> templates;
        bool skipped = false; // elements that were not objects were left out
    };
    // Reads a catalog object; nullopt when a list holds a value of the wrong
    // kind or there is no "components" list.
    static std::optional<Parsed> parse(const QJsonObject &catalog);
    // Applies a catalog object whole, or not at all; false when it does not parse.
    bool apply(const QJsonObject &catalog);

    // Drops the instance, as a restart of the program would.
    static void resetForTests();

signals:
    void changed();

private:
    UiCatalog() = default;

    QList<ComponentSpec> _specs;
    QList<UiGroup> _groups;
    QList<TemplateSpec> _templates;
};

// The Material Icons name shown for an element type in the palette.
QString iconFor(const QString &type);
