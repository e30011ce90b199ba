/*
 * Works out the rail badge of each tab of one project and signals when badges may have changed.
 * Hooks, ports, the wizard's busy list and new counter values all poke one ThrottledSignal, which
 * thins bursts out into changed(). That signal carries no data: a listener asks badgeFor() again,
 * which reads hooks and ports at that moment. Only the two counters are stored here.
 */
#include "ui/project/tab_badges.h"

#include "core/nolva_theme.h"
#include "services/ports/interviews.h"
#include "services/ports/prototype_engine.h"
#include "services/ports/reviews.h"
#include "services/ports/settings_notices.h"
#include "services/ports/voice.h"
#include "services/project_events/project_hooks.h"
#include "services/wizard/wizard_busy.h"

#include <QStringList>

// The running timer marks the pause after an emission. With an interval of 100 ms, pokes at 0, 20
// and 60 fire at 0 and once more at 100; a poke at 130 then waits until 200.
ThrottledSignal::ThrottledSignal(std::chrono::milliseconds interval, QObject *parent) : QObject(parent)
{
    _timer.setSingleShot(true);
    _timer.setInterval(interval);
    connect(&_timer, &ClockTimer::timeout, this, [this] {
        // Without a held poke the timer stays stopped, so the next poke fires at once.
        if (!_pending)
            return;
        // The flag is cleared and the timer restarted before the signal goes out, so a slot that
        // pokes again is held for the next interval instead of recursing.
        _pending = false;
        _timer.start();
        Q_EMIT fired();
    });
}

void ThrottledSignal::poke()
{
    if (_timer.isActive()) {
        _pending = true;
        return;
    }
    _timer.start();
    Q_EMIT fired();
}

TabBadges::TabBadges(QString projectId, QObject *parent) : QObject(parent), _projectId(std::move(projectId))
{
    connect(&_signal, &ThrottledSignal::fired, this, &TabBadges::changed);
    // The receiver is the member _signal, so Qt drops these connections when the badges object is
    // destroyed.
    for (ProjectHookSignal *hook : ProjectHooks::all())
        connect(hook, &ProjectHookSignal::changed, &_signal, &ThrottledSignal::poke);
    Ports::watch<SettingsNotices>(this, [this] { _signal.poke(); });
    const auto poke = [signal = &_signal] { signal->poke(); };
    Ports::watch<PrototypeEngine>(&_signal, poke);
    Ports::watch<Voice>(&_signal, poke);
    Ports::watch<Interviews>(&_signal, poke);
    connect(WizardBusy::instance(), &WizardBusy::changed, &_signal, &ThrottledSignal::poke);
    Ports::watch<Reviews>(this, [this] { _signal.poke(); });
}

void TabBadges::setCounters(int changesWaiting, int openQuestions)
{
    // Unchanged counters cause no signal, so reloading the same numbers does not redraw the rail.
    if (changesWaiting == _changesWaiting && openQuestions == _openQuestions)
        return;
    _changesWaiting = changesWaiting;
    _openQuestions = openQuestions;
    _signal.poke();
}

TabBadge TabBadges::badgeFor(ProjectTabId tab) const
{
    return badgeFor(_projectId, tab, _changesWaiting, _openQuestions);
}

namespace {
WorkState workOf(WorkSource source, const QString &projectId)
{
    // A source whose hook is not set counts as idle: the default WorkState stands in for it.
    auto &hook = ProjectHooks::work(source);
    return hook ? hook->stateFor(projectId) : WorkState();
}

QString joined(QStringList parts)
{
    // Empty parts go first, so an idle source leaves no stray separator: "" and "a" give "a", "a"
    // and "b" give "a; b". All parts empty gives an empty text, which means no work.
    parts.removeAll(QString());
    return parts.join(QStringLiteral("; "));
}

QString withDetail(const QString &head, const QString &separator, const QString &detail)
{
    return detail.isEmpty() ? head : head + separator + detail;
}
} // namespace

QString TabBadges::workText(const QString &projectId, ProjectTabId tab)
{
    auto *busy = WizardBusy::instance();
    switch (tab) {
    case ProjectTabId::Wizard:
        return busy->labelFor(projectId);
    case ProjectTabId::Express:
        return joined({workOf(WorkSource::ExpressBuild, projectId).text, busy->labelFor(projectId)});
    case ProjectTabId::Chats: {
        auto &coding = ProjectHooks::codingChats();
        const std::optional<FullReviewProgress> review = ReviewsPort::fullReviewFor(projectId);
        return joined({coding ? coding->status(projectId) : QString(),
                       review ? withDetail(QStringLiteral("полная сверка кода"), QStringLiteral(", "), review->part)
                              : QString()});
    }
    case ProjectTabId::Mockups: {
        const PrototypeEngine *engine = Ports::get<PrototypeEngine>();
        const WorkState prototype = engine ? engine->prototypeWork(projectId) : WorkState();
        const WorkState design = engine ? engine->designWork(projectId) : WorkState();
        // The prototype's text is only a detail after a fixed head, as in "собирается прототип: 3
        // из 5", and may be empty; the design text stands alone.
        return joined({prototype.running
                           ? withDetail(QStringLiteral("собирается прототип"), QStringLiteral(": "), prototype.text)
                           : QString(),
                       design.running ? design.text : QString()});
    }
    case ProjectTabId::Promo: {
        const PrototypeEngine *engine = Ports::get<PrototypeEngine>();
        return engine ? engine->promoWork(projectId).text : QString();
    }
    case ProjectTabId::Files: {
        auto &sync = ProjectHooks::folderSync();
        return sync && sync->syncing(projectId) ? QStringLiteral("синхронизация папки с сервером") : QString();
    }
    case ProjectTabId::Interview: {
        QStringList parts;
        // Only items of the kind "interview" count here, whereas the wizard and express tabs take
        // the project's whole busy label.
        for (const BusyItem &item : busy->itemsFor(projectId))
            if (item.kind == QLatin1String("interview"))
                parts << item.label;
        if (const Voice *voice = Ports::get<Voice>(); voice && voice->transcriptionPending(projectId))
            parts << QStringLiteral("расшифровка записи");
        return joined(parts);
    }
    case ProjectTabId::KelraInterview: {
        const Interviews *interviews = Ports::get<Interviews>();
        return interviews && interviews->kelraCall(projectId) ? QStringLiteral("идёт разговор с Келрой") : QString();
    }
    default:
        return {};
    }
}

TabBadge TabBadges::badgeFor(const QString &projectId, ProjectTabId tab, int changesWaiting, int openQuestions)
{
    TabBadge b;
    // Set before any badge is chosen, so a tab without a badge still reports its running work. The
    // branches below return at the first match: folder alert, then waiting counter, then unread
    // count.
    b.workText = workText(projectId, tab);
    b.tooltip = b.workText;
    auto &sync = ProjectHooks::folderSync();
    if (tab == ProjectTabId::Files && sync) {
        const SyncAlert alert = sync->alert(projectId);
        if (alert.kind != SyncAlert::None) {
            b.badge = QStringLiteral("!");
            const bool offline = alert.kind == SyncAlert::Offline;
            b.background = offline ? NolvaTokens::amber() : NolvaTokens::red();
            b.foreground = offline ? QColor(0x13, 0x19, 0x22) : QColor(Qt::white);
            // The alert's error replaces the work text in the tooltip only; workText keeps it.
            b.tooltip = alert.error;
            return b;
        }
    }
    // A waiting counter hides unread notices: with 2 changes and 5 notices the wizard tab shows
    // "2".
    if (tab == ProjectTabId::Wizard && changesWaiting > 0) {
        b.badge = QString::number(changesWaiting);
        b.background = NolvaTokens::red();
        b.foreground = Qt::white;
        b.tooltip = QStringLiteral("Правки заказчика ждут решения: %1").arg(changesWaiting);
        return b;
    }
    if (tab == ProjectTabId::Interview && openQuestions > 0) {
        b.badge = QString::number(openQuestions);
        b.background = NolvaTokens::amber();
        b.foreground = QColor(0x13, 0x19, 0x22);
        b.tooltip = QStringLiteral("Вопросов ждут заказчика: %1").arg(openQuestions);
        return b;
    }
    const SettingsNotices *notices = Ports::get<SettingsNotices>();
    // Notices are looked up by tab title, not by id. The chats tab adds its unread coding chats,
    // so 3 notices and 2 unread give "5". A zero leaves the badge empty, and the tooltip remains
    // the work text.
    int count = notices ? notices->unreadOnTab(projectId, ProjectTabs::title(tab)) : 0;
    auto &coding = ProjectHooks::codingChats();
    if (tab == ProjectTabId::Chats && coding)
        count += coding->unread(projectId);
    if (count > 0) {
        b.badge = QString::number(count);
        b.background = NolvaTokens::current().primary();
        b.foreground = Qt::white;
    }
    return b;
}
