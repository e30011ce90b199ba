#include "services/demo_tunnels/demo_tunnels.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/project_paths.h"
#include "core/signal_wait.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/agents/agent_processes.h"
#include "services/agents/line_splitter.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_hosting.h"
#include "services/demo_tunnels/frp_binary.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"
#include "services/express_common/json_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <memory>

namespace {

// An output line of frpc is at most this long; the rest of it is dropped.
constexpr qsizetype kLineLimit = 64 * 1024;
constexpr std::chrono::seconds kStopWait{5};

struct Registry
{
    QMap<QString, DemoTunnels *> byProject;
    bool registered = false;
};

Registry &registry()
{
    static Registry r;
    return r;
}

QString withoutException(QString text)
{
    const QLatin1String prefix("Exception: ");
    const qsizetype at = text.indexOf(prefix);
    if (at >= 0)
        text.remove(at, prefix.size());
    return text;
}

// frpc that did not start is named; every other failure by its own text.
ErrorTextForm tunnelWording()
{
    return ErrorTextForm().wordedBy(wordingOf<ProcessStartError>(
        [](const ProcessStartError &e) { return QStringLiteral("frpc не запустился: ") + e.message(); }));
}

} // namespace

DemoTunnels::DemoTunnels(Project project) : _project(std::move(project)) {}

DemoTunnels *DemoTunnels::of(const Project &project)
{
    Registry &r = registry();
    if (!r.registered) {
        r.registered = true;
        TestResets::add(QStringLiteral("DemoTunnels"), [] { DemoTunnels::resetForTests(); });
    }
    DemoTunnels *&slot = r.byProject[project.id];
    if (!slot)
        slot = new DemoTunnels(project);
    else if (!project.name.isEmpty())
        slot->_project = project;
    return slot;
}

QList<DemoTunnels *> DemoTunnels::all()
{
    return registry().byProject.values();
}

void DemoTunnels::resetForTests()
{
    Registry &r = registry();
    const auto tunnels = r.byProject.values();
    r.byProject.clear();
    // Deleting an instance ends its frpc trees.
    qDeleteAll(tunnels);
}

std::optional<QString> DemoTunnels::state(const QString &component) const
{
    const auto it = _states.constFind(component);
    if (it == _states.cend())
        return std::nullopt;
    return *it;
}

std::optional<QString> DemoTunnels::source(const QString &component) const
{
    const auto it = _sources.constFind(component);
    if (it == _sources.cend())
        return std::nullopt;
    return *it;
}

bool DemoTunnels::running(const QString &component) const
{
    const QPointer<ChildProcess> p = _processes.value(component);
    return p && p->running();
}

qint64 DemoTunnels::pid(const QString &component) const
{
    const QPointer<ChildProcess> p = _processes.value(component);
    return p ? p->pid() : 0;
}

void DemoTunnels::setState(const QString &component, const QString &state)
{
    if (!_states.contains(component))
        _order << component;
    _states.insert(component, state);
}

void DemoTunnels::forget(const QString &component)
{
    _processes.remove(component);
    _states.remove(component);
    _errors.remove(component);
    _sources.remove(component);
    _order.removeAll(component);
}

QString DemoTunnels::configName(const QString &slug, const QString &component)
{
    static const QRegularExpression outside(QStringLiteral("[^A-Za-z0-9_.-]+"));
    QString name = slug + QLatin1Char('-') + component;
    name.replace(outside, QStringLiteral("-"));
    return name + QStringLiteral(".toml");
}

QCoro::Task<QString> DemoTunnels::writeConfig(QString component, QString text)
{
    const CoGuard guard(this);
    auto locating = ProjectPaths::demoDir(_project.id);
    const QString folder = co_await guard(locating);
    QString name = configName(_project.slug.isEmpty() ? _project.id : _project.slug, component);
    // A name of dots only would not be a file of the folder.
    if (name.startsWith(QLatin1Char('.')))
        name.prepend(QLatin1Char('-'));
    const QString file = folder + QLatin1Char('/') + name;
    // The text holds the tunnel's token: the file is made readable by its
    // owner only before a byte is written.
    QFile::remove(file);
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw std::runtime_error(("не удалось записать настройку frpc: " + out.errorString()).toStdString());
    const QByteArray bytes = text.toUtf8();
    if (!out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || out.write(bytes) != bytes.size()
        || !out.flush()) {
        out.close();
        QFile::remove(file);
        throw std::runtime_error("не удалось записать настройку frpc");
    }
    out.close();
    co_return file;
}

QCoro::Task<void> DemoTunnels::start(QString component, int localPort, QString source)
{
    const CoGuard guard(this);
    if (running(component)) {
        if (_sources.value(component) == source)
            co_return;
        auto stopping = stop(component);
        co_await guard(stopping);
    }
    const quint64 generation = ++_generation[component];
    auto current = [this, component, generation] { return _generation.value(component) == generation; };
    _sources.insert(component, source);
    setState(component, QStringLiteral("connecting"));
    _errors.remove(component);
    Q_EMIT changed();
    try {
        auto preparing = FrpBinary::ensure();
        const QString program = co_await guard(preparing);
        if (!current())
            co_return;
        const QString device = AppSettings::instance() ? AppSettings::instance()->deviceId() : QString();
        auto asking = NolvaApi::demoStart(_project.id, component, device, localPort);
        const QJsonObject answer = co_await guard(asking);
        if (!current())
            co_return;
        const QString url = json_read::text(answer.value(QLatin1String("url")));
        const QString toml = answer.value(QLatin1String("frpc_toml")).isString()
            ? answer.value(QLatin1String("frpc_toml")).toString()
            : QString();
        if (url.isEmpty() || toml.trimmed().isEmpty())
            throw std::runtime_error("сервер показа не прислал адрес или настройку туннеля");
        _addresses.insert(component, url);
        auto writing = writeConfig(component, toml);
        const QString file = co_await guard(writing);
        _configs.insert(component, file);
        if (!current()) {
            QFile::remove(file);
            co_return;
        }
        const QString folder = QFileInfo(file).absolutePath();
        ProcessSpec spec;
        spec.program = program;
        spec.arguments = {QStringLiteral("-c"), file};
        spec.environment = ChildProcess::ownEnvironment();
        spec.killGrace = std::chrono::milliseconds(1500);
        spec.started = [program, folder](qint64 pid, const QByteArray &mark) {
            AgentProcesses::started(pid, program, folder, mark);
        };
        spec.ended = [](qint64 pid) { AgentProcesses::exited(pid); };
        auto starting = ChildProcess::start(std::move(spec), this);
        ChildProcess *process = co_await guard(starting);
        if (!current()) {
            process->kill();
            process->deleteLater();
            co_return;
        }
        _processes.insert(component, process);
        auto out = std::make_shared<LineSplitter>(kLineLimit);
        auto err = std::make_shared<LineSplitter>(kLineLimit);
        QPointer<ChildProcess> watch(process);
        connect(process, &ChildProcess::output, this, [this, watch, component, out](const QByteArray &bytes) {
            for (const QString &line : out->feed(bytes))
                onLine(watch, component, line);
        });
        connect(process, &ChildProcess::errorOutput, this, [this, watch, component, err](const QByteArray &bytes) {
            for (const QString &line : err->feed(bytes))
                onLine(watch, component, line);
        });
        connect(process, &ChildProcess::finished, this, [this, watch, component, out, err](int code) {
            for (const QString &line : out->finish())
                onLine(watch, component, line);
            for (const QString &line : err->finish())
                onLine(watch, component, line);
            onExit(watch, component, code);
        });
        Q_EMIT changed();
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        if (!guard.alive())
            throw ContextGone();
        if (!current())
            co_return;
        setState(component, QStringLiteral("failed"));
        _errors.insert(component, withoutException(errorText(std::current_exception(), tunnelWording())));
        Q_EMIT changed();
    }
}

void DemoTunnels::onLine(ChildProcess *process, const QString &component, const QString &line)
{
    if (!process || _processes.value(component) != process)
        return;
    const std::optional<Event> event = frpcEvent(line);
    if (!event)
        return;
    if (event->state == QLatin1String("failed")) {
        _errors.insert(component, event->detail);
        setState(component, QStringLiteral("connecting"));
    } else {
        _errors.remove(component);
        setState(component, event->state);
    }
    Q_EMIT changed();
}

void DemoTunnels::onExit(ChildProcess *process, const QString &component, int code)
{
    if (!process || _processes.value(component) != process)
        return;
    _processes.remove(component);
    process->deleteLater();
    if (_states.contains(component)) {
        setState(component, QStringLiteral("failed"));
        if (!_errors.contains(component) || _errors.value(component).isEmpty())
            _errors.insert(component,
                           QStringLiteral("frpc завершился (код ") + QString::number(code) + QLatin1Char(')'));
    }
    Q_EMIT changed();
}

QCoro::Task<void> DemoTunnels::stop(QString component)
{
    const CoGuard guard(this);
    const QPointer<ChildProcess> process = _processes.value(component);
    ++_generation[component];
    forget(component);
    Q_EMIT changed();
    if (process && process->running()) {
        auto ending = waitForSignal(process.data(), &ChildProcess::finished, kStopWait);
        process->terminate();
        co_await guard(ending);
    }
    if (process)
        process->deleteLater();
    try {
        auto telling = NolvaApi::demoStop(_project.id, component);
        co_await guard(telling);
    } catch (...) {
    }
    guard.check();
    QString file = _configs.take(component);
    if (file.isEmpty()) {
        try {
            auto locating = ProjectPaths::demoDir(_project.id);
            const QString folder = co_await guard(locating);
            file = folder + QLatin1Char('/')
                + configName(_project.slug.isEmpty() ? _project.id : _project.slug, component);
        } catch (const ContextGone &) {
            throw;
        } catch (...) {
        }
    }
    if (!file.isEmpty())
        QFile::remove(file);
}

QCoro::Task<void> DemoTunnels::stopAll()
{
    for (DemoTunnels *tunnels : all()) {
        const QPointer<DemoTunnels> guard(tunnels);
        QStringList live;
        for (const QString &c : tunnels->_processes.keys())
            if (tunnels->running(c))
                live << c;
        for (const QString &c : std::as_const(live)) {
            if (!guard)
                break;
            try {
                auto stopping = guard->stop(c);
                co_await std::move(stopping);
            } catch (...) {
            }
        }
    }
}

QCoro::Task<QList<QJsonObject>> DemoTunnels::refresh()
{
    const CoGuard guard(this);
    try {
        auto asking = NolvaApi::demoOverview(_project.id);
        const QJsonObject overview = co_await guard(asking);
        _enabled = json_read::boolean(overview.value(QLatin1String("enabled")));
        const QList<QJsonObject> items = json_read::objects(overview.value(QLatin1String("items")));
        for (const QJsonObject &item : items)
            _addresses.insert(json_read::text(item.value(QLatin1String("component"))),
                              json_read::text(item.value(QLatin1String("url"))));
        Q_EMIT changed();
        co_return items;
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
    }
    co_return QList<QJsonObject>{};
}

QCoro::Task<QMap<QString, QString>> DemoTunnels::addresses(QStringList components, QString folder)
{
    const CoGuard guard(this);
    QJsonArray names;
    for (const QString &c : components)
        names << c;
    auto asking = NolvaApi::demoHosts(_project.id, names);
    const QList<QJsonObject> items = co_await guard(asking);
    QMap<QString, QString> result;
    for (const QJsonObject &item : items) {
        const QString url = json_read::text(item.value(QLatin1String("url")));
        if (url.isEmpty())
            continue;
        const QString component = json_read::text(item.value(QLatin1String("component")));
        result.insert(component, url);
        _addresses.insert(component, url);
    }
    if (!folder.isEmpty() && !result.isEmpty())
        writeAddresses(folder, result);
    Q_EMIT changed();
    co_return result;
}

bool DemoTunnels::showing(const QString &component, const QString &source) const
{
    return _states.contains(component) && _sources.value(component) == source;
}

QString DemoTunnels::onlineUrl(const QString &component, const QString &source) const
{
    if (_states.value(component) != QLatin1String("online") || _sources.value(component) != source)
        return {};
    return _addresses.value(component);
}

QStringList DemoTunnels::workingNow()
{
    QStringList lines;
    for (DemoTunnels *t : all())
        for (const QString &c : t->_order)
            if (t->_states.value(c) != QLatin1String("failed"))
                lines << QStringLiteral("Показ заказчику «") + t->_project.name + QStringLiteral("» · ") + c;
    return lines;
}

QString DemoTunnels::sourceLabel(const QString &label)
{
    return label.isEmpty() ? QStringLiteral("текущая разработка") : QStringLiteral("версия ") + label;
}

QString DemoTunnels::sourceWhat(const QString &label)
{
    return label.isEmpty() ? QStringLiteral("текущую разработку") : QStringLiteral("версию ") + label;
}

std::optional<DemoTunnels::Event> DemoTunnels::frpcEvent(const QString &line)
{
    if (line.contains(QLatin1String("start proxy success")))
        return Event{QStringLiteral("online"), QString()};
    if (line.contains(QLatin1String("login to server success")))
        return Event{QStringLiteral("connecting"), QString()};
    static const QRegularExpression failure(
        QStringLiteral("(?:connect to server error|login to the server failed|start error|pong message contains "
                       "error|proxy \\[[^\\]]*\\] start error)[:,]?\\s*(.*)$"));
    static const QRegularExpression colours(QStringLiteral("\\x1B\\[[0-9;]*m"));
    const auto m = failure.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    QString detail = m.captured(1);
    detail.remove(colours);
    detail = detail.trimmed();
    for (const char *mark : {"i/o timeout", "no such host", "refused", "network is unreachable"})
        if (detail.contains(QLatin1String(mark)))
            return Event{QStringLiteral("failed"),
                         QStringLiteral("нет связи с сервером показа — frpc переподключится сам, как появится сеть")};
    return Event{QStringLiteral("failed"), detail.isEmpty() ? QStringLiteral("сервер показа отказал") : detail};
}

void DemoTunnels::writeAddresses(const QString &folder, const QMap<QString, QString> &addresses)
{
    OrderedJson components;
    for (auto it = addresses.cbegin(); it != addresses.cend(); ++it)
        components.add(it.key(), it.value());
    OrderedJson file;
    file.add(QStringLiteral("about"),
             QStringLiteral("Адреса показа заказчику с машины разработчика. Постоянные: "
                            "приложение для показа собирается с адресом показа бэкенда."))
        .add(QStringLiteral("components"), components);
    try {
        ExpressFiles::writeAtomic(ExpressPaths::path(folder, QStringLiteral("demo.json")), file.text(2).toUtf8());
    } catch (const std::exception &e) {
        // The addresses are shown anyway; the file is only a note for the agent.
        qWarning("Demo addresses not written: %s", e.what());
    }
}
