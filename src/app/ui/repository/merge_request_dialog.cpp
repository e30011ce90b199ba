/*
 * Builds the window of a merge request and keeps it in step with a MergeRequestState. build makes
 * the widgets once; refresh then rewrites their texts, visibility and enabled flags from the state
 * whenever it emits changed. Clicks start coroutines on the state, through act or the hand-over
 * lambda, and what they alter in the state comes back by the same signal. The stacked widget holds
 * a waiting page and a content page, and refresh picks one by whether the request is there.
 */
#include "ui/repository/merge_request_dialog.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/repository/merge_request_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/snack_bar.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Sets plain text because a QLabel otherwise guesses the format: a description with "<b>x</b>"
// would show bold instead of its characters. It returns the label it got, so the call can wrap the
// expression that makes it.
QLabel *selectable(QLabel *label)
{
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

MergeRequestDialog::MergeRequestDialog(Project project, int number, bool canLead, QWidget *origin, QWidget *parent)
    : QDialog(parent), _origin(origin)
{
    setObjectName(Telemetry::dialog(QStringLiteral("merge-request")));
    // The dialog is the state's parent, so the two go together. The order below matters: build
    // comes before refresh, which uses the widgets unchecked, and the signal is connected before
    // startLoad so that no change from the load is missed. The refresh in between puts up the view
    // for a state that has not loaded yet.
    _state = new MergeRequestState(std::move(project), number, canLead, this);
    build();
    connect(_state, &MergeRequestState::changed, this, &MergeRequestDialog::refresh);
    refresh();
    _state->startLoad();
}

MergeRequestDialog::~MergeRequestDialog() = default;

void MergeRequestDialog::snack(const QString &text)
{
    // The message goes to another widget than this dialog, because the hand-over closes the dialog
    // right after showing it.
    SnackBar::show(_origin ? _origin.data() : parentWidget(), text, 4000);
}

void MergeRequestDialog::build()
{
    const NolvaTokens t = NolvaTokens::current();
    DialogSize::fit(this, QSize(720, 560));
    auto *column = new QVBoxLayout(this);
    // The order of the pages is fixed: refresh addresses the waiting page as index 0 and the
    // content as index 1.
    _pages = new QStackedWidget;
    column->addWidget(_pages, 1);

    auto *waiting = new QWidget;
    auto *waitingColumn = new QVBoxLayout(waiting);
    _loadError = selectable(build::label(QString(), TextStyle::BodyMedium, NolvaTokens::red(), true));
    _loadError->setObjectName(QStringLiteral("merge-request.load-error"));
    // No member keeps the spinner. refresh finds it by its type on page 0 and uses the result
    // without a null check, so a BusySpinner must stay on this page.
    auto *spinner = new BusySpinner(28, t.primary());
    spinner->setObjectName(QStringLiteral("merge-request.loading"));
    spinner->setRunning(true);
    waitingColumn->addStretch();
    waitingColumn->addWidget(_loadError);
    waitingColumn->addWidget(spinner, 0, Qt::AlignCenter);
    waitingColumn->addStretch();
    _pages->addWidget(waiting);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    auto *body = new QVBoxLayout(content);
    body->setSpacing(8);
    scroll->setWidget(content);
    _pages->addWidget(scroll);

    _head = build::label(QString(), TextStyle::BodySmall, t.muted(), true);
    _head->setObjectName(QStringLiteral("merge-request.head"));
    _description = selectable(build::label(QString(), TextStyle::BodyMedium, {}, true));
    _description->setObjectName(QStringLiteral("merge-request.description"));
    const QFont semi = build::font(TextStyle::BodyMedium, 14, QFont::DemiBold);
    _review = build::label(QString(), semi);
    _review->setObjectName(QStringLiteral("merge-request.review"));
    _summary = selectable(build::label(QString(), TextStyle::BodyMedium, {}, true));
    _summary->setObjectName(QStringLiteral("merge-request.summary"));
    _filesTitle = build::label(QStringLiteral("Изменённые файлы"), semi);
    _files = selectable(build::label(QString(), build::monoFont(12)));
    _files->setObjectName(QStringLiteral("merge-request.files"));
    _comments = selectable(build::label(QString(), TextStyle::BodyMedium, {}, true));
    _comments->setObjectName(QStringLiteral("merge-request.comments"));
    _noComments = build::label(QStringLiteral("Комментариев нет"), TextStyle::BodyMedium, t.muted());
    _noComments->setObjectName(QStringLiteral("merge-request.no-comments"));

    _comment = new QPlainTextEdit;
    _comment->setObjectName(QStringLiteral("merge-request.comment-text"));
    // The comment field grows from one line of text to four, plus 14 px: with a line spacing of 17
    // px that is 31 to 82 px. Longer text scrolls inside it.
    const int line = QFontMetrics(_comment->font()).lineSpacing();
    _comment->setMinimumHeight(line + 14);
    _comment->setMaximumHeight(4 * line + 14);
    _send = build::iconButton(QStringLiteral("send"), 20, t.primary(), QStringLiteral("Отправить"),
                              QStringLiteral("merge-request.comment"));
    connect(_send, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("merge-request.comment"), [this] { act(false); }));
    // The field and its button share one widget, so refresh can hide both at once when the state
    // says the request is not open.
    _commentRow = Row(6).add(_comment, 1).add(_send, 0, Qt::AlignBottom).widget();

    _error = build::label(QString(), TextStyle::BodySmall, NolvaTokens::red(), true);
    _error->setObjectName(QStringLiteral("merge-request.error"));

    body->addWidget(_head);
    body->addWidget(_description);
    body->addWidget(_review);
    body->addWidget(_summary);
    body->addWidget(_filesTitle);
    body->addWidget(_files);
    body->addWidget(build::label(QStringLiteral("Обсуждение"), semi));
    body->addWidget(_comments);
    body->addWidget(_noComments);
    body->addWidget(_commentRow);
    body->addWidget(_error);
    body->addStretch();

    _toAgent = build::button(build::Button::Filled, QStringLiteral("Передать замечания агенту"),
                             QStringLiteral("merge-request.to-agent"));
    connect(_toAgent, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("merge-request.to-agent"), [this] {
                // The lambda captures nothing and takes the dialog as a parameter. A coroutine
                // keeps its parameters in its own frame, while captures live in the lambda object,
                // which is gone once the click handler returns, possibly before the coroutine
                // resumes.
                auto handing = [](MergeRequestDialog *dialog) -> QCoro::Task<void> {
                    const CoGuard guard(dialog);
                    auto task = dialog->_state->toAgent();
                    co_await guard(task);
                    dialog->snack(QStringLiteral("Замечания переданы агенту — он работает в «Чатах» → «С ИИ»"));
                    dialog->accept();
                };
                detach(handing(this), this, QStringLiteral("merge request hand-over"));
            }));
    _close = build::button(build::Button::Text, QStringLiteral("Закрыть без слияния"),
                           QStringLiteral("merge-request.close"));
    connect(_close, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("merge-request.close"), [this] { act(true, QStringLiteral("close")); }));
    _reject = build::button(build::Button::Outlined, QStringLiteral("Вернуть на доработку"),
                            QStringLiteral("merge-request.reject"));
    connect(_reject, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("merge-request.reject"), [this] { act(true, QStringLiteral("reject")); }));
    _approve = build::button(build::Button::Filled, QStringLiteral("Одобрить и слить"),
                             QStringLiteral("merge-request.approve"));
    connect(_approve, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("merge-request.approve"), [this] { act(true, QStringLiteral("approve")); }));
    auto *dismiss
        = build::button(build::Button::Text, QStringLiteral("Закрыть окно"), QStringLiteral("merge-request.dismiss"));
    connect(dismiss, &QPushButton::clicked, this, &QDialog::reject);
    // Push buttons in a QDialog are auto-default, so Enter could press one of them. Turning that
    // off means a merge or a close takes a deliberate click.
    for (QPushButton *b : {_toAgent, _close, _reject, _approve, dismiss})
        b->setAutoDefault(false);
    // Two lines: all five side by side are wider than a 1000 px screen leaves.
    column->addLayout(Row(8).add(_toAgent).stretch().add(dismiss).layout());
    column->addLayout(Row(8).stretch().add(_close).add(_reject).add(_approve).layout());
}

// Serves both the comment button and the three decisions. With decision false the action is
// ignored and the field's text is posted as a comment; with true the same text goes along with the
// action, so act(true, "reject") becomes decide("reject", text).
void MergeRequestDialog::act(bool decision, const QString &action)
{
    auto run = [](MergeRequestDialog *dialog, bool decision, QString action, QString text) -> QCoro::Task<void> {
        const CoGuard guard(dialog);
        auto task = decision ? dialog->_state->decide(action, text) : dialog->_state->comment(text);
        const bool done = co_await guard(task);
        // The field is emptied on success alone; after a false result the typed text stays there
        // for another try.
        if (done)
            dialog->_comment->clear();
    };
    // The text is read at the moment of the click and passed by value, so typing during the wait
    // does not change what is sent.
    detach(run(this, decision, action, _comment->toPlainText()), this, QStringLiteral("merge request action"));
}

void MergeRequestDialog::refresh()
{
    MergeRequestState *s = _state;
    setWindowTitle(s->title());
    // A local copy of the request, which the references to its description, summary and file list
    // below point into. It must outlive them.
    const std::optional<RepoMergeRequest> request = s->request();
    if (!request) {
        _pages->setCurrentIndex(0);
        // Before the request is there, an empty error means loading and shows the spinner; an
        // error text replaces the spinner.
        _loadError->setText(s->error());
        _loadError->setVisible(!s->error().isEmpty());
        _pages->widget(0)->findChild<BusySpinner *>()->setVisible(s->error().isEmpty());
    } else {
        _pages->setCurrentIndex(1);
        _head->setText(s->headLine());
        const QString &description = request->description;
        _description->setText(description);
        _description->setVisible(!description.isEmpty());
        _review->setText(s->reviewLine());
        const QString &summary = request->reviewSummary;
        _summary->setText(summary);
        _summary->setVisible(!summary.isEmpty());
        const QString &files = request->diffStat;
        _files->setText(files);
        _files->setVisible(!files.isEmpty());
        // The title goes with the list, so an empty diffStat leaves no heading over nothing.
        _filesTitle->setVisible(!files.isEmpty());
        const QStringList comments = s->comments();
        _comments->setText(comments.join(QLatin1Char('\n')));
        _comments->setVisible(!comments.isEmpty());
        _noComments->setVisible(comments.isEmpty());
        _commentRow->setVisible(s->open());
        // A lead's hint mentions rework because act sends this same field along with a decision.
        _comment->setPlaceholderText(s->canLead() ? QStringLiteral("Комментарий или что доработать")
                                                  : QStringLiteral("Комментарий"));
        // Once the request is loaded, the same error text appears under the discussion instead of
        // on the waiting page, so a failed action leaves the content in view.
        _error->setText(s->error());
        _error->setVisible(!s->error().isEmpty());
    }
    // The buttons lie outside the stacked widget, so they are set for both pages. The four that
    // act on the request stay hidden until it is loaded; the one that dismisses the window is not
    // touched here and works throughout.
    const bool loaded = request.has_value();
    _send->setEnabled(!s->busy());
    _toAgent->setVisible(loaded && s->offersToAgent());
    _toAgent->setEnabled(!s->busy());
    _close->setVisible(loaded && s->offersClose());
    _close->setEnabled(!s->busy());
    _reject->setVisible(loaded && s->offersDecisions());
    _reject->setEnabled(!s->busy());
    _approve->setVisible(loaded && s->offersDecisions());
    // The state answers for Approve separately, so it can be visible but disabled while Reject
    // beside it is enabled.
    _approve->setEnabled(s->approveAllowed());
}
