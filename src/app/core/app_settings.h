#pragma once
// The one settings store of the application. Opened once before anything
// else, read synchronously from memory, written through one first-in-
// first-out queue; listeners hear keyChanged() for every key a write
// touched and then changed(), after the write went through. Plain values
// live in a JSON file in the user's config folder, secrets in the system
// credential store (Secret Service). Every key is a row of the catalogue
// (core/app_settings_keys.h); the typed accessors are thin over it.
#include "core/app_settings_keys.h"
#include "core/state_error.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

class PreferenceStore;
class CredentialStore;

// Git user and token stored for one host.
struct GitAccess
{
    QString user;
    QString token;
};

class AppSettings : public QObject
{
    Q_OBJECT
public:
    // Build settings: the production service, the default development bench
    // and the one retired bench address that is followed to its new place.
    static QString productionUrl();
    static QString defaultBenchUrl();
    static QString retiredBenchUrl();
    // Fallbacks of readers whose key is empty.
    static QString defaultAgentServerUrl();
    static QString defaultMockupApiBase();

    // Null until init() has completed.
    static AppSettings *instance();
    // Whether opening reads the secrets. A command that needs none (the
    // update from the shell) leaves them unread: the credential store is
    // not asked, and secret writes fail.
    enum class Secrets { Read, Unread };
    // Opens the store once (file from NOLVA_SETTINGS_FILE or the config
    // folder, credential service from NOLVA_KEYCHAIN_SERVICE or "Nolva
    // Helper"); a second call returns the same instance.
    static QCoro::Task<AppSettings *> init(Secrets secrets = Secrets::Read);
    // Opens a store over the given file and credential service and makes it
    // the instance.
    static QCoro::Task<AppSettings *> open(QString file, QString credentialService, Secrets secrets = Secrets::Read);
    // Drops the instance (tests). Queued writes should have drained first.
    static void resetForTests();

    ~AppSettings() override;

    QString filePath() const;
    QString credentialService() const;

    // Whether the credential store answered at opening; when not, secret
    // writes fail with the text of credentialsError().
    bool credentialsAvailable() const;
    QString credentialsError() const;

    // True while queued writes or file saving are still in progress;
    // drained() follows when both are done.
    bool writing() const;
    // Waits until nothing is being written, at most `limit`. True when every
    // change is saved; false on time-out or when the file refuses the
    // changes (after one more attempt).
    QCoro::Task<bool> waitDrained(std::chrono::milliseconds limit);

    // Empty while every change is saved; otherwise why the file refuses the
    // changes, as a finished text. The store keeps the values in memory and
    // tries again every saveRetryInterval() and with every new change.
    QString saveError() const;
    // saveError() with what it means for the user's changes, as the window
    // says it while the program runs and again at quit; "" when saved.
    QString saveFailureNotice() const;
    static std::chrono::milliseconds saveRetryInterval();
    // The last step before the program ends: waits for the writes, at most
    // `limit`; throws StateError with the text for the user when changes
    // could not be saved.
    static QCoro::Task<void> saveBeforeExit(std::chrono::milliseconds limit);

    // Keys that go to the credential store instead of the plain file.
    static bool isSecretKey(const QString &key);

    // ---- Access by catalogue row ----
    // The stored key of a row: its key with its scope, or the given name
    // (project id, agent, ...), appended.
    QString keyOf(SettingKey key, const QString &name = {}) const;
    // The text of the row's key, else the row's default.
    QString text(SettingKey key, const QString &name = {}) const;
    // Switches and booleans.
    bool isOn(SettingKey key, const QString &name = {}) const;
    // Integers, and integers kept as text (an unparsable text gives the default).
    int number(SettingKey key, const QString &name = {}) const;
    QStringList list(SettingKey key, const QString &name = {}) const;
    // Writes through the queue; a text is trimmed as the row says, and a
    // confirmed row fails with StateError when the file refuses it.
    QCoro::Task<void> setText(SettingKey key, QString value, QString name = {});
    QCoro::Task<void> setOn(SettingKey key, bool on, QString name = {});
    QCoro::Task<void> setNumber(SettingKey key, int value, QString name = {});

    // Raw access for keys no accessor manages (for example "ui_kit_catalog").
    QString rawText(const QString &key, const QString &defaultValue = QString()) const;
    bool contains(const QString &key) const;
    QCoro::Task<void> setRawText(QString key, QString value);
    QCoro::Task<void> removeKey(QString key);
    QStringList keys() const;

    // Deletes every secret item of this store's credential service (tests).
    QCoro::Task<void> forgetSecretsForTests();

    // ---- Scopes ----
    QString tabsScope() const;              // server + "|" + e-mail
    QString agentScope() const;             // encoded server + "@" + encoded user id
    QString developerSkillsAccount() const; // server + "|" + user id

    // ---- Service and account ----
    QString serverUrl() const;
    QCoro::Task<void> setServerUrl(QString url);
    QString benchUrl() const;
    QCoro::Task<void> setBenchUrl(QString url);
    bool benchVisible() const;
    QCoro::Task<void> setBenchVisible(bool on);
    QString token() const;
    QCoro::Task<void> setToken(QString token);
    QString userEmail() const;
    QCoro::Task<void> setUserEmail(QString email);
    QString userName() const;
    QCoro::Task<void> setUserName(QString name);
    QString userId() const;
    QCoro::Task<void> setUserId(QString id);
    QString deviceId() const;
    QString nolvaModelBase() const;
    QCoro::Task<void> setNolvaModelBase(QString url);
    QString nolvaModelUrl() const;
    QString nolvaModelDefault() const;
    // Forgets the signed-in user; keeps "user_id", the server and scoped keys.
    QCoro::Task<void> logout();

    // ---- Open tabs and versions ----
    QStringList openProjectIds() const;
    QCoro::Task<void> setOpenProjectIds(QStringList ids);
    int activeProjectTab() const;
    QCoro::Task<void> setActiveProjectTab(int index);
    QString lastSeenVersion() const;
    QCoro::Task<void> setLastSeenVersion(QString version);
    QString lastVersion() const;
    QCoro::Task<void> setLastVersion(QString version);
    QString updatePending() const;
    QCoro::Task<void> setUpdatePending(QString version);
    // The folder of the update feed, the change log and the bundle archives.
    QString downloadsUrl() const;

    // ---- Project folders ----
    QString syncDir(const QString &projectId) const;
    QCoro::Task<void> setSyncDir(QString projectId, QString dir);
    QStringList syncDirKeys() const; // project ids with a non-empty folder
    QString workDir() const;
    QCoro::Task<void> setWorkDir(QString dir);
    QString exportDir() const;
    QCoro::Task<void> setExportDir(QString dir);
    bool autoSync() const;
    QCoro::Task<void> setAutoSync(bool on);

    // ---- Agents, models and AI routing ----
    QString codingEngine() const;
    QCoro::Task<void> setCodingEngine(QString engine);
    QString agentCli() const;
    QCoro::Task<void> setAgentCli(QString commandLine);
    QString agentPath() const;
    QCoro::Task<void> setAgentPath(QString path);
    QString codexPath() const;
    QCoro::Task<void> setCodexPath(QString path);
    QString kimiPath() const;
    QCoro::Task<void> setKimiPath(QString path);
    QString agentModel() const;
    QCoro::Task<void> setAgentModel(QString model);
    QString agentEffort() const;
    QCoro::Task<void> setAgentEffort(QString effort);
    QString codexEffort() const;
    QCoro::Task<void> setCodexEffort(QString effort);
    QString kimiModel() const;
    QCoro::Task<void> setKimiModel(QString model);
    QString mockupCodexModel() const;
    QCoro::Task<void> setMockupCodexModel(QString model);
    QString tuneModel(const QString &agent, const QString &family) const;
    QCoro::Task<void> setTuneModel(QString agent, QString family, QString model);
    QString tuneEffort(const QString &agent, const QString &family) const;
    QCoro::Task<void> setTuneEffort(QString agent, QString family, QString effort);
    QString expressModel() const;
    QCoro::Task<void> setExpressModel(QString model);
    QString expressEffort() const;
    QCoro::Task<void> setExpressEffort(QString effort);
    int expressContextK() const;
    QCoro::Task<void> setExpressContextK(int thousands);
    QString agentServerUrl() const;    // with the fallback
    QString agentServerUrlSet() const; // raw
    QCoro::Task<void> setAgentServerUrl(QString url);
    QString agentServerToken() const;
    QCoro::Task<void> setAgentServerToken(QString token);
    QString agentServerModel() const;
    QCoro::Task<void> setAgentServerModel(QString model);
    QString mockupEngine() const;
    QCoro::Task<void> setMockupEngine(QString engine);
    QString mockupApiBase() const;    // with the fallback
    QString mockupApiBaseSet() const; // raw
    QCoro::Task<void> setMockupApiBase(QString url);
    QString mockupApiKey() const;
    QCoro::Task<void> setMockupApiKey(QString key);
    QString mockupApiModel() const;
    QCoro::Task<void> setMockupApiModel(QString model);
    QString imageEngine() const;
    QCoro::Task<void> setImageEngine(QString engine);
    QString imageApiBase() const;
    QCoro::Task<void> setImageApiBase(QString url);
    QString imageApiKey() const;
    QCoro::Task<void> setImageApiKey(QString key);
    QString imageApiModel() const;
    QCoro::Task<void> setImageApiModel(QString model);
    QString docsEngine() const;
    // Also switches the routing table off.
    QCoro::Task<void> setDocsEngine(QString engine);
    bool aiTableOn() const;
    QSet<QString> aiTableLocal() const;
    // Stores the kinds routed to local agents and switches the table on.
    QCoro::Task<void> setAiTable(QSet<QString> kinds);
    bool codingAllowAll() const;
    QCoro::Task<void> setCodingAllowAll(bool on);
    bool autoContinueLimits() const;
    QCoro::Task<void> setAutoContinueLimits(bool on);
    QString agentResumeJobs() const;
    QCoro::Task<void> setAgentResumeJobs(QString json);
    bool developmentPaused(const QString &projectId) const;
    QCoro::Task<void> setDevelopmentPaused(QString projectId, bool paused);
    QString codeReviewerModel() const;
    QCoro::Task<void> setCodeReviewerModel(QString model);
    QString mockupPrompt() const;
    QCoro::Task<void> setMockupPrompt(QString prompt);
    QString mockupRevisePrompt() const;
    QCoro::Task<void> setMockupRevisePrompt(QString prompt);
    QString promoVideoPrompt() const;
    QCoro::Task<void> setPromoVideoPrompt(QString prompt);
    QString promoPdfPrompt() const;
    QCoro::Task<void> setPromoPdfPrompt(QString prompt);
    bool showAgentUsage(const QString &agent) const;
    QCoro::Task<void> setShowAgentUsage(QString agent, bool on);
    QString developerSkillsOwner() const;
    QCoro::Task<void> setDeveloperSkillsOwner(QString account);
    QString developerSkillsRevision() const;
    QCoro::Task<void> setDeveloperSkillsRevision(QString revision);

    // ---- Tools, voice and language ----
    QString dockerPath() const;
    // Confirmed write: fails with StateError when the file refuses it.
    QCoro::Task<void> setDockerPath(QString path);
    QString pythonPath() const;
    QCoro::Task<void> setPythonPath(QString path);
    QString whisperPath() const;
    QCoro::Task<void> setWhisperPath(QString path);
    QString whisperModel() const;
    QCoro::Task<void> setWhisperModel(QString path);
    QString language() const;
    QCoro::Task<void> setLanguage(QString language);
    bool serverTranscription() const;
    QCoro::Task<void> setServerTranscription(bool server);
    QString mainDevice() const;
    QCoro::Task<void> setMainDevice(QString id);
    QString answerDevice() const;
    QCoro::Task<void> setAnswerDevice(QString id);

    // ---- Notices, screens and repositories ----
    bool notificationsOff() const;
    QCoro::Task<void> setNotificationsOff(bool off);
    bool notifyEnabled(const QString &projectId, const QString &kind) const;
    QCoro::Task<void> setNotifyEnabled(QString projectId, QString kind, bool on);
    QString noticeHistory() const;
    QCoro::Task<void> setNoticeHistory(QString json);
    QString noticeCounters() const;
    QCoro::Task<void> setNoticeCounters(QString json);
    QString noticeFilter() const;
    QCoro::Task<void> setNoticeFilter(QString filter);
    QString expressActions() const;
    QCoro::Task<void> setExpressActions(QString json);
    QString infraSection() const; // "local", "dev" or "prod"
    QCoro::Task<void> setInfraSection(QString section);
    QString calShow(const QString &scope) const;
    QCoro::Task<void> setCalShow(QString scope, QString letters);
    std::optional<GitAccess> gitAccessFor(const QString &host) const;
    QCoro::Task<void> setGitAccess(QString host, QString user, QString token);
    QString gitToken() const;
    QCoro::Task<void> setGitToken(QString token);

    // ---- Local environment and demo tunnels ----
    // The password of the local development databases when the environment
    // description gives none.
    QString localDbPassword() const;
    QCoro::Task<void> setLocalDbPassword(QString password);
    // Where the frp client's release archive is downloaded from: the
    // operator's mirror (+ "/downloads/tools/<archive>") and the project's
    // release downloads (+ "/v<release>/<archive>").
    QString frpMirrorUrl() const;
    QString frpReleaseUrl() const;
    // The public host name of the demo tunnels, shown while one connects.
    QString demoPublicHost() const;

Q_SIGNALS:
    // After every write, with the stored key it changed (once per key).
    void keyChanged(const QString &key);
    // After every write, once, following its keyChanged signals.
    void changed();
    void drained();
    // saveError() changed.
    void saveErrorChanged();

private:
    using Action = std::function<QCoro::Task<void>()>;
    struct Turn;
    struct TurnAwaiter;

    AppSettings(PreferenceStore *prefs, CredentialStore *credentials);

    // Reads.
    QString _get(const QString &key, const QString &defaultValue = QString()) const;
    bool _bool(const QString &key) const;
    int _int(const QString &key) const;
    QStringList _list(const QString &key) const;
    QString _rawServer() const;

    // Writes through the queue.
    QCoro::Task<void> _write(Action action);
    void _drainWrites();
    QCoro::Task<void> _set(QString key, QString value, bool confirm = false);
    QCoro::Task<void> _setValue(QString key, QVariant value);
    void _notify(const QStringList &keys);

    // Store steps run inside queued actions.
    QCoro::Task<void> _store(QString key, QVariant value, bool confirm);
    QCoro::Task<void> _erase(QString key);
    QCoro::Task<void> _eraseAll(QStringList keys);
    QCoro::Task<void> _putReplacingLegacy(QString key, QVariant value, QString legacyKey);
    QCoro::Task<void> _storeSecret(QString key, std::optional<QString> value);
    QCoro::Task<void> _loadSecrets();
    QCoro::Task<void> _followMovedBench();
    void _checkDrained();

    PreferenceStore *_prefs;
    CredentialStore *_credentials;
    QQueue<std::shared_ptr<Turn>> _writes;
    bool _writing = false;
    mutable QString _deviceId;
    QMap<QString, QString> _secrets;
    QSet<QString> _secretIndex;
    bool _credentialsOk = true;
    QString _credentialsError;
    bool _wasWriting = false;

    static AppSettings *_instance;
};
