#include "ui/common/snack_bar.h"

#include "core/clock.h"
#include "core/nolva_theme.h"
#include "core/typography.h"

#include <QEvent>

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
    g_last = text;
    if (!anchor)
        return nullptr;
    QWidget *window = anchor->window();
    for (SnackBar *old : window->findChildren<SnackBar *>(QString(), Qt::FindDirectChildrenOnly))
        old->deleteLater();
    auto *bar = new SnackBar(window, text);
    bar->place();
    bar->QLabel::show();
    bar->raise();
    Clock::singleShot(std::chrono::milliseconds(durationMs), bar, [bar] { bar->deleteLater(); });
    return bar;
}

QString SnackBar::lastMessage()
{
    return g_last;
}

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
