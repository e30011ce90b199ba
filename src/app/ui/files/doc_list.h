#pragma once
// The documents list: a list view over the shown documents, painted by a
// delegate (icon, title, subtitle, the row's controls). A new list updates
// the rows in place; only a change of their count resets the model.
#include "models/files_records.h"
#include "ui/common/row_list_model.h"

#include <QListView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <functional>

class ClockTimer;
class QMenu;

struct DocRowLook
{
    bool client = false;
    bool busy = false;
    bool cached = false;
    bool folderChosen = false;
    bool operator==(const DocRowLook &) const = default;
};

struct DocRowActions
{
    std::function<void(const FileDoc &)> open, download, restore, cache, visibility;
    std::function<void(const FileDoc &, const QString &key)> apply;
};

struct DocItem
{
    FileDoc doc;
    DocRowLook look;
    bool operator==(const DocItem &) const = default;
};

// The parts of a row a press can hit.
enum class DocArea { none, body, restore, cache, action, visibility };

class DocListModel : public RowListModel<DocItem>
{
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1 };
    using RowListModel::RowListModel;
    QVariant data(const QModelIndex &index, int role) const override;
};

class DocDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int rowHeight = 48;
    static constexpr int gap = 6;

    using QStyledItemDelegate::QStyledItemDelegate;
    void setAngle(int angle) { _angle = angle; }
    int angle() const { return _angle; }

    // Where a part of a row lies in the row's rect; empty when the row does
    // not show it.
    static QRect areaRect(const QRect &row, const DocItem &item, DocArea area);
    static DocArea areaAt(const QRect &row, const DocItem &item, const QPoint &point);
    static QString toolTip(const DocItem &item, DocArea area);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int _angle = 0;
};

class DocList : public QListView
{
    Q_OBJECT
public:
    DocList(DocRowActions actions, QWidget *parent = nullptr);

    void setItems(QList<DocItem> items);
    DocListModel *docModel() const { return _model; }
    // The ids shown, in order.
    QStringList ids() const;
    const DocItem *item(const QString &id) const;
    // A part of a document's row in the viewport; empty when not shown.
    QRect areaRect(const QString &id, DocArea area) const;
    // The status menu of the row it was opened from last (none before).
    QMenu *actionMenu() const { return _menu; }
    QSize sizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    const DocItem *itemAt(const QModelIndex &index) const;
    void act(const DocItem &item, DocArea area, const QRect &rowRect);
    void followGenerating();
    void fitHeight();

    DocRowActions _actions;
    DocListModel *_model = nullptr;
    DocDelegate *_delegate = nullptr;
    QMenu *_menu = nullptr;
    ClockTimer *_hold = nullptr;
    ClockTimer *_spin = nullptr;
    QPersistentModelIndex _pressed;
    DocArea _pressedArea = DocArea::none;
    bool _held = false;
};
