#pragma once
// "Требует действия": everything that waits for the user in the version
// being built, in one list with one button per row. Rows come from the
// express record, the service's action cards (every machine of the
// project), this computer's own cards and the open interview and build
// questions; pressing a button carries the action out or opens the place
// that handles it.
//
// The panel reads the service only while it is on screen (show and hide
// events): at once when shown, then every 30 s, and when the express
// screen hands it a record of a new load. One load runs at a time; a load
// asked for meanwhile becomes one follow-up. Each read is cut after 15 s.
// Answers that arrive after the panel went away, or for version facts that
// no longer hold, are dropped.
#include "models/project.h"
#include "services/express_screens/pending_action_rows.h"
#include "ui/common/row_list_model.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QFont>
#include <QFrame>
#include <QJsonObject>
#include <QList>
#include <QListView>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class ClockTimer;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The rows the panel shows, as pure view values.
struct PendingRow
{
    QJsonObject row;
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
// Enter or Space on the current row.
class PendingRowsView final : public QListView
{
    Q_OBJECT
public:
    explicit PendingRowsView(QWidget *parent = nullptr);
    PendingRowsModel *rowsModel() const { return _model; }
    // Where the button of a row is drawn, in viewport coordinates.
    QRect buttonRect(int row) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Lays the rows out again for the current width and fits the height.
    void fit();

Q_SIGNALS:
    void pressed(const QJsonObject &row);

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

    static constexpr std::chrono::seconds refreshInterval{30};
    static constexpr std::chrono::seconds readLimit{15};

    explicit PendingActionsPanel(Project project, QWidget *parent = nullptr);
    ~PendingActionsPanel() override;

    void setInputs(Inputs inputs);
    void load();
    // Carries out the row's action; never throws (errors go to actionError()).
    QCoro::Task<void> execute(QJsonObject row);

    QList<QJsonObject> rows() const; // the visible rows, in order
    bool active() const { return _active; }
    bool loading() const { return _loading; }
    bool expanded() const { return _expanded; }
    QString loadError() const { return _loadError; }
    QString actionError() const { return _actionError; }
    bool isRunning(const QJsonObject &row) const;

Q_SIGNALS:
    // After every change of the panel's state.
    void updated();
    // A load ended (applied or dropped).
    void loaded();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct Round;
    void setActive(bool active);
    void settle(int round, int index, std::optional<QList<QJsonObject>> rows, const QString &error);
    void finishRound(int round);
    void render();
    PendingRow shownRow(const QJsonObject &row, bool other, const PendingActionRows::Facts &facts) const;

    QCoro::Task<void> runRow(QJsonObject row);
    QCoro::Task<void> retryAgentStep(QJsonObject row);
    QCoro::Task<void> answerTask(QJsonObject row);
    QCoro::Task<void> saveResult();
    QCoro::Task<void> retryQueued(QJsonObject row);
    QCoro::Task<void> submitPilot(QJsonObject row);
    QCoro::Task<std::optional<QString>> ask(QString question);
    QCoro::Task<void> reload();
    void finishAnswered(const QString &key);

    Project _project;
    Inputs _in;
    bool _haveInputs = false;
    QSet<QString> _running;
    QList<QJsonObject> _serviceRows;
    QList<QJsonObject> _interviewRows;
    QList<QJsonObject> _taskRows;
    QString _actionError;
    QString _loadError;
    bool _active = false;
    bool _loading = false;
    bool _reloadWanted = false;
    bool _expanded = false;
    ClockTimer *_timer = nullptr;
    ClockTimer *_cut = nullptr;
    int _round = 0;
    Round *_current = nullptr;

    QFrame *_box = nullptr;
    QLabel *_icon = nullptr;
    QLabel *_title = nullptr;
    QToolButton *_refresh = nullptr;
    QLabel *_loadLine = nullptr;
    QLabel *_actionLine = nullptr;
    PendingRowsView *_view = nullptr;
    QPushButton *_toggle = nullptr;
};
