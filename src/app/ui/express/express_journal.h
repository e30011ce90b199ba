#pragma once
// "Журнал ходов": what the service recorded of one version's build, read
// page by page (50 records at a time): each delivered turn with its status,
// commits, checks and report, the plan it worked from, and the
// clarifications that arrived meanwhile with their decisions. The dialog
// draws ExpressJournalViewState, which it makes for its life.
//
// Pages are appended: turns are rows of one list model under a tree view
// (a turn's details are its one child, made when the turn is first
// opened), so a long journal grows at the cost of one page. A press while a page loads does
// nothing; answers arriving after the dialog closed are dropped.
#include "services/express_screens/express_journal_view_state.h"

#include <QAbstractItemModel>
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QJsonObject>
#include <QPointer>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QTreeView;
class QVBoxLayout;

// The turns of a journal: one row per turn (its title and subtitle), each
// with one child row where the opened turn's details sit.
class JournalTurnsModel final : public QAbstractItemModel
{
    Q_OBJECT
public:
    using QAbstractItemModel::QAbstractItemModel;

    void append(const QStringList &titles);
    // The size every turn row takes (two lines of the view's font).
    void setRowSize(QSize size) { _rowSize = size; }
    // The turn of a detail row, or -1 for a turn row.
    static int turnOf(const QModelIndex &index);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QStringList _titles;
    QSize _rowSize;
};

class ExpressJournal : public QDialog
{
    Q_OBJECT
public:
    // Starts loading the first page at once.
    ExpressJournal(QString projectId, int version, QWidget *parent = nullptr);

    QCoro::Task<void> load();
    // Takes one journal page as the service answers it; throws when the
    // page has no list of turns.
    void appendPage(const QJsonObject &page);
    QCoro::Task<void> showPlan(QString revision);
    QCoro::Task<void> showChange(JournalClarification clarification);

    ExpressJournalViewState *state() const { return _state; }
    const QList<JournalTurn> &entries() const { return _state->entries(); }
    const QList<JournalClarification> &clarifications() const { return _state->clarifications(); }
    int offset() const { return _state->offset(); }
    bool hasMore() const { return _state->hasMore(); }
    bool loading() const { return _state->loading(); }
    QString error() const { return _state->error(); }
    // The detail dialog opened last ("План на коммите …", "Уточнение требований").
    QDialog *detail() const { return _detail; }

    // Pure view values.
    static QString turnTitle(const JournalTurn &turn);
    static QString turnSubtitle(const JournalTurn &turn);
    static QString turnText(const JournalTurn &turn);
    static QString clarificationLine(const JournalClarification &clarification);
    static QString changeText(const InterviewSource &turn, const JournalClarification &clarification);

Q_SIGNALS:
    // After every change of the loaded state (tests wait on it).
    void updated();

private:
    void appendTurns(qsizetype from);
    void renderClarifications();
    void renderFooter();
    void openDetail(const QString &title, const QString &text);

    ExpressJournalViewState *_state = nullptr;

    void openTurn(const QModelIndex &index);

    QLabel *_empty = nullptr;
    QWidget *_changes = nullptr;
    JournalTurnsModel *_model = nullptr;
    QTreeView *_turns = nullptr;
    QLabel *_errorLine = nullptr;
    QProgressBar *_progress = nullptr;
    QPushButton *_more = nullptr;
    QPointer<QDialog> _detail;
};
