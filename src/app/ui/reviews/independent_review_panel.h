#pragma once
// The latest independent review of one epic or version as one expandable
// row: title with the mode, the run's state and commit; open, the summary,
// findings, checks and what was not verified, with "Обновить результат"
// and, under "required", the manual acceptance and the administrator's
// decision against the critic.
#include "models/review_records.h"
#include "ui/ports/reviews_views.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class ReviewPanelState;

class IndependentReviewPanel : public QWidget
{
    Q_OBJECT
public:
    IndependentReviewPanel(ReviewPanelRequest request, QWidget *parent = nullptr);

    ReviewPanelState *state() const { return _state; }
    void setKnownRun(const std::optional<QJsonObject> &run);
    // The owner's later request for the same target, subject and mode: its
    // known run (when given), override permission and accept action.
    void setRequest(ReviewPanelRequest request);

private:
    void refresh();
    QCoro::Task<void> accept(QJsonObject run, bool override);

    ReviewPanelRequest _request;
    ReviewPanelState *_state = nullptr;
    QToolButton *_header = nullptr;
    QLabel *_subtitle = nullptr;
    QWidget *_body = nullptr;
    QProgressBar *_progress = nullptr;
    QLabel *_error = nullptr;
    QLabel *_summary = nullptr;
    QWidget *_items = nullptr;
    QVBoxLayout *_itemsLayout = nullptr;
    QPushButton *_reload = nullptr;
    QPushButton *_manual = nullptr;
    QPushButton *_admin = nullptr;
    bool _rowsDrawn = false;
    std::optional<CodeReviewRun> _rowsRun;
};
