/*
 * Takes the idea of a project as typed or dictated text and has ZeroIdeaState save it. Edits in
 * the editor and changes of the state both lead to refresh(), which sets the button, spinner,
 * length hint and notice from the text, busy() and _error. canSave() decides for the button and
 * again at the click. save() then waits for the state and either reports success and calls
 * onSaved, or keeps the failure in _error for the notice.
 */
#include "ui/project/zero_idea_card.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/typography.h"
#include "services/api/api_error.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/dictation_hook.h"
#include "ui/common/flow_layout.h"
#include "ui/common/nolva_icons.h"
#include "ui/common/snack_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

QString ZeroIdeaCard::savedMessage()
{
    return QStringLiteral("Идея записана — агент разбирает её и готовит первые вопросы");
}

ZeroIdeaCard::ZeroIdeaCard(const QString &projectId, const QString &draft, std::function<void()> onSaved,
                           QWidget *parent)
    : QFrame(parent), _state(new ZeroIdeaState(projectId, this)), _onSaved(std::move(onSaved))
{
    setObjectName("zeroIdeaCard");
    // As tall as its wrapped lines at its width (a maximum of its size hint
    // would cut them when narrow).
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    const NolvaTokens tokens = NolvaTokens::of(palette());
    const QColor amber = NolvaTokens::amber();
    // The object name in the selector keeps the border off the labels and the editor, which are
    // QFrames too and would match a plain QFrame rule.
    setStyleSheet(QStringLiteral("QFrame#zeroIdeaCard { border: 1.5px solid %1; border-radius: 12px; }")
                      .arg(NolvaTokens::css(amber)));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 14, 14, 14);
    outer->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    auto *bulb = new QLabel(this);
    bulb->setPixmap(NolvaIcons::pixmap(NolvaIcon::LightBulb, 20, amber));
    auto *title = new QLabel(QStringLiteral("Опишите идею проекта"), this);
    title->setObjectName("zero-idea.title");
    title->setFont(Typography::font(TextStyle::TitleMedium, 15, QFont::DemiBold));
    header->addWidget(bulb);
    header->addWidget(title, 1);
    outer->addLayout(header);

    outer->addSpacing(4);
    const QString explanation = draft.isEmpty()
        ? QStringLiteral(
            "Проект создан без идеи — интервью не с чего начать. Расскажите своими словами, что делаем, для кого и "
            "зачем, — текстом или голосом. С этого агент начнёт задавать вопросы.")
        : QStringLiteral(
            "Идеи проекта ещё нет. Ниже — набросок по перенесённым документам: он не записан. Поправьте его — "
            "текстом или голосом — и запишите: с идеи агент начнёт интервью.");
    auto *explain = new QLabel(explanation, this);
    explain->setObjectName("zero-idea.explanation");
    explain->setWordWrap(true);
    explain->setFont(Typography::font(TextStyle::BodySmall));
    explain->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(tokens.muted())));
    outer->addWidget(explain);

    outer->addSpacing(10);
    _editor = new QPlainTextEdit(this);
    _editor->setObjectName("zero-idea.text");
    _editor->setPlaceholderText(
        QStringLiteral("Например: сервис для кофеен — гость заказывает напиток в телефоне и забирает без "
                       "очереди; сейчас заказы принимают голосом на кассе…"));
    _editor->setPlainText(draft);
    _editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    outer->addWidget(_editor);
    // Connected after the draft is put in, since the slot uses the button, spinner, hint and
    // notice made further down. The constructor makes up for it with its own fitEditor() and
    // refresh() at the end.
    connect(_editor, &QPlainTextEdit::textChanged, this, [this] {
        fitEditor();
        refresh();
    });

    outer->addSpacing(8);
    auto *rowHost = new QWidget(this);
    auto *row = new FlowLayout(rowHost, 8, 8);
    // The button is the card's child and guards its own calls.
    if (QWidget *dictation = DictationButtons::create(this, QStringLiteral("Надиктовать"),
                                                      [this](const QString &text) { addDictated(text); })) {
        dictation->setObjectName("zero-idea.dictate");
        row->addWidget(dictation);
    }
    _save = new QPushButton(QStringLiteral("Записать идею и начать интервью"), this);
    _save->setObjectName("zero-idea.save");
    _save->setIcon(NolvaIcons::icon(NolvaIcon::Play, 18, Qt::white));
    _save->setIconSize(QSize(18, 18));
    _save->setStyleSheet(
        QStringLiteral(
            "QPushButton { background: %1; color: white; border: none; border-radius: 16px; padding: 7px 16px; }"
            "QPushButton:disabled { background: %2; color: %3; }")
            .arg(NolvaTokens::css(tokens.primary()), NolvaTokens::css(tokens.subtle()),
                 NolvaTokens::css(tokens.muted())));
    // A child of the button, placed at its left padding of 16; refresh() takes the button's icon
    // away while the spinner runs, so the two do not overlap.
    _spinner = new BusySpinner(14, Qt::white, _save);
    _spinner->move(16, 10);
    _spinner->setRunning(false);
    connect(_save, &QPushButton::clicked, this, &ZeroIdeaCard::startSave);
    row->addWidget(_save);
    // The 20 is plain text here and has to follow a change of minimumLength.
    _lengthHint = new QLabel(QStringLiteral("Ещё пару слов — хотя бы 20 знаков"), this);
    _lengthHint->setObjectName("zero-idea.length-hint");
    _lengthHint->setFont(Typography::font(TextStyle::BodySmall));
    _lengthHint->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(tokens.muted())));
    row->addWidget(_lengthHint);
    outer->addWidget(rowHost);

    _notice = new ErrorNotice(this);
    _notice->setContentsMargins(0, 8, 0, 0);
    outer->addWidget(_notice);

    fitEditor();
    connect(_state, &ZeroIdeaState::changed, this, &ZeroIdeaCard::refresh);
    refresh();
}

QString ZeroIdeaCard::text() const
{
    return _editor->toPlainText();
}

// Spaces and line breaks at the ends do not count: "  shop  " has a length of 4.
bool ZeroIdeaCard::canSave() const
{
    return !_state->busy() && text().trimmed().size() >= minimumLength;
}

// Dictated text goes on a new line after the present text, or stands alone in an empty editor.
// Setting the text fires textChanged, so the height and the button follow; it also puts the cursor
// at the start, hence the move to the end.
void ZeroIdeaCard::addDictated(const QString &dictated)
{
    const QString current = text().trimmed();
    _editor->setPlainText(current.isEmpty() ? dictated : current + '\n' + dictated);
    _editor->moveCursor(QTextCursor::End);
}

// A QPlainTextEdit gives its document's height in lines, wrapped ones included, not in pixels, so
// it can be clamped as a line count: 1 becomes 4 and 20 becomes 12.
void ZeroIdeaCard::fitEditor()
{
    // Between 4 and 12 visible lines, growing with the text.
    const int lines = std::clamp(int(_editor->document()->size().height()), 4, 12);
    const QFontMetrics fm(_editor->font());
    const int margins = int(_editor->document()->documentMargin() * 2) + _editor->frameWidth() * 2 + 4;
    // With a line spacing of 16, a document margin of 4 and a frame of 1, four lines give 4 * 16 +
    // 8 + 2 + 4 = 78 pixels.
    _editor->setFixedHeight(lines * fm.lineSpacing() + margins);
}

// An empty editor gets no length hint, just a disabled button. _error is kept until the next save,
// so typing does not remove the notice.
void ZeroIdeaCard::refresh()
{
    const qsizetype length = text().trimmed().size();
    _save->setEnabled(canSave());
    _save->setIcon(_state->busy() ? QIcon() : NolvaIcons::icon(NolvaIcon::Play, 18, Qt::white));
    _spinner->setRunning(_state->busy());
    _lengthHint->setVisible(length > 0 && length < minimumLength);
    _notice->setVisible(_error.has_value());
    if (_error)
        _notice->setError(*_error);
}

void ZeroIdeaCard::startSave()
{
    if (!canSave())
        return;
    detach(save(), this, QStringLiteral("zero idea: save"));
}

QCoro::Task<void> ZeroIdeaCard::save()
{
    const CoGuard guard(this);
    // Taken before the wait, so typing during the save does not change what is sent.
    const QString content = text().trimmed();
    _error.reset();
    auto task = _state->save(content);
    const bool saved = co_await guard(task);
    if (saved) {
        SnackBar::show(this, savedMessage(), 4000);
        if (_onSaved) {
            // The callback may destroy the card and _onSaved with it. The local copy keeps the
            // function alive while it runs, and the guard is asked before refresh() touches the
            // card again.
            auto onSaved = _onSaved;
            onSaved();
            guard.check();
        }
    } else {
        const CaughtError failure = CaughtError::fromException(_state->failure());
        // A failure without a text would leave the notice with nothing to say, so general words
        // stand in.
        _error = failure.text.isEmpty() ? CaughtError(QStringLiteral("Не получилось")) : failure;
    }
    refresh();
}
