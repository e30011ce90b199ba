#pragma once
// The card that asks for a project's first idea when the project has none:
// typed or dictated, at least 20 characters, saved as the zero document.
#include "services/project/project_view_state.h"
#include "ui/common/error_notice.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QString>
#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class BusySpinner;

class ZeroIdeaCard : public QFrame
{
    Q_OBJECT
public:
    ZeroIdeaCard(const QString &projectId, const QString &draft, std::function<void()> onSaved,
                 QWidget *parent = nullptr);

    static constexpr int minimumLength = 20;

    QString text() const;
    bool busy() const { return _state->busy(); }
    std::optional<CaughtError> error() const { return _error; }
    bool canSave() const;

    // Adds a dictated text: after the field's trimmed text on a new line, or
    // in place of a field that holds only blanks.
    void addDictated(const QString &text);

    static QString savedMessage();

private:
    void startSave();
    QCoro::Task<void> save();
    void refresh();
    void fitEditor();

    ZeroIdeaState *_state = nullptr;
    std::function<void()> _onSaved;
    std::optional<CaughtError> _error;

    QPlainTextEdit *_editor = nullptr;
    QPushButton *_save = nullptr;
    BusySpinner *_spinner = nullptr;
    QLabel *_lengthHint = nullptr;
    ErrorNotice *_notice = nullptr;
};
