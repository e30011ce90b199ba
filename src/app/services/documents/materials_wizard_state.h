#pragma once
// The materials wizard's state over the service's materials payload: the
// readers of the payload, the user's picks and decisions (they survive every
// refresh), the view by the run's state, and the requests of its steps.
// Every request sets busy, keeps the payload on failure and shows the
// failure on the error line. GUI thread only.
#include "models/materials_records.h"
#include "services/documents/document_loads.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace Materials {
// The label of a material's state.
QString materialState(const Material &material);
// "в архив: 2, вопросов заказчику: 1"; empty when every count is 0.
QString materialsResult(const MaterialsResult &result);
// The step 0..4 of the strip.
int materialsStep(const QString &runState, bool done);
// What became of a proposed change.
QString proposalOutcome(const MaterialProposal &proposal);
// The confirmation's lines over the run's documents and all proposals.
QStringList applySummary(const QList<Material> &runDocs, const QMap<QString, QString> &actions,
                         const QList<MaterialProposal> &proposals, const QMap<QString, QString> &choices,
                         bool draftsSupported);
// "new", "changed", "failed" and "analyzed" wait for analysis.
bool isPending(const Material &material);
// The document's action: the user's, else the review's, else "reference".
QString actionOf(const Material &material, const QMap<QString, QString> &actions);
} // namespace Materials

class MaterialsWizardState : public QObject
{
    Q_OBJECT
public:
    enum class View { Loading, Progress, Review, Drafts, Done, Pick };

    MaterialsWizardState(QString projectId, bool importing, QSet<QString> preselect, QObject *parent = nullptr);

    // Starts the first load.
    void open();

    MaterialsLoad *load() const { return _load; }
    // The answer as last loaded; none before the first.
    const std::optional<MaterialsPayload> &data() const { return _data; }
    const QString &error() const { return _load->error(); }
    bool busy() const { return _busy; }
    bool importing() const { return _importing; }
    const QString &projectId() const { return _projectId; }

    View view() const;
    static QString stepName(View view);
    int step() const { return Materials::materialsStep(_load->runState(), showDone()); }
    bool showDone() const;
    bool canAct() const;
    QString runState() const { return _load->runState(); }
    // The last run; all empty without one.
    MaterialsRun run() const { return _data && _data->run ? *_data->run : MaterialsRun(); }
    MaterialsResult runResult() const { return run().result; }

    QList<Material> materials() const { return _data ? _data->materials : QList<Material>(); }
    QList<MaterialProposal> proposals() const { return _data ? _data->proposals : QList<MaterialProposal>(); }
    QList<MaterialDraft> drafts() const { return _data ? _data->drafts : QList<MaterialDraft>(); }
    QList<MissingDocument> missing() const { return _data ? _data->missing : QList<MissingDocument>(); }
    QStringList buildingLabels() const { return _data ? _data->building : QStringList(); }
    bool draftsSupported() const { return _data && _data->draftsListed; }
    QStringList pendingIds() const;
    QList<Material> runDocs() const;
    // Key and label pairs of "actions" or "kinds", in the service's order.
    QList<std::pair<QString, QString>> labels(const QString &key) const;
    QString targetTitle(const QString &target, bool withTitle) const;

    // Pick.
    QStringList selection() const;
    bool selected(const QString &id) const { return selection().contains(id); }
    void pick(const QString &id, bool on);
    // Decisions.
    const QMap<QString, QString> &actions() const { return _actions; }
    const QMap<QString, QString> &choices() const { return _choices; }
    void setAction(const QString &id, const QString &action);
    void setChoice(const QString &id, const QString &decision);
    void chooseAll(bool accept);
    bool extractOpen(const QString &id) const { return _openExtracts.contains(id); }
    void toggleExtract(const QString &id);
    bool draftOpen(const QString &id) const { return _openDrafts.contains(id); }
    void toggleDraft(const QString &id);
    QStringList applyLines() const;
    // Outcome.
    void pickAgain();
    QStringList buildSelection() const;
    QStringList availableMissing() const;
    void pickBuild(const QString &type, bool on);
    bool building() const { return _data && !_data->building.isEmpty(); }
    bool actedHere() const { return _actedHere; }

    // Requests.
    QCoro::Task<void> reload();
    QCoro::Task<void> analyze();
    // `confirm` shows the summary lines and the drafts note; true to apply.
    using Confirm = std::function<QCoro::Task<bool>(QStringList lines, bool draftsSupported)>;
    QCoro::Task<void> apply(Confirm confirm);
    QCoro::Task<void> decideDraft(QString draftId, bool accept);
    QCoro::Task<void> build();
    QCoro::Task<void> toInterview();

Q_SIGNALS:
    void changed();
    // A short notice at the bottom of the window.
    void snack(const QString &text);
    // The dialog closes with this result.
    void finished(const QString &result);

private:
    void setBusy(bool busy);
    void fail(const QString &text);

    QString _projectId;
    bool _importing;
    QSet<QString> _preselect;
    MaterialsLoad *_load;
    std::optional<MaterialsPayload> _data;
    bool _busy = false;
    std::optional<QStringList> _chosen;
    bool _actedHere = false;
    bool _pickAgain = false;
    QMap<QString, QString> _actions;
    QMap<QString, QString> _choices;
    QSet<QString> _openExtracts;
    QSet<QString> _openDrafts;
    std::optional<QStringList> _buildPick;
};
