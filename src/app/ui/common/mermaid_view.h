#pragma once
// One Mermaid diagram inside rendered Markdown: flowcharts and sequence
// diagrams are drawn on a fixed-size canvas (scrolling sideways when wider
// than the page); every other kind shows its source with a short note.
#include "core/mermaid.h"

#include <QFrame>
#include <QWidget>

class QScrollArea;

// Paints one laid-out diagram.
class MermaidCanvas : public QWidget
{
    Q_OBJECT
public:
    explicit MermaidCanvas(MermaidPainting painting, QWidget *parent = nullptr);
    const MermaidPainting &painting() const { return _painting; }
    QSize sizeHint() const override;

    static void paintDiagram(QPainter &p, const MermaidPainting &painting);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    MermaidPainting _painting;
};

class MermaidView : public QFrame
{
    Q_OBJECT
public:
    explicit MermaidView(const QString &source, QWidget *parent = nullptr);

    QString source() const { return _source; }
    // True when the diagram is drawn, false when the source is shown instead.
    bool drawn() const { return _canvas != nullptr; }
    MermaidCanvas *canvas() const { return _canvas; }
    bool scrollsSideways() const;

    static QString unsupportedNote();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void fitScrollHeight();

    QString _source;
    QWidget *_body = nullptr;
    MermaidCanvas *_canvas = nullptr;
    QScrollArea *_scroll = nullptr;
    bool _building = false;
};
