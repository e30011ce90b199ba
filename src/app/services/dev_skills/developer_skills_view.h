#pragma once
// The state of the developer-skills dialog: the place shown (a project's
// skills or the global ones), its skills, and the one operation that may
// run at a time with its result or error. Every operation lists the skills
// of the view again afterwards, also after a failure. Emits changed() when
// anything it answers changes (also when the user signs in or out). GUI
// thread only.
#include "models/developer_skill.h"
#include "services/dev_skills/developer_skills.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

class DeveloperSkillsView : public QObject
{
    Q_OBJECT
public:
    // An empty projectDir: the global skills only.
    explicit DeveloperSkillsView(QString projectDir, QObject *parent = nullptr);

    static constexpr qint64 importLimit = 200'000;

    QString projectDir() const { return _projectDir; }
    bool inProject() const { return !_projectDir.isEmpty(); }
    bool globalView() const { return _globalView; }
    // The project folder of the view; empty in the global view.
    QString dir() const { return _globalView ? QString() : _projectDir; }
    // The skills root shown; empty when there is none.
    QString folder() const;
    bool busy() const { return _busy; }
    bool failed() const { return _failed; }
    QString message() const { return _message; }
    QList<SkillEntry> skills() const { return _skills; }
    bool signedIn() const;

    // Lists the skills of the view.
    QCoro::Task<void> load();
    // Switches the view and lists its skills; ignored while busy.
    QCoro::Task<void> setGlobalView(bool global);
    // Saves an editor's text under the name it gives.
    QCoro::Task<void> save(QString markdown, SkillScope scope, bool overwrite);
    QCoro::Task<void> remove(SkillEntry skill);
    // Lets the user pick a file and reads it; none when cancelled, busy or
    // refused (the reason is the message).
    QCoro::Task<std::optional<QString>> importFile();
    // Reads an import of a chosen file: a regular file of at most 200,000 bytes.
    static QString readImport(const QString &path);
    QCoro::Task<void> backup();
    // Restores the account's copy; the local files kept because they differ
    // (none with replace), none at all when it did not run or failed.
    QCoro::Task<std::optional<QStringList>> restore(bool replace);

Q_SIGNALS:
    void changed();

private:
    // Runs one step as the operation; false when another one runs.
    QCoro::Task<bool> operation(std::function<QCoro::Task<void>()> step);

    DeveloperSkills _store;
    QString _projectDir;
    bool _globalView;
    bool _busy = false;
    bool _failed = false;
    QString _message;
    QList<SkillEntry> _skills;
};
