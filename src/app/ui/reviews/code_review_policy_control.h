#pragma once
// The project's code-review mode for the administration card: a drop-down
// of the three modes (an administrator's only, off while busy or on a
// service without the policy), the note of that service, the error with
// retry and the meaning of the current mode. Loads once when made.
#include <QWidget>

class CodeReviewPolicyState;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

class CodeReviewPolicyControl : public QWidget
{
    Q_OBJECT
public:
    CodeReviewPolicyControl(const QString &projectId, bool admin, QWidget *parent = nullptr);

    CodeReviewPolicyState *state() const { return _state; }
    QComboBox *modes() const { return _modes; }

private:
    void refresh();

    CodeReviewPolicyState *_state = nullptr;
    bool _admin = false;
    QProgressBar *_progress = nullptr;
    QComboBox *_modes = nullptr;
    QLabel *_legacy = nullptr;
    QLabel *_error = nullptr;
    QPushButton *_retry = nullptr;
    QLabel *_meaning = nullptr;
};
