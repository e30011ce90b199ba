#pragma once
// The state of a project's "Журнал" tab without its widgets: the filters
// (groups, person, period, text), the entries newest first with paging
// into older ones, the project's people for the person filter, and the
// failure of the last load.
//
// Loads may overlap (a filter changed while one runs): each carries its
// number and only the latest applies its answer or its failure; a page
// for a list that a newer load replaced is dropped. GUI thread only.
#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <utility>

struct JournalEntry
{
    QString actor;     // "" for the system
    QString actorRole; // the role's key
    QString what;      // the label, or the action without one
    QString detail;
    QDateTime createdAt; // invalid without a time
    // The entry's id as the cursor of the next older page; none when the id is no number.
    std::optional<qint64> cursor;

    static JournalEntry fromJson(const QJsonObject &o);
    static QList<JournalEntry> list(const QList<QJsonObject> &objects);
};

struct JournalMember
{
    QString id;
    QString name; // the full name, else the e-mail
};

class JournalViewState final : public QObject
{
    Q_OBJECT
public:
    static constexpr int pageSize = 100;

    explicit JournalViewState(QString projectId, QObject *parent = nullptr);

    // The filters the next load and page ask for.
    void setGroups(QStringList groups) { _groups = std::move(groups); }
    void setUser(QString id) { _user = std::move(id); }
    void setRange(std::optional<std::pair<QDate, QDate>> range) { _range = range; }
    void setSearch(QString text) { _search = std::move(text); }
    QStringList groups() const { return _groups; }
    QString user() const { return _user; }
    std::optional<std::pair<QDate, QDate>> range() const { return _range; }

    // The first page under the filters; never fails (see failure()).
    QCoro::Task<void> load();
    // The next older page, appended; a failure keeps the list.
    QCoro::Task<void> more();
    // The people of the project; a failure leaves the list as it is.
    QCoro::Task<void> loadMembers();

    std::optional<QList<JournalEntry>> items() const { return _items; }
    bool hasMore() const { return _hasMore; }
    bool loadingMore() const { return _loadingMore; }
    QString error() const { return _error; }
    // The failure of the last load, for the error notice; null after a success.
    std::exception_ptr failure() const { return _failure; }
    QList<JournalMember> members() const { return _members; }

Q_SIGNALS:
    void changed();
    // After every applied load, page or failure (after its changed()).
    void updated();
    // The entries were replaced by a load.
    void entriesReplaced();
    // A page was appended from index `first` on.
    void entriesAppended(int first);
    void membersChanged();

private:
    QCoro::Task<QList<QJsonObject>> fetch(std::optional<qint64> before);

    QString _projectId;
    QStringList _groups;
    QString _user;
    std::optional<std::pair<QDate, QDate>> _range;
    QString _search;
    std::optional<QList<JournalEntry>> _items;
    bool _hasMore = false;
    bool _loadingMore = false;
    QString _error;
    std::exception_ptr _failure;
    QList<JournalMember> _members;
    quint64 _loadSeq = 0;
};
