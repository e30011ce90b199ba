#pragma once
// The two text dialogs of an acceptance after the independent review: the
// result of the manual checks of a passed epic, and the reason of a
// decision against the critic's result. Both answer the trimmed text, or
// nothing when cancelled or closed.
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace ReviewReasonDialog {

// "Принять проверенный эпик?"
QCoro::Task<std::optional<QString>> manualAcceptance(QWidget *context);
// "Принять вопреки результату критика?"
QCoro::Task<std::optional<QString>> overrideReason(QWidget *context);

constexpr int maxLength = 3000;

} // namespace ReviewReasonDialog
