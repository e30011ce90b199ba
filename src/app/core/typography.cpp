/*
 * Supplies font metrics for the named text styles and rewrites symbol commands in text. For the
 * second task plainSymbols cuts the text into code, copied as it is, and prose, which plainPiece
 * converts in three passes. symbolTable feeds both the lookup in replaceAll and, through names,
 * the regular expressions, so a new entry is recognised everywhere. The table and the patterns are
 * built on first use and then shared.
 */
#include "core/typography.h"

#include <QGuiApplication>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>

Typography::Spec Typography::spec(TextStyle style)
{
    switch (style) {
    case TextStyle::DisplayLarge:
        return {57, 64, QFont::Normal};
    case TextStyle::DisplayMedium:
        return {45, 52, QFont::Normal};
    case TextStyle::DisplaySmall:
        return {36, 44, QFont::Normal};
    case TextStyle::HeadlineLarge:
        return {32, 40, QFont::Normal};
    case TextStyle::HeadlineMedium:
        return {28, 36, QFont::Normal};
    case TextStyle::HeadlineSmall:
        return {24, 32, QFont::Normal};
    case TextStyle::TitleLarge:
        return {22, 28, QFont::Normal};
    case TextStyle::TitleMedium:
        return {16, 24, QFont::Medium};
    case TextStyle::TitleSmall:
        return {14, 20, QFont::Medium};
    case TextStyle::BodyLarge:
        return {16, 24, QFont::Normal};
    case TextStyle::BodyMedium:
        return {14, 20, QFont::Normal};
    case TextStyle::BodySmall:
        return {12, 16, QFont::Normal};
    case TextStyle::LabelLarge:
        return {14, 20, QFont::Medium};
    case TextStyle::LabelMedium:
        return {12, 16, QFont::Medium};
    case TextStyle::LabelSmall:
        return {11, 16, QFont::Medium};
    }
    // Reached only by a value outside the enumeration; it gets the same metrics as BodyMedium.
    return {14, 20, QFont::Normal};
}

QFont Typography::font(TextStyle style)
{
    const Spec s = spec(style);
    return font(style, s.pixelSize, s.weight);
}

QFont Typography::font(TextStyle, int pixelSize, QFont::Weight weight)
{
    // Works before the application object exists too, then with a default font. QFont holds no
    // line height, so a caller that needs it must take it from spec.
    QFont f = qGuiApp ? QGuiApplication::font() : QFont();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

namespace {

// The keys go into the regular expressions unescaped, so they must consist of plain letters.
const QHash<QString, QString> &symbolTable()
{
    static const QHash<QString, QString> table = {
        {"rightarrow", "→"},
        {"to", "→"},
        {"longrightarrow", "⟶"},
        {"leftarrow", "←"},
        {"gets", "←"},
        {"longleftarrow", "⟵"},
        {"leftrightarrow", "↔"},
        {"Rightarrow", "⇒"},
        {"implies", "⇒"},
        {"Longrightarrow", "⟹"},
        {"Leftarrow", "⇐"},
        {"Leftrightarrow", "⇔"},
        {"iff", "⇔"},
        {"uparrow", "↑"},
        {"downarrow", "↓"},
        {"mapsto", "↦"},
        {"rightleftarrows", "⇄"},
        {"times", "×"},
        {"cdot", "·"},
        {"pm", "±"},
        {"checkmark", "✓"},
        {"degree", "°"},
        {"leq", "≤"},
        {"le", "≤"},
        {"geq", "≥"},
        {"ge", "≥"},
        {"neq", "≠"},
        {"ne", "≠"},
        {"approx", "≈"},
        {"infty", "∞"},
        {"ldots", "…"},
        {"dots", "…"},
        {"circ", "°"},
    };
    return table;
}

QString names()
{
    QStringList all = symbolTable().keys();
    // Alternatives are tried from left to right, so longer names come first: "leq" is tried before
    // its prefix "le". Sorting equal lengths by name keeps the pattern independent of the hash
    // order.
    std::sort(all.begin(), all.end(),
              [](const QString &a, const QString &b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
    return all.join('|');
}

struct Patterns
{
    QRegularExpression code;
    QRegularExpression formula;
    QRegularExpression bare;
};

const Patterns &patterns()
{
    static const Patterns p = [] {
        const QString n = names();
        // The formula pattern has two groups, one for the $ form and one for the \( form. The
        // lookahead in the bare pattern stops a command from matching inside a longer word: \top
        // is not read as \to followed by "p".
        return Patterns{
            QRegularExpression(QStringLiteral("```[\\s\\S]*?```|`[^`\\n]*`")),
            QRegularExpression(QStringLiteral("\\$ *\\\\(%1) *\\$|\\\\\\( *\\\\(%1) *\\\\\\)").arg(n)),
            QRegularExpression(QStringLiteral("\\\\(%1)(?![A-Za-z])").arg(n)),
        };
    }();
    return p;
}

// Copies the text between matches and replaces each match by its symbol. For "a \to b" it appends
// "a ", then "→" for the captured name "to", then the rest " b".
QString replaceAll(const QString &text, const QRegularExpression &re)
{
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        QString name = m.captured(1);
        // The first group is empty when the \( form matched; the name is then in the second.
        if (name.isEmpty())
            name = m.captured(2);
        out += symbolTable().value(name, m.captured(0));
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

QString plainPiece(const QString &piece)
{
    if (!piece.contains('\\'))
        return piece;
    // Formulas go first so that their delimiters disappear with them. If the bare pass ran
    // earlier, $\times$ would become "$×$" and the formula pattern would no longer match it.
    QString s = replaceAll(piece, patterns().formula);
    // The caret keeps the formula pattern from matching this degree notation, and the bare pass
    // would leave "$^°$", so it is handled between the two.
    s.replace(QStringLiteral("$^\\circ$"), QStringLiteral("°"));
    return replaceAll(s, patterns().bare);
}

} // namespace

QString plainSymbols(const QString &text)
{
    if (!text.contains('\\'))
        return text;
    QString out;
    qsizetype last = 0;
    // Code is matched first and copied unchanged: "a \to `\to`" becomes "a → `\to`". A fence that
    // is never closed does not count as a block.
    auto it = patterns().code.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += plainPiece(text.mid(last, m.capturedStart() - last));
        out += m.captured(0);
        last = m.capturedEnd();
    }
    out += plainPiece(text.mid(last));
    return out;
}
