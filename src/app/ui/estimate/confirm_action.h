#pragma once
// The confirmation dialog of the estimate (and of the wizard's operations):
// a title, the text in a 480 pixels wide column, "Отмена" and a filled
// button with the confirming text. True only when that button was pressed.
#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

QCoro::Task<bool> confirmAction(QWidget *context, QString title, QString body, QString confirm);
