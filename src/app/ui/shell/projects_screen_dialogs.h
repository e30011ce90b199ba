#pragma once
// The projects list's dialogs.
#include <QList>
#include <QString>

class QDialog;
class QWidget;

namespace ProjectsScreenDialogs {

// "Что нового в <version>" with the news `lines` (the dialog takes them),
// unopened; it deletes itself on close.
QDialog *whatsNew(QWidget *parent, const QString &version, const QList<QWidget *> &lines);

} // namespace ProjectsScreenDialogs
