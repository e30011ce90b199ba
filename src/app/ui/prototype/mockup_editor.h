// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hand editor of one blocks prototype version: the toolbar with the
// screen dialogs, the error strip, the element tree and palette, the canvas
// (the device frame in edit mode) and the property panel. It renders its
// MockupEditorState, which owns the document, undo and the save; a new
// version wants a new editor. Its results reach the service only.
#include "models/project.h"
#include "services/prototype/mockup_editor_state.h"

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <utility>

#include <qcorotask.h>

class BusySpinner;
class MockupPropsPanel;
class MockupTreePanel;
class MockupView;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

class MockupEditor : public QWidget
{
public:
    // The side columns' widths, and the least each gives way to (the canvas
    // keeps canvasLeast) when the editor is narrower than all three want.
    static constexpr int treeWidth = 250;
    static constexpr int propsWidth = 290;
    static constexpr int treeLeast = 160;
    static constexpr int propsLeast = 200;
    static constexpr int canvasLeast = 160;
    // The side columns' widths in an editor `width` wide.
    static std::pair<int, int> columnsFor(int width);

    MockupEditor(const Project &project, const QString &mockupId, const QJsonObject &document,
                 QWidget *parent = nullptr);
    ~MockupEditor() override;

    MockupEditorState *state() const { return _state; }
    MockupView *canvas() const { return _canvas; }
    MockupTreePanel *treePanel() const { return _tree; }
    MockupPropsPanel *propsPanel() const { return _props; }

    // The screen dialogs of the toolbar.
    void addScreen();
    void renameScreen();
    void deleteScreen();
    void reorderScreens();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitColumns();
    void refresh();
    void redrawCanvas();
    QWidget *toolbar();
    QCoro::Task<void> addScreenDialog();
    QCoro::Task<void> renameDialog();
    QCoro::Task<void> deleteDialog();
    QCoro::Task<void> orderDialog();

    MockupEditorState *_state;
    QComboBox *_screens = nullptr;
    QToolButton *_rename = nullptr;
    QToolButton *_delete = nullptr;
    QToolButton *_undo = nullptr;
    QLabel *_status = nullptr;
    BusySpinner *_spinner = nullptr;
    QPushButton *_save = nullptr;
    QLabel *_error = nullptr;
    MockupTreePanel *_tree = nullptr;
    MockupView *_canvas = nullptr;
    MockupPropsPanel *_props = nullptr;
    QString _screensKey;
};
