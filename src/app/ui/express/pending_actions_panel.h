#pragma once
// "Требует действия": everything that waits for the user in the version
// being built, in one list with one button per row. Rows come from the
// express record, the service's action cards (every machine of the
// project), this computer's own cards and the open interview and build
// questions; pressing a button carries the action out or opens the place
// that handles it.
//
// The panel draws PendingActionsViewState, which it makes for its life and
// keeps active while the panel is on screen (show and hide events); the
// dialogs of the actions are the panel's.
#include "models/project.h"
#include "services/express_screens/pending_actions_view_state.h"
#include "ui/common/row_list_model.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QFont>
#include <QFrame>
#include <QJsonObject>
#include <QList>
#include <QListView>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The rows the panel shows, as pure view values.
struct PendingRow
{
    PendingAction row;
    QString title;
    QString owner; // "Исполнитель · …" for another person's row, else ""
    QString detail;
    QString button; // the button's label
    bool enabled = true;
    bool operator==(const PendingRow &) const = default;
};

// The shown rows; setRows() signals only what changed.
class PendingRowsModel final : public RowListModel<PendingRow>
{
    Q_OBJECT
public:
    enum Roles { OwnerRole = Qt::UserRole + 1, DetailRole, ButtonRole, EnabledRole, RowRole };
    using RowListModel::RowListModel;

    QVariant data(const QModelIndex &index, int role) const override;
};

// The list of the panel: as tall as its rows up to 420 px, then scrolling;
// each row has a flat text button on the right, pressed by a click or by
// Enter or Space on the current row. A row's detail is selectable text: a
// drag selects in it, Ctrl+C and the context menu copy the selection.
class PendingRowsView final : public QListView
{
    Q_OBJECT
public:
    explicit PendingRowsView(QWidget *parent = nullptr);
    PendingRowsModel *rowsModel() const { return _model; }
    // Where the button of a row is drawn, in viewport coordinates.
    QRect buttonRect(int row) const;
    // Where the detail of a row is drawn, in viewport coordinates.
    QRect detailRect(int row) const;
    // The selected part of a detail; "" when nothing is selected.
    QString selectedText() const;
    // The selected span (start, length) of a row's detail, for painting.
    std::pair<int, int> selectedSpan(int row) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Lays the rows out again for the current width and fits the height.
    void fit();

Q_SIGNALS:
    void rowPressed(const PendingAction &row);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    int buttonAt(const QPoint &pos) const;
    void press(int row);
    // The text position in a row's detail under a point; -1 outside it
    // unless clamp, which takes the nearest position.
    int detailCursorAt(int row, const QPoint &pos, bool clamp) const;
    int selectedRow() const;
    // A refresh keeps the selection while its row keeps key and detail.
    void keepSelection();
    void clearSelection();

    // The selected span of one row's detail.
    struct DetailSelection
    {
        QString key;
        QString detail;
        int anchor = 0;
        int cursor = 0;
    };
    std::optional<DetailSelection> _selection;
    bool _selecting = false;
    PendingRowsModel *_model = nullptr;
    int _pressedRow = -1;
    int _height = 0;
    int _width = -1;
};

class PendingActionsPanel : public QFrame
{
    Q_OBJECT
public:
    struct Inputs
    {
        // The express record as loaded, handed whole to the panel's state.
        QJsonObject express;
        // The express screen's load number: a new number is a new record.
        int loadNumber = 0;
        bool planAwaitingApproval = false;
        bool scopeReviewReady = false;
        std::function<QCoro::Task<void>()> onReload;
        std::function<void(const QString &source)> onFocusAction;
        std::function<void()> onOpenInterview;
        std::function<void()> onOpenFiles;
        std::function<void(const QString &laneId)> onOpenAgentChat;
    };

    static constexpr std::chrono::seconds refreshInterval = PendingActionsViewState::refreshInterval;
    static constexpr std::chrono::seconds readLimit = PendingActionsViewState::readLimit;

    explicit PendingActionsPanel(Project project, QWidget *parent = nullptr);
    ~PendingActionsPanel() override;

    void setInputs(Inputs inputs);
    void load();
    // Carries out the row's action; never throws (errors go to actionError()).
    QCoro::Task<void> execute(PendingAction row);

    PendingActionsViewState *state() const { return _state; }
    QList<PendingAction> rows() const { return _state->rows(); } // the visible rows, in order
    bool active() const { return _state->active(); }
    bool loading() const { return _state->loading(); }
    bool expanded() const { return _expanded; }
    QString loadError() const { return _state->loadError(); }
    QString actionError() const { return _state->actionError(); }
    bool isRunning(const PendingAction &row) const { return _state->isRunning(row); }

Q_SIGNALS:
    // After every change of the panel's state.
    void updated();
    // A load ended (applied or dropped).
    void loaded();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void render();
    PendingRow shownRow(const PendingAction &row, bool other) const;

    QCoro::Task<void> runRow(PendingAction row);
    QCoro::Task<void> answerTask(PendingAction row);
    QCoro::Task<void> saveResult();
    QCoro::Task<void> retryQueued();
    QCoro::Task<void> submitPilot(PendingAction row);
    QCoro::Task<std::optional<QString>> ask(QString question);
    QCoro::Task<void> reload();

    Project _project;
    Inputs _in;
    PendingActionsViewState *_state = nullptr;
    bool _expanded = false;

    QFrame *_box = nullptr;
    QLabel *_icon = nullptr;
    QLabel *_title = nullptr;
    QToolButton *_refresh = nullptr;
    QLabel *_loadLine = nullptr;
    QLabel *_actionLine = nullptr;
    PendingRowsView *_view = nullptr;
    QPushButton *_toggle = nullptr;
};
