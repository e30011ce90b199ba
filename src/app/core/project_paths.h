#pragma once
// Where a project's local data lives: inside "<bound folder>/.nolva" when the
// project is bound to a folder, else in fixed places of the support folder.
// Older data is moved into the bound folder once per folder and slug.
#include "core/project_layout.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

// A folder that could not be created, with a Russian text.
class PathError : public std::runtime_error
{
public:
    explicit PathError(const QString &message) : std::runtime_error(message.toStdString()), _message(message) {}
    QString message() const { return _message; }

private:
    QString _message;
};

class ProjectPaths
{
public:
    // The bound folder when the setting names an existing directory, else "".
    static QString folder(const QString &projectId);

    // Moves older data into the bound folder once per folder and slug; none
    // when nothing ran (unbound, or postponed while the project is busy).
    static QCoro::Task<std::optional<MoveReport>> ensure(QString projectId, QString slug = {});
    // After the user stored a new folder for the project.
    static QCoro::Task<std::optional<MoveReport>> folderChosen(QString projectId, QString previousFolder, QString slug);
    // True while prototype, design or coding work of the project runs.
    static bool busy(const QString &projectId);
    // Retries the postponed moves of projects that are no longer busy.
    static QCoro::Task<void> retryDeferred();
    static std::optional<MoveReport> lastReport(const QString &projectId);
    static bool hasDeferred();

    static QCoro::Task<QString> chatsDir(QString projectId, QString slug, QString lane = {});
    static QCoro::Task<QString> mockupsRoot(QString projectId, QString slug);
    static QCoro::Task<QString> designsRoot(QString projectId);
    static QCoro::Task<QString> designCopy(QString projectId, QString designId);
    static QCoro::Task<QString> demoDir(QString projectId);
    static QCoro::Task<QString> tmpDir(QString projectId, QString name, QString fallback = {});
    static QCoro::Task<QString> support();
    static QString supportPath();

    // Hooks filled by the subsystems that know: a project is busy while any
    // registered check says so (prototype and design builds, coding turns).
    using BusyCheck = std::function<bool(const QString &projectId)>;
    static int addBusyCheck(BusyCheck check);
    static void removeBusyCheck(int handle);
    // The ids of the project's designs on the service (throws on failure);
    // without a source cached designs stay in the shared folder.
    using DesignIdsSource = std::function<QCoro::Task<QStringList>(QString projectId)>;
    static void setDesignIdsSource(DesignIdsSource source);
    static DesignIdsSource designIdsSource();

    // One plain path segment from an outside name: no separators, no "..".
    static QString safeSegment(const QString &name);

    static void setSupportForTests(const QString &path);
    // Forgets moves, deferrals and reports; the hooks stay.
    static void resetForTests();
};
