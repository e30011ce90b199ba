#pragma once
// Edits one component record of a project (name, kind, folder, stack,
// platforms, purpose) or makes a new one, and hands the edited record back;
// it stores nothing. The caller keeps the record under its own id.
#include "models/wizard_records.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

// The component kinds in display order: (key, label).
using ComponentKinds = QList<QPair<QString, QString>>;
const ComponentKinds &componentKinds();

class ComponentDialog : public QDialog
{
    Q_OBJECT
public:
    // `component` none: a new component.
    ComponentDialog(std::optional<WizardComponent> component, ComponentKinds kinds, QWidget *parent = nullptr);

    // The record "Сохранить" would return; nothing while the name is blank.
    std::optional<QJsonObject> edited() const;
    QString kind() const { return _kind; }

    // Opens the dialog over parent under a telemetry dialog name; the edited
    // record, or nothing when it was cancelled or closed.
    static QCoro::Task<std::optional<QJsonObject>> edit(QWidget *parent, std::optional<WizardComponent> component,
                                                        QString dialogName = QStringLiteral("component"));
    // The same for a caller that holds the service's component record.
    static QCoro::Task<std::optional<QJsonObject>> edit(QWidget *parent, std::optional<QJsonObject> component,
                                                        QString dialogName = QStringLiteral("component"));

private:
    void save();
    // The placeholders of path, stack and platforms for the chosen kind.
    void showHints();

    ComponentKinds _kinds;
    QString _kind;
    QLineEdit *_name = nullptr;
    QComboBox *_kindBox = nullptr;
    QLineEdit *_path = nullptr;
    QLineEdit *_stack = nullptr;
    QLineEdit *_platforms = nullptr;
    QPlainTextEdit *_purpose = nullptr;
    std::optional<QJsonObject> _result;
};
