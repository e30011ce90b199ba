/*
 * Edits a project's components, domains and databases through an InfraState, which holds the
 * lists, the busy keys, the note and the error; only the open database form and the name whose
 * password is shown are kept here. Component and database saves send the whole list, so an edit
 * copies the current list, changes one entry and passes it on. Requests go through InfraState's
 * run under a key, and savingComponents and savingServices test those keys to keep a second save
 * from starting on an outdated list. After a change the affected lists are read again, and
 * numbered reads keep a late answer from replacing a newer one.
 */
#include "services/hosting/infra_cards_state.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/nolva_api_data_files.h"
#include "services/api/nolva_api_hosting.h"
#include "services/api/nolva_api_versions.h"
#include "services/hosting/infra_state.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

namespace {

QString text(const QJsonObject &o, const char *key)
{
    return json_read::text(o.value(QLatin1String(key)));
}

// The trimmed text as an integer, else the fallback.
qint64 integerOr(const QString &value, qint64 fallback)
{
    // ok turns false for empty text, for text with other characters and for overflow, so "" or
    // "5x" gives the fallback while " 512 " gives 512.
    bool ok = false;
    const qint64 n = value.trimmed().toLongLong(&ok);
    return ok ? n : fallback;
}

// A value that is not an array counts as an empty list and gives "", which checkNote relies on.
QString joined(const QJsonValue &list)
{
    QStringList items;
    for (const QJsonValue &item : list.toArray())
        items << json_read::text(item);
    return items.join(QStringLiteral(", "));
}

QJsonArray arrayOf(const QList<QJsonObject> &list)
{
    QJsonArray out;
    for (const QJsonObject &o : list)
        out.append(o);
    return out;
}

} // namespace

// Being a child of infra ties this object's lifetime to it, so _infra stays valid, and lets of()
// find it again.
InfraCardsState::InfraCardsState(InfraState *infra) : QObject(infra), _infra(infra)
{
    setObjectName(QStringLiteral("infra.cards"));
}

InfraCardsState *InfraCardsState::of(InfraState *infra)
{
    // The null name matches a child of this type whatever it is called. The first call creates the
    // object and later calls return the same one, so the open form and the shown password are
    // shared by its callers.
    if (auto *found = infra->findChild<InfraCardsState *>(QString(), Qt::FindDirectChildrenOnly))
        return found;
    return new InfraCardsState(infra);
}

// ---- Components ----

QList<QJsonObject> InfraCardsState::rawComponents() const
{
    // Saves start from these raw objects and not from HostedComponent, so components nobody edited
    // go back as they were received.
    return json_read::objects(_infra->components().value(QLatin1String("components")));
}

QList<HostedComponent> InfraCardsState::componentList() const
{
    QList<HostedComponent> out;
    for (const QJsonObject &component : rawComponents())
        out << HostedComponent::fromJson(component);
    return out;
}

QString InfraCardsState::primary() const
{
    return text(_infra->components(), "primary");
}

// The first match for the component in the current environment, or "" when there is none. It looks
// at the domains inside the components answer, not at the DomainList that rereadDomains refreshes.
QString InfraCardsState::domainOf(const QString &component) const
{
    for (const QJsonObject &d : json_read::objects(_infra->components().value(QLatin1String("domains"))))
        if (text(d, "component") == component && text(d, "env") == _infra->env())
            return text(d, "host");
    return {};
}

// A web component built from "." with port 8080, cpu 1000, ram 512, two variables and no domain
// reads "сборка из . · порт 8080 · 1000m CPU · 512 МБ · переменных: 2".
QString InfraCardsState::componentSubtitle(const HostedComponent &component, const QString &domain)
{
    QStringList parts;
    if (component.sourceType.value_or(QString()) == QLatin1String("image"))
        parts << QStringLiteral("образ ") + component.image;
    else
        parts << QStringLiteral("сборка из ") + component.path.value_or(QStringLiteral("."));
    if (component.isWeb())
        parts << QStringLiteral("порт ") + component.port.value_or(QString());
    parts << component.cpu.value_or(QStringLiteral("?")) + QStringLiteral("m CPU · ")
            + component.ram.value_or(QStringLiteral("?")) + QStringLiteral(" МБ");
    if (!component.env.isEmpty())
        parts << QStringLiteral("переменных: %1").arg(component.env.size());
    if (!domain.isEmpty())
        parts << domain;
    return parts.join(QStringLiteral(" · "));
}

// Absent values get defaults here, and the numbers stay text for editing. componentRecord falls
// back to the same 8080, 1000 and 512 when a text is not a number, so the two must be changed
// together.
InfraCardsState::ComponentDraft InfraCardsState::draftOf(const HostedComponent &component)
{
    ComponentDraft d;
    d.name = component.name;
    d.kind = component.kind.value_or(QStringLiteral("web"));
    d.source = component.sourceType.value_or(QStringLiteral("build"));
    d.path = component.path.value_or(QStringLiteral("."));
    d.image = component.image;
    d.port = component.port.value_or(QStringLiteral("8080"));
    d.command = InfraState::commandText(component.command);
    d.cpu = component.cpu.value_or(QStringLiteral("1000"));
    d.ram = component.ram.value_or(QStringLiteral("512"));
    d.env = component.env;
    return d;
}

// The record is built from the draft alone and replaces the old one whole. A new component field
// therefore has to be added to ComponentDraft, to draftOf and here, or an edit drops it.
QJsonObject InfraCardsState::componentRecord(const ComponentDraft &draft)
{
    QJsonObject source;
    // Only the chosen source is sent; the draft may still hold a path beside an image, or the
    // reverse, and that text is ignored.
    if (draft.source == QLatin1String("image")) {
        source.insert(QStringLiteral("type"), QStringLiteral("image"));
        source.insert(QStringLiteral("image"), draft.image.trimmed());
    } else {
        const QString path = draft.path.trimmed();
        source.insert(QStringLiteral("type"), QStringLiteral("build"));
        source.insert(QStringLiteral("path"), path.isEmpty() ? QStringLiteral(".") : path);
    }
    QJsonArray command;
    for (const QString &word : InfraState::splitCommand(draft.command))
        command.append(word);
    QJsonArray env;
    for (const ComponentVariable &row : draft.env) {
        // Rows with a blank name are skipped, so an unfilled row does no harm. The name is
        // trimmed, but the value goes as typed because spaces may belong to it.
        const QString name = row.name.trimmed();
        if (name.isEmpty())
            continue;
        env.append(QJsonObject{{QStringLiteral("name"), name},
                               {QStringLiteral("value"), row.value},
                               {QStringLiteral("secret"), row.secret}});
    }
    QJsonObject record;
    // " API " is saved as "api"; later lookups by name compare exactly, so they need this stored
    // form.
    record.insert(QStringLiteral("name"), draft.name.trimmed().toLower());
    record.insert(QStringLiteral("kind"), draft.kind);
    record.insert(QStringLiteral("source"), source);
    record.insert(QStringLiteral("port"), integerOr(draft.port, 8080));
    record.insert(QStringLiteral("command"), command);
    record.insert(QStringLiteral("env"), env);
    record.insert(QStringLiteral("resources"),
                  QJsonObject{{QStringLiteral("cpu_m"), integerOr(draft.cpu, 1000)},
                              {QStringLiteral("ram_mb"), integerOr(draft.ram, 512)}});
    return record;
}

// The key must stay the one saveComponents passes to run, or the checks before a save stop seeing
// a running one.
bool InfraCardsState::savingComponents() const
{
    return _infra->busy(QStringLiteral("comps"));
}

// editedName is the name before the edit, so renaming "api" to "backend" replaces the entry at its
// old place. An empty editedName, or one no longer in the list, appends the record.
QCoro::Task<void> InfraCardsState::saveComponent(QString editedName, ComponentDraft draft)
{
    // The list is sent whole, so a save started before the running one has answered would be built
    // without its change and would undo it.
    if (savingComponents())
        co_return;
    const QJsonObject record = componentRecord(draft);
    QList<QJsonObject> list = rawComponents();
    qsizetype at = -1;
    if (!editedName.isEmpty())
        for (qsizetype i = 0; i < list.size() && at < 0; ++i)
            if (text(list.at(i), "name") == editedName)
                at = i;
    if (at < 0)
        list << record;
    else
        list[at] = record;
    auto saving = saveComponents(list);
    co_await std::move(saving);
}

// Works on a copy, so InfraState keeps the component until the service has answered. An unknown
// name sends nothing.
QCoro::Task<void> InfraCardsState::removeComponent(QString name)
{
    QList<QJsonObject> list = rawComponents();
    const auto at
        = std::find_if(list.begin(), list.end(), [&](const QJsonObject &c) { return text(c, "name") == name; });
    if (savingComponents() || at == list.end())
        co_return;
    list.erase(at);
    auto saving = saveComponents(list);
    co_await std::move(saving);
}

QCoro::Task<void> InfraCardsState::saveComponents(QList<QJsonObject> list)
{
    const QString project = _infra->project().id;
    // The text is chosen before the request, by whether the infrastructure exists at that moment.
    const QString note = _infra->infraExists()
        ? QStringLiteral("Компоненты сохранены, изменения применяются в кластере")
        : QStringLiteral("Компоненты сохранены");
    // The lambda is a coroutine whose captures live in the closure object and not in its own
    // frame, so run must keep the closure alive until the task has ended. The same holds for the
    // other actions below.
    auto running = _infra->run(
        QStringLiteral("comps"),
        [this, project, list]() -> QCoro::Task<void> {
            const CoGuard inner(this);
            auto saving = NolvaApi::saveComponents(project, arrayOf(list));
            const QJsonObject answer = co_await inner(saving);
            // Raising the number makes an earlier components read outdated, provided it compares
            // numbers as rereadDomains does; otherwise its answer, from before the save, could
            // replace the one stored next.
            ++_infra->_begun[InfraState::Components];
            _infra->_components = answer;
            // The components are already stored by now, so a failure in either of these reads does
            // not lose the saved list.
            auto domains = rereadDomains();
            co_await inner(domains);
            auto builds = rereadBuilds();
            co_await inner(builds);
        },
        note);
    co_await std::move(running);
}

QCoro::Task<void> InfraCardsState::rereadDomains()
{
    const CoGuard guard(this);
    // Each read takes the next number and keeps it across the wait. With reads 4 and 5 under way,
    // a late answer to 4 no longer equals the counter at 5 and is dropped.
    const quint64 begun = ++_infra->_begun[InfraState::Domains];
    auto reading = NolvaApi::domains(_infra->project().id);
    const QJsonObject answer = co_await guard(reading);
    // The guard is tested first because _infra is reached through this object, which may be gone
    // after the wait.
    if (guard && begun == _infra->_begun[InfraState::Domains])
        _infra->_domains = DomainList::fromJson(answer);
}

QCoro::Task<void> InfraCardsState::rereadBuilds()
{
    const CoGuard guard(this);
    const quint64 begun = ++_infra->_begun[InfraState::Builds];
    auto reading = NolvaApi::builds(_infra->project().id);
    const ObjectText answer = co_await guard(reading);
    // Numbered like the domains read. The new builds are handed over before watchBuilds is called,
    // and an outdated answer does neither.
    if (guard && begun == _infra->_begun[InfraState::Builds]) {
        _infra->takeBuilds(answer.object, answer.text);
        _infra->watchBuilds();
    }
}

// ---- Domains ----

QList<HostedDomain> InfraCardsState::platformDomains() const
{
    return _infra->domains().platform;
}

QList<HostedDomain> InfraCardsState::customDomains() const
{
    return _infra->domains().custom;
}

QString InfraCardsState::dnsTarget() const
{
    return _infra->domains().dnsTarget;
}

QStringList InfraCardsState::webComponents() const
{
    QStringList names;
    for (const HostedComponent &c : componentList())
        if (c.isWeb())
            names << c.name;
    return names;
}

// Gives an empty QUrl for anything but a bare host, so callers must check the result before
// opening it.
QUrl InfraCardsState::domainUrl(const QString &host)
{
    // Refuses blanks and the characters that would start a port, path, query, fragment or user
    // part: a host followed by ":8080" or "/x" is rejected instead of being cut down.
    static const QRegularExpression hostName(QStringLiteral("^[^\\s/\\\\@:?#\\[\\]]+$"));
    if (!hostName.match(host).hasMatch())
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host, QUrl::StrictMode);
    // Strict parsing can still refuse a host the pattern let through, and the finished address
    // must also pass InfraState's own rule for what may be opened.
    if (!url.isValid() || url.host().isEmpty() || !InfraState::openableUrl(url.toString()))
        return {};
    return url;
}

// DNS is judged first: without dns_ok the note shows the mismatch even if https_ok is set.
QString InfraCardsState::checkNote(const QString &host, const QJsonObject &result)
{
    const bool dns = json_read::boolean(result.value(QLatin1String("dns_ok")));
    const bool https = json_read::boolean(result.value(QLatin1String("https_ok")));
    if (dns && https)
        return host + QStringLiteral(": DNS наведён, сертификат работает");
    if (dns)
        return host + QStringLiteral(": DNS наведён, сертификат ещё выпускается");
    // With nothing resolved and "a" and "b" expected, the note ends "DNS отвечает «—», а нужен «a,
    // b»".
    QString resolved = joined(result.value(QLatin1String("resolved")));
    if (resolved.isEmpty())
        resolved = QStringLiteral("—");
    return host + QStringLiteral(": DNS отвечает «") + resolved + QStringLiteral("», а нужен «")
        + joined(result.value(QLatin1String("expected"))) + QStringLiteral("»");
}

// A blank host ends here without a request. Adding, checking and removing share the "domain" key.
QCoro::Task<void> InfraCardsState::addDomain(QString component, QString environment, QString host)
{
    host = host.trimmed();
    if (host.isEmpty())
        co_return;
    const QString project = _infra->project().id;
    auto running
        = _infra->run(QStringLiteral("domain"), [this, project, component, environment, host]() -> QCoro::Task<void> {
              const CoGuard inner(this);
              auto adding = NolvaApi::addDomain(project, component, environment, host);
              const QJsonObject answer = co_await inner(adding);
              auto reading = rereadDomains();
              co_await inner(reading);
              const QString hint = text(answer, "dns_hint");
              // The hint is known only from the answer, so it is set inside the action and run
              // gets no note of its own. Without a hint the note is left alone.
              if (!hint.isEmpty())
                  _infra->_note = hint;
          });
    co_await std::move(running);
}

// Changes only the note; the domain list is not read again.
QCoro::Task<void> InfraCardsState::checkDomain(QString host)
{
    const QString project = _infra->project().id;
    auto running = _infra->run(QStringLiteral("domain"), [this, project, host]() -> QCoro::Task<void> {
        const CoGuard inner(this);
        auto checking = NolvaApi::checkDomain(project, host);
        const QJsonObject answer = co_await inner(checking);
        _infra->_note = checkNote(host, answer);
    });
    co_await std::move(running);
}

QCoro::Task<void> InfraCardsState::removeDomain(QString host)
{
    // The id is taken before the action starts, so the request concerns the project the user acted
    // on.
    const QString project = _infra->project().id;
    auto running = _infra->run(
        QStringLiteral("domain"),
        [this, project, host]() -> QCoro::Task<void> {
            const CoGuard inner(this);
            auto removing = NolvaApi::removeDomain(project, host);
            co_await inner(removing);
            auto reading = rereadDomains();
            co_await inner(reading);
        },
        QStringLiteral("Домен ") + host + QStringLiteral(" убран"));
    co_await std::move(running);
}

// ---- Databases ----

bool InfraCardsState::notManifestField(const QString &key)
{
    // Keys that tell how a running database is doing or how to reach it, as opposed to what was
    // ordered. Keys not listed here are kept, so a new state key must be added or saves will send
    // it back.
    static const QStringList state{QStringLiteral("ready"), QStringLiteral("phase"), QStringLiteral("instances"),
                                   QStringLiteral("host"),  QStringLiteral("port"),  QStringLiteral("database"),
                                   QStringLiteral("user"),  QStringLiteral("url")};
    return state.contains(key);
}

// A service with name, kind, size_gb, ready and url is reduced to name, kind and size_gb.
QJsonObject InfraCardsState::manifestOf(const QJsonObject &service)
{
    QJsonObject out;
    for (auto it = service.begin(); it != service.end(); ++it)
        if (!notManifestField(it.key()))
            out.insert(it.key(), it.value());
    return out;
}

// The base itself if free, else numbered from 2: with "db" and "db2" taken the result is "db3".
// The loop ends because the taken list is finite.
QString InfraCardsState::freeName(const QString &base, const QStringList &taken)
{
    if (!taken.contains(base))
        return base;
    for (int n = 2;; ++n)
        if (const QString name = base + QString::number(n); !taken.contains(name))
            return name;
}

// For display only. The user name before the colon stays, and the password becomes six dots
// whatever its length; a text without a "user:password@" part comes back unchanged.
QString InfraCardsState::maskedUrl(const QString &url)
{
    static const QRegularExpression secret(QStringLiteral("://([^:]*):[^@]*@"));
    QString out = url;
    return out.replace(secret, QStringLiteral("://\\1:••••••@"));
}

// "services" covers saves of the list; dumping and password changes run under "service" and are
// not seen by this check.
bool InfraCardsState::savingServices() const
{
    return _infra->busy(QStringLiteral("services"));
}

// The key follows the kind of the open form and must match the ones askService puts in. Without a
// form it gives "memory_mb", so callers check the form themselves.
QString InfraCardsState::sizeKey() const
{
    return _form && text(*_form, "kind") == QLatin1String("postgres") ? QStringLiteral("size_gb")
                                                                      : QStringLiteral("memory_mb");
}

QString InfraCardsState::flagKey() const
{
    return _form && text(*_form, "kind") == QLatin1String("postgres") ? QStringLiteral("backup")
                                                                      : QStringLiteral("persist");
}

// Does nothing while a form is open, so typed values are not overwritten. The form already has the
// shape of the record to be saved; any kind other than "postgres" opens a redis form.
void InfraCardsState::askService(const QString &kind)
{
    if (_form || savingServices())
        return;
    QStringList taken;
    for (const HostedService &s : _infra->services())
        taken << s.name;
    if (kind == QLatin1String("postgres"))
        _form = QJsonObject{{QStringLiteral("name"), freeName(QStringLiteral("db"), taken)},
                            {QStringLiteral("kind"), QStringLiteral("postgres")},
                            {QStringLiteral("size_gb"), 5},
                            {QStringLiteral("backup"), true}};
    else
        _form = QJsonObject{{QStringLiteral("name"), freeName(QStringLiteral("cache"), taken)},
                            {QStringLiteral("kind"), QStringLiteral("redis")},
                            {QStringLiteral("memory_mb"), 256},
                            {QStringLiteral("persist"), false}};
    Q_EMIT _infra->changed();
}

// Stores the text as typed, leaving trimming and lower case to createService. The form setters
// emit no changed(), unlike opening and cancelling.
void InfraCardsState::setFormName(const QString &value)
{
    if (_form)
        _form->insert(QStringLiteral("name"), value);
}

void InfraCardsState::setFormSize(const QString &value)
{
    bool ok = false;
    const qint64 n = value.trimmed().toLongLong(&ok);
    // Text that is not a whole number leaves the last good size: clearing a field that held 5
    // keeps 5.
    if (_form && ok)
        _form->insert(sizeKey(), n);
}

void InfraCardsState::setFormFlag(bool on)
{
    if (_form)
        _form->insert(flagKey(), on);
}

void InfraCardsState::cancelForm()
{
    if (!_form)
        return;
    _form.reset();
    Q_EMIT _infra->changed();
}

// A blank name leaves the form open and sends nothing.
QCoro::Task<void> InfraCardsState::createService()
{
    if (!_form || savingServices())
        co_return;
    // The copy must be made before the form is reset below, which destroys the original.
    QJsonObject record = *_form;
    const QString name = text(record, "name").trimmed().toLower();
    if (name.isEmpty())
        co_return;
    record.insert(QStringLiteral("name"), name);
    _form.reset();
    QList<QJsonObject> list;
    // Existing databases go along because the list is saved whole, stripped of the state fields
    // the service reports.
    for (const HostedService &s : _infra->services())
        list << manifestOf(s.raw);
    list << record;
    auto saving = saveServices(list);
    co_await std::move(saving);
}

// An unknown name still sends the list, unchanged.
QCoro::Task<void> InfraCardsState::removeService(QString name)
{
    if (savingServices())
        co_return;
    QList<QJsonObject> list;
    for (const HostedService &s : _infra->services())
        if (s.name != name)
            list << manifestOf(s.raw);
    auto saving = saveServices(list);
    co_await std::move(saving);
}

QCoro::Task<void> InfraCardsState::saveServices(QList<QJsonObject> list)
{
    const QString project = _infra->project().id;
    auto running = _infra->run(QStringLiteral("services"), [this, project, list]() -> QCoro::Task<void> {
        const CoGuard inner(this);
        auto saving = NolvaApi::saveServices(project, arrayOf(list));
        const QJsonObject answer = co_await inner(saving);
        // The answer is used only for its "applying" flag, so the list itself is read again. The
        // note is set after that read and depends on whether the change is being applied already.
        auto reading = _infra->loadServices();
        co_await inner(reading);
        _infra->_note = json_read::boolean(answer.value(QLatin1String("applying")))
            ? QStringLiteral("Применяю: база поднимется в кластере через минуту")
            : QStringLiteral("Сохранено — базы поднимутся при создании инфраструктуры");
    });
    co_await std::move(running);
}

QCoro::Task<void> InfraCardsState::dumpService(QString name)
{
    const QString project = _infra->project().id;
    // The environment is captured now, so switching it while the request waits does not redirect
    // the dump.
    const QString env = _infra->env();
    auto running = _infra->run(QStringLiteral("service"), [this, project, name, env]() -> QCoro::Task<void> {
        const CoGuard inner(this);
        auto dumping = NolvaApi::dumpService(project, name, env);
        const QJsonObject answer = co_await inner(dumping);
        _infra->_note
            = QStringLiteral("Дамп снимается: ") + text(answer, "path") + QStringLiteral(" — появится в файлах тома");
    });
    co_await std::move(running);
}

QCoro::Task<void> InfraCardsState::rotateService(QString name)
{
    const QString project = _infra->project().id;
    const QString env = _infra->env();
    auto running = _infra->run(
        QStringLiteral("service"),
        [this, project, name, env]() -> QCoro::Task<void> {
            const CoGuard inner(this);
            auto rotating = NolvaApi::rotateService(project, name, env);
            co_await inner(rotating);
            // The connection details held so far date from before the change, so the services are
            // read again.
            auto reading = _infra->loadServices();
            co_await inner(reading);
        },
        QStringLiteral("Пароль сменён — перезапустите компоненты"));
    co_await std::move(running);
}

// At most one password is shown: another name moves the display to it, and the same name again
// hides it.
void InfraCardsState::togglePassword(const QString &name)
{
    _shown = _shown == name ? QString() : name;
    Q_EMIT _infra->changed();
}

// Only reports the copy; putting the string on the clipboard is up to the caller. The error is
// cleared so that an old failure does not stand beside the note.
void InfraCardsState::noteCopied()
{
    _infra->_error.clear();
    _infra->_note = QStringLiteral("Строка подключения скопирована");
    Q_EMIT _infra->changed();
}
