#pragma once
// The dialogs of the artifacts tab: its confirmations, a new version's
// label, the file to save an artifact to, the files to add and their kind,
// a version's document, the documents to restore and a new path's name.
#include "models/hosting_records.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace ArtifactsDialogs {

// "Отмена" and a yes button (red when `danger`): true only for yes.
QCoro::Task<bool> confirm(QWidget *parent, QString title, QString body, QString yes, QString dialogId, bool danger);
// "Новая версия продукта": the label typed (trimmed); empty when cancelled.
QCoro::Task<QString> newVersionLabel(QWidget *parent);
// "Сохранить артефакт" in the downloads folder, `fileName` proposed: the
// path chosen; empty when cancelled.
QCoro::Task<QString> savePath(QWidget *parent, QString fileName);
// "Добавить файл": the files chosen; none when cancelled.
QCoro::Task<QStringList> pickFiles(QWidget *parent);
// "Что это за файл?": the kind picked; empty when cancelled.
QCoro::Task<QString> fileKind(QWidget *parent);
// A version's document, shown once `reading` answers (its error in its
// place); opened and deleted when closed.
void showDoc(QWidget *parent, QCoro::Task<QString> reading, VersionDoc doc);
// The version's documents with their state: the ids ticked to restore;
// none when closed.
QCoro::Task<QStringList> docsToRestore(QWidget *parent, ArtifactVersion version, VersionDocsComparison docs);
// "Начать от версии <label>": the path's name (may be empty); nothing when
// cancelled.
QCoro::Task<std::optional<QString>> pathName(QWidget *parent, QString label);

} // namespace ArtifactsDialogs
