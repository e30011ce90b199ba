/*
 * Builds the journal tab from a row of group chips, a row with person, period, search and refresh
 * controls, and a stack that shows one of four pages. A filter change is written to
 * JournalViewState and followed by reload(); the search text is copied into the state only when a
 * load or a page begins. Results come back through the state's signals: entriesReplaced and
 * entriesAppended feed the list model, membersChanged refills the person box, and changed picks
 * the page and updates the paging button. The screen keeps no copy of the entries or filters, so
 * each refresh function reads the state, which must be set before it is called.
 */
#include "ui/journal/journal_screen.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "services/wizard/wizard_timings.h"
#include "ui/common/card_builder.h"
#include "ui/common/error_notice.h"
#include "ui/common/flow_layout.h"
#include "ui/common/long_list_view.h"
#include "ui/common/material_icons.h"
#include "ui/journal/date_range_dialog.h"
#include "ui/journal/journal_model.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The values are indexes into _stack, so their order must match the order in which the constructor
// adds the pages: notice, loading bar, empty label, list. A page added in another place would make
// refreshList() show the wrong one.
enum Page { ErrorPage, LoadingPage, EmptyPage, ListPage };

} // namespace

QList<std::pair<QString, QString>> JournalScreen::groups()
{
    // The first string is the key handed to the state as a filter and the ending of the chip's
    // object name; the second is only the text on the chip. Chips appear in the order of this
    // list.
    return {{QStringLiteral("project"), QStringLiteral("проект")},
            {QStringLiteral("stages"), QStringLiteral("этапы и ворота")},
            {QStringLiteral("documents"), QStringLiteral("документы")},
            {QStringLiteral("interview"), QStringLiteral("интервью")},
            {QStringLiteral("prep"), QStringLiteral("подготовка")},
            {QStringLiteral("estimate"), QStringLiteral("смета")},
            {QStringLiteral("coding"), QStringLiteral("кодинг")},
            {QStringLiteral("git"), QStringLiteral("git")},
            {QStringLiteral("infra"), QStringLiteral("сборки и инфраструктура")},
            {QStringLiteral("chat"), QStringLiteral("чат")},
            {QStringLiteral("conferences"), QStringLiteral("конференции")},
            {QStringLiteral("navigation"), QStringLiteral("навигация")},
            {QStringLiteral("auth"), QStringLiteral("вход")}};
}

// The signals of the state are connected before reload() at the end, so a result cannot arrive
// with nobody listening. The three refresh calls before it give the controls their first look from
// the state as it stands.
JournalScreen::JournalScreen(const Project &project, QWidget *parent)
    : QWidget(parent), _project(project), _state(new JournalViewState(project.id, this))
{
    setObjectName(QStringLiteral("journal.screen"));
    const NolvaTokens tokens = NolvaTokens::current();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);

    auto *chips = new QWidget(this);
    auto *chipFlow = new FlowLayout(chips, 6, 6);
    for (const auto &[key, label] : groups()) {
        QPushButton *chip = build::button(build::Button::Outlined, label, QStringLiteral("journal.filter.") + key);
        chip->setParent(chips);
        chip->setCheckable(true);
        chip->setFont(Typography::font(TextStyle::LabelMedium));
        // A chip: outlined while off, filled in the soft primary while on.
        chip->setStyleSheet(
            QStringLiteral(
                "QPushButton { background: transparent; color: %1; border: 1px solid %2; border-radius: 14px; "
                "padding: 3px 12px; } QPushButton:checked { background: %3; color: %4; border-color: %4; }")
                .arg(NolvaTokens::css(tokens.text()), NolvaTokens::css(tokens.border()),
                     NolvaTokens::css(tokens.primarySoft()), NolvaTokens::css(tokens.primary())));
        // The slot outlives the list returned by groups(), so it holds its own copy of the key and
        // no reference into that list.
        const QString k = key;
        connect(chip, &QPushButton::toggled, this, [this, k](bool on) {
            Telemetry::tap(QStringLiteral("journal.filter.") + (on ? QStringLiteral("on") : QStringLiteral("off")));
            toggleGroup(k, on);
        });
        chipFlow->addWidget(chip);
    }
    layout->addWidget(chips);

    auto *second = new QWidget(this);
    auto *row = new FlowLayout(second, 8, 6);
    _people = new QComboBox(second);
    _people->setObjectName(QStringLiteral("journal.user"));
    _people->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(_people, &QComboBox::currentIndexChanged, this, [this](int i) {
        // The signal also comes from refreshPeople() as it empties and refills the box, and with
        // -1 when the box has no current row. Neither is a choice by the user, so neither may set
        // the filter or start a load.
        if (_fillingPeople || i < 0)
            return;
        Telemetry::tap(QStringLiteral("journal.user"));
        // The first row carries an empty id, so choosing it lifts the person filter. setUser()
        // refills this very box while its signal is being handled; _fillingPeople keeps that from
        // coming back here.
        setUser(_people->itemData(i).toString());
    });
    row->addWidget(_people);
    _period = build::button(build::Button::Outlined, QStringLiteral("Период"), QStringLiteral("journal.period"),
                            QStringLiteral("date_range"));
    connect(_period, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("journal.period"), [this] { pickPeriod(); }));
    row->addWidget(_period);
    _clearPeriod = build::iconButton(QStringLiteral("close"), 18, tokens.muted(), QStringLiteral("Без периода"),
                                     QStringLiteral("journal.period.clear"));
    connect(_clearPeriod, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("journal.period.clear"), [this] { setRange(std::nullopt); }));
    row->addWidget(_clearPeriod);
    _search = new QLineEdit(second);
    _search->setObjectName(QStringLiteral("journal.search"));
    _search->setPlaceholderText(QStringLiteral("Поиск по журналу"));
    _search->setFixedWidth(240);
    _search->setClearButtonEnabled(true);
    _search->addAction(MaterialIcons::icon(QStringLiteral("search"), 18, tokens.muted()), QLineEdit::LeadingPosition);
    row->addWidget(_search);
    auto *refresh = build::iconButton(QStringLiteral("refresh"), 20, tokens.muted(), QStringLiteral("Обновить (F5)"),
                                      QStringLiteral("journal.refresh"));
    connect(refresh, &QToolButton::clicked, this, [this] { reload(); });
    row->addWidget(refresh);
    layout->addWidget(second);

    auto *f5 = new QAction(this);
    f5->setShortcut(QKeySequence(Qt::Key_F5));
    // F5 works while the focus is in this screen or in a widget inside it, such as the search
    // field, and leaves the key free for the rest of the window.
    f5->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(f5, &QAction::triggered, this, [this] { reload(); });
    addAction(f5);

    _searchTimer = new ClockTimer(this);
    // Every change of the text starts the timer again, so that a burst of typing ends in one
    // reload instead of one per letter.
    _searchTimer->setSingleShot(true);
    _searchTimer->setInterval(WizardTimings::searchDebounce);
    connect(_searchTimer, &ClockTimer::timeout, this, [this] { reload(); });
    connect(_search, &QLineEdit::textChanged, this, [this] { _searchTimer->start(); });

    auto *divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(NolvaTokens::css(tokens.border())));
    layout->addWidget(divider);

    _stack = new QStackedWidget(this);
    _notice = new ErrorNotice(_stack);
    // Retry goes through reload() like the other triggers, so it also picks up the filters and
    // search text as they are at that moment.
    _notice->setOnRetry([this] { reload(); });
    _stack->addWidget(_notice);
    auto *loading = new QWidget(_stack);
    auto *ll = new QVBoxLayout(loading);
    auto *bar = new QProgressBar(loading);
    bar->setObjectName(QStringLiteral("journal.loading"));
    // An empty range of 0 to 0 turns the bar into a busy indicator, since the progress of a load
    // is not known.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(160);
    ll->addStretch();
    ll->addWidget(bar, 0, Qt::AlignCenter);
    ll->addStretch();
    _stack->addWidget(loading);
    _empty = build::label(QString(), TextStyle::BodyMedium, tokens.muted());
    _empty->setObjectName(QStringLiteral("journal.empty"));
    _empty->setAlignment(Qt::AlignCenter);
    _stack->addWidget(_empty);
    auto *listPage = new QWidget(_stack);
    auto *lp = new QVBoxLayout(listPage);
    lp->setContentsMargins(0, 0, 0, 0);
    // Entries measured as they are shown: a journal of thousands costs per
    // read what a screenful does.
    _list = new LongListView(listPage);
    _list->setObjectName(QStringLiteral("journal.list"));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _model = new JournalModel(_list);
    _list->setModel(_model);
    _list->setItemDelegate(new JournalDelegate(_list));
    lp->addWidget(_list, 1);
    _more = build::button(build::Button::Outlined, QStringLiteral("Показать ещё"), QStringLiteral("journal.more"));
    connect(_more, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("journal.more"), [this] {
                detach(more(), this, QStringLiteral("journal page"));
            }));
    lp->addWidget(_more, 0, Qt::AlignHCenter);
    _stack->addWidget(listPage);
    layout->addWidget(_stack, 1);

    // The notice gets its failure before refreshList() may turn to the error page, so the page
    // does not come up with the text of an earlier failure.
    connect(_state, &JournalViewState::changed, this, [this] {
        if (_state->failure())
            _notice->setError(CaughtError::fromException(_state->failure()));
        refreshList();
    });
    connect(_state, &JournalViewState::updated, this, &JournalScreen::updated);
    // The state must hold a list when it emits this, as the optional is dereferenced directly.
    // Today is read anew for each result, so the day labels follow the clock past midnight.
    connect(_state, &JournalViewState::entriesReplaced, this,
            [this] { _model->setEntries(*_state->items(), Clock::instance()->now().date()); });
    // The argument is the index of the first new entry: with 70 entries held and first at 50,
    // mid(50) hands the model just the last 20.
    connect(_state, &JournalViewState::entriesAppended, this,
            [this](int first) { _model->append(_state->items()->mid(first), Clock::instance()->now().date()); });
    connect(_state, &JournalViewState::membersChanged, this, [this] { refreshPeople(); });

    refreshPeople();
    refreshPeriod();
    refreshList();
    reload();
    detach(_state->loadMembers(), _state, QStringLiteral("journal members"));
}

JournalScreen::~JournalScreen() = default;

bool JournalScreen::filtered() const
{
    // The search is read from the field and not from the state, so text still waiting for the
    // timer already counts. Spaces alone do not count as a filter.
    return !_state->groups().isEmpty() || !_state->user().isEmpty() || _state->range()
        || !_search->text().trimmed().isEmpty();
}

void JournalScreen::reload()
{
    // The load takes the current search text anyway, so a waiting search timer would only run the
    // same load a second time.
    _searchTimer->stop();
    detach(load(), this, QStringLiteral("journal load"));
}

QCoro::Task<void> JournalScreen::load()
{
    _state->setSearch(_search->text());
    auto t = _state->load();
    co_await std::move(t);
}

QCoro::Task<void> JournalScreen::more()
{
    _state->setSearch(_search->text());
    auto t = _state->more();
    co_await std::move(t);
}

void JournalScreen::toggleGroup(const QString &key, bool on)
{
    // Works on a copy and writes it back whole. A key already present is not added twice, and new
    // keys go to the end: "git" selected and "chat" switched on gives "git", "chat". The reload
    // follows even if the list stayed the same.
    QStringList groups = _state->groups();
    if (on && !groups.contains(key))
        groups << key;
    if (!on)
        groups.removeAll(key);
    _state->setGroups(groups);
    reload();
}

void JournalScreen::setUser(const QString &id)
{
    _state->setUser(id);
    // Moves the box to the new person when the call comes from code and not from the box itself.
    refreshPeople();
    reload();
}

// An empty optional removes the period, which is what the clear button passes.
void JournalScreen::setRange(std::optional<std::pair<QDate, QDate>> range)
{
    _state->setRange(range);
    refreshPeriod();
    reload();
}

void JournalScreen::pickPeriod()
{
    // The lambda captures nothing and takes the screen as a parameter because the lambda object is
    // gone once pickPeriod() returns, while the coroutine still waits for the dialog. Parameters
    // live in the coroutine's own frame; captures would dangle.
    auto run = [](JournalScreen *self) -> QCoro::Task<void> {
        // The screen may be closed while the dialog is open, and self is used after the wait, so
        // the wait goes through a guard bound to it.
        const CoGuard guard(self);
        const QDate today = Clock::instance()->now().date();
        // The limits are 1 January three calendar years back and today: on any day of 2030 the
        // first is 1 January 2027.
        auto ask
            = pickDayRange(self, QStringLiteral("Период журнала"), QDate(today.year() - 3, 1, 1), today, self->range());
        const std::optional<DayRange> picked = co_await guard(ask);
        // A dialog closed without a choice leaves the period alone and loads nothing.
        if (picked)
            self->setRange(*picked);
    };
    detach(run(this), this, QStringLiteral("journal period"));
}

void JournalScreen::refreshPeople()
{
    // clear(), the first addItem() and setCurrentIndex() can all emit currentIndexChanged. Without
    // the flag a refill would call setUser(), which refills again and starts a load.
    _fillingPeople = true;
    _people->clear();
    _people->addItem(QStringLiteral("Все люди"), QString());
    // Row 0, everybody, is shown when no person is chosen and also when the chosen id is not among
    // the members, for example before they have loaded. The filter in the state is not touched by
    // that.
    int current = 0;
    const QString user = _state->user();
    for (const JournalMember &m : _state->members()) {
        _people->addItem(m.name, m.id);
        // The member has just been added, so its row is count - 1: for the second member the box
        // holds 3 rows and the index is 2.
        if (!user.isEmpty() && m.id == user)
            current = _people->count() - 1;
    }
    _people->setCurrentIndex(current);
    _fillingPeople = false;
}

void JournalScreen::refreshPeriod()
{
    const auto range = _state->range();
    if (range)
        _period->setText(range->first.toString(QStringLiteral("dd.MM")) + QStringLiteral(" — ")
                         + range->second.toString(QStringLiteral("dd.MM")));
    else
        _period->setText(QStringLiteral("Период"));
    // The clear button is there only while there is a period to clear.
    _clearPeriod->setVisible(bool(range));
}

void JournalScreen::refreshList()
{
    const std::optional<QList<JournalEntry>> items = _state->items();
    // An error comes first, even over entries already held. After it, no list at all means still
    // loading, while an empty list is a finished load that found nothing.
    if (!_state->error().isEmpty()) {
        _stack->setCurrentIndex(ErrorPage);
    } else if (!items) {
        _stack->setCurrentIndex(LoadingPage);
    } else if (items->isEmpty()) {
        _empty->setText(filtered() ? QStringLiteral("По фильтру ничего не нашлось")
                                   : QStringLiteral("В журнале пока пусто"));
        _stack->setCurrentIndex(EmptyPage);
    } else {
        _stack->setCurrentIndex(ListPage);
    }
    // The button lives on the list page, so these settings show only there. It is disabled while a
    // page is loading, so a second press cannot ask for another page meanwhile.
    _more->setVisible(_state->hasMore());
    _more->setEnabled(!_state->loadingMore());
    _more->setText(_state->loadingMore() ? QStringLiteral("Загружаю…") : QStringLiteral("Показать ещё"));
}
