#pragma once
// The document editor's state: the text at opening, the save (the document
// read again: refused once it left the editable statuses, a question before
// overwriting a version saved meanwhile, then the whole text as typed) and
// its error. The editor works on the text with "\n" line ends; a document
// written with "\r\n" or "\r" compares in that form and is saved back with
// its own line ends. GUI thread only.
#include "models/document_records.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class DocumentEditorState : public QObject
{
    Q_OBJECT
public:
    // Asks a yes-or-no question (title, text, confirm label).
    using Ask = std::function<QCoro::Task<bool>(QString title, QString text, QString confirm)>;

    DocumentEditorState(QString projectId, QJsonObject document, QObject *parent = nullptr);

    const DocumentRecord &document() const { return _document; }
    // The text at opening as the editor holds it.
    const QString &original() const { return _original; }
    const QString &version() const { return _document.version; }
    bool saving() const { return _saving; }
    const QString &error() const { return _error; }
    bool dirty(const QString &text) const { return editorForm(text) != _original; }

    // Every line end ("\r\n", "\r", U+2029) as "\n"; line separators
    // (U+2028) inside a line stay.
    static QString editorForm(QString text);
    // The line end the document mostly uses: "\n" unless "\r\n" or "\r" is
    // more frequent.
    static QString lineEndOf(const QString &text);

    // The text is sent with the document's own line ends. The saved record;
    // none when refused, declined or failed (the error
    // says why, empty when declined).
    QCoro::Task<std::optional<DocumentRecord>> save(QString text, Ask ask);

Q_SIGNALS:
    void changed();

private:
    QString _projectId;
    DocumentRecord _document;
    QString _original;
    QString _lineEnd;
    bool _saving = false;
    QString _error;
};
