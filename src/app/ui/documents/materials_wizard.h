#pragma once
// The materials wizard: pick materials, follow the service's analysis,
// decide per document and per proposed change, apply, check the drafts and
// see the outcome with its next steps. A view onto MaterialsWizardState; its
// pages are built once and their rows kept by id across refreshes. Escape
// and the close button close it with no result; the service's work goes on.
#include <QDialog>
#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

class BusySpinner;
class MaterialsWizardState;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class ZeroIdeaCard;

namespace materials_ui {
class KeyedColumn;
}

class MaterialsWizard : public QDialog
{
    Q_OBJECT
public:
    MaterialsWizard(QString projectId, bool importing, QSet<QString> preselect, QWidget *parent = nullptr);
    ~MaterialsWizard() override;

    MaterialsWizardState *state() const { return _state; }
    // "@interview", the digest document's id, or none.
    const std::optional<QString> &result() const { return _result; }

    // Renders the state now (a refresh renders by itself).
    void render();

private:
    QWidget *buildLoading();
    QWidget *buildProgress();
    QWidget *buildPick();
    QWidget *buildReview();
    QWidget *buildDrafts();
    QWidget *buildDone();
    void renderStrip();
    void renderButtons();
    void renderPick();
    void renderReview();
    void renderDrafts();
    void renderDone();
    void startApply();
    void finishWith(const std::optional<QString> &result);

    MaterialsWizardState *_state = nullptr;
    std::optional<QString> _result;
    QLabel *_title = nullptr;
    QWidget *_strip = nullptr;
    QList<QLabel *> _stepLabels;
    QList<QLabel *> _chevrons;
    QStackedWidget *_pages = nullptr;

    // Loading and progress.
    BusySpinner *_loadingSpinner = nullptr;
    QLabel *_loadingError = nullptr;
    BusySpinner *_progressSpinner = nullptr;
    QLabel *_progressTitle = nullptr;
    QLabel *_progressText = nullptr;

    // Pick.
    QLabel *_lastRun = nullptr;
    QLabel *_lastFailure = nullptr;
    QLabel *_pickError = nullptr;
    QLabel *_noMaterials = nullptr;
    QWidget *_pickList = nullptr;
    QLabel *_pendingHeading = nullptr;
    QLabel *_nonePending = nullptr;
    QWidget *_analysedBox = nullptr;
    QToolButton *_analysedToggle = nullptr;
    QWidget *_analysedRows = nullptr;
    bool _analysedOpen = false;
    materials_ui::KeyedColumn *_pending = nullptr;
    materials_ui::KeyedColumn *_analysed = nullptr;

    // Decisions.
    QLabel *_reviewHeader = nullptr;
    QLabel *_reviewError = nullptr;
    materials_ui::KeyedColumn *_docs = nullptr;
    QLabel *_decided = nullptr;
    QWidget *_bulk = nullptr;
    QLabel *_noProposals = nullptr;
    materials_ui::KeyedColumn *_proposals = nullptr;

    // Drafts.
    QLabel *_draftsHeader = nullptr;
    QLabel *_draftsError = nullptr;
    materials_ui::KeyedColumn *_drafts = nullptr;

    // Outcome.
    QLabel *_result13 = nullptr;
    QLabel *_docOutcomes = nullptr;
    QLabel *_proposalOutcomes = nullptr;
    QLabel *_doneError = nullptr;
    QWidget *_next = nullptr;
    QWidget *_buildingRow = nullptr;
    QLabel *_buildingText = nullptr;
    BusySpinner *_buildingSpinner = nullptr;
    QLabel *_missingText = nullptr;
    materials_ui::KeyedColumn *_missing = nullptr;
    QPushButton *_build = nullptr;
    QVBoxLayout *_ideaSlot = nullptr;
    ZeroIdeaCard *_idea = nullptr;
    QLabel *_interviewText = nullptr;
    QPushButton *_interview = nullptr;

    // Buttons.
    QPushButton *_close = nullptr;
    QPushButton *_minimize = nullptr;
    QPushButton *_later = nullptr;
    QPushButton *_apply = nullptr;
    QPushButton *_more = nullptr;
    QPushButton *_summary = nullptr;
    QPushButton *_done = nullptr;
    QPushButton *_analyze = nullptr;
};
