/*
 * Builds the dialog that pages through a version's recorded turns, and the two-level tree model
 * behind it. Pressing the footer button, like construction, starts a load through the state
 * object; the state's signals then drive the drawing: appended adds the new rows and may rebuild
 * the clarifications block, changed redraws the footer. Rows carry their two-line titles up front,
 * while the details of a turn are built when its row is first expanded. Rows in the model and
 * entries in the state share the same numbering, so both must grow in step and in the same order.
 * Plans and clarifications open in a separate detail dialog, of which one is kept at a time.
 */
#include "ui/express/express_journal.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "ui/common/card_builder.h"
#include "ui/common/error_notice.h"
#include "ui/common/telemetry_watch.h"

#include <QDialogButtonBox>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

QString joined(const QString &head, const QString &tail)
{
    return head + QStringLiteral(" · ") + tail;
}

// A folding block: a header button and a body made on first opening.
class Fold : public QWidget
{
public:
    // The body maker is stored and not called here, so a block that stays folded costs just its
    // header button.
    Fold(const QString &title, const QString &subtitle, std::function<QWidget *()> body, QWidget *parent = nullptr)
        : QWidget(parent), _body(std::move(body))
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        _header = new QToolButton(this);
        _header->setObjectName(QStringLiteral("express.journal.fold"));
        _header->setCheckable(true);
        _header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        _header->setArrowType(Qt::RightArrow);
        _header->setAutoRaise(true);
        _header->setText(subtitle.isEmpty() ? title : title + QLatin1Char('\n') + subtitle);
        _header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        layout->addWidget(_header);
        // The button's checked state drives the folding: a press toggles it, and the toggled
        // signal brings the arrow and the body in line.
        connect(_header, &QToolButton::toggled, this, [this](bool open) { setOpen(open); });
    }
    void setOpen(bool open)
    {
        // The body is made once and afterwards shown or hidden, so whatever it holds survives
        // folding. With no body maker, opening just turns the arrow.
        if (open && !_content && _body) {
            _content = _body();
            // The cast relies on the constructor having installed a QVBoxLayout. Adding the body
            // to it also makes this widget the body's parent, which settles who deletes it.
            static_cast<QVBoxLayout *>(layout())->addWidget(_content);
        }
        _header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        if (_content)
            _content->setVisible(open);
    }
    QToolButton *header() const { return _header; }

private:
    std::function<QWidget *()> _body;
    QToolButton *_header = nullptr;
    QWidget *_content = nullptr;
};

QLabel *selectable(const QString &text, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    // Plain text keeps markup in recorded notes, reports and error texts from being interpreted;
    // it is shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

// The state is a child of the dialog, so it lives exactly as long as the widgets that read from
// it.
ExpressJournal::ExpressJournal(QString projectId, int version, QWidget *parent)
    : QDialog(parent), _state(new ExpressJournalViewState(std::move(projectId), version, this))
{
    setObjectName(QStringLiteral("express.journal"));
    TelemetryWatch::nameDialog(this, QStringLiteral("express-journal"));
    setWindowTitle(QStringLiteral("Журнал ходов · v") + QString::number(version));
    auto *outer = new QVBoxLayout(this);
    auto *inner = new QWidget(this);
    inner->setMinimumSize(650, 420);
    auto *list = new QVBoxLayout(inner);
    list->setContentsMargins(0, 0, 0, 0);

    _empty = build::label(QStringLiteral("На платформу ещё не доставлены ходы этой версии."), TextStyle::BodyMedium,
                          NolvaTokens::current().muted(), true);
    _empty->setObjectName(QStringLiteral("express.journal.empty"));
    list->addWidget(_empty);
    _changes = new QWidget(inner);
    // The layout must exist before renderClarifications() runs, which uses it without a null
    // check.
    _changes->setLayout(new QVBoxLayout);
    _changes->layout()->setContentsMargins(0, 0, 0, 0);
    list->addWidget(_changes);
    // A view does not own its model, so the dialog is made the parent here.
    _model = new JournalTurnsModel(this);
    _turns = new QTreeView(inner);
    _turns->setObjectName(QStringLiteral("express.journal.turns"));
    _turns->setModel(_model);
    _turns->setHeaderHidden(true);
    // Every turn row is two lines: the view never measures the texts.
    const QFontMetrics metrics(_turns->font());
    // The height is two line spacings plus 6 pixels: a spacing of 17 gives 2 * 17 + 6 = 40. It is
    // computed once, from the font the view has now.
    _model->setRowSize(QSize(1, 2 * metrics.lineSpacing() + 6));
    _turns->setFrameShape(QFrame::NoFrame);
    _turns->setSelectionMode(QAbstractItemView::NoSelection);
    // An opened turn can be taller than the visible area; scrolling by whole items would jump past
    // parts of it.
    _turns->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _turns->setWordWrap(false);
    connect(_turns, &QTreeView::expanded, this, &ExpressJournal::openTurn);
    list->addWidget(_turns, 1);
    _errorLine = selectable(QString(), inner);
    _errorLine->setObjectName(QStringLiteral("express.journal.error"));
    _errorLine->setStyleSheet(QStringLiteral("color: %1").arg(NolvaTokens::css(NolvaTokens::red())));
    list->addWidget(_errorLine);
    _progress = new QProgressBar(inner);
    // An equal minimum and maximum turn the bar into a busy indicator with no percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setMaximumHeight(4);
    list->addWidget(_progress);
    // The caption is left empty because renderFooter() chooses it according to the error state.
    _more = build::button(build::Button::Text, QString(), QStringLiteral("express.journal.more"));
    list->addWidget(_more, 0, Qt::AlignLeft);
    connect(_more, &QPushButton::clicked, this, [this] { detach(load(), this, QStringLiteral("journal page")); });
    outer->addWidget(inner, 1);

    auto *buttons = new QDialogButtonBox(this);
    auto *close = buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("express.journal.close"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);

    // Here `from` is the index of the first new entry. The clarifications block is rebuilt only
    // when the page brought some, since rebuilding folds it again.
    connect(_state, &ExpressJournalViewState::appended, this, [this](qsizetype from, bool clarifications) {
        appendTurns(from);
        if (clarifications)
            renderClarifications();
        renderFooter();
    });
    connect(_state, &ExpressJournalViewState::changed, this, [this] {
        renderFooter();
        Q_EMIT updated();
    });
    renderClarifications();
    renderFooter();
    // Loading starts last, after the signals are connected and the widgets they touch exist, so
    // the first page finds everything in place.
    detach(load(), this, QStringLiteral("journal page"));
}

QString ExpressJournal::turnTitle(const JournalTurn &turn)
{
    // A turn with no current text shows its state instead: seq "7" with state "done" reads "7 ·
    // done".
    return joined(turn.seq, turn.current.isEmpty() ? turn.state : turn.current);
}

QString ExpressJournal::turnSubtitle(const JournalTurn &turn)
{
    return joined(turn.createdAt, turn.state);
}

QString ExpressJournal::turnText(const JournalTurn &turn)
{
    QStringList lines;
    lines << QStringLiteral("Редакция ") + turn.revision;
    lines << QStringLiteral("Git: ") + turn.inputSha + QStringLiteral(" → ") + turn.commitSha;
    // A note of nothing but spaces is skipped, though a note that is kept is added untrimmed. A
    // turn without note, checks and report yields just the revision and Git lines.
    if (!turn.note.trimmed().isEmpty())
        lines << turn.note;
    if (turn.checks)
        lines << *turn.checks;
    if (!turn.reportMd.isEmpty())
        lines << turn.reportMd;
    return lines.join(QLatin1Char('\n'));
}

QString ExpressJournal::clarificationLine(const JournalClarification &clarification)
{
    // An empty reason stands for a clarification not yet decided, and the line says so;
    // changeText() leaves its decision line out in that case.
    return joined(clarification.createdAt,
                  clarification.reason.isEmpty() ? QStringLiteral("Ожидает решения") : clarification.reason);
}

QString ExpressJournal::changeText(const InterviewSource &turn, const JournalClarification &clarification)
{
    QStringList lines;
    lines << joined(turn.author, clarification.createdAt);
    lines << turn.text;
    if (!clarification.reason.isEmpty())
        lines << QStringLiteral("Решение: ") + clarification.reason;
    if (clarification.affectedTasks)
        lines << QStringLiteral("Задачи: ") + clarification.affectedTasks->join(QStringLiteral(", "));
    return lines.join(QLatin1Char('\n'));
}

QCoro::Task<void> ExpressJournal::load()
{
    auto loading = guarded(this, _state->load());
    // No result is used here, because the page reaches the widgets through the state's signals.
    co_await std::move(loading);
}

void ExpressJournal::appendPage(const QJsonObject &page)
{
    _state->appendPage(page);
}

// The revision is taken by value, so the coroutine keeps its own copy while it is suspended.
QCoro::Task<void> ExpressJournal::showPlan(QString revision)
{
    const CoGuard guard(this);
    auto request = guarded(this, _state->plan(revision));
    const std::optional<JournalPlan> plan = co_await guard(request);
    // An empty optional opens no dialog and leaves an earlier detail dialog as it was.
    if (plan)
        openDetail(QStringLiteral("План на коммите ") + plan->sha, plan->markdown);
}

QCoro::Task<void> ExpressJournal::showChange(JournalClarification clarification)
{
    const CoGuard guard(this);
    auto request = guarded(this, _state->turnOf(clarification));
    const std::optional<InterviewSource> turn = co_await guard(request);
    if (turn)
        openDetail(QStringLiteral("Уточнение требований"), changeText(*turn, clarification));
}

void ExpressJournal::openDetail(const QString &title, const QString &text)
{
    // The pointer is a QPointer and clears itself when the user closes the dialog, which deletes
    // it on close. A dialog still open is replaced by the new one.
    if (_detail)
        _detail->deleteLater();
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("express.journal.detail"));
    TelemetryWatch::nameDialog(dialog, QStringLiteral("express-journal-detail"));
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    auto *view = new QPlainTextEdit(dialog);
    view->setObjectName(QStringLiteral("express.journal.detail.text"));
    view->setReadOnly(true);
    view->setPlainText(text);
    view->setMinimumWidth(650);
    layout->addWidget(view);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    _detail = dialog;
    // open() returns at once, unlike exec(), so updated() below is emitted while the dialog is
    // showing.
    dialog->open();
    Q_EMIT updated();
}

void ExpressJournal::appendTurns(qsizetype from)
{
    const QList<JournalTurn> &entries = _state->entries();
    QStringList titles;
    titles.reserve(entries.size() - from);
    // Entries before `from` already have rows. With 100 entries and `from` at 50, titles 50 to 99
    // are added, which keeps row n equal to entry n.
    for (qsizetype i = from; i < entries.size(); ++i) {
        const JournalTurn &turn = entries.at(i);
        titles << turnTitle(turn) + QLatin1Char('\n') + turnSubtitle(turn);
    }
    _model->append(titles);
}

void ExpressJournal::openTurn(const QModelIndex &index)
{
    // Detail rows have nothing further to open. The validity check is needed as well, since
    // turnOf() gives -1 for an invalid index too.
    if (!index.isValid() || JournalTurnsModel::turnOf(index) >= 0)
        return;
    const QModelIndex child = _model->index(0, 0, index);
    // The widget stays with its row after collapsing, so opening the turn again reuses it.
    if (_turns->indexWidget(child))
        return;
    const int row = index.row();
    if (row < 0 || row >= _state->entries().size())
        return;
    const JournalTurn turn = _state->entries().at(row);
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(4, 0, 0, 8);
    layout->addWidget(selectable(turnText(turn)));
    auto *plan = build::button(build::Button::Text, QStringLiteral("Открыть план этого хода"),
                               QStringLiteral("express.journal.plan"));
    const QString revision = turn.revision;
    connect(plan, &QPushButton::clicked, this,
            [this, revision] { detach(showPlan(revision), this, QStringLiteral("journal plan")); });
    layout->addWidget(plan, 0, Qt::AlignLeft);
    // The view takes ownership of the body. The model gives no size for a detail row, so its
    // height follows this widget.
    _turns->setIndexWidget(child, body);
}

void ExpressJournal::renderClarifications()
{
    QLayout *layout = _changes->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        // A layout item does not own its widget, so both are deleted.
        delete item->widget();
        delete item;
    }
    const QList<JournalClarification> &clarifications = _state->clarifications();
    _changes->setVisible(!clarifications.isEmpty());
    if (clarifications.isEmpty())
        return;
    // The count in the title is fixed now, while the body reads the list when first opened;
    // rebuilding the block on new clarifications keeps the two in agreement.
    auto *fold = new Fold(
        QStringLiteral("Уточнения и решения · ") + QString::number(clarifications.size()), QString(),
        [this] {
            auto *body = new QWidget;
            auto *lines = new QVBoxLayout(body);
            lines->setContentsMargins(24, 0, 0, 8);
            for (const JournalClarification &change : _state->clarifications()) {
                auto *line = build::button(build::Button::Text, clarificationLine(change),
                                           QStringLiteral("express.journal.change"));
                // The clarification is captured by value, so the button does not depend on the
                // state's list staying where it is.
                connect(line, &QPushButton::clicked, this,
                        [this, change] { detach(showChange(change), this, QStringLiteral("journal change")); });
                lines->addWidget(line, 0, Qt::AlignLeft);
            }
            return body;
        },
        _changes);
    fold->setObjectName(QStringLiteral("express.journal.changes"));
    layout->addWidget(fold);
}

void ExpressJournal::renderFooter()
{
    const bool loading = _state->loading();
    const QString error = _state->error();
    // The "nothing delivered" note waits until loading has ended without an error; otherwise it
    // would claim an empty journal before that is known.
    _empty->setVisible(_state->entries().isEmpty() && _state->clarifications().isEmpty() && !loading
                       && error.isEmpty());
    _turns->setVisible(!_state->entries().isEmpty());
    _errorLine->setText(error);
    _errorLine->setVisible(!error.isEmpty());
    _progress->setVisible(loading);
    _more->setVisible(!loading && _state->hasMore());
    // The same button serves both cases, and pressing it calls load() either way.
    _more->setText(error.isEmpty() ? QStringLiteral("Загрузить ещё") : QStringLiteral("Повторить"));
}

// ---- Turns model ----

void JournalTurnsModel::append(const QStringList &titles)
{
    // An empty page must stop here, as the inserted range below would end before it starts.
    if (titles.isEmpty())
        return;
    const int first = int(_titles.size());
    // The last row is inclusive: 50 titles added to 50 existing ones announce rows 50 to 99.
    beginInsertRows({}, first, first + int(titles.size()) - 1);
    _titles += titles;
    endInsertRows();
}

int JournalTurnsModel::turnOf(const QModelIndex &index)
{
    // Internal id 0 marks a turn row; a detail row holds its turn's number plus one, so id 5 gives
    // turn 4. The shift keeps turn 0's detail row distinct from a turn row.
    return index.isValid() && index.internalId() > 0 ? int(index.internalId() - 1) : -1;
}

QModelIndex JournalTurnsModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row < _titles.size() ? createIndex(row, 0, quintptr(0)) : QModelIndex();
    // A detail row: the turn's number plus one in the internal id.
    if (parent.internalId() == 0 && row == 0)
        return createIndex(0, 0, quintptr(parent.row()) + 1);
    return {};
}

QModelIndex JournalTurnsModel::parent(const QModelIndex &child) const
{
    const int turn = turnOf(child);
    // The parent is rebuilt from the id alone, with id 0, so it equals the index that index()
    // makes for that turn.
    return turn < 0 ? QModelIndex() : createIndex(turn, 0, quintptr(0));
}

int JournalTurnsModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(_titles.size());
    // The tree ends at two levels: a turn row has one child and a detail row has none.
    return parent.internalId() == 0 ? 1 : 0;
}

int JournalTurnsModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool JournalTurnsModel::hasChildren(const QModelIndex &parent) const
{
    // Turn rows report a child before its widget exists; this lets the view offer to expand them,
    // which is what triggers openTurn().
    return !parent.isValid() ? !_titles.isEmpty() : parent.internalId() == 0;
}

QVariant JournalTurnsModel::data(const QModelIndex &index, int role) const
{
    // Detail rows return no data at all, as their content is the widget placed on them.
    if (!index.isValid() || turnOf(index) >= 0)
        return {};
    if (role == Qt::DisplayRole && index.row() < _titles.size())
        return _titles.at(index.row());
    if (role == Qt::SizeHintRole && _rowSize.isValid())
        return _rowSize;
    return {};
}
