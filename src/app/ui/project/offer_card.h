#pragma once
// A light card proposing one next step: an icon, a sentence and one or two
// buttons made and wired by the caller. With 680 or more inside its inset
// the buttons stand in a column on the right; narrower, they stand under the
// text side by side and wrap onto further rows when they do not fit.
#include <QFrame>
#include <QIcon>
#include <QPointer>
#include <QString>

class QAbstractButton;
class QLabel;
class QGridLayout;

class OfferCard : public QFrame
{
    Q_OBJECT
public:
    static constexpr int wideWidth = 680;

    OfferCard(const QIcon &icon, const QString &text, QAbstractButton *mainButton,
              QAbstractButton *secondButton = nullptr, QWidget *parent = nullptr);

    bool isWide() const { return _wide; }
    // The width inside the frame and the inset for an outer width.
    int innerWidth(int outerWidth) const;
    QLabel *textLabel() const { return _text; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange(bool wide);

    QLabel *_icon = nullptr;
    QLabel *_text = nullptr;
    QPointer<QAbstractButton> _main;
    QPointer<QAbstractButton> _second;
    QGridLayout *_grid = nullptr;
    bool _wide = false;
    bool _arranged = false;
};
