#pragma once
// The in-place form of the wizard's widgets. A KeyedColumn shows a list of
// keyed items in order: an item whose key and stamp are the same as last
// time keeps its widget (and whatever the user has typed, focused or
// scrolled in it), an item whose stamp changed is built again, an item no
// longer listed goes. A reused item may bring itself up to date in place
// (its refresh), which is how a block keeps its rows while the rows follow
// the service. Stamp gathers what an item is drawn from: plain values as
// bytes, records as themselves (compared with their operator==).
//
// GUI thread only. Widgets that leave go through WizardScreen::retire: the
// kept input fields are taken out first, the rest is deleted later (a press
// on it may have started the update). Without a screen they are hidden and
// deleted later.
#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <typeinfo>

class QVBoxLayout;
class WizardScreen;

// The inputs of one item, in one comparable value.
class Stamp
{
public:
    Stamp &add(const QJsonValue &value);
    Stamp &add(const QJsonObject &value) { return add(QJsonValue(value)); }
    Stamp &add(const std::optional<QJsonObject> &value);
    // A list: its length, then every element.
    template<typename T>
    Stamp &add(const QList<T> &values)
    {
        add(qint64(values.size()));
        for (const T &v : values)
            add(v);
        return *this;
    }
    Stamp &add(const QString &value);
    Stamp &add(const char *value) { return add(QString::fromUtf8(value)); }
    Stamp &add(bool value);
    Stamp &add(qint64 value);
    Stamp &add(int value) { return add(qint64(value)); }
    // A record (or an optional or a list of them), kept and compared whole.
    template<std::equality_comparable Record>
    Stamp &record(const Record &value)
    {
        _bytes += '\x1e';
        _records.push_back(std::make_shared<const Held<Record>>(value));
        return *this;
    }
    Stamp() = default;
    Stamp(QByteArray bytes) : _bytes(std::move(bytes)) {} // NOLINT(google-explicit-constructor)
    // The byte form. Records have none: a stamp holding any gives bytes
    // that equal no other, so a row stamped with them is built again
    // rather than left stale (compare such stamps as Stamps).
    QByteArray bytes() const;
    operator QByteArray() const { return bytes(); } // NOLINT(google-explicit-constructor)
    friend bool operator==(const Stamp &a, const Stamp &b);

private:
    struct Part
    {
        virtual ~Part() = default;
        virtual bool equals(const Part &other) const = 0;
    };
    template<typename Record>
    struct Held : Part
    {
        explicit Held(Record v) : value(std::move(v)) {}
        bool equals(const Part &other) const override
        {
            const auto *same = dynamic_cast<const Held *>(&other);
            return same && same->value == value;
        }
        Record value;
    };
    QByteArray _bytes;
    QList<std::shared_ptr<const Part>> _records;
};

struct KeyedItem
{
    QString key;
    // Built again when this differs from the shown one.
    Stamp stamp;
    // May return nullptr: nothing is shown for the item.
    std::function<QWidget *()> build;
    // Runs on a reused widget (and right after a build).
    std::function<void(QWidget *)> refresh = {};
    Qt::Alignment alignment = {};
};

class KeyedColumn : public QWidget
{
    Q_OBJECT
public:
    KeyedColumn(WizardScreen *screen, int spacing, QWidget *parent = nullptr);

    void update(const QList<KeyedItem> &items);
    // The shown widget of a key, or nullptr.
    QWidget *widget(const QString &key) const;
    // The shown widgets in their order.
    QList<QWidget *> widgets() const;
    // Builds since creation (the update's own measure for tests).
    int builds() const { return _builds; }
    // Called before an update changes the children of `changing`: the
    // layouts above it wait until the outermost update ends, then lay out
    // once (one pass for everything the update changed).
    static void prepareChange(QWidget *changing);

private:
    void apply(const QList<KeyedItem> &items);
    struct Entry
    {
        Stamp stamp;
        QPointer<QWidget> widget;
        bool empty = false; // built to nothing
    };
    QPointer<WizardScreen> _screen;
    QVBoxLayout *_layout = nullptr;
    QHash<QString, Entry> _entries;
    QList<QPointer<QWidget>> _shown;
    int _builds = 0;
};

// Fixed vertical space as an item.
KeyedItem spacingItem(const QString &key, int height);
// An item built once and never changed.
KeyedItem fixedItem(const QString &key, std::function<QWidget *()> build, Qt::Alignment alignment = {});
