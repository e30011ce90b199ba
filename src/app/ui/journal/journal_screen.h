#pragma once
// The "Журнал" tab: the project's activity as the service records it,
// newest first, grouped by day, with filters by group, person, period and
// text and paging into older entries. It follows no events; it reloads
// when a filter changes and on F5 or the refresh button. Draws
// JournalViewState.
#include "models/project.h"
#include "services/journal/journal_view_state.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <utility>

class ClockTimer;
class ErrorNotice;
class JournalModel;
class QComboBox;
class QLabel;
class QLineEdit;
class LongListView;
class QPushButton;
class QStackedWidget;
class QToolButton;
class FlowLayout;

class JournalScreen : public QWidget
{
    Q_OBJECT
public:
    explicit JournalScreen(const Project &project, QWidget *parent = nullptr);
    ~JournalScreen() override;

    // The group filters in display order: (key, chip label).
    static QList<std::pair<QString, QString>> groups();

    QCoro::Task<void> load();

    JournalViewState *state() const { return _state; }
    std::optional<QList<JournalEntry>> items() const { return _state->items(); }
    bool hasMore() const { return _state->hasMore(); }
    bool loadingMore() const { return _state->loadingMore(); }
    QString error() const { return _state->error(); }
    QStringList selectedGroups() const { return _state->groups(); }
    QString user() const { return _state->user(); }
    std::optional<std::pair<QDate, QDate>> range() const { return _state->range(); }
    bool filtered() const;
    JournalModel *model() const { return _model; }

    void toggleGroup(const QString &key, bool on);
    void setUser(const QString &id);
    void setRange(std::optional<std::pair<QDate, QDate>> range);
    // Loads the next page and appends it.
    QCoro::Task<void> more();

Q_SIGNALS:
    // After every applied load, page or failure.
    void updated();

private:
    void reload();
    void pickPeriod();
    void refreshList();
    void refreshPeople();
    void refreshPeriod();

    Project _project;
    JournalViewState *_state = nullptr;

    QLineEdit *_search = nullptr;
    ClockTimer *_searchTimer = nullptr;
    QComboBox *_people = nullptr;
    QPushButton *_period = nullptr;
    QToolButton *_clearPeriod = nullptr;
    QStackedWidget *_stack = nullptr;
    ErrorNotice *_notice = nullptr;
    QLabel *_empty = nullptr;
    LongListView *_list = nullptr;
    JournalModel *_model = nullptr;
    QPushButton *_more = nullptr;
    bool _fillingPeople = false;
};
