/*
 * Builds a small settings block and keeps it in step with outside state. The constructor creates
 * the widgets, subscribes to the settings, account and agent setup port, then calls redraw once.
 * Redraw reads everything afresh and stores the first waiting agent in _section, which the
 * button's click handler reads later. The badge sits outside the layouts, so it is positioned by
 * hand on redraw and whenever the button resizes.
 */
#include "ui/ai_settings/ai_settings_summary.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/typography.h"
#include "services/account/account.h"
#include "services/ai_checks/ai_checks.h"
#include "services/ports/agent_setup.h"
#include "services/telemetry/telemetry.h"
#include "ui/ai_settings/ai_settings_overlay.h"
#include "ui/ai_settings/ai_settings_window.h"
#include "ui/common/card_builder.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString agentName(const QString &agent)
{
    // Matching is exact and case-sensitive; any other id, even an empty one, falls through to the
    // last name, so a new agent needs its own branch here.
    if (agent == QLatin1String("kimi"))
        return QStringLiteral("Kimi Code");
    if (agent == QLatin1String("codex"))
        return QStringLiteral("Codex");
    return QStringLiteral("Claude Code");
}

} // namespace

AiSettingsSummary::AiSettingsSummary(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("settings.ai"));
    const NolvaTokens tokens = NolvaTokens::current();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    _summary = build::label({}, Typography::font(TextStyle::BodyMedium, 13, QFont::Normal), tokens.text(), true);
    _summary->setObjectName(QStringLiteral("settings.ai.summary"));
    column->addWidget(_summary);
    QLabel *note = AiSettingsWindow::muted(
        QStringLiteral("Кто что делает, подключения агентов — адрес вызова, вход, ключи и «Тест» без расхода токенов, "
                       "— модели и промпты — в отдельном окне."));
    note->setObjectName(QStringLiteral("settings.ai.note"));
    column->addWidget(note);

    auto *row = new QHBoxLayout();
    row->setSpacing(10);
    _open = build::button(build::Button::Outlined, QStringLiteral("Открыть"), QStringLiteral("settings.ai.open"),
                          QStringLiteral("psychology"));
    _open->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px; "
                                        "padding: 6px 14px; }")
                             .arg(NolvaTokens::css(tokens.primarySoft()), NolvaTokens::css(tokens.primary())));
    _badge = build::badge(QStringLiteral("!"), NolvaTokens::amber(), QStringLiteral("settings.ai.badge"));
    _badge->setParent(_open);
    _badge->hide();
    // Installed once _badge exists, because the filter leads to placeBadge, which dereferences it.
    _open->installEventFilter(this);
    row->addWidget(_open);
    _waiting = build::label({}, TextStyle::BodySmall, NolvaTokens::amber(), true);
    _waiting->setObjectName(QStringLiteral("settings.ai.waiting"));
    row->addWidget(_waiting, 1);
    column->addLayout(row);

    connect(_open, &QPushButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("settings.ai.open"));
        // Read at click time, so the window gets the agent from the latest redraw; an empty
        // section becomes nullopt.
        const std::optional<QString> section = _section.isEmpty() ? std::nullopt : std::optional(_section);
        detach(showAiSettings(this, section), this, QStringLiteral("AI settings"));
    });
    if (AppSettings *settings = AppSettings::instance())
        connect(settings, &AppSettings::changed, this, &AiSettingsSummary::redraw);
    connect(Account::instance(), &Account::changed, this, &AiSettingsSummary::redraw);
    Ports::watch<AgentSetupPort>(this, [this] { redraw(); });
    // Must come after the widgets are created: redraw uses them without null checks and fills the
    // labels that started empty.
    redraw();
}

void AiSettingsSummary::redraw()
{
    _summary->setText(AiChecks::summary());
    const AgentSetupPort *setup = Ports::get<AgentSetupPort>();
    // With no port registered the list is empty, which looks the same as nobody waiting.
    const QList<AgentAttention> waiting = setup ? setup->attention() : QList<AgentAttention>{};
    _section = waiting.isEmpty() ? QString() : waiting.first().agent;
    _badge->setVisible(!waiting.isEmpty());
    // Has to follow setVisible, since placeBadge returns early for a hidden badge.
    placeBadge();
    _waiting->setVisible(!waiting.isEmpty());
    _waiting->setText(waiting.isEmpty()
                          ? QString()
                          : agentName(waiting.first().agent) + QStringLiteral(" ждёт вас: ") + waiting.first().text);
}

void AiSettingsSummary::placeBadge()
{
    // isVisibleTo ignores whether the panel itself is on screen, so the badge is placed even
    // before the first show.
    if (!_badge->isVisibleTo(_open))
        return;
    _badge->adjustSize();
    // Top right corner: a 120 px button and a 16 px badge give x = 104.
    _badge->move(_open->width() - _badge->width(), 0);
    _badge->raise();
}

bool AiSettingsSummary::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _open && event->type() == QEvent::Resize)
        placeBadge();
    // The base filter returns false, so the button still handles its own resize.
    return QWidget::eventFilter(watched, event);
}
