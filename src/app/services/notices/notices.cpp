/*
 * Notices are turned into three pieces of state, which are a history list, unread counts per
 * project and kind, and a short stack of toasts. They enter through post() on this computer or
 * mergeServer() for the service, and both go through record(), addToast() and commit(). commit()
 * announces the change, saves counters and history and refreshes the badge. Focus, active project
 * and shown tab decide through seen() what counts as read. Clicks leave through route() or
 * onHostOpen(), which call the installed hooks. The restored state has to be in place before the
 * first commit(), since that overwrites the saved one.
 */
#include "services/notices/notices.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/method_channel.h"
#include "core/test_resets.h"
#include "models/json_read.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace {

struct KindRow
{
    NoticeKind kind;
    const char *name;
    const char *label;
    const char *tab;
    const char *section;
};

// rowOf() indexes this table by the enum value, so the rows must stand in the declaration order of
// NoticeKind: wizard has value 2 and must stay the third row. A new kind needs its row at the same
// position. The name column is also what is stored and sent, so renaming one makes saved entries
// of that kind unreadable to fromJson().
const KindRow kRows[] = {
    {NoticeKind::chat, "chat", "Сообщения в чате", "Чаты", "С командой"},
    {NoticeKind::express, "express", "Экспресс", "Экспресс", ""},
    {NoticeKind::wizard, "wizard", "ИИ-мастер", "ИИ-мастер", ""},
    {NoticeKind::tasks, "tasks", "Задачи", "Задачи", ""},
    {NoticeKind::coding, "coding", "Кодинг", "Чаты", "С ИИ"},
    {NoticeKind::questions, "questions", "Вопросы заказчику", "Интервью", ""},
    {NoticeKind::infraErrors, "infraErrors", "Ошибки инфраструктуры", "Инфраструктура", ""},
    {NoticeKind::infraEvents, "infraEvents", "События инфраструктуры", "Инфраструктура", ""},
    {NoticeKind::docs, "docs", "Документы", "Файлы", ""},
    {NoticeKind::standup, "standup", "Планёрка", "Планёрка", ""},
    {NoticeKind::agents, "agents", "Агенты на этом компьютере", "", ""},
};

const KindRow &rowOf(NoticeKind kind)
{
    return kRows[int(kind)];
}

// Local time in ISO 8601 without a zone, milliseconds always.
QString isoLocal(const QDateTime &at)
{
    return at.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// A slash is not in the exclude list, so it is encoded. codingChatLink() relies on this to use a
// plain slash as its separator: lane "a/b" becomes "a%2Fb".
QString uriComponent(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("-_.!~*'()")));
}

QString uriDecoded(const QString &text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// These prefixes tell route() and onHostOpen() what a link opens. History entries are saved with
// their links, so a changed prefix would no longer match the stored ones.
const QString kCodingChat = QStringLiteral("coding-chat:");
const QString kAgent = QStringLiteral("agent:");

// Fire and forget: a missing or failing host changes nothing here.
QCoro::Task<void> callHost(QString method, QVariant argument)
{
    try {
        const MethodChannel channel(QString::fromLatin1(Notices::channelName));
        auto call = channel.invokeMethod(std::move(method), std::move(argument));
        co_await std::move(call);
    } catch (...) {
    }
}

Notices *gInstance = nullptr;

} // namespace

namespace NoticeKinds {

QList<NoticeKind> all()
{
    QList<NoticeKind> out;
    for (const KindRow &row : kRows)
        out << row.kind;
    return out;
}

QString name(NoticeKind kind)
{
    return QString::fromLatin1(rowOf(kind).name);
}

// The match is exact and case-sensitive. An unknown name gives nullopt, which lets readers of
// stored data skip a kind they don't have.
std::optional<NoticeKind> fromName(const QString &name)
{
    for (const KindRow &row : kRows)
        if (name == QLatin1String(row.name))
            return row.kind;
    return std::nullopt;
}

// Labels, tabs and sections hold Cyrillic text, so they are read as UTF-8, while the plain ASCII
// names can be read as Latin-1.
QString label(NoticeKind kind)
{
    return QString::fromUtf8(rowOf(kind).label);
}

QString tab(NoticeKind kind)
{
    return QString::fromUtf8(rowOf(kind).tab);
}

QString section(NoticeKind kind)
{
    return QString::fromUtf8(rowOf(kind).section);
}

} // namespace NoticeKinds

// Empty text and link and false flags are left out to keep the saved history short. Any field
// added to NoticeEntry has to be written here and read in fromJson(), or it is lost at the next
// start.
QJsonObject NoticeEntry::toJson() const
{
    QJsonObject o{{QStringLiteral("key"), key},
                  {QStringLiteral("project"), project},
                  {QStringLiteral("name"), name},
                  {QStringLiteral("kind"), NoticeKinds::name(kind)},
                  {QStringLiteral("title"), title}};
    if (!text.isEmpty())
        o.insert(QStringLiteral("text"), text);
    if (error)
        o.insert(QStringLiteral("error"), true);
    o.insert(QStringLiteral("at"), isoLocal(at));
    if (read)
        o.insert(QStringLiteral("read"), true);
    if (!link.isEmpty())
        o.insert(QStringLiteral("link"), link);
    return o;
}

std::optional<NoticeEntry> NoticeEntry::fromJson(const QJsonObject &o)
{
    const auto kind = NoticeKinds::fromName(json_read::text(o.value(QStringLiteral("kind"))));
    if (!kind)
        return std::nullopt;
    const QJsonValue atValue = o.value(QStringLiteral("at"));
    // A value that is not a string is refused before parsing, so a number in "at" drops the entry
    // instead of being taken for a time.
    QDateTime at = atValue.isString() ? json_read::dateTime(atValue) : QDateTime();
    if (!at.isValid())
        return std::nullopt;
    NoticeEntry e;
    e.key = json_read::text(o.value(QStringLiteral("key")));
    e.project = json_read::text(o.value(QStringLiteral("project")));
    e.name = json_read::text(o.value(QStringLiteral("name")));
    e.kind = *kind;
    e.title = json_read::text(o.value(QStringLiteral("title")));
    e.text = json_read::text(o.value(QStringLiteral("text")));
    e.error = json_read::boolean(o.value(QStringLiteral("error")));
    e.at = at.toLocalTime();
    e.read = json_read::boolean(o.value(QStringLiteral("read")));
    e.link = json_read::text(o.value(QStringLiteral("link")));
    return e;
}

// gInstance is set before restore() and installChannel() run, so the "open" handler, which goes
// through gInstance, finds the object as soon as it is installed.
Notices *Notices::instance()
{
    if (!gInstance) {
        gInstance = new Notices();
        TestResets::add(QStringLiteral("Notices"), &Notices::resetForTests);
        gInstance->restore();
        gInstance->installChannel();
    }
    return gInstance;
}

void Notices::resetForTests()
{
    if (!gInstance)
        return;
    // The handler is taken off the channel before the object goes, so the next instance() starts
    // by installing its own.
    MethodChannel(QString::fromLatin1(channelName)).setMethodCallHandler({});
    delete gInstance;
    gInstance = nullptr;
}

Notices::Notices() = default;

// Reads what commit() wrote, skipping each damaged part on its own: text that is not JSON yields
// an empty object or array, and one bad entry does not cost the others. Only the badge is sent at
// the end. Nothing is saved and changed() is not emitted.
void Notices::restore()
{
    AppSettings *settings = AppSettings::instance();
    if (!settings)
        return;
    const QJsonObject counters = QJsonDocument::fromJson(settings->noticeCounters().toUtf8()).object();
    for (auto it = counters.begin(); it != counters.end(); ++it) {
        if (!it.value().isObject())
            continue;
        const QJsonObject perKind = it.value().toObject();
        QMap<NoticeKind, int> counts;
        for (auto k = perKind.begin(); k != perKind.end(); ++k) {
            const auto kind = NoticeKinds::fromName(k.key());
            if (!kind || !k.value().isDouble())
                continue;
            // Stored counts are forced into 0 to 1,000,000,000 before the narrowing to int: -3
            // becomes 0, and a huge number cannot overflow.
            counts.insert(*kind, int(std::clamp<qint64>(json_read::integer(k.value()), 0, 1'000'000'000)));
        }
        if (!counts.isEmpty())
            _counters.insert(it.key(), counts);
    }
    const QJsonArray history = QJsonDocument::fromJson(settings->noticeHistory().toUtf8()).array();
    for (const QJsonValue &value : history) {
        if (!value.isObject())
            continue;
        // Entries are appended in stored order, and _sorted stays false, so the first record()
        // that inserts sorts the whole list once.
        if (auto entry = NoticeEntry::fromJson(value.toObject()))
            _history << *entry;
    }
    sendBadge();
}

void Notices::installChannel()
{
    MethodChannel(QString::fromLatin1(channelName))
        .setMethodCallHandler([](const MethodCall &call, const MethodReply &reply) {
            if (call.method != QLatin1String("open")) {
                reply.notImplemented();
                return;
            }
            // The host gets its answer before the click is carried out, so its call does not wait
            // for the hooks.
            reply.success();
            // The lambda looks up gInstance instead of capturing this, so a call that comes after
            // resetForTests() does nothing.
            if (gInstance)
                gInstance->onHostOpen(call.argumentMap());
        });
}

QString Notices::codingChatLink(const QString &lane, const QString &chatId)
{
    return kCodingChat + uriComponent(lane) + QLatin1Char('/') + uriComponent(chatId);
}

// A kind without a tab, such as agents, is never seen. For a kind without a section the tab alone
// decides. Chat and coding share a tab, so with "С ИИ" open coding is seen and chat is not. Focus
// and the active project are not looked at here; callers check them.
bool Notices::seen(const QString &project, NoticeKind kind) const
{
    const QString tab = NoticeKinds::tab(kind);
    if (tab.isEmpty() || _tabs.value(project) != tab || !_tabs.contains(project))
        return false;
    const QString section = NoticeKinds::section(kind);
    return section.isEmpty() || _sections.value(project) == section;
}

// A notice that is switched off in the settings leaves no trace at all: no history entry, counter
// or toast. One about what is on screen goes into the history as read and raises neither counter
// nor toast.
void Notices::post(const QString &project, const QString &name, NoticeKind kind, const QString &title,
                   const QString &text, bool error, const QString &link)
{
    AppSettings *settings = AppSettings::instance();
    if (!settings || settings->notificationsOff() || !settings->notifyEnabled(project, NoticeKinds::name(kind)))
        return;
    const bool viewed = _focused && project == _active && !_active.isEmpty() && seen(project, kind);
    const QDateTime now = Clock::instance()->now();
    NoticeEntry entry;
    // The key counter grows with every post, so two notices of one
    // millisecond never share a key.
    entry.key
        = QStringLiteral("l:%1:%2").arg(QString::number(now.toMSecsSinceEpoch() * 1000), QString::number(++_keys));
    entry.project = project;
    entry.name = name;
    entry.kind = kind;
    entry.title = title;
    entry.text = text;
    entry.error = error;
    entry.at = now;
    entry.read = viewed;
    entry.link = link;
    record(entry);
    if (!viewed) {
        _counters[project][kind] += 1;
        addToast(Notice{0, project, name, kind, title, text, error, link});
    }
    // Saves once, after history, counter and toast are all in place, so listeners of changed() see
    // them together.
    commit();
}

// The project is empty, so post() never takes such a notice as viewed, and its count is kept under
// the empty project key. markVisibleRead() stops at an empty active project, so that count goes
// only through clearKind(), readAll() or resetAll().
void Notices::postAgent(const QString &agentId, const QString &title, const QString &text, bool error)
{
    post(QString(), QStringLiteral("Nolva Helper"), NoticeKind::agents, title, text, error,
         agentId.isEmpty() ? QString() : kAgent + agentId);
}

// Adds an entry at its place by time and returns false when nothing was added. That is the case
// when the key is already there, or when the history is full and the entry is not newer than the
// last one, as it would be cut off again at once.
bool Notices::record(const NoticeEntry &entry)
{
    for (const NoticeEntry &e : std::as_const(_history))
        if (e.key == entry.key)
            return false;
    if (_history.size() >= historyLimit && entry.at <= _history.constLast().at)
        return false;
    if (_sorted) {
        // Before the entries of the same time, as a stable sort puts it.
        const auto at = std::partition_point(_history.begin(), _history.end(),
                                             [&entry](const NoticeEntry &e) { return e.at > entry.at; });
        _history.insert(at, entry);
    } else {
        // Prepending before the stable sort puts the new entry ahead of others with the same time,
        // the same place the branch above gives it.
        _history.prepend(entry);
        std::stable_sort(_history.begin(), _history.end(),
                         [](const NoticeEntry &a, const NoticeEntry &b) { return a.at > b.at; });
        _sorted = true;
    }
    // The list is newest first by now, so cutting from the end removes the oldest entries.
    while (_history.size() > historyLimit)
        _history.removeLast();
    return true;
}

// The toast gets its id here; callers pass 0. With five toasts shown, a sixth pushes out the
// oldest along with its timer. In the background the toast gets no timer and goes to the desktop
// too, and it stays in the stack until setFocused(true) starts its time. Emitting changed() is
// left to the caller's commit().
void Notices::addToast(Notice toast)
{
    toast.id = ++_sequence;
    _toasts << toast;
    while (_toasts.size() > toastLimit) {
        dropTimer(_toasts.constFirst().id);
        _toasts.removeFirst();
    }
    if (_focused)
        arm(toast.id);
    else
        sendSystem(toast);
}

// Calling this again for a toast that is already timed changes nothing, so setFocused() can go
// through the whole stack without giving running toasts more time.
void Notices::arm(int toastId)
{
    if (_timers.contains(toastId))
        return;
    auto *timer = new ClockTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(toastLife);
    connect(timer, &ClockTimer::timeout, this, [this, toastId] { dismiss(toastId); });
    _timers.insert(toastId, timer);
    timer->start();
}

void Notices::dropTimer(int toastId)
{
    if (ClockTimer *timer = _timers.take(toastId)) {
        timer->stop();
        // dismiss() can be running inside this timer's own timeout signal, so the timer is deleted
        // later and not on the spot.
        timer->deleteLater();
    }
}

// Toasts are not saved, so this emits changed() directly and skips commit(). An unknown id is
// ignored silently. Counters and the read flag stay as they are: a toast that times out remains
// unread.
void Notices::dismiss(int toastId)
{
    dropTimer(toastId);
    const auto before = _toasts.size();
    _toasts.removeIf([toastId](const Notice &n) { return n.id == toastId; });
    if (_toasts.size() != before)
        Q_EMIT changed();
}

int Notices::unread(const QString &project, std::optional<NoticeKind> kind) const
{
    const auto it = _counters.constFind(project);
    if (it == _counters.constEnd())
        return 0;
    if (kind)
        return it->value(*kind, 0);
    int sum = 0;
    for (int n : *it)
        sum += n;
    return sum;
}

// Kinds that share a tab are added up: 2 chat and 3 coding notices give 5 on "Чаты". An empty
// title gives 0, otherwise it would match the agents kind, whose tab is empty.
int Notices::unreadOnTab(const QString &project, const QString &tabTitle) const
{
    int sum = 0;
    for (NoticeKind kind : NoticeKinds::all())
        if (NoticeKinds::tab(kind) == tabTitle && !tabTitle.isEmpty())
            sum += unread(project, kind);
    return sum;
}

int Notices::unreadOnSection(const QString &project, const QString &section) const
{
    int sum = 0;
    // "Чаты" is the one tab in the table with sections. The tab check keeps an empty section from
    // matching all the kinds that have none.
    for (NoticeKind kind : NoticeKinds::all())
        if (NoticeKinds::tab(kind) == QStringLiteral("Чаты") && NoticeKinds::section(kind) == section)
            sum += unread(project, kind);
    return sum;
}

// Sums the counters, which only post() raises. Entries from the service are not in them, so this
// can differ from unreadHistory(), the number on the badge.
int Notices::total() const
{
    int sum = 0;
    for (auto it = _counters.constBegin(); it != _counters.constEnd(); ++it)
        for (int n : *it)
            sum += n;
    return sum;
}

int Notices::unreadHistory() const
{
    return int(std::count_if(_history.cbegin(), _history.cend(), [](const NoticeEntry &e) { return !e.read; }));
}

void Notices::setFocused(bool focused)
{
    if (focused == _focused)
        return;
    _focused = focused;
    if (!focused)
        return;
    // Toasts that came in the background begin their time now, when the user can see them. Losing
    // focus does not stop timers that already run.
    for (const Notice &toast : std::as_const(_toasts))
        arm(toast.id);
    markVisibleRead();
}

void Notices::setActiveProject(const QString &project)
{
    if (project == _active)
        return;
    _active = project;
    markVisibleRead();
}

void Notices::setTab(const QString &project, const QString &tabTitle, const QString &section)
{
    // contains() tells a project whose tab was never set from one set to an empty title, since
    // value() returns an empty string for both.
    if (_tabs.contains(project) && _tabs.value(project) == tabTitle && _sections.value(project) == section)
        return;
    _tabs.insert(project, tabTitle);
    _sections.insert(project, section);
    if (project == _active)
        markVisibleRead();
}

// Runs when focus, active project or tab changes. It marks the active project's visible kinds as
// read in the history and drops their counters. It commits only if something changed, so switching
// between tabs without news writes nothing.
void Notices::markVisibleRead()
{
    if (!_focused || _active.isEmpty() || !_tabs.contains(_active))
        return;
    bool touched = false;
    for (NoticeEntry &entry : _history) {
        if (!entry.read && entry.project == _active && seen(_active, entry.kind)) {
            entry.read = true;
            touched = true;
        }
    }
    auto it = _counters.find(_active);
    if (it != _counters.end()) {
        for (NoticeKind kind : NoticeKinds::all())
            if (seen(_active, kind) && it->remove(kind) > 0)
                touched = true;
        if (it->isEmpty())
            _counters.erase(it);
    }
    if (touched)
        commit();
}

// Only the counter is removed. The history entries keep their read flags, so the badge number does
// not change.
void Notices::clearKind(const QString &project, NoticeKind kind)
{
    auto it = _counters.find(project);
    if (it == _counters.end() || it->remove(kind) == 0)
        return;
    if (it->isEmpty())
        _counters.erase(it);
    commit();
}

void Notices::readAll()
{
    for (NoticeEntry &entry : _history)
        entry.read = true;
    _counters.clear();
    // The local state is saved before the hook runs, so it does not depend on the service being
    // reachable.
    commit();
    if (_onReadServer)
        _onReadServer();
}

// _sequence and _keys are not set back, so toast ids and entry keys are not handed out again. The
// commit also empties the cache of encoded entries, because historyJson() finds none of them in
// the history.
void Notices::resetAll()
{
    for (ClockTimer *timer : std::as_const(_timers)) {
        timer->stop();
        timer->deleteLater();
    }
    _timers.clear();
    _toasts.clear();
    _counters.clear();
    _history.clear();
    commit();
}

// Every change of counters or history must end here, or it is lost at exit. Listeners run first,
// and the JSON is built after them, so a change made in a directly connected slot is saved as
// well.
void Notices::commit()
{
    Q_EMIT changed();
    if (AppSettings *settings = AppSettings::instance()) {
        QJsonObject counters;
        for (auto it = _counters.constBegin(); it != _counters.constEnd(); ++it) {
            QJsonObject perKind;
            for (auto k = it->constBegin(); k != it->constEnd(); ++k)
                perKind.insert(NoticeKinds::name(k.key()), k.value());
            if (!perKind.isEmpty())
                counters.insert(it.key(), perKind);
        }
        // The counters become one object per project, for example {"p1":{"chat":2,"docs":1}}, in
        // the shape restore() reads.
        detach(settings->setNoticeCounters(QString::fromUtf8(QJsonDocument(counters).toJson(QJsonDocument::Compact))),
               nullptr, QStringLiteral("notice counters"));
        detach(settings->setNoticeHistory(historyJson()), nullptr, QStringLiteral("notice history"));
    }
    sendBadge();
}

// The history as one compact JSON array, the same text QJsonDocument makes
// of it, from the kept encodings of the entries that did not change.
QString Notices::historyJson()
{
    // Each save takes a new number and puts it on every cache item it uses. Items still carrying
    // an older number afterwards belong to entries that have left.
    const quint64 stamp = ++_stamp;
    QString out;
    out.reserve(qsizetype(_history.size()) * 260 + 2);
    out += QLatin1Char('[');
    for (const NoticeEntry &entry : std::as_const(_history)) {
        auto it = _encoded.find(entry.key);
        // The whole entry is compared, not just its key, so a changed read flag leads to a fresh
        // encoding.
        if (it == _encoded.end() || !(it->entry == entry))
            it = _encoded.insert(
                entry.key,
                Encoded{entry, QString::fromUtf8(QJsonDocument(entry.toJson()).toJson(QJsonDocument::Compact)), 0});
        it->stamp = stamp;
        // Only the opening bracket is there before the first entry, so a size above 1 means a
        // comma is needed.
        if (out.size() > 1)
            out += QLatin1Char(',');
        out += it->json;
    }
    out += QLatin1Char(']');
    // Entries that left the history are dropped.
    if (_encoded.size() > _history.size()) {
        for (auto it = _encoded.begin(); it != _encoded.end();)
            it = it->stamp == stamp ? std::next(it) : _encoded.erase(it);
    }
    return out;
}

void Notices::sendBadge() const
{
    detach(callHost(QStringLiteral("set"), unreadHistory()), nullptr, QStringLiteral("badge"));
}

void Notices::sendSystem(const Notice &toast) const
{
    const QString label = NoticeKinds::label(toast.kind);
    QVariantMap info{
        {QStringLiteral("title"), toast.name.isEmpty() ? label : toast.name + QStringLiteral(" · ") + label},
        {QStringLiteral("body"), toast.text.isEmpty() ? toast.title : toast.title + QLatin1Char('\n') + toast.text},
        {QStringLiteral("project"), toast.project},
        {QStringLiteral("kind"), NoticeKinds::name(toast.kind)},
    };
    // Only coding chat links go along to the host. An agent notice is sent with just its kind,
    // which is why onHostOpen() has a branch for agents without a link.
    if (toast.link.startsWith(kCodingChat))
        info.insert(QStringLiteral("link"), toast.link);
    detach(callHost(QStringLiteral("notify"), info), nullptr, QStringLiteral("system notification"));
}

// Undoes codingChatLink(): "coding-chat:a%2Fb/7" gives lane "a/b" and chat "7". It splits before
// decoding, so an encoded slash does not count as a separator. False means the click was not
// handled, and the caller goes on to its next choice.
bool Notices::openCodingChat(const QString &project, const QString &link) const
{
    if (!_onOpenCodingChat || !link.startsWith(kCodingChat))
        return false;
    const QStringList parts = link.mid(kCodingChat.size()).split(QLatin1Char('/'));
    if (parts.size() != 2)
        return false;
    _onOpenCodingChat(project, uriDecoded(parts[0]), uriDecoded(parts[1]));
    return true;
}

// Agent links end here even without a hook. Coding chat links come next, and one that can't be
// opened goes on to the plain link hook. Without a link the kind's tab is opened. requireProject
// stops that for entries with no project; toasts pass false, so the tab hook can then get an empty
// project.
void Notices::route(const QString &project, std::optional<NoticeKind> kind, const QString &link, bool requireProject)
{
    if (link.startsWith(kAgent)) {
        if (_onOpenAgent)
            _onOpenAgent(link.mid(kAgent.size()));
        return;
    }
    if (openCodingChat(project, link))
        return;
    if (link.isEmpty()) {
        if (requireProject && project.isEmpty())
            return;
        if (_onOpenTab && kind)
            _onOpenTab(project, *kind);
        return;
    }
    if (_onOpenLink)
        _onOpenLink(link);
}

namespace {
// The title is compared word for word, so the code that posts this notice and this line have to
// change together. The entry keeps its coding kind in counters and history; only the click goes
// elsewhere.
NoticeKind destination(NoticeKind kind, const QString &title)
{
    if (kind == NoticeKind::coding && title == QStringLiteral("Экспресс: агенту нужен ответ"))
        return NoticeKind::express;
    return kind;
}
} // namespace

void Notices::open(const Notice &toast)
{
    // Copied: dismiss() drops the toast the argument may refer to.
    const Notice clicked = toast;
    dismiss(clicked.id);
    route(clicked.project, destination(clicked.kind, clicked.title), clicked.link, false);
}

void Notices::openEntry(const NoticeEntry &entry)
{
    // Copied because the argument may refer to an entry of _history, which a listener of changed()
    // can alter during commit().
    const NoticeEntry clicked = entry;
    for (NoticeEntry &e : _history) {
        if (e.key == clicked.key && !e.read) {
            e.read = true;
            commit();
            // The loop must end right after commit(), because listeners may have changed the list
            // it runs over.
            break;
        }
    }
    route(clicked.project, destination(clicked.kind, clicked.title), clicked.link, true);
}

// The host's data is checked as carefully as a stored entry. Agents open without an id when the
// link is absent. Otherwise a project is needed, and an unknown kind leads to the wizard tab:
// project "p1" with kind "foo" opens wizard for "p1".
void Notices::onHostOpen(const QVariantMap &info)
{
    const QString project = info.value(QStringLiteral("project")).toString();
    const QString link = info.value(QStringLiteral("link")).toString();
    const auto kind = NoticeKinds::fromName(info.value(QStringLiteral("kind")).toString());
    if (link.startsWith(kAgent)) {
        if (_onOpenAgent)
            _onOpenAgent(link.mid(kAgent.size()));
        return;
    }
    if (openCodingChat(project, link))
        return;
    if (kind == NoticeKind::agents) {
        if (_onOpenAgent)
            _onOpenAgent(QString());
        return;
    }
    if (!project.isEmpty() && _onOpenTab)
        _onOpenTab(project, kind.value_or(NoticeKind::wizard));
}

// Can be called again with the same items: known ids are skipped before their project is looked
// up. Unlike post(), it records entries even when notifications are off, since the settings here
// only hold back the toast. The unread counters are not touched. One commit() at the end covers
// the whole batch.
bool Notices::mergeServer(const QList<QJsonObject> &items, const ProjectResolver &resolve)
{
    static const QHash<QString, NoticeKind> kTypes{
        {QStringLiteral("document"), NoticeKind::docs},
        {QStringLiteral("sign"), NoticeKind::docs},
        {QStringLiteral("signed"), NoticeKind::docs},
        {QStringLiteral("rework"), NoticeKind::docs},
        {QStringLiteral("standup.live"), NoticeKind::standup},
        {QStringLiteral("team_task.assigned"), NoticeKind::standup},
    };
    AppSettings *settings = AppSettings::instance();
    const QDateTime now = Clock::instance()->now();
    bool recorded = false;
    for (const QJsonObject &item : items) {
        const QString type = json_read::text(item.value(QStringLiteral("type")));
        const auto kindIt = kTypes.constFind(type);
        // Types missing from the table are ignored, so a new type on the service shows up only
        // after it gets a row.
        if (kindIt == kTypes.constEnd())
            continue;
        const QString id = json_read::text(item.value(QStringLiteral("id")));
        if (id.isEmpty())
            continue;
        const QString key = QStringLiteral("s:") + id;
        if (std::any_of(_history.cbegin(), _history.cend(), [&key](const NoticeEntry &e) { return e.key == key; }))
            continue;
        const NoticeKind kind = *kindIt;
        const bool document = kind == NoticeKind::docs;
        const QString link = json_read::text(item.value(QStringLiteral("link")));
        QString project;
        QString name;
        if (document && link.startsWith(QStringLiteral("/p/")) && resolve) {
            // The project key is the first part after "/p/": "/p/abc/docs/1" gives "abc". If it
            // can't be resolved, the entry is kept without a project.
            const QString projectKey = link.mid(3).section(QLatin1Char('/'), 0, 0);
            if (!projectKey.isEmpty()) {
                if (const auto found = resolve(projectKey)) {
                    project = found->first;
                    name = found->second;
                }
            }
        }
        QDateTime at = json_read::dateTime(item.value(QStringLiteral("created_at")));
        // A missing or unreadable date becomes the current time, which also makes the entry fresh
        // enough for a toast.
        at = at.isValid() ? at.toLocalTime() : now;
        const QJsonValue readAt = item.value(QStringLiteral("read_at"));
        const bool readOnService = !readAt.isUndefined() && !readAt.isNull();
        const bool read = readOnService
            || (!project.isEmpty() && _focused && project == _active && seen(project, NoticeKind::docs));
        NoticeEntry entry;
        entry.key = key;
        entry.project = project;
        entry.name = name;
        entry.kind = kind;
        const QString title = json_read::text(item.value(QStringLiteral("title")));
        // The title is cut at the first " / ": "Act / Alpha / 2" becomes "Act".
        const auto cut = title.indexOf(QStringLiteral(" / "));
        entry.title = cut >= 0 ? title.left(cut) : title;
        entry.text = json_read::text(item.value(QStringLiteral("body")));
        entry.at = at;
        entry.read = read;
        // Documents get no link, so a click on one goes to the kind's tab in route() and not to
        // the link hook.
        entry.link = document ? QString() : link;
        if (!record(entry))
            continue;
        recorded = true;
        // An entry 599 seconds old can raise a toast, one of 600 seconds can't. This keeps a first
        // fetch from showing a pile of old notices.
        const bool fresh = at.secsTo(now) < freshness.count();
        const bool allowed = settings && !settings->notificationsOff()
            && (project.isEmpty() || settings->notifyEnabled(project, NoticeKinds::name(kind)));
        if (!read && fresh && allowed)
            addToast(Notice{0, entry.project, entry.name, kind, entry.title, entry.text, false, entry.link});
    }
    if (recorded)
        commit();
    return recorded;
}
