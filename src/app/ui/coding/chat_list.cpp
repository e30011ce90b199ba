/*
 * Turns the chats of the main service and its lanes into one flat list and draws it. chatTiles
 * decides order and nesting, ChatListModel keeps the tiles beside a cached copy of what each one
 * shows, and the delegate paints from the model's roles. The cache lets show be called after each
 * change of a service: rows are compared and only the differing ones announced. Tiles and cached
 * entries share their row numbers and must stay in step.
 */
#include "ui/coding/chat_list.h"

#include "core/nolva_theme.h"
#include "ui/common/card_builder.h"
#include "ui/common/material_icons.h"

#include <QHash>
#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>

namespace {

// Compiled once and kept. This pattern captures the version, so "Сборка v12 · API" gives 12; the
// next one also needs the separator and is the part cut from a nested title, leaving API.
const QRegularExpression &buildTitle()
{
    static const QRegularExpression re(QStringLiteral("^Сборка v(\\d+)"));
    return re;
}
const QRegularExpression &nestedPrefix()
{
    static const QRegularExpression re(QStringLiteral("^Сборка v\\d+ · "));
    return re;
}

// The order of the tests sets the priority: a limit note hides a waiting question, and either
// replaces the plain role.
QString laneRole(const CodingService *svc)
{
    if (!svc)
        return QStringLiteral("помощник");
    if (!svc->limitNote().isEmpty())
        return QStringLiteral("помощник · лимит Claude");
    if (svc->permission() || svc->pendingQuestions())
        return QStringLiteral("помощник · спрашивает");
    return QStringLiteral("помощник");
}

} // namespace

QString ChatTile::title() const
{
    if (!chat)
        return {};
    if (!nested)
        return chat->title;
    QString t = chat->title;
    return t.remove(nestedPrefix());
}

// Compares what makes a row the same row. Busy state, selection and the text of the chat's title
// are not compared, so show treats their changes as row updates and not as a reset.
bool ChatTile::operator==(const ChatTile &other) const
{
    return service == other.service && chat == other.chat && nested == other.nested && role == other.role;
}

// With a lane chat "Сборка v2 · API" and main chats "Сборка v2" (an express build) and Notes, the
// result is the build, API nested under it, then Notes. Lane chats whose title names no version
// are left out, and without a main service the list is empty.
QList<ChatTile> chatTiles(CodingService *main, const QList<CodingService *> &lanes)
{
    QList<ChatTile> out;
    if (!main)
        return out;
    // 1. Lane chats by version, groups in the order first made.
    QStringList order;
    QHash<QString, QList<ChatTile>> groups;
    for (CodingService *lane : lanes)
        for (const ChatPtr &chat : lane->chats()) {
            const auto m = buildTitle().match(chat->title);
            if (!m.hasMatch())
                continue;
            const QString version = m.captured(1);
            if (!groups.contains(version))
                order << version;
            groups[version] << ChatTile{lane, chat, true, QString()};
        }
    // 2. The main chats, the groups after their build chat.
    QSet<QString> met;
    for (const ChatPtr &chat : main->chats()) {
        const auto m = buildTitle().match(chat->title);
        if (chat->isExpress() && m.hasMatch() && groups.contains(m.captured(1))) {
            out << ChatTile{main, chat, false, QStringLiteral("главный агент")};
            const QString version = m.captured(1);
            // Two main chats can carry the same version. Both get the role text, but the group
            // follows only the first, so its tiles are not repeated.
            if (!met.contains(version)) {
                met.insert(version);
                out << groups.value(version);
            }
            continue;
        }
        out << ChatTile{main, chat, false, QString()};
    }
    // 3. Groups whose build chat is not among the main chats.
    for (const QString &version : std::as_const(order))
        if (!met.contains(version))
            out << groups.value(version);
    return out;
}

ChatListModel::Shown ChatListModel::shownOf(const ChatTile &tile) const
{
    Shown s;
    s.title = tile.title();
    s.role = tile.nested ? laneRole(tile.service) : tile.role;
    s.busy = tile.service && tile.service->busyIn(tile.chat);
    // Each service has its own current chat, so comparing the chat alone could mark a row in
    // several lanes; the row's service must also be the one on view.
    s.selected = tile.service && tile.service == _current && tile.chat == tile.service->current();
    return s;
}

void ChatListModel::show(const QList<ChatTile> &tiles, CodingService *shown)
{
    _current = shown;
    // A reset makes the view rebuild its rows, so it is kept for a changed tile list. Selecting
    // another chat of the same list costs two row updates: the old row and the new one.
    if (tiles != _tiles) {
        beginResetModel();
        _tiles = tiles;
        _shown.clear();
        for (const ChatTile &t : std::as_const(_tiles))
            _shown << shownOf(t);
        endResetModel();
        return;
    }
    for (int i = 0; i < _tiles.size(); ++i) {
        Shown s = shownOf(_tiles.at(i));
        if (!(s == _shown.at(i))) {
            _shown[i] = s;
            Q_EMIT dataChanged(index(i), index(i));
        }
    }
}

int ChatListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_tiles.size());
}

QVariant ChatListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _shown.size())
        return {};
    const Shown &s = _shown.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return s.title;
    case Qt::ToolTipRole:
        return _tiles.at(index.row()).chat ? _tiles.at(index.row()).chat->title : QString();
    case RoleTextRole:
        return s.role;
    case NestedRole:
        return _tiles.at(index.row()).nested;
    case BusyRole:
        return s.busy;
    case SelectedRole:
        return s.selected;
    default:
        return {};
    }
}

// Serves both painting and hit testing, so each caller must pass the full item rectangle and not
// the inset one. For a tile 220 wide starting at 0, right() is 219 and the icon covers x from 189
// to 212.
QRect ChatTileDelegate::deleteRect(const QRect &tile)
{
    return QRect(tile.right() - 30, tile.center().y() - 12, 24, 24);
}

QSize ChatTileDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Room for two title lines is kept even when the title needs one. With font heights of 16 and
    // 14, a plain row is 44 high and one with a role 60. The fonts must match those in paint.
    const QFontMetrics title(build::font(TextStyle::BodyMedium, 13));
    int h = 2 * title.height() + 12;
    if (!index.data(ChatListModel::RoleTextRole).toString().isEmpty())
        h += QFontMetrics(build::font(TextStyle::BodySmall, 11)).height() + 2;
    return {option.rect.width(), h};
}

void ChatTileDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const NolvaTokens tokens = NolvaTokens::of(option.palette);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect.adjusted(4, 2, -4, -2);
    if (index.data(ChatListModel::SelectedRole).toBool()) {
        p->setPen(Qt::NoPen);
        p->setBrush(tokens.primarySoft());
        p->drawRoundedRect(r, 8, 8);
    } else if (option.state & QStyle::State_MouseOver) {
        p->setPen(Qt::NoPen);
        p->setBrush(tokens.subtle());
        p->drawRoundedRect(r, 8, 8);
    }
    const bool nested = index.data(ChatListModel::NestedRole).toBool();
    // In a tile 220 wide the inset row begins at 4, so the text starts at 20, or at 32 when
    // nested, and has 165 or 153 to run before it stops 4 short of the delete icon.
    int left = r.left() + (nested ? 28 : 16);
    const QRect lead(left - 16, r.top() + 8, 14, 14);
    if (index.data(ChatListModel::BusyRole).toBool()) {
        p->setPen(QPen(tokens.primary(), 2));
        // Angles are in sixteenths of a degree: from the top, three quarters of a circle
        // clockwise.
        p->drawArc(lead.adjusted(1, 1, -1, -1), 90 * 16, -270 * 16);
    } else if (nested && MaterialIcons::available()) {
        p->setPen(tokens.muted());
        p->setFont(MaterialIcons::font(14));
        p->drawText(lead, Qt::AlignCenter, MaterialIcons::glyph(QStringLiteral("subdirectory_arrow_right")));
    }
    const QRect del = deleteRect(option.rect);
    const QFont titleFont = build::font(TextStyle::BodyMedium, 13);
    const QFontMetrics fm(titleFont);
    const int width = del.left() - 4 - left;
    p->setFont(titleFont);
    p->setPen(tokens.text());
    // At most two lines, the second cut with an ellipsis.
    const QString title = index.data(ChatListModel::TitleRole).toString();
    QTextLayout layoutText(title, titleFont);
    layoutText.beginLayout();
    QStringList lines;
    int start = 0;
    for (int i = 0; i < 2; ++i) {
        QTextLine line = layoutText.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // The first line ends where the layout wraps it; the second takes the whole remainder and
        // lets the elision cut it, so a title of five lines still ends in an ellipsis.
        if (i == 1)
            lines << fm.elidedText(title.mid(line.textStart()), Qt::ElideRight, width);
        else
            lines << title.mid(line.textStart(), line.textLength());
        start = line.textStart() + line.textLength();
    }
    layoutText.endLayout();
    Q_UNUSED(start);
    int y = r.top() + 6;
    for (const QString &line : std::as_const(lines)) {
        p->drawText(QRect(left, y, width, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, line.trimmed());
        y += fm.height();
    }
    const QString role = index.data(ChatListModel::RoleTextRole).toString();
    if (!role.isEmpty()) {
        p->setFont(build::font(TextStyle::BodySmall, 11));
        p->setPen(tokens.muted());
        p->drawText(QRect(left, y + 2, width, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, role);
    }
    p->setPen(tokens.muted());
    if (MaterialIcons::available()) {
        p->setFont(MaterialIcons::font(18));
        p->drawText(del, Qt::AlignCenter, MaterialIcons::glyph(QStringLiteral("delete_outline")));
    } else {
        p->drawText(del, Qt::AlignCenter, QStringLiteral("×"));
    }
    p->restore();
}
