#pragma once
// The application's page stack. Code without a screen of its own reaches the
// shown one through current() to open pages and dialogs on it.
#include <QPointer>
#include <QStackedWidget>

class RootNavigator : public QStackedWidget
{
    Q_OBJECT
public:
    explicit RootNavigator(QWidget *parent = nullptr);
    ~RootNavigator() override;

    // The navigator of the shown root; null when there is none.
    static RootNavigator *current();
    // True when current() exists and is on screen.
    static bool shown();

    void push(QWidget *page);
    // Removes and deletes the top page; the last page stays.
    void pop();
    // Replaces every page with `page`.
    void replaceAll(QWidget *page);
    QWidget *top() const { return currentWidget(); }
    int depth() const { return count(); }

Q_SIGNALS:
    void pagesChanged();
};
