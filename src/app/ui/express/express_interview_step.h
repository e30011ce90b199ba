#pragma once
// The body of the express interview step: how far the interview has got
// (status, coverage matrix, the interview agent's activity, banners, topic
// chips), the brief operation, the basis and prompt lines, the places of
// the change lists, the technical audit and the critic of the brief, the
// note on default answers, the step's buttons and the drafts line. It
// keeps no state of the interview: update() brings it up to date with the
// express record in place (a part whose inputs are unchanged keeps its
// widgets, so a press on one of its buttons survives); the matrix's folding
// and the blocks placed into it (which keep their own input) live on.
// Operations go to the screen's runner through the host.
#include "models/express_records.h"
#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class ExpressAuditBlock;
class ExpressCriticBlock;
class KeyedColumn;
struct KeyedItem;
class QVBoxLayout;

class ExpressInterviewStep : public QWidget
{
    Q_OBJECT
public:
    struct Host
    {
        QString project;
        // The screen's runner: marks `id` busy, awaits the operation, shows
        // the done text or the error, reloads the record.
        std::function<void(QString id, std::function<QCoro::Task<void>()> operation, QString done)> act;
        std::function<void()> openInterview;         // the project screen's "Интервью" tab
        std::function<void(QString error)> setError; // the screen's error text
        std::function<void()> addChangeList;         // "Добавить список правок"; absent: disabled
    };
    explicit ExpressInterviewStep(Host host, QWidget *parent = nullptr);

    // Blocks of other parts of the screen placed into the step (any may be null).
    void setBlocks(QWidget *changes, ExpressAuditBlock *audit, ExpressCriticBlock *critic);
    // "Добавить список правок" (set once the step exists, as it acts on the step).
    void setAddChangeList(std::function<void()> action);

    // Redraws from the express record and the screen-wide operation in progress.
    void update(const ExpressRecord &record, const QString &busy);

    // "Что удалось уточнить: …" or "Запишите, что сказал заказчик".
    static QString clarificationHint(const QString &missing);
    // The thinking row's text for a stage, its seconds and the slow flag.
    static QString thinkingText(const QString &stage, qint64 elapsed, bool slow);
    // "Промпты: " line's content.
    static QString promptLine(const ExpressInterviewFacts &interview);

    bool matrixOpen() const { return _matrixOpen; }

private:
    QList<KeyedItem> topItems(const ExpressRecord &record);
    QList<KeyedItem> bottomItems(const ExpressRecord &record);
    QWidget *agentRows(const QString &agentState, const QString &error, const QString &session, const QString &missing,
                       bool slow, bool missingShown);
    QWidget *matrix(const QHash<QString, ExpressMatrixEntry> &matrix);
    QWidget *basis(const ExpressInterviewFacts &interview);
    QWidget *operationButton(const QString &text, const QString &clickId, const QString &operationId, bool filled,
                             std::function<void()> action);
    void run(const QString &id, std::function<QCoro::Task<void>()> operation, const QString &done);
    QCoro::Task<void> clarify(QString session, QString missing);
    QCoro::Task<void> openSource(QString reference);

    Host _host;
    QString _busy;
    bool _matrixOpen = false;
    QVBoxLayout *_column = nullptr;
    KeyedColumn *_top = nullptr;
    KeyedColumn *_bottom = nullptr;
    QPointer<QWidget> _changes;
    QPointer<ExpressAuditBlock> _audit;
    QPointer<ExpressCriticBlock> _critic;
};
