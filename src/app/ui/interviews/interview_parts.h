#pragma once
// The pieces of the interview tab: the tiles of its lists and the cards of
// its side panel. Each is built once and brought up to date by update();
// lists keep one tile per key and only add, move and remove tiles.
#include "models/interview_state.h"
#include "services/voice/transcribe_queue.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class AudioPlayerBar;
class BusySpinner;
class InterviewScreen;
class InterviewScreenState;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace InterviewUi {
// Sets the text only when it differs, so an unchanged label is not laid out again.
void setText(QLabel *label, const QString &text);
// A frameless scroll area holding `page` at its width.
QScrollArea *scrolling(QWidget *page);
} // namespace InterviewUi

// Tiles of one list in a column, one per key, in the order last given.
class TileColumn
{
public:
    explicit TileColumn(QVBoxLayout *box = nullptr) : _box(box) {}
    void begin() { _order.clear(); }
    // The tile of a key (made by `make` when new); a key given twice in one
    // round gets a tile of its own.
    QWidget *take(QString key, const std::function<QWidget *()> &make);
    // Removes the tiles not taken this round and lays the rest out in order.
    void finish();
    int count() const { return int(_tiles.size()); }
    QList<QWidget *> tiles() const;

private:
    QVBoxLayout *_box;
    QHash<QString, QWidget *> _tiles;
    QStringList _order;
};

class QuestionTile final : public QFrame
{
    Q_OBJECT
public:
    QuestionTile(InterviewScreen *screen, QWidget *parent = nullptr);
    void update(const Question &question, bool current, bool recording);
    QString questionId() const { return _question.id; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    InterviewScreen *_screen;
    Question _question;
    QLabel *_icon = nullptr;
    QLabel *_title = nullptr;
    QLabel *_rationale = nullptr;
    QToolButton *_clip = nullptr;
    QToolButton *_pencil = nullptr;
    QToolButton *_menu = nullptr;
    bool _current = false;
};

class InFlightTile final : public QFrame
{
    Q_OBJECT
public:
    explicit InFlightTile(QWidget *parent = nullptr);
    void update(const Question &question, const TranscribeJob *job);
    QString statusLine() const;

private:
    QLabel *_title = nullptr;
    QLabel *_status = nullptr;
};

class AnsweredTile final : public QFrame
{
    Q_OBJECT
public:
    AnsweredTile(InterviewScreen *screen, QWidget *parent = nullptr);
    void update(const Question &question);
    void setExpanded(bool expanded);
    bool expanded() const { return _expanded; }

private:
    InterviewScreen *_screen;
    Question _question;
    bool _expanded = false;
    QPushButton *_head = nullptr;
    QWidget *_body = nullptr;
    QLabel *_answer = nullptr;
    QLabel *_attachments = nullptr;
    QWidget *_player = nullptr;
};

class JobTile final : public QFrame
{
    Q_OBJECT
public:
    JobTile(InterviewScreen *screen, QWidget *parent = nullptr);
    void update(const JobRef &job);

private:
    InterviewScreen *_screen;
    JobRef _job;
    QLabel *_icon = nullptr;
    QLabel *_title = nullptr;
    QLabel *_status = nullptr;
    QProgressBar *_bar = nullptr;
    QToolButton *_play = nullptr;
    QToolButton *_text = nullptr;
    QToolButton *_retry = nullptr;
};

// A service recording: a play row until a local copy is there, then the
// audio bar of that copy.
class RecordingTile final : public QFrame
{
    Q_OBJECT
public:
    RecordingTile(QString projectId, QWidget *parent = nullptr);
    void update(const InterviewAudio &recording, const QString &title);
    bool loading() const { return _loading; }
    std::optional<QString> path() const { return _path; }
    QCoro::Task<void> open();

private:
    QString _projectId;
    InterviewAudio _recording;
    QString _titleText;
    int _seconds = 0;
    bool _loading = false;
    std::optional<QString> _path;
    QPushButton *_row = nullptr;
    QLabel *_playIcon = nullptr;
    BusySpinner *_spinner = nullptr;
    QLabel *_title = nullptr;
    QLabel *_duration = nullptr;
    AudioPlayerBar *_bar = nullptr;
};

class CoverageCard final : public QFrame
{
    Q_OBJECT
public:
    CoverageCard(InterviewScreen *screen, QWidget *parent = nullptr);
    void update(const InterviewState &state);

private:
    InterviewScreen *_screen;
    QList<InterviewScenario> _scenarios;
    QList<Topic> _topics;
    QComboBox *_picker = nullptr;
    QLabel *_pickHint = nullptr;
    QLabel *_scenario = nullptr;
    QProgressBar *_bar = nullptr;
    QWidget *_chips = nullptr;
    QFrame *_ready = nullptr;
    QLabel *_readyText = nullptr;
    QPushButton *_readyButton = nullptr;
    QLabel *_llm = nullptr;
};

class DigestCard final : public QFrame
{
    Q_OBJECT
public:
    DigestCard(InterviewScreen *screen, QWidget *parent = nullptr);
    void update(const InterviewState &state);

private:
    QLabel *_status = nullptr;
    QWidget *_audit = nullptr;
    QPushButton *_open = nullptr;
    QPushButton *_rebuild = nullptr;
};

class RecorderCard final : public QFrame
{
    Q_OBJECT
public:
    RecorderCard(InterviewScreen *screen, QWidget *parent = nullptr);
    void update(const InterviewScreenState &state);

private:
    QLabel *_error = nullptr;
    QLabel *_elsewhere = nullptr;
    QWidget *_recording = nullptr;
    QLabel *_caption = nullptr;
    QLabel *_question = nullptr;
    QPushButton *_ask = nullptr;
    QWidget *_answer = nullptr;
    QLabel *_answerIcon = nullptr;
    QLabel *_answerTime = nullptr;
    QPushButton *_pause = nullptr;
    QPushButton *_done = nullptr;
    QPushButton *_finish = nullptr;
    QWidget *_idle = nullptr;
    QPushButton *_start = nullptr;
};

class RecordingsCard final : public QFrame
{
    Q_OBJECT
public:
    RecordingsCard(InterviewScreen *screen, QWidget *parent = nullptr);
    void update(const std::optional<QList<InterviewAudio>> &recordings);

private:
    InterviewScreen *_screen;
    QLabel *_count = nullptr;
    TileColumn _processing;
    TileColumn _full;
    QLabel *_answersLine = nullptr;
    TileColumn _answers;
};

class QueueCard final : public QFrame
{
    Q_OBJECT
public:
    QueueCard(InterviewScreen *screen, QWidget *parent = nullptr);
    void update(const QList<JobRef> &jobs);

private:
    InterviewScreen *_screen;
    TileColumn _jobs;
};
