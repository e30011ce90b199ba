#pragma once
// A recursive watch of one folder over inotify: one watch per directory,
// none inside skipped folders, new directories added as they appear. Reports
// the absolute path of every change. When the system's watch limit is
// reached the watcher cannot start (start() gives false and watches nothing).
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;

class FolderWatcher : public QObject
{
    Q_OBJECT
public:
    // skip: a path relative to the folder ("a/b") whose subtree is not watched.
    explicit FolderWatcher(QString folder, std::function<bool(const QString &relative)> skip,
                           QObject *parent = nullptr);
    ~FolderWatcher() override;

    bool start();
    void stop();
    bool active() const { return _fd >= 0; }
    int watchCount() const { return int(_paths.size()); }

    // Tests: the largest number of directory watches one watcher may hold.
    static void setLimitForTests(int limit);

Q_SIGNALS:
    void changed(const QString &path);

private:
    bool addTree(const QString &directory);
    bool addOne(const QString &directory);
    void onReadable();
    QString relative(const QString &path) const;

    QString _folder;
    std::function<bool(const QString &)> _skip;
    int _fd = -1;
    QSocketNotifier *_notifier = nullptr;
    QHash<int, QString> _paths; // watch descriptor -> directory
    bool _full = false;
};
