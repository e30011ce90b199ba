/*
 * Table-driven tests for reading code review runs, documents, contradictions, the saved result of
 * documents from code and the materials answer. Each test slot passes its row's JSON to the
 * record's fromJson and flattens the record into joined strings, which are compared with the row's
 * columns. A field's place in such a string is fixed, so adding or moving one means changing the
 * join and the expected text of that slot's rows together. The rows cover full, empty and
 * misshapen answers, which pins down both the defaults and which odd items are kept, dropped or
 * merely counted.
 */
#include "models/document_records.h"
#include "models/materials_records.h"
#include "models/review_records.h"
#include "support/json_literal.h"

#include <QTest>

using json_literal::obj;

class TestDocumentRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A review run: the result's lists keep only what the panel can show,
    // exit codes keep their text and whether they were the number 0.
    void reviewRun_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("head");     // state|head_sha|summary
        QTest::addColumn<QString>("findings"); // title|evidence of each, joined by ";"
        QTest::addColumn<QString>("checks");   // task|code|zero|log of each, joined by ";"
        // Counts the entries of "checks" that are not maps, so that they are not lost without a
        // trace.
        QTest::addColumn<int>("otherChecks");
        QTest::addColumn<QString>("notChecked"); // joined by ";"
        // The finding "x" is dropped, while the one titled 3 stays as "3" with empty evidence. In
        // not_checked the null is kept as an empty text, so three items give "ui;5;" with a
        // trailing separator.
        QTest::newRow("full") << QByteArray(R"({"state": "pass", "head_sha": "abcdef123", "result": {
            "summary": "ок", "findings": [{"title": "t", "evidence": "e"}, "x", {"title": 3}],
            "checks": [{"task": "test", "exit_code": 0, "log": "l"}, {"task": "lint", "exit_code": 2}],
            "not_checked": ["ui", 5, null]}})")
                              << "pass|abcdef123|ок"
                              << "t|e;3|"
                              << "test|0|1|l;lint|2|0|" << 0 << "ui;5;";
        QTest::newRow("empty") << QByteArray("{}") << "||"
                               << ""
                               << "" << 0 << "";
        // The state is read from the top level and survives; what comes from "result" falls back
        // to empty when that is not a map.
        QTest::newRow("result not a map") << QByteArray(R"({"state": "pass", "result": [1]})") << "pass||"
                                          << ""
                                          << "" << 0 << "";
        // The text "0" is shown as the exit code but does not count as success, since only the
        // number 0 does. An absent code gives an empty text and is not zero either. The bare 7 is
        // no check and raises otherChecks to 1.
        QTest::newRow("exit code as text or absent")
            << QByteArray(R"({"result": {"checks": [{"task": "a", "exit_code": "0"}, {"task": "b"}, 7]}})") << "||"
            << ""
            << "a|0|0|;b||0|" << 1 << "";
        // The text under "checks" is not a list, so it adds nothing to otherChecks; only items
        // inside a list are counted there.
        QTest::newRow("lists of the wrong kind")
            << QByteArray(R"({"result": {"findings": {"title": "t"}, "checks": "c", "not_checked": "n"}})") << "||"
            << ""
            << "" << 0 << "";
    }
    void reviewRun()
    {
        QFETCH(QByteArray, json);
        const CodeReviewRun run = CodeReviewRun::fromJson(obj(json));
        QTEST(QStringList({run.state, run.headSha, run.summary}).join(QLatin1Char('|')), "head");
        QStringList findings;
        for (const CodeReviewFinding &f : run.findings)
            findings << f.title + QLatin1Char('|') + f.evidence;
        QTEST(findings.join(QLatin1Char(';')), "findings");
        QStringList checks;
        // A separate flag is needed next to the code's text: both 0 and "0" print as "0", and only
        // exitedZero tells them apart.
        for (const CodeReviewCheck &c : run.checks)
            checks << QStringList({c.task, c.exitCode, c.exitedZero ? "1" : "0", c.log}).join(QLatin1Char('|'));
        QTEST(checks.join(QLatin1Char(';')), "checks");
        QTEST(run.otherChecks, "otherChecks");
        QTEST(run.notChecked.join(QLatin1Char(';')), "notChecked");
        // The whole answer is kept unchanged next to the parsed fields, including items that the
        // parsed lists dropped.
        QCOMPARE(run.asReceived, obj(json));
    }
    // A document: texts of any kind read in their text form, absent as empty;
    // the answer is kept whole for the editor's callers.
    void documentRecord_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("fields"); // id|title|version|status|type|file|mime|content
        // Eight fields are joined, so a row holds seven separators, even when the document is
        // empty.
        QTest::newRow("full") << QByteArray(R"({"id": 7, "title": "BRD", "version": 3, "status": "draft",
            "type": "brd", "file_name": "a.md", "mime_type": "text/markdown", "content_md": "A"})")
                              << "7|BRD|3|draft|brd|a.md|text/markdown|A";
        QTest::newRow("empty") << QByteArray("{}") << "|||||||";
        // A null reads like an absent field, but false is turned into the text "false". The
        // version is a text, so "v2" is as valid as the number 3 in the "full" row.
        QTest::newRow("null and wrong kinds")
            << QByteArray(R"({"title": null, "version": "v2", "status": false})") << "||v2|false||||";
    }
    void documentRecord()
    {
        QFETCH(QByteArray, json);
        const DocumentRecord d = DocumentRecord::fromJson(obj(json));
        QTEST(QStringList({d.id, d.title, d.version, d.status, d.type, d.fileName, d.mimeType, d.contentMd})
                  .join(QLatin1Char('|')),
              "fields");
        // Parsing must not alter the kept answer: the null title, for example, is still a null
        // here although d.title is empty.
        QCOMPARE(d.asReceived, obj(json));
    }

    // A contradiction keeps each field under its own key, never a neighbour's.
    void contradiction_data()
    {
        QTest::addColumn<QByteArray>("json");
        // The order matches the join in contradiction(): ten fields and nine separators. Moving a
        // field in one place alone would make values appear under the wrong name.
        QTest::addColumn<QString>("fields"); // id|state|question|answer|explanation|asked|clarified|note|by|suggested
        QTest::newRow("full") << QByteArray(R"({"id": 4, "state": "answered", "question": "q", "answer": "a",
            "explanation": "e", "asked_text": "t", "clarified": "c", "note": "n", "decided_by": "Ира",
            "suggested_question": "s"})")
                              << "4|answered|q|a|e|t|c|n|Ира|s";
        QTest::newRow("empty") << QByteArray("{}") << "|||||||||";
        // "asked", "decidedBy" and "suggested" are close to "asked_text", "decided_by" and
        // "suggested_question" but must leave those fields empty.
        QTest::newRow("near names") << QByteArray(R"({"asked": "t", "decidedBy": "x", "suggested": "s"})")
                                    << "|||||||||";
    }
    void contradiction()
    {
        QFETCH(QByteArray, json);
        const Contradiction c = Contradiction::fromJson(obj(json));
        QTEST(QStringList({c.id, c.state, c.question, c.answer, c.explanation, c.askedText, c.clarified, c.note,
                           c.decidedBy, c.suggestedQuestion})
                  .join(QLatin1Char('|')),
              "fields");
    }

    // What the documents from code wrote: counts only from whole numbers,
    // lists only of maps, flags only from true.
    void codeDocsSaved_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("counts");  // saved|questions|design brief|idea
        QTest::addColumn<QString>("created"); // title/type of each, joined by ";"
        // Prototypes and designs share one format, with a ";" between the two groups; the same
        // sign also separates entries within a group.
        QTest::addColumn<QString>("built");   // id/component/screens/error/problems of prototypes, then designs
        QTest::addColumn<QString>("lists");   // components|skipped
        // A component is listed by the name in its map, with 5 read as text, and the bare "web" is
        // dropped. Skipped items are plain texts, so the 2 there is kept. The design has no
        // "screens" and shows 0, and the empty place between two slashes in the prototype is its
        // absent error.
        QTest::newRow("full") << QByteArray(R"({"saved": 3, "questions": 2, "design_brief": true, "idea": true,
            "created": [{"title": "BRD", "type": "brd"}, "x"], "components": [{"name": "api"}, {"name": 5}, "web"],
            "prototypes": [{"id": "m1", "component": "web", "screens": 4, "problems": ["мало", 1]}],
            "designs": [{"id": "d9", "component": "web", "error": "нет"}], "skipped": ["frs", 2]})")
                              << "3|2|1|1"
                              << "BRD/brd"
                              << "m1/web/4//мало,1;d9/web/0/нет/"
                              << "api,5|frs,2";
        // Even with nothing built the ";" between prototypes and designs remains, and so does the
        // "|" between components and skipped.
        QTest::newRow("empty") << QByteArray("{}") << "0|0|0|0"
                               << ""
                               << ";"
                               << "|";
        // A questions value of 2.5 gives 0 and is not cut to 2, because a count has to be whole.
        // The number 1 does not set design_brief. The prototype stays although its screens text is
        // unusable, giving "//0//" before the separator.
        QTest::newRow("wrong kinds") << QByteArray(R"({"saved": "3", "questions": 2.5, "design_brief": 1,
            "idea": "true", "created": {"title": "x"}, "prototypes": [{"screens": "4"}], "skipped": "frs"})")
                                     << "0|0|0|0"
                                     << ""
                                     << "//0//;"
                                     << "|";
    }
    void codeDocsSaved()
    {
        QFETCH(QByteArray, json);
        const CodeDocsSaved s = CodeDocsSaved::fromJson(obj(json));
        // The flags are cast to int so that they print as 1 or 0 beside the counts.
        QTEST(QStringLiteral("%1|%2|%3|%4").arg(s.saved).arg(s.questions).arg(int(s.designBrief)).arg(int(s.idea)),
              "counts");
        QStringList created;
        for (const CodeDocsCreated &c : s.created)
            created << c.title + QLatin1Char('/') + c.type;
        QTEST(created.join(QLatin1Char(';')), "created");
        // Both lists hold CodeDocsBuilt, so one formatter serves both and a difference between
        // them can only come from the reading.
        const auto built = [](const QList<CodeDocsBuilt> &list) {
            QStringList out;
            for (const CodeDocsBuilt &b : list)
                out << QStringList(
                           {b.id, b.component, QString::number(b.screens), b.error, b.problems.join(QLatin1Char(','))})
                           .join(QLatin1Char('/'));
            return out.join(QLatin1Char(';'));
        };
        QTEST(built(s.prototypes) + QLatin1Char(';') + built(s.designs), "built");
        QTEST(s.components.join(QLatin1Char(',')) + QLatin1Char('|') + s.skipped.join(QLatin1Char(',')), "lists");
    }

    // The materials answer: the review and the run read as empty when not
    // maps, the draft's diff takes a section's title from a map item, and
    // every change line stays (one that is not a map as an empty line).
    void materialsPayload_data()
    {
        QTest::addColumn<QByteArray>("json");
        // The run takes the last place and is itself id/state/document ids/asked/note, or "-" when
        // there is none.
        QTest::addColumn<QString>("top");       // can act|summary|zero|idea|interview open|drafts listed|run
        QTest::addColumn<QString>("materials"); // id/state/chars/review action/review error of each
        QTest::addColumn<QString>(
            "drafts"); // sections added/lines removed/lines added/sections changed|op:text of each change
        QTest::addColumn<QString>("rest"); // proposals|missing|building|targets
        // The material 3 is dropped, while the one whose review is a list stays with an empty
        // review, and 1500.7 chars become 1500. Added sections come from a map's "section" or from
        // a plain text, giving "A,B". The change 7 stays as an empty line, printed as ":". An
        // available of 1 is not true and gives 0. A building entry needs a map with a label, so
        // "x" is dropped.
        QTest::newRow("full") << QByteArray(R"({"can_act": true, "summary_document_id": 9, "zero_missing": true,
            "idea": "и", "interview": {"open": 3}, "run": {"id": "r1", "state": "applied", "document_ids": [12, "4"],
            "result": {"asked": 2, "proposals_note": "нет"}},
            "materials": [{"id": 12, "state": "done", "chars": 1500.7, "review": {"action": "keep", "error": ""}},
                          {"id": "4", "review": [1]}, 3],
            "drafts": [{"id": 1, "diff": {"sections_added": [{"section": "A"}, "B"], "lines_added": 2},
                        "changes": [{"op": "+", "text": "x"}, 7]}],
            "proposals": [{"id": 1, "target": "brd", "kind": "contradiction", "sources": ["a", 2]}],
            "missing": [{"type": "srs", "label": "SRS", "available": true}, {"type": "frs", "available": 1}],
            "building": [{"label": "FRS"}, "x"], "targets": [{"type": "brd", "label": "BRD", "title": "Т"}]})")
                              << "1|9|1|и|3|1|r1/applied/12,4/2/нет"
                              << "12/done/1500/keep/;4//0//"
                              << "A,B/0/2/0|+:x,:"
                              << "1/brd/contradiction/1/a,2|srs/SRS/1;frs//0|FRS|brd/BRD/Т";
        // The flag for listed drafts is 0 here because the key is absent, not because a list is
        // empty.
        QTest::newRow("empty") << QByteArray("{}") << "0||0||0|0|-"
                               << ""
                               << ""
                               << "|||";
        // The map under "drafts" yields no drafts, yet draftsListed is 1, so it reports that the
        // key came and not that anything usable was in it. A text under "run" gives no run, and an
        // interview of 3 gives 0 open, since the count is read from "open" inside a map.
        QTest::newRow("wrong kinds") << QByteArray(R"({"can_act": "true", "interview": 3, "run": "r1",
            "drafts": {}, "materials": {"id": 1}, "building": "FRS"})")
                                     << "0||0||0|1|-"
                                     << ""
                                     << ""
                                     << "|||";
    }
    void materialsPayload()
    {
        QFETCH(QByteArray, json);
        const MaterialsPayload p = MaterialsPayload::fromJson(obj(json));
        // The run is optional and is read only after the check. Its document ids are texts, so 12
        // and "4" join to "12,4".
        const QString run = p.run ? QStringList({p.run->id, p.run->state, p.run->documentIds.join(QLatin1Char(',')),
                                                 QString::number(p.run->result.asked), p.run->result.proposalsNote})
                                        .join(QLatin1Char('/'))
                                  : QStringLiteral("-");
        QTEST(QStringList({QString::number(p.canAct), p.summaryDocumentId, QString::number(p.zeroMissing), p.idea,
                           QString::number(p.interviewOpen), QString::number(p.draftsListed), run})
                  .join(QLatin1Char('|')),
              "top");
        QStringList materials;
        // The review is a plain member and can be read without a check; when the JSON holds no
        // usable one its texts are empty.
        for (const Material &m : p.materials)
            materials << QStringList({m.id, m.state, QString::number(m.chars), m.review.action, m.review.error})
                             .join(QLatin1Char('/'));
        QTEST(materials.join(QLatin1Char(';')), "materials");
        QStringList drafts;
        for (const MaterialDraft &d : p.drafts) {
            QStringList changes;
            // Dropping unusable changes would shift the lines after them, so each entry is
            // printed, an empty one as a lone colon.
            for (const DraftChange &c : d.changes)
                changes << c.op + QLatin1Char(':') + c.text;
            // Removed lines come before added ones: with only lines_added set to 2 the text reads
            // "A,B/0/2/0". Changed sections are checked by their number, not by their titles.
            drafts << QStringList({d.diff.sectionsAdded.join(QLatin1Char(',')), QString::number(d.diff.linesRemoved),
                                   QString::number(d.diff.linesAdded), QString::number(d.diff.sectionsChanged.size())})
                          .join(QLatin1Char('/'))
                    + QLatin1Char('|') + changes.join(QLatin1Char(','));
        }
        QTEST(drafts.join(QLatin1Char(';')), "drafts");
        QStringList proposals, missing, targets;
        // contradiction() is a call and not a stored field; it gives true for the proposal whose
        // kind is "contradiction".
        for (const MaterialProposal &m : p.proposals)
            proposals << QStringList({m.id, m.target, m.kind, QString::number(m.contradiction()),
                                      m.sources.join(QLatin1Char(','))})
                             .join(QLatin1Char('/'));
        // The entry without a label still counts and keeps its type, giving "frs//0".
        for (const MissingDocument &m : p.missing)
            missing << QStringList({m.type, m.label, QString::number(m.available)}).join(QLatin1Char('/'));
        for (const MaterialsTarget &t : p.targets)
            targets << QStringList({t.type, t.label, t.title}).join(QLatin1Char('/'));
        // The building labels are joined by "," while the other three lists use ";", so expected
        // texts must follow that difference.
        QTEST(QStringList({proposals.join(QLatin1Char(';')), missing.join(QLatin1Char(';')),
                           p.building.join(QLatin1Char(',')), targets.join(QLatin1Char(';'))})
                  .join(QLatin1Char('|')),
              "rest");
    }
};

// Starts the slots under a QCoreApplication. The .moc include has to come after the class because
// the code generated for Q_OBJECT needs its full definition.
QTEST_GUILESS_MAIN(TestDocumentRecords)
#include "tst_document_records.moc"
