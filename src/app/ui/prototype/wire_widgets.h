// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Painted pieces of the prototype's wireframe: boxes with fill, border,
// radius and rules, custom-painted leaves, the inert buttons and the
// height-for-width grid and image.
#include <QColor>
#include <QLabel>
#include <QWidget>

#include <functional>

namespace Wire {

inline const QColor primary{0xFF1B56CA};
inline const QColor muted{0xFF626A75};
inline const QColor line{0xFFDBDEE3};
inline const QColor bar{0xFFECECF2};
inline const QColor imageGrey{0xFFF1F1F6};
inline const QColor success{0xFF2E7D32};
inline const QColor warning{0xFFED6C02};
inline const QColor danger{0xFFE5484D};

QColor withAlpha(QColor c, qreal alpha);

} // namespace Wire

// A rounded box: fill, border, and rules on single sides. Children go in its layout.
class WireBox : public QWidget
{
public:
    struct Style
    {
        QColor fill = Qt::transparent;
        QColor border = Qt::transparent;
        qreal borderWidth = 0;
        qreal radius = 0;
        QColor rule = Wire::line; // colour of the side rules
        bool ruleTop = false;
        bool ruleBottom = false;
        bool ruleRight = false;
    };
    explicit WireBox(const Style &style, QWidget *parent = nullptr);
    const Style &boxStyle() const { return _style; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Style _style;
};

// A text label that remembers its heights for the last widths asked: a
// wrapping QLabel lays its text out anew on every height-for-width query,
// and nested box layouts ask dozens of times per layout pass. A plain-text
// label's sizes are also shared with every label of the same text, font
// and geometry settings: a screen rebuilt after a keystroke measures its
// unchanged texts again.
class WireLabel : public QLabel
{
public:
    explicit WireLabel(const QString &text, QWidget *parent = nullptr) : QLabel(text, parent) {}
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

    // Drops the sizes shared between labels.
    static void forgetShared();
    // The sizes of one text with one font and settings.
    struct Shared;

protected:
    void changeEvent(QEvent *event) override;

private:
    void forget() const;
    // Forgets what was measured when the text or a setting the sizes
    // depend on changed without a change event.
    void checkSettings() const;
    // The shared entry of this label's text and settings; none for rich text.
    Shared *shared() const;
    // Both hints kept, from the shared entry; false for rich text.
    bool measured() const;

    struct Known
    {
        int width = -1;
        int height = 0;
    };
    static constexpr int kKnown = 8;
    mutable Known _known[kKnown];
    mutable int _next = 0;
    mutable QString _knownText;
    mutable bool _knownWrap = false;
    mutable int _knownMargin = 0;
    mutable int _knownIndent = -1;
    mutable QSize _knownMinimum;
    mutable int _knownMaximumWidth = -1;
    // The height of the text on one line, and the narrowest width seen to
    // hold it so: every wider one does too.
    mutable int _oneLine = -1;
    mutable int _oneLineFrom = -1;
    // Both size hints, once measured or found shared.
    mutable QSize _hint;
    mutable QSize _minimum;
};

// A leaf drawn by a function over its whole rectangle.
class WirePainted : public QWidget
{
public:
    using Paint = std::function<void(QPainter &, const QRectF &)>;
    // A zero width or height in `hint` stretches that way.
    WirePainted(QSize hint, Paint paint, QWidget *parent = nullptr);
    QSize sizeHint() const override { return _hint; }
    QSize minimumSizeHint() const override { return {0, _hint.height()}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QSize _hint;
    Paint _paint;
};

// A button that is never pressable, painted in its active colours.
class WireButton : public QWidget
{
public:
    enum class Kind { Filled, Outlined, Text, Disabled };
    WireButton(const QString &label, Kind kind, QColor accent, bool plusIcon, QWidget *parent = nullptr);
    QColor accent() const { return _accent; }
    Kind kind() const { return _kind; }
    QString label() const { return _label; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {std::min(sizeHint().width(), 48), 40}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *event) override;

private:
    QFont labelFont() const;
    // The label's advance in its font, measured once per font.
    int labelWidth() const;

    QString _label;
    Kind _kind;
    QColor _accent;
    bool _plus;
    mutable int _labelWidth = -1;
};

// Cards in a grid of `columns`, cells 1.1 times as wide as high, 10 px apart;
// its height follows its width.
class WireCardGrid : public QWidget
{
public:
    WireCardGrid(int columns, const QList<QWidget *> &cards, QWidget *parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {600, heightForWidth(600)}; }
    QSize minimumSizeHint() const override { return {0, 0}; }
    int cardCount() const { return int(_cards.size()); }

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    int _columns;
    QList<QWidget *> _cards;
};

// A painted leaf whose height is its width divided by `ratio`.
class WireRatio : public QWidget
{
public:
    WireRatio(qreal ratio, WirePainted::Paint paint, QWidget *parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return qRound(width / _ratio); }
    QSize sizeHint() const override { return {320, heightForWidth(320)}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    qreal _ratio;
    WirePainted::Paint _paint;
};
