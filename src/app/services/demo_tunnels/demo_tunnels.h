#pragma once
// The demo tunnels of one project: components of the product shown to the
// customer at a public address through the frp client. The service hands
// out the address and the client's configuration (which holds its token:
// the file is created readable by its owner only, and its text is never
// logged); this object runs frpc with it, follows its output to know
// whether the tunnel is up and stops it again with its whole process tree.
//
// One instance per project (of()), living as long as the program. A
// component is named by its demo name; a tunnel remembers its source (a
// version label, empty for the current development). Output and exits of
// a stopped or replaced frpc change nothing. GUI thread only.
#include "core/child_process.h"
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

class LineSplitter;

class DemoTunnels : public QObject
{
    Q_OBJECT
public:
    struct Event
    {
        QString state; // "online", "connecting" or "failed"
        QString detail;
        bool operator==(const Event &) const = default;
    };

    static DemoTunnels *of(const Project &project);
    static QList<DemoTunnels *> all();

    QCoro::Task<void> start(QString component, int localPort, QString source);
    QCoro::Task<void> stop(QString component);
    // Every tunnel with a running frpc, of every project, one after another.
    static QCoro::Task<void> stopAll();
    QCoro::Task<QList<QJsonObject>> refresh();
    QCoro::Task<QMap<QString, QString>> addresses(QStringList components, QString folder);
    static void writeAddresses(const QString &folder, const QMap<QString, QString> &addresses);

    bool showing(const QString &component, const QString &source) const;
    QString onlineUrl(const QString &component, const QString &source) const;
    static QStringList workingNow();
    static QString sourceLabel(const QString &label);
    static QString sourceWhat(const QString &label);
    static std::optional<Event> frpcEvent(const QString &line);
    // "<slug>-<component>" with every run outside [A-Za-z0-9_.-] made one "-", + ".toml".
    static QString configName(const QString &slug, const QString &component);

    const Project &project() const { return _project; }
    // The components with a tunnel, in the order their tunnels began.
    QStringList components() const { return _order; }
    std::optional<QString> state(const QString &component) const;
    QString address(const QString &component) const { return _addresses.value(component); }
    QString error(const QString &component) const { return _errors.value(component); }
    std::optional<QString> source(const QString &component) const;
    std::optional<bool> enabled() const { return _enabled; }
    bool running(const QString &component) const;
    qint64 pid(const QString &component) const;
    QString configFile(const QString &component) const { return _configs.value(component); }

    static void resetForTests();

Q_SIGNALS:
    void changed();

private:
    explicit DemoTunnels(Project project);
    void onLine(ChildProcess *process, const QString &component, const QString &line);
    void onExit(ChildProcess *process, const QString &component, int code);
    void setState(const QString &component, const QString &state);
    void forget(const QString &component);
    QCoro::Task<QString> writeConfig(QString component, QString text);

    Project _project;
    QHash<QString, QPointer<ChildProcess>> _processes;
    QStringList _order;
    QHash<QString, QString> _states;
    QHash<QString, QString> _addresses;
    QHash<QString, QString> _errors;
    QHash<QString, QString> _sources;
    QHash<QString, QString> _configs;
    QHash<QString, quint64> _generation;
    std::optional<bool> _enabled;
};
