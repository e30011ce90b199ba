/*
 * Builds the common frame of the infrastructure cards and decides when a card draws itself. A
 * change of InfraState, or the queued first call, reaches redraw(), which passes it on to the
 * subclass's render() only when there is a dev or prod state to show. Subclasses fill the body and
 * trailing layouts made here.
 */
#include "ui/hosting/infra_card.h"

#include "core/nolva_theme.h"
#include "services/hosting/infra_state.h"
#include "ui/common/card_builder.h"
#include "ui/hosting/hosting_widgets.h"
#include "ui/hosting/infra_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

InfraCardFrame::InfraCardFrame(const QString &id, QWidget *parent) : QFrame(parent)
{
    const NolvaTokens tokens = NolvaTokens::current();
    // The name comes first: the style selector and the labels' names below are built from it.
    setObjectName(QStringLiteral("infra.card.") + id);
    setStyleSheet(QStringLiteral("%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                      .arg(build::selector(QStringLiteral("QFrame"), objectName()), tokens.surface().name(),
                           tokens.border().name()));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);
    auto *head = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    title = build::label({}, TextStyle::TitleMedium);
    title->setObjectName(objectName() + QStringLiteral(".title"));
    subtitle = build::label({}, TextStyle::BodySmall, tokens.muted(), true);
    subtitle->setObjectName(objectName() + QStringLiteral(".subtitle"));
    subtitle->setTextFormat(Qt::PlainText);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    head->addLayout(titles, 1);
    trailing = new QHBoxLayout;
    head->addLayout(trailing);
    column->addLayout(head);
    body = new QVBoxLayout;
    body->setSpacing(4);
    column->addLayout(body);
}

void InfraCardFrame::setTexts(const QString &t, const QString &s)
{
    if (title->text() != t)
        title->setText(t);
    HostingWidgets::showText(subtitle, s);
}

InfraCard::InfraCard(const QString &id, InfraScreen *screen, QWidget *parent)
    : InfraCardFrame(id, parent), _screen(screen), _state(screen->state())
{
    // Later changes come through this signal; the queued call below draws a state that was loaded
    // before the card existed.
    connect(_state, &InfraState::changed, this, &InfraCard::redraw);
    // The subclass is complete only after this constructor.
    QMetaObject::invokeMethod(this, &InfraCard::redraw, Qt::QueuedConnection);
}

void InfraCard::redraw()
{
    // Nothing is drawn before the first load or for "local"; the rows of the last draw stay as
    // they are.
    if (!_state->loaded() || _state->env() == QLatin1String("local"))
        return;
    render();
}

void InfraCard::clear(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        // A row's button may be the sender of this redraw: the row goes
        // later, out of the card at once.
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        } else if (QLayout *l = item->layout()) {
            // An inner layout is its own layout item, so it is emptied and deleted once here, and
            // the continue keeps it from the delete below.
            clear(l);
            delete l;
            continue;
        }
        // takeAt() hands the item over to the caller, so the wrapper of a widget or a spacer is
        // freed here.
        delete item;
    }
}

void InfraCard::place(QBoxLayout *layout, QWidget *row)
{
    // The layout alone would show the row only on a later pass of the event loop.
    layout->addWidget(row);
    row->show();
}
