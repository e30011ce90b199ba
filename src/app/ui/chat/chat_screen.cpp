/*
 * Draws the team chat of one project, with the contacts on the left and the conversation on the
 * right. TeamChat holds the channels, people, messages and commands; its signals make ChatScreen
 * redraw, and clicks and keys go back to it, mostly as coroutines started with detach().
 * ChatMessageModel compares each new message list with the rows it has and tells the view only of
 * the difference. ChatBubbleDelegate works out a bubble's geometry in layoutFor(), which
 * measuring, painting and click tests share, so a click lands on what was drawn. The service has
 * to exist before the widgets are built, and the widgets before the first refresh.
 */
#include "ui/chat/chat_screen.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/text_format.h"
#include "core/typography.h"
#include "services/chat/team_chat.h"
#include "services/telemetry/telemetry.h"
#include "ui/chat/chat_screen_dialogs.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/error_notice.h"
#include "ui/common/link_text.h"
#include "ui/common/long_list_view.h"
#include "ui/common/material_icons.h"
#include "ui/common/snack_bar.h"
#include "ui/common/telemetry_watch.h"
#include "ui/ports/files_views.h"

#include <QAbstractTextDocumentLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <vector>

namespace {
// Space between the bubble's edge and its content; layoutFor() takes it off both sides of the
// allowed width.
constexpr int kPad = 10;
// Limit for the whole bubble, padding included, so text gets at most 560 - 2 * 10 = 540.
constexpr int kMaxBubble = 560;

// Roles of the contacts list's items.
enum ContactRole { KindRole = Qt::UserRole, ChannelIdRole, ChannelTitleRole, MemberRole };

// Turns message text into HTML with its links made clickable. linkAt() later reads the address
// back from the anchor's href.
QString bodyHtml(const QString &text, const QColor &linkColor)
{
    QString html;
    for (const LinkSegment &seg : LinkText::splitLinks(text)) {
        // Escaping comes before the line breaks are put in, otherwise the <br> tags would be
        // escaped too and shown as text. For example "a<b", a newline and "c" become
        // "a&lt;b<br>c".
        const QString escaped = seg.text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        // A segment without a url is ordinary text. For a link the url is escaped as well, so a
        // quote in it cannot end the href attribute, and the three values go in with one arg()
        // call, so a "%1" typed in a message is not taken for a placeholder.
        if (seg.url.isEmpty())
            html += escaped;
        else
            html += QStringLiteral("<a href=\"%1\" style=\"color:%2\">%3</a>")
                        .arg(seg.url.toHtmlEscaped(), linkColor.name(), escaped);
    }
    return html;
}

// A person's round avatar with the first letter of the name.
QIcon avatar(const QString &letter, const QColor &background)
{
    // The pixmap has 56 x 56 real pixels but, with a ratio of 2, is painted in 28 x 28 units,
    // which keeps the letter sharp on dense screens. The circle is 26 wide, leaving one unit
    // around it for the smoothed edge.
    QPixmap pix(QSize(28, 28) * 2);
    pix.setDevicePixelRatio(2);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawEllipse(QRectF(1, 1, 26, 26));
    p.setPen(Qt::white);
    p.setFont(Typography::font(TextStyle::LabelMedium, 12, QFont::Bold));
    p.drawText(QRectF(1, 1, 26, 26), Qt::AlignCenter, letter);
    // Painting has to end before the pixmap is handed on to the icon.
    p.end();
    return QIcon(pix);
}

// The small label size at normal weight. Times and attachment names use it as it is, author names
// in bold.
QFont smallFont()
{
    return Typography::font(TextStyle::LabelSmall, Typography::spec(TextStyle::LabelSmall).pixelSize, QFont::Normal);
}

QFont monospaceFont()
{
    // Takes the size from the BodySmall style and only the family from the system's fixed font, so
    // the hints keep the application's text scale.
    QFont f = Typography::font(TextStyle::BodySmall);
    f.setFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    f.setStyleHint(QFont::Monospace);
    return f;
}

// Builds the laid-out text of a bubble. layoutFor() measures with it, drawn() keeps one for
// painting and linkAt() looks up anchors in it; all three must pass the same font and the final
// width, or lines would break at different places.
std::unique_ptr<QTextDocument> makeDoc(const QString &html, const QFont &font, const QColor &color, int width)
{
    auto doc = std::make_unique<QTextDocument>();
    doc->setDefaultFont(font);
    // Without the default margin the text starts exactly at the body rectangle, so document
    // coordinates are the position minus the body's top left corner.
    doc->setDocumentMargin(0);
    // The style sheet has to be set before setHtml(), as it applies only to HTML inserted
    // afterwards.
    doc->setDefaultStyleSheet(QStringLiteral("body { color: %1; }").arg(color.name()));
    doc->setHtml(QStringLiteral("<body>") + html + QStringLiteral("</body>"));
    doc->setTextWidth(width);
    return doc;
}
} // namespace

// ---- Model ----

int ChatMessageModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a message, and messages have no children.
    return parent.isValid() ? 0 : int(_messages.size());
}

QVariant ChatMessageModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _messages.size())
        return {};
    const ChatMessage &m = _messages.at(index.row());
    // Hands out the whole record, so the delegate gets the message with one call instead of a role
    // per field.
    if (role == MessageRole)
        return QVariant::fromValue(m);
    if (role == Qt::DisplayRole)
        return m.body;
    // The same for every row: the delegate compares it with the message to decide whether the
    // bubble is the user's own.
    if (role == UserIdRole)
        return _userId;
    return {};
}

// Replaces the list while keeping rows that are in both, so the view does not lose its place for a
// single new message. Rows are matched by id from both ends; what lies between is removed and
// inserted, and kept rows with new content are reported last.
void ChatMessageModel::setMessages(const QList<ChatMessage> &messages)
{
    // The rows kept at the start and at the end, by id; none kept: another
    // channel (or a list that moved on by a whole window).
    const qsizetype common = std::min(_messages.size(), messages.size());
    // Length of the common start. Old ids a, b, c against new a, b, c, d give head 3 and tail 0,
    // so one row is inserted at 3.
    qsizetype head = 0;
    while (head < common && _messages.at(head).id == messages.at(head).id)
        ++head;
    // Length of the common end, limited to what the start left over, so that no row is counted
    // twice. Old ids b, c against new a, b, c give head 0 and tail 2, so one row is inserted at 0.
    qsizetype tail = 0;
    while (tail < common - head
           && _messages.at(_messages.size() - 1 - tail).id == messages.at(messages.size() - 1 - tail).id)
        ++tail;
    // A reset also covers a filled list that becomes empty. An empty model is left out, as its
    // first messages can go in as a plain insertion.
    if (head == 0 && tail == 0 && !_messages.isEmpty()) {
        beginResetModel();
        _messages = messages;
        endResetModel();
        return;
    }
    // The kept rows that differ, by their row in the new list. Records the
    // service carried over share their strings, so an unchanged row costs
    // a comparison of pointers.
    std::vector<qsizetype> changed;
    // The comparison has to be done here, while _messages still holds the old records. Both loops
    // add rows in rising order, the start first and then the end, which the grouping below relies
    // on.
    for (qsizetype i = 0; i < head; ++i)
        if (!(_messages.at(i) == messages.at(i)))
            changed.push_back(i);
    for (qsizetype i = tail - 1; i >= 0; --i)
        if (!(_messages.at(_messages.size() - 1 - i) == messages.at(messages.size() - 1 - i)))
            changed.push_back(messages.size() - 1 - i);
    // Old ids a, x, c against new a, y, z, c keep one row at each end: oldMiddle is 1 and
    // newMiddle is 2, so row 1 is removed and rows 1 to 2 are inserted.
    const qsizetype oldMiddle = _messages.size() - head - tail;
    const qsizetype newMiddle = messages.size() - head - tail;
    if (oldMiddle > 0) {
        // The last row is inclusive, hence the - 1. The rows must really leave the list between
        // begin and end, as the view may ask for the row count right after.
        beginRemoveRows({}, int(head), int(head + oldMiddle - 1));
        _messages.remove(head, oldMiddle);
        endRemoveRows();
    }
    // The model takes the list itself (shared, never copied); the kept rows
    // that differ are told after.
    if (newMiddle > 0) {
        beginInsertRows({}, int(head), int(head + newMiddle - 1));
        _messages = messages;
        endInsertRows();
    } else {
        // Even with nothing to insert the new list is taken over, because kept rows may carry new
        // content.
        _messages = messages;
    }
    // Joins neighbouring rows into one signal: changed rows 2, 3, 4 and 7 give dataChanged for 2
    // to 4 and for 7 alone. The row numbers belong to the new list, so this has to come after the
    // assignment.
    for (size_t k = 0; k < changed.size();) {
        size_t last = k;
        while (last + 1 < changed.size() && changed[last + 1] == changed[last] + 1)
            ++last;
        Q_EMIT dataChanged(index(int(changed[k])), index(int(changed[last])));
        k = last + 1;
    }
}

// ---- Bubble ----

struct ChatBubbleDelegate::Layout
{
    // The rectangles share the coordinates of the option's rect given to layoutFor(). A part the
    // message lacks keeps a null rectangle.
    QRect bubble;
    QRect author;
    QString authorText;
    QColor authorColor;
    QRect body;
    // Empty when the message has no text besides spaces; then no document is made and no link can
    // be hit.
    QString html;
    QRect attachment;
    QString attachmentText;
    QRect time;
    QString timeText;
    bool own = false;
    QColor background;
    // Stays invalid for the user's own messages, which paint() takes as no outline.
    QColor border;
    QColor text;
    QFont font;
    QFont small;
    // Height of the whole row, the gaps above and below the bubble included.
    int height = 0;
};

// A row's layout and laid-out text at a width, kept while it is drawn.
struct ChatBubbleDelegate::Drawn
{
    // This and the next three fields are what the layout was made from. An entry is used again
    // only if all four still match, so an edited message, a resized view or a new palette leads to
    // a new layout.
    ChatMessage message;
    QString userId;
    int width = -1;
    qint64 palette = 0;
    Layout layout;
    // Null for a message without text, such as a bare attachment.
    std::unique_ptr<QTextDocument> doc;
    // Stamp of the last use, taken from a counter that grows with each lookup; the lowest stamps
    // are dropped first.
    quint64 used = 0;
};

ChatBubbleDelegate::ChatBubbleDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

ChatBubbleDelegate::~ChatBubbleDelegate() = default;

// Finds the row's layout or makes it, for both sizeHint() and paint(). The reference points into
// the cache, so it should be used at once and not kept over another call, which may replace or
// drop the entry.
const ChatBubbleDelegate::Drawn &ChatBubbleDelegate::drawn(const QStyleOptionViewItem &option,
                                                           const QModelIndex &index) const
{
    const ChatMessage m = index.data(ChatMessageModel::MessageRole).value<ChatMessage>();
    const QString userId = index.data(ChatMessageModel::UserIdRole).toString();
    const int width = option.rect.width();
    // A message without an id is stored under its row, such as "#12". Another message may later
    // stand at that row, which the comparison of the full record below catches.
    const QString key = m.id.isEmpty() ? QStringLiteral("#") + QString::number(index.row()) : m.id;
    auto it = _drawn.find(key);
    if (it != _drawn.end()) {
        Drawn &d = **it;
        if (d.width == width && d.userId == userId && d.palette == option.palette.cacheKey() && d.message == m) {
            d.used = ++_used;
            return d;
        }
    }
    // The rows drawn lately: the least lately used half goes when full.
    if (_drawn.size() >= 256) {
        std::vector<quint64> used;
        for (const auto &d : std::as_const(_drawn))
            used.push_back(d->used);
        // Stamps differ from entry to entry, so with 256 entries the element at index 128 has
        // exactly 128 below it. Those go and 128 stay, which spares the next insertions from
        // clearing up again.
        std::nth_element(used.begin(), used.begin() + used.size() / 2, used.end());
        const quint64 median = used[used.size() / 2];
        for (auto d = _drawn.begin(); d != _drawn.end();)
            d = (*d)->used < median ? _drawn.erase(d) : std::next(d);
    }
    auto made = std::make_shared<Drawn>();
    made->message = m;
    made->userId = userId;
    made->width = width;
    made->palette = option.palette.cacheKey();
    QStyleOptionViewItem at = option;
    // The layout is made as if the row began at 0, so scrolling does not make it stale; paint()
    // adds the row's real top.
    at.rect.moveTop(0);
    made->layout = layoutFor(at, index);
    if (!made->layout.html.isEmpty())
        made->doc = makeDoc(made->layout.html, made->layout.font, made->layout.text, made->layout.body.width());
    made->used = ++_used;
    return **_drawn.insert(key, made);
}

QString ChatBubbleDelegate::timeText(const QDateTime &createdAt)
{
    // An undated message gets an empty text, yet its time line still takes up its height in the
    // bubble.
    return createdAt.isValid() ? TextFormat::dayTime(createdAt) : QString();
}

// Computes a bubble's full geometry from the option and the message, stacking author, text,
// attachment and time from top to bottom. The parts are first placed from 0,0 because the bubble's
// width, and with it the left edge of an own message, is known only after the widest part has been
// measured.
ChatBubbleDelegate::Layout ChatBubbleDelegate::layoutFor(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    Layout l;
    const ChatMessage m = index.data(ChatMessageModel::MessageRole).value<ChatMessage>();
    const QString userId = index.data(ChatMessageModel::UserIdRole).toString();
    const NolvaTokens tokens = NolvaTokens::of(option.palette);
    l.own = m.isOwn(userId);
    l.font = Typography::font(TextStyle::BodyMedium);
    l.small = smallFont();
    // Own messages get no author line: authorText stays empty and the block for it below takes no
    // height.
    if (l.own) {
        l.background = NolvaTokens::blue();
        l.text = Qt::white;
    } else {
        l.text = tokens.text();
        l.border = m.isAgent ? NolvaTokens::blue() : tokens.border();
        // A question outranks the agent's colour, so an agent's message with a questionId has the
        // question background but keeps the blue border and the agent's name.
        if (!m.questionId.isEmpty())
            l.background = tokens.dark() ? QColor(0x3A, 0x2E, 0x12) : QColor(0xFF, 0xF4, 0xDC);
        else if (m.isAgent)
            l.background = tokens.primarySoft();
        else
            l.background = tokens.surface();
        l.authorText = m.isAgent ? QStringLiteral("Агент платформы") : m.author;
        l.authorColor = m.isAgent ? NolvaTokens::blue() : tokens.muted();
    }
    const QString body = m.isAgent ? plainSymbols(m.body) : m.body;
    if (!body.trimmed().isEmpty())
        l.html = bodyHtml(body.trimmed(), l.own ? QColor(Qt::white) : tokens.primary());
    l.attachmentText = m.fileName;
    l.timeText = timeText(m.createdAt);

    const int viewWidth = option.rect.width();
    // Widest content allowed. A view 400 wide gives min(560, 376) - 20 = 356, one 1000 wide gives
    // 540, and one 90 wide would give 46, so the lower limit of 80 applies.
    const int maxInner = qMax(80, qMin(kMaxBubble, viewWidth - 24) - 2 * kPad);
    // The author is measured in bold because paint() draws it in bold; the plain font would give
    // too narrow a rectangle.
    QFont bold = l.small;
    bold.setBold(true);
    const QFontMetrics sm(l.small), bm(bold);
    int contentW = 0, y = kPad;
    if (!l.authorText.isEmpty()) {
        const int w = qMin(maxInner, bm.horizontalAdvance(l.authorText));
        l.author = QRect(0, y, w, bm.height());
        contentW = qMax(contentW, w);
        y += bm.height() + 2;
    }
    if (!l.html.isEmpty()) {
        auto doc = makeDoc(l.html, l.font, l.text, maxInner);
        // The text is laid out at the full width first, then narrowed to what its longest line
        // needs. Rounding up and adding 1 keeps that line from wrapping again: an ideal width of
        // 123.4 becomes 125.
        const int w = qMin(maxInner, int(std::ceil(doc->idealWidth())) + 1);
        doc->setTextWidth(w);
        // The height is read after the final width is set, since the width decides the number of
        // lines.
        const int h = int(std::ceil(doc->size().height()));
        l.body = QRect(0, y, w, h);
        contentW = qMax(contentW, w);
        y += h + 4;
    }
    if (!l.attachmentText.isEmpty()) {
        // The 30 covers the icon's 24 on the left and 4 on the right that paint() leaves free,
        // plus 2 to spare, so a name that fits is not shortened.
        const int w = qMin(maxInner, sm.horizontalAdvance(l.attachmentText) + 30);
        l.attachment = QRect(0, y, w, sm.height() + 10);
        contentW = qMax(contentW, w);
        y += l.attachment.height() + 4;
    }
    const int tw = sm.horizontalAdvance(l.timeText);
    contentW = qMax(contentW, tw);
    const int timeY = y;
    // With text 20 high and a small font 14 high, and neither author nor attachment, the text
    // starts at 10, the time at 34, and the bubble is 34 + 14 + 10 = 58 high.
    y += sm.height() + kPad;
    const int bubbleW = contentW + 2 * kPad;
    // Own messages stand at the right edge of the row, others at the left, each 8 away from it.
    const int left = l.own ? option.rect.right() - 8 - bubbleW : option.rect.left() + 8;
    const int top = option.rect.top() + 4;
    l.bubble = QRect(left, top, bubbleW, y);
    // Moves a part from content coordinates to its place in the row. Null rectangles are left
    // alone, because a missing part is recognised by them.
    auto place = [&](QRect &r) {
        if (!r.isNull())
            r.translate(left + kPad, top);
    };
    place(l.author);
    place(l.body);
    place(l.attachment);
    l.time = QRect(left + bubbleW - kPad - tw, top + timeY, tw, sm.height());
    // 4 above the bubble, as in top, and 4 below it: a bubble of 58 makes a row of 66.
    l.height = y + 8;
    return l;
}

QSize ChatBubbleDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // A view may ask for a size before the row has a rectangle; the widget's width then stands in,
    // as the height depends on where the text wraps.
    QStyleOptionViewItem opt = option;
    if (opt.rect.width() <= 0 && opt.widget)
        opt.rect.setWidth(opt.widget->width());
    return QSize(opt.rect.width(), drawn(opt, index).layout.height);
}

void ChatBubbleDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const Drawn &d = drawn(option, index);
    // Laid out at the top: moved to the row.
    Layout l = d.layout;
    const int dy = option.rect.top();
    for (QRect *r : {&l.bubble, &l.author, &l.body, &l.attachment, &l.time})
        if (!r->isNull())
            r->translate(0, dy);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // Curved corners, the one on the author's side less rounded.
    QPainterPath path;
    // Moving in by half a pixel puts the 1-pixel outline on pixel centres, so it is drawn sharp
    // and inside the bubble.
    const QRectF r = QRectF(l.bubble).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal R = 12, small = 4;
    // The small radius goes to the bottom right for own messages and to the bottom left for
    // others.
    const qreal bl = l.own ? R : small, br = l.own ? small : R;
    path.moveTo(r.left() + R, r.top());
    path.lineTo(r.right() - R, r.top());
    path.quadTo(r.right(), r.top(), r.right(), r.top() + R);
    path.lineTo(r.right(), r.bottom() - br);
    path.quadTo(r.right(), r.bottom(), r.right() - br, r.bottom());
    path.lineTo(r.left() + bl, r.bottom());
    path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - bl);
    path.lineTo(r.left(), r.top() + R);
    path.quadTo(r.left(), r.top(), r.left() + R, r.top());
    p->setPen(l.border.isValid() ? QPen(l.border, 1) : Qt::NoPen);
    p->setBrush(l.background);
    p->drawPath(path);
    if (!l.authorText.isEmpty()) {
        QFont bold = l.small;
        bold.setBold(true);
        p->setFont(bold);
        p->setPen(l.authorColor);
        p->drawText(l.author, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(bold).elidedText(l.authorText, Qt::ElideRight, l.author.width()));
    }
    if (d.doc) {
        // The document draws from its own origin, so the painter is moved to the text and back;
        // the parts after it use row coordinates again.
        p->translate(l.body.topLeft());
        d.doc->drawContents(p);
        p->translate(-l.body.topLeft());
    }
    if (!l.attachmentText.isEmpty()) {
        p->setPen(QPen(l.own ? QColor(Qt::white) : NolvaTokens::of(option.palette).border(), 1));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(QRectF(l.attachment).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        // The rectangle was made 10 higher than the small font, so the icon is as high as the
        // text, with 5 above and below.
        const int clip = l.attachment.height() - 10;
        const QPixmap icon = MaterialIcons::pixmap(QStringLiteral("attach_file"), clip, l.text);
        p->drawPixmap(l.attachment.left() + 6, l.attachment.top() + 5, icon);
        p->setFont(l.small);
        p->setPen(l.text);
        // The name is shortened in the middle, which keeps the file extension visible. The 28 is
        // the 24 and 4 taken off by adjusted().
        p->drawText(l.attachment.adjusted(24, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(l.small).elidedText(l.attachmentText, Qt::ElideMiddle, l.attachment.width() - 28));
    }
    p->setFont(l.small);
    p->setPen(l.own ? QColor(255, 255, 255, 200) : NolvaTokens::of(option.palette).muted());
    p->drawText(l.time, Qt::AlignRight | Qt::AlignVCenter, l.timeText);
    p->restore();
}

// Laid out with the option's real rectangle, so the result is in the view's coordinates; null when
// the message has no attachment.
QRect ChatBubbleDelegate::attachmentRect(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    return layoutFor(option, index).attachment;
}

QString ChatBubbleDelegate::linkAt(const QStyleOptionViewItem &option, const QModelIndex &index, const QPoint &pos)
{
    const Layout l = layoutFor(option, index);
    if (l.html.isEmpty() || !l.body.contains(pos))
        return {};
    // The document is built at the body's final width, the one used for painting, so the lines
    // break alike and the position meets the same word. anchorAt() gives an empty string beside a
    // link.
    auto doc = makeDoc(l.html, l.font, l.text, l.body.width());
    return doc->documentLayout()->anchorAt(QPointF(pos - l.body.topLeft()));
}

bool ChatBubbleDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                     const QModelIndex &index)
{
    // Acts on release alone; other events are left to the view.
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    const QPoint pos = static_cast<QMouseEvent *>(event)->position().toPoint();
    const Layout l = layoutFor(option, index);
    // The attachment is tested before the links. Only the row is sent, and the screen fetches the
    // message from the model.
    if (!l.attachment.isNull() && l.attachment.contains(pos)) {
        Q_EMIT attachmentClicked(index.row());
        return true;
    }
    const QString link = linkAt(option, index, pos);
    if (!link.isEmpty()) {
        Q_EMIT linkClicked(link);
        return true;
    }
    return false;
}

// ---- Screen ----

ChatScreen::ChatScreen(const Project &project, QWidget *parent) : QWidget(parent), _project(project)
{
    setObjectName(QStringLiteral("chat"));
    const AppSettings *settings = AppSettings::instance();
    // Comes first, because buildConversation() already asks the service for the user id. The
    // settings instance may be null; the service then gets an empty id.
    _chat = new TeamChat(project.id, settings ? settings->userId() : QString(), this);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildContacts());
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setProperty("nolvaRole", "divider");
    row->addWidget(divider);
    row->addWidget(buildConversation(), 1);

    // All connections are made before the loads below start, so no result of theirs can arrive
    // unheard.
    connect(_chat, &TeamChat::messagesChanged, this, &ChatScreen::refreshBody);
    connect(_chat, &TeamChat::loaded, this, &ChatScreen::loaded);
    connect(_chat, &TeamChat::contactsChanged, this, [this] {
        rebuildContacts();
        Q_EMIT contactsLoaded();
    });
    connect(_chat, &TeamChat::commandsChanged, this, &ChatScreen::refreshHints);
    connect(_chat, &TeamChat::sendingChanged, this, [this] { _send->setEnabled(!_chat->sending()); });
    // The input is emptied when the service reports the message as sent, not when sending starts,
    // so the text stays in view until then.
    connect(_chat, &TeamChat::sent, this, [this] { _input->clear(); });

    // The first filling shows what the service has before any reply, such as the built-in channels
    // and the title.
    rebuildContacts();
    refreshBody();
    detach(_chat->load(), this, QStringLiteral("team chat: messages"));
    detach(_chat->loadContacts(), this, QStringLiteral("team chat: contacts"));
}

QWidget *ChatScreen::buildContacts()
{
    _contacts = new QListWidget(this);
    _contacts->setObjectName(QStringLiteral("chat.contacts"));
    _contacts->setFixedWidth(210);
    _contacts->setFrameShape(QFrame::NoFrame);
    _contacts->setIconSize(QSize(22, 22));
    _contacts->setFont(Typography::font(TextStyle::BodyMedium));
    // Uses the click, not the change of the current item: rebuildContacts() sets the current item
    // itself, and that must not select a channel again.
    connect(_contacts, &QListWidget::itemClicked, this, &ChatScreen::onContact);
    return _contacts;
}

QWidget *ChatScreen::buildConversation()
{
    const NolvaTokens tokens = NolvaTokens::current();
    auto *body = new QWidget(this);
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    _titleLabel = new QLabel(body);
    _titleLabel->setObjectName(QStringLiteral("chat.title"));
    _titleLabel->setFont(
        Typography::font(TextStyle::TitleSmall, Typography::spec(TextStyle::TitleSmall).pixelSize, QFont::Bold));
    _titleLabel->setContentsMargins(12, 8, 12, 8);
    _titleLabel->setStyleSheet(QStringLiteral("border-bottom: 1px solid %1;").arg(NolvaTokens::css(tokens.border())));
    col->addWidget(_titleLabel);
    // Made once with an empty error and kept hidden; refreshBody() fills and shows it.
    _errorNotice = new ErrorNotice(CaughtError(QString()), {}, true, body);
    _errorNotice->setObjectName(QStringLiteral("chat.error"));
    _errorNotice->hide();
    col->addWidget(_errorNotice);

    auto *listHost = new QWidget(body);
    _listStack = new QStackedLayout(listHost);
    _empty = new QLabel(QStringLiteral("Сообщений пока нет"), listHost);
    _empty->setObjectName(QStringLiteral("chat.empty"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setFont(Typography::font(TextStyle::BodyMedium));
    // Rows measured as they are shown: a long channel costs per new
    // message what a short one does.
    _list = new LongListView(listHost);
    _list->setObjectName(QStringLiteral("chat.messages"));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    // The delegate is given the row the pointer is over even when no button is held.
    _list->setMouseTracking(true);
    _model = new ChatMessageModel(this);
    // Set before any messages arrive, as the bubbles need it to tell own messages from others.
    _model->setUserId(_chat->userId());
    _list->setModel(_model);
    auto *delegate = new ChatBubbleDelegate(_list);
    _list->setItemDelegate(delegate);
    connect(delegate, &ChatBubbleDelegate::linkClicked, this,
            [](const QString &url) { LinkText::openSafely(QUrl(url)); });
    connect(delegate, &ChatBubbleDelegate::attachmentClicked, this, [this](int row) {
        Telemetry::tap(QStringLiteral("chat.attachment"));
        detach(openAttachment(_model->message(row)), this, QStringLiteral("team chat: attachment"));
    });
    _listStack->addWidget(_empty);
    _listStack->addWidget(_list);
    col->addWidget(listHost, 1);

    auto *line = new QFrame(body);
    line->setFrameShape(QFrame::HLine);
    line->setProperty("nolvaRole", "divider");
    col->addWidget(line);
    _hints = new QListWidget(body);
    _hints->setObjectName(QStringLiteral("chat.hints"));
    _hints->setFrameShape(QFrame::NoFrame);
    _hints->setMaximumHeight(180);
    _hints->setFont(monospaceFont());
    _hints->hide();
    connect(_hints, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        // The hints are computed anew and picked by row, which works because refreshHints() adds
        // one item per command in the same order. The local list also keeps the command alive
        // while pick() changes the input and so rebuilds the items.
        const QList<ChatCommand> list = hints();
        const int row = _hints->row(item);
        if (row >= 0 && row < list.size()) {
            Telemetry::tap(QStringLiteral("chat.pick"));
            pick(list.at(row));
        }
    });
    col->addWidget(_hints);

    auto *inputRow = new QHBoxLayout;
    inputRow->setContentsMargins(8, 6, 8, 8);
    _input = new QPlainTextEdit(body);
    _input->setObjectName(QStringLiteral("chat.input"));
    _input->setFont(Typography::font(TextStyle::BodyMedium));
    // The input grows from one line to four: with a line of 20 it is between 34 and 94 high, the
    // 14 being room for the frame and margins.
    const int lineH = QFontMetrics(_input->font()).lineSpacing();
    _input->setMinimumHeight(lineH + 14);
    _input->setMaximumHeight(lineH * 4 + 14);
    connect(_input, &QPlainTextEdit::textChanged, this, &ChatScreen::refreshHints);
    inputRow->addWidget(_input, 1);
    _send = build::button(build::Button::Filled, QStringLiteral("Отправить"), QStringLiteral("chat.send"),
                          QStringLiteral("send"));
    _send->setParent(body);
    _send->setDefault(true);
    connect(_send, &QPushButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("chat.send"));
        detach(send(), this, QStringLiteral("team chat: send"));
    });
    inputRow->addWidget(_send);
    col->addLayout(inputRow);

    // Enter sends; Shift+Enter starts a new line.
    struct EnterFilter : QObject
    {
        ChatScreen *screen;
        // The screen is the filter's parent, so the filter is deleted with it and the pointer
        // stays valid for as long as it is used.
        explicit EnterFilter(ChatScreen *s) : QObject(s), screen(s) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() != QEvent::KeyPress)
                return false;
            auto *key = static_cast<QKeyEvent *>(event);
            // Key_Enter is the one on the number pad. Only Shift is looked at, so Ctrl+Enter sends
            // as well.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                && !(key->modifiers() & Qt::ShiftModifier)) {
                Telemetry::tap(QStringLiteral("chat.send"));
                detach(screen->send(), screen, QStringLiteral("team chat: send"));
                // Returning true keeps the key from the editor, which would otherwise add a line
                // break.
                return true;
            }
            return false;
        }
    };
    _input->installEventFilter(new EnterFilter(this));
    return body;
}

QString ChatScreen::channel() const
{
    return _chat->channel();
}

QString ChatScreen::title() const
{
    return _chat->title();
}

QString ChatScreen::error() const
{
    return _chat->error();
}

bool ChatScreen::sending() const
{
    return _chat->sending();
}

QList<ChatMessage> ChatScreen::messages() const
{
    return _chat->messages();
}

QList<ChatMember> ChatScreen::people() const
{
    return _chat->people();
}

QList<ChatChannel> ChatScreen::channels() const
{
    return _chat->channels();
}

QList<ChatCommand> ChatScreen::commands() const
{
    return _chat->commands();
}

void ChatScreen::projectCall(const QString &op, const QJsonObject &)
{
    // Only "load" is acted on; other operations are ignored, and the arguments are not used.
    if (op == QLatin1String("load"))
        detach(load(), this, QStringLiteral("team chat: messages"));
}

QCoro::Task<void> ChatScreen::load()
{
    // Nothing is caught here, so a failure reaches whoever awaits the task.
    auto task = _chat->load();
    co_await std::move(task);
}

void ChatScreen::say(const QString &text)
{
    SnackBar::show(this, text);
    Q_EMIT passingMessage(text);
}

void ChatScreen::selectChannel(const QString &id, const QString &title)
{
    _chat->select(id, title);
    // The list is rebuilt to move the highlight to the channel just chosen.
    rebuildContacts();
}

void ChatScreen::openPerson(const ChatMember &member)
{
    detach(openDm(member), this, QStringLiteral("team chat: direct channel"));
}

// Takes the member by value: the coroutine goes on after openPerson() has returned, when a
// reference could point to a deleted contact.
QCoro::Task<void> ChatScreen::openDm(ChatMember member)
{
    const CoGuard guard(this);
    try {
        auto task = _chat->openDirect(member);
        co_await guard(task);
        rebuildContacts();
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        // The text is taken inside the handler, where current_exception() still refers to the
        // failure, and guard.check() comes before say(), which uses the screen.
        const QString text = CaughtError::fromException(std::current_exception()).text;
        guard.check();
        say(text);
    }
}

QCoro::Task<void> ChatScreen::send()
{
    const CoGuard guard(this);
    try {
        // The text is read as it stands when sending starts; clearing the input is left to the
        // sent signal.
        auto task = _chat->send(_input->toPlainText());
        co_await guard(task);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        const QString text = CaughtError::fromException(std::current_exception()).text;
        guard.check();
        say(text);
    }
}

void ChatScreen::createGroup()
{
    // The dialog is not awaited: its answer starts the creation, and a
    // screen that goes takes the dialog with it.
    const ChatScreenDialogs::GroupForm form = ChatScreenDialogs::newGroup(this, _chat->people());
    QDialog *dialog = form.dialog;
    QLineEdit *name = form.name;
    const std::shared_ptr<QStringList> chosen = form.chosen;
    connect(dialog, &QDialog::finished, this, [this, name, chosen](int result) {
        if (result != QDialog::Accepted)
            return;
        // A name of spaces alone counts as empty. Without a name or without chosen people the
        // dialog closes and no group is made.
        const QString title = name->text().trimmed();
        if (title.isEmpty() || chosen->isEmpty())
            return;
        // The lambda captures nothing and takes everything by value. The lambda object is gone
        // when this handler returns, while parameters are copied into the coroutine and live as
        // long as it does; captures would dangle after the first wait.
        auto task = [](QPointer<ChatScreen> screen, QString title, QStringList ids) -> QCoro::Task<void> {
            const CoGuard guard(screen);
            try {
                auto t = screen->_chat->createGroup(title, ids);
                co_await guard(t);
                screen->rebuildContacts();
            } catch (const ContextGone &) {
                throw;
            } catch (...) {
                const QString text = CaughtError::fromException(std::current_exception()).text;
                guard.check();
                screen->say(text);
            }
        };
        detach(task(this, title, *chosen), this, QStringLiteral("team chat: new group"));
    });
    TelemetryWatch::nameDialog(dialog, QStringLiteral("chat-group"));
    DialogSize::open(dialog);
    name->setFocus();
}

// The message is a copy, so a list that changes during the download does not matter.
QCoro::Task<void> ChatScreen::openAttachment(ChatMessage message)
{
    const CoGuard guard(this);
    try {
        auto task = _chat->downloadAttachment(message);
        const QString file = co_await guard(task);
        // The preview is optional: without a registered FilesViews the user is told where the file
        // was saved. The preview is started, not awaited, so its errors do not end up in the
        // handlers below.
        if (auto *preview = Ports::get<FilesViews>())
            detach(preview->showFilePreview(this, TeamChat::safeFileName(message.fileName), file), this,
                   QStringLiteral("attachment preview"));
        else
            say(QStringLiteral("Вложение сохранено: ") + file);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        const QString text = CaughtError::fromException(std::current_exception()).text;
        guard.check();
        say(text);
    }
}

void ChatScreen::onContact(QListWidgetItem *item)
{
    if (!item)
        return;
    // Headers have a kind of their own that matches no branch, so they do nothing.
    const QString kind = item->data(KindRole).toString();
    if (kind == QLatin1String("channel")) {
        Telemetry::tap(QStringLiteral("chat.channel"));
        // The id and title are read out as separate strings first, because selectChannel()
        // rebuilds the list and deletes this item.
        selectChannel(item->data(ChannelIdRole).toString(), item->data(ChannelTitleRole).toString());
    } else if (kind == QLatin1String("person")) {
        Telemetry::tap(QStringLiteral("chat.dm"));
        openPerson(item->data(MemberRole).value<ChatMember>());
    } else if (kind == QLatin1String("create")) {
        Telemetry::tap(QStringLiteral("chat.group.new"));
        createGroup();
    }
}

// Fills the contacts from scratch: built-in channels, people, groups, then the entry for a new
// group. Item pointers from before are invalid afterwards.
void ChatScreen::rebuildContacts()
{
    const NolvaTokens tokens = NolvaTokens::current();
    const QString current = _chat->channel();
    _contacts->clear();
    auto channelTile = [&](const QString &id, const QString &title, const QString &icon) {
        auto *item = new QListWidgetItem(title, _contacts);
        item->setData(KindRole, QStringLiteral("channel"));
        item->setData(ChannelIdRole, id);
        item->setData(ChannelTitleRole, title);
        item->setIcon(MaterialIcons::icon(icon, 20, tokens.muted()));
        if (id == current)
            _contacts->setCurrentItem(item);
    };
    auto header = [&](const QString &text) {
        auto *item = new QListWidgetItem(text, _contacts);
        item->setFlags(Qt::NoItemFlags);
        item->setData(KindRole, QStringLiteral("header"));
        item->setFont(
            Typography::font(TextStyle::LabelSmall, Typography::spec(TextStyle::LabelSmall).pixelSize, QFont::Bold));
    };
    const QStringList builtInIcons{QStringLiteral("forum"), QStringLiteral("lock"), QStringLiteral("smart_toy")};
    const QList<TeamChat::BuiltIn> builtIn = TeamChat::builtInChannels();
    // value() instead of at() tolerates a built-in channel beyond the three icons.
    for (int i = 0; i < builtIn.size(); ++i)
        channelTile(builtIn.at(i).id, builtIn.at(i).title, builtInIcons.value(i));
    const QList<ChatMember> people = _chat->people();
    if (!people.isEmpty()) {
        header(QStringLiteral("Личные"));
        for (const ChatMember &person : people) {
            const QString name = person.name();
            // The person's function goes on a second line, and is left out when it has no label.
            const QString label = ChatMember::functionLabel(person.func);
            auto *item = new QListWidgetItem(label.isEmpty() ? name : name + QLatin1Char('\n') + label, _contacts);
            item->setData(KindRole, QStringLiteral("person"));
            item->setData(MemberRole, QVariant::fromValue(person));
            item->setIcon(avatar(name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper(), NolvaTokens::blue()));
            // A person is highlighted through the direct channel shared with them. The empty check
            // keeps people without one from matching.
            const QString dm = TeamChat::dmChannelOf(_chat->channels(), person.id);
            if (!dm.isEmpty() && dm == current)
                _contacts->setCurrentItem(item);
        }
    }
    header(QStringLiteral("Группы"));
    for (const ChatChannel &channel : _chat->channels())
        if (channel.isGroup())
            channelTile(channel.id, channel.title, QStringLiteral("group"));
    auto *create = new QListWidgetItem(QStringLiteral("Создать группу"), _contacts);
    create->setData(KindRole, QStringLiteral("create"));
    create->setIcon(MaterialIcons::icon(QStringLiteral("group_add"), 20, tokens.muted()));
}

// Brings the title, the error, the messages and the input's prompt in line with the service. The
// errors and the messages are independent, so messages stay readable under an error.
void ChatScreen::refreshBody()
{
    _titleLabel->setText(_chat->title());
    const QString error = _chat->error();
    _errorNotice->setVisible(!error.isEmpty());
    if (!error.isEmpty())
        _errorNotice->setError(_chat->failure() ? CaughtError::fromException(_chat->failure()) : CaughtError(error));
    const QList<ChatMessage> messages = _chat->messages();
    _model->setMessages(messages);
    _listStack->setCurrentWidget(messages.isEmpty() ? static_cast<QWidget *>(_empty) : _list);
    _input->setPlaceholderText(_chat->inAgentChannel()
                                   ? QStringLiteral("Спросите агента или наберите «/» — подскажу команды")
                                   : QStringLiteral("Сообщение"));
    // The channel may have changed, and with it whether hints are offered, even though the input
    // text is the same.
    refreshHints();
}

QList<ChatCommand> ChatScreen::hints() const
{
    // Commands are offered in the agent channel alone; elsewhere the empty list hides the hints.
    if (!_chat->inAgentChannel())
        return {};
    return TeamChat::commandHints(_chat->commands(), _input->toPlainText());
}

void ChatScreen::refreshHints()
{
    const QList<ChatCommand> list = hints();
    _hints->clear();
    for (const ChatCommand &command : list) {
        // A command "/a" with arguments "b", description "c" and aliases "d" and "e" reads "/a b
        // — c  d e".
        QString line = command.command;
        if (!command.args.isEmpty())
            line += QLatin1Char(' ') + command.args;
        line += QStringLiteral("  — ") + command.description;
        if (!command.aliases.isEmpty())
            line += QStringLiteral("  ") + command.aliases.join(QLatin1Char(' '));
        new QListWidgetItem(line, _hints);
    }
    _hints->setVisible(!list.isEmpty());
}

void ChatScreen::pick(const ChatCommand &command)
{
    // Sets off textChanged, so the hints are rebuilt for the new text before the next line runs.
    _input->setPlainText(command.pickText());
    QTextCursor cursor = _input->textCursor();
    // setPlainText() leaves the cursor at the start; at the end the user can go on typing the
    // arguments.
    cursor.movePosition(QTextCursor::End);
    _input->setTextCursor(cursor);
    _input->setFocus();
}

// Builds the option from the viewport, the list's font and the row's visible rectangle, so the
// answer is in viewport coordinates and follows the scroll position.
QRect ChatScreen::attachmentRect(int row) const
{
    QStyleOptionViewItem option;
    option.initFrom(_list->viewport());
    option.font = _list->font();
    option.rect = _list->visualRect(_model->index(row));
    return ChatBubbleDelegate::attachmentRect(option, _model->index(row));
}

// The position is in viewport coordinates, like the row rectangle it is compared with; the result
// is empty where there is no link.
QString ChatScreen::linkAt(int row, const QPoint &pos) const
{
    QStyleOptionViewItem option;
    option.initFrom(_list->viewport());
    option.font = _list->font();
    option.rect = _list->visualRect(_model->index(row));
    return ChatBubbleDelegate::linkAt(option, _model->index(row), pos);
}
