#pragma once
// The toasts of the notification centre: a column of cards in the window's
// bottom right corner, oldest on top, over every page. Covers only its
// cards: with no toasts it is hidden and catches no clicks. Updated in
// place when the centre changes (a card keeps its place while others come
// and go).
#include "services/notices/notices.h"

#include <QColor>
#include <QFrame>
#include <QMap>
#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

class NoticeCard : public QFrame
{
    Q_OBJECT
public:
    // How far the card's glow reaches beyond it.
    static constexpr int glowRadius = 18;

    explicit NoticeCard(const Notice &toast, QWidget *parent = nullptr);
    int toastId() const { return _toast.id; }
    // The colours the overlay draws the card's glow and body in.
    QColor glowColor() const { return _glow; }
    QColor surfaceColor() const { return _surface; }
    QColor borderColor() const { return _border; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Notice _toast;
    QColor _glow;
    QColor _surface;
    QColor _border;
};

class NoticeOverlay : public QWidget
{
    Q_OBJECT
public:
    static constexpr int cardWidth = 340;
    static constexpr int margin = 12;
    static constexpr int gap = 6;

    explicit NoticeOverlay(QWidget *parent = nullptr);
    // The cards shown, top to bottom.
    QList<NoticeCard *> cards() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void sync();
    void place();

    QWidget *_column = nullptr;
    QVBoxLayout *_layout = nullptr;
    QMap<int, NoticeCard *> _cards;
};
