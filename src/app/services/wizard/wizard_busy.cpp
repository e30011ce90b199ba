/*
 * Keeps the latest busy list of each watched project and announces items that have gone from it.
 * Watching starts a poll; each poll stores its answer, arms a one-shot timer for the next one and
 * then signals listeners, so a project's polling feeds itself until it is unwatched. All state
 * sits in one hash keyed by project id, and entries are looked up again after a wait because they
 * may have been removed or replaced.
 */
#include "services/wizard/wizard_busy.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/project_activity.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/api/nolva_api_projects.h"
#include "services/ports/settings_notices.h"

#include <QDebug>

namespace {
// The pointer lives in a function so that instance() and resetForTests() work on the same
// variable.
WizardBusy *&slot()
{
    static WizardBusy *instance = nullptr;
    return instance;
}
} // namespace

WizardBusy::WizardBusy()
{
    ProjectActivity *activity = ProjectActivity::instance();
    // The guard lets the probe answer with an empty text once this object has been deleted, as
    // resetForTests() does.
    activity->setStatusProbe(ProjectActivity::Status::Wizard, [guard = CoGuard(this), this](const QString &projectId) {
        return guard ? labelFor(projectId) : QString();
    });
    activity->listenTo(this, &WizardBusy::changed);
}

WizardBusy *WizardBusy::instance()
{
    if (!slot()) {
        slot() = new WizardBusy();
        TestResets::add(QStringLiteral("wizard busy"), [] { WizardBusy::resetForTests(); });
    }
    return slot();
}

void WizardBusy::resetForTests()
{
    delete slot();
    slot() = nullptr;
}

// The timer goes through deleteLater() because a refresh started by its own timeout signal gets
// here, and deleting the sender inside its signal is not allowed.
void WizardBusy::cancelTimer(Watched &project)
{
    if (project.timer) {
        project.timer->stop();
        project.timer->deleteLater();
        project.timer = nullptr;
    }
}

void WizardBusy::startRefresh(const QString &projectId)
{
    detach(refresh(projectId), this, QStringLiteral("busy poll of ") + projectId);
}

// The interval follows the raw list, so refresh() must store the new list before calling this.
// Being single-shot, the timer leaves no polls piling up behind a slow answer.
void WizardBusy::schedule(const QString &projectId, Watched &project)
{
    cancelTimer(project);
    project.timer = new ClockTimer(this);
    project.timer->setSingleShot(true);
    // Captures the id and not the entry, whose address in the hash may change or vanish.
    connect(project.timer, &ClockTimer::timeout, this, [this, projectId] { startRefresh(projectId); });
    project.timer->start(project.raw.isEmpty() ? idleInterval : busyInterval);
}

void WizardBusy::watch(const QString &projectId, const QString &projectName)
{
    auto it = _projects.find(projectId);
    if (it == _projects.end()) {
        it = _projects.insert(projectId, Watched{});
        // Tells a project watched anew from its earlier entry. After watch, unwatch and watch
        // again the epoch has moved from 1 to 2, and a late answer for 1 is dropped in refresh().
        it->epoch = ++_epochs;
    }
    it->name = projectName;
    // An existing timer means a poll is already due, so a repeated call just updates the name.
    if (!it->timer)
        startRefresh(projectId);
}

void WizardBusy::unwatch(const QString &projectId)
{
    auto it = _projects.find(projectId);
    if (it == _projects.end())
        return;
    // The timer is owned by this object and not by the entry, so erasing the entry alone would
    // leave it running.
    cancelTimer(*it);
    _projects.erase(it);
    QMetaObject::invokeMethod(this, &WizardBusy::changed, Qt::QueuedConnection);
}

QCoro::Task<void> WizardBusy::refresh(QString projectId)
{
    auto it = _projects.find(projectId);
    if (it == _projects.end())
        co_return;
    cancelTimer(*it);
    // The epoch and list are copied because the iterator may be invalid after the wait.
    const quint64 epoch = it->epoch;
    QList<QJsonObject> raw = it->raw;

    const CoGuard guard(this);
    try {
        auto task = NolvaApi::projectBusy(projectId);
        QList<QJsonObject> fetched = co_await guard(task);
        raw = std::move(fetched);
    } catch (...) {
        // Unreachable or refused: the last list and its rhythm stay.
    }
    if (!guard)
        co_return;
    WizardBusy *self = this;
    auto current = self->_projects.find(projectId);
    if (current == self->_projects.end() || current->epoch != epoch)
        co_return; // unwatched meanwhile

    QList<BusyItem> items;
    QList<std::pair<QString, QString>> announce;
    for (const QJsonObject &json : std::as_const(raw)) {
        const BusyItem item = BusyItem::fromJson(json);
        items << item;
        announce.append({item.key, item.announcement()});
    }
    // Copied before the new list overwrites it, as the comparison below needs both.
    const auto previous = current->announce;
    const QString name = current->name;
    current->announce = announce;
    current->raw = raw;
    current->items = items;
    self->schedule(projectId, *current);

    // An item has ended when its key was in the previous list and is not in this one: from a, b to
    // b, the text remembered for a is announced. A failed poll reuses the old list and so ends
    // nothing. Items without a text end silently.
    for (const auto &[key, text] : previous) {
        bool still = false;
        for (const auto &entry : std::as_const(announce))
            still = still || entry.first == key;
        if (still || text.isEmpty())
            continue;
        if (SettingsNotices *notices = Ports::get<SettingsNotices>()) {
            // A notice that fails must not keep the remaining notices or changed() from going out.
            try {
                notices->announceWizard(projectId, name, text);
            } catch (...) {
                qWarning() << "wizard notice not posted";
            }
        }
    }
    // Sent after every completed poll, even when nothing differs; listeners that care compare for
    // themselves, as WizardState::onBusy() does.
    Q_EMIT self->changed();
}

QList<QJsonObject> WizardBusy::busyFor(const QString &projectId) const
{
    const auto it = _projects.constFind(projectId);
    return it == _projects.constEnd() ? QList<QJsonObject>() : it->raw;
}

QList<BusyItem> WizardBusy::itemsFor(const QString &projectId) const
{
    const auto it = _projects.constFind(projectId);
    return it == _projects.constEnd() ? QList<BusyItem>() : it->items;
}

QString WizardBusy::labelFor(const QString &projectId) const
{
    QStringList labels;
    for (const BusyItem &item : itemsFor(projectId))
        labels << item.label;
    return labels.join(QStringLiteral(", "));
}

// The first in the service's order; empty when no item is model work.
QString WizardBusy::modelLabel(const QString &projectId) const
{
    for (const BusyItem &item : itemsFor(projectId))
        if (item.isModelWork())
            return item.label;
    return {};
}

bool WizardBusy::pollPending(const QString &projectId) const
{
    const auto it = _projects.constFind(projectId);
    return it != _projects.constEnd() && it->timer && it->timer->isActive();
}

// Zero when the project is unknown or has no timer.
std::chrono::milliseconds WizardBusy::pendingInterval(const QString &projectId) const
{
    const auto it = _projects.constFind(projectId);
    if (it == _projects.constEnd() || !it->timer)
        return std::chrono::milliseconds(0);
    return it->timer->interval();
}
