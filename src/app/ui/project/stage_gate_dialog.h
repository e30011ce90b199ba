#pragma once
// Which stage the project is in, what the next stage needs and, when nothing
// is missing, moving the project on.
#include "models/project.h"

#include <QDialog>
#include <QJsonObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

class StageGateDialog : public QDialog
{
    Q_OBJECT
public:
    explicit StageGateDialog(const Project &project, QWidget *parent = nullptr);

    // The display word of a document status ("approved" -> "утверждён").
    static QString statusWord(const QString &status);
    // Current stage, next gate and readiness for a gates answer.
    static int currentStage(const std::optional<QJsonObject> &answer, const Project &project);
    static std::optional<QJsonObject> nextGate(const std::optional<QJsonObject> &answer, const Project &project);
    static bool ready(const std::optional<QJsonObject> &answer, const Project &project);
    static QString titleFor(const std::optional<QJsonObject> &answer, const Project &project);
    // One line per missing requirement, as shown.
    static QString missingLine(const QJsonObject &requirement);

    std::optional<QJsonObject> answer() const { return _answer; }
    QString error() const { return _error; }
    bool busy() const { return _busy; }
    QString contentText() const;

Q_SIGNALS:
    void loaded();
    void advanced(const QString &message);
    void failed();

private:
    QCoro::Task<void> load();
    QCoro::Task<void> advance();
    void rebuild();

    Project _project;
    std::optional<QJsonObject> _answer;
    QString _error;
    bool _busy = false;
    QLabel *_title = nullptr;
    QWidget *_content = nullptr;
    QVBoxLayout *_contentLayout = nullptr;
    QPushButton *_advance = nullptr;
};

// Opens the dialog for the project; it deletes itself when closed.
StageGateDialog *showStageInfo(QWidget *parent, const Project &project);
