/*
 * Parses small JSON objects with the fromJson of each infrastructure record and compares the
 * resulting fields with expected values. Tests come in pairs: a slot ending in _data fills a
 * table, and Qt Test then runs the slot of the same name once per row, which fetches the json
 * column, parses it and checks the other columns. Lists and nested records are flattened into one
 * text with "|" and ";" so that a single column can hold them, and in many tables "-" stands for
 * an optional that holds nothing. The recurring rows are a full object, an empty one, one with
 * values of the wrong kind and one with similar but different key names. No state is shared
 * between tests, so a row can be added or removed on its own.
 */
#include "models/infra_records.h"
#include "support/json_literal.h"

#include <QTest>

#include <limits>

using json_literal::obj;

// Qt Test finds the tests through the meta-object, so a new one must be a private slot. Its table
// is found by name alone: a _data slot whose name does not match its test is not used as that
// test's table.
class TestInfraRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every field of an error: missing, of the wrong kind or under another
    // name reads as empty or false, never as a neighbour's value.
    void serverError_data()
    {
        // Columns are looked up by name and type at run time, and a row must stream its values in
        // the order the columns are added here. Changing the type of a column means changing both
        // the rows and the checked expression.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("env");
        QTest::addColumn<QString>("occurred"); // ISO in UTC, empty: invalid
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("reached");
        QTest::addColumn<bool>("seen");
        // The status is a number in the JSON and text in the record, so 502 is expected as "502".
        QTest::newRow("full") << QByteArray(R"({"env": "prod", "occurred_at": "2025-03-05T14:07:09Z", "status": 502,
            "component": "api", "path": "/x", "message": "upstream", "source": "nginx", "reached_app": true,
            "seen": true})") << "prod"
                              << "2025-03-05T14:07:09Z"
                              << "502"
                              << "api"
                              << "/x"
                              << "upstream"
                              << "nginx" << true << true;
        QTest::newRow("empty") << QByteArray("{}") << ""
                               << ""
                               << ""
                               << ""
                               << ""
                               << ""
                               << "" << false << false;
        // A text field turns other kinds into text: the list in component comes out as its compact
        // JSON, ["api"], while null comes out empty. The two flags accept only a real JSON true,
        // so "true" and 1 give false. A number in occurred_at is not taken as seconds since 1970;
        // the time stays invalid.
        QTest::newRow("wrong kinds") << QByteArray(
            R"({"env": null, "occurred_at": 1741183629, "status": null, "component": ["api"],
                "reached_app": "true", "seen": 1})")
                                     << ""
                                     << ""
                                     << ""
                                     << R"(["api"])"
                                     << ""
                                     << ""
                                     << "" << false << false;
        // Close spellings such as "occured_at" and "reachedApp" are not accepted as aliases, so
        // the result equals that of the empty object.
        QTest::newRow("renamed") << QByteArray(R"({"environment": "dev", "occured_at": "2025-03-05T14:07:09Z",
            "msg": "boom", "reachedApp": true, "is_seen": true})")
                                 << ""
                                 << ""
                                 << ""
                                 << ""
                                 << ""
                                 << ""
                                 << "" << false << false;
        // Text that cannot be parsed as a time leaves occurredAt invalid and does not affect the
        // other fields.
        QTest::newRow("unreadable time") << QByteArray(R"({"occurred_at": "вчера"})") << ""
                                         << ""
                                         << ""
                                         << ""
                                         << ""
                                         << ""
                                         << "" << false << false;
    }
    // QTEST compares a value with the named column of the current row. The time has no such direct
    // check because its column holds text, so it is fetched and compared by hand.
    void serverError()
    {
        QFETCH(QByteArray, json);
        const ServerError e = ServerError::fromJson(obj(json));
        QTEST(e.env, "env");
        QFETCH(QString, occurred);
        // Converting to UTC before formatting makes the result independent of the time zone of the
        // machine running the test. An invalid time is mapped to an empty text, which is how the
        // table writes it.
        QCOMPARE(e.occurredAt.isValid() ? e.occurredAt.toUTC().toString(Qt::ISODate) : QString(), occurred);
        QTEST(e.status, "status");
        QTEST(e.component, "component");
        QTEST(e.path, "path");
        QTEST(e.message, "message");
        QTEST(e.source, "source");
        QTEST(e.reachedApp, "reached");
        QTEST(e.seen, "seen");
    }

    // The log: non-map items skipped, groups in the service's order, and
    // counters that are absent, of the wrong kind or out of range.
    void errorLog_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("devItems");
        // The total is text rather than a number so that a missing total and a total of 0 can be
        // told apart.
        QTest::addColumn<QString>("devTotal"); // empty: none
        QTest::addColumn<int>("devUnseen");
        QTest::addColumn<int>("prodUnseen");
        // Of the four items the bare 7 is dropped, leaving 3, and two of those are for dev. The
        // total 41.9 loses its fraction and becomes 41; it is not rounded to 42.
        QTest::newRow("counted") << QByteArray(R"({"items": [{"env": "dev", "path": "/a"}, 7, {"env": "prod"},
            {"env": "dev", "path": "/b"}], "counts": {"dev": {"total": 41.9, "unseen": 3},
            "prod": {"total": 1, "unseen": 1}}})")
                                 << 3 << 2 << "41" << 3 << 1;
        QTest::newRow("empty") << QByteArray("{}") << 0 << 0 << "" << 0 << 0;
        // A map given for items is not treated as a list of one, and a list given for counts
        // yields no counters.
        QTest::newRow("wrong kinds") << QByteArray(R"({"items": {"env": "dev"}, "counts": [1, 2]})") << 0 << 0 << ""
                                     << 0 << 0;
        // Numbers written as text are not parsed: the total "5" is none and the unseen "2" is 0.
        // The 4 under prod is not a map, so its counters are those of an absent environment.
        QTest::newRow("total not a number")
            << QByteArray(R"({"counts": {"dev": {"total": "5", "unseen": "2"}, "prod": 4}})") << 0 << 0 << "" << 0 << 0;
        // The unseen count is held between 0 and 1 << 30, which is 1073741824: -4 becomes 0 and
        // 1e300 becomes the upper bound. The bound has to be applied while the value is still a
        // double, since converting an out-of-range double to int is undefined in C++.
        QTest::newRow("unseen held in range")
            << QByteArray(R"({"counts": {"dev": {"unseen": -4}, "prod": {"unseen": 1e300}}})") << 0 << 0 << "" << 0
            << (1 << 30);
        QTest::newRow("renamed") << QByteArray(R"({"errors": [{"env": "dev"}], "counters": {"dev": {"unseen": 2}}})")
                                 << 0 << 0 << "" << 0 << 0;
    }
    void errorLog()
    {
        QFETCH(QByteArray, json);
        const ServerErrorLog log = ServerErrorLog::fromJson(obj(json));
        // The cast is needed because QTEST requires the type of the column, int, and the size of a
        // QList is a wider type in Qt 6.
        QTEST(int(log.items.size()), "items");
        // Picks out the errors of one environment; the result must keep the order they have in the
        // log.
        const QList<ServerError> dev = log.of(QStringLiteral("dev"));
        QTEST(int(dev.size()), "devItems");
        // Only the "counted" row has two dev errors, and there the joined paths must read "/a/b",
        // which fails if the order is reversed. The guard also keeps at() within bounds for the
        // rows with no dev errors.
        if (dev.size() == 2)
            QCOMPARE(dev.at(0).path + dev.at(1).path, QStringLiteral("/a/b"));
        const std::optional<qint64> total = log.count(QStringLiteral("dev")).total;
        QTEST(total ? QString::number(*total) : QString(), "devTotal");
        QTEST(log.unseen(QStringLiteral("dev")), "devUnseen");
        QTEST(log.unseen(QStringLiteral("prod")), "prodUnseen");
        // No row has counters for "platform", so this checks on each run that asking for an
        // unknown environment gives 0.
        QCOMPARE(log.unseen(QStringLiteral("platform")), 0);
    }

    // Covers the repository's state, including the fallback of the default branch and a commit
    // list with odd entries.
    void repoStatus_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("flags"); // exists, external, can push, gitea: 1 or 0
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("branch");
        QTest::addColumn<QString>("commits"); // hash|message of each, joined by ";"
        QTest::addColumn<QString>("mirror");
        // The external flag comes from the provider being the text "external". In the commits the
        // bare 4 is skipped, while the map with only a numeric hash is kept: 42 becomes "42" with
        // an empty message, hence "abc|m;42|".
        QTest::newRow("full") << QByteArray(R"({"exists": true, "provider": "external", "clone_url": "git@h:p.git",
            "default_branch": "dev", "commits": [{"hash": "abc", "message": "m"}, 4, {"hash": 42}], "can_push": true,
            "mirror_error": "нет доступа", "gitea_available": true})")
                              << "1111"
                              << "git@h:p.git"
                              << "dev"
                              << "abc|m;42|"
                              << "нет доступа";
        // The default branch is the one field here that does not read as empty or false when
        // missing: it falls back to "main".
        QTest::newRow("empty") << QByteArray("{}") << "0000"
                               << ""
                               << "main"
                               << ""
                               << "";
        // An empty default_branch falls back to "main" just as a missing one does. The clone_url 5
        // and the mirror_error false read as empty, unlike a commit's hash, where a number is
        // turned into text. A map in place of the commit list gives no commits.
        QTest::newRow("wrong kinds") << QByteArray(R"({"exists": "true", "provider": 1, "clone_url": 5,
            "default_branch": "", "commits": {"hash": "a"}, "can_push": 1, "mirror_error": false})")
                                     << "0000"
                                     << ""
                                     << "main"
                                     << ""
                                     << "";
        // The commits key is right but the names inside are not, so one commit with two empty
        // fields remains and shows as "|". An empty commit list would show as an empty text.
        QTest::newRow("renamed") << QByteArray(R"({"present": true, "kind": "external", "url": "u", "branch": "dev",
            "commits": [{"sha": "abc", "msg": "m"}], "gitea": true})")
                                 << "0000"
                                 << ""
                                 << "main"
                                 << "|"
                                 << "";
    }
    void repoStatus()
    {
        QFETCH(QByteArray, json);
        const RepoStatus r = RepoStatus::fromJson(obj(json));
        const auto bit = [](bool b) { return b ? QLatin1Char('1') : QLatin1Char('0'); };
        // The leading QString() gives the characters a string to be appended to. The order of the
        // bits must match the one noted at the flags column, or a failure would point at the wrong
        // flag.
        QTEST(QString() + bit(r.exists) + bit(r.external) + bit(r.canPush) + bit(r.giteaAvailable), "flags");
        QTEST(r.cloneUrl, "url");
        QTEST(r.defaultBranch, "branch");
        QStringList commits;
        for (const RepoCommit &c : r.commits)
            commits << c.hash + QLatin1Char('|') + c.message;
        QTEST(commits.join(QLatin1Char(';')), "commits");
        QTEST(r.mirrorError, "mirror");
    }

    // The deploy record: the steps' detail is the note whenever there is
    // one, the manifest only when it is a map.
    void deployStatus_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("repo"); // status|note ("-": none)|url
        QTest::addColumn<QString>("dev");
        QTest::addColumn<bool>("manifest");
        QTest::addColumn<QString>("sourceDoc");
        // The repo step has no note key and shows "-", while the dev step has an empty note and
        // shows nothing between the bars. The record must keep these two cases apart.
        QTest::newRow("full") << QByteArray(R"({"exists": true, "infra": {"repo": {"status": "done", "url": "u"},
            "dev": {"status": "pending", "note": "", "url": "v"}}, "manifest": {"components": []}, "source_doc": "d1"})")
                              << true << "done|-|u"
                              << "pending||v" << true << "d1";
        // Asking for a step that the record does not have gives a blank step without a note, shown
        // as "|-|".
        QTest::newRow("empty") << QByteArray("{}") << false << "|-|"
                               << "|-|" << false << "";
        // What counts for the note is whether the key is there: null gives a note that is present
        // but empty, so dev shows "2||" and not "2|-|". The repo step is a text instead of a map
        // and reads as a missing step. The manifest "{}" is a text, not an object, so there is no
        // manifest.
        QTest::newRow("wrong kinds") << QByteArray(
            R"({"exists": "yes", "infra": {"repo": "done", "dev": {"status": 2, "note": null}},
                "manifest": "{}", "source_doc": null})")
                                     << false << "|-|"
                                     << "2||" << false << "";
        QTest::newRow("renamed") << QByteArray(R"({"present": true, "steps": {"repo": {"status": "done"}},
            "deploy_manifest": {}})")
                                 << false << "|-|"
                                 << "|-|" << false << "";
    }
    void deployStatus()
    {
        QFETCH(QByteArray, json);
        const DeployStatus d = DeployStatus::fromJson(obj(json));
        // Looks a step up by its key and writes it in the form of the table. The "-" replaces only
        // an absent note, so no row may use "-" as the text of a real one.
        const auto shown = [&](const char *key) {
            const InfraStep s = d.step(QLatin1String(key));
            return QStringList{s.status, s.note.value_or(QStringLiteral("-")), s.url}.join(QLatin1Char('|'));
        };
        QTEST(d.exists, "exists");
        QTEST(shown("repo"), "repo");
        QTEST(shown("dev"), "dev");
        QTEST(d.manifest.has_value(), "manifest");
        // The optional is dereferenced only when it holds a value. The manifest must equal the
        // object in the JSON unchanged, so it is compared with a fresh parse and not with a
        // column.
        if (d.manifest)
            QCOMPARE(*d.manifest, obj(json).value("manifest").toObject());
        QTEST(d.sourceDoc, "sourceDoc");
    }

    void volumeListing_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<QString>("items"); // name|d or f|size of each, joined by ";"
        QTest::addColumn<QString>("error");
        // The bare 3 is skipped. A folder without a size gets 0, and the size 1536.9 is cut to
        // 1536.
        QTest::newRow("full") << QByteArray(R"({"available": true, "truncated": true, "items": [
            {"name": "logs", "type": "dir"}, 3, {"name": "a.txt", "type": "file", "size": 1536.9}]})")
                              << true << true << "logs|d|0;a.txt|f|1536"
                              << "";
        QTest::newRow("empty") << QByteArray("{}") << false << false << ""
                               << "";
        // An entry is a folder only when its type is the text "dir"; the list ["dir"] makes it a
        // file. The name 7 and the error 404 become text, but the size "12" is not parsed and
        // gives 0.
        QTest::newRow("wrong kinds") << QByteArray(R"({"available": 1, "truncated": "yes", "items": [
            {"name": 7, "type": ["dir"], "size": "12"}], "error": 404})")
                                     << false << false << "7|f|0"
                                     << "404";
        // The items key matches while the names inside do not, so the entry survives as a nameless
        // file of size 0. The list under "entries" is not read at all.
        QTest::newRow("renamed") << QByteArray(R"({"ok": true, "entries": [{"name": "a"}],
            "items": [{"filename": "b", "kind": "dir", "bytes": 5}]})")
                                 << false << false << "|f|0"
                                 << "";
    }
    void volumeListing()
    {
        QFETCH(QByteArray, json);
        const VolumeListing l = VolumeListing::fromJson(obj(json));
        QTEST(l.available, "available");
        QTEST(l.truncated, "truncated");
        QStringList items;
        // The size is printed for folders too, so each entry has three parts whatever its type.
        for (const VolumeEntry &e : l.items)
            items << e.name + (e.folder ? QStringLiteral("|d|") : QStringLiteral("|f|")) + QString::number(e.size);
        QTEST(items.join(QLatin1Char(';')), "items");
        QTEST(l.error, "error");
    }

    void buildRun_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("number"); // "-": none
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("percent"); // "-": none
        QTest::addColumn<QString>("detail");  // stage|status_text|url
        // The percent 41.7 is cut to 41. The empty status_text stays as an empty middle part of
        // the detail, so the url is still in third place.
        QTest::newRow("running") << QByteArray(R"({"number": 12, "outcome": "running", "percent": 41.7,
            "stage": "образ", "status_text": "", "url": "https:ci/12"})")
                                 << "12"
                                 << "running"
                                 << "41"
                                 << "образ||https:ci/12";
        QTest::newRow("empty") << QByteArray("{}") << "-"
                               << ""
                               << "-"
                               << "||";
        // A null number counts as no number, the same as a missing key. This differs from the note
        // of a deploy step, where null gives an empty text.
        QTest::newRow("null number") << QByteArray(R"({"number": null, "outcome": "success"})") << "-"
                                     << "success"
                                     << "-"
                                     << "||";
        // The number is kept as text and need not be numeric, so "a1" passes through. The percent
        // must be a JSON number: the text "50" gives none. Other kinds in the text fields are
        // written out, so false becomes "false".
        QTest::newRow("wrong kinds") << QByteArray(R"({"number": "a1", "outcome": 3, "percent": "50",
            "stage": ["x"], "status_text": false})")
                                     << "a1"
                                     << "3"
                                     << "-"
                                     << R"(["x"]|false|)";
        // A percent too large for the integer type is held at the largest qint64 and not dropped,
        // so the optional still has a value. The expected text is derived from numeric_limits, so
        // it need not be spelled out.
        QTest::newRow("percent beyond range")
            << QByteArray(R"({"outcome": "running", "percent": 1e300})") << "-"
            << "running" << QString::number(std::numeric_limits<qint64>::max()) << "||";
        QTest::newRow("renamed") << QByteArray(R"({"num": 3, "result": "failure", "progress": 5, "status": "x"})")
                                 << "-"
                                 << ""
                                 << "-"
                                 << "||";
    }
    void buildRun()
    {
        QFETCH(QByteArray, json);
        const BuildRun b = BuildRun::fromJson(obj(json));
        QTEST(b.number.value_or(QStringLiteral("-")), "number");
        QTEST(b.outcome, "outcome");
        QTEST(b.percent ? QString::number(*b.percent) : QStringLiteral("-"), "percent");
        // The list is built inside parentheses because the preprocessor would otherwise take the
        // commas between the braces as separators of macro arguments.
        QTEST(QStringList({b.stage, b.statusText, b.url}).join(QLatin1Char('|')), "detail");
    }

    void podLog_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("pod");
        QTest::addColumn<QString>("log");
        // Inside the raw string the \n is two characters, which the JSON parser turns into a line
        // break. The expected value is an ordinary literal with a real line break, so the log must
        // arrive with its lines intact.
        QTest::newRow("full") << QByteArray(R"({"pod": "web-5d8f", "log": "started\nready"})") << "web-5d8f"
                              << "started\nready";
        QTest::newRow("empty") << QByteArray("{}") << ""
                               << "";
        // A null pod reads as empty, and a numeric log is turned into text.
        QTest::newRow("wrong kinds") << QByteArray(R"({"pod": null, "log": 42})") << ""
                                     << "42";
        QTest::newRow("renamed") << QByteArray(R"({"pod_name": "web", "lines": "x"})") << ""
                                 << "";
    }
    void podLog()
    {
        QFETCH(QByteArray, json);
        const PodLog l = PodLog::fromJson(obj(json));
        QTEST(l.pod, "pod");
        QTEST(l.log, "log");
    }

    void domains_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("platform"); // host|env|component of each, joined by ";"
        QTest::addColumn<QString>("custom");
        QTest::addColumn<QString>("target");
        // The text "x" in the custom list is not a map and is skipped, which leaves one custom
        // domain.
        QTest::newRow("full") << QByteArray(R"({"platform": [{"host": "a.nolva.app", "env": "dev", "component": "web"}],
            "custom": [{"host": "shop.example.ru", "env": "prod", "component": "web"}, "x"], "dns_target": "1.2.3.4"})")
                              << "a.nolva.app|dev|web"
                              << "shop.example.ru|prod|web"
                              << "1.2.3.4";
        QTest::newRow("empty") << QByteArray("{}") << ""
                               << ""
                               << "";
        // A single map for platform is not accepted as a list, so no domain is read from it. A
        // host of 5 becomes "5" with the other two parts empty, and a list as dns_target comes out
        // as compact JSON text.
        QTest::newRow("wrong kinds") << QByteArray(R"({"platform": {"host": "a"}, "custom": [{"host": 5}],
            "dns_target": ["1.2.3.4"]})")
                                     << ""
                                     << "5||"
                                     << R"(["1.2.3.4"])";
        // The platform entry is kept although none of its names are known, giving "||". The list
        // under "own" is not taken for the custom one.
        QTest::newRow("renamed") << QByteArray(R"({"platform": [{"hostname": "a", "environment": "dev"}],
            "own": [{"host": "b"}], "dnsTarget": "t"})")
                                 << "||"
                                 << ""
                                 << "";
    }
    void domains()
    {
        QFETCH(QByteArray, json);
        const DomainList d = DomainList::fromJson(obj(json));
        // One helper formats both lists, so platform and custom domains are held to the same form.
        // An empty list gives an empty text, a blank domain gives "||".
        const auto shown = [](const QList<HostedDomain> &list) {
            QStringList out;
            for (const HostedDomain &h : list)
                out << QStringList{h.host, h.env, h.component}.join(QLatin1Char('|'));
            return out.join(QLatin1Char(';'));
        };
        QTEST(shown(d.platform), "platform");
        QTEST(shown(d.custom), "custom");
        QTEST(d.dnsTarget, "target");
    }

    // A data service's fields, and the size and flag of its kind.
    void hostedService_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("postgres");
        QTest::addColumn<QString>("size"); // "-": none
        QTest::addColumn<bool>("flag");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("phase"); // "-": none
        QTest::addColumn<QString>("url");
        // The JSON carries the fields of both kinds with different values, so reading the wrong
        // pair shows up. For postgres the size must come from size_gb, 5, and the flag from
        // backup, true; memory_mb and persist are ignored.
        QTest::newRow("postgres") << QByteArray(R"({"name": "db", "kind": "postgres", "size_gb": 5, "backup": true,
            "memory_mb": 256, "persist": false, "ready": true, "url": "postgres:u:p@h/db"})")
                                  << "db" << true << "5" << true << true << "-"
                                  << "postgres:u:p@h/db";
        // With the same four values as above, redis must take the size from memory_mb, 256, and
        // the flag from persist, false.
        QTest::newRow("redis") << QByteArray(R"({"name": "cache", "kind": "redis", "size_gb": 5, "backup": true,
            "memory_mb": 256, "persist": false, "phase": "Pending"})")
                               << "cache" << false << "256" << false << false << "Pending"
                               << "";
        // Anything that is not postgres is handled as redis, so persist decides the flag here.
        // With no memory_mb the size is none rather than 0.
        QTest::newRow("unknown kind is redis")
            << QByteArray(R"({"kind": "mongo", "persist": true})") << "" << false << "-" << true << false << "-"
            << "";
        QTest::newRow("empty") << QByteArray("{}") << "" << false << "-" << false << false << "-"
                               << "";
        // The list ["postgres"] is not the text "postgres", so the service falls under redis and
        // its size is none. A null phase is none as well. The url object becomes compact JSON,
        // without the space that the input has after the colon.
        QTest::newRow("wrong kinds") << QByteArray(R"({"name": 3, "kind": ["postgres"], "size_gb": null,
            "ready": "true", "phase": null, "url": {"host": "h"}})")
                                     << "3" << false << "-" << false << false << "-"
                                     << R"({"host":"h"})";
        QTest::newRow("renamed") << QByteArray(R"({"title": "db", "type": "postgres", "sizeGb": 5, "is_ready": true,
            "status": "Running", "dsn": "x"})")
                                 << "" << false << "-" << false << false << "-"
                                 << "";
    }
    void hostedService()
    {
        QFETCH(QByteArray, json);
        const HostedService s = HostedService::fromJson(obj(json));
        QTEST(s.name, "name");
        QTEST(s.isPostgres(), "postgres");
        QTEST(s.size().value_or(QStringLiteral("-")), "size");
        QTEST(s.flag(), "flag");
        QTEST(s.ready, "ready");
        QTEST(s.phase.value_or(QStringLiteral("-")), "phase");
        QTEST(s.url, "url");
        // The source object must be kept whole, including fields that do not apply to the
        // service's kind.
        QCOMPARE(s.raw, obj(json));
    }

    // A component's fields with an editor default are none only when absent
    // or null (an empty text stays empty); variables are the list's maps.
    void component_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("kind"); // "-": none
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("cpu");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("env"); // name|value|secret|digest of each, joined by ";"
        // The port and cpu are numbers in the JSON and text in the record; cpu is taken from cpu_m
        // inside resources. Of the variables the bare 7 is dropped. TOKEN has a digest and no
        // value, A has a value and no digest, and a missing secret counts as false, giving
        // "TOKEN||1|ab12;A|1|0|".
        QTest::newRow("full") << QByteArray(R"({"name": "web", "kind": "web", "source": {"type": "build",
            "path": "apps/web"}, "port": 3000, "command": ["node", "server.js"], "resources": {"cpu_m": 500,
            "ram_mb": 256}, "env": [{"name": "TOKEN", "secret": true, "digest": "ab12"}, {"name": "A", "value": "1"}, 7]})")
                              << "web"
                              << "build"
                              << "apps/web"
                              << "3000"
                              << "500"
                              << "node server.js"
                              << "TOKEN||1|ab12;A|1|0|";
        QTest::newRow("empty") << QByteArray("{}") << "-"
                               << "-"
                               << "-"
                               << "-"
                               << "-"
                               << ""
                               << "";
        // The empty type and port stay as empty texts, while the null kind and path are none, so
        // an empty text is not replaced by a default. Resources given as a text hold no cpu, and a
        // single map as env gives no variables.
        QTest::newRow("nulls and empties") << QByteArray(R"({"kind": null, "source": {"type": "", "path": null},
            "port": "", "resources": "big", "env": {"name": "A"}})")
                                           << "-"
                                           << ""
                                           << "-"
                                           << ""
                                           << "-"
                                           << ""
                                           << "";
    }
    void component()
    {
        QFETCH(QByteArray, json);
        const HostedComponent c = HostedComponent::fromJson(obj(json));
        // Stands for an optional without a value, so it must differ from the empty text, which is
        // a valid value for these fields.
        const QString none = QStringLiteral("-");
        QTEST(c.kind.value_or(none), "kind");
        QTEST(c.sourceType.value_or(none), "source");
        QTEST(c.path.value_or(none), "path");
        QTEST(c.port.value_or(none), "port");
        QTEST(c.cpu.value_or(none), "cpu");
        QTEST(c.command.join(QLatin1Char(' ')), "command");
        QStringList env;
        for (const ComponentVariable &v : c.env)
            env << QStringList{v.name, v.value, v.secret ? "1" : "0", v.digest}.join(QLatin1Char('|'));
        QTEST(env.join(QLatin1Char(';')), "env");
        QCOMPARE(c.raw, obj(json));
    }

    void job_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("component");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("limit"); // "-": none
        QTest::addColumn<QString>("description");
        // The command has its own list column because joining would hide where the words end: "app
        // migrate" must stay one argument. The unknown field "owner" is there for the comparison
        // of raw below.
        QTest::newRow("full") << QByteArray(R"({"name": "migrate", "component": "api", "command": ["python", "-m",
            "app migrate"], "timeout_min": 45, "description": "схема", "owner": "kept"})")
                              << "migrate"
                              << "api" << QStringList{"python", "-m", "app migrate"} << "45"
                              << "схема";
        QTest::newRow("empty") << QByteArray("{}") << ""
                               << "" << QStringList() << "-"
                               << "";
        QTest::newRow("null limit") << QByteArray(R"({"timeout_min": null})") << ""
                                    << "" << QStringList() << "-"
                                    << "";
        // The limit is kept as the text that was given, even when it is not a number, and is not
        // replaced by none.
        QTest::newRow("limit as text") << QByteArray(R"({"timeout_min": "часа два"})") << ""
                                       << "" << QStringList() << "часа два"
                                       << "";
        // A command given as one text is not split into words; it reads as an empty list. The
        // numeric name is turned into "5".
        QTest::newRow("command not a list") << QByteArray(R"({"command": "python -m app", "name": 5})") << "5"
                                            << "" << QStringList() << "-"
                                            << "";
        // Words of other kinds are converted and not dropped, so the count and positions of the
        // arguments are kept: 3 becomes "3", null an empty word and true "true".
        QTest::newRow("odd words") << QByteArray(R"({"command": ["run", 3, null, true]})") << ""
                                   << "" << QStringList{"run", "3", "", "true"} << "-"
                                   << "";
        QTest::newRow("renamed") << QByteArray(R"({"title": "migrate", "cmd": ["x"], "timeout": 5})") << ""
                                 << "" << QStringList() << "-"
                                 << "";
    }
    void job()
    {
        QFETCH(QByteArray, json);
        const InfraJob j = InfraJob::fromJson(obj(json));
        QTEST(j.name, "name");
        QTEST(j.component, "component");
        QTEST(j.command, "command");
        QTEST(j.timeLimit.value_or(QStringLiteral("-")), "limit");
        QTEST(j.description, "description");
        // Saved back as it came, unknown fields included.
        QCOMPARE(j.raw, obj(json));
    }

    void jobList_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("items");
        QTest::addColumn<QString>("firstRun"); // id|name|env|status|started_at, empty: no runs
        // The text "b" is not a map and is skipped, so two jobs remain of three items. The run's
        // id 7 becomes "7", and its start time is kept as the text received.
        QTest::newRow("full") << QByteArray(R"({"enabled": true, "items": [{"name": "a"}, "b", {"name": "c"}],
            "runs": [{"id": 7, "name": "a", "env": "dev", "status": "running", "started_at": "2025-03-01T10:20:30Z"}]})")
                              << true << 2 << "7|a|dev|running|2025-03-01T10:20:30Z";
        QTest::newRow("empty") << QByteArray("{}") << false << 0 << "";
        // The run is kept in spite of its bad fields. Its status 1 becomes "1", but a number in
        // started_at reads as empty, which gives "|||1|".
        QTest::newRow("wrong kinds") << QByteArray(R"({"enabled": "yes", "items": {"name": "a"},
            "runs": [{"id": null, "status": 1, "started_at": 1740824430}]})")
                                     << false << 0 << "|||1|";
        // Four bars mean a run whose five fields are all empty; a list without runs would give an
        // empty text.
        QTest::newRow("renamed") << QByteArray(R"({"on": true, "jobs": [{"name": "a"}],
            "runs": [{"run_id": "r", "job": "a", "environment": "dev", "state": "failed", "started": "x"}]})")
                                 << false << 0 << "||||";
    }
    void jobList()
    {
        QFETCH(QByteArray, json);
        const JobList list = JobList::fromJson(obj(json));
        QTEST(list.enabled, "enabled");
        QTEST(int(list.items.size()), "items");
        QString first;
        // Calling first() on an empty list is not allowed, and two of the rows have no runs.
        if (!list.runs.isEmpty()) {
            const JobRun &r = list.runs.first();
            first = QStringList{r.id, r.name, r.env, r.status, r.startedAt}.join(QLatin1Char('|'));
        }
        QTEST(first, "firstRun");
    }
};

// Creates a main with a QCoreApplication, so the tests need no display. The moc file is included
// after the class because the class is defined in a source file and the generated code needs its
// full definition.
QTEST_GUILESS_MAIN(TestInfraRecords)
#include "tst_infra_records.moc"
