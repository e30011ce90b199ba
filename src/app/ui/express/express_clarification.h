#pragma once
// "Уточнение к сборке": the decision on a clarification that arrived during
// a build (postpone it, keep it as an explanation, or change the current
// plan), shown against the version's accepted plan. Called with a change
// without a turn, it revises which plan items the accepted plan covers.
//
// The reason field and the ticks are kept across redraws; only the lines
// that depend on them are drawn again. A failed save keeps the dialog open
// with every choice as it was.
#include "services/express_build/express_plan.h"
#include "services/express_screens/express_change_record.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

class ExpressBuildViewState;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

class ExpressClarificationDialog : public QDialog
{
    Q_OBJECT
public:
    ExpressClarificationDialog(ExpressBuildViewState *build, ExpressChangeRecord change, QJsonObject version,
                               QString plan, QStringList missingTasks = {}, QWidget *parent = nullptr);

    QStringList selected() const { return _selected; }
    QString disposition() const { return _disposition; }
    QString reason() const { return _reason; }
    QString error() const { return _error; }
    bool saving() const { return _saving; }
    // The lines above the choices, as drawn (tests).
    QStringList lines() const;

    void setDisposition(const QString &value);
    void setTicked(const QString &number, bool on);
    QCoro::Task<void> save();
    // Closing is refused while a decision is being saved (Escape included):
    // the caller must learn whether it was saved.
    void reject() override;

    // Dispositions in the order of the drop-down: (value, label).
    static QList<std::pair<QString, QString>> dispositions();

Q_SIGNALS:
    void updated();

private:
    void render();

    QPointer<ExpressBuildViewState> _build;
    ExpressChangeRecord _change;
    ExpressDecisionVersion _version;
    QList<PlanItem> _items;
    LanePlan _lanes;
    QStringList _selected;
    QString _disposition;
    QString _reason;
    QString _error;
    bool _saving = false;

    QVBoxLayout *_top = nullptr;
    QList<QLabel *> _lineLabels;
    QComboBox *_choice = nullptr;
    QWidget *_ticks = nullptr;
    QList<QCheckBox *> _boxes;
    QLineEdit *_reasonField = nullptr;
    QLabel *_errorLine = nullptr;
    QPushButton *_close = nullptr;
    QPushButton *_save = nullptr;
};

// Opens the dialog for the build's version; true when a decision was saved.
// Without an accepted plan on this computer the plan of the version's
// revision is read from the service; when `context` went away meanwhile no
// dialog opens. `version` is the version record as loaded (read by the
// build's and the decision's own readers).
QCoro::Task<bool> decideExpressChange(QWidget *context, ExpressBuildViewState *build, ExpressChangeRecord change,
                                      QJsonObject version, QStringList missingTasks = {});
