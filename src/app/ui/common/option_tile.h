#pragma once
// One selectable answer option: a mark (radio, or check box for questions
// with several answers), the label in semi-bold, an optional description
// under it and an optional badge at the right. Selected, it has the main
// colour's border and a light tint of it. The whole box reacts to a tap
// (click, or Space and Enter when focused) by calling its action; without
// an action it does not react. It holds no state: its owner passes the
// selection and makes it anew after a tap.
#include <QFrame>
#include <QString>
#include <functional>

class QLabel;

class OptionTile : public QFrame
{
    Q_OBJECT
public:
    OptionTile(const QString &label, const QString &description, bool selected, bool several,
               std::function<void()> onTap, const QString &badge = {}, QWidget *parent = nullptr);

    bool selected() const { return _selected; }
    bool several() const { return _several; }
    bool tappable() const { return bool(_onTap); }
    QString label() const;
    QString description() const;
    QString badge() const;
    // The mark's icon name: radio_button_checked, check_box_outline_blank, ...
    QString markName() const;
    // The border's width (1.6 selected, 1.0 otherwise).
    qreal borderWidth() const { return _selected ? 1.6 : 1.0; }
    // Calls the action, as a tap does.
    void tap();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void restyle();

    bool _selected;
    bool _several;
    bool _pressed = false;
    std::function<void()> _onTap;
    QLabel *_mark = nullptr;
    QLabel *_label = nullptr;
    QLabel *_description = nullptr;
    QLabel *_badge = nullptr;
};
