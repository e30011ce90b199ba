/*
 * Shows a project's repository as a column of cards, or its history, and passes the user's actions
 * to RepoPanelState. Buttons start the state's coroutines through act(); when the state needs an
 * answer, it calls a hook set in the constructor, which awaits a dialog and returns the result.
 * Each changed signal runs refresh(), which picks one of four pages and copies the state into the
 * widgets kept in Parts. Hooks, widgets and the signal connection must be in place before the
 * first startLoad(). The history is created when first needed and then fed from every refresh()
 * that reaches the content page.
 */
#include "ui/repository/repo_panel.h"

#include "core/nolva_theme.h"
#include "services/repository/merge_request_state.h"
#include "services/repository/repo_history_state.h"
#include "services/repository/repo_panel_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/elided_label.h"
#include "ui/common/error_notice.h"
#include "ui/common/flow_layout.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/material_icons.h"
#include "ui/common/snack_bar.h"
#include "ui/common/system_opener.h"
#include "ui/git_access/git_access_dialogs.h"
#include "ui/repository/merge_request_dialog.h"
#include "ui/repository/repo_history.h"
#include "ui/repository/repo_panel_dialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Makes an empty one-line label in a fixed-width font whose text can be selected with the mouse;
// refresh() fills it in. The object name need not be unique: the lines of changed files share one.
QLabel *monoLine(const QString &objectName)
{
    auto *label = new ElidedLabel;
    label->setObjectName(objectName);
    label->setFont(build::monoFont(12));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Puts the widgets, in the given order, into one holder, so that a card or a box layout can take
// the whole group as a single widget.
QWidget *flowOf(const QList<QWidget *> &widgets)
{
    auto *holder = new QWidget;
    auto *flow = new FlowLayout(holder);
    flow->setContentsMargins(0, 0, 0, 0);
    for (QWidget *w : widgets)
        flow->addWidget(w);
    return holder;
}

} // namespace

// The widgets that refresh() and the handlers reach after construction. The plain pointers own
// nothing, as the widgets belong to the Qt parent tree; only the two KeyedRows are owned here.
// After build() every pointer except `history` is set, which is why refresh() uses them without a
// check.
struct RepoPanel::Parts
{
    QStackedWidget *pages = nullptr;
    ErrorNotice *error = nullptr;
    QWidget *loading = nullptr;
    QLabel *empty = nullptr;
    QScrollArea *scroll = nullptr;

    QLabel *subtitle = nullptr;
    BusySpinner *busySpin = nullptr;
    QLabel *busyText = nullptr;
    QToolButton *openWeb = nullptr;
    QToolButton *refresh = nullptr;
    // The position in the list is the view number: refresh() compares it with view(), and a click
    // passes it to setView().
    QList<QPushButton *> views;

    QWidget *overview = nullptr;
    QVBoxLayout *historyHolder = nullptr;
    // Null until the commits or the pushes are opened for the first time, then kept for the life
    // of the panel.
    RepoHistory *history = nullptr;
    QPushButton *sync = nullptr;

    QFrame *connect = nullptr;
    QToolButton *connectToggle = nullptr;
    QWidget *connectBody = nullptr;
    QLabel *connectUrl = nullptr;
    QLabel *connectLogin = nullptr;
    QLabel *connectKey = nullptr;
    QToolButton *keyEye = nullptr;
    QLabel *legacy = nullptr;
    QPushButton *cloneCopy = nullptr;
    QPushButton *keyCopy = nullptr;
    QPushButton *keyRotate = nullptr;
    QLabel *connectNote = nullptr;

    QFrame *changes = nullptr;
    QLabel *changesSummary = nullptr;
    // A fixed set of RepoPanelState::shownLines labels, filled or hidden by refresh() instead of
    // being created anew.
    QList<QLabel *> changeLines;
    QLabel *changesMore = nullptr;
    QLabel *analyst = nullptr;
    QPushButton *commit = nullptr;
    QPushButton *push = nullptr;

    QFrame *branchCard = nullptr;
    QLabel *branchTitle = nullptr;
    QLabel *branchNote = nullptr;
    QPushButton *toWork = nullptr;
    QWidget *pullRow = nullptr;
    // One button for each of local, dev, prod and main; refresh() reads the branch back from the
    // object name.
    QList<QPushButton *> pulls;
    QPushButton *newBranch = nullptr;
    QLabel *repoBranches = nullptr;

    QFrame *move = nullptr;
    QLabel *moveTitle = nullptr;
    QPushButton *migrate = nullptr;

    QPushButton *openRequest = nullptr;
    QLabel *noRequests = nullptr;
    QVBoxLayout *openRows = nullptr;
    std::unique_ptr<KeyedRows> openList;
    QToolButton *finishedToggle = nullptr;
    QWidget *finishedBody = nullptr;
    QVBoxLayout *finishedRows = nullptr;
    std::unique_ptr<KeyedRows> finishedList;

    QFrame *lead = nullptr;
    QLabel *devRow = nullptr;
    QLabel *prodRow = nullptr;
    QPushButton *promote = nullptr;
    QPushButton *release = nullptr;
};

// The object name is taken from `project` before it is moved into the state. The hooks come next,
// then the widgets, then the connection, and startLoad() last, so that whatever the load reports
// finds all of them ready. The refresh() before it puts the first page on screen without waiting
// for a signal.
RepoPanel::RepoPanel(Project project, std::function<QCoro::Task<void>()> onSync, QWidget *parent)
    : QWidget(parent), _p(new Parts)
{
    setObjectName(QStringLiteral("repo-") + project.id);
    _state = new RepoPanelState(std::move(project), std::move(onSync), this);
    RepoPanelState::Hooks hooks;
    hooks.confirm = [this](QString title, QString text) { return confirm(std::move(title), std::move(text)); };
    hooks.pickRelease = [this](QList<RepoRelease> candidates) { return pickRelease(std::move(candidates)); };
    // The second argument is the object name of the dialog's line edit. askText() finds the field
    // by it, so the name here and the one in RepoPanelDialogs must be changed together; the same
    // goes for the next two hooks.
    hooks.askBranch = [this](QString prefix) {
        return askText(RepoPanelDialogs::branchDialog(prefix, this), QStringLiteral("branch-new.name"));
    };
    hooks.askMessage = [this](int files, QString suggestion) {
        return askText(RepoPanelDialogs::commitDialog(files, suggestion, this), QStringLiteral("commit-new.message"));
    };
    hooks.askRequestTitle = [this](QString heading) {
        return askText(RepoPanelDialogs::requestDialog(heading, this), QStringLiteral("merge-request-new.title"));
    };
    hooks.showRequest = [this](int number) { return showRequest(number); };
    hooks.switchOrigin = [this](GitForeignOrigin origin, QString folder) {
        return switchOrigin(std::move(origin), std::move(folder));
    };
    hooks.snack = [this](QString text) { SnackBar::show(this, text); };
    hooks.copy = [](QString text) { QApplication::clipboard()->setText(text); };
    _state->setHooks(std::move(hooks));
    build();
    connect(_state, &RepoPanelState::changed, this, &RepoPanel::refresh);
    refresh();
    _state->startLoad();
}

// Runs before the QWidget base deletes the children, so the two KeyedRows inside go while their
// layouts still exist. The widgets that Parts points to are left to their parents.
RepoPanel::~RepoPanel()
{
    delete _p;
}

// The common way for buttons to start a coroutine of the state: it supplies the same context
// object each time, and the caller adds a short name of the action. The task is moved because a
// QCoro task cannot be copied.
void RepoPanel::act(QCoro::Task<void> task, const QString &what)
{
    detach(std::move(task), _state, what);
}

// The order of these calls fixes the page numbers used by refresh(): 0 error, 1 loading, 2 no
// repository, 3 content. A new page belongs at the end, or the numbers there must change too.
void RepoPanel::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _p->pages = new QStackedWidget;
    outer->addWidget(_p->pages);
    _p->pages->addWidget(buildErrorPage());
    _p->pages->addWidget(buildLoadingPage());
    _p->pages->addWidget(buildEmptyPage());
    _p->pages->addWidget(buildContentPage());
}

QWidget *RepoPanel::buildErrorPage()
{
    _p->error = new ErrorNotice;
    _p->error->setObjectName(QStringLiteral("repo.error"));
    // Repeats the whole load, the same call as the refresh button and F5 make.
    _p->error->setOnRetry([this] { _state->startLoad(); });
    auto *errorPage = new QWidget;
    auto *errorColumn = new QVBoxLayout(errorPage);
    errorColumn->addWidget(_p->error);
    errorColumn->addStretch();
    return errorPage;
}

QWidget *RepoPanel::buildLoadingPage()
{
    const NolvaTokens t = NolvaTokens::current();
    _p->loading = new QWidget;
    auto *loadingColumn = new QVBoxLayout(_p->loading);
    auto *spinner = new BusySpinner(28, t.primary());
    spinner->setObjectName(QStringLiteral("repo.loading"));
    // Started once and left running, since refresh() does not touch this spinner; it turns
    // whenever its page is the current one.
    spinner->setRunning(true);
    loadingColumn->addStretch();
    loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
    loadingColumn->addStretch();
    return _p->loading;
}

// The page for a record that has arrived but says the repository does not exist, unlike the
// loading page, which stands for having no record yet.
QWidget *RepoPanel::buildEmptyPage()
{
    const NolvaTokens t = NolvaTokens::current();
    _p->empty = build::label(QStringLiteral("Репозитория ещё нет. Он появится при входе проекта в разработку, а если "
                                            "код уже написан и ворота этапов выключены — кнопкой «Создать репозиторий» "
                                            "в ИИ-мастере."),
                             TextStyle::BodyMedium, t.muted(), true);
    _p->empty->setObjectName(QStringLiteral("repo.none"));
    _p->empty->setAlignment(Qt::AlignCenter);
    auto *emptyPage = new QWidget;
    auto *emptyColumn = new QVBoxLayout(emptyPage);
    emptyColumn->addStretch();
    emptyColumn->addWidget(_p->empty);
    emptyColumn->addStretch();
    return emptyPage;
}

// The overview with its cards and the room for the history, in a scroll area.
QWidget *RepoPanel::buildContentPage()
{
    _p->scroll = new QScrollArea;
    // Makes the content follow the width of the viewport. Without it the cards would keep the size
    // of their own hint and would not stretch with the panel.
    _p->scroll->setWidgetResizable(true);
    _p->scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    // The content already has its layout at this point, as QScrollArea requires: a layout added
    // after setWidget() would not make the widget visible by itself.
    _p->scroll->setWidget(content);

    column->addLayout(buildHeader());
    column->addLayout(buildViewSwitch());

    // The cards share one parent widget, so a single setVisible() swaps the whole overview for the
    // history. historyHolder stays an empty layout until refresh() creates the history.
    _p->overview = new QWidget;
    auto *cards = new QVBoxLayout(_p->overview);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(10);
    column->addWidget(_p->overview);
    _p->historyHolder = new QVBoxLayout;
    _p->historyHolder->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_p->historyHolder);
    column->addStretch();

    // From here the order is simply the order on screen. Cards that do not apply, such as the move
    // or the lead's, are created all the same and hidden by refresh().
    cards->addWidget(buildSyncCard());
    cards->addWidget(buildConnectCard());
    cards->addWidget(buildMoveCard());
    cards->addWidget(buildChangesCard());
    cards->addWidget(buildBranchCard());
    cards->addWidget(buildLeadCard());
    cards->addWidget(buildRequestsCard());
    return _p->scroll;
}

// Title, busy state, the external host and reload.
QLayout *RepoPanel::buildHeader()
{
    // The widgets made here have no parent yet; they get one when buildContentPage() adds the
    // returned layout to its column.
    const NolvaTokens t = NolvaTokens::current();
    _p->subtitle = new ElidedLabel;
    _p->subtitle->setObjectName(QStringLiteral("repo.subtitle"));
    _p->subtitle->setFont(Typography::font(TextStyle::BodySmall));
    _p->busySpin = new BusySpinner(14, t.primary());
    _p->busyText = build::label(QString(), TextStyle::BodySmall, t.muted());
    _p->busyText->setObjectName(QStringLiteral("repo.busy"));
    _p->openWeb
        = build::iconButton(QStringLiteral("open_in_new"), 18, t.muted(),
                            QStringLiteral("Открыть внешний репозиторий в браузере"), QStringLiteral("repo.open-web"));
    connect(_p->openWeb, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("repo.open-web"), [this] {
                // The address is read at the click. refresh() hides the button when there is none,
                // and the check below keeps an empty address from being opened.
                const QString url = _state->webUrl();
                if (!url.isEmpty())
                    SystemOpener::openPage(QUrl(url));
            }));
    _p->refresh = build::iconButton(QStringLiteral("refresh"), 18, t.muted(), QStringLiteral("Обновить"),
                                    QStringLiteral("repo.refresh"));
    connect(_p->refresh, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("repo.refresh"), [this] { _state->startLoad(); }));
    // The desktop form of pulling the list: F5 reloads wherever the focus is in the panel.
    auto *reload = new QShortcut(QKeySequence::Refresh, this);
    reload->setObjectName(QStringLiteral("repo.refresh-key"));
    // The default context would react to the key anywhere in the window; this one needs the focus
    // on the panel or one of its children.
    reload->setContext(Qt::WidgetWithChildrenShortcut);
    connect(reload, &QShortcut::activated, this, [this] { _state->startLoad(); });
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(build::label(QStringLiteral("Репозиторий"), TextStyle::TitleMedium));
    titles->addWidget(_p->subtitle);
    return Row(8)
        .add(build::icon(QStringLiteral("account_tree"), 22, t.primary()))
        .add(titles, 1)
        .add(_p->busySpin)
        .add(_p->busyText)
        .add(_p->openWeb)
        .add(_p->refresh)
        .layout();
}

// Overview, commits, pushes.
QLayout *RepoPanel::buildViewSwitch()
{
    const NolvaTokens t = NolvaTokens::current();
    // A layout does not own a button group, so the panel is its parent.
    auto *group = new QButtonGroup(this);
    // Qt ignores setChecked(false) on the checked button of an exclusive group. When refresh()
    // goes from view 0 to view 2, unchecking button 0 therefore does nothing, and it is checking
    // button 2 that releases it. A click on the active button cannot leave the switch without a
    // choice either.
    group->setExclusive(true);
    auto *switchRow = new QHBoxLayout;
    switchRow->setSpacing(0);
    // The order must match the view numbers of RepoPanelState, because the index is passed on as
    // the view.
    const QStringList names{QStringLiteral("Обзор"), QStringLiteral("Коммиты"), QStringLiteral("Пуши")};
    const auto choose = Telemetry::onValue<int>(QStringLiteral("repo.view"), [this](int v) { _state->setView(v); });
    for (int i = 0; i < names.size(); ++i) {
        auto *b = build::button(build::Button::Outlined, names[i], QStringLiteral("repo.view.%1").arg(i));
        b->setCheckable(true);
        b->setStyleSheet(b->styleSheet() + build::selector(QStringLiteral("QPushButton"), b->objectName())
                         + QStringLiteral(":checked { background: %1; }").arg(NolvaTokens::css(t.primarySoft())));
        group->addButton(b, i);
        switchRow->addWidget(b);
        _p->views << b;
        // Listens to clicked, which setChecked() does not emit, so the update in refresh() cannot
        // call setView() back.
        connect(b, &QPushButton::clicked, this, [choose, i] { choose(i); });
    }
    switchRow->addStretch();
    return switchRow;
}

// The synchronisation hint.
QWidget *RepoPanel::buildSyncCard()
{
    // The card itself is not kept in Parts, as its visibility does not change apart from the
    // overview's. refresh() only enables or disables the button.
    const NolvaTokens t = NolvaTokens::current();
    _p->sync = build::button(build::Button::Outlined, QStringLiteral("Синхронизация"), QStringLiteral("repo.sync"),
                             QStringLiteral("sync"));
    connect(_p->sync, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("repo.sync"), [this] {
                act(_state->syncNow(), QStringLiteral("repository sync"));
            }));
    return Card(QStringLiteral("repo.sync-tip"))
        .fill(t.primarySoft())
        .radius(10)
        .inset(12)
        .add(Row(10)
                 .add(build::icon(QStringLiteral("sync"), 20, t.primary()), 0, Qt::AlignTop)
                 .add(build::label(QStringLiteral("Лучший способ сохранить все документы и проект — "
                                                  "кнопка «Синхронизация»: она отправляет ваши файлы в "
                                                  "репозиторий и подтягивает оттуда файлы проекта и "
                                                  "свежие документы."),
                                   TextStyle::BodyMedium, {}, true),
                      1)
                 .layout())
        .add(_p->sync, 0, Qt::AlignLeft)
        .frame();
}

// The connection data for a clone.
QWidget *RepoPanel::buildConnectCard()
{
    // Shows the address, login and key for a clone under a heading that folds. Whether it is open
    // is known only to the toggle button, not to the state, so a refresh leaves it as the user put
    // it.
    const NolvaTokens t = NolvaTokens::current();
    _p->connectToggle = new QToolButton;
    _p->connectToggle->setObjectName(QStringLiteral("repo-connect.toggle"));
    _p->connectToggle->setCheckable(true);
    _p->connectToggle->setAutoRaise(true);
    _p->connectToggle->setArrowType(Qt::RightArrow);
    _p->connectBody = new QWidget;
    // The toggled signal comes only with a change, so the closed look, hidden body and right
    // arrow, is set by hand to match the unchecked button.
    _p->connectBody->setVisible(false);
    connect(_p->connectToggle, &QToolButton::toggled, this, [this](bool open) {
        _p->connectBody->setVisible(open);
        _p->connectToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    auto *headTitles = new QVBoxLayout;
    headTitles->setSpacing(0);
    headTitles->addWidget(build::label(QStringLiteral("Подключиться через git"), TextStyle::TitleSmall));
    headTitles->addWidget(
        build::note(QStringLiteral("Склонировать проект на другой компьютер или работать в своём редакторе")));
    // Builds one line of name, value and an optional button; `trailing` may be null. The fixed 64
    // pixels for the name make the values of the three lines start at the same place. The lambda
    // holds `t` by reference and so must not outlive this method.
    auto line = [&t](const QString &label, QLabel *value, QWidget *trailing) {
        auto *name = build::label(label, TextStyle::BodySmall, t.muted());
        name->setFixedWidth(64);
        Row row(8);
        row.add(name).add(value, 1);
        if (trailing)
            row.add(trailing);
        return row.layout();
    };
    _p->connectUrl = monoLine(QStringLiteral("repo-connect.url"));
    _p->connectLogin = monoLine(QStringLiteral("repo-connect.login"));
    _p->connectKey = monoLine(QStringLiteral("repo-connect.key"));
    // The initial icon and tool tip match a hidden key. After a click refresh() sets both again
    // from showKey(), and the text of the line from connectKeyText().
    _p->keyEye = build::iconButton(QStringLiteral("visibility"), 16, t.muted(), QStringLiteral("Показать ключ"),
                                   QStringLiteral("repo.key.show"));
    connect(_p->keyEye, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("repo.key.show"), [this] { _state->toggleKey(); }));
    _p->legacy = build::label(QStringLiteral("Ключ выпускали раньше, и платформа его не сохранила — показать его "
                                             "нельзя. Выпустите новый: прежний перестанет работать."),
                              TextStyle::BodySmall, NolvaTokens::amber(), true);
    _p->legacy->setObjectName(QStringLiteral("repo-connect.legacy"));
    _p->cloneCopy = build::button(build::Button::Filled, QStringLiteral("Скопировать команду клонирования"),
                                  QStringLiteral("repo.clone.copy"), QStringLiteral("content_copy"));
    connect(
        _p->cloneCopy, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("repo.clone.copy"), [this] {
            // The record may be absent. An empty one then takes its place, where dereferencing the
            // optional would be undefined behaviour. The text comes from the record at the time of
            // the click, not from a label.
            const RepoConnect record = _state->connect().value_or(RepoConnect());
            act(_state->copy(record.cloneCommand,
                             QStringLiteral("Команда скопирована — выполните её в терминале, в папке для проектов")),
                QStringLiteral("repository copy"));
        }));
    _p->keyCopy = build::button(build::Button::Outlined, QStringLiteral("Скопировать ключ"),
                                QStringLiteral("repo.key.copy"), QStringLiteral("key"));
    connect(_p->keyCopy, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("repo.key.copy"), [this] {
                // Takes the key from the record rather than from the line on screen, so copying
                // does not depend on whether the key is currently shown.
                const RepoConnect record = _state->connect().value_or(RepoConnect());
                act(_state->copy(record.key, QStringLiteral("Ключ скопирован")), QStringLiteral("repository copy"));
            }));
    _p->keyRotate = build::button(build::Button::Text, QStringLiteral("Выпустить новый ключ"),
                                  QStringLiteral("repo.key.rotate"), QStringLiteral("autorenew"));
    connect(_p->keyRotate, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("repo.key.rotate"), [this] {
                act(_state->rotateKey(), QStringLiteral("repository key"));
            }));
    _p->connectNote = build::note(QString());
    _p->connectNote->setObjectName(QStringLiteral("repo-connect.note"));
    auto *body = new QVBoxLayout(_p->connectBody);
    // The margin above the body belongs to the body, so it disappears with it when the card is
    // folded.
    body->setContentsMargins(0, 6, 0, 0);
    body->addLayout(line(QStringLiteral("Адрес"), _p->connectUrl, nullptr));
    body->addLayout(line(QStringLiteral("Логин"), _p->connectLogin, nullptr));
    body->addLayout(line(QStringLiteral("Ключ"), _p->connectKey, _p->keyEye));
    body->addWidget(_p->legacy);
    body->addWidget(flowOf({_p->cloneCopy, _p->keyCopy, _p->keyRotate}));
    body->addWidget(_p->connectNote);
    _p->connect = Card(QStringLiteral("repo-connect"))
                      .border(t.border())
                      .radius(10)
                      .inset(12)
                      .add(Row(8)
                               .add(build::icon(QStringLiteral("vpn_key"), 20, t.primary()))
                               .add(headTitles, 1)
                               .add(_p->connectToggle)
                               .layout())
                      .add(_p->connectBody)
                      .frame();
    return _p->connect;
}

// The move to the built-in Gitea host.
QWidget *RepoPanel::buildMoveCard()
{
    // Both the title and the visibility of the card come from the state, through moveTitle() and
    // offersMove(). The card is always built, so refresh() can show it later without changing the
    // layout.
    const NolvaTokens t = NolvaTokens::current();
    _p->moveTitle = build::label(QString(), TextStyle::TitleSmall, {}, true);
    _p->moveTitle->setObjectName(QStringLiteral("repo.move.title"));
    _p->migrate = build::button(build::Button::Filled, QStringLiteral("Перенести в Gitea"),
                                QStringLiteral("repo.migrate-gitea"));
    connect(_p->migrate, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("repo.migrate-gitea"), [this] {
                act(_state->migrate(), QStringLiteral("repository move"));
            }));
    auto *moveTitles = new QVBoxLayout;
    moveTitles->setSpacing(2);
    moveTitles->addWidget(_p->moveTitle);
    moveTitles->addWidget(
        build::note(QStringLiteral("В Gitea у проекта будут ветки local → dev → prod, запросы на слияние и выпуски")));
    _p->move = Card(QStringLiteral("repo.move"))
                   .border(t.border())
                   .radius(10)
                   .inset(12)
                   .spacing(8)
                   .add(Row(10)
                            .add(build::icon(QStringLiteral("drive_file_move"), 22, t.primary()), 0, Qt::AlignTop)
                            .add(moveTitles, 1)
                            .layout())
                   .add(_p->migrate, 0, Qt::AlignLeft)
                   .frame();
    return _p->move;
}

// The local changes of the project folder.
QWidget *RepoPanel::buildChangesCard()
{
    // The labels for the changed files are made in advance, and refresh() fills as many as there
    // are changes. A large change therefore does not create widgets without limit; what does not
    // fit is counted in changesMore.
    const NolvaTokens t = NolvaTokens::current();
    _p->changesSummary = build::note(QString());
    _p->changesSummary->setObjectName(QStringLiteral("repo.changes.summary"));
    // A named card instead of one chained expression, because the lines are added in a loop.
    // frame() is called after the last part is in.
    Card changes(QStringLiteral("repo.changes"));
    changes.border(t.border()).radius(10).inset(12).spacing(4);
    changes.add(build::label(QStringLiteral("Изменения в папке"), TextStyle::TitleSmall)).add(_p->changesSummary);
    for (int i = 0; i < RepoPanelState::shownLines; ++i) {
        QLabel *l = monoLine(QStringLiteral("repo.changes.line"));
        _p->changeLines << l;
        changes.add(l);
    }
    _p->changesMore = build::note(QString());
    _p->changesMore->setObjectName(QStringLiteral("repo.changes.more"));
    // The text is fixed; refresh() shows it when the state reports read-only access.
    _p->analyst = build::label(QStringLiteral("У вас в проекте роль аналитика: репозиторий только для чтения, "
                                              "отправить код не выйдет. Писать код дают роль разработчика или "
                                              "ведущего, назначенный компонент или права администратора проекта."),
                               TextStyle::BodySmall, NolvaTokens::amber(), true);
    _p->analyst->setObjectName(QStringLiteral("repo.changes.analyst"));
    _p->commit = build::button(build::Button::Outlined, QStringLiteral("Создать коммит"), QStringLiteral("repo.commit"),
                               QStringLiteral("check_circle"));
    connect(_p->commit, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("repo.commit"), [this] {
                act(_state->commit(), QStringLiteral("repository commit"));
            }));
    // Created without a text, since the label depends on the state and is set from pushLabel().
    _p->push = build::button(build::Button::Filled, QString(), QStringLiteral("repo.push"), QStringLiteral("upload"));
    connect(_p->push, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("repo.push"), [this] {
                act(_state->send(), QStringLiteral("repository push"));
            }));
    changes.add(_p->changesMore).add(_p->analyst).add(flowOf({_p->commit, _p->push}));
    _p->changes = changes.frame();
    return _p->changes;
}

// The work branch and the branches to pull.
QWidget *RepoPanel::buildBranchCard()
{
    // Builds the branch titles and one wrapping row of buttons: the move to the work branch first,
    // then the pulls, then the new branch. Which of them appear is decided in refresh().
    const NolvaTokens t = NolvaTokens::current();
    _p->branchTitle = build::label(QString(), TextStyle::TitleSmall, {}, true);
    _p->branchTitle->setObjectName(QStringLiteral("repo.branch.title"));
    _p->branchNote = build::note(QString());
    _p->branchNote->setObjectName(QStringLiteral("repo.branch.note"));
    _p->toWork = build::button(build::Button::Filled, QString(), QStringLiteral("repo.branch.to-work"));
    // workBranch() is asked at the click, so the handler stays right when the work branch changes
    // after the panel was built.
    connect(_p->toWork, &QPushButton::clicked, this,
            Telemetry::on(
                QStringLiteral("repo.branch.to-work"),
                [this] { act(_state->switchTo(_state->workBranch()), QStringLiteral("repository switch")); },
                QStringLiteral("Перейти в рабочую ветку")));
    _p->newBranch = build::button(build::Button::Outlined, QStringLiteral("Новая ветка"),
                                  QStringLiteral("repo.branch.new"), QStringLiteral("add"));
    connect(_p->newBranch, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("repo.branch.new"), [this] {
                act(_state->newBranch(), QStringLiteral("repository new branch"));
            }));
    _p->pullRow = new QWidget;
    auto *pullFlow = new FlowLayout(_p->pullRow);
    pullFlow->setContentsMargins(0, 0, 0, 0);
    pullFlow->addWidget(_p->toWork);
    for (const QString &name :
         {QStringLiteral("local"), QStringLiteral("dev"), QStringLiteral("prod"), QStringLiteral("main")}) {
        // The end of the object name carries data: refresh() cuts "dev" out of
        // "repo.branch.pull.dev" to learn which branch the button pulls. A name with a dot in it
        // would not survive that cut.
        auto *b = build::button(build::Button::Outlined, QStringLiteral("Забрать ") + name,
                                QStringLiteral("repo.branch.pull.") + name);
        // The name is captured by value, as the list behind the loop variable is gone once the
        // loop ends.
        connect(b, &QPushButton::clicked, this,
                Telemetry::on(
                    QStringLiteral("repo.branch.pull"),
                    [this, name] { act(_state->pull(name), QStringLiteral("repository pull")); },
                    QStringLiteral("Забрать ветку")));
        _p->pulls << b;
        pullFlow->addWidget(b);
    }
    pullFlow->addWidget(_p->newBranch);
    _p->repoBranches = build::note(QString());
    _p->repoBranches->setObjectName(QStringLiteral("repo.branch.list"));
    _p->branchCard = Card(QStringLiteral("repo.branch"))
                         .border(t.border())
                         .radius(10)
                         .inset(12)
                         .spacing(6)
                         .add(_p->branchTitle)
                         .add(_p->branchNote)
                         .add(_p->pullRow)
                         .add(_p->repoBranches)
                         .frame();
    return _p->branchCard;
}

// The lead's promotion to dev and release to prod.
QWidget *RepoPanel::buildLeadCard()
{
    // Builds a row for dev and one for prod, each a status text with its action. The card is meant
    // for whoever may move the branches, so refresh() shows it only when the flow says so.
    const NolvaTokens t = NolvaTokens::current();
    _p->devRow = build::label(QString(), TextStyle::BodyMedium, {}, true);
    _p->devRow->setObjectName(QStringLiteral("repo.lead.dev"));
    _p->prodRow = build::label(QString(), TextStyle::BodyMedium, {}, true);
    _p->prodRow->setObjectName(QStringLiteral("repo.lead.prod"));
    _p->promote = build::button(build::Button::Filled, QStringLiteral("Выложить в dev"),
                                QStringLiteral("repo.promote-dev"), QStringLiteral("local_shipping"));
    connect(_p->promote, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("repo.promote-dev"), [this] {
                act(_state->promote(), QStringLiteral("repository promotion"));
            }));
    _p->release = build::button(build::Button::Outlined, QStringLiteral("Выпустить релиз"),
                                QStringLiteral("repo.release"), QStringLiteral("rocket_launch"));
    connect(_p->release, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("repo.release"), [this] {
                act(_state->ship(), QStringLiteral("repository release"));
            }));
    auto *leadTitle = build::label(QStringLiteral("Ведущему"), build::font(TextStyle::BodyMedium, 14, QFont::DemiBold));
    _p->lead = Card(QStringLiteral("repo.lead"))
                   .fill(t.subtle())
                   .radius(10)
                   .inset(12)
                   .spacing(8)
                   .add(leadTitle)
                   .add(Row(8).add(_p->devRow, 1).add(_p->promote).layout())
                   .add(Row(8).add(_p->prodRow, 1).add(_p->release).layout())
                   .frame();
    return _p->lead;
}

// The open and the finished merge requests.
QWidget *RepoPanel::buildRequestsCard()
{
    // Builds two lists of requests, the open ones in sight and the finished ones behind a toggle.
    // Both stay empty here; fillRequests() supplies the rows through the KeyedRows bound to each
    // layout.
    _p->openRequest = build::button(build::Button::Filled, QStringLiteral("Открыть запрос на слияние"),
                                    QStringLiteral("repo.merge-request.new"), QStringLiteral("merge"));
    connect(_p->openRequest, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("repo.merge-request.new"),
                          [this] { act(_state->openRequest(), QStringLiteral("merge request opening")); }));
    _p->noRequests = build::note(QString());
    _p->noRequests->setObjectName(QStringLiteral("repo.merge-requests.none"));
    auto *openHolder = new QWidget;
    _p->openRows = new QVBoxLayout(openHolder);
    _p->openRows->setContentsMargins(0, 0, 0, 0);
    _p->openRows->setSpacing(6);
    _p->openList = std::make_unique<KeyedRows>(_p->openRows);
    _p->finishedToggle = new QToolButton;
    _p->finishedToggle->setObjectName(QStringLiteral("repo.merge-requests.finished"));
    _p->finishedToggle->setCheckable(true);
    _p->finishedToggle->setAutoRaise(true);
    _p->finishedToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _p->finishedToggle->setArrowType(Qt::RightArrow);
    _p->finishedBody = new QWidget;
    // Folded to begin with, in step with the unchecked toggle. As with the connection card, only
    // the toggle changes this, so the list stays open across refreshes.
    _p->finishedBody->setVisible(false);
    _p->finishedRows = new QVBoxLayout(_p->finishedBody);
    _p->finishedRows->setContentsMargins(0, 0, 0, 0);
    _p->finishedRows->setSpacing(6);
    _p->finishedList = std::make_unique<KeyedRows>(_p->finishedRows);
    connect(_p->finishedToggle, &QToolButton::toggled, this, [this](bool open) {
        _p->finishedBody->setVisible(open);
        _p->finishedToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    return Card(QStringLiteral("repo.merge-requests"))
        .spacing(6)
        .add(Row(8)
                 .add(build::label(QStringLiteral("Запросы на слияние"), TextStyle::TitleSmall), 1)
                 .add(_p->openRequest)
                 .layout())
        .add(_p->noRequests)
        .add(openHolder)
        .add(_p->finishedToggle, 0, Qt::AlignLeft)
        .add(_p->finishedBody)
        .frame();
}

// Builds a row once, with no way to update its texts afterwards. Anything it shows of a request
// must therefore be part of the stamp in fillRequests(), or the row would go on showing the old
// value.
QWidget *RepoPanel::requestRow(const RepoMergeRequest &request)
{
    const NolvaTokens t = NolvaTokens::current();
    const QString &status = request.status;
    auto *title = new ElidedLabel(MergeRequestState::rowTitle(request));
    title->setObjectName(QStringLiteral("repo.merge-request.title"));
    title->setFont(Typography::font(TextStyle::BodyMedium));
    auto *sub = build::label(MergeRequestState::rowSubtitle(request), TextStyle::BodySmall, t.muted());
    sub->setObjectName(QStringLiteral("repo.merge-request.subtitle"));
    auto *badge
        = build::label(MergeRequestState::statusLabel(status), build::font(TextStyle::BodySmall, 12, QFont::DemiBold),
                       MergeRequestState::statusColor(status));
    badge->setObjectName(QStringLiteral("repo.merge-request.status"));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(title);
    texts->addWidget(sub);
    auto *row = new QPushButton;
    row->setObjectName(QStringLiteral("repo.merge-request.open"));
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    // A number the service sent as text ("7") counts too.
    row->setProperty("number", request.number.toInt());
    auto *layout = Row(8, QMargins(10, 6, 10, 6)).add(texts, 1).add(badge).layout();
    row->setLayout(layout);
    // The button does not take its height from the layout inside it, so the two lines of text need
    // this minimum.
    row->setMinimumHeight(48);
    // Tying the rule to the row's object name keeps the border off the labels inside; a bare
    // declaration would be passed down to them.
    row->setStyleSheet(build::selector(QStringLiteral("QPushButton"), row->objectName())
                       + QStringLiteral(" { border: 1px solid %1; border-radius: 8px; text-align: left; }")
                             .arg(NolvaTokens::css(t.border())));
    // Captured as a plain number, so the handler does not depend on the request object. Text that
    // is not a number gives 0.
    const int number = row->property("number").toInt();
    connect(row, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("repo.merge-request.open"), [this, number] {
                act(_state->showRequest(number), QStringLiteral("merge request"));
            }));
    return row;
}

void RepoPanel::fillRequests()
{
    // Rows kept by request number, built again only when the request changed.
    const auto rowsOf = [this](const QList<RepoMergeRequest> &requests) {
        QList<KeyedRows::Row> rows;
        for (const RepoMergeRequest &r : requests) {
            KeyedRows::Row row;
            // The key says which request a row belongs to, while the stamp below says what it
            // looks like. The separator keeps neighbouring texts from running together: "ab" with
            // "c" and "a" with "bc" give different stamps.
            row.key = r.number;
            // What the row shows.
            row.stamp = QStringList{MergeRequestState::rowTitle(r), MergeRequestState::rowSubtitle(r), r.status}
                            .join(QLatin1Char('\x1f'))
                            .toUtf8();
            // The request is captured by value, since the builder may run after the loop variable
            // is gone.
            row.build = [this, r] { return requestRow(r); };
            rows << row;
        }
        return rows;
    };
    // The two lists are filled independently. A request that passes from the open list to the
    // finished one leaves the first and gets a new row in the second.
    _p->openList->setRows(rowsOf(_state->openRequests()));
    _p->finishedList->setRows(rowsOf(_state->finishedRequests()));
}

// Finishes when the dialog is closed, so the action that opened it lasts as long as the dialog.
// The dialog deletes itself on closing and must not be used after the wait.
QCoro::Task<void> RepoPanel::showRequest(int number)
{
    const CoGuard guard(this);
    auto *dialog = new MergeRequestDialog(_state->project(), number, _state->canLead(), this, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto waiting = awaitDialog(dialog);
    co_await guard(waiting);
}

// Both arguments are taken by value and so live in the coroutine frame for as long as the question
// is open. The answer is passed on as it comes.
QCoro::Task<bool> RepoPanel::switchOrigin(GitForeignOrigin origin, QString folder)
{
    const CoGuard guard(this);
    auto asking = GitAccessDialogs::confirmSwitchOrigin(this, origin, folder);
    const bool switched = co_await guard(asking);
    co_return switched;
}

// Brings the widgets in line with the state and may be called at any time after build(). The order
// of the page checks matters: a failed first load has no record either, so without the error check
// in front it would look like a load that never ends. A page that is not chosen keeps its old
// contents, to be updated when its turn comes.
void RepoPanel::refresh()
{
    RepoPanelState *s = _state;
    const std::optional<RepoRecord> repo = s->repo();
    if (!s->error().isEmpty()) {
        _p->error->setError(CaughtError(s->error()));
        _p->pages->setCurrentIndex(0);
        return;
    }
    if (!repo) {
        _p->pages->setCurrentIndex(1);
        return;
    }
    if (!repo->exists) {
        _p->pages->setCurrentIndex(2);
        return;
    }
    _p->pages->setCurrentIndex(3);
    // An empty busy text means that no action is running. Most actions below are disabled
    // otherwise, so a second one cannot be started over the first.
    const bool idle = s->busy().isEmpty();
    const QString folder = s->dir();

    _p->subtitle->setText(s->subtitle());
    // The label may be cut short for lack of width, so the tool tip carries the whole text.
    _p->subtitle->setToolTip(s->subtitle());
    _p->busySpin->setVisible(!idle);
    _p->busySpin->setRunning(!idle);
    _p->busyText->setVisible(!idle);
    _p->busyText->setText(s->busy());
    _p->openWeb->setVisible(!s->webUrl().isEmpty());
    // A reload may run during an action: the last load to finish sets the state.
    for (int i = 0; i < _p->views.size(); ++i)
        _p->views[i]->setChecked(i == s->view());
    // From here the view number decides between the cards and the history; only one of the two is
    // visible.
    _p->overview->setVisible(s->view() == RepoPanelState::Overview);
    if (s->view() != RepoPanelState::Overview && !_p->history) {
        // One history for both views: switching between them keeps its branch.
        _p->history = new RepoHistory(s->project(), [this] { _state->startLoad(); });
        _p->historyHolder->addWidget(_p->history);
    }
    if (_p->history) {
        // Set after the history has joined the layout and so has a parent; a widget shown without
        // one would open as a window.
        _p->history->setVisible(s->view() != RepoPanelState::Overview);
        RepoHistoryState *h = _p->history->state();
        // Done on every refresh, even with the overview in front, so an existing history keeps up
        // with the folder. Folder and view are set before start(), which means that start() must
        // bear being called again and again.
        h->setFolder(s->dir(), s->branch(), s->changes().unpushed);
        h->setPushes(s->view() == RepoPanelState::Pushes);
        h->start();
    }
    _p->sync->setEnabled(idle);

    // Connection data.
    const std::optional<RepoConnect> connect = s->connect();
    _p->connect->setVisible(connect.has_value());
    // Without a record the texts stay as they were, out of sight with the hidden card.
    if (connect) {
        _p->connectUrl->setText(connect->cloneUrl);
        _p->connectLogin->setText(connect->login);
        _p->connectKey->setText(s->connectKeyText());
        _p->keyEye->setVisible(s->hasKey());
        _p->keyEye->setToolTip(s->showKey() ? QStringLiteral("Скрыть ключ") : QStringLiteral("Показать ключ"));
        _p->keyEye->setIcon(
            MaterialIcons::icon(s->showKey() ? QStringLiteral("visibility_off") : QStringLiteral("visibility"), 16,
                                NolvaTokens::current().muted()));
        _p->legacy->setVisible(connect->legacy);
        // Copying depends only on there being a key and stays possible during an action; issuing a
        // new key waits until the panel is idle.
        _p->cloneCopy->setEnabled(s->hasKey());
        _p->keyCopy->setEnabled(s->hasKey());
        _p->keyRotate->setEnabled(idle);
        _p->connectNote->setText(s->connectNote());
    }

    // Local changes.
    const LocalChanges changes = s->changes();
    // With no folder, or a folder whose branch is not known, there is nothing to compare, and the
    // card is hidden.
    _p->changes->setVisible(!folder.isEmpty() && !s->branch().isEmpty());
    _p->changesSummary->setText(s->changesSummary());
    for (int i = 0; i < _p->changeLines.size(); ++i) {
        // With 3 changes, labels 0 to 2 get a text and the rest are hidden and emptied, so lines
        // of an earlier, longer list do not remain.
        const bool shown = i < changes.lines.size();
        _p->changeLines[i]->setVisible(shown);
        _p->changeLines[i]->setText(shown ? changes.lines[i] : QString());
    }
    // Were shownLines 5, then 8 changes would give "…и ещё 3", while 3 changes would give -2, and
    // the label stays hidden for zero and below.
    const qsizetype rest = changes.lines.size() - RepoPanelState::shownLines;
    _p->changesMore->setVisible(rest > 0);
    _p->changesMore->setText(rest > 0 ? QStringLiteral("…и ещё ") + QString::number(rest) : QString());
    _p->analyst->setVisible(s->readOnly());
    // A commit needs at least one changed line, whereas sending is refused only when everything
    // has been sent already. The two are independent: a folder with no changes may still have
    // something to send.
    _p->commit->setEnabled(idle && !changes.lines.isEmpty());
    _p->push->setText(s->pushLabel());
    _p->push->setEnabled(idle && !s->allSent());

    // Work branch.
    _p->branchTitle->setText(s->branchTitle());
    _p->branchNote->setText(s->branchNote());
    const QString work = s->workBranch();
    _p->toWork->setText(QStringLiteral("Перейти в ") + build::literal(work));
    // Offered only when the folder's branch is known and is a different one, since there is
    // nowhere to go from the work branch itself.
    _p->toWork->setVisible(!folder.isEmpty() && !s->branch().isEmpty() && s->branch() != work);
    _p->toWork->setEnabled(idle);
    const QStringList mains = s->mainBranches();
    for (QPushButton *b : _p->pulls) {
        // Takes the part after the last dot: "repo.branch.pull.prod" gives "prod", the name set in
        // buildBranchCard().
        const QString name = b->objectName().section(QLatin1Char('.'), -1);
        b->setVisible(mains.contains(name));
        // Pulling needs a folder to pull into, and the branch the folder is already on is
        // excluded: with the folder on dev, the dev button stays visible but disabled.
        b->setEnabled(idle && !folder.isEmpty() && name != s->branch());
    }
    _p->newBranch->setEnabled(idle && !folder.isEmpty());
    const QStringList branches = s->repoBranches();
    _p->repoBranches->setVisible(!branches.isEmpty());
    _p->repoBranches->setText(QStringLiteral("Ветки в репозитории: ") + branches.join(QStringLiteral(", ")));

    // Move.
    _p->move->setVisible(s->offersMove());
    _p->moveTitle->setText(s->moveTitle());
    _p->migrate->setEnabled(idle);

    // Merge requests.
    _p->openRequest->setVisible(!s->myBranch().isEmpty());
    _p->openRequest->setEnabled(idle);
    _p->noRequests->setText(s->noRequestsText());
    _p->noRequests->setVisible(!s->noRequestsText().isEmpty());
    const int finished = s->finishedCount();
    // The toggle disappears when there is nothing finished, so an empty list cannot be unfolded.
    _p->finishedToggle->setVisible(finished > 0);
    _p->finishedToggle->setText(QStringLiteral("Закрытые и слитые (%1)").arg(finished));
    fillRequests();
    // Has to follow fillRequests(): rows just built are enabled by default and would stay
    // clickable during an action. The search goes by object name through the whole overview, so it
    // reaches the finished rows too, even while they are folded away.
    for (QPushButton *row : _p->overview->findChildren<QPushButton *>(QStringLiteral("repo.merge-request.open")))
        row->setEnabled(idle);

    // Lead.
    _p->lead->setVisible(s->flow() && s->flow()->canMove);
    _p->devRow->setText(s->devRow());
    _p->prodRow->setText(s->prodRow());
    // canPromote() alone decides here, while the release button follows the idle state.
    _p->promote->setEnabled(s->canPromote());
    _p->release->setEnabled(idle);
}

// Resolves to true only for an accepted dialog. Rejection and the dialog being destroyed during
// the wait both give false, so a caller need not tell them apart.
QCoro::Task<bool> RepoPanel::confirm(QString title, QString text)
{
    const CoGuard guard(this);
    auto waiting = awaitDialog(RepoPanelDialogs::confirmDialog(title, text, this));
    const DialogEnd end = co_await guard(waiting);
    co_return !end.deleted && end.code == QDialog::Accepted;
}

QCoro::Task<std::optional<RepoRelease>> RepoPanel::pickRelease(QList<RepoRelease> candidates)
{
    const CoGuard guard(this);
    // Stays -1 unless the callback below runs, so a dialog that never reported a choice fails the
    // range check. The callback writes here by reference, which works because the variable lives
    // in the coroutine frame until the wait is over.
    int picked = -1;
    // The choice is read from the dialog inside the callback, where the dialog is passed in, and
    // not after the wait, when it may be gone.
    auto waiting = awaitDialog(RepoPanelDialogs::releasePickDialog(candidates, this),
                               [&picked](QDialog *d, int) { picked = d->property("picked").toInt(); });
    const DialogEnd end = co_await guard(waiting);
    // The index is checked against the list before use: with 3 candidates 0 to 2 pass, while -1
    // and 3 give no release.
    if (end.deleted || end.code != QDialog::Accepted || picked < 0 || picked >= candidates.size())
        co_return std::nullopt;
    co_return candidates[picked];
}

// Opens the given dialog and returns the text of the line edit named `field`. An empty optional
// means that the dialog was not accepted; an accepted dialog with an empty field gives an empty
// string, so callers can tell the two apart.
QCoro::Task<std::optional<QString>> RepoPanel::askText(QDialog *dialog, QString field)
{
    const CoGuard guard(this);
    QString typed;
    // The text is fetched while the dialog is still at hand. If it has no line edit of that name,
    // `typed` stays empty.
    auto waiting = awaitDialog(dialog, [&typed, field](QDialog *d, int) {
        if (auto *edit = d->findChild<QLineEdit *>(field))
            typed = edit->text();
    });
    const DialogEnd end = co_await guard(waiting);
    if (end.deleted || end.code != QDialog::Accepted)
        co_return std::nullopt;
    co_return typed;
}
