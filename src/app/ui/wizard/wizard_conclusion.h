#pragma once
// What the review conclusion box computes from the service's answer, apart
// from its widgets: gap groups, the round line and the note dialog.
#include "services/wizard/wizard_state.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

class QWidget;

namespace WizardConclusion {

// "В плане нет задачи" for "not_planned" and so on; other causes as keys.
QString causeLabel(const QString &cause);

struct Sorted
{
    // Groups by cause, in the order their cause first appeared.
    QList<std::pair<QString, QList<ConclusionGap>>> groups;
    QList<ConclusionGap> stuck;
};
// Stuck gaps go to the stuck list, and to their group only once decided.
Sorted sortGaps(const Conclusion &conclusion, const QHash<QString, std::optional<GapDecision>> &decisions);
// "Круг r из n: …"; empty when the totals lack the round or the total. The
// limit is the totals' own, else the answer's, else 3.
QString roundLine(const ConclusionTotals &totals, std::optional<qint64> answerMaxRounds);
// A note dialog: the trimmed note, or nothing when cancelled. `required`
// enables the confirming button only from three characters on.
QCoro::Task<std::optional<QString>> askNote(QWidget *context, QString title, QString body, QString confirm,
                                            bool required);

} // namespace WizardConclusion
