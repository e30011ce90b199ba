#pragma once
// The editor of one estimate (the main one or an addendum): heading with
// status marks and the PDF export, the positions with hours, rate and sum,
// totals, assumptions, and what the user's role allows: editing and saving
// a draft, approving, showing to the customer, the invoice, signing.
//
// It works on a copy of the estimate's positions; the map it was given is
// never changed. The estimate view keeps one editor per estimate identity
// (id, version, status, state) and hands it each reload of that estimate
// (setEstimate). Input fields are built once per position and never rebuilt
// under the cursor.
#include "services/estimate/estimate_draft.h"
#include "services/estimate/estimate_view_state.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class FlowLayout;
class KeyedRows;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

class EstimateDoc : public QFrame
{
    Q_OBJECT
public:
    using Changed = std::function<QCoro::Task<void>()>;
    // Opens a file; false when it could not be opened.
    using FileOpener = std::function<bool(const QUrl &url)>;

    EstimateDoc(QString projectId, QString projectName, Estimate estimate, bool canManage, bool client,
                Changed onChanged, QWidget *parent = nullptr);
    ~EstimateDoc() override;

    // The identity of an estimate: its "id", "version", "status" and
    // "state" joined with "-".
    static QString keyOf(const Estimate &estimate);
    // How saved PDF files are opened (default: the desktop's application
    // for the file). An empty opener restores the default.
    static void setFileOpener(FileOpener opener);

    // A reload of the same estimate: marks and totals follow it; the
    // working copy stays, unless a save just ended with nothing edited
    // meanwhile, in which case the copy is taken afresh from it.
    void setEstimate(const Estimate &estimate);

    const Estimate &estimate() const { return _estimate; }
    const QList<EstimateRow> &rows() const { return _draft.rows(); }
    double rate() const { return _draft.rate(); }
    bool dirty() const { return _draft.dirty(); }
    bool busy() const { return _busy; }
    bool editable() const;
    // Field keys ("<k>-hours", "rate") whose text is not a number.
    QSet<QString> invalidFields() const { return _draft.invalidFields(); }

private:
    struct Line;

    void buildFrame();
    void rebuildHeading();
    void rebuildLines();
    Line *addLine(const EstimateRow &row, int index);
    void removeLine(int key);
    void refresh();
    void refreshLine(Line &line, int index);
    void editNumber(int key, const QString &column, const QString &text, QLineEdit *field);
    QString money(double amount) const;

    void save();
    void act(const QString &action);
    void sign();
    void exportPdf();
    QCoro::Task<void> saveTask();
    QCoro::Task<void> actTask(QString action);
    QCoro::Task<void> signTask();
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> operation, QString success);

    QString _projectId;
    QString _projectName;
    Estimate _estimate;
    bool _canManage = false;
    bool _client = false;
    Changed _onChanged;

    EstimateDraft _draft;
    bool _busy = false;

    QVBoxLayout *_layout = nullptr;
    QWidget *_heading = nullptr;
    QLabel *_note = nullptr;
    QVBoxLayout *_linesLayout = nullptr;
    QList<Line *> _lines;
    QLabel *_totalHours = nullptr;
    QLabel *_total = nullptr;
    QWidget *_assumptions = nullptr;
    QVBoxLayout *_assumptionsLayout = nullptr;
    QPointer<QPushButton> _pdf;
    std::unique_ptr<KeyedRows> _headingRows;
    QLineEdit *_rateField = nullptr;
    QPushButton *_save = nullptr;
    QPushButton *_approve = nullptr;
    QPushButton *_show = nullptr;
    QPushButton *_invoice = nullptr;
    QLabel *_dirtyHint = nullptr;
    QPushButton *_sign = nullptr;
};
