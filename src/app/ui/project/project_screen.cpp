/*
 * Draws one project as a rail of tabs, a header and the page of the selected tab, which is built
 * when it is opened and dropped when another takes its place. Clicks, routes, flow changes and
 * mode switches set the state first (_selected, _chatsSection, _designMode, _flow) and then call
 * redraw(), which brings rail, page and reports into line with it. _selected is an index into
 * tabs(), a list that depends on role, flow and account, so code that changes the list selects
 * again by tab. Live events pass through handleEvent() and apply(), and reach the open page
 * through _handles. Once _ending is set, the entry points that would redraw or call a page return
 * at once.
 */
#include "ui/project/project_screen.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/project_paths.h"
#include "core/typography.h"
#include "services/account/account.h"
#include "services/api/project_sockets.h"
#include "services/ports/documents.h"
#include "services/ports/prototype_engine.h"
#include "services/ports/settings_notices.h"
#include "services/ports/voice.h"
#include "services/project/live_events.h"
#include "services/project/project_view_state.h"
#include "services/project_events/project_event_types.h"
#include "services/project_events/project_events.h"
#include "services/project_events/project_hooks.h"
#include "services/telemetry/telemetry.h"
#include "services/wizard/wizard_busy.h"
#include "ui/chat/chat_screen.h"
#include "ui/chat/comms_screen.h"
#include "ui/common/elided_label.h"
#include "ui/common/material_icons.h"
#include "ui/common/snack_bar.h"
#include "ui/common/telemetry_watch.h"
#include "ui/ports/agent_setup_views.h"
#include "ui/project/project_rail.h"
#include "ui/project/stage_gate_dialog.h"
#include "ui/project/tab_badges.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
using namespace std::chrono_literals;

// The project's name: never narrower than its first letters, so the other
// header items give up their width before the name is cut to a letter.
class NameLabel : public ElidedLabel
{
public:
    using ElidedLabel::ElidedLabel;
    // Text of up to 10 characters is measured whole, longer text as its first 10 characters plus
    // the ellipsis: a name of 25 characters asks for the width of 11. The margins and 2 spare
    // pixels come on top. The height is QLabel's own.
    QSize minimumSizeHint() const override
    {
        static constexpr int kReadable = 10;
        const QFontMetrics fm = fontMetrics();
        const QString head = text().size() <= kReadable ? text() : text().left(kReadable) + QChar(0x2026);
        return {fm.horizontalAdvance(head) + contentsMargins().left() + contentsMargins().right() + 2,
                QLabel::minimumSizeHint().height()};
    }
};

// The project's name with the slug button beside it; the button takes at
// most half the width and never more than 176.
class TitleBox : public QWidget
{
public:
    // Adding the two widgets to this layout makes them children of the box, whatever parent they
    // were created with. rebuildHeader() relies on that when it takes the name's parent for a
    // TitleBox.
    TitleBox(QLabel *name, QToolButton *slug, QWidget *parent) : QWidget(parent), _slug(slug)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(name, 0);
        row->addWidget(slug, 0);
        row->addStretch(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    void setSlug(const QString &slug)
    {
        // The full slug is kept apart from the button's text, because fit() has to shorten it anew
        // from the whole when the box grows again.
        _slugText = slug;
        fit();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        fit();
    }

private:
    // At a width of 300 the limit is 150, and the text gets 138 of it, since 12 are left for the
    // button's frame. At 500 the limit stops at 176. In a very narrow box the floors win over the
    // half: at a width of 40 the limit is 20, but the button may take 24 and the text 16.
    void fit()
    {
        const int limit = qMin(176, width() / 2);
        _slug->setMaximumWidth(qMax(24, limit));
        _slug->setText(_slug->fontMetrics().elidedText(_slugText, Qt::ElideMiddle, qMax(16, limit - 12)));
    }
    QToolButton *_slug;
    QString _slugText;
};

// Without an account hooked in, the answer is no, so the administrator's tabs wait until the hook
// reports a change.
bool platformAdministrator()
{
    auto &account = ProjectHooks::account();
    return account && account->platformAdmin();
}

QLabel *iconLabel(const QString &name, int size, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(MaterialIcons::pixmap(name, size, color));
    return label;
}

// Names the handle under which buildPage() files a tab's page. Chats and Mockups are not here
// because they file their own handles while they are built; another tab that ends in the default
// branch gets no handle, and call() cannot reach its page.
std::optional<TabTarget> targetOf(ProjectTabId tab)
{
    switch (tab) {
    case ProjectTabId::Express:
        return TabTarget::Express;
    case ProjectTabId::Wizard:
        return TabTarget::Wizard;
    case ProjectTabId::Tasks:
        return TabTarget::Tasks;
    case ProjectTabId::Files:
        return TabTarget::Files;
    case ProjectTabId::Infra:
        return TabTarget::Infra;
    case ProjectTabId::Artifacts:
        return TabTarget::Artifacts;
    case ProjectTabId::Promo:
        return TabTarget::Promo;
    default:
        return std::nullopt;
    }
}
} // namespace

// Null when navigation has no live entry for the project, or the entry is not a ProjectScreen.
ProjectScreen *ProjectScreen::live(const QString &projectId)
{
    return qobject_cast<ProjectScreen *>(ProjectNavigation::instance()->live(projectId));
}

// Goes through navigation, so the caller needs no screen at hand; the overload below acts on this
// screen directly. A title that matches no tab is ignored in both.
void ProjectScreen::showTab(const QString &projectId, const QString &title, const QString &section)
{
    if (const auto tab = ProjectTabs::fromTitle(title))
        ProjectNavigation::instance()->open(projectId, ProjectRoutes::tab(*tab, section));
}

void ProjectScreen::showTab(const QString &title, const QString &section)
{
    if (const auto tab = ProjectTabs::fromTitle(title))
        open(ProjectRoutes::tab(*tab, section));
}

// The first value is the tab's title, the second its section. A kind that belongs to no tab gives
// a pair of empty strings.
QPair<QString, QString> ProjectScreen::tabForNoticeKind(const QString &kind)
{
    const auto tab = ProjectTabs::forNoticeKind(kind);
    if (!tab)
        return {};
    return {ProjectTabs::title(tab->first), tab->second};
}

void ProjectScreen::showTabForNotice(const QString &kind)
{
    if (const auto tab = ProjectTabs::forNoticeKind(kind))
        open(ProjectRoutes::tab(tab->first, tab->second));
}

QStringList ProjectScreen::tabTitles(bool client, bool express, bool platformAdmin, bool infraAllowed)
{
    QStringList out;
    for (ProjectTabId tab : ProjectTabs::forRole(client, express, platformAdmin, infraAllowed))
        out << ProjectTabs::title(tab);
    return out;
}

QString ProjectScreen::tabKey(const QString &title)
{
    return ProjectTabs::keyOfTitle(title);
}

// _name, _stage, _stageName and _flow start from the project record and are replaced when the card
// arrives, while _project keeps the record as it was passed in. Code that needs the current name
// or flow must read the separate fields.
ProjectScreen::ProjectScreen(const Project &project, QWidget *parent)
    : QWidget(parent), _project(project), _name(project.name), _stage(project.stage), _stageName(project.phaseLabel),
      _flow(project.flow), _store(std::make_shared<ProjectScreenStore>()), _view(new ProjectViewState(project.id, this))
{
    setObjectName(QStringLiteral("tabs.project.") + project.id);
    if (auto *settings = AppSettings::instance())
        _userId = settings->userId();

    // Single shot with a restart on each request: a burst of document events ends in one refresh,
    // two seconds after the last of them.
    _docsTimer.setSingleShot(true);
    _docsTimer.setInterval(2s);
    connect(&_docsTimer, &ClockTimer::timeout, this, &ProjectScreen::onDocsTimer);

    // Created before the first redraw(), since rebuildRail() asks it for the badge of each new
    // button.
    _badges = new TabBadges(_project.id, this);
    connect(_badges, &TabBadges::changed, this, &ProjectScreen::refreshRailIcons);

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(buildRailColumn());
    auto *right = new QWidget(this);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(12, 8, 12, 8);
    buildHeader(rightLayout);
    // showPage() puts the tab's page in here, so this layout has to exist before anything can
    // redraw.
    _contentLayout = new QVBoxLayout;
    _contentLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addLayout(_contentLayout, 1);
    outer->addWidget(right, 1);

    // Start-up, in order.
    // The entry leaves when the screen is destroyed.
    ProjectNavigation::instance()->attach(_project.id, this, [this](const ProjectRoute &route) { open(route); });
    // A change of account can add or remove the administrator's tabs and shift the indexes, so the
    // drawn tab is selected again by its id. Before the first redraw there is no drawn tab and
    // nothing to do.
    connect(&ProjectHooks::account(), &ProjectHookSignal::changed, this, [this] {
        if (_drawnTab)
            reselect(*_drawnTab);
    });
    WizardBusy::instance()->watch(_project.id, _project.name);
    if (auto &sync = ProjectHooks::folderSync())
        sync->watch(_project);
    detach(ProjectPaths::ensure(_project.id, _project.slug), this, QStringLiteral("project paths"));
    detach(_view->markOpened(), this, QStringLiteral("project opening"));
    // A QCoro task runs at once up to its first suspension, so the card may in principle be
    // applied within this call. The header labels and the content layout it touches are therefore
    // built above.
    loadCard();
    // Clients get neither counter. The two loaders test this again, because live events start them
    // as well.
    if (!isClient()) {
        detach(loadQuestionCount(), this, QStringLiteral("open questions"));
        detach(loadChangesWaiting(), this, QStringLiteral("waiting change requests"));
    }
    // The three subscriptions below are kept in members and their callbacks hold this as a bare
    // pointer, which is why the destructor resets them itself.
    ProjectEvents *hub = ProjectEvents::of(_project.id);
    _meetingFrames = hub->on<MeetingSignal>([this](const MeetingSignal &s) { onMeetingFrame(s.type, s.frame); });
    _serverNotices = hub->on<ServerNotification>([this](const ServerNotification &) {
        if (SettingsNotices *notices = Ports::get<SettingsNotices>(); notices && !_ending)
            notices->refreshServerNotices();
    });
    _events = hub->subscribe(LiveEvents::types(),
                             [this](const ProjectEvent &event) { handleEvent(event.type, event.payload); });

    // The first redraw() finds _railTabs empty, so it builds the rail and then the first page.
    rebuildHeader();
    redraw();
}

ProjectScreen::~ProjectScreen()
{
    // Set before anything is torn down: deleting the page or leaving the services can call back
    // into the screen, and redraw(), open(), setFlow() and handleEvent() then return without
    // touching widgets that are going away.
    _ending = true;
    // The open tab goes first: nothing in it hears what the departures
    // below announce.
    _handles.clear();
    // Deleted on the spot and not with deleteLater(), so that it is gone before the steps below
    // run.
    delete _page;
    _docsTimer.stop();
    // Qt would drop this connection only in the QObject destructor, after the members of this
    // class are gone; until then a change of account could still call the lambda.
    disconnect(&ProjectHooks::account(), nullptr, this, nullptr);
    ProjectNavigation::instance()->detach(_project.id, this);
    WizardBusy::instance()->unwatch(_project.id);
    if (auto &sync = ProjectHooks::folderSync())
        sync->unwatch(_project.id);
    _events.reset();
    _meetingFrames.reset();
    _serverNotices.reset();
    // Coding turns go on without the screen (the tab close promises it);
    // only the prototype viewer closes when it serves this project.
    if (PrototypeEngine *engine = Ports::get<PrototypeEngine>(); engine && engine->viewerProject() == _project.id)
        engine->closeViewer();
}

// Builds the column at the left edge: the scrolling rail, with the agents' usage under it for
// those who are not clients. The buttons themselves come later from rebuildRail().
QWidget *ProjectScreen::buildRailColumn()
{
    auto *railScroll = new QScrollArea(this);
    railScroll->setObjectName(QStringLiteral("project.rail"));
    railScroll->setFixedWidth(112);
    // Lets the rail follow the width of the viewport, so a vertical scroll bar narrows the buttons
    // instead of covering them. Without the bar, 112 less the two margins of 4 leaves them 104.
    railScroll->setWidgetResizable(true);
    railScroll->setFrameShape(QFrame::NoFrame);
    railScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _rail = new QWidget(railScroll);
    _railLayout = new QVBoxLayout(_rail);
    _railLayout->setContentsMargins(4, 8, 4, 8);
    _railLayout->setSpacing(2);
    // The stretch stays last and holds the buttons at the top; rebuildRail() inserts each one by
    // index in front of it.
    _railLayout->addStretch();
    railScroll->setWidget(_rail);
    _railGroup = new QButtonGroup(this);
    _railGroup->setExclusive(true);
    // idClicked comes from clicks and not from setChecked(), so the check mark that redraw() sets
    // does not lead back here. The id is the button's place in _railTabs, the list the visible
    // rail was built from.
    connect(_railGroup, &QButtonGroup::idClicked, this, [this](int id) {
        if (id < 0 || id >= _railTabs.size())
            return;
        const ProjectTabId tab = _railTabs.at(id);
        Telemetry::tap(QStringLiteral("project.tab.") + ProjectTabs::key(tab), ProjectTabs::title(tab));
        _selected = id;
        redraw();
    });

    auto *column = new QWidget(this);
    column->setFixedWidth(112);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(railScroll, 1);
    // The usage rail is optional twice over: the port may be absent, and it may return no widget.
    // In either case the tab rail fills the column alone.
    if (auto *views = Ports::get<AgentSetupViews>(); views && !_project.isClient())
        if (QWidget *rail = views->agentUsageRail(column))
            layout->addWidget(rail);
    return column;
}

// Creates the header's widgets without their texts. rebuildHeader() fills them and decides which
// are visible, so it can run again whenever the name, stage or flow changes.
void ProjectScreen::buildHeader(QVBoxLayout *into)
{
    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    const NolvaTokens tokens = NolvaTokens::current();

    _title = new NameLabel(this);
    _title->setObjectName(QStringLiteral("project.name"));
    _title->setFont(Typography::font(TextStyle::TitleMedium, 17, QFont::Bold));
    _slug = new QToolButton(this);
    _slug->setObjectName(QStringLiteral("project.slug.copy"));
    _slug->setToolTip(QStringLiteral("Скопировать слаг"));
    _slug->setAutoRaise(true);
    _slug->setFont(Typography::font(TextStyle::LabelMedium));
    connect(_slug, &QToolButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("project.slug.copy"));
        // Copies the slug from the project, not the button's text, which may be shortened in the
        // middle.
        QApplication::clipboard()->setText(_project.slug);
        SnackBar::show(this, QStringLiteral("Слаг скопирован"));
    });
    header->addWidget(new TitleBox(_title, _slug, this), 1);

    // The user as a pill with a person icon.
    auto *chip = new QFrame(this);
    chip->setObjectName(QStringLiteral("project.user.chip"));
    // The dots of the object name are escaped because a style sheet would otherwise read them as
    // class selectors. Selecting by name keeps the border and background off the icon and label
    // inside the pill.
    chip->setStyleSheet(QStringLiteral("#project\\.user\\.chip { background: %1; border: 1px solid %2; "
                                       "border-radius: 12px; }")
                            .arg(NolvaTokens::css(tokens.subtle()), NolvaTokens::css(tokens.border())));
    auto *chipRow = new QHBoxLayout(chip);
    chipRow->setContentsMargins(8, 3, 10, 3);
    chipRow->setSpacing(4);
    QLabel *person = iconLabel(QStringLiteral("person"), 16, tokens.muted(), chip);
    person->setObjectName(QStringLiteral("project.user.icon"));
    chipRow->addWidget(person);
    _user = new ElidedLabel(chip);
    _user->setObjectName(QStringLiteral("project.user"));
    _user->setFont(Typography::font(TextStyle::LabelMedium));
    chipRow->addWidget(_user, 1);
    chip->setMaximumWidth(280);
    header->addWidget(chip);

    _stageBox = new QWidget(this);
    auto *stageRow = new QHBoxLayout(_stageBox);
    stageRow->setContentsMargins(0, 0, 0, 0);
    stageRow->setSpacing(2);
    _stageIcon = iconLabel(QStringLiteral("bolt"), 16, NolvaTokens::amber(), _stageBox);
    stageRow->addWidget(_stageIcon);
    _stageLabel = new ElidedLabel(_stageBox);
    _stageLabel->setObjectName(QStringLiteral("project.stage"));
    _stageLabel->setFont(Typography::font(TextStyle::BodySmall));
    stageRow->addWidget(_stageLabel);
    header->addWidget(_stageBox);

    _stageInfo = new QToolButton(this);
    _stageInfo->setObjectName(QStringLiteral("project.stage-info"));
    _stageInfo->setAutoRaise(true);
    _stageInfo->setIcon(MaterialIcons::icon(QStringLiteral("info_outlined"), 18, tokens.muted()));
    _stageInfo->setToolTip(QStringLiteral("Что нужно для следующего этапа"));
    connect(_stageInfo, &QToolButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("project.stage-info"));
        showStageInfo(this, _project);
    });
    header->addWidget(_stageInfo);
    into->addLayout(header);
}

void ProjectScreen::setRenameCallback(std::function<void(const QString &)> callback)
{
    _onRename = std::move(callback);
}

void ProjectScreen::setCloseCallback(std::function<void()> callback)
{
    _onClose = std::move(callback);
}

// A client is not treated as express even when the project's flow is, so the tabs, header and page
// context of a client follow the other branch.
bool ProjectScreen::isExpress() const
{
    return _flow == QLatin1String("express") && !isClient();
}

// Only the function "assistant" is held back, and an assistant who is owner or admin still gets
// in. With any other function the role does not matter: a developer with a plain role is allowed,
// an assistant with the same role is not.
bool ProjectScreen::infraAllowed() const
{
    if (isClient())
        return false;
    return _project.func != QLatin1String("assistant") || _project.wgRole == QLatin1String("owner")
        || _project.wgRole == QLatin1String("admin");
}

// Computed afresh on each call from role, flow and account. An index is valid just for the list it
// was taken from; redraw() compares the result with _railTabs to see whether the rail is out of
// date.
QList<ProjectTabId> ProjectScreen::tabs() const
{
    return ProjectTabs::forRole(isClient(), isExpress(), platformAdministrator(), infraAllowed());
}

QStringList ProjectScreen::titles() const
{
    QStringList out;
    for (ProjectTabId tab : tabs())
        out << ProjectTabs::title(tab);
    return out;
}

// An index outside the list counts as the first tab, as in redraw(), so this can be asked between
// a change of the list and the next drawing.
ProjectTabId ProjectScreen::currentTab() const
{
    const QList<ProjectTabId> t = tabs();
    return t.value(_selected >= 0 && _selected < t.size() ? _selected : 0);
}

QString ProjectScreen::currentTitle() const
{
    return ProjectTabs::title(currentTab());
}

// For Chats the section is part of the label, so moving from one section to another changes it and
// makes redraw() announce a new tab.
QString ProjectScreen::currentLabel() const
{
    if (currentTab() != ProjectTabId::Chats)
        return currentTitle();
    return currentTitle() + QStringLiteral(" · ") + CommsScreen::pick(_chatsSection);
}

// The screen's name for telemetry. It is finer than the label: the two mockup modes have separate
// names, while a client, who has no modes, reports the plain key of the tab. A chat section that
// is neither AI nor conferences counts as the team's.
QString ProjectScreen::screenName() const
{
    const ProjectTabId tab = currentTab();
    if (tab == ProjectTabId::Chats) {
        const QString section = CommsScreen::pick(_chatsSection);
        if (section == ProjectTabs::chatsAi())
            return QStringLiteral("project/chats/ai");
        return section == ProjectTabs::chatsConferences() ? QStringLiteral("project/chats/conferences")
                                                          : QStringLiteral("project/chats/team");
    }
    if (tab == ProjectTabId::Mockups && !isClient())
        return _designMode ? QStringLiteral("project/mockups/design") : QStringLiteral("project/mockups/prototype");
    return QStringLiteral("project/") + ProjectTabs::key(tab);
}

// Null unless the target's page is the one now open. The team chat and the coding screen are parts
// of the Chats page and have no handles of their own, so they are looked up through it.
QWidget *ProjectScreen::handle(TabTarget target) const
{
    if (target == TabTarget::TeamChat || target == TabTarget::Coding) {
        auto *comms = qobject_cast<CommsScreen *>(_handles.value(int(TabTarget::Chats)).data());
        if (!comms)
            return nullptr;
        return target == TabTarget::TeamChat ? static_cast<QWidget *>(comms->chatScreen()) : comms->codingScreen();
    }
    return _handles.value(int(target)).data();
}

// False means that the page is not open or does not take calls; the call is then dropped and not
// kept for later. True means that it was delivered, and says nothing of its result. onDocsTimer()
// uses the answer to choose another way.
bool ProjectScreen::call(TabTarget target, const QString &op, const QJsonObject &args)
{
    auto *screen = dynamic_cast<ProjectTabScreen *>(handle(target));
    if (!screen)
        return false;
    screen->projectCall(op, args);
    return true;
}

// Runs the call from the event loop, after the current drawing is over. The target is looked up at
// that moment, so the call is lost if another page has replaced it by then, and it is discarded if
// the screen is destroyed first.
void ProjectScreen::afterFrame(const TabCall &tabCall)
{
    QMetaObject::invokeMethod(
        this, [this, tabCall] { call(tabCall.target, tabCall.op, tabCall.args); }, Qt::QueuedConnection);
}

// Does nothing if the tab is not in the present list; the section is then not remembered either.
void ProjectScreen::selectTab(ProjectTabId tab, const QString &section)
{
    if (_ending)
        return;
    const qsizetype index = tabs().indexOf(tab);
    if (index < 0)
        return;
    // Both ways are needed: a Chats page still to be built takes its section from _chatsSection,
    // while one already open stays as it is in redraw() and has to be told.
    if (tab == ProjectTabId::Chats && !section.isEmpty()) {
        _chatsSection = section;
        if (auto *comms = qobject_cast<CommsScreen *>(handle(TabTarget::Chats)))
            comms->openSection(section);
    }
    // A section that names neither mode leaves the mode as the user last had it.
    if (tab == ProjectTabId::Mockups
        && (section == ProjectRoutes::designMode() || section == ProjectRoutes::prototypeMode()))
        _designMode = section == ProjectRoutes::designMode();
    _selected = int(index);
    redraw();
}

// If the route's tab is missing from this user's list, the first available entry of orElse is
// opened in its place, with its own section and follow-up call. With tabs A and C, a route to B
// with the alternatives D and C opens C. If none fits, the screen stays where it is.
void ProjectScreen::open(const ProjectRoute &route)
{
    if (_ending)
        return;
    const QList<ProjectTabId> t = tabs();
    if (!t.contains(route.tab)) {
        for (const ProjectRoute &other : route.orElse)
            if (t.contains(other.tab)) {
                open(other);
                return;
            }
        return;
    }
    selectTab(route.tab, route.section);
    // The follow-up call waits for the page that selectTab() has just shown. One marked
    // classicFlowOnly is left out in an express project, though the tab still opens.
    if (route.then && !(route.then->classicFlowOnly && isExpress()))
        afterFrame(*route.then);
}

// Selects by tab because indexes move when the list changes: with C drawn in A, B, C the index is
// 2, and once B is gone it becomes 1. A tab that has disappeared gives way to the first one.
void ProjectScreen::reselect(ProjectTabId tab)
{
    const qsizetype index = tabs().indexOf(tab);
    _selected = index < 0 ? 0 : int(index);
    redraw();
}

// The order matters: the index is brought into range first, the rail is rebuilt before its button
// is checked, and the page is shown before the mockup mode is set on it. Repeated calls are cheap,
// as an unchanged list keeps its buttons and an unchanged tab keeps its page.
void ProjectScreen::redraw()
{
    if (_ending)
        return;
    const QList<ProjectTabId> t = tabs();
    if (_selected >= t.size() || _selected < 0)
        _selected = 0;
    if (t != _railTabs)
        rebuildRail();
    const ProjectTabId tab = t.value(_selected);
    if (auto *button = _railGroup->button(_selected))
        button->setChecked(true);
    showPage(tab);
    _drawnTab = tab;
    syncMockupMode();
    reportScreen();
    const QString label = currentLabel();
    // Redraws that leave the label alone, such as a switch of the mockup mode, are not announced
    // as a change of tab.
    if (label != _reportedLabel) {
        _reportedLabel = label;
        const QString title = ProjectTabs::title(tab);
        const QString section = tab == ProjectTabId::Chats ? CommsScreen::pick(_chatsSection) : QString();
        const QString id = _project.id;
        // Queued so that the notices hear of the tab after this drawing is finished. The values
        // are captured as copies, and the port is looked up when the call runs.
        QMetaObject::invokeMethod(
            this,
            [id, title, section] {
                if (SettingsNotices *notices = Ports::get<SettingsNotices>())
                    notices->setTab(id, title, section);
            },
            Qt::QueuedConnection);
        Q_EMIT tabChanged(label);
    }
}

void ProjectScreen::reportScreen()
{
    // Only while this project is the visible tab: a hidden screen that
    // redraws does not take the screen over.
    TelemetryWatch::screenOf(this, screenName(), _project.id);
}

// A redraw made while the screen was hidden did not report it, so the name is reported when it
// comes into view.
void ProjectScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    reportScreen();
}

// The old buttons leave the group and the rail at once, which frees their ids, but are deleted
// later: the rebuild can start from a click on one of them, and that button's code is still
// running.
void ProjectScreen::rebuildRail()
{
    for (RailButton *button : std::as_const(_railButtons)) {
        _railGroup->removeButton(button);
        button->hide();
        button->setParent(nullptr);
        button->deleteLater();
    }
    _railButtons.clear();
    // Kept as the list the buttons stand for; redraw() compares against it, and the click handler
    // turns an id back into a tab with it.
    _railTabs = tabs();
    int i = 0;
    for (ProjectTabId tab : std::as_const(_railTabs)) {
        auto *button = new RailButton(tab, _rail);
        // The id is the index in the list, so _selected can be used directly to find the button.
        _railGroup->addButton(button, i);
        _railLayout->insertWidget(i, button);
        _railButtons << button;
        ++i;
    }
    refreshRailIcons();
}

// Runs when the badges change and after each rebuild, since new buttons start without a badge.
void ProjectScreen::refreshRailIcons()
{
    for (RailButton *button : std::as_const(_railButtons))
        button->setBadge(_badges->badgeFor(button->tab()));
    Q_EMIT railRedrawn();
}

// Fills the header from the current fields and may be called at any time after buildHeader(). It
// neither changes the tab list nor draws the page.
void ProjectScreen::rebuildHeader()
{
    _title->setText(_name);
    _title->setToolTip(_name);
    _slug->setVisible(!_project.slug.isEmpty());
    static_cast<TitleBox *>(_title->parentWidget())->setSlug(_project.slug);
    QString user;
    // The e-mail stands in for an empty user name. The project function follows after a dot, and
    // with nothing to show the whole pill is hidden, not just its text.
    if (auto *settings = AppSettings::instance()) {
        user = settings->userName();
        if (user.isEmpty())
            user = settings->userEmail();
    }
    if (!_project.funcLabel.isEmpty())
        user += QStringLiteral(" · ") + _project.funcLabel;
    _user->setText(user);
    _user->setToolTip(user);
    _user->parentWidget()->setVisible(!user.isEmpty());
    // An express project shows a bolt and one word. Otherwise stage 3 named "X" reads "этап 3 ·
    // X", and without a stage name the text is empty and the box disappears. Both values go into a
    // single arg() call, so a percent sign with a digit in the name is not taken for a
    // placeholder.
    _stageIcon->setVisible(isExpress());
    if (isExpress())
        _stageLabel->setText(QStringLiteral("экспресс"));
    else if (!_stageName.isEmpty())
        _stageLabel->setText(QStringLiteral("этап %1 · %2").arg(QString::number(_stage), _stageName));
    else
        _stageLabel->clear();
    _stageLabel->setToolTip(_stageLabel->text());
    _stageLabel->setVisible(!_stageLabel->text().isEmpty());
    _stageBox->setVisible(!_stageLabel->text().isEmpty());
    _stageInfo->setVisible(!isClient() && !isExpress());
}

// Calling it for the tab already shown keeps the page with all its state. Otherwise the old page
// is hidden and taken out at once but deleted later, because the switch may have been asked for by
// that page's own code through its context.
void ProjectScreen::showPage(ProjectTabId tab)
{
    if (_page && _pageTab == tab)
        return;
    if (_page) {
        _page->hide();
        _page->setParent(nullptr);
        _page->deleteLater();
    }
    // Emptied before buildPage(), which files the new page's handles; the other way round the new
    // ones would be lost, and without it calls could still reach the old page.
    _handles.clear();
    _pageTab = tab;
    _page = buildPage(tab);
    _contentLayout->addWidget(_page);
    _page->show();
}

// A snapshot for the page being built: role, permissions, name and flow are copied, so a later
// change reaches the page through a call or when it is built again. The store is shared, so what
// pages put there outlasts a switch of tabs.
ProjectTabContext ProjectScreen::tabContext() const
{
    ProjectTabContext context;
    // The record is copied first, then its name and flow are overwritten with the values that a
    // card or a rename may have changed.
    context.project = _project;
    context.project.name = _name;
    context.project.flow = _flow;
    context.userId = _userId;
    context.client = isClient();
    context.express = isExpress();
    context.infraAllowed = infraAllowed();
    context.membership = _membership;
    context.mayEditTasks = mayEditTasks();
    context.wizardGeneration = _wizardGeneration;
    context.store = _store;
    // The callbacks hold the screen weakly and do nothing once it is gone. The const_cast is
    // needed because this method is const while the callbacks change the screen.
    QPointer<ProjectScreen> self(const_cast<ProjectScreen *>(this));
    context.open = [self](const ProjectRoute &route) {
        if (self)
            self->open(route);
    };
    context.setFlow = [self](const QString &flow) {
        if (self)
            self->setFlow(flow);
    };
    context.reloadCard = [self] {
        if (self)
            self->loadCard();
    };
    context.renamed = [self](const QString &name) {
        if (self)
            self->renameProject(name);
    };
    context.deleted = [self] {
        if (self)
            self->projectDeleted();
    };
    return context;
}

// Builds the page without a parent, which showPage() gives it through the layout, and files the
// handles by which call() finds it.
QWidget *ProjectScreen::buildPage(ProjectTabId tab)
{
    const ProjectTabContext context = tabContext();
    if (tab == ProjectTabId::Mockups)
        return buildMockupPair(context);
    if (tab == ProjectTabId::Chats) {
        // The page lives in this screen's layout: its calls end with it.
        auto *comms = new CommsScreen(
            context.project,
            [context](QWidget *parent) {
                return ProjectTabRegistry::createPartOrPlaceholder(ProjectTabPart::CodingChats, context, parent);
            },
            _chatsSection,
            [this](const QString &section) {
                // The user changed the section inside the page. The redraw keeps that page, since
                // the tab is the same, and serves to report the new label and screen name.
                _chatsSection = section;
                redraw();
            },
            nullptr);
        _handles.insert(int(TabTarget::Chats), comms);
        return comms;
    }
    QWidget *page = ProjectTabRegistry::create(tab, context, nullptr);
    if (const auto target = targetOf(tab))
        _handles.insert(int(*target), page);
    return page;
}

// A client gets the prototype alone. Others get two mode buttons over a stack that holds both
// screens, so changing the mode loses nothing in either of them.
QWidget *ProjectScreen::buildMockupPair(const ProjectTabContext &context)
{
    if (isClient()) {
        QWidget *mockup = ProjectTabRegistry::createPartOrPlaceholder(ProjectTabPart::Prototype, context, nullptr);
        _handles.insert(int(TabTarget::Prototype), mockup);
        return mockup;
    }
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *modes = new QHBoxLayout;
    modes->setSpacing(0);
    // A button group is exclusive by default, so one of the two modes stays checked.
    auto *group = new QButtonGroup(page);
    auto segment = [&](const QString &name, const QString &text, const QString &tip) {
        auto *b = new QToolButton(page);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(tip);
        b->setCheckable(true);
        b->setFont(Typography::font(TextStyle::LabelLarge));
        group->addButton(b);
        modes->addWidget(b);
        return b;
    };
    auto *proto = segment(QStringLiteral("mockups.mode.prototype"), ProjectRoutes::prototypeMode(),
                          QStringLiteral("Структура: экраны, элементы и переходы из блоков библиотеки"));
    auto *design = segment(QStringLiteral("mockups.mode.design"), ProjectRoutes::designMode(),
                           QStringLiteral("Дизайн: свёрстанные варианты в цветах и шрифтах брифа"));
    modes->addStretch();
    layout->addLayout(modes);
    // This part may be absent, in which case the row is left out; the parts of the stack below get
    // a placeholder instead.
    if (QWidget *runtime = ProjectTabRegistry::createPart(ProjectTabPart::LocalRuntime, context, page))
        layout->addWidget(runtime);
    auto *stackHost = new QWidget(page);
    auto *stack = new QStackedLayout(stackHost);
    QWidget *mockup = ProjectTabRegistry::createPartOrPlaceholder(ProjectTabPart::Prototype, context, stackHost);
    QWidget *designScreen = ProjectTabRegistry::createPartOrPlaceholder(ProjectTabPart::Design, context, stackHost);
    // The order is fixed: syncMockupMode() shows index 0 for the prototype and 1 for the design.
    stack->addWidget(mockup);
    stack->addWidget(designScreen);
    layout->addWidget(stackHost, 1);
    _handles.insert(int(TabTarget::Prototype), mockup);
    _handles.insert(int(TabTarget::Design), designScreen);
    _prototypeButton = proto;
    _designButton = design;
    _mockupStack = stack;
    // The page is the context of both connections, so they end with it, while the clicks act on
    // the screen, which holds the mode and hands it to the next page built.
    connect(proto, &QToolButton::clicked, page, [this] {
        Telemetry::tap(QStringLiteral("mockups.mode.prototype"));
        setDesignMode(false);
    });
    connect(design, &QToolButton::clicked, page, [this] {
        Telemetry::tap(QStringLiteral("mockups.mode.design"));
        setDesignMode(true);
    });
    return page;
}

// Leaves early where the mode buttons were not built, as for a client. In an exclusive group the
// checked button cannot be unchecked directly, so it is checking the other one that moves the
// mark.
void ProjectScreen::syncMockupMode()
{
    if (!_mockupStack || !_prototypeButton || !_designButton)
        return;
    _prototypeButton->setChecked(!_designMode);
    _designButton->setChecked(_designMode);
    _mockupStack->setCurrentIndex(_designMode ? 1 : 0);
}

// The tab and label stay the same, so redraw() flips the stack and reports the new screen name
// without emitting tabChanged.
void ProjectScreen::setDesignMode(bool design)
{
    _designMode = design;
    redraw();
}

// The header is brought up to date before the callback runs, so its receiver finds the new name
// already in place.
void ProjectScreen::renameProject(const QString &name)
{
    _name = name;
    rebuildHeader();
    if (_onRename)
        _onRename(name);
}

void ProjectScreen::projectDeleted()
{
    if (_onClose)
        _onClose();
}

// Either source is enough: the permission that comes with the card, or the role in the project
// record. A role of owner or admin thus counts before the card has arrived.
bool ProjectScreen::mayEditTasks() const
{
    if (isClient())
        return false;
    return _permission == QLatin1String("edit") || _permission == QLatin1String("admin")
        || _project.wgRole == QLatin1String("owner") || _project.wgRole == QLatin1String("admin");
}

void ProjectScreen::setFlow(const QString &flow)
{
    if (flow == _flow || _ending)
        return;
    // Taken before the flow changes, since the new flow can have a different tab list. If the
    // drawn tab exists there it stays open; otherwise reselect() goes to the first. With nothing
    // drawn yet, the wizard is tried.
    const std::optional<ProjectTabId> drawn = _drawnTab;
    _flow = flow;
    rebuildHeader();
    reselect(drawn.value_or(ProjectTabId::Wizard));
}

void ProjectScreen::loadCard()
{
    detach(loadCardTask(), this, QStringLiteral("project card"));
}

QCoro::Task<void> ProjectScreen::loadCardTask()
{
    const CoGuard guard(this);
    auto task = _view->loadCard();
    const std::optional<ProjectCard> card = co_await guard(task);
    // Without an answer the card keeps the values of the project record.
    if (_ending || !card)
        co_return;
    // Membership and permission are stored before setFlow() at the end, because that may build a
    // page whose context reads them. A name, stage or flow that the card lacks leaves the present
    // value standing.
    _membership = card->membership;
    _permission = card->permission;
    if (card->name)
        _name = *card->name;
    _stage = card->stage.value_or(_stage);
    if (!card->stageName.isEmpty())
        _stageName = card->stageName;
    rebuildHeader();
    // Last, as it can change the tab list and the page. With the same flow it returns at once,
    // which is why the header is rebuilt separately above.
    setFlow(card->flow.value_or(_flow));
    Q_EMIT cardLoaded();
}

QCoro::Task<void> ProjectScreen::loadQuestionCount()
{
    if (isClient())
        co_return;
    const CoGuard guard(this);
    auto task = _view->loadQuestionCount();
    const bool read = co_await guard(task);
    // A failed read keeps the counter's last value.
    if (_ending || !read)
        co_return;
    _openQuestions = _view->openQuestions();
    // setCounters() takes both numbers, so the other counter goes in with its last known value.
    // The two loaders can therefore finish in either order without wiping each other's result.
    _badges->setCounters(_changesWaiting, _openQuestions);
    Q_EMIT countersChanged();
}

QCoro::Task<void> ProjectScreen::loadChangesWaiting()
{
    if (isClient())
        co_return;
    const CoGuard guard(this);
    auto task = _view->loadChangesWaiting();
    const bool read = co_await guard(task);
    // A failed read keeps the counter's last value.
    if (_ending || !read)
        co_return;
    _changesWaiting = _view->changesWaiting();
    _badges->setCounters(_changesWaiting, _openQuestions);
    Q_EMIT countersChanged();
}

void ProjectScreen::onMeetingFrame(const QString &type, const QJsonObject &frame)
{
    if (_ending)
        return;
    if (Voice *voice = Ports::get<Voice>())
        voice->onMeetingSignal(type, frame);
}

// LiveEvents::route() decides what an event means for this user; this method carries the answer
// out. The actions run in the order given, and each looks up its page when it runs, so a call
// after SetFlow reaches the page that is open after the change.
void ProjectScreen::handleEvent(const QString &type, const QJsonObject &payload)
{
    if (_ending)
        return;
    LiveContext context;
    context.projectId = _project.id;
    context.projectName = _name;
    context.userId = _userId;
    context.analyst = LiveEvents::isAnalyst(_project);
    const LiveRoute route = LiveEvents::route(type, payload, context);
    if (route.reloadInfraErrors)
        call(TabTarget::Infra, QStringLiteral("reloadErrors"));
    if (route.notice) {
        if (SettingsNotices *notices = Ports::get<SettingsNotices>())
            notices->post(*route.notice);
    }
    for (const LiveAction &action : route.actions)
        apply(action, type, payload);
}

// Carries out one action. The three kinds of call differ in what the page receives: no arguments,
// the event's payload, or an object with the event's type and payload together. If the page is not
// open, they have no effect.
void ProjectScreen::apply(const LiveAction &action, const QString &type, const QJsonObject &payload)
{
    switch (action.kind) {
    case LiveAction::SetFlow:
        setFlow(action.arg);
        break;
    case LiveAction::Call:
        call(action.target, action.op);
        break;
    case LiveAction::CallWithPayload:
        call(action.target, action.op, payload);
        break;
    case LiveAction::CallWithType:
        call(action.target, action.op, QJsonObject{{"type", type}, {"payload", payload}});
        break;
    case LiveAction::RefreshBusy:
        detach(WizardBusy::instance()->refresh(_project.id), this, QStringLiteral("busy list"));
        break;
    case LiveAction::BumpWizard:
        // Changes no page by itself; the new number goes out with the next context that is built.
        ++_wizardGeneration;
        break;
    case LiveAction::RefreshDocsSoon:
        refreshDocsSoon();
        break;
    case LiveAction::LoadQuestionCount:
        detach(loadQuestionCount(), this, QStringLiteral("open questions"));
        break;
    case LiveAction::LoadChangesWaiting:
        detach(loadChangesWaiting(), this, QStringLiteral("waiting change requests"));
        break;
    case LiveAction::PokeSync:
        if (auto &sync = ProjectHooks::folderSync())
            sync->poke(_project.id);
        break;
    case LiveAction::RefreshCodingFlow:
        if (auto &coding = ProjectHooks::codingChats())
            coding->refreshFlow(_project.id);
        break;
    case LiveAction::LoadCard:
        loadCard();
        break;
    }
}

void ProjectScreen::refreshDocsSoon()
{
    // Starting a running timer begins its wait again: requests at 0 and 1.5 seconds give one
    // refresh at 3.5.
    _docsTimer.start();
}

// An open Files page refreshes the documents itself. Otherwise they are copied into the project's
// synchronisation folder, and with no settings or no folder set nothing happens.
void ProjectScreen::onDocsTimer()
{
    if (call(TabTarget::Files, QStringLiteral("refreshDocs")))
        return;
    auto *settings = AppSettings::instance();
    const QString folder = settings ? settings->syncDir(_project.id) : QString();
    if (folder.isEmpty())
        return;
    // Nobody waits for the copy; its failure shows on the next synchronisation.
    if (auto *docs = Ports::get<Documents>())
        detach(docs->sync(_project.id, folder), docs, QStringLiteral("documents copy"));
}
