/*
 * Shows the details of one commit or one push, with a row for each changed file that opens to its
 * diff. The static functions choose the title and the fetch functions, for the service or for a
 * local folder, and the constructor builds the frame and starts the load. Its result goes through
 * fillBody, which adds the content, and then refresh, which picks the page. A FileDiffRow works by
 * itself from there: it has its own FileDiffState, and a click toggles that state, whose changed
 * signal redraws the row.
 */
#include "ui/repository/repo_change_dialog.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/repository/repo_history_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/elided_label.h"
#include "ui/common/material_icons.h"
#include "ui/repository/diff_view.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Plain text keeps a commit message with angle brackets or tags as it was written, where a QLabel
// could otherwise take it for rich text.
QLabel *selectable(QLabel *label)
{
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

FileDiffRow::FileDiffRow(QString base, QString head, FileChange change, RepoChanges::FetchDiff fetch, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("commit.file-diff"));
    _state = new FileDiffState(std::move(base), std::move(head), std::move(change), std::move(fetch), this);
    const NolvaTokens t = NolvaTokens::current();
    // The parameter was moved into the state on the line that made it, so the change is read back
    // from there and not from the emptied argument.
    const FileChange c = _state->change();
    const QString &status = c.status;
    auto *row = new QPushButton;
    row->setObjectName(QStringLiteral("commit.file"));
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    _chevron = build::icon(QStringLiteral("chevron_right"), 18, t.muted());
    QColor tint = RepoChanges::changeStatusColor(status);
    // The badge has its text colour as background at 15 percent. HexArgb keeps that alpha in the
    // style sheet, giving "#26" and then the colour; the default name() would drop it and leave
    // the text unreadable on its own colour.
    tint.setAlphaF(0.15f);
    auto *badge = build::label(RepoChanges::changeStatusLabel(status), TextStyle::LabelSmall,
                               RepoChanges::changeStatusColor(status));
    badge->setObjectName(QStringLiteral("commit.file.status"));
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 4px; padding: 1px 6px; }")
                             .arg(tint.name(QColor::HexArgb)));
    auto *path = new ElidedLabel(RepoChanges::changePath(c));
    path->setObjectName(QStringLiteral("commit.file.path"));
    path->setFont(build::monoFont(12));
    auto *counts = build::label(RepoChanges::changeCounts(c), build::monoFont(12), t.muted());
    counts->setObjectName(QStringLiteral("commit.file.counts"));
    // The labels sit in a layout inside the button and take no mouse input of their own, so a
    // click anywhere on the row reaches the button.
    row->setLayout(Row(8, QMargins(4, 4, 4, 4)).add(_chevron).add(badge).add(path, 1).add(counts).layout());
    // A push button derives its size hint from its own text and icon, not from a layout set on it,
    // so the height is given by hand.
    row->setMinimumHeight(30);
    connect(row, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("commit.file"), [this] {
                // The coroutine belongs to the state, which is also its context here. The row does
                // not wait for it; it learns of the outcome through changed.
                detach(_state->toggle(), _state, QStringLiteral("file diff"));
            }));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(row);
    _error = build::label(QString(), TextStyle::BodySmall, NolvaTokens::red(), true);
    _error->setObjectName(QStringLiteral("commit.file.error"));
    auto *bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("commit.file.loading"));
    // An empty range turns the bar into a busy indicator without a percentage.
    bar->setRange(0, 0);
    bar->setMaximumHeight(4);
    bar->setTextVisible(false);
    _progress = bar;
    _diff = new DiffView;
    auto *below = new QVBoxLayout;
    below->setContentsMargins(24, 0, 0, 6);
    below->addWidget(_error);
    below->addWidget(_progress);
    below->addWidget(_diff);
    column->addLayout(below);
    connect(_state, &FileDiffState::changed, this, &FileDiffRow::refresh);
    // The first call hides the parts that do not fit the state's starting condition; without it
    // the empty error, the bar and the diff would show together.
    refresh();
}

void FileDiffRow::refresh()
{
    const bool open = _state->open();
    _chevron->setText(MaterialIcons::glyph(open ? QStringLiteral("expand_more") : QStringLiteral("chevron_right")));
    // An error counts as failure just while there is no diff. So an open row shows exactly one of
    // three things: the error, the progress bar or the diff. A closed one shows none of them.
    const bool failed = !_state->error().isEmpty() && !_state->diff();
    _error->setVisible(open && failed);
    _error->setText(_state->error());
    _progress->setVisible(open && !failed && !_state->diff());
    _diff->setVisible(open && _state->diff().has_value());
    // The text is filled in at the first opening with a diff. The property is unset at first,
    // which reads as false, and once true it keeps later refreshes from setting the text again and
    // losing the scroll position and selection.
    if (open && _state->diff() && _diff->property("shown").toBool() == false) {
        const FileDiff d = *_state->diff();
        _diff->setDiff(d.patch, d.truncated, d.binary);
        _diff->setProperty("shown", true);
    }
}

RepoChangeDialog::RepoChangeDialog(QString title, RepoChanges::Fetch fetch, RepoChanges::FetchDiff fetchDiff,
                                   std::function<void()> onSwitch, QString projectId, QWidget *parent)
    : QDialog(parent), _title(std::move(title)), _fetch(std::move(fetch)), _fetchDiff(std::move(fetchDiff)),
      _onSwitch(std::move(onSwitch)), _projectId(std::move(projectId))
{
    // The dialog deletes itself when closed, so a pointer from the static functions must not be
    // used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    const NolvaTokens t = NolvaTokens::current();
    QWidget *window = parent ? parent->window() : nullptr;
    DialogSize::fit(this, sizeFor(window ? window->size() : QSize(1000, 700)));
    auto *column = new QVBoxLayout(this);
    // refresh relies on this order: index 0 is the page with the spinner and the error, index 1
    // the scrolled content.
    _pages = new QStackedWidget;
    column->addWidget(_pages, 1);

    auto *waiting = new QWidget;
    auto *waitingColumn = new QVBoxLayout(waiting);
    _errorLabel = selectable(build::label(QString(), TextStyle::BodyMedium, NolvaTokens::red(), true));
    _errorLabel->setObjectName(QStringLiteral("change.error"));
    auto *spinner = new BusySpinner(28, t.primary());
    spinner->setObjectName(QStringLiteral("change.loading"));
    spinner->setRunning(true);
    waitingColumn->addStretch();
    waitingColumn->addWidget(_errorLabel);
    waitingColumn->addWidget(spinner, 0, Qt::AlignCenter);
    waitingColumn->addStretch();
    _pages->addWidget(waiting);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    _body = new QVBoxLayout(content);
    _body->setSpacing(6);
    scroll->setWidget(content);
    _pages->addWidget(scroll);

    _switch = build::button(build::Button::Outlined, QStringLiteral("Переключить папку на этот коммит"),
                            QStringLiteral("commit.switch"), QStringLiteral("restore"));
    connect(_switch, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("commit.switch"), [this] {
                // The callback is copied and the dialog closed first, so what runs next does not
                // depend on a member of a dialog that is about to be deleted.
                const std::function<void()> run = _onSwitch;
                close();
                if (run)
                    run();
            }));
    auto *closeButton = build::button(build::Button::Text, QStringLiteral("Закрыть"), QStringLiteral("change.close"));
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    for (QPushButton *b : {_switch, closeButton})
        b->setAutoDefault(false);
    column->addLayout(Row(8).stretch().add(_switch).add(closeButton).layout());
    refresh();
    // Loading comes last, since its result is written into the widgets made above.
    start();
}

// Takes 85 percent of the window's width and 80 percent of its height, within fixed bounds. A
// window of 1000 by 700 gives 850 by 560; one of 1920 by 1080 gives 1100 by 864, the width being
// cut from 1632.
QSize RepoChangeDialog::sizeFor(const QSize &window)
{
    return QSize(std::clamp(int(window.width() * 0.85), 480, 1100), std::clamp(int(window.height() * 0.8), 360, 900));
}

void RepoChangeDialog::start()
{
    // The dialog comes in as a parameter and not as a capture, because the coroutine may resume
    // after this lambda object is gone, and its frame holds copies of parameters only.
    auto loading = [](RepoChangeDialog *dialog) -> QCoro::Task<void> {
        const CoGuard guard(dialog);
        auto reading = RepoChanges::load(dialog->_fetch);
        const RepoChanges::Loaded loaded = co_await guard(reading);
        // A record means success; without one the error text is kept for refresh. The body is
        // filled before refresh turns to its page, so the page does not appear empty.
        if (loaded.record) {
            dialog->_data = loaded.record;
            dialog->fillBody();
        } else {
            dialog->_error = loaded.error;
        }
        dialog->refresh();
    };
    detach(loading(this), this, QStringLiteral("change details"));
}

void RepoChangeDialog::refresh()
{
    setWindowTitle(_data ? _title + RepoChanges::headline(*_data) : _title);
    _errorLabel->setText(_error);
    _errorLabel->setVisible(!_error.isEmpty());
    // The spinner depends on the error alone. After a successful load it needs no hiding, as the
    // other page is in front.
    _pages->widget(0)->findChild<BusySpinner *>()->setVisible(_error.isEmpty());
    _pages->setCurrentIndex(_data && _error.isEmpty() ? 1 : 0);
    // Switching needs a callback and a loaded record that is a commit, so the button stays hidden
    // during the load and for a push.
    _switch->setVisible(_onSwitch && _data && _data->commit);
}

// Appends to the body without clearing it, so it must run once per dialog. That holds because
// start is called from the constructor alone. It also needs _data to be set.
void RepoChangeDialog::fillBody()
{
    const NolvaTokens t = NolvaTokens::current();
    const ChangeDetails r = *_data;
    const bool isCommit = r.commit;
    // The file diffs run from base to this revision: the commit itself, or the new tip for a push.
    const QString head = isCommit ? r.sha : r.newSha;
    const QString &base = r.base;
    if (isCommit) {
        auto *info = selectable(build::label(RepoChanges::commitInfo(r), TextStyle::BodySmall, t.muted(), true));
        info->setObjectName(QStringLiteral("change.info"));
        _body->addWidget(info);
        const QString &body = r.body;
        if (!body.isEmpty()) {
            auto *text = selectable(build::label(body, TextStyle::BodyMedium, {}, true));
            text->setObjectName(QStringLiteral("change.body"));
            _body->addWidget(text);
        }
        auto *copy = build::button(build::Button::Text, QStringLiteral("Скопировать хэш"),
                                   QStringLiteral("commit.copy-sha"), QStringLiteral("content_copy"));
        // The handler keeps its own copy of the hash, since r is a local that is gone by the time
        // of a click.
        const QString sha = r.sha;
        connect(copy, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("commit.copy-sha"), [sha] { QApplication::clipboard()->setText(sha); }));
        _body->addWidget(copy, 0, Qt::AlignLeft);
    } else {
        auto *info = build::label(RepoChanges::pushInfo(r), TextStyle::BodySmall, t.muted(), true);
        info->setObjectName(QStringLiteral("change.info"));
        _body->addWidget(info);
        const QList<HistoryCommit> &items = r.items;
        auto *heading = build::label(QStringLiteral("Коммиты пуша (%1)").arg(items.size()),
                                     build::font(TextStyle::BodyMedium, 14, QFont::DemiBold));
        heading->setObjectName(QStringLiteral("change.push-commits"));
        _body->addWidget(heading);
        for (const HistoryCommit &item : items) {
            auto *subject = new ElidedLabel(item.subject);
            auto *line = build::label(
                QStringLiteral("%1 · %2 · %3").arg(item.shortSha, item.author, RepoHistoryState::repoWhen(item.at)),
                TextStyle::BodySmall, t.muted());
            auto *texts = new QVBoxLayout;
            texts->setSpacing(0);
            texts->addWidget(subject);
            texts->addWidget(line);
            auto *row = new QPushButton;
            row->setObjectName(QStringLiteral("push.commit"));
            row->setFlat(true);
            row->setLayout(Row(8, QMargins(6, 4, 6, 4))
                               .add(build::icon(QStringLiteral("commit"), 18, t.muted()))
                               .add(texts, 1)
                               .layout());
            row->setMinimumHeight(44);
            const QString sha = item.sha;
            const QString projectId = _projectId;
            // The commit opens in a further dialog with this one as its parent, so the push stays
            // open beneath it. The ids are captured by value, as the loop's item does not last
            // until the click.
            connect(row, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("push.commit"),
                                  [this, projectId, sha] { DialogSize::open(commit(this, projectId, sha)); }));
            _body->addWidget(row);
        }
    }
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    _body->addWidget(divider);
    auto *files = build::label(RepoChanges::filesLine(r), build::font(TextStyle::BodyMedium, 14, QFont::DemiBold));
    files->setObjectName(QStringLiteral("change.files"));
    _body->addWidget(files);
    // The rows share the same two revisions and the same fetch function but hold their own copies,
    // and differ in the file alone.
    for (const FileChange &change : r.changes)
        _body->addWidget(new FileDiffRow(base, head, change, _fetchDiff));
    // The stretch takes up spare height, so a short list stays at the top instead of spreading
    // out.
    _body->addStretch();
}

// Reads both the details and the file diffs from the service by project id. The title holds the
// short hash until the load succeeds, when refresh adds the headline to it.
RepoChangeDialog *RepoChangeDialog::commit(QWidget *over, const QString &projectId, const QString &sha,
                                           std::function<void()> onSwitch)
{
    auto *dialog = new RepoChangeDialog(QStringLiteral("Коммит ") + RepoHistoryState::shortSha(sha),
                                        RepoChanges::serviceCommit(projectId, sha), RepoChanges::serviceDiff(projectId),
                                        std::move(onSwitch), projectId, over);
    dialog->setObjectName(Telemetry::dialog(QStringLiteral("commit")));
    return dialog;
}

// Takes the details and the diffs from a local folder instead. The project id stays empty, as it
// is used just for opening the commits listed in a push. The object name is the same as for a
// service commit.
RepoChangeDialog *RepoChangeDialog::localCommit(QWidget *over, const QString &folder, const QString &sha,
                                                std::function<void()> onSwitch)
{
    auto *dialog = new RepoChangeDialog(QStringLiteral("Коммит ") + RepoHistoryState::shortSha(sha),
                                        RepoChanges::localCommit(folder, sha), RepoChanges::localDiff(folder),
                                        std::move(onSwitch), QString(), over);
    dialog->setObjectName(Telemetry::dialog(QStringLiteral("commit")));
    return dialog;
}

// Passes an empty callback, so no switch button appears, and a project id, which the commit rows
// need to open their own dialogs.
RepoChangeDialog *RepoChangeDialog::push(QWidget *over, const QString &projectId, const RepoPush &push)
{
    auto *dialog
        = new RepoChangeDialog(QStringLiteral("Пуш в ") + push.branch, RepoChanges::servicePush(projectId, push.id),
                               RepoChanges::serviceDiff(projectId), {}, projectId, over);
    dialog->setObjectName(Telemetry::dialog(QStringLiteral("push")));
    return dialog;
}
