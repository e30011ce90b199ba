#pragma once
// The catalogue of settings keys: one row per key with its scope, the kind
// of value, the default, how a setter trims and whether the value is a
// secret. AppSettings reads and writes through these rows, and its typed
// accessors are thin over them; no other code spells a key of the catalogue.
#include <QString>

#include <span>

// How a value is encoded in the store.
enum class SettingKind {
    Text,        // plain text; the default applies only when the key is absent
    SwitchEmpty, // "1" on, the empty text off; absent is off
    SwitchZero,  // "1" on, "0" off; absent is on
    Choice,      // one of a few fixed texts
    IntText,     // an integer written as decimal text
    Json,        // a JSON document kept as text
    Bool,        // a JSON boolean; absent is false
    Int,         // a JSON number; absent is 0
    TextList,    // a JSON array of texts; absent is empty
};

// What is appended to the row's key to make the stored key.
enum class SettingScope {
    Fixed,          // the key as written
    Named,          // + a name the caller gives (project id, agent, ...)
    Tabs,           // + server URL "|" e-mail
    Agent,          // + encoded server URL "@" encoded user id (+ "@" name)
    SkillsAccount,  // + server URL "|" user id
    Server,         // + server URL
    ServerAndEmail, // + server URL "|" e-mail
};

// What a setter does to the text it is given.
enum class SettingTrim {
    None,    // kept as given
    Blanks,  // leading and trailing white space removed
    UrlBase, // blanks and every trailing "/" removed
};

enum class SettingKey : int;

struct SettingRow
{
    SettingKey id;
    const char *key; // the key, or the prefix of a scoped key
    SettingScope scope;
    SettingKind kind;
    const char *defaultText; // text form of the default; nullptr: none
    SettingTrim trim;
    bool secret;    // kept in the credential store, never in the file
    bool confirmed; // a write the file refuses fails its setter
};

// One entry per row, in the order of the catalogue.
enum class SettingKey : int {
    // Service and account.
    ServerUrl,
    BenchUrl,
    BenchVisible,
    Token,
    UserEmail,
    UserName,
    UserId,
    DeviceId,
    NolvaModelBase,
    // Open tabs and versions.
    OpenProjects,
    OpenProjectsLegacy,
    ActiveProjectTab,
    ActiveProjectTabLegacy,
    LastSeenVersion,
    LastVersion,
    UpdatePending,
    DownloadsUrl,
    // Project folders.
    SyncDir,
    WorkDir,
    ExportDir,
    AutoSync,
    // Agents, models and AI routing.
    CodingEngine,
    AgentCli,
    AgentPath,
    CodexPath,
    KimiPath,
    AgentModel,
    AgentEffort,
    CodexEffort,
    KimiModel,
    MockupCodexModel,
    TuneModel,
    TuneEffort,
    ExpressModel,
    ExpressEffort,
    ExpressContextK,
    AgentServerUrl,
    AgentServerToken,
    AgentServerModel,
    MockupEngine,
    MockupApiBase,
    MockupApiKey,
    MockupApiModel,
    ImageEngine,
    ImageApiBase,
    ImageApiKey,
    ImageApiModel,
    DocsEngine,
    AiTableOn,
    AiTableLocal,
    CodingAllowAll,
    AutoContinueLimits,
    AgentResumeJobs,
    DevelopmentPaused,
    CodeReviewerModel,
    MockupPrompt,
    MockupRevisePrompt,
    PromoVideoPrompt,
    PromoPdfPrompt,
    ShowAgentUsage,
    DeveloperSkillsOwner,
    DeveloperSkillsRevision,
    // Tools, voice and language.
    DockerPath,
    PythonPath,
    WhisperPath,
    WhisperModel,
    Language,
    InterviewStt,
    MainDevice,
    AnswerDevice,
    ConferenceStun, // STUN servers of the peer-to-peer meeting, "host:port" by commas
    // Notices, screens and repositories.
    NotificationsOff,
    NotifyEnabled,
    NoticeHistory,
    NoticeCounters,
    NoticeFilter,
    ExpressActions,
    InfraSection,
    CalShow,
    GitAccess,
    GitToken,
    // Local environment and demo tunnels.
    LocalDbPassword,
    FrpMirrorUrl,
    FrpReleaseUrl,
    DemoPublicHost,
    // Agent setup deployment values, by agent id.
    AgentSite,
    AgentInstallerUrl,
    AgentRegistryUrl,
    // The last good UI element catalog of the service.
    UiKitCatalog,
    Count
};

namespace SettingsCatalogue {

// Every row, indexed by SettingKey.
std::span<const SettingRow> rows();
const SettingRow &row(SettingKey key);
// The row's default as text (empty when it has none).
QString defaultText(SettingKey key);
// Whether a stored key belongs to a secret row.
bool isSecret(const QString &storedKey);

// Build settings: the production service and the development benches.
QString productionUrl();
QString defaultBenchUrl();
QString retiredBenchUrl();

} // namespace SettingsCatalogue
