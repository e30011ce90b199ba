#pragma once
// A light card proposing one next step: an icon, a sentence and one or two
// buttons made and wired by the caller. At 680 or more inside it the buttons
// stand in a column on the right; narrower, they wrap under the text.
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
