#pragma once
// The chat list of the coding screen: the main service's chats in their
// order, the chats of the express lanes nested under the build chat of
// their version. Tiles are rows of ChatListModel drawn by ChatTileDelegate;
// the model is rebuilt only when the tiles it shows change.
#include "services/coding/coding_service.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QStyledItemDelegate>

struct ChatTile
{
    QPointer<CodingService> service;
    ChatPtr chat;
    bool nested = false;
    QString role;

    QString title() const;
    bool operator==(const ChatTile &other) const;
};

// The tiles for the main service and the lane services, in list order.
QList<ChatTile> chatTiles(CodingService *main, const QList<CodingService *> &lanes);

class ChatListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles { TitleRole = Qt::UserRole + 1, RoleTextRole, NestedRole, BusyRole, SelectedRole };
    using QAbstractListModel::QAbstractListModel;

    // The tiles and the shown service; a change of what a tile shows is a
    // data change, a change of the tiles a reset.
    void show(const QList<ChatTile> &tiles, CodingService *shown);
    const QList<ChatTile> &tiles() const { return _tiles; }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    struct Shown
    {
        QString title;
        QString role;
        bool busy = false;
        bool selected = false;
        bool operator==(const Shown &) const = default;
    };
    Shown shownOf(const ChatTile &tile) const;

    QList<ChatTile> _tiles;
    QList<Shown> _shown;
    QPointer<CodingService> _current;
};

class ChatTileDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The delete icon's place in a tile.
    static QRect deleteRect(const QRect &tile);
};
