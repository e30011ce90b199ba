/*
 * Holds the pending opening as a promise: open() replaces it and waits, close() empties it, and
 * both emit changed() so that mounted hosts redraw. showAiSettings() takes this path when the host
 * count is above zero, and otherwise waits on a dialog of its own that never touches the overlay's
 * state. Ending a promise is what lets the matching open() return to its caller.
 */
#include "ui/ai_settings/ai_settings_overlay.h"

#include "core/test_resets.h"
#include "ui/ai_settings/ai_settings_window.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/telemetry_watch.h"
#include "ui/root/root_navigator.h"

#include <QCoro/QCoroFuture>
#include <QDialog>
#include <QVBoxLayout>

namespace {

AiSettingsOverlay *&slot()
{
    static AiSettingsOverlay *overlay = nullptr;
    return overlay;
}

void finish(const std::shared_ptr<QPromise<void>> &promise)
{
    // Accepts null and an already finished promise, so callers need not know whether an opening
    // was pending.
    if (promise && !promise->future().isFinished())
        promise->finish();
}

} // namespace

AiSettingsOverlay *AiSettingsOverlay::instance()
{
    if (!slot()) {
        slot() = new AiSettingsOverlay();
        TestResets::add(QStringLiteral("AI settings overlay"), &AiSettingsOverlay::resetForTests);
    }
    return slot();
}

void AiSettingsOverlay::resetForTests()
{
    if (!slot())
        return;
    AiSettingsOverlay *old = slot();
    // The slot is emptied first, so that instance() below builds a new object, and registers its
    // reset again, instead of returning the old one.
    slot() = nullptr;
    finish(old->_pending);
    // Hosts still mounted keep counting on the new instance.
    instance()->_hosts = old->_hosts;
    delete old;
}

QCoro::Task<void> AiSettingsOverlay::open(std::optional<QString> section)
{
    // The earlier promise is set aside and ended only after the new one is in place. isOpen()
    // therefore never turns false between two openings, and changed() is emitted once with the new
    // section and generation.
    const std::shared_ptr<QPromise<void>> kept = _pending;
    _section = std::move(section);
    ++_generation;
    _pending = std::make_shared<QPromise<void>>();
    _pending->start();
    // The promise lives with this opening's waiter as well as with the
    // overlay, so its future stays valid until it ends.
    const std::shared_ptr<QPromise<void>> mine = _pending;
    QFuture<void> ended = mine->future();
    finish(kept);
    Q_EMIT changed();
    co_await ended;
}

void AiSettingsOverlay::close()
{
    if (!_pending)
        return;
    // _pending is emptied before changed(), so hosts find isOpen() false and dismiss their window;
    // the waiter is released last.
    const std::shared_ptr<QPromise<void>> kept = std::move(_pending);
    _pending.reset();
    Q_EMIT changed();
    finish(kept);
}

QString AiSettingsOverlay::sectionFor(const QString &agent)
{
    if (agent == QLatin1String("claude-server"))
        return QStringLiteral("server");
    // These agents have a section of the same name, so "kimi" gives "kimi", while "cli" falls
    // through to "roles".
    for (const char *own : {"claude", "codex", "kimi", "remote", "nolva"})
        if (agent == QLatin1String(own))
            return agent;
    return QStringLiteral("roles");
}

QCoro::Task<void> showAiSettings(QWidget *context, std::optional<QString> section)
{
    Q_UNUSED(context);
    AiSettingsOverlay *overlay = AiSettingsOverlay::instance();
    if (overlay->hosts() > 0) {
        auto opening = overlay->open(std::move(section));
        co_await std::move(opening);
        co_return;
    }
    RootNavigator *navigator = RootNavigator::current();
    if (!navigator)
        co_return;
    QWidget *root = navigator->window();
    auto *dialog = new QDialog(root);
    dialog->setObjectName(QStringLiteral("ai-settings.dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Работа с ИИ"));
    // The window records its own telemetry layer.
    TelemetryWatch::nameDialog(dialog, QStringLiteral("-"));
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(0, 0, 0, 0);
    auto *window = new AiSettingsWindow(section, {}, false);
    column->addWidget(window);
    DialogSize::fit(dialog, AiSettingsWindow::panelSize(root->size()));
    auto wait = awaitDialog(dialog);
    co_await std::move(wait);
}
