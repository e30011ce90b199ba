/*
 * Shows a patch in a read-only text widget and paints the line tints behind its text. setDiff
 * passes the patch through shownLines and gives the result to the widget, whose paintEvent asks
 * tintOf about the visible blocks on a repaint, while a syntax highlighter colours the hunk
 * headers. No tint is stored, since it follows from the text of a line alone. The notes and the
 * frame are made once in the constructor, and setDiff switches their visibility.
 */
#include "ui/repository/diff_view.h"

#include "core/nolva_theme.h"
#include "ui/common/card_builder.h"

#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QVBoxLayout>

namespace {

// Hunk headers in blue.
class HunkMarks : public QSyntaxHighlighter
{
public:
    using QSyntaxHighlighter::QSyntaxHighlighter;

protected:
    void highlightBlock(const QString &text) override
    {
        // A hunk header is coloured to its end, so in "@@ -1,3 +1,4 @@ void f()" the function name
        // turns blue too.
        if (text.startsWith(QLatin1String("@@")))
            setFormat(0, int(text.size()), NolvaTokens::blue());
    }
};

// The lines on their tints, across the whole width.
class DiffLines : public QPlainTextEdit
{
public:
    DiffLines()
    {
        setReadOnly(true);
        // Without wrapping, one diff line is one row on screen, which the height computed in
        // setDiff counts on.
        setLineWrapMode(QPlainTextEdit::NoWrap);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFont(build::monoFont(12));
        setFrameShape(QFrame::NoFrame);
        setViewportMargins(4, 0, 4, 0);
        // The document becomes the highlighter's parent and deletes it, so no pointer is kept.
        new HunkMarks(document());
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            // The inner block ends this painter before the base class opens its own on the same
            // viewport, as Qt allows one active painter per device. Painting first also puts the
            // tints under the text and the selection.
            QPainter painter(viewport());
            const bool dark = NolvaTokens::of(palette()).dark();
            QColor green = NolvaTokens::green();
            green.setAlphaF(dark ? 0.22f : 0.12f);
            QColor red = NolvaTokens::red();
            red.setAlphaF(dark ? 0.22f : 0.10f);
            const QPointF offset = contentOffset();
            const int width = viewport()->width();
            // The walk ends at the first block below the viewport, so a repaint costs by the
            // height of the view and not by the length of the diff.
            for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
                const QRectF box = blockBoundingGeometry(block).translated(offset);
                if (box.top() > viewport()->height())
                    break;
                const DiffView::Tint tint = DiffView::tintOf(block.text());
                // The fill runs from x 0 over the viewport's width, not the block's, so the tint
                // stays whole when the text is scrolled sideways.
                if (tint != DiffView::Tint::None)
                    painter.fillRect(QRectF(0, box.top(), width, box.height()),
                                     tint == DiffView::Tint::Added ? green : red);
            }
        }
        QPlainTextEdit::paintEvent(event);
    }
};

} // namespace

DiffView::DiffView(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("diff"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *frame = new QFrame;
    frame->setObjectName(QStringLiteral("diff.frame"));
    const NolvaTokens t = NolvaTokens::current();
    // The dot in the object name is escaped, or the selector would read it as the start of a class
    // name.
    frame->setStyleSheet(QStringLiteral("QFrame#diff\\.frame { border: 1px solid %1; border-radius: 6px; }")
                             .arg(NolvaTokens::css(t.border())));
    auto *inner = new QVBoxLayout(frame);
    inner->setContentsMargins(1, 1, 1, 1);
    _lines = new DiffLines;
    _lines->setObjectName(QStringLiteral("diff.lines"));
    inner->addWidget(_lines);
    _binary = build::label(QStringLiteral("Двоичный файл — построчного диффа нет"), TextStyle::BodySmall, t.muted());
    _binary->setObjectName(QStringLiteral("diff.binary"));
    _truncated
        = build::label(QStringLiteral("Дифф большой — показано начало"), TextStyle::BodySmall, NolvaTokens::amber());
    _truncated->setObjectName(QStringLiteral("diff.truncated"));
    column->addWidget(_binary);
    column->addWidget(frame);
    column->addWidget(_truncated);
    _binary->hide();
    _truncated->hide();
}

void DiffView::setDiff(const QString &patch, bool truncated, bool binary)
{
    _binary->setVisible(binary);
    // The parent of the text widget is the bordered frame, so the border goes away together with
    // the text.
    _lines->parentWidget()->setVisible(!binary);
    _truncated->setVisible(!binary && truncated);
    if (binary) {
        _lines->clear();
        return;
    }
    const QStringList lines = shownLines(patch);
    _lines->setPlainText(lines.join(QLatin1Char('\n')));
    const int lineHeight = QFontMetrics(_lines->font()).lineSpacing();
    // The minimum height grows with the diff up to 24 lines: at a line spacing of 16 px, 3 lines
    // ask for 56 px and 200 lines for 392 px; the rest scrolls inside.
    _lines->setMinimumHeight(std::min(int(lines.size()), 24) * lineHeight + 8);
}

QStringList DiffView::shownLines(const QString &patch)
{
    static const QStringList headers{
        QStringLiteral("diff --git"), QStringLiteral("index "),           QStringLiteral("--- "),
        QStringLiteral("+++ "),       QStringLiteral("similarity index"), QStringLiteral("rename from"),
        QStringLiteral("rename to")};
    QStringList out;
    if (patch.isEmpty())
        return out;
    QStringList lines = patch.split(QLatin1Char('\n'));
    // A patch ending in a newline splits into one empty string too many: "a\nb\n" gives three
    // parts, and two stay.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (const QString &line : std::as_const(lines)) {
        bool header = false;
        for (const QString &h : headers) {
            if (line.startsWith(h)) {
                header = true;
                break;
            }
        }
        if (!header)
            out << line;
    }
    return out;
}

// Looks at the first character alone, so it expects lines from shownLines: a "+++ " file header
// would count as added here. Hunk headers and context lines get None.
DiffView::Tint DiffView::tintOf(const QString &line)
{
    if (line.startsWith(QLatin1Char('+')))
        return Tint::Added;
    if (line.startsWith(QLatin1Char('-')))
        return Tint::Removed;
    return Tint::None;
}

QString DiffView::shownText() const
{
    return _lines->toPlainText();
}
