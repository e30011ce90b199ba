// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/prototype/mockup_editor_panels.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/typography.h"
#include "services/prototype/ordered_json.h"
#include "services/prototype/ui_catalog.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/material_icons.h"

#include <QCborArray>
#include <QCheckBox>
#include <QComboBox>
#include <QDrag>
#include <QDragMoveEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// The colour is read once and written into the line's own style sheet. The line has no parent
// until a layout takes it in with addWidget.
QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(
        QStringLiteral("background:%1;border:none;").arg(NolvaTokens::css(NolvaTokens::current().border())));
    return line;
}

// A raised chip with a title, the picture of a drag.
QPixmap chip(const QString &title)
{
    const QFont font = Typography::font(TextStyle::LabelLarge);
    const QFontMetrics metrics(font);
    // The chip is the text plus 14 pixels at each side and 7 above and below: a title measuring 60
    // by 16 gives a chip of 88 by 30.
    const QSize size(metrics.horizontalAdvance(title) + 28, metrics.height() + 14);
    // The pixmap holds twice the logical size, so 88 by 30 becomes 176 by 60 real pixels. The
    // device pixel ratio set next lets everything below draw in logical units; without it the chip
    // would fill only the top left quarter.
    QPixmap pixmap(size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const NolvaTokens tokens = NolvaTokens::current();
    p.setPen(QPen(tokens.border(), 1));
    p.setBrush(tokens.raised());
    // The half-pixel inset puts the centre of the one-pixel pen inside the pixmap, so the border
    // is neither cut off nor blurred over two pixels.
    p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 8, 8);
    p.setPen(tokens.text());
    p.setFont(font);
    p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, title);
    return pixmap;
}

// The node's own value wins whenever the key is present, even if it holds null: a stored null
// gives an empty text, not the default. Fields are both filled and compared through this form.
QString propText(const MockupNode &node, const PropSpec &prop)
{
    const QCborValue value
        = node.props.contains(prop.key) ? node.props.value(prop.key) : QCborValue::fromJsonValue(prop.defaultValue);
    if (value.isNull() || value.isUndefined())
        return {};
    return OrderedJson::textForm(value);
}

QStringList propItems(const MockupNode &node, const PropSpec &prop)
{
    if (node.props.contains(prop.key))
        return node.items(prop.key);
    // The default is put into a throwaway node, so that it passes through the same items()
    // conversion as a stored value and the two can be compared as equal lists.
    MockupNode probe;
    probe.props.insert(prop.key, QCborValue::fromJsonValue(prop.defaultValue));
    return probe.items(prop.key);
}

// The row painter of the tree: indent, folder mark, title and label, arrow.
class TreeRowDelegate : public QStyledItemDelegate
{
public:
    // The view is the delegate's parent as well as its source for the dragged and hovered rows, so
    // the raw pointer stays good for the delegate's life.
    explicit TreeRowDelegate(MockupTreeView *view) : QStyledItemDelegate(view), _view(view) {}

    // Every row has the same height, which the view relies on when it turns on uniform item sizes.
    // A height that depends on the row would need that switched off.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {200, 28}; }

    // The base class is not called, so nothing of the usual item look appears. The row is laid out
    // from both ends: x moves right past the indent and folder mark, right moves left past the
    // arrow, and the text gets what remains between them.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const NolvaTheme theme = NolvaAppearance::installed();
        const NolvaTokens tokens = NolvaTokens::current();
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // The view keeps -1 here outside a drag, which matches no row.
        if (index.row() == _view->draggingRow())
            p->setOpacity(0.4);
        const QRect r = option.rect.adjusted(2, 1, -2, -1);
        // Selection comes from the model's role and not from the style option, since the view
        // itself runs with selection switched off.
        if (index.data(MockupTreeModel::SelectedRole).toBool()) {
            p->setPen(Qt::NoPen);
            p->setBrush(QColor::fromRgba(theme.primaryContainer));
            p->drawRoundedRect(r, 4, 4);
        }
        // The hover row is set by the drag handlers alone, so this outline marks the row that
        // would take the drop, not the row under an idle mouse.
        if (index.row() == _view->hoverRow()) {
            p->setPen(QPen(tokens.primary(), 1.5));
            p->setBrush(Qt::NoBrush);
            p->drawRoundedRect(QRectF(r).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
        }
        // Each level adds 12 pixels to a base of 6: depth 2 starts at 30 from the row's left edge,
        // and a container's text at 48, after the 18 taken by the folder mark.
        int x = r.left() + 6 + 12 * index.data(MockupTreeModel::DepthRole).toInt();
        const QFont icons = MaterialIcons::font(14);
        if (index.data(MockupTreeModel::ContainerRole).toBool()) {
            p->setFont(icons);
            p->setPen(tokens.muted());
            p->drawText(QRect(x, r.top(), 16, r.height()), Qt::AlignVCenter, MaterialIcons::glyph("folder_open"));
            x += 18;
        }
        int right = r.right() - 6;
        if (index.data(MockupTreeModel::GotoRole).toBool()) {
            p->setFont(icons);
            p->setPen(tokens.primary());
            p->drawText(QRect(right - 14, r.top(), 14, r.height()), Qt::AlignVCenter, MaterialIcons::glyph("east"));
            right -= 18;
        }
        const QFont font = Typography::font(TextStyle::BodySmall);
        p->setFont(font);
        p->setPen(tokens.text());
        const QString text
            = QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, right - x);
        p->drawText(QRect(x, r.top(), right - x, r.height()), Qt::AlignVCenter, text);
        p->restore();
    }

private:
    MockupTreeView *_view;
};

} // namespace

// ---- MIME ----

std::optional<MockupDrag> MockupMime::read(const QMimeData *data)
{
    // Missing data counts as a foreign drag, so callers can pass on what the event gives them and
    // test only the optional.
    if (!data)
        return std::nullopt;
    // The node format is looked at first and wins if the data should carry both.
    if (data->hasFormat(QLatin1String(node)))
        return MockupDrag{MockupDrag::Kind::Node, QString::fromUtf8(data->data(QLatin1String(node)))};
    if (data->hasFormat(QLatin1String(catalog)))
        return MockupDrag{MockupDrag::Kind::Catalog, QString::fromUtf8(data->data(QLatin1String(catalog)))};
    return std::nullopt;
}

// The data is returned without an owner. Both drags in this code hand it to QDrag::setMimeData,
// which takes it over.
QMimeData *MockupMime::make(const MockupDrag &drag)
{
    auto *data = new QMimeData;
    data->setData(QLatin1String(drag.kind == MockupDrag::Kind::Node ? node : catalog), drag.value.toUtf8());
    return data;
}

// ---- tree model ----

MockupTreeModel::MockupTreeModel(MockupEditorState *state, QObject *parent) : QAbstractListModel(parent), _state(state)
{
    // The rows are filled at once, so the view has its content as soon as it sets the model.
    refresh();
}

// Gives the first of the three properties whose text is not empty. An empty one does not stop the
// search: with label "" and title "Cart" the result is "Cart". Defaults from the catalog play no
// part, only what the node holds.
QString MockupTreeModel::labelOf(const MockupNode &node)
{
    for (const char *key : {"label", "title", "text"}) {
        const QCborValue value = node.props.value(QLatin1String(key));
        if (value.isNull() || value.isUndefined())
            continue;
        const QString text = OrderedJson::textForm(value);
        if (!text.isEmpty())
            return text;
    }
    return {};
}

// Walks the tree depth first and appends a parent before its children, so the flat list with its
// depths reads as a tree. A page holding a card with a button, then a text, gives depths 0, 1, 2,
// 1.
void MockupTreeModel::rows(const MockupNode &node, int depth, QList<Row> &out) const
{
    Row row;
    row.id = node.id;
    row.type = node.type;
    row.depth = depth;
    row.container = _state->isContainer(node.type);
    row.hasGoto = !node.gotoTarget.isEmpty();
    const QString label = labelOf(node);
    // The catalog may have no title for a type; the bare type name then keeps the row readable.
    row.text = _state->catalog().titleOf(node.type);
    if (row.text.isEmpty())
        row.text = node.type;
    if (!label.isEmpty())
        row.text += QStringLiteral(" · ") + label;
    out.append(row);
    for (const auto &child : node.children)
        rows(*child, depth + 1, out);
}

// Builds the rows anew and compares them with the shown ones. If ids and depths agree in order,
// only changed rows are announced; otherwise the model is reset. A reset makes the view drop its
// current index, so it is kept for real changes of structure.
void MockupTreeModel::refresh()
{
    QList<Row> fresh;
    if (const MockupScreen *screen = _state->screen())
        rows(*screen->root, 0, fresh);
    // The size is compared first and the loop stops at the first mismatch, so _rows[i] is read
    // only while both lists have the same length. Two empty lists count as the same.
    bool same = fresh.size() == _rows.size();
    for (qsizetype i = 0; same && i < fresh.size(); ++i)
        same = fresh[i].id == _rows[i].id && fresh[i].depth == _rows[i].depth;
    const QString selected = _state->selectedId();
    if (same) {
        // Only the rows whose text or marks changed, and the ones gaining or
        // losing the selection, are drawn again.
        const QString wasSelected = std::exchange(_selected, selected);
        int first = -1;
        // Announces the pending run of changed rows, with end being one past its last. If rows 2
        // and 3 changed and row 4 did not, the call with 4 reports rows 2 to 3. With no run open
        // it does nothing, so it may be called at each unchanged row.
        const auto flush = [this, &first](int end) {
            if (first >= 0)
                emit dataChanged(index(first), index(end - 1));
            first = -1;
        };
        for (qsizetype i = 0; i < fresh.size(); ++i) {
            const Row &a = fresh[i];
            const Row &b = _rows[i];
            // The selection is not part of a Row, so a change of it must be tested apart from the
            // fields. Rows without an id are left out here just as SelectedRole leaves them out.
            const bool changed = a.text != b.text || a.type != b.type || a.container != b.container
                || a.hasGoto != b.hasGoto
                || (selected != wasSelected && !a.id.isEmpty() && (a.id == selected || a.id == wasSelected));
            if (changed && first < 0)
                first = int(i);
            else if (!changed)
                flush(int(i));
        }
        _rows = std::move(fresh);
        // Closes a run that reaches the last row, which no unchanged row has ended.
        flush(int(_rows.size()));
        return;
    }
    // The rows and the remembered selection must change between the begin and end calls, since the
    // view reads the model again as soon as the reset ends.
    beginResetModel();
    _rows = std::move(fresh);
    _selected = selected;
    endResetModel();
}

// A linear search through the rows of the shown screen; -1 means that the id is not among them.
int MockupTreeModel::rowOf(const QString &id) const
{
    for (qsizetype i = 0; i < _rows.size(); ++i)
        if (_rows[i].id == id)
            return int(i);
    return -1;
}

int MockupTreeModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat for Qt: only the invisible root has rows, and depth is merely a role.
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant MockupTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const Row &row = _rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return row.text;
    case IdRole:
        return row.id;
    case DepthRole:
        return row.depth;
    case ContainerRole:
        return row.container;
    case GotoRole:
        return row.hasGoto;
    case SelectedRole:
        // The state is asked directly, so the answer is current even before refresh runs; refresh
        // only makes the view paint again. An element without an id never shows as selected, even
        // when nothing is selected and both ids are empty.
        return !row.id.isEmpty() && row.id == _state->selectedId();
    case TypeRole:
        return row.type;
    default:
        return {};
    }
}

Qt::ItemFlags MockupTreeModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractListModel::flags(index);
    // The page row cannot be dragged. startDrag tests this flag again before it makes a drag.
    if (index.isValid() && _rows[index.row()].type != QLatin1String("page"))
        f |= Qt::ItemIsDragEnabled;
    // Drops are enabled for every index; which rows really take one is decided by the view in
    // acceptable().
    return f | Qt::ItemIsDropEnabled;
}

// ---- tree view ----

MockupTreeView::MockupTreeView(MockupEditorState *state, QWidget *parent)
    : QListView(parent), _state(state), _model(new MockupTreeModel(state, this))
{
    setObjectName(QStringLiteral("prototype-editor.tree"));
    setModel(_model);
    setItemDelegate(new TreeRowDelegate(this));
    // Rests on the fixed size hint of the delegate and spares the view from measuring each row.
    setUniformItemSizes(true);
    // The state owns the selection, and the canvas and property panel work from it too. Letting
    // the view keep one of its own would give two that can differ.
    setSelectionMode(QAbstractItemView::NoSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    // Qt's own indicator is off because the delegate outlines the target row instead.
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setFrameShape(QFrame::NoFrame);
    // The id is copied out of the index before anything is called, since selecting may refresh the
    // model. Telemetry::on gives back a callable, hence the second pair of brackets that runs it.
    connect(this, &QListView::clicked, this, [this](const QModelIndex &index) {
        const QString id = index.data(MockupTreeModel::IdRole).toString();
        Telemetry::on(QStringLiteral("prototype-editor.select"), [this, id] { _state->select(id); })();
    });
}

void MockupTreeView::startDrag(Qt::DropActions)
{
    // The row under the cursor stands in when there is no current one, as can be the case after a
    // model reset.
    const QModelIndex index = currentIndex().isValid() ? currentIndex() : indexAt(mapFromGlobal(QCursor::pos()));
    if (!index.isValid() || !(_model->flags(index) & Qt::ItemIsDragEnabled))
        return;
    // Id and title are taken now as plain strings: the drag carries the id, which stays meaningful
    // if the rows move during the drag, while a row number would not.
    const QString id = index.data(MockupTreeModel::IdRole).toString();
    QString title = _state->catalog().titleOf(index.data(MockupTreeModel::TypeRole).toString());
    if (title.isEmpty())
        title = index.data(MockupTreeModel::TypeRole).toString();
    auto *drag = new QDrag(this);
    drag->setMimeData(MockupMime::make({MockupDrag::Kind::Node, id}));
    drag->setPixmap(chip(title));
    // Set before exec, which returns only when the drag is over; the delegate uses it to draw the
    // row faded meanwhile.
    _draggingRow = index.row();
    viewport()->update();
    // Must be made before exec so that it can tell afterwards whether the view still exists. No
    // member may be touched between exec and the test.
    const CoGuard alive(this);
    drag->exec(Qt::MoveAction); // runs its own loop: the view may be gone after it
    if (!alive)
        return;
    _draggingRow = -1;
    setHover(-1);
}

// The one test behind both the hover outline and the drop itself, so a row is outlined only if
// dropping there would be taken. It refuses foreign data, empty space below the rows and catalog
// types that the catalog does not know, then leaves the place to mockupDropPlace. The target may
// be written even when the answer is false, so read it only after true.
bool MockupTreeView::acceptable(const QMimeData *data, const QPoint &pos, QString *target) const
{
    const std::optional<MockupDrag> drag = MockupMime::read(data);
    const QModelIndex index = indexAt(pos);
    if (!drag || !index.isValid())
        return false;
    *target = index.data(MockupTreeModel::IdRole).toString();
    // dropEvent dereferences the spec without a test of its own and depends on this check.
    if (drag->kind == MockupDrag::Kind::Catalog && !_state->catalog().spec(drag->value))
        return false;
    return mockupDropPlace(_state->doc(), *drag, *target, [this](const QString &t) { return _state->isContainer(t); })
        .accepted;
}

// Returns early on the same row, because move events arrive for every small motion of the mouse
// and each would repaint the whole viewport.
void MockupTreeView::setHover(int row)
{
    if (_hoverRow == row)
        return;
    _hoverRow = row;
    viewport()->update();
}

// Only the format is judged here, not the position. Refusing because of the row first entered
// would keep Qt from sending the move events that test the other rows.
void MockupTreeView::dragEnterEvent(QDragEnterEvent *event)
{
    if (MockupMime::read(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void MockupTreeView::dragMoveEvent(QDragMoveEvent *event)
{
    QString target;
    const QPoint pos = event->position().toPoint();
    if (acceptable(event->mimeData(), pos, &target)) {
        setHover(indexAt(pos).row());
        event->acceptProposedAction();
    } else {
        setHover(-1);
        event->ignore();
    }
}

void MockupTreeView::dragLeaveEvent(QDragLeaveEvent *)
{
    setHover(-1);
}

void MockupTreeView::dropEvent(QDropEvent *event)
{
    QString target;
    // The outline is cleared first, so it goes away on the refused path as well.
    setHover(-1);
    // The check is repeated for the exact drop position, and it also fills the target used below.
    if (!acceptable(event->mimeData(), event->position().toPoint(), &target)) {
        event->ignore();
        return;
    }
    // The optional can be dereferenced because acceptable() has just read the same data with
    // success.
    const MockupDrag drag = *MockupMime::read(event->mimeData());
    event->acceptProposedAction();
    // A catalog drag carries a type and makes a new element; a node drag carries the id of an
    // existing one and moves it.
    if (drag.kind == MockupDrag::Kind::Catalog)
        _state->dropNew(*_state->catalog().spec(drag.value), target);
    else
        _state->dropNode(drag.value, target);
}

// ---- palette ----

MockupPaletteTree::MockupPaletteTree(QWidget *parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("prototype-editor.palette"));
    setHeaderHidden(true);
    setColumnCount(2);
    setRootIsDecorated(true);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setFrameShape(QFrame::NoFrame);
    setTextElideMode(Qt::ElideRight);
}

QStringList MockupPaletteTree::mimeTypes() const
{
    return {QLatin1String(MockupMime::catalog)};
}

// Takes the first item that carries a type. Group headings carry none, so a list of headings alone
// gives null, meaning nothing to drag.
QMimeData *MockupPaletteTree::mimeData(const QList<QTreeWidgetItem *> &items) const
{
    for (QTreeWidgetItem *item : items) {
        const QString type = item->data(0, Qt::UserRole).toString();
        if (!type.isEmpty())
            return MockupMime::make({MockupDrag::Kind::Catalog, type});
    }
    return nullptr;
}

// Replaces Qt's version, which drags the selected items: the entries here are not selectable, so
// the current item is used instead.
void MockupPaletteTree::startDrag(Qt::DropActions)
{
    QTreeWidgetItem *item = currentItem();
    // Headings end here, which also means that mimeData below finds a type and does not return
    // null.
    if (!item || item->data(0, Qt::UserRole).toString().isEmpty())
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(mimeData({item}));
    drag->setPixmap(chip(item->text(0)));
    drag->exec(Qt::CopyAction);
}

MockupPalette::MockupPalette(MockupEditorState *state, QWidget *parent)
    : QWidget(parent), _state(state), _search(new QLineEdit), _tree(new MockupPaletteTree), _none(new QLabel)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 0);
    column->setSpacing(6);
    _search->setObjectName(QStringLiteral("prototype-editor.search"));
    _search->setPlaceholderText(QStringLiteral("Поиск элемента"));
    _search->setClearButtonEnabled(true);
    _search->addAction(MaterialIcons::icon(QStringLiteral("search"), 16, NolvaTokens::current().muted()),
                       QLineEdit::LeadingPosition);
    // The text is set before textChanged is connected, so filling the field from the state does
    // not write back into it.
    _search->setText(state->search());
    connect(_search, &QLineEdit::textChanged, this, [this](const QString &text) { _state->setSearch(text); });
    _none->setText(QStringLiteral("Ничего не нашлось"));
    _none->setObjectName(QStringLiteral("prototype-editor.palette.none"));
    _none->setStyleSheet(QStringLiteral("color:%1;").arg(NolvaTokens::css(NolvaTokens::current().muted())));
    _none->hide();
    column->addWidget(_search);
    column->addWidget(_none);
    column->addWidget(_tree, 1);
    // Qt would otherwise stretch the last column, which here is the narrow one for the container
    // mark. The title column takes the free width instead.
    _tree->header()->setStretchLastSection(false);
    _tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    _tree->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    _tree->header()->resizeSection(1, 22);
    connect(_tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) {
        const ComponentSpec *spec = _state->catalog().spec(item->data(0, Qt::UserRole).toString());
        if (!spec)
            return;
        // A copy goes into the callback, so adding does not depend on a pointer into the catalog
        // staying valid.
        const ComponentSpec chosen = *spec;
        Telemetry::on(QStringLiteral("prototype-editor.add"), [this, chosen] { _state->add(chosen); })();
    });
    // Open groups are recorded in the state by their key, because refresh throws the items away
    // and has to restore them from there.
    connect(_tree, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem *item) { _state->setGroupOpen(item->data(0, Qt::UserRole + 1).toString(), true); });
    connect(_tree, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem *item) { _state->setGroupOpen(item->data(0, Qt::UserRole + 1).toString(), false); });
    refresh();
}

// The item is returned without an owner; refresh puts it either at the top level or under a
// heading. The type kept in UserRole is what clicks and drags read back, and its presence tells an
// entry from a heading.
QTreeWidgetItem *MockupPalette::entry(const ComponentSpec &spec)
{
    auto *item = new QTreeWidgetItem;
    const NolvaTokens tokens = NolvaTokens::current();
    item->setText(0, spec.title.isEmpty() ? spec.type : spec.title);
    item->setToolTip(0, spec.hint);
    item->setIcon(0, MaterialIcons::icon(iconFor(spec.type), 16, tokens.muted()));
    item->setData(0, Qt::UserRole, spec.type);
    if (spec.container)
        item->setIcon(1, MaterialIcons::icon(QStringLiteral("folder_open"), 12, tokens.muted()));
    // Leaving out the selectable flag means that a click adds the element without leaving a
    // selected row behind.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsDragEnabled);
    return item;
}

// Rebuilds the list only if the query, platform or catalog revision has changed. On all other
// refreshes the items stay, and with them the scroll position.
void MockupPalette::refresh()
{
    // While the user is typing, the field is left alone: overwriting it would move the cursor.
    if (_search->text() != _state->search() && !_search->hasFocus())
        _search->setText(_state->search());
    // The trimmed, lower-case form is what is compared and searched, so typing a space after a
    // word does not rebuild anything.
    const QString query = _state->search().trimmed().toLower();
    const QString platform = _state->platform();
    const QString key = QStringLiteral("%1\n%2\n%3").arg(query, platform, QString::number(_state->catalogRevision()));
    if (key == _shownKey)
        return;
    _shownKey = key;
    const UiCatalog &catalog = _state->catalog();
    // An empty skin list means that the component is offered on every platform.
    const auto offered = [&](const ComponentSpec &s) { return s.skins.isEmpty() || s.skins.contains(platform); };
    _tree->clear();
    // A search shows one flat list across all groups. The open groups in the state are not
    // consulted, and they return when the query is cleared.
    if (!query.isEmpty()) {
        for (const ComponentSpec &s : catalog.all())
            if (offered(s) && s.matches(query))
                _tree->addTopLevelItem(entry(s));
        _none->setVisible(_tree->topLevelItemCount() == 0);
        _tree->setRootIsDecorated(false);
        return;
    }
    _none->hide();
    _tree->setRootIsDecorated(true);
    for (const UiGroup &group : catalog.groups()) {
        const QList<ComponentSpec> specs = catalog.forGroup(group.key, platform);
        // A group with nothing for this platform gets no heading.
        if (specs.isEmpty())
            continue;
        auto *section = new QTreeWidgetItem;
        section->setText(0, QStringLiteral("%1 · %2").arg(group.title, QString::number(specs.size())));
        section->setData(0, Qt::UserRole + 1, group.key);
        section->setFlags(Qt::ItemIsEnabled);
        section->setFont(0, Typography::font(TextStyle::LabelLarge));
        section->setFirstColumnSpanned(true);
        for (const ComponentSpec &s : specs)
            section->addChild(entry(s));
        _tree->addTopLevelItem(section);
        // Expansion belongs to the view, so it is set after the heading has been added to the
        // tree.
        section->setExpanded(_state->openGroups().contains(group.key));
    }
}

// ---- left column ----

MockupTreePanel::MockupTreePanel(MockupEditorState *state, QWidget *parent)
    : QWidget(parent), _tree(new MockupTreeView(state)), _palette(new MockupPalette(state))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(4);
    auto *heading = build::label(QStringLiteral("Элементы экрана"), TextStyle::TitleSmall);
    heading->setContentsMargins(10, 0, 10, 0);
    column->addWidget(heading);
    // The tree and the palette have the same stretch and share the height left by the heading and
    // the divider equally.
    column->addWidget(_tree, 1);
    column->addWidget(divider());
    column->addWidget(_palette, 1);
}

// Cheap to call after any change: the model announces only rows that differ, and the palette
// returns early if its key is the same.
void MockupTreePanel::refresh()
{
    _tree->treeModel()->refresh();
    _palette->refresh();
}

// ---- property panel ----

qint64 MockupPropsPanel::numberOf(const QString &text)
{
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok, 10);
    return ok ? n : 0;
}

// Pieces are trimmed and empty ones dropped, so "a, ,b," gives a and b. An item can therefore not
// contain a comma.
QStringList MockupPropsPanel::listOf(const QString &text)
{
    QStringList out;
    for (const QString &piece : text.split(QLatin1Char(',')))
        if (!piece.trimmed().isEmpty())
            out.append(piece.trimmed());
    return out;
}

MockupPropsPanel::MockupPropsPanel(MockupEditorState *state, QWidget *parent) : QScrollArea(parent), _state(state)
{
    setObjectName(QStringLiteral("prototype-editor.props"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    refresh();
}

// Covers the ids, titles and order of the screens, so adding, deleting, renaming or moving one
// changes it. The null character keeps neighbours apart: without it "ab" with "c" would look like
// "a" with "bc".
QString MockupPropsPanel::screensKey() const
{
    QStringList parts;
    for (const auto &s : _state->doc().screens)
        parts << s->id << s->title;
    return parts.join(QChar(0));
}

void MockupPropsPanel::fillScreenChoice(QComboBox *box, const QString &none, const QString &current)
{
    const QSignalBlocker blocker(box);
    // Each box remembers for which screens it was filled, so a refresh with the same screens only
    // moves the current index and does not rebuild the list.
    if (box->property("screensKey").toString() != _screensKey) {
        box->clear();
        // The first entry stands for no target and carries an empty id, which the handlers pass on
        // to the state as it is.
        box->addItem(none, QString());
        for (const auto &s : _state->doc().screens)
            box->addItem(s->title.isEmpty() ? s->id : s->title, s->id);
        box->setProperty("screensKey", _screensKey);
    }
    const int at = current.isEmpty() ? 0 : box->findData(current);
    // An id that is not in the list shows as no target; the document is not changed by that.
    box->setCurrentIndex(at < 0 ? 0 : at);
}

// Rebuilds the panel only when another element is selected or its type changes. In all other cases
// the existing widgets get new values, which keeps the focus and cursor in a field while each
// keystroke changes the document.
void MockupPropsPanel::refresh()
{
    const MockupNode *node = _state->selected();
    const QString key = node ? node->id + QChar(0) + node->type : QString();
    const QString screens = screensKey();
    // The test of the content covers the first call: with nothing selected the key is empty, just
    // like the initial one, and the panel would stay blank.
    if (key != _shownKey || !_content) {
        _shownKey = key;
        _screensKey = screens;
        rebuild();
        return;
    }
    // Has to be stored before the boxes below are filled, as fillScreenChoice compares against it.
    _screensKey = screens;
    if (!node)
        return;
    const ComponentSpec *spec = _state->catalog().spec(node->type);
    if (spec)
        for (const PropSpec &prop : spec->props)
            if (QWidget *f = _fields.value(node->id + QLatin1Char('.') + prop.key))
                updateField(*node, prop, f);
    if (_goto)
        fillScreenChoice(_goto, QStringLiteral("нет перехода"), node->gotoTarget);
    const int items = int(node->items(QStringLiteral("items")).size());
    // There is one row per item, so a different number of items needs a new editor. With the same
    // number only the choices are set again. The new editor takes the old one's place in the host
    // layout and records the new count.
    if (_linksHost && items != _linkItems) {
        delete _links;
        _links = linksEditor(*node);
        _linksHost->addWidget(_links);
    } else if (_links) {
        const QStringList links = node->items(QStringLiteral("links"));
        const auto boxes = _links->findChildren<QComboBox *>();
        for (QComboBox *box : boxes) {
            const int i = box->property("item").toInt();
            const QString link = i < links.size() ? links[i] : QString();
            // A link to a screen that no longer exists is shown as no link.
            fillScreenChoice(box, QStringLiteral("нет"), _state->doc().screenById(link) ? link : QString());
        }
    }
}

void MockupPropsPanel::rebuild()
{
    // The old fields go away with the old content when setWidget replaces it, so the map must not
    // keep pointers to them.
    _fields.clear();
    _linksHost = nullptr;
    _linkItems = -1;
    _content = new QWidget;
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    const NolvaTokens tokens = NolvaTokens::current();
    const MockupNode *node = _state->selected();
    if (!node) {
        column->addWidget(build::label(QStringLiteral("Выберите элемент — в прототипе или в дереве слева"),
                                       TextStyle::BodyMedium, tokens.muted(), true));
        column->addStretch(1);
        setWidget(_content);
        return;
    }
    // The handlers keep the id, not the node pointer, since the node may be gone or replaced by
    // the time a button is pressed.
    const QString id = node->id;
    // The catalog may not know the type. The title then falls back to the type name and the
    // property fields are left out, while the buttons and the transition choice remain.
    const ComponentSpec *spec = _state->catalog().spec(node->type);
    auto *title = build::label(spec && !spec->title.isEmpty() ? spec->title : node->type, TextStyle::TitleMedium);
    title->setObjectName(QStringLiteral("prototype-editor.props.title"));
    column->addWidget(title);
    if (spec && !spec->hint.isEmpty())
        column->addWidget(build::label(spec->hint, TextStyle::BodySmall, tokens.muted(), true));

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    // One name serves as both the object name of the button and the name reported to telemetry.
    const auto button = [&](const QString &icon, const QString &tip, const QString &name, std::function<void()> fn) {
        QToolButton *b = build::iconButton(icon, 18, tokens.text(), tip, name);
        connect(b, &QToolButton::clicked, this, Telemetry::on(name, std::move(fn)));
        buttons->addWidget(b);
    };
    button(QStringLiteral("arrow_upward"), QStringLiteral("Выше"), QStringLiteral("prototype-editor.node.up"),
           [this, id] { _state->move(id, -1); });
    button(QStringLiteral("arrow_downward"), QStringLiteral("Ниже"), QStringLiteral("prototype-editor.node.down"),
           [this, id] { _state->move(id, +1); });
    button(QStringLiteral("content_copy"), QStringLiteral("Дублировать"),
           QStringLiteral("prototype-editor.node.duplicate"), [this, id] { _state->duplicate(id); });
    button(QStringLiteral("delete"), QStringLiteral("Удалить"), QStringLiteral("prototype-editor.node.remove"),
           [this, id] { _state->remove(id); });
    if (node->type != QLatin1String("page")) {
        QToolButton *wrap
            = build::iconButton(QStringLiteral("select_all"), 18, tokens.text(), QStringLiteral("Обернуть в блок"),
                                QStringLiteral("prototype-editor.node.wrap"));
        // The menu opens on pressing the button, which has no action of its own.
        wrap->setPopupMode(QToolButton::InstantPopup);
        auto *menu = new QMenu(wrap);
        const QList<std::pair<QString, QString>> wraps{{QStringLiteral("В колонки"), QStringLiteral("row")},
                                                       {QStringLiteral("В стопку"), QStringLiteral("column")},
                                                       {QStringLiteral("В карточку"), QStringLiteral("card")},
                                                       {QStringLiteral("В блок"), QStringLiteral("section")}};
        for (const auto &[text, type] : wraps) {
            QAction *action = menu->addAction(text);
            action->setObjectName(QStringLiteral("prototype-editor.node.wrap.") + type);
            // The type is copied into the handler under a new name, because the loop's binding
            // refers to the list, which ends with this function.
            connect(action, &QAction::triggered, this,
                    Telemetry::on(QStringLiteral("prototype-editor.node.wrap"),
                                  [this, id, t = type] { _state->wrapIn(id, t); }));
        }
        wrap->setMenu(menu);
        buttons->addWidget(wrap);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    if (spec && spec->container)
        column->addWidget(build::note(QStringLiteral("Это контейнер: новые элементы из палитры добавятся внутрь. "
                                                     "Перетащить сюда можно и мышью — бросьте строку дерева на эту.")));

    column->addWidget(divider());
    bool hasLinks = false;
    if (spec)
        for (const PropSpec &prop : spec->props) {
            // Links get no plain field here, and so no entry in _fields; they are edited item by
            // item in the editor below.
            if (prop.key == QLatin1String("links")) {
                hasLinks = true;
                continue;
            }
            column->addWidget(propField(*node, prop));
        }
    if (hasLinks) {
        // A layout of its own marks the place between the fields and the transition choice, so
        // that refresh can swap the editor without disturbing its neighbours.
        _linksHost = new QVBoxLayout;
        _linksHost->setContentsMargins(0, 0, 0, 0);
        _links = linksEditor(*node);
        _linksHost->addWidget(_links);
        column->addLayout(_linksHost);
    }
    column->addWidget(divider());
    column->addWidget(build::label(QStringLiteral("Переход по нажатию"), TextStyle::LabelLarge));
    _goto = new QComboBox;
    _goto->setObjectName(QStringLiteral("prototype-editor.node.goto"));
    fillScreenChoice(_goto, QStringLiteral("нет перехода"), node->gotoTarget);
    // The activated signal comes only from the user's choice, so filling the box in code does not
    // write to the document.
    connect(_goto, &QComboBox::activated, this, [this, id](int index) {
        const QString target = _goto->itemData(index).toString();
        Telemetry::onArg<const QString &>(QStringLiteral("prototype-editor.node.goto"),
                                          [this, id](const QString &t) { _state->setGoto(id, t); })(target);
    });
    column->addWidget(_goto);
    column->addStretch(1);
    // Done last: the scroll area expects the layout to be in place already, and it deletes the
    // previous content when given a new one.
    setWidget(_content);
}

// The type picks the widget: a check box for bool, a list for enum, and a line edit for everything
// else, including types not named here. The widget is registered under the node id and key, so
// that refresh finds it again.
QWidget *MockupPropsPanel::propField(const MockupNode &node, const PropSpec &prop)
{
    const QString id = node.id;
    const QString key = prop.key;
    const QString fieldKey = id + QLatin1Char('.') + key;
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    const QString title = prop.title.isEmpty() ? key : prop.title;
    QWidget *field = nullptr;
    if (prop.type == QLatin1String("bool")) {
        auto *check = new QCheckBox(build::literal(title));
        // This signal is also sent when the box is set in code, which is why updateField blocks
        // signals while it writes.
        connect(check, &QCheckBox::toggled, this, [this, id, key](bool on) { _state->setProp(id, key, on); });
        field = check;
    } else if (prop.type == QLatin1String("enum")) {
        column->addWidget(build::label(title, TextStyle::LabelMedium));
        auto *choice = new QComboBox;
        choice->addItems(prop.values);
        // An enum without values offers nothing to choose, so it is shown disabled.
        choice->setEnabled(!prop.values.isEmpty());
        connect(choice, &QComboBox::activated, this,
                [this, id, key, choice](int i) { _state->setProp(id, key, choice->itemText(i)); });
        field = choice;
    } else {
        const bool list = prop.type == QLatin1String("list");
        const bool number = prop.type == QLatin1String("number");
        column->addWidget(
            build::label(list ? title + QStringLiteral(" (через запятую)") : title, TextStyle::LabelMedium));
        auto *edit = new QLineEdit;
        if (number)
            edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        // The textEdited signal reports typing only, not setText. The document is written on every
        // keystroke, with the text converted by type: "12" is stored as the number 12, "a, b" as a
        // list of two.
        connect(edit, &QLineEdit::textEdited, this, [this, id, key, list, number](const QString &text) {
            if (number)
                _state->setProp(id, key, numberOf(text));
            else if (list)
                _state->setProp(id, key, QCborArray::fromStringList(listOf(text)));
            else
                _state->setProp(id, key, text);
        });
        field = edit;
    }
    field->setObjectName(fieldKey);
    column->addWidget(field);
    _fields.insert(fieldKey, field);
    // The initial value goes in through the same path as later refreshes, so both follow the same
    // rules for defaults and missing values.
    updateField(node, prop, field);
    return box;
}

void MockupPropsPanel::updateField(const MockupNode &node, const PropSpec &prop, QWidget *field)
{
    const QSignalBlocker blocker(field);
    if (auto *check = qobject_cast<QCheckBox *>(field)) {
        const QCborValue v
            = node.props.contains(prop.key) ? node.props.value(prop.key) : QCborValue::fromJsonValue(prop.defaultValue);
        // Only a real boolean true checks the box; a string such as "true" leaves it clear.
        check->setChecked(v.isTrue());
        return;
    }
    if (auto *choice = qobject_cast<QComboBox *>(field)) {
        const int at = prop.values.indexOf(propText(node, prop));
        // A value outside the offered ones shows as the first choice, while the document keeps
        // what it has.
        choice->setCurrentIndex(at < 0 ? 0 : at);
        return;
    }
    auto *edit = qobject_cast<QLineEdit *>(field);
    if (!edit)
        return;
    // The field keeps what was typed while it says what the document holds.
    if (prop.type == QLatin1String("list")) {
        const QStringList items = propItems(node, prop);
        // Lists are compared, not texts. After typing "a, b," the field still means a and b, so it
        // stays as it is; writing the joined text back would remove the comma before the next item
        // could be typed.
        if (listOf(edit->text()) != items || edit->property("shown").isNull())
            edit->setText(items.join(QStringLiteral(", ")));
    } else if (prop.type == QLatin1String("number")) {
        const QString text = propText(node, prop);
        // Numbers are compared by value, so "007" stays while the document holds 7. A new empty
        // field already equals 0, so without the "shown" mark a value of 0 would never appear in
        // it.
        if (numberOf(edit->text()) != numberOf(text) || edit->property("shown").isNull())
            edit->setText(text);
    } else if (edit->text() != propText(node, prop)) {
        // Reached only if the texts differ, since setText moves the cursor to the end.
        edit->setText(propText(node, prop));
    }
    // From now on the field counts as filled, and an equal value leaves the typed text alone.
    edit->setProperty("shown", true);
}

QWidget *MockupPropsPanel::linksEditor(const MockupNode &node)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("prototype-editor.links"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const QStringList items = node.items(QStringLiteral("items"));
    const QStringList links = node.items(QStringLiteral("links"));
    // refresh compares this count with the node's to decide whether the rows must be built anew.
    _linkItems = int(items.size());
    // The empty box is still returned, so the host layout holds a widget that refresh can replace
    // once items appear.
    if (items.isEmpty())
        return box;
    column->addWidget(divider());
    column->addWidget(build::label(QStringLiteral("Переходы пунктов"), TextStyle::LabelLarge));
    const QString id = node.id;
    for (int i = 0; i < items.size(); ++i) {
        auto *row = new QHBoxLayout;
        auto *text = new QLabel;
        // The label is cut to 90 pixels so that long items leave room for the choice; the tooltip
        // has the full text.
        text->setText(QFontMetrics(text->font()).elidedText(items[i], Qt::ElideRight, 90));
        text->setToolTip(items[i]);
        row->addWidget(text, 1);
        row->addWidget(build::icon(QStringLiteral("east"), 14, NolvaTokens::current().muted()));
        auto *choice = new QComboBox;
        choice->setObjectName(QStringLiteral("prototype-editor.link.%1").arg(i));
        // refresh reads this number to find the link that belongs to the box.
        choice->setProperty("item", i);
        // Links match items by position and may be fewer: with three items and one link, the
        // second and third rows show no target.
        const QString link = i < links.size() ? links[i] : QString();
        fillScreenChoice(choice, QStringLiteral("нет"), _state->doc().screenById(link) ? link : QString());
        connect(choice, &QComboBox::activated, this,
                [this, id, i, choice](int at) { _state->setLink(id, i, choice->itemData(at).toString()); });
        row->addWidget(choice, 2);
        column->addLayout(row);
    }
    return box;
}
