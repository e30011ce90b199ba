/*
 * Shows the agent registry as a list of rows and lets the user stop one run or all of them.
 * rebuild() is the centre: it reads the registry, describes the wanted rows by key and hands them
 * to KeyedRows, while RunRow writes the current state of one run into its widgets. It is called on
 * each registry change, on a timer tick while visible, when the panel is shown and around each
 * stop. The stop coroutines share _stopping with it: an id in that set makes its row show a
 * spinner in place of the button.
 */
#include "ui/agent_runs/agent_runs_panel.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/agents/agent_launch.h"
#include "services/agents/agent_registry.h"
#include "services/ai_routing/ai_work.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/elided_label.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/material_icons.h"

#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

// Pads with a leading zero: 9 becomes "09", 12 stays "12".
QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// Gives a null pointer when the run has already left the registry, which can happen between
// drawing a button and pressing it.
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
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    _rows = std::make_unique<KeyedRows>(rows);
    layout->addWidget(list);
    layout->addStretch(1);
    _timer.setInterval(refresh);
    // The tick covers what changes without a registry signal: the busy state, the pid and the
    // elapsed time.
    connect(&_timer, &ClockTimer::timeout, this, [this] {
        if (isVisible())
            rebuild();
    });
    // Not limited to a visible panel, so the rows are also current while it is hidden; only the
    // timer depends on visibility.
    connect(AgentRegistry::instance(), &AgentRegistry::changed, this, &AgentRunsPanel::rebuild);
    rebuild();
}

// Defined here and not in the header, where KeyedRows is only declared: unique_ptr needs the
// complete type to delete it.
AgentRunsPanel::~AgentRunsPanel() = default;

// Whole minutes, seconds dropped: a start at 09:05 seen at 10:17 is 4320 s, or 72 minutes, and
// gives "с 09:05 (1 ч 12 мин)". A start later than now, as after the clock was set back, counts as
// 0 minutes. The time of day is local.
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
    // The rebuild right after the start fills the rows at once, without waiting for the first
    // tick.
    _timer.start();
    rebuild();
}

void AgentRunsPanel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _timer.stop();
}

// One agent of the registry, kept while it runs: its texts follow every
// refresh, its trailing slot turns into the ring while its stop is under way.
class AgentRunsPanel::RunRow : public QWidget
{
public:
    // Creates only the parts that every run has, with empty texts. The context line and the
    // trailing control appear in showRun(), so a row must go through it before it is shown. The
    // key also prefixes the object names, for example "agent-run-7.title".
    RunRow(AgentRunsPanel *panel, int id)
        : _panel(panel), _id(id), _key(QStringLiteral("agent-run-") + QString::number(id))
    {
        const NolvaTokens tokens = NolvaTokens::of(panel->palette());
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        _icon = new QLabel;
        _icon->setFixedSize(22, 22);
        _icon->setAlignment(Qt::AlignCenter);
        _icon->setObjectName(_key + QStringLiteral(".state"));
        auto *text = new QWidget;
        _texts = new QVBoxLayout(text);
        _texts->setContentsMargins(0, 0, 0, 0);
        _texts->setSpacing(2);
        _title = build::label(QString(), build::font(TextStyle::BodyMedium, 14, QFont::DemiBold));
        _title->setObjectName(_key + QStringLiteral(".title"));
        _texts->addWidget(_title);
        _details = build::label(QString(), TextStyle::BodySmall, tokens.muted(), true);
        _details->setObjectName(_key + QStringLiteral(".details"));
        _texts->addWidget(_details);
        Card card(_key, Qt::Horizontal);
        card.fill(tokens.surface())
            .border(tokens.border())
            .radius(10)
            .inset(QMargins(12, 10, 12, 10))
            .spacing(10)
            .add(_icon, 0, Qt::AlignTop)
            .add(text, 1);
        // Kept so that showRun() can append the stop button or the spinner after the text.
        _line = card.layout();
        outer->addWidget(card.frame());
    }

    // Runs on every refresh, so it changes only what differs from the last call and leaves the
    // other widgets in place.
    void showRun(const AgentRun &run, const QDateTime &now, bool stopping)
    {
        const NolvaTokens tokens = NolvaTokens::of(_panel->palette());
        bool busy = false;
        std::optional<qint64> pid;
        // Both are callbacks and may be unset or throw. A failure must not break the refresh:
        // values already read are kept, and the rest stay at idle and no pid.
        try {
            busy = run.busy && run.busy();
            pid = run.pid ? run.pid() : std::nullopt;
        } catch (...) {
        }
        // _busy is empty before the first call, so the icon is drawn then even for an idle run;
        // later it is redrawn only on a change.
        if (!_busy || *_busy != busy) {
            _busy = busy;
            _icon->setPixmap(MaterialIcons::pixmap(busy ? QStringLiteral("play_circle_outline")
                                                        : QStringLiteral("pause_circle_outline"),
                                                   22, busy ? NolvaTokens::green() : tokens.muted()));
            _icon->setProperty("busy", busy);
        }
        setText(_title, AgentEngines::label(run.agent) + QStringLiteral(" · ") + AiWork::titleOf(run.work));
        // True only when the label's presence disagrees with the text: context without a label
        // creates one, a label without context retires it, and the two matching cases fall
        // through.
        if (run.context.isEmpty() != !_context) {
            if (_context) {
                KeyedRows::retire(_context);
                _context = nullptr;
            } else {
                _context = new ElidedLabel;
                _context->setFont(Typography::font(TextStyle::BodySmall));
                _context->setObjectName(_key + QStringLiteral(".context"));
                // Index 1 puts the context between the title and the details.
                _texts->insertWidget(1, _context);
            }
        }
        if (_context && _context->text() != run.context) {
            _context->setText(run.context);
            _context->setToolTip(run.context);
        }
        // Effort and pid are left out when unknown, while an empty model is spelled out as the
        // agent's default, so the line always begins with the model.
        QStringList parts{QStringLiteral("модель: ")
                          + (run.model.isEmpty() ? QStringLiteral("по умолчанию агента") : run.model)};
        if (!run.effort.isEmpty())
            parts << QStringLiteral("усилие: ") + run.effort;
        parts << (busy ? QStringLiteral("работает") : QStringLiteral("ждёт хода"));
        parts << sinceText(run.started, now);
        if (pid)
            parts << QStringLiteral("pid ") + QString::number(*pid);
        setText(_details, parts.join(QStringLiteral(" · ")));
        // _trailing is null on the first call, so that call passes on and creates the control
        // whatever the flag says.
        if (_trailing && _stoppingShown == stopping)
            return;
        // The slot changes only when the stop begins or ends; the old
        // control goes later, a press on it has returned by then.
        if (_trailing) {
            _line->removeWidget(_trailing);
            KeyedRows::retire(_trailing);
        }
        _stoppingShown = stopping;
        if (stopping) {
            auto *spinner = new BusySpinner(18, tokens.primary());
            spinner->setObjectName(_key + QStringLiteral(".stopping"));
            spinner->setRunning(true);
            _trailing = spinner;
        } else {
            QPushButton *stop
                = build::button(build::Button::Text, QStringLiteral("Остановить"), _key + QStringLiteral(".stop"));
            stop->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(NolvaTokens::red())));
            // The handler takes copies of the id and the panel and has the panel as its context,
            // so nothing in it depends on this row, which may be gone before the stop ends.
            const int id = _id;
            AgentRunsPanel *panel = _panel;
            connect(stop, &QPushButton::clicked, panel, Telemetry::on(QStringLiteral("agents.stop"), [panel, id] {
                        detach(panel->stopOne(id), panel, QStringLiteral("stop agent"));
                    }));
            _trailing = stop;
        }
        _line->addWidget(_trailing, 0, Qt::AlignVCenter);
    }

private:
    static void setText(QLabel *label, const QString &text)
    {
        if (label->text() != text)
            label->setText(text);
    }

    AgentRunsPanel *_panel = nullptr;
    int _id = 0;
    QString _key;
    QLabel *_icon = nullptr;
    QLabel *_title = nullptr;
    QLabel *_details = nullptr;
    ElidedLabel *_context = nullptr;
    QVBoxLayout *_texts = nullptr;
    QBoxLayout *_line = nullptr;
    QWidget *_trailing = nullptr;
    // Empty until the first showRun(), which tells "not drawn yet" from "idle".
    std::optional<bool> _busy;
    // Means something only once _trailing is set.
    bool _stoppingShown = false;
};

// Describes the whole list afresh each time; the keys let KeyedRows match the descriptions to
// widgets that already exist. With no runs the list is a single "none" row, and the stop-all row
// goes too.
void AgentRunsPanel::rebuild()
{
    const QList<AgentRunPtr> runs = AgentRegistry::instance()->runs();
    QList<KeyedRows::Row> rows;
    if (runs.isEmpty()) {
        KeyedRows::Row none;
        none.key = QStringLiteral("none");
        none.build = [] {
            QLabel *label = build::label(QStringLiteral("Сейчас ни один агент не запущен."), TextStyle::BodyMedium);
            label->setObjectName(QStringLiteral("agent-runs.none"));
            return label;
        };
        rows << none;
        _rows->setRows(rows);
        return;
    }
    KeyedRows::Row all;
    all.key = QStringLiteral("stop-all");
    all.build = [this] {
        // Made without a caption: the number of runs changes while the button lives, so the text
        // is written by the update function below.
        QPushButton *button = build::button(build::Button::Outlined, QString(), QStringLiteral("agents.stop-all"),
                                            QStringLiteral("stop"));
        button->setStyleSheet(QStringLiteral("color: %1; border-color: %1;").arg(NolvaTokens::css(NolvaTokens::red())));
        connect(button, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("agents.stop-all"), [this] {
                    detach(stopEvery(), this, QStringLiteral("stop all agents"));
                }));
        auto *allRow = new QWidget;
        auto *allLayout = new QHBoxLayout(allRow);
        allLayout->setContentsMargins(0, 0, 0, 0);
        allLayout->addWidget(button);
        allLayout->addStretch(1);
        return allRow;
    };
    const QString allText = QStringLiteral("Остановить все (") + QString::number(runs.size()) + QLatin1Char(')');
    // The row's widget is a wrapper that keeps the button to the left, so the button has to be
    // looked up by name inside it.
    all.update = [allText](QWidget *w) {
        auto *button = w->findChild<QPushButton *>(QStringLiteral("agents.stop-all"));
        if (button && button->text() != allText)
            button->setText(allText);
    };
    rows << all;
    // One moment for all rows, so their durations are measured against the same time.
    const QDateTime now = Clock::instance()->now();
    for (const AgentRunPtr &run : runs) {
        KeyedRows::Row row;
        row.key = QStringLiteral("agent-run-") + QString::number(run->id);
        const int id = run->id;
        row.build = [this, id] { return new RunRow(this, id); };
        const bool stopping = _stopping.contains(id);
        // The cast holds because keys of this form are built only as RunRow, a few lines above.
        // The run, the time and the flag are captured by value, as the function is called from
        // KeyedRows and not here.
        row.update = [run, now, stopping](QWidget *w) { static_cast<RunRow *>(w)->showRun(*run, now, stopping); };
        rows << row;
    }
    _rows->setRows(rows);
}

// Marks the id, redraws so that the button gives way to the spinner, waits for the registry, then
// unmarks and redraws. A run that is already gone ends it before anything is marked.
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
    // All ids are marked before the one rebuild, so every row turns to the spinner together and
    // not one by one as the agents end.
    for (const AgentRunPtr &run : AgentRegistry::instance()->runs())
        _stopping.insert(run->id);
    rebuild();
    auto stopping = AgentRegistry::instance()->stopAll();
    co_await guard(stopping);
    _stopping.clear();
    rebuild();
}
