// test-kind: unit
// The records and texts of the components, domains and databases cards:
// the component record the editor sends (its seven keys, defaults, shell
// words, no digest), the row subtitles, the host address of a domain, the
// DNS check note, free service names, state keys and password masks.
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include "services/hosting/infra_cards_state.h"

using Draft = InfraCardsState::ComponentDraft;

Q_DECLARE_METATYPE(QJsonObject)

class TestInfraCardsState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void componentRecord_data()
    {
        QTest::addColumn<QJsonObject>("loaded");
        QTest::addColumn<QStringList>("edits"); // field=value
        QTest::addColumn<QJsonObject>("sent");
        const QJsonObject defaults{{"name", ""},
                                   {"kind", "web"},
                                   {"source", QJsonObject{{"type", "build"}, {"path", "."}}},
                                   {"port", 8080},
                                   {"command", QJsonArray{}},
                                   {"env", QJsonArray{}},
                                   {"resources", QJsonObject{{"cpu_m", 1000}, {"ram_mb", 512}}}};
        QTest::newRow("new, untouched") << QJsonObject{} << QStringList{} << defaults;
        QJsonObject named = defaults;
        named["name"] = "api-2";
        QTest::newRow("name trimmed, lower case") << QJsonObject{} << QStringList{"name=  Api-2 "} << named;
        QJsonObject blanks = defaults;
        QTest::newRow("blank and text numbers")
            << QJsonObject{} << QStringList{"port=", "cpu=много", "ram= x1"} << blanks;
        QJsonObject words = defaults;
        words["command"] = QJsonArray{"npm", "run", "start"};
        QTest::newRow("words at runs of blanks")
            << QJsonObject{} << QStringList{"command=  npm   run\tstart  "} << words;
        QJsonObject shell = defaults;
        shell["command"] = QJsonArray{"sh", "-c", "a && b"};
        QTest::newRow("quoted words kept whole") << QJsonObject{} << QStringList{"command=sh -c 'a && b'"} << shell;
        QJsonObject image = defaults;
        image["source"] = QJsonObject{{"type", "image"}, {"image", "registry.example.com/a:1"}};
        QTest::newRow("image trimmed") << QJsonObject{}
                                       << QStringList{"source=image", "image= registry.example.com/a:1 "} << image;
        QJsonObject emptyPath = defaults;
        QTest::newRow("blank path is .") << QJsonObject{} << QStringList{"path=  "} << emptyPath;

        // A loaded worker keeps its port; a further key is not carried over;
        // the stored secret goes back without its digest; blank names drop.
        const QJsonObject loaded{{"name", "jobs"},
                                 {"kind", "worker"},
                                 {"port", 9000},
                                 {"extra", true},
                                 {"command", QJsonArray{"sh", "-c", "a && b"}},
                                 {"source", QJsonObject{{"type", "build"}, {"path", "svc/jobs"}}},
                                 {"resources", QJsonObject{{"cpu_m", 250}, {"ram_mb", 256}}},
                                 {"env",
                                  QJsonArray{QJsonObject{{"name", "TOKEN"}, {"secret", true}, {"digest", "ab12"}},
                                             QJsonObject{{"name", " "}, {"value", "x"}}, "not a variable",
                                             QJsonObject{{"name", " MODE "}, {"value", "fast"}}}}};
        const QJsonObject kept{{"name", "jobs"},
                               {"kind", "worker"},
                               {"source", QJsonObject{{"type", "build"}, {"path", "svc/jobs"}}},
                               {"port", 9000},
                               {"command", QJsonArray{"sh", "-c", "a && b"}},
                               {"env",
                                QJsonArray{QJsonObject{{"name", "TOKEN"}, {"value", ""}, {"secret", true}},
                                           QJsonObject{{"name", "MODE"}, {"value", "fast"}, {"secret", false}}}},
                               {"resources", QJsonObject{{"cpu_m", 250}, {"ram_mb", 256}}}};
        QTest::newRow("loaded worker round trip") << loaded << QStringList{} << kept;
        // A record without source or resources starts from the defaults.
        QTest::newRow("loaded without source")
            << QJsonObject{{"name", "web"}, {"port", "x"}} << QStringList{}
            << QJsonObject{{"name", "web"},
                           {"kind", "web"},
                           {"source", QJsonObject{{"type", "build"}, {"path", "."}}},
                           {"port", 8080},
                           {"command", QJsonArray{}},
                           {"env", QJsonArray{}},
                           {"resources", QJsonObject{{"cpu_m", 1000}, {"ram_mb", 512}}}};
    }
    void componentRecord()
    {
        QFETCH(QJsonObject, loaded);
        QFETCH(QStringList, edits);
        QFETCH(QJsonObject, sent);
        Draft draft = loaded.isEmpty() ? Draft{} : InfraCardsState::draftOf(HostedComponent::fromJson(loaded));
        for (const QString &edit : edits) {
            const QString field = edit.section('=', 0, 0);
            const QString value = edit.section('=', 1);
            QString *target = field == "name" ? &draft.name
                : field == "port"             ? &draft.port
                : field == "cpu"              ? &draft.cpu
                : field == "ram"              ? &draft.ram
                : field == "command"          ? &draft.command
                : field == "source"           ? &draft.source
                : field == "image"            ? &draft.image
                : field == "path"             ? &draft.path
                                              : nullptr;
            QVERIFY(target);
            *target = value;
        }
        const QJsonObject record = InfraCardsState::componentRecord(draft);
        QCOMPARE(record, sent);
        QCOMPARE(record.keys().size(), 7);
    }

    void subtitle_data()
    {
        QTest::addColumn<QJsonObject>("component");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare") << QJsonObject{{"name", "x"}} << ""
                              << "сборка из . · ?m CPU · ? МБ";
        QTest::newRow("web with all")
            << QJsonObject{{"kind", "web"},
                           {"port", 3000},
                           {"source", QJsonObject{{"type", "build"}, {"path", "web"}}},
                           {"resources", QJsonObject{{"cpu_m", 500}, {"ram_mb", 256}}},
                           {"env", QJsonArray{QJsonObject{{"name", "A"}}, QJsonObject{{"name", "B"}}}}}
            << "shop.example.ru"
            << "сборка из web · порт 3000 · 500m CPU · 256 МБ · переменных: 2 · shop.example.ru";
        QTest::newRow("worker image") << QJsonObject{{"kind", "worker"},
                                                     {"port", 8080},
                                                     {"source", QJsonObject{{"type", "image"}, {"image", "redis:7"}}},
                                                     {"resources", QJsonObject{{"cpu_m", 100}}}}
                                      << ""
                                      << "образ redis:7 · 100m CPU · ? МБ";
    }
    void subtitle()
    {
        QFETCH(QJsonObject, component);
        QFETCH(QString, domain);
        QFETCH(QString, expected);
        QCOMPARE(InfraCardsState::componentSubtitle(HostedComponent::fromJson(component), domain), expected);
    }

    void domainUrl_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("url");
        QTest::newRow("plain") << "shop.example.ru"
                               << "https://shop.example.ru";
        QTest::newRow("upper case") << "Shop.Example.RU"
                                    << "https://shop.example.ru";
        QTest::newRow("cyrillic") << "цветы.рф"
                                  << "https://цветы.рф";
        QTest::newRow("dot dot") << "../x"
                                 << "";
        QTest::newRow("slash") << "a/b"
                               << "";
        QTest::newRow("path") << "host/path"
                              << "";
        QTest::newRow("user part") << "evil@host"
                                   << "";
        QTest::newRow("port") << "host:99"
                              << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("blank inside") << "a b.ru"
                                      << "";
    }
    void domainUrl()
    {
        QFETCH(QString, host);
        QFETCH(QString, url);
        QCOMPARE(InfraCardsState::domainUrl(host).toString(), url);
    }

    void checkNote_data()
    {
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<QString>("note");
        QTest::newRow("all good") << QJsonObject{{"dns_ok", true}, {"https_ok", true}}
                                  << "a.ru: DNS наведён, сертификат работает";
        QTest::newRow("certificate pending")
            << QJsonObject{{"dns_ok", true}, {"https_ok", false}} << "a.ru: DNS наведён, сертификат ещё выпускается";
        QTest::newRow("wrong address") << QJsonObject{{"dns_ok", false},
                                                      {"resolved", QJsonArray{"1.2.3.4", "5.6.7.8"}},
                                                      {"expected", QJsonArray{"9.9.9.9"}}}
                                       << "a.ru: DNS отвечает «1.2.3.4, 5.6.7.8», а нужен «9.9.9.9»";
        QTest::newRow("no answer") << QJsonObject{{"resolved", QJsonArray{}}, {"expected", QJsonArray{"9.9.9.9"}}}
                                   << "a.ru: DNS отвечает «—», а нужен «9.9.9.9»";
    }
    void checkNote()
    {
        QFETCH(QJsonObject, result);
        QFETCH(QString, note);
        QCOMPARE(InfraCardsState::checkNote("a.ru", result), note);
    }

    void freeName_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("name");
        QTest::newRow("free") << "cache" << QStringList{"db"} << "cache";
        QTest::newRow("db and db2 taken") << "db" << QStringList{"db", "db2", "cache"} << "db3";
        QTest::newRow("gap") << "db" << QStringList{"db", "db3"} << "db2";
    }
    void freeName()
    {
        QFETCH(QString, base);
        QFETCH(QStringList, taken);
        QFETCH(QString, name);
        QCOMPARE(InfraCardsState::freeName(base, taken), name);
    }

    void maskedUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("postgres") << "postgres://app:s3cr:et@db.ns:5432/app"
                                  << "postgres://app:••••••@db.ns:5432/app";
        QTest::newRow("redis without user") << "redis://:pw@cache:6379/0"
                                            << "redis://:••••••@cache:6379/0";
        QTest::newRow("no password") << "postgres://db.ns:5432/app"
                                     << "postgres://db.ns:5432/app";
        QTest::newRow("two strings") << "a://u:p@h b://v:q@k"
                                     << "a://u:••••••@h b://v:••••••@k";
    }
    void maskedUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QCOMPARE(InfraCardsState::maskedUrl(url), shown);
    }

    void stateKeys()
    {
        const QJsonObject record{{"name", "db"},   {"kind", "postgres"}, {"size_gb", 5},   {"backup", true},
                                 {"ready", true},  {"phase", "x"},       {"instances", 1}, {"host", "h"},
                                 {"port", 5432},   {"database", "d"},    {"user", "u"},    {"url", "postgres://u:p@h"},
                                 {"extra", "kept"}};
        QCOMPARE(
            InfraCardsState::manifestOf(record),
            (QJsonObject{{"name", "db"}, {"kind", "postgres"}, {"size_gb", 5}, {"backup", true}, {"extra", "kept"}}));
    }
};

QTEST_GUILESS_MAIN(TestInfraCardsState)
#include "tst_infra_cards_state.moc"
