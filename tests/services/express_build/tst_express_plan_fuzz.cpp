// Fuzzed plans. Short random lines are read by the line readers exactly as
// the plan format's regular expressions read them (the expressions are
// run here as the reference); random and mutated plans give the items a
// reference parser built on those expressions gives; huge and broken
// inputs (invalid UTF-8, CR LF, 100,000 lines, a megabyte of blanks or
// dashes on one line, 30-digit numbers, thousands of dependencies) are read
// without a crash and in time linear in their size.
#include "services/express_build/express_plan.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

namespace {

const QRegularExpression::PatternOptions ci = QRegularExpression::CaseInsensitiveOption;
// The greedy .* makes the last mention with a number count: "## Версия 1, версия 2" gives 2.
// Without Unicode properties, \s and \d accept ASCII characters only, and the readers have to
// follow that as well.
const QRegularExpression versionRe(QStringLiteral("^(#{1,6})\\s+.*верси[яи]\\s+(\\d+)"), ci);
// Seven hashes are no heading: at most six are taken, and the next character must then be a blank.
const QRegularExpression anyRe(QStringLiteral("^(#{1,6})\\s+"));
// Captures number, mark and text; "  12) [x] Форма " gives "12", "x" and "Форма". The number is
// empty for a bullet. The text needs one character, so two blanks after the bracket leave a single
// blank as the text, while "- [ ]" alone is no item.
const QRegularExpression itemRe(QStringLiteral("^\\s*(?:[-*+]|(\\d+)[.)])\\s*\\[( |x|X|!)\\]\\s*(.+?)\\s*$"));
// The two pairs of stars are optional independently, so "проверка**:" is a field too. Unlike an
// item's text, the value runs to the end of the line and keeps trailing blanks and a CR.
const QRegularExpression fieldRe(
    QStringLiteral("^\\s*(?:[-*+]\\s*)?(?:\\*\\*)?(проверка|сценарии|критерий|владелец)(?:\\*\\*)?\\s*:\\s*(.+)$"), ci);
// The id may itself contain dashes, so where it ends depends on the rest of the line. "b-1 — x"
// has the id "b-1", but "a-b" with no other dash splits into the id "a" and the title "b".
const QRegularExpression
    laneRe(QStringLiteral("^#{3,6}\\s+Дорожка\\s+([A-Za-z0-9][A-Za-z0-9_-]*)\\s*[—–-]+\\s*(.+?)\\s*$"), ci);
const QRegularExpression subRe(QStringLiteral("^#{3,6}\\s+"));
// Accepts the same bullet and stars as a field, with one fixed name, so the single group is the
// list of dependencies.
const QRegularExpression afterRe(QStringLiteral("^\\s*(?:[-*+]\\s*)?(?:\\*\\*)?после(?:\\*\\*)?\\s*:\\s*(.+)$"), ci);

// Pieces of the format mixed with near misses: a word without its ending, single brackets, three
// kinds of dash, and the tab, CR, vertical tab and form feed that \s accepts. Joined at random,
// they often form lines that almost match.
const QStringList tokens = {
    "#",        "##",       "###",      "####",  " ",   "  ",     "\t",     "\r",     "-",      "—",       "–",
    "*",        "**",       "+",        "[",     "]",   "[ ]",    "[x]",    "[X]",    "[!]",    "(",       ")",
    "1",        "2",        "07",       ".",     ":",   "_",      "a",      "B",      "z9",     "`",       "проверка",
    "ПРОВЕРКА", "Проверка", "после",    "ПОСЛЕ", "все", "Версия", "версии", "ВЕРСИЯ", "версия", "Дорожка", "дорожка",
    "сценарии", "критерий", "владелец", "ui",    "b-1", "\v",     "\f",     "верси",  "x",      "!",
};

QString randomLine(QRandomGenerator &rng, int maxTokens)
{
    QString line;
    // The upper bound of bounded() is excluded, so the count runs from 0 to maxTokens and empty
    // lines occur as well.
    const int count = int(rng.bounded(maxTokens + 1));
    for (int i = 0; i < count; ++i)
        line += tokens[int(rng.bounded(qsizetype(tokens.size())))];
    return line;
}

QString group(const QRegularExpressionMatch &m, int n)
{
    return m.hasMatch() ? m.captured(n) : QStringLiteral("<none>");
}

QString ours(const std::optional<QStringView> &v)
{
    return v ? v->toString() : QStringLiteral("<none>");
}

// The reference readers of the format, over the expressions.
QString refSection(const QString &plan, int version)
{
    const QStringList lines = plan.split(u'\n');
    int start = -1, level = 0;
    // Remembers whether the plan has version headings at all. That decides what a version that is
    // not found means.
    bool any = false;
    for (int i = 0; i < lines.size(); ++i) {
        const auto m = versionRe.match(lines[i]);
        if (!m.hasMatch())
            continue;
        // Set before the number is looked at, so a heading for another version, or with a number
        // too large to read, still counts.
        any = true;
        bool ok = false;
        // toInt() fails for a number beyond the int range. Such a heading can match no requested
        // version and is passed over.
        const int n = m.captured(2).toInt(&ok);
        if (ok && n == version) {
            start = i;
            level = int(m.captured(1).size());
            // If two headings carry the same version, the first one wins.
            break;
        }
    }
    // With headings but not the wanted one, the version is absent and the section is empty. A plan
    // without version headings is taken whole, for any version.
    if (start < 0)
        return any ? QString() : plan;
    int end = int(lines.size());
    for (int i = start + 1; i < lines.size(); ++i) {
        const auto m = anyRe.match(lines[i]);
        // A heading of the same or a higher rank ends the section. After "## Версия 2", "###
        // Дорожка" stays inside and "## Версия 3" ends it.
        if (m.hasMatch() && m.captured(1).size() <= level) {
            end = i;
            break;
        }
    }
    return lines.mid(start, end - start).join(u'\n');
}

QStringList refItems(const QString &plan, int version)
{
    QStringList out;
    QString open;
    QMap<QString, QString> fields;
    bool isOpen = false;
    // An item is written out only when the next one starts or the text ends, because its fields
    // follow on later lines. A field that was not given comes out empty.
    auto close = [&] {
        if (!isOpen)
            return;
        out.append(open + u'|' + fields.value("проверка") + u'|' + fields.value("сценарии") + u'|'
                   + fields.value("критерий") + u'|' + fields.value("владелец"));
        isOpen = false;
    };
    for (const QString &line : refSection(plan, version).split(u'\n')) {
        const auto item = itemRe.match(line);
        if (item.hasMatch()) {
            // Has to run before the number is worked out below, since that counts the items
            // already in out.
            close();
            const QString mark = item.captured(2);
            const QString state = mark == "x" || mark == "X" ? "done" : mark == "!" ? "blocked" : "todo";
            // An item without its own number gets its position. "- [ ] a", "7. [x] b", "- [ ] c"
            // are numbered 1, 7 and 3.
            const QString number = item.captured(1).isEmpty() ? QString::number(out.size() + 1) : item.captured(1);
            open = number + u'|' + state + u'|' + item.captured(3).remove(QStringLiteral("**"));
            fields.clear();
            isOpen = true;
            continue;
        }
        const auto field = fieldRe.match(line);
        // A field ahead of the first item belongs to nothing and is dropped.
        if (isOpen && field.hasMatch()) {
            // The expression ignores case, so the name is lowered to make "ПРОВЕРКА" and
            // "проверка" the same key.
            const QString name = field.captured(1).toLower();
            // The first value of a field stays; a repeated one is ignored. Backticks are removed
            // from the value.
            if (!fields.contains(name))
                fields.insert(name, field.captured(2).remove(u'`'));
        }
    }
    // No further item follows the last one, so it has to be closed here or it would be lost.
    close();
    return out;
}

// Joins the members in the same order as refItems() does, so that the two lists can be compared
// directly.
QStringList oursItems(const QString &plan, int version)
{
    QStringList out;
    for (const PlanItem &i : ExpressPlan::parsePlan(plan, version, true))
        out.append(QStringList{i.number, i.state, i.text, i.check, i.scenarios, i.criterion, i.owner}.join(u'|'));
    return out;
}

// Generous: a reader that backtracks over a long line takes hours, not
// seconds (also under the sanitizers, which slow the readers down tenfold).
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 limitMs = 60000;
#else
constexpr qint64 limitMs = 5000;
#endif

} // namespace

class TestExpressPlanFuzz : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void linesReadAsTheExpressions()
    {
        // A fixed seed gives the same lines on every run, so a failure can be repeated.
        QRandomGenerator rng(20260115);
        for (int round = 0; round < 40000; ++round) {
            const QString line = randomLine(rng, 10);
            // Percent-encoded, since a tab, CR or form feed in the failing line would not be
            // visible in the log.
            const auto desc = [&] { return QString::fromLatin1(line.toUtf8().toPercentEncoding()); };

            const auto v = versionRe.match(line);
            const auto vo = PlanLines::versionHeading(line);
            QVERIFY2(v.hasMatch() == vo.has_value(), qPrintable(desc()));
            // QVERIFY2 has already returned on a disagreement, so a value here means that the
            // expression matched too.
            if (vo) {
                QCOMPARE(vo->level, int(v.captured(1).size()));
                // Compared as text and not as a number, which keeps leading zeros such as "07" in
                // view.
                QCOMPARE(vo->number.toString(), v.captured(2));
            }
            const auto a = anyRe.match(line);
            // The reader reports a missing heading as level 0, a value no real heading can have.
            QCOMPARE(PlanLines::anyHeading(line), a.hasMatch() ? int(a.captured(1).size()) : 0);
            QCOMPARE(PlanLines::subHeading(line), subRe.match(line).hasMatch());

            const auto i = itemRe.match(line);
            const auto io = PlanLines::item(line);
            QVERIFY2(i.hasMatch() == io.has_value(), qPrintable(desc()));
            if (io) {
                QCOMPARE(io->number.toString(), i.captured(1));
                QCOMPARE(QString(io->mark), i.captured(2));
                QVERIFY2(io->text.toString() == i.captured(3), qPrintable(desc()));
            }
            const auto f = fieldRe.match(line);
            const auto fo = PlanLines::field(line);
            QVERIFY2(f.hasMatch() == fo.has_value(), qPrintable(desc()));
            if (fo) {
                // The reader hands the name back as written. Lowering it is left to the caller, as
                // in refItems().
                QCOMPARE(fo->name.toString(), f.captured(1));
                QVERIFY2(fo->value.toString() == f.captured(2), qPrintable(desc()));
            }
            const auto l = laneRe.match(line);
            const auto lo = PlanLines::laneHeading(line);
            QVERIFY2(l.hasMatch() == lo.has_value(), qPrintable(desc()));
            if (lo) {
                QVERIFY2(lo->id.toString() == l.captured(1), qPrintable(desc()));
                QVERIFY2(lo->title.toString() == l.captured(2), qPrintable(desc()));
            }
            QVERIFY2(ours(PlanLines::afterLine(line)) == group(afterRe.match(line), 1), qPrintable(desc()));
        }
    }

    // Lines shaped like the format's, so that the random ones match often.
    void shapedLinesReadAsTheExpressions()
    {
        QRandomGenerator rng(7);
        // Beginnings that need little more to be complete: "12) [x] " wants just a text. "###
        // ДОРОЖКА a-" leaves open whether the dash belongs to the id or ends it.
        const QStringList heads
            = {"### Дорожка ",      "#### дорожка\t", "## Версия ",    "- [ ] ",         "12) [x] ",
               "  * **проверка** ", "после: ",        "- **после**",   "# план версии ", "###### ",
               "- **Владелец**:",   "сценарии :",     "* проверка**:", "### ДОРОЖКА a-", "#### дорожка  Z9 "};
        // If the random tails never completed a line, both sides would agree on "no match" and the
        // test would prove nothing. These counts are checked against minimums at the end.
        int lanes = 0, items = 0, fields = 0;
        for (int round = 0; round < 20000; ++round) {
            const QString line = heads[int(rng.bounded(qsizetype(heads.size())))] + randomLine(rng, 6);
            // Presence alone is compared here; linesReadAsTheExpressions also compares the level
            // and number of version headings.
            QCOMPARE(PlanLines::versionHeading(line).has_value(), versionRe.match(line).hasMatch());
            const auto i = itemRe.match(line);
            const auto io = PlanLines::item(line);
            QCOMPARE(io.has_value(), i.hasMatch());
            if (io) {
                QCOMPARE(io->text.toString(), i.captured(3));
                ++items;
            }
            const auto l = laneRe.match(line);
            const auto lo = PlanLines::laneHeading(line);
            QVERIFY2(lo.has_value() == l.hasMatch(), qPrintable(line));
            if (lo) {
                ++lanes;
                QVERIFY2(lo->id.toString() == l.captured(1), qPrintable(line));
                QVERIFY2(lo->title.toString() == l.captured(2), qPrintable(line));
            }
            const auto f = fieldRe.match(line);
            const auto fo = PlanLines::field(line);
            QCOMPARE(fo.has_value(), f.hasMatch());
            if (fo) {
                QCOMPARE(fo->value.toString(), f.captured(2));
                ++fields;
            }
            QCOMPARE(ours(PlanLines::afterLine(line)), group(afterRe.match(line), 1));
        }
        // The shapes reach the interesting branches often enough to mean something.
        QVERIFY2(lanes > 200 && items > 300 && fields > 100,
                 qPrintable(QStringLiteral("lanes %1 items %2 fields %3").arg(lanes).arg(items).arg(fields)));
    }

    void randomAndMutatedPlans()
    {
        QRandomGenerator rng(99);
        // Three versions, so that a section has neighbours on both sides. The middle one has
        // numbered items in all three states, a lane, a second subheading, and fields with and
        // without decoration.
        const QString seed = QString::fromUtf8("# План\n## Версия 1\n- [ ] a\n## Версия 2\n"
                                               "1. [ ] Основа\n   - **проверка**: `make test`\n"
                                               "### Дорожка ui — Экран (2 дня)\n2. [x] Форма\nпосле: 1\n"
                                               "критерий: работает\n### Итог\n3. [!] Сборка\nпосле: все\n"
                                               "## Версия 3\n- [ ] c\n");
        for (int round = 0; round < 3000; ++round) {
            QString plan = seed;
            // From 1 to 11 changes. Few leave the plan mostly valid, many break its structure.
            const int mutations = int(rng.bounded(1, 12));
            for (int m = 0; m < mutations; ++m) {
                // The end of the text is a possible position too, and the added 1 keeps the range
                // valid when the plan has become empty.
                const qsizetype at = rng.bounded(plan.size() + 1);
                switch (rng.bounded(5)) {
                case 0:
                    // Takes out 1 to 7 characters. QString stops at the end of the text if fewer
                    // are left.
                    plan.remove(at, rng.bounded(1, 8));
                    break;
                case 1:
                    plan.insert(at, tokens[int(rng.bounded(qsizetype(tokens.size())))]);
                    break;
                case 2:
                    plan.insert(at, QStringLiteral("\n"));
                    break;
                case 3:
                    // Copies up to 19 characters of the plan to another place, which can repeat a
                    // heading, a number or a field.
                    plan.insert(at, plan.mid(rng.bounded(plan.size() + 1), rng.bounded(20)));
                    break;
                default:
                    plan.insert(at, randomLine(rng, 8) + u'\n');
                    break;
                }
            }
            for (int version = 1; version <= 3; ++version) {
                // Compared before the items, so a failure shows whether the section was cut
                // differently or its lines were read differently.
                QCOMPARE(ExpressPlan::planSection(plan, version), refSection(plan, version));
                QCOMPARE(oursItems(plan, version), refItems(plan, version));
                // There is no reference for lanes. Reading them and asking each item for its unmet
                // dependencies shows just that broken plans get through without a crash or an
                // endless loop.
                const LanePlan lanes = ExpressPlan::parseLanePlan(plan, version);
                for (const LaneItem &item : lanes.items)
                    lanes.unmet(item);
            }
        }
    }

    void hugeAndBroken_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<int>("items"); // -1: not checked

        QRandomGenerator rng(5);
        QByteArray bytes(200000, '\0');
        for (char &b : bytes)
            b = char(rng.bounded(256));
        // fromUtf8() puts replacement characters in the place of invalid sequences. What remains
        // is random, so the number of items is left unchecked.
        QTest::newRow("invalid UTF-8") << QString::fromUtf8(bytes) << -1;

        QString crlf;
        // arg() replaces each %1 in the string, so number, text and check agree: item 20000 has
        // the check "make 20000".
        for (int i = 0; i < 20000; ++i)
            crlf += QStringLiteral("%1. [ ] пункт %1\r\nпроверка: `make %1`\r\n").arg(i + 1);
        QTest::newRow("CR LF") << crlf << 20000;

        QString many;
        many.reserve(100000 * 12);
        for (int i = 0; i < 100000; ++i)
            many += (i % 2 ? QStringLiteral("- [x] b\n") : QStringLiteral("- [ ] a\n"));
        QTest::newRow("100,000 lines") << many << 100000;

        // 1 << 20 is 1,048,576 characters. No row with this string has a version heading, so the
        // whole text is read.
        const QString blanks(1 << 20, u' ');
        QTest::newRow("1 MB of blanks") << blanks << 0;
        // The blanks look like an ending to trim until the final letter shows that they belong to
        // the text. Trying every blank as the end would take time quadratic in the length.
        QTest::newRow("item, 1 MB of blanks, a letter") << QStringLiteral("- [ ] a") + blanks + u'b' << 1;
        QTest::newRow("item and 1 MB of blanks") << QStringLiteral("- [ ] a") + blanks << 1;
        // The value needs at least one character, so the blanks are not all skipped. The item
        // itself still counts.
        QTest::newRow("field of 1 MB of blanks") << QStringLiteral("- [ ] a\nпроверка:") + blanks << 1;
        // A mention of the version without a number after it, so the line is an ordinary heading
        // and yields no items.
        QTest::newRow("heading and 1 MB of blanks") << QStringLiteral("## ") + blanks + QStringLiteral("версия") << 0;
        const QString dashes(1 << 20, u'-');
        QTest::newRow("1 MB of dashes") << dashes << 0;
        // The id may contain dashes as well, so each of the million is a possible end of it. The
        // item on the next line must still be found.
        QTest::newRow("lane heading with 1 MB of dashes")
            << QStringLiteral("### Дорожка a") + dashes + QStringLiteral("\n- [ ] x") << 1;
        // No dash follows the id, so the line is no lane heading, and shortening the id step by
        // step would not help.
        QTest::newRow("lane heading with a 1 MB id")
            << QStringLiteral("### Дорожка ") + QString(1 << 20, u'a') + QStringLiteral(" \n- [ ] x") << 1;
        // Each mention is a candidate that fails for lack of a number. Rescanning the line from
        // each of them would again be quadratic.
        QString mentions = QStringLiteral("## ");
        for (int i = 0; i < 100000; ++i)
            mentions += QStringLiteral("версия x ");
        QTest::newRow("a heading of 100,000 mentions") << mentions + QStringLiteral("\n- [ ] a") << 1;
        // The 30 digits do not fit an int, so that heading is not version 1. It still ends where
        // the second heading begins, and only "b" is read.
        QTest::newRow("30-digit version numbers")
            << QStringLiteral("## Версия 123456789012345678901234567890\n- [ ] a\n## Версия 1\n- [ ] b") << 1;
        // Numbers 0 to 19999, with a comma after the last one. The expected count of 20000 shows
        // that this comma adds no empty dependency.
        QString after = QStringLiteral("- [ ] a\nпосле: ");
        for (int i = 0; i < 20000; ++i)
            after += QString::number(i) + QStringLiteral(", ");
        QTest::newRow("thousands of dependencies") << after << 1;
        QTest::newRow("a megabyte of stars") << QString(1 << 20, u'*') << 0;
        QTest::newRow("a megabyte of hashes") << QString(1 << 20, u'#') << 0;
    }

    void hugeAndBroken()
    {
        QFETCH(QString, plan);
        QFETCH(int, items);
        // One limit covers all four calls below. Version 2 is asked for as well, which no heading
        // in the hand-made rows provides.
        QElapsedTimer timer;
        timer.start();
        const QList<PlanItem> parsed = ExpressPlan::parsePlan(plan, 1);
        const LanePlan lanes = ExpressPlan::parseLanePlan(plan, 1);
        ExpressPlan::planSection(plan, 1);
        ExpressPlan::planSection(plan, 2);
        const qint64 ms = timer.elapsed();
        QVERIFY2(ms < limitMs, qPrintable(QStringLiteral("took %1 ms").arg(ms)));
        if (items >= 0) {
            QCOMPARE(parsed.size(), items);
            // Both parsers must find the same number of items, whether or not the plan has lanes.
            QCOMPARE(lanes.items.size(), items);
        }
        if (QTest::currentDataTag() == QByteArray("CR LF")) {
            QCOMPARE(parsed.last().text, QStringLiteral("пункт 20000"));
            // The item's text is trimmed and loses its CR, while the check keeps it after the
            // backticks are gone.
            QCOMPARE(parsed.last().check, QStringLiteral("make 20000\r"));
        }
        if (QTest::currentDataTag() == QByteArray("thousands of dependencies"))
            QCOMPARE(lanes.items.first().after.size(), 20000);
        if (QTest::currentDataTag() == QByteArray("30-digit version numbers"))
            QCOMPARE(parsed.first().text, QStringLiteral("b"));
    }
};

// The plan is handled as plain strings, so the test runs without a GUI application and needs no
// display.
QTEST_GUILESS_MAIN(TestExpressPlanFuzz)
#include "tst_express_plan_fuzz.moc"
