#pragma once
// The plan of the current version as the tab shows it: its items (the
// local PLAN.md where this machine may build, else the service's copy),
// the difference between the working and the accepted plan, the scope
// notice and the plan tile. The local plan file is re-read only when its
// modification time or size changes.
//
// The tile is built once and updated in place: its rows are a list model
// under a list view, so a long plan costs only the rows on screen.
#include "services/express_build/express_lane_records.h"
#include "services/express_build/express_plan.h"
#include "services/express_screens/express_view_state.h"
#include "ui/common/row_list_model.h"

#include <QAbstractListModel>
#include <QJsonObject>
#include <QList>
#include <QListView>
#include <QPair>
#include <QStringList>
#include <QWidget>

#include <optional>

class ClockTimer;
class QLabel;
class QPushButton;

struct ScopeDifference
{
    int accepted = 0;
    QStringList missing;
    bool operator==(const ScopeDifference &) const = default;
};

namespace ExpressPlanTiles {

// The state mark of one row.
enum class Mark { Spinner, Paused, LaneDone, Done, Blocked, Todo };
// The colour of a row's work line.
enum class Tone { Plain, Blue, Amber, Muted };

// One row of the tile, as pure view values.
struct Row
{
    QString line; // "N. text"
    Mark mark = Mark::Todo;
    QString tooltip; // of the mark
    QString work; // "делает: …", "…: ждёт лимита", "сделал: … · ждёт слияния" or ""
    Tone workTone = Tone::Plain;
    bool strong = false; // the item has work: semi-bold
    bool done = false;   // secondary colour
    QString check;       // "проверка: …" or ""
    bool operator==(const Row &) const = default;
};

// Item id -> who works on it, in order (later entries replaced earlier ones).
using TeamWork = QList<QPair<QString, LaneWork>>;
// Item id -> title of the lane that finished it and waits for merging.
using ReadyItems = QList<QPair<QString, QString>>;

struct RowInputs
{
    QList<PlanItem> items;
    bool building = false; // the version's "state" is "building"
    QString current;       // the status map's "current"
    std::optional<TeamWork> team;
    ReadyItems ready;
};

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

// Who works on which item: the team on this computer (the main agent's
// item first), else the service's lane entries of the build map; none
// when no team of agents works.
std::optional<TeamWork> teamWork(const ExpressBuildViewState *build, const ExpressBuildStatus &buildMap);
// "План версии N: сделано d из n[ · заблокировано b]".
QString header(int number, const QList<PlanItem> &items);
// The rows of the tile.
QList<Row> rows(const RowInputs &in);

// The scope notice, or nullptr without a difference.
QWidget *scopeNotice(ExpressScreenState &state, QWidget *parent);
// What the notice is drawn from; equal stamps draw the same notice.
QByteArray scopeNoticeStamp(const ExpressScreenState &state);
// The body of step 3 when the build step is not shown there.
QWidget *stepBody(ExpressScreenState &state, QWidget *parent);

} // namespace ExpressPlanTiles

// The rows of a plan tile; setRows() signals only the rows that changed.
class PlanRowsModel final : public RowListModel<ExpressPlanTiles::Row>
{
    Q_OBJECT
public:
    enum Roles { RowRole = Qt::UserRole + 1, MarkRole };
    using RowListModel::RowListModel;

    QVariant data(const QModelIndex &index, int role) const override;
};

// The list of a plan tile: as tall as its rows (the screen scrolls), the
// spinner marks turning while shown.
class PlanRowsView final : public QListView
{
    Q_OBJECT
public:
    explicit PlanRowsView(QWidget *parent = nullptr);
    PlanRowsModel *rowsModel() const { return _model; }
    void setRows(QList<ExpressPlanTiles::Row> rows);
    int spinnerAngle() const { return _angle; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void fit();
    void spin();
    bool spinning() const;

    PlanRowsModel *_model = nullptr;
    ClockTimer *_timer = nullptr;
    int _angle = 0;
    int _height = 0;
};

// The plan tile, built once and updated in place (in the step list on the
// state's changed(), in the build step by the step):
// the scope notice, the header with its fold, the rows and the review
// button; or the "being written" line; or (in the step list) a placeholder.
class PlanTileBox : public QWidget
{
    Q_OBJECT
public:
    enum class Source {
        StepList,  // the status map is the build's last status unchanged
        BuildStep, // the build's last status when not empty, else the version's build record
    };
    PlanTileBox(ExpressScreenState &state, Source source, QWidget *parent = nullptr);
    // Whether the tile shows anything (the step list's placeholder aside).
    bool shows() const { return _shows; }
    PlanRowsView *view() const { return _view; }
    void refresh();

private:
    ExpressBuildStatus status() const;

    ExpressScreenState &_state;
    Source _source;
    bool _shows = false;
    QWidget *_notice = nullptr;
    QLabel *_noticeText = nullptr;
    QPushButton *_noticeReview = nullptr;
    QWidget *_headRow = nullptr;
    QLabel *_header = nullptr;
    QPushButton *_toggle = nullptr;
    PlanRowsView *_view = nullptr;
    QPushButton *_review = nullptr;
    QLabel *_writing = nullptr;
    QLabel *_placeholder = nullptr;
};
