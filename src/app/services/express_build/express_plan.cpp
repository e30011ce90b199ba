/*
 * Turns the text of PLAN.md into items, lanes and dependencies, and reads the service's answers
 * about a plan from JSON. Both plan parsers first cut out the section of one version, then walk
 * its lines while holding one open item, which the lines below it complete until another item, or
 * in the lane parser a heading, closes it. The line readers return views into the text they are
 * given, so that text must outlive them; the parsers copy what they keep into strings. Malformed
 * input yields an empty optional or is skipped, never an exception.
 */
#include "services/express_build/express_plan.h"

#include "models/json_read.h"

#include <QJsonArray>

#include <array>
#include <cmath>
#include <limits>
#include <span>

namespace {

// The white space of the patterns: blank, \t, \n, \v, \f, \r.
bool blank(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || (u >= 9 && u <= 13);
}

// ASCII digits alone, unlike QChar::isDigit, because numberIs turns a digit into its value by
// subtracting '0'.
bool digit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

bool latinOrDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

bool idChar(QChar c)
{
    return latinOrDigit(c) || c == u'_' || c == u'-';
}

// The hyphen is also an id character, which is why laneHeading has to try shorter ids.
bool dash(QChar c)
{
    return c == u'-' || c == u'\u2014' || c == u'\u2013';
}

// Gives the size of the text when nothing but blanks is left. Callers compare the result with the
// start to learn whether there was any blank at all.
qsizetype skipBlanks(QStringView s, qsizetype i)
{
    while (i < s.size() && blank(s[i]))
        ++i;
    return i;
}

// The word (given in lower case) at i, in any letter case.
bool wordAt(QStringView s, qsizetype i, QStringView word)
{
    // The bounds test lets callers ask at a position near or past the end without checking first.
    if (i < 0 || i + word.size() > s.size())
        return false;
    for (qsizetype k = 0; k < word.size(); ++k) {
        const char16_t c = s[i + k].unicode();
        if (c == word[k])
            continue;
        // ASCII without the Unicode tables: most lines' first characters.
        const char16_t lower
            = c < 0x80 ? (c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c) : s[i + k].toLower().unicode();
        if (lower != word[k])
            return false;
    }
    return true;
}

// The count has no upper limit, so callers test the range themselves: seven hashes make no
// heading.
qsizetype hashes(QStringView s)
{
    qsizetype h = 0;
    while (h < s.size() && s[h] == u'#')
        ++h;
    return h;
}

QStringView trimBlanksRight(QStringView s)
{
    qsizetype e = s.size();
    while (e > 0 && blank(s[e - 1]))
        --e;
    return s.first(e);
}

// `(?:[-*+]\s*)?(?:\*\*)?(word)(?:\*\*)?\s*:\s*(.+)$` after the leading blanks.
std::optional<PlanLines::Field> fieldOf(QStringView s, std::initializer_list<QStringView> words)
{
    // For "- **Проверка**: npm test" the bullet moves the start to 2, the stars to 4, the word
    // ends at 12, the colon stands at 14 and the value "npm test" begins at 16.
    const qsizetype n = s.size();
    const qsizetype i = skipBlanks(s, 0);
    // After a bullet first, then from the line's first character.
    std::array<qsizetype, 2> starts{i, i};
    qsizetype count = 1;
    if (i < n && (s[i] == u'-' || s[i] == u'*' || s[i] == u'+')) {
        // A leading star may be a bullet or half of a bold mark. In "**Проверка**: x" taking it as
        // a bullet leaves "*Проверка", which matches nothing, and the second start at the line's
        // first character then finds the bold word.
        starts[0] = skipBlanks(s, i + 1);
        count = 2;
    }
    for (const qsizetype q : std::span(starts.data(), size_t(count))) {
        for (const bool bold : {true, false}) {
            qsizetype r = q;
            if (bold) {
                if (r + 1 < n && s[r] == u'*' && s[r + 1] == u'*')
                    r += 2;
                else
                    continue;
            }
            for (const QStringView word : words) {
                if (!wordAt(s, r, word))
                    continue;
                qsizetype e = r + word.size();
                // The closing stars are optional on their own, whether or not opening ones were
                // read, as in the pattern.
                if (e + 1 < n && s[e] == u'*' && s[e + 1] == u'*')
                    e += 2;
                const qsizetype colon = skipBlanks(s, e);
                // No word of the lists passed in begins with another, so once one matched, the
                // rest need no try here.
                if (colon >= n || s[colon] != u':')
                    break;
                const qsizetype v = colon + 1;
                const qsizetype a = skipBlanks(s, v);
                if (a < n)
                    return PlanLines::Field{s.sliced(r, word.size()), s.sliced(a)};
                // With blanks alone after the colon the pattern still needs one character for its
                // value, so the last blank becomes it. A line that ends at the colon has no value
                // and is no field.
                if (a > v)
                    return PlanLines::Field{s.sliced(r, word.size()), s.sliced(n - 1)};
                break;
            }
        }
    }
    return std::nullopt;
}

// Whether a version number's digits name `version`; a number too long for
// an integer never does.
bool numberIs(QStringView digits, int version)
{
    // Needs at least one digit. Leading zeros go but the last digit stays: "007" becomes "7" and
    // "000" becomes "0".
    qsizetype i = 0;
    while (i < digits.size() - 1 && digits[i] == u'0')
        ++i;
    const QStringView rest = digits.sliced(i);
    // Ten digits always fit a qint64, so the sum below cannot overflow; 2147483648 gets that far
    // and is then refused by the comparison with the largest int.
    if (rest.size() > 10)
        return false;
    qint64 value = 0;
    for (const QChar c : rest)
        value = value * 10 + (c.unicode() - u'0');
    return value <= std::numeric_limits<int>::max() && value == version;
}

// The lines of a text split at line feeds, with their offsets.
template<typename Fn>
void forEachLine(QStringView text, Fn fn)
{
    // The callback runs at least once, even for an empty text, and a final line feed yields one
    // more empty line: "a\nb\n" gives "a" at 0, "b" at 2 and "" at 4. A carriage return stays part
    // of its line.
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) {
            fn(text.sliced(start), start);
            return;
        }
        fn(text.sliced(start, end - start), start);
        start = end + 1;
    }
}

QString stateOf(QChar mark)
{
    if (mark == u'x' || mark == u'X')
        return QStringLiteral("done");
    if (mark == u'!')
        return QStringLiteral("blocked");
    return QStringLiteral("todo");
}

// Removes pairs and leaves single stars: "**a** * b" becomes "a * b".
QString withoutStars(QStringView text)
{
    QString out = text.toString();
    if (text.contains(u'*'))
        out.remove(QStringLiteral("**"));
    return out;
}

QString withoutBackticks(QStringView text)
{
    return text.toString().remove(u'`');
}

// A title without a trailing part in parentheses and the blanks around it.
QString laneTitle(QStringView title, QStringView id)
{
    // Walks back from the closing parenthesis to its opening one. "API (server)" gives "API"; "API
    // (server (v2))" stays whole, because another closing parenthesis comes first; "(server)"
    // leaves nothing, so the lower-case id serves as title.
    QStringView t = trimBlanksRight(title);
    if (t.endsWith(u')')) {
        for (qsizetype k = t.size() - 2; k >= 0; --k) {
            if (t[k] == u')')
                break;
            if (t[k] == u'(') {
                t = t.first(k);
                break;
            }
        }
    }
    const QString trimmed = t.toString().trimmed();
    return trimmed.isEmpty() ? id.toString().toLower() : trimmed;
}

} // namespace

namespace PlanLines {

std::optional<VersionHeading> versionHeading(QStringView s)
{
    const qsizetype n = s.size();
    const qsizetype h = hashes(s);
    if (h < 1 || h > 6 || h >= n || !blank(s[h]))
        return std::nullopt;
    // The greedy ".*" makes the last mention the one that counts.
    for (qsizetype p = n - 6; p >= h + 1; --p) {
        // The scan runs from the right and starts where the five letters and the ending still fit,
        // so p + 5 is in range. "## Версия 1, затем версия 2" therefore names version 2.
        if (!wordAt(s, p, u"верси") || (s[p + 5].toLower() != u'я' && s[p + 5].toLower() != u'и'))
            continue;
        const qsizetype w = skipBlanks(s, p + 6);
        if (w == p + 6)
            continue;
        qsizetype d = w;
        while (d < n && digit(s[d]))
            ++d;
        // A mention without a number does not end the search: in "## Версия 2: новая версия API"
        // the last one is passed over and 2 is found further left.
        if (d == w)
            continue;
        // The number ends at the first character that is no digit, so "версия 2.1" names version
        // 2.
        return VersionHeading{int(h), s.sliced(w, d - w)};
    }
    return std::nullopt;
}

int anyHeading(QStringView s)
{
    const qsizetype h = hashes(s);
    return (h >= 1 && h <= 6 && h < s.size() && blank(s[h])) ? int(h) : 0;
}

std::optional<Item> item(QStringView s)
{
    // " 3) [x] Вход " gives number "3", mark "x" and text "Вход".
    const qsizetype n = s.size();
    const qsizetype i = skipBlanks(s, 0);
    if (i >= n)
        return std::nullopt;
    QStringView number;
    qsizetype j = 0;
    if (s[i] == u'-' || s[i] == u'*' || s[i] == u'+') {
        j = i + 1;
    } else {
        qsizetype d = i;
        while (d < n && digit(s[d]))
            ++d;
        // Without a bullet the line needs digits closed by a full stop or a parenthesis, so
        // ordinary prose that begins with a number is no item.
        if (d == i || d >= n || (s[d] != u'.' && s[d] != u')'))
            return std::nullopt;
        number = s.sliced(i, d - i);
        j = d + 1;
    }
    const qsizetype k = skipBlanks(s, j);
    // This bound covers all three characters of the check box, so the mark can be read below.
    if (k + 2 >= n || s[k] != u'[' || s[k + 2] != u']')
        return std::nullopt;
    const QChar mark = s[k + 1];
    if (mark != u' ' && mark != u'x' && mark != u'X' && mark != u'!')
        return std::nullopt;
    const qsizetype m = k + 3;
    const qsizetype a = skipBlanks(s, m);
    if (a < n)
        return Item{number, mark, trimBlanksRight(s.sliced(a))};
    if (a > m) // only blanks follow: the lazy text takes the last of them
        return Item{number, mark, s.sliced(n - 1)};
    return std::nullopt;
}

std::optional<Field> field(QStringView s)
{
    return fieldOf(s, {u"проверка", u"сценарии", u"критерий", u"владелец"});
}

std::optional<LaneHeading> laneHeading(QStringView s)
{
    const qsizetype n = s.size();
    const qsizetype h = hashes(s);
    if (h < 3 || h > 6 || h >= n || !blank(s[h]))
        return std::nullopt;
    const qsizetype p = skipBlanks(s, h);
    if (!wordAt(s, p, u"дорожка"))
        return std::nullopt;
    const qsizetype q = skipBlanks(s, p + 7);
    // An id may contain "_" and "-" but not begin with them.
    if (q == p + 7 || q >= n || !latinOrDigit(s[q]))
        return std::nullopt;
    qsizetype e = q + 1;
    while (e < n && idChar(s[e]))
        ++e;
    // The id gives back characters until the dashes and a title follow.
    for (qsizetype idEnd = e; idEnd > q; --idEnd) {
        // "api-core — Сервер" keeps the id "api-core", as dashes follow it. In "api-Server" none
        // follow the whole id, so it shrinks to "api", and the hyphen becomes the separator before
        // the title "Server".
        const qsizetype a = skipBlanks(s, idEnd);
        qsizetype dashes = 0;
        while (a + dashes < n && dash(s[a + dashes]))
            ++dashes;
        if (dashes == 0)
            continue;
        const qsizetype pos = a + dashes;
        const qsizetype b = skipBlanks(s, pos);
        const QStringView id = s.sliced(q, idEnd - q);
        if (b < n)
            return LaneHeading{id, trimBlanksRight(s.sliced(b))};
        if (b > pos)
            return LaneHeading{id, s.sliced(n - 1)};
        // With nothing after the dashes the pattern gives its last dash to the title: "a--" reads
        // as id "a" and title "-". A single dash cannot serve as both, so the search goes on with
        // a shorter id.
        if (dashes >= 2)
            return LaneHeading{id, s.sliced(n - 1)};
    }
    return std::nullopt;
}

bool subHeading(QStringView s)
{
    const qsizetype h = hashes(s);
    return h >= 3 && h <= 6 && h < s.size() && blank(s[h]);
}

std::optional<QStringView> afterLine(QStringView s)
{
    const auto f = fieldOf(s, {u"после"});
    if (!f)
        return std::nullopt;
    return f->value;
}

} // namespace PlanLines

// The pointer leads into the item list and dies when that list is changed. Though const, the
// method may rebuild the mutable index, so two threads must not call it on one plan at the same
// time.
const LaneItem *LanePlan::item(const QString &id) const
{
    if (_indexed != items.size())
        index();
    const auto it = _first.constFind(id);
    // The list is public and may be edited without its size changing, so an index hit is checked
    // against the bounds and the id; a stale one falls back to the scan below.
    if (it != _first.constEnd() && *it < items.size() && items[*it].id == id)
        return &items[*it];
    for (const LaneItem &candidate : items) {
        if (candidate.id == id)
            return &candidate;
    }
    return nullptr;
}

void LanePlan::index() const
{
    _first.clear();
    _first.reserve(items.size());
    for (int i = 0; i < items.size(); ++i) {
        // Of items that share an id the first wins, the same one the plain scan in item() would
        // find.
        if (!_first.contains(items[i].id))
            _first.insert(items[i].id, i);
    }
    _indexed = items.size();
}

QStringList LanePlan::unmet(const LaneItem &item, const QSet<QString> &localDone) const
{
    QStringList open;
    for (const QString &id : item.after) {
        if (localDone.contains(id))
            continue;
        const LaneItem *other = this->item(id);
        // An id that no item has counts as open. With item 1 done, item 2 to do and no item 9, the
        // dependencies 1, 2 and 9 give "2" and "9"; with 2 in localDone just "9" is left.
        if (!other || other->state != QLatin1String("done"))
            open.append(id);
    }
    if (item.afterAll) {
        for (const LaneItem &other : items) {
            // Items outside the lanes do not hold this one back, and the text is added once
            // however many lane items are open.
            if (!other.lane.isEmpty() && other.state != QLatin1String("done")) {
                open.append(QStringLiteral("все пункты дорожек"));
                break;
            }
        }
    }
    return open;
}

namespace {

// The section of `version` within `text`; the whole text when it names no
// version, an empty view when it names others only.
QStringView sectionOf(QStringView text, int version)
{
    qsizetype start = -1;
    qsizetype end = -1;
    int level = 0;
    bool anyVersion = false;
    forEachLine(text, [&](QStringView line, qsizetype offset) {
        // forEachLine cannot be stopped early, so the lines after the section are passed over
        // here.
        if (end >= 0)
            return;
        if (start < 0) {
            const auto heading = PlanLines::versionHeading(line);
            if (!heading)
                return;
            anyVersion = true;
            // The first heading with the number opens the section; its level decides which later
            // heading may end it.
            if (numberIs(heading->number, version)) {
                start = offset;
                level = heading->level;
            }
            return;
        }
        const int other = PlanLines::anyHeading(line);
        // A deeper heading stays inside: after "## Версия 2" a "### Дорожка api" belongs to the
        // section, while "## Версия 3" or a level 1 heading ends it.
        if (other > 0 && other <= level)
            end = offset - 1; // the line feed before this line
    });
    if (start < 0)
        return anyVersion ? QStringView() : text;
    // The heading line itself is included. For version 1 in "## Версия 1\na\n## Версия 2" the next
    // heading starts at 14, the end is 13 and the section is "## Версия 1\na".
    return text.sliced(start, (end < 0 ? text.size() : end) - start);
}

} // namespace

namespace ExpressPlan {

QString planSection(const QString &plan, int version)
{
    const QStringView section = sectionOf(plan, version);
    // The whole text stays shared.
    if (section.data() == plan.constData() && section.size() == plan.size())
        return plan;
    return section.toString();
}

QList<PlanItem> parsePlan(const QString &plan, int version, bool numberBullets)
{
    const QStringView section = sectionOf(plan, version);
    QList<PlanItem> items;
    std::optional<PlanItem> open;
    bool hasCheck = false, hasScenarios = false, hasCriterion = false, hasOwner = false;
    auto close = [&] {
        // The exchange empties the open item as it is stored, so closing twice adds nothing.
        if (open)
            items.append(*std::exchange(open, std::nullopt));
    };
    forEachLine(section, [&](QStringView line, qsizetype) {
        if (const auto item = PlanLines::item(line)) {
            // Has to come before the new item is numbered, since the position counts the items
            // already stored: a bullet after "1. [x] a" gets "2".
            close();
            PlanItem next;
            next.state = stateOf(item->mark);
            next.text = withoutStars(item->text);
            if (!item->number.isEmpty())
                next.number = item->number.toString();
            else if (numberBullets)
                next.number = QString::number(items.size() + 1);
            open = std::move(next);
            hasCheck = hasScenarios = hasCriterion = hasOwner = false;
            return;
        }
        // Field lines above the first item belong to nothing and are dropped.
        if (!open)
            return;
        const auto field = PlanLines::field(line);
        if (!field)
            return;
        const auto is = [&field](QStringView word) { return field->name.compare(word, Qt::CaseInsensitive) == 0; };
        // The first line of each field counts. A repeated one fails this test, matches none of the
        // other names and is ignored.
        if (is(u"проверка") && !std::exchange(hasCheck, true))
            open->check = withoutBackticks(field->value);
        else if (is(u"сценарии") && !std::exchange(hasScenarios, true))
            open->scenarios = withoutBackticks(field->value);
        else if (is(u"критерий") && !std::exchange(hasCriterion, true))
            open->criterion = withoutBackticks(field->value);
        else if (is(u"владелец") && !std::exchange(hasOwner, true))
            open->owner = withoutBackticks(field->value);
    });
    // No further item follows the last one to close it.
    close();
    return items;
}

LanePlan parseLanePlan(const QString &plan, int version)
{
    const QStringView section = sectionOf(plan, version);
    LanePlan result;
    QSet<QString> laneIds;
    QString lane;
    std::optional<LaneItem> open;
    auto close = [&] {
        if (open)
            result.items.append(*std::exchange(open, std::nullopt));
    };
    forEachLine(section, [&](QStringView line, qsizetype) {
        // Asked before the sub-heading test, because a lane heading is a sub-heading too and would
        // otherwise end the lane instead of opening one.
        if (const auto heading = PlanLines::laneHeading(line)) {
            close();
            lane = heading->id.toString().toLower();
            // "API" and "api" are one lane. A repeated heading continues it and keeps the title
            // read first.
            if (!laneIds.contains(lane)) {
                laneIds.insert(lane);
                result.lanes.append(LaneInfo{lane, laneTitle(heading->title, heading->id)});
            }
            return;
        }
        if (PlanLines::subHeading(line)) {
            close();
            // Items below a plain sub-heading belong to no lane until the next lane heading.
            lane.clear();
            return;
        }
        if (const auto item = PlanLines::item(line)) {
            close();
            LaneItem next;
            next.state = stateOf(item->mark);
            next.title = withoutStars(item->text);
            // An item without a number takes its position as id, again counted after the previous
            // item was stored.
            next.id = item->number.isEmpty() ? QString::number(result.items.size() + 1) : item->number.toString();
            next.lane = lane;
            open = std::move(next);
            return;
        }
        if (!open)
            return;
        if (const auto after = PlanLines::afterLine(line)) {
            // A later dependency line replaces an earlier one, unlike the fields in parsePlan. The
            // letters "все" anywhere in the value set the flag, and numbers beside them are still
            // collected.
            open->afterAll = after->toString().toLower().contains(u"все");
            open->after.clear();
            qsizetype i = 0;
            // Each run of digits is one id, whatever stands between: "1, 2 и 10" gives "1", "2"
            // and "10". Ids are compared as text, so "01" does not refer to item "1".
            while (i < after->size()) {
                if (!digit((*after)[i])) {
                    ++i;
                    continue;
                }
                qsizetype d = i;
                while (d < after->size() && digit((*after)[d]))
                    ++d;
                open->after.append(after->sliced(i, d - i).toString());
                i = d;
            }
        }
    });
    close();
    result.index();
    return result;
}

} // namespace ExpressPlan

std::optional<ExpressPlanRepair> ExpressPlanRepair::parse(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    // A missing or differently typed "kind" compares unequal, so it is refused here as well.
    if (o.value(QLatin1String("kind")) != QLatin1String("baseline_contracts"))
        return std::nullopt;
    const QJsonValue line = o.value(QLatin1String("line"));
    if (!line.isDouble())
        return std::nullopt;
    const double number = line.toDouble();
    // JSON numbers arrive as doubles. Refusing fractions, values below 1 and values above the
    // largest int keeps the cast at the end exact; 3.5 is refused, not rounded.
    if (!std::isfinite(number) || number != std::floor(number) || number < 1
        || number > std::numeric_limits<int>::max())
        return std::nullopt;
    const QJsonValue before = o.value(QLatin1String("before"));
    if (!before.isString())
        return std::nullopt;
    const QJsonValue replacement = o.value(QLatin1String("replacement"));
    if (!replacement.isArray() || replacement.toArray().size() != 2)
        return std::nullopt;
    QStringList lines;
    for (const QJsonValue &entry : replacement.toArray()) {
        if (!entry.isString())
            return std::nullopt;
        const QString text = entry.toString();
        // Each entry has to stay one line, or the replacement would be more than the two lines it
        // promises.
        if (text.contains(u'\r') || text.contains(u'\n'))
            return std::nullopt;
        lines.append(text);
    }
    // The order counts as well: the same two texts swapped are refused. The size test above
    // guarantees that first and last exist and are different entries.
    if (!lines.first().startsWith(QStringLiteral("Контракты исходной версии: "))
        || !lines.last().startsWith(QStringLiteral("> Исходная запись о контрактах — ")))
        return std::nullopt;
    return ExpressPlanRepair{int(number), before.toString(), lines};
}

std::optional<ExpressPlanReview> ExpressPlanReview::parse(const QJsonObject &answer)
{
    const QJsonValue valid = answer.value(QLatin1String("valid"));
    // An answer without a boolean "valid" is no verdict at all, which callers can tell apart from
    // an invalid plan.
    if (!valid.isBool())
        return std::nullopt;
    ExpressPlanReview review;
    review.valid = valid.toBool();
    review.message = json_read::text(answer.value(QLatin1String("message")));
    // A repair sent along with a valid plan is ignored. A malformed one leaves the review invalid
    // with no repair, and the message is still kept.
    if (!review.valid)
        review.repair = ExpressPlanRepair::parse(answer.value(QLatin1String("repair")));
    return review;
}
