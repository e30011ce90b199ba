#pragma once
// The documents area's dialogs on other screens: the document viewer and
// the contradictions of a document with the customer's answers. Each
// answers true when something changed on the service (the caller reloads).
#include "core/ports.h"
#include "models/docs_tree.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The document a dialog opens, as the caller's list holds it.
struct DocumentRef
{
    QString projectId;
    QString documentId;
    QString title;
    QString type;
    QString status;
    bool canEdit = false;            // the user may change the project's documents
    bool canApprove = false;         // the user is the project's analyst
    std::optional<QJsonObject> gate; // the stage gate's entry of the document
    QJsonObject entry;               // the list's whole entry, for the keys a dialog reads beyond these
    QString section;                 // the viewer opens scrolled to it; "" the top
    std::function<void()> onChanged; // the viewer calls it after each change made there
};

class DocumentsViews : public Port
{
    Q_OBJECT
public:
    using Port::Port;

    virtual QCoro::Task<bool> showDocumentViewer(QWidget *context, DocumentRef document) = 0;
    virtual QCoro::Task<bool> showContradictions(QWidget *context, DocumentRef document) = 0;
    // The editor of a service document's text (the record as the service
    // gives it); the saved record, none when closed without saving.
    virtual QCoro::Task<std::optional<QJsonObject>> showDocumentEditor(QWidget *context, QString projectId,
                                                                       QJsonObject document)
        = 0;
};

// The dialogs of folding a second docs folder and of analysing the
// project's materials, which the files tab opens.
class MaterialsViews : public Port
{
    Q_OBJECT
public:
    using Port::Port;

    // Which copy of each file kept in both folders stays; none on "Отмена".
    virtual QCoro::Task<std::optional<DocsChoice>> showDocsFoldDialog(QWidget *context, QList<DocsDuplicate> duplicates)
        = 0;
    // The materials wizard; completes with "@interview", the id of a document
    // to open, or none.
    virtual QCoro::Task<std::optional<QString>> showMaterialsWizard(QWidget *context, QString projectId, bool importing,
                                                                    QSet<QString> preselect)
        = 0;
};

// The documents-from-code dialog and the banner of its job, until the files
// tab that shows them exists.
class CodeDocsViews : public Port
{
    Q_OBJECT
public:
    using Port::Port;

    // Opens the dialog on the project's job for a proposed code folder ("" for
    // none); completes with the next step picked at the end ("interview",
    // "prototype", "infra") or none.
    virtual QCoro::Task<std::optional<QString>> showCodeDocsWizard(QWidget *context, QString projectId, QString folder)
        = 0;
    // The banner of the project's job (hidden while idle); a press calls onOpen.
    virtual QWidget *codeDocsBanner(const QString &projectId, std::function<void()> onOpen, QWidget *parent) = 0;
};

namespace DocumentsViewsPort {
// Opens the viewer read-only on a document (scrolled to a section when one
// is given) and does not wait for it; false without the documents' views.
bool openReadOnly(QWidget *context, const QString &projectId, const QString &documentId, const QString &section);
} // namespace DocumentsViewsPort
