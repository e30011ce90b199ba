#include "ui/project/tab_badges.h"

#include "core/nolva_theme.h"
#include "services/wizard/wizard_busy.h"
#include "ui/project/project_hooks.h"

#include <QJsonObject>

#include <QPainter>
#include <QPixmap>

ThrottledSignal::ThrottledSignal(int intervalMs, QObject *parent) : QObject(parent), _interval(intervalMs)
{
    _timer.setSingleShot(true);
    _timer.setInterval(intervalMs);
    connect(&_timer, &QTimer::timeout, this, [this] {
        if (!_pending)
            return;
        _pending = false;
        _timer.start();
        Q_EMIT fired();
    });
}

void ThrottledSignal::poke()
{
    if (_timer.isActive()) {
        _pending = true;
        return;
    }
    _timer.start();
    Q_EMIT fired();
}

TabBadges::TabBadges(QString projectId, QObject *parent) : QObject(parent), _projectId(std::move(projectId))
{
    connect(&_signal, &ThrottledSignal::fired, this, &TabBadges::changed);
    connect(ProjectHooks::instance(), &ProjectHooks::activityChanged, &_signal, &ThrottledSignal::poke);
    connect(WizardBusy::instance(), &WizardBusy::changed, &_signal, &ThrottledSignal::poke);
}

void TabBadges::setCounters(int changesWaiting, int openQuestions)
{
    if (changesWaiting == _changesWaiting && openQuestions == _openQuestions)
        return;
    _changesWaiting = changesWaiting;
    _openQuestions = openQuestions;
    _signal.poke();
}

TabBadge TabBadges::badgeFor(const QString &title) const
{
    return badgeFor(_projectId, title, _changesWaiting, _openQuestions);
}

TabBadge TabBadges::badgeFor(const QString &projectId, const QString &title, int changesWaiting, int openQuestions)
{
    auto *hooks = ProjectHooks::instance();
    TabBadge b;
    // Work of the service (busy lists) and of this computer (the other services).
    const QString local = hooks->tabWork ? hooks->tabWork(projectId, title) : QString();
    QStringList parts;
    auto *busy = WizardBusy::instance();
    if (title == QStringLiteral("ИИ-мастер")) {
        parts << busy->labelFor(projectId) << local;
    } else if (title == QStringLiteral("Экспресс")) {
        parts << local << busy->labelFor(projectId);
    } else if (title == QStringLiteral("Интервью")) {
        for (const QJsonObject &item : busy->busyFor(projectId))
            if (item.value(QLatin1String("kind")).toString() == QLatin1String("interview"))
                parts << item.value(QLatin1String("label")).toString();
        parts << local;
    } else {
        parts << local;
    }
    parts.removeAll(QString());
    b.workText = parts.join(QStringLiteral("; "));
    b.tooltip = b.workText;
    if (title == QStringLiteral("Файлы") && hooks->syncAlert) {
        const SyncAlert alert = hooks->syncAlert(projectId);
        if (alert.kind != SyncAlert::None) {
            b.badge = QStringLiteral("!");
            const bool offline = alert.kind == SyncAlert::Offline;
            b.background = offline ? NolvaTokens::amber() : NolvaTokens::red();
            b.foreground = offline ? QColor(0x13, 0x19, 0x22) : QColor(Qt::white);
            b.tooltip = alert.error;
            return b;
        }
    }
    if (title == QStringLiteral("ИИ-мастер") && changesWaiting > 0) {
        b.badge = QString::number(changesWaiting);
        b.background = NolvaTokens::red();
        b.foreground = Qt::white;
        b.tooltip = QStringLiteral("Правки заказчика ждут решения: %1").arg(changesWaiting);
        return b;
    }
    if (title == QStringLiteral("Интервью") && openQuestions > 0) {
        b.badge = QString::number(openQuestions);
        b.background = NolvaTokens::amber();
        b.foreground = QColor(0x13, 0x19, 0x22);
        b.tooltip = QStringLiteral("Вопросов ждут заказчика: %1").arg(openQuestions);
        return b;
    }
    int count = hooks->unreadOnTab ? hooks->unreadOnTab(projectId, title) : 0;
    if (title == QStringLiteral("Чаты") && hooks->codingUnread)
        count += hooks->codingUnread(projectId);
    if (count > 0) {
        b.badge = QString::number(count);
        b.background = NolvaTokens::current().primary();
        b.foreground = Qt::white;
    }
    return b;
}

QIcon TabBadges::decorate(const QIcon &base, const TabBadge &badge, int size)
{
    if (badge.workText.isEmpty() && badge.badge.isEmpty())
        return base;
    const int extra = badge.workText.isEmpty() ? 0 : 6;
    const qreal dpr = 2.0;
    QPixmap pix(QSize(size + 12, size + extra) * dpr);
    pix.setDevicePixelRatio(dpr);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawPixmap(6, 0, base.pixmap(size, size));
    if (!badge.workText.isEmpty()) {
        // A small running bar under the icon (26 x 3, 3 below).
        const QColor accent = NolvaTokens::current().primary();
        QColor track = accent;
        track.setAlpha(60);
        const QRectF bar((size + 12 - 26) / 2.0, size + 3, 26, 3);
        p.setPen(Qt::NoPen);
        p.setBrush(track);
        p.drawRoundedRect(bar, 1.5, 1.5);
        p.setBrush(accent);
        p.drawRoundedRect(QRectF(bar.x(), bar.y(), 10, 3), 1.5, 1.5);
    }
    if (!badge.badge.isEmpty()) {
        QFont f;
        f.setPixelSize(9);
        f.setBold(true);
        p.setFont(f);
        const int w = qMax(14, QFontMetrics(f).horizontalAdvance(badge.badge) + 6);
        const QRectF r(size + 12 - w, 0, w, 14);
        p.setPen(Qt::NoPen);
        p.setBrush(badge.background);
        p.drawRoundedRect(r, 7, 7);
        p.setPen(badge.foreground);
        p.drawText(r, Qt::AlignCenter, badge.badge);
    }
    p.end();
    return QIcon(pix);
}
