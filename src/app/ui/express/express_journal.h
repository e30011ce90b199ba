#pragma once
// "Журнал ходов": what the service recorded of one version's build, read
// page by page (50 records at a time): each delivered turn with its status,
// commits, checks and report, the plan it worked from, and the
// clarifications that arrived meanwhile with their decisions.
//
// Pages are appended: turns are rows of one tree whose details are made
// when a turn is first opened, so a long journal grows at the cost of one
// page. A press while a page loads does
// nothing; answers arriving after the dialog closed are dropped.
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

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
    QCoro::Task<void> showChange(QJsonObject clarification);

    const QList<QJsonObject> &entries() const { return _entries; }
    const QList<QJsonObject> &clarifications() const { return _clarifications; }
    int offset() const { return _offset; }
    bool hasMore() const { return _hasMore; }
    bool loading() const { return _loading; }
    QString error() const { return _error; }
    // The detail dialog opened last ("План на коммите …", "Уточнение требований").
    QDialog *detail() const { return _detail; }

    // Pure view values.
    static QString turnTitle(const QJsonObject &turn);
    static QString turnSubtitle(const QJsonObject &turn);
    static QString turnText(const QJsonObject &turn);
    static QString clarificationLine(const QJsonObject &clarification);
    static QString changeText(const QJsonObject &turn, const QJsonObject &clarification);

Q_SIGNALS:
    // After every change of the loaded state (tests wait on it).
    void updated();

private:
    void appendTurns(qsizetype from);
    void renderClarifications();
    void renderFooter();
    void openDetail(const QString &title, const QString &text);

    QString _projectId;
    int _version = 0;
    QList<QJsonObject> _entries;
    QList<QJsonObject> _clarifications;
    int _offset = 0;
    bool _hasMore = true;
    bool _loading = false;
    QString _error;

    void openTurn(QTreeWidgetItem *item);

    QLabel *_empty = nullptr;
    QWidget *_changes = nullptr;
    QTreeWidget *_turns = nullptr;
    QLabel *_errorLine = nullptr;
    QProgressBar *_progress = nullptr;
    QPushButton *_more = nullptr;
    QPointer<QDialog> _detail;
};
