/*
 * Lays out an amber strip with an install button and decides when it is seen. The whole rule sits
 * in one static check without state of its own, so it can be asked without building a banner. An
 * instance keeps just its two arguments and runs that check again at the end of construction and
 * on each signal it listens to.
 */
#include "ui/agent_setup/claude_missing_banner.h"

#include "core/app_settings.h"
#include "core/nolva_theme.h"
#include "services/account/account.h"
#include "services/agent_runs/agent_runner.h"
#include "services/ai_routing/ai_routing.h"
#include "ui/agent_setup/agent_setup_window.h"
#include "ui/common/card_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

ClaudeMissingBanner::ClaudeMissingBanner(QStringList works, bool always, QWidget *parent)
    : QWidget(parent), _works(std::move(works)), _always(always)
{
    setObjectName(QStringLiteral("claude.missing"));
    // Without this attribute a QWidget subclass does not paint its style sheet background.
    setAttribute(Qt::WA_StyledBackground);
    QColor fill = NolvaTokens::amber();
    fill.setAlpha(36);
    // The dot in the object name is escaped, since a bare one starts a class selector.
    setStyleSheet(QStringLiteral("QWidget#claude\\.missing { background: %1; border-radius: 10px; }")
                      .arg(fill.name(QColor::HexArgb)));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    QLabel *text = build::label(QStringLiteral("Для этого нужен Claude Code — на этом компьютере он не найден."),
                                TextStyle::BodyMedium, {}, true);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    QPushButton *install = build::button(build::Button::Filled, QStringLiteral("Установить Claude Code"),
                                         QStringLiteral("claude.install"), QStringLiteral("download"));
    connect(install, &QPushButton::clicked, this, [this] { AgentSetupWindow::open(QStringLiteral("claude"), this); });
    row->addWidget(install);
    connect(AgentRunner::instance(), &AgentRunner::changed, this, &ClaudeMissingBanner::update);
    connect(Account::instance(), &Account::changed, this, &ClaudeMissingBanner::update);
    if (AppSettings *settings = AppSettings::instance())
        connect(settings, &AppSettings::changed, this, &ClaudeMissingBanner::update);
    update();
}

bool ClaudeMissingBanner::missing(const QStringList &works, bool always)
{
    if (!always
        && std::none_of(works.cbegin(), works.cend(), [](const QString &w) { return AiRouting::needsClaude(w); }))
        return false;
    AgentRunner *runner = AgentRunner::instance();
    if (!runner->binaryPath().isEmpty())
        return false;
    // An empty path counts as missing only once searched() is true; until then the banner stays
    // hidden.
    return runner->searched();
}

// Hides the non-virtual QWidget::update(), so calling it on this class re-evaluates visibility
// instead of asking for a repaint.
void ClaudeMissingBanner::update()
{
    setVisible(missing(_works, _always));
}
