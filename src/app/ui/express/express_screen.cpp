/*
 * Shows the express tab as a stack of two pages driven by one ExpressScreenState: a waiting page
 * until a record exists, then the step list with the brief. The state's `changed` signal leads to
 * refresh(), which picks the page and passes the update to the steps, while `scrollToStep` leads
 * to scrollTo(). The single brief widget is moved between the side pane and the scrolled column as
 * the width crosses a limit. The install function at the end registers the blocks and then the
 * tab's factory.
 */
#include "ui/express/express_screen.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/test_resets.h"
#include "services/navigation/project_navigation.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/error_notice.h"
#include "ui/express/express_banners.h"
#include "ui/express/express_brief.h"
#include "ui/express/express_screen_blocks.h"
#include "ui/express/express_steps.h"

#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

// Turns the tab's one `open` function into separate route callbacks. Each lambda copies `open`, so
// it stays usable after the context is gone. Without `open` the result is wholly empty: even
// `setFlow` is left unset, because the return comes before it is copied.
ExpressCallbacks ExpressScreen::callbacksOf(const ProjectTabContext &context)
{
    ExpressCallbacks c;
    const auto open = context.open;
    if (!open)
        return c;
    c.openInterview = [open] { open(ProjectRoutes::interview()); };
    c.openMockup = [open](const QString &id) { open(ProjectRoutes::mockup(id)); };
    c.openDesigns = [open] { open(ProjectRoutes::designs()); };
    c.openDesign = [open](const QString &id) { open(ProjectRoutes::design(id)); };
    c.openFiles = [open] { open(ProjectRoutes::files()); };
    c.openCoding = [open](bool start) { open(ProjectRoutes::coding(start)); };
    c.setFlow = context.setFlow;
    return c;
}

ExpressScreen::ExpressScreen(const Project &project, ExpressCallbacks callbacks, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("express.screen"));
    _state = new ExpressScreenState(project, std::move(callbacks), this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _pages = new QStackedWidget(this);
    outer->addWidget(_pages);

    // Waiting page: a ring, or the first load's error with a retry.
    _waiting = new QWidget(_pages);
    auto *wait = new QVBoxLayout(_waiting);
    wait->addStretch(1);
    _spinner = new ExpressSpinner(32, _waiting);
    _spinner->setObjectName(QStringLiteral("express.loading"));
    wait->addWidget(_spinner, 0, Qt::AlignHCenter);
    _firstError = build::label({}, TextStyle::BodyMedium, NolvaTokens::red(), true);
    _firstError->setObjectName(QStringLiteral("express.first-error"));
    // Plain text keeps markup characters in an error literal instead of letting the label render
    // them.
    _firstError->setTextFormat(Qt::PlainText);
    _firstError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _firstError->setAlignment(Qt::AlignCenter);
    wait->addWidget(_firstError);
    _behind = new ErrorNotice(_waiting);
    _behind->hide();
    wait->addWidget(_behind);
    _retry = build::button(build::Button::Text, QStringLiteral("Проверить снова"), QStringLiteral("express.retry"),
                           QStringLiteral("refresh"));
    connect(_retry, &QPushButton::clicked, this,
            [this] { detach(_state->load(), this, QStringLiteral("express load")); });
    wait->addWidget(_retry, 0, Qt::AlignHCenter);
    wait->addStretch(1);
    _pages->addWidget(_waiting);

    // Content: the step list (scrolling) and the brief panel.
    _content = new QWidget(_pages);
    auto *row = new QHBoxLayout(_content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _scroll = new QScrollArea(_content);
    _scroll->setObjectName(QStringLiteral("express.scroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    // Made without a parent because setWidget() below hands the column to the scroll area, which
    // then owns it.
    _column = new QWidget;
    _columnLayout = new QVBoxLayout(_column);
    _columnLayout->setContentsMargins(0, 0, 0, 16);
    _columnLayout->setSpacing(0);
    _steps = new ExpressSteps(*_state, _column);
    _columnLayout->addWidget(_steps);
    _narrowGap = new QWidget(_column);
    _narrowGap->setFixedHeight(16);
    _columnLayout->addWidget(_narrowGap);
    // The brief starts as a child of the column but in no layout; applyWidth() at the end of the
    // setup places it.
    _brief = new ExpressBriefPanel(*_state, _column);
    _scroll->setWidget(_column);
    // Stretch 5 here against 4 for the side pane: at 980 px the split is roughly 544 to 435, as
    // far as minimum sizes allow.
    row->addWidget(_scroll, 5);
    auto *line = new QFrame(_content);
    line->setFrameShape(QFrame::VLine);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(NolvaTokens::current().border())));
    _divider = line;
    row->addWidget(_divider);
    _side = new QWidget(_content);
    _side->setObjectName(QStringLiteral("express.side"));
    _sideLayout = new QVBoxLayout(_side);
    _sideLayout->setContentsMargins(12, 16, 16, 16);
    row->addWidget(_side, 4);
    _pages->addWidget(_content);
    // The member starts as true, so applyWidth(true) would return at once. Setting false first
    // forces the full move of the brief into the side pane.
    _wide = false;
    applyWidth(true);

    // The signals are connected and the first page is drawn before initState(), so a change it
    // reports already reaches the screen.
    connect(_state, &ExpressScreenState::changed, this, &ExpressScreen::refresh);
    connect(_state, &ExpressScreenState::scrollToStep, this, &ExpressScreen::scrollTo);
    refresh();
    _state->initState();
}

ExpressScreen::~ExpressScreen()
{
    // Runs while the state still exists: as a child object it is deleted later, by the QObject
    // base destructor.
    _state->dispose();
}

// Operations with other names are ignored, and the arguments are not used. "load" is started
// detached, so the caller does not wait for it.
void ExpressScreen::projectCall(const QString &op, const QJsonObject &)
{
    if (op == QLatin1String("scheduleLoad"))
        _state->scheduleLoad();
    else if (op == QLatin1String("load"))
        detach(_state->load(), this, QStringLiteral("express load"));
    else if (op == QLatin1String("showDesignStep"))
        _state->showDesignStep();
}

void ExpressScreen::applyWidth(bool wide)
{
    // Resizing within one mode stops here, so the brief is reparented only when the mode really
    // changes.
    if (wide == _wide)
        return;
    _wide = wide;
    if (wide) {
        _columnLayout->removeWidget(_brief);
        _brief->setParent(_side);
        // Undoes the fixed height of the narrow mode, which had set both the minimum and the
        // maximum to 560.
        _brief->setMinimumHeight(0);
        _brief->setMaximumHeight(QWIDGETSIZE_MAX);
        _sideLayout->addWidget(_brief, 1);
        _narrowGap->hide();
    } else {
        _sideLayout->removeWidget(_brief);
        _brief->setParent(_column);
        // In the scrolled column the brief gets a fixed height instead of a share of the window's
        // height.
        _brief->setFixedHeight(560);
        _columnLayout->addWidget(_brief);
        _narrowGap->show();
    }
    // setParent() hides a widget, so the brief must be shown again after either move.
    _brief->show();
    _divider->setVisible(wide);
    _side->setVisible(wide);
}

void ExpressScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The limit is inclusive: 980 px gives two panes, 979 px gives one column.
    applyWidth(event->size().width() >= wideFrom);
}

void ExpressScreen::refresh()
{
    // Without a record exactly one of three views shows: the spinner when there is no error, the
    // shared notice when the error means an outdated service, or the error text with the retry
    // button.
    if (!_state->hasRecord()) {
        const QString error = _state->error();
        // A service too old for the express flow: the shared notice, no retry.
        const bool behind = !error.isEmpty() && describeError(CaughtError(error)).platformBehind;
        _spinner->setVisible(error.isEmpty());
        _firstError->setVisible(!error.isEmpty() && !behind);
        _retry->setVisible(!error.isEmpty() && !behind);
        _firstError->setText(error);
        if (behind)
            _behind->setError(CaughtError(error));
        _behind->setVisible(behind);
        _pages->setCurrentWidget(_waiting);
        return;
    }
    // The name follows the state's next step and is reported only when it differs from the last
    // one sent, so repeated refreshes within a step send nothing.
    const QString screen = ExpressScreenState::telemetryScreen(_state->next());
    if (screen != _telemetryScreen) {
        _telemetryScreen = screen;
        Telemetry::screen(screen, _state->project().id);
    }
    _pages->setCurrentWidget(_content);
    _steps->refresh();
    // The scroll is queued so that it runs after the current update. Several refreshes may queue
    // it before the first runs, hence the second check of the flag. If the card is missing or
    // hidden, designScrolled() is not called and a later refresh can try again while the flag
    // stays set.
    if (_state->designFocusPending()) {
        // The screen is the call's context: it is dropped once the screen goes.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!_state->designFocusPending())
                    return;
                ExpressStepCard *card = _steps->card(2);
                if (!card || !card->isVisible())
                    return;
                _state->designScrolled();
                scrollTo(2, ExpressTimings::current().designScroll);
            },
            Qt::QueuedConnection);
    }
}

void ExpressScreen::scrollTo(int step, std::chrono::milliseconds duration)
{
    ExpressStepCard *card = _steps->card(step);
    if (!card)
        return;
    // Measured against the column, not the viewport, so the current scroll position does not
    // matter. The card lands 5% below the top edge: a card at 900 in an 800 px viewport gives 900
    // - 40 = 860, and one at 20 gives 0 instead of -20.
    const int top = card->mapTo(_column, QPoint(0, 0)).y();
    const int target = std::max(0, top - int(_scroll->viewport()->height() * 0.05));
    QScrollBar *bar = _scroll->verticalScrollBar();
    if (duration.count() <= 0) {
        bar->setValue(target);
        return;
    }
    // Starts from the bar's present value and deletes itself when it ends. The screen is its
    // parent, so it also goes if the tab closes midway.
    auto *animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(int(duration.count()));
    animation->setStartValue(bar->value());
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

namespace ExpressScreensArea {

// Later calls do nothing. The reset hook clears the flag so that a test can install again, and the
// blocks are registered before the tab whose factory makes screens.
void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("ExpressScreensArea"), [] { installed = false; });
    ExpressScreenBlocks::install();
    ProjectTabRegistry::registerTab(ProjectTabId::Express, [](const ProjectTabContext &context, QWidget *parent) {
        return new ExpressScreen(context.project, ExpressScreen::callbacksOf(context), parent);
    });
}

} // namespace ExpressScreensArea
