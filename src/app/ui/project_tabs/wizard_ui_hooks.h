#pragma once
// What the estimate, the tasks board and the task card need of screens not
// built yet, filled by the areas that build them. With nothing installed
// the feature is absent: document titles show as plain text.
#include <QString>

#include <functional>

class QWidget;

namespace WizardUiHooks {

// Opens the document viewer on a document (read-only), scrolled to a
// section when one is given.
using DocumentViewer = std::function<void(QWidget *context, QString projectId, QString documentId, QString section)>;
DocumentViewer documentViewer();
void setDocumentViewer(DocumentViewer viewer);

} // namespace WizardUiHooks
