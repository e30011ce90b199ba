#pragma once
// The frame of a card of the infrastructure tab's dev and prod sections:
// title, optional subtitle, optional trailing controls, the body. The
// object name is "infra.card.<id>", its labels ".title" and ".subtitle".
#include <QByteArray>
#include <QFrame>
#include <QString>

class InfraScreen;
class InfraState;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLayout;
class QVBoxLayout;

class InfraCardFrame : public QFrame
{
    Q_OBJECT
public:
    explicit InfraCardFrame(const QString &id, QWidget *parent = nullptr);
    void setTexts(const QString &title, const QString &subtitle);

    QLabel *title = nullptr;
    QLabel *subtitle = nullptr;
    QHBoxLayout *trailing = nullptr;
    QVBoxLayout *body = nullptr;
};

// A card that draws its body from InfraState on its changed() while dev or
// prod is shown; its rows are kept by key (KeyedRows), so a press or typing
// is never lost under a redraw.
class InfraCard : public InfraCardFrame
{
    Q_OBJECT
public:
    InfraCard(const QString &id, InfraScreen *screen, QWidget *parent);

    // Empties a layout, deleting its widgets and inner layouts.
    static void clear(QLayout *layout);
    // Adds a row drawn anew and shows it at once.
    static void place(QBoxLayout *layout, QWidget *row);

protected:
    // Called on every change of the tab's state while dev or prod is shown.
    virtual void render() = 0;

    InfraScreen *_screen = nullptr;
    InfraState *_state = nullptr;

private:
    void redraw();
};

namespace InfraCards {
inline void clear(QLayout *layout)
{
    InfraCard::clear(layout);
}
} // namespace InfraCards
