#pragma once
// The frame of a card of the infrastructure tab's dev and prod sections:
// title, optional subtitle, optional trailing controls, the body. The
// object name is "infra.card.<id>", its labels ".title" and ".subtitle".
// Cards draw their body from InfraState on its changed(), and rebuild their
// rows only when what the rows show changed, so a press or typing is never
// lost under a redraw.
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

class InfraCard : public QFrame
{
    Q_OBJECT
public:
    InfraCard(const QString &id, InfraScreen *screen, QWidget *parent);

    void setTexts(const QString &title, const QString &subtitle);
    // Empties a layout, deleting its widgets and inner layouts.
    static void clear(QLayout *layout);
    // Adds a row drawn anew and shows it at once.
    static void place(QBoxLayout *layout, QWidget *row);

protected:
    // Called on every change of the tab's state while dev or prod is shown.
    virtual void render() = 0;
    // True once when `signature` differs from the last one given.
    bool changedSince(const QByteArray &signature);

    InfraScreen *_screen = nullptr;
    InfraState *_state = nullptr;
    QLabel *_title = nullptr;
    QLabel *_subtitle = nullptr;
    QHBoxLayout *_trailing = nullptr;
    QVBoxLayout *_body = nullptr;

private:
    void redraw();
    QByteArray _signature;
};
