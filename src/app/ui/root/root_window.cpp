/*
 * Builds the root screen as a pile of full-size layers and ties it to the settings, the theme and
 * the exit guard. buildLayers makes the first page, wraps the navigator and lays the overlays on
 * top; a theme change deletes all of that and builds it again. A static pointer to the root built
 * last lets the exit guard's callbacks find a window to ask on.
 */
#include "ui/root/root_window.h"

#include "core/app_settings.h"
#include "core/exit_guard.h"
#include "core/nolva_theme.h"
#include "ui/common/snack_bar.h"
#include "ui/root/exit_dialog.h"
#include "ui/root/root_navigator.h"
#include "ui/root/root_pages.h"

#include <QGuiApplication>
#include <QResizeEvent>

namespace {
QPointer<RootWindow> &activeRoot()
{
    static QPointer<RootWindow> root;
    return root;
}

QCoro::Task<std::optional<bool>> confirmOnRoot(QStringList lines)
{
    RootWindow *root = activeRoot();
    if (!root)
        co_return std::nullopt;
    auto ask = ExitDialog::ask(root->window(), lines);
    auto answer = co_await std::move(ask);
    co_return answer;
}
QCoro::Task<void> failuresOnRoot(QStringList texts)
{
    RootWindow *root = activeRoot();
    // Without a visible navigator the task completes at once instead of waiting for a notice that
    // has no screen to appear on.
    if (!root || !RootNavigator::shown())
        co_return;
    auto tell = ExitDialog::tellFailures(root->window(), texts);
    co_await std::move(tell);
}
} // namespace

RootWindow::RootWindow(bool signedIn, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("root"));
    setWindowTitle(QStringLiteral("Nolva Helper"));

    buildLayers(signedIn);
    connect(ThemeNotifier::instance(), &ThemeNotifier::themeChanged, this, &RootWindow::rebuildLayers);

    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [](Qt::ApplicationState state) { RootPages::notifyState(state); });

    // A change the settings file refuses is said when it happens, not only
    // at quit; the store keeps trying meanwhile.
    if (AppSettings *settings = AppSettings::instance())
        connect(settings, &AppSettings::saveErrorChanged, this, [this, settings] {
            const QString notice = settings->saveFailureNotice();
            // The same notice is shown once, however often the signal repeats it. An empty notice
            // clears the memory, so a failure that returns after a good save is told again.
            if (notice.isEmpty() || notice == _saveNoticeShown) {
                if (notice.isEmpty())
                    _saveNoticeShown.clear();
                return;
            }
            _saveNoticeShown = notice;
            SnackBar::showAction(this, notice, QStringLiteral("Понятно"), [] {});
        });

    activeRoot() = this;
    // The exit confirmation needs a shown navigator to appear on.
    ExitGuard::instance()->setConfirm(confirmOnRoot, [] { return RootNavigator::shown(); });
    ExitGuard::instance()->setFailureNotice(failuresOnRoot);
}

RootWindow::~RootWindow()
{
    // If a newer root has taken over, the guard's callbacks belong to it and must stay.
    if (activeRoot() == this) {
        activeRoot() = nullptr;
        ExitGuard::instance()->setConfirm({});
        ExitGuard::instance()->setFailureNotice({});
    }
}

void RootWindow::buildLayers(bool signedIn)
{
    _navigator = new RootNavigator();
    _navigator->push(RootPages::createFirstPage(signedIn));
    // With no wrapper registered, this is the navigator itself.
    _content = RootPages::wrap(_navigator);
    _content->setParent(this);
    _overlays = RootPages::createOverlays(this);
    for (QWidget *layer : std::as_const(_overlays)) {
        layer->setParent(this);
        layer->raise();
    }
    layoutLayers();
}

void RootWindow::rebuildLayers()
{
    AppSettings *settings = AppSettings::instance();
    // Read afresh, since the user may have signed in or out after the root was built. Pages opened
    // above the first one are not restored.
    const bool signedIn = settings && !settings->token().isEmpty();
    // The old layers go first: the new ones take over what they held.
    for (QWidget *layer : std::as_const(_overlays))
        delete layer;
    _overlays.clear();
    delete _content;
    // Nulled before building, so no member points at a deleted layer meanwhile; layoutLayers tests
    // _content for this reason.
    _content = nullptr;
    _navigator = nullptr;
    buildLayers(signedIn);
    // Added to a shown window: shown as at start, unless a layer hid itself.
    for (QWidget *layer : QList<QWidget *>{_content} + _overlays)
        if (!layer->testAttribute(Qt::WA_WState_ExplicitShowHide))
            layer->show();
}

void RootWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutLayers();
}

void RootWindow::layoutLayers()
{
    const QRect area = rect();
    if (_content)
        _content->setGeometry(area);
    for (QWidget *layer : std::as_const(_overlays))
        layer->setGeometry(area);
}
