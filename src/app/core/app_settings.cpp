/*
 * Serves the program's settings from two places: a preference file for plain values and the
 * system's credential store for the keys the catalogue marks secret, which are held in memory so
 * that reads need no waiting. Typed accessors turn a setting into its stored key with keyOf(),
 * then read through _get(), _bool(), _int() or _list(). Changes asked for by callers pass one at a
 * time through the queue in _write(), and the change signals follow once the step has succeeded.
 * open() loads both stores and corrects a moved address before it publishes the object, so
 * instance() is null until then. Before the program ends, saveBeforeExit() waits for the queue and
 * the file together.
 */
#include "core/app_settings.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/credential_store.h"
#include "core/local_folders.h"
#include "core/preference_store.h"
#include "core/signal_wait.h"
#include "core/test_resets.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>
#include <algorithm>

// Set as the last act of open() and cleared by the destructor, so a half-opened object is not
// reachable through it.
AppSettings *AppSettings::_instance = nullptr;

namespace {

// Item of the credential store that lists the secret keys stored there.
const QString kSecretIndexKey = QStringLiteral(".nolva-secret-keys");

// The secret rows whose key is fixed: their items are read at opening.
QStringList fixedSecrets()
{
    QStringList keys;
    // Scoped secrets have a name or an account in their key, so the catalogue alone cannot list
    // them; _loadSecrets() finds those through the index item.
    for (const SettingRow &row : SettingsCatalogue::rows())
        if (row.secret && row.scope == SettingScope::Fixed)
            keys << QString::fromLatin1(row.key);
    return keys;
}

QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

QString encodeComponent(const QString &text)
{
    // The unreserved set of URI component encoding: letters, digits and -_.!~*'()
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

QByteArray indexJson(const QSet<QString> &keys)
{
    // A set has no stable order; sorting makes the same keys give the same text.
    QStringList sorted(keys.begin(), keys.end());
    sorted.sort();
    return QJsonDocument(QJsonArray::fromStringList(sorted)).toJson(QJsonDocument::Compact);
}

} // namespace

// One caller waiting for its turn in the write queue.
struct AppSettings::Turn
{
    // Null until the caller suspends. The turn is shared by the queue and the waiting coroutine,
    // so it outlives whichever lets go first.
    std::coroutine_handle<> waiter;
    bool ready = false;
};

// Suspends the caller until _drainWrites() grants its turn; a turn granted already is taken
// without suspending.
struct AppSettings::TurnAwaiter
{
    std::shared_ptr<Turn> turn;
    bool await_ready() const noexcept { return turn->ready; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { turn->waiter = handle; }
    void await_resume() const noexcept {}
};

QString AppSettings::productionUrl()
{
    return SettingsCatalogue::productionUrl();
}

QString AppSettings::defaultBenchUrl()
{
    return SettingsCatalogue::defaultBenchUrl();
}

QString AppSettings::retiredBenchUrl()
{
    return SettingsCatalogue::retiredBenchUrl();
}

QString AppSettings::defaultAgentServerUrl()
{
    return QStringLiteral("http://localhost:1234");
}

QString AppSettings::defaultMockupApiBase()
{
    return QStringLiteral("http://localhost:1234/v1");
}

AppSettings *AppSettings::instance()
{
    return _instance;
}

// Picks the settings file, where the environment variable goes before the standard configuration
// folder, and leaves the rest to open().
QCoro::Task<AppSettings *> AppSettings::init(Secrets secrets)
{
    if (_instance)
        co_return _instance;
    QString file = LocalFolders::absolute(qEnvironmentVariable("NOLVA_SETTINGS_FILE"));
    if (file.isEmpty())
        file = LocalFolders::writable(QStandardPaths::AppConfigLocation) + QStringLiteral("/settings.json");
    auto opening = open(file, CredentialStore::programService(), secrets);
    AppSettings *settings = co_await std::move(opening);
    co_return settings;
}

// Once an instance exists it is returned as it is, and the file and service given here are
// ignored. An error while loading the file reaches the caller and nothing is published.
QCoro::Task<AppSettings *> AppSettings::open(QString file, QString credentialService, Secrets secrets)
{
    if (_instance)
        co_return _instance;
    auto *prefs = new PreferenceStore(file);
    try {
        prefs->load();
    } catch (...) {
        // The store gets its parent only in the AppSettings constructor, so until then it must be
        // deleted by hand.
        delete prefs;
        throw;
    }
    auto *settings = new AppSettings(prefs, new CredentialStore(credentialService));
    // The object can be deleted while the coroutine is suspended below; the pointer then turns
    // null and the opening ends with an error instead of using freed memory.
    QPointer<AppSettings> self(settings);
    if (secrets == Secrets::Read) {
        auto loading = settings->_loadSecrets();
        co_await std::move(loading);
        if (!self)
            throw StateError(QStringLiteral("Настройки приложения закрыты во время открытия"));
    } else {
        // With this mark off, _storeSecret() refuses new secrets with the text below, and _get()
        // can find a secret only as a copy in the plain file.
        settings->_credentialsOk = false;
        settings->_credentialsError = QStringLiteral("Секреты в этом запуске не открывались");
    }
    // Runs before the object is published, so the first reader of instance() already gets the
    // corrected address.
    auto bench = settings->_followMovedBench();
    co_await std::move(bench);
    if (!self)
        throw StateError(QStringLiteral("Настройки приложения закрыты во время открытия"));
    // The check at the top was made before the awaits, so two openings can both have passed it and
    // must be told apart here.
    if (_instance) {
        // Another opening finished first; keep that one.
        delete settings;
        co_return _instance;
    }
    _instance = settings;
    TestResets::add(QStringLiteral("settings"), [] { AppSettings::resetForTests(); });
    co_return settings;
}

void AppSettings::resetForTests()
{
    delete _instance;
    _instance = nullptr;
}

AppSettings::AppSettings(PreferenceStore *prefs, CredentialStore *credentials)
    : _prefs(prefs), _credentials(credentials)
{
    // As children, both stores are destroyed together with this object.
    _prefs->setParent(this);
    _credentials->setParent(this);
    // The file may still be saving when the last queued step ends, so the end of a save has to
    // repeat the check for drained().
    connect(_prefs, &PreferenceStore::idle, this, &AppSettings::_checkDrained);
    connect(_prefs, &PreferenceStore::saveStateChanged, this, &AppSettings::saveErrorChanged);
}

AppSettings::~AppSettings()
{
    // An object that lost the race in open() is deleted while the pointer belongs to the winner,
    // which must stay published.
    if (_instance == this)
        _instance = nullptr;
}

QString AppSettings::filePath() const
{
    return _prefs->path();
}

QString AppSettings::credentialService() const
{
    return _credentials->service();
}

bool AppSettings::credentialsAvailable() const
{
    return _credentialsOk;
}

QString AppSettings::credentialsError() const
{
    return _credentialsError;
}

bool AppSettings::isSecretKey(const QString &key)
{
    return SettingsCatalogue::isSecret(key);
}

// Empty means that the file store reports no failure; the callers below rely on that.
QString AppSettings::saveError() const
{
    const QString reason = _prefs->saveError();
    if (reason.isEmpty())
        return {};
    return QStringLiteral("Не удалось сохранить настройки в файл «%1»: %2").arg(_prefs->path(), reason);
}

QString AppSettings::saveFailureNotice() const
{
    const QString reason = saveError();
    if (reason.isEmpty())
        return {};
    return reason
        + QStringLiteral(". Изменения настроек, сделанные после последнего сохранения, будут потеряны, если "
                         "запись так и не удастся; программа пробует снова.");
}

std::chrono::milliseconds AppSettings::saveRetryInterval()
{
    return PreferenceStore::retryInterval();
}

// Returns quietly when no settings are open or everything reached the file within the limit;
// otherwise throws a text meant for the user.
QCoro::Task<void> AppSettings::saveBeforeExit(std::chrono::milliseconds limit)
{
    AppSettings *settings = instance();
    if (!settings)
        co_return;
    // Copied before waiting, because the last message needs the path even if the settings are gone
    // by then.
    const QString path = settings->filePath();
    auto wait = settings->waitDrained(limit);
    const bool saved = co_await std::move(wait);
    if (saved)
        co_return;
    // Looked up again, since the earlier pointer may be stale after the wait. A known save error
    // gives its own reason; without one the message speaks of running out of time.
    settings = instance();
    const QString reason = settings ? settings->saveError() : QString();
    if (!reason.isEmpty())
        throw StateError(reason
                         + QStringLiteral(". Изменения настроек, сделанные после последнего сохранения, "
                                          "будут потеряны."));
    throw StateError(QStringLiteral("Настройки не успели сохраниться в файл «%1» до закрытия программы; последние "
                                    "изменения настроек могут быть потеряны.")
                         .arg(path));
}

// ---- Reads ----

QString AppSettings::_get(const QString &key, const QString &defaultValue) const
{
    // A secret missing from memory falls through to the plain file, where a copy may remain while
    // the credential store cannot be used. The default stands in only for an absent key: a stored
    // empty text is returned as empty.
    if (isSecretKey(key)) {
        auto it = _secrets.constFind(key);
        if (it != _secrets.constEnd())
            return it.value();
    }
    if (!_prefs->contains(key))
        return defaultValue;
    return _prefs->value(key).toString();
}

bool AppSettings::_bool(const QString &key) const
{
    const QVariant value = _prefs->value(key);
    // A switch stored as text counts as on only for exactly "1" or "true"; other texts, "True"
    // among them, are off.
    if (value.typeId() == QMetaType::QString)
        return value.toString() == QLatin1String("1") || value.toString() == QLatin1String("true");
    return value.toBool();
}

int AppSettings::_int(const QString &key) const
{
    return _prefs->value(key).toInt();
}

QStringList AppSettings::_list(const QString &key) const
{
    return _prefs->value(key).toStringList();
}

QString AppSettings::_rawServer() const
{
    return text(SettingKey::ServerUrl);
}

QString AppSettings::keyOf(SettingKey key, const QString &name) const
{
    const SettingRow &row = SettingsCatalogue::row(key);
    const QString base = QString::fromLatin1(row.key);
    switch (row.scope) {
    case SettingScope::Fixed:
        break;
    case SettingScope::Named:
        return base + name;
    case SettingScope::Tabs:
        return base + tabsScope();
    case SettingScope::Agent:
        // Without a name the key ends after the agent scope, so the unnamed value and the named
        // ones never share a key.
        return base + agentScope() + (name.isEmpty() ? QString() : QLatin1Char('@') + name);
    case SettingScope::SkillsAccount:
        return base + developerSkillsAccount();
    case SettingScope::Server:
        return base + _rawServer();
    case SettingScope::ServerAndEmail:
        return base + _rawServer() + QLatin1Char('|') + text(SettingKey::UserEmail);
    }
    return base;
}

QString AppSettings::text(SettingKey key, const QString &name) const
{
    return _get(keyOf(key, name), SettingsCatalogue::defaultText(key));
}

// Reads the three forms that setOn() writes: a real boolean, "1" or "0", and "1" or empty text.
// The two must be changed together.
bool AppSettings::isOn(SettingKey key, const QString &name) const
{
    const QString stored = keyOf(key, name);
    switch (SettingsCatalogue::row(key).kind) {
    case SettingKind::Bool:
        return _bool(stored);
    case SettingKind::SwitchZero:
        // The default "1" makes a switch of this kind count as on until somebody turns it off; the
        // kind below counts as off when absent.
        return _get(stored, QStringLiteral("1")) == QLatin1String("1");
    default:
        return _get(stored) == QLatin1String("1");
    }
}

int AppSettings::number(SettingKey key, const QString &name) const
{
    const QString stored = keyOf(key, name);
    if (SettingsCatalogue::row(key).kind == SettingKind::Int)
        return _int(stored);
    // Numbers kept as text may be damaged: " 12 " reads as 12, while "abc" or an empty text gives
    // the catalogue's default, or 0 when that default is no number either.
    const int fallback = SettingsCatalogue::defaultText(key).toInt();
    bool ok = false;
    const int value = _get(stored, SettingsCatalogue::defaultText(key)).trimmed().toInt(&ok);
    return ok ? value : fallback;
}

QStringList AppSettings::list(SettingKey key, const QString &name) const
{
    return _list(keyOf(key, name));
}

// Not a coroutine itself, so the key is worked out at the call. A write that then waits in the
// queue still goes to the server and account that were current when it was asked for.
QCoro::Task<void> AppSettings::setText(SettingKey key, QString value, QString name)
{
    const SettingRow &row = SettingsCatalogue::row(key);
    switch (row.trim) {
    case SettingTrim::None:
        break;
    case SettingTrim::Blanks:
        value = value.trimmed();
        break;
    case SettingTrim::UrlBase:
        value = withoutTrailingSlashes(value.trimmed());
        break;
    }
    return _set(keyOf(key, name), std::move(value), row.confirmed);
}

QCoro::Task<void> AppSettings::setOn(SettingKey key, bool on, QString name)
{
    const QString stored = keyOf(key, name);
    switch (SettingsCatalogue::row(key).kind) {
    case SettingKind::Bool:
        return _setValue(stored, QVariant(on));
    case SettingKind::SwitchZero:
        return _set(stored, on ? QStringLiteral("1") : QStringLiteral("0"));
    default:
        return _set(stored, on ? QStringLiteral("1") : QString());
    }
}

QCoro::Task<void> AppSettings::setNumber(SettingKey key, int value, QString name)
{
    const QString stored = keyOf(key, name);
    if (SettingsCatalogue::row(key).kind == SettingKind::Int)
        return _setValue(stored, QVariant(value));
    return _set(stored, QString::number(value));
}

QString AppSettings::rawText(const QString &key, const QString &defaultValue) const
{
    return _get(key, defaultValue);
}

bool AppSettings::contains(const QString &key) const
{
    return (isSecretKey(key) && _secrets.contains(key)) || _prefs->contains(key);
}

QStringList AppSettings::keys() const
{
    QStringList all = _prefs->keys();
    // A secret can also have a copy in the plain file; the test keeps it from being listed twice.
    for (auto it = _secrets.constBegin(); it != _secrets.constEnd(); ++it)
        if (!all.contains(it.key()))
            all.append(it.key());
    return all;
}

QCoro::Task<void> AppSettings::setRawText(QString key, QString value)
{
    return _set(std::move(key), std::move(value));
}

QCoro::Task<void> AppSettings::removeKey(QString key)
{
    const CoGuard guard(this);
    auto write = _write([this, key]() { return _erase(key); });
    co_await guard(write);
    _notify({key});
}

// Callers get here only after their queued step has returned. A failed step throws past this call,
// so listeners are not told of a refused change. Several keys give one keyChanged() each but a
// single changed().
void AppSettings::_notify(const QStringList &keys)
{
    for (const QString &key : keys)
        Q_EMIT keyChanged(key);
    Q_EMIT changed();
}

QCoro::Task<void> AppSettings::forgetSecretsForTests()
{
    const CoGuard guard(this);
    // Gathers the index, the secrets in memory and the fixed keys, because an item may exist in
    // the store without having been loaded. The index item itself goes too.
    QSet<QString> keys = _secretIndex;
    for (auto it = _secrets.constBegin(); it != _secrets.constEnd(); ++it)
        keys.insert(it.key());
    for (const QString &key : fixedSecrets())
        keys.insert(key);
    keys.insert(kSecretIndexKey);
    CredentialStore *store = _credentials;
    for (const QString &key : keys) {
        auto remove = store->remove(key);
        co_await guard(remove);
    }
    _secrets.clear();
    _secretIndex.clear();
}

// ---- Scopes ----

QString AppSettings::tabsScope() const
{
    return _rawServer() + QLatin1Char('|') + text(SettingKey::UserEmail);
}

QString AppSettings::agentScope() const
{
    return encodeComponent(_rawServer()) + QLatin1Char('@') + encodeComponent(text(SettingKey::UserId));
}

QString AppSettings::developerSkillsAccount() const
{
    return _rawServer() + QLatin1Char('|') + text(SettingKey::UserId);
}

// ---- Write queue ----

QCoro::Task<void> AppSettings::_write(Action action)
{
    const CoGuard guard(this);
    // The mark stays on between one step's end and the next one's start, so a newcomer queues up
    // even when nothing runs at that moment. An action must not call _write() and await it,
    // directly or through setText(): it would wait for a turn that comes only after the action
    // itself has ended.
    if (_writing || !_writes.isEmpty()) {
        auto turn = std::make_shared<Turn>();
        _writes.enqueue(turn);
        TurnAwaiter awaiter{turn};
        co_await guard(awaiter);
        if (!guard)
            throw StateError(QStringLiteral("Настройки приложения закрыты"));
    } else {
        _writing = true;
    }
    // The error is kept until the turn has been passed on; thrown at once, it would leave the mark
    // set and the waiting writes stuck.
    std::exception_ptr error;
    try {
        auto run = action();
        co_await guard(run);
    } catch (...) {
        error = std::current_exception();
    }
    if (guard)
        _drainWrites();
    if (error)
        std::rethrow_exception(error);
}

void AppSettings::_drainWrites()
{
    if (_writes.isEmpty()) {
        // The mark must be cleared before the check, because writing() reads it and drained()
        // would otherwise not be sent.
        _writing = false;
        _checkDrained();
        return;
    }
    // The next entry inherits the running mark, so no newcomer can overtake it.
    std::shared_ptr<Turn> next = _writes.dequeue();
    // Goes through the event loop, so the next step starts after the finished one has returned or
    // thrown to its caller, not inside its call. The queue therefore moves only while an event
    // loop runs.
    QMetaObject::invokeMethod(
        this,
        [next]() {
            // Set before resuming, so the awaiter sees a granted turn whether or not it has
            // suspended yet.
            next->ready = true;
            if (next->waiter)
                next->waiter.resume();
        },
        Qt::QueuedConnection);
}

// True while a step runs, a step waits, or the file store is still busy; the queue can be empty
// long before the file is written.
bool AppSettings::writing() const
{
    return _writing || !_writes.isEmpty() || _prefs->busy();
}

void AppSettings::_checkDrained()
{
    if (!writing())
        Q_EMIT drained();
}

// Answers true only when nothing is in progress and the file holds every change. False means that
// the limit passed, the repeated save failed too, or the settings were deleted meanwhile.
QCoro::Task<bool> AppSettings::waitDrained(std::chrono::milliseconds limit)
{
    const CoGuard guard(this);
    const Stopwatch watch;
    bool retried = false;
    for (;;) {
        if (!writing()) {
            if (!_prefs->unsaved())
                co_return true;
            // Allows one repeat only; without this mark a file that cannot be written would keep
            // the loop going.
            if (retried)
                co_return false;
            // The last save failed: one more attempt before answering.
            retried = true;
            _prefs->retrySave();
            continue;
        }
        // The limit covers the whole call, not each wait: of 3000 ms with 1000 ms used, the next
        // wait gets 2000. After a signal the loop checks again, since a new write may have begun
        // in the meantime.
        const auto left = limit - watch.elapsed();
        if (left.count() <= 0)
            co_return false;
        auto signal = waitForSignal(this, &AppSettings::drained, left);
        co_await guard(signal);
        if (!guard)
            co_return false;
    }
}

QCoro::Task<void> AppSettings::_set(QString key, QString value, bool confirm)
{
    const CoGuard guard(this);
    auto write = _write([this, key, value, confirm]() { return _store(key, QVariant(value), confirm); });
    co_await guard(write);
    _notify({key});
}

QCoro::Task<void> AppSettings::_setValue(QString key, QVariant value)
{
    const CoGuard guard(this);
    auto write = _write([this, key, value]() { return _store(key, value, false); });
    co_await guard(write);
    _notify({key});
}

// ---- Store steps ----

QCoro::Task<void> AppSettings::_store(QString key, QVariant value, bool confirm)
{
    const CoGuard guard(this);
    // Secrets take their own path, where the credential store's answer is awaited anyway, so the
    // confirm mark plays no part.
    if (isSecretKey(key)) {
        auto secret = _storeSecret(key, value.toString());
        co_await guard(secret);
        co_return;
    }
    // An empty optional means that the key was absent, which restore() has to tell apart from an
    // empty value. It is read inside the queued turn, so it includes the writes that came earlier.
    std::optional<QVariant> before;
    if (_prefs->contains(key))
        before = _prefs->value(key);
    _prefs->put(key, value);
    // Without confirmation the step ends once the value is in memory; a later failure to save
    // shows up through saveError() instead of an exception.
    if (!confirm)
        co_return;
    auto flush = _prefs->flushed();
    const bool saved = co_await guard(flush);
    if (!guard)
        co_return;
    if (!saved) {
        const QString reason = saveError();
        // Only this write is taken back. Other changes the file refused stay
        // in memory and are saved by a later attempt.
        _prefs->restore(key, before);
        throw StateError(
            reason.isEmpty()
                ? QStringLiteral("Не удалось записать путь в настройки приложения «%1»").arg(_prefs->path())
                : reason);
    }
}

QCoro::Task<void> AppSettings::_erase(QString key)
{
    const CoGuard guard(this);
    if (isSecretKey(key)) {
        // An empty optional asks for removal; an empty string would be stored as a value.
        auto secret = _storeSecret(key, std::nullopt);
        co_await guard(secret);
        co_return;
    }
    _prefs->erase(key);
}

// Stores the secret, or removes it when the value is an empty optional. Memory changes first, so
// readers see the new state while the credential store is still working, and the catch block puts
// it back on failure.
QCoro::Task<void> AppSettings::_storeSecret(QString key, std::optional<QString> value)
{
    if (!_credentialsOk) {
        // Forgetting needs no credential store: only a copy in the plain file
        // can exist then. Storing a new secret is refused.
        if (value)
            throw StateError(_credentialsError);
        _secrets.remove(key);
        _prefs->erase(key);
        co_return;
    }
    std::optional<QString> before;
    if (_secrets.contains(key))
        before = _secrets.value(key);
    const QSet<QString> indexBefore = _secretIndex;
    if (value)
        _secrets.insert(key, *value);
    else
        _secrets.remove(key);
    const CoGuard guard(this);
    try {
        if (value) {
            // The index is written before the secret. If the work stops in between, the index
            // names an item that does not exist, which loading skips; in the other order a scoped
            // secret would exist that no later start could find.
            if (!_secretIndex.contains(key)) {
                QSet<QString> index = _secretIndex;
                index.insert(key);
                auto writeIndex = _credentials->write(kSecretIndexKey, QString::fromUtf8(indexJson(index)));
                co_await guard(writeIndex);
                if (!guard)
                    co_return;
                // Taken over only after the store accepted the new index, so a failed write is
                // tried again next time.
                _secretIndex = index;
            }
            auto write = _credentials->write(key, *value);
            co_await guard(write);
        } else {
            // Removal goes the other way round: the item first, its index entry afterwards, so an
            // item that is still stored stays listed.
            auto remove = _credentials->remove(key);
            co_await guard(remove);
            if (!guard)
                co_return;
            if (_secretIndex.contains(key)) {
                QSet<QString> index = _secretIndex;
                index.remove(key);
                auto writeIndex = _credentials->write(kSecretIndexKey, QString::fromUtf8(indexJson(index)));
                co_await guard(writeIndex);
                if (!guard)
                    co_return;
                _secretIndex = index;
            }
        }
    } catch (const StateError &) {
        if (guard) {
            // Otherwise _get() would go on serving a secret that the store has refused.
            if (before)
                _secrets.insert(key, *before);
            else
                _secrets.remove(key);
        }
        throw;
    }
    if (!guard)
        co_return;
    // A copy left in the plain file by an older installation goes away.
    _prefs->erase(key);
}

// Fills the secrets in memory, then moves plain copies over. A StateError does not stop the
// opening: the credential store is marked unavailable and the program goes on with what it has.
QCoro::Task<void> AppSettings::_loadSecrets()
{
    const CoGuard guard(this);
    try {
        // Read in one search when the program's start did that already.
        auto preloading = CredentialStore::takePreloaded(_credentials->service());
        const std::optional<QHash<QString, QString>> preloaded = co_await guard(preloading);
        if (!guard)
            co_return;
        // Stays empty when no index was ever written; then only the fixed secrets are looked up.
        // An index that is not a JSON array has the same effect.
        std::optional<QString> indexText;
        if (preloaded) {
            if (preloaded->contains(kSecretIndexKey))
                indexText = preloaded->value(kSecretIndexKey);
        } else {
            auto readIndex = _credentials->read(kSecretIndexKey);
            indexText = co_await guard(readIndex);
            if (!guard)
                co_return;
        }
        QStringList names = fixedSecrets();
        if (indexText) {
            const QJsonArray listed = QJsonDocument::fromJson(indexText->toUtf8()).array();
            for (const QJsonValue &name : listed) {
                const QString key = name.toString();
                // Drops entries that the catalogue does not count as secret, so they are neither
                // loaded nor kept in the next index written.
                if (!isSecretKey(key))
                    continue;
                _secretIndex.insert(key);
                if (!names.contains(key))
                    names.append(key);
            }
        }
        for (const QString &key : names) {
            // A preloaded set counts as complete: a key missing from it is absent and is not asked
            // for again.
            if (preloaded) {
                if (preloaded->contains(key))
                    _secrets.insert(key, preloaded->value(key));
                continue;
            }
            auto read = _credentials->read(key);
            const std::optional<QString> value = co_await guard(read);
            if (!guard)
                co_return;
            if (value)
                _secrets.insert(key, *value);
        }
        // Secrets still in the plain file move into the credential store.
        bool moved = false;
        const QStringList plainKeys = _prefs->keys();
        for (const QString &key : plainKeys) {
            if (!isSecretKey(key))
                continue;
            // The credential store wins: when it already has a value, the plain copy is erased
            // without being read. _storeSecret() is called without the queue, as open() has not
            // published the object yet.
            if (!_secrets.contains(key)) {
                auto store = _storeSecret(key, _prefs->value(key).toString());
                co_await guard(store);
                if (!guard)
                    co_return;
            }
            _prefs->erase(key);
            moved = true;
        }
        if (moved) {
            // Waits for the file, because until it is rewritten the secrets still lie there as
            // plain text. A failure gives only a warning, since the values are already in the
            // credential store.
            auto flush = _prefs->flushed();
            const bool saved = co_await guard(flush);
            if (guard && !saved)
                qWarning("Secrets moved to the credential store could not be erased from %s",
                         qPrintable(_prefs->path()));
        }
    } catch (const StateError &error) {
        if (!guard)
            co_return;
        // From here on new secrets are refused with this text; those read before the failure stay
        // usable in memory.
        _credentialsOk = false;
        _credentialsError = QStringLiteral("Хранилище паролей системы недоступно, поэтому токен входа и ключи API "
                                           "нельзя сохранить. Запустите службу паролей (например, gnome-keyring) и "
                                           "перезапустите программу. Подробности: %1")
                                .arg(error.message());
        qWarning("%s", qPrintable(_credentialsError));
    }
}

// Replaces the retired address in both settings that may hold it. The values are put straight into
// the file store, without queue or signals, because this runs only inside open().
QCoro::Task<void> AppSettings::_followMovedBench()
{
    const CoGuard guard(this);
    const QString retired = withoutTrailingSlashes(retiredBenchUrl());
    bool changedAny = false;
    for (const QString &key : {keyOf(SettingKey::ServerUrl), keyOf(SettingKey::BenchUrl)}) {
        // Both sides are compared without blanks and final slashes, so the retired address is
        // recognised with or without a slash at its end.
        const QString stored = withoutTrailingSlashes(_get(key).trimmed());
        if (stored == retired) {
            _prefs->put(key, defaultBenchUrl());
            changedAny = true;
        }
    }
    if (!changedAny)
        co_return;
    auto flush = _prefs->flushed();
    // The answer is not looked at: if the save fails, the new address still applies in memory for
    // this run.
    co_await guard(flush);
}

// ---- Logic of particular accessors ----

QString AppSettings::deviceId() const
{
    // The first call decides the id and later ones repeat it, even while the new id is still
    // waiting to be written.
    if (!_deviceId.isEmpty())
        return _deviceId;
    QString id = text(SettingKey::DeviceId);
    if (id.isEmpty()) {
        const quint32 random = QRandomGenerator::system()->generate();
        QString digits;
        // Takes the number byte by byte from the top, two hex digits each, so leading zeros stay:
        // 0x0a1b2c3d on the machine "host" gives "host#0a1b2c3d".
        for (int shift = 24; shift >= 0; shift -= 8)
            digits += QStringLiteral("%1").arg((random >> shift) & 0xff, 2, 16, QLatin1Char('0'));
        id = QSysInfo::machineHostName() + QLatin1Char('#') + digits;
        auto *self = const_cast<AppSettings *>(this);
        const QString key = keyOf(SettingKey::DeviceId);
        // Stored in the background, nobody notified.
        detach(self->_write([self, key, id]() { return self->_store(key, QVariant(id), false); }), self,
               QStringLiteral("device id"));
    }
    _deviceId = id;
    return id;
}

QCoro::Task<void> AppSettings::logout()
{
    const CoGuard guard(this);
    // All keys are worked out before the first is erased, because a scoped key may depend on the
    // email that goes away here. The per-account tab settings are not in the list and so outlast a
    // logout.
    const QStringList keys = {keyOf(SettingKey::Token), keyOf(SettingKey::UserEmail), keyOf(SettingKey::UserName),
                              keyOf(SettingKey::OpenProjectsLegacy), keyOf(SettingKey::ActiveProjectTabLegacy)};
    // The whole list is erased in one turn, so no other queued write can land between two of the
    // keys.
    auto write = _write([this, keys]() { return _eraseAll(keys); });
    co_await guard(write);
    _notify(keys);
}

QCoro::Task<void> AppSettings::_eraseAll(QStringList keys)
{
    // Every key is tried; the first failure reaches the caller afterwards.
    const CoGuard guard(this);
    std::exception_ptr failure;
    for (const QString &key : keys) {
        if (!guard)
            co_return;
        try {
            auto erase = _erase(key);
            co_await guard(erase);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> AppSettings::_putReplacingLegacy(QString key, QVariant value, QString legacyKey)
{
    // Both changes happen without an await between them, so no reader on this thread finds the old
    // and the new key both missing.
    _prefs->put(key, value);
    _prefs->erase(legacyKey);
    co_return;
}

QStringList AppSettings::openProjectIds() const
{
    const QString scoped = keyOf(SettingKey::OpenProjects);
    // Asks whether the key exists, not whether the list is empty: an account that closed all its
    // projects must not get the old shared list back.
    if (_prefs->contains(scoped))
        return _list(scoped);
    return list(SettingKey::OpenProjectsLegacy);
}

QCoro::Task<void> AppSettings::setOpenProjectIds(QStringList ids)
{
    const CoGuard guard(this);
    const QString key = keyOf(SettingKey::OpenProjects);
    const QString legacy = keyOf(SettingKey::OpenProjectsLegacy);
    auto write = _write([this, key, ids, legacy]() { return _putReplacingLegacy(key, QVariant(ids), legacy); });
    co_await guard(write);
    _notify({key, legacy});
}

int AppSettings::activeProjectTab() const
{
    const QString scoped = keyOf(SettingKey::ActiveProjectTab);
    // Tests for the key, because 0 is a valid tab and cannot stand for "not set".
    if (_prefs->contains(scoped))
        return _int(scoped);
    return number(SettingKey::ActiveProjectTabLegacy);
}

QCoro::Task<void> AppSettings::setActiveProjectTab(int index)
{
    const CoGuard guard(this);
    const QString key = keyOf(SettingKey::ActiveProjectTab);
    const QString legacy = keyOf(SettingKey::ActiveProjectTabLegacy);
    auto write = _write([this, key, index, legacy]() { return _putReplacingLegacy(key, QVariant(index), legacy); });
    co_await guard(write);
    _notify({key, legacy});
}

QStringList AppSettings::syncDirKeys() const
{
    QStringList ids;
    const QString prefix = QString::fromLatin1(SettingsCatalogue::row(SettingKey::SyncDir).key);
    const QVariantMap &values = _prefs->values();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        // An empty folder counts as not set. What follows the prefix is the id: with the prefix
        // "p:", the key "p:42" gives "42".
        if (it.key().startsWith(prefix) && !it.value().toString().isEmpty())
            ids.append(it.key().mid(prefix.size()));
    }
    return ids;
}

QString AppSettings::nolvaModelDefault() const
{
    return withoutTrailingSlashes(_rawServer().trimmed()) + QStringLiteral("/api/llm/v1");
}

QString AppSettings::nolvaModelUrl() const
{
    const QString override = nolvaModelBase().trimmed();
    return override.isEmpty() ? nolvaModelDefault() : override;
}

// The setting holds one JSON object that maps a host in lower case to its user and token.
// Unreadable text, an unknown host and an empty token all give the same answer, no access.
std::optional<GitAccess> AppSettings::gitAccessFor(const QString &host) const
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text(SettingKey::GitAccess).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue entry = doc.object().value(host.toLower());
    if (!entry.isObject())
        return std::nullopt;
    const QJsonObject record = entry.toObject();
    // Going through a variant also accepts a token written as a number: 42 reads as "42", where
    // the JSON value's own toString() would give an empty text.
    const QString token = record.value(QStringLiteral("token")).toVariant().toString();
    if (token.isEmpty())
        return std::nullopt;
    return GitAccess{record.value(QStringLiteral("user")).toVariant().toString(), token};
}

QCoro::Task<void> AppSettings::setGitAccess(QString host, QString user, QString token)
{
    // Text that is not a JSON object counts as an empty map. A blank token removes the host's
    // entry instead of storing one without a token.
    const QJsonDocument doc = QJsonDocument::fromJson(text(SettingKey::GitAccess).toUtf8());
    QJsonObject map = doc.isObject() ? doc.object() : QJsonObject();
    if (!token.trimmed().isEmpty())
        map.insert(host.toLower(),
                   QJsonObject{{QStringLiteral("user"), user.trimmed()}, {QStringLiteral("token"), token.trimmed()}});
    else
        map.remove(host.toLower());
    const QString encoded = QString::fromUtf8(QJsonDocument(map).toJson(QJsonDocument::Compact));
    auto write = setText(SettingKey::GitAccess, encoded);
    co_await std::move(write);
}

QSet<QString> AppSettings::aiTableLocal() const
{
    QSet<QString> kinds;
    const QStringList items = text(SettingKey::AiTableLocal).split(QLatin1Char(','));
    // Blank parts are skipped, so "a, ,b" gives the two kinds a and b, and an empty setting gives
    // an empty set.
    for (const QString &item : items) {
        const QString kind = item.trimmed();
        if (!kind.isEmpty())
            kinds.insert(kind);
    }
    return kinds;
}

QCoro::Task<void> AppSettings::setAiTable(QSet<QString> kinds)
{
    QStringList sorted(kinds.begin(), kinds.end());
    sorted.sort();
    const CoGuard guard(this);
    // Three separate writes, each with its own signals. The switch comes last, so whoever hears
    // that it is on finds the kinds and the engine already set; if an earlier write throws, the
    // switch is not touched.
    auto table = setText(SettingKey::AiTableLocal, sorted.join(QLatin1Char(',')));
    co_await guard(table);
    auto engine = setText(SettingKey::DocsEngine, QStringLiteral("nolva"));
    co_await guard(engine);
    auto on = setOn(SettingKey::AiTableOn, true);
    co_await guard(on);
}

QCoro::Task<void> AppSettings::setDocsEngine(QString engine)
{
    const CoGuard guard(this);
    // The engine is stored before the switch goes off, so a listener to the switch already reads
    // the new engine.
    auto docs = setText(SettingKey::DocsEngine, engine);
    co_await guard(docs);
    auto off = setOn(SettingKey::AiTableOn, false);
    co_await guard(off);
}
