/*
 * Runs the side panel of the main window: which of settings, notices and AI log is open, the pages
 * inside, the slide in and out, and two tool buttons that toggle it. Open state lives in
 * process-wide singletons; opening one closes the other two first, and a change of state is
 * signalled. SettingsHost answers the signal in redraw(), which picks the stack, starts the width
 * animation and reports layers to telemetry, and settle() tidies up once a closing slide has
 * ended. The buttons listen to the same signals, so their checked look follows the panel, whoever
 * opened it.
 */
#include "ui/shell/settings_host.h"

#include "core/nolva_theme.h"
#include "core/test_resets.h"
#include "core/typography.h"
#include "services/ai_log/ai_log.h"
#include "services/ports/agent_setup.h"
#include "services/ports/settings_notices.h"
#include "ui/ports/settings_notices_views.h"
#include "ui/shell/shell_hooks.h"
#include "ui/shell/shell_icons.h"
#include "ui/shell/shell_telemetry.h"

#include <QApplication>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace {

std::function<void()> &noticesOpenedHook()
{
    static std::function<void()> hook;
    return hook;
}

// The page shown while no panel is: after the settings and notices stacks.
constexpr int noneIndex = 2;

QWidget *emptyPage(const QString &name)
{
    auto *page = new QWidget();
    page->setObjectName(name);
    return page;
}

} // namespace

// ---- Panels ----

SettingsPanel *SettingsPanel::instance()
{
    static SettingsPanel *panel = [] {
        // Registered once, with the first use of this singleton. Opening either of the other
        // panels calls SettingsPanel::close() and so comes through here too.
        TestResets::add(QStringLiteral("side panels"), &SidePanels::resetForTests);
        return new SettingsPanel();
    }();
    return panel;
}

void SettingsPanel::open()
{
    // The others close before this one opens, so at most one open flag is set. Switching from
    // notices to settings therefore signals twice: hosts first redraw with nothing open, then with
    // settings, and the second redraw turns the slide round from wherever it stands.
    NoticesPanel::close();
    AiLogPanel::close();
    SettingsPanel *self = instance();
    if (self->_open)
        return;
    self->_open = true;
    Q_EMIT self->changed();
}

void SettingsPanel::close()
{
    SettingsPanel *self = instance();
    if (!self->_open)
        return;
    self->_open = false;
    Q_EMIT self->changed();
}

void SettingsPanel::toggle()
{
    if (instance()->_open)
        close();
    else
        open();
}

NoticesPanel *NoticesPanel::instance()
{
    static NoticesPanel *panel = new NoticesPanel();
    return panel;
}

void NoticesPanel::open()
{
    SettingsPanel::close();
    AiLogPanel::close();
    NoticesPanel *self = instance();
    if (self->_open)
        return;
    self->_open = true;
    Q_EMIT self->changed();
    // Copied before the call, so the hook can be replaced or cleared while it runs. It runs after
    // changed, and not when the panel was open already.
    if (const auto hook = noticesOpenedHook())
        hook();
}

void NoticesPanel::close()
{
    NoticesPanel *self = instance();
    if (!self->_open)
        return;
    self->_open = false;
    Q_EMIT self->changed();
}

void NoticesPanel::toggle()
{
    if (instance()->_open)
        close();
    else
        open();
}

void NoticesPanel::setOnOpened(std::function<void()> hook)
{
    noticesOpenedHook() = std::move(hook);
}

bool NoticesPanel::hasOnOpened()
{
    return bool(noticesOpenedHook());
}

AiLogPanel *AiLogPanel::instance()
{
    static AiLogPanel *panel = new AiLogPanel();
    return panel;
}

void AiLogPanel::open()
{
    AiLog *log = AiLog::instance();
    // A disabled log gets one refresh of its access and a second look; if it stays disabled,
    // nothing opens and the other panels are left as they are.
    if (!log->enabled()) {
        log->refreshAccess();
        if (!log->enabled())
            return;
    }
    SettingsPanel::close();
    NoticesPanel::close();
    AiLogPanel *self = instance();
    if (self->_open)
        return;
    self->_open = true;
    log->startPlatform();
    Q_EMIT self->changed();
}

void AiLogPanel::close()
{
    AiLogPanel *self = instance();
    if (!self->_open)
        return;
    self->_open = false;
    AiLog::instance()->stopPlatform();
    Q_EMIT self->changed();
}

bool AiLogPanel::isOpen()
{
    // The flag alone is not enough: a log that is disabled while open counts as closed at once,
    // and SettingsHost::onAiLog() then clears the flag.
    return instance()->_open && AiLog::instance()->enabled();
}

void AiLogPanel::toggle()
{
    if (isOpen())
        close();
    else
        open();
}

void SidePanels::resetForTests()
{
    SettingsPanel::close();
    NoticesPanel::close();
    AiLogPanel::close();
    noticesOpenedHook() = {};
}

// ---- Panel stacks ----

PanelStack::~PanelStack()
{
    setTracked(false);
}

bool PanelStack::trackable(const QString &route)
{
    return !route.isEmpty() && route != QLatin1String("-") && route != QLatin1String("/");
}

void PanelStack::push(QWidget *page, const QString &route)
{
    if (!page)
        return;
    addWidget(page);
    // _routes runs parallel to the pages, one entry per push, including routes telemetry ignores;
    // pop() takes the last entry as the top page's route.
    _routes << route;
    setCurrentWidget(page);
    if (_tracked && trackable(route))
        shell_telemetry::openLayer(route);
}

void PanelStack::pop()
{
    if (count() <= 1)
        return;
    QWidget *page = currentWidget();
    const QString route = _routes.takeLast();
    if (_tracked && trackable(route))
        shell_telemetry::closeLayer(route);
    removeWidget(page);
    // Deferred, since pop() may be called from a signal handler of the very page being removed.
    page->deleteLater();
    setCurrentIndex(count() - 1);
}

PanelStack *PanelStack::of(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget())
        if (auto *stack = qobject_cast<PanelStack *>(w))
            return stack;
    return nullptr;
}

void PanelStack::setTracked(bool tracked)
{
    if (tracked == _tracked)
        return;
    _tracked = tracked;
    // Layers nest: with routes a and b, tracking opens a then b, and ending it closes b then a. A
    // repeated call returns above, so no layer is reported twice.
    if (tracked) {
        for (const QString &route : std::as_const(_routes))
            if (trackable(route))
                shell_telemetry::openLayer(route);
    } else {
        for (auto it = _routes.crbegin(); it != _routes.crend(); ++it)
            if (trackable(*it))
                shell_telemetry::closeLayer(*it);
    }
}

// ---- Host ----

SettingsHost::SettingsHost(QWidget *content, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("settings.host"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _content = content ? content : new QWidget();
    row->addWidget(_content, 1);

    const NolvaTokens tokens = NolvaTokens::current();
    _panel = new QFrame();
    _panel->setObjectName(QStringLiteral("settings.panel"));
    // The dot in the object name is escaped, as a style sheet would otherwise read it as the start
    // of a class selector.
    _panel->setStyleSheet(
        QStringLiteral("QFrame#settings\\.panel { background: %1; border: none; border-left: 1px solid %2; }")
            .arg(NolvaTokens::css(tokens.surface()), NolvaTokens::css(tokens.border())));
    _panel->setMaximumWidth(0);
    _panel->setMinimumWidth(0);
    auto *panelLayout = new QHBoxLayout(_panel);
    panelLayout->setContentsMargins(1, 0, 0, 0);
    panelLayout->setSpacing(0);
    _panelPages = new QStackedWidget();
    _panelPages->setObjectName(QStringLiteral("settings.panel.pages"));
    panelLayout->addWidget(_panelPages, 0, Qt::AlignLeft);
    row->addWidget(_panel, 0);

    // Their pages wait for the first opening: the first screen needs neither.
    _settingsStack = new PanelStack();
    _settingsStack->setObjectName(QStringLiteral("settings.panel.settings"));
    _noticesStack = new PanelStack();
    _noticesStack->setObjectName(QStringLiteral("settings.panel.notices"));
    _panelPages->addWidget(_settingsStack);
    _panelPages->addWidget(_noticesStack);
    // Must be the third page added, as noneIndex is 2. AI log stacks are appended after it, so
    // their coming and going leaves that index right.
    _panelPages->addWidget(emptyPage(QStringLiteral("settings.panel.none")));
    _panelPages->setCurrentIndex(noneIndex);
    _panelPages->setEnabled(false);

    // The maximum width is what slides: the pages keep their full fixed width, and the panel clips
    // them to what it is allowed.
    _animation = new QPropertyAnimation(_panel, "maximumWidth", this);
    _animation->setDuration(220);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_animation, &QPropertyAnimation::finished, this, &SettingsHost::settle);

    // Escape closes whichever panel is open, wherever the focus is in the window.
    _escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    _escape->setObjectName(QStringLiteral("settings.panel.escape"));
    _escape->setContext(Qt::WindowShortcut);
    // Enabled by redraw() while a panel is shown; left on, it would take Escape from the rest of
    // the window.
    _escape->setEnabled(false);
    connect(_escape, &QShortcut::activated, this, [] {
        AiLogPanel::close();
        NoticesPanel::close();
        SettingsPanel::close();
    });

    connect(SettingsPanel::instance(), &SettingsPanel::changed, this, &SettingsHost::redraw);
    connect(NoticesPanel::instance(), &NoticesPanel::changed, this, &SettingsHost::redraw);
    connect(AiLogPanel::instance(), &AiLogPanel::changed, this, &SettingsHost::redraw);
    connect(AiLog::instance(), &AiLog::changed, this, &SettingsHost::onAiLog);
    redraw();
}

SettingsHost::~SettingsHost()
{
    // Page layers end before the panel layer that encloses them. The stacks are destroyed later,
    // as children, and their own setTracked(false) then finds nothing to do.
    for (PanelStack *stack : {_settingsStack, _noticesStack, _aiLogStack.data(), _closingAiLog.data()})
        if (stack)
            stack->setTracked(false);
    if (!_layer.isEmpty())
        shell_telemetry::closeLayer(_layer);
}

void SettingsHost::onAiLog()
{
    // Just a change of visibility matters here. When the log has become disabled the open flag is
    // still set, so close() clears it and runs stopPlatform().
    const bool show = AiLogPanel::isOpen();
    if (show == _aiLogShown)
        return;
    if (!show)
        AiLogPanel::close();
    redraw();
}

PanelStack *SettingsHost::settingsStack()
{
    fill(_settingsStack);
    return _settingsStack;
}

PanelStack *SettingsHost::noticesStack()
{
    fill(_noticesStack);
    return _noticesStack;
}

void SettingsHost::fill(PanelStack *stack)
{
    if (stack->count() > 0)
        return;
    SettingsNoticesViews *pages = Ports::get<SettingsNoticesViews>();
    QWidget *page = nullptr;
    if (stack == _settingsStack)
        page = pages ? pages->settingsPage() : nullptr;
    else
        page = pages ? pages->noticesPage() : nullptr;
    if (!page)
        page = emptyPage(stack == _settingsStack ? QStringLiteral("settings.empty") : QStringLiteral("notices.empty"));
    stack->push(page);
}

PanelStack *SettingsHost::stackFor(const QString &name) const
{
    if (name == QLatin1String("ai-log"))
        return _aiLogStack;
    if (name == QLatin1String("notices"))
        return _noticesStack;
    if (name == QLatin1String("settings"))
        return _settingsStack;
    return nullptr;
}

// Brings the host in line with the panel flags; a repeat with nothing changed starts no new slide
// and opens no second layer. The order matters: the stacks are settled first, then hidden stacks
// end their layers, then come the width, the panel's layer and the shown stack's pages.
void SettingsHost::redraw()
{
    QString name;
    if (AiLogPanel::isOpen())
        name = QStringLiteral("ai-log");
    else if (NoticesPanel::instance()->isOpen())
        name = QStringLiteral("notices");
    else if (SettingsPanel::instance()->isOpen())
        name = QStringLiteral("settings");

    if (name == QLatin1String("settings"))
        fill(_settingsStack);
    else if (name == QLatin1String("notices"))
        fill(_noticesStack);
    const bool aiLog = name == QLatin1String("ai-log");
    if (aiLog && !_aiLogStack) {
        // The AI log view starts afresh at each opening, also while the
        // previous one still slides out.
        if (_closingAiLog)
            delete _closingAiLog.data();
        _aiLogStack = new PanelStack();
        _aiLogStack->setObjectName(QStringLiteral("settings.panel.ai-log"));
        QWidget *page = ShellHooks::createPage(ShellPage::AiLog);
        _aiLogStack->push(page ? page : emptyPage(QStringLiteral("ai-log.empty")));
        _panelPages->addWidget(_aiLogStack);
    } else if (!aiLog && _aiLogStack) {
        // Another panel takes the place at once; a closing panel keeps the
        // log on screen until it has slid out.
        if (name.isEmpty()) {
            // The view is handed to _closingAiLog, which settle() deletes after the slide. That
            // leaves _aiLogStack free, so a reopening during the slide builds a new view.
            _closingAiLog = _aiLogStack;
        } else {
            _panelPages->removeWidget(_aiLogStack);
            delete _aiLogStack.data();
        }
        _aiLogStack = nullptr;
    }
    _aiLogShown = aiLog;
    // A log view still sliding out goes once another panel takes the place.
    if (!name.isEmpty() && _closingAiLog) {
        _panelPages->removeWidget(_closingAiLog);
        delete _closingAiLog.data();
    }

    // Hidden stacks end their layers before trackPanel() ends the panel's. From notices to
    // settings: notices pages close, notices closes, settings opens, settings pages open.
    for (PanelStack *stack : {_settingsStack, _noticesStack, _aiLogStack.data(), _closingAiLog.data()})
        if (stack && stack != stackFor(name))
            stack->setTracked(false);

    const int width = panelWidthFor(widestFor(name), this->width());
    if (PanelStack *page = stackFor(name)) {
        _panelPages->setCurrentWidget(page);
        _panelPages->setEnabled(true);
        _panelPages->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    } else {
        // The content stays while it slides out; it takes no input meanwhile.
        _panelPages->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        // Blocking the mouse does not stop keys: a field with focus would go on taking typing
        // during the slide.
        if (QWidget *focused = QApplication::focusWidget(); focused && _panelPages->isAncestorOf(focused))
            focused->clearFocus();
    }
    // Set before applyWidth(), which looks up the stack by _shown. With an empty name it finds
    // none, so the closing pages keep their old width and do not reflow.
    _shown = name;
    _escape->setEnabled(!name.isEmpty());
    applyWidth(width, true);
    trackPanel(name);
    if (PanelStack *page = stackFor(name))
        page->setTracked(true);
    // If the target width did not change, no new animation starts and no finished signal will
    // come, so settle() is called directly.
    if (_animation->state() != QAbstractAnimation::Running)
        settle();
}

int SettingsHost::panelWidthFor(int widest, int hostWidth)
{
    if (widest <= 0)
        return 0;
    // For a 1000 wide host room is at most two fifths, 400, and less if the page would drop below
    // pageMinimum. On a narrow host room can even be negative, and the lower bound wins. Taking
    // the smaller of panelMinimum and widest keeps the bounds in order, which std::clamp requires.
    const int room = std::min(hostWidth - pageMinimum, hostWidth * 2 / 5);
    return std::clamp(room, std::min(panelMinimum, widest), widest);
}

int SettingsHost::widestFor(const QString &name) const
{
    if (name.isEmpty())
        return 0;
    return name == QLatin1String("ai-log") ? wideWidth : normalWidth;
}

void SettingsHost::applyWidth(int width, bool animate)
{
    if (PanelStack *page = stackFor(_shown)) {
        // Laid out at full width and clipped while the panel slides.
        page->setFixedWidth(width - 1);
        _panelPages->setFixedWidth(width - 1);
    }
    // While a panel is open (and while it slides out) the page gets the rest
    // of the window, even when its own minimum is wider: the window is never
    // pushed past its size. settle() gives the page its own minimum back.
    if (width > 0)
        _content->setMinimumWidth(std::max(1, this->width() - width));
    // The target is compared, not the current width, so a resize that leaves the target alone does
    // not cut a running slide short.
    if (width == _targetWidth)
        return;
    _targetWidth = width;
    _animation->stop();
    if (animate) {
        // Starts from where the panel stands, so a slide reversed halfway does not jump: closed at
        // 150 of 400, it runs from 150 to 0.
        _animation->setStartValue(_panel->maximumWidth());
        _animation->setEndValue(width);
        _animation->start();
    } else {
        _panel->setMaximumWidth(width);
    }
}

void SettingsHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!_shown.isEmpty())
        applyWidth(panelWidthFor(widestFor(_shown), width()), false);
}

void SettingsHost::settle()
{
    // An opening slide ends here too, and its page must stay in place.
    if (!_shown.isEmpty())
        return;
    _panelPages->setCurrentIndex(noneIndex);
    // Zero counts as no explicit minimum in Qt, so the page's own hint applies again; that is why
    // applyWidth() sets at least 1.
    _content->setMinimumWidth(0);
    // Closed: no pointer input, no focus, no animations.
    _panelPages->setEnabled(false);
    if (_closingAiLog) {
        _panelPages->removeWidget(_closingAiLog);
        delete _closingAiLog.data();
    }
}

void SettingsHost::trackPanel(const QString &name)
{
    if (name == _layer)
        return;
    if (!_layer.isEmpty())
        shell_telemetry::closeLayer(_layer);
    if (!name.isEmpty())
        shell_telemetry::openLayer(name);
    _layer = name;
}

// ---- Buttons ----

namespace {

// Paints a small badge over the top right corner of an icon button.
void styleToolButton(QToolButton *button)
{
    button->setAutoRaise(true);
    button->setCheckable(true);
    button->setIconSize(QSize(20, 20));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setFixedSize(34, 34);
}

class Badge : public QLabel
{
public:
    explicit Badge(QWidget *parent) : QLabel(parent)
    {
        setAlignment(Qt::AlignCenter);
        setFont(Typography::font(TextStyle::LabelSmall, 9, QFont::DemiBold));
        setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 7px; padding: 0 3px;")
                          .arg(NolvaTokens::css(NolvaTokens::red())));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    void showText(const QString &text)
    {
        setText(text);
        setVisible(!text.isEmpty());
        adjustSize();
        // Text narrower than 14 is widened to 14, which with the radius of 7 makes a circle. In a
        // 34 wide button it lands at x 20; a wider badge starts further left and keeps the right
        // edge.
        resize(qMax(14, width()), 14);
        move(parentWidget()->width() - width(), 0);
        raise();
    }
};

} // namespace

SettingsButton::SettingsButton(QWidget *parent) : QToolButton(parent)
{
    setObjectName(QStringLiteral("app.settings"));
    styleToolButton(this);
    new Badge(this);
    connect(this, &QToolButton::clicked, this, [this] {
        shell_telemetry::tap(QStringLiteral("app.settings"));
        SettingsPanel::toggle();
        redraw();
    });
    connect(SettingsPanel::instance(), &SettingsPanel::changed, this, &SettingsButton::redraw);
    Ports::watch<AgentSetupPort>(this, [this] { redraw(); });
    redraw();
}

void SettingsButton::redraw()
{
    const NolvaTokens tokens = NolvaTokens::current();
    const AgentSetupPort *setup = Ports::get<AgentSetupPort>();
    _badge = setup && !setup->waitingAgent().isEmpty();
    // Comes before the icon, whose colour is taken from isChecked().
    setChecked(SettingsPanel::instance()->isOpen());
    setIcon(shellIcon(ShellIcon::Gear, 20, isChecked() ? tokens.primary() : tokens.muted()));
    setToolTip(_badge ? QStringLiteral("Настройки — агент ждёт вас") : QStringLiteral("Настройки"));
    // The cast relies on the constructor's Badge being the QLabel found; another label added to
    // the button could be returned instead.
    if (auto *badge = findChild<QLabel *>())
        static_cast<Badge *>(badge)->showText(_badge ? QStringLiteral("!") : QString());
}

QString NoticesButton::badgeFor(int unread)
{
    // 0 or less gives no badge, 99 gives 99 and 100 gives 99+, so the text stays within three
    // characters.
    if (unread <= 0)
        return {};
    return unread >= 100 ? QStringLiteral("99+") : QString::number(unread);
}

NoticesButton::NoticesButton(QWidget *parent) : QToolButton(parent)
{
    setObjectName(QStringLiteral("app.notices"));
    styleToolButton(this);
    new Badge(this);
    connect(this, &QToolButton::clicked, this, [this] {
        shell_telemetry::tap(QStringLiteral("app.notices"));
        NoticesPanel::toggle();
        redraw();
    });
    connect(NoticesPanel::instance(), &NoticesPanel::changed, this, &NoticesButton::redraw);
    Ports::watch<SettingsNotices>(this, [this] { redraw(); });
    redraw();
}

void NoticesButton::redraw()
{
    const NolvaTokens tokens = NolvaTokens::current();
    const SettingsNotices *notices = Ports::get<SettingsNotices>();
    // A missing port or a negative count reads as 0. With 120 unread the badge says 99+, while the
    // tooltip gives the full 120.
    const int n = notices ? qMax(0, notices->unreadHistory()) : 0;
    _badgeText = badgeFor(n);
    setChecked(NoticesPanel::instance()->isOpen());
    setIcon(shellIcon(n == 0 ? ShellIcon::Bell : ShellIcon::BellFilled, 20,
                      isChecked() ? tokens.primary() : tokens.muted()));
    setToolTip(n == 0 ? QStringLiteral("Уведомления")
                      : QStringLiteral("Уведомления: непрочитанных ") + QString::number(n));
    if (auto *badge = findChild<QLabel *>())
        static_cast<Badge *>(badge)->showText(_badgeText);
}
