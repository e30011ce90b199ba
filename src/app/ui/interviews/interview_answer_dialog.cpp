/*
 * Collects one answer as text, a file or a recording and delivers it. The handlers change the
 * text, _file, _error, _sending or _dictating, and refresh() derives the look of the controls from
 * these. There are two ways to deliver: send() for the text and the file, and uploadAnswer() for a
 * recording made while both are empty. Both finish with done(Accepted), which
 * showInterviewAnswer() waits for and turns into its result. The coroutines check a CoGuard after
 * waiting, because the dialog may be gone by then.
 */
#include "ui/interviews/interview_answer_dialog.h"

#include "core/async.h"
#include "core/native_picker.h"
#include "core/nolva_theme.h"
#include "services/api/error_text.h"
#include "services/interviews/interview_answers.h"
#include "services/ports/voice.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/dictation_hook.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Shared by the constructor and refresh(), so the button gets the same caption back once the
// attachment is removed.
const QString attachLabel = QStringLiteral("Приложить файл или перетащить сюда");

} // namespace

InterviewAnswerDialog::InterviewAnswerDialog(QString projectId, QString questionId, const QString &title,
                                             const QString &rationale, bool attachmentOnly, QWidget *parent)
    : QDialog(parent), _projectId(std::move(projectId)), _questionId(std::move(questionId)),
      _attachmentOnly(attachmentOnly)
{
    setObjectName(Telemetry::dialog(QStringLiteral("answer-by-hand")));
    setWindowTitle(QStringLiteral("Ответ на вопрос"));
    setMinimumWidth(560);
    // Drops are taken by the dialog itself, through dragEnterEvent() and dropEvent() below.
    setAcceptDrops(true);
    const NolvaTokens tokens = NolvaTokens::current();

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setSpacing(10);
    QLabel *question = build::label(title, TextStyle::BodyLarge, {}, true);
    QFont bold = question->font();
    bold.setWeight(QFont::DemiBold);
    question->setFont(bold);
    question->setTextFormat(Qt::PlainText);
    question->setObjectName(QStringLiteral("answer-by-hand.question"));
    column->addWidget(question);
    if (!rationale.isEmpty()) {
        QLabel *why = build::label(rationale, TextStyle::BodySmall, tokens.muted(), true);
        why->setTextFormat(Qt::PlainText);
        column->addWidget(why);
    }
    column->addWidget(build::label(QStringLiteral("Ответ или комментарий к образцу"), TextStyle::LabelMedium));
    _text = new QPlainTextEdit;
    _text->setObjectName(QStringLiteral("answer-by-hand.text"));
    const int line = _text->fontMetrics().lineSpacing();
    // The field grows from three to eight lines, with 12 pixels added for its frame and margins: a
    // line spacing of 16 gives 60 to 140 pixels. Longer text scrolls inside it.
    _text->setMinimumHeight(line * 3 + 12);
    _text->setMaximumHeight(line * 8 + 12);
    // Files dropped on the field go to the dialog as attachments, not into the text.
    _text->setAcceptDrops(false);
    // Typing changes whether sending is allowed, the microphone caption and the note, so each edit
    // redraws. This also covers text set by append(), which therefore does not call refresh()
    // itself.
    connect(_text, &QPlainTextEdit::textChanged, this, &InterviewAnswerDialog::refresh);
    column->addWidget(_text);

    _attach = build::button(build::Button::Text, attachLabel, QStringLiteral("answer-by-hand.attach"),
                            QStringLiteral("attach_file"));
    connect(_attach, &QPushButton::clicked, this, [this] { detach(pick(), this, QStringLiteral("answer pick")); });
    _detach = build::iconButton(QStringLiteral("close"), 16, tokens.muted(), QStringLiteral("Убрать вложение"),
                                QStringLiteral("answer-by-hand.detach"));
    connect(_detach, &QToolButton::clicked, this, [this] {
        if (busy())
            return;
        _file.clear();
        refresh();
    });
    column->addLayout(Row().add(_attach).add(_detach).stretch().layout());

    // A question that demands a file gets neither dictation nor the note. _dictation and
    // _serverNote then stay null, which is why refresh() tests them before use.
    if (!_attachmentOnly) {
        // The button is the dialog's own child and ends with it; the upload
        // guards itself.
        _dictation = DictationButtons::create(
            content, QStringLiteral("Записать ответ"), [this](const QString &said) { append(said); },
            [this](QString recorded) { return uploadAnswer(std::move(recorded)); },
            [this](bool on) {
                // This flag is half of busy(): while it is set the text is read-only, and
                // attaching, sending and closing are refused.
                _dictating = on;
                refresh();
            });
        if (_dictation) {
            _dictation->setObjectName(QStringLiteral("answer-by-hand.dictation"));
            column->addWidget(_dictation);
        }
        _serverNote = build::label(QStringLiteral("При серверной расшифровке запись сразу отправится как ответ на "
                                                  "вопрос. При локальной текст можно проверить перед отправкой."),
                                   TextStyle::BodySmall, tokens.muted(), true);
        _serverNote->setObjectName(QStringLiteral("answer-by-hand.note"));
        column->addWidget(_serverNote);
    }
    _errorLabel = build::label({}, TextStyle::BodySmall, NolvaTokens::red(), true);
    _errorLabel->setObjectName(QStringLiteral("answer-by-hand.error"));
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_errorLabel);
    column->addStretch(1);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);

    _cancel = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("answer-by-hand.cancel"));
    connect(_cancel, &QPushButton::clicked, this, &InterviewAnswerDialog::reject);
    _send = build::button(build::Button::Filled, QStringLiteral("Отправить агенту"),
                          QStringLiteral("answer-by-hand.send"));
    connect(_send, &QPushButton::clicked, this, [this] { detach(send(), this, QStringLiteral("answer send")); });

    auto *page = new QVBoxLayout(this);
    page->addWidget(build::label(QStringLiteral("Ответ на вопрос"), TextStyle::TitleMedium));
    page->addWidget(scroll, 1);
    page->addLayout(Row().stretch().add(_cancel).add(_send).layout());
    _text->setFocus();
    refresh();
}

// Trimmed text is used for all decisions and for sending, so a field with only spaces or line
// breaks counts as empty.
QString InterviewAnswerDialog::text() const
{
    return _text->toPlainText().trimmed();
}

// A field with "Yes, " and a dictated " tomorrow " becomes "Yes, tomorrow". It works while the
// field is locked, since read-only stops the user's edits but not setPlainText().
void InterviewAnswerDialog::append(const QString &said)
{
    const QString was = text();
    _text->setPlainText(was.isEmpty() ? said.trimmed() : was + QLatin1Char(' ') + said.trimmed());
}

// Tells whether a recording would be the answer itself or only dictation. An attached file counts
// as content too, so recording after attaching adds a comment to the file.
bool InterviewAnswerDialog::empty() const
{
    return text().isEmpty() && _file.isEmpty();
}

// A file is always enough, with or without text. Text alone is enough only when no attachment is
// demanded: with _attachmentOnly set, a typed comment without a file leaves the button disabled.
bool InterviewAnswerDialog::canSend() const
{
    return !busy() && (!_file.isEmpty() || (!_attachmentOnly && !text().isEmpty()));
}

// Brings all controls in line with the fields. It must be called after each change to _file,
// _error, _sending or _dictating, since nothing else notices those.
void InterviewAnswerDialog::refresh()
{
    const bool locked = busy();
    _text->setReadOnly(locked);
    const QString label = _file.isEmpty() ? attachLabel : QFileInfo(_file).fileName();
    if (_attach->text() != label)
        _attach->setText(label);
    _attach->setEnabled(!locked);
    _detach->setVisible(!_file.isEmpty());
    _detach->setEnabled(!locked);
    if (_dictation) {
        // Hidden only while sending, not while dictating: the dictation widget has to stay
        // reachable during a recording, when the other controls are locked.
        _dictation->setVisible(!_sending);
        // The microphone button's caption follows the text: a recording of
        // an empty answer goes to the service as the answer itself.
        if (auto *mic = _dictation->findChild<QPushButton *>(QStringLiteral("dictation.start"))) {
            const QString caption = empty() ? QStringLiteral("Записать ответ") : QStringLiteral("Надиктовать");
            if (mic->text() != caption)
                mic->setText(caption);
        }
    }
    // The note speaks of a recording sent at once as the answer, which holds only while there is
    // neither text nor file, so it goes away with the first of them.
    if (_serverNote)
        _serverNote->setVisible(!_sending && empty());
    if (_errorLabel->text() != _error)
        _errorLabel->setText(_error);
    _errorLabel->setVisible(!_error.isEmpty());
    _cancel->setEnabled(!locked);
    const QString sendText = _sending ? QStringLiteral("Отправляется…") : QStringLiteral("Отправить агенту");
    if (_send->text() != sendText)
        _send->setText(sendText);
    _send->setEnabled(canSend());
}

void InterviewAnswerDialog::attach(const QString &path)
{
    if (busy() || path.isEmpty())
        return;
    // A new file replaces the earlier one, as an answer carries a single attachment. The error
    // from a failed sending or a refused drop goes with it.
    _file = path;
    _error.clear();
    refresh();
}

void InterviewAnswerDialog::dropped(const QStringList &paths)
{
    if (busy())
        return;
    // Anything but a single regular file ends in the message below: two files do, and so does one
    // folder. An attachment chosen earlier is kept in that case.
    if (paths.size() == 1 && QFileInfo(paths.first()).isFile()) {
        attach(paths.first());
        return;
    }
    _error = severalFilesText();
    refresh();
}

void InterviewAnswerDialog::dragEnterEvent(QDragEnterEvent *event)
{
    // Without accepting here Qt would deliver no drop. Any URL passes at this point; whether it is
    // a local file is decided on the drop.
    if (event->mimeData()->hasUrls() && !busy())
        event->acceptProposedAction();
}

void InterviewAnswerDialog::dropEvent(QDropEvent *event)
{
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    // Dropping only web links leaves no local path, and the drop is then ignored without an error
    // message.
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    dropped(paths);
}

// Escape and the window's close button also end up here in QDialog, so this one check keeps the
// user from closing the dialog during a sending or a recording. done(Accepted) does not pass
// through it.
void InterviewAnswerDialog::reject()
{
    if (busy())
        return;
    QDialog::reject();
}

QCoro::Task<void> InterviewAnswerDialog::pick()
{
    if (busy())
        co_return;
    const CoGuard guard(this);
    auto picking = NativePicker::pickFile();
    const std::optional<QString> path = co_await guard(picking);
    // A cancelled picker returns no path, and the earlier attachment stays. attach() tests busy()
    // once more, for work that began while the picker was open.
    if (!guard || !path)
        co_return;
    attach(*path);
}

// Sends the typed text and the attachment together; the text is then a comment on the file. The
// checks repeat those of canSend(), so a call that does not come from the enabled button is held
// to the same rule.
QCoro::Task<void> InterviewAnswerDialog::send()
{
    if (busy())
        co_return;
    const QString answer = text();
    if (_file.isEmpty() && (_attachmentOnly || answer.isEmpty()))
        co_return;
    const CoGuard guard(this);
    // Set before the first wait, so that a second click or an attempt to close finds the dialog
    // busy already.
    _sending = true;
    _error.clear();
    refresh();
    try {
        auto request = InterviewAnswers::send(_projectId, _questionId, answer, _file);
        co_await guard(request);
    } catch (...) {
        // If the dialog was destroyed during the wait, its members must not be touched, so the
        // failure is dropped here.
        if (!guard)
            co_return;
        // After a failure the dialog is unlocked with text and file untouched, so the user can try
        // again without entering them anew.
        _sending = false;
        _error = errorText(std::current_exception());
        refresh();
        co_return;
    }
    // _sending is left set on success, which keeps the controls locked until the dialog has
    // closed.
    if (guard)
        done(QDialog::Accepted);
}

// Receives the recorded file from the dictation buttons. It catches nothing: a failed
// transcription or upload leaves through the returned task, to the code that asked for it, and the
// dialog stays open.
QCoro::Task<void> InterviewAnswerDialog::uploadAnswer(QString file)
{
    const CoGuard guard(this);
    if (!empty()) {
        // There is text already: the recording is only dictation to append.
        Voice *voice = Ports::get<Voice>();
        if (!voice)
            throw std::runtime_error("Расшифровка недоступна");
        auto work = voice->transcribe(file, {});
        const QString said = (co_await guard(work)).trimmed();
        // When nothing was recognised the text is left alone; append() would otherwise add a bare
        // space to it.
        if (guard && !said.isEmpty())
            append(said);
        co_return;
    }
    // Nothing is typed or attached, so the recording itself is delivered as the answer and its
    // text is not shown for checking first.
    auto upload = InterviewAnswers::sendRecording(_projectId, _questionId, file);
    co_await guard(upload);
    if (guard)
        // Closed after the button's own end of the transcription.
        QMetaObject::invokeMethod(
            this, [this] { done(QDialog::Accepted); }, Qt::QueuedConnection);
}

// Gives true or no value, never false. The strings are taken by value because a coroutine's
// reference parameters could be gone after its first suspension.
QCoro::Task<std::optional<bool>> showInterviewAnswer(QWidget *context, QString projectId, QString questionId,
                                                     QString title, QString rationale, bool attachmentOnly)
{
    auto *dialog = new InterviewAnswerDialog(std::move(projectId), std::move(questionId), title, rationale,
                                             attachmentOnly, context);
    // The dialog deletes itself on closing, so the pointer must not be used after the wait below.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const DialogEnd end = co_await awaitDialog(dialog);
    // The dialog can also be destroyed without being closed, for example together with its parent;
    // that counts as a cancel, and the code is not looked at.
    if (end.deleted || end.code != QDialog::Accepted)
        co_return std::nullopt;
    co_return true;
}
