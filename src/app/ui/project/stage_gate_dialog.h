#pragma once
// Which stage the project is in, what the next stage needs and, when nothing
// is missing, moving the project on.
#include "models/project.h"
#include "services/project/stage_gate_state.h"

#include <QDialog>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

class StageGateDialog : public QDialog
{
    Q_OBJECT
public:
    explicit StageGateDialog(const Project &project, QWidget *parent = nullptr);

    // The display word of a document status ("approved" -> "утверждён").
    static QString statusWord(const QString &status);
    static QString titleFor(const std::optional<StageGates> &answer, const Project &project);
    // One line per missing requirement, as shown.
    static QString missingLine(const GateRequirement &requirement);

    StageGateState *state() const { return _state; }
    std::optional<StageGates> answer() const { return _state->answer(); }
    QString error() const { return _state->error(); }
    bool busy() const { return _state->busy(); }
    QString contentText() const;

Q_SIGNALS:
    void loaded();
    void advanced(const QString &message);
    void failed();

private:
    QCoro::Task<void> load();
    QCoro::Task<void> advance();
    void rebuild();

    Project _project;
    StageGateState *_state = nullptr;
    QLabel *_title = nullptr;
    QWidget *_content = nullptr;
    QVBoxLayout *_contentLayout = nullptr;
    QPushButton *_advance = nullptr;
};

// Opens the dialog for the project; it deletes itself when closed.
StageGateDialog *showStageInfo(QWidget *parent, const Project &project);
