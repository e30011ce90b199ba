#pragma once
// The history of the notification centre, the page of the notices side
// panel: the title with the unread count, "Прочитать всё", the filter chips
// (the choice kept in the settings) and the entries that match, newest
// first. Built once; the list is a model/view over the centre's history,
// refreshed in place whenever the centre changes.
#include "services/notices/notices.h"

#include <QAbstractListModel>
#include <QCache>
#include <QHash>
#include <QPixmap>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

#include <chrono>

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;

class NoticesModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit NoticesModel(QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    const NoticeEntry &entry(int row) const { return _rows.at(row); }
    void setFilter(const QString &filterId);
    QString filter() const { return _filter; }
    // Follows the centre's history in place: rows come and go, changed
    // entries are redrawn.
    void refresh();

private:
    QList<NoticeEntry> matching() const;

    QString _filter;
    bool _filled = false;
    QList<NoticeEntry> _rows;
};

class NoticeRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Where a row of `row` draws its parts: the text column, the time
    // (as wide as `time` needs) and the read mark under it.
    struct Places
    {
        QRect text; // left, top and width; the height follows the lines
        QRect time;
        QRectF dot;
    };
    static Places places(const QRect &row, const QString &time);

private:
    static Places placesFor(const QRect &row, int timeAdvance, int lineSpacing);
    static int textWidthFor(int rowWidth, int timeAdvance);
    // An entry's time text and its width, kept while the day lasts.
    struct Time
    {
        QDateTime at;
        QString text;
        int advance = 0;
    };
    const Time &timeOf(const NoticeEntry &e) const;
    // The lines of an entry as drawn in a row of `width`.
    struct RowText
    {
        NoticeEntry entry;
        QStringList title;
        QStringList text;
        QString meta;
    };
    const RowText &rowText(const NoticeEntry &e, int width) const;
    QPixmap pictogram(NoticeKind kind, const QColor &tone) const;
    void drawRow(QPainter *painter, const QRect &rect, const NoticeEntry &e, bool hover, const QString &time) const;

    // Laid out texts by entry key, read state and text width; kept while
    // the entry is unchanged.
    mutable QHash<QString, RowText> _texts;
    mutable QHash<QString, Time> _times;
    mutable qint64 _dayStart = 0; // the local day the kept times are for, in ms
    mutable qint64 _dayEnd = 0;
    mutable std::chrono::milliseconds _checkedAt{-1}; // the clock's tick of the last check
    mutable QDateTime _now;                           // and its time
    mutable QHash<quint64, QPixmap> _pictograms;
    // Row heights by entry key, with the read state and text width they
    // were measured for: a change relays out every row, and an entry's
    // height only changes with these.
    struct Height
    {
        bool read = false;
        int width = 0;
        int height = 0;
    };
    mutable QHash<QString, Height> _heights;
    // Painted rows by entry key, read and hover state, theme, size and the
    // time shown: a repaint of the list copies them instead of laying out
    // and shaping every text again. Cost in KiB.
    struct Painted
    {
        NoticeEntry entry;
        QPixmap pixmap;
    };
    mutable QCache<QString, Painted> _painted{16 * 1024};
};

class NoticesScreen : public QWidget
{
    Q_OBJECT
public:
    explicit NoticesScreen(QWidget *parent = nullptr);

    QString filter() const;
    QString titleText() const;
    NoticesModel *model() const { return _model; }
    // Chooses a chip, as a click on it does.
    void chooseFilter(const QString &filterId);

private:
    void redraw();
    void openRow(const QModelIndex &index);

    NoticesModel *_model = nullptr;
    QLabel *_title = nullptr;
    QPushButton *_readAll = nullptr;
    QList<QPushButton *> _chips;
    QStackedWidget *_body = nullptr;
    QListView *_list = nullptr;
    QLabel *_empty = nullptr;
};
