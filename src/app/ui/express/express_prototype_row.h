#pragma once
// A component's prototype-and-design row in the express appearance step:
// where its prototype stands (none, new, accepted, rebuilt after the
// customer's changes, held back by the semantic critic), where its design
// stands (none, variants ready, chosen, behind the accepted prototype or
// due for a check against a newer brief), the design-system line, and the
// next action of each. The row is drawn from its inputs and keeps nothing
// of its own; the appearance step makes it again when its stamp changes.
//
// Prototypes and designs are built on this computer by the prototype and
// design engine (the PrototypeEngine port); while it is absent or builds
// neither, the row's build buttons are off with the reason in their tool
// tip, and no build is started. Accepting, choosing, design briefs
// and design systems go to the service through the screen's runner.
#include "models/express_records.h"
#include "models/project.h"
#include "services/express_screens/express_steps_view_state.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class ExpressScreenState;

namespace ExpressPrototype {

// "вариант A · правка 2 · по прототипу v3".
QString designLabel(const ExpressDesign &design);
// The "name" of the component with that id among components; the id itself
// when there is none.
QString nameOf(const QList<AppearanceComponent> &components, const QString &id);

struct DesignSystemLine
{
    QString text;
    bool alarm = false;    // red: failed or stale
    bool building = false; // a spinner instead of the button
    QString button;        // "Собрать" or "Пересобрать"; empty while building
};
// The line of a component's design system; `local` when the work goes to
// the agent on this computer.
DesignSystemLine designSystemLine(const ExpressDesignSystem &entry, bool local);

// Why a build button is off while no builder is there.
QString noMockupBuilder();
QString noDesignBuilder();

// The derived values of one row, from the prototype record, the designs
// map, the express record and the screen's design briefs.
struct RowFacts
{
    QString componentId;
    QString name;
    bool hasLatest = false;
    QDateTime latestCreatedAt; // invalid when absent
    QString latestId;
    qint64 latestVersion = 0;
    bool accepted = false;
    qint64 approvedVersion = 0;
    QString approvedId;
    std::optional<ExpressDesign> chosen;
    QList<ExpressDesign> candidates;
    QList<ExpressDesign> freshCandidates;
    std::optional<QString> draftId;
    bool revisable = false;
    QString reviseBlock;
    bool changesApplied = false;
    bool designBehind = false;
    std::optional<qint64> briefVersion;
    bool needsBriefCheck = false;
    bool hasBrief = false;
    QStringList briefDonors;
};
RowFacts rowFacts(const ExpressMockup &mockup, const QMap<QString, ExpressDesign> &designs,
                  const ExpressRecord &express, const QMap<QString, ExpressDesignBrief> &briefs,
                  const std::optional<QDateTime> &lastChangesAt);

} // namespace ExpressPrototype

// The design-system line as a widget. `act` runs the design-system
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
    ExpressDesignSystemRow(Host host, const QString &componentId, const QString &name, const ExpressDesignSystem &entry,
                           const QString &busy, QWidget *parent = nullptr);
};

// One component's row. Everything it shows comes from Inputs; every button
// hands its operation back through them.
class ExpressPrototypeRow : public QWidget
{
    Q_OBJECT
public:
    using Operation = std::function<QCoro::Task<void>()>;
    struct Inputs
    {
        QString project;
        ExpressMockup mockup;                 // one of the record's prototypes
        QMap<QString, ExpressDesign> designs; // by component id
        ExpressRecord express;
        QString busy;                 // the screen-wide operation
        QSet<QString> busyComponents; // components with an operation running
        QMap<QString, QString> componentErrors;
        QMap<QString, ExpressDesignBrief> briefs; // design briefs by component id
        std::optional<QDateTime> lastChangesAt;
        std::function<void(const QString &component)> openMockup; // absent: disabled
        std::function<void(const QString &component)> openDesign; // absent: disabled
        // The screen's runner: id, operation, done text, component id ("" screen-wide).
        std::function<void(QString id, Operation operation, QString done, QString component)> act;
        std::function<void(ExpressDesign design, QString component, QString name, bool includeMockup, bool reconfirm)>
            useDesign;
        std::function<void(QString component, QString latest)> buildDesign;
        std::function<void(ExpressDesign chosen, QString approved)> refreshDesign;
        std::function<void(QString component, QString latest)> reviseMockup;
        std::function<void(QString component, QString draft)> retryMockupCritic;
    };
    explicit ExpressPrototypeRow(Inputs inputs, QWidget *parent = nullptr);
    // Everything a row built from these inputs shows (the engine's reports
    // for its component included), as one comparable value.
    static QByteArray stampOf(const Inputs &in);

private:
    void run(const QString &id, Operation operation, const QString &done, const QString &component);
    Inputs _in;
};

// The longer prototype and design operations of the appearance step, on
// the screen's state. Each runs once per press, stops quietly when the tab
// is gone by the time its awaited step returns, and reports or closes the
// "design/<id>" or "mockup/<id>" action card of its result.
namespace ExpressDesignOps {

// Chooses a design variant after the check against the current brief.
QCoro::Task<void> useDesign(QPointer<ExpressScreenState> state, QPointer<QWidget> context, ExpressDesign design,
                            QString component, QString name, bool includeMockup, bool reconfirm);
QCoro::Task<void> buildDesign(QPointer<ExpressScreenState> state, QString component, QString latest);
QCoro::Task<void> refreshDesign(QPointer<ExpressScreenState> state, ExpressDesign chosen, QString approved);
QCoro::Task<void> reviseMockup(QPointer<ExpressScreenState> state, QString component, QString latest);
QCoro::Task<void> retryMockupCritic(QPointer<ExpressScreenState> state, QString component, QString draft);
// The check of a design against the current brief that useDesign opens:
// "yes", "no" or "open" (the design).
QCoro::Task<QString> briefCheck(QWidget *parent, qint64 brief, QString name, std::optional<qint64> basedOn,
                                bool reconfirm);
// Closes the card of `key` when ok, else reports it.
void designOutcome(ExpressScreenState &state, const QString &key, bool ok, const QString &detail);
// The component's design build errors, empty ones skipped, joined by "; ".
QString designErrors(const QString &project, const QString &component);

// The row factory and the agent notices of the appearance step, over the state.
std::function<QWidget *(ExpressMockup mockup, QMap<QString, ExpressDesign> designs)> rowsFor(ExpressScreenState &state,
                                                                                             QWidget *context);
std::function<QWidget *()> bannersFor(ExpressScreenState &state);
// The stamps of the rows rowsFor makes: equal stamps, equal rows.
std::function<QByteArray(ExpressMockup mockup, QMap<QString, ExpressDesign> designs)>
rowStampsFor(ExpressScreenState &state);
// What bannersFor shows: the missing agent of the prototype and design works, "" none.
QString bannersKey();

} // namespace ExpressDesignOps
