/*
 * Shows one chat as a scrolling list of painted bubbles and keeps it in step with the chat as it
 * grows. showChat() hands the chat to the model, which turns the message log into row changes or a
 * reset; the delegate measures, paints and hit-tests rows from shared rectangles and cached text
 * layouts. Painted text cannot be selected, so a press on it lays a transparent text browser over
 * it, which follows the scrolling and is dropped when its message changes. The view also tracks
 * whether the reader is at the end: if so it follows new rows, otherwise it counts them for the
 * button that leads down.
 */
#include "ui/coding/conversation_view.h"

#include "core/clock.h"
#include "core/mermaid.h"
#include "core/nolva_theme.h"
#include "core/typography.h"
#include "services/agents/tool_summary.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/link_text.h"
#include "ui/common/long_list_view.h"
#include "ui/common/markdown_view.h"
#include "ui/common/material_icons.h"
#include "ui/common/mermaid_view.h"
#include "ui/common/nolva_icons.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kSide = 16;       // list margin left and right
constexpr int kGap = 4;         // above and below every row
constexpr int kPad = 10;        // inside a bubble or box
constexpr int kMaxBubble = 720; // widest bubble
constexpr int kFooter = 18;     // time and copy icon
constexpr int kAtEnd = 80;      // within this of the end counts as at the end
constexpr int kDiagramGap = 8;  // above and below a diagram
constexpr int kDiagramPad = 12; // inside a diagram's frame

QFont px(int size, QFont::Weight weight = QFont::Normal)
{
    return build::font(TextStyle::BodyMedium, size, weight);
}

bool isUser(const CodingMsg &m)
{
    return m.role == QLatin1String("user");
}
bool isTool(const CodingMsg &m)
{
    return m.role == QLatin1String("tool");
}
bool isStatus(const CodingMsg &m)
{
    return m.role == QLatin1String("status");
}
// A user message with a label is drawn as the label and a link; its text stays folded until the
// link is clicked.
bool isLabelled(const CodingMsg &m)
{
    return isUser(m) && !m.label.isEmpty();
}

// A document of a text at a width: Markdown (raw HTML shown as text) or
// plain text, wrapped at words or, for paths and commands, anywhere.
void fill(QTextDocument &doc, const QString &text, bool markdown, const QFont &font, int width, bool anywhere = false)
{
    // Callers compute rectangles from the document's size, so its default margin would enlarge the
    // height and shift the text inside them.
    doc.setDocumentMargin(0);
    doc.setDefaultFont(font);
    if (anywhere) {
        QTextOption option = doc.defaultTextOption();
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        doc.setDefaultTextOption(option);
    }
    if (markdown)
        doc.setMarkdown(
            text,
            QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML));
    else
        doc.setPlainText(text);
    // The width makes the layout wrap. Callers read the resulting height from the document's size
    // right after this, so it has to be set here.
    doc.setTextWidth(width);
}

void drawDocument(QPainter *p, const QRect &r, QTextDocument &doc, const QColor &color)
{
    p->save();
    p->translate(r.topLeft());
    QAbstractTextDocumentLayout::PaintContext ctx;
    // The palette's text colour applies to text that has no colour of its own, so one document can
    // be drawn in any bubble without being changed.
    ctx.palette.setColor(QPalette::Text, color);
    ctx.clip = QRectF(0, 0, r.width(), r.height());
    doc.documentLayout()->draw(p, ctx);
    p->restore();
}

QColor withAlpha(QColor c, qreal a)
{
    c.setAlphaF(float(a));
    return c;
}

// The colours of a diagram, as the Markdown view draws them.
struct DiagramColours
{
    QColor surface;
    QColor onSurface;
    QColor sourceFill;
    QColor border;
    MermaidPalette palette;
};

DiagramColours diagramColours(bool dark)
{
    const NolvaTheme theme = dark ? nolvaDarkTheme() : nolvaLightTheme();
    DiagramColours c;
    c.surface = QColor::fromRgba(theme.surface);
    c.onSurface = QColor::fromRgba(theme.onSurface);
    c.sourceFill = withAlpha(QColor::fromRgba(theme.surfaceContainerHighest), 0.5);
    c.border = withAlpha(c.onSurface, 0.12);
    c.palette = MermaidPalette::from(QColor::fromRgba(theme.primary), c.surface, c.onSurface);
    return c;
}

// Leaves 48 px free beside the bubble, within 120 to 720 px. A row of 400 gives 400 - 32 - 48 =
// 320, a row of 1000 is capped at 720, and a row of 180 would give 100 and is raised to 120.
int bubbleWidth(int rowWidth)
{
    return std::max(120, std::min(kMaxBubble, rowWidth - 2 * kSide - 48));
}

// The number appears from 1 up: 3 adds " (3)", while 0 leaves the bare words.
QString questionsLabel(int count)
{
    QString text = QStringLiteral("Посмотреть вопросы");
    if (count >= 1)
        text += QStringLiteral(" (") + QString::number(count) + QStringLiteral(")");
    return text;
}

} // namespace

// ---- Model ----

namespace {

// Texts a model row shares with the chat are the same buffer: equal
// without reading them.
bool sameText(const QString &a, const QString &b)
{
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

} // namespace

void ConversationModel::show(const CodingChat *chat, const QString &working)
{
    const bool hadWorking = !_working.isEmpty();
    const QString chatId = chat ? chat->id : QString();
    const quint64 stamp = chat ? chat->log.stamp() : 0;
    // Steps can be replayed only onto the same chat with the same log stamp. Another chat, a null
    // chat, or a log that gives no steps since _revision ends in the full reset below.
    const auto steps = chat && stamp == _stamp && chatId == _chatId ? chat->log.since(_revision) : std::nullopt;
    if (!steps) {
        beginResetModel();
        _chatId = chatId;
        _stamp = stamp;
        _revision = chat ? chat->log.revision() : 0;
        // A list of its own (its texts shared): the chat's list is never
        // shared, so the service's next append copies nothing.
        _messages = chat ? QList<CodingMsg>(chat->messages.cbegin(), chat->messages.cend()) : QList<CodingMsg>();
        _working = working;
        // Expansion is remembered by message uid and ends with a reset; the in-place path below
        // keeps it.
        _expanded.clear();
        endResetModel();
        ++_resets;
        return;
    }
    _revision = chat->log.revision();
    const QList<CodingMsg> &messages = chat->messages;
    // The working row goes first, so message rows keep their numbers.
    if (hadWorking && working.isEmpty()) {
        // The working row has no entry in _messages: it is the extra row right after the last
        // message, so its number is the message count.
        const int row = int(_messages.size());
        beginRemoveRows({}, row, row);
        _working.clear();
        endRemoveRows();
    }
    // The rows kept in place (below the lowest removed one) and those of
    // them changed; what follows the kept rows is the chat's end, inserted.
    qsizetype keep = _messages.size();
    std::vector<qsizetype> changed;
    // Example: 10 rows are shown, and the log says row 9 changed, row 8 was removed and one
    // message was added. keep falls from 10 to 8, so rows 8 and 9 are taken out and the chat's
    // present rows 8 and 9 put in. The change of row 9 needs no signal of its own, as the row is
    // replaced.
    for (qsizetype k = 0; k < steps->second; ++k) {
        const MessageLog::Entry &e = steps->first[k];
        if (e.step == MessageLog::Step::Removed)
            keep = std::min(keep, e.index);
        else if (e.step == MessageLog::Step::Changed && e.index < keep)
            changed.push_back(e.index);
    }
    // Bounded by the chat's present length too, so that the reads at the changed indexes below
    // stay in range.
    keep = std::min(keep, messages.size());
    // A message that changed many times since the last call is listed once per change. Sorting and
    // removing duplicates leaves one signal per row, and the loop can stop at the first index that
    // is not kept.
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    for (const qsizetype i : changed) {
        if (i >= keep)
            break;
        // The message is taken as it is now, so the steps between need not be replayed one by one.
        _messages[i] = messages.at(i);
        const QModelIndex at = index(int(i));
        Q_EMIT dataChanged(at, at);
    }
    if (keep < _messages.size()) {
        beginRemoveRows({}, int(keep), int(_messages.size() - 1));
        _messages.erase(_messages.begin() + keep, _messages.end());
        endRemoveRows();
    }
    // New messages go in before a working row that is still there, which thus stays last without a
    // signal of its own.
    if (keep < messages.size()) {
        beginInsertRows({}, int(keep), int(messages.size() - 1));
        _messages.append(QList<CodingMsg>(messages.cbegin() + keep, messages.cend()));
        endInsertRows();
    }
    if (!working.isEmpty()) {
        const int row = int(_messages.size());
        // The row appears, or its text is replaced if it differs. An unchanged text emits nothing,
        // so repeated calls cause no repaint here.
        if (_working.isEmpty()) {
            beginInsertRows({}, row, row);
            _working = working;
            endInsertRows();
        } else if (_working != working) {
            _working = working;
            Q_EMIT dataChanged(index(row), index(row));
        }
    }
}

void ConversationModel::toggle(quint64 uid)
{
    // remove() returns false when the uid was not in the set, which is the case where the row must
    // be expanded.
    if (!_expanded.remove(uid))
        _expanded.insert(uid);
    // Searched from the end, where the rows most lately added are. dataChanged tells the views
    // that the row's height and look may differ.
    for (int i = int(_messages.size()) - 1; i >= 0; --i)
        if (_messages.at(i).uid == uid) {
            Q_EMIT dataChanged(index(i), index(i));
            break;
        }
}

int ConversationModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return int(_messages.size()) + (_working.isEmpty() ? 0 : 1);
}

QVariant ConversationModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const int row = index.row();
    // The working row is recognised by its position alone. It answers only WorkingRole and
    // DisplayRole, so code that wants a message has to rule this row out first.
    const bool working = row == _messages.size();
    if (role == WorkingRole)
        return working;
    if (working)
        return role == Qt::DisplayRole ? QVariant(_working) : QVariant();
    if (row < 0 || row >= _messages.size())
        return {};
    const CodingMsg &m = _messages.at(row);
    switch (role) {
    case Qt::DisplayRole:
        return m.text;
    case UidRole:
        return m.uid;
    default:
        return {};
    }
}

// Both times are compared as local dates. A message of 2 March, 09:05, reads "09:05" on that day
// and "02.03 09:05" on any other.
QString messageTime(const QDateTime &at, const QDateTime &now)
{
    const QDateTime local = at.toLocalTime();
    const QString hm = local.toString(QStringLiteral("HH:mm"));
    if (local.date() == now.toLocalTime().date())
        return hm;
    return local.toString(QStringLiteral("dd.MM")) + QStringLiteral(" ") + hm;
}

// ---- Delegate ----

BubbleDelegate::BubbleDelegate(ConversationModel *model, Context context, QObject *parent)
    : QStyledItemDelegate(parent), _model(model), _context(std::move(context))
{
    // The rows of the former list are gone, and their cached tool lines and text layouts go with
    // them.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        _tools.clear();
        _bodies.clear();
    });
}

BubbleDelegate::ToolLine BubbleDelegate::toolLine(const CodingMsg &msg) const
{
    // Messages with uid 0 are not cached, here or in body(): they would all share one key and show
    // each other's content.
    auto it = _tools.constFind(msg.uid);
    if (it != _tools.constEnd() && msg.uid != 0)
        return *it;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(msg.text.toUtf8(), &error);
    // A tool message carries its input as JSON text. If that does not parse to an object, the call
    // is described from the tool's name and an empty input.
    const QJsonObject input
        = (error.error == QJsonParseError::NoError && doc.isObject()) ? doc.object() : QJsonObject();
    const ToolCallView view = describeToolCall(msg.tool, input, _context.workDir ? _context.workDir() : QString());
    ToolLine line{view.title, view.details};
    if (msg.uid != 0) {
        // Lines of the rows seen lately; the rest are made again when shown.
        if (_tools.size() >= 2048)
            _tools.clear();
        _tools.insert(msg.uid, line);
    }
    return line;
}

// Adds up the height of a row. The body widths used here must equal those placeOf() arrives at:
// then painting finds the layout made for measuring in the cache, and the text fits the measured
// row.
QSize BubbleDelegate::measure(const CodingMsg &msg, int width, bool dark) const
{
    const bool expanded = _model->expanded(msg.uid);
    const int questions = isStatus(msg) && msg.label == QLatin1String("questions") && _context.openQuestions
        ? _context.openQuestions()
        : -1;
    int h = 0;
    if (isTool(msg)) {
        const ToolLine line = toolLine(msg);
        h = QFontMetrics(px(12)).height() + 6;
        // Besides the padding, 26 px are kept below the details for the copy link that layoutOf()
        // puts at the bottom of the box.
        if (expanded && !line.details.isEmpty())
            h += body(msg, Style::Details, width - 2 * kSide - 2 * kPad, dark)->height + 2 * kPad + 26;
    } else if (isStatus(msg)) {
        h = body(msg, Style::Markdown, width - 2 * kSide - 2 * kPad, dark)->height + 2 * kPad;
        // Room for the questions button: 28 px of button and the space around it.
        if (questions >= 0)
            h += 36;
    } else if (isLabelled(msg)) {
        const int inner = bubbleWidth(width) - 2 * kPad;
        // The label line, a gap of 4 and the link line; layoutOf() places the link by the same
        // sums.
        h = QFontMetrics(px(13, QFont::Bold)).height() + 4 + QFontMetrics(px(12)).height();
        if (expanded)
            h += 6 + body(msg, Style::Task, inner, dark)->height;
        h += 2 * kPad + kFooter;
    } else {
        h = body(msg, isUser(msg) ? Style::Plain : Style::Markdown, bubbleWidth(width) - 2 * kPad, dark)->height
            + 2 * kPad + kFooter;
    }
    return {width, h + 2 * kGap};
}

// A cheap guess at a row's height that lays out no text. It ignores expansion, so an expanded row
// is taken for a folded one until it is measured.
int BubbleDelegate::estimate(const QModelIndex &index, int width) const
{
    const int row = index.row();
    // The working row comes here, being past the last message; 32 is also the height sizeHint()
    // gives it.
    if (row < 0 || row >= _model->messageCount())
        return 32;
    const CodingMsg &msg = _model->messages().at(row);
    const int line = QFontMetrics(px(13)).lineSpacing();
    if (isTool(msg))
        return QFontMetrics(px(12)).height() + 6 + 2 * kGap;
    const int inner = isStatus(msg) ? width - 2 * kSide - 2 * kPad : bubbleWidth(width) - 2 * kPad;
    // About one line per 60 characters at 420 px, never less than one.
    const qsizetype perLine = std::max(20, inner / 7);
    // With 700 px inside the bubble a line is taken to hold 100 characters, so a text of 250 gives
    // 1 + 2 = 3 lines.
    const int lines = 1 + int(msg.text.size() / perLine);
    if (isLabelled(msg))
        return 2 * line + 4 + 2 * kPad + kFooter + 2 * kGap;
    return lines * line + 2 * kPad + (isStatus(msg) ? 0 : kFooter) + 2 * kGap;
}

QSize BubbleDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The lower bound keeps the widths derived from it positive when the list is very narrow or
    // not laid out yet.
    const int width = std::max(200, option.rect.width());
    if (index.data(ConversationModel::WorkingRole).toBool())
        return {width, 32};
    const int row = index.row();
    if (row < 0 || row >= _model->messageCount())
        return {width, 0};
    return measure(_model->messages().at(row), width, NolvaTokens::of(option.palette).dark());
}

// Gives the rectangles of a row's parts in the coordinates of rect. paint(), hitAt() and placeOf()
// all use it, so a control is clicked where it is drawn. Parts the row does not have stay null, as
// does everything for the working row.
BubbleDelegate::Layout BubbleDelegate::layoutOf(const QRect &rect, const QModelIndex &index) const
{
    Layout l;
    if (index.data(ConversationModel::WorkingRole).toBool() || index.row() >= _model->messageCount())
        return l;
    const CodingMsg &msg = _model->messages().at(index.row());
    const QRect inner = rect.adjusted(kSide, kGap, -kSide, -kGap);
    if (isTool(msg)) {
        // The same sum as in measure() and estimate(). A folded tool row is exactly this high,
        // which leaves its box a height of 0.
        const int line = QFontMetrics(px(12)).height() + 6;
        l.toggle = QRect(inner.left(), inner.top(), inner.width(), line);
        l.bubble = QRect(inner.left(), inner.top() + line, inner.width(), inner.height() - line);
        l.copyDetails = QRect(l.bubble.right() - 100, l.bubble.bottom() - 24, 96, 22);
        return l;
    }
    if (isStatus(msg)) {
        l.bubble = inner;
        if (msg.label == QLatin1String("questions"))
            l.questions = QRect(inner.left() + kPad, inner.bottom() - 32, 240, 28);
        return l;
    }
    const int w = bubbleWidth(rect.width());
    // QRect::right() is the last pixel inside, hence the + 1. In a row of 400 px the inner area
    // spans 16 to 383; a bubble of 320 starts at 383 - 320 + 1 = 64 and ends at 383.
    l.bubble = isUser(msg) ? QRect(inner.right() - w + 1, inner.top(), w, inner.height())
                           : QRect(inner.left(), inner.top(), w, inner.height());
    l.copy = QRect(l.bubble.right() - kPad - 14, l.bubble.bottom() - kPad - 14, 16, 16);
    if (isLabelled(msg)) {
        const int top = l.bubble.top() + kPad + QFontMetrics(px(13, QFont::Bold)).height() + 4;
        // The click area is as wide as this wording whether the text is open or folded, so it does
        // not change when the link's words do.
        l.toggle = QRect(l.bubble.left() + kPad, top,
                         QFontMetrics(px(12)).horizontalAdvance(QStringLiteral("показать задание агенту")),
                         QFontMetrics(px(12)).height());
    }
    return l;
}

// Tells which control of a row lies under a point, and None for plain text and empty space.
BubbleDelegate::Hit BubbleDelegate::hitAt(const QRect &rect, const QModelIndex &index, const QPoint &pos) const
{
    if (index.row() >= _model->messageCount())
        return Hit::None;
    const CodingMsg &msg = _model->messages().at(index.row());
    const Layout l = layoutOf(rect, index);
    if (isTool(msg)) {
        const ToolLine line = toolLine(msg);
        // A call without details has nothing to unfold, so its line is not a control; paint()
        // leaves out the arrow for the same reason.
        if (line.details.isEmpty())
            return Hit::None;
        if (l.toggle.contains(pos))
            return Hit::ToggleTool;
        if (_model->expanded(msg.uid) && l.copyDetails.contains(pos))
            return Hit::CopyDetails;
        return Hit::None;
    }
    // With no open questions the button is still drawn, but greyed, and a click on it does
    // nothing.
    if (isStatus(msg))
        return l.questions.contains(pos) && _context.openQuestions && _context.openQuestions() > 0 ? Hit::Questions
                                                                                                   : Hit::None;
    if (l.copy.contains(pos))
        return Hit::Copy;
    if (isLabelled(msg) && l.toggle.contains(pos))
        return Hit::TogglePrompt;
    return Hit::None;
}

bool BubbleDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                 const QModelIndex &index)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton || index.row() >= _model->messageCount())
        return false;
    // A copy, not a reference: it stays valid whatever the handlers called below do to the model's
    // list.
    const CodingMsg msg = _model->messages().at(index.row());
    switch (hitAt(option.rect, index, mouse->position().toPoint())) {
    case Hit::None:
        return false;
    case Hit::Copy:
        Telemetry::tap(QStringLiteral("coding.message.copy"));
        if (onCopy)
            onCopy(msg.text);
        return true;
    case Hit::CopyDetails:
        Telemetry::tap(QStringLiteral("coding.copy-details"));
        if (onCopy)
            onCopy(toolLine(msg).details);
        return true;
    // Both kinds of row share the set of expanded uids, so one call serves tool details and folded
    // prompts alike.
    case Hit::ToggleTool:
    case Hit::TogglePrompt:
        Telemetry::tap(QStringLiteral("coding.tool.toggle"));
        _model->toggle(msg.uid);
        return true;
    case Hit::Questions:
        Telemetry::tap(QStringLiteral("coding.questions"));
        if (onQuestions)
            onQuestions();
        return true;
    }
    return false;
}

// Returns the laid-out content of a message, from the cache if it was made for the same text,
// style, width and theme. The result is shared, so a caller may go on using it after the cache has
// dropped it.
std::shared_ptr<const BubbleDelegate::Body> BubbleDelegate::body(const CodingMsg &msg, Style style, int width,
                                                                 bool dark) const
{
    auto it = _bodies.find(msg.uid);
    if (msg.uid != 0 && it != _bodies.end()) {
        const Body &b = *it->body;
        // The theme is part of the match because a diagram's painting is made with the colours of
        // its palette. The text is compared because a message can grow under the same uid.
        if (b.width == width && b.style == style && b.dark == dark && sameText(b.text, msg.text)) {
            it->used = ++_used;
            return it->body;
        }
    }
    // The bodies of the rows drawn lately: what is off screen keeps none,
    // the least lately used half goes when the cache is full.
    if (_bodies.size() >= kBodies) {
        std::vector<quint64> used;
        used.reserve(size_t(_bodies.size()));
        for (const CachedBody &c : std::as_const(_bodies))
            used.push_back(c.used);
        // Every use gets a new number, so no two are equal. With 8 entries the median is the fifth
        // smallest, and the 4 entries below it are dropped. Dropping half at a time spares the
        // search on the calls that follow.
        std::nth_element(used.begin(), used.begin() + used.size() / 2, used.end());
        const quint64 median = used[used.size() / 2];
        for (auto c = _bodies.begin(); c != _bodies.end();)
            c = c->used < median ? _bodies.erase(c) : std::next(c);
    }
    auto made = std::make_shared<Body>();
    made->text = msg.text;
    made->style = style;
    made->width = width;
    made->dark = dark;
    int y = 0;
    // Pieces are stacked from y = 0, in coordinates relative to the body's top left corner; those
    // who draw or hit-test them add the place's corner.
    const auto addText = [&](const QString &text, bool markdown, const QFont &font, bool anywhere) {
        Piece piece;
        piece.doc = std::make_shared<QTextDocument>();
        fill(*piece.doc, text, markdown, font, width, anywhere);
        piece.rect = piece.text = QRect(0, y, width, int(std::ceil(piece.doc->size().height())));
        y += piece.rect.height();
        made->pieces << piece;
    };
    const auto addDiagram = [&](const QString &source) {
        Piece piece;
        const int inner = std::max(40, width - 2 * kDiagramPad);
        const int top = y + kDiagramGap;
        const MermaidDiagram diagram = parseMermaid(source);
        // A diagram of an unsupported kind is shown as its source: a note line, then the code in a
        // monospace font that may wrap anywhere.
        if (diagram.kind == MermaidKind::unsupported) {
            piece.kind = Piece::Source;
            piece.doc = std::make_shared<QTextDocument>();
            fill(*piece.doc, source.trimmed(), false, build::monoFont(12), inner, true);
            const int noteHeight = std::max(15, QFontMetrics(px(12)).height());
            piece.note = QRect(kDiagramPad, top + kDiagramPad, inner, noteHeight);
            piece.text
                = QRect(kDiagramPad, piece.note.bottom() + 1 + 8, inner, int(std::ceil(piece.doc->size().height())));
            piece.rect = QRect(0, top, width, piece.text.bottom() + 1 + kDiagramPad - top);
        } else {
            piece.kind = Piece::Diagram;
            const MermaidStyles styles = MermaidStyles::from(px(13));
            const MermaidPalette palette = diagramColours(dark).palette;
            auto painting = std::make_shared<MermaidPainting>(diagram.kind == MermaidKind::flow
                                                                  ? layoutMermaidFlow(diagram, styles, palette)
                                                                  : layoutMermaidSequence(diagram, styles, palette));
            // A diagram wider than the bubble is drawn smaller.
            piece.scale = painting->size.width() > inner ? inner / painting->size.width() : 1.0;
            // Example: for a body 700 px wide, inner is 676. A painting of 1352 by 400 gets the
            // scale 0.5 and takes 676 by 200, to which the frame adds 12 px on every side.
            piece.text = QRect(kDiagramPad, top + kDiagramPad, int(std::ceil(painting->size.width() * piece.scale)),
                               int(std::ceil(painting->size.height() * piece.scale)));
            piece.rect = QRect(0, top, width, piece.text.height() + 2 * kDiagramPad);
            piece.painting = std::move(painting);
        }
        // The gap is added after the diagram as well as before it, so two diagrams in a row stand
        // 16 px apart.
        y = piece.rect.bottom() + 1 + kDiagramGap;
        made->pieces << piece;
    };
    switch (style) {
    case Style::Plain:
        addText(msg.text, false, px(13), false);
        break;
    case Style::Task:
        addText(msg.text, false, px(12), false);
        break;
    case Style::Details:
        addText(toolLine(msg).details, false, build::monoFont(11), true);
        break;
    case Style::Markdown: {
        // As the Markdown view: Mermaid fences become diagrams, the text
        // between them is rendered, blank stretches are dropped.
        const QList<MarkdownSegment> segments = MarkdownView::split(MarkdownView::prepare(msg.text));
        // A text without diagrams is added even when it is blank, so the body still has a piece.
        if (segments.size() == 1 && !segments.first().mermaid) {
            addText(segments.first().text, true, px(13), false);
            break;
        }
        for (const MarkdownSegment &segment : segments) {
            if (segment.mermaid)
                addDiagram(segment.text);
            else if (!segment.text.trimmed().isEmpty())
                addText(segment.text, true, px(13), false);
        }
        break;
    }
    }
    made->height = y;
    // insert() replaces an entry with the same uid, so a message has one cached layout at a time,
    // the latest.
    if (msg.uid != 0)
        _bodies.insert(msg.uid, CachedBody{made, ++_used});
    return made;
}

// Says where a row's body goes, in which style and colour, or nothing when the row shows no body,
// as with a folded tool call. Painting, text selection and diagram lookup all start from it, so
// they agree on where the text is.
std::optional<BubbleDelegate::Place> BubbleDelegate::placeOf(const QRect &rect, const QModelIndex &index,
                                                             const QPalette &palette) const
{
    if (index.data(ConversationModel::WorkingRole).toBool() || index.row() < 0 || index.row() >= _model->messageCount())
        return std::nullopt;
    const CodingMsg &msg = _model->messages().at(index.row());
    const NolvaTokens tokens = NolvaTokens::of(palette);
    const Layout l = layoutOf(rect, index);
    if (isTool(msg)) {
        if (!_model->expanded(msg.uid) || toolLine(msg).details.isEmpty())
            return std::nullopt;
        return Place{l.bubble.adjusted(kPad, kPad, -kPad, -kPad - 24), Style::Details, tokens.text()};
    }
    if (isStatus(msg)) {
        // The body must end above the questions button; 36 is the height measure() added for it.
        const int bottom = l.questions.isNull() ? 0 : 36;
        return Place{l.bubble.adjusted(kPad, kPad, -kPad, -kPad - bottom), Style::Markdown, tokens.text()};
    }
    const QRect inner = l.bubble.adjusted(kPad, kPad, -kPad, -kPad - kFooter);
    if (isLabelled(msg)) {
        if (!_model->expanded(msg.uid))
            return std::nullopt;
        // A prompt's body starts under the link line, and its height is kept from going negative
        // if the row is too low for it.
        const int top = l.toggle.bottom() + 6;
        return Place{QRect(inner.left(), top, inner.width(), std::max(0, inner.bottom() + 1 - top)), Style::Task,
                     QColor(Qt::white)};
    }
    if (isUser(msg))
        return Place{inner, Style::Plain, QColor(Qt::white)};
    return Place{inner, Style::Markdown, tokens.text()};
}

// Lists the parts of a row that can be selected as text, with their place and colour. Rows without
// a visible body give an empty list.
QList<BubbleDelegate::TextSpan> BubbleDelegate::textSpans(const QRect &rect, const QModelIndex &index,
                                                          const QPalette &palette) const
{
    QList<TextSpan> out;
    const std::optional<Place> place = placeOf(rect, index, palette);
    if (!place)
        return out;
    const bool dark = NolvaTokens::of(palette).dark();
    const auto shown = body(_model->messages().at(index.row()), place->style, place->rect.width(), dark);
    for (qsizetype i = 0; i < shown->pieces.size(); ++i) {
        const Piece &piece = shown->pieces.at(i);
        if (piece.kind == Piece::Diagram)
            continue;
        const QColor color = piece.kind == Piece::Source ? diagramColours(dark).onSurface : place->color;
        // The number is the index among all pieces, diagrams included. The view keeps it to find
        // the same piece again after the row has moved.
        out << TextSpan{piece.text.translated(place->rect.topLeft()), piece.doc, color, int(i)};
    }
    return out;
}

QList<QRect> BubbleDelegate::diagrams(const QRect &rect, const QModelIndex &index, const QPalette &palette) const
{
    QList<QRect> out;
    const std::optional<Place> place = placeOf(rect, index, palette);
    if (!place)
        return out;
    const bool dark = NolvaTokens::of(palette).dark();
    for (const Piece &piece : body(_model->messages().at(index.row()), place->style, place->rect.width(), dark)->pieces)
        if (piece.kind == Piece::Diagram)
            out << piece.text.translated(place->rect.topLeft());
    return out;
}

// Draws the pieces of a body with its top left corner at r. Plain text uses the given colour;
// diagrams and their sources get a frame and the diagram colours.
void BubbleDelegate::drawBody(QPainter *p, const QRect &r, const Body &shown, const QColor &color, bool dark) const
{
    for (const Piece &piece : shown.pieces) {
        if (piece.kind == Piece::Text) {
            drawDocument(p, piece.text.translated(r.topLeft()), *piece.doc, color);
            continue;
        }
        const DiagramColours c = diagramColours(dark);
        const QRect frame = piece.rect.translated(r.topLeft());
        p->save();
        p->setPen(QPen(c.border, 1));
        p->setBrush(piece.kind == Piece::Diagram ? c.surface : c.sourceFill);
        // Moved in by half a pixel, so that the 1 px outline covers whole pixels and is not
        // blurred across two.
        p->drawRoundedRect(QRectF(frame).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        if (piece.kind == Piece::Diagram) {
            const QRect canvas = piece.text.translated(r.topLeft());
            // The painting has its own coordinates from 0, so the painter is moved and scaled to
            // it; the restore at the end of the step undoes this for the next piece.
            p->translate(canvas.topLeft());
            p->scale(piece.scale, piece.scale);
            MermaidCanvas::paintDiagram(*p, *piece.painting);
        } else {
            const QRect note = piece.note.translated(r.topLeft());
            const QColor muted = withAlpha(c.onSurface, 0.6);
            // The icon is 15 px wide and centred on the note's line. The text starts at 21, which
            // leaves 6 px between them, and is shortened to the width that remains.
            p->drawPixmap(QRect(note.left(), note.top() + (note.height() - 15) / 2, 15, 15),
                          NolvaIcons::pixmap(NolvaIcon::TreeDiagram, 15, muted));
            p->setPen(muted);
            p->setFont(px(12));
            p->drawText(
                note.adjusted(21, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetrics(px(12)).elidedText(MermaidView::unsupportedNote(), Qt::ElideRight, note.width() - 21));
            drawDocument(p, piece.text.translated(r.topLeft()), *piece.doc, c.onSurface);
        }
        p->restore();
    }
}

// Paints one row: the working line, a tool call, a status box or a bubble. Each way out restores
// the painter, since the view goes on using it for the next row.
void BubbleDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const NolvaTokens tokens = NolvaTokens::of(option.palette);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect rect = option.rect;
    if (index.data(ConversationModel::WorkingRole).toBool()) {
        const QRect spin(rect.left() + kSide, rect.center().y() - 8, 16, 16);
        p->setPen(QPen(tokens.primary(), 2));
        // Angles are in sixteenths of a degree: the arc starts at the top and runs 270 degrees
        // clockwise. It is a still picture, nothing here turns it.
        p->drawArc(spin.adjusted(2, 2, -2, -2), 90 * 16, -270 * 16);
        p->setPen(tokens.muted());
        p->setFont(px(12));
        p->drawText(rect.adjusted(kSide + 24, 0, -kSide, 0), Qt::AlignVCenter | Qt::AlignLeft,
                    index.data(Qt::DisplayRole).toString() + QStringLiteral(" · работает…"));
        p->restore();
        return;
    }
    if (index.row() >= _model->messageCount()) {
        p->restore();
        return;
    }
    const CodingMsg &msg = _model->messages().at(index.row());
    const Layout l = layoutOf(rect, index);
    const std::optional<Place> place = placeOf(rect, index, option.palette);
    // The text width is the one measure() used, so the layout normally comes from the cache.
    const auto drawPlace = [&] {
        if (place)
            drawBody(p, place->rect, *body(msg, place->style, place->rect.width(), tokens.dark()), place->color,
                     tokens.dark());
    };
    if (isTool(msg)) {
        const ToolLine line = toolLine(msg);
        p->setFont(px(12));
        p->setPen(tokens.muted());
        QString title = line.title;
        if (!line.details.isEmpty())
            title = (_model->expanded(msg.uid) ? QStringLiteral("▾ ") : QStringLiteral("▸ ")) + title;
        p->drawText(l.toggle, Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(px(12)).elidedText(title, Qt::ElideRight, l.toggle.width()));
        if (_model->expanded(msg.uid) && !line.details.isEmpty()) {
            p->setPen(Qt::NoPen);
            p->setBrush(tokens.subtle());
            p->drawRoundedRect(l.bubble, 6, 6);
            drawPlace();
            p->setPen(tokens.primary());
            p->setFont(px(12));
            p->drawText(l.copyDetails, Qt::AlignCenter, QStringLiteral("Скопировать"));
        }
        p->restore();
        return;
    }
    if (isStatus(msg)) {
        QColor tint = tokens.primary();
        tint.setAlphaF(tokens.dark() ? 0.16 : 0.08);
        p->setPen(Qt::NoPen);
        p->setBrush(tint);
        p->drawRoundedRect(l.bubble, 8, 8);
        drawPlace();
        if (!l.questions.isNull()) {
            const int count = _context.openQuestions ? _context.openQuestions() : 0;
            // The filled colour marks a button that works. The count is read on each paint, so the
            // button follows it whenever the row is repainted.
            p->setBrush(count > 0 ? tokens.primary() : tokens.border());
            p->drawRoundedRect(l.questions, 14, 14);
            p->setPen(count > 0 ? QColor(Qt::white) : tokens.muted());
            p->setFont(px(13, QFont::DemiBold));
            p->drawText(l.questions, Qt::AlignCenter, questionsLabel(count));
        }
        p->restore();
        return;
    }
    const bool user = isUser(msg);
    p->setPen(user ? Qt::NoPen : QPen(tokens.border(), 1));
    p->setBrush(user ? tokens.primary() : tokens.surface());
    p->drawRoundedRect(QRectF(l.bubble).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    const QRect content = l.bubble.adjusted(kPad, kPad, -kPad, -kPad - kFooter);
    if (isLabelled(msg)) {
        p->setPen(Qt::white);
        p->setFont(px(13, QFont::Bold));
        const QFontMetrics bold(px(13, QFont::Bold));
        p->drawText(QRect(content.left(), content.top(), content.width(), bold.height()), Qt::AlignLeft,
                    bold.elidedText(QStringLiteral("▶ ") + msg.label, Qt::ElideRight, content.width()));
        QFont link = px(12);
        link.setUnderline(true);
        p->setFont(link);
        const bool open = _model->expanded(msg.uid);
        p->drawText(l.toggle.adjusted(0, 0, 60, 0), Qt::AlignLeft,
                    open ? QStringLiteral("скрыть задание агенту") : QStringLiteral("показать задание агенту"));
        if (open)
            drawPlace();
    } else {
        drawPlace();
    }
    // Footer: the time and the copy icon.
    QColor timeColor = user ? QColor(255, 255, 255, 178) : tokens.muted();
    p->setPen(timeColor);
    p->setFont(px(10));
    const QDateTime now = _context.now ? _context.now() : QDateTime::currentDateTime();
    // The time shares its line with the copy icon, for which 24 px are left free on the right.
    p->drawText(QRect(content.left(), l.copy.top(), content.width() - 24, 16), Qt::AlignVCenter | Qt::AlignLeft,
                messageTime(msg.at, now));
    if (MaterialIcons::available()) {
        p->setFont(MaterialIcons::font(14));
        p->drawText(l.copy, Qt::AlignCenter, MaterialIcons::glyph(QStringLiteral("content_copy")));
    } else {
        // Without the icon font an outlined square marks the place, and the click area stays the
        // same.
        p->drawRect(l.copy.adjusted(3, 3, -3, -3));
    }
    p->restore();
}

// ---- View ----

ConversationView::ConversationView(BubbleDelegate::Context context, QWidget *parent) : QWidget(parent)
{
    _model = new ConversationModel(this);
    // Rows are measured as they are shown and kept by row: a long chat
    // costs per change what a short one does.
    _list = new LongListView;
    _list->setObjectName(QStringLiteral("coding.messages"));
    // The list owns the delegate, so the pointer kept by the estimate function below stays valid
    // as long as the list does.
    _delegate = new BubbleDelegate(_model, std::move(context), _list);
    _list->setItemDelegate(_delegate);
    _list->setEstimate(
        [delegate = _delegate](const QModelIndex &index, int width) { return delegate->estimate(index, width); });
    _list->setModel(_model);
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setFocusPolicy(Qt::NoFocus);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setMouseTracking(true);
    _list->viewport()->setAutoFillBackground(false);

    _empty = build::label(QString(), TextStyle::BodyMedium, NolvaTokens::current().muted(), true);
    _empty->setObjectName(QStringLiteral("coding.empty"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setMaximumWidth(460);
    setStartButton({});
    // Centred between stretches, not by an aligned layout item: an aligned
    // item is not given the wrapped text's height.
    auto *emptyPage = new QWidget;
    auto *emptyBox = new QVBoxLayout(emptyPage);
    auto *emptyRow = new QHBoxLayout;
    emptyRow->addStretch(1);
    emptyRow->addWidget(_empty, 100);
    emptyRow->addStretch(1);
    emptyBox->addStretch(1);
    emptyBox->addLayout(emptyRow);
    emptyBox->addStretch(1);

    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
    _stack->addWidget(emptyPage);
    _stack->addWidget(_list);

    _toBottomButton = build::button(build::Button::Filled, QString(), QStringLiteral("coding.to-bottom"),
                                    QStringLiteral("arrow_downward"));
    // A child of the view that belongs to no layout: it floats over the list, so placeButton() has
    // to position it and refreshButton() to raise it.
    _toBottomButton->setParent(this);
    _toBottomButton->hide();
    connect(_toBottomButton, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("coding.to-bottom"), [this] { toBottom(); }));

    _animation = new QVariantAnimation(this);
    _animation->setDuration(200);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    // The bar moves step by step, and each step passes through onScroll() just as scrolling by
    // hand does.
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { _list->verticalScrollBar()->setValue(v.toInt()); });
    // The end may have moved on while the animation ran.
    connect(_animation, &QVariantAnimation::finished, this, [this] {
        if (_atBottom)
            _list->scrollToBottom();
    });

    _list->viewport()->installEventFilter(this);
    // The timer lets the list deal with the same signal first, so that the rectangles read
    // afterwards belong to the new layout. Until the timer fires the selection may have been
    // closed, which placeSelectable() checks for itself.
    const auto replace = [this] {
        if (_selectable)
            QTimer::singleShot(0, this, [this] { placeSelectable(); });
    };
    connect(_model, &QAbstractItemModel::modelReset, this, [this] { closeSelectable(); });
    connect(_model, &QAbstractItemModel::dataChanged, this, replace);
    connect(_model, &QAbstractItemModel::rowsInserted, this, replace);
    connect(_model, &QAbstractItemModel::rowsRemoved, this, replace);
    connect(_model, &QAbstractItemModel::layoutChanged, this, replace);
    connect(_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, replace);
    // Done at once and not through the timer: the selectable copy has to move together with the
    // painted text under it.
    connect(_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeSelectable(); });

    connect(_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &ConversationView::onScroll);
    // The range changes when rows come or grow and when an estimated height gives way to a
    // measured one; a reader at the end is kept there. During a restore or the animation this is
    // left out, as both set the bar themselves.
    connect(_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (_atBottom && !_restoring && _animation->state() != QAbstractAnimation::Running)
            _list->scrollToBottom();
    });
}

// Passes a chat to the model and picks the page. Without messages the hint page is shown and the
// working text is dropped, so the hidden list gets no working row.
void ConversationView::showChat(const CodingChat *chat, const QString &working)
{
    const bool empty = !chat || chat->messages.isEmpty();
    _model->show(chat, empty ? QString() : working);
    _stack->setCurrentIndex(empty ? 0 : 1);
    refreshButton();
}

void ConversationView::setStartButton(const QString &label)
{
    const QString ask = QStringLiteral("агента о проекте и поставьте свою задачу: он работает в папке проекта и видит "
                                       "все синхронизированные файлы.");
    if (label.isEmpty())
        _empty->setText(QStringLiteral("Спросите ") + ask);
    else
        _empty->setText(QStringLiteral("Начните кнопкой сверху: «") + label
                        + QStringLiteral("» — агент изучит AGENTS.md и документы и пойдёт по эпикам сам. Или спросите ")
                        + ask);
}

double ConversationView::offset() const
{
    return _list->verticalScrollBar()->value();
}

// Reports the offset and keeps track of being at the end. Moves made by restore() are ignored, so
// putting back an offset does not report it as a new one.
void ConversationView::onScroll()
{
    if (_stack->currentIndex() != 1 || _restoring)
        return;
    QScrollBar *bar = _list->verticalScrollBar();
    Q_EMIT scrolled(bar->value());
    // With a maximum of 1000, any value from 920 up counts as the end, so a small slip of the
    // wheel does not stop the view from following new rows.
    const bool atEnd = bar->value() >= bar->maximum() - kAtEnd;
    if (atEnd != _atBottom) {
        _atBottom = atEnd;
        if (atEnd)
            _unseen = 0;
        refreshButton();
    }
}

// Compares the message count with the one seen at the last call. At the end the view scrolls on;
// elsewhere the surplus is added to the unseen count: 10 seen and 13 now add 3. A list that became
// shorter adds nothing, but its count is the new base.
void ConversationView::afterChange()
{
    const int n = _model->messageCount();
    const int p = _seenCount;
    _seenCount = n;
    if (_atBottom) {
        // The view is the timer's context: no call after it is gone.
        QTimer::singleShot(0, this, [this] {
            // Asked again, because the reader may have scrolled away before the timer fired.
            if (_atBottom)
                _list->scrollToBottom();
        });
    } else if (n - p > 0) {
        _unseen += n - p;
    }
    refreshButton();
}

void ConversationView::restore(double offset)
{
    // Laid out first, because the bar's maximum is needed to judge the offset.
    _list->doItemsLayout();
    QScrollBar *bar = _list->verticalScrollBar();
    _restoring = true;
    // An offset of 0 or less, or one past the range, leads to the end. With a maximum of 1000, 400
    // is restored as it is, while 0 and 1500 both go to 1000.
    if (offset <= 0 || offset > bar->maximum())
        _list->scrollToBottom();
    else
        bar->setValue(int(offset));
    _restoring = false;
    // Worked out by hand, since onScroll() did nothing while _restoring was set. Taking the
    // present count as seen keeps the restored messages from being counted as new.
    _atBottom = bar->value() >= bar->maximum() - kAtEnd;
    _seenCount = _model->messageCount();
    refreshButton();
}

// Scrolls to the end with the animation. Setting the unseen count to 0 is what keeps the button
// hidden on the way: onScroll() may set _atBottom back to false while the end is still far off.
void ConversationView::toBottom()
{
    _atBottom = true;
    _unseen = 0;
    refreshButton();
    QScrollBar *bar = _list->verticalScrollBar();
    _animation->stop();
    _animation->setStartValue(bar->value());
    _animation->setEndValue(bar->maximum());
    _animation->start();
}

// The width follows the number in the label, so the button is resized before it is placed at the
// right edge.
void ConversationView::refreshButton()
{
    const bool visible = !_atBottom && _unseen > 0;
    _toBottomButton->setText(QString::number(_unseen) + QStringLiteral(" новых"));
    _toBottomButton->adjustSize();
    _toBottomButton->setVisible(visible);
    placeButton();
    if (visible)
        _toBottomButton->raise();
}

void ConversationView::placeButton()
{
    _toBottomButton->move(width() - _toBottomButton->width() - 16, height() - _toBottomButton->height() - 12);
}

void ConversationView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeButton();
    // The new width may wrap the messages anew. The copy is checked after the list has been laid
    // out and is closed if its size no longer fits.
    if (_selectable)
        QTimer::singleShot(0, this, [this] { placeSelectable(); });
}

namespace {

// The selectable copy of a message's text: read-only, links open as in the
// Markdown view, nothing is loaded.
class SelectableText : public QTextBrowser
{
public:
    explicit SelectableText(QWidget *parent) : QTextBrowser(parent)
    {
        setObjectName(QStringLiteral("coding.selectable"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setReadOnly(true);
        // A click on a link then only emits anchorClicked, handled below; the browser does not
        // replace the message with the link's target.
        setOpenLinks(false);
        setOpenExternalLinks(false);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
        setContentsMargins(0, 0, 0, 0);
        setViewportMargins(0, 0, 0, 0);
        viewport()->setAutoFillBackground(false);
        viewport()->setCursor(Qt::IBeamCursor);
        setContextMenuPolicy(Qt::CustomContextMenu);
        connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) { LinkText::openSafely(url); });
        connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
            QMenu menu(this);
            QAction *copying = menu.addAction(QStringLiteral("Копировать"), this, &QTextEdit::copy);
            copying->setEnabled(textCursor().hasSelection());
            menu.addAction(QStringLiteral("Выделить всё"), this, &QTextEdit::selectAll);
            menu.exec(mapToGlobal(at));
        });
    }
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

} // namespace

// Watches the mouse on the list's viewport. Events that belong to a text selection are consumed
// here, and the rest go on to the list and so to the delegate's controls.
bool ConversationView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _list->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return pressText(static_cast<QMouseEvent *>(event));
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Qt sends the moves and the release of a drag to the widget that was pressed, which is
        // the list's viewport. They are passed on by hand, or the selection would not follow the
        // mouse.
        if (_forward && (mouse->buttons() & Qt::LeftButton)) {
            forward(mouse);
            return true;
        }
        const QPoint at = mouse->position().toPoint();
        const QModelIndex index = _list->indexAt(at);
        bool inText = false;
        // The text cursor shows over text that can be selected. The event is not consumed, so the
        // list still gets its mouse tracking.
        if (index.isValid())
            for (const auto &span : _delegate->textSpans(_list->visualRect(index), index, _list->palette()))
                inText = inText || span.rect.contains(at);
        if (inText)
            _list->viewport()->setCursor(Qt::IBeamCursor);
        else
            _list->viewport()->unsetCursor();
        return false;
    }
    case QEvent::MouseButtonRelease:
        // The release ends the forwarding. Later events over the copy reach it directly, as it
        // lies on top of the viewport.
        if (_forward) {
            forward(static_cast<QMouseEvent *>(event));
            _forward = nullptr;
            return true;
        }
        return false;
    default:
        return false;
    }
}

// Starts a selection when the left button goes down on a text piece, and returns true if it did. A
// left press anywhere else closes the present selection and is left to the list, so the copy icon
// and the links still work.
bool ConversationView::pressText(QMouseEvent *event)
{
    _forward = nullptr;
    if (event->button() != Qt::LeftButton)
        return false;
    const QPoint at = event->position().toPoint();
    const QModelIndex index = _list->indexAt(at);
    std::optional<BubbleDelegate::TextSpan> hit;
    if (index.isValid())
        for (const auto &span : _delegate->textSpans(_list->visualRect(index), index, _list->palette()))
            if (span.rect.contains(at))
                hit = span;
    if (!hit) {
        closeSelectable();
        return false;
    }
    const CodingMsg &msg = _model->messages().at(index.row());
    closeSelectable();
    auto *view = new SelectableText(_list->viewport());
    // A clone, because the cached document is still used for painting and is shared. Margin, font
    // and wrapping are made equal to the original's: the painted text shows through the
    // transparent copy, and other line breaks would make the two differ.
    QTextDocument *copy = hit->doc->clone(view);
    copy->setDocumentMargin(0);
    copy->setDefaultFont(hit->doc->defaultFont());
    copy->setDefaultTextOption(hit->doc->defaultTextOption());
    view->setDocument(copy);
    // White text marks a user's bubble, where the selection is a translucent white; elsewhere it
    // is the theme's soft primary colour. The text keeps its colour when selected.
    view->setStyleSheet(
        QStringLiteral("QTextBrowser { background: transparent; border: none; color: %1; "
                       "selection-background-color: %2; selection-color: %3; }")
            .arg(NolvaTokens::css(hit->color),
                 NolvaTokens::css(hit->color == QColor(Qt::white) ? QColor(255, 255, 255, 90)
                                                                  : NolvaTokens::of(_list->palette()).primarySoft()),
                 NolvaTokens::css(hit->color)));
    view->setGeometry(hit->rect);
    view->show();
    view->setFocus(Qt::MouseFocusReason);
    // Remembered to find the piece again after rows move: the uid names the message, the row is
    // the first place to look, and the text shows whether the copy is still current.
    _selectable = view;
    _selectableUid = msg.uid;
    _selectableRow = index.row();
    _selectablePiece = hit->piece;
    _selectableText = msg.text;
    // Set after closeSelectable(), which clears it. The press that made the copy is then sent to
    // it, so the selection starts at the clicked spot without a second click.
    _forward = view->viewport();
    forward(event);
    return true;
}

void ConversationView::forward(QMouseEvent *event)
{
    if (!_forward || !_selectable)
        return;
    // The copy is a child of the viewport, so the position can be mapped into it. Type, buttons
    // and modifiers stay the same, so a double click or a press with Shift means what it does in
    // any text field.
    QMouseEvent copy(event->type(), _forward->mapFrom(_list->viewport(), event->position().toPoint()),
                     event->scenePosition(), event->globalPosition(), event->button(), event->buttons(),
                     event->modifiers(), event->pointingDevice());
    QApplication::sendEvent(_forward, &copy);
}

// Moves the selectable copy to where its piece is drawn now, or closes it when it no longer
// matches the message.
void ConversationView::placeSelectable()
{
    if (!_selectable)
        return;
    // Rows come and go at the end: the row it was on is looked at first.
    int row = -1;
    const QList<CodingMsg> &messages = _model->messages();
    if (_selectableRow >= 0 && _selectableRow < messages.size() && messages.at(_selectableRow).uid == _selectableUid)
        row = _selectableRow;
    // Runs only if the message is not at its former row, and stops at the first match.
    for (int i = int(messages.size()) - 1; row < 0 && i >= 0; --i)
        if (messages.at(i).uid == _selectableUid)
            row = i;
    _selectableRow = row;
    // Gone, or its text changed (a streamed answer grew): the copy is stale.
    if (row < 0 || !sameText(messages.at(row).text, _selectableText)) {
        closeSelectable();
        return;
    }
    const QModelIndex index = _model->index(row);
    for (const auto &span : _delegate->textSpans(_list->visualRect(index), index, _list->palette()))
        if (span.piece == _selectablePiece) {
            // Another size means the text was laid out differently, for instance at a new width.
            // Moving the copy would not make its lines match, so it is closed.
            if (span.rect.size() != _selectable->size()) {
                closeSelectable();
                return;
            }
            _selectable->move(span.rect.topLeft());
            return;
        }
    // The message is still there but the piece is not shown any more, as when a tool call was
    // folded.
    closeSelectable();
}

void ConversationView::closeSelectable()
{
    if (_selectable) {
        // Hidden at once but deleted from the event loop, so a call made while the copy is
        // handling an event does not destroy it in the middle of that.
        _selectable->hide();
        _selectable->deleteLater();
    }
    _selectable = nullptr;
    _selectableUid = 0;
    _selectableRow = -1;
    _selectablePiece = -1;
    _selectableText.clear();
    // A drag still under way ends here too: its remaining moves and release go to the list.
    _forward = nullptr;
}
