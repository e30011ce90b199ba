/*
 * Draws a message bar as a child of the anchor's top-level window and keeps it at the bottom edge.
 * Both show functions take the same path: record the text, schedule the window's older bars for
 * deletion, build a new bar, place it, then show and raise it. The bar filters its window's
 * events, so a resize places it again. A plain bar is removed by a timer, an action bar by its
 * buttons or by the anchor's end.
 */
#include "ui/common/snack_bar.h"

#include "core/clock.h"
#include "core/nolva_theme.h"
#include "core/typography.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>

namespace {
QString g_last;
}

SnackBar::SnackBar(QWidget *window, const QString &text) : QLabel(window)
{
    setObjectName("snackBar");
    setTextFormat(Qt::PlainText);
    setText(text);
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setFont(Typography::font(TextStyle::BodyMedium));
    const NolvaTokens tokens = NolvaTokens::of(window->palette());
    // Inverted colours, as snack bars usually are.
    setStyleSheet(
        QStringLiteral("QLabel#snackBar { background: %1; color: %2; border-radius: 8px; padding: 10px 16px; }")
            .arg(NolvaTokens::css(tokens.text()), NolvaTokens::css(tokens.page())));
    window->installEventFilter(this);
}

SnackBar *SnackBar::show(QWidget *anchor, const QString &text, int durationMs)
{
    // Recorded before the null check, so lastMessage() reports the text even when there is no
    // anchor and no bar appears.
    g_last = text;
    if (!anchor)
        return nullptr;
    QWidget *window = anchor->window();
    // Deletion is deferred, so an old bar may still exist while the new one is built; raise()
    // below puts the new one on top.
    for (SnackBar *old : window->findChildren<SnackBar *>(QString(), Qt::FindDirectChildrenOnly))
        old->deleteLater();
    auto *bar = new SnackBar(window, text);
    bar->place();
    bar->QLabel::show();
    bar->raise();
    Clock::singleShot(std::chrono::milliseconds(durationMs), bar, [bar] { bar->deleteLater(); });
    return bar;
}

SnackBar *SnackBar::showAction(QWidget *anchor, const QString &text, const QString &action,
                               std::function<void()> onAction)
{
    g_last = text;
    if (!anchor)
        return nullptr;
    QWidget *window = anchor->window();
    for (SnackBar *old : window->findChildren<SnackBar *>(QString(), Qt::FindDirectChildrenOnly))
        old->deleteLater();
    auto *bar = new SnackBar(window, text);
    bar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The replaced text must match the padding in the constructor's style sheet exactly, or
    // replace() changes nothing. The wide right padding keeps the message clear of the buttons,
    // which the layout puts over the label itself.
    bar->setStyleSheet(bar->styleSheet().replace(QStringLiteral("padding: 10px 16px;"),
                                                 QStringLiteral("padding: 10px 150px 10px 16px;")));
    const NolvaTokens tokens = NolvaTokens::of(window->palette());
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 8, 0);
    row->addStretch();
    auto *act = new QPushButton(action, bar);
    act->setObjectName(QStringLiteral("snackBar.action"));
    act->setFlat(true);
    act->setCursor(Qt::PointingHandCursor);
    act->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(NolvaTokens::css(tokens.primarySoft())));
    auto *close = new QPushButton(QStringLiteral("✕"), bar);
    close->setObjectName(QStringLiteral("snackBar.close"));
    close->setFlat(true);
    close->setToolTip(QStringLiteral("Закрыть"));
    close->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(tokens.page())));
    row->addWidget(act);
    row->addWidget(close);
    // The action acts for the anchor: connected with it as context, and the
    // bar goes with it.
    QObject::connect(act, &QPushButton::clicked, anchor, [bar, onAction] {
        // Deferred deletion keeps the bar and this lambda's captures alive while onAction runs,
        // even though the bar is scheduled first.
        bar->deleteLater();
        if (onAction)
            onAction();
    });
    QObject::connect(anchor, &QObject::destroyed, bar, &QObject::deleteLater);
    QObject::connect(close, &QPushButton::clicked, bar, &QObject::deleteLater);
    bar->place();
    bar->QLabel::show();
    bar->raise();
    return bar;
}

QString SnackBar::lastMessage()
{
    return g_last;
}

// Keeps 16 px at each side within limits of 200 and 560 px. A window 400 wide gives a bar of 368
// at x = 16; one 1000 wide gives 560 at x = 220. The width is fixed before adjustSize(), because
// the height of the wrapped text depends on it.
void SnackBar::place()
{
    QWidget *window = parentWidget();
    const int width = std::min(560, std::max(200, window->width() - 32));
    setFixedWidth(width);
    adjustSize();
    move((window->width() - width) / 2, window->height() - height() - 16);
}

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QLabel::eventFilter(watched, event);
}
