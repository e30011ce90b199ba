#include "ui/hosting/job_console.h"

#include "core/clock.h"

#include "core/nolva_theme.h"
#include "services/hosting/job_console_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Appends are gathered over a frame while the log streams in.
constexpr std::chrono::milliseconds frame{40};
} // namespace

JobConsole::JobConsole(const QString &project, const JobRun &run, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("job-console"));
    _state = new JobConsoleState(project, run, this);
    setWindowTitle(_state->title());
    auto *column = new QVBoxLayout(this);
    auto *head = new QHBoxLayout;
    _title = build::label(_state->title(), TextStyle::TitleMedium);
    _title->setObjectName(QStringLiteral("job-console.title"));
    _title->setTextFormat(Qt::PlainText);
    head->addWidget(_title);
    _spinner = new BusySpinner(16, NolvaTokens::current().primary());
    _spinner->setObjectName(QStringLiteral("job-console.spinner"));
    head->addWidget(_spinner);
    head->addStretch(1);
    column->addLayout(head);
    _pages = new QStackedWidget;
    _pages->setStyleSheet(QStringLiteral("background: #10151c;"));
    auto *waiting = build::label(QStringLiteral("Ожидание вывода…"), TextStyle::BodySmall, QColor(0xb0, 0xb8, 0xc4));
    waiting->setObjectName(QStringLiteral("job-console.waiting"));
    waiting->setAlignment(Qt::AlignCenter);
    _pages->addWidget(waiting);
    _log = new QPlainTextEdit;
    _log->setObjectName(QStringLiteral("job-console.log"));
    _log->setReadOnly(true);
    _log->setFont(build::monoFont(12));
    _log->setStyleSheet(QStringLiteral("QPlainTextEdit { color: #e6eaf1; background: #10151c; border: 0; }"));
    _pages->addWidget(_log);
    column->addWidget(_pages, 1);
    auto *buttons = new QDialogButtonBox(this);
    auto *copy = buttons->addButton(QStringLiteral("Скопировать"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("job-console.copy"));
    auto *close = buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("job-console.close"));
    column->addWidget(buttons);
    DialogSize::fit(this, DialogSize::withBody(this, _pages, QSize(720, 420)));
    connect(copy, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("job-console.copy"), [this] {
                QApplication::clipboard()->setText(_state->log());
            }));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    _frame = new ClockTimer(this);
    _frame->setSingleShot(true);
    connect(_frame, &ClockTimer::timeout, this, [this] {
        if (!_pending)
            return;
        _pending = false;
        render();
        if (!_frame->isActive())
            _frame->start(frame);
    });
    connect(_state, &JobConsoleState::changed, this, &JobConsole::scheduleRender);
    render();
    _state->start();
}

JobConsole::~JobConsole() = default;

void JobConsole::done(int result)
{
    // The state's end ends the log request.
    delete _state;
    _state = nullptr;
    QDialog::done(result);
}

void JobConsole::scheduleRender()
{
    if (_frame->isActive()) {
        _pending = true;
        return;
    }
    render();
    if (!_frame->isActive())
        _frame->start(frame);
}

void JobConsole::render()
{
    if (!_state)
        return;
    _spinner->setVisible(!_state->done());
    _spinner->setRunning(!_state->done());
    const QString log = _state->log();
    _pages->setCurrentIndex(log.isEmpty() ? 0 : 1);
    if (log.size() > _shown) {
        // Only the new text is appended, a slice a turn of the event loop,
        // so a long log never holds the loop up for long; a backlog is
        // drawn on the next turn, not a frame later.
        constexpr qsizetype slice = 256 * 1024;
        QTextCursor end(_log->document());
        end.movePosition(QTextCursor::End);
        const qsizetype count = std::min(slice, log.size() - _shown);
        end.insertText(log.mid(_shown, count));
        _shown += count;
        if (_shown < log.size()) {
            _pending = true;
            _frame->start(std::chrono::milliseconds(0));
        }
    }
    _log->verticalScrollBar()->setValue(_log->verticalScrollBar()->maximum());
}
