/*
 * Drives markdown rendering from text to screen: split() cuts the source into mermaid and plain
 * segments, and a MarkdownView turns them into MermaidView and MarkdownBlock pieces. Further tests
 * cover raw HTML, images, block height and which addresses reach the URL opener. That opener is
 * shared state of LinkText, used by markdown blocks and LinkText labels alike, so tests put a
 * recorder in its place and cleanup() takes it out again. Links are triggered by emitting the
 * signals by hand, so no browser starts.
 */
#include "ui/common/link_text.h"
#include "ui/common/markdown_view.h"
#include "ui/common/mermaid_view.h"

#include <QApplication>
#include <QStandardPaths>
#include <QtTest>

Q_DECLARE_METATYPE(QList<MarkdownSegment>)
Q_DECLARE_METATYPE(QList<LinkSegment>)

namespace {
// "M:" for a mermaid piece (with its source), "T:" for a text block.
QStringList describe(const MarkdownView &view)
{
    QStringList out;
    // A widget of neither type adds nothing to the list, so a missing entry can also mean a piece
    // of an unexpected type.
    for (QWidget *w : view.pieces()) {
        if (auto *m = qobject_cast<MermaidView *>(w))
            out << "M:" + m->source();
        else if (auto *b = qobject_cast<MarkdownBlock *>(w))
            out << "T:" + b->markdown();
    }
    return out;
}
} // namespace

class TstMarkdownView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // QtTest runs this after each test function and data row. The recorders capture a list local
    // to the test by reference, so one left installed would write into a list that no longer
    // exists.
    void cleanup() { LinkText::setUrlOpener({}); }

    void split_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<MarkdownSegment>>("expected");
        // The flag in a segment is true for mermaid source and false for text.
        QTest::newRow("plain") << "# Title\ntext" << QList<MarkdownSegment>{{false, "# Title\ntext"}};
        // The fence lines are cut off, but the line break before the closing fence stays in the
        // source.
        QTest::newRow("only fence") << "```mermaid\ngraph TD\nA-->B\n```"
                                    << QList<MarkdownSegment>{{true, "graph TD\nA-->B\n"}};
        // Line breaks outside the fence belong to the text: the one before it ends "before\n", the
        // one after it starts "\nafter".
        QTest::newRow("text fence text") << "before\n```mermaid\ngraph TD\nA\n```\nafter"
                                         << QList<MarkdownSegment>{
                                                {false, "before\n"}, {true, "graph TD\nA\n"}, {false, "\nafter"}};
        // The closing fence may be shorter than the opening one: four backticks open here and
        // three close. Indents, spaces around the word and a CRLF ending are tolerated too.
        QTest::newRow("indented long fence") << "  ````  mermaid  \r\nA\n ```" << QList<MarkdownSegment>{{true, "A\n"}};
        // The word is matched by case, and a block that does not match stays in the text with its
        // fences.
        QTest::newRow("capital M is code")
            << "```Mermaid\nA\n```" << QList<MarkdownSegment>{{false, "```Mermaid\nA\n```"}};
        QTest::newRow("extra word is code")
            << "```mermaid x\nA\n```" << QList<MarkdownSegment>{{false, "```mermaid x\nA\n```"}};
        // Without a closing fence nothing is cut: the whole input comes back as one text segment.
        QTest::newRow("unterminated") << "```mermaid\nA-->B\n"
                                      << QList<MarkdownSegment>{{false, "```mermaid\nA-->B\n"}};
        // The line break between adjacent fences is a segment of its own.
        QTest::newRow("two fences") << "```mermaid\nA\n```\n```mermaid\nB\n```"
                                    << QList<MarkdownSegment>{{true, "A\n"}, {false, "\n"}, {true, "B\n"}};
        // Three backticks are enough to close, so the fourth one is left over as text.
        QTest::newRow("fourth backtick starts text")
            << "```mermaid\nA\n````" << QList<MarkdownSegment>{{true, "A\n"}, {false, "`"}};
        QTest::newRow("empty") << "" << QList<MarkdownSegment>{};
    }
    void split()
    {
        QFETCH(QString, text);
        QFETCH(QList<MarkdownSegment>, expected);
        QCOMPARE(MarkdownView::split(text), expected);
    }

    void pieces_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("single fence") << "```mermaid\ngraph TD\nA\n```" << QStringList{"M:graph TD\nA\n"};
        QTest::newRow("text fence text") << "intro\n```mermaid\ngraph TD\nA\n```\nend"
                                         << QStringList{"T:intro\n", "M:graph TD\nA\n", "T:\nend"};
        // Only a line break follows the fence, and the view makes no block for it.
        QTest::newRow("trailing line break dropped") << "intro\n```mermaid\ngraph TD\nA\n```\n"
                                                     << QStringList{"T:intro\n", "M:graph TD\nA\n"};
        // An empty diagram still gets its piece, with an empty source.
        QTest::newRow("empty fence still a view") << "```mermaid\n```" << QStringList{"M:"};
        // Blank text is kept when it is all there is, unlike the lone line break after a fence.
        QTest::newRow("blank single text") << "   " << QStringList{"T:   "};
        QTest::newRow("empty") << "" << QStringList{};
        // The two spaces and the line break after the anchor go with it, so the heading starts the
        // block and is still read as a heading.
        QTest::newRow("anchor removed") << "<a id=\"sec-1.2\"></a>  \n## Раздел\nтекст"
                                        << QStringList{"T:## Раздел\nтекст"};
        // The arrow replaces \to in running text, while the same characters inside a code span
        // stay as typed.
        QTest::newRow("symbols cleaned") << "a \\to b `\\to`" << QStringList{"T:a → b `\\to`"};
    }
    void pieces()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        MarkdownView view(text);
        QCOMPARE(describe(view), expected);
    }

    void rawHtmlShownAsText()
    {
        MarkdownView view("before <script>alert(1)</script> <img src=\"http://127.0.0.1:9/x.png\"> after");
        view.resize(500, 200);
        view.show();
        // value(0) gives null for an empty list, so the check below covers both a missing piece
        // and one of another type.
        auto *block = qobject_cast<MarkdownBlock *>(view.pieces().value(0));
        QVERIFY(block);
        const QString shown = block->toPlainText();
        QVERIFY2(shown.contains("<script>alert(1)</script>"), qPrintable(shown));
        QVERIFY(shown.contains("<img"));
        // The document's own HTML holds the tag escaped, which shows it was taken as characters
        // and not as markup.
        QVERIFY(block->document()->toHtml().contains("&lt;script&gt;"));
    }

    void imagesAreNotLoaded()
    {
        MarkdownBlock block("![logo](file:///etc/hostname) ![r](http://127.0.0.1:9/x.png)");
        // An invalid QVariant means the document gets no image data. The block is asked directly,
        // so the result does not hang on a layout pass requesting the image.
        QVERIFY(!block.loadResource(QTextDocument::ImageResource, QUrl("file:///etc/hostname")).isValid());
        QVERIFY(!block.loadResource(QTextDocument::ImageResource, QUrl("http://127.0.0.1:9/x.png")).isValid());
    }

    void blockIsAsTallAsItsText()
    {
        // The sentence has 22 characters, so 40 repeats give 880, far more than one line at a
        // width of 300.
        MarkdownView view("# Заголовок\n\n" + QString("Длинный абзац текста. ").repeated(40));
        view.resize(300, 100);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *block = qobject_cast<MarkdownBlock *>(view.pieces().value(0));
        // The height can settle after the first layout, hence the retry. int() drops the fraction
        // of the document's height, because widget heights are whole pixels.
        QTRY_VERIFY(block->height() >= int(block->document()->size().height()));
        QVERIFY(block->height() > 100);
    }

    void markdownLinksOpenOnlySafeAddresses()
    {
        QList<QUrl> opened;
        LinkText::setUrlOpener([&opened](const QUrl &u) { opened << u; });
        MarkdownBlock block("[a](https://example.org) [b](file:///etc/passwd) [c](javascript:alert(1))");
        // The filter sits behind the signal, so the address passed here decides, not the block's
        // text: the mailto address below is not in the text and still opens.
        Q_EMIT block.anchorClicked(QUrl("https://example.org"));
        Q_EMIT block.anchorClicked(QUrl("file:///etc/passwd"));
        Q_EMIT block.anchorClicked(QUrl("javascript:alert(1)"));
        Q_EMIT block.anchorClicked(QUrl("mailto:team@example.org"));
        QCOMPARE(opened, (QList<QUrl>{QUrl("https://example.org"), QUrl("mailto:team@example.org")}));
    }

    void safeUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("safe");
        QTest::newRow("https") << "https://nolva.example/x?y=1" << true;
        // QUrl lowercases the scheme while parsing, so case makes no difference.
        QTest::newRow("http upper") << "HTTP://example.org" << true;
        QTest::newRow("mailto") << "mailto:a@b.org" << true;
        // A permitted scheme is not enough: mailto needs an address, and http needs a host.
        QTest::newRow("mailto without address") << "mailto:" << false;
        QTest::newRow("http without host") << "http:///path" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("ftp") << "ftp://example.org" << false;
        QTest::newRow("custom scheme") << "x-terminal://run" << false;
        QTest::newRow("relative") << "#anchor" << false;
    }
    void safeUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, safe);
        QCOMPARE(LinkText::isSafeUrl(QUrl(url)), safe);
    }

    void splitLinks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<LinkSegment>>("expected");
        // An empty second field marks plain text; a link carries its shown text and its address.
        QTest::newRow("markdown link") << "См. [Spec](https://x.org/spec) тут"
                                       << QList<LinkSegment>{
                                              {"См. ", ""}, {"Spec", "https://x.org/spec"}, {" тут", ""}};
        // The full stop is left out of the address and becomes text again. A bare address is its
        // own link text.
        QTest::newRow("bare with full stop")
            << "Открой https://x.org/a."
            << QList<LinkSegment>{{"Открой ", ""}, {"https://x.org/a", "https://x.org/a"}, {".", ""}};
        QTest::newRow("bare in brackets")
            << "(http://x.org/b)" << QList<LinkSegment>{{"(", ""}, {"http://x.org/b", "http://x.org/b"}, {")", ""}};
        QTest::newRow("guillemet") << "«https://x.org»"
                                   << QList<LinkSegment>{{"«", ""}, {"https://x.org", "https://x.org"}, {"»", ""}};
        QTest::newRow("no links") << "просто текст" << QList<LinkSegment>{{"просто текст", ""}};
        QTest::newRow("empty") << "" << QList<LinkSegment>{};
        // Only http and https addresses are picked out of running text, although isSafeUrl()
        // accepts mailto.
        QTest::newRow("mailto stays plain")
            << "mailto:a@b.org ftp://x.org" << QList<LinkSegment>{{"mailto:a@b.org ftp://x.org", ""}};
        // A refused address leaves the markup as typed, brackets included, in one plain segment.
        QTest::newRow("markdown link to file stays text")
            << "[x](file:///etc)" << QList<LinkSegment>{{"[x](file:///etc)", ""}};
    }
    void splitLinks()
    {
        QFETCH(QString, text);
        QFETCH(QList<LinkSegment>, expected);
        QCOMPARE(LinkText::splitLinks(text), expected);
    }

    void linkTextShowsLinkAndOpensIt()
    {
        QList<QUrl> opened;
        LinkText::setUrlOpener([&opened](const QUrl &u) { opened << u; });
        LinkText label("Смотри [Spec](https://x.org/spec) и <b>не жирный</b>", QApplication::font(), Qt::blue);
        // The label holds rich text, so the message around the links has to be escaped or its tags
        // would take effect.
        QVERIFY(label.text().contains("&lt;b&gt;"));
        QVERIFY(label.text().contains(">Spec</a>"));
        QVERIFY(!label.text().contains("[Spec]"));
        Q_EMIT label.linkActivated("https://x.org/spec");
        QCOMPARE(opened, QList<QUrl>{QUrl("https://x.org/spec")});
        // An empty message must leave no markup behind, so that the label's text is really empty.
        label.setMessage("");
        QVERIFY(label.text().isEmpty());
    }
};

QTEST_MAIN(TstMarkdownView)
#include "tst_markdown_view.moc"
