// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The screens of a prototype document as a graph: a box per screen on a
// grid, a curved arrow per ordered pair of screens the document moves
// between, labelled with the texts that lead there. Zooms (0.3 to 2.5) and
// pans in a QGraphicsView; a click on a box opens its screen. Holds no state
// of its own: `setDocument` lays the scene out anew.
#include <QGraphicsView>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

class MockupDoc;

struct MapTransition
{
    QString from;
    QString to;
    QString label;
    bool operator==(const MapTransition &) const = default;
};

class ScreensMap : public QGraphicsView
{
public:
    explicit ScreensMap(std::function<void(const QString &)> onOpen, QWidget *parent = nullptr);

    static constexpr int boxWidth = 180;
    static constexpr int boxHeight = 66;
    static constexpr int margin = 40;

    // Every goto and menu link of the document, in walk order.
    static QList<MapTransition> edgesOf(const MockupDoc &doc);
    // Columns and rows for a number of screens, and the drawing's size.
    static QSize gridOf(int screens);
    static QSize drawingSize(int screens);
    // "<first> +<others>" of the non-empty labels; empty when none.
    static QString groupLabel(const QStringList &labels);
    struct Edge
    {
        QPointF start;
        QPointF control;
        QPointF end;
        bool drawn = false; // a screen leading to itself draws nothing
    };
    // The curve between the boxes at these top-left corners.
    static Edge edgeBetween(QPointF fromTopLeft, QPointF toTopLeft);

    void setDocument(const MockupDoc *doc);
    // Edge groups of the last layout: "<from>→<to>" to their labels.
    const QMap<QString, QStringList> &edgeGroups() const { return _groups; }
    QPointF boxPosition(const QString &screenId) const { return _positions.value(screenId); }
    // The whole drawing (not the viewport) at twice its size.
    QImage capture() const;
    void zoomBy(qreal factor);
    qreal zoom() const { return transform().m11(); }

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    std::function<void(const QString &)> _onOpen;
    QMap<QString, QStringList> _groups;
    QMap<QString, QPointF> _positions;
    QRectF _drawing;
};
