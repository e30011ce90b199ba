/*
 * Shows a project folder as an indented list whose folders open and close in place. A walk run as
 * a future builds the TreeNode; TreeRows flattens its open part into rows, and IndentDelegate
 * draws the depth. State changes go into the fields first, and redraw() then derives the title,
 * the rows and the visible page from them. Clicks come back through activate(), which either
 * changes the open set or opens a file preview.
 */
#include "ui/files/folder_tree.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/files/file_texts.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/error_notice.h"
#include "ui/common/material_icons.h"
#include "ui/files/file_preview.h"

#include <QAbstractListModel>
#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// A shown row, copied out of the walk: the model holds no pointer into a
// tree that a later walk replaces.
struct TreeRow
{
    QString name;
    // Relative to the root, as activate() joins the two. It is also the folder's key in the set of
    // open folders.
    QString path;
    bool isDir = false;
    // Zero for the direct children of the root, which has no row itself.
    int depth = 0;
};
} // namespace

// The open rows of the tree, depth first.
class TreeRows : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;
    static constexpr int DepthRole = Qt::UserRole + 1;

    // Rebuilds all rows inside one model reset, so views never see a half-filled list. A null root
    // leaves the model empty. The open set is copied because data() needs it later to pick the
    // folder icon.
    void reset(const TreeNode *root, const QSet<QString> &expanded)
    {
        beginResetModel();
        _rows.clear();
        if (root)
            collect(*root, 0, expanded);
        _expanded = expanded;
        endResetModel();
    }
    // Does no range check of its own, so callers keep i below rowCount().
    const TreeRow &at(int i) const { return _rows.at(i); }
    // A valid parent has no children: nesting exists only as a depth number, and to the view this
    // is a flat list.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= _rows.size())
            return {};
        const TreeRow &r = _rows.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return r.name;
        case Qt::ToolTipRole:
            return r.path;
        case DepthRole:
            return r.depth;
        case Qt::DecorationRole: {
            const NolvaTokens t = NolvaTokens::current();
            if (r.isDir)
                return MaterialIcons::icon(_expanded.contains(r.path) ? QStringLiteral("folder_open")
                                                                      : QStringLiteral("folder"),
                                           18, t.primary());
            return MaterialIcons::icon(FolderWalk::iconFor(r.name), 18, t.muted());
        }
        default:
            return {};
        }
    }

private:
    // Adds each child before its own contents, which gives the depth-first order. With docs open
    // and holding a.md, followed by main.cpp, the rows are docs at 0, a.md at 1, main.cpp at 0.
    // Contents of a closed folder are not visited, even if a folder inside it is still in the open
    // set.
    void collect(const TreeNode &node, int depth, const QSet<QString> &expanded)
    {
        for (const TreeNode &child : node.children) {
            _rows.append({child.name, child.path, child.isDir, depth});
            if (child.isDir && expanded.contains(child.path))
                collect(child, depth + 1, expanded);
        }
    }
    QList<TreeRow> _rows;
    QSet<QString> _expanded;
};

namespace {
// Draws the nesting by moving the left edge of a row: 12 pixels plus 14 a level, so depth 2 starts
// at 12 + 28 = 40. The right edge stays, so deeper rows have less width and long names end in an
// ellipsis.
class IndentDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem shifted(option);
        shifted.rect.adjust(12 + 14 * index.data(TreeRows::DepthRole).toInt(), 0, 0, 0);
        shifted.textElideMode = Qt::ElideRight;
        QStyledItemDelegate::paint(painter, shifted, index);
    }
};
} // namespace

// Builds every page once; later changes only switch between them. redraw() touches nearly all of
// these widgets, so it may run only after the last one exists. The closing reload() starts the
// first walk.
FolderTree::FolderTree(QString root, std::function<void()> onSync, QWidget *parent)
    : QWidget(parent), _root(std::move(root)), _onSync(std::move(onSync))
{
    const NolvaTokens t = NolvaTokens::current();
    setObjectName(QStringLiteral("tree"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 0);
    auto *header = new QHBoxLayout;
    header->addWidget(build::icon(QStringLiteral("folder"), 20, t.primary()));
    _title = build::label(QString(), TextStyle::TitleSmall);
    _title->setObjectName(QStringLiteral("tree.title"));
    header->addWidget(_title, 1);
    _refreshSpin = new BusySpinner(16, t.primary(), this);
    header->addWidget(_refreshSpin);
    _refresh = build::iconButton(QStringLiteral("refresh"), 20, t.muted(), QStringLiteral("Обновить содержимое папки"),
                                 QStringLiteral("tree.reload"));
    connect(_refresh, &QToolButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("tree.reload"));
        reload();
    });
    header->addWidget(_refresh);
    column->addLayout(header);

    _pages = new QStackedWidget(this);
    _unbound = new QWidget(_pages);
    auto *unboundColumn = new QVBoxLayout(_unbound);
    unboundColumn->addStretch();
    auto *explain = build::label(
        QStringLiteral("Папка проекта на этом компьютере не выбрана. Синхронизация склонирует репозиторий, и здесь "
                       "появится его содержимое: документы из docs/, код, файлы агента."),
        TextStyle::BodyMedium, t.muted(), true);
    explain->setObjectName(QStringLiteral("tree.unbound"));
    explain->setAlignment(Qt::AlignCenter);
    unboundColumn->addWidget(explain);
    _syncButton = build::button(build::Button::Outlined, QStringLiteral("Синхронизация"), QStringLiteral("tree.sync"),
                                QStringLiteral("sync"));
    connect(_syncButton, &QPushButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("tree.sync"));
        // A copy: the run it starts redraws the tab, which hands the tree
        // a new action while this one runs.
        const std::function<void()> sync = _onSync;
        if (sync)
            sync();
    });
    // Without an action the button is hidden and only the explanation stays; setOnSync() applies
    // the same rule later.
    _syncButton->setVisible(bool(_onSync));
    unboundColumn->addWidget(_syncButton, 0, Qt::AlignCenter);
    unboundColumn->addStretch();
    _errorNotice = new ErrorNotice(_pages);
    _errorNotice->setObjectName(QStringLiteral("tree.error"));
    auto *errorPage = new QWidget(_pages);
    auto *errorColumn = new QVBoxLayout(errorPage);
    errorColumn->addWidget(_errorNotice);
    errorColumn->addStretch();
    _progress = new QWidget(_pages);
    auto *progressRow = new QHBoxLayout(_progress);
    auto *spin = new BusySpinner(24, t.primary(), _progress);
    spin->setRunning(true);
    progressRow->addWidget(spin, 0, Qt::AlignCenter);
    _empty = build::label(QStringLiteral("Папка пуста"), TextStyle::BodyMedium, t.muted());
    _empty->setObjectName(QStringLiteral("tree.empty"));
    _empty->setAlignment(Qt::AlignCenter);
    _list = new QListView(_pages);
    _list->setObjectName(QStringLiteral("tree.items"));
    _list->setFrameShape(QFrame::NoFrame);
    // Lets the view measure one row and use that size for all, which keeps long lists cheap but
    // requires rows of equal height.
    _list->setUniformItemSizes(true);
    _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _list->setItemDelegate(new IndentDelegate(_list));
    _model = new TreeRows(_list);
    _list->setModel(_model);
    connect(_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        Telemetry::tap(QStringLiteral("tree.item"));
        activate(index.row());
    });
    // The order matters: redraw() selects the error page by its index, 1, because that page has no
    // field.
    _pages->addWidget(_unbound);
    _pages->addWidget(errorPage);
    _pages->addWidget(_progress);
    _pages->addWidget(_empty);
    _pages->addWidget(_list);
    column->addWidget(_pages, 1);
    redraw();
    reload();
}

FolderTree::~FolderTree() = default;

void FolderTree::setOnSync(std::function<void()> onSync)
{
    _onSync = std::move(onSync);
    _syncButton->setVisible(bool(_onSync));
}

void FolderTree::setRoot(const QString &root)
{
    if (root != _root) {
        _root = root;
        // Open folders are stored by relative path, so entries kept from the old root would open
        // folders of the same name in the new one.
        _expanded = {QString()};
    }
    reload();
}

// Starts a walk and returns at once; the result arrives later through redraw(). The previous tree
// is left in place meanwhile, so refreshing keeps the list on screen and only the header shows a
// spinner.
void FolderTree::reload()
{
    if (_root.isEmpty() || !QFileInfo(_root).isDir()) {
        _tree.reset();
        _error.clear();
        redraw();
        return;
    }
    _loading = true;
    _error.clear();
    redraw();
    // The widget and root are parameters, not captures: a coroutine copies its parameters into its
    // frame, while captures would die with the lambda object as soon as reload() returns.
    auto walk = [](FolderTree *self, QString root) -> QCoro::Task<void> {
        const CoGuard guard(self);
        try {
            QFuture<TreeNode> walking = FolderWalk::buildTree(root);
            TreeNode tree = co_await guard(walking);
            self->_tree = std::move(tree);
        } catch (const ContextGone &) {
            throw;
        } catch (...) {
            // The text is taken while the exception is still being handled. The guard is checked
            // before self is written, since the walk can also fail after the widget has gone.
            const QString text = FileTexts::caught();
            guard.check();
            self->_error = text;
        }
        self->_loading = false;
        self->redraw();
    };
    detach(walk(this, _root), this, QStringLiteral("folder tree: walk"));
}

// Brings every widget in line with the fields and changes none of them, so it can be called after
// any change. The title is the last part of the path: /work/app gives app.
void FolderTree::redraw()
{
    const QString title = _root.isEmpty() ? QStringLiteral("Папка проекта") : _root.section(QLatin1Char('/'), -1);
    if (_title->text() != title)
        _title->setText(title);
    _refresh->setEnabled(!_loading);
    _refresh->setVisible(!_loading);
    _refreshSpin->setVisible(_loading);
    _refreshSpin->setRunning(_loading);
    // The rows follow the tree there is, none when the folder went.
    const bool listed = !_root.isEmpty() && _error.isEmpty() && _tree && !_tree->children.isEmpty();
    // The model reset would lose the reader's place, so the scroll position is saved before it and
    // put back after. Otherwise opening a folder far down would make the list jump.
    QScrollBar *bar = _list->verticalScrollBar();
    const int scrolled = bar->value();
    _model->reset(listed ? &*_tree : nullptr, _expanded);
    bar->setValue(scrolled);
    // The order is the priority. An error hides a tree kept from an earlier walk, and the progress
    // page appears only while there is no tree at all.
    if (_root.isEmpty()) {
        _pages->setCurrentWidget(_unbound);
    } else if (!_error.isEmpty()) {
        _errorNotice->setError(CaughtError(_error));
        _pages->setCurrentIndex(1);
    } else if (!_tree) {
        _pages->setCurrentWidget(_progress);
    } else if (_tree->children.isEmpty()) {
        _pages->setCurrentWidget(_empty);
    } else {
        _pages->setCurrentWidget(_list);
    }
}

QStringList FolderTree::rows() const
{
    QStringList out;
    for (int i = 0; i < _model->rowCount(); ++i)
        out << QString(_model->at(i).depth * 2, QLatin1Char(' ')) + _model->at(i).name;
    return out;
}

void FolderTree::activate(int row)
{
    if (row < 0 || row >= _model->rowCount())
        return;
    // A copy, because redraw() below rebuilds the rows the model holds.
    const TreeRow node = _model->at(row);
    if (node.isDir) {
        // Only this folder's own entry changes. Folders open inside it stay in the set, so closing
        // and reopening it shows them open again.
        if (_expanded.contains(node.path))
            _expanded.remove(node.path);
        else
            _expanded.insert(node.path);
        redraw();
        return;
    }
    PreviewSpec spec;
    spec.title = node.name;
    // Root /work/app and path docs/a.md give /work/app/docs/a.md.
    spec.file = _root + QLatin1Char('/') + node.path;
    detach(FilePreview::show(this, spec), this, QStringLiteral("folder tree: preview"));
}
