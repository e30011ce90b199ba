/*
 * Shows a project's infrastructure and lets the user act on it, with InfraState as the single
 * source of what is drawn. The constructor builds the widget tree once; after that the state's
 * changed signal leads to render(), which picks the spinner, the local panel or the hosted cards
 * and refreshes what is visible. Lists are described as keyed rows, whose build function makes the
 * widgets and whose update function fills them in place. Clicks start detached coroutines that
 * ask, call the state and test a CoGuard after waiting, before they use the screen again.
 */
#include "ui/hosting/infra_screen.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/flow_layout.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/material_icons.h"
#include "ui/common/system_opener.h"
#include "ui/common/telemetry_watch.h"
#include "ui/hosting/hosting_widgets.h"
#include "ui/hosting/infra_card.h"
#include "ui/hosting/infra_components.h"
#include "ui/hosting/infra_dialogs.h"
#include "ui/hosting/infra_domains.h"
#include "ui/hosting/infra_files_card.h"
#include "ui/hosting/infra_manifest.h"
#include "ui/hosting/infra_repository.h"
#include "ui/hosting/infra_services.h"
#include "ui/hosting/job_console.h"
#include "ui/local_env/local_env_panel.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

using HostingWidgets::showText;

// Makes a message strip that starts hidden and is filled by render(). The background is the text
// color at alpha 24 of 255: a color of #c80000 gives rgba(200,0,0,24) behind #c80000 text.
// Messages are plain and selectable, so an error can be copied as it came.
QLabel *strip(const QColor &color, const QString &objectName)
{
    auto *label = build::label({}, TextStyle::BodySmall, color, true);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setContentsMargins(10, 8, 10, 8);
    label->setStyleSheet(QStringLiteral("%1 { background: rgba(%2,%3,%4,24); color: %5; }")
                             .arg(build::selector(QStringLiteral("QLabel"), objectName), QString::number(color.red()),
                                  QString::number(color.green()), QString::number(color.blue()), color.name()));
    label->hide();
    return label;
}

// The first string is the key that renderEnvironments() passes to deploy().step() and uses as the
// row key, the second is the caption. The list order is the order of the rows. It is a static
// local, so the returned reference stays valid.
const QList<std::pair<QString, QString>> &steps()
{
    static const QList<std::pair<QString, QString>> list = {
        {QStringLiteral("repo"), QStringLiteral("Репозиторий")},
        {QStringLiteral("build"), QStringLiteral("Сборка")},
        {QStringLiteral("dev"), QStringLiteral("Тестовое окружение")},
        {QStringLiteral("prod"), QStringLiteral("Продакшен")},
    };
    return list;
}

} // namespace

// The frame every card of dev and prod stands in.
class InfraScreen::Frame final : public InfraCardFrame
{
public:
    using InfraCardFrame::InfraCardFrame;
};

// The rows of an open error group, kept by error while the group stays open.
class InfraScreen::ErrorList final : public QWidget
{
public:
    ErrorList(InfraScreen *screen, QString group)
        : _screen(screen), _group(std::move(group)), _layout(new QVBoxLayout(this)), _rows(_layout)
    {
        // The list stands inside a card's body, which brings its own margins.
        _layout->setContentsMargins(0, 0, 0, 0);
    }
    // Describes the errors as keyed rows. The key is made of the fields that identify an error;
    // the stamp adds the source and two flags packed into one number: reached but unseen gives 1,
    // seen but not reached gives 2, both give 3. Marking an error as seen therefore keeps the key
    // and changes the stamp.
    void showErrors(const QList<ServerError> &items)
    {
        QList<KeyedRows::Row> rows;
        QHash<QString, int> seen;
        for (const ServerError &error : items) {
            const QString base = QStringList{error.occurredAt.toString(Qt::ISODateWithMs), error.status,
                                             error.component, error.path, error.message}
                                     .join(QLatin1Char('\x1f'));
            // Identical errors would share a key, so a counter tells them apart: the first one
            // ends in "#0", the next in "#1".
            const int n = seen[base]++;
            KeyedRows::Row row;
            row.key = base + QLatin1Char('#') + QString::number(n);
            // The row is built again when anything it shows changed.
            row.stamp = QStringList{base, error.source, QString::number(int(error.reachedApp) + 2 * int(error.seen))}
                            .join(QLatin1Char('\x1f'))
                            .toUtf8();
            // The error is captured by value, because the function is kept in the row and may run
            // after this loop has moved on.
            row.build = [this, error] { return _screen->errorRow(_group, error, nullptr); };
            rows << row;
        }
        _rows.setRows(rows);
    }

private:
    InfraScreen *_screen = nullptr;
    QString _group;
    QVBoxLayout *_layout = nullptr;
    // Has to stay declared after _layout: members are initialised in the order of declaration, and
    // this one is constructed from that pointer.
    KeyedRows _rows;
};

// Creates all permanent widgets and leaves their texts to render(). The cards and row lists must
// exist before the first render() at the end, as it uses them through plain member pointers.
InfraScreen::InfraScreen(const ProjectTabContext &context, QWidget *parent) : QWidget(parent), _project(context.project)
{
    setObjectName(QStringLiteral("infra.screen"));
    _state = new InfraState(context.project, context.membership, this);
    const NolvaTokens tokens = NolvaTokens::current();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _pages = new QStackedWidget(this);
    outer->addWidget(_pages);

    auto *waiting = new QWidget;
    auto *waitingLayout = new QVBoxLayout(waiting);
    _spinner = new BusySpinner(32, tokens.primary());
    _spinner->setObjectName(QStringLiteral("infra.spinner"));
    _spinner->setRunning(true);
    waitingLayout->addWidget(_spinner, 0, Qt::AlignCenter);
    // This page gets index 0 and the content page index 1. render() switches by these numbers, so
    // the order of the two addWidget() calls matters.
    _pages->addWidget(waiting);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 10, 16, 10);
    header->setSpacing(10);
    // The heading and the sections wrap onto a second line when narrow; the
    // refresh stays at the right end.
    auto *lead = new QWidget;
    lead->setObjectName(QStringLiteral("infra.header"));
    auto *leadFlow = new FlowLayout(lead, 10, 4);
    auto *heading = new QWidget;
    auto *headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(0, 0, 0, 0);
    headingRow->setSpacing(10);
    headingRow->addWidget(build::icon(QStringLiteral("dns"), 22, tokens.text()));
    headingRow->addWidget(build::label(QStringLiteral("Инфраструктура"), TextStyle::TitleLarge));
    leadFlow->addWidget(heading);
    header->addWidget(lead, 1);
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    // One segment per section of the state. The local section gets an icon and no badge, so
    // _badges has entries for the hosted sections alone and renderHeader() asks for unseen errors
    // just there.
    for (const QString &section : InfraState::sections()) {
        auto *segment = new QToolButton;
        segment->setObjectName(QStringLiteral("infra.section.") + section);
        segment->setCheckable(true);
        segment->setAutoRaise(true);
        if (section == QLatin1String("local")) {
            segment->setText(QStringLiteral("локально"));
            segment->setIcon(MaterialIcons::icon(QStringLiteral("laptop"), 16, tokens.text()));
            segment->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            leadFlow->addWidget(segment);
        } else {
            segment->setText(section);
            // The holder makes the segment and its badge one item of the wrapping layout, so a
            // line break cannot fall between them.
            auto *holder = new QWidget;
            auto *holderLayout = new QHBoxLayout(holder);
            holderLayout->setContentsMargins(0, 0, 0, 0);
            holderLayout->setSpacing(0);
            holderLayout->addWidget(segment);
            auto *badge = build::badge({}, NolvaTokens::red(), QStringLiteral("infra.badge.") + section);
            badge->hide();
            holderLayout->addWidget(badge, 0, Qt::AlignTop);
            _badges.insert(section, badge);
            leadFlow->addWidget(holder);
        }
        // The exclusive group keeps one segment checked, also when the user clicks the one that is
        // already on.
        group->addButton(segment);
        _segments.insert(section, segment);
        const auto pick = Telemetry::onValue<QString>(QStringLiteral("infra.env"),
                                                      [this](const QString &value) { _state->setEnv(value); });
        // The section is captured by value for each segment; the click hands it to setEnv()
        // through the telemetry wrapper.
        connect(segment, &QToolButton::clicked, this, [section, pick] { pick(section); });
    }
    auto *refreshButton = build::iconButton(QStringLiteral("refresh"), 20, tokens.text(), QStringLiteral("Обновить"),
                                            QStringLiteral("infra.refresh"));
    connect(refreshButton, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("infra.refresh"), [this] { refresh(); }));
    header->addWidget(refreshButton, 0, Qt::AlignTop);
    column->addLayout(header);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(tokens.border().name()));
    column->addWidget(divider);
    // Both strips stand above the stacked sections, so an error or a note is visible in the local
    // section as well as in the hosted ones.
    _error = strip(NolvaTokens::red(), QStringLiteral("infra.error"));
    _note = strip(NolvaTokens::green(), QStringLiteral("infra.note"));
    column->addWidget(_error);
    column->addWidget(_note);

    _sections = new QStackedWidget;
    auto *localScroll = new QScrollArea;
    localScroll->setObjectName(QStringLiteral("infra.local"));
    localScroll->setWidgetResizable(true);
    localScroll->setFrameShape(QFrame::NoFrame);
    auto *localBody = new QWidget;
    // Left empty here; render() puts the local panel in when the local section is first shown.
    _localColumn = new QVBoxLayout(localBody);
    _localColumn->setContentsMargins(0, 0, 0, 0);
    localScroll->setWidget(localBody);
    // Index 0 of _sections is the local page, index 1 the hosted one added further down. render()
    // relies on these numbers.
    _sections->addWidget(localScroll);

    auto *hostedScroll = new QScrollArea;
    hostedScroll->setObjectName(QStringLiteral("infra.hosted"));
    hostedScroll->setWidgetResizable(true);
    hostedScroll->setFrameShape(QFrame::NoFrame);
    auto *hostedBody = new QWidget;
    auto *cards = new QVBoxLayout(hostedBody);
    cards->setContentsMargins(16, 12, 16, 16);
    cards->setSpacing(12);
    _envCard = new Frame(QStringLiteral("envs"), hostedBody);
    // Created without a caption, because the wording depends on whether the infrastructure exists;
    // renderEnvironments() sets it.
    _provision
        = build::button(build::Button::Filled, {}, QStringLiteral("infra.provision"), QStringLiteral("rocket_launch"));
    connect(_provision, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("infra.provision"), [this] {
                detach(_state->createInfra(), this, QStringLiteral("infra provision"));
            }));
    _envCard->trailing->addWidget(_provision);
    // The row lists work on the body of their card, while the header buttons go into trailing.
    // Replacing rows thus leaves the buttons alone.
    _envRows = std::make_unique<KeyedRows>(_envCard->body);
    _errorsCard = new Frame(QStringLiteral("errors"), hostedBody);
    auto *errorsRefresh = build::iconButton(QStringLiteral("refresh"), 18, tokens.text(),
                                            QStringLiteral("Обновить журнал"), QStringLiteral("infra.errors.refresh"));
    // Reloads just the error journal, unlike the refresh button in the screen's header.
    connect(errorsRefresh, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("infra.errors.refresh"), [this] {
                detach(_state->reloadErrors(), this, QStringLiteral("infra errors"));
            }));
    _errorsCard->trailing->addWidget(errorsRefresh);
    _errorRows = std::make_unique<KeyedRows>(_errorsCard->body);
    _buildsCard = new Frame(QStringLiteral("builds"), hostedBody);
    // The ring stands next to the build button and takes over from its icon while a build is
    // queued or running; see renderBuilds().
    _runRing = new BusySpinner(16, Qt::white);
    _runRing->setObjectName(QStringLiteral("infra.build.ring"));
    _runBuild = build::button(build::Button::Filled, {}, QStringLiteral("infra.build.run"));
    connect(_runBuild, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("infra.build.run"), [this] {
                detach(_state->runBuild(), this, QStringLiteral("infra build"));
            }));
    _buildsCard->trailing->addWidget(_runRing);
    _buildsCard->trailing->addWidget(_runBuild);
    _buildRows = std::make_unique<KeyedRows>(_buildsCard->body);
    _jobsCard = new Frame(QStringLiteral("jobs"), hostedBody);
    _addJob = build::button(build::Button::Text, QStringLiteral("Задача"), QStringLiteral("infra.job.add"),
                            QStringLiteral("add"));
    connect(_addJob, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("infra.job.add"), [this] {
                // No reference means a new job; the edit button of a row passes one.
                detach(editJob(std::nullopt), this, QStringLiteral("job editor"));
            }));
    _jobsCard->trailing->addWidget(_addJob);
    _jobRows = std::make_unique<KeyedRows>(_jobsCard->body);
    cards->addWidget(_envCard);
    cards->addWidget(_errorsCard);
    cards->addWidget(_buildsCard);
    // The components, domains and services cards are given the screen itself, and no pointer to
    // them is kept: render() does not call them. The repository, files and manifest cards are
    // kept, because render() refreshes them explicitly.
    cards->addWidget(new InfraComponentsCard(this, hostedBody));
    cards->addWidget(new InfraDomainsCard(this, hostedBody));
    // The card gets the confirmation as a function, so it can ask through this screen's dialog
    // without knowing the InfraScreen type. The files card below is wired the same way.
    _repoCard = new InfraRepositoryCard(
        _state, [this](QString title, QString text) { return confirm(std::move(title), std::move(text)); }, hostedBody);
    cards->addWidget(_repoCard);
    cards->addWidget(_jobsCard);
    cards->addWidget(new InfraServicesCard(this, hostedBody));
    _filesCard = new InfraFilesCard(
        _state, [this](QString title, QString text) { return confirm(std::move(title), std::move(text)); }, hostedBody);
    cards->addWidget(_filesCard);
    _manifestCard = new InfraManifestCard(_state, hostedBody);
    cards->addWidget(_manifestCard);
    // The stretch takes the spare height, so a few short cards stay at the top instead of
    // spreading over the page.
    cards->addStretch(1);
    hostedScroll->setWidget(hostedBody);
    _sections->addWidget(hostedScroll);
    column->addWidget(_sections, 1);
    _pages->addWidget(content);

    // The connection comes before the load, so that changes announced during loading are not
    // missed. The direct render() call gives the screen its first state: until the data is loaded
    // it stops at the spinner page.
    connect(_state, &InfraState::changed, this, &InfraScreen::render);
    render();
    detach(_state->load(), this, QStringLiteral("infra load"));
}

// Defined here, where KeyedRows is a complete type, as destroying the row lists requires.
InfraScreen::~InfraScreen() = default;

// Runs an operation asked for by name from outside the screen. "load" and "reload" mean the same
// here, the JSON argument is not read, and an unknown name does nothing.
void InfraScreen::projectCall(const QString &op, const QJsonObject &)
{
    if (op == QLatin1String("reloadErrors"))
        detach(_state->reloadErrors(), this, QStringLiteral("infra errors"));
    else if (op == QLatin1String("showLocal"))
        _state->showLocal();
    else if (op == QLatin1String("load") || op == QLatin1String("reload"))
        refresh();
}

// Refreshes what the user is looking at. In the local section this is the panel and the state is
// not asked for anything; if the panel has not been created yet, the call has no effect.
void InfraScreen::refresh()
{
    if (_state->env() == QLatin1String("local")) {
        if (_local)
            _local->reload();
        return;
    }
    detach(_state->refresh(), this, QStringLiteral("infra refresh"));
}

// Redraws the screen from the state and is connected to its changed signal, so it runs often and
// has to be cheap to repeat. Widgets are reused, and just the visible section is brought up to
// date. The hosted cards may therefore be stale while the local section is open; switching back
// renders them before they matter.
void InfraScreen::render()
{
    const QString env = _state->env();
    const QString screenName = QStringLiteral("project/infra/") + env;
    // The last reported name is remembered, so a series of changes within one section counts as
    // one visit. Going from dev to prod changes "project/infra/dev" to "project/infra/prod" and is
    // reported. This happens before the loaded check, so a screen that is still loading is counted
    // too.
    if (screenName != _reported) {
        _reported = screenName;
        Telemetry::screen(screenName, _project.id);
    }
    if (!_state->loaded()) {
        _pages->setCurrentIndex(0);
        return;
    }
    _spinner->setRunning(false);
    _pages->setCurrentIndex(1);
    renderHeader();
    showText(_error, _state->error());
    // The check mark is added to a non-empty note alone; otherwise an absent note would leave a
    // strip with a bare mark.
    showText(_note, _state->note().isEmpty() ? QString() : QStringLiteral("✓ ") + _state->note());
    if (env == QLatin1String("local")) {
        // The panel is created on the first visit and kept, so leaving the local section and
        // coming back does not start it anew.
        if (!_local) {
            _local = new LocalEnvPanel(_project);
            _local->setObjectName(QStringLiteral("infra.local.panel"));
            _localColumn->addWidget(_local);
        }
        _sections->setCurrentIndex(0);
        return;
    }
    _sections->setCurrentIndex(1);
    renderEnvironments();
    renderErrors();
    renderBuilds();
    _repoCard->render();
    renderJobs();
    _filesCard->render();
    _manifestCard->render();
}

// Brings the segments in line with the state, which may have changed the section without a click,
// as showLocal() does. setChecked() does not emit clicked(), so this cannot lead back into
// setEnv().
void InfraScreen::renderHeader()
{
    // In an exclusive group Qt ignores unchecking the checked button. The switch happens when the
    // loop reaches the segment of the current section, whose checking releases the old one, so the
    // order of the loop does not matter.
    for (auto it = _segments.begin(); it != _segments.end(); ++it)
        if (it.value()->isChecked() != (it.key() == _state->env()))
            it.value()->setChecked(it.key() == _state->env());
    for (auto it = _badges.begin(); it != _badges.end(); ++it) {
        // The number is written even when it is zero; visibility alone decides whether the badge
        // is seen.
        const int unseen = _state->unseen(it.key());
        it.value()->setText(QString::number(unseen));
        it.value()->setVisible(unseen > 0);
    }
}

// Shows the four steps from the repository to production. The same button creates the
// infrastructure or creates it again, depending on whether it exists, and is disabled while the
// "infra" operation is running.
void InfraScreen::renderEnvironments()
{
    const bool exists = _state->infraExists();
    _envCard->setTexts(
        QStringLiteral("Окружения проекта"),
        exists ? QStringLiteral("Платформа поднимает окружения сама после подписания спецификации; кнопка нужна, "
                                "когда что-то не доехало.")
               : QStringLiteral("Инфраструктуры ещё нет: репозиторий, сборка и окружения заводятся одним действием."));
    _provision->setVisible(_state->canEdit());
    _provision->setText(exists ? QStringLiteral("Пересоздать") : QStringLiteral("Создать инфраструктуру"));
    _provision->setEnabled(!_state->busy(QStringLiteral("infra")));

    QList<KeyedRows::Row> rows;
    for (const auto &[key, label] : steps()) {
        const InfraStep step = _state->deploy().step(key);
        KeyedRows::Row row;
        row.key = key;
        // Makes the empty parts of the row, with none of the step's current values. The rows have
        // no stamp because their set of parts is fixed; all that varies goes through update.
        row.build = [key = key, label = label] {
            auto *w = new QWidget;
            w->setObjectName(QStringLiteral("infra.step.") + key);
            auto *line = new QHBoxLayout(w);
            line->setContentsMargins(0, 0, 0, 0);
            auto *mark = new QLabel;
            mark->setFixedSize(18, 18);
            mark->setAlignment(Qt::AlignCenter);
            mark->setObjectName(QStringLiteral("infra.step.icon"));
            line->addWidget(mark);
            auto *name = build::label(label, TextStyle::BodyMedium);
            name->setFixedWidth(170);
            line->addWidget(name);
            auto *detail = build::label(QString(), TextStyle::BodySmall, NolvaTokens::current().muted());
            detail->setObjectName(QStringLiteral("infra.step.detail"));
            detail->setTextFormat(Qt::PlainText);
            line->addWidget(detail, 1);
            return w;
        };
        // Finds the labels by the object names given in build, so a renamed label has to be
        // renamed in both places. The step is captured by value, as the function outlives this
        // pass.
        row.update = [step](QWidget *w) {
            const QString status = step.status;
            QString icon = QStringLiteral("radio_button_unchecked");
            QColor color = NolvaTokens::current().muted();
            // An external step counts as finished and looks the same as a done one. A status that
            // matches none of the cases keeps the muted empty circle.
            if (status == QLatin1String("done") || status == QLatin1String("external"))
                icon = QStringLiteral("check_circle"), color = NolvaTokens::green();
            else if (status == QLatin1String("pending"))
                icon = QStringLiteral("hourglass_empty"), color = NolvaTokens::amber();
            else if (status == QLatin1String("error"))
                icon = QStringLiteral("error"), color = NolvaTokens::red();
            // A note takes precedence over the address even when it is empty, since value_or()
            // looks at presence, not at content. A step with an empty note, an address and the
            // status "done" therefore shows "done", not the address. With no status either, the
            // text says that the step has not begun.
            QString detail = step.note.value_or(step.url);
            if (detail.isEmpty())
                detail = status.isEmpty() ? QStringLiteral("не начиналось") : status;
            w->setProperty("status", status.isEmpty() ? QStringLiteral("none") : status);
            HostingWidgets::setIcon(w->findChild<QLabel *>(QStringLiteral("infra.step.icon")), icon, 18, color);
            HostingWidgets::setText(w->findChild<QLabel *>(QStringLiteral("infra.step.detail")), detail);
        };
        rows << row;
    }
    _envRows->setRows(rows);
}

// Lists the server errors by group: a heading row for each group that has errors, followed by an
// ErrorList if the group is open. Without infrastructure the whole card is hidden and its rows are
// left as they were.
void InfraScreen::renderErrors()
{
    _errorsCard->setVisible(_state->infraExists());
    if (!_state->infraExists())
        return;
    _errorsCard->setTexts(QStringLiteral("Ошибки сервера"),
                          QStringLiteral("Ответы 5xx стендов и платформы из логов кластера. «До приложения не дошло» — "
                                         "виноват ingress или ворота, рядом причина из error-лога nginx; «приложение» "
                                         "— ошибку отдал сам сервис, смотрите его консоль."));
    QList<KeyedRows::Row> rows;
    // An empty journal gets a single row with its own key, which gives way to the group rows once
    // errors appear.
    if (_state->errors().items.isEmpty()) {
        KeyedRows::Row none;
        none.key = QStringLiteral("none");
        none.build = [] {
            auto *label = build::label(
                QStringLiteral("✓ Ошибок сервера не было — журнал собирается раз в минуту из логов кластера"),
                TextStyle::BodySmall, NolvaTokens::green(), true);
            label->setObjectName(QStringLiteral("infra.errors.none"));
            return label;
        };
        rows << none;
        _errorRows->setRows(rows);
        return;
    }
    for (const QString &group : InfraState::errorGroups()) {
        const QList<ServerError> items = _state->errorsFor(group);
        if (items.isEmpty())
            continue;
        // The count from the service comes first, as the loaded items may be fewer than the errors
        // there are; without it the number of loaded items is shown.
        const qint64 total = _state->errors().count(group).total.value_or(items.size());
        const int unseen = _state->unseen(group);
        // The state holds one open group, so opening another closes this one on the next pass.
        const bool open = _state->openErrors() == group;
        KeyedRows::Row head;
        // The prefixes keep the two rows of one group apart: "group:dev" is the heading,
        // "rows:dev" the list under it.
        head.key = QStringLiteral("group:") + group;
        head.build = [this, group] {
            auto *w = new QWidget;
            w->setObjectName(QStringLiteral("infra.errors.group.") + group);
            auto *line = new QHBoxLayout(w);
            line->setContentsMargins(0, 4, 0, 4);
            auto *chip = build::label(InfraState::groupLabel(group), TextStyle::LabelMedium);
            chip->setObjectName(QStringLiteral("infra.errors.chip"));
            chip->setContentsMargins(8, 2, 8, 2);
            if (group == QLatin1String("prod"))
                chip->setStyleSheet(QStringLiteral("background: rgba(190,34,42,30); border-radius: 6px;"));
            line->addWidget(chip);
            auto *totalLabel = build::label(QString(), TextStyle::BodySmall);
            totalLabel->setObjectName(QStringLiteral("infra.errors.total"));
            line->addWidget(totalLabel);
            auto *badge = build::badge(QString(), NolvaTokens::red(), QStringLiteral("infra.errors.unseen"));
            line->addWidget(badge);
            line->addStretch(1);
            auto *toggle = build::button(build::Button::Text, QString(), QStringLiteral("infra.errors.toggle"));
            // The click just changes the state. The caption of the button and the list below
            // follow when the state is rendered again.
            connect(toggle, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("infra.errors.toggle"), [this, group] {
                        detach(_state->toggleErrors(group), this, QStringLiteral("infra errors toggle"));
                    }));
            line->addWidget(toggle);
            return w;
        };
        // The counters and the open flag are captured as they are in this pass, and the heading's
        // widgets are reused, so the button under the user's cursor is not replaced when a number
        // changes.
        head.update = [total, unseen, open](QWidget *w) {
            HostingWidgets::setText(w->findChild<QLabel *>(QStringLiteral("infra.errors.total")),
                                    QStringLiteral("ошибок: ") + QString::number(total));
            HostingWidgets::showText(w->findChild<QLabel *>(QStringLiteral("infra.errors.unseen")),
                                     unseen > 0 ? QStringLiteral("+") + QString::number(unseen) : QString());
            auto *toggle = w->findChild<QPushButton *>(QStringLiteral("infra.errors.toggle"));
            const QString label = open ? QStringLiteral("скрыть") : QStringLiteral("показать");
            if (toggle->text() != label)
                toggle->setText(label);
        };
        rows << head;
        // A closed group has no list row, so its ErrorList leaves the card together with the key.
        if (!open)
            continue;
        KeyedRows::Row list;
        list.key = QStringLiteral("rows:") + group;
        list.build = [this, group] {
            auto *w = new ErrorList(this, group);
            w->setObjectName(QStringLiteral("infra.errors.rows.") + group);
            return w;
        };
        // The list is cut to the limit of the state; the heading still shows the full total, so
        // the two numbers may differ.
        const QList<ServerError> shown = items.mid(0, InfraState::errorRowsShown);
        // The cast relies on the key: rows that start with "rows:" are built by the function
        // above, which returns an ErrorList.
        list.update = [shown](QWidget *w) { static_cast<ErrorList *>(w)->showErrors(shown); };
        rows << list;
    }
    _errorRows->setRows(rows);
}

// Builds one error as a fixed picture of its values. There is no update function for it: ErrorList
// changes the stamp when a value differs and calls this again.
QWidget *InfraScreen::errorRow(const QString &group, const ServerError &error, QWidget *parent)
{
    const NolvaTokens tokens = NolvaTokens::current();
    const bool seen = error.seen;
    auto *row = new QFrame(parent);
    row->setObjectName(QStringLiteral("infra.error.row"));
    row->setProperty("seen", seen);
    // The dots of the object name are escaped, because an unescaped dot in a style sheet selector
    // starts a class name and the rule would not match this row.
    row->setStyleSheet(QStringLiteral("#infra\\.error\\.row { border: 1px solid %1; border-radius: 6px; }")
                           .arg(tokens.border().name()));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(8, 4, 8, 4);
    // The wrapping layout has no widget of its own; it gets its place when it is added to the
    // row's line below.
    auto *words = new FlowLayout(nullptr, 6, 4);
    const QFont mono = build::monoFont(11);
    auto add = [&](const QString &value, const QColor &color, const QString &name) {
        auto *l = build::label(value, mono, color);
        l->setObjectName(name);
        l->setTextFormat(Qt::PlainText);
        words->addWidget(l);
        return l;
    };
    QColor textColor = tokens.text();
    // An error already seen is faded to 60 percent opacity. This touches the time, status and
    // path; the verdict and the component keep their colors.
    if (seen)
        textColor.setAlphaF(0.6);
    add(InfraState::errorTime(error.occurredAt), textColor, QStringLiteral("infra.error.time"));
    const bool reached = error.reachedApp;
    add(error.status + QStringLiteral(" · "), textColor, QStringLiteral("infra.error.status"));
    add(reached ? QStringLiteral("приложение") : QStringLiteral("до приложения не дошло"),
        reached ? NolvaTokens::amber() : NolvaTokens::red(), QStringLiteral("infra.error.verdict"));
    const QString component = error.component;
    if (!component.isEmpty())
        add(component, tokens.muted(), QStringLiteral("infra.error.component"));
    const QString message = error.message;
    const QString path = error.path;
    // The path identifies the failed request best, so the message stands in just when there is no
    // path. The tooltip carries the message in both cases, and the width limit keeps a long path
    // from taking the whole row.
    QLabel *what = add(path.isEmpty() ? message : path, textColor, QStringLiteral("infra.error.path"));
    what->setToolTip(message);
    what->setMaximumWidth(420);
    // For nginx records the message is the reason the request did not get through, so it is
    // spelled out in the row and not left to the tooltip.
    if (error.source == QLatin1String("nginx") && !message.isEmpty())
        add(message, NolvaTokens::red(), QStringLiteral("infra.error.reason"));
    line->addLayout(words, 1);
    // The group's name is passed on as the environment of the log. The platform group is not one
    // of the project's environments, so it gets no console button, and neither does an error
    // without a component.
    if (!component.isEmpty() && group != QLatin1String("platform")) {
        auto *console
            = build::button(build::Button::Text, QStringLiteral("консоль"), QStringLiteral("infra.error.log"));
        connect(console, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("infra.component.log"),
                              [this, group, component] { showComponentLog(group, component); }));
        line->addWidget(console, 0, Qt::AlignTop);
    }
    return row;
}

QDialog *InfraScreen::showComponentLog(const QString &environment, const QString &component)
{
    return InfraDialogs::showComponentLog(this, _project.id, environment, component);
}

// Refreshes the build button, its ring and the list of the latest builds. The button reflects
// three things at once: a request still being sent, a build phase reported by the state, and the
// user's right to build for this environment.
void InfraScreen::renderBuilds()
{
    const QString env = _state->env();
    const bool enabled = _state->buildsEnabled();
    const QString phase = _state->buildPhase();
    QString subtitle;
    if (enabled) {
        subtitle = QStringLiteral("Последняя сборка каждого компонента в выбранном окружении.");
        const QString deployed = _state->deployedText();
        if (!deployed.isEmpty())
            subtitle += QStringLiteral(" Выложено: ") + deployed + QLatin1Char('.');
    } else {
        subtitle = QStringLiteral("CI не настроен на платформе — собирать нечем.");
    }
    _buildsCard->setTexts(QStringLiteral("Сборки · ") + env, subtitle);

    const bool queuing = _state->busy(QStringLiteral("build"));
    const bool may = _state->mayRunBuild();
    const bool shown = _state->canEdit() && enabled;
    // The caption follows a precedence: sending the request, then the phase, then the plain
    // action. A phase "building" becomes "B" + "uilding" + "…", that is "Building…".
    QString label;
    if (queuing)
        label = QStringLiteral("Ставлю в очередь…");
    else if (!phase.isEmpty())
        label = phase.left(1).toUpper() + phase.mid(1) + QStringLiteral("…");
    else
        label = env == QLatin1String("prod") ? QStringLiteral("Выложить prod") : QStringLiteral("Собрать dev");
    _runBuild->setVisible(shown);
    if (_runBuild->text() != label)
        _runBuild->setText(label);
    // A running phase blocks the button as well as an unsent request does, so a second build
    // cannot be started from here in the meantime. The tooltip explains just the missing right.
    _runBuild->setEnabled(may && !queuing && phase.isEmpty());
    _runBuild->setToolTip(may ? QString() : QStringLiteral("Выкладку в prod запускает админ проекта"));
    const bool ring = shown && (queuing || !phase.isEmpty());
    // The last ring value is stored on the button, so the icon is set when it changes and not on
    // every pass. Before the first pass the property is an invalid QVariant, which equals neither
    // true nor false, so the icon is set then too.
    if (_runBuild->property("ring") != QVariant(ring)) {
        _runBuild->setProperty("ring", ring);
        _runBuild->setIcon(ring ? QIcon() : MaterialIcons::icon(QStringLiteral("play_arrow"), 18, Qt::white));
    }
    // The spinner is stopped as well as hidden, so it does not keep animating unseen.
    _runRing->setVisible(ring);
    _runRing->setRunning(ring);

    // One row per component, in the order the service listed them.
    const QList<std::pair<QString, BuildRun>> builds = _state->buildRows();
    QList<KeyedRows::Row> rows;
    if (builds.isEmpty()) {
        KeyedRows::Row none;
        none.key = QStringLiteral("none");
        none.build = [] {
            auto *label = build::label(QStringLiteral("Сборок пока не было"), TextStyle::BodySmall,
                                       NolvaTokens::current().muted());
            label->setObjectName(QStringLiteral("infra.builds.none"));
            return label;
        };
        rows << none;
    }
    for (const auto &[name, build] : builds) {
        const bool numbered = build.number.has_value();
        const QString url = build.url;
        // An address that openableUrl() rejects becomes an empty string, and buildRow() then
        // leaves out the CI button.
        const QString ci = !url.isEmpty() && InfraState::openableUrl(url) ? url : QString();
        KeyedRows::Row row;
        // The component is the identity of the row, not the build, so a newer build changes the
        // same row. A numbered build with the link L has the stamp "#L"; one with neither has an
        // empty stamp. Gaining a number or a link therefore rebuilds the row.
        row.key = name;
        // The number and the CI link give the row its parts; the rest follows in place.
        row.stamp = (numbered ? "#" : "") + ci.toUtf8();
        row.build = [this, name = name, numbered, ci] { return buildRow(name, numbered, ci); };
        row.update = [build = build](QWidget *w) {
            const NolvaTokens tokens = NolvaTokens::current();
            const QString outcome = build.outcome;
            QColor color = tokens.muted();
            if (outcome == QLatin1String("success"))
                color = NolvaTokens::green();
            else if (outcome == QLatin1String("failure"))
                color = NolvaTokens::red();
            else if (outcome == QLatin1String("running"))
                color = tokens.primary();
            else if (outcome == QLatin1String("queued"))
                color = NolvaTokens::amber();
            // The number label is missing from rows built without a number, so the search may
            // return null. The other labels exist in every row and are used unchecked.
            if (auto *number = w->findChild<QLabel *>(QStringLiteral("infra.build.number")))
                HostingWidgets::setText(number, QLatin1Char('#') + build.number.value_or(QString()) + QLatin1Char(' '));
            auto *outcomeLabel = w->findChild<QLabel *>(QStringLiteral("infra.build.outcome"));
            HostingWidgets::setText(outcomeLabel, InfraState::outcomeLabel(build));
            HostingWidgets::setColor(outcomeLabel, color);
            // A running build shows its stage, a finished one its status text, and a successful
            // one nothing, since the outcome says enough. For a running build with the stage
            // "tests" the detail is "tests", whatever the status text holds.
            const QString detail = outcome == QLatin1String("running") ? build.stage : build.statusText;
            const QString shownDetail = outcome != QLatin1String("success") ? detail : QString();
            auto *detailLabel = w->findChild<QLabel *>(QStringLiteral("infra.build.detail"));
            HostingWidgets::showText(detailLabel, shownDetail);
            if (detailLabel->toolTip() != shownDetail)
                detailLabel->setToolTip(shownDetail);
            // The gap and the detail have the same stretch and take turns: one of them fills the
            // free width, so the CI button stays at the right end.
            w->findChild<QWidget *>(QStringLiteral("infra.build.gap"))->setVisible(shownDetail.isEmpty());
        };
        rows << row;
    }
    _buildRows->setRows(rows);
}

// Makes the parts of a build row that its stamp depends on, and leaves the texts empty for the
// update function in renderBuilds(). The object names set here are the ones that function searches
// for.
QWidget *InfraScreen::buildRow(const QString &name, bool numbered, const QString &ci)
{
    const NolvaTokens tokens = NolvaTokens::current();
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("infra.build.row.") + name);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto *nameLabel = build::label(name, TextStyle::BodyMedium);
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setFixedWidth(150);
    line->addWidget(nameLabel);
    if (numbered) {
        auto *number = build::label(QString(), TextStyle::BodySmall, tokens.muted());
        number->setObjectName(QStringLiteral("infra.build.number"));
        line->addWidget(number);
    }
    auto *outcomeLabel = build::label(QString(), TextStyle::BodySmall);
    outcomeLabel->setObjectName(QStringLiteral("infra.build.outcome"));
    outcomeLabel->setTextFormat(Qt::PlainText);
    line->addWidget(outcomeLabel);
    auto *detailLabel = build::label(QString(), TextStyle::LabelSmall, tokens.muted());
    detailLabel->setObjectName(QStringLiteral("infra.build.detail"));
    detailLabel->setTextFormat(Qt::PlainText);
    detailLabel->setMinimumWidth(0);
    // The ignored width policy keeps a long detail from widening the row: the label takes the
    // space that is left and cuts the rest, which remains readable in the tooltip.
    detailLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    detailLabel->hide();
    line->addWidget(detailLabel, 1);
    // Takes the free width while there is no detail.
    auto *gap = new QWidget;
    gap->setObjectName(QStringLiteral("infra.build.gap"));
    gap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    line->addWidget(gap, 1);
    if (!ci.isEmpty()) {
        auto *button = build::button(build::Button::Text, QStringLiteral("В CI"), QStringLiteral("infra.build.ci"));
        connect(button, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("infra.build.ci"), [ci] { SystemOpener::openPage(QUrl(ci)); }));
        line->addWidget(button);
    }
    return row;
}

// Asks a yes or no question for this screen and for the cards that got it as a function. No member
// is used after the wait, so the guard is not tested here; the callers test their own before
// acting on the answer.
QCoro::Task<bool> InfraScreen::confirm(QString title, QString body)
{
    const CoGuard guard(this);
    auto asking = InfraDialogs::confirm(this, std::move(title), std::move(body));
    const bool yes = co_await guard(asking);
    co_return yes;
}

// Puts two lists into one card: the declared jobs, then the latest runs under a caption. Their
// keys begin with "job:" and "run:", so a job and a run with the same text cannot collide.
void InfraScreen::renderJobs()
{
    const QString env = _state->env();
    const bool enabled = _state->jobsEnabled();
    const bool canEdit = _state->canEdit();
    // No list change while the list is being saved.
    const bool saving = _state->busy(QStringLiteral("jobs"));
    _jobsCard->setTexts(QStringLiteral("Разовые задачи · ") + env,
                        enabled ? QStringLiteral("Белый список команд проекта: миграции, импорт, перепарсинг. Запуск "
                                                 "идёт по имени задачи — произвольную команду платформа не принимает.")
                                : QStringLiteral("Кластер не настроен — запускать задачи негде."));
    _addJob->setVisible(canEdit);
    _addJob->setEnabled(!saving);
    QList<KeyedRows::Row> rows;
    const QList<InfraJob> jobs = _state->jobList();
    if (jobs.isEmpty()) {
        KeyedRows::Row none;
        none.key = QStringLiteral("none");
        none.build = [] {
            auto *label = build::label(QStringLiteral("Задач пока не объявлено"), TextStyle::BodySmall,
                                       NolvaTokens::current().muted());
            label->setObjectName(QStringLiteral("infra.jobs.none"));
            return label;
        };
        rows << none;
    }
    const bool mayStart = _state->mayStartJob();
    QHash<QString, int> named;
    for (const InfraJob &job : jobs) {
        // The counter goes by the order in the list, the same order that jobRow() stores in the
        // JobRef. Two jobs called "migrate" get the keys "job:migrate" and "job:migrate#1"; the
        // first keeps the plain name.
        const QString name = job.name;
        // The job's name is its identity; a repeated one is told apart by its place.
        const int n = named[name]++;
        KeyedRows::Row row;
        row.key = QStringLiteral("job:") + name + (n ? QLatin1Char('#') + QString::number(n) : QString());
        // The right to edit decides whether the row has buttons, so a change of it rebuilds the
        // row. Everything else is updated in place.
        row.stamp = canEdit ? "edit" : "";
        row.build = [this, name, n, canEdit] { return jobRow(name, n, canEdit); };
        // The parts are joined with dots and an empty command is left out. A missing time limit is
        // shown as a question mark.
        QStringList parts{QStringLiteral("компонент ") + job.component};
        const QString command = InfraState::commandText(job.command);
        if (!command.isEmpty())
            parts << command;
        parts << QStringLiteral("до ") + job.timeLimit.value_or(QStringLiteral("?")) + QStringLiteral(" мин");
        const QString subtitle = parts.join(QStringLiteral(" · "));
        row.update = [env, subtitle, mayStart, saving](QWidget *w) {
            HostingWidgets::setText(w->findChild<QLabel *>(QStringLiteral("infra.job.subtitle")), subtitle);
            // Rows of users who may not edit have no buttons, so each search is checked for null.
            // The environment is part of the caption, which therefore changes when another section
            // is picked.
            if (auto *start = w->findChild<QPushButton *>(QStringLiteral("infra.job.run"))) {
                const QString label = QStringLiteral("Запустить ") + env;
                if (start->text() != label)
                    start->setText(label);
                start->setEnabled(mayStart);
            }
            // Saving the list blocks editing and removal but not starting, which does not change
            // the list.
            for (const char *name : {"infra.job.edit", "infra.job.remove"})
                if (auto *button = w->findChild<QToolButton *>(QLatin1String(name)))
                    button->setEnabled(!saving);
        };
        rows << row;
    }
    // Takes the first eight runs in the order of the state; a shorter list is taken whole, and an
    // empty one brings no caption either.
    const QList<JobRun> runs = _state->runs().mid(0, 8);
    if (!runs.isEmpty()) {
        KeyedRows::Row caption;
        caption.key = QStringLiteral("caption");
        caption.build = [] {
            auto *label = build::label(QStringLiteral("История запусков"), TextStyle::LabelMedium,
                                       NolvaTokens::current().muted());
            label->setObjectName(QStringLiteral("infra.runs.caption"));
            return label;
        };
        rows << caption;
    }
    for (int i = 0; i < runs.size(); ++i) {
        const JobRun &run = runs.at(i);
        const QString status = run.status;
        const QString id = run.id;
        // Just a running job can be stopped, and just by someone who may edit. When the run ends,
        // the stamp goes from "stop" to empty and the row is rebuilt without the button.
        const bool stoppable = status == QLatin1String("running") && canEdit;
        KeyedRows::Row row;
        // A run without an id is known by its place: the third row gets "run:@2". The mark sets
        // such keys apart from those made of a plain id.
        row.key = QStringLiteral("run:") + (id.isEmpty() ? QLatin1Char('@') + QString::number(i) : id);
        row.stamp = stoppable ? "stop" : "";
        row.build = [this, stoppable] { return runRow(stoppable); };
        row.update = [run, status](QWidget *w) {
            const NolvaTokens tokens = NolvaTokens::current();
            QColor color = tokens.muted();
            if (status == QLatin1String("succeeded"))
                color = NolvaTokens::green();
            else if (status == QLatin1String("failed"))
                color = NolvaTokens::red();
            else if (status == QLatin1String("running"))
                color = tokens.primary();
            // Stored on the row for the handlers made in runRow(). They read it at the moment of
            // the click, so the row can be reused for newer data without reconnecting its buttons.
            w->setProperty("run", QVariant::fromValue(run));
            HostingWidgets::setText(w->findChild<QLabel *>(QStringLiteral("infra.run.name")), run.name);
            HostingWidgets::setText(w->findChild<QLabel *>(QStringLiteral("infra.run.env")), run.env);
            auto *statusLabel = w->findChild<QLabel *>(QStringLiteral("infra.run.status"));
            HostingWidgets::setText(statusLabel, InfraState::runStatusLabel(status));
            HostingWidgets::setColor(statusLabel, color);
            HostingWidgets::setText(w->findChild<QLabel *>(QStringLiteral("infra.run.started")),
                                    InfraState::startedText(run.startedAt));
        };
        rows << row;
    }
    _jobRows->setRows(rows);
}

// Makes the permanent parts of a job row; the subtitle, the start caption and the enabled states
// are filled by the update function. The repeat number is the place among jobs of the same name,
// counted from zero.
QWidget *InfraScreen::jobRow(const QString &name, int repeat, bool canEdit)
{
    const NolvaTokens tokens = NolvaTokens::current();
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("infra.job.row"));
    row->setProperty("job", name);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto *title = build::label(name, TextStyle::TitleSmall);
    title->setObjectName(QStringLiteral("infra.job.name"));
    title->setTextFormat(Qt::PlainText);
    titles->addWidget(title);
    auto *subtitle = build::label(QString(), TextStyle::BodySmall, tokens.muted(), true);
    subtitle->setObjectName(QStringLiteral("infra.job.subtitle"));
    subtitle->setTextFormat(Qt::PlainText);
    // Limits the wrapped subtitle to two lines and two spare pixels: with a line spacing of 16 the
    // height is at most 34. A long command thus cannot stretch the row.
    subtitle->setMaximumHeight(subtitle->fontMetrics().lineSpacing() * 2 + 2);
    titles->addWidget(subtitle);
    line->addLayout(titles, 1);
    if (!canEdit)
        return row;
    auto *start = build::button(build::Button::Filled, QString(), QStringLiteral("infra.job.run"),
                                QStringLiteral("play_arrow"));
    // Starting goes by the name alone, while editing and removal below carry the JobRef, which can
    // point at one of several jobs with the same name.
    connect(start, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("infra.job.run"), [this, name] {
                detach(startJob(name), this, QStringLiteral("job start"));
            }));
    line->addWidget(start);
    const InfraState::JobRef job{name, repeat};
    auto *edit = build::iconButton(QStringLiteral("edit"), 18, tokens.text(), QStringLiteral("Изменить"),
                                   QStringLiteral("infra.job.edit"));
    connect(edit, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("infra.job.edit"), [this, job] {
                detach(editJob(job), this, QStringLiteral("job editor"));
            }));
    line->addWidget(edit);
    auto *remove = build::iconButton(QStringLiteral("delete"), 18, tokens.text(), QStringLiteral("Удалить"),
                                     QStringLiteral("infra.job.remove"));
    connect(remove, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("infra.job.remove"), [this, job] {
                detach(removeJob(job), this, QStringLiteral("job removal"));
            }));
    line->addWidget(remove);
    return row;
}

// The row is built without knowing its run; the texts and the run itself come with the update
// function. The flag alone decides which parts there are.
QWidget *InfraScreen::runRow(bool stoppable)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("infra.run.row"));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    const NolvaTokens tokens = NolvaTokens::current();
    auto add = [&](const QColor &c, const QString &id, int stretch) {
        auto *l = build::label(QString(), TextStyle::BodySmall, c);
        l->setObjectName(id);
        l->setTextFormat(Qt::PlainText);
        line->addWidget(l, stretch);
    };
    add(tokens.text(), QStringLiteral("infra.run.name"), 1);
    add(tokens.muted(), QStringLiteral("infra.run.env"), 0);
    add(tokens.muted(), QStringLiteral("infra.run.status"), 0);
    add(tokens.muted(), QStringLiteral("infra.run.started"), 0);
    // The buttons act on the run the row shows now.
    const auto current = [row] { return row->property("run").value<JobRun>(); };
    auto *console = build::button(build::Button::Text, QStringLiteral("Консоль"), QStringLiteral("infra.job.console"));
    // current() is evaluated at the click and the run is passed by value, so an update of the row
    // during the wait does not change which run the coroutine works on. The stop button does the
    // same.
    connect(console, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("infra.job.console"), [this, current] {
                detach(openConsole(current()), this, QStringLiteral("job console"));
            }));
    line->addWidget(console);
    if (stoppable) {
        auto *stop = build::iconButton(QStringLiteral("stop"), 18, NolvaTokens::red(), QStringLiteral("Остановить"),
                                       QStringLiteral("infra.job.stop"));
        connect(stop, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("infra.job.stop"), [this, current] {
                    detach(stopJob(current()), this, QStringLiteral("job stop"));
                }));
        line->addWidget(stop);
    }
    return row;
}

// Serves both creation and editing. Without a reference the dialog gets an empty job and is told
// that the job is new; with one, it gets the job found in the list.
QCoro::Task<void> InfraScreen::editJob(std::optional<InfraState::JobRef> ref)
{
    const CoGuard guard(this);
    const QList<InfraJob> jobs = _state->jobList();
    const std::optional<qsizetype> at = ref ? InfraState::jobIndex(jobs, *ref) : std::nullopt;
    // A reference that no longer matches a job ends the call before a dialog opens. The row may
    // have been drawn from an older list.
    if (ref && !at)
        co_return;
    auto editing
        = InfraDialogs::editJob(this, at ? jobs.at(*at) : InfraJob(), !ref.has_value(), _state->componentNames());
    // No value means that the dialog was left without saving.
    const std::optional<InfraState::JobDraft> record = co_await guard(editing);
    if (!guard || !record)
        co_return;
    // The reference is passed on, not the index found above: the list may have changed while the
    // dialog was open, and an old index could then point at another job.
    auto saving = _state->saveJob(ref, *record);
    co_await guard(saving);
}

QCoro::Task<void> InfraScreen::removeJob(InfraState::JobRef ref)
{
    const CoGuard guard(this);
    // There is no point in asking about a job that has already gone from the list.
    if (!InfraState::jobIndex(_state->jobList(), ref))
        co_return;
    auto asking = confirm(QStringLiteral("Удалить задачу «") + ref.name + QStringLiteral("»?"),
                          QStringLiteral("Запускать её станет нечем; история запусков останется."));
    const bool yes = co_await guard(asking);
    if (!guard || !yes)
        co_return;
    // The list may have changed under the question: the job goes by its identity.
    auto removing = _state->removeJob(ref);
    co_await guard(removing);
}

// A start that brings no run ends here, without a console.
QCoro::Task<void> InfraScreen::startJob(QString name)
{
    const CoGuard guard(this);
    auto starting = _state->startJob(name);
    const std::optional<JobRun> run = co_await guard(starting);
    if (!guard || !run)
        co_return;
    // The console is opened as a separate task, so the start is finished at once and does not last
    // until the window is closed.
    detach(openConsole(*run), this, QStringLiteral("job console"));
}

// The run was copied at the click, so the name in the question and the run that is stopped are the
// same even if the list changes meanwhile.
QCoro::Task<void> InfraScreen::stopJob(JobRun run)
{
    const CoGuard guard(this);
    auto asking = confirm(QStringLiteral("Остановить «") + run.name + QStringLiteral("»?"),
                          QStringLiteral("Задача будет убрана вместе с подом; сделанное ею не откатывается."));
    const bool yes = co_await guard(asking);
    if (!guard || !yes)
        co_return;
    auto stopping = _state->stopJob(run);
    co_await guard(stopping);
}

// Shows the output of one run and waits until the window is closed. Both the console button and a
// successful start come here.
QCoro::Task<void> InfraScreen::openConsole(JobRun run)
{
    const CoGuard guard(this);
    auto *console = new JobConsole(_project.id, run, this);
    TelemetryWatch::nameDialog(console, QStringLiteral("job-console"));
    // The window deletes itself on closing, so the pointer is not used after the wait; what
    // follows needs the state alone.
    console->setAttribute(Qt::WA_DeleteOnClose);
    auto waiting = awaitDialog(console);
    co_await guard(waiting);
    if (!guard)
        co_return;
    // The state is told when the console closes, which happens after each viewing and not just for
    // a run started here.
    auto reading = _state->consoleClosed();
    co_await guard(reading);
}
