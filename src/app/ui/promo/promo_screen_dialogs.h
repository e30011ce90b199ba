#pragma once
// The "Промо" tab's dialogs: the brief of a new variant, the note of a
// refinement and the clean-up of the version's working files.
#include "services/promo/promo_screen_state.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// What to put into a new presentation or video.
class PromoBriefDialog : public QDialog
{
    Q_OBJECT
public:
    PromoBriefDialog(QString kind, const QString &versionLabel, QWidget *parent = nullptr);
    PromoBrief brief() const;

private:
    void follow();

    QString _kind;
    QString _purpose = QStringLiteral("training");
    QString _orientation = QStringLiteral("horizontal");
    QPlainTextEdit *_text = nullptr;
    QLabel *_formatHint = nullptr;
    QPushButton *_start = nullptr;
};

namespace PromoScreenDialogs {

// "promo-note": what to change, as typed; none when cancelled.
QCoro::Task<std::optional<QString>> askNote(QWidget *parent, QString title);
// "promo-cleanup" for the version `label`: true when confirmed.
QCoro::Task<bool> confirmCleanup(QWidget *parent, QString label);

} // namespace PromoScreenDialogs
