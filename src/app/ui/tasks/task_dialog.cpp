/*
 * Shows one task of a project in a dialog with a fixed title row above a scrolling column. The
 * constructor builds the frame, draws the waiting state and starts load(), which stores either the
 * task or an error text, then calls rebuild() and emits loaded(). rebuild() empties the column and
 * fills it from those two members, the error taking precedence over the task. The title row stands
 * outside the column, so a rebuild changes its text and leaves its labels in place.
 * showTaskDialog() is the way in for callers that want to wait until the dialog closes.
 */
#include "ui/tasks/task_dialog.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/error_notice.h"
#include "ui/common/markdown_view.h"
#include "ui/common/telemetry_watch.h"
#include "ui/ports/documents_views.h"
#include "ui/tasks/tasks_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QLabel *heading(const QString &t)
{
    auto *l = build::label(t, TextStyle::TitleSmall);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

} // namespace

// The state is made from the member _projectId, because the parameter has been moved from by then.
// This relies on _projectId being declared before _state in the class, as members are initialised
// in that order.
TaskDialog::TaskDialog(QString projectId, QString taskId, QWidget *parent)
    : QDialog(parent), _projectId(std::move(projectId)), _taskId(std::move(taskId)),
      _state(new TasksViewState(_projectId, this))
{
    setObjectName(QStringLiteral("dialog/task"));
    TelemetryWatch::nameDialog(this, QStringLiteral("task"));
    setWindowTitle(QStringLiteral("Задача ") + _taskId);
    const NolvaTokens tokens = NolvaTokens::current();
    auto *layout = new QVBoxLayout(this);
    auto *titleRow = new QWidget(this);
    auto *tr = new QHBoxLayout(titleRow);
    tr->setContentsMargins(0, 0, 0, 0);
    _idLabel = build::label(_taskId, build::monoFont(13), tokens.muted());
    _idLabel->setObjectName(QStringLiteral("task.id"));
    // Title and status start empty and are set by rebuild() once the task is there; the id is
    // known from the start.
    _titleLabel = build::label(QString(), TextStyle::TitleMedium, {}, true);
    _titleLabel->setObjectName(QStringLiteral("task.title"));
    _statusLabel = build::label(QString(), build::font(TextStyle::LabelLarge, 13), QColor(0xFF1B56CA));
    _statusLabel->setObjectName(QStringLiteral("task.status"));
    tr->addWidget(_idLabel);
    tr->addWidget(_titleLabel, 1);
    tr->addWidget(_statusLabel);
    layout->addWidget(titleRow);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumWidth(760);
    _content = new QWidget;
    _content->setObjectName(QStringLiteral("task.content"));
    _contentLayout = new QVBoxLayout(_content);
    // Room between the card's text and its edges (and the scroll bar).
    _contentLayout->setContentsMargins(12, 8, 16, 8);
    _contentLayout->setSpacing(8);
    scroll->setWidget(_content);
    layout->addWidget(scroll, 1);

    auto *close = build::button(build::Button::Text, QStringLiteral("Закрыть"), QStringLiteral("task.close"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(close, 0, Qt::AlignRight);
    DialogSize::fit(this, QSize(800, 600));
    // Neither a task nor an error is set yet, so this first pass draws the progress bar. It needs
    // _contentLayout and the title labels, so it comes after them.
    rebuild();
    detach(load(), this, QStringLiteral("task card load"));
}

// Before the task arrives the title is empty, so id "T1" joins to "T1 " and is trimmed to "T1".
// With a title "Login" and a status "Done" the result is "T1 Login Done".
QString TaskDialog::titleText() const
{
    QStringList parts{_idLabel->text(), _titleLabel->text()};
    if (!_statusLabel->text().isEmpty())
        parts << _statusLabel->text();
    return parts.join(QLatin1Char(' ')).trimmed();
}

// The dialog can be closed and destroyed while the answer is awaited. The guard is therefore asked
// after the wait, on success and on failure alike, before a member is touched.
QCoro::Task<void> TaskDialog::load()
{
    const CoGuard guard(this);
    try {
        // Held in a local, the call lives in the coroutine's frame for the whole wait.
        auto call = _state->task(_taskId);
        TaskCard answer = co_await guard(call);
        if (!guard)
            co_return;
        _task = answer;
    } catch (...) {
        if (!guard)
            co_return;
        _error = CaughtError::fromException(std::current_exception()).text;
    }
    // Success and failure meet here. The signal comes after the rebuild, so its listeners find the
    // new widgets in place; it tells that loading ended, not that it succeeded, and error() tells
    // which.
    rebuild();
    Q_EMIT loaded();
}

void TaskDialog::rebuild()
{
    const NolvaTokens tokens = NolvaTokens::current();
    // takeAt() hands over the layout item but not its widget, so both are disposed of here.
    // Spacings and stretches have no widget and lose just their item.
    while (QLayoutItem *item = _contentLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            // deleteLater() leaves the old widgets alive until the event loop runs again. Without
            // their names they cannot be found by a search for, say, "task.section" that is meant
            // for the new ones.
            w->setObjectName(QString());
            for (QWidget *child : w->findChildren<QWidget *>())
                child->setObjectName(QString());
            w->deleteLater();
        }
        delete item;
    }
    if (_task) {
        _titleLabel->setText(_task->title);
        _statusLabel->setText(TasksScreen::statusLabel(_task->status));
    }
    if (!_error.isEmpty()) {
        auto *error = build::label(_error, TextStyle::BodyMedium, NolvaTokens::red(), true);
        error->setObjectName(QStringLiteral("task.error"));
        _contentLayout->addWidget(error);
        _contentLayout->addStretch();
        return;
    }
    // No error and no task means that the answer is still awaited.
    if (!_task) {
        auto *box = new QWidget;
        box->setFixedHeight(120);
        auto *bl = new QVBoxLayout(box);
        auto *spin = new QProgressBar;
        spin->setObjectName(QStringLiteral("task.loading"));
        // An empty range, 0 to 0, turns the bar into a busy indicator without a percentage.
        spin->setRange(0, 0);
        spin->setTextVisible(false);
        spin->setFixedWidth(120);
        bl->addWidget(spin, 0, Qt::AlignCenter);
        _contentLayout->addWidget(box);
        _contentLayout->addStretch();
        return;
    }
    const TaskCard &answer = *_task;
    // The label is rich text for the sake of the bold part, so the values put into it are escaped:
    // a title "a<b" goes in as "a&lt;b" and is read as text, not as a tag.
    QString epicLine = QStringLiteral("Эпик: <b>") + answer.epicId.toHtmlEscaped() + QStringLiteral(" — ")
        + answer.epicTitle.toHtmlEscaped() + QStringLiteral("</b>");
    if (!answer.epicGoal.isEmpty())
        epicLine += QStringLiteral(" · ") + answer.epicGoal.toHtmlEscaped();
    auto *epicLabel = new QLabel(epicLine);
    epicLabel->setObjectName(QStringLiteral("task.epic"));
    epicLabel->setTextFormat(Qt::RichText);
    epicLabel->setWordWrap(true);
    epicLabel->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(tokens.muted())));
    _contentLayout->addWidget(epicLabel);

    const QString section = answer.sectionMd;
    // A section made of nothing but white space counts as missing and gets the explaining line
    // instead.
    if (!section.trimmed().isEmpty()) {
        Card box(QStringLiteral("task.section"));
        box.border(tokens.border()).radius(8).inset(10);
        box.add(new MarkdownView(section));
        _contentLayout->addWidget(box.frame());
    } else {
        auto *none = build::label(QStringLiteral("У задачи нет своего раздела в файле эпика."), TextStyle::BodyMedium,
                                  tokens.muted(), true);
        none->setObjectName(QStringLiteral("task.no-section"));
        _contentLayout->addWidget(none);
    }

    const QStringList &acceptance = answer.acceptance;
    if (!acceptance.isEmpty()) {
        _contentLayout->addWidget(heading(QStringLiteral("Приёмка")));
        for (const QString &line : acceptance) {
            auto *l = build::label(QStringLiteral("✓ ") + line, TextStyle::BodyMedium, {}, true);
            l->setObjectName(QStringLiteral("task.acceptance"));
            _contentLayout->addWidget(l);
        }
    }
    if (!answer.prerequisites.isEmpty()) {
        _contentLayout->addWidget(heading(QStringLiteral("Сначала нужно")));
        for (const BoardTask &p : answer.prerequisites) {
            auto *l = build::label(p.id + QLatin1Char(' ') + p.title + QStringLiteral(" · ")
                                       + TasksScreen::statusLabel(p.status),
                                   TextStyle::BodyMedium, {}, true);
            l->setObjectName(QStringLiteral("task.prerequisite"));
            _contentLayout->addWidget(l);
        }
    }
    if (!answer.requirements.isEmpty()) {
        _contentLayout->addWidget(heading(QStringLiteral("Требования и основания")));
        for (const TaskCard::Requirement &r : answer.requirements) {
            Card box(QStringLiteral("task.requirement"));
            box.fill(tokens.subtle()).radius(6).inset(8).spacing(4);
            box.add(build::label(r.id + QStringLiteral("  ") + r.statement, TextStyle::BodyMedium, {}, true));
            for (const TaskCard::Source &s : r.sources) {
                // A source takes one of three forms: its plain text as it stands; a button, if it
                // has a document id and a DocumentsViews port is there to open it; otherwise a
                // muted line with a name.
                if (!s.plain.isEmpty()) {
                    auto *l = build::label(QStringLiteral("📄 ") + s.plain, TextStyle::BodyMedium, tokens.muted(), true);
                    l->setObjectName(QStringLiteral("task.source"));
                    box.add(l);
                    continue;
                }
                const QString documentId = s.documentId;
                const QString sectionName = s.section;
                if (!documentId.isEmpty() && Ports::get<DocumentsViews>()) {
                    auto *link
                        = build::button(build::Button::Text,
                                        QStringLiteral("📄 ") + s.documentTitle + QStringLiteral(" → ") + sectionName,
                                        QStringLiteral("task.document"));
                    // The click comes long after this loop, so the handler holds copies of the
                    // strings and no reference to the source.
                    const QString project = _projectId;
                    connect(link, &QPushButton::clicked, this,
                            Telemetry::on(
                                QStringLiteral("task.document"),
                                [this, project, documentId, sectionName] {
                                    DocumentsViewsPort::openReadOnly(this, project, documentId, sectionName);
                                },
                                QStringLiteral("Документ")));
                    box.add(link, 0, Qt::AlignLeft);
                } else {
                    // The first name the source has: its title, its file, its document id.
                    QString where;
                    // Without a document id the path goes before the title: path "a.md" and title
                    // "Plan" give "a.md". With an id the title leads and gives "Plan"; if it is
                    // empty, the path follows, then the id.
                    for (const QString &name : documentId.isEmpty() ? QStringList{s.path, s.documentTitle}
                                                                    : QStringList{s.documentTitle, s.path, documentId})
                        if (where.isEmpty())
                            where = name;
                    auto *l
                        = build::label(QStringLiteral("📄 ") + where
                                           + (sectionName.isEmpty() ? QString() : QStringLiteral(" → ") + sectionName),
                                       TextStyle::BodyMedium, tokens.muted(), true);
                    l->setObjectName(QStringLiteral("task.source"));
                    box.add(l);
                }
            }
            _contentLayout->addSpacing(6);
            _contentLayout->addWidget(box.frame());
        }
    }
    // Takes up the spare height, so a short card stays at the top of the column.
    _contentLayout->addStretch();
}

// The strings are taken by value, so the coroutine has its own copies while it waits. The dialog
// deletes itself on closing, which the QPointer notices by turning null. A null context gives a
// dialog without a parent.
QCoro::Task<void> showTaskDialog(QWidget *context, QString projectId, QString taskId)
{
    QPointer<TaskDialog> dialog = new TaskDialog(projectId, taskId, context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    (void)co_await awaitDialog(dialog);
}
