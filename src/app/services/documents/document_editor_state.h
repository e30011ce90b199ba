#pragma once
// The document editor's state: the text at opening, the save (the document
// read again: refused once it left the editable statuses, a question before
// overwriting a version saved meanwhile, then the whole text as typed) and
// its error. GUI thread only.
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

    const QJsonObject &document() const { return _document; }
    const QString &original() const { return _original; }
    QString version() const;
    bool saving() const { return _saving; }
    const QString &error() const { return _error; }
    bool dirty(const QString &text) const { return text != _original; }

    // The saved record; none when refused, declined or failed (the error
    // says why, empty when declined).
    QCoro::Task<std::optional<QJsonObject>> save(QString text, Ask ask);

Q_SIGNALS:
    void changed();

private:
    QString _projectId;
    QJsonObject _document;
    QString _original;
    bool _saving = false;
    QString _error;
};
