#pragma once
// Change lists of a version: the dialog that takes one (typed or
// dictated), the box "Правки к версии N" of the interview step that shows
// how the lists were received and parsed, and the iteration changes shown
// above it (every list's text and what the build agent will do).
//
// The blocks have no state of their own: they are drawn from the express
// record; their operations go through the screen's operation runner.
#include "models/express_records.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDialog>
#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QPlainTextEdit;
class QPushButton;

namespace ExpressChangeLists {

// The screen's operation runner: operation id, the work, the done text.
using Act = std::function<void(const QString &id, std::function<QCoro::Task<void>()> work, const QString &done)>;

// The local time of day as "HH:MM"; empty without a moment.
QString hhmm(const std::optional<QDateTime> &moment);
// "v<N>: <state text>" of one version of the versions list.
QString versionLine(const ExpressVersionRecord &version);

// "Правки к версии N": `busy` is the screen's running operation id.
QWidget *changesBlock(const QString &projectId, const ExpressRecord &express, const QString &busy, const Act &act,
                      QWidget *parent = nullptr);
// The requested lists and the version's planned changes.
QWidget *iterationChanges(const ExpressRecord &express, QWidget *parent = nullptr);

// Asks for the change list of `version`, sends it through `act` as the
// operation "changes" (the interview step's "Добавить список правок").
QCoro::Task<void> addChanges(QWidget *context, QString projectId, int version, Act act);

} // namespace ExpressChangeLists

// "Что меняем в версии N?"
class ExpressChangesDialog : public QDialog
{
    Q_OBJECT
public:
    ExpressChangesDialog(int version, bool required, QWidget *parent = nullptr);

    // The trimmed list; empty when the user chose to go on without one.
    QString result() const { return _result; }
    // Takes a dictated text into the field.
    void addDictated(const QString &text);

private:
    void follow();

    QPlainTextEdit *_field = nullptr;
    QPushButton *_send = nullptr;
    QString _result;
};

// The trimmed list, "" to go on without one, none when cancelled.
QCoro::Task<std::optional<QString>> showChangesDialog(QWidget *context, int version, bool required = false);
