#include "ui/agent_runs/agent_continuation_card.h"

#include "core/app_settings.h"
#include "core/clock.h"
#include "core/nolva_theme.h"
#include "services/agent_runs/agent_resume.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

AgentContinuationCard::AgentContinuationCard(QString project, QString chat, QString lane, QWidget *parent)
    : QWidget(parent), _project(std::move(project)), _chat(std::move(chat)), _lane(std::move(lane))
{
    setObjectName(QStringLiteral("continuation-card"));
    _list = new QVBoxLayout(this);
    _list->setContentsMargins(0, 0, 0, 0);
    _list->setSpacing(6);
    connect(AgentResume::instance(), &AgentResume::changed, this, &AgentContinuationCard::rebuild);
    if (AppSettings *settings = AppSettings::instance())
        connect(settings, &AppSettings::changed, this, &AgentContinuationCard::rebuild);
    rebuild();
}

QStringList AgentContinuationCard::titles() const
{
    QStringList out;
    for (QLabel *label : findChildren<QLabel *>(QStringLiteral("continuation.title")))
        if (!label->property("gone").toBool())
            out << label->text();
    return out;
}

void AgentContinuationCard::rebuild()
{
    while (QLayoutItem *item = _list->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            for (QLabel *label : w->findChildren<QLabel *>())
                label->setProperty("gone", true);
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    AgentResume *resume = AgentResume::instance();
    QList<ContinuationPtr> shown;
    if (!_chat.isEmpty()) {
        if (const ContinuationPtr c = resume->forChat(_project, _lane, _chat))
            shown << c;
    } else {
        for (const ContinuationPtr &c : resume->forProject(_project))
            if (c->express())
                shown << c;
    }
    setVisible(!shown.isEmpty());
    if (shown.isEmpty())
        return;
    const NolvaTokens tokens = NolvaTokens::of(palette());
    const AppSettings *settings = AppSettings::instance();
    const bool paused = settings && settings->developmentPaused(_project);
    const QDateTime now = Clock::instance()->now();
    for (const ContinuationPtr &c : shown) {
        auto *title = build::label(paused ? QStringLiteral("Автопродолжение ждёт снятия паузы.") : c->countdown(now),
                                   TextStyle::BodyMedium, {}, true);
        title->setObjectName(QStringLiteral("continuation.title"));
        auto *text = new QWidget;
        auto *column = new QVBoxLayout(text);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        column->addWidget(title);
        if (_chat.isEmpty()) {
            auto *lane = build::note(c->lane.isEmpty() ? QStringLiteral("Главный агент")
                                                       : QStringLiteral("Дорожка • ") + c->lane);
            lane->setObjectName(QStringLiteral("continuation.lane"));
            column->addWidget(lane);
        }
        QToolButton *close
            = build::iconButton(QStringLiteral("close"), 18, tokens.muted(), QStringLiteral("Отменить автопродолжение"),
                                QStringLiteral("continuation.cancel"));
        const std::weak_ptr<AgentContinuation> which = c;
        connect(close, &QToolButton::clicked, this, [which] {
            Telemetry::tap(QStringLiteral("continuation.cancel"));
            if (const ContinuationPtr target = which.lock())
                AgentResume::instance()->cancel(target);
        });
        QFrame *card = Card(QStringLiteral("continuation.item"), Qt::Horizontal)
                           .fill(tokens.subtle())
                           .border(tokens.border())
                           .radius(10)
                           .inset(QMargins(12, 8, 8, 8))
                           .spacing(10)
                           .add(build::icon(QStringLiteral("schedule"), 20, tokens.primary()), 0, Qt::AlignTop)
                           .add(text, 1)
                           .add(close, 0, Qt::AlignTop)
                           .frame();
        _list->addWidget(card);
    }
}
