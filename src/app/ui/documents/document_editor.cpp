/*
 * Edits a document's markdown source in a dialog, with a rendered view beside it or in its place,
 * depending on the host window's width. The state object holds the original text, the saving flag
 * and the error, while the editor widget holds the current text. Typing, the view switch, a host
 * resize across the limit and a change of the state each end in render(), which sets the widgets
 * from those values. Saving and closing run as detached coroutines, since both may ask a question;
 * a successful save leaves its record in _saved and accepts the dialog.
 */
#include "ui/documents/document_editor.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/documents/document_editor_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/coding/confirm_dialog.h"
#include "ui/common/card_builder.h"
#include "ui/common/markdown_view.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Pixels of the host window's width, compared strictly: 1100 still gets the switch, 1101 shows
// source and rendering side by side.
constexpr int kWideAbove = 1100;

QCoro::Task<bool> askConfirm(QWidget *parent, QString title, QString text, QString confirm)
{
    ConfirmDialog::Spec spec;
    spec.name = QStringLiteral("document-confirm");
    spec.title = std::move(title);
    spec.text = std::move(text);
    spec.confirm = std::move(confirm);
    spec.confirmId = QStringLiteral("document-confirm.ok");
    spec.width = 440 + 48;
    auto asking = ConfirmDialog::ask(parent, std::move(spec));
    const ConfirmDialog::Result result = co_await std::move(asking);
    co_return result.yes;
}

// Line height 1.4 on every block of the source.
void spaceLines(QPlainTextEdit *editor)
{
    QTextCursor cursor(editor->document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(140, QTextBlockFormat::ProportionalHeight);
    cursor.mergeBlockFormat(format);
    // The spacing would otherwise be the first undo step. This drops earlier history too, so it
    // belongs right after the text is loaded, not after the user has typed.
    editor->document()->clearUndoRedoStacks();
}

} // namespace

DocumentEditor::DocumentEditor(QString projectId, QJsonObject document, QWidget *host, QWidget *parent)
    : QDialog(parent), _host(host ? host->window() : nullptr)
{
    setObjectName(QStringLiteral("document-editor"));
    _state = new DocumentEditorState(std::move(projectId), std::move(document), this);
    const NolvaTokens tokens = NolvaTokens::current();
    const DocumentRecord &record = _state->document();
    setWindowTitle(QStringLiteral("Правка: ") + record.title);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(20, 16, 20, 16);
    root->setSpacing(12);

    auto *title = build::label(QStringLiteral("Правка: ") + record.title,
                               build::font(TextStyle::TitleMedium, 15, QFont::Bold), {}, false);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("document-editor.title"));
    auto *version = build::label(
        QStringLiteral("v%1 · сохранение — новая версия, прежние видны в истории").arg(_state->version()),
        TextStyle::BodySmall, tokens.muted(), false);
    version->setTextFormat(Qt::PlainText);
    version->setObjectName(QStringLiteral("document-editor.version"));

    _switch = new QWidget;
    _switch->setObjectName(QStringLiteral("document-editor.preview"));
    auto *switchRow = new QHBoxLayout(_switch);
    switchRow->setContentsMargins(0, 0, 0, 0);
    switchRow->setSpacing(0);
    _showText = build::button(build::Button::Outlined, QStringLiteral("Текст"),
                              QStringLiteral("document-editor.preview.text"));
    _showPreview = build::button(build::Button::Outlined, QStringLiteral("Просмотр"),
                                 QStringLiteral("document-editor.preview.rendered"));
    auto *group = new QButtonGroup(_switch);
    for (QPushButton *b : {_showText, _showPreview}) {
        b->setCheckable(true);
        group->addButton(b);
        switchRow->addWidget(b);
    }
    _showText->setChecked(true);
    // The group is exclusive, so choosing the text side unchecks this button; one connection
    // reports both directions.
    connect(_showPreview, &QPushButton::toggled, this,
            Telemetry::onValue<bool>(QStringLiteral("document-editor.preview"), [this](bool on) {
                _preview = on;
                render();
            }));

    _close = build::iconButton(QStringLiteral("close"), 20, tokens.muted(), QStringLiteral("Закрыть"),
                               QStringLiteral("document-editor.close"));
    connect(_close, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("document-editor.close"), [this] { reject(); }));
    root->addLayout(Row(8).add(title).add(version).stretch().add(_switch).add(_close).layout());

    _editor = new QPlainTextEdit;
    _editor->setObjectName(QStringLiteral("document-editor.text"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(13);
    _editor->setFont(mono);
    _editor->setPlaceholderText(QStringLiteral("Текст документа в markdown: # заголовок, - список, **жирный**"));
    _editor->setPlainText(_state->original());
    spaceLines(_editor);
    _editor->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 6px; padding: 6px; }")
                               .arg(tokens.border().name()));

    _renderedPages = new QStackedWidget;
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _markdown = new MarkdownView;
    _markdown->setObjectName(QStringLiteral("document-editor.rendered.text"));
    scroll->setWidget(_markdown);
    auto *empty = build::label(QStringLiteral("Пусто"), TextStyle::BodyMedium, tokens.muted(), false);
    empty->setObjectName(QStringLiteral("document-editor.rendered.empty"));
    empty->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // renderPreview() picks pages by index: 0 is the rendered text, 1 the note for a blank
    // document.
    _renderedPages->addWidget(scroll);
    _renderedPages->addWidget(empty);
    _rendered = Card(QStringLiteral("document-editor.rendered"))
                    .border(tokens.border())
                    .radius(6)
                    .inset(8)
                    .add(_renderedPages, 1)
                    .frame();

    auto *body = new QHBoxLayout;
    body->setSpacing(12);
    body->addWidget(_editor, 1);
    body->addWidget(_rendered, 1);
    root->addLayout(body, 1);

    _error = build::label(QString(), TextStyle::BodyMedium, NolvaTokens::red(), true);
    _error->setObjectName(QStringLiteral("document-editor.error"));
    _error->setTextFormat(Qt::PlainText);
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    root->addWidget(_error);

    _cancel = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("document-editor.cancel"));
    connect(_cancel, &QPushButton::clicked, this, [this] { reject(); });
    _save = build::button(build::Button::Filled, QStringLiteral("Сохранить"), QStringLiteral("document-editor.save"));
    connect(_save, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("document-editor.save"), [this] { save(); }));
    root->addLayout(Row(8).stretch().add(_cancel).add(_save).layout());

    // Connected only after the text is loaded and the widgets exist, because render() uses the
    // buttons and the error label without null checks. The flag goes up before render(), or a
    // visible preview would keep the old text.
    connect(_editor, &QPlainTextEdit::textChanged, this, [this] {
        _previewStale = true;
        render();
    });
    connect(_state, &DocumentEditorState::changed, this, &DocumentEditor::render);
    if (_host)
        _host->installEventFilter(this);
    // The filter reports only later resizes, so the starting width is read here. With no host the
    // layout stays narrow, with the switch.
    _wide = _host && _host->width() > kWideAbove;
    render();
    _editor->setFocus();
}

QString DocumentEditor::text() const
{
    // toPlainText() would turn no-break spaces into ordinary ones, and a document containing them
    // would read back different from what was loaded. The raw text keeps them but separates
    // paragraphs with U+2029, hence the replacement.
    return _editor->document()->toRawText().replace(QChar::ParagraphSeparator, u'\n');
}

bool DocumentEditor::dirty() const
{
    return _state->dirty(text());
}

bool DocumentEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _host && event->type() == QEvent::Resize) {
        const bool wide = _host->width() > kWideAbove;
        // Only crossing the limit redraws: 1090 to 1110 does, 1110 to 1400 does not.
        if (wide != _wide) {
            _wide = wide;
            render();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void DocumentEditor::render()
{
    const bool saving = _state->saving();
    _switch->setVisible(!_wide);
    // A wide host shows both sides whatever the switch says, but _preview keeps its value, so
    // narrowing the window brings back the side chosen before.
    const bool showRendered = _wide || _preview;
    _editor->setVisible(_wide || !_preview);
    _rendered->setVisible(showRendered);
    if (showRendered)
        renderPreview();
    _close->setEnabled(!saving);
    _cancel->setEnabled(!saving);
    _save->setEnabled(!saving && dirty());
    _save->setText(saving ? QStringLiteral("Сохраняю…") : QStringLiteral("Сохранить"));
    _error->setText(_state->error());
    _error->setVisible(!_state->error().isEmpty());
}

void DocumentEditor::renderPreview()
{
    // render() runs on each edit and state change, so unchanged text is not converted again. Ten
    // characters typed with the preview hidden cost one conversion when it is opened.
    if (!_previewStale)
        return;
    _previewStale = false;
    const QString text = this->text();
    const bool blank = text.trimmed().isEmpty();
    _renderedPages->setCurrentIndex(blank ? 1 : 0);
    if (!blank)
        _markdown->setText(text);
}

void DocumentEditor::save()
{
    if (_state->saving() || !dirty())
        return;
    detach(saving(), this, QStringLiteral("document save"));
}

QCoro::Task<void> DocumentEditor::saving()
{
    const CoGuard guard(this);
    // Handed to the state so that its questions appear as dialogs over this one.
    auto ask = [this](QString title, QString text, QString confirm) {
        return askConfirm(this, std::move(title), std::move(text), std::move(confirm));
    };
    auto run = _state->save(text(), ask);
    const std::optional<DocumentRecord> saved = co_await guard(run);
    // Without a record the dialog stays open with the text in place. _saved is set before
    // accept(), since accept() ends the dialog and whoever waits for it may read the record at
    // once.
    if (saved) {
        _saved = saved;
        accept();
    }
}

// Escape, the window's close button and the dialog's own close and cancel buttons arrive at this
// override, so each route asks about unsaved text. While a save runs or the question is open, the
// request is ignored.
void DocumentEditor::reject()
{
    if (_state->saving() || _asking)
        return;
    if (!dirty()) {
        QDialog::reject();
        return;
    }
    detach(closing(), this, QStringLiteral("document editor close"));
}

QCoro::Task<void> DocumentEditor::closing()
{
    const CoGuard guard(this);
    // Set before the first suspension, so a second Escape meanwhile doesn't open another question;
    // cleared after the answer, so a refusal leaves the editor closable later.
    _asking = true;
    auto asking = askConfirm(this, QStringLiteral("Закрыть без сохранения?"),
                             QStringLiteral("Правки в тексте пропадут."), QStringLiteral("Закрыть"));
    const bool yes = co_await guard(asking);
    _asking = false;
    // This must be the base version: the override would find the text still unsaved and ask again.
    if (yes)
        QDialog::reject();
}
