#pragma once
// The built-in agent's tools over one project folder: files, folders,
// search, the service's documents and terminal commands. Every tool
// answers with one text that goes back to the model.
#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

struct ApiToolView
{
    QString name;
    QJsonObject input;
};

class ApiAgentTools
{
public:
    ApiAgentTools(QString root, QString projectId);
    ~ApiAgentTools();

    // Every tool except run_command; never throws. The running call holds
    // copies of what it needs, so it may outlive this object.
    QCoro::Task<QString> call(QString name, QJsonObject arguments);
    // One shell command in the project folder, in its own process group.
    // Throws when the shell cannot be started at all. Safe to outlive this
    // object: it uses nothing of it after its start.
    QCoro::Task<QString> runCommand(QString command);
    // Ends the running command's process tree (interrupt, stop).
    void cancelCommand();

    const QString &root() const { return _root; }

    static QJsonArray toolList(bool commands, bool docs);
    // The always refused commands (CommandRules).
    static bool denied(const QString &command);
    static std::optional<QString> resolveInside(const QString &root, const QString &path);
    static ApiToolView toolView(const QString &name, const QJsonObject &arguments, const QString &root);
    static QString capped(const QString &text);

    // Limits, changeable by tests.
    static std::chrono::milliseconds commandTimeout;
    static std::chrono::milliseconds searchBudget;

private:
    QString readFile(const QJsonObject &arguments) const;
    QString writeFile(const QJsonObject &arguments) const;
    QString editFile(const QJsonObject &arguments) const;
    QString listDir(const QJsonObject &arguments) const;
    static QCoro::Task<QString> search(QString root, QJsonObject arguments);
    static QCoro::Task<QString> documentTool(QString projectId, QString name, QJsonObject arguments);

    QString _root;
    QString _projectId;
    // The running command's cancel, shared with its coroutine.
    std::shared_ptr<class ProcessCancel> _command;
};
