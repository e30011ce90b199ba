/*
 * Feeds short Mermaid sources to parseMermaid and checks the resulting diagram, its ranks and
 * layers, and the geometry of the finished layout. Parser results are flattened to one line of
 * text by describeFlow and describeSequence, so a table row can state the whole expected diagram,
 * including its order. The layout tests pass a parsed diagram, a fixed font family and a palette
 * to layoutMermaidFlow or layoutMermaidSequence. They then measure the returned boxes, links and
 * lifelines, without drawing anything.
 */
#include "core/mermaid.h"

#include <QGuiApplication>
#include <QStandardPaths>
#include <QtTest>

// Lets the enum travel through QVariant, which the "kind" column of kindAndDirection_data needs.
Q_DECLARE_METATYPE(MermaidKind)
Q_DECLARE_METATYPE(NodeShape)

namespace {
// Compact text form of a flowchart: nodes "id:label:shape" and edges
// "from>to:label" with flags d (dotted), t (thick), a (arrow).
QString shapeName(NodeShape s)
{
    // There is no default branch, so compilers that check enum switches can warn when a shape is
    // added but not handled here.
    switch (s) {
    case NodeShape::rect:
        return "rect";
    case NodeShape::rounded:
        return "rounded";
    case NodeShape::stadium:
        return "stadium";
    case NodeShape::diamond:
        return "diamond";
    case NodeShape::circle:
        return "circle";
    case NodeShape::subroutine:
        return "subroutine";
    }
    return {};
}

// Nodes come first and edges second, each in the order the parser stored them, so a changed order
// fails a comparison too. "A -.-> B" gives "A:A:rect | B:B:rect | A>B::da".
QString describeFlow(const MermaidDiagram &d)
{
    QStringList parts;
    for (const auto &n : d.nodes)
        parts << n.id + ":" + n.label + ":" + shapeName(n.shape);
    // Flags are written in the fixed order d, t, a. A plain line has none and ends in a bare
    // colon, as in "A>B::".
    for (const auto &e : d.edges)
        parts << e.from + ">" + e.to + ":" + e.label + ":" + (e.dotted ? "d" : "") + (e.thick ? "t" : "")
                + (e.arrow ? "a" : "");
    return parts.join(" | ");
}

// Writes participants as "P id=label", messages as "M from>to:text" with ":dashed" added where it
// applies, and notes as "N ids:text". Messages and notes share one list, so their relative order
// is kept.
QString describeSequence(const MermaidDiagram &d)
{
    QStringList parts;
    for (const auto &p : d.participants)
        parts << "P " + p.id + "=" + p.label;
    for (const auto &item : d.items) {
        // get_if returns null when the item holds another alternative, so the chain picks the
        // branch by the stored type.
        if (const auto *m = std::get_if<SeqMessage>(&item))
            parts << "M " + m->from + ">" + m->to + ":" + m->text + (m->dashed ? ":dashed" : "");
        else if (const auto *n = std::get_if<SeqNote>(&item))
            parts << "N " + n->over.join(',') + ":" + n->text;
    }
    return parts.join(" | ");
}

// Starts from the application font, so a QGuiApplication must exist before this is called. Only
// the family is replaced.
QFont testFont()
{
    QFont f = QGuiApplication::font();
    f.setFamily("DejaVu Sans");
    return f;
}
} // namespace

class TstMermaid : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void kindAndDirection_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<MermaidKind>("kind");
        QTest::addColumn<QString>("direction");
        // TD is the direction whenever the source names none, also for diagrams that aren't
        // flowcharts.
        QTest::newRow("empty") << "" << MermaidKind::unsupported << "TD";
        QTest::newRow("blank and comments") << "\n  \n%% note\n   %% x\n" << MermaidKind::unsupported << "TD";
        QTest::newRow("graph without direction") << "graph\nA-->B" << MermaidKind::flow << "TD";
        QTest::newRow("flowchart lr") << "flowchart lr\nA-->B" << MermaidKind::flow << "LR";
        // TB is kept as written and not turned into TD, although both run downwards.
        QTest::newRow("tb") << "graph TB\nA" << MermaidKind::flow << "TB";
        QTest::newRow("elk header") << "flowchart-elk TD\nA-->B" << MermaidKind::flow << "TD";
        // A comment may precede the header or follow it on the same line, and the header may be
        // indented.
        QTest::newRow("header after comment") << "%% top\n  graph RL %% c\nA" << MermaidKind::flow << "RL";
        QTest::newRow("crlf") << "graph LR\r\nA-->B\r\n" << MermaidKind::flow << "LR";
        QTest::newRow("pie") << "pie\n\"a\" : 1" << MermaidKind::unsupported << "TD";
        // The header is recognised, but none of these lines creates a node, and a flowchart
        // without nodes counts as unsupported.
        QTest::newRow("only style lines")
            << "graph TD\nstyle A fill:#f00\nclassDef x fill:#fff\nsubgraph S\nend" << MermaidKind::unsupported << "TD";
        QTest::newRow("sequence") << "sequenceDiagram\nA->>B: hi" << MermaidKind::sequence << "TD";
        // Participants alone are not enough: without a message or note the diagram is unsupported.
        QTest::newRow("participants only")
            << "sequenceDiagram\nparticipant A\nparticipant B" << MermaidKind::unsupported << "TD";
    }
    void kindAndDirection()
    {
        QFETCH(QString, source);
        QFETCH(MermaidKind, kind);
        QFETCH(QString, direction);
        const MermaidDiagram d = parseMermaid(source);
        QCOMPARE(d.kind, kind);
        QCOMPARE(d.direction, direction);
        // An unsupported result must be completely empty, so even the participants read in the row
        // above are discarded.
        if (kind == MermaidKind::unsupported)
            QVERIFY(d.nodes.isEmpty() && d.edges.isEmpty() && d.participants.isEmpty() && d.items.isEmpty());
        QCOMPARE(d.horizontal(), direction == "LR" || direction == "RL");
    }

    // Each row holds the text below the header, which flowchart() puts in front. The expected text
    // lists nodes by first appearance.
    void flowchart_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("shapes and arrow") << "A[Start] --> B{Ok?}"
                                          << "A:Start:rect | B:Ok?:diamond | A>B::a";
        QTest::newRow("pipe label") << "A -->|no| C"
                                    << "A:A:rect | C:C:rect | A>C:no:a";
        QTest::newRow("dash label") << "A -- no --> C"
                                    << "A:A:rect | C:C:rect | A>C:no:a";
        QTest::newRow("chain") << "A --> B --> C"
                               << "A:A:rect | B:B:rect | C:C:rect | A>B::a | B>C::a";
        QTest::newRow("line") << "A --- B"
                              << "A:A:rect | B:B:rect | A>B::";
        QTest::newRow("dotted line") << "A -.- B"
                                     << "A:A:rect | B:B:rect | A>B::d";
        QTest::newRow("dotted arrow") << "A -.-> B"
                                      << "A:A:rect | B:B:rect | A>B::da";
        QTest::newRow("thick line") << "A === B"
                                    << "A:A:rect | B:B:rect | A>B::t";
        QTest::newRow("thick arrow") << "A ==> B"
                                     << "A:A:rect | B:B:rect | A>B::ta";
        // The ampersand list isn't expanded: A gets the edge to C, and B yields neither a node nor
        // an edge.
        QTest::newRow("ampersand not split") << "A & B --> C"
                                             << "A:A:rect | C:C:rect | A>C::a";
        // The semicolon is read as part of the id, so the node is called "B;".
        QTest::newRow("semicolon kept") << "A --> B;"
                                        << "A:A:rect | B;:B;:rect | A>B;::a";
        // A later mention without brackets leaves the label alone. A mention with brackets, as in
        // the next row, replaces both label and shape.
        QTest::newRow("bare keeps label") << "B[Label]\nA --> B"
                                          << "B:Label:rect | A:A:rect | A>B::a";
        QTest::newRow("redeclared replaces") << "B[Label]\nB(New)"
                                             << "B:New:rounded";
        // The break tag is matched in any letter case, with or without the slash, and becomes a
        // newline. The surrounding quotes are removed.
        QTest::newRow("quoted br label") << "A[\"one<BR/>two\"]\nB[\"x<br>y\"]"
                                         << "A:one\ntwo:rect | B:x\ny:rect";
        // Forms without a shape of their own fall back to another one: double braces become a
        // diamond, while slanted and flag forms become a rect.
        QTest::newRow("all shapes")
            << "a((c))\nb([s])\nc[[r]]\nd{{h}}\ne[/p/]\nf(r)\ng>f]"
            << "a:c:circle | b:s:stadium | c:r:subroutine | d:h:diamond | e:p:rect | f:r:rounded | g:f:rect";
        // Without a closing bracket the label text is dropped and the id serves as the label.
        QTest::newRow("unbalanced bracket dropped") << "A[open"
                                                    << "A:A:rect";
        // The subgraph, end and click lines add nothing themselves, while the edge inside the
        // group is read as usual.
        QTest::newRow("subgraph flattened") << "subgraph one\nA-->B\nend\nclick A call x"
                                            << "A:A:rect | B:B:rect | A>B::a";
        // The gap between the two arrows is skipped, so A and B are joined by one edge and no
        // nameless node appears.
        QTest::newRow("empty segment") << "A --> --> B"
                                       << "A:A:rect | B:B:rect | A>B::a";
        QTest::newRow("self edge") << "A --> A"
                                   << "A:A:rect | A>A::a";
        QTest::newRow("single quotes") << "A['hi']"
                                       << "A:hi:rect";
    }
    void flowchart()
    {
        QFETCH(QString, body);
        QFETCH(QString, expected);
        const MermaidDiagram d = parseMermaid("graph TD\n" + body);
        QCOMPARE(d.kind, MermaidKind::flow);
        QCOMPARE(describeFlow(d), expected);
    }

    void sequence_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        // Four arrow forms reduce to two kinds: of these, just the double-dash one is dashed. An
        // empty text after the colon still makes a message.
        QTest::newRow("message kinds") << "A->>B: hi\nB-->>A: back\nA-xB:\nA-)B: async"
                                       << "P A=A | P B=B | M A>B:hi | M B>A:back:dashed | M A>B: | M A>B:async";
        // A participant line after first use changes the label but not the position, so Alice
        // stays ahead of B.
        QTest::newRow("alias renames in place") << "A->>B: hi\nparticipant A as Alice"
                                                << "P A=Alice | P B=B | M A>B:hi";
        // Neither a bare declaration nor an alias equal to the id resets a label set earlier, so
        // "Al" survives both.
        QTest::newRow("alias equal to id keeps")
            << "participant A as \"Al\"\nparticipant A\nparticipant A as A\nA->>A: x"
            << "P A=Al | M A>A:x";
        QTest::newRow("actor") << "actor U as User\nU->>S: go"
                               << "P U=User | P S=S | M U>S:go";
        // A note introduces participants just as a message does, in the order they are named.
        QTest::newRow("note over two") << "Note over A,B: shared"
                                       << "P A=A | P B=B | N A,B:shared";
        QTest::newRow("note left of") << "A->>B: x\nnote left of A: side"
                                      << "P A=A | P B=B | M A>B:x | N A:side";
        // The first line has no colon and is skipped as a whole. A and B come from the second
        // line.
        QTest::newRow("no colon ignored") << "A->>B hi\nA->>B: ok"
                                          << "P A=A | P B=B | M A>B:ok";
        // Block lines such as loop and end leave no item behind, but the messages between them are
        // kept.
        QTest::newRow("blocks read inside") << "loop every minute\nA->>B: ping\nend\nautonumber"
                                            << "P A=A | P B=B | M A>B:ping";
        QTest::newRow("br in message") << "A->>B: a<br/>b"
                                       << "P A=A | P B=B | M A>B:a\nb";
    }
    void sequence()
    {
        QFETCH(QString, body);
        QFETCH(QString, expected);
        const MermaidDiagram d = parseMermaid("sequenceDiagram\n" + body);
        QCOMPARE(d.kind, MermaidKind::sequence);
        QCOMPARE(describeSequence(d), expected);
    }

    void nodeDeclaration()
    {
        QCOMPARE(parseNodeDecl("  X((Round))  "), std::make_tuple(QString("X"), QString("Round"), NodeShape::circle));
        // With nothing before the bracket there is no id to split off, so the whole text becomes
        // both id and label.
        QCOMPARE(parseNodeDecl("[only]"), std::make_tuple(QString("[only]"), QString("[only]"), NodeShape::rect));
    }

    // A node's rank is the length of the longest path leading to it, and nodes without incoming
    // edges have rank 0. Edges that close a cycle must not raise ranks further.
    void ranks_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected"); // id=rank in node order
        QTest::newRow("chain") << "A-->B-->C"
                               << "A=0 B=1 C=2";
        QTest::newRow("longest path wins") << "A-->B\nB-->C\nA-->C"
                                           << "A=0 B=1 C=2";
        // C-->D first gives D rank 1. B-->C later lifts C to 2, so D has to be raised again to 3,
        // which one pass over the edges in source order would miss.
        QTest::newRow("late edge relaxes") << "C-->D\nA-->B\nB-->C"
                                           << "C=2 D=3 A=0 B=1";
        // B-->A closes the cycle. If it counted, A would move to 2, then B to 3, and so on without
        // end.
        QTest::newRow("two cycle stays compact") << "A-->B\nB-->A"
                                                 << "A=0 B=1";
        QTest::newRow("self loop") << "A-->A\nA-->B"
                                   << "A=0 B=1";
        QTest::newRow("cycle with tail") << "A-->B-->C-->A\nC-->D"
                                         << "A=0 B=1 C=2 D=3";
        QTest::newRow("isolated") << "A\nB-->C"
                                  << "A=0 B=0 C=1";
    }
    void ranks()
    {
        QFETCH(QString, body);
        QFETCH(QString, expected);
        const MermaidDiagram d = parseMermaid("graph TD\n" + body);
        const auto r = flowRanks(d);
        QStringList got;
        // Walks the nodes in parse order, so the "late edge relaxes" row starts with C and D, not
        // with A.
        for (const auto &n : d.nodes)
            got << n.id + "=" + QString::number(r.value(n.id));
        QCOMPARE(got.join(' '), expected);
        // No empty layer in between.
        for (const auto &layer : flowLayers(d))
            QVERIFY(!layer.isEmpty());
    }

    void bigCycleStaysBounded()
    {
        // A long ring plus chords used to push ranks up on every pass.
        QString body;
        const int n = 400;
        for (int i = 0; i < n; ++i) {
            // The modulo closes the ring, with N399 pointing back to N0. The chord below adds
            // shortcuts and further cycles, for example N0 to N3 and N399 to N396.
            body += QString("N%1-->N%2\n").arg(i).arg((i + 1) % n);
            body += QString("N%1-->N%2\n").arg(i).arg((i * 7 + 3) % n);
        }
        const MermaidDiagram d = parseMermaid("graph LR\n" + body);
        QCOMPARE(d.nodes.size(), n);
        const auto layers = flowLayers(d);
        // Ranks start at 0, so a highest rank of maxFlowRank allows one layer more than that
        // number.
        QVERIFY(layers.size() <= maxFlowRank + 1);
        const MermaidPainting p = layoutMermaidFlow(d, MermaidStyles::from(testFont()),
                                                    MermaidPalette::from(Qt::blue, Qt::white, Qt::black));
        QVERIFY(p.size.width() <= maxCanvasSide);
        QVERIFY(p.size.height() <= maxCanvasSide);
        // A graph this large doesn't fit the canvas limit, and the painting has to report that.
        QVERIFY(p.clipped);
    }

    void singleNodeCanvas()
    {
        const MermaidDiagram d = parseMermaid("graph TD\nA[Go]");
        const MermaidPainting p = layoutMermaidFlow(d, MermaidStyles::from(testFont()),
                                                    MermaidPalette::from(Qt::blue, Qt::white, Qt::black));
        // The canvas is the box plus a margin of 8 on each side: 72 + 16 = 88 wide and 38 + 16 =
        // 54 high.
        QCOMPARE(p.size, QSizeF(88, 54));
        QCOMPARE(p.boxes.size(), 1);
        QCOMPARE(p.boxes[0].rect, QRectF(8, 8, 72, 38));
    }

    void mirroring_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::newRow("TD") << "TD";
        QTest::newRow("BT") << "BT";
        QTest::newRow("LR") << "LR";
        QTest::newRow("RL") << "RL";
    }
    // A is the source of the edge, so it must lie on the side where the direction starts. Checking
    // its distance of 8 from that canvas edge also shows that BT and RL are mirrored within the
    // full canvas, not just reordered.
    void mirroring()
    {
        QFETCH(QString, direction);
        const MermaidDiagram d = parseMermaid("graph " + direction + "\nA-->B");
        const MermaidPainting p = layoutMermaidFlow(d, MermaidStyles::from(testFont()),
                                                    MermaidPalette::from(Qt::blue, Qt::white, Qt::black));
        const QRectF a = p.boxes[0].rect;
        const QRectF b = p.boxes[1].rect;
        if (direction == "TD")
            QVERIFY(a.bottom() < b.top() && a.top() == 8);
        if (direction == "BT")
            QVERIFY(a.top() > b.bottom() && a.bottom() == p.size.height() - 8);
        if (direction == "LR")
            QVERIFY(a.right() < b.left() && a.left() == 8);
        if (direction == "RL")
            QVERIFY(a.left() > b.right() && a.right() == p.size.width() - 8);
        // The connector ends on the boxes' edges.
        QCOMPARE(p.links.size(), 1);
        // The slack of 0.01 absorbs floating-point rounding, as the end points lie right on the
        // border.
        QVERIFY(a.adjusted(-0.01, -0.01, 0.01, 0.01).contains(p.links[0].from));
        QVERIFY(b.adjusted(-0.01, -0.01, 0.01, 0.01).contains(p.links[0].to));
    }

    void selfEdgeLoop()
    {
        const MermaidDiagram d = parseMermaid("graph TD\nA-->|again|A");
        const MermaidPainting p = layoutMermaidFlow(d, MermaidStyles::from(testFont()),
                                                    MermaidPalette::from(Qt::blue, Qt::white, Qt::black));
        const QRectF node = p.boxes[0].rect;
        // Checked first because the next lines dereference it; QVERIFY leaves the test if the loop
        // is absent.
        QVERIFY(p.links[0].loop);
        // The loop starts 6 inside the node's right edge and is 34 wide, so it sticks out by 28.
        // It is inset by 4 at top and bottom, which centres it on the node. The canvas has to be
        // widened for the part that sticks out.
        QCOMPARE(*p.links[0].loop, QRectF(node.right() - 6, node.top() + 4, 34, node.height() - 8));
        QCOMPARE(p.links[0].from, QPointF(node.right(), node.center().y()));
        // The loop lies inside the canvas.
        QVERIFY(QRectF(QPointF(0, 0), p.size).contains(*p.links[0].loop));
    }

    void edgePoint_data()
    {
        QTest::addColumn<QPointF>("towards");
        QTest::addColumn<QPointF>("expected");
        // Rectangle (0,0) 100x40, centre (50,20).
        QTest::newRow("centre") << QPointF(50, 20) << QPointF(50, 20);
        QTest::newRow("right") << QPointF(200, 20) << QPointF(100, 20);
        QTest::newRow("below") << QPointF(50, 100) << QPointF(50, 40);
        // The offset from the centre is (20, -40). The top edge is 20 away, reached at half the
        // offset, while the side would need 2.5 times it, so the top is hit first at (50 + 10, 20
        // - 20) = (60, 0).
        QTest::newRow("diagonal hits top") << QPointF(70, -20) << QPointF(60, 0);
    }
    void edgePoint()
    {
        QFETCH(QPointF, towards);
        QFETCH(QPointF, expected);
        QCOMPARE(mermaidEdgePoint(QRectF(0, 0, 100, 40), towards), expected);
    }

    void sequenceLayout()
    {
        const MermaidDiagram d = parseMermaid("sequenceDiagram\nA->>A: self\nNote over A,C: wide\nA->>B: x\nA->>C: y");
        const MermaidPainting p = layoutMermaidSequence(d, MermaidStyles::from(testFont()),
                                                        MermaidPalette::from(Qt::blue, Qt::white, Qt::black));
        QCOMPARE(p.lifelines.size(), 3);
        const qreal xA = p.lifelines[0].from.x();
        // C is met in the note, before B.
        QCOMPARE(d.participants[1].id, QString("C"));
        // Lifelines follow participant order, so index 1 is C and B comes last.
        const qreal xC = p.lifelines[1].from.x();
        QVERIFY(p.links[0].loop);
        QCOMPARE(p.links[0].loop->size(), QSizeF(46, 30));
        QCOMPARE(p.links[0].loop->left(), xA);
        // The three participant boxes take indexes 0 to 2, so the note is box 3. It spans the
        // lifelines of A and C and reaches 40 beyond each.
        const QRectF note = p.boxes[3].rect;
        QCOMPARE(note.left(), xA - 40);
        QCOMPARE(note.right(), xC + 40);
        QVERIFY(p.size.height() >= p.lifelines[0].to.y() + 8);
    }

    void wideNoteWidensCanvas()
    {
        const QString longText = QString("слово ").repeated(60);
        // The note sits to the right of the last participant, so its 360 characters extend past
        // the lifelines and the canvas must grow to hold it.
        const MermaidDiagram d = parseMermaid("sequenceDiagram\nA->>B: x\nNote right of B: " + longText);
        const MermaidPainting p = layoutMermaidSequence(d, MermaidStyles::from(testFont()),
                                                        MermaidPalette::from(Qt::blue, Qt::white, Qt::black));
        for (const auto &box : p.boxes)
            QVERIFY(box.rect.right() <= p.size.width());
        // Six lines at most.
        QVERIFY(p.boxes.last().text.lines.size() <= 6);
    }
};

// A GUI application is needed here, unlike in a console-only test, because testFont() and text
// measurement rely on Qt's font system.
QTEST_MAIN(TstMermaid)
#include "tst_mermaid.moc"
