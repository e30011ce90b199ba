/*
 * Shows the current brief with a hand editor, and the customer's first idea as a folding text.
 * Both widgets hold a reference to the shared ExpressScreenState, which must outlive them, and
 * copy what it has into their labels each time it signals changed(). Edits go the other way:
 * editBrief() waits for its dialog, toSave() decides whether the text is worth sending, and the
 * state's saveBrief() takes it. The panel does not write the saved text into its own view;
 * refresh() picks it up from the state.
 */
#include "ui/express/express_brief.h"
#include "ui/common/telemetry_watch.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/markdown_view.h"
#include "ui/common/material_icons.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

ExpressBriefPanel::ExpressBriefPanel(ExpressScreenState &state, QWidget *parent) : QFrame(parent), _state(state)
{
    setObjectName(QStringLiteral("express.brief"));
    const NolvaTokens t = NolvaTokens::current();
    setStyleSheet(QStringLiteral("%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
                      .arg(build::selector(QStringLiteral("QFrame"), objectName()),
                           NolvaTokens::css(t.dark() ? QColor(0xFF1E2937) : QColor(Qt::white)),
                           NolvaTokens::css(t.border())));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(14, 12, 14, 12);
    auto *head = new QHBoxLayout;
    _title = build::label(QStringLiteral("Бриф"), build::font(TextStyle::TitleSmall, 15, QFont::DemiBold));
    _title->setObjectName(QStringLiteral("express.brief.title"));
    head->addWidget(_title, 1);
    _edit = build::iconButton(QStringLiteral("edit"), 18, t.muted(), QStringLiteral("Править руками"),
                              QStringLiteral("express.brief.edit"));
    // The content is read at the click, so the editor starts from the brief as it is then, not as
    // it was when the panel was built.
    connect(_edit, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("express.brief.edit"), [this] {
                detach(editBrief(_state.brief().content), this, QStringLiteral("express brief edit"));
            }));
    head->addWidget(_edit);
    col->addLayout(head);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(t.border())));
    col->addWidget(divider);
    _empty = build::label(QStringLiteral("Бриф появится после первого шага интервью и будет переписываться после "
                                         "каждого: что получаем, роли, сценарии, экраны, компоненты, решения по "
                                         "умолчанию. По нему собираются прототип, макет и продукт."),
                          TextStyle::BodyMedium, t.muted(), true);
    _empty->setObjectName(QStringLiteral("express.brief.empty"));
    col->addWidget(_empty);
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("express.brief.scroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _markdown = new MarkdownView;
    _scroll->setWidget(_markdown);
    col->addWidget(_scroll, 1);
    col->addStretch(0);
    connect(&_state, &ExpressScreenState::changed, this, &ExpressBriefPanel::refresh);
    // changed() only tells of later changes, so the first fill is done here, once every child
    // widget exists.
    refresh();
}

QString ExpressBriefPanel::titleFor(const ExpressBriefRecord &brief)
{
    if (!brief.present)
        return QStringLiteral("Бриф");
    QString title = QStringLiteral("Бриф · версия ") + brief.version;
    if (brief.updatedAt.isValid())
        title += QStringLiteral(" · ") + ExpressScreenState::stamp(brief.updatedAt.toLocalTime());
    return title;
}

std::optional<QString> ExpressBriefPanel::toSave(const std::optional<QString> &result, const QString &started)
{
    // Trimming only serves the blank test: a text that differs from the start by one trailing
    // newline still counts as changed and is returned with its whitespace kept.
    if (!result || result->trimmed().isEmpty() || *result == started)
        return std::nullopt;
    return result;
}

QString ExpressBriefPanel::title() const
{
    return _title->text();
}

void ExpressBriefPanel::refresh()
{
    const ExpressBriefRecord brief = _state.brief();
    const bool present = brief.present;
    _title->setText(titleFor(brief));
    _edit->setVisible(present);
    _empty->setVisible(!present);
    _scroll->setVisible(present);
    const QString content = brief.content;
    // changed() covers the whole screen state, so the Markdown is set again only when the brief's
    // text differs from what is shown.
    if (content != _shown) {
        _markdown->setText(content);
        _shown = content;
    }
}

// The text is taken by value because the coroutine needs it after the dialog closes, when the
// caller's string may be gone: it is both the starting text and what toSave() compares with.
QCoro::Task<void> ExpressBriefPanel::editBrief(QString current)
{
    const CoGuard guard(this);
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("express.brief-edit"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Бриф"));
    auto *col = new QVBoxLayout(dialog);
    auto *field = new QPlainTextEdit(dialog);
    field->setObjectName(QStringLiteral("express.brief-edit.text"));
    field->setPlainText(current);
    field->setFont(build::monoFont(13));
    field->setMinimumSize(720, 520);
    col->addWidget(field, 1);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("express.brief-edit.cancel"));
    QPushButton *save = buttons->addButton(QStringLiteral("Сохранить"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("brief-edit.save"));
    save->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Acceptance is wired to the button itself, through Telemetry::on(), so the box's accepted()
    // is left unconnected; connecting it too would accept the dialog twice.
    connect(save, &QPushButton::clicked, dialog,
            Telemetry::on(QStringLiteral("brief-edit.save"), [dialog] { dialog->accept(); }));
    col->addWidget(buttons);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("brief-edit"));
    // Stays empty unless the dialog is accepted, so cancelling and closing the window both end as
    // nothing to save. It lives in the coroutine frame, which keeps the reference captured by the
    // callback valid across the wait.
    std::optional<QString> result;
    auto wait = awaitDialog(dialog, [&result, field](QDialog *, int code) {
        if (code == QDialog::Accepted)
            result = field->toPlainText();
    });
    co_await guard.outlive(wait);
    // toSave() is static and uses only the coroutine's own strings, so it can run even if the
    // panel went away during the wait; the guard is tested before the member _state is touched.
    const std::optional<QString> text = toSave(result, current);
    if (!text || !guard)
        co_return;
    auto run = _state.saveBrief(*text);
    co_await guard(run);
}

ExpressIdeaBlock::ExpressIdeaBlock(ExpressScreenState &state, QWidget *parent) : QWidget(parent), _state(state)
{
    setObjectName(QStringLiteral("express.idea"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    _toggle = build::button(build::Button::Text, QStringLiteral("Первоначальная идея"),
                            QStringLiteral("express.idea.toggle"));
    // The open flag lives in the state, not in this block, so the fold is kept when the block is
    // made anew; refresh() applies it.
    connect(_toggle, &QPushButton::clicked, this, [this] { _state.setIdeaOpen(!_state.ideaOpen()); });
    col->addWidget(_toggle, 0, Qt::AlignLeft);
    _text = build::label({}, TextStyle::BodyMedium, {}, true);
    _text->setObjectName(QStringLiteral("express.idea.text"));
    _text->setTextFormat(Qt::PlainText);
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(_text);
    connect(&_state, &ExpressScreenState::changed, this, &ExpressIdeaBlock::refresh);
    refresh();
}

bool ExpressIdeaBlock::hasIdea(const ExpressScreenState &state)
{
    // An idea of nothing but spaces or line breaks counts as none.
    return !state.originalIdea().trimmed().isEmpty();
}

void ExpressIdeaBlock::refresh()
{
    const bool open = _state.ideaOpen();
    _toggle->setIcon(MaterialIcons::icon(open ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), 18,
                                         NolvaTokens::current().muted()));
    _text->setText(_state.originalIdea());
    _text->setVisible(open);
}
