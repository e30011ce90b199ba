/*
 * Draws documents as a column of cards and turns presses on them into the callbacks the list was
 * built with. One layout function places the parts of a card; painting, hit testing, tooltips and
 * the action menu take their rectangles from it, so what is drawn is also what reacts. New data
 * enters through setItems(), which replaces the rows and then starts or stops the spinner timer. A
 * left press is remembered with its area and acted on at release, unless a half-second hold on the
 * card body has already started a download. The list is as tall as its rows.
 */
#include "ui/files/doc_list.h"

#include "core/clock.h"
#include "core/nolva_theme.h"
#include "core/typography.h"
#include "services/files/files_docs.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/material_icons.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>

#include <chrono>

using namespace std::chrono_literals;

namespace {
// Side of a button's press area. Painting insets it by 2 px on each side, which leaves 20 px, the
// size the button icons are requested in.
constexpr int iconSide = 24;
constexpr int spacing = 8;

// Used both to measure the status chip and to draw its text; with two different fonts the label
// could outgrow the width reserved for it.
QFont chipFont()
{
    return Typography::font(TextStyle::LabelSmall, 11, QFont::DemiBold);
}

// Decides whether a row has the cache button: the document must be uploaded, and one that is
// approved or signed does not get it.
bool storable(const FileDoc &doc)
{
    const QString status = doc.status;
    return doc.uploaded() && status != QLatin1String("approved") && status != QLatin1String("signed");
}

// A client never gets the status button, and neither does a row whose status has no actions to
// offer, so the menu is not opened empty.
bool hasActions(const DocItem &item)
{
    return !item.look.client && !FilesDocs::statusActions(item.doc.status).isEmpty();
}

// Rectangles of one row in the coordinates of the row passed in. A part that the row does not have
// stays a default QRect, which is empty and contains no point, so it is neither painted nor hit.
struct RowParts
{
    QRect card, icon, title, subtitle, restore, cache, action, visibility, spinner, status;
};

// Places the icon at the left, then hands out the right-hand parts from the right edge inwards,
// and gives the title and subtitle what is left. An absent part takes no room, so the parts to its
// left move right. With a row from x = 0, 400 px wide, and a generating document with only the
// visibility button, the spinner covers 376 to 391, the button 344 to 367 and the text 40 to 334.
RowParts partsOf(const QRect &row, const DocItem &item)
{
    RowParts p;
    p.card = row.adjusted(0, 0, 0, -DocDelegate::gap);
    const int middle = p.card.center().y();
    p.icon = QRect(p.card.left() + 10, middle - 11, 22, 22);
    int x = p.card.right() - 8;
    // x is the rightmost free pixel. Each call takes a box ending there, centred on the card's
    // middle line, and moves x left past the box and one spacing, so the order of the calls is the
    // order on screen from right to left.
    const auto take = [&](int width, int height) {
        const QRect r(x - width + 1, middle - height / 2, width, height);
        x -= width + spacing;
        return r;
    };
    if (item.doc.generating) {
        p.spinner = take(16, 16);
    } else {
        const QString chip = FilesDocs::statusChip(item.doc.status);
        // The 16 px are padding, 8 on each side of the centred label: a label 40 px wide gets a
        // chip of 56. A status without a chip text reserves nothing.
        if (!chip.isEmpty())
            p.status = take(QFontMetrics(chipFont()).horizontalAdvance(chip) + 16, 18);
    }
    p.visibility = take(iconSide, iconSide);
    if (hasActions(item))
        p.action = take(iconSide, iconSide);
    if (storable(item.doc))
        p.cache = take(iconSide, iconSide);
    if (item.doc.archived && !item.look.client)
        p.restore = take(iconSide, iconSide);
    const int left = p.icon.right() + 1 + spacing;
    const int right = x;
    // In a row too narrow for its buttons the difference turns negative; clamping it to 0 gives
    // the texts an empty width instead of an inverted rectangle.
    const int width = std::max(0, right - left);
    p.title = QRect(left, p.card.top() + 6, width, 20);
    p.subtitle = QRect(left, p.title.bottom() + 1, width, 16);
    return p;
}

// Cache and visibility show a state as well as a button: blue when the file is cached or open to
// the client, grey otherwise. The other two look the same in every row that has them.
QIcon areaIcon(const DocItem &item, DocArea area, const NolvaTokens &t)
{
    switch (area) {
    case DocArea::restore:
        return MaterialIcons::icon(QStringLiteral("unarchive"), 20, t.muted());
    case DocArea::cache:
        return item.look.cached ? MaterialIcons::icon(QStringLiteral("check_circle"), 20, NolvaTokens::blue())
                                : MaterialIcons::icon(QStringLiteral("download"), 20, NolvaTokens::grey());
    case DocArea::action:
        return MaterialIcons::icon(QStringLiteral("verified"), 20, t.muted());
    case DocArea::visibility:
        return item.doc.clientVisible ? MaterialIcons::icon(QStringLiteral("visibility"), 20, NolvaTokens::blue())
                                      : MaterialIcons::icon(QStringLiteral("visibility_off"), 20, NolvaTokens::grey());
    case DocArea::none:
    case DocArea::body:
        break;
    }
    return {};
}
} // namespace

// These roles serve callers that ask the model for text; the delegate paints from the rows
// themselves, so a change here does not alter the cards.
QVariant DocListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const DocItem &item = _rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return item.doc.title;
    case Qt::AccessibleDescriptionRole:
        return FilesDocs::subtitle(item.doc, item.look.folderChosen);
    case IdRole:
        return item.doc.id;
    default:
        return {};
    }
}

QRect DocDelegate::areaRect(const QRect &row, const DocItem &item, DocArea area)
{
    const RowParts p = partsOf(row, item);
    switch (area) {
    case DocArea::none:
        return {};
    case DocArea::body:
        return p.card;
    case DocArea::restore:
        return p.restore;
    case DocArea::cache:
        return p.cache;
    case DocArea::action:
        return p.action;
    case DocArea::visibility:
        return p.visibility;
    }
    return {};
}

// Buttons are tried before the body because they lie inside the card, whose rectangle would
// otherwise claim their points. The gap below the card belongs to the row but yields none.
DocArea DocDelegate::areaAt(const QRect &row, const DocItem &item, const QPoint &point)
{
    for (DocArea area : {DocArea::restore, DocArea::cache, DocArea::action, DocArea::visibility})
        if (areaRect(row, item, area).contains(point))
            return area;
    return areaRect(row, item, DocArea::body).contains(point) ? DocArea::body : DocArea::none;
}

QString DocDelegate::toolTip(const DocItem &item, DocArea area)
{
    switch (area) {
    case DocArea::restore:
        return QStringLiteral("Вернуть из архива: модель снова читает документ целиком");
    case DocArea::cache:
        return item.look.cached ? QStringLiteral("Файл скачан и совпадает с платформой")
                                : QStringLiteral("Скачать файл в служебную папку проекта");
    case DocArea::action:
        return QStringLiteral("Утвердить или подписать");
    case DocArea::visibility:
        return item.doc.clientVisible ? QStringLiteral("Заказчик видит файл — закрыть")
                                      : QStringLiteral("Открыть файл заказчику");
    case DocArea::body:
        return item.doc.title;
    case DocArea::none:
        break;
    }
    return {};
}

void DocDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The delegate needs the full item, not single roles, so it works only with an index that
    // comes straight from DocListModel; behind a proxy model the cast fails and nothing is drawn.
    const auto *model = qobject_cast<const DocListModel *>(index.model());
    if (!model || index.row() >= model->rows().size())
        return;
    const DocItem &item = model->rows().at(index.row());
    const NolvaTokens t = NolvaTokens::current();
    const RowParts p = partsOf(option.rect, item);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The half-pixel inset puts the 1 px outline on pixel centres, which keeps it sharp and inside
    // the card.
    card.addRoundedRect(QRectF(p.card).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter->fillPath(card, (option.state & QStyle::State_MouseOver) ? t.subtle() : t.surface());
    // The focus border also requires an active window, so the thick outline goes away when the
    // user switches to another window.
    const bool focused = (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Active);
    painter->setPen(QPen(focused ? t.primary() : t.border(), focused ? 2 : 1));
    painter->drawPath(card);

    const QString type = item.doc.type;
    MaterialIcons::icon(FilesDocs::typeIcon(type), 22, t.primary()).paint(painter, p.icon);

    painter->setPen(t.text());
    const QFont titleFont = Typography::font(TextStyle::BodyMedium);
    painter->setFont(titleFont);
    painter->drawText(p.title, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(titleFont).elidedText(item.doc.title, Qt::ElideRight, p.title.width()));
    const QFont smallFont = Typography::font(TextStyle::BodySmall);
    painter->setFont(smallFont);
    painter->setPen(t.muted());
    painter->drawText(p.subtitle, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(smallFont).elidedText(FilesDocs::subtitle(item.doc, item.look.folderChosen),
                                                         Qt::ElideRight, p.subtitle.width()));

    for (DocArea area : {DocArea::restore, DocArea::cache, DocArea::action, DocArea::visibility}) {
        const QRect r = areaRect(option.rect, item, area);
        if (r.isEmpty())
            continue;
        const QIcon icon = areaIcon(item, area, t);
        // Only the look changes here; act() checks the same busy flag to ignore the press.
        const bool enabled = !(area == DocArea::cache && item.look.busy);
        icon.paint(painter, r.adjusted(2, 2, -2, -2), Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
    }

    if (!p.spinner.isEmpty()) {
        painter->setPen(QPen(t.primary(), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negated start
        // makes the three-quarter arc turn clockwise as the angle grows.
        painter->drawArc(QRectF(p.spinner).adjusted(1, 1, -1, -1), -_angle * 16, 270 * 16);
    } else if (!p.status.isEmpty()) {
        const QString status = item.doc.status;
        const QColor c = FilesDocs::statusColor(status);
        QColor soft = c;
        soft.setAlphaF(0.12);
        QPainterPath chip;
        chip.addRoundedRect(QRectF(p.status), 9, 9);
        painter->fillPath(chip, soft);
        painter->setPen(c);
        painter->setFont(chipFont());
        painter->drawText(p.status, Qt::AlignCenter, FilesDocs::statusChip(status));
    }
    painter->restore();
}

QSize DocDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {option.rect.width(), rowHeight + gap};
}

DocList::DocList(DocRowActions actions, QWidget *parent)
    : QListView(parent), _actions(std::move(actions)), _model(new DocListModel(this)), _delegate(new DocDelegate(this))
{
    setObjectName(QStringLiteral("files.docs"));
    setModel(_model);
    setItemDelegate(_delegate);
    // Holds because sizeHint() gives each row the same height; rows of differing heights would
    // need this removed and the height sums below changed.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, move events come only while a button is down, and the hover colour would
    // not follow the pointer.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // A long press downloads instead of opening.
    _hold = new ClockTimer(this);
    _hold->setSingleShot(true);
    _hold->setInterval(500ms);
    connect(_hold, &ClockTimer::timeout, this, [this] {
        // The item is looked up when the timer fires rather than kept from the press, since the
        // rows may have been replaced in between; if the index no longer leads to a row, nothing
        // is downloaded.
        const DocItem *item = itemAt(_pressed);
        if (!item)
            return;
        _held = true;
        Telemetry::tap(QStringLiteral("files.doc.download"));
        _actions.download(item->doc);
    });
    // Turns the arcs of the documents being generated.
    _spin = new ClockTimer(this);
    _spin->setInterval(50ms);
    connect(_spin, &ClockTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 50 ms make one turn in 600 ms; the remainder keeps the
        // angle between 0 and 330.
        _delegate->setAngle((_delegate->angle() + 30) % 360);
        viewport()->update();
    });
    connect(_model, &QAbstractItemModel::modelReset, this, &DocList::fitHeight);
    fitHeight();
}

void DocList::setItems(QList<DocItem> items)
{
    // The rows go in first: followGenerating() reads them back from the model to decide about the
    // timer.
    _model->setRows(std::move(items));
    followGenerating();
    viewport()->update();
}

QStringList DocList::ids() const
{
    QStringList out;
    for (const DocItem &item : _model->rows())
        out << item.doc.id;
    return out;
}

// The pointer leads into the model's rows and is good only until they are replaced, so use it at
// once and do not store it. An unknown id gives null.
const DocItem *DocList::item(const QString &id) const
{
    for (const DocItem &item : _model->rows())
        if (item.doc.id == id)
            return &item;
    return nullptr;
}

// Gives viewport coordinates. ids() keeps the order of the rows, so a position in it is the row
// number. The result is empty for an unknown id and for a button the row does not show.
QRect DocList::areaRect(const QString &id, DocArea area) const
{
    const int row = int(ids().indexOf(id));
    if (row < 0)
        return {};
    return DocDelegate::areaRect(visualRect(_model->index(row)), _model->rows().at(row), area);
}

QSize DocList::sizeHint() const
{
    return {QListView::sizeHint().width(), int(_model->rows().size()) * (DocDelegate::rowHeight + DocDelegate::gap)};
}

// The gap counts for each row, the last one included, as in the delegate's size hint; the two must
// agree or the last card is cut off, since there are no scroll bars. No rows give a height of 0.
void DocList::fitHeight()
{
    setFixedHeight(int(_model->rows().size()) * (DocDelegate::rowHeight + DocDelegate::gap));
}

// The timer runs only while some document is being generated, so an idle list does not repaint. A
// running timer is left alone, and repeated updates do not restart its interval.
void DocList::followGenerating()
{
    const auto &rows = _model->rows();
    const bool any = std::any_of(rows.begin(), rows.end(), [](const DocItem &item) { return item.doc.generating; });
    if (any && !_spin->isActive())
        _spin->start();
    else if (!any)
        _spin->stop();
}

// Null stands for a point or key press with no row behind it. The same limit on the pointer's life
// applies as for item().
const DocItem *DocList::itemAt(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= _model->rows().size())
        return nullptr;
    return &_model->rows().at(index.row());
}

// A left press is not passed to QListView, so the press itself does not move the current row.
// Nothing is carried out yet; the row and area are kept for comparison at release.
void DocList::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QListView::mousePressEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    const DocItem *item = itemAt(index);
    _pressed = index;
    _held = false;
    _pressedArea = item ? DocDelegate::areaAt(visualRect(index), *item, event->position().toPoint()) : DocArea::none;
    // Only the body has a long press; holding a button down does not download.
    if (_pressedArea == DocArea::body)
        _hold->start();
    event->accept();
}

void DocList::mouseMoveEvent(QMouseEvent *event)
{
    QListView::mouseMoveEvent(event);
    viewport()->update();
}

void DocList::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QListView::mouseReleaseEvent(event);
    // Must be read before stop(), which makes the timer inactive. A release after 200 ms finds it
    // running and opens the document; after 700 ms it has fired and the release does nothing more.
    const bool holding = _hold->isActive();
    _hold->stop();
    const QModelIndex index = indexAt(event->position().toPoint());
    const DocItem *item = itemAt(index);
    const DocArea area
        = item ? DocDelegate::areaAt(visualRect(index), *item, event->position().toPoint()) : DocArea::none;
    const DocArea pressed = _pressedArea;
    _pressedArea = DocArea::none;
    event->accept();
    // A press counts only if it ends on the same row and in the same area, so sliding from a
    // button onto the card, or to another row, cancels it.
    if (!item || index != _pressed || area != pressed)
        return;
    if (area == DocArea::body) {
        if (holding && !_held) {
            Telemetry::tap(QStringLiteral("files.doc.open"));
            _actions.open(item->doc);
        }
        return;
    }
    act(*item, area, visualRect(index));
}

void DocList::act(const DocItem &item, DocArea area, const QRect &rowRect)
{
    // A copy, because item refers into the model's rows, which a callback may replace. The menu
    // entries below take their own copies and can be triggered long after this method has
    // returned.
    const FileDoc doc = item.doc;
    switch (area) {
    case DocArea::restore:
        Telemetry::tap(QStringLiteral("files.doc.restore"));
        _actions.restore(doc);
        break;
    case DocArea::cache:
        if (item.look.busy)
            break;
        Telemetry::tap(QStringLiteral("files.doc.cache"));
        _actions.cache(doc);
        break;
    case DocArea::visibility:
        Telemetry::tap(QStringLiteral("files.doc.visibility"));
        _actions.visibility(doc);
        break;
    case DocArea::action: {
        // One menu, filled for the row it opens from; a new list under it
        // leaves it as it is.
        if (!_menu) {
            _menu = new QMenu(this);
            _menu->setObjectName(QStringLiteral("files.doc.action.menu"));
        }
        // Deletes the entries of the previous row together with their connections, so a choice
        // applies only to the document the menu was last filled for.
        _menu->clear();
        for (const auto &action : FilesDocs::statusActions(doc.status)) {
            QAction *entry = _menu->addAction(action.label);
            entry->setObjectName(action.key);
            connect(entry, &QAction::triggered, this, [this, doc, key = action.key] {
                Telemetry::tap(QStringLiteral("files.doc.action"));
                _actions.apply(doc, key);
            });
        }
        const QRect r = DocDelegate::areaRect(rowRect, item, DocArea::action);
        // popup() returns at once, unlike exec(), so the menu has to be a lasting child of the
        // list and not a local object.
        _menu->popup(viewport()->mapToGlobal(r.bottomLeft()));
        break;
    }
    case DocArea::none:
    case DocArea::body:
        break;
    }
}

void DocList::contextMenuEvent(QContextMenuEvent *event)
{
    const DocItem *found = itemAt(indexAt(event->pos()));
    if (!found)
        return;
    // Copied because exec() runs its own event loop, in which new rows may arrive and leave the
    // found pointer dangling before an entry is chosen.
    const FileDoc doc = found->doc;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("files.doc.menu"));
    menu.addAction(QStringLiteral("Открыть"), this, [this, doc] { _actions.open(doc); });
    menu.addAction(QStringLiteral("Скачать"), this, [this, doc] {
        Telemetry::tap(QStringLiteral("files.doc.download"));
        _actions.download(doc);
    });
    menu.exec(event->globalPos());
}

void DocList::keyPressEvent(QKeyEvent *event)
{
    // Enter opens the current row, the menu key offers its other actions.
    const DocItem *item = itemAt(currentIndex());
    // Return and the keypad's Enter are separate keys in Qt. Without a current row both fall
    // through to QListView.
    if (item && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        Telemetry::tap(QStringLiteral("files.doc.open"));
        _actions.open(item->doc);
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void DocList::wheelEvent(QWheelEvent *event)
{
    // The list never scrolls itself: the tab's scrolling area does.
    event->ignore();
}

bool DocList::viewportEvent(QEvent *event)
{
    // Handled here because the text depends on the part of the row under the pointer, while the
    // model's tooltip role knows only the title.
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        if (const DocItem *item = itemAt(index)) {
            const DocArea area = DocDelegate::areaAt(visualRect(index), *item, help->pos());
            const QString tip = DocDelegate::toolTip(*item, area);
            if (!tip.isEmpty()) {
                // The area's rectangle makes Qt hide the tip once the pointer leaves that part, so
                // moving from one button to the next brings up the right text.
                QToolTip::showText(help->globalPos(), tip, viewport(),
                                   DocDelegate::areaRect(visualRect(index), *item, area));
                return true;
            }
        }
        QToolTip::hideText();
        return true;
    }
    return QListView::viewportEvent(event);
}
