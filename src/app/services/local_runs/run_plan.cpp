/*
 * Converts run recipes to and from JSON and answers questions about them by their kind. Reading
 * fills in defaults for missing members and throws on a wrongly typed list or env; writing leaves
 * out most empty members, so the two are meant to be used as a pair. The kind is plain text,
 * compared exactly, and one table holds the known kinds with their labels. The helpers at the end
 * fill command placeholders and name the host.
 */
#include "services/local_runs/run_plan.h"

#include "models/json_read.h"

#include <QJsonArray>
#include <QSysInfo>

// The member name is kept beside the message, so a catcher can read it without parsing text.
RunPlanTypeError::RunPlanTypeError(const QString &member)
    : std::runtime_error(QStringLiteral("run recipe: \"%1\" has the wrong type").arg(member).toStdString()),
      _member(member)
{}

namespace {

QString textOf(const QJsonObject &json, const char *key, const QString &fallback)
{
    return json_read::text(json.value(QLatin1String(key)), fallback);
}

// A missing or null member means an empty list. Anything else that is not an array throws, so a
// lone string is not taken as a list of one.
QStringList listOf(const QJsonObject &json, const char *key)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isArray())
        throw RunPlanTypeError(QLatin1String(key));
    QStringList out;
    for (const QJsonValue &item : value.toArray())
        out << json_read::text(item);
    return out;
}

QJsonArray arrayOf(const QStringList &list)
{
    QJsonArray out;
    for (const QString &item : list)
        out.append(item);
    return out;
}

struct KindRow
{
    const char *kind;
    const char *label;
};

// The row order is the order runKinds() returns. The first column is stored in recipes, so
// changing a text there makes saved recipes of that kind unknown.
const KindRow kindRows[] = {
    {"compose", "Сервис: свой docker-compose"},
    {"dockerfile", "Сервис: Dockerfile"},
    {"flutter", "Приложение Flutter"},
    {"android", "Android-приложение (Gradle)"},
    {"ios", "iOS-приложение (Xcode)"},
    {"react-native", "React Native / Expo"},
    {"node", "Веб: npm dev-сервер"},
    {"dotnet", ".NET"},
    {"command", "Своя команда"},
    {"library", "Библиотека — запуск не нужен"},
};

} // namespace

// A kind outside the table is accepted as it is; a missing one becomes "command". The source
// argument is a fallback, used when the JSON has no "source" of its own.
RunPlan RunPlan::fromJson(const QJsonObject &json, const QString &source)
{
    RunPlan plan;
    plan.kind = textOf(json, "kind", QStringLiteral("command"));
    plan.cwd = textOf(json, "cwd", QStringLiteral("."));
    plan.composeFile = textOf(json, "compose_file", {});
    plan.dockerfile = textOf(json, "dockerfile", {});
    plan.context = textOf(json, "context", QStringLiteral("."));
    plan.run = textOf(json, "run", {});
    plan.device = textOf(json, "device", {});
    plan.url = textOf(json, "url", {});
    plan.backendOf = textOf(json, "backend_of", {});
    plan.backendVar = textOf(json, "backend_var", {});
    plan.note = textOf(json, "note", {});
    plan.source = textOf(json, "source", source);
    bool ok = false;
    // The port is read as text and parsed in base 10: "8080" gives 8080, while "80a" gives 0,
    // which stands for no port.
    const int port = textOf(json, "port", QStringLiteral("0")).toInt(&ok, 10);
    plan.port = ok ? port : 0;
    plan.prepare = listOf(json, "prepare");
    plan.requires_ = listOf(json, "requires");
    plan.hostOnly = listOf(json, "host_only");
    const QJsonValue env = json.value(QLatin1String("env"));
    if (!env.isUndefined() && !env.isNull()) {
        if (!env.isObject())
            throw RunPlanTypeError(QStringLiteral("env"));
        const QJsonObject object = env.toObject();
        // QJsonObject iterates by sorted key, so PORT followed by HOST comes back as HOST, PORT. A
        // caller that needs the given order must restore it, as withDevice() does.
        for (auto it = object.begin(); it != object.end(); ++it)
            plan.env.append({it.key(), json_read::text(it.value())});
    }
    return plan;
}

// Writes kind and cwd in every case and the other members when they carry a value. The source is
// not written, so fromJson() takes it from its argument on the way back.
QJsonObject RunPlan::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("kind"), kind);
    json.insert(QStringLiteral("cwd"), cwd);
    if (!composeFile.isEmpty())
        json.insert(QStringLiteral("compose_file"), composeFile);
    if (!dockerfile.isEmpty())
        json.insert(QStringLiteral("dockerfile"), dockerfile);
    // The context matters to Dockerfile recipes alone. For other kinds it is left out, and a round
    // trip resets it to ".".
    if (kind == QLatin1String("dockerfile"))
        json.insert(QStringLiteral("context"), context);
    if (!prepare.isEmpty())
        json.insert(QStringLiteral("prepare"), arrayOf(prepare));
    if (!run.isEmpty())
        json.insert(QStringLiteral("run"), run);
    if (!device.isEmpty())
        json.insert(QStringLiteral("device"), device);
    if (port > 0)
        json.insert(QStringLiteral("port"), port);
    if (!url.isEmpty())
        json.insert(QStringLiteral("url"), url);
    if (!env.isEmpty()) {
        QJsonObject object;
        // Inserting an existing key replaces its value, so A=1 followed by A=2 is stored as A=2.
        for (const auto &[key, value] : env)
            object.insert(key, value);
        json.insert(QStringLiteral("env"), object);
    }
    if (!backendOf.isEmpty())
        json.insert(QStringLiteral("backend_of"), backendOf);
    if (!backendVar.isEmpty())
        json.insert(QStringLiteral("backend_var"), backendVar);
    if (!requires_.isEmpty())
        json.insert(QStringLiteral("requires"), arrayOf(requires_));
    if (!hostOnly.isEmpty())
        json.insert(QStringLiteral("host_only"), arrayOf(hostOnly));
    if (!note.isEmpty())
        json.insert(QStringLiteral("note"), note);
    return json;
}

bool RunPlan::isService() const
{
    return kind == QLatin1String("compose") || kind == QLatin1String("dockerfile");
}

bool RunPlan::needsDevice() const
{
    return kind == QLatin1String("flutter") || kind == QLatin1String("android") || kind == QLatin1String("ios")
        || kind == QLatin1String("react-native");
}

// Defined by exclusion: "command" and kinds outside the table count as apps too.
bool RunPlan::isApp() const
{
    return !isService() && kind != QLatin1String("library");
}

bool RunPlan::runnableHere() const
{
    // The comparison is exact, so "linux" matches and "Linux" does not.
    return hostOnly.isEmpty() || hostOnly.contains(hostSystem());
}

QString RunPlan::envValue(const QString &key) const
{
    // The first entry with the key wins. An empty result can also mean that the variable is set to
    // an empty value.
    for (const auto &[k, v] : env)
        if (k == key)
            return v;
    return {};
}

QStringList runKinds()
{
    QStringList out;
    for (const KindRow &row : kindRows)
        out << QLatin1String(row.kind);
    return out;
}

QString runKindLabel(const QString &kind)
{
    for (const KindRow &row : kindRows)
        if (kind == QLatin1String(row.kind))
            return QString::fromUtf8(row.label);
    return {};
}

QString fillCommand(const QString &command, const QString &backend, const QString &device)
{
    // The device goes in first, so a "{backend}" inside the device text is filled as well, but a
    // "{device}" inside the backend text stays. "start {device} {backend}" with "emulator-5554"
    // and "host:8080" gives "start emulator-5554 host:8080".
    QString out = command;
    out.replace(QLatin1String("{device}"), device);
    out.replace(QLatin1String("{backend}"), backend);
    return out;
}

QString hostSystem()
{
    return QStringLiteral("linux");
}

QString hostArchitecture()
{
    const QString cpu = QSysInfo::currentCpuArchitecture();
    if (cpu == QLatin1String("x86_64"))
        return QStringLiteral("linux_x64");
    if (cpu == QLatin1String("arm64") || cpu == QLatin1String("aarch64"))
        return QStringLiteral("linux_arm64");
    // Other processors keep Qt's own name, for example "linux_riscv64".
    return QStringLiteral("linux_") + cpu;
}
