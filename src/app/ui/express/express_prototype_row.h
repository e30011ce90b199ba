#pragma once
// Pieces of a component's prototype-and-design row in the express
// appearance step: the label of a design record, a component's name by id,
// and the design-system line (its text, colour and the build button).
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QWidget>

#include <functional>

namespace ExpressPrototype {

// "вариант A · правка 2 · по прототипу v3".
QString designLabel(const QJsonObject &design);
// The "name" of the component with that id among components; the id itself
// when there is none.
QString nameOf(const QList<QJsonObject> &components, const QString &id);

struct DesignSystemLine
{
    QString text;
    bool alarm = false;    // red: failed or stale
    bool building = false; // a spinner instead of the button
    QString button;        // "Собрать" or "Пересобрать"; empty while building
};
// The line of a component's "design_systems" entry; `local` when the work
// goes to the agent on this computer.
DesignSystemLine designSystemLine(const QJsonObject &entry, bool local);

} // namespace ExpressPrototype

// The design-system line as a widget. `build` runs the design-system
// operation ("ds:" + component id) through the screen's runner.
class ExpressDesignSystemRow : public QWidget
{
    Q_OBJECT
public:
    struct Host
    {
        QString project;
        std::function<void(QString id, std::function<QCoro::Task<void>()> operation, QString done)> act;
    };
    ExpressDesignSystemRow(Host host, const QString &componentId, const QString &name, const QJsonObject &entry,
                           const QString &busy, QWidget *parent = nullptr);
};
