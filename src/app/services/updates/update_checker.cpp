/*
 * Asks the feed for the newest release, compares it with the running version and keeps the
 * resulting offer for readers. A check runs in one line: get the running version, refuse a
 * disallowed address, fetch and parse the feed, add the release notes, then store the offer and
 * signal what moved. Each early return comes before the offer is stored, so a failed check leaves
 * the earlier one in place. The timer and the manual check both go through check(); only the
 * manual one raises the checking flag.
 */
#include "services/updates/update_checker.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/test_resets.h"
#include "services/updates/updates_network.h"
#include "services/updates/whats_new.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>

namespace {

constexpr std::chrono::hours kInterval{12};
constexpr std::chrono::seconds kHeadersLimit{20};
constexpr std::chrono::seconds kBodyLimit{20};

UpdateChecker *&slot()
{
    static UpdateChecker *checker = nullptr;
    return checker;
}

UpdateChecker::VersionSource &versionSource()
{
    static UpdateChecker::VersionSource source;
    return source;
}

std::optional<QString> runningVersion()
{
    // Without a source set, the application's own version is used. A source that returns none
    // makes check() stop before it asks the feed.
    if (versionSource())
        return versionSource()();
    return QCoreApplication::applicationVersion();
}

// A member of the wrong type makes the whole answer unusable.
struct Feed
{
    QString version;
    QString url;
    QString installerUrl;
    QString sha256;
};

std::optional<Feed> parseFeed(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject root = doc.object();
    Feed feed;
    const auto text = [&root](const char *name, QString &into) {
        const QJsonValue value = root.value(QLatin1String(name));
        // A missing or null member passes and leaves the field empty; a number or an object in its
        // place rejects the feed.
        if (value.isUndefined() || value.isNull())
            return true;
        if (!value.isString())
            return false;
        into = value.toString();
        return true;
    };
    if (!text("version", feed.version) || !text("url", feed.url) || !text("installer_url", feed.installerUrl)
        || !text("sha256", feed.sha256))
        return std::nullopt;
    // The size is only checked for its type and is not kept.
    const QJsonValue size = root.value(QLatin1String("size"));
    if (!size.isUndefined() && !size.isNull() && !size.isDouble())
        return std::nullopt;
    return feed;
}

} // namespace

UpdateChecker::UpdateChecker(QObject *parent) : QObject(parent) {}

UpdateChecker *UpdateChecker::instance()
{
    if (!slot()) {
        slot() = new UpdateChecker(QCoreApplication::instance());
        // The reset drops the object, the pointer and the version source together, so the next
        // instance() call builds a fresh checker.
        TestResets::add(QStringLiteral("UpdateChecker"), [] {
            delete slot();
            slot() = nullptr;
            versionSource() = {};
        });
    }
    return slot();
}

void UpdateChecker::setVersionSource(VersionSource source)
{
    versionSource() = std::move(source);
}

void UpdateChecker::start()
{
    detach(check().then([](std::optional<bool>) {}), this, QStringLiteral("update check"));
    // A repeated start() replaces the timer, so two never run side by side.
    delete _timer;
    _timer = new ClockTimer(this);
    _timer->setInterval(kInterval);
    connect(_timer, &ClockTimer::timeout, this,
            [this] { detach(check().then([](std::optional<bool>) {}), this, QStringLiteral("update check")); });
    _timer->start();
}

QCoro::Task<std::optional<bool>> UpdateChecker::check()
{
    const CoGuard guard(this);
    const std::optional<QString> running = runningVersion();
    if (!running)
        co_return std::nullopt;
    _current = *running;
    const QString address = UpdatesNetwork::downloadsUrl() + QStringLiteral("/linux.json");
    if (!UpdatesNetwork::allowed(QUrl(address))) {
        _refusal
            = QStringLiteral("обновления приходят только по https, а не с «%1»").arg(UpdatesNetwork::downloadsUrl());
        co_return std::nullopt;
    }
    _refusal.clear();
    auto asking = UpdatesNetwork::get(address, kHeadersLimit, kBodyLimit);
    const std::optional<UpdatesNetwork::Answer> answer = co_await guard(asking);
    // The guard is tested after each wait, before any member is touched again.
    if (!guard || !answer || answer->status != 200)
        co_return std::nullopt;
    const std::optional<Feed> feed = parseFeed(answer->body);
    if (!feed)
        co_return std::nullopt;
    std::optional<UpdateInfo> offer;
    // A feed with the same or an older version leaves the offer empty, which below withdraws an
    // earlier one.
    if (isNewer(feed->version, _current)) {
        auto fetching = WhatsNewNotes::fetchWhatsNew(feed->version);
        const std::optional<WhatsNew> notes = co_await guard(fetching);
        if (!guard)
            co_return std::nullopt;
        // The release's own addresses may be relative to the feed.
        const auto resolved = [&address](const QString &url) {
            // A relative name replaces the last part of the feed's address: "a.tar" next to
            // ".../linux.json" becomes ".../a.tar". An empty one stays empty, since resolving it
            // would give the feed's own address.
            return url.isEmpty() ? url : QUrl(address).resolved(QUrl(url)).toString();
        };
        // Missing notes do not hold back the offer; its news list is then empty.
        offer = UpdateInfo{feed->version, resolved(feed->url), resolved(feed->installerUrl), feed->sha256.trimmed(),
                           notes ? notes->lines : QStringList()};
    }
    const std::optional<QString> version = offer ? std::optional<QString>(offer->version) : std::nullopt;
    // Compared before _info is overwritten, and both members are set before a signal goes out, so
    // slots read the new state.
    const bool infoMoved = _info != offer;
    _info = offer;
    if (version != _latest) {
        _latest = version;
        Q_EMIT changed();
    } else if (infoMoved) {
        // The notes of the same version changed: the port shows them.
        Q_EMIT infoChanged();
    }
    co_return offer.has_value();
}

QCoro::Task<std::optional<bool>> UpdateChecker::checkNow()
{
    const CoGuard guard(this);
    _checking = true;
    Q_EMIT changed();
    std::optional<bool> result;
    try {
        auto checking = check();
        result = co_await guard(checking);
    } catch (...) {
        // An exception counts as no answer, so the flag below is still cleared.
        result = std::nullopt;
    }
    if (!guard)
        co_return result;
    _checking = false;
    Q_EMIT changed();
    co_return result;
}

bool UpdateChecker::isNewer(const QString &remote, const QString &local)
{
    if (remote.isEmpty())
        return false;
    const QStringList a = remote.split(QLatin1Char('.'));
    const QStringList b = local.split(QLatin1Char('.'));
    const auto part = [](const QStringList &parts, qsizetype i) -> qlonglong {
        // Missing parts count as 0, so "1.2" and "1.2.0" are equal.
        if (i >= parts.size())
            return 0;
        bool ok = false;
        const qlonglong value = parts.at(i).trimmed().toLongLong(&ok);
        return ok ? value : 0;
    };
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qlonglong x = part(a, i);
        const qlonglong y = part(b, i);
        // The first differing part decides, as numbers: "1.10" against "1.9" gives 10 > 9, so it
        // is newer.
        if (x != y)
            return x > y;
    }
    return false;
}
