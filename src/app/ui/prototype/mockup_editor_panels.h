// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The panels of the prototype editor: the element tree of the current
// screen with the palette under it, and the property panel of the selected
// element. They render a MockupEditorState and change the document only
// through its operations. Built once; every change of the state updates
// them in place, and a field the user types in is never rebuilt while its
// element stays selected.
#include "services/prototype/mockup_editor_state.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QScrollArea>
#include <QTreeWidget>
#include <QWidget>

class QLabel;
class QLineEdit;
class QVBoxLayout;
class QComboBox;
struct PropSpec;

namespace MockupMime {
inline constexpr const char *node = "application/x-nolva-mockup-node";
inline constexpr const char *catalog = "application/x-nolva-mockup-type";
// What a drag's MIME data carries; nullopt for anything else.
std::optional<MockupDrag> read(const QMimeData *data);
QMimeData *make(const MockupDrag &drag);
} // namespace MockupMime

// The rows of the current screen's tree, depth first.
class MockupTreeModel : public QAbstractListModel
{
public:
    enum Role { IdRole = Qt::UserRole + 1, DepthRole, ContainerRole, GotoRole, SelectedRole, TypeRole };
    explicit MockupTreeModel(MockupEditorState *state, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Reads the rows anew: in place when the same elements are shown.
    void refresh();
    int rowOf(const QString &id) const;

    // The label of an element: "label", "title" or "text", the first not empty.
    static QString labelOf(const MockupNode &node);

private:
    struct Row
    {
        QString id;
        QString type;
        QString text;
        int depth = 0;
        bool container = false;
        bool hasGoto = false;
    };
    void rows(const MockupNode &node, int depth, QList<Row> &out) const;

    MockupEditorState *_state;
    QList<Row> _rows;
    QString _selected; // the selection the rows were last drawn with
};

class MockupTreeView : public QListView
{
public:
    explicit MockupTreeView(MockupEditorState *state, QWidget *parent = nullptr);
    MockupTreeModel *treeModel() const { return _model; }
    // The row an acceptable drag hovers over; -1 for none.
    int hoverRow() const { return _hoverRow; }
    int draggingRow() const { return _draggingRow; }

protected:
    void startDrag(Qt::DropActions actions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    bool acceptable(const QMimeData *data, const QPoint &pos, QString *target) const;
    void setHover(int row);

    MockupEditorState *_state;
    MockupTreeModel *_model;
    int _hoverRow = -1;
    int _draggingRow = -1;
};

class MockupPaletteTree : public QTreeWidget
{
public:
    explicit MockupPaletteTree(QWidget *parent = nullptr);

protected:
    QMimeData *mimeData(const QList<QTreeWidgetItem *> &items) const override;
    QStringList mimeTypes() const override;
    void startDrag(Qt::DropActions actions) override;
};

// The palette: search field and the catalog's types by group.
class MockupPalette : public QWidget
{
public:
    explicit MockupPalette(MockupEditorState *state, QWidget *parent = nullptr);
    void refresh();
    QTreeWidget *tree() const { return _tree; }

private:
    QTreeWidgetItem *entry(const ComponentSpec &spec);

    MockupEditorState *_state;
    QLineEdit *_search;
    MockupPaletteTree *_tree;
    QLabel *_none;
    QString _shownKey;
};

// The left column: the heading, the tree and the palette.
class MockupTreePanel : public QWidget
{
public:
    explicit MockupTreePanel(MockupEditorState *state, QWidget *parent = nullptr);
    void refresh();
    MockupTreeView *tree() const { return _tree; }
    MockupPalette *palette() const { return _palette; }

private:
    MockupTreeView *_tree;
    MockupPalette *_palette;
};

// The right column: the selected element's title, actions, properties and transitions.
class MockupPropsPanel : public QScrollArea
{
public:
    explicit MockupPropsPanel(MockupEditorState *state, QWidget *parent = nullptr);
    void refresh();
    // The field of "<node id>.<prop key>"; null when not shown.
    QWidget *field(const QString &key) const { return _fields.value(key); }

    // The stored forms of typed texts.
    static qint64 numberOf(const QString &text);
    static QStringList listOf(const QString &text);

private:
    void rebuild();
    QWidget *propField(const MockupNode &node, const PropSpec &prop);
    void updateField(const MockupNode &node, const PropSpec &prop, QWidget *field);
    void fillScreenChoice(QComboBox *box, const QString &none, const QString &current);
    QWidget *linksEditor(const MockupNode &node);
    QString screensKey() const;

    MockupEditorState *_state;
    QWidget *_content = nullptr;
    QString _shownKey;   // selection and type the content was built for
    QString _screensKey; // the screens the choices list
    int _linkItems = -1; // items the per-item transitions were built for
    QHash<QString, QPointer<QWidget>> _fields;
    QPointer<QComboBox> _goto;
    QPointer<QWidget> _links;
    QVBoxLayout *_linksHost = nullptr;
};
