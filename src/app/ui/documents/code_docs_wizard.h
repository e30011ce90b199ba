#pragma once
// The documents-from-code dialog: a view onto the project's job. Intro
// (folder and start), running (progress, chips, counters, log), review
// (tiles to tick) and done (what was written, next steps). Closing it never
// touches the job; Escape and the close button end it without a value.
#include <QDialog>
#include <QSet>
#include <QString>

#include <optional>

class ClockTimer;
class CodeDocsWizardState;
class FlowLayout;
class QCheckBox;
class QLabel;
class QListView;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QStringListModel;
class QVBoxLayout;

class CodeDocsWizard : public QDialog
{
    Q_OBJECT
public:
    CodeDocsWizard(QString projectId, QString folder, QWidget *parent = nullptr);
    ~CodeDocsWizard() override;

    CodeDocsWizardState *state() const { return _state; }
    // The next step picked in the done view; none otherwise.
    const std::optional<QString> &next() const { return _next; }

    // Long labels of the document keys, in the review's order.
    static const QList<std::pair<QString, QString>> &longLabels();
    // "12.3 тыс. знаков".
    static QString sizeText(const QString &text);

private:
    QWidget *buildIntro();
    QWidget *buildRunning();
    QWidget *buildReview();
    QWidget *buildDone();
    QWidget *logBox(QStringListModel **model, QListView **view, const QString &name);
    void render();
    void renderIntro();
    void renderRunning();
    void renderReview();
    void renderDone();
    void renderLog(QStringListModel *model, QListView *view);
    void fillReview();
    void fillDone();
    void pickFolder();
    void finish(const std::optional<QString> &next);

    CodeDocsWizardState *_state = nullptr;
    QString _projectId;
    std::optional<QString> _next;
    ClockTimer *_tick = nullptr;
    QStackedWidget *_pages = nullptr;
    QSet<QString> _expanded;

    // Intro.
    QLabel *_folderLabel = nullptr;
    QPushButton *_folderButton = nullptr;
    QLabel *_agentLabel = nullptr;
    QLabel *_introError = nullptr;
    QWidget *_introLogBox = nullptr;
    QStringListModel *_introLog = nullptr;
    QListView *_introLogView = nullptr;
    // Running.
    QLabel *_percent = nullptr;
    QLabel *_stageText = nullptr;
    QLabel *_elapsed = nullptr;
    QProgressBar *_bar = nullptr;
    QWidget *_chips = nullptr;
    FlowLayout *_chipsLayout = nullptr;
    QString _chipsKey;
    QLabel *_counters = nullptr;
    QLabel *_now = nullptr;
    QStringListModel *_runLog = nullptr;
    QListView *_runLogView = nullptr;
    // Review.
    QLabel *_reviewError = nullptr;
    QWidget *_tiles = nullptr;
    QVBoxLayout *_tilesLayout = nullptr;
    quint64 _filledFor = 0;
    QPlainTextEdit *_idea = nullptr;
    QLabel *_questionsHead = nullptr;
    QList<std::function<void()>> _tileRenders;
    // Done.
    QWidget *_doneBody = nullptr;
    QVBoxLayout *_doneLayout = nullptr;
    bool _doneFilled = false;

    QPushButton *_cancel = nullptr;
    QPushButton *_start = nullptr;
    QPushButton *_stop = nullptr;
    QPushButton *_minimize = nullptr;
    QPushButton *_discard = nullptr;
    QPushButton *_later = nullptr;
    QPushButton *_save = nullptr;
    QPushButton *_doneButton = nullptr;
};
