#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "core/test_resets.h"
#include "services/updates/update_checker.h"
#include "services/updates/whats_new.h"
#include "support/await.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

namespace {

QJsonObject changelog()
{
    return QJsonObject{{"versions",
                        QJsonArray{
                            QJsonObject{{"version", "2.1"}, {"ru", QJsonArray{"Быстрее", 7}}},
                            QJsonObject{{"version", "2.0"}, {"en", QJsonArray{"Faster"}}},
                        }}};
}

} // namespace

class TestUpdateChecker : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init() and cleanup() around each data row as well as each test function, so an
    // offer found in one row does not reach the next.
    void init() { TestResets::resetAll(); }
    void cleanup() { TestResets::resetAll(); }

    // Versions compare part by part as numbers, with missing parts taken as 0. As plain text
    // "1.10" would sort before "1.9"; as numbers 10 beats 9, so it is newer.
    void isNewer_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("local");
        QTest::addColumn<bool>("newer");
        QTest::newRow("minor 10 over 9") << "1.10"
                                         << "1.9" << true;
        QTest::newRow("missing part is 0") << "2.0"
                                           << "2" << false;
        QTest::newRow("equal") << "1.2.3"
                               << "1.2.3" << false;
        QTest::newRow("older") << "1.2"
                               << "1.3" << false;
        QTest::newRow("empty remote") << ""
                                      << "" << false;
        // An empty version behaves as all zeros: 0.0.1 beats it in the third part, while 0.0 in
        // the row below only equals it.
        QTest::newRow("empty local") << "0.0.1"
                                     << "" << true;
        QTest::newRow("zero against empty") << "0.0"
                                            << "" << false;
        // A part with a suffix is worth 0 as a whole, not its leading digits. "1.2-beta" therefore
        // reads as 1.0, which is below 1.1; likewise "1.1.3rc" reads as 1.1.0 and ties.
        QTest::newRow("suffix counts 0") << "1.2-beta"
                                         << "1.1" << false;
        QTest::newRow("suffix not newer") << "1.1.3rc"
                                          << "1.1.0" << false;
        QTest::newRow("blanks around parts") << " 1 . 4 "
                                             << "1.3" << true;
        QTest::newRow("longer remote") << "1.2.0.1"
                                       << "1.2" << true;
    }
    void isNewer()
    {
        QFETCH(QString, remote);
        QFETCH(QString, local);
        QFETCH(bool, newer);
        QCOMPARE(UpdateChecker::isNewer(remote, local), newer);
    }

    // Rows look up one version's notes in one language. Notes missing in the asked language are
    // taken from the other one, and a document of the wrong shape gives no notes at all.
    void parseWhatsNew_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QStringList>("lines"); // "-": none
        // One log serves several rows. It holds a version written as a number, which must be found
        // as "2", and two entries for "3", of which the first has empty lists.
        const QByteArray log
            = "{\"versions\":[{\"version\":\"2.1\",\"ru\":[\"Быстрее\",7]},{\"version\":2,\"en\":[\"Faster\"]},"
              "            {\"version\":\"3\",\"ru\":[],\"en\":[]},{\"version\":\"3\",\"ru\":[\"later\"]}]}";
        QTest::newRow("russian, item as text") << log << "ru"
                                               << "2.1" << QStringList{"Быстрее", "7"};
        QTest::newRow("english only for a russian user") << log << "ru"
                                                         << "2" << QStringList{"Faster"};
        QTest::newRow("russian for an english user") << log << "en"
                                                     << "2.1" << QStringList{"Быстрее", "7"};
        // The first entry with a matching version decides. Its lists are empty, so the answer is
        // none, even though the second "3" has a Russian line.
        QTest::newRow("first entry empty, later ignored") << log << "ru"
                                                          << "3" << QStringList{"-"};
        QTest::newRow("no entry") << log << "ru"
                                  << "9" << QStringList{"-"};
        QTest::newRow("root a list") << QByteArray("[]") << "ru"
                                     << "2" << QStringList{"-"};
        QTest::newRow("versions an object") << QByteArray("{\"versions\":{}}") << "ru"
                                            << "2" << QStringList{"-"};
        // A single bad entry spoils the whole document: the 1 comes before a well-formed entry for
        // version 2, and still nothing is returned.
        QTest::newRow("entry not an object")
            << QByteArray("{\"versions\":[1,{\"version\":\"2\",\"ru\":[\"a\"]}]}") << "ru"
            << "2" << QStringList{"-"};
        QTest::newRow("language not a list") << QByteArray("{\"versions\":[{\"version\":\"2\",\"ru\":\"a\"}]}") << "ru"
                                             << "2" << QStringList{"-"};
        QTest::newRow("broken json") << QByteArray("{") << "ru"
                                     << "2" << QStringList{"-"};
    }
    void parseWhatsNew()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, language);
        QFETCH(QString, version);
        QFETCH(QStringList, lines);
        // The parser takes no language argument but reads it from the settings, so the language
        // has to be stored before the call.
        TempSettings settings;
        awaitTask(settings->setLanguage(language));
        const std::optional<WhatsNew> notes = WhatsNewNotes::parseWhatsNew(json, version);
        // The marker list keeps "no notes" apart from a list of lines. In the other branch
        // value_or() supplies that same marker, so missing notes fail the comparison instead of
        // dereferencing an empty optional.
        if (lines == QStringList{"-"})
            QVERIFY(!notes);
        else
            QCOMPARE(notes.value_or(WhatsNew{{"-"}}).lines, lines);
    }

    void changelogLanguageFallsBackToTheLocale()
    {
        TempSettings settings;
        // Blanks and capitals in the stored setting must not matter: " EN " gives "en".
        awaitTask(settings->setLanguage(" EN "));
        QCOMPARE(WhatsNewNotes::changelogLanguage(), QString("en"));
        awaitTask(settings->setLanguage(""));
        // setDefault() changes what a default-constructed QLocale gives but leaves
        // QLocale::system() alone. On a Russian system the expected answer stays "ru", so taking
        // the language from the default locale would fail there.
        QLocale::setDefault(QLocale(QLocale::English));
        const QString expected = QLocale::system().language() == QLocale::Russian ? "ru" : "en";
        QCOMPARE(WhatsNewNotes::changelogLanguage(), expected);
    }

    void shouldShowWhatsNew_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("seen");
        QTest::addColumn<bool>("show");
        // An empty seen version means that no earlier version was recorded, so there is no update
        // to tell about.
        QTest::newRow("fresh installation") << "2.0"
                                            << "" << false;
        QTest::newRow("same version") << "2.0"
                                      << "2.0" << false;
        QTest::newRow("after an update") << "2.0"
                                         << "1.9" << true;
    }
    void shouldShowWhatsNew()
    {
        QFETCH(QString, running);
        QFETCH(QString, seen);
        QFETCH(bool, show);
        QCOMPARE(WhatsNewNotes::shouldShowWhatsNew(running, seen), show);
    }

    // The trimmed form matters because the stored text is later compared with the running version.
    // The value is read back through reopen() rather than from the settings object already in use.
    void markWhatsNewSeenTrims()
    {
        TempSettings settings;
        awaitTask(WhatsNewNotes::markWhatsNewSeen(" 2.0 \n"));
        QCOMPARE(settings.reopen()->lastSeenVersion(), QString("2.0"));
    }

    // One checker across feed answers in turn: each keeps or clears the
    // offer, and only a change of the offered version notifies.
    void feedVariantsKeepOrClearTheOffer_data()
    {
        // Two groups of answers are told apart. A well-formed feed without a newer version gives 0
        // and clears the offer; a failed, malformed or oversized one gives -1 and leaves 2.1
        // standing without a signal.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<QString>("running"); // "-": cannot be read
        QTest::addColumn<int>("result");      // 1 true, 0 false, -1 none
        QTest::addColumn<QString>("latest");  // after the check; "" none
        QTest::addColumn<bool>("notified");
        // Each row starts from an offer of 2.1 found before.
        QTest::newRow("same offer again")
            << 200 << QByteArray("{\"version\":\"2.1\",\"url\":\"u\",\"size\":5}") << "2.0" << 1 << "2.1" << false;
        // The feed may leave out the address, size and checksum: a version alone makes an offer.
        QTest::newRow("newer offer") << 200 << QByteArray("{\"version\":\"2.2\"}") << "2.0" << 1 << "2.2" << true;
        QTest::newRow("equal to the running one")
            << 200 << QByteArray("{\"version\":\"2.0\"}") << "2.0" << 0 << "" << true;
        QTest::newRow("older") << 200 << QByteArray("{\"version\":\"1.0\"}") << "2.0" << 0 << "" << true;
        QTest::newRow("no version") << 200 << QByteArray("{}") << "2.0" << 0 << "" << true;
        QTest::newRow("404 keeps") << 404 << QByteArray("nope") << "2.0" << -1 << "2.1" << false;
        // Unlike the change log, the feed must give its version as text. A wrong type in any of
        // the fields tried here rejects the whole answer, although version 3 would be newer.
        QTest::newRow("version a number") << 200 << QByteArray("{\"version\":3}") << "2.0" << -1 << "2.1" << false;
        QTest::newRow("size a text") << 200 << QByteArray("{\"version\":\"3\",\"size\":\"big\"}") << "2.0" << -1
                                     << "2.1" << false;
        QTest::newRow("sha256 a number") << 200 << QByteArray("{\"version\":\"3\",\"sha256\":1}") << "2.0" << -1
                                         << "2.1" << false;
        QTest::newRow("url a number") << 200 << QByteArray("{\"version\":\"3\",\"url\":1}") << "2.0" << -1 << "2.1"
                                      << false;
        QTest::newRow("not json") << 200 << QByteArray("<html>") << "2.0" << -1 << "2.1" << false;
        // The padding alone is 1 << 20 = 1048576 bytes, so the surrounding JSON pushes the body
        // past the cap. Version 2.2 would otherwise replace the offer.
        QTest::newRow("feed over 1 MiB") << 200
                                         << QByteArray("{\"version\":\"2.2\",\"pad\":\"" + QByteArray(1 << 20, 'x')
                                                       + "\"}")
                                         << "2.0" << -1 << "2.1" << false;
        // With an empty running version 0.1 counts as newer. It replaces 2.1 although it is lower,
        // since the feed is compared with the running version and not with the previous offer.
        QTest::newRow("empty running version")
            << 200 << QByteArray("{\"version\":\"0.1\"}") << "" << 1 << "0.1" << true;
        QTest::newRow("running version unreadable")
            << 200 << QByteArray("{\"version\":\"9\"}") << "-" << -1 << "2.1" << false;
    }
    void feedVariantsKeepOrClearTheOffer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, feed);
        QFETCH(QString, running);
        QFETCH(int, result);
        QFETCH(QString, latest);
        QFETCH(bool, notified);
        StandInService service;
        QVERIFY(service.start());
        // The trailing slash is intended: the other tests configure the address without one, and
        // both forms must lead to /dl/linux.json.
        TempSettings settings({{"downloads_url", service.url().toString() + "/dl/"}});
        service.answer("GET", "/dl/changelog.json", 200, changelog());
        service.answer("GET", "/dl/linux.json", 200, QJsonObject{{"version", "2.1"}, {"url", "https://x/a.tar.gz"}});
        UpdateChecker *checker = UpdateChecker::instance();
        QString version = "2.0";
        // The source captures the local by reference, so assigning to it later changes what the
        // second check reads. It must not be called once this function has returned.
        UpdateChecker::setVersionSource([&version]() -> std::optional<QString> {
            if (version == "-")
                return std::nullopt;
            return version;
        });
        // The first check sets up the offer of 2.1 that the rows build on, with notes and address
        // filled in.
        QCOMPARE(awaitTask(checker->check()), std::optional<bool>(true));
        QCOMPARE(checker->info()->news, (QStringList{"Быстрее", "7"}));
        QCOMPARE(checker->info()->url, QString("https://x/a.tar.gz"));

        service.answer("GET", "/dl/linux.json", status, feed, "application/json");
        version = running;
        // Created after the first check, so that signal is not counted and only the second check
        // can set the notified result.
        QSignalSpy changed(checker, &UpdateChecker::changed);
        const std::optional<bool> got = awaitTask(checker->check());
        // Folds the three outcomes into one number, matching the table: 1, 0, or -1 for an empty
        // optional.
        QCOMPARE(got.has_value() ? int(*got) : -1, result);
        QCOMPARE(checker->latest().value_or(QString()), latest);
        // The version and the details must appear and vanish together.
        QCOMPARE(checker->info().has_value(), !latest.isEmpty());
        QCOMPARE(!changed.isEmpty(), notified);
        for (const RecordedRequest &request : service.requests())
            QVERIFY2(!request.hasHeader("authorization"), qPrintable(request.path));
    }

    // A changelog over the cap is not read: the offer comes without notes.
    void oversizedChangelogGivesNoNotes()
    {
        StandInService service;
        QVERIFY(service.start());
        TempSettings settings({{"downloads_url", service.url().toString() + "/dl"}});
        // The log still contains notes for 2.1, so the empty list below is due to the size and not
        // to a missing entry.
        QJsonObject big = changelog();
        big.insert("pad", QString(1 << 20, 'x'));
        service.answer("GET", "/dl/changelog.json", 200, big);
        service.answer("GET", "/dl/linux.json", 200, QJsonObject{{"version", "2.1"}});
        UpdateChecker::setVersionSource([]() -> std::optional<QString> { return QString("2.0"); });
        UpdateChecker *checker = UpdateChecker::instance();
        QCOMPARE(awaitTask(checker->check()), std::optional<bool>(true));
        QCOMPARE(checker->info()->news, QStringList());
    }

    // The release's feed names its files relative to itself, with the
    // archive's checksum; a redirect is followed only to an allowed address.
    void theOfferNamesTheArchiveAndItsChecksum_data()
    {
        QTest::addColumn<QString>("moved"); // where the feed redirects; "" it answers itself
        QTest::addColumn<bool>("offered");
        QTest::newRow("feed answers") << "" << true;
        QTest::newRow("redirect on this computer") << "<stand-in>/moved/linux.json" << true;
        QTest::newRow("redirect to plain http elsewhere") << "http://example.test/linux.json" << false;
    }
    void theOfferNamesTheArchiveAndItsChecksum()
    {
        QFETCH(QString, moved);
        QFETCH(bool, offered);
        StandInService service;
        QVERIFY(service.start());
        moved.replace("<stand-in>", service.url().toString());
        TempSettings settings({{"downloads_url", service.url().toString() + "/dl"}});
        const QString sha = QString(64, 'a');
        // One name is a sibling of the feed and one climbs a directory: from /dl/linux.json they
        // resolve to /dl/ and /pkg/.
        const QJsonObject feed{{"version", "2.1"},
                               {"url", "nolva-helper-2.1.tar.gz"},
                               {"installer_url", "../pkg/nolva-helper_2.1_amd64.deb"},
                               {"sha256", sha}};
        if (moved.isEmpty()) {
            service.answer("GET", "/dl/linux.json", 200, feed);
        } else {
            StandInAnswer redirect = StandInAnswer::bytes(302, {});
            redirect.headers << std::pair<QByteArray, QByteArray>("Location", moved.toUtf8());
            service.answer("GET", "/dl/linux.json", redirect);
            service.answer("GET", "/moved/linux.json", 200, feed);
        }
        UpdateChecker::setVersionSource([]() -> std::optional<QString> { return QString("2.0"); });
        UpdateChecker *checker = UpdateChecker::instance();
        QCOMPARE(awaitTask(checker->check()), offered ? std::optional<bool>(true) : std::nullopt);
        if (!offered)
            return;
        QCOMPARE(checker->info()->sha256, sha);
        // Also holds for the redirected row: the base is the configured address, not the one that
        // finally answered. Resolving against /moved/linux.json would give /moved/ here.
        QCOMPARE(checker->info()->url, service.url().toString() + "/dl/nolva-helper-2.1.tar.gz");
        QCOMPARE(checker->info()->installerUrl, service.url().toString() + "/pkg/nolva-helper_2.1_amd64.deb");
    }

    // The feed is asked over https only, or plain http on this computer; a
    // plain http address elsewhere is refused unasked, with that reason.
    void aPlainHttpFeedElsewhereIsRefusedWithItsReason_data()
    {
        QTest::addColumn<QString>("downloads"); // "<stand-in>": the loopback stand-in
        QTest::addColumn<QString>("refusal");
        // The refusal quotes the configured address as it stands, without the feed's file name.
        QTest::newRow("plain http elsewhere") << "http://example.test/dl"
                                              << "обновления приходят только по https, а не с «http://example.test/dl»";
        QTest::newRow("plain http on this computer") << "<stand-in>/dl"
                                                     << "";
    }
    void aPlainHttpFeedElsewhereIsRefusedWithItsReason()
    {
        QFETCH(QString, downloads);
        QFETCH(QString, refusal);
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/dl/linux.json", 200, QJsonObject{{"version", "1.0"}});
        TempSettings settings({{"downloads_url", downloads.replace("<stand-in>", service.url().toString())}});
        UpdateChecker::setVersionSource([]() -> std::optional<QString> { return QString("1.0"); });
        UpdateChecker *checker = UpdateChecker::instance();
        // Feed and running version are both 1.0, so an accepted address gives false and a refused
        // one an empty optional. That keeps "nothing new" apart from "not asked".
        QCOMPARE(awaitTask(checker->check()), refusal.isEmpty() ? std::optional<bool>(false) : std::nullopt);
        QCOMPARE(checker->refusal(), refusal);
        QCOMPARE(service.requestsTo("GET", "/dl/linux.json").size(), refusal.isEmpty() ? 1 : 0);
    }

    void checkNowSetsCheckingWhileItRuns()
    {
        StandInService service;
        QVERIFY(service.start());
        TempSettings settings({{"downloads_url", service.url().toString() + "/dl"}});
        service.answer("GET", "/dl/linux.json", 200, QJsonObject{{"version", "1.0"}});
        UpdateChecker::setVersionSource([]() -> std::optional<QString> { return QString("1.0"); });
        UpdateChecker *checker = UpdateChecker::instance();
        QList<bool> seen;
        // Declared after the list, so it is destroyed first and takes the connection with it. The
        // checker outlives this function and must not call a lambda whose list is gone.
        QObject context;
        connect(checker, &UpdateChecker::changed, &context, [&seen, checker] { seen << checker->checking(); });
        QCOMPARE(awaitTask(checker->checkNow()), std::optional<bool>(false));
        // The version is not newer, so no offer changes and both signals come from the checking
        // flag: on at the start, off at the end. The plain check() sends none when its offer stays
        // the same.
        QCOMPARE(seen, (QList<bool>{true, false}));
        QCOMPARE(checker->current(), QString("1.0"));
    }
};

// A QCoreApplication is enough: the checks need an event loop for the network but no display.
QTEST_GUILESS_MAIN(TestUpdateChecker)
#include "tst_update_checker.moc"
