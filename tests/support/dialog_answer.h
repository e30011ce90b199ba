#pragma once
// Finds an open dialog by its object name and presses one of its buttons,
// for tests of screens that ask before they act.
#include "support/spin.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QString>

inline QDialog *openDialog(const QString &objectName, int timeoutMs = 10000)
{
    QDialog *found = nullptr;
    spinUntil(
        [&] {
            for (QWidget *w : QApplication::allWidgets())
                if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == objectName && d->isVisible()) {
                    found = d;
                    return true;
                }
            return false;
        },
        timeoutMs);
    return found;
}

// Presses the button named `button` of the open dialog `objectName`; false
// when there is no such dialog or button.
inline bool answerDialog(const QString &objectName, const QString &button)
{
    QDialog *d = openDialog(objectName);
    if (!d)
        return false;
    auto *b = d->findChild<QAbstractButton *>(button);
    if (!b)
        return false;
    b->click();
    return true;
}
