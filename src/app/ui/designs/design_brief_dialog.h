#pragma once
// The design brief dialog: the component's brief in four steps (words,
// examples, palette and fonts, summary; two with a source component), with
// the AI proposal and the references. Draws DesignBriefState; each step is
// built once and updated in place.
#include "models/design_records.h"
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class DesignBriefState;
class DesignTokens;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QStackedWidget;
class QVBoxLayout;
class FlowLayout;

// A preview card of a brief's look: heading, body text, a button and a card.
QWidget *designSpecimen(const DesignLook &look, const QString &body, const QString &heading, QWidget *parent = nullptr);

class DesignBriefDialog : public QDialog
{
    Q_OBJECT
public:
    DesignBriefDialog(Project project, QString componentId, QString componentName, QList<DesignComponent> others,
                      QWidget *parent = nullptr);

    DesignBriefState *state() const { return _state; }

private:
    QWidget *wordsStep();
    QWidget *examplesStep();
    QWidget *paletteStep();
    QWidget *summaryStep();
    QPushButton *aiButton(const QString &name);
    QWidget *sharedPreview(QWidget *parent);
    void render();
    void renderWords();
    void renderExamples();
    void renderPalette();
    void renderSummary();
    QCoro::Task<void> addRef(bool screenshot);
    QCoro::Task<std::optional<std::pair<QString, QString>>> askKind(QString file);
    QCoro::Task<void> save();

    DesignBriefState *_state = nullptr;
    QLabel *_stepLine = nullptr;
    QWidget *_wait = nullptr;
    QWidget *_content = nullptr;
    QStackedWidget *_steps = nullptr;
    QLabel *_error = nullptr;
    QPushButton *_back = nullptr;
    QPushButton *_next = nullptr;
    QPushButton *_save = nullptr;
    QList<QPushButton *> _aiButtons;
    // words
    QComboBox *_sourceBox = nullptr;
    QWidget *_sourceRow = nullptr;
    QString _sourcesStamp = QStringLiteral("-");
    QWidget *_wordsShared = nullptr;
    QVBoxLayout *_wordsSharedColumn = nullptr;
    QWidget *_ownWords = nullptr;
    QLabel *_note = nullptr;
    QPlainTextEdit *_description = nullptr;
    QCheckBox *_review = nullptr;
    // examples
    QPushButton *_shot = nullptr;
    QPushButton *_file = nullptr;
    QLabel *_noRefs = nullptr;
    QWidget *_refsHost = nullptr;
    FlowLayout *_refs = nullptr;
    QHash<QString, QWidget *> _refCards;
    // palette
    QWidget *_paletteChipsHost = nullptr;
    FlowLayout *_paletteChips = nullptr;
    QList<BriefPalette> _shownPalettes; // the chips drawn
    QHash<QString, QLineEdit *> _colorFields;
    QHash<QString, QLabel *> _colorSwatches;
    QComboBox *_headingFont = nullptr;
    QComboBox *_bodyFont = nullptr;
    QSlider *_radius = nullptr;
    QLabel *_radiusLabel = nullptr;
    QPushButton *_light = nullptr;
    QPushButton *_dark = nullptr;
    QPlainTextEdit *_briefText = nullptr;
    // summary
    QVBoxLayout *_summaryColumn = nullptr;
    QString _summaryStamp;
    DesignLook _summaryLook;
    QString _sharedStamp;
    int _shownStep = -1;
    bool _shooting = false;
};

// Shows the dialog; true when the brief was saved.
QCoro::Task<bool> showDesignBrief(QWidget *context, QString componentId, QString componentName,
                                  QList<DesignComponent> others, Project project);
