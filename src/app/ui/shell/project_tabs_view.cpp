/*
 * Turns the list of open projects into a tab strip over a stack of pages. A click, drop or
 * confirmed close does not touch the strip itself: it asks OpenProjects, whose changed signal runs
 * onTabs(), and that drops pages of closed projects, rebuilds the strip, shows the active page and
 * reports it to the notices service. Pages are made by a factory on first showing and kept by
 * project id until the project closes. Activity and unread changes take a shorter path that only
 * refreshes the marks on existing tabs. Work that needs a freshly shown page is queued so that it
 * runs after the switch.
 */
#include "ui/shell/project_tabs_view.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/open_projects.h"
#include "core/project_activity.h"
#include "services/ports/settings_notices.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/telemetry_watch.h"
#include "ui/ports/standups_views.h"
#include "ui/project/project_screen.h"
#include "ui/shell/busy_ring.h"
#include "ui/shell/projects_screen.h"
#include "ui/shell/settings_host.h"
#include "ui/shell/shell_hooks.h"
#include "ui/shell/shell_icons.h"
#include "ui/shell/shell_telemetry.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A function-local static is built on first use, so a factory can be registered without regard to
// the order in which globals start. It stays empty until one is set, and callers must allow for
// that.
ProjectPageFactory &defaultFactory()
{
    static ProjectPageFactory factory;
    return factory;
}

// A tab's project name, cut with "…" to the room it has. Its size hint is
// that of the whole name, so a tab given room again shows the name in full.
class TabName : public QLabel
{
public:
    // The label's own text is only the cut version, so the whole name is kept apart. Two long
    // names may be cut to the same text, in which case setText() would change nothing; the
    // explicit updateGeometry() makes the layout ask for the new hint anyway.
    void setName(const QString &name)
    {
        _full = name;
        setToolTip(name);
        updateGeometry();
        elide();
    }
    QSize sizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(_full) + 2, QLabel::sizeHint().height()};
    }
    // QLabel would claim the width of its current text as the minimum, and the tab could then
    // never shrink below it. A floor of 20 pixels lets the layout squeeze the name first.
    QSize minimumSizeHint() const override { return {20, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // Cutting the text inside a resize does not start a loop: the size hint depends on the
        // full name and not on the text shown, so the layout settles after one pass.
        elide();
    }
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        // ProjectTab::restyle() switches between normal and semi-bold, and the same name then
        // needs a different width. Both the hint and the cut are renewed here.
        if (event->type() == QEvent::FontChange) {
            updateGeometry();
            elide();
        }
    }

private:
    void elide() { setText(fontMetrics().elidedText(_full, Qt::ElideRight, qMax(20, width()))); }
    QString _full;
};

// Shown when no project screen is registered: says so instead of pretending.
QWidget *missingPage(const ProjectPageContext &context)
{
    auto *label = new QLabel(QStringLiteral("Экран проекта «%1» недоступен в этой сборке").arg(context.project.name));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QString settingUserId()
{
    AppSettings *settings = AppSettings::instance();
    return settings ? settings->userId() : QString();
}

} // namespace

// ---- One tab ----

ProjectTab::ProjectTab(const Project &project, QWidget *parent) : QFrame(parent), _project(project)
{
    // The id becomes part of the object name once, at construction, so a tab must keep serving the
    // same project id for its whole life.
    setObjectName(QStringLiteral("tab.") + project.id);
    // The layout moves each tab between these bounds. At 130 pixels, 24 go to the side margins and
    // 24 to the cross with its gap, which leaves 82 for the name while no mark is visible.
    setMinimumWidth(130);
    setMaximumWidth(240);
    setFixedHeight(42);
    setCursor(Qt::PointingHandCursor);
    build::pressable(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(6);
    _camera = build::icon(shellIconName(ShellIcon::Camera), 14, NolvaTokens::red());
    row->addWidget(_camera);
    _ring = new BusyRing(13);
    row->addWidget(_ring);
    _name = new TabName();
    _name->setObjectName(QStringLiteral("tab.name"));
    row->addWidget(_name, 1);
    _badge = build::badge(QString(), NolvaTokens::red(), QStringLiteral("tab.badge"));
    row->addWidget(_badge);
    _close = new QToolButton();
    _close->setObjectName(QStringLiteral("tabs.close"));
    _close->setAutoRaise(true);
    _close->setFixedSize(18, 18);
    QColor cross = NolvaTokens::current().muted();
    cross.setAlphaF(0.7);
    _close->setIcon(shellIcon(ShellIcon::Close, 10, cross));
    // The button takes its own mouse presses, so a click on the cross does not reach
    // mousePressEvent() and cannot activate or drag the tab. The signal is only a request; the
    // view asks the user first.
    connect(_close, &QToolButton::clicked, this, [this] {
        shell_telemetry::tap(QStringLiteral("tabs.close"));
        Q_EMIT closeRequested();
    });
    row->addWidget(_close);
    // Must come last, since it writes to the marks, the name and the style of the widgets made
    // above.
    refreshMarks();
}

// Used for a tab kept across a strip rebuild. The new data must carry the same id, because the
// object name and the view's connections were bound to the old one.
void ProjectTab::setProject(const Project &project)
{
    _project = project;
    refreshMarks();
}

void ProjectTab::setActive(bool active)
{
    _active = active;
    restyle();
}

QString ProjectTab::badgeText() const
{
    // The badge keeps the text "0" while hidden, so visibility decides. isVisibleTo() ignores
    // whether the tab itself is on screen, which keeps the answer right before the window is
    // shown.
    return _badge->isVisibleTo(this) ? _badge->text() : QString();
}

void ProjectTab::refreshMarks()
{
    ProjectActivity *activity = ProjectActivity::instance();
    _live = activity->liveFor(_project.id);
    // Live activity outranks other work: while there is a live text, _work stays empty and the
    // ring is hidden, so at most one of the camera and the ring shows.
    _work = _live.isEmpty() ? activity->workingFor(_project.id) : QString();
    _camera->setVisible(!_live.isEmpty());
    _ring->setVisible(_live.isEmpty() && !_work.isEmpty());
    _ring->setToolTip(_work);
    setToolTip(_live);
    const int unread = ShellHooks::unreadFor(_project.id);
    _badge->setText(QString::number(unread));
    _badge->setVisible(unread > 0);
    // The cast holds because the constructor puts a TabName into this field. The header can only
    // say QLabel, as the class is local to this source file.
    static_cast<TabName *>(_name)->setName(_project.name);
    restyle();
}

void ProjectTab::restyle()
{
    const NolvaTokens tokens = NolvaTokens::current();
    QString background = QStringLiteral("transparent");
    // The live tint wins over the active background, so a live tab looks live whether or not it is
    // selected. Selection still shows through the top bar and the bolder name.
    if (!_live.isEmpty()) {
        QColor tint = NolvaTokens::red();
        tint.setAlphaF(tokens.dark() ? 0.18 : 0.10);
        background = QStringLiteral("rgba(%1,%2,%3,%4)")
                         .arg(QString::number(tint.red()), QString::number(tint.green()), QString::number(tint.blue()),
                              QString::number(tint.alphaF()));
    } else if (_active) {
        background = NolvaTokens::css(tokens.dark() ? QColor::fromRgba(0xFF1E2937) : QColor(Qt::white));
    }
    // Only the active tab has a coloured bar. An inactive live tab is tinted but its bar stays
    // transparent, which keeps the border's height the same in every state.
    const QString bar = _active ? NolvaTokens::css(_live.isEmpty() ? tokens.primary() : NolvaTokens::red())
                                : QStringLiteral("transparent");
    // The ProjectTab selector confines the rule to the tab. Without it the background and border
    // would cascade to the labels and the button inside.
    setStyleSheet(QStringLiteral("ProjectTab { background: %1; border: none; border-top: 2.5px solid %2; }")
                      .arg(background, bar));
    // The font change reaches TabName::changeEvent(), which cuts the name again for the new
    // weight.
    _name->setFont(Typography::font(TextStyle::LabelLarge, Typography::spec(TextStyle::LabelLarge).pixelSize,
                                    _active ? QFont::DemiBold : QFont::Normal));
    _name->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                             .arg(NolvaTokens::css(_active ? tokens.text() : tokens.muted())));
}

void ProjectTab::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QFrame::mousePressEvent(event);
    // Returning without the base handler keeps the press here, so the tab receives the moves and
    // the release that follow, even outside its own area.
    _pressed = true;
    _dragging = false;
    _pressAt = event->position().toPoint();
}

void ProjectTab::mouseMoveEvent(QMouseEvent *event)
{
    if (!_pressed)
        return QFrame::mouseMoveEvent(event);
    // Small jitters still count as a click. A move of 4 across and 3 down gives 7 and is ignored;
    // 5 and 3 give 8 and start a drag. Once started, the drag lasts until release even if the
    // pointer comes back.
    if (!_dragging && (event->position().toPoint() - _pressAt).manhattanLength() >= 8)
        _dragging = true;
    if (_dragging)
        Q_EMIT dragged(event->globalPosition().toPoint().x());
}

void ProjectTab::mouseReleaseEvent(QMouseEvent *event)
{
    if (!_pressed || event->button() != Qt::LeftButton)
        return QFrame::mouseReleaseEvent(event);
    // The state is cleared before any signal goes out, so a handler that rebuilds the strip finds
    // the tab at rest. A release ends in dropped or activated, never in both.
    _pressed = false;
    if (_dragging) {
        _dragging = false;
        Q_EMIT dropped(event->globalPosition().toPoint().x());
        return;
    }
    // A press near the edge that slides off the tab by less than the drag distance activates
    // nothing.
    if (rect().contains(event->position().toPoint())) {
        shell_telemetry::tap(QStringLiteral("tabs.project"));
        Q_EMIT activated();
    }
}

// ---- The window ----

void ProjectTabsView::setDefaultProjectPageFactory(ProjectPageFactory factory)
{
    // Views copy the default when they are constructed, so this affects only those made
    // afterwards. Register the factory before building the window.
    defaultFactory() = std::move(factory);
}

ProjectTabsView::ProjectTabsView(ProjectPageFactory factory, QWidget *parent)
    : QWidget(parent), _factory(factory ? std::move(factory) : defaultFactory())
{
    setObjectName(QStringLiteral("tabs"));
    const NolvaTokens tokens = NolvaTokens::current();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *strip = new QWidget();
    strip->setObjectName(QStringLiteral("tabs.strip"));
    strip->setFixedHeight(42);
    auto *stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(0, 0, 4, 0);
    stripRow->setSpacing(0);

    auto *projectsTab = new QPushButton();
    projectsTab->setObjectName(QStringLiteral("tabs.projects"));
    projectsTab->setFlat(true);
    projectsTab->setFixedHeight(42);
    projectsTab->setCursor(Qt::PointingHandCursor);
    auto *projectsRow = new QHBoxLayout(projectsTab);
    projectsRow->setContentsMargins(14, 0, 14, 0);
    projectsRow->setSpacing(6);
    _projectsIcon = new QLabel();
    _projectsIcon->setFixedSize(16, 16);
    _projectsLabel = new QLabel(QStringLiteral("Проекты"));
    projectsRow->addWidget(_projectsIcon);
    projectsRow->addWidget(_projectsLabel);
    // Index 0 stands for the projects list; open projects count from 1. rebuildStrip() relies on
    // the same numbering.
    connect(projectsTab, &QPushButton::clicked, this, [] {
        shell_telemetry::tap(QStringLiteral("tabs.projects"));
        OpenProjects::instance()->setActive(0);
    });
    _projectsTab = projectsTab;
    stripRow->addWidget(projectsTab);

    _tabScroll = new QScrollArea();
    _tabScroll->setObjectName(QStringLiteral("tabs.scroll"));
    _tabScroll->setFrameShape(QFrame::NoFrame);
    // The row fills the visible area but never goes below its minimum width. Five tabs shrink
    // until they need 650 pixels together, and only then does the row start to scroll.
    _tabScroll->setWidgetResizable(true);
    _tabScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _tabScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _tabScroll->setFixedHeight(42);
    _tabRow = new QWidget();
    _tabLayout = new QHBoxLayout(_tabRow);
    _tabLayout->setContentsMargins(0, 0, 0, 0);
    _tabLayout->setSpacing(0);
    // The stretch stays the last item and pushes the tabs to the left. rebuildStrip() inserts by
    // index in front of it.
    _tabLayout->addStretch(1);
    _tabScroll->setWidget(_tabRow);
    stripRow->addWidget(_tabScroll, 1);

    stripRow->addWidget(new NoticesButton());
    stripRow->addWidget(new SettingsButton());
    column->addWidget(strip);

    auto *divider = new QFrame();
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(NolvaTokens::css(tokens.border())));
    column->addWidget(divider);

    _content = new QStackedWidget();
    _content->setObjectName(QStringLiteral("tabs.content"));
    _projectsScreen = new ProjectsScreen([](const Project &project) { OpenProjects::instance()->open(project); });
    _content->addWidget(_projectsScreen);
    column->addWidget(_content, 1);

    if (SettingsNotices *skills = Ports::get<SettingsNotices>())
        skills->hydrateNewMachine();
    // Loading happens before the changed signal is connected, so nothing it emits reaches onTabs()
    // early. The explicit onTabs() at the end of the constructor draws the loaded state once, when
    // all widgets exist.
    OpenProjects::instance()->load(AppSettings::instance());
    connect(OpenProjects::instance(), &OpenProjects::changed, this, &ProjectTabsView::onTabs);
    connect(ProjectActivity::instance(), &ProjectActivity::changed, this, &ProjectTabsView::refreshMarks);
    ShellHooks::watchUnread(this, [this] { refreshMarks(); });
    // A notification centre registered (or replaced) later gets the handlers too.
    Ports::watch<SettingsNotices>(this, [this] { attachNotices(); });
    // Covers a service that is registered already. Should the watcher have run as well, the second
    // call stops at the check for the same service.
    attachNotices();
    // The callback is static, shared by the whole panel class, hence its removal in the
    // destructor. It looks the service up at each opening, so a replaced service is picked up.
    NoticesPanel::setOnOpened([] {
        if (SettingsNotices *notices = Ports::get<SettingsNotices>())
            notices->refreshServerNotices();
    });
    onTabs();
}

ProjectTabsView::~ProjectTabsView()
{
    NoticesPanel::setOnOpened({});
    // Works on the service this view attached to, not on whichever is registered now. The QPointer
    // yields null if that service was destroyed first.
    if (SettingsNotices *notices = _notices) {
        notices->stopServerNotices();
        notices->setHandlers(NoticeHandlers{});
    }
    // QObject would cut this connection only in its own destructor, after the members of this
    // class are gone. Cutting it here keeps a late change from running onTabs() on a
    // half-destroyed view.
    disconnect(OpenProjects::instance(), nullptr, this, nullptr);
}

void ProjectTabsView::attachNotices()
{
    SettingsNotices *notices = Ports::get<SettingsNotices>();
    // Keeps a repeated notification about the same service from installing the handlers and
    // starting the polling twice.
    if (notices == _notices)
        return;
    _notices = notices;
    if (!notices)
        return;
    NoticeHandlers handlers;
    // The notices service outlives this view.
    handlers.openProject = [guard = CoGuard(this), this](const QString &id, const QString &kind) {
        if (guard)
            openFromNotice(id, kind);
    };
    handlers.openChat = [guard = CoGuard(this), this](const QString &id, const QString &lane, const QString &chat) {
        if (guard)
            openChatFromNotice(id, lane, chat);
    };
    // Stand-up links open the stand-up pages, when they are there.
    handlers.openLink = [](const QString &link) {
        if (StandupsViews *standups = Ports::get<StandupsViews>())
            standups->openStandupLink(link);
    };
    // The handlers go in before the start, so the first notice to arrive already finds them.
    notices->setHandlers(handlers);
    notices->startServerNotices();
}

void ProjectTabsView::refreshMarks()
{
    for (ProjectTab *tab : std::as_const(_tabs))
        tab->refreshMarks();
}

ProjectTab *ProjectTabsView::tab(const QString &projectId) const
{
    for (ProjectTab *tab : _tabs)
        if (tab->projectId() == projectId)
            return tab;
    return nullptr;
}

QWidget *ProjectTabsView::currentContent() const
{
    return _content->currentWidget();
}

void ProjectTabsView::onTabs()
{
    // The order matters: stale pages leave first, then the strip matches the new list, then the
    // active page is built or raised, and last the service learns which project is active.
    const QList<Project> open = OpenProjects::instance()->projects();
    QSet<QString> ids;
    for (const Project &project : open)
        ids.insert(project.id);
    // Screens of closed tabs are discarded: reopening builds a fresh one.
    // Discarding only drops the view; work the project runs goes on.
    for (auto it = _pages.begin(); it != _pages.end();) {
        if (!ids.contains(it.key())) {
            // The page may have been deleted elsewhere, which leaves a null pointer under its key;
            // the entry is erased all the same. deleteLater() is needed because the close may come
            // from a callback that the page itself is still running.
            if (QWidget *page = it.value()) {
                _content->removeWidget(page);
                page->deleteLater();
            }
            it = _pages.erase(it);
        } else {
            ++it;
        }
    }
    rebuildStrip();
    showActive();
    reportActive();
}

void ProjectTabsView::rebuildStrip()
{
    const QList<Project> open = OpenProjects::instance()->projects();
    const int active = OpenProjects::instance()->activeIndex();
    // Keep tab widgets of projects still open, in the new order.
    QHash<QString, ProjectTab *> existing;
    for (ProjectTab *tab : std::as_const(_tabs))
        existing.insert(tab->projectId(), tab);
    QList<ProjectTab *> next;
    for (const Project &project : open) {
        // take() removes each tab that is reused, so what remains in the hash belongs to closed
        // projects. With tabs A, B, C and the open list C, A, D, the tabs C and A are kept, D is
        // made and B is left over.
        ProjectTab *tab = existing.take(project.id);
        if (!tab) {
            tab = new ProjectTab(project);
            const QString id = project.id;
            connect(tab, &ProjectTab::activated, this, [id] {
                // The project is looked up by id at the moment of the click, since its data may
                // have changed after the tab was made. These connections are made for new tabs
                // only, so kept tabs do not react twice.
                if (auto found = OpenProjects::instance()->find(id))
                    OpenProjects::instance()->open(*found);
            });
            connect(tab, &ProjectTab::closeRequested, this, [this, id] { askClose(id); });
            connect(tab, &ProjectTab::dropped, this, [this, tab](int x) { dropTab(tab, x); });
        } else {
            tab->setProject(project);
        }
        next << tab;
    }
    for (ProjectTab *gone : std::as_const(existing))
        gone->deleteLater();
    // All kept tabs leave the layout before any goes back in. Inserting at 0, 1, 2 then gives
    // exactly the new order, with the stretch behind them.
    for (ProjectTab *tab : std::as_const(next))
        _tabLayout->removeWidget(tab);
    for (int i = 0; i < next.size(); ++i) {
        _tabLayout->insertWidget(i, next[i]);
        // The tab at position 1 is active when the active index is 2, because index 0 is the
        // projects list. insertWidget() also gives a new tab, made without a parent, its owner.
        next[i]->setActive(active == i + 1);
    }
    _tabs = next;

    const NolvaTokens tokens = NolvaTokens::current();
    const bool listActive = active == 0;
    _projectsIcon->setPixmap(shellPixmap(ShellIcon::Grid, 16, listActive ? tokens.primary() : tokens.muted()));
    const QFont labelFont = Typography::font(TextStyle::LabelLarge, Typography::spec(TextStyle::LabelLarge).pixelSize,
                                             listActive ? QFont::DemiBold : QFont::Normal);
    _projectsLabel->setFont(labelFont);
    // A button does not size itself to a layout inside it: room for the bold label.
    QFont bold = labelFont;
    bold.setWeight(QFont::DemiBold);
    // Left margin, icon, spacing, text, right margin and 2 spare pixels: a text 60 wide gives 112.
    // Measuring the semi-bold font in both states keeps the button from changing width when the
    // selection moves.
    _projectsTab->setMinimumWidth(14 + 16 + 6 + QFontMetrics(bold).horizontalAdvance(_projectsLabel->text()) + 14 + 2);
    _projectsLabel->setStyleSheet(
        QStringLiteral("color: %1;").arg(NolvaTokens::css(listActive ? tokens.text() : tokens.muted())));
    const QString background = listActive
        ? NolvaTokens::css(tokens.dark() ? QColor::fromRgba(0xFF1E2937) : QColor(Qt::white))
        : QStringLiteral("transparent");
    const QString bar = listActive ? NolvaTokens::css(tokens.primary()) : QStringLiteral("transparent");
    _projectsTab->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border: none; border-top: 2.5px solid %2; }")
            .arg(background, bar));
}

void ProjectTabsView::showActive()
{
    OpenProjects *open = OpenProjects::instance();
    const auto project = open->activeProject();
    if (!project) {
        _content->setCurrentWidget(_projectsScreen);
        return;
    }
    // A null value means either that the page was never built or that it has been deleted since.
    // Both cases build a new one.
    QPointer<QWidget> page = _pages.value(project->id);
    if (!page) {
        ProjectPageContext context;
        context.project = *project;
        context.userId = settingUserId();
        const QString id = project->id;
        context.rename = [id](const QString &name) { OpenProjects::instance()->rename(id, name); };
        // Closing may end this view (the last tab of a quitting window).
        context.close = [guard = CoGuard(this), this, id] {
            OpenProjects::instance()->close(id);
            if (guard)
                _projectsScreen->reload();
        };
        // An empty factory and a factory that returns null both end in the fallback label, so the
        // stack always gets a real widget, which it then owns.
        page = _factory ? _factory(context) : nullptr;
        if (!page)
            page = missingPage(context);
        page->setObjectName(QStringLiteral("tabs.project.") + id);
        _content->addWidget(page);
        _pages.insert(id, page);
    }
    _content->setCurrentWidget(page);
}

// The view is the context object of the queued call, so work still waiting when the view is
// destroyed is dropped instead of run.
void ProjectTabsView::afterNextFrame(std::function<void()> work)
{
    // Queued behind the paint and layout events the change just posted.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void ProjectTabsView::reportActive()
{
    afterNextFrame([] {
        // The active project is read when the queued call runs. After several quick switches each
        // report names the latest one; an empty id means that the projects list is active.
        const auto project = OpenProjects::instance()->activeProject();
        if (SettingsNotices *notices = Ports::get<SettingsNotices>())
            notices->setActiveProject(project ? project->id : QString());
    });
}

void ProjectTabsView::dropTab(ProjectTab *tab, int globalX)
{
    const int from = _tabs.indexOf(tab);
    if (from < 0)
        return;
    // The drop position: the tab under the pointer, or an end of the row.
    int to = _tabs.size() - 1;
    for (int i = 0; i < _tabs.size(); ++i) {
        const QRect area(_tabs[i]->mapToGlobal(QPoint(0, 0)), _tabs[i]->size());
        // The first tab whose right edge lies beyond the pointer wins. For tabs 200 wide starting
        // at 300 the edges are 500, 700 and 900: x = 650 gives 1, x = 950 keeps the last position,
        // 2. The edge is computed from the width because QRect::right() is one pixel less.
        if (globalX < area.left() + area.width()) {
            to = i;
            break;
        }
    }
    if (!_tabs.isEmpty() && globalX < _tabs.first()->mapToGlobal(QPoint(0, 0)).x())
        to = 0;
    // Both positions count project tabs from 0, unlike the active index, where the first project
    // is 1.
    OpenProjects::instance()->reorder(from, to);
}

void ProjectTabsView::openFromNotice(const QString &projectId, const QString &kind)
{
    const auto project = OpenProjects::instance()->find(projectId);
    if (!project)
        return;
    OpenProjects::instance()->open(*project);
    const QString id = project->id;
    // Queued so that the project's page has been built and raised by the open() above before one
    // of its tabs is chosen. A notice kind without a matching tab just leaves the project open.
    afterNextFrame([id, kind] {
        const auto [title, section] = ProjectScreen::tabForNoticeKind(kind);
        if (!title.isEmpty())
            ProjectScreen::showTab(id, title, section);
    });
}

void ProjectTabsView::openChatFromNotice(const QString &projectId, const QString &lane, const QString &chatId)
{
    detach(openChat(projectId, lane, chatId), this, QStringLiteral("opening a coding chat"));
}

// The strings are taken by value because the coroutine may be suspended after its caller has
// returned; references would then dangle.
QCoro::Task<void> ProjectTabsView::openChat(QString projectId, QString lane, QString chatId)
{
    const CoGuard guard(this);
    const auto project = OpenProjects::instance()->find(projectId);
    if (!project)
        co_return;
    if (CodingChatsHook *chats = ShellHooks::get<CodingChatsHook>()) {
        try {
            auto task = chats->openChat(project->id, lane, chatId);
            co_await guard(task);
        } catch (...) {
            // The chat stays where it was; the tab still opens.
        }
    }
    // The catch above swallows everything, so the view is checked once more here. The chat is
    // chosen before the project opens, and the queued step then brings up the chats section.
    guard.check();
    OpenProjects::instance()->open(*project);
    const QString id = project->id;
    afterNextFrame([id] { ProjectScreen::showTab(id, QStringLiteral("Чаты"), QStringLiteral("С ИИ")); });
}

void ProjectTabsView::askClose(const QString &projectId)
{
    const auto project = OpenProjects::instance()->find(projectId);
    // One question at a time: while the dialog is visible, a request for this or another tab is
    // ignored.
    if (!project || (_closeDialog && _closeDialog->isVisible()))
        return;
    ProjectActivity *activity = ProjectActivity::instance();
    const QString live = activity->liveFor(projectId);
    const QString working = activity->workingFor(projectId);
    QString text;
    // Live activity is named before other work, the same precedence as the marks on the tab.
    if (!live.isEmpty())
        text = live
            + QStringLiteral(" — она продолжится: вкладка лишь уходит с глаз, и проект открывается снова из плитки.");
    else if (!working.isEmpty())
        text = working
            + QStringLiteral(
                   " — работа ПРОДОЛЖИТСЯ: вкладка лишь уходит с глаз, и проект открывается снова из плитки.");
    else
        text = QStringLiteral("Вкладка закроется. Проект, его файлы и переписка останутся на месте.");

    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("close-tab"));
    // The dialog deletes itself on closing, and the QPointer that holds it turns null by itself.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Закрыть «") + project->name + QStringLiteral("»?"));
    auto *layout = new QVBoxLayout(dialog);
    QLabel *title = build::label(dialog->windowTitle(), build::font(TextStyle::TitleMedium, 17, QFont::DemiBold));
    title->setObjectName(QStringLiteral("close-tab.title"));
    layout->addWidget(title);
    QLabel *body = build::label(text, TextStyle::BodyMedium, {}, true);
    body->setObjectName(QStringLiteral("close-tab.text"));
    body->setMinimumWidth(360);
    layout->addWidget(body);
    auto *buttons = new QDialogButtonBox();
    auto *cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("close-tab.cancel"));
    auto *confirm = buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("close-tab.confirm"));
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog] {
        shell_telemetry::tap(QStringLiteral("close-tab.confirm"));
        dialog->accept();
    });
    layout->addWidget(buttons);
    // Only acceptance closes the project; cancelling or shutting the dialog changes nothing. The
    // id is copied into the lambda because the parameter is a reference that is gone by the time
    // the user answers.
    connect(dialog, &QDialog::accepted, this, [projectId] { OpenProjects::instance()->close(projectId); });
    _closeDialog = dialog;
    TelemetryWatch::nameDialog(dialog, QStringLiteral("close-tab"));
    DialogSize::open(dialog);
}
