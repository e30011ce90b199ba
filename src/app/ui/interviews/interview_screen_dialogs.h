#pragma once
// The interview screen's dialogs: correcting an answer, dismissing a
// question, finishing the interview, and the read-only texts (a transcript,
// the digest of the materials).
#include "models/question.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QDialog;
class QWidget;

namespace InterviewScreenDialogs {

// "Исправить ответ заказчика": the corrected text, trimmed; none when cancelled.
QCoro::Task<std::optional<QString>> editAnswer(QWidget *parent, QString projectId, Question question);
// "Снять вопрос": the reason typed; none when cancelled.
QCoro::Task<std::optional<QString>> dismissReason(QWidget *parent);
// "Завершить интервью?" with `text`: true when confirmed.
QCoro::Task<bool> confirmFinish(QWidget *parent, QString text);
// A read-only text ("transcript") and the digest ("digest"), unopened;
// each deletes itself on close.
QDialog *textDialog(QWidget *parent, const QString &title, const QString &text);
QDialog *digestDialog(QWidget *parent, const QString &text);
// "Закончить разговор?" of the call with Kelra, with `text`: true when confirmed.
QCoro::Task<bool> confirmKelraFinish(QWidget *parent, QString text);

} // namespace InterviewScreenDialogs
