#pragma once
// A small subset of Mermaid: flowcharts ("graph"/"flowchart") and sequence
// diagrams are parsed, layered and laid out here; the view only paints. The
// parser never fails: unknown lines are skipped, unusable sources give the
// unsupported diagram.
#include <QColor>
#include <QFont>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <optional>
#include <tuple>
#include <variant>

enum class MermaidKind { flow, sequence, unsupported };

enum class NodeShape { rect, rounded, stadium, diamond, circle, subroutine };

struct MermaidNode
{
    QString id;
    QString label;
    NodeShape shape = NodeShape::rect;
    bool operator==(const MermaidNode &) const = default;
};

struct MermaidEdge
{
    QString from;
    QString to;
    QString label;
    bool dotted = false;
    bool thick = false;
    bool arrow = false;
    bool operator==(const MermaidEdge &) const = default;
};

struct MermaidParticipant
{
    QString id;
    QString label;
    bool operator==(const MermaidParticipant &) const = default;
};

struct SeqMessage
{
    QString from;
    QString to;
    QString text;
    bool dashed = false;
    bool operator==(const SeqMessage &) const = default;
};

struct SeqNote
{
    QString text;
    QStringList over;
    bool operator==(const SeqNote &) const = default;
};

using SeqItem = std::variant<SeqMessage, SeqNote>;

struct MermaidDiagram
{
    MermaidKind kind = MermaidKind::unsupported;
    QString direction = QStringLiteral("TD");
    QList<MermaidNode> nodes;
    QList<MermaidEdge> edges;
    QList<MermaidParticipant> participants;
    QList<SeqItem> items;

    bool horizontal() const { return direction == u"LR" || direction == u"RL"; }
};

MermaidDiagram parseMermaid(const QString &source);
// One node declaration such as A[Start], B{Ok?} or C(("x")) -> (id, label, shape).
std::tuple<QString, QString, NodeShape> parseNodeDecl(const QString &text);

// Longest-path layering of a flowchart. Edges that close a cycle (found by a
// depth-first walk in node and edge order) and self-loops do not count, so a
// cycle cannot push ranks up; ranks are also capped at maxFlowRank.
inline constexpr int maxFlowRank = 199;
QMap<QString, int> flowRanks(const MermaidDiagram &diagram);
QList<QList<MermaidNode>> flowLayers(const MermaidDiagram &diagram);

// ---- Layout -------------------------------------------------------------

// A text laid out once (centred, wrapped, at most six lines); painted as is.
struct MeasuredText
{
    QString text;
    QFont font;
    qreal lineHeight = 0;
    QStringList lines; // shown lines after wrapping
    QSizeF size;       // content width, paragraph height

    static MeasuredText measure(const QString &text, const QFont &font, qreal lineHeightFactor, qreal maxWidth);
};

struct MermaidPalette
{
    QColor fill;
    QColor border;
    QColor text;
    QColor line;
    QColor note;
    QColor background;

    // Colours for a scheme with these primary, surface and on-surface colours.
    static MermaidPalette from(const QColor &primary, const QColor &surface, const QColor &onSurface);
};

struct MermaidStyles
{
    QFont label; // node and participant texts
    qreal labelLineHeight = 1.25;
    QFont small; // edge labels, messages, notes
    qreal smallLineHeight = 1.2;

    // The default styles over a base font.
    static MermaidStyles from(const QFont &base);
};

struct MermaidBox
{
    QRectF rect;
    MeasuredText text;
    NodeShape shape = NodeShape::rect;
    QColor fill;
};

struct MermaidLink
{
    QPointF from;
    QPointF to;
    bool dashed = false;
    bool thick = false;
    bool arrow = false;
    std::optional<MeasuredText> label;
    std::optional<QRectF> loop;
};

struct MermaidLifeline
{
    QPointF from;
    QPointF to;
};

struct MermaidPainting
{
    QSizeF size;
    QList<MermaidBox> boxes;
    QList<MermaidLink> links;
    QList<MermaidLifeline> lifelines;
    MermaidPalette palette;
    bool clipped = false; // the canvas was capped at maxCanvasSide
};

// Canvas sides are capped so a huge or degenerate diagram cannot allocate
// an unbounded surface; what lies beyond is not shown.
inline constexpr qreal maxCanvasSide = 12000;

MermaidPainting layoutMermaidFlow(const MermaidDiagram &diagram, const MermaidStyles &styles,
                                  const MermaidPalette &palette);
MermaidPainting layoutMermaidSequence(const MermaidDiagram &diagram, const MermaidStyles &styles,
                                      const MermaidPalette &palette);
// Where the ray from the rectangle's centre towards point leaves the rectangle.
QPointF mermaidEdgePoint(const QRectF &rect, const QPointF &point);
