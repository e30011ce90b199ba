#pragma once
// A short message at the bottom of a window that goes away by itself.
#include <QLabel>
#include <QString>

#include <functional>

class SnackBar : public QLabel
{
    Q_OBJECT
public:
    // Shows text at the bottom of anchor's window for durationMs; a newer
    // message replaces the one shown in the same window.
    static SnackBar *show(QWidget *anchor, const QString &text, int durationMs = 4000);
    // Shows text with an action button; it stays until the action or its
    // close button is pressed, a newer message replaces it or the anchor
    // goes. The action runs only while the anchor lives.
    static SnackBar *showAction(QWidget *anchor, const QString &text, const QString &action,
                                std::function<void()> onAction);
    // The text shown last in any window (tests and diagnostics).
    static QString lastMessage();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SnackBar(QWidget *window, const QString &text);
    void place();
};
