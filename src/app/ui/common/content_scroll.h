#pragma once
// A vertical scroll area that asks for as much height as its content needs
// at its width, and for as much width as its content's narrowest layout:
// QScrollArea keeps the first size hint of its widget for good, so a panel
// filled after it was laid out stays squeezed to its empty look. Whenever
// the content's layout changes the area asks its own layout again; where
// the room is shorter than the content, it scrolls.
#include <QScrollArea>

class ContentScroll : public QScrollArea
{
public:
    explicit ContentScroll(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int chromeWidth() const;
};
