#pragma once
// One merge request: its branches, author and status, the AI review, the
// changed files and the discussion; the lead's decisions, comments, and the
// author's hand-over of the remarks to the project's coding agent.
#include "models/project.h"

#include <QDialog>
#include <QPointer>

class MergeRequestState;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

class MergeRequestDialog : public QDialog
{
    Q_OBJECT
public:
    // Its messages show on `origin`'s window, the screen it was opened from,
    // while that lives; on the window of `parent` after it went.
    MergeRequestDialog(Project project, int number, bool canLead, QWidget *origin, QWidget *parent = nullptr);
    ~MergeRequestDialog() override;

    MergeRequestState *state() const { return _state; }

private:
    void build();
    void refresh();
    void act(bool decision, const QString &action = {});
    void snack(const QString &text);

    MergeRequestState *_state = nullptr;
    QPointer<QWidget> _origin;
    QStackedWidget *_pages = nullptr;
    QLabel *_loadError = nullptr;
    QLabel *_head = nullptr;
    QLabel *_description = nullptr;
    QLabel *_review = nullptr;
    QLabel *_summary = nullptr;
    QLabel *_filesTitle = nullptr;
    QLabel *_files = nullptr;
    QLabel *_comments = nullptr;
    QLabel *_noComments = nullptr;
    QWidget *_commentRow = nullptr;
    QPlainTextEdit *_comment = nullptr;
    QToolButton *_send = nullptr;
    QLabel *_error = nullptr;
    QPushButton *_toAgent = nullptr;
    QPushButton *_close = nullptr;
    QPushButton *_reject = nullptr;
    QPushButton *_approve = nullptr;
};
