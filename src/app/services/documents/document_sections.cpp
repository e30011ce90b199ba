/*
 * Cuts Markdown into sections at its headings and finds the section that a path such as "A / B"
 * names. The split walks the text once, line by line, and copies each run of lines out unchanged.
 * The lookup brings the path's parts and the section titles to one normal form before it compares
 * them. Both rest on the same white space tests, and nothing is kept between calls.
 */
#include "services/documents/document_sections.h"

#include <QStringList>

namespace {

// withNel decides whether U+0085 counts: the trimming and blank tests here let it count, while the
// loops that stand in for a pattern's "\s" pass false.
bool isSpace(char32_t c, bool withNel = true)
{
    if ((c >= 9 && c <= 13) || c == 32 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028
        || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF)
        return true;
    return withNel && c == 0x85;
}

// The text's code units are all in the BMP for every white space code
// point, so a QChar test suffices (surrogates are never white space).
bool space(QChar c, bool withNel = true)
{
    return isSpace(c.unicode(), withNel);
}

// The from < to tests keep the two ends from crossing, so a text of white space alone gives "".
QString trimmed(const QString &text, bool withNel = true)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && space(text.at(from), withNel))
        ++from;
    while (to > from && space(text.at(to - 1), withNel))
        --to;
    return text.mid(from, to - from);
}

bool blank(QStringView text)
{
    for (const QChar c : text)
        if (!space(c))
            return false;
    return true;
}

// "^(#{1,6})\s+(.*)$" on a trimmed line: the number of hashes and the rest,
// or 0. "." does not match a line terminator, so a line holding one (a
// "\r" or a U+2028 left inside after trimming) does not match.
int headingLevel(const QString &line, QString *rest)
{
    qsizetype hashes = 0;
    while (hashes < line.size() && line.at(hashes) == QLatin1Char('#'))
        ++hashes;
    if (hashes < 1 || hashes > 6)
        return 0;
    // At least one white space must follow the hashes: "#Title" is no heading, nor is "## " alone,
    // which reaches this point trimmed to "##".
    qsizetype i = hashes;
    if (i >= line.size() || !space(line.at(i), false))
        return 0;
    // "\s+" backtracks into "(.*)": find a split where the rest holds no
    // line terminator.
    while (i < line.size() && space(line.at(i), false))
        ++i;
    const QStringView tail = QStringView(line).mid(i);
    for (const QChar c : tail) {
        const char16_t u = c.unicode();
        if (u == '\n' || u == '\r' || u == 0x2028 || u == 0x2029)
            return 0;
    }
    *rest = tail.toString();
    return int(hashes);
}

} // namespace

// Example: "  2. Роли :" becomes " 2. роли :" after lower case and folding, loses the colon and is
// trimmed to "2. роли".
QString DocumentSections::norm(const QString &text)
{
    const QString lower = text.toLower();
    QString out;
    out.reserve(lower.size());
    bool inSpace = false;
    for (const QChar c : lower) {
        if (space(c)) {
            if (!inSpace)
                out.append(QLatin1Char(' '));
            inSpace = true;
        } else {
            out.append(c);
            inSpace = false;
        }
    }
    // "[.:]\s*$": one point or colon and the white space after it.
    qsizetype end = out.size();
    while (end > 0 && space(out.at(end - 1), false))
        --end;
    // Only one mark goes, so "роли.:" keeps its point. Cutting at the mark also drops the white
    // space behind it.
    if (end > 0 && (out.at(end - 1) == QLatin1Char('.') || out.at(end - 1) == QLatin1Char(':')))
        out.truncate(end - 1);
    return trimmed(out);
}

// Example: "intro\n# A\ntext" gives a level 0 section "intro" and a level 1 section "# A\ntext"
// titled "A". An empty or blank text gives no sections.
QList<DocumentSection> DocumentSections::splitByHeadings(const QString &markdown)
{
    QList<DocumentSection> sections;
    int level = 0;
    QString title;
    bool fence = false;
    qsizetype pendingFrom = 0; // the pending lines are markdown[pendingFrom, lineStart - 1)
    bool pending = false;
    // Closes the section that level and title still describe, so it must run before they take the
    // new heading's values. The blank test can only drop text ahead of the first heading, as later
    // sections begin with hashes.
    auto flush = [&](qsizetype upTo) {
        if (!pending)
            return;
        const QStringView text = QStringView(markdown).mid(pendingFrom, upTo - pendingFrom);
        if (!blank(text))
            sections.append(DocumentSection{level, text.toString(), title});
    };
    qsizetype start = 0;
    const qsizetype size = markdown.size();
    while (true) {
        qsizetype end = markdown.indexOf(QLatin1Char('\n'), start);
        const bool last = end < 0;
        if (last)
            end = size;
        const QStringView line = QStringView(markdown).mid(start, end - start);
        qsizetype lead = 0;
        while (lead < line.size() && space(line.at(lead)))
            ++lead;
        // The fence line flips the flag whatever follows the backticks, and it does so before the
        // heading test of the same line.
        if (line.mid(lead).startsWith(QLatin1String("```")))
            fence = !fence;
        if (!fence && lead < line.size() && (line.at(lead) == QLatin1Char('#'))) {
            // Filled only when headingLevel() returns more than 0.
            QString rest;
            const int found = headingLevel(trimmed(line.toString()), &rest);
            if (found > 0) {
                // start - 1 is the "\n" before the heading. It goes into neither section, which is
                // why joining with "\n" restores it.
                flush(start > 0 ? start - 1 : 0);
                // Makes the step below begin the new section at this heading line.
                pending = false;
                level = found;
                title = trimmed(rest);
            }
        }
        if (!pending) {
            pending = true;
            pendingFrom = start;
        }
        if (last)
            break;
        start = end + 1;
    }
    flush(size);
    return sections;
}

int DocumentSections::sectionIndex(const QList<DocumentSection> &sections, const QString &path)
{
    // "\s+/\s+|\s*>\s*"
    QStringList parts;
    QString current;
    const qsizetype size = path.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar c = path.at(i);
        // A ">" splits even without white space around it: "A>B" has two parts.
        if (c == QLatin1Char('>')) {
            parts << current;
            current.clear();
            ++i;
            continue;
        }
        if (space(c, false)) {
            qsizetype j = i;
            while (j < size && space(path.at(j), false))
                ++j;
            if (j < size && path.at(j) == QLatin1Char('>')) {
                i = j; // the ">" splits with its white space
                continue;
            }
            // A "/" splits only with white space on both sides, so "TCP/IP" stays one part.
            if (j < size && path.at(j) == QLatin1Char('/') && j + 1 < size && space(path.at(j + 1), false)) {
                qsizetype k = j + 1;
                while (k < size && space(path.at(k), false))
                    ++k;
                parts << current;
                current.clear();
                i = k;
                continue;
            }
            current.append(path.mid(i, j - i));
            i = j;
            continue;
        }
        current.append(c);
        ++i;
    }
    parts << current;
    // White space after a ">" belongs to the separator.
    QStringList wanted;
    // Parts that normalise to nothing are dropped: "Роли > " looks for "роли" alone.
    for (const QString &part : std::as_const(parts)) {
        const QString n = norm(part);
        if (!n.isEmpty())
            wanted << n;
    }
    if (wanted.isEmpty())
        return -1;
    const QString target = wanted.last();
    QList<int> candidates;
    // Runs parallel to sections, so that one index serves both lists.
    QList<QString> titles;
    titles.reserve(sections.size());
    for (const DocumentSection &s : sections)
        titles << (s.level > 0 ? norm(s.title) : QString());
    for (int k = 0; k < sections.size(); ++k)
        if (sections.at(k).level > 0 && titles.at(k) == target)
            candidates << k;
    // Containing titles are tried only when none is equal, so "роли" prefers "Роли" to an earlier
    // "Роли и права".
    if (candidates.isEmpty())
        for (int k = 0; k < sections.size(); ++k)
            if (sections.at(k).level > 0 && titles.at(k).contains(target))
                candidates << k;
    if (candidates.isEmpty())
        return -1;
    // The parent only breaks ties. A single candidate is returned even if its enclosing heading
    // differs from the path's.
    if (candidates.size() >= 2 && wanted.size() >= 2) {
        const QString parent = wanted.at(wanted.size() - 2);
        for (const int k : std::as_const(candidates)) {
            const int level = sections.at(k).level;
            // The nearest earlier heading with fewer hashes encloses the candidate, and the search
            // stops there, so higher ancestors are not compared. With "# Данные", "## Роли", "#
            // Требования", "## Роли", the path "Требования / Роли" skips index 1 and returns 3.
            for (int back = k - 1; back >= 0; --back) {
                const int l = sections.at(back).level;
                if (l > 0 && l < level) {
                    if (titles.at(back).contains(parent))
                        return k;
                    break;
                }
            }
        }
    }
    // With no matching parent, the first in the text's order wins.
    return candidates.first();
}
