#pragma once
// A temporary search path for the program search: a login-shell stand-in
// (SHELL) that answers with the given folders, so ShellEnv, the agent
// program search and the agents' environment see them first. Folders made
// here hold links to the scripted stand-ins. Restores SHELL and forgets the
// computed path when it goes.
#include "core/shell_env.h"
#include "support/await.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TempSearchPath
{
public:
    // Two folders of its own, "first" and "second", then `more`.
    explicit TempSearchPath(const QStringList &more = {})
    {
        QDir().mkpath(first());
        QDir().mkpath(second());
        _shell = qgetenv("SHELL");
        const QString script = _dir.filePath(QStringLiteral("login-shell"));
        QFile f(script);
        f.open(QIODevice::WriteOnly);
        const QString path = (QStringList{first(), second()} + more).join(QLatin1Char(':'));
        f.write("#!/bin/sh\necho \"__NVPATH__" + path.toUtf8() + "\"\n");
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("SHELL", script.toUtf8());
        ShellEnv::resetForTests();
        awaitTask(ShellEnv::path());
    }
    ~TempSearchPath()
    {
        qputenv("SHELL", _shell);
        ShellEnv::resetForTests();
    }
    TempSearchPath(const TempSearchPath &) = delete;
    TempSearchPath &operator=(const TempSearchPath &) = delete;

    QString first() const { return _dir.filePath(QStringLiteral("first")); }
    QString second() const { return _dir.filePath(QStringLiteral("second")); }
    // Links program into folder under name; returns the link's path.
    static QString link(const QString &folder, const QString &name, const QString &program)
    {
        const QString path = QDir(folder).filePath(name);
        QFile::remove(path);
        QFile::link(program, path);
        return path;
    }
    // A shell script of its own under folder.
    static QString script(const QString &folder, const QString &name, const QByteArray &body, bool executable = true)
    {
        const QString path = QDir(folder).filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write("#!/bin/sh\n" + body + "\n");
        f.close();
        QFileDevice::Permissions p = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (executable)
            p |= QFileDevice::ExeOwner;
        f.setPermissions(p);
        return path;
    }

private:
    QTemporaryDir _dir;
    QByteArray _shell;
};
