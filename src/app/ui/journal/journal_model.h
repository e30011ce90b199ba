#pragma once
// The entries of the project journal as a list model, newest first, each
// with its day pill (shown when its day differs from the entry above) and
// its local time; and the delegate that draws an entry as a card with its
// text wrapped to the list's width.
#include "services/journal/journal_view_state.h"

#include <QAbstractListModel>
#include <QDate>
#include <QList>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVector>

#include <utility>

class QAbstractItemView;

class JournalModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        DayRole = Qt::UserRole + 1, // the pill before the entry, "" for none
        TimeRole,                   // "HH:mm", "" without a time
        HtmlRole,                   // the entry's text as escaped rich text
        RowRole,                    // the row's index, for the delegate's cache
    };

    struct Row
    {
        JournalEntry entry;
        QString pill;
        QString time;
        QString text; // plain
        QString day;  // the entry's day label, "" without a time
        // Spans of `text`: the actor in semi-bold, role and detail muted.
        int boldLength = 0;
        QList<std::pair<int, int>> muted; // (start, length)
        // The height the delegate measured, for the width it measured it at.
        mutable int hintWidth = -1;
        mutable int hintHeight = 0;
        // The text's width when it was measured as one line, else -1: any
        // width it fits in gives the same height.
        mutable qreal hintNatural = -1;
    };

    explicit JournalModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // Replaces the entries; day labels are taken against `today`. The rows
    // of the entries kept at the start and at the end stay (the rest are
    // removed and inserted), so a read that brings one new entry changes
    // one row; another day makes every row anew.
    void setEntries(const QList<JournalEntry> &entries, const QDate &today);
    void append(const QList<JournalEntry> &entries, const QDate &today);
    const Row &row(int i) const { return _rows.at(i); }

    // "Сегодня", "Вчера", else "dd.MM.<year % 100>".
    static QString dayLabel(const QDateTime &local, const QDate &today);
    // "бизнес-аналитик", ...; other roles as they come.
    static QString roleLabel(const QString &role);
    // The entry as one line: actor, role, " — ", label (or action), detail.
    static QString entryText(const JournalEntry &entry);
    static QString entryHtml(const JournalEntry &entry, const QString &muted);

private:
    Row makeRow(const JournalEntry &entry, const QString &previousDay, const QDate &today);

    void reset(const QList<JournalEntry> &entries, const QDate &today);
    // Replaces `oldCount` rows at `at` with rows of entries[at, at + newCount).
    void replaceRows(const QList<JournalEntry> &entries, qsizetype at, qsizetype oldCount, qsizetype newCount,
                     const QDate &today);

    QVector<Row> _rows;
    QDate _today;
    // The day label made last, for the day it was made against.
    QDate _labelDate;
    QDate _labelToday;
    QString _label;
};

class JournalDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit JournalDelegate(QAbstractItemView *view);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int textWidth() const;
    // The entry's text laid out at `width`; its height.
    static qreal layout(QTextLayout &layout, const JournalModel::Row &row, int width);
    QAbstractItemView *_view = nullptr;
};
