/*
 * Shows either the commits of one branch or the pushes of the repository, and lets the user open
 * their details or move the project folder to a branch or commit. build() creates the widgets
 * once; afterwards each changed signal of RepoHistoryState runs refresh(), which reads the state
 * afresh into texts, visibility, chips and rows. Clicks call the state, whose folder switch asks
 * for consent through the confirmSwitch hook and switchDialog(). Chips and rows are kept between
 * refreshes where nothing they show has changed, so anything new that a row draws must also enter
 * the Shown snapshot.
 */
#include "ui/repository/repo_history.h"

#include "core/nolva_theme.h"
#include "core/typography.h"
#include "services/repository/repo_history_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/elided_label.h"
#include "ui/common/error_notice.h"
#include "ui/common/flow_layout.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/snack_bar.h"
#include "ui/repository/repo_change_dialog.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Empties a layout that holds its widgets directly, as _rows does. Widgets inside a nested layout
// would be neither hidden nor deleted here.
void clear(QLayout *layout)
{
    // Later: a row may be the sender of the click that led here.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // deleteLater() leaves the widget alive under its parent until the event loop runs.
            // Without hide() the old row would stay painted at its old place, among the new rows.
            w->hide();
            w->deleteLater();
        }
        // takeAt() hands the item over to the caller, and deleting a widget's item does not delete
        // the widget itself.
        delete item;
    }
}

} // namespace

// Defined here because the header only forward-declares KeyedRows, and unique_ptr needs the full
// type to delete it. As a member, _chipRows goes before the QWidget base deletes the child
// widgets, so the layout it was given still exists at that moment.
RepoHistory::~RepoHistory() = default;

// `project` is copied into _project, used for the object name and only then moved into the state,
// so the move has to stay last. _project remains for the dialogs, which need its id.
RepoHistory::RepoHistory(Project project, std::function<void()> onChanged, QWidget *parent)
    : QWidget(parent), _project(project)
{
    setObjectName(QStringLiteral("history-") + project.id);
    _state = new RepoHistoryState(std::move(project), this);
    RepoHistoryState::Hooks hooks;
    // The hook's argument order (label, target, commit) differs from that of switchDialog (label,
    // commit, target). The strings are taken by value, so they live in the coroutine frame while
    // the dialog is open.
    hooks.confirmSwitch = [this](QString label, QString target, bool commit) -> QCoro::Task<bool> {
        const CoGuard guard(this);
        auto waiting = awaitDialog(switchDialog(label, commit, target, this));
        const DialogEnd end = co_await guard(waiting);
        // A cancelled dialog and one destroyed during the wait both count as a refusal; the yes
        // comes only from the confirm button's accept().
        co_return !end.deleted && end.code == QDialog::Accepted;
    };
    hooks.snack = [this](QString text) { SnackBar::show(this, text); };
    hooks.changed = std::move(onChanged);
    _state->setHooks(std::move(hooks));
    build();
    connect(_state, &RepoHistoryState::changed, this, &RepoHistory::refresh);
    refresh();
}

// Creates the widgets once, with most texts left empty for refresh() to set. The error notice has
// to be added to _pages before the main page, since refresh() selects them by index: 0 for the
// error, 1 for the content.
void RepoHistory::build()
{
    const NolvaTokens t = NolvaTokens::current();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _pages = new QStackedWidget;
    outer->addWidget(_pages);
    _error = new ErrorNotice;
    _error->setObjectName(QStringLiteral("history.error"));
    _error->setOnRetry([this] { detach(_state->init(), _state, QStringLiteral("repository history")); });
    _pages->addWidget(_error);

    auto *main = new QWidget;
    auto *column = new QVBoxLayout(main);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    _pages->addWidget(main);

    _detachedText = build::label(QString(), TextStyle::BodyMedium, {}, true);
    _detachedText->setObjectName(QStringLiteral("history.detached"));
    _back = build::button(build::Button::Text, QString(), QStringLiteral("history.back-to-branch"));
    connect(_back, &QPushButton::clicked, this,
            Telemetry::on(
                QStringLiteral("history.back-to-branch"),
                [this] { detach(_state->switchFolder(_state->work()), _state, QStringLiteral("folder switch")); },
                QStringLiteral("Вернуть папку на рабочую ветку")));
    QColor amber = NolvaTokens::amber();
    // Only this copy becomes translucent, for the box's fill; the icon below asks for the colour
    // again and gets it at full strength.
    amber.setAlphaF(0.14f);
    _detached = Card(QStringLiteral("history.detached-box"))
                    .fill(amber)
                    .radius(8)
                    .inset(10)
                    .add(Row(8)
                             .add(build::icon(QStringLiteral("history"), 20, NolvaTokens::amber()))
                             .add(_detachedText, 1)
                             .layout())
                    .add(_back, 0, Qt::AlignLeft)
                    .frame();
    column->addWidget(_detached);

    _chips = new QWidget;
    // The layout is reached through _chips->layout() from here on, so it must be installed on
    // _chips before the margins and the KeyedRows are set up.
    new FlowLayout(_chips);
    _chips->layout()->setContentsMargins(0, 0, 0, 0);
    _chipRows = std::make_unique<KeyedRows>(_chips->layout());
    column->addWidget(_chips);
    // Made once and not placed in a layout here: fillChips() hands this same button to KeyedRows
    // as the last row, under a key it lists on every call. That way the button and its menu
    // outlast changes of the branch chips.
    _others = new QToolButton;
    _others->setObjectName(QStringLiteral("history.other-branches"));
    _others->setToolTip(QStringLiteral("Другие ветки"));
    _others->setPopupMode(QToolButton::InstantPopup);
    // setMenu() does not take ownership, so the menu gets the button as its parent.
    _others->setMenu(new QMenu(_others));

    _switchBranch = build::button(build::Button::Text, QString(), QStringLiteral("history.switch-branch"),
                                  QStringLiteral("call_split"));
    // ref() is read at the click, not now, so the button acts on the branch selected at that time.
    connect(_switchBranch, &QPushButton::clicked, this,
            Telemetry::on(
                QStringLiteral("history.switch-branch"),
                [this] { detach(_state->switchFolder(_state->ref()), _state, QStringLiteral("folder switch")); },
                QStringLiteral("Переключить папку на ветку")));
    column->addWidget(_switchBranch, 0, Qt::AlignLeft);
    _unpushed = build::label(QString(), TextStyle::BodySmall, NolvaTokens::amber(), true);
    _unpushed->setObjectName(QStringLiteral("history.unpushed"));
    column->addWidget(_unpushed);
    column->addSpacing(6);
    _spinner = new BusySpinner(24, t.primary());
    _spinner->setObjectName(QStringLiteral("history.loading"));
    column->addWidget(_spinner, 0, Qt::AlignHCenter);
    _empty = build::note(QString());
    _empty->setObjectName(QStringLiteral("history.empty"));
    column->addWidget(_empty);
    _list = new QWidget;
    _rows = new QVBoxLayout(_list);
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(6);
    column->addWidget(_list);
    _more = build::button(build::Button::Text, QStringLiteral("Показать ещё"), QStringLiteral("history.more"));
    connect(_more, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("history.more"), [this] {
                detach(_state->loadMore(), _state, QStringLiteral("repository history"));
            }));
    column->addWidget(_more, 0, Qt::AlignHCenter);
    column->addStretch();
}

void RepoHistory::refresh()
{
    RepoHistoryState *s = _state;
    // The error takes over the page only when neither list has anything to show. If loading more
    // fails with 20 commits already there, those 20 stay on screen.
    if (!s->error().isEmpty() && s->commits().isEmpty() && s->pushList().isEmpty()) {
        _error->setError(CaughtError(s->error()));
        _pages->setCurrentIndex(0);
        return;
    }
    _pages->setCurrentIndex(1);
    _detached->setVisible(s->detached());
    _detachedText->setText(s->detachedText());
    _back->setVisible(!s->work().isEmpty());
    _back->setText(QStringLiteral("Вернуть папку на ветку ") + build::literal(s->work()));
    _chips->setVisible(!s->pushes());
    fillChips();
    _switchBranch->setVisible(!s->pushes() && s->offersBranchSwitch());
    _switchBranch->setText(QStringLiteral("Переключить папку на ветку ") + build::literal(s->ref()));
    // The text is forced empty in the push view, so the one emptiness check below hides the label
    // there as well.
    const QString unpushed = s->pushes() ? QString() : s->unpushedText();
    _unpushed->setVisible(!unpushed.isEmpty());
    _unpushed->setText(unpushed);
    _spinner->setVisible(s->loading());
    _spinner->setRunning(s->loading());
    // The rows are hidden during a load but not removed. If the load brings the same data,
    // fillList() finds nothing to rebuild and they simply reappear.
    _list->setVisible(!s->loading());
    const bool none = s->pushes() ? s->pushList().isEmpty() : s->commits().isEmpty();
    // Waits for the end of loading, as an empty list before that does not yet mean an empty
    // branch.
    _empty->setVisible(!s->loading() && none);
    _empty->setText(s->pushes() ? QStringLiteral(
                        "Пушей пока нет: журнал ведётся с 28.10.2026 — с тех пор, как платформа стала их записывать.")
                                : QStringLiteral("В ветке нет коммитов"));
    _more->setVisible(!s->loading() && !s->pushes() && s->more());
    // Disabled while a further portion is on its way, so a second click cannot ask for it twice.
    _more->setEnabled(!s->loadingMore());
    fillList();
}

// Describes the chips as keyed rows and updates the menu of the other branches. It runs in the
// push view too, where the chips are hidden, so they are current when the commits come back.
void RepoHistory::fillChips()
{
    RepoHistoryState *s = _state;
    const QStringList main = s->mainChips();
    const QStringList others = s->otherBranches();
    const QString ref = s->ref();
    const QString folder = s->folderBranch();
    QList<KeyedRows::Row> rows;
    for (const QString &name : main) {
        // The prefix keeps branch names apart from the fixed key of the last row: a branch named
        // "others" gets the key "branch:others". The first lambda makes a chip, the second sets
        // what may change later.
        rows.append({QStringLiteral("branch:") + name,
                     [this, name] {
                         auto *chip
                             = build::button(build::Button::Outlined, QString(), QStringLiteral("history.branch"));
                         chip->setCheckable(true);
                         chip->setStyleSheet(chip->styleSheet()
                                             + build::selector(QStringLiteral("QPushButton"), chip->objectName())
                                             + QStringLiteral(":checked { background: %1; }")
                                                   .arg(NolvaTokens::css(NolvaTokens::current().primarySoft())));
                         // The chips share one object name, so this property is what tells them
                         // apart.
                         chip->setProperty("branch", name);
                         const auto pick = Telemetry::onArg<QString>(
                             QStringLiteral("history.branch"), [this](QString n) { _state->select(n); },
                             QStringLiteral("Ветка"));
                         connect(chip, &QPushButton::clicked, this, [pick, name] { pick(name); });
                         return chip;
                     },
                     [name, ref, folder](QWidget *w) {
                         auto *chip = static_cast<QPushButton *>(w);
                         // With ref "dev" and the folder on "local", the chip of "local" gets the
                         // suffix and stays unchecked, while "dev" is plain and checked.
                         chip->setText(build::literal(name == folder ? name + QStringLiteral(" · в папке") : name));
                         chip->setChecked(name == ref);
                     }});
    }
    // The others' button stays last, shown while there are others.
    rows.append({QStringLiteral("others"), [this]() -> QWidget * { return _others; },
                 [others](QWidget *w) { w->setVisible(!others.isEmpty()); }});
    _chipRows->setRows(rows);
    // The menu keeps its old entries behind the hidden button, and _shownOthers still describes
    // them, so the comparison below stays right when the branches return.
    if (others.isEmpty())
        return;
    _others->setText(build::literal(s->otherChipText()) + QStringLiteral(" ▾"));
    // Both lists are compared, since localOnly() decides which entries get the suffix. Rebuilding
    // on every refresh would pull the entries from under an open menu.
    const QList<QStringList> listed{others, s->localOnly()};
    if (listed == _shownOthers)
        return;
    _shownOthers = listed;
    QMenu *menu = _others->menu();
    menu->clear();
    for (const QString &name : others) {
        QString text = name;
        if (s->localOnly().contains(name))
            text += QStringLiteral(" · только в папке");
        QAction *action = menu->addAction(build::literal(text));
        action->setObjectName(QStringLiteral("history.branch.") + name);
        const auto pick = Telemetry::onArg<QString>(
            QStringLiteral("history.branch"), [this](QString n) { _state->select(n); }, QStringLiteral("Ветка"));
        connect(action, &QAction::triggered, this, [pick, name] { pick(name); });
    }
}

// Rebuilds the rows only if the snapshot differs from the one last drawn. The snapshot includes
// the head and the folder because commitRow() draws the switch button from them: when the head
// moves from commit A to B with the same commits, the rows must be rebuilt to disable B's button
// and enable A's.
void RepoHistory::fillList()
{
    RepoHistoryState *s = _state;
    Shown now{s->pushes(), s->head().sha, s->folder(), {}, {}};
    if (s->pushes())
        now.pushes = s->pushList();
    else
        now.commits = s->commits();
    // _shownRows is empty before the first call, so that call gets past this check even with
    // nothing to list.
    if (_shownRows && now == *_shownRows)
        return;
    _shownRows = now;
    clear(_rows);
    if (s->pushes()) {
        for (const RepoPush &p : s->pushList()) {
            QWidget *row = pushRow(p);
            _rows->addWidget(row);
            // Comes after addWidget(), which gives the row its parent; shown before that, the row
            // would open as a window of its own.
            row->show();
        }
    } else {
        for (const HistoryCommit &c : s->commits()) {
            QWidget *row = commitRow(c);
            _rows->addWidget(row);
            row->show();
        }
    }
}

namespace {

// A row's small grey line: one line ending in "…" where the row runs out,
// the whole text then in its tool tip.
QLabel *mutedLine(const QString &text, const NolvaTokens &t)
{
    auto *line = new ElidedLabel(text);
    // A label guesses the format by default, and text containing something like <b> would be taken
    // for markup.
    line->setTextFormat(Qt::PlainText);
    line->setFont(Typography::font(TextStyle::BodySmall));
    line->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(NolvaTokens::css(t.muted())));
    return line;
}

} // namespace

// The row is a push button with labels laid out inside it. They pass mouse clicks on to the
// button, while the switch button handles its own and does not open the details.
QWidget *RepoHistory::commitRow(const HistoryCommit &commit)
{
    const NolvaTokens t = NolvaTokens::current();
    const QString sha = commit.sha;
    auto *subject = build::label(commit.subject, TextStyle::BodyMedium, {}, true);
    subject->setObjectName(QStringLiteral("history.commit.subject"));
    // Leaves room for two lines: with a line spacing of 20 the limit is 42 pixels, and a longer
    // subject is cut off there.
    subject->setMaximumHeight(2 * subject->fontMetrics().lineSpacing() + 2);
    QLabel *line = mutedLine(RepoHistoryState::commitLine(commit), t);
    line->setObjectName(QStringLiteral("history.commit.line"));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(subject);
    texts->addWidget(line);
    auto *row = new QPushButton;
    row->setObjectName(QStringLiteral("history.commit"));
    row->setProperty("sha", sha);
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    Row layout(8, QMargins(8, 6, 8, 6));
    layout.add(build::icon(QStringLiteral("commit"), 18, t.muted())).add(texts, 1);
    if (!_state->folder().isEmpty()) {
        // Compared once, while the row is built. The commit the folder already stands on keeps its
        // button, highlighted but disabled.
        const bool here = sha == _state->head().sha;
        auto *restore = build::iconButton(QStringLiteral("restore"), 18, here ? t.primary() : t.muted(),
                                          QStringLiteral("Переключить папку на этот коммит"),
                                          QStringLiteral("history.switch-commit"));
        restore->setEnabled(!here);
        connect(restore, &QToolButton::clicked, this,
                Telemetry::on(QStringLiteral("history.switch-commit"), [this, sha] {
                    detach(_state->switchFolder(sha, true), _state, QStringLiteral("folder switch"));
                }));
        layout.add(restore);
    }
    row->setLayout(layout.layout());
    // A push button derives its size hint from its own text and icon, not from a layout placed
    // inside it, so the height has to be given.
    row->setMinimumHeight(52);
    connect(row, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("history.commit"), [this, sha] { openCommit(sha); }));
    return row;
}

// Opens the details from the folder for a local branch, otherwise by project id. Without a folder
// onSwitch stays empty, and the dialog has nothing to switch.
void RepoHistory::openCommit(const QString &sha)
{
    RepoHistoryState *s = _state;
    std::function<void()> onSwitch;
    if (!s->folder().isEmpty())
        onSwitch = [s, sha] { detach(s->switchFolder(sha, true), s, QStringLiteral("folder switch")); };
    RepoChangeDialog *dialog = s->local() ? RepoChangeDialog::localCommit(this, s->folder(), sha, onSwitch)
                                          : RepoChangeDialog::commit(this, _project.id, sha, onSwitch);
    DialogSize::open(dialog);
}

// A push that deleted its branch gets another icon and a disabled row with no click handler, so no
// details can be opened for it.
QWidget *RepoHistory::pushRow(const RepoPush &push)
{
    const NolvaTokens t = NolvaTokens::current();
    const bool deleted = push.deleted;
    auto *title = new ElidedLabel(RepoHistoryState::pushTitle(push));
    title->setObjectName(QStringLiteral("history.push.title"));
    QLabel *sub = mutedLine(RepoHistoryState::pushSubtitle(push), t);
    sub->setObjectName(QStringLiteral("history.push.subtitle"));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(title);
    texts->addWidget(sub);
    auto *row = new QPushButton;
    row->setObjectName(QStringLiteral("history.push"));
    row->setFlat(true);
    auto *icon = build::icon(deleted ? QStringLiteral("delete") : QStringLiteral("upload"), 18, t.muted());
    icon->setObjectName(deleted ? QStringLiteral("history.push.deleted") : QStringLiteral("history.push.upload"));
    row->setLayout(Row(8, QMargins(8, 6, 8, 6)).add(icon).add(texts, 1).layout());
    row->setMinimumHeight(48);
    row->setEnabled(!deleted);
    if (!deleted) {
        row->setCursor(Qt::PointingHandCursor);
        // The click comes after this call has returned, so the handler keeps its own copy of the
        // record.
        const RepoPush record = push;
        connect(row, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("history.push"), [this, record] {
                    DialogSize::open(RepoChangeDialog::push(this, _project.id, record));
                }));
    }
    return row;
}

// Builds the question without opening it. The dialog deletes itself on closing, so a caller must
// not use the pointer after that. `parent` may be null; otherwise its window becomes the owner.
// `target` appears only in the branch text.
QDialog *RepoHistory::switchDialog(const QString &label, bool commit, const QString &target, QWidget *parent)
{
    auto *dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(Telemetry::dialog(QStringLiteral("switch-folder")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString title = QStringLiteral("Переключить папку на %1?").arg(label);
    dialog->setWindowTitle(title);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(title, TextStyle::TitleMedium, {}, true));
    auto *text
        = build::label(commit ? QStringLiteral("Файлы в папке станут такими, как в этом коммите, — без ветки: новые "
                                               "коммиты сюда не делают. Вернуться — «Вернуть папку на ветку».")
                              : QStringLiteral("Файлы в папке станут такими, как в ветке %1.").arg(target),
                       TextStyle::BodyMedium, {}, true);
    text->setObjectName(QStringLiteral("switch-folder.text"));
    text->setFixedWidth(480);
    column->addWidget(text);
    auto *cancel = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("switch-folder.cancel"));
    auto *yes
        = build::button(build::Button::Filled, QStringLiteral("Переключить"), QStringLiteral("switch-folder.confirm"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
    // one of them. Switching the folder takes a deliberate press.
    for (QPushButton *b : {cancel, yes})
        b->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(yes, &QPushButton::clicked, dialog,
                     Telemetry::on(QStringLiteral("switch-folder.confirm"), [dialog] { dialog->accept(); }));
    column->addLayout(Row(8).stretch().add(cancel).add(yes).layout());
    return dialog;
}
