#pragma once
// A Markdown text as a run of sections, one per heading, and the lookup of
// a section path ("Требования / Роли", "Требования > Роли") among them.
// Pure functions. White space is the Unicode set plus the byte order mark;
// in the patterns, "\s" is that set without U+0085.
#include <QList>
#include <QString>

struct DocumentSection
{
    int level = 0; // hashes of the heading, 1 to 6; 0 for the text before the first one
    QString text;  // the section's lines joined with "\n", its heading line first
    QString title; // the heading's text after the hashes, trimmed; "" for level 0
    bool operator==(const DocumentSection &) const = default;
};

namespace DocumentSections {

// The sections in order; joined with "\n" they give the input back less a
// blank lead. Headings inside a backtick fence do not count; a fence never
// closed hides every heading after it.
QList<DocumentSection> splitByHeadings(const QString &markdown);
// The index of the section the path names, -1 for none. Only the last two
// parts count: the title (equal first, else contained) and, among several,
// the enclosing heading that contains the parent.
int sectionIndex(const QList<DocumentSection> &sections, const QString &path);
// Lower case, white space runs as one space, one trailing "." or ":" gone,
// trimmed.
QString norm(const QString &text);

} // namespace DocumentSections
