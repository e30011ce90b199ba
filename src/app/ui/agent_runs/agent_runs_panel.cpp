#include "ui/agent_runs/agent_runs_panel.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/agents/agent_launch.h"
#include "services/agents/agent_registry.h"
#include "services/ai_routing/ai_work.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"

#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// One line of text cut with an ellipsis at the label's width.
class ElidedLabel : public QLabel
{
public:
    explicit ElidedLabel(QString text) : _full(std::move(text))
    {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(_full);
        setText(_full);
    }
    QString fullText() const { return _full; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(_full, Qt::ElideRight, width()));
    }

private:
    QString _full;
};

AgentRunPtr runOf(int id)
{
    for (const AgentRunPtr &run : AgentRegistry::instance()->runs())
        if (run->id == id)
            return run;
    return {};
}

} // namespace

AgentRunsPanel::AgentRunsPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("agent-runs"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    QLabel *explain = build::note(QStringLiteral(
        "Агенты, которых Helper запустил на этом компьютере: чаты «С ИИ», сборка экспресса, прототипы, макеты, "
        "документы, промо. «Остановить» гасит агента вместе со всем, что он запустил; сборка экспресса после этого не "
        "будит его сама — ждёт «Продолжить»."));
    explain->setObjectName(QStringLiteral("agent-runs.explain"));
    layout->addWidget(explain);
    auto *list = new QWidget(this);
    _list = new QVBoxLayout(list);
    _list->setContentsMargins(0, 0, 0, 0);
    _list->setSpacing(8);
    layout->addWidget(list);
    layout->addStretch(1);
    _timer.setInterval(refresh);
    connect(&_timer, &ClockTimer::timeout, this, [this] {
        if (isVisible())
            rebuild();
    });
    connect(AgentRegistry::instance(), &AgentRegistry::changed, this, &AgentRunsPanel::rebuild);
    rebuild();
}

QString AgentRunsPanel::sinceText(const QDateTime &started, const QDateTime &now)
{
    const qint64 minutes = std::max<qint64>(0, started.secsTo(now)) / 60;
    const QString duration = minutes < 60 ? QString::number(minutes) + QStringLiteral(" мин")
                                          : QString::number(minutes / 60) + QStringLiteral(" ч ")
            + QString::number(minutes % 60) + QStringLiteral(" мин");
    const QTime at = started.toLocalTime().time();
    return QStringLiteral("с ") + twoDigits(at.hour()) + QLatin1Char(':') + twoDigits(at.minute())
        + QStringLiteral(" (") + duration + QLatin1Char(')');
}

void AgentRunsPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _timer.start();
    rebuild();
}

void AgentRunsPanel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _timer.stop();
}

void AgentRunsPanel::rebuild()
{
    while (QLayoutItem *item = _list->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setObjectName(QString());
            for (QObject *child : w->findChildren<QObject *>())
                child->setObjectName(QString());
            w->deleteLater();
        }
        delete item;
    }
    const QList<AgentRunPtr> runs = AgentRegistry::instance()->runs();
    const NolvaTokens tokens = NolvaTokens::of(palette());
    if (runs.isEmpty()) {
        QLabel *none = build::label(QStringLiteral("Сейчас ни один агент не запущен."), TextStyle::BodyMedium);
        none->setObjectName(QStringLiteral("agent-runs.none"));
        _list->addWidget(none);
        return;
    }
    const QDateTime now = Clock::instance()->now();
    QPushButton *all = build::button(
        build::Button::Outlined, QStringLiteral("Остановить все (") + QString::number(runs.size()) + QLatin1Char(')'),
        QStringLiteral("agents.stop-all"), QStringLiteral("stop"));
    all->setStyleSheet(QStringLiteral("color: %1; border-color: %1;").arg(NolvaTokens::css(NolvaTokens::red())));
    connect(all, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("agents.stop-all"), [this] {
                detach(stopEvery(), this, QStringLiteral("stop all agents"));
            }));
    auto *allRow = new QWidget;
    auto *allLayout = new QHBoxLayout(allRow);
    allLayout->setContentsMargins(0, 0, 0, 0);
    allLayout->addWidget(all);
    allLayout->addStretch(1);
    _list->addWidget(allRow);

    for (const AgentRunPtr &run : runs) {
        bool busy = false;
        std::optional<qint64> pid;
        try {
            busy = run->busy && run->busy();
            pid = run->pid ? run->pid() : std::nullopt;
        } catch (...) {
        }
        const QString key = QStringLiteral("agent-run-") + QString::number(run->id);
        QLabel *icon
            = build::icon(busy ? QStringLiteral("play_circle_outline") : QStringLiteral("pause_circle_outline"), 22,
                          busy ? NolvaTokens::green() : tokens.muted());
        icon->setObjectName(key + QStringLiteral(".state"));
        icon->setProperty("busy", busy);
        auto *text = new QWidget;
        auto *column = new QVBoxLayout(text);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        QLabel *title
            = build::label(AgentEngines::label(run->agent) + QStringLiteral(" · ") + AiWork::titleOf(run->work),
                           build::font(TextStyle::BodyMedium, 14, QFont::DemiBold));
        title->setObjectName(key + QStringLiteral(".title"));
        column->addWidget(title);
        if (!run->context.isEmpty()) {
            auto *context = new ElidedLabel(run->context);
            context->setFont(Typography::font(TextStyle::BodySmall));
            context->setObjectName(key + QStringLiteral(".context"));
            column->addWidget(context);
        }
        QStringList parts{QStringLiteral("модель: ")
                          + (run->model.isEmpty() ? QStringLiteral("по умолчанию агента") : run->model)};
        if (!run->effort.isEmpty())
            parts << QStringLiteral("усилие: ") + run->effort;
        parts << (busy ? QStringLiteral("работает") : QStringLiteral("ждёт хода"));
        parts << sinceText(run->started, now);
        if (pid)
            parts << QStringLiteral("pid ") + QString::number(*pid);
        QLabel *details = build::label(parts.join(QStringLiteral(" · ")), TextStyle::BodySmall, tokens.muted(), true);
        details->setObjectName(key + QStringLiteral(".details"));
        column->addWidget(details);

        QWidget *trailing = nullptr;
        if (_stopping.contains(run->id)) {
            auto *spinner = new BusySpinner(18, tokens.primary());
            spinner->setObjectName(key + QStringLiteral(".stopping"));
            spinner->setRunning(true);
            trailing = spinner;
        } else {
            QPushButton *stop
                = build::button(build::Button::Text, QStringLiteral("Остановить"), key + QStringLiteral(".stop"));
            stop->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(NolvaTokens::red())));
            const int id = run->id;
            connect(stop, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("agents.stop"), [this, id] {
                        detach(stopOne(id), this, QStringLiteral("stop agent"));
                    }));
            trailing = stop;
        }
        QFrame *row = Card(key, Qt::Horizontal)
                          .fill(tokens.surface())
                          .border(tokens.border())
                          .radius(10)
                          .inset(QMargins(12, 10, 12, 10))
                          .spacing(10)
                          .add(icon, 0, Qt::AlignTop)
                          .add(text, 1)
                          .add(trailing, 0, Qt::AlignVCenter)
                          .frame();
        _list->addWidget(row);
    }
}

QCoro::Task<void> AgentRunsPanel::stopOne(int id)
{
    const CoGuard guard(this);
    const AgentRunPtr run = runOf(id);
    if (!run)
        co_return;
    _stopping.insert(id);
    rebuild();
    auto stopping = AgentRegistry::instance()->stop(run);
    co_await guard(stopping);
    _stopping.remove(id);
    rebuild();
}

QCoro::Task<void> AgentRunsPanel::stopEvery()
{
    const CoGuard guard(this);
    for (const AgentRunPtr &run : AgentRegistry::instance()->runs())
        _stopping.insert(run->id);
    rebuild();
    auto stopping = AgentRegistry::instance()->stopAll();
    co_await guard(stopping);
    _stopping.clear();
    rebuild();
}
