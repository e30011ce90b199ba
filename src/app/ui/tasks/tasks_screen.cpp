#include "ui/tasks/tasks_screen.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "models/json_read.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/error_notice.h"
#include "ui/common/markdown_view.h"
#include "ui/common/snack_bar.h"
#include "ui/tasks/task_dialog.h"

#include <QAction>
#include <QJsonArray>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QColor statusColor(const QString &status)
{
    if (status == QLatin1String("inprogress"))
        return QColor(0xFF1B56CA);
    if (status == QLatin1String("done"))
        return NolvaTokens::green();
    return QColor(0xFF626A75);
}

// A row that reacts to a press anywhere on it.
class PressRow : public QFrame
{
public:
    PressRow(std::function<void()> onPress, QWidget *parent = nullptr) : QFrame(parent), _onPress(std::move(onPress))
    {
        if (_onPress)
            setCursor(Qt::PointingHandCursor);
    }
    void press()
    {
        if (_onPress)
            _onPress();
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (_onPress && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            event->accept();
            auto run = _onPress; // the press may rebuild the board and delete this row
            run();
            return;
        }
        QFrame::mouseReleaseEvent(event);
    }

private:
    std::function<void()> _onPress;
};

QProgressBar *bar(double fraction, int height, const QColor &color)
{
    auto *b = new QProgressBar;
    b->setRange(0, 1000);
    b->setValue(int(std::clamp(fraction, 0.0, 1.0) * 1000));
    b->setTextVisible(false);
    b->setFixedHeight(height);
    if (color.isValid())
        b->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: %1; border-radius: %3px; }"
                                        "QProgressBar::chunk { background: %2; border-radius: %3px; }")
                             .arg(NolvaTokens::css(NolvaTokens::current().subtle()), NolvaTokens::css(color),
                                  QString::number(height / 2)));
    return b;
}

} // namespace

TasksScreen::TasksScreen(const Project &project, bool canEdit, QWidget *parent)
    : QScrollArea(parent), _project(project), _canEdit(canEdit), _state(new TasksViewState(project.id, this))
{
    setObjectName(QStringLiteral("tasks.screen"));
    connect(_state, &TasksViewState::changed, this, [this] {
        rebuild();
        Q_EMIT updated();
    });
    connect(_state, &TasksViewState::snack, this, [this](const QString &text) { SnackBar::show(this, text); });
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto *f5 = new QAction(this);
    f5->setShortcut(QKeySequence(Qt::Key_F5));
    f5->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(f5, &QAction::triggered, this, [this] { detach(load(), this, QStringLiteral("tasks load")); });
    addAction(f5);
    rebuild();
    detach(load(), this, QStringLiteral("tasks load"));
}

TasksScreen::~TasksScreen() = default;

void TasksScreen::projectCall(const QString &op, const QJsonObject &)
{
    if (op == QLatin1String("load") || op == QLatin1String("scheduleLoad"))
        detach(load(), this, QStringLiteral("tasks load"));
}

QCoro::Task<void> TasksScreen::load()
{
    auto t = _state->load();
    co_await std::move(t);
}

void TasksScreen::rebuild()
{
    const int scroll = verticalScrollBar() ? verticalScrollBar()->value() : 0;
    const NolvaTokens tokens = NolvaTokens::current();
    // The old page goes later: a press on one of its rows may have started this.
    if (QWidget *old = takeWidget()) {
        old->hide();
        old->setObjectName(QString());
        for (QWidget *child : old->findChildren<QWidget *>())
            child->setObjectName(QString());
        old->deleteLater();
    }
    _page = new QWidget;
    _page->setObjectName(QStringLiteral("tasks.page"));
    _layout = new QVBoxLayout(_page);
    _layout->setContentsMargins(16, 16, 16, 16);
    _layout->setSpacing(10);
    const std::optional<TasksBoard> board = _state->board();
    if (!board) {
        if (_state->error().isEmpty()) {
            auto *spin = new QProgressBar;
            spin->setObjectName(QStringLiteral("tasks.loading"));
            spin->setRange(0, 0);
            spin->setTextVisible(false);
            spin->setFixedWidth(160);
            _layout->addStretch();
            _layout->addWidget(spin, 0, Qt::AlignCenter);
        } else {
            auto *notice = new ErrorNotice(
                CaughtError(_state->error()), [this] { detach(load(), this, QStringLiteral("tasks load")); }, false);
            notice->setObjectName(QStringLiteral("tasks.error"));
            _layout->addWidget(notice);
        }
        _layout->addStretch();
        setWidget(_page);
        _page->show();
        return;
    }

    auto heading = [](const QString &t) {
        auto *l = build::label(t, build::font(TextStyle::TitleLarge, 18, QFont::Bold));
        return l;
    };
    auto *refresh = build::iconButton(QStringLiteral("refresh"), 20, tokens.muted(), QStringLiteral("Обновить (F5)"),
                                      QStringLiteral("tasks.refresh"));
    connect(refresh, &QToolButton::clicked, this, [this] { detach(load(), this, QStringLiteral("tasks load")); });
    _layout->addLayout(Row(8).add(heading(QStringLiteral("🗂 Эпики")), 1).add(refresh).layout());
    _layout->addWidget(
        build::label(QStringLiteral("Эпики планирует подготовка к разработке, закрывает агент разработчика "
                                    "— правкой файлов эпиков docs/roadmap/ и пушем."),
                     TextStyle::BodyMedium, tokens.muted(), true));
    if (board->epics.isEmpty()) {
        auto *none = build::label(QStringLiteral("Эпиков пока нет — они появятся после подготовки к разработке."),
                                  TextStyle::BodyMedium, tokens.muted(), true);
        none->setObjectName(QStringLiteral("tasks.no-epics"));
        _layout->addWidget(none);
    } else {
        const BoardTotals &totals = board->totals;
        const QString progressText = totals.progressText;
        auto *line = build::label(
            QStringLiteral("Эпиков закрыто ") + totals.epicsDone + QStringLiteral(" из ") + totals.epics
                + QStringLiteral(", задач ") + totals.tasksDone + QStringLiteral(" из ") + totals.tasks
                + (progressText.isEmpty() ? QString() : QStringLiteral(" — ") + progressText + QStringLiteral("%")),
            TextStyle::BodyMedium, {}, true);
        line->setObjectName(QStringLiteral("tasks.totals"));
        _layout->addWidget(line);
        auto *progress = bar(totals.progress / 100.0, 6, tokens.primary());
        progress->setObjectName(QStringLiteral("tasks.progress"));
        _layout->addWidget(progress);
        for (const BoardEpic &epic : board->epics)
            _layout->addWidget(epicCard(epic));
    }

    const int candidates = board->candidates;
    Row versions(8);
    versions.add(heading(QStringLiteral("🏷 Версии продукта")), 1);
    if (_canEdit && candidates > 0) {
        auto *build = build::button(build::Button::Filled, QStringLiteral("Собрать версию"),
                                    QStringLiteral("tasks.release.build"));
        build->setEnabled(!_state->building());
        connect(build, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("tasks.release.build"), [this] { buildRelease(); }));
        versions.add(build);
    }
    _layout->addSpacing(8);
    _layout->addLayout(versions.layout());
    if (candidates > 0) {
        auto *l = build::label(QStringLiteral("Закрыто эпиков для новой версии: ") + QString::number(candidates),
                               TextStyle::BodyMedium, tokens.muted());
        l->setObjectName(QStringLiteral("tasks.candidates"));
        _layout->addWidget(l);
    }
    if (board->releases.isEmpty()) {
        auto *l = build::label(QStringLiteral("Версий ещё не выпускали."), TextStyle::BodyMedium, tokens.muted());
        l->setObjectName(QStringLiteral("tasks.no-releases"));
        _layout->addWidget(l);
    }
    for (const BoardRelease &release : board->releases)
        _layout->addWidget(releaseRow(release));
    _layout->addStretch();
    setWidget(_page);
    _page->show();
    verticalScrollBar()->setValue(scroll);
}

QWidget *TasksScreen::epicCard(const BoardEpic &epic)
{
    const NolvaTokens tokens = NolvaTokens::current();
    const QString id = epic.id;
    Card card(QStringLiteral("tasks.epic.") + id);
    card.fill(tokens.surface()).border(tokens.border()).radius(10).inset(12).spacing(6);
    const bool hasTasks = epic.hasTasks;
    std::function<void()> toggle;
    if (hasTasks)
        toggle = Telemetry::on(QStringLiteral("tasks.epic.toggle"), [this, id] {
            if (_expanded.contains(id))
                _expanded.remove(id);
            else
                _expanded.insert(id);
            rebuild();
        });
    auto *row = new PressRow(toggle);
    row->setObjectName(QStringLiteral("tasks.epic.toggle"));
    row->setProperty("epic", id);
    auto *rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    auto *left = new QVBoxLayout;
    left->setSpacing(2);
    auto *title = build::label(epic.title, TextStyle::TitleSmall, {}, true);
    left->addWidget(title);
    auto *sub = build::label(id + QStringLiteral(" · задач ") + epic.tasksDone + QStringLiteral("/") + epic.tasksTotal
                                 + TasksViewState::reviewMark(epic),
                             TextStyle::BodySmall, tokens.muted(), true);
    sub->setObjectName(QStringLiteral("tasks.epic.line"));
    left->addWidget(sub);
    rl->addLayout(left, 1);
    const QString status = epic.status;
    auto *statusLabel = build::label(TasksScreen::statusLabel(status), TextStyle::LabelMedium, statusColor(status));
    statusLabel->setObjectName(QStringLiteral("tasks.epic.status"));
    rl->addWidget(statusLabel, 0, Qt::AlignTop);
    card.add(row);
    auto *progress = bar(epic.total > 0 ? epic.done / epic.total : 0.0, 4, NolvaTokens::green());
    progress->setObjectName(QStringLiteral("tasks.epic.progress"));
    card.add(progress);
    if (hasTasks && _expanded.contains(id)) {
        for (const BoardTask &task : epic.tasks) {
            const QString taskId = task.id;
            auto *taskRow
                = new PressRow(Telemetry::on(QStringLiteral("tasks.task.open"), [this, taskId] { openTask(taskId); }));
            taskRow->setObjectName(QStringLiteral("tasks.task.open"));
            taskRow->setProperty("task", taskId);
            auto *tl = new QHBoxLayout(taskRow);
            tl->setContentsMargins(8, 2, 0, 2);
            tl->addWidget(build::label(taskId, build::monoFont(12), tokens.muted()));
            tl->addWidget(build::label(task.title, TextStyle::BodyMedium, tokens.primary(), true), 1);
            const QString taskStatus = task.status;
            // "available" only says that nothing blocks the task; one begun or done is not to be taken.
            const bool available = task.available && (taskStatus.isEmpty() || taskStatus == QLatin1String("todo"));
            auto *ts = build::label(available ? QStringLiteral("можно брать") : TasksScreen::statusLabel(taskStatus),
                                    TextStyle::LabelMedium, statusColor(taskStatus));
            ts->setObjectName(QStringLiteral("tasks.task.status"));
            tl->addWidget(ts);
            card.add(taskRow);
        }
    }
    return card.frame();
}

QWidget *TasksScreen::releaseRow(const BoardRelease &release)
{
    const NolvaTokens tokens = NolvaTokens::current();
    const QString version = release.version;
    Card card(QStringLiteral("tasks.release.") + version);
    card.fill(tokens.surface()).border(tokens.border()).radius(10).inset(10).spacing(4);
    const bool open = _openReleases.contains(version);
    auto *row = new PressRow([this, version] {
        if (_openReleases.contains(version))
            _openReleases.remove(version);
        else
            _openReleases.insert(version);
        rebuild();
    });
    row->setObjectName(QStringLiteral("tasks.release.toggle"));
    auto *rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    auto *left = new QVBoxLayout;
    left->addWidget(build::label(QStringLiteral("Версия ") + version, TextStyle::TitleSmall));
    QString sub;
    if (release.state == QLatin1String("generating"))
        sub += QStringLiteral("собирается · ");
    sub += QStringLiteral("эпиков: ") + QString::number(release.epics);
    auto *subLabel = build::label(sub, TextStyle::BodySmall, tokens.muted());
    subLabel->setObjectName(QStringLiteral("tasks.release.line"));
    left->addWidget(subLabel);
    rl->addLayout(left, 1);
    rl->addWidget(
        build::icon(open ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), 20, tokens.muted()));
    card.add(row);
    if (open) {
        auto *notes = new MarkdownView(release.notesMd);
        notes->setObjectName(QStringLiteral("tasks.release.notes"));
        card.add(notes);
    }
    return card.frame();
}

void TasksScreen::buildRelease()
{
    detach(_state->buildRelease(), _state, QStringLiteral("tasks release"));
}

void TasksScreen::openTask(const QString &taskId)
{
    detach(showTaskDialog(this, _project.id, taskId), this, QStringLiteral("task card"));
}
