#pragma once
// The modal dialog that creates a project on the service: owning workgroup,
// name and slug, flow, an optional project to copy, the idea (typed or
// spoken) and the team. Returns the new project's id.
#include "services/account/new_project_view_state.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QValidator>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;
class SpokenIdea;

// The slug proposed for a project name.
QString slugFromName(const QString &name);
// The slug filter applied while typing.
QString slugInput(const QString &text);

// Filters the slug field as the user types; the caret keeps its place
// within the filtered text.
class SlugInputFormatter : public QValidator
{
    Q_OBJECT
public:
    using QValidator::QValidator;
    // The filtered text and caret for an edit from `oldValue` to `newValue`.
    static std::pair<QString, int> formatEditUpdate(const QString &oldValue, const QString &newValue, int caret);
    State validate(QString &input, int &pos) const override;
};

class NewProjectDialog : public QDialog
{
    Q_OBJECT
public:
    explicit NewProjectDialog(QWidget *parent = nullptr);
    ~NewProjectDialog() override;

    // Set when the dialog closed with a created project.
    QString createdId() const { return _state->createdId(); }
    QString error() const { return _state->error(); }
    QString flow() const { return _state->flow(); }
    bool creating() const { return _state->creating(); }
    QString selectedWorkgroup() const { return _state->workgroup(); }
    QString selectedTeam() const { return _state->team(); }
    QString selectedSource() const { return _state->source(); }
    SpokenIdea *spokenIdea() const { return _spoken; }
    NewProjectViewState *state() const { return _state; }

    void selectWorkgroup(const QString &id);
    void selectTeam(const QString &id);
    void selectSource(const QString &id);
    void setFlow(const QString &flow);
    QCoro::Task<void> create();

    // Closes with nothing, except while the project is being created.
    void reject() override;

Q_SIGNALS:
    // The teams and the projects to copy of the selected workgroup are in.
    void sourcesLoaded();

private:
    void onName(const QString &name);
    void refresh();

    NewProjectViewState *_state = nullptr;
    bool _slugTouched = false;

    QLabel *_workgroupLabel = nullptr;
    QComboBox *_workgroupBox = nullptr;
    QLineEdit *_name = nullptr;
    QLineEdit *_slug = nullptr;
    QWidget *_expressNote = nullptr;
    QWidget *_flowChoice = nullptr;
    QPushButton *_classic = nullptr;
    QPushButton *_express = nullptr;
    QLabel *_flowNote = nullptr;
    QLabel *_flowHeading = nullptr;
    QLabel *_sourceLabel = nullptr;
    QComboBox *_sourceBox = nullptr;
    QLabel *_copyNote = nullptr;
    QLabel *_ideaHeading = nullptr;
    QLabel *_ideaNote = nullptr;
    QPlainTextEdit *_idea = nullptr;
    SpokenIdea *_spoken = nullptr;
    QLabel *_teamLabel = nullptr;
    QComboBox *_teamBox = nullptr;
    QLabel *_errorLabel = nullptr;
    QPushButton *_cancel = nullptr;
    QPushButton *_createButton = nullptr;
    bool _filling = false;
};

// Shows the dialog modally; the new project's id, or none when closed
// without one.
QCoro::Task<std::optional<QString>> showNewProjectDialog(QWidget *parent);
