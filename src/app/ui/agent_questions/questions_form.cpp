/*
 * Shows an agent's questions in a dialog and collects an answer to each from option tiles and a
 * free text field. Taps change the picked labels, from which the tiles are rebuilt, and each
 * change of picks or text decides anew whether the answer button is enabled. The picks, tile
 * boxes, tiles and text fields are parallel lists sharing the question's index.
 * showQuestionsDialog() wraps the form in a coroutine that yields the answers, or none when the
 * dialog was not accepted.
 */
#include "ui/agent_questions/questions_form.h"

#include "core/nolva_theme.h"
#include "core/typography.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/option_tile.h"
#include "ui/common/telemetry_watch.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

QuestionsForm::QuestionsForm(QList<AgentQuestion> questions, QWidget *parent)
    : QDialog(parent), _questions(std::move(questions))
{
    setObjectName(QStringLiteral("questions"));
    setWindowTitle(QStringLiteral("Агент спрашивает"));
    const NolvaTokens tokens = NolvaTokens::current();
    // Must be sized before the loop below, because refreshTiles() reads the picks of its question.
    _picked.resize(_questions.size());

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(20, 16, 20, 16);
    root->setSpacing(10);

    auto *close = build::iconButton(QStringLiteral("close"), 20, tokens.muted(), QStringLiteral("Закрыть"),
                                    QStringLiteral("questions.close"));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    root->addLayout(Row(8)
                        .add(build::icon(QStringLiteral("help_outline"), 22, tokens.primary()))
                        .add(build::label(QStringLiteral("Агент спрашивает"), TextStyle::TitleMedium), 1)
                        .add(close)
                        .layout());

    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (int i = 0; i < _questions.size(); ++i) {
        const AgentQuestion &q = _questions.at(i);
        if (i > 0)
            column->addSpacing(18);
        if (!q.header.isEmpty()) {
            QColor tint = tokens.primary();
            tint.setAlphaF(0.12);
            auto *tag = build::label(q.header, build::font(TextStyle::LabelSmall, 11), tokens.primary());
            tag->setObjectName(QStringLiteral("questions.header"));
            tag->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 4px; padding: 1px 6px; }")
                                   .arg(NolvaTokens::css(tint)));
            column->addWidget(tag, 0, Qt::AlignLeft);
            column->addSpacing(4);
        }
        column->addWidget(build::label(q.question, build::font(TextStyle::BodyLarge, 14, QFont::DemiBold), {}, true));
        if (q.multiSelect)
            column->addWidget(build::label(QStringLiteral("можно выбрать несколько"),
                                           build::font(TextStyle::LabelSmall, 11), tokens.muted()));
        column->addSpacing(8);
        auto *tiles = new QVBoxLayout;
        tiles->setSpacing(6);
        column->addLayout(tiles);
        // Each pass adds exactly one entry to the tile boxes, tiles and text fields, also for a
        // question without options; otherwise the indexes would drift apart. refreshTiles() comes
        // after these additions because it looks up its box and tile list by index.
        _tileBoxes << tiles;
        _tiles << QList<OptionTile *>();
        auto *own = new QLineEdit;
        own->setObjectName(QStringLiteral("questions.own"));
        own->setPlaceholderText(QStringLiteral("Свой ответ"));
        connect(own, &QLineEdit::textChanged, this, [this] { refreshReady(); });
        column->addSpacing(6);
        column->addWidget(own);
        _own << own;
        refreshTiles(i);
    }
    column->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(list);
    root->addWidget(scroll, 1);

    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setProperty("nolvaRole", QStringLiteral("divider"));
    root->addWidget(divider);

    auto *closeText
        = build::button(build::Button::Text, QStringLiteral("Закрыть"), QStringLiteral("questions.dismiss"));
    connect(closeText, &QPushButton::clicked, this, &QDialog::reject);
    _answer = build::button(build::Button::Filled, QStringLiteral("Ответить"), QStringLiteral("questions.answer"));
    connect(_answer, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("questions.answer"), [this] { accept(); }));
    root->addLayout(Row(8)
                        .add(build::label(QStringLiteral("Выберите вариант или напишите свой — ответ уйдёт агенту."),
                                          build::font(TextStyle::BodySmall, 12), tokens.muted(), true),
                             1)
                        .add(closeText)
                        .add(_answer)
                        .layout());
    // Sets the button's first state: disabled as long as some question has no answer.
    refreshReady();
    if (parent)
        DialogSize::fit(this, sizeFor(parent->window()->size()));
}

// Leaves 64 pixels of the window free within fixed bounds: a 1000 by 600 window gives 720 by 536.
// A 300 by 300 window gives 320 by 320, so the dialog can be larger than a very small window.
QSize QuestionsForm::sizeFor(const QSize &window)
{
    return {std::clamp(window.width() - 64, 320, 720), std::clamp(window.height() - 64, 320, 660)};
}

// Replaces the question's tiles with new ones that show the current picks. The old tiles are
// deleted later, from the event loop, but leave the list at once, so tiles() returns only the new
// ones.
void QuestionsForm::refreshTiles(int index)
{
    QVBoxLayout *box = _tileBoxes.at(index);
    for (OptionTile *tile : std::as_const(_tiles[index]))
        tile->deleteLater();
    _tiles[index].clear();
    const AgentQuestion &q = _questions.at(index);
    for (const QuestionOption &option : q.options) {
        const QString label = option.label;
        auto *tile = new OptionTile(
            label, option.description, _picked.at(index).contains(label), q.multiSelect,
            Telemetry::on(QStringLiteral("questions.option"), [this, index, label] { tap(index, label); }));
        tile->setObjectName(QStringLiteral("questions.option"));
        box->addWidget(tile);
        _tiles[index] << tile;
    }
}

// With one choice allowed, a tap replaces the pick and a second tap on the same tile clears it: A,
// B, B leaves nothing. With several allowed, each tap toggles its own label: A, B, A leaves B.
// Options are told apart by label alone, so equal labels within a question are picked together.
void QuestionsForm::tap(int index, const QString &label)
{
    if (index < 0 || index >= _questions.size())
        return;
    QStringList &picked = _picked[index];
    if (_questions.at(index).multiSelect) {
        if (picked.contains(label))
            picked.removeAll(label);
        else
            picked << label;
    } else if (picked.contains(label)) {
        picked.clear();
    } else {
        picked = {label};
    }
    // The tiles are remade after the tap has returned (it runs inside one).
    QMetaObject::invokeMethod(
        this,
        [this, index] {
            // The form is the context object of this queued call, so Qt drops the call if the form
            // is destroyed first.
            refreshTiles(index);
            refreshReady();
        },
        Qt::QueuedConnection);
    // The button follows the new picks at once, without waiting for the tiles to be remade.
    refreshReady();
}

// Changing the text emits textChanged, which also refreshes the answer button. An index out of
// range is ignored.
void QuestionsForm::setOwn(int index, const QString &text)
{
    if (index >= 0 && index < _own.size())
        _own.at(index)->setText(text);
}

QList<OptionTile *> QuestionsForm::tiles(int index) const
{
    return index >= 0 && index < _tiles.size() ? _tiles.at(index) : QList<OptionTile *>();
}

// Picks come in the order they were tapped, followed by the trimmed own text: B, A and " C " give
// B, A, C. The own text is added to a pick, not put in its place, so even a single-choice question
// can return two entries. Blank text adds nothing.
QStringList QuestionsForm::answer(int index) const
{
    QStringList out = _picked.value(index);
    const QString own = index < _own.size() ? _own.at(index)->text().trimmed() : QString();
    if (!own.isEmpty())
        out << own;
    return out;
}

// Keeps one entry per question, in question order; an unanswered question gives an empty list, so
// positions still match.
QList<QStringList> QuestionsForm::answers() const
{
    QList<QStringList> out;
    for (int i = 0; i < _questions.size(); ++i)
        out << answer(i);
    return out;
}

// One pick or some own text is enough for each question. With no questions at all the result is
// true.
bool QuestionsForm::ready() const
{
    for (int i = 0; i < _questions.size(); ++i)
        if (answer(i).isEmpty())
            return false;
    return true;
}

void QuestionsForm::refreshReady()
{
    if (_answer)
        _answer->setEnabled(ready());
}

// Closing or dismissing the dialog gives none, which differs from an accepted dialog with an empty
// list of answers.
QCoro::Task<std::optional<QList<QStringList>>> showQuestionsDialog(QWidget *parent, QList<AgentQuestion> questions)
{
    auto *form = new QuestionsForm(std::move(questions), parent);
    form->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(form, QStringLiteral("questions"));
    std::optional<QList<QStringList>> result;
    auto waiting = awaitDialog(form, [&result](QDialog *d, int code) {
        // The answers are read here, while the form still exists; it deletes itself on closing, so
        // they cannot be fetched after the await. The captured result lives in the coroutine's
        // frame, which outlasts the wait.
        if (code == QDialog::Accepted)
            result = static_cast<QuestionsForm *>(d)->answers();
    });
    const DialogEnd end = co_await std::move(waiting);
    if (end.deleted)
        co_return std::nullopt;
    co_return result;
}
