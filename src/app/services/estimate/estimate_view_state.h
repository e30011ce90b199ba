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
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

// One estimate (the main one or an addendum) as the screens read it.
struct Estimate
{
    QString id;
    QString version;
    QString status; // "draft", "approved", "pending_signature", "signed", ...
    QString state;  // "generating" while the AI builds it
    QString title;
    QString note;
    bool clientVisible = false;
    bool paid = false;
    bool stale = false;    // documents or tasks changed after it was made
    bool invoiced = false; // "invoice" is a map with something in it
    QString invoiceNumber;
    bool hasRows = false;    // "rows" holds at least one position map
    QStringList assumptions; // each item as text
    double totalPrice = 0;   // "totals"."price"; 0 when absent or unreadable
    // The editor takes its working copy of the positions from it (they keep
    // every field and go back whole) and the PDF prints it: kept as sent.
    QJsonObject asSent;

    static Estimate fromJson(const QJsonObject &json);
    bool generating() const { return state == QLatin1String("generating"); }
    // The identity: id, version, status and state joined with "-".
    QString key() const;
    bool operator==(const Estimate &) const = default;
};

// The estimate section's record.
struct EstimateSection
{
    struct Document
    {
        QString id;
        QString title;
        QString version;
    };
    bool ready = false; // the preparation has tasks to estimate
    bool canManage = false;
    QString basisEpics; // "0" when absent
    QString basisTasks;
    QList<Document> basisDocuments;
    std::optional<Estimate> main; // none unless a map
    QList<Estimate> addenda;      // the map items, in order

    static EstimateSection fromJson(const QJsonObject &o);
};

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

    std::optional<EstimateSection> record() const { return _record; }
    // The main estimate; empty without one.
    Estimate mainEstimate() const;
    QString error() const { return _error; }
    bool generating() const { return _generating; }

    // One estimate's operations; they throw ApiError. The draft's rows go
    // as the working copy holds them: every field the service sent, with
    // the user's edits.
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
    std::optional<EstimateSection> _record;
    QString _error;
    bool _generating = false;
    quint64 _loads = 0;
};
