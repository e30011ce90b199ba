#pragma once
// "Журнал ходов" without widgets: what the service recorded of one
// version's build, read page by page (50 records at a time) into typed
// turns and clarifications, and the details read on demand (the plan of a
// turn's revision, the turn a clarification came from). A load asked for
// while a page loads does nothing; answers after the view state's end are
// dropped. GUI thread only; owned by the journal dialog.
#include "services/express_screens/express_steps_view_state.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

// One delivered turn and its status.
struct JournalTurn
{
    QString seq;
    QString createdAt;
    QString revision;
    QString reportMd;
    QString current; // what the turn worked on
    QString state;
    QString inputSha;
    QString commitSha;
    QString note;
    std::optional<QString> checks; // as the service wrote them

    static JournalTurn of(const QJsonObject &turn);
};

// A clarification that arrived during the build, and its decision.
struct JournalClarification
{
    QString turnId;
    QString createdAt;
    QString reason; // "" while undecided
    std::optional<QStringList> affectedTasks;

    static JournalClarification of(const QJsonObject &clarification);
};

// The plan a turn worked from.
struct JournalPlan
{
    QString sha;
    QString markdown;
};

class ExpressJournalViewState : public QObject
{
    Q_OBJECT
public:
    static constexpr int pageSize = 50;

    ExpressJournalViewState(QString projectId, int version, QObject *parent = nullptr);

    // Reads the next page; nothing while one loads. A failure becomes error().
    QCoro::Task<void> load();
    // Takes one page as the service answers it; throws when it has no list of turns.
    void appendPage(const QJsonObject &page);
    // The plan of a revision, the turn of a clarification; nothing after a
    // failure, which becomes error().
    QCoro::Task<std::optional<JournalPlan>> plan(QString revision);
    QCoro::Task<std::optional<InterviewSource>> turnOf(JournalClarification clarification);

    const QList<JournalTurn> &entries() const { return _entries; }
    const QList<JournalClarification> &clarifications() const { return _clarifications; }
    int offset() const { return _offset; }
    bool hasMore() const { return _hasMore; }
    bool loading() const { return _loading; }
    QString error() const { return _error; }

Q_SIGNALS:
    // Turns from `from` on were appended; `clarifications`: some of those too.
    void appended(qsizetype from, bool clarifications);
    // After every change of the loading mark or the error.
    void changed();

private:
    void fail(std::exception_ptr error);

    QString _projectId;
    int _version = 0;
    QList<JournalTurn> _entries;
    QList<JournalClarification> _clarifications;
    int _offset = 0;
    bool _hasMore = true;
    bool _loading = false;
    QString _error;
};
