#pragma once
// The state of a project's estimate section without its widgets: the
// estimate record (its basis, the main estimate and the addenda), the
// load, the AI build with its polling, and the operations of one
// estimate (the draft's save, approve / show / invoice, signing).
//
// Loads may overlap (the owner's, an editor's after an operation, the
// polling of a build): each carries its number and only the latest
// started one applies its answer or its error. GUI thread only.
#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

class EstimateViewState final : public QObject
{
    Q_OBJECT
public:
    explicit EstimateViewState(QString projectId, QObject *parent = nullptr);

    // Never fails: a failure is kept as error().
    QCoro::Task<void> load();
    // Starts the AI build, then reloads while the main estimate says
    // "generating" (on Clock, a bounded number of times). A failure comes
    // out of snack(); one build at a time.
    QCoro::Task<void> generate();

    // The record as the service sent it; the estimates are handed whole to
    // the editors and the PDF, and their positions back to the service.
    std::optional<QJsonObject> record() const { return _record; }
    // The main estimate; empty without one.
    QJsonObject mainEstimate() const;
    QString error() const { return _error; }
    bool generating() const { return _generating; }

    // One estimate's operations; they throw ApiError.
    static QCoro::Task<void> saveDraft(QString projectId, QString estimateId, double rate, QJsonArray rows);
    // `action`: "approve", "show" or "invoice".
    static QCoro::Task<void> act(QString projectId, QString estimateId, QString action);
    static QCoro::Task<void> sign(QString projectId, QString estimateId);

Q_SIGNALS:
    void changed();
    // After every applied load or failure (after its changed()).
    void loaded();
    void snack(const QString &text);

private:
    QString _projectId;
    std::optional<QJsonObject> _record;
    QString _error;
    bool _generating = false;
    quint64 _loads = 0;
};
