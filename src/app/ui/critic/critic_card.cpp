/*
 * Turns critic records into small widgets and hands every action back through callbacks. The
 * widgets are filled once, in their constructors, from the summary or review they are given, so
 * new data needs new widgets. Two tables steer them: the tone and severity functions pick colours,
 * and criticNextButton() turns the action named by CriticSummary::next() into a button. CriticCard
 * puts these together in a column where a part without data is left out. Its own clicks, those of
 * its buttons and the answer of the confirmation all end at the host, which does the work.
 */
#include "ui/critic/critic_card.h"

#include "core/nolva_theme.h"
#include "services/ai_routing/ai_routing.h"
#include "ui/coding/confirm_dialog.h"
#include "ui/common/card_builder.h"
#include "ui/common/flow_layout.h"
#include "ui/common/material_icons.h"
#include "ui/shell/busy_ring.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

QColor red()
{
    return NolvaTokens::red();
}

QString rgba(const QColor &c, double alpha)
{
    // The four values go into one arg() call, so they are filled in together. Pure red at 0.12
    // gives "rgba(255, 0, 0, 0.12)".
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(QString::number(c.red()), QString::number(c.green()), QString::number(c.blue()), QString::number(alpha));
}

QLabel *textLine(const QString &text, int size, const QColor &color = {}, QFont::Weight weight = QFont::Normal)
{
    auto *l = build::label(text, build::font(TextStyle::BodyMedium, size, weight), color, true);
    // Verdicts, hints and error texts pass through here. With Qt's automatic format a text that
    // looks like markup would be rendered as rich text; plain text shows it as written.
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

QColor criticSeverityColor(const NolvaTokens &tokens, const QString &severity)
{
    if (severity == QLatin1String("stop"))
        return red();
    if (severity == QLatin1String("problem"))
        return NolvaTokens::amber();
    if (severity == QLatin1String("risk"))
        return tokens.primary();
    // An empty or unknown severity ends here too. Red and amber are static and need no tokens
    // object, so the tokens passed in decide just the primary and muted results.
    return tokens.muted();
}

QColor criticToneColor(const NolvaTokens &tokens, CriticTone tone)
{
    switch (tone) {
    case CriticTone::Bad:
        return red();
    case CriticTone::Warn:
        return NolvaTokens::amber();
    case CriticTone::Calm:
        return tokens.primary();
    case CriticTone::Good:
        return NolvaTokens::green();
    case CriticTone::None:
        // None leaves the switch for the muted return below. Without a default label compilers can
        // warn when a new tone is not handled here.
        break;
    }
    return tokens.muted();
}

// The icon is a name for MaterialIcons, not a picture. An empty result is what makes CriticCard
// leave the next-step button out, so a new action stays without a button until it has a row here.
std::optional<CriticNextButton> criticNextButton(const QString &action)
{
    if (action == QLatin1String("review"))
        return CriticNextButton{QStringLiteral("fact_check_outlined"), QStringLiteral("Проверить результат")};
    if (action == QLatin1String("proposal"))
        return CriticNextButton{QStringLiteral("auto_fix_high"), QStringLiteral("Посмотреть правку")};
    if (action == QLatin1String("check"))
        return CriticNextButton{QStringLiteral("rule"), QStringLiteral("Проверить, что исправлено")};
    if (action == QLatin1String("decide"))
        return CriticNextButton{QStringLiteral("list_alt"), QStringLiteral("Открыть замечания")};
    return std::nullopt;
}

bool criticNextNeedsEdit(const QString &action)
{
    // "proposal" and "decide" give false, so the card still offers them to a user who may not
    // edit.
    return action == QLatin1String("review") || action == QLatin1String("check");
}

CriticPill::CriticPill(const QString &text, const QColor &color, bool bold, int fontSize, QWidget *parent)
    : QLabel(text, parent)
{
    setObjectName(QStringLiteral("critic.pill"));
    setTextFormat(Qt::PlainText);
    setFont(build::font(TextStyle::LabelMedium, fontSize, bold ? QFont::Bold : QFont::Normal));
    // The 4 px are the 2 px padding above and below the text. With a font height of 17 the pill is
    // 21 high and the integer division gives a radius of 10, which never exceeds half the height,
    // so the ends come out round.
    const int height = QFontMetrics(font()).height() + 4;
    setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: %3px; padding: 2px 8px; }")
                      .arg(NolvaTokens::css(color), rgba(color, 0.12), QString::number(height / 2)));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

CriticPill *criticScore(const CriticReview &review, int fontSize, QWidget *parent)
{
    // A review without a score yields no widget at all, so callers must test the result before
    // adding it to a layout.
    if (!review.score)
        return nullptr;
    // The tone colour follows the palette of the future parent when there is one, and the current
    // theme otherwise.
    const NolvaTokens tokens = parent ? NolvaTokens::of(parent->palette()) : NolvaTokens::current();
    auto *pill = new CriticPill(review.scoreText(), criticToneColor(tokens, review.tone()), true, fontSize, parent);
    // Replaces the name "critic.pill" set by the constructor, so a score can be told from other
    // pills by its object name.
    pill->setObjectName(QStringLiteral("critic.score"));
    return pill;
}

CriticProgress::CriticProgress(const QString &text, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("critic.progress"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *ring = new BusyRing(14);
    ring->setColor(NolvaTokens::current().primary());
    // Top alignment keeps the ring beside the first line when the text takes several.
    row->addWidget(ring, 0, Qt::AlignTop);
    _label = textLine(text, 13);
    row->addWidget(_label, 1);
}

CriticChip::CriticChip(const std::optional<CriticSummary> &summary, std::function<void()> pressed, QWidget *parent)
    : QPushButton(parent)
{
    setObjectName(QStringLiteral("critic.chip"));
    const NolvaTokens tokens = NolvaTokens::current();
    // The order decides when several states hold at once: a running check wins over an old review,
    // and a review wins over a failure. A summary with both a review and a failure therefore keeps
    // the colour of the review's tone. No summary gives grey.
    if (summary && summary->running)
        _color = tokens.primary();
    else if (summary && summary->review)
        _color = criticToneColor(tokens, summary->review->tone());
    else if (summary && summary->failed)
        _color = red();
    else
        _color = tokens.muted();
    setText(criticChipText(summary));
    setIcon(MaterialIcons::icon(QStringLiteral("fact_check_outlined"), 16, _color));
    setIconSize(QSize(16, 16));
    setFont(build::font(TextStyle::LabelMedium, 12));
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 8px; "
                                 "padding: 3px 8px; }")
                      .arg(NolvaTokens::css(_color), rgba(_color, 0.08), rgba(_color, 0.35)));
    if (summary) {
        const QString hint = summary->next().hint;
        if (!hint.isEmpty())
            setToolTip(hint);
    }
    // Calling an empty std::function throws, so without a handler the click stays unconnected.
    if (pressed)
        connect(this, &QPushButton::clicked, this, std::move(pressed));
}

// Builds the whole card from top to bottom: head line, review details, hint, failures, action row.
// `busy` and `error` come from the host and describe its own running or failed request, apart from
// the running and failed states inside the summary.
CriticCard::CriticCard(const std::optional<CriticSummary> &given, const QString &subject, bool busy,
                       const QString &error, Actions actions, QWidget *parent)
    : QFrame(parent), _actions(std::move(actions))
{
    setObjectName(QStringLiteral("critic.card"));
    build::pressable(this, bool(_actions.open));
    const NolvaTokens tokens = NolvaTokens::current();
    // Without a summary an empty one stands in, so the code below needs no second path and next()
    // still names the step for a document without critic data.
    const CriticSummary summary = given.value_or(CriticSummary{});
    const CriticNext next = summary.next();
    const QString action = next.action;
    // Refers into the local summary and ends with the constructor. The button handlers therefore
    // capture a copy of `action` and reach the callbacks through the member.
    const std::optional<CriticReview> &review = summary.review;
    // An unknown edit right counts as allowed; just an explicit false hides the buttons that need
    // it.
    const bool mayEdit = summary.canEdit.value_or(true);

    // The dot in the object name must be escaped, or the style sheet would read "card" as a class.
    // Selecting by name also keeps the border off the labels inside, since QLabel is a QFrame as
    // well.
    setStyleSheet(QStringLiteral("QFrame#critic\\.card { background: %1; border: 1px solid %2; border-radius: 12px; }")
                      .arg(NolvaTokens::css(tokens.surface()), NolvaTokens::css(tokens.border())));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (_actions.open)
        setCursor(Qt::PointingHandCursor);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);

    // Head line.
    auto *head = new QWidget;
    auto *headFlow = new FlowLayout(head, 8, 4);
    headFlow->setContentsMargins(0, 0, 0, 0);
    headFlow->addWidget(textLine(QStringLiteral("Критик"), 14, {}, QFont::DemiBold));
    if (review) {
        if (CriticPill *score = criticScore(*review, 13, this))
            headFlow->addWidget(score);
        if (!review->verdict.isEmpty())
            headFlow->addWidget(textLine(review->verdict, 13));
        if (review->pending > 0) {
            auto *pending = textLine(QStringLiteral("ждут решения: %1").arg(review->pending), 13, NolvaTokens::amber());
            pending->setObjectName(QStringLiteral("critic.pending"));
            headFlow->addWidget(pending);
        }
    }
    column->addWidget(head);

    if (review) {
        const QString counts = review->countsText();
        if (!counts.isEmpty())
            column->addWidget(textLine(counts, 12, tokens.muted()));
        if (review->repeat)
            column->addWidget(
                textLine(QStringLiteral("Повторная проверка: новых замечаний — %1").arg(review->newCount), 13));
        // The outdated-version line is left out when the next step is "check", because that step
        // already is about what changed since the review.
        if (review->stale && action != QLatin1String("check"))
            column->addWidget(textLine(QStringLiteral("Оценка относится к редакции %1: %2 с тех пор изменился.")
                                           .arg(QString::number(review->subjectVersion), subject),
                                       13));
    }

    QStringList hintParts;
    if (!next.hint.isEmpty())
        hintParts << next.hint;
    // When the critic is routed to a local agent it does not start by itself, so the "review" step
    // gets a second sentence that points to the button. The parts are joined by a space; without
    // any part the hint stays empty.
    if (action == QLatin1String("review") && AiRouting::isLocal(QStringLiteral("critic")))
        hintParts << QStringLiteral(
                         "Критик отдан агенту на этом компьютере — сам он %1 не проверяет, только по кнопке.")
                         .arg(subject);
    const QString hint = hintParts.join(QLatin1Char(' '));
    // Either a waiting step or a running proposal turns the hint into the text of a progress line.
    // That line appears even with an empty hint, while a plain hint line needs text.
    const bool spinning = action == QLatin1String("wait") || (summary.proposal && summary.proposal->running());
    if (spinning) {
        auto *progress = new CriticProgress(hint);
        column->addWidget(progress);
    } else if (!hint.isEmpty()) {
        auto *h = textLine(hint, 13);
        h->setObjectName(QStringLiteral("critic.hint"));
        column->addWidget(h);
    }

    // While a new run is under way the failure of the previous one is held back. The host's error
    // below has no such condition, so both lines can stand together.
    if (summary.failed && !summary.running) {
        auto *failed = textLine(summary.failed->text(), 13, red());
        failed->setObjectName(QStringLiteral("critic.failed"));
        column->addWidget(failed);
    }
    if (!error.isEmpty()) {
        auto *e = textLine(error, 13, red());
        e->setObjectName(QStringLiteral("critic.error"));
        e->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(e);
    }

    // Action row.
    auto *actionsRow = new QWidget;
    auto *flow = new FlowLayout(actionsRow, 8, 4);
    flow->setContentsMargins(0, 0, 0, 0);
    const std::optional<CriticNextButton> button = criticNextButton(action);
    // With canEdit false, "review" gives no button, while "decide" still does.
    const bool offered = button && (mayEdit || !criticNextNeedsEdit(action));
    if (offered) {
        if (busy) {
            auto *ring = new BusyRing(16);
            ring->setObjectName(QStringLiteral("critic.next.busy"));
            ring->setColor(tokens.primary());
            flow->addWidget(ring);
        }
        // While busy the ring added above takes the place of the icon, so the button is made
        // without one.
        _next = build::button(build::Button::Filled, button->text, QStringLiteral("critic.next"),
                              busy ? QString() : button->icon);
        if (!busy)
            _next->setIcon(MaterialIcons::icon(button->icon, 18, tokens.primary()));
        _next->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px; "
                           "padding: 6px 14px; } QPushButton:disabled { background: %3; color: %4; }")
                .arg(NolvaTokens::css(tokens.primarySoft()), NolvaTokens::css(tokens.primary()),
                     NolvaTokens::css(tokens.subtle()), NolvaTokens::css(tokens.muted())));
        // A missing handler disables the button but leaves it visible, so the step can still be
        // read.
        _next->setEnabled(!busy && bool(_actions.next));
        if (_actions.next)
            connect(_next, &QPushButton::clicked, this, [this, action] { _actions.next(action); });
        flow->addWidget(_next);
    }
    // Repeating the whole review makes sense once there is one and nothing is in progress. A busy
    // host merely disables the button, so the row does not jump.
    if (mayEdit && review && !summary.working()) {
        _full = build::button(build::Button::Text, QStringLiteral("Полная проверка заново"),
                              QStringLiteral("critic.full_review"));
        _full->setEnabled(!busy && bool(_actions.fullReview));
        if (_actions.fullReview)
            connect(_full, &QPushButton::clicked, this, [this] { _actions.fullReview(); });
        flow->addWidget(_full);
    }
    if (!offered && review) {
        auto *tap = build::note(QStringLiteral("Нажмите на плашку — замечания критика"));
        tap->setObjectName(QStringLiteral("critic.tap_note"));
        tap->setWordWrap(false);
        flow->addWidget(tap);
    }
    // An empty row would still cost the column its 8 px spacing. It has no parent until it is
    // added, so it has to be deleted here.
    if (flow->count() > 0)
        column->addWidget(actionsRow);
    else
        delete actionsRow;
}

void CriticCard::mouseReleaseEvent(QMouseEvent *event)
{
    QFrame::mouseReleaseEvent(event);
    // The release must fall inside the card, so dragging off it before letting go cancels the tap.
    // The buttons take their own mouse events, and a click on one of them does not also open the
    // critic.
    if (_actions.open && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        _actions.open();
}

// The subject is taken by value because the coroutine is suspended while the dialog is open and a
// reference could dangle by then.
QCoro::Task<bool> confirmCriticFullReview(QWidget *context, QString subject)
{
    ConfirmDialog::Spec spec;
    spec.name = QStringLiteral("critic-full-review");
    spec.title = QStringLiteral("Полная проверка заново?");
    spec.text = QStringLiteral("Критик проверит %1 целиком заново и может найти другое. Обычно хватает «Проверить, что "
                               "исправлено»: критик смотрит только прежние замечания, а решения по ним сохраняются.")
                    .arg(subject);
    spec.confirm = QStringLiteral("Проверить заново");
    spec.confirmId = QStringLiteral("critic-full-review.confirm");
    auto asking = ConfirmDialog::ask(context, std::move(spec));
    const ConfirmDialog::Result result = co_await std::move(asking);
    co_return result.yes;
}
