#include "ui/common/markdown_view.h"

#include "core/typography.h"
#include "ui/common/link_text.h"
#include "ui/common/mermaid_view.h"

#include <QAbstractTextDocumentLayout>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>
#include <cmath>

namespace {
// Characters of a text too long to lay out at widths a block may never have.
constexpr qsizetype longText = 20000;

const QRegularExpression &anchorRe()
{
    static const QRegularExpression re(QStringLiteral("<a id=\"[\\w.-]+\"></a>[ \\t]*\\r?\\n?"));
    return re;
}
const QRegularExpression &fenceRe()
{
    static const QRegularExpression re(QStringLiteral("^[ \\t]*```+[ \\t]*mermaid[ \\t]*\\r?\\n(.*?)^[ \\t]*```"),
                                       QRegularExpression::MultilineOption
                                           | QRegularExpression::DotMatchesEverythingOption);
    return re;
}
} // namespace

MarkdownBlock::MarkdownBlock(const QString &markdown, QWidget *parent) : QTextBrowser(parent), _markdown(markdown)
{
    setObjectName("markdown.text");
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QTextBrowser { background: transparent; }");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    document()->setDocumentMargin(0);
    document()->setMarkdown(
        markdown,
        QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML));
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) { LinkText::openSafely(url); });
}

QVariant MarkdownBlock::loadResource(int, const QUrl &)
{
    return {};
}

int MarkdownBlock::heightForWidth(int width) const
{
    // Layouts ask often and at few widths; the text does not change after
    // construction. A shown block measures other widths on a copy of its
    // text, so that what it shows stays laid out at its own width.
    if (width == _measuredWidth)
        return _measuredHeight;
    // A long text not placed yet is laid out once it has its width.
    if (_markdown.size() > longText && !testAttribute(Qt::WA_Resized) && !isVisible())
        return estimate(width);
    const int frame = 2 * frameWidth();
    const qreal textWidth = std::max(1, width - frame);
    int height = _heights.value(width, -1);
    if (height < 0) {
        if (textWidth == document()->textWidth() || !isVisible()) {
            if (textWidth != document()->textWidth())
                document()->setTextWidth(textWidth);
            height = int(std::ceil(document()->size().height())) + frame;
        } else {
            if (!_measure)
                _measure.reset(document()->clone());
            _measure->setTextWidth(textWidth);
            height = int(std::ceil(_measure->size().height())) + frame;
        }
        if (_heights.size() > 8)
            _heights.clear();
        _heights.insert(width, height);
    }
    _measuredWidth = width;
    _measuredHeight = height;
    return height;
}

QSize MarkdownBlock::sizeHint() const
{
    const int w = width() > 0 ? width() : 480;
    return QSize(w, heightForWidth(w));
}

QSize MarkdownBlock::minimumSizeHint() const
{
    return QSize(40, heightForWidth(width() > 0 ? width() : 480));
}

// The height of a text at a width from its length alone: what a long text
// not placed yet answers, instead of being laid out whole at widths it will
// not have. Once placed it is laid out at its width and fits its height.
int MarkdownBlock::estimate(int width) const
{
    const QFontMetrics metrics(document()->defaultFont());
    const qsizetype perLine = std::max<qsizetype>(1, std::max(1, width) / std::max(1, metrics.averageCharWidth()));
    const qsizetype lines = _markdown.size() / perLine + _markdown.count(QLatin1Char('\n')) + 1;
    return int(std::min<qsizetype>(lines * metrics.lineSpacing(), QWIDGETSIZE_MAX / 2));
}

// A layout asking the height of a block not shown yet gets it from the
// block's own text laid out at that width: kept when the block is given
// that width, instead of laid out once more by the text view.
bool MarkdownBlock::laidOutAt(int viewportWidth) const
{
    return document()->textWidth() == qreal(std::max(1, viewportWidth));
}

void MarkdownBlock::fitHeight()
{
    const int h = int(std::ceil(document()->size().height())) + 2 * frameWidth();
    if (h != height()) {
        setMinimumHeight(h);
        setMaximumHeight(h);
    }
}

void MarkdownBlock::resizeEvent(QResizeEvent *event)
{
    if (event->oldSize().width() != event->size().width() && laidOutAt(viewport()->width()))
        QAbstractScrollArea::resizeEvent(event);
    else
        QTextBrowser::resizeEvent(event);
    fitHeight();
}

void MarkdownBlock::showEvent(QShowEvent *event)
{
    // Measured at another width while hidden, shown at its own.
    if (!laidOutAt(viewport()->width()))
        document()->setTextWidth(std::max(1, viewport()->width()));
    QTextBrowser::showEvent(event);
    fitHeight();
}

MarkdownView::MarkdownView(const QString &text, QWidget *parent) : QWidget(parent)
{
    setObjectName("markdown.view");
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setAlignment(Qt::AlignTop);
    setText(text);
}

void MarkdownView::setText(const QString &text)
{
    _text = text;
    rebuild();
}

QList<QWidget *> MarkdownView::pieces() const
{
    return _pieces;
}

QString MarkdownView::prepare(const QString &text)
{
    QString s = text;
    s.remove(anchorRe());
    return plainSymbols(s);
}

QList<MarkdownSegment> MarkdownView::split(const QString &text)
{
    QList<MarkdownSegment> out;
    qsizetype last = 0;
    auto it = fenceRe().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.capturedStart() > last)
            out.append({false, text.mid(last, m.capturedStart() - last)});
        out.append({true, m.captured(1)});
        last = m.capturedEnd();
    }
    if (last < text.size())
        out.append({false, text.mid(last)});
    return out;
}

void MarkdownView::rebuild()
{
    for (QWidget *w : std::as_const(_pieces)) {
        w->hide();
        w->deleteLater();
    }
    _pieces.clear();

    const QList<MarkdownSegment> segments = split(prepare(_text));
    if (segments.size() == 1 && !segments.first().mermaid) {
        _pieces.append(new MarkdownBlock(segments.first().text, this));
    } else {
        for (const MarkdownSegment &s : segments) {
            if (s.mermaid)
                _pieces.append(new MermaidView(s.text, this));
            else if (!s.text.trimmed().isEmpty())
                _pieces.append(new MarkdownBlock(s.text, this));
        }
    }
    for (QWidget *w : std::as_const(_pieces))
        layout()->addWidget(w);
}
