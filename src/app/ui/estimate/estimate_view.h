#pragma once
// The estimate section of a project: what the estimate rests on, whether
// the service's AI is building it, the main estimate and the addenda for
// customer change requests, each in its own editor (EstimateDoc). Serves as
// the "Смета" tab and as the wizard's estimate block; its owner reloads it
// (load()), it follows no events itself. Draws EstimateViewState.
#include "services/estimate/estimate_view_state.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class EstimateDoc;
class KeyedRows;
class QVBoxLayout;

class EstimateView : public QWidget
{
    Q_OBJECT
public:
    // `client`: the user sees the project as the customer. `onPrep` opens
    // the development preparation; absent, its button is disabled.
    EstimateView(QString projectId, QString projectName, bool client, std::function<void()> onPrep,
                 QWidget *parent = nullptr);
    ~EstimateView() override;

    // Fetches the estimate record and shows it; never fails (a failure is
    // kept as error()).
    QCoro::Task<void> load();

    EstimateViewState *state() const { return _state; }
    std::optional<EstimateSection> data() const { return _state->record(); }
    QString error() const { return _state->error(); }
    bool generating() const { return _state->generating(); }
    // The editors shown: the main estimate's first, then the addenda's.
    QList<EstimateDoc *> editors() const;

Q_SIGNALS:
    // After every applied load or failure.
    void loaded();

private:
    void rebuild();
    void generate();
    QCoro::Task<void> generateTask();

    QString _projectId;
    QString _projectName;
    bool _client = false;
    std::function<void()> _onPrep;

    EstimateViewState *_state = nullptr;

    QVBoxLayout *_layout = nullptr; // the rows
    std::unique_ptr<KeyedRows> _rows;
    std::unique_ptr<KeyedRows> _basisDocs;          // the basis box's documents
    QList<std::pair<QString, EstimateDoc *>> _docs; // kept by estimate identity
};
