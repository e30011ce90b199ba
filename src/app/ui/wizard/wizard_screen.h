#pragma once
// The "ИИ-мастер" tab: the header card with the phase grid and the hint,
// the card of the selected phase with its blocks in their fixed order. It
// draws WizardState and starts its operations. The page is built once and
// updated in place on each change: phase cards, blocks and their rows are
// keyed, and only what changed is built again (see KeyedColumn); the scroll
// position stays. The embedded estimate view and the typed texts (the
// change entry, own answers to questions) are the screen's own widgets,
// never built again, and keep their text, cursor and focus.
//
// GUI thread only. Results that arrive after the tab is gone are dropped.
#include "models/project.h"
#include "services/wizard/wizard_state.h"
#include "ui/estimate/estimate_view.h"
#include "ui/project_tabs/project_tab_registry.h"
#include "ui/wizard/wizard_keyed.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>

#include <functional>
#include <memory>

class QVBoxLayout;

// The project screen's open-callbacks; an absent one disables its controls.
struct WizardCallbacks
{
    std::function<void()> openInterview;
    std::function<void()> openTasks;
    std::function<void()> openFiles;
    std::function<void(bool start)> openCoding;
    std::function<void()> openLocal;
    std::function<void(const QString &componentId)> openMockup;
    std::function<void()> loadCard;
};

class WizardScreen : public QScrollArea, public ProjectTabScreen
{
    Q_OBJECT
public:
    WizardScreen(Project project, WizardCallbacks callbacks, int eventCount, std::shared_ptr<WizardMemory> memory,
                 QWidget *parent = nullptr);
    ~WizardScreen() override;

    // The callbacks of a project screen's tab context.
    static WizardCallbacks callbacksFor(const ProjectTabContext &context);

    // "scheduleLoad", "reloadCritic", "onPrepProgress" (the event's payload),
    // "openBlock" ({"block": a block kind}).
    void projectCall(const QString &op, const QJsonObject &args) override;

    WizardState *state() const { return _state; }
    const Project &project() const { return _project; }
    const WizardCallbacks &callbacks() const { return _callbacks; }

    // Phase cards in a row for the width the grid has.
    static int columnsFor(int width);
    // What runs now in a stage: busy items of the project, the preparation.
    QStringList workingAt(const QString &stage) const;
    // The answer's "actions" holds exactly true for the operation.
    bool allowed(const QString &operation) const;
    bool team() const;
    // A preparation runs (the latest run, or a "prep" busy item).
    bool prepRunning() const;
    // The telemetry screen name of the selected phase.
    QString screenName() const;

    // Follows the service's hint, as a tap on the hint box does.
    QCoro::Task<void> followHint();
    // The stage-gate dialog, then the card and the wizard reload.
    QCoro::Task<void> advance();

    // The block helpers' view of the tab.
    void act(const QString &key, std::function<QCoro::Task<void>()> operation, const QString &done);
    void snack(const QString &text);
    QCoro::Task<bool> confirm(QString title, QString message, QString action);
    // The typed own answer of a preparation question, kept across builds.
    QLineEdit *answerField(const QString &questionId);
    QPlainTextEdit *changeText() const { return _changeText; }
    EstimateView *estimate() const { return _estimate; }
    // The page (built once). Used by tests, screenshots and the benchmark.
    QWidget *page() const { return _page; }
    // Takes a widget that leaves the page: the kept fields and the estimate
    // go back to the screen, the rest is deleted later (a press on it may
    // have started the update).
    void retire(QWidget *widget);

Q_SIGNALS:
    // After every update of the page.
    void rebuilt();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void scheduleRebuild();
    void rebuild();
    QWidget *loadingView();
    // The answer has no phases: what the tab says instead of empty cards.
    QWidget *emptyView();
    // The header card of the wizard record and the state's phases.
    QList<KeyedItem> headerItems(const WizardRecord &wizard);
    QList<KeyedItem> phaseItems(const WizardRecord &wizard, const WizardPhase &phase);
    QWidget *workingLine(const QStringList &working);
    QList<QWidget *> keptWidgets() const;

    Project _project;
    WizardCallbacks _callbacks;
    WizardState *_state = nullptr;
    QPointer<QWidget> _page;
    KeyedColumn *_body = nullptr;
    QWidget *_retired = nullptr; // hidden holder of what waits for deletion
    QPointer<EstimateView> _estimate;
    QPointer<QPlainTextEdit> _changeText;
    QHash<QString, QPointer<QLineEdit>> _answers;
    bool _estimateClient = false;
    bool _rebuildQueued = false;
};
