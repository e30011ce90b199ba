#pragma once
// The "Журнал" tab: the project's activity as the service records it,
// newest first, grouped by day, with filters by group, person, period and
// text and paging into older entries. It follows no events; it reloads
// when a filter changes and on F5 or the refresh button.
//
// Loads may overlap (a filter changed while one runs): each carries its
// number and only the latest shows its answer or its failure.
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QJsonObject>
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
class QListView;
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

    std::optional<QList<QJsonObject>> items() const { return _items; }
    bool hasMore() const { return _hasMore; }
    bool loadingMore() const { return _loadingMore; }
    QString error() const { return _error; }
    QStringList selectedGroups() const { return _groups; }
    QString user() const { return _user; }
    std::optional<std::pair<QDate, QDate>> range() const { return _range; }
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
    QCoro::Task<QList<QJsonObject>> fetch(std::optional<qint64> before);
    QCoro::Task<void> loadMembers();
    void reload();
    void pickPeriod();
    void refreshList();
    void refreshPeople();
    void refreshPeriod();

    Project _project;
    std::optional<QList<QJsonObject>> _items;
    bool _hasMore = false;
    bool _loadingMore = false;
    QString _error;
    QStringList _groups;
    QString _user;
    std::optional<std::pair<QDate, QDate>> _range;
    QList<QJsonObject> _members;
    quint64 _loadSeq = 0;

    QLineEdit *_search = nullptr;
    ClockTimer *_searchTimer = nullptr;
    QComboBox *_people = nullptr;
    QPushButton *_period = nullptr;
    QToolButton *_clearPeriod = nullptr;
    QStackedWidget *_stack = nullptr;
    ErrorNotice *_notice = nullptr;
    QLabel *_empty = nullptr;
    QListView *_list = nullptr;
    JournalModel *_model = nullptr;
    QPushButton *_more = nullptr;
    bool _fillingPeople = false;
};
