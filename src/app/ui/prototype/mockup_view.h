// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One document screen drawn by the renderer inside a device frame: a browser
// page 1100 wide for "web", a 390 wide phone with a status bar otherwise, on
// a grey background in a vertical scroll view. The caller sets its inputs and
// rebuilds; the view owns no document. The frame is the capture boundary:
// `frame()` is the handle, `capture()` draws it at twice its size.
#include "ui/prototype/mockup_renderer.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

class MockupDoc;
class QScrollArea;
class QVBoxLayout;

struct MockupViewInputs
{
    const MockupDoc *doc = nullptr;
    QString screenId; // empty or unknown: the first screen
    MockupRenderInputs::NodeCallback onGoto;
    MockupRenderInputs::NodeCallback onSelect;
    QString selectedId;
    MockupRenderInputs::NodeCallback onPin;
    MockupRenderInputs::NodeCallback onBubbleTap;
    MockupRenderInputs::NodeCallback onDoubleTap;
    QString highlightId;
    QHash<QString, QStringList> comments;
    // Pages drawn whole, not scrolling in the frame: for pictures.
    bool wholePages = false;
};

class MockupView : public QWidget
{
public:
    explicit MockupView(QWidget *parent = nullptr);
    ~MockupView() override;

    static constexpr const char *emptyText = "В прототипе нет экранов";

    // Keeps the inputs and draws the screen anew (the running highlight
    // fade goes on when its node stays the same).
    void setInputs(MockupViewInputs inputs);
    void rebuild();
    // Draws one element of the shown screen anew in its place, when only its
    // own props changed and its parent takes it as a plain box layout item
    // without a policy of its own; false (nothing done) otherwise.
    bool rebuildNode(const QString &nodeId);
    // Takes the selection and draws those elements anew; false when one of
    // them could not be (the caller then draws all).
    bool rebuildNodes(const QStringList &nodeIds, const QString &selectedId);

    // The id of the screen shown; empty when the document has none.
    QString shownScreenId() const { return _shownScreen; }
    // The framed screen (the capture boundary); null when nothing is framed.
    QWidget *frame() const { return _frame; }
    // The frame drawn at device pixel ratio 2, as PNG-ready image.
    QImage capture() const;
    static QImage captureWidget(QWidget *widget);
    // The running highlight fade, kept across rebuilds.
    std::shared_ptr<const HighlightFade> highlightFade() const { return _fade; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    MockupViewInputs _in;
    std::shared_ptr<HighlightFade> _fade;
    QScrollArea *_scroll;
    QPointer<QWidget> _content;
    QPointer<QWidget> _frame;
    QString _shownScreen;
};
