// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Draws the node tree of one document screen as a widget tree: box layouts
// for containers, painted leaves. The mode follows from the callbacks given:
// edit (onSelect: every element framed, a click selects), pin (onPin: a click
// pins the innermost element) or view (neither: goto targets and menu links
// navigate, onDoubleTap on double clicks). The renderer is built per build
// and keeps no state between builds; the fading highlight's start lives in a
// HighlightFade its owner keeps, so a rebuild continues the fade.
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class MockupNode;

// The running fade of the highlighted node: its id and start on the Clock.
class HighlightFade
{
public:
    static constexpr std::chrono::milliseconds duration{5000};
    // Starts a new fade when the id differs from the one fading.
    void follow(const QString &nodeId);
    QString nodeId() const { return _nodeId; }
    // The border's opacity now: 1 for the first 4 s, then down to 0 at 5 s.
    qreal alpha() const;
    bool running() const;

private:
    QString _nodeId;
    std::chrono::milliseconds _start{0};
};

struct MockupRenderInputs
{
    using NodeCallback = std::function<void(const QString &)>;
    QString platform;
    NodeCallback onGoto; // a goto or link target in view mode
    NodeCallback onSelect;
    QString selectedId;
    NodeCallback onPin;
    NodeCallback onBubbleTap;
    NodeCallback onDoubleTap;
    QString highlightId;
    QHash<QString, QStringList> comments;
    // Where the highlight's start is kept; without one it starts at the build.
    std::shared_ptr<HighlightFade> fade;
    // Pages at their full height, without their scroll view: for pictures.
    bool wholePages = false;
};

class MockupRenderer
{
public:
    explicit MockupRenderer(MockupRenderInputs inputs);
    ~MockupRenderer();
    MockupRenderer(const MockupRenderer &) = delete;
    MockupRenderer &operator=(const MockupRenderer &) = delete;

    bool isIOS() const { return _in.platform == QLatin1String("ios"); }
    bool isAndroid() const { return _in.platform == QLatin1String("android"); }
    bool isMobile() const { return isIOS() || isAndroid(); }
    bool editing() const { return bool(_in.onSelect); }
    bool pinning() const { return !_in.onSelect && bool(_in.onPin); }
    bool viewing() const { return !_in.onSelect && !_in.onPin; }

    // A new, parentless widget for the node and its subtree.
    QWidget *build(const MockupNode &node);
    // Places the comment bubbles of what was built on one layer over `host`
    // (an ancestor of the built tree), clipped to it.
    void placeBubbles(QWidget *host);

    // Spacing of a gap word: "none" 0, "small" 6, "large" 24, else 12.
    static int gap(const QString &word);
    // The text a type this program does not draw shows.
    static QString unknownTypeText(const QString &type);

private:
    QWidget *body(const MockupNode &node);
    QWidget *wrap(const MockupNode &node, QWidget *drawn);
    QList<QWidget *> children(const MockupNode &node);
    QString linkAt(const MockupNode &node, int index) const;
    QWidget *menuItem(QWidget *entry, const QString &target);

    QWidget *layoutBody(const MockupNode &node, const QString &type);
    QWidget *navigationBody(const MockupNode &node, const QString &type);
    QWidget *formBody(const MockupNode &node, const QString &type);
    QWidget *actionBody(const MockupNode &node, const QString &type);
    QWidget *dataBody(const MockupNode &node, const QString &type);
    QWidget *feedbackBody(const MockupNode &node, const QString &type);

    MockupRenderInputs _in;
    struct Bubble
    {
        QPointer<QWidget> anchor;
        QString nodeId;
        QStringList comments;
    };
    QList<Bubble> _bubbles;
};

// The comment bubble: the note box over its downward tail.
class CommentBubble : public QWidget
{
public:
    CommentBubble(const QStringList &comments, std::function<void()> onTap, QWidget *parent = nullptr);
    QStringList lines() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    std::function<void()> _onTap;
    bool _pressed = false;
};
