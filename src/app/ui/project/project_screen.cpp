#include "ui/project/project_screen.h"

#include "core/app_settings.h"
#include "core/nolva_theme.h"
#include "core/project_paths.h"
#include "services/account/account.h"
#include "services/api/nolva_api_interviews.h"
#include "services/api/nolva_api_projects.h"
#include "services/api/nolva_api_reviews.h"
#include "services/api/project_sockets.h"
#include "services/telemetry/telemetry.h"
#include "services/wizard/wizard_busy.h"
#include "ui/chat/chat_screen.h"
#include "ui/chat/comms_screen.h"
#include "ui/common/snack_bar.h"
#include "ui/project/live_events.h"
#include "ui/project/project_hooks.h"
#include "ui/project/project_tab_registry.h"
#include "ui/project/stage_gate_dialog.h"
#include "ui/project/tab_badges.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QDebug>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QString kChats = QStringLiteral("Чаты");
const QString kMockups = QStringLiteral("Прототип и дизайн");
const QString kWizard = QStringLiteral("ИИ-мастер");
const QString kExpress = QStringLiteral("Экспресс");

struct TabInfo
{
    const char16_t *title;
    const char *key;
    const char *handle; // "" when the project screen reaches nothing of it
};
const TabInfo kTabInfo[] = {
    {u"Экспресс", "express", "express"},
    {u"ИИ-мастер", "wizard", "wizard"},
    {u"Интервью", "interview", ""},
    {u"Интерактивное интервью", "interview-kelra", ""},
    {u"Задачи", "tasks", "tasks"},
    {u"Смета", "estimate", ""},
    {u"Чаты", "chats", "chats"},
    {u"Прототип и дизайн", "mockups", ""},
    {u"Файлы", "files", "files"},
    {u"Инфраструктура", "infra", "infra"},
    {u"Артефакты", "artifacts", "artifacts"},
    {u"Промо", "promo", "promo"},
    {u"Журнал", "journal", ""},
    {u"Управление", "admin", ""},
};

QString handleOf(const QString &title)
{
    for (const auto &info : kTabInfo)
        if (title == QString::fromUtf16(info.title))
            return QString::fromLatin1(info.handle);
    return {};
}

// A plain drawn icon: a rounded frame with the tab's first letter.
QIcon tabIcon(const QString &title, const QColor &color)
{
    const qreal dpr = 2.0;
    QPixmap pix(QSize(22, 22) * dpr);
    pix.setDevicePixelRatio(dpr);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.6));
    p.drawRoundedRect(QRectF(2, 2, 18, 18), 5, 5);
    QFont f;
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(2, 2, 18, 18), Qt::AlignCenter, title.left(1));
    p.end();
    return QIcon(pix);
}

QString textOf(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble());
    return {};
}

QCoro::Task<void> ensurePaths(QString projectId, QString slug)
{
    try {
        auto task = ProjectPaths::ensure(projectId, slug);
        co_await std::move(task);
    } catch (...) {
        // The paths are asked again by whoever needs them.
    }
}

QCoro::Task<void> refreshBusy(QString projectId)
{
    try {
        auto task = WizardBusy::instance()->refresh(projectId);
        co_await std::move(task);
    } catch (...) {
    }
}

bool platformAdministrator()
{
    auto &hook = ProjectHooks::instance()->platformAdmin;
    return hook ? hook() : Account::instance()->platformAdmin();
}

int wholeNumber(const QJsonValue &v, int fallback)
{
    if (v.isDouble())
        return int(v.toDouble());
    if (v.isString()) {
        bool ok = false;
        const int n = v.toString().trimmed().toInt(&ok);
        if (ok)
            return n;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok)
            return int(d);
    }
    return fallback;
}
} // namespace

QHash<QString, QList<ProjectScreen *>> &ProjectScreen::liveMap()
{
    static QHash<QString, QList<ProjectScreen *>> map;
    return map;
}

ProjectScreen *ProjectScreen::live(const QString &projectId)
{
    const QList<ProjectScreen *> screens = liveMap().value(projectId);
    return screens.isEmpty() ? nullptr : screens.last();
}

void ProjectScreen::showTab(const QString &projectId, const QString &title, const QString &section)
{
    if (auto *screen = live(projectId))
        screen->selectTab(title, section);
}

void ProjectScreen::showTab(const QString &title, const QString &section)
{
    selectTab(title, section);
}

QPair<QString, QString> ProjectScreen::tabForNoticeKind(const QString &kind)
{
    static const QHash<QString, QPair<QString, QString>> tabs = {
        {"chat", {"Чаты", "С командой"}},
        {"coding", {"Чаты", "С ИИ"}},
        {"express", {"Экспресс", ""}},
        {"wizard", {"ИИ-мастер", ""}},
        {"tasks", {"Задачи", ""}},
        {"questions", {"Интервью", ""}},
        {"infraErrors", {"Инфраструктура", ""}},
        {"infraEvents", {"Инфраструктура", ""}},
        {"docs", {"Файлы", ""}},
    };
    return tabs.value(kind);
}

void ProjectScreen::showTabForNotice(const QString &kind)
{
    const auto tab = tabForNoticeKind(kind);
    if (!tab.first.isEmpty())
        selectTab(tab.first, tab.second);
}

QStringList ProjectScreen::tabTitles(bool client, bool express, bool platformAdmin, bool infraAllowed)
{
    QStringList t;
    if (express)
        t << kExpress;
    else
        t << kWizard;
    if (!client)
        t << QStringLiteral("Интервью");
    if (!client && platformAdmin)
        t << QStringLiteral("Интерактивное интервью");
    if (!express)
        t << QStringLiteral("Задачи") << QStringLiteral("Смета");
    t << kChats << kMockups << QStringLiteral("Файлы");
    if (infraAllowed)
        t << QStringLiteral("Инфраструктура") << QStringLiteral("Артефакты") << QStringLiteral("Промо");
    t << QStringLiteral("Журнал") << QStringLiteral("Управление");
    return t;
}

QString ProjectScreen::tabKey(const QString &title)
{
    for (const auto &info : kTabInfo)
        if (title == QString::fromUtf16(info.title))
            return QString::fromLatin1(info.key);
    return QStringLiteral("other");
}

ProjectScreen::ProjectScreen(const Project &project, QWidget *parent)
    : QWidget(parent), _project(project), _name(project.name), _stage(project.stage), _stageName(project.phaseLabel),
      _flow(project.flow)
{
    setObjectName(QStringLiteral("tabs.project.") + project.id);
    if (auto *settings = AppSettings::instance())
        _userId = settings->userId();

    _docsTimer.setSingleShot(true);
    _docsTimer.setInterval(2000);
    connect(&_docsTimer, &QTimer::timeout, this, &ProjectScreen::onDocsTimer);

    _badges = new TabBadges(_project.id, this);
    connect(_badges, &TabBadges::changed, this, &ProjectScreen::refreshRailIcons);

    // Layout: rail column | header over content.
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *railScroll = new QScrollArea(this);
    railScroll->setObjectName(QStringLiteral("project.rail"));
    railScroll->setFixedWidth(112);
    railScroll->setWidgetResizable(true);
    railScroll->setFrameShape(QFrame::NoFrame);
    railScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _rail = new QWidget(railScroll);
    _railLayout = new QVBoxLayout(_rail);
    _railLayout->setContentsMargins(4, 8, 4, 8);
    _railLayout->setSpacing(2);
    _railLayout->addStretch();
    railScroll->setWidget(_rail);
    _railGroup = new QButtonGroup(this);
    _railGroup->setExclusive(true);
    connect(_railGroup, &QButtonGroup::idClicked, this, [this](int id) {
        const QString title = _railTitles.value(id);
        Telemetry::tap(QStringLiteral("project.tab.") + tabKey(title), title);
        _selected = id;
        redraw();
    });
    auto *railColumn = new QWidget(this);
    railColumn->setFixedWidth(112);
    auto *railColumnLayout = new QVBoxLayout(railColumn);
    railColumnLayout->setContentsMargins(0, 0, 0, 0);
    railColumnLayout->addWidget(railScroll, 1);
    if (!_project.isClient()) {
        ProjectTabContext usage;
        usage.project = _project;
        usage.screen = this;
        if (QWidget *strip = ProjectTabRegistry::createOptional(QStringLiteral("Расход агентов"), usage, railColumn))
            railColumnLayout->addWidget(strip);
    }
    outer->addWidget(railColumn);

    auto *right = new QWidget(this);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(12, 8, 12, 8);
    auto *header = new QHBoxLayout;
    _title = new QLabel(right);
    _title->setObjectName(QStringLiteral("project.name"));
    QFont tf = _title->font();
    tf.setPixelSize(17);
    tf.setBold(true);
    _title->setFont(tf);
    header->addWidget(_title, 1);
    _slug = new QToolButton(right);
    _slug->setObjectName(QStringLiteral("project.slug.copy"));
    _slug->setToolTip(QStringLiteral("Скопировать слаг"));
    _slug->setAutoRaise(true);
    _slug->setMaximumWidth(176);
    connect(_slug, &QToolButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("project.slug.copy"));
        QApplication::clipboard()->setText(_project.slug);
        SnackBar::show(this, QStringLiteral("Слаг скопирован"));
    });
    header->addWidget(_slug);
    _user = new QLabel(right);
    _user->setObjectName(QStringLiteral("project.user"));
    header->addWidget(_user);
    _stageLabel = new QLabel(right);
    _stageLabel->setObjectName(QStringLiteral("project.stage"));
    header->addWidget(_stageLabel);
    _stageInfo = new QToolButton(right);
    _stageInfo->setObjectName(QStringLiteral("project.stage-info"));
    _stageInfo->setText(QStringLiteral("i"));
    _stageInfo->setToolTip(QStringLiteral("Что нужно для следующего этапа"));
    connect(_stageInfo, &QToolButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("project.stage-info"));
        showStageInfo(this, _project);
    });
    header->addWidget(_stageInfo);
    rightLayout->addLayout(header);
    _contentLayout = new QVBoxLayout;
    _contentLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addLayout(_contentLayout, 1);
    outer->addWidget(right, 1);

    // Start-up, in order.
    liveMap()[_project.id].append(this);
    connect(ProjectHooks::instance(), &ProjectHooks::accountChanged, this, [this] { reselect(_drawnTitle); });
    connect(Account::instance(), &Account::changed, this, [this] { reselect(_drawnTitle); });
    WizardBusy::instance()->watch(_project.id, _project.name);
    if (auto &watch = ProjectHooks::instance()->watchProject)
        watch(_project.id, _project.slug, _project.name);
    {
        auto t = ensurePaths(_project.id, _project.slug);
        Q_UNUSED(t);
    }
    {
        auto t = NolvaApi::appEvent(_project.id, QStringLiteral("app.open"));
        Q_UNUSED(t);
    }
    loadCard();
    if (!isClient()) {
        auto q = loadQuestionCount();
        auto c = loadChangesWaiting();
        Q_UNUSED(q);
        Q_UNUSED(c);
    }
    QPointer<ProjectScreen> self(this);
    _subscription = ProjectSockets::attach(
        _project.id, [](const QString &, const QJsonObject &) {},
        [self](const QJsonObject &frame) {
            if (self)
                self->handleFrame(frame);
        });

    rebuildHeader();
    redraw();
}

ProjectScreen::~ProjectScreen()
{
    _ending = true;
    _docsTimer.stop();
    disconnect(ProjectHooks::instance(), nullptr, this, nullptr);
    disconnect(Account::instance(), nullptr, this, nullptr);
    WizardBusy::instance()->unwatch(_project.id);
    // Only this screen leaves; another screen of the same project stays live.
    auto it = liveMap().find(_project.id);
    if (it != liveMap().end()) {
        it->removeAll(this);
        if (it->isEmpty())
            liveMap().erase(it);
    }
    auto *hooks = ProjectHooks::instance();
    if (hooks->unwatchProject)
        hooks->unwatchProject(_project.id);
    if (_subscription)
        _subscription->detach();
    _subscription.reset();
    // Coding turns go on without the screen (the tab close promises it);
    // only the prototype viewer of this project closes.
    if (hooks->closePrototypeViewer)
        hooks->closePrototypeViewer(_project.id);
}

void ProjectScreen::setRenameCallback(std::function<void(const QString &)> callback)
{
    _onRename = std::move(callback);
}
void ProjectScreen::setCloseCallback(std::function<void()> callback)
{
    _onClose = std::move(callback);
}

bool ProjectScreen::isExpress() const
{
    return _flow == QLatin1String("express") && !isClient();
}

bool ProjectScreen::infraAllowed() const
{
    if (isClient())
        return false;
    return _project.func != QLatin1String("assistant") || _project.wgRole == QLatin1String("owner")
        || _project.wgRole == QLatin1String("admin");
}

QStringList ProjectScreen::tabs() const
{
    return tabTitles(isClient(), isExpress(), platformAdministrator(), infraAllowed());
}

QString ProjectScreen::currentTitle() const
{
    const QStringList t = tabs();
    return t.value(_selected < t.size() ? _selected : 0);
}

QString ProjectScreen::currentLabel() const
{
    const QString title = currentTitle();
    if (title != kChats)
        return title;
    return title + QStringLiteral(" · ") + CommsScreen::pick(_chatsSection);
}

QWidget *ProjectScreen::handle(const QString &key) const
{
    if (key == QLatin1String("chat") || key == QLatin1String("coding")) {
        auto *comms = qobject_cast<CommsScreen *>(_handles.value(QStringLiteral("chats")).data());
        if (!comms)
            return nullptr;
        if (key == QLatin1String("chat"))
            return comms->chatScreen();
        return comms->codingScreen();
    }
    return _handles.value(key).data();
}

bool ProjectScreen::call(const QString &handleName, const QString &op, const QJsonObject &args)
{
    auto *target = dynamic_cast<ProjectTabScreen *>(handle(handleName));
    if (!target)
        return false;
    target->projectCall(op, args);
    return true;
}

void ProjectScreen::afterFrame(const QString &handleName, const QString &op, const QJsonObject &args)
{
    QTimer::singleShot(0, this, [this, handleName, op, args] { call(handleName, op, args); });
}

void ProjectScreen::selectTab(const QString &title, const QString &section)
{
    if (_ending)
        return;
    const int index = tabs().indexOf(title);
    if (index < 0)
        return;
    if (title == kChats && !section.isEmpty()) {
        _chatsSection = section;
        call(QStringLiteral("chats"), QStringLiteral("openSection"), QJsonObject{{"section", section}});
    }
    _selected = index;
    redraw();
}

void ProjectScreen::reselect(const QString &title)
{
    const int index = tabs().indexOf(title);
    _selected = index < 0 ? 0 : index;
    redraw();
}

void ProjectScreen::redraw()
{
    if (_ending)
        return;
    const QStringList t = tabs();
    if (_selected >= t.size() || _selected < 0)
        _selected = 0;
    if (t != _railTitles)
        rebuildRail();
    const QString title = t.value(_selected);
    if (auto *button = _railGroup->button(_selected))
        button->setChecked(true);
    showPage(title);
    _drawnTitle = title;
    QString screenName;
    if (title == kChats)
        screenName = CommsScreen::pick(_chatsSection) == QLatin1String("С ИИ") ? QStringLiteral("project/chats/ai")
                                                                               : QStringLiteral("project/chats/team");
    else if (title == kMockups && !isClient())
        screenName
            = _designMode ? QStringLiteral("project/mockups/design") : QStringLiteral("project/mockups/prototype");
    else
        screenName = QStringLiteral("project/") + tabKey(title);
    Telemetry::screen(screenName, _project.id);
    const QString label = currentLabel();
    if (label != _reportedLabel) {
        _reportedLabel = label;
        const QString section = title == kChats ? CommsScreen::pick(_chatsSection) : QString();
        QPointer<ProjectScreen> self(this);
        QTimer::singleShot(0, this, [self, title, section] {
            if (!self)
                return;
            if (auto &hook = ProjectHooks::instance()->setNoticeTab)
                hook(self->_project.id, title, section);
        });
        Q_EMIT tabChanged(label);
    }
}

namespace {
// A title that does not fit the rail goes onto two lines at a space; the
// rail keeps its width and every label stays readable.
QString railLabel(const QString &title, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(title) <= width)
        return title;
    for (qsizetype at = title.lastIndexOf(u' '); at > 0; at = title.lastIndexOf(u' ', at - 1)) {
        if (metrics.horizontalAdvance(title.left(at)) <= width)
            return title.left(at) + u'\n' + title.mid(at + 1);
    }
    return title;
}
} // namespace

void ProjectScreen::rebuildRail()
{
    for (auto *button : _railGroup->buttons()) {
        _railGroup->removeButton(button);
        button->hide();
        button->setParent(nullptr);
        button->deleteLater();
    }
    _railTitles = tabs();
    int i = 0;
    for (const QString &title : _railTitles) {
        auto *button = new QToolButton(_rail);
        button->setObjectName(QStringLiteral("project.tab.") + tabKey(title));
        button->setProperty("tabTitle", title);
        button->setText(railLabel(title, button->fontMetrics(), 100));
        // One long word: a slightly smaller font rather than a cut label.
        for (QFont font = button->font();
             QFontMetrics(font).horizontalAdvance(button->text().section(u'\n', 0, 0)) > 100
             && font.pointSizeF() > 7.0;) {
            font.setPointSizeF(font.pointSizeF() - 0.5);
            button->setFont(font);
        }
        button->setToolTip(title);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        _railGroup->addButton(button, i);
        _railLayout->insertWidget(i, button);
        ++i;
    }
    refreshRailIcons();
}

void ProjectScreen::refreshRailIcons()
{
    const QColor color = NolvaTokens::current().muted();
    for (auto *button : _railGroup->buttons()) {
        const QString title = button->property("tabTitle").toString();
        const TabBadge badge = _badges->badgeFor(title);
        button->setIcon(TabBadges::decorate(tabIcon(title, color), badge));
        button->setIconSize(QSize(34, badge.workText.isEmpty() ? 22 : 28));
        button->setToolTip(badge.tooltip);
        button->setProperty("badge", badge.badge);
        button->setProperty("workText", badge.workText);
    }
    Q_EMIT railRedrawn();
}

void ProjectScreen::rebuildHeader()
{
    _title->setText(_name);
    _slug->setVisible(!_project.slug.isEmpty());
    _slug->setText(_project.slug);
    QString user;
    if (auto *settings = AppSettings::instance()) {
        user = settings->userName();
        if (user.isEmpty())
            user = settings->userEmail();
    }
    if (!_project.funcLabel.isEmpty())
        user += QStringLiteral(" · ") + _project.funcLabel;
    _user->setText(user);
    if (isExpress())
        _stageLabel->setText(QStringLiteral("⚡ экспресс"));
    else if (!_stageName.isEmpty())
        _stageLabel->setText(QStringLiteral("этап %1 · %2").arg(_stage).arg(_stageName));
    else
        _stageLabel->clear();
    _stageLabel->setVisible(!_stageLabel->text().isEmpty());
    _stageInfo->setVisible(!isClient() && !isExpress());
}

void ProjectScreen::showPage(const QString &title)
{
    if (_page && _pageTitle == title)
        return;
    if (_page) {
        _page->hide();
        _page->setParent(nullptr);
        _page->deleteLater();
    }
    _handles.clear();
    _pageTitle = title;
    _page = buildPage(title);
    _contentLayout->addWidget(_page);
    _page->show();
}

QWidget *ProjectScreen::buildPage(const QString &title)
{
    ProjectTabContext context;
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
    context.screen = this;

    if (title == kMockups)
        return buildMockupPair();
    if (title == kChats) {
        QPointer<ProjectScreen> self(this);
        auto *comms = new CommsScreen(
            context.project,
            [context](QWidget *parent) { return ProjectTabRegistry::create(QStringLiteral("С ИИ"), context, parent); },
            _chatsSection,
            [self](const QString &section) {
                if (!self)
                    return;
                self->_chatsSection = section;
                self->redraw();
            },
            nullptr);
        _handles.insert(QStringLiteral("chats"), comms);
        return comms;
    }
    QWidget *page = ProjectTabRegistry::create(title, context, nullptr);
    const QString h = handleOf(title);
    if (!h.isEmpty())
        _handles.insert(h, page);
    return page;
}

QWidget *ProjectScreen::buildMockupPair()
{
    ProjectTabContext context;
    context.project = _project;
    context.userId = _userId;
    context.client = isClient();
    context.express = isExpress();
    context.infraAllowed = infraAllowed();
    context.membership = _membership;
    context.screen = this;
    if (isClient()) {
        QWidget *mockup = ProjectTabRegistry::create(QStringLiteral("Прототип"), context, nullptr);
        _handles.insert(QStringLiteral("mockup"), mockup);
        return mockup;
    }
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *modes = new QHBoxLayout;
    auto *group = new QButtonGroup(page);
    auto *proto = new QToolButton(page);
    proto->setObjectName(QStringLiteral("mockups.mode.prototype"));
    proto->setText(QStringLiteral("Прототип"));
    proto->setToolTip(QStringLiteral("Структура: экраны, элементы и переходы из блоков библиотеки"));
    auto *design = new QToolButton(page);
    design->setObjectName(QStringLiteral("mockups.mode.design"));
    design->setText(QStringLiteral("Дизайн"));
    design->setToolTip(QStringLiteral("Дизайн: свёрстанные варианты в цветах и шрифтах брифа"));
    for (auto *b : {proto, design}) {
        b->setCheckable(true);
        group->addButton(b);
        modes->addWidget(b);
    }
    modes->addStretch();
    layout->addLayout(modes);
    if (QWidget *runtime = ProjectTabRegistry::createOptional(QStringLiteral("Локальная среда"), context, page))
        layout->addWidget(runtime);
    auto *stackHost = new QWidget(page);
    auto *stack = new QStackedLayout(stackHost);
    QWidget *mockup = ProjectTabRegistry::create(QStringLiteral("Прототип"), context, stackHost);
    QWidget *designScreen = ProjectTabRegistry::create(QStringLiteral("Дизайн"), context, stackHost);
    stack->addWidget(mockup);
    stack->addWidget(designScreen);
    layout->addWidget(stackHost, 1);
    _handles.insert(QStringLiteral("mockup"), mockup);
    _handles.insert(QStringLiteral("design"), designScreen);
    auto sync = [this, proto, design, stack] {
        proto->setChecked(!_designMode);
        design->setChecked(_designMode);
        stack->setCurrentIndex(_designMode ? 1 : 0);
    };
    sync();
    connect(proto, &QToolButton::clicked, page, [this] {
        Telemetry::tap(QStringLiteral("mockups.mode.prototype"));
        setDesignMode(false);
    });
    connect(design, &QToolButton::clicked, page, [this] {
        Telemetry::tap(QStringLiteral("mockups.mode.design"));
        setDesignMode(true);
    });
    connect(this, &ProjectScreen::railRedrawn, page, sync);
    page->setProperty("syncMode", true);
    return page;
}

void ProjectScreen::setDesignMode(bool design)
{
    _designMode = design;
    if (_pageTitle == kMockups && !isClient())
        Q_EMIT railRedrawn(); // the mode choice follows
    redraw();
}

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

bool ProjectScreen::mayEditTasks() const
{
    if (isClient())
        return false;
    const QString permission = _membership.value(QLatin1String("permission")).toString();
    return permission == QLatin1String("edit") || permission == QLatin1String("admin")
        || _project.wgRole == QLatin1String("owner") || _project.wgRole == QLatin1String("admin");
}

void ProjectScreen::openInterview()
{
    selectTab(QStringLiteral("Интервью"));
}

void ProjectScreen::openMockup(const QString &componentId)
{
    selectTab(kMockups);
    setDesignMode(false);
    if (!componentId.isEmpty())
        afterFrame(QStringLiteral("mockup"), QStringLiteral("selectComponent"), {{"component", componentId}});
}

void ProjectScreen::openMockupVersion(const QString &mockupId)
{
    selectTab(kMockups);
    setDesignMode(false);
    afterFrame(QStringLiteral("mockup"), QStringLiteral("showMockup"), {{"mockup", mockupId}});
}

void ProjectScreen::openDesigns()
{
    selectTab(kMockups);
    setDesignMode(true);
}

void ProjectScreen::openDesign(const QString &componentId)
{
    openDesigns();
    if (!componentId.isEmpty())
        afterFrame(QStringLiteral("design"), QStringLiteral("selectComponent"), {{"component", componentId}});
}

void ProjectScreen::makeDesign(const QString &componentId, const QString &prototypeId)
{
    openDesigns();
    afterFrame(QStringLiteral("design"), QStringLiteral("makeFromPrototype"),
               {{"component", componentId}, {"prototype", prototypeId}});
}

void ProjectScreen::openFiles()
{
    selectTab(QStringLiteral("Файлы"));
    afterFrame(QStringLiteral("files"), QStringLiteral("startSync"));
}

void ProjectScreen::openCoding(bool start)
{
    selectTab(kChats, QStringLiteral("С ИИ"));
    if (start && !isExpress())
        afterFrame(QStringLiteral("coding"), QStringLiteral("startAuto"));
}

void ProjectScreen::openDocuments()
{
    if (isExpress()) {
        selectTab(kExpress);
        afterFrame(QStringLiteral("express"), QStringLiteral("showDesignStep"));
    } else if (tabs().contains(kWizard)) {
        selectTab(kWizard);
        afterFrame(QStringLiteral("wizard"), QStringLiteral("openBlock"), {{"block", "documents"}});
    }
}

void ProjectScreen::openPrep()
{
    if (!tabs().contains(kWizard))
        return;
    selectTab(kWizard);
    afterFrame(QStringLiteral("wizard"), QStringLiteral("openBlock"), {{"block", "prep"}});
}

void ProjectScreen::openTasks()
{
    selectTab(QStringLiteral("Задачи"));
}

void ProjectScreen::openLocal()
{
    selectTab(QStringLiteral("Инфраструктура"));
    afterFrame(QStringLiteral("infra"), QStringLiteral("showLocal"));
}

void ProjectScreen::openInfra()
{
    selectTab(QStringLiteral("Инфраструктура"));
}

void ProjectScreen::setFlow(const QString &flow)
{
    if (flow == _flow || _ending)
        return;
    const QString title = _drawnTitle;
    _flow = flow;
    rebuildHeader();
    reselect(title);
}

void ProjectScreen::loadCard()
{
    auto t = loadCardTask();
    Q_UNUSED(t);
}

QCoro::Task<void> ProjectScreen::loadCardTask()
{
    QPointer<ProjectScreen> self(this);
    const QString id = _project.id;
    try {
        auto task = NolvaApi::project(id);
        const QJsonObject card = co_await std::move(task);
        if (!self || self->_ending)
            co_return;
        const QJsonValue my = card.value(QLatin1String("my"));
        self->_membership = my.isObject() ? my.toObject() : QJsonObject();
        if (card.value(QLatin1String("name")).isString())
            self->_name = card.value(QLatin1String("name")).toString();
        self->_stage = wholeNumber(card.value(QLatin1String("stage")), self->_stage);
        const QString stageName = textOf(card.value(QLatin1String("stage_name")));
        const QString phase = textOf(card.value(QLatin1String("phase_label")));
        if (!stageName.isEmpty())
            self->_stageName = stageName;
        else if (!phase.isEmpty())
            self->_stageName = phase;
        const QJsonValue flow = card.value(QLatin1String("flow"));
        self->rebuildHeader();
        self->setFlow(flow.isString() ? flow.toString() : self->_flow);
        Q_EMIT self->cardLoaded();
    } catch (...) {
        // The card keeps the values of the project record.
    }
}

QCoro::Task<void> ProjectScreen::loadQuestionCount()
{
    if (isClient())
        co_return;
    QPointer<ProjectScreen> self(this);
    const QString id = _project.id;
    try {
        auto task = NolvaApi::interviewQuestionCount(id);
        const QJsonObject answer = co_await std::move(task);
        if (!self || self->_ending)
            co_return;
        self->_openQuestions = wholeNumber(answer.value(QLatin1String("open")), 0);
        self->_badges->setCounters(self->_changesWaiting, self->_openQuestions);
        Q_EMIT self->countersChanged();
    } catch (...) {
    }
}

QCoro::Task<void> ProjectScreen::loadChangesWaiting()
{
    if (isClient())
        co_return;
    QPointer<ProjectScreen> self(this);
    const QString id = _project.id;
    try {
        auto task = NolvaApi::changes(id);
        const QList<QJsonObject> items = co_await std::move(task);
        if (!self || self->_ending)
            co_return;
        int waiting = 0;
        for (const auto &item : items) {
            const QString state = item.value(QLatin1String("state")).toString();
            if (state == QLatin1String("proposed") || state == QLatin1String("failed"))
                ++waiting;
        }
        self->_changesWaiting = waiting;
        self->_badges->setCounters(self->_changesWaiting, self->_openQuestions);
        Q_EMIT self->countersChanged();
    } catch (...) {
    }
}

void ProjectScreen::handleFrame(const QJsonObject &frame)
{
    if (_ending)
        return;
    const QString type = frame.value(QLatin1String("type")).toString();
    auto *hooks = ProjectHooks::instance();
    if (LiveEvents::isMeetingFrame(type)) {
        if (hooks->conferenceSignal)
            hooks->conferenceSignal(type, frame);
        return;
    }
    if (type == QLatin1String("notification")) {
        if (hooks->refreshServerNotices)
            hooks->refreshServerNotices();
        return;
    }
    const QJsonValue payload = frame.value(QLatin1String("payload"));
    if (!payload.isObject()) {
        LiveEvents::logDroppedOnce(type, "no payload");
        return;
    }
    handleEvent(type, payload.toObject());
}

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
    if (!route.known) {
        LiveEvents::logDroppedOnce(type, "unknown type");
        return;
    }
    if (route.reloadInfraErrors)
        call(QStringLiteral("infra"), QStringLiteral("reloadErrors"));
    if (route.notice) {
        if (auto &post = ProjectHooks::instance()->postNotice)
            post(*route.notice);
    }
    for (const LiveAction &action : route.actions)
        apply(action, type, payload);
}

void ProjectScreen::apply(const LiveAction &action, const QString &type, const QJsonObject &payload)
{
    auto *hooks = ProjectHooks::instance();
    switch (action.kind) {
    case LiveAction::SetFlow:
        setFlow(action.arg);
        break;
    case LiveAction::Call:
        call(action.handle, action.op);
        break;
    case LiveAction::CallWithPayload:
        call(action.handle, action.op, payload);
        break;
    case LiveAction::CallWithType:
        call(action.handle, action.op, QJsonObject{{"type", type}, {"payload", payload}});
        break;
    case LiveAction::RefreshBusy:
        if (hooks->refreshBusy) {
            hooks->refreshBusy(_project.id);
        } else {
            auto t = refreshBusy(_project.id);
            Q_UNUSED(t);
        }
        break;
    case LiveAction::BumpWizard:
        bumpWizard();
        break;
    case LiveAction::RefreshDocsSoon:
        refreshDocsSoon();
        break;
    case LiveAction::LoadQuestionCount: {
        auto t = loadQuestionCount();
        Q_UNUSED(t);
        break;
    }
    case LiveAction::LoadChangesWaiting: {
        auto t = loadChangesWaiting();
        Q_UNUSED(t);
        break;
    }
    case LiveAction::PokeSync:
        if (hooks->pokeSync)
            hooks->pokeSync(_project.id);
        break;
    case LiveAction::RefreshCodingFlow:
        if (hooks->refreshCodingFlow)
            hooks->refreshCodingFlow(_project.id);
        break;
    case LiveAction::LoadCard:
        loadCard();
        break;
    }
}

void ProjectScreen::bumpWizard()
{
    ++_wizardGeneration;
}

void ProjectScreen::refreshDocsSoon()
{
    _docsTimer.start();
}

void ProjectScreen::onDocsTimer()
{
    if (call(QStringLiteral("files"), QStringLiteral("refreshDocs")))
        return;
    auto *settings = AppSettings::instance();
    const QString folder = settings ? settings->syncDir(_project.id) : QString();
    if (folder.isEmpty())
        return;
    if (auto &sync = ProjectHooks::instance()->syncDocs)
        sync(_project.id, folder);
}
