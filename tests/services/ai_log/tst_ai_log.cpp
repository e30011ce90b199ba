// The AI log journal: numbering, time order, limits, clipping, access,
// platform polling and the stats line.
#include "services/ai_log/ai_log.h"
#include "support/await.h"
#include "support/spin.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

namespace {
const QChar gap(0x202F);

QCoro::Task<QJsonArray> answer(QJsonArray items)
{
    co_return items;
}
} // namespace

class TestAiLog : public QObject
{
    Q_OBJECT

    AiLog *log() { return AiLog::instance(); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        AiLog::resetForTests();
        log()->setEnabled(true);
    }

    void disabledAddsNothingAndUsesNoNumber()
    {
        log()->add("A", AiLogKind::info, "t", "one");
        log()->setEnabled(false);
        log()->add("A", AiLogKind::info, "t", "lost");
        log()->setEnabled(true);
        log()->add("A", AiLogKind::info, "t", "two");
        QCOMPARE(log()->entries().size(), 2);
        QCOMPARE(log()->entries().last().seq, 2);
    }

    void timeOrderAndSameInstant()
    {
        const QDateTime t0 = QDateTime::currentDateTime();
        log()->add("A", AiLogKind::info, "late", "", t0.addSecs(10));
        log()->add("A", AiLogKind::info, "early", "", t0);
        log()->add("A", AiLogKind::info, "same 1", "", t0.addSecs(5));
        log()->add("A", AiLogKind::info, "same 2", "", t0.addSecs(5).toUTC());
        QStringList titles;
        for (const auto &e : log()->entries())
            titles << e.title;
        QCOMPARE(titles, (QStringList{"early", "same 1", "same 2", "late"}));
    }

    void entryLimit()
    {
        const QDateTime t0 = QDateTime::currentDateTime();
        for (int i = 0; i < AiLog::maxEntries; ++i)
            log()->add("A", AiLogKind::info, QString::number(i), "x", t0.addMSecs(i));
        log()->add("A", AiLogKind::info, "oldest", "x", t0.addSecs(-100));
        QCOMPARE(log()->entries().size(), AiLog::maxEntries);
        QCOMPARE(log()->entries().first().title, QStringLiteral("0"));
        log()->add("A", AiLogKind::info, "newest", "x", t0.addSecs(100));
        QCOMPARE(log()->entries().first().title, QStringLiteral("1"));
        QCOMPARE(log()->lastSeq(), AiLog::maxEntries + 2);
        QCOMPARE(log()->characterTotal(), qint64(AiLog::maxEntries));
    }

    void characterLimitKeepsTheLastEntry()
    {
        const QString big(AiLog::clipLimit, 'x');
        for (int i = 0; i < 101; ++i)
            log()->add("A", AiLogKind::info, "t", big);
        QVERIFY(log()->characterTotal() <= AiLog::maxChars);
        QCOMPARE(log()->entries().size(), 100);
    }

    void clipping()
    {
        QCOMPARE(AiLog::clip(QString(200000, 'a')).size(), 200000);
        const QString text = QString(100000, 'a') + "M" + QString(100000, 'b');
        const QString clipped = AiLog::clip(text);
        QCOMPARE(clipped, QString(100000, 'a') + "\n\n…[вырезано 1 символов]…\n\n" + QString(100000, 'b'));
    }

    void notificationsAreBatched()
    {
        QSignalSpy spy(log(), &AiLog::changed);
        for (int i = 0; i < 50; ++i)
            log()->add("A", AiLogKind::info, "t", "x");
        QVERIFY(spy.wait(5000));
        spinFor(AiLog::notifyMs * 2);
        QCOMPARE(spy.count(), 1);
    }

    void accessFollowsTheToken()
    {
        bool token = false;
        AiLog::setTokenPresent([&token] { return token; });
        log()->add("A", AiLogKind::info, "t", "x");
        QVERIFY(!log()->refreshAccess());
        QVERIFY(!log()->enabled());
        QVERIFY(log()->entries().isEmpty());
        token = true;
        QVERIFY(log()->refreshAccess());
        log()->add("A", AiLogKind::info, "t", "y");
        QVERIFY(log()->refreshAccess());
        QCOMPARE(log()->entries().size(), 1);
        // Numbering goes on after a reset.
        log()->reset();
        log()->setEnabled(true);
        log()->add("A", AiLogKind::info, "t", "z");
        QCOMPARE(log()->entries().first().seq, 3);
        AiLog::setTokenPresent({});
    }

    void platformItems()
    {
        QList<QPair<qint64, int>> asked;
        AiLog::setPlatformFetch([&asked](qint64 after, int limit) -> QCoro::Task<QJsonArray> {
            asked << qMakePair(after, limit);
            QJsonArray items;
            if (after == 0) {
                items.append(QJsonObject{{"id", 7},
                                         {"ts", "2026-05-04T10:00:10.000"},
                                         {"model", "gpt-x"},
                                         {"project", "Shop"},
                                         {"purpose", "docs"},
                                         {"duration_ms", 1500},
                                         {"messages",
                                          QJsonArray{QJsonObject{{"role", "system"}, {"text", "S"}},
                                                     QJsonObject{{"role", "user"}, {"text", "U"}}}},
                                         {"usage", QJsonObject{{"prompt_tokens", 1200}, {"completion_tokens", 30}}},
                                         {"answer", "A"}});
                // Cannot be taken: the poll ends here, the cursor stays.
                items.append(QJsonObject{{"id", 8}, {"duration_ms", "slow"}});
            }
            return answer(items);
        });
        awaitTask(log()->pollPlatform());
        QCOMPARE(log()->platformCursor(), 7);
        const auto &e = log()->entries();
        QCOMPARE(e.size(), 3);
        QCOMPARE(e.at(0).kind, AiLogKind::request);
        QCOMPARE(e.at(0).title, QStringLiteral("system"));
        QCOMPARE(e.at(0).at.msecsTo(e.at(2).at), 1500);
        QCOMPARE(e.at(2).kind, AiLogKind::response);
        QCOMPARE(e.at(2).source, QStringLiteral("Платформа · gpt-x"));
        QCOMPARE(e.at(2).context, QStringLiteral("Shop · docs"));
        QVERIFY(e.at(2).meta.endsWith(QStringLiteral("1.5 с")));
        QVERIFY(e.at(2).meta.startsWith(QStringLiteral("запрос 1") + gap + "200 ток."));
        awaitTask(log()->pollPlatform());
        QCOMPARE(asked, (QList<QPair<qint64, int>>{{0, 30}, {7, 200}}));
        // A failing request ends the poll silently.
        AiLog::setPlatformFetch([](qint64, int) -> QCoro::Task<QJsonArray> {
            throw std::runtime_error("offline");
            co_return QJsonArray();
        });
        awaitTask(log()->pollPlatform());
        QCOMPARE(log()->platformCursor(), 7);
        AiLog::setPlatformFetch({});
    }

    void statsLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("example") << AiLog::stats(512, 12000, true, 8000, std::chrono::milliseconds(14260), 41.3)
                                 << "запрос 12" + QString(gap) + "000 ток. (из кэша 8" + gap
                + "000) · ответ 512 ток. · генерация ≈41 ток/с · 14.3 с";
        QTest::newRow("nothing") << AiLog::stats(std::nullopt, std::nullopt) << "";
        QTest::newRow("zero answer") << AiLog::stats(0, std::nullopt) << "ответ 0 ток.";
        QTest::newRow("zero cache and read")
            << AiLog::stats(std::nullopt, 5, false, 0, std::nullopt, std::nullopt, 0) << "запрос 5 ток.";
        QTest::newRow("slow rate") << AiLog::stats(std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, 7.46)
                                   << "генерация 7.5 ток/с";
        QTest::newRow("round rate") << AiLog::stats(std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, 9.96)
                                    << "генерация 10.0 ток/с";
        QTest::newRow("count") << AiLog::count(1234567) << "1" + QString(gap) + "234" + gap + "567";
        QTest::newRow("negative") << AiLog::count(-1234) << "-1" + QString(gap) + "234";
        QTest::newRow("rounded") << AiLog::count(999.6) << "1" + QString(gap) + "000";
        QTest::newRow("small") << AiLog::count(123) << "123";
        QTest::newRow("completion response")
            << AiLog::statsOf(QJsonObject{{"usage", QJsonObject{{"completion_tokens", 100}, {"prompt_tokens", 20}}}},
                              std::chrono::milliseconds(2000))
            << "запрос 20 ток. · ответ 100 ток. · генерация ≈50 ток/с · 2.0 с";
    }

    void statsLine()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(line, expected);
    }

    void stampsAndCopy()
    {
        const QDateTime at(QDate(2026, 12, 16), QTime(21, 40, 7, 318));
        QCOMPARE(AiLog::stamp(at), QStringLiteral("21:40:07.318"));
        QCOMPARE(AiLog::fullStamp(at), QStringLiteral("16.12.2026 21:40:07.318"));
        log()->add("Codex", AiLogKind::response, "Ответ", "body", at, "Shop", "meta");
        QCOMPARE(log()->entries().last().copyText(),
                 QStringLiteral("[16.12.2026 21:40:07.318] Codex · Ответ · Shop\nmeta\nbody"));
    }
};

QTEST_GUILESS_MAIN(TestAiLog)
#include "tst_ai_log.moc"
