/*
 * Turns Mermaid text into a list of boxes, links and lifelines with final coordinates.
 * parseMermaid strips comments, reads the header and hands the remaining lines to the flowchart or
 * the sequence parser, which both fill a MermaidDiagram. The matching layout function then
 * measures every text, places the boxes and derives the links from the placed boxes. Flowcharts
 * first pass through flowRanks and flowLayers, which decide the layer of each node. Both layouts
 * end in capSize, which needs the finished boxes and links to settle the canvas size.
 */
#include "core/mermaid.h"

#include <QHash>
#include <QRegularExpression>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using RE = QRegularExpression;

// The id runs up to the first space or opening bracket and the remainder is the shape part:
// "A[Start]" splits into "A" and "[Start]". Text that begins with a bracket does not match at all.
const RE &nodeDeclRe()
{
    static const RE re(QStringLiteral("^([^\\s\\[\\(\\{>]+)\\s*(.*)$"), RE::DotMatchesEverythingOption);
    return re;
}
// Anchored at the start, because a label counts only directly behind its connector, as in "|yes|
// B".
const RE &edgeLabelPipeRe()
{
    static const RE re(QStringLiteral("^\\|([^|]*)\\|"));
    return re;
}
// Finds the inline label form "-- yes -->". The label may not contain a hyphen, which keeps the
// match from running across a second connector.
const RE &edgeLabelDashRe()
{
    static const RE re(QStringLiteral("--\\s+([^->|][^-]*?)\\s+(-{2,}>|-{2,})"));
    return re;
}
// Each arrow form stands before its headless form. With the order reversed, "-->" would match as
// "--" and leave a stray ">" at the start of the next segment.
const RE &connRe()
{
    static const RE re(QStringLiteral("-\\.-+>|-\\.-+|={2,}>|={2,}|-{2,}>|-{2,}"));
    return re;
}
const RE &flowWordSplit()
{
    static const RE re(QStringLiteral("[\\s\\[]"));
    return re;
}
// The second group takes part only when "as" is present, which parseSequence uses to tell a
// missing alias from a given one.
const RE &partRe()
{
    static const RE re(QStringLiteral("^(?:participant|actor)\\s+(\\S+)(?:\\s+as\\s+(.+))?$"),
                       RE::CaseInsensitiveOption);
    return re;
}
const RE &noteRe()
{
    static const RE re(QStringLiteral("^note\\s+(?:right of|left of|over)\\s+([^:]+):\\s*(.*)$"),
                       RE::CaseInsensitiveOption);
    return re;
}
// The sender may not contain a hyphen, so the arrow begins at the first one: "A-->>B: Hi" gives
// "A", "-->>", "B" and "Hi". The colon is required; a line without it is no message.
const RE &msgRe()
{
    static const RE re(QStringLiteral("^([^\\s:\\-]+)\\s*(-{1,2}>>?|-{1,2}\\)|-{1,2}x)\\s*([^\\s:]+)\\s*:\\s*(.*)$"));
    return re;
}
const RE &brRe()
{
    static const RE re(QStringLiteral("<br\\s*/?>"), RE::CaseInsensitiveOption);
    return re;
}
const RE &directionRe()
{
    static const RE re(QStringLiteral("^(?:graph|flowchart)\\s+([A-Za-z]{2})"), RE::CaseInsensitiveOption);
    return re;
}

// A default-constructed diagram already has the unsupported kind.
MermaidDiagram unsupported()
{
    return MermaidDiagram{};
}

// Removes one pair of matching quotes and turns HTML breaks into newlines. The length test keeps a
// lone quote from counting as both the opening and the closing one. The second trim removes spaces
// that stood inside the quotes and breaks at either end.
QString clean(const QString &text)
{
    QString s = text.trimmed();
    if (s.size() >= 2 && s.startsWith('"') && s.endsWith('"'))
        s = s.mid(1, s.size() - 2);
    else if (s.size() >= 2 && s.startsWith('\'') && s.endsWith('\''))
        s = s.mid(1, s.size() - 2);
    s.replace(brRe(), QStringLiteral("\n"));
    return s.trimmed();
}

// Insertion-ordered map: storing under a known key keeps its position.
template<typename T>
struct Ordered
{
    QList<T> values;
    // Maps an id to its position in values. Entries are never removed, so the positions stay
    // valid.
    QHash<QString, qsizetype> index;

    // The pointer refers into values and may dangle after the next store, so use it before storing
    // again.
    const T *find(const QString &id) const
    {
        auto it = index.constFind(id);
        return it == index.constEnd() ? nullptr : &values[*it];
    }
    void store(const QString &id, T value)
    {
        auto it = index.constFind(id);
        if (it == index.constEnd()) {
            index.insert(id, values.size());
            values.append(std::move(value));
        } else {
            values[*it] = std::move(value);
        }
    }
};

// Reads one statement per line, either a lone node or a chain of nodes and connectors. Nodes keep
// the order of their first mention, which later decides both the cycle handling in flowRanks and
// the order within a layer.
MermaidDiagram parseFlow(const QStringList &lines, const QString &direction)
{
    // Compared with the lower-cased first word, so entries must be lower case. Only the "subgraph"
    // and "end" lines themselves are dropped; the nodes between them are kept without grouping.
    static const QStringList skipped = {
        "style", "classdef", "class", "click", "linkstyle", "subgraph", "end", "direction", "acctitle", "accdescr",
    };
    Ordered<MermaidNode> nodes;
    QList<MermaidEdge> edges;

    // A bare mention must not wipe out an earlier declaration: after "A[Start]", the "A" in "A -->
    // B" parses as label "A" and rect, and is ignored. A later declaration with its own label
    // replaces the earlier one in place.
    const auto remember = [&nodes](const QString &id, const QString &label, NodeShape shape) {
        const MermaidNode *known = nodes.find(id);
        if (known && label == id && (known->label != known->id || known->shape != NodeShape::rect))
            return;
        nodes.store(id, MermaidNode{id, label, shape});
    };

    for (const QString &raw : lines) {
        QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const QString firstWord = line.section(flowWordSplit(), 0, 0).toLower();
        if (skipped.contains(firstWord))
            continue;
        // Moves an inline label behind its connector, so "A -- yes --> B" becomes "A -->|yes| B"
        // and one code path reads both spellings. This has to happen before the connectors are
        // located, since it shifts positions.
        line.replace(edgeLabelDashRe(), QStringLiteral("\\2|\\1|"));

        QList<QRegularExpressionMatch> connectors;
        auto it = connRe().globalMatch(line);
        while (it.hasNext())
            connectors.append(it.next());

        if (connectors.isEmpty()) {
            const auto [id, label, shape] = parseNodeDecl(line);
            if (!id.isEmpty())
                remember(id, label, shape);
            continue;
        }

        QString previous;
        qsizetype start = 0;
        // There is one segment more than there are connectors. "A -->|yes| B --> C" gives "A",
        // "|yes| B" and "C", and thus the edges A to B, labelled "yes", and B to C.
        for (qsizetype i = 0; i <= connectors.size(); ++i) {
            const qsizetype end = i < connectors.size() ? connectors[i].capturedStart() : line.size();
            QString segment = line.mid(start, end - start).trimmed();
            if (i < connectors.size())
                start = connectors[i].capturedEnd();

            QString edgeLabel;
            const auto pipe = edgeLabelPipeRe().match(segment);
            if (pipe.hasMatch()) {
                edgeLabel = clean(pipe.captured(1));
                segment = segment.mid(pipe.capturedEnd()).trimmed();
            }
            // A connector at the start or end of the line leaves an empty segment, which creates
            // neither a node nor an edge.
            if (segment.isEmpty())
                continue;
            const auto [id, label, shape] = parseNodeDecl(segment);
            remember(id, label, shape);
            if (!previous.isEmpty()) {
                // The connector in front of this segment. A previous node exists only from the
                // second segment on, so i is at least 1. "-.->" is dotted with an arrow, "==>"
                // thick with an arrow, "---" a plain line.
                const QString conn = connectors[i - 1].captured(0);
                edges.append(
                    MermaidEdge{previous, id, edgeLabel, conn.contains('.'), conn.contains('='), conn.endsWith('>')});
            }
            previous = id;
        }
    }

    if (nodes.values.isEmpty())
        return unsupported();
    MermaidDiagram d;
    d.kind = MermaidKind::flow;
    d.direction = direction;
    d.nodes = nodes.values;
    d.edges = edges;
    return d;
}

// Collects participants and, in source order, messages and notes. Participants get their column at
// first mention, whether they are declared or merely used.
MermaidDiagram parseSequence(const QStringList &lines)
{
    Ordered<MermaidParticipant> participants;
    QList<SeqItem> items;

    // A repeated declaration without a new alias leaves the known label alone; one with a
    // different alias changes the label but not the column.
    const auto remember = [&participants](const QString &id, const std::optional<QString> &alias) {
        if (participants.find(id) && (!alias || *alias == id))
            return;
        participants.store(id, MermaidParticipant{id, clean(alias ? *alias : id)});
    };
    // For ids used in messages and notes: adds them under their own name, but never touches a
    // declared label.
    const auto known = [&participants](const QString &id) {
        if (!participants.find(id))
            participants.store(id, MermaidParticipant{id, clean(id)});
    };

    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // The three patterns are tried in turn, and a line that fits none of them is dropped
        // without an error.
        if (const auto m = partRe().match(line); m.hasMatch()) {
            std::optional<QString> alias;
            // The start is -1 when the group took no part in the match.
            if (m.capturedStart(2) >= 0)
                alias = m.captured(2);
            remember(m.captured(1), alias);
            continue;
        }
        if (const auto m = noteRe().match(line); m.hasMatch()) {
            QStringList over;
            for (const QString &part : m.captured(1).split(',')) {
                const QString id = part.trimmed();
                if (id.isEmpty())
                    continue;
                known(id);
                over.append(id);
            }
            items.append(SeqNote{clean(m.captured(2)), over});
            continue;
        }
        if (const auto m = msgRe().match(line); m.hasMatch()) {
            known(m.captured(1));
            known(m.captured(3));
            // Two leading hyphens mean a dashed line: "-->>" is dashed, "->>" is not. The kind of
            // arrow head is not kept.
            items.append(
                SeqMessage{m.captured(1), m.captured(3), clean(m.captured(4)), m.captured(2).startsWith(u"--")});
            continue;
        }
    }

    // Declared participants alone are not enough; at least one message or note is needed.
    if (participants.values.isEmpty() || items.isEmpty())
        return unsupported();
    MermaidDiagram d;
    d.kind = MermaidKind::sequence;
    d.participants = participants.values;
    d.items = items;
    return d;
}

} // namespace

// Comments go before the header is looked for, so a leading "%% title" line becomes blank and is
// dropped, and the next line serves as the header. The header line is not passed on to the
// parsers.
MermaidDiagram parseMermaid(const QString &source)
{
    QStringList kept;
    for (const QString &raw : source.split('\n')) {
        QString line = raw;
        const qsizetype comment = line.indexOf(u"%%");
        if (comment >= 0)
            line.truncate(comment);
        qsizetype n = line.size();
        while (n > 0 && line.at(n - 1).isSpace())
            --n;
        line.truncate(n);
        if (!line.trimmed().isEmpty())
            kept.append(line);
    }
    if (kept.isEmpty())
        return unsupported();

    // Keywords are compared in lower case, while the direction is read from the original spelling
    // and upper-cased afterwards. A flowchart header without a direction gets "TD".
    const QString trimmedHeader = kept.first().trimmed();
    const QString header = trimmedHeader.toLower();
    const QStringList rest = kept.mid(1);
    if (header.startsWith(u"sequencediagram"))
        return parseSequence(rest);
    if (header.startsWith(u"graph") || header.startsWith(u"flowchart")) {
        const auto m = directionRe().match(trimmedHeader);
        const QString direction = m.hasMatch() ? m.captured(1).toUpper() : QStringLiteral("TD");
        return parseFlow(rest, direction);
    }
    return unsupported();
}

// Gives an empty id only for blank text, which parseFlow relies on: its segments are non-empty, so
// it tests the id only on lines without connectors.
std::tuple<QString, QString, NodeShape> parseNodeDecl(const QString &text)
{
    const QString t = text.trimmed();
    QString id;
    QString rest;
    const auto m = nodeDeclRe().match(t);
    if (m.hasMatch()) {
        id = m.captured(1).trimmed();
        rest = m.captured(2).trimmed();
    } else {
        // Text starting with a bracket has no id to split off, so the whole of it becomes the id
        // and the label.
        id = t;
    }
    if (!rest.isEmpty()) {
        struct Pair
        {
            const char16_t *open;
            const char16_t *close;
            NodeShape shape;
        };
        // The order matters: two-character openers come first. If "(" were tried before "((", then
        // "((x))" would become a rounded box labelled "(x)".
        static const Pair pairs[] = {
            {u"((", u"))", NodeShape::circle},     {u"([", u"])", NodeShape::stadium},
            {u"[[", u"]]", NodeShape::subroutine}, {u"{{", u"}}", NodeShape::diamond},
            {u"[/", u"/]", NodeShape::rect},       {u"[", u"]", NodeShape::rect},
            {u"(", u")", NodeShape::rounded},      {u"{", u"}", NodeShape::diamond},
            {u">", u"]", NodeShape::rect},
        };
        for (const Pair &p : pairs) {
            const QString open = QString::fromUtf16(p.open);
            const QString close = QString::fromUtf16(p.close);
            // The length test stops opener and closer from sharing a character. "[/]" starts with
            // "[/" and ends with "/]" but has only 3 of the 4 characters needed, so it falls
            // through to the plain brackets with the label "/".
            if (rest.size() >= open.size() + close.size() && rest.startsWith(open) && rest.endsWith(close)) {
                const QString inner = rest.mid(open.size(), rest.size() - open.size() - close.size());
                return {id, clean(inner), p.shape};
            }
        }
    }
    // No bracket pair fits: the node is labelled with its id, and any text after the id is
    // dropped.
    return {id, id, NodeShape::rect};
}

// Works on node positions instead of ids. An explicit stack replaces recursion, so a long chain
// cannot exhaust the call stack.
QMap<QString, int> flowRanks(const MermaidDiagram &diagram)
{
    const qsizetype n = diagram.nodes.size();
    QHash<QString, int> index;
    for (qsizetype i = 0; i < n; ++i)
        index.insert(diagram.nodes[i].id, int(i));

    // Adjacency in edge order.
    QList<QList<int>> out(n);
    // Edges with an unknown end and self-loops are left out here, so the steps below need no test
    // for them.
    for (const MermaidEdge &e : diagram.edges) {
        const auto f = index.constFind(e.from);
        const auto t = index.constFind(e.to);
        if (f != index.constEnd() && t != index.constEnd() && *f != *t)
            out[*f].append(*t);
    }

    // Iterative depth-first walk: edges to a node still on the stack close a
    // cycle and are dropped; the finishing order reversed is a topological order.
    enum State : char { Unseen, Open, Done };
    QList<State> state(n, Unseen);
    QList<QList<int>> kept(n);
    QList<int> finished;
    finished.reserve(n);
    for (int root = 0; root < n; ++root) {
        if (state[root] != Unseen)
            continue;
        QList<std::pair<int, qsizetype>> stack{{root, 0}};
        state[root] = Open;
        while (!stack.isEmpty()) {
            // Both names refer into the top stack entry, so next++ stores where the walk resumes.
            // Appending or removing an entry invalidates them; neither may be used after that.
            auto &[node, next] = stack.last();
            if (next < out[node].size()) {
                const int to = out[node][next++];
                // The target is an ancestor on the current path, so this edge would close a cycle.
                // In A to B to A, the edge back to A is dropped and B stays at rank 1.
                if (state[to] == Open)
                    continue;
                kept[node].append(to);
                if (state[to] == Unseen) {
                    state[to] = Open;
                    stack.append({to, 0});
                }
            } else {
                state[node] = Done;
                finished.append(node);
                stack.removeLast();
            }
        }
    }

    QList<int> rank(n, 0);
    // Reversed finishing order visits a node after all its kept predecessors, so its rank is final
    // when passed on. For the edges A-B, B-C and A-C the nodes finish as C, B, A; the ranks become
    // 0, 1 and 2, since C takes the longer path.
    for (auto it = finished.crbegin(); it != finished.crend(); ++it)
        for (int to : kept[*it])
            rank[to] = std::max(rank[to], std::min(rank[*it] + 1, maxFlowRank));

    QMap<QString, int> ranks;
    for (qsizetype i = 0; i < n; ++i)
        ranks.insert(diagram.nodes[i].id, rank[i]);
    return ranks;
}

// Nodes keep diagram order within their layer. No layer in between is empty, because a node of
// rank r has a predecessor of rank r - 1. A diagram without nodes yields one empty layer.
QList<QList<MermaidNode>> flowLayers(const MermaidDiagram &diagram)
{
    const QMap<QString, int> ranks = flowRanks(diagram);
    int highest = 0;
    for (int r : ranks)
        highest = std::max(highest, r);
    QList<QList<MermaidNode>> layers(highest + 1);
    for (const MermaidNode &node : diagram.nodes)
        layers[ranks.value(node.id, 0)].append(node);
    return layers;
}

// ---- Layout -------------------------------------------------------------

MeasuredText MeasuredText::measure(const QString &text, const QFont &font, qreal lineHeightFactor, qreal maxWidth)
{
    MeasuredText m;
    m.text = text;
    m.font = font;
    // A font sized in points reports a pixel size of -1; it is converted at 96 dpi, so 12 points
    // count as 16 pixels.
    const qreal fontSize = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
    m.lineHeight = fontSize * lineHeightFactor;

    QString laid = text;
    // QTextLayout breaks lines at the line separator character, not at "\n". The replacement is
    // one for one, so line positions still fit the text.
    laid.replace('\n', QChar::LineSeparator);
    QTextLayout layout(laid, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal width = 0;
    // Text beyond the sixth line is dropped without a mark.
    while (m.lines.size() < 6) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(maxWidth);
        QString part = laid.mid(line.textStart(), line.textLength());
        // The range of a laid-out line includes its separator and trailing spaces, which must not
        // end up in the shown text.
        while (!part.isEmpty() && (part.back() == QChar::LineSeparator || part.back().isSpace()))
            part.chop(1);
        m.lines.append(part);
        width = std::max(width, line.naturalTextWidth());
    }
    layout.endLayout();
    // At least one line remains, so an empty label still has a height and the boxes around it stay
    // regular.
    if (m.lines.isEmpty())
        m.lines.append(QString());
    m.size = QSizeF(std::min(width, maxWidth), m.lines.size() * m.lineHeight);
    return m;
}

namespace {
// Mixes the two colours into an opaque one, channel by channel: 200 over 100 at 0.18 gives 118.
// withAlpha instead leaves the blending to the time of painting.
QColor over(const QColor &top, qreal opacity, const QColor &bottom)
{
    const auto mix = [opacity](int a, int b) { return int(std::lround(a * opacity + b * (1 - opacity))); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}
QColor withAlpha(QColor c, qreal opacity)
{
    c.setAlphaF(float(opacity));
    return c;
}
// The inverse of the conversion in measure: 12.5 pixels become 9.375 points, and measure turns
// them back into 12.5.
QFont sized(QFont font, qreal pixels)
{
    font.setPointSizeF(pixels * 72.0 / 96.0);
    return font;
}

// Self-loops and their labels stand out to the right of their box (and a
// wide note past the last column): the canvas grows to hold them.
void growToContent(MermaidPainting &p)
{
    // Starts from the present size less the margin of 8 that is added back at the end, so the
    // canvas can grow but never shrink.
    qreal right = p.size.width() - 8;
    qreal bottom = p.size.height() - 8;
    for (const MermaidBox &box : p.boxes) {
        right = std::max(right, box.rect.right());
        bottom = std::max(bottom, box.rect.bottom());
    }
    for (const MermaidLink &link : p.links) {
        if (!link.loop)
            continue;
        // The label of a loop starts 6 to its right and keeps another 8 free behind it.
        qreal r = link.loop->right();
        if (link.label)
            r += 6 + link.label->size.width() + 8;
        right = std::max(right, r);
        bottom = std::max(bottom, link.loop->bottom());
    }
    p.size = QSizeF(std::max(p.size.width(), right + 8), std::max(p.size.height(), bottom + 8));
}

// Grows before it caps, so clipped also reports content that only overhangs the planned canvas.
// Positions stay as they are; only the size is cut.
void capSize(MermaidPainting &p)
{
    growToContent(p);
    if (p.size.width() > maxCanvasSide || p.size.height() > maxCanvasSide) {
        p.clipped = true;
        p.size = QSizeF(std::min(p.size.width(), maxCanvasSide), std::min(p.size.height(), maxCanvasSide));
    }
}
} // namespace

MermaidPalette MermaidPalette::from(const QColor &primary, const QColor &surface, const QColor &onSurface)
{
    MermaidPalette p;
    p.fill = over(primary, 0.10, surface);
    p.border = withAlpha(primary, 0.55);
    p.text = onSurface;
    p.line = withAlpha(onSurface, 0.55);
    p.note = over(QColor::fromRgba(0xFFFFC107), 0.18, surface);
    p.background = surface;
    return p;
}

MermaidStyles MermaidStyles::from(const QFont &base)
{
    MermaidStyles s;
    s.label = sized(base, 12.5);
    s.small = sized(base, 11);
    return s;
}

// Scales the vector from the centre until it meets the nearer pair of sides. For a 100 by 40
// rectangle at the origin and the point (200, 40), the factors are 0.25 and 0.5; the smaller gives
// (50, 10). Equal points have no direction and return the centre.
QPointF mermaidEdgePoint(const QRectF &rect, const QPointF &point)
{
    const QPointF c = rect.center();
    const QPointF d = point - c;
    if (d.x() == 0 && d.y() == 0)
        return c;
    // Infinity stands for an axis along which the ray does not move, so the other axis decides and
    // nothing is divided by zero.
    constexpr qreal inf = std::numeric_limits<qreal>::infinity();
    const qreal tx = d.x() == 0 ? inf : (rect.width() / 2) / std::abs(d.x());
    const qreal ty = d.y() == 0 ? inf : (rect.height() / 2) / std::abs(d.y());
    const qreal t = std::min(tx, ty);
    return c + d * t;
}

// Measures the nodes, sums up the layers, places the boxes and only then draws the links, which
// need both rectangles. Edges have no influence on box positions beyond the ranks they gave.
MermaidPainting layoutMermaidFlow(const MermaidDiagram &diagram, const MermaidStyles &styles,
                                  const MermaidPalette &palette)
{
    MermaidPainting p;
    p.palette = palette;
    const bool horizontal = diagram.horizontal();

    struct Sized
    {
        MermaidNode node;
        MeasuredText text;
        QSizeF size;
    };
    QHash<QString, Sized> sized;
    for (const MermaidNode &node : diagram.nodes) {
        MeasuredText t = MeasuredText::measure(node.label, styles.label, styles.labelLineHeight, 220);
        const qreal w = t.size.width();
        const qreal h = t.size.height();
        qreal width, height;
        if (node.shape == NodeShape::diamond) {
            width = 1.7 * w + 24;
            height = 1.8 * h + 14;
        } else if (node.shape == NodeShape::circle) {
            // 1.45 is just above the square root of 2, so a square as wide as the longer text side
            // fits inside the circle.
            const qreal s = 1.45 * std::max(w, h) + 18;
            width = height = s;
        } else {
            width = w + 28;
            height = h + 20;
        }
        // The minimum applies after the shape's own padding: a 30 by 15 label in a plain box gives
        // 58 by 35 and is raised to 72 by 38.
        sized.insert(node.id, Sized{node, t, QSizeF(std::max(width, 72.0), std::max(height, 38.0))});
    }

    // "Along" is the direction in which layers follow one another, "across" the direction within a
    // layer. The arithmetic below uses these two, so one version serves both orientations.
    const auto along = [horizontal](const QSizeF &s) { return horizontal ? s.width() : s.height(); };
    const auto across = [horizontal](const QSizeF &s) { return horizontal ? s.height() : s.width(); };

    const QList<QList<MermaidNode>> layers = flowLayers(diagram);
    QList<qreal> thickness, breadth;
    for (const auto &layer : layers) {
        qreal t = 0, b = 0;
        for (qsizetype i = 0; i < layer.size(); ++i) {
            const QSizeF s = sized[layer[i].id].size;
            t = std::max(t, along(s));
            b += across(s) + (i > 0 ? 26 : 0);
        }
        thickness.append(t);
        breadth.append(b);
    }
    // Margins of 8 at both ends and gaps of 60 between layers: three layers of thickness 38 need
    // 16 + 120 + 114 = 250.
    qreal alongSize = 16 + 60.0 * (layers.size() - 1);
    for (qreal t : thickness)
        alongSize += t;
    const qreal maxBreadth = breadth.isEmpty() ? 0 : *std::max_element(breadth.begin(), breadth.end());
    const qreal acrossSize = maxBreadth + 16;
    p.size = horizontal ? QSizeF(alongSize, acrossSize) : QSizeF(acrossSize, alongSize);

    QHash<QString, QRectF> placed;
    qreal alongCursor = 8;
    for (qsizetype j = 0; j < layers.size(); ++j) {
        // Centres the layer against the broadest one: with breadths of 100 and 300 it starts at
        // 108.
        qreal acrossCursor = (maxBreadth - breadth[j]) / 2 + 8;
        for (const MermaidNode &node : layers[j]) {
            const QSizeF s = sized[node.id].size;
            const qreal a = alongCursor + (thickness[j] - along(s)) / 2;
            const QPointF topLeft = horizontal ? QPointF(a, acrossCursor) : QPointF(acrossCursor, a);
            QRectF r(topLeft, s);
            // Mirrors the finished position within the canvas. On a width of 250, a box from 8 to
            // 80 moves to 170 to 242 and keeps its margin of 8. This relies on p.size still being
            // the planned size.
            if (diagram.direction == u"RL")
                r.moveLeft(p.size.width() - r.right());
            else if (diagram.direction == u"BT")
                r.moveTop(p.size.height() - r.bottom());
            placed.insert(node.id, r);
            acrossCursor += across(s) + 26;
        }
        alongCursor += thickness[j] + 60;
    }

    for (const MermaidNode &node : diagram.nodes)
        p.boxes.append(MermaidBox{placed.value(node.id), sized[node.id].text, node.shape, palette.fill});

    for (const MermaidEdge &e : diagram.edges) {
        if (!placed.contains(e.from) || !placed.contains(e.to))
            continue;
        const QRectF a = placed.value(e.from);
        const QRectF b = placed.value(e.to);
        MermaidLink link;
        if (!e.label.isEmpty())
            link.label = MeasuredText::measure(e.label, styles.small, styles.smallLineHeight, 160);
        if (e.from == e.to) {
            // The loop begins 6 inside the right edge and stands out by 28, which growToContent
            // later adds to the canvas if needed.
            link.loop = QRectF(a.right() - 6, a.top() + 4, 34, a.height() - 8);
            link.from = link.to = QPointF(a.right(), a.center().y());
        } else {
            // Each end aims at the centre of the other box and stops at the bounding rectangle,
            // whatever the node's shape.
            link.from = mermaidEdgePoint(a, b.center());
            link.to = mermaidEdgePoint(b, a.center());
        }
        link.dashed = e.dotted;
        link.thick = e.thick;
        link.arrow = e.arrow;
        p.links.append(link);
    }
    capSize(p);
    return p;
}

// Fixes the columns from the participants first, then walks down the items with one vertical
// cursor. Lifelines come last, because their length is known only after the final item.
MermaidPainting layoutMermaidSequence(const MermaidDiagram &diagram, const MermaidStyles &styles,
                                      const MermaidPalette &palette)
{
    MermaidPainting p;
    p.palette = palette;

    struct Column
    {
        MeasuredText text;
        qreal width;
        qreal height;
        qreal x;
    };
    QList<Column> columns;
    QHash<QString, qsizetype> columnOf;
    qreal headerHeight = 34;
    for (const MermaidParticipant &part : diagram.participants) {
        MeasuredText t = MeasuredText::measure(part.label, styles.label, styles.labelLineHeight, 160);
        const qreal w = std::max(t.size.width() + 24, 84.0);
        const qreal h = std::max(t.size.height() + 16, 34.0);
        // The tallest header sets the height for all of them, so the lifelines can start at one
        // level.
        headerHeight = std::max(headerHeight, h);
        columnOf.insert(part.id, columns.size());
        columns.append(Column{t, w, h, 0});
    }
    qreal cursorX = 8;
    for (Column &c : columns) {
        // x is the centre of the column. Widths of 84 and 100 give centres at 50 and 186, with a
        // gap of 44 between the boxes.
        c.x = cursorX + c.width / 2;
        cursorX += c.width + 44;
    }
    for (const Column &c : columns) {
        const QRectF r(c.x - c.width / 2, 8, c.width, headerHeight);
        p.boxes.append(MermaidBox{r, c.text, NodeShape::rounded, palette.fill});
    }

    qreal c = headerHeight + 34;
    for (const SeqItem &item : diagram.items) {
        if (const auto *msg = std::get_if<SeqMessage>(&item)) {
            if (!columnOf.contains(msg->from) || !columnOf.contains(msg->to))
                continue;
            MermaidLink link;
            qreal labelHeight = 0;
            if (!msg->text.isEmpty()) {
                link.label = MeasuredText::measure(msg->text, styles.small, styles.smallLineHeight, 220);
                labelHeight = link.label->size.height();
            }
            // The label sits above its arrow, so the line is lowered by the label's height plus
            // 14. A plain message then leaves 16 below the line, a self-message 40, since its loop
            // reaches 26 below.
            const qreal m = c + labelHeight + 14;
            const qreal fromX = columns[columnOf.value(msg->from)].x;
            const qreal toX = columns[columnOf.value(msg->to)].x;
            link.dashed = msg->dashed;
            link.arrow = true;
            if (msg->from == msg->to) {
                link.loop = QRectF(fromX, m - 4, 46, 30);
                link.from = QPointF(fromX, m);
                link.to = QPointF(fromX, m + 22);
                c += labelHeight + 14 + 40;
            } else {
                link.from = QPointF(fromX, m);
                link.to = QPointF(toX, m);
                c += labelHeight + 14 + 16;
            }
            p.links.append(link);
        } else if (const auto *note = std::get_if<SeqNote>(&item)) {
            QList<qreal> xs;
            for (const QString &id : note->over)
                if (columnOf.contains(id))
                    xs.append(columns[columnOf.value(id)].x);
            if (xs.isEmpty())
                continue;
            MeasuredText t = MeasuredText::measure(note->text, styles.small, styles.smallLineHeight, 240);
            const qreal minX = *std::min_element(xs.begin(), xs.end());
            const qreal maxX = *std::max_element(xs.begin(), xs.end());
            // The note reaches at least 40 past the outermost lifelines. A longer text extends it
            // to the right only, because the left edge is fixed at minX - 40; capSize then widens
            // the canvas.
            const qreal width = std::max(maxX - minX + 80, t.size.width() + 24);
            const qreal height = t.size.height() + 16;
            p.boxes.append(MermaidBox{QRectF(minX - 40, c, width, height), t, NodeShape::rect, palette.note});
            c += height + 16;
        }
    }
    for (const Column &col : columns)
        p.lifelines.append(MermaidLifeline{QPointF(col.x, headerHeight + 8), QPointF(col.x, c)});
    // The cursor has already moved past a gap of 44 behind the last column; that is replaced by
    // the margin of 8.
    p.size = QSizeF(cursorX - 44 + 8, c + 8);
    capSize(p);
    return p;
}
