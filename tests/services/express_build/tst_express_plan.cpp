// The version plan: sections of a version, plan items with their fields,
// the lane plan with dependencies, and the service's verdicts and repairs.
#include "services/express_build/express_plan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Joins the parts with line feeds and adds none at the end; rows about a final line feed or
// carriage returns therefore spell out their text themselves.
QString lines(std::initializer_list<const char *> parts)
{
    QStringList out;
    for (const char *p : parts)
        out.append(QString::fromUtf8(p));
    return out.join(u'\n');
}

// number|state|text|check|scenarios|criterion|owner
QStringList render(const QList<PlanItem> &items)
{
    QStringList out;
    for (const PlanItem &i : items)
        out.append(QStringList{i.number, i.state, i.text, i.check, i.scenarios, i.criterion, i.owner}.join(u'|'));
    return out;
}

// id|state|lane|title|after|all
QStringList render(const LanePlan &plan)
{
    // Six fields here, so five bars. Dependencies are joined by commas, and the last field says
    // "all" when an item waits for every lane item.
    QStringList out;
    for (const LaneItem &i : plan.items)
        out.append(QStringList{i.id, i.state, i.lane, i.title, i.after.join(u','),
                               i.afterAll ? QStringLiteral("all") : QString()}
                       .join(u'|'));
    return out;
}

// Keeps the parts apart, one string per expected item, where lines() makes a single text of them.
QStringList u8(std::initializer_list<const char *> parts)
{
    QStringList out;
    for (const char *p : parts)
        out.append(QString::fromUtf8(p));
    return out;
}

// Version 3 holds a deeper lane heading that belongs to it and is followed by a heading of its own
// level without any version, which must end it. There is no version 1, which items_data() relies
// on.
const char *const twoVersions = "# План\n"
                                "## Версия 2\n"
                                "- [x] старое\n"
                                "## Версия 3\n"
                                "1. [ ] новое\n"
                                "### Дорожка ui — Экран\n"
                                "2. [ ] форма\n"
                                "## Заметки\n"
                                "3. [ ] не отсюда";

} // namespace

// Text goes in and values come out, so no folder or settings are needed. Both plan parsers take a
// version and read just the section that planSection() would cut out for it; the reviews are
// parsed separately from JSON.
class TestExpressPlan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void section_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("section");

        // "### Дорожка" is deeper than "## Версия 3" and stays inside; "## Заметки" has the same
        // level and ends the section, so item 3 is left out.
        QTest::newRow("ends before the next heading of its level, keeps deeper ones")
            << QString::fromUtf8(twoVersions) << 3
            << lines({"## Версия 3", "1. [ ] новое", "### Дорожка ui — Экран", "2. [ ] форма"});
        QTest::newRow("an earlier version ends at the later one")
            << QString::fromUtf8(twoVersions) << 2 << lines({"## Версия 2", "- [x] старое"});
        // Version 7 gets everything because no heading names a version at all. Once some heading
        // does, as in the next row, a version without its own heading gets nothing.
        QTest::newRow("no version heading: the whole plan is every version's")
            << lines({"# План", "- [ ] одно"}) << 7 << lines({"# План", "- [ ] одно"});
        QTest::newRow("only other versions: empty")
            << lines({"## Версия 1", "- [ ] одно", "## Версия 2"}) << 3 << QString();
        // The first heading names 1 and then 4, so it counts as version 4. Version 1 starts at the
        // second heading and holds "b" alone.
        QTest::newRow("the last mention in a heading counts")
            << lines({"## Версия 1 после версии 4", "- [ ] a", "## Версия 1", "- [ ] b"}) << 1
            << lines({"## Версия 1", "- [ ] b"});
        // The section starts at level 3 and ends at a level 1 heading, so a higher heading closes
        // it just like one of the same level. 005 is read as 5.
        QTest::newRow("any case, the plural form and leading zeros")
            << lines({"### ПЛАН ВЕРСИИ 005", "- [ ] a", "# Конец"}) << 5 << lines({"### ПЛАН ВЕРСИИ 005", "- [ ] a"});
        // The line isn't a heading, so the plan has no version heading and comes back whole. The
        // same fallback explains the row with seven hashes.
        QTest::newRow("a heading needs a blank after its hashes")
            << lines({"#Версия 2", "- [ ] a"}) << 2 << lines({"#Версия 2", "- [ ] a"});
        QTest::newRow("seven hashes are no heading")
            << lines({"####### Версия 2", "- [ ] a"}) << 2 << lines({"####### Версия 2", "- [ ] a"});
        // Unlike a line that is no heading, this one still counts as a version heading, so the
        // whole-plan fallback doesn't apply and the result is empty.
        QTest::newRow("a 30-digit number names no version")
            << lines({"## Версия 100000000000000000000000000002", "- [ ] a"}) << 2 << QString();
        // 4294967298 is 2 to the power of 32 plus 2, so cutting it to 32 bits would turn it into
        // version 2 and hand over the wrong items.
        QTest::newRow("a number past the integer range names no version")
            << lines({"## Версия 4294967298", "- [ ] a"}) << 2 << QString();
        QTest::newRow("the section runs to the end with its last line feed")
            << QStringLiteral("## Версия 1\n- [ ] a\n") << 1 << QStringLiteral("## Версия 1\n- [ ] a\n");
        // Lines are split at the line feed alone: the one before the next heading goes with the
        // split, while the carriage return stays as the last character.
        QTest::newRow("carriage returns stay in the lines")
            << QStringLiteral("## Версия 1\r\n- [ ] a\r\n## Версия 2\r\n") << 1
            << QStringLiteral("## Версия 1\r\n- [ ] a\r");
    }

    void section()
    {
        QFETCH(QString, plan);
        QFETCH(int, version);
        QFETCH(QString, section);
        QCOMPARE(ExpressPlan::planSection(plan, version), section);
    }

    // The items column uses the form of render(). numberBullets decides whether items written with
    // a bullet get a number or keep an empty one; numbers written in the plan are kept either way.
    void items_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<bool>("numberBullets");
        QTest::addColumn<QStringList>("items");

        // The field line is indented, has its own bullet, a bold name and a value in backticks;
        // all of that is stripped and the bare command remains.
        const QString bulleted = lines({"## Версия 1", "- [ ] Собрать форму", "  - **Проверка**: `npm test -- form`"});
        QTest::newRow("bullet with a bold check in backticks")
            << bulleted << false << u8({"|todo|Собрать форму|npm test -- form|||"});
        QTest::newRow("the same with numbered bullets")
            << bulleted << true << u8({"1|todo|Собрать форму|npm test -- form|||"});
        QTest::newRow("numbered with a parenthesis, blocked, bold")
            << lines({"3) [!] **Важный** пункт"}) << false << u8({"3|blocked|Важный пункт||||"});
        // Bullets continue after the numbers already given: after 1 and 2 the starred item becomes
        // 3 and the plus item 4.
        QTest::newRow("done in both cases of x")
            << lines({"1. [x] a", "2. [X] b", "* [ ] c", "+ [ ] d"}) << true
            << u8({"1|done|a||||", "2|done|b||||", "3|todo|c||||", "4|todo|d||||"});
        // The check before item 1 has no item to belong to. After it "первая" is kept against the
        // later "вторая", and "s1" against "s2". Field names match in any case, with or without
        // bullet and bold marks.
        QTest::newRow("the first field value wins, earlier fields are ignored")
            << lines({"проверка: до пунктов", "1. [ ] a", "Проверка: первая", "ПРОВЕРКА: вторая", "сценарии: s1",
                      "* критерий: c1", "**владелец**: o1", "- **сценарии**: s2"})
            << false << u8({"1|todo|a|первая|s1|c1|o1"});
        QTest::newRow("headings do not close an item")
            << lines({"1. [ ] a", "#### Подробно", "проверка: make"}) << false << u8({"1|todo|a|make|||"});
        // "[v]" and "[]" are no known boxes, and "- [ ]" has no text after it. "-[ ] c" does
        // count, as the blank after the dash isn't required.
        QTest::newRow("marks other than blank, x and ! are no item")
            << lines({"- [v] a", "- [] b", "- [ ]", "-[ ] c"}) << false << u8({"|todo|c||||"});
        QTest::newRow("carriage return: item texts lose it, field values keep it")
            << QStringLiteral("1. [ ] a\r\nпроверка: make\r\n") << false
            << QStringList{QStringLiteral("1|todo|a|make\r|||")};
        // An item needs at least one character of text. Here blank, tab and blank follow the box,
        // so the last blank serves as the text, whereas a box with nothing behind it is no item.
        QTest::newRow("only blanks after the box: the last one is the text")
            << QStringLiteral("1. [ ] \t ") << false << QStringList{QStringLiteral("1|todo| ||||")};
        QTest::newRow("a field of blanks keeps the last blank")
            << QStringLiteral("1. [ ] a\nпроверка:  ") << false << QStringList{QStringLiteral("1|todo|a| |||")};
        // Numbers are kept as text and not converted, so their length can't overflow anything.
        QTest::newRow("a 30-digit item number stays text")
            << lines({"123456789012345678901234567890. [ ] big"}) << false
            << u8({"123456789012345678901234567890|todo|big||||"});
        QTest::newRow("items of another version are not read")
            << QString::fromUtf8(twoVersions) << false << QStringList();
    }

    void items()
    {
        QFETCH(QString, plan);
        QFETCH(bool, numberBullets);
        QFETCH(QStringList, items);
        QCOMPARE(render(ExpressPlan::parsePlan(plan, 1, numberBullets)), items);
    }

    void lanes()
    {
        // "B-1" is lowered to "b-1" and its title ends before the parenthesis. The later "b-1"
        // heading returns to that lane and keeps the first title. "### Проверка" leaves the lanes,
        // so item 7 has none. The bulleted order becomes 4, following 3, and number 5 is left free
        // on purpose.
        const QString plan = lines({
            "## Версия 4",
            "1. [ ] Основа",
            "### Дорожка B-1 — Витрина (React, 2 дня)",
            "2. [x] Каталог",
            "- **после**: 1",
            "3. [ ] Корзина",
            "   после: пункты 2 и 5",
            "### Дорожка api--Сервер",
            "- [ ] Заказы",
            "после: 1, 2",
            "### Дорожка b-1 – другое имя",
            "6. [!] Оплата",
            "### Проверка",
            "7. [ ] Итог",
            "после: все",
            "## Версия 5",
            "8. [ ] чужое",
        });
        const LanePlan lane = ExpressPlan::parseLanePlan(plan, 4);
        // Three lane headings give two lanes, because the repeated id doesn't make a new one.
        QCOMPARE(lane.lanes.size(), 2);
        QCOMPARE(lane.lanes[0], (LaneInfo{QStringLiteral("b-1"), QStringLiteral("Витрина")}));
        // The id gives back its last dash so that the dashes can follow.
        QCOMPARE(lane.lanes[1], (LaneInfo{QStringLiteral("api-"), QStringLiteral("Сервер")}));
        QCOMPARE(render(lane),
                 u8({
                     "1|todo||Основа||",
                     "2|done|b-1|Каталог|1|",
                     "3|todo|b-1|Корзина|2,5|",
                     "4|todo|api-|Заказы|1,2|",
                     "6|blocked|b-1|Оплата||",
                     "7|todo||Итог||all",
                 }));

        // Item 2 is done itself and still reports 1: unmet() looks at what an item waits for, not
        // at its own state.
        QCOMPARE(lane.unmet(lane.items[1]), QStringList{QStringLiteral("1")});
        // 5 is no item: always unmet; 2 is done.
        QCOMPARE(lane.unmet(lane.items[2]), QStringList{QStringLiteral("5")});
        // Ids in the second argument count as done in addition to the plan's states, so 5 is met
        // although no such item exists.
        QCOMPARE(lane.unmet(lane.items[2], {QStringLiteral("5")}), QStringList());
        QCOMPARE(lane.unmet(lane.items[3]), QStringList{QStringLiteral("1")});
        // For "all" the answer is one fixed phrase instead of a list of ids; items 3, 4 and 6 of
        // the lanes are still open here.
        QCOMPARE(lane.unmet(lane.items[5]), QStringList{QStringLiteral("все пункты дорожек")});

        // Works on a copy, so the mixed states of the plan above stay as they were. With
        // everything done, "all" is met too.
        LanePlan finished = lane;
        for (LaneItem &item : finished.items)
            item.state = QStringLiteral("done");
        QCOMPARE(finished.unmet(finished.items[5]), QStringList());
        QCOMPARE(finished.item(QStringLiteral("6"))->title, QStringLiteral("Оплата"));
        QVERIFY(!finished.item(QStringLiteral("5")));
    }

    // A lane heading needs level 3 to 6, an id and some dash before the title. The rows with an
    // empty id differ from a good heading in one of these points.
    void laneHeadings_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("id"); // empty: no lane heading
        QTest::addColumn<QString>("title");
        QTest::newRow("em dash") << QStringLiteral("### Дорожка ui — Экраны") << "ui"
                                 << "Экраны";
        QTest::newRow("any case, level 6") << QStringLiteral("###### ДОРОЖКА Db_2 - База") << "db_2"
                                           << "База";
        // The part in parentheses is cut off first; as nothing is left, the id stands in for the
        // title.
        QTest::newRow("title only in parentheses becomes the id") << QStringLiteral("### Дорожка x — (скоро)") << "x"
                                                                  << "x";
        QTest::newRow("level 2 is no lane") << QStringLiteral("## Дорожка ui — Экраны") << ""
                                            << "";
        QTest::newRow("no dash") << QStringLiteral("### Дорожка ui Экраны") << ""
                                 << "";
        QTest::newRow("id must start with a letter or digit") << QStringLiteral("### Дорожка _ui — a") << ""
                                                              << "";
        // Of the two dashes the first separates and the second is left over as the title, since a
        // title can't be empty.
        QTest::newRow("dashes only: the last dash is the title") << QStringLiteral("### Дорожка ui --") << "ui"
                                                                 << "-";
    }

    void laneHeadings()
    {
        QFETCH(QString, line);
        QFETCH(QString, id);
        QFETCH(QString, title);
        // The text has no version heading, so version 1 reads all of it. The item below the
        // heading shows which lane it falls into.
        const LanePlan plan = ExpressPlan::parseLanePlan(line + QStringLiteral("\n- [ ] a"), 1);
        if (id.isEmpty()) {
            QVERIFY(plan.lanes.isEmpty());
            return;
        }
        QCOMPARE(plan.lanes.size(), 1);
        QCOMPARE(plan.lanes[0].id, id);
        QCOMPARE(plan.lanes[0].title, title);
        // value(0) gives an empty item when nothing was parsed, so the comparison fails instead of
        // reading past the end.
        QCOMPARE(plan.items.value(0).lane, id);
    }

    // The two flags are separate because a bad repair is dropped without losing the verdict it
    // came with; there is no review at all just when "valid" is no boolean.
    void reviews_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<bool>("hasReview");
        QTest::addColumn<bool>("hasRepair");

        // The one repair that is accepted: known kind, whole line number from 1, the old text, and
        // exactly two single-line replacements with fixed first words. The rows below start from
        // it.
        const QJsonObject repair{{"kind", "baseline_contracts"},
                                 {"line", 7},
                                 {"before", "old"},
                                 {"replacement",
                                  QJsonArray{QStringLiteral("Контракты исходной версии: a.md"),
                                             QStringLiteral("> Исходная запись о контрактах — b")}}};
        auto invalid = [](const QJsonObject &r) { return QJsonObject{{"valid", false}, {"repair", r}}; };
        // Copies the good repair and overwrites a single key, so a refused row points to the one
        // rule it breaks.
        auto with = [&](const char *key, const QJsonValue &value) {
            QJsonObject r = repair;
            r.insert(QLatin1String(key), value);
            return invalid(r);
        };
        QTest::newRow("valid") << QJsonObject{{"valid", true}, {"message", "ok"}} << true << false;
        // A positive verdict has nothing to repair, so even a well-formed repair is left out.
        QTest::newRow("valid ignores a repair") << QJsonObject{{"valid", true}, {"repair", repair}} << true << false;
        QTest::newRow("invalid with repair") << invalid(repair) << true << true;
        QTest::newRow("valid as text") << QJsonObject{{"valid", "true"}} << false << false;
        QTest::newRow("no valid") << QJsonObject{{"message", "x"}} << false << false;
        QTest::newRow("repair of another kind") << with("kind", "other") << true << false;
        QTest::newRow("line break in a replacement")
            << with("replacement",
                    QJsonArray{QStringLiteral("Контракты исходной версии: a\nb"),
                               QStringLiteral("> Исходная запись о контрактах — b\n")})
            << true << false;
        // The first and last lines are right, so it is the count of three that makes the repair
        // fail.
        QTest::newRow("three replacement lines")
            << with("replacement",
                    QJsonArray{QStringLiteral("Контракты исходной версии: a"), QStringLiteral("c"),
                               QStringLiteral("> Исходная запись о контрактах — b")})
            << true << false;
        QTest::newRow("a replacement that is no text")
            << with("replacement", QJsonArray{QStringLiteral("Контракты исходной версии: a"), 3}) << true << false;
        QTest::newRow("line 0") << with("line", 0) << true << false;
        QTest::newRow("fractional line") << with("line", 7.5) << true << false;
        QTest::newRow("line as text") << with("line", "7") << true << false;
        // A default QJsonValue is null, so the key stays in the object with a null value, which is
        // treated like a missing text.
        QTest::newRow("before missing") << with("before", QJsonValue()) << true << false;
        // "Контракт" lacks the last letter of "Контракты", so the opening words have to match
        // exactly.
        QTest::newRow("wrong first words") << with("replacement",
                                                   QJsonArray{QStringLiteral("Контракт исходной версии: a"),
                                                              QStringLiteral("> Исходная запись о контрактах — b")})
                                           << true << false;
    }

    void reviews()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(bool, hasReview);
        QFETCH(bool, hasRepair);
        const auto review = ExpressPlanReview::parse(answer);
        QCOMPARE(review.has_value(), hasReview);
        if (!review)
            return;
        QCOMPARE(review->repair.has_value(), hasRepair);
        if (hasRepair) {
            QCOMPARE(review->repair->line, 7);
            QCOMPARE(review->repair->before, QStringLiteral("old"));
            QCOMPARE(review->repair->replacement.size(), 2);
        }
    }
};

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestExpressPlan)
#include "tst_express_plan.moc"
