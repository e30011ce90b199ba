#pragma once
// The small dialogs of the files tab: a question with two answers, the check
// of a branch head before its code is taken, and the choice of the document
// kind the AI writes.
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

struct FilesQuestion
{
    QString id; // the dialog's telemetry id; the object names start with it
    QString title;
    QString text;
    QString no = QStringLiteral("Отмена");
    QString yes;
    // The yes button's telemetry id and object name ("" : id + ".yes",
    // no tap of its own).
    QString yesTap;
    int width = 480;
    bool telemetry = true; // the dialog reports its route
};
// True only when the yes button was pressed.
QCoro::Task<bool> askFiles(QWidget *context, FilesQuestion question);

// Whether the code at `commit`, the head of `branch` published for a version
// whose history holds no SHA, is the one to take; asked without a route of
// its own.
QCoro::Task<bool> askHeadCommit(QWidget *context, QString branch, QString commit);

// The kind the user picks in "Собрать документ с помощью ИИ"; none on
// "Отмена" or when the dialog closes otherwise.
QCoro::Task<std::optional<QString>> askGenerationKind(QWidget *context);
