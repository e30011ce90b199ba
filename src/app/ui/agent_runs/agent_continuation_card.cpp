/*
 * Lists pending continuations as rows, each with a countdown title and a cancel button. A change
 * signal from AgentResume or AppSettings leads to rebuild(), which collects the continuations
 * afresh and hands keyed rows to KeyedRows. continuationRow() makes the widgets of a row, while
 * the row's update function writes the title, so the text can change without new widgets.
 * Cancelling goes straight to AgentResume; the card itself keeps no list of continuations.
 */
#include "ui/agent_runs/agent_continuation_card.h"

#include "core/app_settings.h"
#include "core/clock.h"
#include "core/nolva_theme.h"
#include "services/agent_runs/agent_resume.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/keyed_rows.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

AgentContinuationCard::AgentContinuationCard(QString project, QString chat, QString lane, QWidget *parent)
    : QWidget(parent), _project(std::move(project)), _chat(std::move(chat)), _lane(std::move(lane))
{
    setObjectName(QStringLiteral("continuation-card"));
    auto *list = new QVBoxLayout(this);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(6);
    _rows = std::make_unique<KeyedRows>(list);
    connect(AgentResume::instance(), &AgentResume::changed, this, &AgentContinuationCard::rebuild);
    // Without settings the card still works: it follows only AgentResume, and rebuild() then
    // treats the project as not paused.
    if (AppSettings *settings = AppSettings::instance())
        connect(settings, &AppSettings::changed, this, &AgentContinuationCard::rebuild);
    rebuild();
}

// Defined here because the header only forward-declares KeyedRows, and unique_ptr needs the
// complete type to delete it.
AgentContinuationCard::~AgentContinuationCard() = default;

QStringList AgentContinuationCard::titles() const
{
    // Reads the labels on screen rather than the data, so it gives what the last rebuild() wrote.
    QStringList out;
    for (QWidget *row : _rows->widgets())
        if (auto *label = row->findChild<QLabel *>(QStringLiteral("continuation.title")))
            out << label->text();
    return out;
}

void AgentContinuationCard::rebuild()
{
    AgentResume *resume = AgentResume::instance();
    QList<ContinuationPtr> shown;
    // With a chat there is at most one row, whatever its kind. Without one, the project's
    // continuations are filtered to the express ones.
    if (!_chat.isEmpty()) {
        if (const ContinuationPtr c = resume->forChat(_project, _lane, _chat))
            shown << c;
    } else {
        for (const ContinuationPtr &c : resume->forProject(_project))
            if (c->express())
                shown << c;
    }
    setVisible(!shown.isEmpty());
    const AppSettings *settings = AppSettings::instance();
    const bool paused = settings && settings->developmentPaused(_project);
    // Taken once, so the countdowns of one pass are measured from the same moment.
    const QDateTime now = Clock::instance()->now();
    // Kept by continuation: the countdown ticks every second under a press
    // on the cancel button.
    QList<KeyedRows::Row> rows;
    for (const ContinuationPtr &c : shown) {
        KeyedRows::Row row;
        row.key = c->key();
        // The object's address is the stamp: if another continuation turns up under the same key,
        // the row is built anew and its cancel button points to the new object.
        row.stamp = QByteArray::number(quintptr(c.get()));
        row.build = [this, c] { return continuationRow(c); };
        const QString title = paused ? QStringLiteral("Автопродолжение ждёт снятия паузы.") : c->countdown(now);
        row.update = [title](QWidget *w) {
            auto *label = w->findChild<QLabel *>(QStringLiteral("continuation.title"));
            if (label->text() != title)
                label->setText(title);
        };
        rows << row;
    }
    _rows->setRows(rows);
}

QWidget *AgentContinuationCard::continuationRow(const ContinuationPtr &c)
{
    const NolvaTokens tokens = NolvaTokens::of(palette());
    // Left empty here; rebuild() finds the label by its object name and fills it, so the name must
    // stay the same in both places and in titles().
    auto *title = build::label(QString(), TextStyle::BodyMedium, {}, true);
    title->setObjectName(QStringLiteral("continuation.title"));
    auto *text = new QWidget;
    auto *column = new QVBoxLayout(text);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(title);
    if (_chat.isEmpty()) {
        auto *lane
            = build::note(c->lane.isEmpty() ? QStringLiteral("Главный агент") : QStringLiteral("Дорожка • ") + c->lane);
        lane->setObjectName(QStringLiteral("continuation.lane"));
        column->addWidget(lane);
    }
    QToolButton *close
        = build::iconButton(QStringLiteral("close"), 18, tokens.muted(), QStringLiteral("Отменить автопродолжение"),
                            QStringLiteral("continuation.cancel"));
    // The click handler holds a weak reference, so it doesn't keep a finished continuation alive,
    // and a late press on one does nothing.
    const std::weak_ptr<AgentContinuation> which = c;
    connect(close, &QToolButton::clicked, this, [which] {
        Telemetry::tap(QStringLiteral("continuation.cancel"));
        if (const ContinuationPtr target = which.lock())
            AgentResume::instance()->cancel(target);
    });
    return Card(QStringLiteral("continuation.item"), Qt::Horizontal)
        .fill(tokens.subtle())
        .border(tokens.border())
        .radius(10)
        .inset(QMargins(12, 8, 8, 8))
        .spacing(10)
        .add(build::icon(QStringLiteral("schedule"), 20, tokens.primary()), 0, Qt::AlignTop)
        .add(text, 1)
        .add(close, 0, Qt::AlignTop)
        .frame();
}
