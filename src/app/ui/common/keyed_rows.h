#pragma once
// The rows of one layout, kept by key. setRows() takes the rows to show, in
// order: a row whose key was shown before keeps its widget (its focus,
// hover, a press under way, typed or selected text) and is brought up to
// date by its update; a new key is built; a row whose stamp changed is built
// again; a row no longer listed is hidden, loses its object names and is
// deleted later, so a button whose own signal led here lives until that
// signal returns. The layout holds these rows and nothing else.
//
// GUI thread only. Used for the lists a screen redraws on its service's
// changed() or on a timer (chips, cards of records, running things).
#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLayout;

class KeyedRows
{
public:
    struct Row
    {
        QString key;
        // The row's widget; the layout's widget becomes its parent.
        std::function<QWidget *()> build;
        // Runs on a kept widget and right after a build.
        std::function<void(QWidget *)> update = {};
        // Built again when this differs from the shown row's.
        QByteArray stamp = {};
    };

    explicit KeyedRows(QLayout *layout);
    KeyedRows(const KeyedRows &) = delete;
    KeyedRows &operator=(const KeyedRows &) = delete;

    void setRows(const QList<Row> &rows);
    // The shown widget of a key, or nullptr.
    QWidget *widget(const QString &key) const;
    // The shown widgets and their keys, in order.
    QList<QWidget *> widgets() const;
    QStringList keys() const;
    // Rows built since creation (a first show counts).
    int builds() const { return _builds; }

    // Takes a widget out of view at once and deletes it later.
    static void retire(QWidget *widget);

private:
    struct Entry
    {
        QString key;
        QByteArray stamp;
        QPointer<QWidget> widget;
    };
    QLayout *_layout = nullptr;
    QList<Entry> _rows;
    int _builds = 0;
};
