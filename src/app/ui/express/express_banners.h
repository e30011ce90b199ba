#pragma once
// Small pieces every block of the "Экспресс" tab uses: the tinted banner,
// the busy spinner of an operation's button and the indeterminate ring.
#include <QColor>
#include <QString>
#include <QWidget>

class ClockTimer;
class QPushButton;

namespace express {

// A full-width box tinted with the colour at 8 %, the text selectable in the colour.
QWidget *banner(const QString &text, const QColor &color, const QString &objectName = {});
// A 16 px spinning ring while busy equals the operation id, else the icon.
// Sets the button's icon either way.
void spinnerOr(QPushButton *button, const QString &busy, const QString &operationId, const QString &icon);

} // namespace express

// A small spinning ring drawn on a clock timer (stroke 2).
class ExpressSpinner : public QWidget
{
    Q_OBJECT
public:
    explicit ExpressSpinner(int size = 16, QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(_size, _size); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int _size;
    int _angle = 0;
    ClockTimer *_timer = nullptr;
};
