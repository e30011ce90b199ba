/*
 * Keeps a stack of pages of which the last one added is shown, and a static pointer through which
 * other code finds the navigator built last. Changes to the stack end with pagesChanged.
 */
#include "ui/root/root_navigator.h"

namespace {
QPointer<RootNavigator> &active()
{
    static QPointer<RootNavigator> navigator;
    return navigator;
}
} // namespace

RootNavigator::RootNavigator(QWidget *parent) : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("root.navigator"));
    active() = this;
}

RootNavigator::~RootNavigator()
{
    // A newer navigator may already have taken the pointer; it is then left alone.
    if (active() == this)
        active() = nullptr;
}

RootNavigator *RootNavigator::current()
{
    return active();
}

bool RootNavigator::shown()
{
    RootNavigator *navigator = active();
    return navigator && navigator->isVisible();
}

void RootNavigator::push(QWidget *page)
{
    if (!page)
        return;
    addWidget(page);
    setCurrentWidget(page);
    Q_EMIT pagesChanged();
}

void RootNavigator::pop()
{
    if (count() <= 1)
        return;
    QWidget *page = currentWidget();
    removeWidget(page);
    // removeWidget does not delete the page. Deleting it later lets a page pop itself from its own
    // handler.
    page->deleteLater();
    setCurrentIndex(count() - 1);
    Q_EMIT pagesChanged();
}

void RootNavigator::replaceAll(QWidget *page)
{
    if (!page)
        return;
    QList<QWidget *> old;
    for (int i = 0; i < count(); ++i)
        old << widget(i);
    addWidget(page);
    setCurrentWidget(page);
    for (QWidget *w : old) {
        removeWidget(w);
        w->deleteLater();
    }
    Q_EMIT pagesChanged();
}
