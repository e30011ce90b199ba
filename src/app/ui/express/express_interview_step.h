#pragma once
// The body of the express interview step: how far the interview has got
// (status, coverage matrix, the interview agent's activity, banners, topic
// chips), the brief operation, the basis and prompt lines, the places of
// the change lists, the technical audit and the critic of the brief, the
// note on default answers, the step's buttons and the drafts line. It
// keeps no state of the interview: update() redraws from the express record
// at each load; only the matrix's folding and the blocks placed into it
// (which keep their own input) live on. Operations go to the screen's
// runner through the host.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class ExpressAuditBlock;
class ExpressCriticBlock;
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

    // Redraws from the express record and the screen-wide operation in progress.
    void update(const QJsonObject &record, const QString &busy);

    // "Что удалось уточнить: …" or "Запишите, что сказал заказчик".
    static QString clarificationHint(const QString &missing);
    // The thinking row's text for a stage, its seconds and the slow flag.
    static QString thinkingText(const QString &stage, qint64 elapsed, bool slow);
    // "Промпты: " line's content.
    static QString promptLine(const QJsonObject &interview);

    bool matrixOpen() const { return _matrixOpen; }

private:
    QWidget *top(const QJsonObject &record);
    QWidget *bottom(const QJsonObject &record);
    QWidget *matrix(const QJsonObject &matrix);
    QWidget *basis(const QJsonObject &interview);
    QWidget *operationButton(const QString &text, const QString &clickId, const QString &operationId, bool filled,
                             std::function<void()> action);
    void run(const QString &id, std::function<QCoro::Task<void>()> operation, const QString &done);
    QCoro::Task<void> clarify(QString session, QString missing);
    QCoro::Task<void> openSource(QString reference);

    Host _host;
    QString _busy;
    bool _matrixOpen = false;
    QVBoxLayout *_column = nullptr;
    QWidget *_top = nullptr;
    QWidget *_bottom = nullptr;
    QPointer<QWidget> _changes;
    QPointer<ExpressAuditBlock> _audit;
    QPointer<ExpressCriticBlock> _critic;
};
