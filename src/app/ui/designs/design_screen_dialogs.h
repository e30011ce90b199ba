#pragma once
// The design half's questions: the brief sent for approval, choosing,
// rebuilding by notes, a variant by description and deleting one. Each
// opens over `parent` and ends when the dialog closes or is deleted.
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace DesignDialogs {

// "Бриф отправлен на утверждение" with the link the customer got.
QCoro::Task<void> briefSent(QWidget *parent, QString url);
// True when variant `letter` is chosen for development.
QCoro::Task<bool> confirmChoose(QWidget *parent, QString letter, std::optional<int> reviewed);
// Whether to update the prototype first; none when the rebuild is cancelled.
QCoro::Task<std::optional<bool>> confirmRevise(QWidget *parent, QString letter, int fresh, int inWork,
                                               QStringList notes);
// The description typed for the variant, trimmed; empty when cancelled.
QCoro::Task<QString> customText(QWidget *parent, QString letter);
// True when variant `letter` v`version` is to be deleted.
QCoro::Task<bool> confirmDelete(QWidget *parent, QString letter, QString version);

} // namespace DesignDialogs
