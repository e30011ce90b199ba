/*
 * Draws the usage limits of the agents in three places: compact bars on a rail button, a detailed
 * popover that the button toggles, and checkboxes that choose which agents appear. Limits come
 * from one UsagePoller per agent and visibility from AppSettings; the widgets are built once for
 * all agents, and each changed signal makes them read both sources again. A checkbox only writes
 * the setting, and the resulting changed signal is what updates the rail, the popover and the
 * boxes. The popover is created on the first click, then kept and placed relative to the rail each
 * time it opens or its content changes.
 */
#include "ui/agent_setup/agent_usage_rail.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/typography.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The one order shared by the rail, the popover, the settings and shownAgents. An agent left out
// here appears in none of them.
constexpr LocalAgent agentOrder[] = {LocalAgent::codex, LocalAgent::claude, LocalAgent::kimi};
constexpr int arrow = 8; // the width of the triangle pointing at the rail

// Gives local time; an invalid time yields an empty string.
QString stamp(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("dd.MM HH:mm"));
}

} // namespace

namespace AgentUsageText {

// Known window keys get a fixed name, a plain number is read as minutes ("300" becomes "300 мин"),
// and an unknown key is shown as it came. A label that is not empty is appended after a dot, which
// tells apart limits that share a window.
QString windowName(const UsageLimit &limit)
{
    QString name;
    bool number = false;
    const int minutes = limit.window.toInt(&number);
    if (limit.window == QLatin1String("session"))
        name = QStringLiteral("Сессия");
    else if (limit.window == QLatin1String("week"))
        name = QStringLiteral("Неделя");
    else if (limit.window == QLatin1String("monthTotal"))
        name = QStringLiteral("Месяц · общий");
    else if (limit.window == QLatin1String("monthCode"))
        name = QStringLiteral("Месяц · код");
    else if (number)
        name = QString::number(minutes) + QStringLiteral(" мин");
    else
        name = limit.window;
    if (!limit.label.isEmpty())
        name += QStringLiteral(" · ") + limit.label;
    return name;
}

// Tries ISO with milliseconds first, then plain ISO. Text that parses as neither is returned
// unchanged, so the user still sees what was reported.
QString formatReset(const QString &text)
{
    QDateTime time = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    return time.isValid() ? stamp(time) : text;
}

// The higher threshold has to be tested first: 79 is green, 80 to 89 orange, 90 and above red.
QColor colorOf(int percent)
{
    if (percent >= 90)
        return NolvaTokens::red();
    if (percent >= 80)
        return QColor::fromRgba(0xFFF57C00);
    return QColor::fromRgba(0xFF43A047);
}

// Reads the settings on each call and keeps nothing, so callers get the current choice, in the
// order of agentOrder.
QList<LocalAgent> shownAgents()
{
    QList<LocalAgent> shown;
    for (const LocalAgent agent : agentOrder)
        if (AppSettings::instance()->showAgentUsage(localAgentKey(agent)))
            shown << agent;
    return shown;
}

QString shortName(LocalAgent agent)
{
    switch (agent) {
    case LocalAgent::codex:
        return QStringLiteral("Codex");
    case LocalAgent::claude:
        return QStringLiteral("Claude");
    case LocalAgent::kimi:
        return QStringLiteral("Kimi");
    }
    // Reached only by a value outside the enumerators handled above.
    return {};
}

} // namespace AgentUsageText

// ---- the bar ----

UsageBar::UsageBar(int height, QWidget *parent) : QWidget(parent)
{
    setFixedHeight(height);
    setMinimumWidth(8);
    // Presses pass through to the widget beneath, so a bar on the rail does not swallow the click
    // meant for the button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void UsageBar::setPercent(int percent)
{
    // Clamped before the comparison, so 120 followed by 130 stays at 100 and causes no second
    // repaint.
    percent = std::clamp(percent, 0, 100);
    if (percent == _percent)
        return;
    _percent = percent;
    update();
}

void UsageBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const NolvaTokens tokens = NolvaTokens::of(palette());
    QColor track = tokens.text();
    track.setAlphaF(0.12);
    const qreal radius = height() / 2.0;
    painter.setBrush(track);
    painter.drawRoundedRect(rect(), radius, radius);
    if (_percent > 0) {
        QRectF fill = rect();
        // The fill is never narrower than the bar is high, or its rounded ends would collapse. On
        // a bar 100 wide and 4 high, 1 percent draws 4 pixels, not 1; from 4 percent on the width
        // is proportional.
        fill.setWidth(std::max(qreal(height()), fill.width() * _percent / 100.0));
        painter.setBrush(AgentUsageText::colorOf(_percent));
        painter.drawRoundedRect(fill, radius, radius);
    }
}

// ---- the rail ----

AgentUsageRail::AgentUsageRail(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("agent-usage-rail"));
    setAccessibleName(QStringLiteral("Лимиты агентов"));
    setToolTip(QStringLiteral("Лимиты агентов"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(3);
    const NolvaTokens tokens = NolvaTokens::current();
    // Rows are made for hidden agents too; render merely switches their visibility, so a settings
    // change needs no rebuilding.
    for (const LocalAgent agent : agentOrder) {
        Line line;
        line.agent = agent;
        line.row = new QWidget(this);
        line.row->setObjectName(QStringLiteral("agent-usage-rail.") + localAgentKey(agent));
        // Makes the whole row transparent to the mouse, so that the button itself gets hover and
        // clicks.
        line.row->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *row = new QVBoxLayout(line.row);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(1);
        auto *head = new QHBoxLayout;
        head->setSpacing(4);
        QLabel *name = build::label(AgentUsageText::shortName(agent), TextStyle::LabelSmall, tokens.muted());
        head->addWidget(name);
        line.none = build::label(QStringLiteral("—"), TextStyle::LabelSmall, tokens.muted());
        line.none->setObjectName(QStringLiteral("agent-usage-rail.none"));
        head->addWidget(line.none);
        head->addStretch();
        row->addLayout(head);
        auto *bars = new QHBoxLayout;
        bars->setSpacing(3);
        // Room for three limits. A fourth one has no bar on the rail and is seen only in the
        // popover, whose rows grow with the list.
        for (int i = 0; i < 3; ++i) {
            auto *bar = new UsageBar(4, line.row);
            bar->setObjectName(QStringLiteral("agent-usage-rail.bar"));
            bars->addWidget(bar, 1);
            line.bars << bar;
        }
        row->addLayout(bars);
        column->addWidget(line.row);
        _lines << line;
    }
    connect(this, &QAbstractButton::clicked, this, &AgentUsageRail::toggle);
    connect(AppSettings::instance(), &AppSettings::changed, this, &AgentUsageRail::render);
    for (UsagePoller *poller : UsagePollers::all())
        connect(poller, &UsagePoller::changed, this, &AgentUsageRail::render);
    // Pollers may hold limits already, so the first state is drawn without waiting for a signal.
    render();
}

AgentUsageRail::~AgentUsageRail()
{
    // The popover is a child of the rail and would be deleted with it anyway; doing it here
    // removes it while the rail's own members still exist.
    delete _popover;
}

// Returns null for a popover that exists but is hidden. Callers use the result as "is it open",
// while _popover itself keeps the instance for reuse.
AgentUsagePopover *AgentUsageRail::popover() const
{
    return _popover && _popover->isVisible() ? _popover.data() : nullptr;
}

void AgentUsageRail::toggle()
{
    if (popover()) {
        _popover->close();
        return;
    }
    if (!_popover)
        _popover = new AgentUsagePopover(this);
    // Placed before showing as well, so that it does not first appear at some default position and
    // then jump.
    _popover->place();
    _popover->show();
    // Polished and laid out now: the natural height is known.
    _popover->place();
}

void AgentUsageRail::render()
{
    // The order of limits decides the bars: limit 0 fills the first bar, and bars past the end of
    // the list are hidden. With no limits at all the dash beside the name stands in for them.
    const QList<LocalAgent> shown = AgentUsageText::shownAgents();
    for (Line &line : _lines) {
        const bool visible = shown.contains(line.agent);
        line.row->setVisible(visible);
        if (!visible)
            continue;
        const QList<UsageLimit> limits = UsagePollers::of(line.agent)->limits();
        line.none->setVisible(limits.isEmpty());
        for (int i = 0; i < line.bars.size(); ++i) {
            line.bars[i]->setVisible(i < limits.size());
            if (i < limits.size())
                line.bars[i]->setPercent(limits.at(i).percent);
        }
    }
    // With nothing shown the rail takes no space, and its popover goes too.
    setVisible(!shown.isEmpty());
    if (shown.isEmpty() && _popover)
        _popover->close();
    // Hidden rows and bars change the size hint, so the parent layout is told to ask for it again.
    updateGeometry();
}

void AgentUsageRail::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const NolvaTokens tokens = NolvaTokens::of(palette());
    // The background is a highlight for press, hover, keyboard focus or an open popover; otherwise
    // nothing is painted here and just the child rows are visible.
    if (isDown() || underMouse() || hasFocus() || popover()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tokens.subtle());
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
}

// ---- the popover ----

AgentUsagePopover::AgentUsagePopover(QWidget *anchor) : QFrame(anchor, Qt::Popup), _anchor(anchor)
{
    setObjectName(QStringLiteral("agent-usage.popover"));
    // The window is a rectangle but paintEvent fills only the rounded body and its triangle; the
    // rest has to stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    // A press on the rail that closes the popover must not open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    const NolvaTokens tokens = NolvaTokens::current();
    auto *outer = new QVBoxLayout(this);
    // The left margin leaves out the strip taken by the triangle, so the content sits 12 pixels
    // inside the window's body on both sides (8 + 12 = 20 on the left).
    outer->setContentsMargins(arrow + 12, 10, 12, 10);
    outer->setSpacing(6);

    auto *head = new QHBoxLayout;
    // Kept because place adds the height of this row to the natural height.
    _head = head;
    head->setSpacing(4);
    QLabel *title = build::label(QStringLiteral("Лимиты агентов"), build::font(TextStyle::TitleSmall, 14, QFont::Bold));
    head->addWidget(title, 1);
    _spinner = new BusySpinner(16, tokens.primary(), this);
    _spinner->setObjectName(QStringLiteral("agent-usage.spinner"));
    head->addWidget(_spinner);
    _refresh = build::iconButton(QStringLiteral("refresh"), 18, tokens.muted(), QStringLiteral("Обновить лимиты"),
                                 QStringLiteral("agent-usage.refresh"));
    connect(_refresh, &QToolButton::clicked, this, [] {
        // Asks only the agents shown at the moment of the click. The refreshes are started without
        // waiting for one another, and their progress returns through the pollers' changed signal.
        for (const LocalAgent agent : AgentUsageText::shownAgents()) {
            UsagePoller *poller = UsagePollers::of(agent);
            detach(poller->refresh(), poller, QStringLiteral("usage"));
        }
    });
    head->addWidget(_refresh);
    QToolButton *close = build::iconButton(QStringLiteral("close"), 18, tokens.muted(), QStringLiteral("Закрыть"),
                                           QStringLiteral("agent-usage.close"));
    connect(close, &QToolButton::clicked, this, &QWidget::close);
    head->addWidget(close);
    outer->addLayout(head);

    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setStyleSheet(
        QStringLiteral("QScrollArea{background:transparent;} QScrollArea>QWidget>QWidget{background:transparent;}"));
    _scroll->viewport()->setAutoFillBackground(false);
    auto *list = new QWidget(_scroll);
    list->setAutoFillBackground(false);
    // The list takes the viewport's width; long lines wrap.
    list->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    for (const LocalAgent agent : agentOrder) {
        Section section;
        section.agent = agent;
        section.box = new QWidget(list);
        section.box->setObjectName(QStringLiteral("agent-usage.") + localAgentKey(agent));
        auto *box = new QVBoxLayout(section.box);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(3);
        auto *divider = new QFrame(section.box);
        divider->setFrameShape(QFrame::HLine);
        divider->setFixedHeight(1);
        divider->setStyleSheet(QStringLiteral("background:%1;border:none;").arg(NolvaTokens::css(tokens.border())));
        box->addWidget(divider);
        box->addWidget(build::label(localAgentLabel(agent), build::font(TextStyle::LabelLarge, 13, QFont::Bold)));
        section.none = build::label(QStringLiteral("Нет данных"), TextStyle::BodySmall, tokens.muted());
        section.none->setObjectName(QStringLiteral("agent-usage.none"));
        box->addWidget(section.none);
        // Starts empty; renderSection adds a row here when a limit needs one.
        section.windows = new QVBoxLayout;
        section.windows->setSpacing(4);
        box->addLayout(section.windows);
        section.error = build::label(QString(), TextStyle::BodySmall, NolvaTokens::red(), true);
        section.error->setObjectName(QStringLiteral("agent-usage.error"));
        box->addWidget(section.error);
        section.updated = build::label(QString(), TextStyle::LabelSmall, tokens.muted());
        section.updated->setObjectName(QStringLiteral("agent-usage.updated"));
        box->addWidget(section.updated);
        column->addWidget(section.box);
        _sections << section;
    }
    column->addStretch();
    _scroll->setWidget(list);
    outer->addWidget(_scroll, 1);

    connect(AppSettings::instance(), &AppSettings::changed, this, &AgentUsagePopover::render);
    for (UsagePoller *poller : UsagePollers::all())
        connect(poller, &UsagePoller::changed, this, &AgentUsagePopover::render);
    render();
}

// Reads the flag that render sets on the button, so the answer is as of the last render, not a
// fresh question to the pollers.
bool AgentUsagePopover::refreshBusy() const
{
    return !_refresh->isEnabled();
}

// A hidden section returns early and keeps its old texts; they are refilled when it is shown
// again, because render passes through here for each section.
void AgentUsagePopover::renderSection(Section &section, bool shown)
{
    section.box->setVisible(shown);
    if (!shown)
        return;
    const UsagePoller *poller = UsagePollers::of(section.agent);
    const QList<UsageLimit> limits = poller->limits();
    const NolvaTokens tokens = NolvaTokens::current();
    section.none->setVisible(limits.isEmpty());
    // Window rows are kept and reused; extra ones are hidden.
    while (section.rows.size() < limits.size()) {
        auto *row = new QWidget(section.box);
        // The object names in this row are lookup keys: the loop below finds the labels by them
        // and uses the result unchecked, so a name must be changed in both places.
        row->setObjectName(QStringLiteral("agent-usage.window"));
        auto *lines = new QVBoxLayout(row);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        auto *head = new QHBoxLayout;
        QLabel *name = build::label(QString(), TextStyle::BodySmall);
        name->setObjectName(QStringLiteral("agent-usage.window.name"));
        head->addWidget(name, 1);
        QLabel *percent = build::label(QString(), TextStyle::BodySmall);
        percent->setObjectName(QStringLiteral("agent-usage.window.percent"));
        head->addWidget(percent);
        lines->addLayout(head);
        auto *bar = new UsageBar(6, row);
        bar->setObjectName(QStringLiteral("agent-usage.window.bar"));
        lines->addWidget(bar);
        QLabel *reset = build::label(QString(), TextStyle::LabelSmall, tokens.muted());
        reset->setObjectName(QStringLiteral("agent-usage.window.reset"));
        lines->addWidget(reset);
        section.windows->addWidget(row);
        section.rows << row;
    }
    for (int i = 0; i < section.rows.size(); ++i) {
        QWidget *row = section.rows.at(i);
        // Rows beyond the current limits are hidden, not deleted. After a drop from 3 limits to 2,
        // the third row waits for the next time it is needed.
        row->setVisible(i < limits.size());
        if (i >= limits.size())
            continue;
        const UsageLimit &limit = limits.at(i);
        row->findChild<QLabel *>(QStringLiteral("agent-usage.window.name"))->setText(AgentUsageText::windowName(limit));
        row->findChild<QLabel *>(QStringLiteral("agent-usage.window.percent"))
            ->setText(QString::number(limit.percent) + QLatin1Char('%'));
        // Found by type alone, which works while a row holds a single UsageBar. The bar clamps its
        // value, whereas the percent label shows the number as reported.
        row->findChild<UsageBar *>()->setPercent(limit.percent);
        auto *reset = row->findChild<QLabel *>(QStringLiteral("agent-usage.window.reset"));
        reset->setVisible(!limit.resetAt.isEmpty());
        reset->setText(QStringLiteral("Сброс ") + AgentUsageText::formatReset(limit.resetAt));
    }
    section.error->setText(poller->error());
    section.error->setVisible(!poller->error().isEmpty());
    // An agent that has not been updated yet has an invalid time; the line is hidden, since its
    // stamp would be empty.
    section.updated->setVisible(poller->updated().isValid());
    section.updated->setText(QStringLiteral("Обновлено ") + stamp(poller->updated()));
}

void AgentUsagePopover::render()
{
    const QList<LocalAgent> shown = AgentUsageText::shownAgents();
    bool busy = false;
    for (Section &section : _sections) {
        const bool visible = shown.contains(section.agent);
        renderSection(section, visible);
        // Only shown agents count, so a refresh running for a hidden one neither turns the spinner
        // nor blocks the button.
        busy = busy || (visible && UsagePollers::of(section.agent)->refreshing());
    }
    // Disabled as well as hidden: refreshBusy depends on the enabled flag.
    _refresh->setEnabled(!busy);
    _refresh->setVisible(!busy);
    _spinner->setVisible(busy);
    _spinner->setRunning(busy);
    // New rows or errors change the natural height. While hidden there is nothing to adjust, as
    // toggle places the popover before showing it.
    if (isVisible())
        place();
}

// Sizes the popover to its content within the limits of the rail's window, then sets it beside the
// rail. The order matters: the width comes first because wrapped lines make the height depend on
// it.
void AgentUsagePopover::place()
{
    if (!_anchor)
        return;
    QWidget *window = _anchor->window();
    // A window 400 wide gives 260; from 458 on the width stays at 318, and below 320 it stays at
    // 180.
    const int width = std::clamp(window->width() - 140, 180, 318);
    const int maxHeight = std::max(100, window->height() - 72);
    setFixedWidth(width);
    // The natural height: the margins, the title row and the list at the
    // width it gets (wrapped error lines grow with a narrower width).
    const QMargins margins = layout()->contentsMargins();
    // Measured as if the scroll bar were there: the list then fits without it.
    const int listWidth = width - margins.left() - margins.right() - 2 * _scroll->frameWidth()
        - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, _scroll);
    QLayout *list = _scroll->widget()->layout();
    // Brings pending layout changes up to date, so that the hints read next describe the rows as
    // they are now.
    list->activate();
    // Wrapped labels make the height depend on the width, and the plain hint may be too small for
    // the narrow list; the larger of the two is taken.
    const int listHeight = std::max(list->totalSizeHint().height(),
                                    list->hasHeightForWidth() ? list->totalHeightForWidth(listWidth) : 0);
    // Everything around the list: top and bottom margins, the title row, and the single gap
    // between title and list.
    const int chrome = margins.top() + margins.bottom() + _head->sizeHint().height() + layout()->spacing();
    const int natural = chrome + listHeight + 2 * _scroll->frameWidth() + 2;
    // In a window 800 high the cap is 728: a natural height of 500 is used as is, without a scroll
    // bar, while 900 is cut to 728 and the list scrolls.
    const int height = std::min(maxHeight, natural);
    // The list scrolls only when it does not fit.
    _scroll->setVerticalScrollBarPolicy(natural > maxHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setFixedHeight(height);
    // Bottom-left corner at the rail's bottom-right, 4 px higher.
    const QPoint corner = _anchor->mapToGlobal(QPoint(_anchor->width(), _anchor->height() - 4));
    // The corner is the bottom edge, so the height is subtracted to get the top: with the corner
    // at y 700 and a height of 300 the popover starts at 400 and grows upwards.
    setGeometry(QRect(corner - QPoint(0, height), QSize(width, height)));
}

void AgentUsagePopover::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const NolvaTokens tokens = NolvaTokens::of(palette());
    // The half pixels put the 1 pixel border on pixel centres, which keeps it sharp and inside the
    // widget. The left side also leaves room for the triangle.
    const QRectF body = QRectF(rect()).adjusted(arrow + 0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(body, 10, 10);
    // The triangle on the left edge points back at the rail, near the bottom.
    const qreal tip = body.bottom() - 18;
    QPainterPath triangle;
    // Starts 1 pixel inside the body so that the two shapes overlap.
    triangle.moveTo(body.left() + 1, tip - arrow);
    triangle.lineTo(0.5, tip);
    triangle.lineTo(body.left() + 1, tip + arrow);
    triangle.closeSubpath();
    // Merged before drawing; drawn separately, the body's border would run across the base of the
    // triangle.
    path = path.united(triangle);
    painter.setPen(QPen(tokens.border(), 1));
    painter.setBrush(tokens.raised());
    painter.drawPath(path);
}

// ---- the settings ----

AgentUsageSettings::AgentUsageSettings(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("agent-usage-settings"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QLabel *note = build::label(
        QStringLiteral(
            "Выберите, чьи лимиты показывать внизу меню проекта. Для скрытых агентов лимиты не обновляются."),
        TextStyle::BodySmall, NolvaTokens::current().muted(), true);
    note->setWordWrap(true);
    column->addWidget(note);
    for (const LocalAgent agent : agentOrder) {
        auto *box = new QCheckBox(localAgentLabel(agent), this);
        box->setObjectName(QStringLiteral("show-agent-usage-") + localAgentKey(agent));
        // Bound to clicked, which a user's action emits and setChecked does not, so render can set
        // the boxes without saving the setting again.
        connect(box, &QCheckBox::clicked, this, [agent](bool on) {
            detach(AppSettings::instance()->setShowAgentUsage(localAgentKey(agent), on), AppSettings::instance(),
                   QStringLiteral("usage settings"));
        });
        column->addWidget(box);
        _boxes.append({agent, box});
    }
    connect(AppSettings::instance(), &AppSettings::changed, this, &AgentUsageSettings::render);
    render();
}

void AgentUsageSettings::render()
{
    for (auto &[agent, box] : _boxes) {
        // Holds back the toggled signal of setChecked: this is a copy of the stored setting into
        // the box, not a user's choice.
        const QSignalBlocker quiet(box);
        box->setChecked(AppSettings::instance()->showAgentUsage(localAgentKey(agent)));
    }
}
