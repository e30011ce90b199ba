#pragma once
// The settings panel's yes-or-no question.
#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace SettingsScreenDialogs {

// The dialog named `dialog` ("<dialog>.text", ".cancel", ".confirm") with
// `title`, `text` and the confirming button `yes`: true when confirmed.
QCoro::Task<bool> confirm(QWidget *parent, QString dialog, QString title, QString text, QString yes);

} // namespace SettingsScreenDialogs
