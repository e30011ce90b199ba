#include "ui/journal/journal_screen.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/nolva_theme.h"
#include "models/json_read.h"
#include "services/api/nolva_api_projects.h"
#include "services/telemetry/telemetry.h"
#include "services/wizard/wizard_timings.h"
#include "ui/common/card_builder.h"
#include "ui/common/error_notice.h"
#include "ui/common/flow_layout.h"
#include "ui/common/material_icons.h"
#include "ui/journal/date_range_dialog.h"
#include "ui/journal/journal_model.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int pageSize = 100;

enum Page { ErrorPage, LoadingPage, EmptyPage, ListPage };

QString text(const QJsonObject &o, const char *key)
{
    return json_read::text(o.value(QLatin1String(key)));
}

} // namespace

QList<std::pair<QString, QString>> JournalScreen::groups()
{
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

JournalScreen::JournalScreen(const Project &project, QWidget *parent) : QWidget(parent), _project(project)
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
            QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; border-radius: 14px; "
                           "padding: 3px 12px; } QPushButton:checked { background: %3; color: %4; border-color: %4; }")
                .arg(NolvaTokens::css(tokens.text()), NolvaTokens::css(tokens.border()),
                     NolvaTokens::css(tokens.primarySoft()), NolvaTokens::css(tokens.primary())));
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
        if (_fillingPeople || i < 0)
            return;
        Telemetry::tap(QStringLiteral("journal.user"));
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
    f5->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(f5, &QAction::triggered, this, [this] { reload(); });
    addAction(f5);

    _searchTimer = new ClockTimer(this);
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
    _notice->setOnRetry([this] { reload(); });
    _stack->addWidget(_notice);
    auto *loading = new QWidget(_stack);
    auto *ll = new QVBoxLayout(loading);
    auto *bar = new QProgressBar(loading);
    bar->setObjectName(QStringLiteral("journal.loading"));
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
    _list = new QListView(listPage);
    _list->setObjectName(QStringLiteral("journal.list"));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setResizeMode(QListView::Adjust);
    _list->setLayoutMode(QListView::Batched);
    _list->setBatchSize(200);
    _list->setUniformItemSizes(false);
    _list->setWordWrap(true);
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

    refreshPeople();
    refreshPeriod();
    refreshList();
    reload();
    detach(loadMembers(), this, QStringLiteral("journal members"));
}

JournalScreen::~JournalScreen() = default;

bool JournalScreen::filtered() const
{
    return !_groups.isEmpty() || !_user.isEmpty() || _range || !_search->text().trimmed().isEmpty();
}

void JournalScreen::reload()
{
    _searchTimer->stop();
    detach(load(), this, QStringLiteral("journal load"));
}

QCoro::Task<QList<QJsonObject>> JournalScreen::fetch(std::optional<qint64> before)
{
    ActivityFilters filters;
    if (before)
        filters.before = QJsonValue(double(*before));
    filters.groups = _groups;
    filters.user = _user;
    if (_range) {
        filters.since = QDateTime(_range->first, QTime(0, 0), Qt::LocalTime);
        filters.until = QDateTime(_range->second.addDays(1), QTime(0, 0), Qt::LocalTime);
    }
    filters.search = _search->text();
    return NolvaApi::activity(_project.id, filters);
}

QCoro::Task<void> JournalScreen::load()
{
    const CoGuard guard(this);
    const quint64 number = ++_loadSeq;
    _error.clear();
    refreshList();
    try {
        auto page = fetch(std::nullopt);
        QList<QJsonObject> entries = co_await std::move(page);
        if (!guard || number != _loadSeq)
            co_return;
        _items = entries;
        _hasMore = entries.size() >= pageSize;
        _model->setEntries(entries, Clock::instance()->now().date());
    } catch (...) {
        if (!guard || number != _loadSeq)
            co_return;
        _error = CaughtError::fromException(std::current_exception()).text;
        _notice->setError(CaughtError::fromException(std::current_exception()));
    }
    refreshList();
    Q_EMIT updated();
}

QCoro::Task<void> JournalScreen::more()
{
    const CoGuard guard(this);
    if (!_items || _items->isEmpty() || _loadingMore)
        co_return;
    _loadingMore = true;
    refreshList();
    const quint64 number = _loadSeq;
    const QJsonValue lastId = _items->last().value(QLatin1String("id"));
    std::optional<qint64> before;
    bool numeric = false;
    const qint64 asText = json_read::text(lastId).trimmed().toLongLong(&numeric);
    if (lastId.isDouble())
        before = json_read::integer(lastId);
    else if (numeric)
        before = asText;
    try {
        auto page = fetch(before);
        QList<QJsonObject> entries = co_await std::move(page);
        if (!guard)
            co_return;
        // A page for a list that a newer load replaced is not shown.
        if (number == _loadSeq && _items) {
            *_items += entries;
            _hasMore = entries.size() >= pageSize;
            _model->append(entries, Clock::instance()->now().date());
        }
    } catch (...) {
        if (!guard)
            co_return;
    }
    _loadingMore = false;
    refreshList();
    Q_EMIT updated();
}

QCoro::Task<void> JournalScreen::loadMembers()
{
    const CoGuard guard(this);
    try {
        auto call = NolvaApi::members(_project.id);
        QList<QJsonObject> members = co_await std::move(call);
        if (!guard)
            co_return;
        _members = members;
        refreshPeople();
    } catch (...) {
    }
}

void JournalScreen::toggleGroup(const QString &key, bool on)
{
    if (on && !_groups.contains(key))
        _groups << key;
    if (!on)
        _groups.removeAll(key);
    reload();
}

void JournalScreen::setUser(const QString &id)
{
    _user = id;
    refreshPeople();
    reload();
}

void JournalScreen::setRange(std::optional<std::pair<QDate, QDate>> range)
{
    _range = range;
    refreshPeriod();
    reload();
}

void JournalScreen::pickPeriod()
{
    auto run = [](JournalScreen *self) -> QCoro::Task<void> {
        const CoGuard guard(self);
        const QDate today = Clock::instance()->now().date();
        auto ask
            = pickDayRange(self, QStringLiteral("Период журнала"), QDate(today.year() - 3, 1, 1), today, self->_range);
        const std::optional<DayRange> picked = co_await std::move(ask);
        guard.check();
        if (picked)
            self->setRange(*picked);
    };
    detach(run(this), this, QStringLiteral("journal period"));
}

void JournalScreen::refreshPeople()
{
    _fillingPeople = true;
    _people->clear();
    _people->addItem(QStringLiteral("Все люди"), QString());
    int current = 0;
    for (const QJsonObject &m : std::as_const(_members)) {
        const QString id = text(m, "id");
        QString name = text(m, "full_name");
        if (name.isEmpty())
            name = text(m, "email");
        _people->addItem(name, id);
        if (!_user.isEmpty() && id == _user)
            current = _people->count() - 1;
    }
    _people->setCurrentIndex(current);
    _fillingPeople = false;
}

void JournalScreen::refreshPeriod()
{
    if (_range)
        _period->setText(_range->first.toString(QStringLiteral("dd.MM")) + QStringLiteral(" — ")
                         + _range->second.toString(QStringLiteral("dd.MM")));
    else
        _period->setText(QStringLiteral("Период"));
    _clearPeriod->setVisible(bool(_range));
}

void JournalScreen::refreshList()
{
    if (!_error.isEmpty()) {
        _stack->setCurrentIndex(ErrorPage);
    } else if (!_items) {
        _stack->setCurrentIndex(LoadingPage);
    } else if (_items->isEmpty()) {
        _empty->setText(filtered() ? QStringLiteral("По фильтру ничего не нашлось")
                                   : QStringLiteral("В журнале пока пусто"));
        _stack->setCurrentIndex(EmptyPage);
    } else {
        _stack->setCurrentIndex(ListPage);
    }
    _more->setVisible(_hasMore);
    _more->setEnabled(!_loadingMore);
    _more->setText(_loadingMore ? QStringLiteral("Загружаю…") : QStringLiteral("Показать ещё"));
}
