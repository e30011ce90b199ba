/*
 * Builds the cards and tiles of an interview screen as Qt widgets that are created once and then
 * refilled through update(). Constructors lay out the children and wire the buttons; update()
 * copies the latest state in, sets texts, icons and visibility, and skips work when nothing
 * changed. Button handlers read the stored copy at click time and hand the action to
 * InterviewScreen, its state object or a queue or playback singleton. Cards with lists of rows go
 * through TileColumn: begin(), one take() per row, then finish(), so existing row widgets survive
 * a refresh.
 */
#include "ui/interviews/interview_parts.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/interviews/interview_screen_state.h"
#include "services/telemetry/telemetry.h"
#include "services/voice/audio_playback.h"
#include "services/voice/interview_recorder.h"
#include "ui/common/audio_player_bar.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/elided_label.h"
#include "ui/common/flow_layout.h"
#include "ui/common/material_icons.h"
#include "ui/common/snack_bar.h"
#include "ui/interviews/interview_screen.h"
#include "ui/ports/voice_views.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <climits>

// Writes the label only when the text differs, so a refresh with the same data costs one string
// comparison. The update() methods below lean on this and pass every text each time, without
// tracking what changed.
void InterviewUi::setText(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}

// Wraps page in a frameless scroll area. setWidget() hands ownership of page to the area, while
// the area itself is returned without a parent, so the caller has to put it into a layout or give
// it a parent.
QScrollArea *InterviewUi::scrolling(QWidget *page)
{
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With widgetResizable set above, the page follows the width of the viewport, which lets
    // word-wrapped labels inside it reflow; without it the page would stay at its own size.
    scroll->setWidget(page);
    return scroll;
}

namespace {

using InterviewUi::setText;

// Remembers the last drawn icon in the dynamic property iconKey, made of name and colour, and
// returns early on a match so the pixmap is not rendered again. The size is not part of the key,
// so a given label has to be called with one fixed size, as the tiles here do.
void setIcon(QLabel *label, const QString &name, int size, const QColor &color)
{
    // HexArgb keeps the alpha channel in the key, so two colours that differ just in transparency
    // count as different icons.
    const QString key = name + QLatin1Char('/') + color.name(QColor::HexArgb);
    if (label->property("iconKey").toString() == key)
        return;
    label->setProperty("iconKey", key);
    label->setPixmap(MaterialIcons::pixmap(name, size, color));
}

// Tool button variant of the same cache. The render size comes from the button's own iconSize, so
// that has to be set before the first call.
void setIcon(QToolButton *button, const QString &name, const QColor &color)
{
    const QString key = name + QLatin1Char('/') + color.name(QColor::HexArgb);
    if (button->property("iconKey").toString() == key)
        return;
    button->setProperty("iconKey", key);
    button->setIcon(MaterialIcons::icon(name, button->iconSize().width(), color));
}

QLabel *wrapped(const QString &text, TextStyle style = TextStyle::BodyMedium, const QColor &color = {})
{
    QLabel *l = build::label(text, style, color, true);
    // Question, answer and error texts end up in these labels. The QLabel default, AutoText, would
    // render a string that looks like HTML as rich text; PlainText shows it literally.
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLabel *title(const QString &text)
{
    return build::label(text, TextStyle::TitleSmall);
}

// A bar with a range of 0 to 1000, so a fraction is shown in steps of a tenth of a percent.
// setFraction() relies on this range and restores it after busy mode.
QProgressBar *thinBar()
{
    auto *bar = new QProgressBar;
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    return bar;
}

// Switches a thinBar() between busy animation and a measured value. The bar's own maximum serves
// as the mode flag: 0 means busy, 1000 means measured, so no extra field is needed.
void setFraction(QProgressBar *bar, double fraction, bool indeterminate)
{
    if (indeterminate) {
        // A range of 0 to 0 is how QProgressBar is told to show a busy indicator. The check avoids
        // setting it again on each update while the bar is already busy.
        if (bar->maximum() != 0)
            bar->setRange(0, 0);
        return;
    }
    // Leaves busy mode before the value is written; otherwise the range would stay at 0 to 0 and
    // the bar would go on showing activity instead of progress.
    if (bar->maximum() == 0)
        bar->setRange(0, 1000);
    // The fraction is clamped first, so 1.4 gives 1000 and a negative value gives 0. In between,
    // the product is cut to an integer: 3 of 12 topics is 0.25 and gives 250.
    bar->setValue(int(std::clamp(fraction, 0.0, 1.0) * 1000));
}

QString elapsedText(int seconds)
{
    return InterviewRecorder::formatElapsed(std::chrono::seconds(seconds));
}

} // namespace

// ---- TileColumn ----

QWidget *TileColumn::take(QString key, const std::function<QWidget *()> &make)
{
    // Returns the widget for key, reusing the one from the last refresh or calling make() for a
    // new key. _order records the sequence of this pass, and finish() later uses it both to place
    // the tiles and to decide which ones are gone.
    if (_order.contains(key)) {
        // A key repeated within one pass gets a numbered suffix, so each row still has its own
        // widget: three rows keyed a become a, a#2 and a#3. Without it two rows would share one
        // tile and the later one would overwrite the earlier.
        int n = 2;
        while (_order.contains(key + QLatin1Char('#') + QString::number(n)))
            ++n;
        key += QLatin1Char('#') + QString::number(n);
    }
    _order << key;
    // operator[] inserts a null entry for a new key, and tile is a reference into the map, so the
    // assignment below stores the widget directly. make() therefore must not call take() on the
    // same column, since a change to the map could invalidate the reference.
    QWidget *&tile = _tiles[key];
    if (!tile)
        tile = make();
    return tile;
}

void TileColumn::finish()
{
    // First pass: drop tiles whose key was not taken this time. The iterator is advanced through
    // the result of erase(), because the erased position is no longer valid.
    for (auto it = _tiles.begin(); it != _tiles.end();) {
        if (_order.contains(it.key())) {
            ++it;
            continue;
        }
        QWidget *gone = it.value();
        it = _tiles.erase(it);
        _box->removeWidget(gone);
        // deleteLater() takes effect when control returns to the event loop, so the tile is hidden
        // now to vanish at once. Deferred deletion also matters because a refresh may be running
        // inside a click handler of that very tile.
        gone->hide();
        gone->deleteLater();
    }
    // Second pass: after step i the first i + 1 layout places match _order. With A, B, C on screen
    // and C, A, B wanted, C moves to place 0, after which A and B are already at 1 and 2 and stay
    // untouched. This works because the layout holds nothing but this column's tiles.
    for (int i = 0; i < _order.size(); ++i) {
        QWidget *tile = _tiles.value(_order.at(i));
        if (_box->indexOf(tile) != i) {
            _box->removeWidget(tile);
            _box->insertWidget(i, tile);
        }
        // A new tile has never been shown, so it is made visible here. This also means a row that
        // hides itself reappears at the next finish(); a row is removed by not taking its key.
        if (tile->isHidden())
            tile->show();
    }
}

QList<QWidget *> TileColumn::tiles() const
{
    // Collects the widgets in the order of the last pass rather than in map order, so the result
    // matches what is on screen once finish() has run.
    QList<QWidget *> out;
    for (const QString &key : _order)
        out << _tiles.value(key);
    return out;
}

// ---- QuestionTile ----

QuestionTile::QuestionTile(InterviewScreen *screen, QWidget *parent) : QFrame(parent), _screen(screen)
{
    // Builds the tile once. The handlers capture this and read _question when they fire, so they
    // act on the question from the latest update() and need no rewiring when the tile is refilled.
    setObjectName(QStringLiteral("interview.question"));
    setCursor(Qt::PointingHandCursor);
    build::pressable(this);
    const NolvaTokens tokens = NolvaTokens::current();
    _icon = new QLabel;
    _title = wrapped({});
    _rationale = wrapped({}, TextStyle::BodySmall, tokens.muted());
    // Limits the rationale to two text lines plus two pixels: with a line spacing of 16 the label
    // is at most 34 high, and longer text is cut off.
    _rationale->setMaximumHeight(_rationale->fontMetrics().lineSpacing() * 2 + 2);
    _clip = build::iconButton(QStringLiteral("attach_file"), 18, tokens.muted(),
                              QStringLiteral("Приложить файл к ответу"), QStringLiteral("interview.question.attach"));
    _pencil = build::iconButton(QStringLiteral("edit"), 18, tokens.muted(), QStringLiteral("Вписать ответ вручную"),
                                QStringLiteral("interview.answer-by-hand"));
    _menu = build::iconButton(QStringLiteral("more_vert"), 18, tokens.muted(), {},
                              QStringLiteral("interview.question.menu"));
    _menu->setPopupMode(QToolButton::InstantPopup);
    // QToolButton::setMenu() does not take ownership, so the button is given as the menu's parent
    // and deletes it along with itself.
    auto *menu = new QMenu(_menu);
    // Both menu entries go through this one handler, which tells them apart by the string they
    // pass: dismiss drops the question, while anything else opens the answer by hand.
    auto pick = Telemetry::onValue<QString>(QStringLiteral("interview.question.menu"), [this](const QString &value) {
        if (value == QLatin1String("dismiss"))
            _screen->dismiss(_question);
        else
            _screen->answerByHand(_question);
    });
    QAction *answer = menu->addAction(QStringLiteral("Вписать ответ вручную"));
    answer->setObjectName(QStringLiteral("answer"));
    QAction *drop = menu->addAction(QStringLiteral("Снять вопрос"));
    drop->setObjectName(QStringLiteral("dismiss"));
    connect(answer, &QAction::triggered, this, [pick] { pick(QStringLiteral("answer")); });
    connect(drop, &QAction::triggered, this, [pick] { pick(QStringLiteral("dismiss")); });
    _menu->setMenu(menu);
    connect(_clip, &QToolButton::clicked, this, [this] { _screen->answerByHand(_question); });
    connect(_pencil, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("interview.answer-by-hand"), [this] { _screen->answerByHand(_question); }));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(_title);
    texts->addWidget(_rationale);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 6, 8);
    row->addWidget(_icon, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    row->addWidget(_clip, 0, Qt::AlignTop);
    row->addWidget(_pencil, 0, Qt::AlignTop);
    row->addWidget(_menu, 0, Qt::AlignTop);
}

void QuestionTile::update(const Question &question, bool current, bool recording)
{
    // Stored before the widgets are filled, since clicks and menu actions read this copy. From
    // then on the tile does not need the caller's object.
    _question = question;
    const NolvaTokens tokens = NolvaTokens::current();
    setIcon(_icon,
            question.status == QLatin1String("asked") ? QStringLiteral("chat_bubble_outline")
                                                      : QStringLiteral("help_outline"),
            20, tokens.primary());
    setText(_title, question.text);
    setText(_rationale, question.rationale);
    _rationale->setVisible(!question.rationale.isEmpty());
    // The pencil is hidden during a recording, but answering by hand stays reachable through the
    // attach button and the menu.
    _pencil->setVisible(!recording);
    setProperty("questionId", question.id);
    // Setting a style sheet makes Qt restyle the widget, so it is done just when the highlight
    // flips. The empty check covers the first call, where current may already equal the initial
    // _current and the tile would otherwise stay unstyled.
    if (_current != current || styleSheet().isEmpty()) {
        _current = current;
        // The dot in the object name is escaped because in a style sheet selector a bare dot
        // starts a class name, and the rule would then not match this frame.
        setStyleSheet(QStringLiteral("QFrame#interview\\.question { background: %1; border: 1px solid %2; "
                                     "border-radius: 10px; }")
                          .arg(NolvaTokens::css(current ? tokens.primarySoft() : tokens.surface()),
                               NolvaTokens::css(current ? tokens.primary() : tokens.border())));
    }
    setProperty("current", current);
}

void QuestionTile::mouseReleaseEvent(QMouseEvent *event)
{
    // Selection happens on release and only if the pointer is still inside the tile, so a press
    // can be cancelled by dragging away. Other buttons fall through to the base class.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // The id and the screen are copied to locals because selecting can refresh the list, and
        // that refresh may overwrite _question or schedule this tile for deletion while the
        // handler is still running.
        const QString id = _question.id;
        InterviewScreen *screen = _screen;
        Telemetry::on(QStringLiteral("interview.question.select"), [screen, id] { screen->state()->select(id); })();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

// ---- InFlightTile ----

InFlightTile::InFlightTile(QWidget *parent) : QFrame(parent)
{
    // A passive row: it has a spinner that runs from construction on, a title cut to two lines and
    // a status line. It has no handlers, so it keeps neither the screen nor the question.
    setObjectName(QStringLiteral("interview.inflight"));
    const NolvaTokens tokens = NolvaTokens::current();
    auto *spinner = new BusySpinner(16, tokens.primary());
    spinner->setRunning(true);
    _title = wrapped({});
    _title->setMaximumHeight(_title->fontMetrics().lineSpacing() * 2 + 2);
    _status = build::label({}, TextStyle::BodySmall, tokens.muted());
    _status->setObjectName(QStringLiteral("interview.inflight.status"));
    auto *texts = new QVBoxLayout;
    texts->addWidget(_title);
    texts->addWidget(_status);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 6, 6);
    row->addWidget(spinner, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
}

// The job pointer is passed straight to inFlightLine(), which words the status, and is not stored,
// so the tile imposes no lifetime on the job beyond this call.
void InFlightTile::update(const Question &question, const TranscribeJob *job)
{
    setProperty("questionId", question.id);
    setText(_title, question.text);
    setText(_status, InterviewScreenState::inFlightLine(question, job));
}

// Reads the text back from the label instead of computing it again, so the result is exactly what
// the last update() displayed.
QString InFlightTile::statusLine() const
{
    return _status->text();
}

// ---- AnsweredTile ----

AnsweredTile::AnsweredTile(InterviewScreen *screen, QWidget *parent) : QFrame(parent), _screen(screen)
{
    // The tile is a header button over a collapsible body. The header holds the question and
    // toggles the body; the answer, its attachments and the actions sit in the body, which starts
    // hidden.
    setObjectName(QStringLiteral("interview.answered"));
    const NolvaTokens tokens = NolvaTokens::current();
    _head = build::button(build::Button::Text, {}, QStringLiteral("interview.answered.toggle"),
                          QStringLiteral("check_circle"));
    _head->setStyleSheet(QStringLiteral("text-align: left;"));
    connect(_head, &QPushButton::clicked, this, [this] { setExpanded(!_expanded); });
    _body = new QWidget;
    auto *body = new QVBoxLayout(_body);
    body->setContentsMargins(28, 0, 6, 6);
    _answer = wrapped({});
    _answer->setObjectName(QStringLiteral("interview.answered.text"));
    _answer->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _attachments = wrapped({}, TextStyle::BodySmall, tokens.muted());
    _attachments->setObjectName(QStringLiteral("interview.answered.attachments"));
    QPushButton *more = build::button(build::Button::Text, QStringLiteral("Дослать файл"),
                                      QStringLiteral("interview.answer.attach"), QStringLiteral("attach_file"));
    connect(more, &QPushButton::clicked, this, [this] { _screen->answerByHand(_question); });
    QPushButton *edit = build::button(build::Button::Text, QStringLiteral("Исправить ответ"),
                                      QStringLiteral("interview.answer.edit"), QStringLiteral("edit"));
    connect(edit, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("interview.answer.edit"), [this] { _screen->editAnswer(_question); }));
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    // An empty holder at this point. The audio player is put into it by setExpanded(), so a list
    // of collapsed answers creates no players.
    _player = new QWidget;
    auto *playerBox = new QHBoxLayout(_player);
    playerBox->setContentsMargins(0, 0, 0, 0);
    actions->addWidget(_player);
    actions->addWidget(edit);
    body->addWidget(_answer);
    body->addWidget(_attachments);
    body->addWidget(more, 0, Qt::AlignLeft);
    body->addLayout(actions);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_head);
    column->addWidget(_body);
    _body->hide();
}

// Refills the texts but leaves the expanded state and an existing player alone, so an answer the
// user has open stays open through a refresh.
void AnsweredTile::update(const Question &question)
{
    _question = question;
    setProperty("questionId", question.id);
    if (_head->text() != question.text)
        _head->setText(question.text);
    setText(_answer, question.answerText);
    QStringList lines;
    // One line per attachment, with the comment after a dash if there is one: a file plan.pdf with
    // the comment draft becomes "plan.pdf — draft". A missing name is replaced by a fallback, so
    // the line never starts blank.
    for (const InterviewAttachment &attachment : question.attachments) {
        QString name = attachment.name;
        if (name.isEmpty())
            name = QStringLiteral("файл без имени");
        const QString &comment = attachment.comment;
        lines << (comment.isEmpty() ? name : name + QStringLiteral(" — ") + comment);
    }
    setText(_attachments, lines.join(QLatin1Char('\n')));
    // Hidden when there are no attachments, so the empty label takes no space in the body layout.
    _attachments->setVisible(!lines.isEmpty());
}

void AnsweredTile::setExpanded(bool expanded)
{
    _expanded = expanded;
    // The player is created at the first expansion and then kept, with the empty holder layout as
    // the marker. If no VoiceViews port is registered, or it returns no widget, the holder stays
    // empty and the next expansion tries again. The player is bound to the question id of that
    // moment, so one tile has to stay with one question.
    if (expanded && _player->layout()->count() == 0)
        if (VoiceViews *views = Ports::get<VoiceViews>())
            if (QWidget *player = views->answerPlayer(_player, _screen->state()->project().id, _question.id, true))
                _player->layout()->addWidget(player);
    _body->setVisible(expanded);
}

// ---- JobTile ----

JobTile::JobTile(InterviewScreen *screen, QWidget *parent) : QFrame(parent), _screen(screen)
{
    // Lays out a row for one queue job. The tile exists before it has a job, so the three handlers
    // check _job first; they read it at click time and thus follow the latest update().
    setObjectName(QStringLiteral("interview.job"));
    const NolvaTokens tokens = NolvaTokens::current();
    _icon = new QLabel;
    _title = new ElidedLabel;
    _title->setObjectName(QStringLiteral("interview.job.title"));
    _title->setFont(Typography::font(TextStyle::BodyMedium));
    _status = wrapped({}, TextStyle::BodySmall, tokens.muted());
    _status->setObjectName(QStringLiteral("interview.job.status"));
    _status->setMaximumHeight(_status->fontMetrics().lineSpacing() * 2 + 2);
    _bar = thinBar();
    _play = build::iconButton(QStringLiteral("play_arrow"), 18, tokens.primary(), QStringLiteral("Послушать запись"),
                              QStringLiteral("interview.job.play"));
    _text = build::iconButton(QStringLiteral("description"), 18, tokens.muted(), QStringLiteral("Показать текст"),
                              QStringLiteral("interview.job.text"));
    _retry = build::iconButton(QStringLiteral("refresh"), 18, tokens.muted(), QStringLiteral("Повторить"),
                               QStringLiteral("interview.job.retry"));
    connect(_play, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("interview.job.play"), [this] {
                if (_job)
                    AudioPlayback::instance()->toggle(_job->file);
            }));
    connect(_text, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("interview.job.text"), [this] {
                if (_job)
                    _screen->showText(_job->kind == JobKind::full ? QStringLiteral("Полная транскрибация интервью")
                                                                  : QStringLiteral("Расшифровка ответа"),
                                      _job->transcript);
            }));
    connect(_retry, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("interview.job.retry"), [this] {
                if (_job)
                    TranscribeQueue::instance()->retry(_job);
            }));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(_title);
    texts->addWidget(_status);
    texts->addWidget(_bar);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->addWidget(_icon, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    row->addWidget(_play, 0, Qt::AlignTop);
    row->addWidget(_text, 0, Qt::AlignTop);
    row->addWidget(_retry, 0, Qt::AlignTop);
}

// Derives the whole look of the row from the job: icon and colour from its status, the bar from
// status and progress, and each button from whether its action is possible now. The job is
// dereferenced without a check, so it must not be null.
void JobTile::update(const JobRef &job)
{
    _job = job;
    const NolvaTokens tokens = NolvaTokens::current();
    QString icon;
    QColor color = tokens.muted();
    switch (job->status) {
    case JobStatus::selecting:
    case JobStatus::queued:
        icon = QStringLiteral("schedule");
        break;
    case JobStatus::transcribing:
        icon = QStringLiteral("hourglass_empty");
        break;
    case JobStatus::sending:
        icon = QStringLiteral("send");
        break;
    case JobStatus::uploadQueued:
        icon = QStringLiteral("cloud_queue");
        break;
    case JobStatus::uploadingAudio:
        icon = QStringLiteral("cloud_upload");
        break;
    case JobStatus::done:
        icon = QStringLiteral("check_circle");
        color = NolvaTokens::green();
        break;
    case JobStatus::failed:
        icon = QStringLiteral("error");
        color = NolvaTokens::red();
        break;
    }
    setIcon(_icon, icon, 18, color);
    const QString heading = InterviewScreenState::jobTitle(*job);
    if (_title->text() != heading)
        _title->setText(heading);
    setText(_status, InterviewScreenState::jobStatusLine(*job));
    // These three statuses are the ones with work under way. In waiting and final states the bar
    // is hidden, and its old value is left in place until it is needed again.
    const bool moving = job->status == JobStatus::transcribing || job->status == JobStatus::uploadingAudio
        || job->status == JobStatus::sending;
    _bar->setVisible(moving);
    if (moving)
        setFraction(_bar, job->progress, job->status == JobStatus::sending || job->progress <= 0);
    const QFileInfo file(job->file);
    // The path alone is not enough, because the recording may no longer be on disk. The file
    // system is asked on each update, so the button disappears at the first refresh after the file
    // is gone.
    _play->setVisible(!job->file.isEmpty() && file.isFile());
    const bool playing = AudioPlayback::instance()->isPlaying(job->file);
    // The same button starts and stops playback, as its click calls toggle(). Icon and tooltip are
    // taken from the player's current state, so they change at the next update() and not in the
    // click handler.
    setIcon(_play, playing ? QStringLiteral("stop") : QStringLiteral("play_arrow"), tokens.primary());
    _play->setToolTip(playing ? QStringLiteral("Остановить") : QStringLiteral("Послушать запись"));
    _text->setVisible(!job->transcript.isEmpty());
    _retry->setVisible(job->status == JobStatus::failed);
}

// ---- RecordingTile ----

RecordingTile::RecordingTile(QString projectId, QWidget *parent) : QFrame(parent), _projectId(std::move(projectId))
{
    // The row is a flat push button with its own layout inside. Title, duration and play icon
    // ignore the mouse, so hovering and clicking over them reaches the button beneath. The player
    // bar is absent here and is added by open().
    setObjectName(QStringLiteral("interview.recording"));
    const NolvaTokens tokens = NolvaTokens::current();
    _row = new QPushButton;
    _row->setObjectName(QStringLiteral("interview.recording.open"));
    _row->setCursor(Qt::PointingHandCursor);
    _row->setFlat(true);
    _row->setStyleSheet(QStringLiteral("QPushButton { background: %1; border-radius: 8px; }")
                            .arg(NolvaTokens::css(tokens.dark() ? tokens.subtle() : tokens.primarySoft())));
    _playIcon = build::icon(QStringLiteral("play_arrow"), 18, tokens.primary());
    _spinner = new BusySpinner(16, tokens.primary());
    _spinner->hide();
    _title = new ElidedLabel;
    _title->setFont(Typography::font(TextStyle::BodyMedium));
    _title->setAttribute(Qt::WA_TransparentForMouseEvents);
    _duration = build::label({}, TextStyle::BodySmall, tokens.muted());
    _duration->setAttribute(Qt::WA_TransparentForMouseEvents);
    _playIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *rowBox = new QHBoxLayout(_row);
    rowBox->setContentsMargins(10, 6, 10, 6);
    rowBox->addWidget(_playIcon);
    rowBox->addWidget(_spinner);
    rowBox->addWidget(_title, 1);
    rowBox->addWidget(_duration);
    // A push button takes its size hint from its own text and icon, which are empty here, and not
    // from the layout placed inside it. The minimum height keeps the content from being squeezed.
    _row->setMinimumHeight(34);
    // open() is a coroutine and the click handler cannot wait for it, so it is handed to detach()
    // together with this tile and a label.
    connect(_row, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("interview.recording.open"), [this] {
                detach(open(), this, QStringLiteral("interview recording"));
            }));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_row);
}

void RecordingTile::update(const InterviewAudio &recording, const QString &title)
{
    _recording = recording;
    _titleText = title;
    // The length is held as an int, so it is capped while still 64 bits wide: 3000000000 seconds
    // becomes INT_MAX instead of wrapping to a negative number.
    _seconds = int(std::min<qint64>(recording.seconds, INT_MAX));
    if (_title->text() != title) {
        _title->setText(title);
        // The title takes no hover of its own: the tile's press carries its
        // whole text for when it is cut.
        _title->setToolTip(title);
        _row->setToolTip(title);
    }
    setText(_duration, elapsedText(_seconds));
}

// Fetches the path of the recording, then swaps the row for a player bar and starts playback. A
// failure puts the row back into its initial look, so the user can click again; after success the
// row is hidden and cannot start a second player.
QCoro::Task<void> RecordingTile::open()
{
    // The row stays clickable while the path is being resolved, so this flag turns further clicks
    // into no-ops. It is set before the first suspension point; otherwise two clicks could both
    // get through.
    if (_loading)
        co_return;
    const CoGuard guard(this);
    _loading = true;
    _playIcon->hide();
    _spinner->show();
    _spinner->setRunning(true);
    auto resolving = InterviewScreenState::recordingPath(_projectId, _recording);
    const std::optional<QString> path = co_await guard(resolving);
    // The list may have been refreshed and this tile destroyed during the wait. In that case no
    // member may be touched, which is why the guard is checked before _loading and the spinner are
    // reset.
    if (!guard)
        co_return;
    _loading = false;
    _spinner->setRunning(false);
    _spinner->hide();
    _playIcon->show();
    if (!path) {
        SnackBar::show(this, QStringLiteral("Запись не скачалась"));
        co_return;
    }
    _path = path;
    // Seconds are widened to 64 bits before the multiplication, because an int would overflow from
    // about 2.1 million seconds on. The bar has this tile as parent and is deleted with it.
    _bar = new AudioPlayerBar(*path, _titleText, qint64(_seconds) * 1000, this);
    _bar->setObjectName(QStringLiteral("interview.recording.bar"));
    layout()->addWidget(_bar);
    _row->hide();
    AudioPlayback::instance()->toggle(*path);
}

// ---- CoverageCard ----

CoverageCard::CoverageCard(InterviewScreen *screen, QWidget *parent) : QFrame(parent), _screen(screen)
{
    // Builds all parts of the card up front: scenario picker, plain scenario title, progress bar,
    // topic chips, the ready block and the notice about the LLM gateway. update() then chooses
    // which of them are visible.
    setObjectName(QStringLiteral("interview.coverage"));
    const NolvaTokens tokens = NolvaTokens::current();
    _picker = new QComboBox;
    _picker->setObjectName(QStringLiteral("interview.scenario"));
    _picker->setPlaceholderText(QStringLiteral("подбирается по материалам"));
    _picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _picker->setMinimumContentsLength(10);
    // The index from the combo box is looked up in _scenarios, which update() fills in the same
    // order as the picker's rows. An index outside the list leads to an empty id instead of an
    // invalid access.
    auto choose = Telemetry::onArg<int>(QStringLiteral("interview.scenario"), [this](int index) {
        const QString id = index >= 0 && index < _scenarios.size() ? _scenarios.at(index).id : QString();
        _screen->run(_screen->state()->pickScenario(id), QStringLiteral("interview scenario"));
    });
    // activated fires on a choice made by the user and not when code changes the index, so the
    // selection set in update() does not come back as a new pick.
    connect(_picker, &QComboBox::activated, this, choose);
    _pickHint = wrapped(QStringLiteral("Подбор — догадка платформы: свой сценарий выбирается руками"),
                        TextStyle::BodySmall, tokens.muted());
    _scenario = wrapped({});
    _scenario->setObjectName(QStringLiteral("interview.scenario.title"));
    _bar = thinBar();
    _bar->setObjectName(QStringLiteral("interview.coverage.bar"));
    _chips = new QWidget;
    _chips->setObjectName(QStringLiteral("interview.coverage.topics"));
    // A layout constructed with a widget as parent is installed on it and owned by it, so no
    // pointer is kept; update() gets it back through _chips->layout().
    new FlowLayout(_chips, 6, 4);
    _readyText = wrapped({});
    _readyButton = build::button(build::Button::Outlined, {}, QStringLiteral("interview.documents"));
    connect(_readyButton, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("interview.documents"), [this] { _screen->openDocuments(); }));
    _ready = Card(QStringLiteral("interview.ready"))
                 .fill(tokens.dark() ? tokens.subtle() : QColor(0xFFE8F5E9))
                 .radius(8)
                 .inset(10)
                 .add(Row()
                          .add(build::icon(QStringLiteral("flag"), 18, NolvaTokens::green()), 0, Qt::AlignTop)
                          .add(_readyText, 1)
                          .layout())
                 .add(_readyButton, 0, Qt::AlignLeft)
                 .frame();
    _llm = wrapped(QStringLiteral("LLM-шлюз платформы выключен: новые вопросы агент поднимать не будет"),
                   TextStyle::BodySmall, NolvaTokens::amber());
    _llm->setObjectName(QStringLiteral("interview.llm-off"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(title(QStringLiteral("Сценарий обследования")));
    column->addWidget(_picker);
    column->addWidget(_pickHint);
    column->addWidget(_scenario);
    column->addWidget(_bar);
    column->addWidget(_chips);
    column->addWidget(_ready);
    column->addWidget(_llm);
    setStyleSheet(QStringLiteral("QFrame#interview\\.coverage { background: %1; border: 1px solid %2; "
                                 "border-radius: 10px; }")
                      .arg(NolvaTokens::css(tokens.surface()), NolvaTokens::css(tokens.border())));
}

void CoverageCard::update(const InterviewState &state)
{
    const bool listed = !state.scenarios.isEmpty();
    // The picker is refilled only when the list has really changed, because clear() throws away
    // the rows and the current choice. _scenarios is replaced in the same step to keep indexes and
    // rows aligned.
    if (state.scenarios != _scenarios) {
        _scenarios = state.scenarios;
        const QSignalBlocker block(_picker);
        _picker->clear();
        for (const InterviewScenario &scenario : _scenarios)
            _picker->addItem(InterviewScreenState::scenarioLabel(scenario), scenario.id);
    }
    {
        const QSignalBlocker block(_picker);
        // The state decides what is selected, whatever the picker showed before. An empty scenario
        // id, or one that findData() does not find, gives -1, which clears the selection and lets
        // the placeholder appear.
        const int at = state.scenarioId.isEmpty() ? -1 : _picker->findData(state.scenarioId);
        if (_picker->currentIndex() != at)
            _picker->setCurrentIndex(at);
    }
    _picker->setVisible(listed);
    _pickHint->setVisible(listed);
    setText(_scenario,
            state.scenarioTitle.isEmpty() ? QStringLiteral("подбирается по материалам") : state.scenarioTitle);
    // Picker and plain title exclude each other: with a list to choose from the picker shows the
    // scenario, without one this label does.
    _scenario->setVisible(!listed);
    // A total of zero means there is nothing to measure, so bar and chips are hidden. The same
    // test protects the division below from a zero divisor.
    const bool counted = state.total > 0;
    _bar->setVisible(counted);
    _chips->setVisible(counted);
    if (counted) {
        // done is converted to double first; if both operands are integers, the division would
        // otherwise give 0 for anything below completion. With 3 of 4 topics done the bar gets
        // 0.75 and stands at 750.
        setFraction(_bar, double(state.done) / state.total, false);
        // Chips carry no state of their own, so a changed topic list rebuilds all of them instead
        // of matching old against new. An unchanged list keeps the existing widgets.
        if (state.topics != _topics) {
            _topics = state.topics;
            QLayout *flow = _chips->layout();
            // takeAt() passes the layout item to the caller, and the item does not own its widget,
            // so both are deleted. The widget goes first because it is reached through the item.
            while (QLayoutItem *item = flow->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            const NolvaTokens tokens = NolvaTokens::current();
            for (const Topic &topic : _topics) {
                auto *chip = new QWidget;
                chip->setObjectName(QStringLiteral("interview.topic"));
                chip->setProperty("covered", topic.covered);
                auto *row = new QHBoxLayout(chip);
                row->setContentsMargins(6, 2, 8, 2);
                row->setSpacing(4);
                row->addWidget(build::icon(topic.covered ? QStringLiteral("check_circle")
                                                         : QStringLiteral("radio_button_unchecked"),
                                           14, topic.covered ? NolvaTokens::green() : tokens.muted()));
                row->addWidget(build::label(topic.title, TextStyle::BodySmall));
                chip->setStyleSheet(QStringLiteral("QWidget#interview\\.topic { background: %1; border-radius: 10px; }")
                                        .arg(NolvaTokens::css(tokens.subtle())));
                flow->addWidget(chip);
            }
        }
    }
    _ready->setVisible(state.readyForRequirements);
    if (state.readyForRequirements) {
        // Express mode changes just the wording and the icon of this block; the button calls
        // openDocuments() in both modes.
        const bool express = _screen->express();
        setText(_readyText,
                express ? QStringLiteral("Вопросы закрыты: дальше — прототип и макет. Бриф собирается по "
                                         "интервью сам")
                        : QStringLiteral("Тем достаточно: можно собирать бизнес-требования (BRD) — "
                                         "первичный документ требований"));
        const QString label = express ? QStringLiteral("К прототипу и макету") : QStringLiteral("К BRD в ИИ-мастере");
        // The label doubles as the marker for the icon, so the two change together. The button is
        // created without text, so the first pass sets both.
        if (_readyButton->text() != label) {
            _readyButton->setText(label);
            _readyButton->setIcon(
                MaterialIcons::icon(express ? QStringLiteral("dashboard") : QStringLiteral("description"), 18,
                                    NolvaTokens::current().primary()));
        }
        // Kept outside the comparison above, because whether the documents can be opened may
        // change while the label stays the same.
        _readyButton->setEnabled(_screen->hasOpenDocuments());
    }
    _llm->setVisible(!state.llm);
}

// ---- DigestCard ----

DigestCard::DigestCard(InterviewScreen *screen, QWidget *parent) : QFrame(parent)
{
    // The card does not store the screen; its handlers capture the pointer directly, so the screen
    // has to outlive the card. The spinner runs from the start, and showing or hiding its row is
    // what signals a running audit.
    setObjectName(QStringLiteral("interview.digest"));
    const NolvaTokens tokens = NolvaTokens::current();
    _status = wrapped({}, TextStyle::BodySmall);
    _status->setObjectName(QStringLiteral("interview.digest.status"));
    auto *spinner = new BusySpinner(14, tokens.primary());
    spinner->setRunning(true);
    _audit = Row()
                 .add(spinner, 0, Qt::AlignTop)
                 .add(wrapped(QStringLiteral("Сверка со всеми материалами идёт в фоне — новые вопросы появятся в "
                                             "списке"),
                              TextStyle::BodySmall, tokens.muted()),
                      1)
                 .widget();
    _audit->setObjectName(QStringLiteral("interview.digest.audit"));
    _open = build::button(build::Button::Outlined, QStringLiteral("Открыть"), QStringLiteral("interview.digest.open"),
                          QStringLiteral("article"));
    _rebuild = build::button(build::Button::Text, QStringLiteral("Собрать заново"),
                             QStringLiteral("interview.digest.rebuild"));
    connect(_open, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("interview.digest.open"), [screen] { screen->openDigest(); }));
    connect(_rebuild, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("interview.digest.rebuild"), [screen] {
                screen->run(screen->state()->rebuildDigest(), QStringLiteral("interview digest"));
            }));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(title(QStringLiteral("Сводка материалов")));
    column->addWidget(_status);
    column->addWidget(_audit);
    column->addLayout(Row().add(_open).add(_rebuild).stretch().layout());
    setStyleSheet(QStringLiteral("QFrame#interview\\.digest { background: %1; border: 1px solid %2; "
                                 "border-radius: 10px; }")
                      .arg(NolvaTokens::css(tokens.surface()), NolvaTokens::css(tokens.border())));
}

// The three visibilities are set independently. A rebuild cannot be requested while a digest is
// being built, since the button is hidden for that time, whereas opening depends solely on the
// digest being ready.
void DigestCard::update(const InterviewState &state)
{
    setText(_status, InterviewScreenState::digestLine(state));
    _audit->setVisible(state.auditing());
    _open->setVisible(state.digestReady());
    _rebuild->setVisible(!state.digestBuilding());
}

// ---- RecorderCard ----

RecorderCard::RecorderCard(InterviewScreen *screen, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("interview.recorder"));
    const NolvaTokens tokens = NolvaTokens::current();
    // The state pointer is fetched once and captured by several handlers below, so the screen must
    // already have its state when this card is constructed, and that object must live as long as
    // the card.
    InterviewScreenState *state = screen->state();
    _error = wrapped({}, TextStyle::BodySmall, NolvaTokens::red());
    _error->setObjectName(QStringLiteral("interview.recorder.error"));
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _elsewhere
        = wrapped(QStringLiteral("Идёт запись интервью в другом проекте"), TextStyle::BodyMedium, tokens.muted());
    _elsewhere->setObjectName(QStringLiteral("interview.recorder.elsewhere"));

    // Everything shown during a recording in this project sits in this one container, so update()
    // can switch the whole group with a single setVisible().
    _recording = new QWidget;
    auto *rec = new QVBoxLayout(_recording);
    rec->setContentsMargins(0, 0, 0, 0);
    rec->setSpacing(8);
    _caption = build::label(QStringLiteral("Текущий вопрос"), TextStyle::LabelSmall, tokens.muted());
    _question = wrapped({});
    _question->setObjectName(QStringLiteral("interview.recorder.question"));
    _ask = build::button(build::Button::Filled, QStringLiteral("Я задал вопрос"),
                         QStringLiteral("interview.question.ask"), QStringLiteral("question_answer"));
    connect(_ask, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("interview.question.ask"), [screen, state] {
                screen->run(state->askPressed(), QStringLiteral("interview ask"));
            }));
    // Holds the controls for a running answer track. It takes turns with the ask button: update()
    // shows one or the other depending on the answer phase.
    _answer = new QWidget;
    auto *answer = new QVBoxLayout(_answer);
    answer->setContentsMargins(0, 0, 0, 0);
    _answerIcon = new QLabel;
    _answerTime = build::label({}, TextStyle::BodyMedium);
    _answerTime->setObjectName(QStringLiteral("interview.answer.elapsed"));
    _pause = build::button(build::Button::Outlined, {}, QStringLiteral("interview.answer.pause"));
    connect(_pause, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("interview.answer.pause"), [state] { state->pauseOrResume(); }));
    _done = build::button(build::Button::Filled, QStringLiteral("Ответ получен"),
                          QStringLiteral("interview.answer.done"), QStringLiteral("check"));
    connect(_done, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("interview.answer.done"), [screen, state] {
                screen->run(state->answerDone(), QStringLiteral("interview answer"));
            }));
    answer->addLayout(Row().add(_answerIcon).add(_answerTime, 1).layout());
    // Side by side where the panel has room, one under the other where not.
    auto *answerButtons = new QWidget;
    auto *answerFlow = new FlowLayout(answerButtons, 8, 6);
    answerFlow->setContentsMargins(0, 0, 0, 0);
    answerFlow->addWidget(_pause);
    answerFlow->addWidget(_done);
    answer->addWidget(answerButtons);
    answer->addWidget(wrapped(QStringLiteral("«Я говорю» ставит дорожку ответа на паузу, чтобы ваш голос в неё не "
                                             "попадал."),
                              TextStyle::BodySmall, tokens.muted()));
    _finish = build::button(build::Button::Text, QStringLiteral("Завершить интервью"),
                            QStringLiteral("interview.record.finish"), QStringLiteral("stop"));
    connect(_finish, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("interview.record.finish"), [screen] { screen->finish(); }));
    rec->addWidget(_caption);
    rec->addWidget(_question);
    rec->addWidget(_ask);
    rec->addWidget(_answer);
    rec->addWidget(_finish, 0, Qt::AlignLeft);

    // The counterpart to the recording container: the start button and its explanation, shown when
    // no interview is being recorded in this project or in another.
    _idle = new QWidget;
    auto *idle = new QVBoxLayout(_idle);
    idle->setContentsMargins(0, 0, 0, 0);
    _start = build::button(build::Button::Filled, QStringLiteral("Начать интервью"),
                           QStringLiteral("interview.record.start"), QStringLiteral("mic"));
    connect(_start, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("interview.record.start"),
                          [screen, state] { screen->run(state->start(), QStringLiteral("interview start")); }));
    idle->addWidget(_start);
    idle->addWidget(wrapped(QStringLiteral("Запись пойдёт одной общей дорожкой: ваш голос и голос заказчика из "
                                           "звонка. Отдельная дорожка ответа открывается кнопкой «Я задал вопрос»."),
                            TextStyle::BodySmall, tokens.muted()));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(_error);
    column->addWidget(_elsewhere);
    column->addWidget(_recording);
    column->addWidget(_idle);
    setStyleSheet(QStringLiteral("QFrame#interview\\.recorder { background: %1; border: 1px solid %2; "
                                 "border-radius: 10px; }")
                      .arg(NolvaTokens::css(tokens.surface()), NolvaTokens::css(tokens.border())));
}

// Picks one of three views: a notice that another project is recording, the live recording
// controls, or the start button. Recorder data comes from the singleton, while the question and
// the project check come from the state passed in.
void RecorderCard::update(const InterviewScreenState &state)
{
    const InterviewRecorder *recorder = InterviewRecorder::instance();
    const bool elsewhere = state.recordingElsewhere();
    const bool here = state.recordingHere();
    // Another project's recorder error is not this tab's.
    const QString error = elsewhere ? QString() : recorder->error();
    setText(_error, error);
    _error->setVisible(!error.isEmpty());
    _elsewhere->setVisible(elsewhere);
    _recording->setVisible(here);
    _idle->setVisible(!here && !elsewhere);
    // The rest fills the live controls alone. When they are hidden their texts are left stale,
    // which does no harm because they are refreshed before the next time they are seen.
    if (!here)
        return;
    const std::optional<Question> current = state.current();
    _caption->setVisible(current.has_value());
    setText(_question,
            current ? current->text
                    : QStringLiteral("Все вопросы закрыты — можно завершать интервью или дождаться новых "
                                     "от агента."));
    const AnswerPhase phase = recorder->phase();
    _ask->setVisible(phase == AnswerPhase::none);
    const QString askText
        = state.openingAnswer() ? QStringLiteral("Открываю запись ответа…") : QStringLiteral("Я задал вопрос");
    if (_ask->text() != askText)
        _ask->setText(askText);
    // Pressing again is blocked while the answer track is still being opened, and with no current
    // question there is nothing to ask, so the button stays visible but disabled.
    _ask->setEnabled(!state.openingAnswer() && current.has_value());
    _answer->setVisible(phase != AnswerPhase::none);
    if (phase != AnswerPhase::none) {
        // A phase other than none is either recording or not, and that decides the look: a red
        // icon while the answer is being recorded, grey otherwise.
        const bool live = phase == AnswerPhase::recording;
        setIcon(_answerIcon, QStringLiteral("graphic_eq"), 18, live ? NolvaTokens::red() : NolvaTokens::grey());
        setText(_answerTime,
                QStringLiteral("Ответ заказчика · ") + InterviewRecorder::formatElapsed(recorder->answerElapsed()));
        // The label names who speaks next. While the track runs it offers the interviewer's turn,
        // which pauses it; while paused it offers the customer's turn, which resumes it.
        const QString pauseText = live ? QStringLiteral("Я говорю") : QStringLiteral("Заказчик отвечает");
        // Comparing the text also covers the icon, which depends on the same flag. The button
        // starts without text, so both are set the first time an answer opens.
        if (_pause->text() != pauseText) {
            _pause->setText(pauseText);
            _pause->setIcon(MaterialIcons::icon(live ? QStringLiteral("mic_off") : QStringLiteral("mic"), 18,
                                                NolvaTokens::current().primary()));
        }
    }
}

// ---- RecordingsCard ----

RecordingsCard::RecordingsCard(InterviewScreen *screen, QWidget *parent) : QFrame(parent), _screen(screen)
{
    setObjectName(QStringLiteral("interview.recordings"));
    const NolvaTokens tokens = NolvaTokens::current();
    _count = build::label({}, TextStyle::BodySmall, tokens.muted());
    _count->setObjectName(QStringLiteral("interview.recordings.count"));
    auto *processing = new QVBoxLayout;
    auto *full = new QVBoxLayout;
    auto *answers = new QVBoxLayout;
    for (QVBoxLayout *box : {processing, full, answers}) {
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(6);
    }
    // Each TileColumn manages one of the box layouts created above. The layouts are added to the
    // card's column further down, with the answer counter as a separate widget, because a managed
    // layout must contain nothing but tiles.
    _processing = TileColumn(processing);
    _full = TileColumn(full);
    _answers = TileColumn(answers);
    _answersLine = build::label({}, TextStyle::BodySmall, tokens.muted());
    _answersLine->setObjectName(QStringLiteral("interview.recordings.answers"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addLayout(Row()
                          .add(build::icon(QStringLiteral("audiotrack"), 18, tokens.primary()))
                          .add(title(QStringLiteral("Записи интервью")), 1)
                          .add(_count)
                          .layout());
    column->addLayout(processing);
    column->addLayout(full);
    column->addWidget(_answersLine);
    column->addLayout(answers);
    setStyleSheet(QStringLiteral("QFrame#interview\\.recordings { background: %1; border: 1px solid %2; "
                                 "border-radius: 10px; }")
                      .arg(NolvaTokens::css(tokens.surface()), NolvaTokens::css(tokens.border())));
}

void RecordingsCard::update(const std::optional<QList<InterviewAudio>> &recordings)
{
    setVisible(recordings && !recordings->isEmpty());
    // An unset list and an empty one both hide the card and end here. The tiles of the last shown
    // list stay in place, hidden with the card, until a filled list arrives and finish() sorts
    // them out.
    if (!recordings || recordings->isEmpty())
        return;
    setText(_count, QString::number(recordings->size()));
    const QString projectId = _screen->state()->project().id;
    const NolvaTokens tokens = NolvaTokens::current();
    _processing.begin();
    _full.begin();
    _answers.begin();
    int answers = 0;
    for (const InterviewAudio &recording : *recordings) {
        const QString &id = recording.id;
        const QString &kind = recording.kind;
        const QString &stt = recording.sttState;
        const bool full = kind == QLatin1String("full");
        // These server states get a line in the processing column in addition to the playable tile
        // below. A failed recording of the whole meeting, for instance, appears twice: once with
        // its error and a retry button, once as a tile to listen to.
        if (stt == QLatin1String("queued") || stt == QLatin1String("failed") || stt == QLatin1String("superseded")) {
            const QString lineKey = QStringLiteral("p/") + id;
            // The factory builds an empty line and captures nothing; the data is filled in
            // afterwards, for new and reused lines alike. The children are found again by object
            // name, so the names given here and in the findChild() calls have to match.
            QWidget *line = _processing.take(lineKey, [] {
                auto *w = new QWidget;
                w->setObjectName(QStringLiteral("interview.recording.processing"));
                auto *row = new QHBoxLayout(w);
                row->setContentsMargins(0, 0, 0, 0);
                auto *texts = new QVBoxLayout;
                QLabel *heading = build::label({}, TextStyle::BodyMedium, {}, true);
                heading->setObjectName(QStringLiteral("title"));
                QLabel *sub = build::label({}, TextStyle::BodySmall, NolvaTokens::current().muted(), true);
                sub->setObjectName(QStringLiteral("subtitle"));
                texts->addWidget(heading);
                texts->addWidget(sub);
                row->addLayout(texts, 1);
                QPushButton *retry = build::button(build::Button::Text, QStringLiteral("Повторить"),
                                                   QStringLiteral("interview.recording.retry"));
                row->addWidget(retry, 0, Qt::AlignTop);
                return w;
            });
            setText(line->findChild<QLabel *>(QStringLiteral("title")),
                    full ? QStringLiteral("Вся встреча") : recording.question);
            // A failed recording shows the server's error text, a superseded one says that the
            // earlier accepted answer was kept, and the remaining case, queued, says that
            // transcription is in progress.
            setText(line->findChild<QLabel *>(QStringLiteral("subtitle")),
                    stt == QLatin1String("failed") ? recording.sttError
                        : stt == QLatin1String("superseded") ? QStringLiteral("Запись обработана. Сохранён ранее "
                                                                              "принятый ответ.")
                                                             : QStringLiteral("Расшифровывается на сервере"));
            auto *retry = line->findChild<QPushButton *>(QStringLiteral("interview.recording.retry"));
            retry->setVisible(stt == QLatin1String("failed"));
            // The line is reused across refreshes, so the old handler is removed before a new one
            // is connected. Otherwise three refreshes would leave three handlers, and one click
            // would ask for three retries.
            retry->disconnect();
            InterviewScreen *screen = _screen;
            // id is a reference into the list, but the lambda captures it by value, so the handler
            // keeps its own string after the list is gone. The button is the context object, which
            // ties the connection to its lifetime.
            connect(retry, &QPushButton::clicked, retry, [screen, id] {
                screen->run(screen->state()->retryRecording(id), QStringLiteral("interview recording retry"));
            });
        }
        const QString &created = recording.createdAt;
        if (full) {
            const QString tileKey = QStringLiteral("full/") + id;
            // The cast relies on this column being filled by this factory alone, which returns a
            // RecordingTile. Putting another widget type into _full would break it.
            auto *tile = static_cast<RecordingTile *>(
                _full.take(tileKey, [projectId] { return new RecordingTile(projectId); }));
            const QString date = created.isEmpty() ? QString() : InterviewScreenState::shortDate(created);
            tile->update(recording,
                         created.isEmpty() ? QStringLiteral("Вся встреча") : QStringLiteral("Вся встреча · ") + date);
        } else if (kind == QLatin1String("answer")) {
            // Counted here rather than taken from the list size, since the list also holds
            // recordings of other kinds. The number feeds the line above the answer tiles.
            ++answers;
            const QString tileKey = QStringLiteral("answer/") + id;
            auto *tile = static_cast<RecordingTile *>(
                _answers.take(tileKey, [projectId] { return new RecordingTile(projectId); }));
            tile->update(recording, QStringLiteral("Ответ · ") + InterviewScreenState::shortDate(created));
        }
    }
    Q_UNUSED(tokens);
    // finish() has to run after the whole loop: it removes every tile that was not taken, so
    // calling it earlier would delete rows that were still to come.
    _processing.finish();
    _full.finish();
    _answers.finish();
    _answersLine->setVisible(answers > 0);
    setText(_answersLine, QStringLiteral("Ответы заказчика: ") + QString::number(answers));
}

// ---- QueueCard ----

QueueCard::QueueCard(InterviewScreen *screen, QWidget *parent) : QFrame(parent), _screen(screen)
{
    // Sets up a titled card with one managed column for the jobs. The title sits in the outer
    // layout, so the inner one holds nothing but tiles, as TileColumn needs.
    setObjectName(QStringLiteral("interview.queue"));
    const NolvaTokens tokens = NolvaTokens::current();
    auto *jobs = new QVBoxLayout;
    jobs->setContentsMargins(0, 0, 0, 0);
    jobs->setSpacing(2);
    _jobs = TileColumn(jobs);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(title(QStringLiteral("Расшифровка и отправка")));
    column->addLayout(jobs);
    setStyleSheet(QStringLiteral("QFrame#interview\\.queue { background: %1; border: 1px solid %2; "
                                 "border-radius: 10px; }")
                      .arg(NolvaTokens::css(tokens.surface()), NolvaTokens::css(tokens.border())));
}

void QueueCard::update(const QList<JobRef> &jobs)
{
    setVisible(!jobs.isEmpty());
    // Unlike the recordings card there is no early return: with an empty list begin() and finish()
    // still run, so the tiles of jobs that have left the queue are removed.
    _jobs.begin();
    InterviewScreen *screen = _screen;
    for (const JobRef &job : jobs) {
        // The address of the job object, written in hexadecimal, identifies the row. A job
        // therefore keeps its tile while its status changes, and a different job object gets a new
        // one.
        const QString key = QString::number(quintptr(job.get()), 16);
        auto *tile = static_cast<JobTile *>(_jobs.take(key, [screen] { return new JobTile(screen); }));
        tile->update(job);
    }
    _jobs.finish();
}
