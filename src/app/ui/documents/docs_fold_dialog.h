#pragma once
// The choice, per file kept in both docs/ and a differently cased folder,
// of which copy stays when git sync folds that folder into docs/. Escape and
// the close button act as "Отмена" (no value).
#include "ui/ports/documents_views.h" // DocsDuplicate, DocsChoice

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

class QButtonGroup;

class DocsFoldDialog : public QDialog
{
    Q_OBJECT
public:
    // `duplicates` is never empty.
    explicit DocsFoldDialog(QList<DocsDuplicate> duplicates, QWidget *parent = nullptr);

    // Opens the dialog over the context's window and waits for it.
    static QCoro::Task<std::optional<DocsChoice>> choose(QWidget *context, QList<DocsDuplicate> duplicates);

    // The choice shown for each file, every file of the list included.
    const DocsChoice &picks() const { return _picks; }

    // The other folder's name: the first part of the first file's other path.
    static QString otherFolder(const QList<DocsDuplicate> &duplicates);
    // The other copy when both times are known and it is the later one.
    static DocsKeep preset(const DocsDuplicate &duplicate);
    // "1023 Б", "1.0 КБ", "1024.0 КБ", "1.0 МБ".
    static QString sizeText(qint64 bytes);
    // "dd.MM.yyyy HH:mm" in local time; "дата неизвестна" when unknown.
    static QString dateText(const QDateTime &time);

private:
    QList<DocsDuplicate> _duplicates;
    DocsChoice _picks;
};
