#pragma once
// The files area's windows on other screens: the preview of a local file
// and the upload of a document with the review of its converted text.
#include "core/ports.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

// One document to upload through the service's staged conversion.
struct DocumentUpload
{
    QString projectId;
    QString title;      // "" : the file's name without its last extension
    QString type;       // the document type, sent unchanged
    QString documentId; // the document this is a new version of; "" for a new one
    QString path;       // the local file; "" : the user picks one
};

class FilesViews : public Port
{
    Q_OBJECT
public:
    using Port::Port;

    // Shows a local file (picture, Markdown, audio, text) in a dialog titled
    // with the title, or hands it to the system; completes when it closes.
    virtual QCoro::Task<void> showFilePreview(QWidget *context, QString title, QString file) = 0;
    // Uploads a document with the review of its converted text; the new
    // document's id, none when nothing was accepted.
    virtual QCoro::Task<std::optional<QString>> uploadWithReview(QWidget *context, DocumentUpload upload) = 0;
};
