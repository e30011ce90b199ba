#pragma once
// The dialog "Дизайн по ссылке": the public links of a design build batch,
// created, copied, opened and revoked. Draws DesignLinksState.
#include "models/design_records.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

class DesignLinksState;
class BusySpinner;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

class DesignLinksDialog : public QDialog
{
    Q_OBJECT
public:
    DesignLinksDialog(QString projectId, QString designId, QWidget *parent = nullptr);

    DesignLinksState *state() const { return _state; }

private:
    void render();
    QCoro::Task<void> create();
    void copy(const QString &url);

    DesignLinksState *_state = nullptr;
    QWidget *_wait = nullptr;
    QWidget *_body = nullptr;
    QVBoxLayout *_cards = nullptr;
    std::optional<QList<DesignLink>> _shownLinks; // the cards drawn
    QLabel *_none = nullptr;
    QCheckBox *_allow = nullptr;
    QLabel *_error = nullptr;
    QPushButton *_create = nullptr;
};

// Opens the dialog over `context` and ends when it closes.
QCoro::Task<void> showDesignLinks(QWidget *context, QString projectId, QString designId);
