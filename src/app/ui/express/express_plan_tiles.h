#pragma once
// The plan of the current version as the tab shows it: its items (the
// local PLAN.md where this machine may build, else the service's copy),
// the difference between the working and the accepted plan, the scope
// notice and the plan tile. The local plan file is re-read only when its
// modification time or size changes.
#include "services/express_build/express_plan.h"
#include "ui/express/express_state.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <optional>

struct ScopeDifference
{
    int accepted = 0;
    QStringList missing;
    bool operator==(const ScopeDifference &) const = default;
};

// The plan tile of step 3 that redraws itself when what it shows changes.
class PlanTileBox : public QWidget
{
    Q_OBJECT
public:
    PlanTileBox(ExpressScreenState &state, QWidget *parent = nullptr);
    void refresh();

private:
    ExpressScreenState &_state;
    QWidget *_content = nullptr;
    QString _signature;
};

namespace ExpressPlanTiles {

// The number of an item: its own, else its 1-based position.
QString itemNumber(const PlanItem &item, int position);
// The scope difference of two plans, or none when they match (texts and states are not compared).
std::optional<ScopeDifference> scopeDifference(const QList<PlanItem> &accepted, const QList<PlanItem> &working);
// Parses a plan file for a version, reusing the last parse while its time stamp and size stay.
QList<PlanItem> cachedPlan(const QString &path, int version);
// How often cachedPlan() read a file (benchmarks and tests).
int planReads();

QList<PlanItem> planItems(const ExpressScreenState &state);
QList<PlanItem> acceptedItems(const ExpressScreenState &state);
std::optional<ScopeDifference> scopeDifference(const ExpressScreenState &state);
int itemCount(const ExpressScreenState &state);
bool canReviewScope(const ExpressScreenState &state);
// "Принятый план: …" of a difference.
QString scopeText(const ScopeDifference &difference, int working);

// The scope notice, or nullptr without a difference.
QWidget *scopeNotice(ExpressScreenState &state, QWidget *parent);
// The plan tile for a status map, or nullptr when there is nothing to show.
QWidget *planTile(ExpressScreenState &state, const QJsonObject &status, QWidget *parent);
// The body of step 3 when the build step is not shown there.
QWidget *stepBody(ExpressScreenState &state, QWidget *parent);

} // namespace ExpressPlanTiles
