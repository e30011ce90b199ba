#pragma once
// Receiving the code of the express build's current version onto this
// computer: into the bound folder for a version in work, into a copy of the
// version beside it for a released one. The outcome is what the tab tells
// the user; the express action card "git/deploy" follows every outcome.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

// What the express state says about the version to receive.
struct ExpressVersionCode
{
    int number = 0;
    QString label; // "v" + number
    bool fixed = false;
    QString state;
    QString branch;
    QString tag;      // "" unless fixed
    QString expected; // the commit the version names, "" when none
    bool hasRevision = false;
    QString revision;
    QStringList componentPaths;

    static ExpressVersionCode of(const QJsonObject &express);
};

struct CodeReceipt
{
    enum class Kind {
        received,       // text: where the code is
        materialsStage, // text: the version has no code yet
        declined,       // the user kept the branch head; nothing changed
        materialsOnly,  // text: the commit holds only materials
        accessNeeded,   // url, text: the git access dialog asks for access
        failed,         // text; chooseFolder: the action asks for another folder
        gone,           // the tab went away
    };
    Kind kind = Kind::gone;
    QString text;
    QString url;
    bool chooseFolder = false;
    QString commit;
    QString folder;
};

// Asked for a version that names no commit: whether to take the branch's
// head commit.
using ConfirmHeadCommit = std::function<QCoro::Task<bool>(QString branch, QString commit)>;
// Asked when an external repository refused access: the git access dialog
// for the URL, with the refusal as its problem.
using AskGitAccess = std::function<QCoro::Task<void>(QString url, QString problem)>;
