/*
 * Shows the AI settings as a panel with four tabs, either over a dimmed barrier or filling its own
 * widget. A tab's content is built when the tab is first opened, and the tabs borrow their editors
 * from this window, which keeps one per setting. A changed setting comes in by its key and goes to
 * the matching editor unless the user is in it, while wider changes are passed on to the tabs as
 * one signal. The first showing starts the agent checks and scrolls to the requested connection
 * card.
 */
#include "ui/ai_settings/ai_settings_window.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/typography.h"
#include "models/json_read.h"
#include "services/account/account.h"
#include "services/agent_runs/agent_runner.h"
#include "services/ports/agent_setup.h"
#include "services/telemetry/telemetry.h"
#include "ui/agent_runs/agent_runs_panel.h"
#include "ui/ai_settings/ai_settings_tabs.h"
#include "ui/common/card_builder.h"
#include "ui/ports/agent_setup_views.h"

#include <QApplication>
#include <QDialog>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString layer = QStringLiteral("dialog/ai-settings");

// The position in both arrays is the tab number, also used for the scroll areas and the built
// flags, so the order must agree with Roles, Connections, Tuning and Running. Another tab would
// also mean changing the bounds written as 4 and 3 below.
const char *const tabIds[] = {"roles", "connections", "tuning", "running"};
const char *const tabTitles[] = {"Кто что делает", "Подключения", "Тонкая настройка", "Запущенные агенты"};
// A section with one of these names opens the connections tab and scrolls to that card.
const char *const linkNames[] = {"claude", "codex", "kimi", "server", "remote", "image", "nolva"};

bool isLink(const QString &name)
{
    for (const char *link : linkNames)
        if (name == QLatin1String(link))
            return true;
    return false;
}

// Applies the common animation factor, so 300 ms at a factor of 0.5 lasts 150. At a factor of 0
// the result is 0, and the callers then switch or jump at once.
int scaled(int ms)
{
    return int(std::lround(ms * AiSettingsWindow::animationScale));
}

} // namespace

// Creates the frame, the tab bar and four empty scroll areas, fills only the tab that the section
// asks for, and then subscribes to changes. Work that needs a visible window waits for showEvent.
AiSettingsWindow::AiSettingsWindow(std::optional<QString> section, std::function<void()> onClose, bool inOverlay,
                                   QWidget *parent)
    : QWidget(parent), _onClose(std::move(onClose)), _inOverlay(inOverlay)
{
    setObjectName(QStringLiteral("ai-settings.window"));
    _state = new AiSettingsViewState(this);
    connect(_state, &AiSettingsViewState::adminChanged, this, &AiSettingsWindow::stateChanged);
    setFocusPolicy(Qt::StrongFocus);
    // Only the name of a link is remembered as a target to scroll to; a section such as "tuning"
    // merely picks the tab.
    if (section && isLink(*section))
        _focus = *section;
    const NolvaTokens tokens = NolvaTokens::current();

    Telemetry::open(layer);

    _panel = new QFrame(this);
    _panel->setObjectName(QStringLiteral("ai-settings.panel"));
    _panel->setAttribute(Qt::WA_StyledBackground, true);
    // The dot in the object name is escaped because an unescaped one would start a class selector,
    // and the rule would not match. Corners are rounded only in the overlay, since otherwise the
    // panel fills the whole widget.
    _panel->setStyleSheet(QStringLiteral("QFrame#ai-settings\\.panel { background: %1; border: 1px solid %2; "
                                         "border-radius: %3px; }")
                              .arg(NolvaTokens::css(tokens.raised()), NolvaTokens::css(tokens.border()),
                                   QString::number(inOverlay ? 14 : 0)));
    auto *column = new QVBoxLayout(_panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout();
    header->setContentsMargins(24, 16, 12, 4);
    auto *title = build::label(QStringLiteral("Работа с ИИ"), Typography::font(TextStyle::TitleLarge, 20, QFont::Bold),
                               tokens.text());
    title->setObjectName(QStringLiteral("ai-settings.title"));
    header->addWidget(title, 1);
    QToolButton *close = build::iconButton(QStringLiteral("close"), 20, tokens.muted(), QStringLiteral("Закрыть"),
                                           QStringLiteral("ai-settings.close"));
    close->setFixedSize(34, 34);
    connect(close, &QToolButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("ai-settings.close"));
        closeWindow();
    });
    header->addWidget(close);
    column->addLayout(header);

    _tabBar = new QTabBar();
    _tabBar->setObjectName(QStringLiteral("ai-settings.tabs"));
    _tabBar->setDrawBase(false);
    _tabBar->setElideMode(Qt::ElideNone);
    _tabBar->setFocusPolicy(Qt::TabFocus);
    for (const char *text : tabTitles)
        _tabBar->addTab(QString::fromUtf8(text));
    for (int i = 0; i < 4; ++i)
        _tabBar->setTabData(i, QString::fromLatin1(tabIds[i]));
    auto *bar = new QHBoxLayout();
    bar->setContentsMargins(16, 0, 16, 0);
    bar->addWidget(_tabBar);
    column->addLayout(bar);
    auto *divider = new QFrame();
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(NolvaTokens::css(tokens.border())));
    column->addWidget(divider);

    _pages = new QStackedWidget();
    for (int i = 0; i < 4; ++i) {
        auto *scroll = new QScrollArea();
        scroll->setObjectName(QStringLiteral("ai-settings-") + QString::fromLatin1(tabIds[i]));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        _scrolls[i] = scroll;
        _pages->addWidget(scroll);
    }
    column->addWidget(_pages, 1);

    // Only mouse clicks are counted as taps; switching by keyboard or through goTo() does not pass
    // here. The index is -1 when the click misses the tabs.
    connect(_tabBar, &QTabBar::tabBarClicked, this, [](int index) {
        if (index >= 0 && index < 4)
            Telemetry::tap(QStringLiteral("ai-settings.tab.") + QString::fromLatin1(tabIds[index]));
    });
    // The content is built before its page is raised, so an empty page is never shown.
    connect(_tabBar, &QTabBar::currentChanged, this, [this](int index) {
        ensureTab(index);
        _pages->setCurrentIndex(index);
    });
    const int first = tabOf(section);
    _tabBar->setCurrentIndex(first);
    // The bar already stands at 0 after its first tab was added, so choosing 0 emits no
    // currentChanged and the handler above does not run. For other tabs the handler has done this
    // work, and the repeat has no effect.
    ensureTab(first);
    _pages->setCurrentIndex(first);

    if (AppSettings *settings = AppSettings::instance()) {
        // The signal with a key updates a single editor, while the general one makes the tabs look
        // at their state again.
        connect(settings, &AppSettings::keyChanged, this, &AiSettingsWindow::refill);
        connect(settings, &AppSettings::changed, this, &AiSettingsWindow::stateChanged);
    }
    connect(Account::instance(), &Account::changed, this, &AiSettingsWindow::stateChanged);
    connect(AgentRunner::instance(), &AgentRunner::changed, this, &AiSettingsWindow::stateChanged);
    Ports::watch<AgentSetupPort>(this, [this] { Q_EMIT stateChanged(); });
    Ports::watch<AgentSetupViews>(this, [this] { Q_EMIT stateChanged(); });
    loadAdmin();
}

// Closes the telemetry layer opened in the constructor; both use the same constant, so the names
// match.
AiSettingsWindow::~AiSettingsWindow()
{
    Telemetry::close(layer);
}

// The width leaves a margin of 48 and stays within 320 to 760; the height aims at 85 % of the
// space, with at least 360 wanted but a margin of 32 kept, and never falls under 200. So 1280 by
// 800 gives 760 by 680, and 400 by 360 gives 352 by 328.
QSize AiSettingsWindow::panelSize(const QSize &app)
{
    const double w = app.width();
    const double h = app.height();
    const double width = std::min(std::max(w - 48, 320.0), 760.0);
    const double height = std::max(std::min(h - 32, std::max(0.85 * h, 360.0)), 200.0);
    return QSize(int(std::floor(width)), int(std::floor(height)));
}

// No section, or a name that is not known, falls back to the roles tab. The name "codex" is a link
// and so gives the connections tab.
int AiSettingsWindow::tabOf(const std::optional<QString> &section)
{
    if (!section)
        return Roles;
    if (*section == QLatin1String("tuning"))
        return Tuning;
    if (*section == QLatin1String("running"))
        return Running;
    if (*section == QLatin1String("connections") || isLink(*section))
        return Connections;
    return Roles;
}

QString AiSettingsWindow::tabId(int tab)
{
    return tab >= 0 && tab < 4 ? QString::fromLatin1(tabIds[tab]) : QString();
}

int AiSettingsWindow::currentTab() const
{
    return _tabBar->currentIndex();
}

void AiSettingsWindow::setCurrentTab(int tab, bool animated)
{
    if (tab < 0 || tab > 3)
        return;
    // Emits currentChanged, whose handler builds the tab and raises its page, so the fade below
    // starts on finished content.
    _tabBar->setCurrentIndex(tab);
    const int ms = animated ? scaled(300) : 0;
    if (ms <= 0)
        return;
    // The new tab fades in on an ease curve.
    auto *effect = new QGraphicsOpacityEffect(_pages);
    // Installing an effect deletes the one still in place together with its animation, which is
    // its child. A quick second switch therefore does not leave two fades running.
    _pages->setGraphicsEffect(effect);
    auto *fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(ms);
    fade->setEasingCurve(QEasingCurve::InOutCubic);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    // The effect is removed at the end, so that the pages are not drawn through it any longer than
    // the fade lasts.
    connect(fade, &QPropertyAnimation::finished, this, [this] { _pages->setGraphicsEffect(nullptr); });
    fade->start();
}

QScrollArea *AiSettingsWindow::scrollOf(int tab) const
{
    return tab >= 0 && tab < 4 ? _scrolls[tab] : nullptr;
}

void AiSettingsWindow::ensureTab(int tab)
{
    if (tab < 0 || tab > 3 || _built[tab])
        return;
    // Set before the content is made, so a nested call for the same tab returns at once and cannot
    // build it twice.
    _built[tab] = true;
    QWidget *content = nullptr;
    switch (tab) {
    case Roles:
        content = new AiRolesTab(this);
        break;
    case Connections:
        content = new AiConnectionsTab(this);
        break;
    case Tuning:
        content = new AiTuningTab(this);
        break;
    // The range check above leaves only the tab of running agents for this branch.
    default: {
        content = new QWidget();
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(24, 8, 24, 24);
        column->addWidget(new AgentRunsPanel());
        column->addStretch(1);
    }
    }
    content->setObjectName(QStringLiteral("ai-settings.content.") + tabId(tab));
    // The scroll area takes ownership of the content, so the tab lives as long as its scroll area.
    _scrolls[tab]->setWidget(content);
}

namespace {

// Gives the stored value as text for each setting that has an editor. A setting handed to field()
// or promptField() needs a case here: the default is empty, so its editor would start blank and be
// blanked again by refill().
QString storedText(SettingKey key)
{
    const AppSettings *s = AppSettings::instance();
    if (!s)
        return {};
    switch (key) {
    case SettingKey::AgentCli:
        return s->agentCli();
    case SettingKey::AgentServerToken:
        return s->agentServerToken();
    case SettingKey::AgentServerModel:
        return s->agentServerModel();
    case SettingKey::MockupApiKey:
        return s->mockupApiKey();
    case SettingKey::MockupApiModel:
        return s->mockupApiModel();
    case SettingKey::ImageApiKey:
        return s->imageApiKey();
    case SettingKey::ImageApiModel:
        return s->imageApiModel();
    case SettingKey::AgentModel:
        return s->agentModel();
    case SettingKey::MockupCodexModel:
        return s->mockupCodexModel();
    case SettingKey::KimiModel:
        return s->kimiModel();
    case SettingKey::ExpressContextK:
        return QString::number(s->expressContextK());
    case SettingKey::WorkDir:
        return s->workDir();
    case SettingKey::MockupPrompt:
        return s->mockupPrompt();
    case SettingKey::MockupRevisePrompt:
        return s->mockupRevisePrompt();
    case SettingKey::PromoPdfPrompt:
        return s->promoPdfPrompt();
    case SettingKey::PromoVideoPrompt:
        return s->promoVideoPrompt();
    default:
        return {};
    }
}

} // namespace

// Makes the editor on the first request and returns the same one afterwards. A section that is
// rebuilt thus gets back the editor with its text, and refill() can find it by the setting's key.
QLineEdit *AiSettingsWindow::field(SettingKey setting)
{
    const QString key = QString::fromLatin1(SettingsCatalogue::row(setting).key);
    if (QLineEdit *made = _fields.value(key))
        return made;
    auto *edit = new QLineEdit(storedText(setting), this);
    edit->setObjectName(QStringLiteral("ai-settings.field.") + key);
    // As a child of the window outside any layout it would otherwise show up in the window's
    // corner before a tab places it.
    edit->hide();
    // Masking follows from the name of the key, so a new secret setting is hidden only if its key
    // has one of these endings.
    if (key.endsWith(QLatin1String("_key")) || key.endsWith(QLatin1String("_token")))
        edit->setEchoMode(QLineEdit::Password);
    _fields.insert(key, edit);
    return edit;
}

QPlainTextEdit *AiSettingsWindow::promptField(SettingKey setting)
{
    const QString key = QString::fromLatin1(SettingsCatalogue::row(setting).key);
    if (QPlainTextEdit *made = _prompts.value(key))
        return made;
    auto *edit = new QPlainTextEdit(this);
    // Filled before the caller can connect to textChanged, so this first text is not taken for an
    // edit.
    edit->setPlainText(storedText(setting));
    edit->setObjectName(QStringLiteral("ai-settings.field.") + key);
    edit->hide();
    _prompts.insert(key, edit);
    return edit;
}

void AiSettingsWindow::refill(const QString &storedKey)
{
    QLineEdit *line = _fields.value(storedKey);
    QPlainTextEdit *prompt = _prompts.value(storedKey);
    // Most stored keys need not have an editor open, so the catalogue is searched only when there
    // is something to update.
    if (!line && !prompt)
        return;
    std::optional<SettingKey> setting;
    for (const SettingRow &row : SettingsCatalogue::rows()) {
        // Only rows of fixed scope are compared by their literal key; without a match nothing is
        // changed.
        if (row.scope == SettingScope::Fixed && storedKey == QLatin1String(row.key)) {
            setting = row.id;
            break;
        }
    }
    if (!setting)
        return;
    // What the user is typing stays; a field the user is not in follows the store.
    const QString stored = storedText(*setting);
    // Equal text is not set again, which would move the cursor. No flag is needed here, unlike for
    // the prompt, because the tuning tab listens to textEdited, which setText does not emit.
    if (line && !line->hasFocus() && line->text() != stored)
        line->setText(stored);
    if (prompt && !prompt->hasFocus() && prompt->toPlainText() != stored) {
        prompt->setProperty("ai-settings-filling", true);
        prompt->setPlainText(stored);
        prompt->setProperty("ai-settings-filling", false);
    }
}

// One editor per link, made on the first request. The three agent programs take their text from
// ProgramAddress and the other links from ApiAddress. These editors are kept apart from the
// setting fields, so refill() does not touch them.
QLineEdit *AiSettingsWindow::addressField(AiLink link)
{
    if (QLineEdit *made = _addresses.value(link))
        return made;
    const QString text = link == AiLink::claude || link == AiLink::codex || link == AiLink::kimi
        ? ProgramAddress::of(link).typed
        : ApiAddress::of(link).typed;
    auto *edit = new QLineEdit(text, this);
    edit->setObjectName(QStringLiteral("ai-settings.address.") + AiLinks::name(link));
    edit->hide();
    _addresses.insert(link, edit);
    return edit;
}

// A later card for the same link replaces the earlier one, so a rebuilt card can register itself
// again.
void AiSettingsWindow::registerCard(const QString &link, QWidget *card)
{
    _cards.insert(link, card);
}

QWidget *AiSettingsWindow::cardOf(const QString &link) const
{
    return _cards.value(link);
}

void AiSettingsWindow::goTo(const QString &link)
{
    // Set before the signal, so that whoever reacts to it already finds the new target.
    _focus = link;
    Q_EMIT focusChanged();
    setCurrentTab(Connections, true);
    // Waits for the event loop, so the tab just opened and whatever reacted to the signal can
    // settle before the card's position is read.
    QTimer::singleShot(0, this, [this, link] { reveal(link); });
}

void AiSettingsWindow::reveal(const QString &link)
{
    QWidget *card = cardOf(link);
    QScrollArea *scroll = _scrolls[Connections];
    // Does nothing when the card is not registered, the tab is not built, or the card is hidden
    // within the content, for example inside something folded.
    if (!card || !scroll->widget() || !card->isVisibleTo(scroll->widget()))
        return;
    // Laid out: its top 5 % down the visible height.
    scroll->widget()->layout()->activate();
    const int top = card->mapTo(scroll->widget(), QPoint(0, 0)).y();
    QScrollBar *bar = scroll->verticalScrollBar();
    // With the card at 600 and a viewport 500 high, the target is 575. It is clamped to the range
    // of the bar, so a card near the end scrolls only as far as the content goes.
    const int target = std::clamp(top - int(0.05 * scroll->viewport()->height()), bar->minimum(), bar->maximum());
    const int ms = scaled(250);
    if (ms <= 0) {
        bar->setValue(target);
        return;
    }
    auto *move = new QPropertyAnimation(bar, "value", bar);
    move->setDuration(ms);
    move->setEasingCurve(QEasingCurve::InOutCubic);
    move->setStartValue(bar->value());
    move->setEndValue(target);
    move->start(QAbstractAnimation::DeleteWhenStopped);
}

void AiSettingsWindow::closeWindow()
{
    if (_onClose) {
        // The host removes this window; the call may delete it.
        const auto onClose = _onClose;
        // The local copy keeps the function alive even if the window, and _onClose with it, is
        // destroyed during the call. No member may be used after this line.
        onClose();
        return;
    }
    // Without a callback the window counts on sitting in a dialog; in any other parent the call
    // does nothing.
    if (auto *dialog = qobject_cast<QDialog *>(window()))
        dialog->reject();
}

void AiSettingsWindow::loadAdmin()
{
    detach(_state->loadAdmin(), this, QStringLiteral("AI settings administrator lookup"));
}

void AiSettingsWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    layoutPanel();
    // The layout is redone at every showing, but focus, agent checks and scrolling belong to the
    // first one only, so a window hidden and shown again keeps its place.
    if (_shownOnce)
        return;
    _shownOnce = true;
    setFocus(Qt::OtherFocusReason);
    // A zero timer runs when control is back in the event loop, so the checks do not hold up the
    // first showing.
    QTimer::singleShot(0, this, &AiSettingsWindow::afterFirstFrame);
}

void AiSettingsWindow::afterFirstFrame()
{
    // The window may have been hidden between the timer's start and this call, and then the probes
    // are not started.
    if (!isVisible())
        return;
    if (auto *setup = Ports::get<AgentSetupPort>()) {
        detach(setup->probeAll(false), this, QStringLiteral("agent probe"));
        detach(setup->checkAllUpdates(), this, QStringLiteral("agent update check"));
    }
    if (!_focus.isEmpty())
        reveal(_focus);
}

void AiSettingsWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Accepted before closing, because closeWindow() may delete this object, and nothing after
        // it may touch a member.
        event->accept();
        closeWindow();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AiSettingsWindow::mousePressEvent(QMouseEvent *event)
{
    // A click on the barrier, outside the panel, closes the window.
    if (_inOverlay && !_panel->geometry().contains(event->position().toPoint())) {
        event->accept();
        closeWindow();
        return;
    }
    QWidget::mousePressEvent(event);
}

void AiSettingsWindow::paintEvent(QPaintEvent *)
{
    if (!_inOverlay)
        return;
    QPainter p(this);
    // The barrier is black at 54 % opacity, which is an alpha of 138 out of 255.
    p.fillRect(rect(), QColor(0, 0, 0, int(std::lround(0.54 * 255))));
}

void AiSettingsWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPanel();
}

void AiSettingsWindow::layoutPanel()
{
    if (_inOverlay) {
        const QSize size = panelSize(this->size());
        // Centres the panel: 760 by 680 in a window of 1280 by 800 starts at 260, 60.
        _panel->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
    } else {
        _panel->setGeometry(rect());
    }
    // Has to follow the new geometry, because it reads the width of the panel.
    fitTabBar();
}

void AiSettingsWindow::fitTabBar()
{
    // Narrow: the tab bar scrolls and starts at the left; else the four
    // tabs share the width.
    const bool narrow = _panel->width() < narrowPanel;
    _tabBar->setExpanding(!narrow);
    _tabBar->setUsesScrollButtons(narrow);
}

bool AiSettingsWindow::focusNextPrevChild(bool next)
{
    // Tab and Shift+Tab go round inside the window.
    QList<QWidget *> chain;
    // The focus chain runs through the whole top-level window, so widgets of the host under the
    // overlay are filtered out. The walk ends when it comes back to this widget.
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
        if (isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            chain << w;
    // Returning true even with nothing to focus tells Qt the key was handled, so the focus does
    // not leave the window.
    if (chain.isEmpty())
        return true;
    QWidget *current = QApplication::focusWidget();
    qsizetype at = chain.indexOf(current);
    if (at < 0)
        at = next ? -1 : 0;
    // Adding the size keeps the sum from going negative. With five widgets, Tab on index 4 gives 0
    // and Shift+Tab on 0 gives 4. If the focus is on none of them, Tab starts from -1 and reaches
    // the first, and Shift+Tab starts from 0 and reaches the last.
    const qsizetype to = (at + (next ? 1 : -1) + chain.size()) % chain.size();
    chain.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

QWidget *AiSettingsWindow::section(const QString &title)
{
    auto *label = build::label(title, TextStyle::TitleMedium, NolvaTokens::current().text());
    label->setContentsMargins(0, 16, 0, 8);
    label->setObjectName(QStringLiteral("ai-settings.section"));
    return label;
}

QLabel *AiSettingsWindow::muted(const QString &text)
{
    // The theme is read when the label is made, and the grey is chosen for a dark or a light
    // background at that moment.
    const NolvaTokens tokens = NolvaTokens::current();
    QLabel *label = build::label(text, Typography::font(TextStyle::BodySmall, 12, QFont::Normal),
                                 tokens.dark() ? QColor::fromRgba(0xFF9AA4B2) : QColor::fromRgba(0xFF626A75), true);
    return label;
}
