#include "core/app_settings.h"

#include "core/credential_store.h"
#include "core/exit_guard.h"
#include "core/preference_store.h"

#include "core/signal_wait.h"
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>
#include <algorithm>

AppSettings *AppSettings::_instance = nullptr;

namespace {

// Item of the credential store that lists the secret keys stored there.
const QString kSecretIndexKey = QStringLiteral(".nolva-secret-keys");

const QStringList kFixedSecrets = {
    QStringLiteral("token"),         QStringLiteral("git_access"),         QStringLiteral("mockup_api_key"),
    QStringLiteral("image_api_key"), QStringLiteral("agent_server_token"),
};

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
    QStringList sorted(keys.begin(), keys.end());
    sorted.sort();
    return QJsonDocument(QJsonArray::fromStringList(sorted)).toJson(QJsonDocument::Compact);
}

} // namespace

// One caller waiting for its turn in the write queue.
struct AppSettings::Turn
{
    std::coroutine_handle<> waiter;
    bool ready = false;
};

struct AppSettings::TurnAwaiter
{
    std::shared_ptr<Turn> turn;
    bool await_ready() const noexcept { return turn->ready; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { turn->waiter = handle; }
    void await_resume() const noexcept {}
};

QString AppSettings::productionUrl()
{
    return QStringLiteral("https://nolva.ru");
}

QString AppSettings::defaultBenchUrl()
{
    return QStringLiteral("http://192.168.1.50:8080");
}

QString AppSettings::retiredBenchUrl()
{
    return QStringLiteral("http://192.168.1.40:8080");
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

QCoro::Task<AppSettings *> AppSettings::init()
{
    if (_instance)
        co_return _instance;
    QString file = qEnvironmentVariable("NOLVA_SETTINGS_FILE");
    if (file.isEmpty())
        file = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/settings.json");
    QString service = qEnvironmentVariable("NOLVA_KEYCHAIN_SERVICE");
    if (service.isEmpty())
        service = QStringLiteral("Nolva Helper");
    auto opening = open(file, service);
    AppSettings *settings = co_await std::move(opening);
    co_return settings;
}

QCoro::Task<AppSettings *> AppSettings::open(QString file, QString credentialService)
{
    if (_instance)
        co_return _instance;
    auto *prefs = new PreferenceStore(file);
    try {
        prefs->load();
    } catch (...) {
        delete prefs;
        throw;
    }
    auto *settings = new AppSettings(prefs, new CredentialStore(credentialService));
    QPointer<AppSettings> self(settings);
    auto secrets = settings->_loadSecrets();
    co_await std::move(secrets);
    if (!self)
        throw StateError(QStringLiteral("Настройки приложения закрыты во время открытия"));
    auto bench = settings->_followMovedBench();
    co_await std::move(bench);
    if (!self)
        throw StateError(QStringLiteral("Настройки приложения закрыты во время открытия"));
    if (_instance) {
        // Another opening finished first; keep that one.
        delete settings;
        co_return _instance;
    }
    _instance = settings;

    static bool exitStepRegistered = false;
    if (!exitStepRegistered) {
        exitStepRegistered = true;
        ExitGuard::instance()->registerFinal(
            QStringLiteral("settings"),
            []() -> QCoro::Task<void> {
                if (AppSettings *current = AppSettings::instance()) {
                    auto wait = current->waitDrained(std::chrono::seconds(2));
                    co_await std::move(wait);
                }
            },
            std::chrono::seconds(2));
    }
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
    _prefs->setParent(this);
    _credentials->setParent(this);
    connect(_prefs, &PreferenceStore::idle, this, &AppSettings::_checkDrained);
}

AppSettings::~AppSettings()
{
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
    return kFixedSecrets.contains(key) || key.startsWith(QLatin1String("git_token@"));
}

// ---- Reads ----

QString AppSettings::_get(const QString &key, const QString &defaultValue) const
{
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

bool AppSettings::_switchOn(const QString &key, bool absentMeansOn) const
{
    return _get(key, absentMeansOn ? QStringLiteral("1") : QString()) == QLatin1String("1");
}

QString AppSettings::_rawServer() const
{
    return _get(QStringLiteral("server_url"), productionUrl());
}

QString AppSettings::_gitTokenKey() const
{
    return QStringLiteral("git_token@") + _rawServer() + QLatin1Char('|') + _get(QStringLiteral("user_email"));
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
    auto write = _write([this, key]() { return _erase(key); });
    co_await std::move(write);
    Q_EMIT changed();
}

QCoro::Task<void> AppSettings::forgetSecretsForTests()
{
    QSet<QString> keys = _secretIndex;
    for (auto it = _secrets.constBegin(); it != _secrets.constEnd(); ++it)
        keys.insert(it.key());
    for (const QString &key : kFixedSecrets)
        keys.insert(key);
    keys.insert(kSecretIndexKey);
    CredentialStore *store = _credentials;
    for (const QString &key : keys) {
        auto remove = store->remove(key);
        co_await std::move(remove);
    }
    _secrets.clear();
    _secretIndex.clear();
}

// ---- Scopes ----

QString AppSettings::tabsScope() const
{
    return _rawServer() + QLatin1Char('|') + _get(QStringLiteral("user_email"));
}

QString AppSettings::agentScope() const
{
    return encodeComponent(_rawServer()) + QLatin1Char('@') + encodeComponent(_get(QStringLiteral("user_id")));
}

QString AppSettings::developerSkillsAccount() const
{
    return _rawServer() + QLatin1Char('|') + _get(QStringLiteral("user_id"));
}

// ---- Write queue ----

QCoro::Task<void> AppSettings::_write(Action action)
{
    QPointer<AppSettings> self(this);
    if (_writing || !_writes.isEmpty()) {
        auto turn = std::make_shared<Turn>();
        _writes.enqueue(turn);
        TurnAwaiter awaiter{turn};
        co_await awaiter;
        if (!self)
            throw StateError(QStringLiteral("Настройки приложения закрыты"));
    } else {
        _writing = true;
    }
    std::exception_ptr error;
    try {
        auto run = action();
        co_await std::move(run);
    } catch (...) {
        error = std::current_exception();
    }
    if (self)
        self->_drainWrites();
    if (error)
        std::rethrow_exception(error);
}

void AppSettings::_drainWrites()
{
    if (_writes.isEmpty()) {
        _writing = false;
        _checkDrained();
        return;
    }
    // The next entry inherits the running mark, so no newcomer can overtake it.
    std::shared_ptr<Turn> next = _writes.dequeue();
    QMetaObject::invokeMethod(
        this,
        [next]() {
            next->ready = true;
            if (next->waiter)
                next->waiter.resume();
        },
        Qt::QueuedConnection);
}

bool AppSettings::writing() const
{
    return _writing || !_writes.isEmpty() || _prefs->busy();
}

void AppSettings::_checkDrained()
{
    if (!writing())
        Q_EMIT drained();
}

QCoro::Task<bool> AppSettings::waitDrained(std::chrono::milliseconds limit)
{
    QPointer<AppSettings> self(this);
    QElapsedTimer timer;
    timer.start();
    while (self && self->writing()) {
        const auto left = limit - std::chrono::milliseconds(timer.elapsed());
        if (left.count() <= 0)
            co_return false;
        auto signal = waitForSignal(self.data(), &AppSettings::drained, left);
        co_await std::move(signal);
    }
    co_return true;
}

QCoro::Task<void> AppSettings::_set(QString key, QString value, bool confirm)
{
    auto write = _write([this, key, value, confirm]() { return _store(key, QVariant(value), confirm); });
    co_await std::move(write);
    Q_EMIT changed();
}

QCoro::Task<void> AppSettings::_setValue(QString key, QVariant value)
{
    auto write = _write([this, key, value]() { return _store(key, value, false); });
    co_await std::move(write);
    Q_EMIT changed();
}

QCoro::Task<void> AppSettings::_setSwitch(QString key, bool on, bool offIsZero)
{
    const QString text = on ? QStringLiteral("1") : (offIsZero ? QStringLiteral("0") : QString());
    return _set(std::move(key), text);
}

// ---- Store steps ----

QCoro::Task<void> AppSettings::_store(QString key, QVariant value, bool confirm)
{
    if (isSecretKey(key)) {
        auto secret = _storeSecret(key, value.toString());
        co_await std::move(secret);
        co_return;
    }
    std::optional<QVariant> before;
    if (_prefs->contains(key))
        before = _prefs->value(key);
    _prefs->put(key, value);
    if (!confirm)
        co_return;
    QPointer<AppSettings> self(this);
    auto flush = _prefs->flushed();
    const bool saved = co_await std::move(flush);
    if (!self)
        co_return;
    if (!saved) {
        // Drop the unsaved value: back to what the file holds, or, when the
        // file cannot be read either, to the value before this write.
        if (!_prefs->reload())
            _prefs->restore(key, before);
        throw StateError(QStringLiteral("Не удалось записать путь в настройки приложения"));
    }
}

QCoro::Task<void> AppSettings::_erase(QString key)
{
    if (isSecretKey(key)) {
        auto secret = _storeSecret(key, std::nullopt);
        co_await std::move(secret);
        co_return;
    }
    _prefs->erase(key);
}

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
    QPointer<AppSettings> self(this);
    try {
        if (value) {
            if (!_secretIndex.contains(key)) {
                QSet<QString> index = _secretIndex;
                index.insert(key);
                auto writeIndex = _credentials->write(kSecretIndexKey, QString::fromUtf8(indexJson(index)));
                co_await std::move(writeIndex);
                if (!self)
                    co_return;
                _secretIndex = index;
            }
            auto write = _credentials->write(key, *value);
            co_await std::move(write);
        } else {
            auto remove = _credentials->remove(key);
            co_await std::move(remove);
            if (!self)
                co_return;
            if (_secretIndex.contains(key)) {
                QSet<QString> index = _secretIndex;
                index.remove(key);
                auto writeIndex = _credentials->write(kSecretIndexKey, QString::fromUtf8(indexJson(index)));
                co_await std::move(writeIndex);
                if (!self)
                    co_return;
                _secretIndex = index;
            }
        }
    } catch (const StateError &) {
        if (self) {
            if (before)
                _secrets.insert(key, *before);
            else
                _secrets.remove(key);
        }
        throw;
    }
    if (!self)
        co_return;
    // A copy left in the plain file by an older installation goes away.
    _prefs->erase(key);
}

QCoro::Task<void> AppSettings::_loadSecrets()
{
    QPointer<AppSettings> self(this);
    try {
        auto readIndex = _credentials->read(kSecretIndexKey);
        const std::optional<QString> indexText = co_await std::move(readIndex);
        if (!self)
            co_return;
        QStringList names = kFixedSecrets;
        if (indexText) {
            const QJsonArray listed = QJsonDocument::fromJson(indexText->toUtf8()).array();
            for (const QJsonValue &name : listed) {
                const QString key = name.toString();
                if (!isSecretKey(key))
                    continue;
                _secretIndex.insert(key);
                if (!names.contains(key))
                    names.append(key);
            }
        }
        for (const QString &key : names) {
            auto read = _credentials->read(key);
            const std::optional<QString> value = co_await std::move(read);
            if (!self)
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
            if (!_secrets.contains(key)) {
                auto store = _storeSecret(key, _prefs->value(key).toString());
                co_await std::move(store);
                if (!self)
                    co_return;
            }
            _prefs->erase(key);
            moved = true;
        }
        if (moved) {
            auto flush = _prefs->flushed();
            const bool saved = co_await std::move(flush);
            if (self && !saved)
                qWarning("Secrets moved to the credential store could not be erased from %s",
                         qPrintable(_prefs->path()));
        }
    } catch (const StateError &error) {
        if (!self)
            co_return;
        _credentialsOk = false;
        _credentialsError = QStringLiteral("Хранилище паролей системы недоступно, поэтому токен входа и ключи API "
                                           "нельзя сохранить. Запустите службу паролей (например, gnome-keyring) и "
                                           "перезапустите программу. Подробности: %1")
                                .arg(error.message());
        qWarning("%s", qPrintable(_credentialsError));
    }
}

QCoro::Task<void> AppSettings::_followMovedBench()
{
    QPointer<AppSettings> self(this);
    const QString retired = withoutTrailingSlashes(retiredBenchUrl());
    bool changedAny = false;
    for (const QString &key : {QStringLiteral("server_url"), QStringLiteral("bench_url")}) {
        const QString stored = withoutTrailingSlashes(_get(key).trimmed());
        if (stored == retired) {
            _prefs->put(key, defaultBenchUrl());
            changedAny = true;
        }
    }
    if (!changedAny)
        co_return;
    auto flush = _prefs->flushed();
    co_await std::move(flush);
}

// ---- Logic of particular accessors ----

QString AppSettings::deviceId() const
{
    if (!_deviceId.isEmpty())
        return _deviceId;
    QString id = _get(QStringLiteral("device_id"));
    if (id.isEmpty()) {
        const quint32 random = QRandomGenerator::system()->generate();
        QString digits;
        for (int shift = 24; shift >= 0; shift -= 8)
            digits += QStringLiteral("%1").arg((random >> shift) & 0xff, 2, 16, QLatin1Char('0'));
        id = QSysInfo::machineHostName() + QLatin1Char('#') + digits;
        auto *self = const_cast<AppSettings *>(this);
        // Stored in the background, nobody notified.
        auto write
            = self->_write([self, id]() { return self->_store(QStringLiteral("device_id"), QVariant(id), false); });
        Q_UNUSED(write);
    }
    _deviceId = id;
    return id;
}

QCoro::Task<void> AppSettings::logout()
{
    const QStringList keys = {QStringLiteral("token"), QStringLiteral("user_email"), QStringLiteral("user_name"),
                              QStringLiteral("open_projects"), QStringLiteral("active_project_tab")};
    auto write = _write([this, keys]() { return _eraseAll(keys); });
    co_await std::move(write);
    Q_EMIT changed();
}

QCoro::Task<void> AppSettings::_eraseAll(QStringList keys)
{
    // Every key is tried; the first failure reaches the caller afterwards.
    QPointer<AppSettings> self(this);
    std::exception_ptr failure;
    for (const QString &key : keys) {
        if (!self)
            co_return;
        try {
            auto erase = self->_erase(key);
            co_await std::move(erase);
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
    _prefs->put(key, value);
    _prefs->erase(legacyKey);
    co_return;
}

QStringList AppSettings::openProjectIds() const
{
    const QString scoped = QStringLiteral("open_projects@") + tabsScope();
    if (_prefs->contains(scoped))
        return _list(scoped);
    return _list(QStringLiteral("open_projects"));
}

QCoro::Task<void> AppSettings::setOpenProjectIds(QStringList ids)
{
    const QString key = QStringLiteral("open_projects@") + tabsScope();
    auto write = _write(
        [this, key, ids]() { return _putReplacingLegacy(key, QVariant(ids), QStringLiteral("open_projects")); });
    co_await std::move(write);
    Q_EMIT changed();
}

int AppSettings::activeProjectTab() const
{
    const QString scoped = QStringLiteral("active_project_tab@") + tabsScope();
    if (_prefs->contains(scoped))
        return _int(scoped);
    return _int(QStringLiteral("active_project_tab"));
}

QCoro::Task<void> AppSettings::setActiveProjectTab(int index)
{
    const QString key = QStringLiteral("active_project_tab@") + tabsScope();
    auto write = _write([this, key, index]() {
        return _putReplacingLegacy(key, QVariant(index), QStringLiteral("active_project_tab"));
    });
    co_await std::move(write);
    Q_EMIT changed();
}

QStringList AppSettings::syncDirKeys() const
{
    QStringList ids;
    const QString prefix = QStringLiteral("sync_dir_");
    const QVariantMap &values = _prefs->values();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (it.key().startsWith(prefix) && !it.value().toString().isEmpty())
            ids.append(it.key().mid(prefix.size()));
    }
    return ids;
}

QCoro::Task<void> AppSettings::setServerUrl(QString url)
{
    return _set(QStringLiteral("server_url"), withoutTrailingSlashes(url.trimmed()));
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

int AppSettings::expressContextK() const
{
    bool ok = false;
    const int value = _get(QStringLiteral("express_context_k"), QStringLiteral("250")).trimmed().toInt(&ok);
    return ok ? value : 250;
}

QCoro::Task<void> AppSettings::setExpressContextK(int thousands)
{
    return _set(QStringLiteral("express_context_k"), QString::number(thousands));
}

std::optional<GitAccess> AppSettings::gitAccessFor(const QString &host) const
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(_get(QStringLiteral("git_access")).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue entry = doc.object().value(host.toLower());
    if (!entry.isObject())
        return std::nullopt;
    const QJsonObject record = entry.toObject();
    const QString token = record.value(QStringLiteral("token")).toVariant().toString();
    if (token.isEmpty())
        return std::nullopt;
    return GitAccess{record.value(QStringLiteral("user")).toVariant().toString(), token};
}

QCoro::Task<void> AppSettings::setGitAccess(QString host, QString user, QString token)
{
    const QJsonDocument doc = QJsonDocument::fromJson(_get(QStringLiteral("git_access")).toUtf8());
    QJsonObject map = doc.isObject() ? doc.object() : QJsonObject();
    if (!token.trimmed().isEmpty())
        map.insert(host.toLower(),
                   QJsonObject{{QStringLiteral("user"), user.trimmed()}, {QStringLiteral("token"), token.trimmed()}});
    else
        map.remove(host.toLower());
    const QString text = QString::fromUtf8(QJsonDocument(map).toJson(QJsonDocument::Compact));
    auto write = _set(QStringLiteral("git_access"), text);
    co_await std::move(write);
}

QSet<QString> AppSettings::aiTableLocal() const
{
    QSet<QString> kinds;
    const QStringList items = _get(QStringLiteral("ai_table_local")).split(QLatin1Char(','));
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
    QPointer<AppSettings> self(this);
    auto table = _set(QStringLiteral("ai_table_local"), sorted.join(QLatin1Char(',')));
    co_await std::move(table);
    if (!self)
        co_return;
    auto engine = _set(QStringLiteral("docs_engine"), QStringLiteral("nolva"));
    co_await std::move(engine);
    if (!self)
        co_return;
    auto on = _set(QStringLiteral("ai_table_on"), QStringLiteral("1"));
    co_await std::move(on);
}

QCoro::Task<void> AppSettings::setDocsEngine(QString engine)
{
    QPointer<AppSettings> self(this);
    auto docs = _set(QStringLiteral("docs_engine"), engine.trimmed());
    co_await std::move(docs);
    if (!self)
        co_return;
    auto off = _set(QStringLiteral("ai_table_on"), QString());
    co_await std::move(off);
}
