#pragma once
// Opening the document viewer, the contradictions dialog and the document
// editor over a screen, and the documents views that offer them to other
// areas. The viewer and the editor keep 2.5 % of the window's width at the
// sides and 4 % of its height at the top and bottom.
#include "models/document_records.h"
#include "ui/ports/documents_views.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>

#include <memory>
#include <optional>

class QDialog;
class QWidget;

namespace DocumentDialogs {

// Places `dialog` over `context`'s window with the margins above.
void placeOver(QDialog *dialog, QWidget *context);
// True when something changed through it.
QCoro::Task<bool> showViewer(QWidget *context, DocumentRef document);
QCoro::Task<bool> showContradictions(QWidget *context, QString projectId, QString documentId, QString label);
// The saved record; none when closed without saving.
QCoro::Task<std::optional<DocumentRecord>> showEditor(QWidget *context, QString projectId, QJsonObject document);

std::unique_ptr<DocumentsViews> views();

} // namespace DocumentDialogs
