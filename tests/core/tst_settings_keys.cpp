// The catalogue of settings keys: every row's default, encoding, trimming,
// scope and secrecy, read from the catalogue itself; the accessors with
// logic of their own.
#include "core/app_settings.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include <QFile>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTest>
#include <functional>

// Lets a SettingKey be held in a QVariant. The macro specialises a Qt template, so it has to stay
// outside the anonymous namespace below.
Q_DECLARE_METATYPE(SettingKey)

namespace {

// Pairs an accessor's name with a call to it that returns text. Data rows can then pick an
// accessor by a string, and one comparison serves switches, numbers and lists alike.
struct Reader
{
    // Points at a string literal from the table, so it is neither owned nor freed.
    const char *name;
    // Empty in the entry that readerNamed() gives for an unknown name. Check it before the call,
    // since calling an empty std::function throws.
    std::function<QString(AppSettings *)> read;
};

// Words keep a switch's state apart from the raw "1", "0" or empty text that a store may hold for
// it.
QString yes(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

// The bare key of the row, without the scope and name that keyOf() may add to it.
QString rowName(const SettingRow &row)
{
    return QString::fromLatin1(row.key);
}

// The name a scoped row is tried with.
QString nameFor(const SettingRow &row)
{
    // Named and Agent rows need a name to complete their key, as in development_paused@scope@p9.
    // Rows of other scopes are read with an empty one.
    return row.scope == SettingScope::Named || row.scope == SettingScope::Agent ? QStringLiteral("p1") : QString();
}

// What a fresh store reads for a row, as text.
QString readAsText(AppSettings *s, const SettingRow &row)
{
    const QString name = nameFor(row);
    // Each kind is read through the generic reader that fits it. The text has the same form as in
    // defaultAsText(), so the two results can be compared directly.
    switch (row.kind) {
    case SettingKind::SwitchEmpty:
    case SettingKind::SwitchZero:
    case SettingKind::Bool:
        return yes(s->isOn(row.id, name));
    case SettingKind::Int:
    case SettingKind::IntText:
        return QString::number(s->number(row.id, name));
    case SettingKind::TextList:
        // An empty list joins to an empty string, which matches a row that has no default text.
        return s->list(row.id, name).join(QLatin1Char(','));
    default:
        return s->text(row.id, name);
    }
}

// What the catalogue says a fresh store reads, as text.
QString defaultAsText(const SettingRow &row)
{
    // The pointer may be null when a row has no default; that is taken as an empty text.
    const QString text = row.defaultText ? QString::fromUtf8(row.defaultText) : QString();
    switch (row.kind) {
    case SettingKind::SwitchEmpty:
    case SettingKind::SwitchZero:
    case SettingKind::Bool:
        // Only the text "1" means on, so both an empty default and "0" give "off".
        return yes(text == QLatin1String("1"));
    case SettingKind::Int:
    case SettingKind::IntText:
        // Text that is not a number converts to 0, so a numeric row without a default is expected
        // to read as 0.
        return QString::number(text.toInt());
    default:
        return text;
    }
}

// Reads the file itself and not the store's view of it, which shows what really reached the disk.
// If the file cannot be opened the result is empty and so holds no keys.
QByteArray fileBytes(const TempSettings &temp)
{
    QFile f(temp.filePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The table is built on the first call and then shared. Its lambdas take the store as an argument
// instead of capturing one, so an entry works with whichever TempSettings a test opens. Accessors
// that need arguments get fixed ones, and stored keys in the data rows must match them:
// notifyEnabled is called with "p1" and "chat", so its key is notify_p1_chat.
const QList<Reader> &readers()
{
    static const QList<Reader> table = {
        {"serverUrl", [](AppSettings *s) { return s->serverUrl(); }},
        {"benchUrl", [](AppSettings *s) { return s->benchUrl(); }},
        {"benchVisible", [](AppSettings *s) { return yes(s->benchVisible()); }},
        {"token", [](AppSettings *s) { return s->token(); }},
        {"codingEngine", [](AppSettings *s) { return s->codingEngine(); }},
        {"agentModel", [](AppSettings *s) { return s->agentModel(); }},
        {"expressModel", [](AppSettings *s) { return s->expressModel(); }},
        {"expressEffort", [](AppSettings *s) { return s->expressEffort(); }},
        {"expressContextK", [](AppSettings *s) { return QString::number(s->expressContextK()); }},
        {"agentServerUrl", [](AppSettings *s) { return s->agentServerUrl(); }},
        {"agentServerUrlSet", [](AppSettings *s) { return s->agentServerUrlSet(); }},
        {"agentServerToken", [](AppSettings *s) { return s->agentServerToken(); }},
        {"mockupEngine", [](AppSettings *s) { return s->mockupEngine(); }},
        {"mockupApiBase", [](AppSettings *s) { return s->mockupApiBase(); }},
        {"imageEngine", [](AppSettings *s) { return s->imageEngine(); }},
        {"imageApiModel", [](AppSettings *s) { return s->imageApiModel(); }},
        {"docsEngine", [](AppSettings *s) { return s->docsEngine(); }},
        {"language", [](AppSettings *s) { return s->language(); }},
        {"calShow", [](AppSettings *s) { return s->calShow(QStringLiteral("team")); }},
        {"infraSection", [](AppSettings *s) { return s->infraSection(); }},
        {"autoSync", [](AppSettings *s) { return yes(s->autoSync()); }},
        {"notifyEnabled",
         [](AppSettings *s) { return yes(s->notifyEnabled(QStringLiteral("p1"), QStringLiteral("chat"))); }},
        {"showAgentUsage", [](AppSettings *s) { return yes(s->showAgentUsage(QStringLiteral("claude"))); }},
        {"notificationsOff", [](AppSettings *s) { return yes(s->notificationsOff()); }},
        {"autoContinueLimits", [](AppSettings *s) { return yes(s->autoContinueLimits()); }},
        {"aiTableOn", [](AppSettings *s) { return yes(s->aiTableOn()); }},
        {"codingAllowAll", [](AppSettings *s) { return yes(s->codingAllowAll()); }},
        {"serverTranscription", [](AppSettings *s) { return yes(s->serverTranscription()); }},
        {"activeProjectTab", [](AppSettings *s) { return QString::number(s->activeProjectTab()); }},
        {"openProjectIds", [](AppSettings *s) { return s->openProjectIds().join(QLatin1Char(',')); }},
        {"nolvaModelUrl", [](AppSettings *s) { return s->nolvaModelUrl(); }},
    };
    return table;
}

// Looks the name up from the start of the table and returns a copy. An unknown name gives an entry
// with an empty function, which the tests check for, so a misspelt name fails as a test and does
// not throw.
Reader readerNamed(const QString &name)
{
    for (const Reader &reader : readers())
        if (name == QLatin1String(reader.name))
            return reader;
    return {"", {}};
}

} // namespace

// The tests have no common fixture: each opens a TempSettings of its own, so what one of them
// stores is not part of the next one's data. The store pointer comes from that object and is
// fetched again after reopen().
class TestSettingsKeys : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Compares two separate routes to the same value: the generic readers over an empty store, and
    // the default text written in the catalogue. A row added to the catalogue is covered without a
    // change here.
    void everyRowReadsItsDefaultWhenAbsent()
    {
        TempSettings temp;
        for (const SettingRow &row : SettingsCatalogue::rows()) {
            if (row.id == SettingKey::DeviceId)
                continue; // generated on first read
            QCOMPARE(readAsText(temp.settings(), row), defaultAsText(row));
        }
    }

    void typedAccessorsReadTheirRows()
    {
        // Each accessor over a fresh store gives its row's default: none is
        // wired to another row.
        TempSettings temp;
        AppSettings *s = temp.settings();
        // AgentServerUrl is paired with agentServerUrlSet, because agentServerUrl() puts a local
        // address in place of a blank value and would hide what the row itself gives.
        const QList<std::pair<SettingKey, Reader>> accessors = {
            {SettingKey::ServerUrl, readerNamed("serverUrl")},
            {SettingKey::BenchUrl, readerNamed("benchUrl")},
            {SettingKey::BenchVisible, readerNamed("benchVisible")},
            {SettingKey::Token, readerNamed("token")},
            {SettingKey::CodingEngine, readerNamed("codingEngine")},
            {SettingKey::AgentModel, readerNamed("agentModel")},
            {SettingKey::ExpressModel, readerNamed("expressModel")},
            {SettingKey::ExpressEffort, readerNamed("expressEffort")},
            {SettingKey::ExpressContextK, readerNamed("expressContextK")},
            {SettingKey::AgentServerUrl, readerNamed("agentServerUrlSet")},
            {SettingKey::AgentServerToken, readerNamed("agentServerToken")},
            {SettingKey::MockupEngine, readerNamed("mockupEngine")},
            {SettingKey::ImageEngine, readerNamed("imageEngine")},
            {SettingKey::ImageApiModel, readerNamed("imageApiModel")},
            {SettingKey::DocsEngine, readerNamed("docsEngine")},
            {SettingKey::Language, readerNamed("language")},
            {SettingKey::AutoSync, readerNamed("autoSync")},
            {SettingKey::NotificationsOff, readerNamed("notificationsOff")},
            {SettingKey::AutoContinueLimits, readerNamed("autoContinueLimits")},
            {SettingKey::AiTableOn, readerNamed("aiTableOn")},
            {SettingKey::CodingAllowAll, readerNamed("codingAllowAll")},
        };
        for (const auto &[key, reader] : accessors) {
            // Stops at a name that readerNamed() did not find, before the empty function would be
            // called.
            QVERIFY(reader.read);
            QCOMPARE(reader.read(s), defaultAsText(SettingsCatalogue::row(key)));
        }
        // These three accessors take arguments, so they are called directly with sample names.
        QCOMPARE(s->calShow("team"), SettingsCatalogue::defaultText(SettingKey::CalShow));
        QCOMPARE(yes(s->notifyEnabled("p1", "chat")), defaultAsText(SettingsCatalogue::row(SettingKey::NotifyEnabled)));
        QCOMPARE(yes(s->showAgentUsage("claude")), defaultAsText(SettingsCatalogue::row(SettingKey::ShowAgentUsage)));
    }

    // Writes a value to each row through the generic setters, notes the text it should read back
    // as, and then checks the reopened store and the file beneath it. The walk follows the
    // catalogue, so a new row of a known kind is tested without further code.
    void everyRowKeepsWhatItIsGiven()
    {
        TempSettings temp;
        AppSettings *s = temp.settings();
        QStringList heard;
        connect(s, &AppSettings::keyChanged, s, [&heard](const QString &key) { heard << key; });
        // Holds only the rows written below. The second loop relies on a missing entry to skip the
        // lists.
        QMap<SettingKey, QString> expected;
        for (const SettingRow &row : SettingsCatalogue::rows()) {
            const QString name = nameFor(row);
            // The full key, with scope and name, is what the signal reports and what the file
            // uses.
            const QString stored = s->keyOf(row.id, name);
            heard.clear();
            switch (row.kind) {
            case SettingKind::SwitchEmpty:
            case SettingKind::SwitchZero:
            case SettingKind::Bool: {
                const bool on = row.kind != SettingKind::SwitchZero; // the opposite of the default
                awaitTask(s->setOn(row.id, on, name));
                expected.insert(row.id, yes(on));
                // A switch that is on by default needs an explicit "0" to stay off. With no stored
                // value it would read as on again.
                if (row.kind == SettingKind::SwitchZero)
                    QCOMPARE(s->rawText(stored), QStringLiteral("0"));
                break;
            }
            case SettingKind::Int:
            case SettingKind::IntText:
                awaitTask(s->setNumber(row.id, 42, name));
                expected.insert(row.id, QStringLiteral("42"));
                break;
            case SettingKind::TextList:
                // This continues the for loop and does not merely leave the switch, so the two
                // checks after it are skipped as well.
                continue; // written whole by its own setters
            default: {
                // The blanks at both ends and the two slashes reveal which trimming a row applies.
                // For a key k the given text is "  value of k// "; Blanks keeps "value of k//",
                // UrlBase keeps "value of k", and otherwise the text stays whole.
                const QString given = QStringLiteral("  value of ") + rowName(row) + QStringLiteral("// ");
                awaitTask(s->setText(row.id, given, name));
                QString kept = given;
                if (row.trim == SettingTrim::Blanks)
                    kept = given.trimmed();
                else if (row.trim == SettingTrim::UrlBase)
                    kept = QStringLiteral("value of ") + rowName(row);
                expected.insert(row.id, kept);
                break;
            }
            }
            // One write must give exactly one signal, and it must carry the full key.
            QCOMPARE(heard, QStringList{stored});
            QCOMPARE(readAsText(s, row), expected.value(row.id));
        }

        // Values read after reopening have to come from disk and not from what the first store
        // held in memory.
        s = temp.reopen();
        const QByteArray raw = fileBytes(temp);
        const QJsonObject file = QJsonDocument::fromJson(raw).object();
        for (const SettingRow &row : SettingsCatalogue::rows()) {
            if (!expected.contains(row.id))
                continue;
            // Scoped keys are built from the current server and user, which are settings
            // themselves, so the key is worked out again from the reopened store.
            const QString stored = s->keyOf(row.id, nameFor(row));
            QVERIFY2(readAsText(s, row) == expected.value(row.id), row.key);
            // Secrets never reach the plain file; the rest keeps its JSON type there.
            QCOMPARE(file.contains(stored), !row.secret);
            QCOMPARE(AppSettings::isSecretKey(stored), row.secret);
            // Searches the bytes of the whole file for the written text, so a secret stored under
            // some other key would be noticed too.
            if (row.secret)
                QVERIFY2(!raw.contains(("value of " + rowName(row)).toUtf8()), row.key);
            else if (row.kind == SettingKind::Bool)
                QVERIFY2(file.value(stored).isBool(), row.key);
            else if (row.kind == SettingKind::Int)
                QVERIFY2(file.value(stored).isDouble(), row.key);
            else
                QVERIFY2(file.value(stored).isString(), row.key);
        }
    }

    // Checks which keys a write reports and in what order. Both signals feed one list, where "*"
    // stands for changed, so the list also shows that changed comes once per call and after the
    // key names.
    void writesNameTheKeysTheyChanged()
    {
        TempSettings temp;
        AppSettings *s = temp.settings();
        // Done before the connections are made, so it stays out of the list; the e-mail is needed
        // as a part of the scope.
        awaitTask(s->setUserEmail("x@a.ru"));
        QStringList heard;
        connect(s, &AppSettings::keyChanged, s, [&heard](const QString &key) { heard << key; });
        connect(s, &AppSettings::changed, s, [&heard] { heard << "*"; });
        awaitTask(s->setSyncDir("p1", "/a"));
        awaitTask(s->setOpenProjectIds({"p1"}));
        awaitTask(s->logout());
        // No server has been set, so the scope starts with the production address.
        const QString scope = AppSettings::productionUrl() + "|x@a.ru";
        // Setting the open projects reports two keys, the scoped one it writes and the unscoped
        // one it replaces. The logout reports five keys, followed by a single changed.
        QCOMPARE(heard,
                 (QStringList{"sync_dir_p1", "*", "open_projects@" + scope, "open_projects", "*", "token", "user_email",
                              "user_name", "open_projects", "active_project_tab", "*"}));
        QCOMPARE(s->keyOf(SettingKey::DevelopmentPaused, "p9"), "development_paused@" + s->agentScope() + "@p9");
        // The logout has cleared the e-mail, so nothing follows the bar in this scope.
        QCOMPARE(s->keyOf(SettingKey::GitToken), "git_token@" + AppSettings::productionUrl() + "|");
    }

    // Each row gives what the store holds at the start, the name of an entry in readers() and the
    // text that entry must return.
    void readsOfStoredValues_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("expected");

        // Fallbacks of readers, beside the defaults of the rows.
        const QVariantMap fresh;
        QTest::newRow("agent server fallback") << fresh << "agentServerUrl"
                                               << "http://localhost:1234";
        QTest::newRow("mockup api fallback") << fresh << "mockupApiBase"
                                             << "http://localhost:1234/v1";
        QTest::newRow("infra section") << fresh << "infraSection"
                                       << "local";
        QTest::newRow("local transcription") << fresh << "serverTranscription"
                                             << "off";
        QTest::newRow("projects list tab") << fresh << "activeProjectTab"
                                           << "0";
        QTest::newRow("no open tabs") << fresh << "openProjectIds"
                                      << "";
        // With no server chosen, the model address is the production address plus a fixed path.
        QTest::newRow("model address") << fresh << "nolvaModelUrl" << AppSettings::productionUrl() + "/api/llm/v1";
        // A fresh installation: these switches read as on, these as off.
        QTest::newRow("auto sync on") << fresh << "autoSync"
                                      << "on";
        QTest::newRow("notify on") << fresh << "notifyEnabled"
                                   << "on";
        QTest::newRow("usage gauge on") << fresh << "showAgentUsage"
                                        << "on";
        QTest::newRow("notices not off") << fresh << "notificationsOff"
                                         << "off";
        QTest::newRow("no auto continue") << fresh << "autoContinueLimits"
                                          << "off";
        QTest::newRow("routing table off") << fresh << "aiTableOn"
                                           << "off";
        QTest::newRow("context absent") << fresh << "expressContextK"
                                        << "250";

        // Stored values; defaults apply only to absent keys.
        QTest::newRow("empty docs engine stays empty") << QVariantMap{{"docs_engine", ""}} << "docsEngine"
                                                       << "";
        QTest::newRow("empty agent key stays empty") << QVariantMap{{"agent_server_token", ""}} << "agentServerToken"
                                                     << "";
        // Text that is not a number gives the default of 250, not the 0 that a plain conversion
        // would yield.
        QTest::newRow("context not a number") << QVariantMap{{"express_context_k", "lots"}} << "expressContextK"
                                              << "250";
        QTest::newRow("context number") << QVariantMap{{"express_context_k", "120"}} << "expressContextK"
                                        << "120";
        QTest::newRow("auto sync zero") << QVariantMap{{"auto_sync", "0"}} << "autoSync"
                                        << "off";
        QTest::newRow("notify zero") << QVariantMap{{"notify_p1_chat", "0"}} << "notifyEnabled"
                                     << "off";
        // The key ends in the argument that readers() passes, here "claude". Under another name
        // the stored value would not be seen, and the switch would read as on.
        QTest::newRow("usage gauge zero") << QVariantMap{{"show_agent_usage@claude", "0"}} << "showAgentUsage"
                                          << "off";
        QTest::newRow("notices off") << QVariantMap{{"notifications_off", "1"}} << "notificationsOff"
                                     << "on";
        QTest::newRow("stt local") << QVariantMap{{"interview_stt", "local"}} << "serverTranscription"
                                   << "off";
        QTest::newRow("stt server") << QVariantMap{{"interview_stt", "server"}} << "serverTranscription"
                                    << "on";
        QTest::newRow("infra prod") << QVariantMap{{"infra_section", "prod"}} << "infraSection"
                                    << "prod";
        // An unknown section name is not passed on; it reads as "local", just like an absent key.
        QTest::newRow("infra unknown") << QVariantMap{{"infra_section", "staging"}} << "infraSection"
                                       << "local";
        // Blanks alone count as no address here, although the key is present. This differs from
        // the two empty values above, which are returned as they are.
        QTest::newRow("agent server blank") << QVariantMap{{"agent_server_url", "  "}} << "agentServerUrl"
                                            << "http://localhost:1234";
        // A value under the old unscoped key is still read when there is no scoped one. It is
        // stored as a number here, not as text.
        QTest::newRow("legacy tab") << QVariantMap{{"active_project_tab", 2}} << "activeProjectTab"
                                    << "2";
        // Stored as a list of strings; the comma in the expected text comes from the join in
        // readers().
        QTest::newRow("legacy tabs list") << QVariantMap{{"open_projects", QStringList{"a", "b"}}} << "openProjectIds"
                                          << "a,b";
        // The trailing slash of the server address is dropped before the path is added, so no
        // double slash appears.
        QTest::newRow("model address of a bench")
            << QVariantMap{{"server_url", "http://10.0.0.5:8080/"}} << "nolvaModelUrl"
            << "http://10.0.0.5:8080/api/llm/v1";
        // The override is kept per server: its key ends in the address it belongs to, and it
        // replaces the whole model address, path included.
        QTest::newRow("model address override")
            << QVariantMap{{"server_url", "http://b"}, {"nolva_model_base@http://b", "http://m/v1"}} << "nolvaModelUrl"
            << "http://m/v1";
    }

    void readsOfStoredValues()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QString, reader);
        QFETCH(QString, expected);
        const Reader r = readerNamed(reader);
        // Names the reader when it is not in the table, which points straight at a misspelt data
        // row.
        QVERIFY2(r.read, qPrintable(reader));
        // The values are handed over when the store is created, so the reader sees them as already
        // saved settings.
        TempSettings temp(stored);
        QCOMPARE(r.read(temp.settings()), expected);
    }

    // Goes through the named setters, which must trim in the same way as the generic ones: blanks
    // and trailing slashes for the server address, blanks for the model, nothing for the notice
    // filter.
    void settersTrimUnlessUntrimmed()
    {
        TempSettings temp;
        AppSettings *s = temp.settings();
        awaitTask(s->setServerUrl(QStringLiteral("  https://nolva.example/// ")));
        QCOMPARE(s->serverUrl(), QStringLiteral("https://nolva.example"));
        awaitTask(s->setAgentModel(QStringLiteral("  sonnet\t")));
        QCOMPARE(s->agentModel(), QStringLiteral("sonnet"));
        awaitTask(s->setNoticeFilter(QStringLiteral(" chat ")));
        QCOMPARE(s->noticeFilter(), QStringLiteral(" chat "));
        awaitTask(s->setExpressContextK(400));
        // The number is kept as text under its key, so the raw value can be compared with a
        // string.
        QCOMPARE(s->rawText(QStringLiteral("express_context_k")), QStringLiteral("400"));
        awaitTask(s->setAutoSync(false));
        QCOMPARE(s->rawText(QStringLiteral("auto_sync")), QStringLiteral("0"));
        // There are two ways to store "off". The setting auto_sync is on by default and needs an
        // explicit "0", while notifications_off is off by default and gets an empty text, with its
        // key still present.
        awaitTask(s->setNotificationsOff(false));
        QCOMPARE(s->rawText(QStringLiteral("notifications_off")), QString());
        QVERIFY(s->contains(QStringLiteral("notifications_off")));
    }

    // Values saved under one server and user must not show on another server, and must return with
    // the first one. The three checks at the start pin how the scopes are composed, since changing
    // their form would cut users off from values already stored.
    void scopesFollowServerAndUser()
    {
        TempSettings temp;
        AppSettings *s = temp.settings();
        awaitTask(s->setServerUrl(QStringLiteral("http://a.example")));
        awaitTask(s->setUserEmail(QStringLiteral("x@a.ru")));
        awaitTask(s->setUserId(QStringLiteral("id 1/2")));
        QCOMPARE(s->tabsScope(), QStringLiteral("http://a.example|x@a.ru"));
        // Both parts are percent-encoded, so colons, slashes and blanks in them cannot be confused
        // with the separators of the key: "id 1/2" becomes "id%201%2F2".
        QCOMPARE(s->agentScope(), QStringLiteral("http%3A%2F%2Fa.example@id%201%2F2"));
        QCOMPARE(s->developerSkillsAccount(), QStringLiteral("http://a.example|id 1/2"));

        awaitTask(s->setOpenProjectIds({QStringLiteral("p1")}));
        awaitTask(s->setActiveProjectTab(1));
        awaitTask(s->setExpressActions(QStringLiteral("[1]")));
        awaitTask(s->setGitToken(QStringLiteral("tok-a")));
        awaitTask(s->setAgentResumeJobs(QStringLiteral("{\"a\":1}")));
        awaitTask(s->setDevelopmentPaused(QStringLiteral("p1"), true));
        awaitTask(s->setDeveloperSkillsRevision(QStringLiteral("r1")));

        // Another server: nothing of the first one shows.
        awaitTask(s->setServerUrl(QStringLiteral("http://b.example")));
        // The unscoped keys serve as a fallback, so this also shows that writing the tabs for the
        // first server left nothing there for the second to pick up.
        QCOMPARE(s->openProjectIds(), QStringList());
        QCOMPARE(s->activeProjectTab(), 0);
        QCOMPARE(s->expressActions(), QString());
        QCOMPARE(s->gitToken(), QString());
        QCOMPARE(s->agentResumeJobs(), QString());
        QVERIFY(!s->developmentPaused(QStringLiteral("p1")));
        QCOMPARE(s->developerSkillsRevision(), QString());

        // Back on the first server and user after a restart: all of it returns.
        awaitTask(s->setServerUrl(QStringLiteral("http://a.example")));
        // The first server is selected before the store is reopened, so the scope must be rebuilt
        // from saved settings alone.
        s = temp.reopen();
        QCOMPARE(s->openProjectIds(), QStringList{QStringLiteral("p1")});
        QCOMPARE(s->activeProjectTab(), 1);
        QCOMPARE(s->expressActions(), QStringLiteral("[1]"));
        QCOMPARE(s->gitToken(), QStringLiteral("tok-a"));
        QCOMPARE(s->agentResumeJobs(), QStringLiteral("{\"a\":1}"));
        QVERIFY(s->developmentPaused(QStringLiteral("p1")));
        QCOMPARE(s->developerSkillsRevision(), QStringLiteral("r1"));
    }

    // Starts with unscoped keys only, as older data has them. They are readable until the first
    // scoped write, which then removes them.
    void scopedSetterReplacesLegacyKey()
    {
        TempSettings temp({{QStringLiteral("open_projects"), QStringList{QStringLiteral("old")}},
                           {QStringLiteral("active_project_tab"), 1}});
        AppSettings *s = temp.settings();
        QCOMPARE(s->openProjectIds(), QStringList{QStringLiteral("old")});
        awaitTask(s->setOpenProjectIds({QStringLiteral("new")}));
        awaitTask(s->setActiveProjectTab(2));
        // The file is looked at directly below, so the test first waits until no write is under
        // way.
        QVERIFY(spinUntil([&] { return !s->writing(); }));
        const QVariantMap file = temp.fileValues();
        // If the old keys stayed, any server and user without scoped values would inherit these
        // tabs.
        QVERIFY(!file.contains(QStringLiteral("open_projects")));
        QVERIFY(!file.contains(QStringLiteral("active_project_tab")));
        QCOMPARE(file.value(QStringLiteral("open_projects@") + s->tabsScope()).toStringList(),
                 QStringList{QStringLiteral("new")});
        QCOMPARE(s->activeProjectTab(), 2);
    }

    // Logging out clears the token, e-mail and name. The user id, the device id and the tabs saved
    // under the user's scope remain.
    void logoutForgetsTheUserButKeepsHisPlace()
    {
        TempSettings temp;
        AppSettings *s = temp.settings();
        awaitTask(s->setUserEmail(QStringLiteral("x@a.ru")));
        awaitTask(s->setUserName(QStringLiteral("Икс")));
        awaitTask(s->setUserId(QStringLiteral("u1")));
        awaitTask(s->setToken(QStringLiteral("t")));
        awaitTask(s->setOpenProjectIds({QStringLiteral("p1")}));
        // Taken before the logout, because the scope contains the e-mail. Worked out afterwards it
        // would name a different key.
        const QString scopedTabs = QStringLiteral("open_projects@") + s->tabsScope();
        const QString device = s->deviceId();
        // Created after the setters have run, so only signals of the logout are counted.
        QSignalSpy spy(s, &AppSettings::changed);

        awaitTask(s->logout());
        // Several keys are cleared, but listeners hear of it once.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(s->token(), QString());
        QCOMPARE(s->userEmail(), QString());
        QCOMPARE(s->userName(), QString());
        QCOMPARE(s->userId(), QStringLiteral("u1"));
        QCOMPARE(s->deviceId(), device);
        QVERIFY(s->contains(scopedTabs));

        // Signing in again as the same user brings the tabs back.
        awaitTask(s->setUserEmail(QStringLiteral("x@a.ru")));
        QCOMPARE(s->openProjectIds(), QStringList{QStringLiteral("p1")});
    }

    // The id is drawn on the first read and then kept, so a second read and a reopened store must
    // both return the same one.
    void deviceIdIsStable()
    {
        TempSettings temp;
        AppSettings *s = temp.settings();
        const QString id = s->deviceId();
        // The id is the host name, a "#" and eight lower-case hex digits. The host name is escaped
        // because a dot in it would otherwise match any character.
        const QRegularExpression form(QStringLiteral("^") + QRegularExpression::escape(QSysInfo::machineHostName())
                                      + QStringLiteral("#[0-9a-f]{8}$"));
        QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
        QCOMPARE(s->deviceId(), id);
        s = temp.reopen();
        QCOMPARE(s->deviceId(), id);

        // Another installation draws another id.
        TempSettings other;
        QVERIFY(other->deviceId() != id || other->deviceId().isEmpty());
    }

    // Access data is kept by host. Letter case in the host name makes no difference, and blanks
    // around the user and token are dropped.
    void gitAccessPerHost()
    {
        TempSettings temp;
        AppSettings *s = temp.settings();
        awaitTask(s->setGitAccess(QStringLiteral("repo.example"), QStringLiteral(" me "), QStringLiteral(" tok ")));
        const std::optional<GitAccess> found = s->gitAccessFor(QStringLiteral("Repo.Example"));
        QVERIFY(found.has_value());
        QCOMPARE(found->user, QStringLiteral("me"));
        QCOMPARE(found->token, QStringLiteral("tok"));
        QVERIFY(!s->gitAccessFor(QStringLiteral("other.example")));

        awaitTask(s->setGitAccess(QStringLiteral("other.example"), QStringLiteral("u"), QStringLiteral("t2")));
        // A token of blanks is empty once trimmed, and that removes the host's entry. The
        // different case shows that removal matches hosts as the lookup does, and the second host
        // must be left alone.
        awaitTask(s->setGitAccess(QStringLiteral("REPO.example"), QStringLiteral("me"), QStringLiteral("   ")));
        QVERIFY(!s->gitAccessFor(QStringLiteral("repo.example")));
        QVERIFY(s->gitAccessFor(QStringLiteral("other.example")));
        s = temp.reopen();
        QCOMPARE(s->gitAccessFor(QStringLiteral("other.example"))->token, QStringLiteral("t2"));
    }

    // Stored text that cannot be parsed counts as no entries at all: the lookup finds nothing, and
    // the next write puts valid data in its place.
    void malformedGitAccessStartsOver()
    {
        TempSettings temp({{QStringLiteral("git_access"), QStringLiteral("{not json")}});
        AppSettings *s = temp.settings();
        QVERIFY(!s->gitAccessFor(QStringLiteral("repo.example")));
        awaitTask(s->setGitAccess(QStringLiteral("repo.example"), QStringLiteral("u"), QStringLiteral("t")));
        QCOMPARE(s->gitAccessFor(QStringLiteral("repo.example"))->token, QStringLiteral("t"));
    }

    // The routing table and a separately chosen docs engine replace each other. Setting the table
    // makes docsEngine() read "nolva", and choosing an engine afterwards switches the table off.
    void routingTableAndDocsEngine()
    {
        TempSettings temp;
        AppSettings *s = temp.settings();
        awaitTask(s->setDocsEngine(QStringLiteral("claude")));
        awaitTask(s->setAiTable({QStringLiteral("review"), QStringLiteral("docs"), QStringLiteral("code")}));
        // The names are stored sorted. A set has no fixed order, so without sorting the same
        // choice could be written as different texts.
        QCOMPARE(s->rawText(QStringLiteral("ai_table_local")), QStringLiteral("code,docs,review"));
        QCOMPARE(s->docsEngine(), QStringLiteral("nolva"));
        QVERIFY(s->aiTableOn());
        QCOMPARE(s->aiTableLocal(),
                 (QSet<QString>{QStringLiteral("code"), QStringLiteral("docs"), QStringLiteral("review")}));

        awaitTask(s->setDocsEngine(QStringLiteral(" claude ")));
        QCOMPARE(s->docsEngine(), QStringLiteral("claude"));
        QVERIFY(!s->aiTableOn());

        // Written raw, past the setter that tidies the list, so the reader has to cope by itself.
        // Split at the commas this gives " a ", " ", "b" and an empty part; trimming and dropping
        // the empty ones leaves a and b.
        awaitTask(s->setRawText(QStringLiteral("ai_table_local"), QStringLiteral(" a , ,b,")));
        QCOMPARE(s->aiTableLocal(), (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    }

    // The part of the key after "sync_dir_" is the project id and may contain a slash. The project
    // p2 has an empty folder and is left out, and work_dir lacks the prefix. In the sorted result
    // "p/3" comes before "p1", because a slash sorts before digits.
    void boundFoldersSkipEmptyOnes()
    {
        TempSettings temp({{QStringLiteral("sync_dir_p1"), QStringLiteral("/a")},
                           {QStringLiteral("sync_dir_p2"), QString()},
                           {QStringLiteral("sync_dir_p/3"), QStringLiteral("/c")},
                           {QStringLiteral("work_dir"), QStringLiteral("/w")}});
        QCOMPARE(temp->syncDirKeys(), (QStringList{QStringLiteral("p/3"), QStringLiteral("p1")}));
    }
};

QTEST_GUILESS_MAIN(TestSettingsKeys)
#include "tst_settings_keys.moc"
