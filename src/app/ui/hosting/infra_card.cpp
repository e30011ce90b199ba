#include "ui/hosting/infra_card.h"

#include "core/nolva_theme.h"
#include "ui/common/card_builder.h"
#include "ui/hosting/hosting_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

InfraCard::InfraCard(const QString &id, QWidget *parent) : QFrame(parent)
{
    const NolvaTokens tokens = NolvaTokens::current();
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

void InfraCard::setTexts(const QString &t, const QString &s)
{
    if (title->text() != t)
        title->setText(t);
    HostingWidgets::showText(subtitle, s);
}

void InfraCards::clear(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QLayout *nested = item->layout()) {
            // The item is the nested layout itself.
            clear(nested);
            delete nested;
            continue;
        }
        delete item->widget();
        delete item;
    }
}
