// The critic's records read from the service's JSON: lenient reading of
// every kind of value, the next step (sent or derived), the tone and score
// texts, failures, proposals, findings, details, the overview and the chip.
#include "services/critic/critic_records.h"
#include "support/json_literal.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using json_literal::obj;

// Builds records from JSON literals and compares both the fields and the Russian texts derived
// from them. Reading never fails as a whole: a value of the wrong kind falls back to a default or
// is dropped from its list, and the rest of the record stays usable. On top of that sit the
// derived answers, namely the next step, the allowed actions and the chip, where several states
// can hold at once and the tests fix which one wins. CriticSummary describes one document briefly,
// CriticDetail holds its findings and history, and CriticOverview maps document ids to summaries.
class TstCriticRecords : public QObject
{
    Q_OBJECT

private slots:
    void score_data()
    {
        QTest::addColumn<QJsonValue>("score");
        QTest::addColumn<int>("tone");
        QTest::addColumn<QString>("text");
        // A default QJsonValue is null, not undefined, so this row puts "score": null into the
        // record.
        QTest::newRow("absent") << QJsonValue() << int(CriticTone::None) << "";
        QTest::newRow("word") << QJsonValue("семь") << int(CriticTone::None) << "";
        // A boolean is not converted to 1; it counts as no score.
        QTest::newRow("boolean") << QJsonValue(true) << int(CriticTone::None) << "";
        QTest::newRow("string 7") << QJsonValue("7") << int(CriticTone::Calm) << "7 из 10";
        // The fraction is cut off, not rounded: 7.9 shows as 7 and stays Calm.
        QTest::newRow("fraction 7.9") << QJsonValue(7.9) << int(CriticTone::Calm) << "7 из 10";
        // Zero is a real score with a tone and a text, and must not be mistaken for a missing one.
        QTest::newRow("0") << QJsonValue(0) << int(CriticTone::Bad) << "0 из 10";
        QTest::newRow("3") << QJsonValue(3) << int(CriticTone::Bad) << "3 из 10";
        // The rows stand at the edges of the bands: 3 is Bad and 4 Warn, 6 is Warn and 7 Calm, 8
        // is Calm and 9 Good.
        QTest::newRow("4") << QJsonValue(4) << int(CriticTone::Warn) << "4 из 10";
        QTest::newRow("6") << QJsonValue(6) << int(CriticTone::Warn) << "6 из 10";
        QTest::newRow("8") << QJsonValue(8) << int(CriticTone::Calm) << "8 из 10";
        QTest::newRow("9") << QJsonValue(9) << int(CriticTone::Good) << "9 из 10";
        QTest::newRow("10") << QJsonValue(10) << int(CriticTone::Good) << "10 из 10";
    }
    void score()
    {
        QFETCH(QJsonValue, score);
        QFETCH(int, tone);
        QFETCH(QString, text);
        QJsonObject json{{"id", "r1"}};
        // Only an undefined value leaves the key out; null is inserted like any other.
        if (!score.isUndefined())
            json.insert("score", score);
        const CriticReview r = CriticReview::fromJson(json);
        QCOMPARE(int(r.tone()), tone);
        QCOMPARE(r.scoreText(), text);
    }

    void lenientReading()
    {
        const CriticReview r = CriticReview::fromJson(obj(R"({"id": 12, "verdict": "  годно  ", "subject_version": "3",
            "stale": "true", "repeat": true, "good": "одно", "keep_top3": ["a", "", null, 5], "not_checked": 7,
            "counts": {"stop": 1, "risk": "2"}, "pending": null, "finished_at": "2026-03-01T10:00:00Z",
            "prompt_version": {}})"));
        // A numeric id is kept as text, so ids compare as strings whichever way they were sent.
        QCOMPARE(r.id, QString("12"));
        QCOMPARE(r.verdict, QString("годно"));
        QCOMPARE(r.subjectVersion, 3);
        QVERIFY(!r.stale); // only the JSON true is a flag
        QVERIFY(r.repeat);
        // A single string where a list is expected becomes a list of one.
        QCOMPARE(r.good, QStringList{"одно"});
        // The empty string and null are dropped, and the number 5 is turned into text: four
        // entries leave two.
        QCOMPARE(r.keepTop3, (QStringList{"a", "5"}));
        // The same holds for a bare number: 7 becomes a list with "7".
        QCOMPARE(r.notChecked, QStringList{"7"});
        QCOMPARE(r.counts.stop, 1);
        QCOMPARE(r.counts.problem, 0);
        QCOMPARE(r.counts.risk, 2);
        QCOMPARE(r.pending, 0);
        // Kinds with a count of zero are left out, so the problem count, absent here, gets no part
        // in the text.
        QCOMPARE(r.countsText(), QString("стоп-факторы: 1 · риски: 2"));
        // The expected moment is written in UTC and converted, which keeps the test independent of
        // the machine's time zone.
        QCOMPARE(r.finishedAt, QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC).toLocalTime());
        // Equality of QDateTime compares moments, not time zones, so the conversion to local time
        // needs its own check.
        QCOMPARE(r.finishedAt.timeSpec(), Qt::LocalTime);
        // An object cannot be read as a version, and the optional stays empty.
        QVERIFY(!r.promptVersion);

        // Counts sent as a list and a date that is a word spoil just their own fields.
        const CriticReview bare = CriticReview::fromJson(obj(R"({"counts": [1,2], "finished_at": "вчера"})"));
        QCOMPARE(bare.countsText(), QString());
        QVERIFY(!bare.finishedAt.isValid());
    }

    void rounds()
    {
        const CriticSummary none = CriticSummary::fromJson(obj(R"({"rounds": 5})"));
        // A bare number is not a rounds object, so it is not taken as "used"; both values are 0
        // and the text is empty.
        QCOMPARE(none.rounds.used, 0);
        QCOMPARE(none.rounds.max, 0);
        QCOMPARE(none.roundsText(), QString());
        const CriticSummary two = CriticSummary::fromJson(obj(R"({"rounds": {"used": 2, "max": "3"}})"));
        QCOMPARE(two.roundsText(), QString("Раунд 2 из 3"));
    }

    void nextStep_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QStringList>("checkIds");
        QTest::addColumn<bool>("working");
        // The step sent by the service wins: the two pending findings alone would have given
        // "decide". The lone check id becomes a list.
        QTest::newRow("sent, one check id as a string")
            << R"({"next": {"action": "check", "hint": "Проверьте", "check_ids": "f1"}, "review": {"pending": 2}})"
            << "check"
            << "Проверьте" << QStringList{"f1"} << false;
        // A sent "wait" counts as working although no run is recorded.
        QTest::newRow("sent wait") << R"({"next": {"action": "wait", "hint": "Ждём"}})"
                                   << "wait"
                                   << "Ждём" << QStringList{} << true;
        // An action the client does not know is passed through unchanged rather than replaced by a
        // derived one.
        QTest::newRow("unknown sent action kept") << R"({"next": {"action": "dance"}})"
                                                  << "dance"
                                                  << "" << QStringList{} << false;
        // With an empty action the whole sent step is ignored. Its hint and check ids are not
        // mixed into the derived one.
        QTest::newRow("empty sent action derives")
            << R"({"next": {"action": "", "hint": "x", "check_ids": ["f1"]}, "review": {"pending": 2}})"
            << "decide"
            << "Ждут решения: 2." << QStringList{} << false;
        // The run comes before the proposal, though both are running, and its kind selects the
        // hint about fixes.
        QTest::newRow("run of fixes") << R"({"running": {"kind": "fixes"}, "proposal": {"state": "running"}})"
                                      << "wait"
                                      << "Критик проверяет правки…" << QStringList{} << true;
        // An empty object is enough to mean that a run exists; without a kind it is a check of the
        // document.
        QTest::newRow("run of a review") << R"({"running": {}})"
                                         << "wait"
                                         << "Критик проверяет документ…" << QStringList{} << true;
        // A proposal comes before pending findings, and a running one also counts as working.
        QTest::newRow("running proposal") << R"({"proposal": {"state": "running"}, "review": {"pending": 1}})"
                                          << "proposal"
                                          << "ИИ готовит правку по замечаниям" << QStringList{} << true;
        QTest::newRow("ready proposal") << R"({"proposal": {"state": "ready"}})"
                                        << "proposal"
                                        << "ИИ подготовил правку — посмотрите её" << QStringList{} << false;
        // A stale proposal is passed over, which leads on to the question whether a review exists
        // at all.
        QTest::newRow("stale proposal, no review")
            << R"({"proposal": {"state": "stale"}})"
            << "review"
            << "Критик ещё не смотрел документ: проверка найдёт противоречия и пробелы." << QStringList{} << false;
        // A failed run is not a review, so the step is the same as if nothing had happened yet.
        QTest::newRow("failure alone") << R"({"failed": {"error": "x"}})"
                                       << "review"
                                       << "Критик ещё не смотрел документ: проверка найдёт противоречия и пробелы."
                                       << QStringList{} << false;
        // An earlier review outlives the failure: with nothing pending there is no step left.
        QTest::newRow("failure after a review")
            << R"({"failed": {}, "review": {"pending": 0}})"
            << "none"
            << "Замечания решены — можно двигаться дальше." << QStringList{} << false;
        QTest::newRow("pending") << R"({"review": {"pending": "4"}})"
                                 << "decide"
                                 << "Ждут решения: 4." << QStringList{} << false;
    }
    void nextStep()
    {
        QFETCH(QString, json);
        QFETCH(QString, action);
        QFETCH(QString, hint);
        QFETCH(QStringList, checkIds);
        QFETCH(bool, working);
        const CriticSummary s = CriticSummary::fromJson(obj(json.toUtf8().constData()));
        const CriticNext n = s.next();
        QCOMPARE(n.action, action);
        QCOMPARE(n.hint, hint);
        QCOMPARE(n.checkIds, checkIds);
        QCOMPARE(s.working(), working);
    }

    void failureText_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QJsonValue>("error");
        QTest::addColumn<QString>("text");
        // The trailing dot and blank are trimmed so the error can end the sentence.
        QTest::newRow("review, dot and space")
            << "" << QJsonValue("Модель недоступна. ") << "Проверка сорвалась: Модель недоступна";
        // A null error leaves the bare sentence, without a colon and nothing after it.
        QTest::newRow("fixes, no error") << "fixes" << QJsonValue() << "Проверка правок сорвалась";
        // Trimming the dots leaves nothing, so this ends up the same as having no error.
        QTest::newRow("only dots") << "full" << QJsonValue(" ... ") << "Проверка сорвалась";
        // The ellipsis is a single character of its own, not three dots, and is kept.
        QTest::newRow("ellipsis") << "fixes" << QJsonValue("Таймаут…") << "Проверка правок сорвалась: Таймаут…";
    }
    void failureText()
    {
        QFETCH(QString, kind);
        QFETCH(QJsonValue, error);
        QFETCH(QString, text);
        QCOMPARE(CriticFailure::fromJson(QJsonObject{{"kind", kind}, {"error", error}}).text(), text);
    }

    void proposal()
    {
        // The number 4 in changes is no object and is dropped. So are the unnamed section and the
        // 3 in the diff.
        const CriticProposal p = CriticProposal::fromJson(obj(R"({"id": "p1", "state": "ready", "outdated": true,
            "round": 2, "finding_ids": ["f1", "f2"], "changes": [{"number": 1}, {"number": 2, "done": false},
            {"number": 3, "done": "false"}, 4], "diff": {"sections_changed": [{"section": "Цели"}, {"section": ""}, 3]}})"));
        QVERIFY(p.ready());
        // The outdated flag makes the proposal stale while its state still says ready, so ready()
        // and stale() are both true here.
        QVERIFY(p.stale());
        QVERIFY(!p.running());
        QCOMPARE(p.changes.size(), 3);
        // A change counts as skipped only on the JSON false. The missing flag in the first and the
        // string "false" in the third do not count, which leaves number 2.
        QCOMPARE(p.skipped(), 1);
        QVERIFY(p.diff);
        QCOMPARE(p.diff->sectionsChanged, QStringList{"Цели"});
        QVERIFY(!p.diff->empty());
        QVERIFY(CriticDiff::fromJson({}).empty());

        const CriticDetail d = CriticDetail::fromJson(obj(
            R"({"review": {"subject_version": 1}, "proposal": {"state": "ready", "outdated": true}, "document": {"version": 2}})"));
        // Even an outdated ready proposal holds the document: no fix or check can start, although
        // version 2 is newer than the reviewed version 1.
        QVERIFY(d.proposalBusy());
        QVERIFY(!d.canFix());
        QVERIFY(!d.canCheck());
    }

    void findingStates_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("waits");
        QTest::addColumn<bool>("selectable");
        QTest::addColumn<bool>("canKeep");
        QTest::addColumn<bool>("canReopen");
        QTest::newRow("open") << "open"
                              << "открыто" << true << true << true << false;
        QTest::newRow("fixing") << "fixing"
                                << "ИИ правит" << false << false << false << false;
        QTest::newRow("fixed") << "fixed"
                               << "исправлено" << false << false << false << false;
        QTest::newRow("not_fixed") << "not_fixed"
                                   << "не исправлено" << true << true << true << false;
        QTest::newRow("unverified") << "unverified"
                                    << "не проверено" << true << true << true << false;
        // A finding put to the customer no longer waits for a decision, yet it can still be
        // selected, and taken back by reopening.
        QTest::newRow("asked") << "asked"
                               << "задано заказчику" << false << true << false << true;
        // The answer brings keeping back as an option and removes reopening, but the finding is
        // not counted as waiting.
        QTest::newRow("answered") << "answered"
                                  << "заказчик ответил" << false << true << true << false;
        // Reopening is the one way on from a kept finding.
        QTest::newRow("kept") << "kept"
                              << "оставлено как есть" << false << false << false << true;
        // An unknown state shows its raw key as the title and allows nothing.
        QTest::newRow("unknown") << "moved"
                                 << "moved" << false << false << false << false;
    }
    void findingStates()
    {
        QFETCH(QString, state);
        QFETCH(QString, title);
        QFETCH(bool, waits);
        QFETCH(bool, selectable);
        QFETCH(bool, canKeep);
        QFETCH(bool, canReopen);
        const CriticFinding f = CriticFinding::fromJson(QJsonObject{{"state", state}});
        QCOMPARE(f.stateTitle(), title);
        QCOMPARE(f.waits(), waits);
        QCOMPARE(f.selectable(), selectable);
        QCOMPARE(f.canKeep(), canKeep);
        QCOMPARE(f.canReopen(), canReopen);
    }

    void detail()
    {
        const CriticDetail d
            = CriticDetail::fromJson(obj(R"({"document_id": "d1", "review": {"id": "r", "subject_version": 1},
            "document": {"version": "2", "title": "Бриф"},
            "findings": [{"id": "a", "number": 1, "severity": "stop", "state": "open"},
                         {"id": "b", "number": 2, "severity": "odd", "state": "kept"},
                         {"id": "c", "number": 3, "severity": "risk", "severity_title": "Риск!", "state": "asked"}, "x"],
            "keep_reasons": [{"key": "", "title": "пусто"}, {"key": "scope", "title": "вне рамок"}],
            "history": [{"kind": "fixes", "auto": true, "subject_version": 2, "score": 8, "verdict": "лучше"},
                        {"state": "failed", "score": 3}, {"state": "running", "subject_version": 0}, {"score": 5}],
            "check": {"state": "running", "new_issues": [{"title": "t"}, {}], "finding_ids": "a"}})"));
        QCOMPARE(d.documentId, QString("d1"));
        QCOMPARE(d.document.version, 2);
        // The running entry under "check" does not block fixing; a top-level "running" record
        // does, as the last assertion of this test shows.
        QVERIFY(d.canFix());
        // The document is at version 2 and the review looked at version 1, so there is something
        // new to check.
        QVERIFY(d.canCheck());
        // The string "x" among the findings is dropped, leaving three.
        QCOMPARE(d.findings.size(), 3);
        QCOMPARE(d.findings[0].severityTitle, QString("стоп-фактор"));
        // A severity without a known title shows its key; a title sent with the finding, as in the
        // next one, takes precedence.
        QCOMPARE(d.findings[1].severityTitle, QString("odd"));
        QCOMPARE(d.findings[2].severityTitle, QString("Риск!"));
        // The open finding and the asked one can be selected; the kept one cannot.
        QCOMPARE(d.selectable().size(), 2);
        // The numbers follow the order of the findings, not of the ids asked for, and the unknown
        // zz is left out.
        QCOMPARE(d.numbersOf({"c", "zz", "a"}), QString("№1, №3"));
        // A reason without a key is dropped even though it has a title.
        QCOMPARE(d.keepReasons.size(), 1);
        QCOMPARE(d.keepReasons[0].first, QString("scope"));
        QCOMPARE(d.history.size(), 4);
        // The automatic start is marked right after the kind, and the parts that are present are
        // joined with dots.
        QCOMPARE(d.history[0].text(), QString("проверка правок (сама) · редакция 2 · 8 из 10 · лучше"));
        // A failed entry says so and hides its score of 3.
        QCOMPARE(d.history[1].text(), QString("полная проверка · не прошла"));
        // Version 0 stands for no version and gets no part in the text.
        QCOMPARE(d.history[2].text(), QString("полная проверка · идёт"));
        // Without a state the entry is treated as finished, and without a kind as a full check.
        QCOMPARE(d.history[3].text(), QString("полная проверка · 5 из 10"));
        QVERIFY(d.check && d.check->running());
        // An empty object still counts as an issue; lists drop entries that are not objects, not
        // objects that lack fields.
        QCOMPARE(d.check->newIssues.size(), 2);
        QCOMPARE(d.check->findingIds, QStringList{"a"});

        const CriticDetail bare = CriticDetail::fromJson(obj(R"({"review": {"subject_version": 0}})"));
        QCOMPARE(bare.document.version, 0);
        QVERIFY(bare.canFix());
        // With no document the version is 0, the same as the reviewed one, so there is nothing new
        // to check, while fixing needs just the review.
        QVERIFY(!bare.canCheck());
        QVERIFY(!CriticDetail::fromJson(obj(R"({"review": {}, "running": {}})")).canFix());
    }

    void overview()
    {
        // Of the five items one survives: the empty id, the critic that is a number and the junk
        // string are dropped, and the two entries for b merge.
        const CriticOverview o = CriticOverview::fromJson(obj(R"({"can_edit": false, "items": [
            {"document_id": "", "critic": {}}, {"document_id": "a", "critic": 5}, {"document_id": "b", "critic": {"review": {"verdict": "раньше"}}},
            {"document_id": "b", "critic": {"review": {"verdict": "позже"}}}, "junk"]})"));
        QCOMPARE(o.canEdit, std::optional<bool>(false));
        QCOMPARE(o.documentIds(), QStringList{"b"});
        QVERIFY(!o.of("a"));
        // On a repeated document id the later entry replaces the earlier one, and the id is listed
        // once.
        QCOMPARE(o.of("b")->review->verdict, QString("позже"));
        // The absent flag stays empty instead of becoming false, so "not told" and "not allowed"
        // remain different.
        QVERIFY(!CriticOverview::fromJson({}).canEdit.has_value());
        QVERIFY(!CriticSummary::parse(QJsonValue(QJsonArray{})));
        QVERIFY(!CriticSummary::parse(QJsonValue("x")));
        // An empty object is a valid summary; an array or a string is none.
        QVERIFY(CriticSummary::parse(QJsonObject{}));
        // As with the other flags, the string "true" is not accepted, and here the result is
        // unknown rather than false.
        QCOMPARE(CriticSummary::fromJson(obj(R"({"can_edit": "true"})")).canEdit, std::nullopt);
    }

    void chipText_data()
    {
        QTest::addColumn<QString>("json"); // "" for no summary
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << ""
                                 << "Критик";
        QTest::newRow("empty") << "{}"
                               << "Критик";
        // While a run lasts, the score of the earlier review is not shown.
        QTest::newRow("run") << R"({"running": {}, "review": {"score": 9}})"
                             << "Критик проверяет…";
        QTest::newRow("run of fixes") << R"({"running": {"kind": "fixes"}})"
                                      << "Критик проверяет правки…";
        QTest::newRow("failed, no review") << R"({"failed": {}})"
                                           << "Критик: проверка сорвалась";
        // The verdict takes the place of the score when there is none.
        QTest::newRow("verdict without score") << R"({"review": {"verdict": "сыро"}})"
                                               << "Критик: сыро";
        QTest::newRow("no score, no verdict") << R"({"review": {}})"
                                              << "Критик: без оценки";
        // With a review present the failure moves to the end as a last part instead of replacing
        // the text. The stale flag is accompanied by the reviewed version, 3.
        QTest::newRow("all parts")
            << R"({"review": {"score": 6, "stale": true, "subject_version": 3, "pending": 2}, "proposal": {"state": "ready"}, "failed": {}})"
            << "Критик: 6 из 10 · редакция 3 · ждут решения: 2 · ИИ подготовил правку · последняя проверка сорвалась";
    }
    void chipText()
    {
        QFETCH(QString, json);
        QFETCH(QString, text);
        std::optional<CriticSummary> s;
        // An empty column leaves the optional unset, which tests a missing summary apart from the
        // empty object of the next row.
        if (!json.isEmpty())
            s = CriticSummary::parse(obj(json.toUtf8().constData()));
        QCOMPARE(criticChipText(s), text);
    }
};

QTEST_GUILESS_MAIN(TstCriticRecords)
#include "tst_critic_records.moc"
