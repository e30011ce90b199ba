#pragma once
// The team chat's dialogs.
#include "models/chat_records.h"

#include <QList>
#include <QStringList>

#include <memory>

class QDialog;
class QLineEdit;
class QWidget;

namespace ChatScreenDialogs {

// "Новая группа": a name and the people checked, in the order they were
// checked. The dialog is unopened and deletes itself on close.
struct GroupForm
{
    QDialog *dialog = nullptr;
    QLineEdit *name = nullptr;
    std::shared_ptr<QStringList> chosen;
};
GroupForm newGroup(QWidget *parent, const QList<ChatMember> &people);

} // namespace ChatScreenDialogs
