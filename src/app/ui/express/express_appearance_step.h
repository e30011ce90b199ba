#pragma once
// The body of the express appearance step: the product's components as
// chips (edit, drop), the service's removal suggestions (drop or keep),
// one prototype-and-design row per prototype record, what still holds the
// plan back, and the buttons that add a component, ask the service to
// propose the composition and open the project's designs. Brought up to
// date with the express record at each update and whenever the prototype
// and design builders report progress, in place: a part whose inputs are
// unchanged keeps its widgets. Component changes go to the screen's runner
// through the host.
#include "services/express_screens/express_steps_view_state.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QWidget>

#include <functional>
#include <optional>

class KeyedColumn;
class QVBoxLayout;
struct KeyedItem;

class ExpressAppearanceStep : public QWidget
{
    Q_OBJECT
public:
    struct Host
    {
        QString project;
        // The screen's runner: marks `id` busy, awaits the operation, shows
        // the done text or the error, reloads the record.
        std::function<void(QString id, std::function<QCoro::Task<void>()> operation, QString done)> act;
        std::function<void()> openDesigns; // the project screen's designs; absent: disabled
        // One prototype-and-design row; absent: no rows.
        std::function<QWidget *(ExpressMockup mockup, QMap<QString, ExpressDesign> designs)> row;
        // What such a row would show; absent: rows are drawn anew at every update.
        std::function<QByteArray(ExpressMockup mockup, QMap<QString, ExpressDesign> designs)> rowStamp;
        // The agent banners for the prototype and design works; absent: none.
        std::function<QWidget *()> agentBanners;
        // What the banners would show (they are made again when it changes).
        std::function<QString()> bannersKey;
    };
    explicit ExpressAppearanceStep(Host host, QWidget *parent = nullptr);

    void update(const ExpressRecord &record, const QString &busy);

    // "name · kind · stack · platforms" of a component's chip.
    static QString chipText(const AppearanceComponent &component);
    // The runner's id of saving a component: "component:<id>" or "component:add".
    static QString saveId(const std::optional<AppearanceComponent> &component);

    void editComponent(std::optional<AppearanceComponent> component);
    void dropComponent(AppearanceComponent component);

private:
    QCoro::Task<void> edit(std::optional<AppearanceComponent> component);
    QCoro::Task<void> drop(AppearanceComponent component);
    void run(const QString &id, std::function<QCoro::Task<void>()> operation, const QString &done);
    QList<KeyedItem> items(const ExpressRecord &record);
    QWidget *chips(const QList<AppearanceComponent> &components, bool idle);
    QWidget *suggestion(const AppearanceComponent &component, bool idle, const QString &project);
    QWidget *buttons(bool noComponents, bool proposing, const QString &project);

    Host _host;
    QString _busy;
    ExpressRecord _record;
    QVBoxLayout *_column = nullptr;
    KeyedColumn *_body = nullptr;
    int _rowBuilds = 0;
};
