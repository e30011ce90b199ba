/*
 * Shows one row for each component of an environment record and drives its local run from the
 * row's buttons. A click starts a coroutine that may pass through the wizard, the host and tool
 * checks and the process console, and then asks for the running states again. Plans are not
 * cached: planOf reads the stored recipe or detects one each time it is called. What the rows
 * share lies in _entries, _running, _busy and _message; buildRows makes the widgets and
 * refreshRows paints that state into them. The coroutines hold a CoGuard on the card and leave
 * once it turns false, because the card can go away during an await.
 */
#include "ui/local_runs/local_run_card.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/demo_tunnels/demo_tunnels.h"
#include "services/local_runs/run_detection.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/error_notice.h"
#include "ui/common/link_text.h"
#include "ui/common/material_icons.h"
#include "ui/local_env/demo_share_controls.h"
#include "ui/local_env/process_console.h"
#include "ui/local_runs/local_run_wizard.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QString prefix = QStringLiteral("local-run.");

// The first match wins, so the order matters: a plan that needs a device shows the phone even if a
// later test would fit it too. What matches nothing gets the terminal.
QString iconOf(const RunPlan &plan)
{
    if (plan.needsDevice())
        return QStringLiteral("smartphone");
    if (plan.kind == QLatin1String("library"))
        return QStringLiteral("extension");
    if (plan.kind == QLatin1String("node"))
        return QStringLiteral("web");
    if (plan.isService())
        return QStringLiteral("dns");
    return QStringLiteral("terminal");
}

// The port a demo tunnel of a service shows: the recipe's, else its url's.
int demoPort(const RunPlan &plan)
{
    // A port below 1 means "not set"; the wizard stores 0 for a blank or non-numeric port field.
    if (plan.port >= 1)
        return plan.port;
    if (plan.url.isEmpty())
        return 0;
    const QUrl url(plan.url);
    if (url.port() >= 1)
        return url.port();
    if (url.scheme() == QLatin1String("https"))
        return 443;
    if (url.scheme() == QLatin1String("http"))
        return 80;
    return 0;
}

// Only web addresses leave the card.
void openWeb(const QString &address)
{
    const QUrl url(address);
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        LinkText::openSafely(url);
}

} // namespace

// Builds the fixed frame first and the rows last. buildRows fills _rowsColumn and ends in
// refreshRows, which touches _startAll, _empty and _notice, so these widgets must exist before it
// is called. status() comes after that, since it walks the _entries that buildRows sets.
LocalRunCard::LocalRunCard(Project project, QString folder, RunEnvironment environment, Changed onChanged,
                           QWidget *parent)
    : QWidget(parent), _project(std::move(project)), _folder(std::move(folder)), _environment(std::move(environment)),
      _onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("local-run"));
    const NolvaTokens tokens = NolvaTokens::of(palette());
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(build::label(QStringLiteral("Запуск"), TextStyle::TitleMedium));
    texts->addWidget(build::label(
        QStringLiteral(
            "Каждый компонент — кнопкой «Старт». Как запускать, Helper определяет по файлам; при первом старте покажет "
            "план — проверьте и сохраните, команде он достанется готовым."),
        TextStyle::BodySmall, tokens.muted(), true));
    _startAll = build::button(build::Button::Filled, QStringLiteral("Старт всё"), prefix + QStringLiteral("start-all"),
                              QStringLiteral("rocket_launch"));
    // A slot can't await, so the click detaches the coroutine, with the card as its context and a
    // label for the operation.
    connect(_startAll, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("local-run.start-all"), [this] {
                detach(startAll(), this, QStringLiteral("local run start all"));
            }));
    auto *head = Row(12).add(texts, 1).add(_startAll, 0, Qt::AlignTop).layout();

    auto *rows = new QWidget;
    _rowsColumn = new QVBoxLayout(rows);
    _rowsColumn->setContentsMargins(0, 0, 0, 0);
    _rowsColumn->setSpacing(6);
    _empty = build::note(QStringLiteral("Компонентов нет — сначала определите их в ИИ-мастере"));
    _empty->setObjectName(prefix + QStringLiteral("empty"));
    _notice = build::label({}, TextStyle::BodyMedium, NolvaTokens::amber(), true);
    _notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _notice->setObjectName(prefix + QStringLiteral("notice"));
    _notice->hide();

    QFrame *card = Card(QStringLiteral("local-run.card"))
                       .fill(tokens.surface())
                       .border(tokens.border())
                       .radius(12)
                       .inset(14)
                       .spacing(10)
                       .add(head)
                       .add(_empty)
                       .add(rows)
                       .add(_notice)
                       .frame();
    outer->addWidget(card);
    outer->addStretch(1);
    // A tunnel change only affects what the existing rows show, such as the share controls, so a
    // repaint is enough and the rows are not rebuilt. There may be no tunnels object for the
    // project, hence the test.
    if (auto *tunnels = DemoTunnels::of(_project))
        connect(tunnels, &DemoTunnels::changed, this, &LocalRunCard::refreshRows);
    buildRows();
    detach(status(), this, QStringLiteral("local run states"));
}

void LocalRunCard::setEnvironment(const RunEnvironment &environment)
{
    // Setting an equal record must stay cheap: going on would delete the row widgets and throw
    // away the known running states for nothing.
    if (environment == _environment)
        return;
    _environment = environment;
    buildRows();
    // buildRows has just cleared the running states, so they are asked for again. An older
    // status() still waiting drops its answer by the generation check.
    detach(status(), this, QStringLiteral("local run states"));
}

// Parses the recipe only to learn whether it can be read. False covers both a missing and an
// unreadable recipe, and in either case startWith opens the wizard before a start.
bool LocalRunCard::stored(const Entry &entry) const
{
    const auto saved = _environment.savedRuns.constFind(entry.name);
    if (saved == _environment.savedRuns.constEnd())
        return false;
    try {
        RunPlan::fromJson(*saved);
        return true;
    } catch (const RunPlanTypeError &) {
        return false;
    }
}

RunPlan LocalRunCard::planOf(const Entry &entry, QString *unreadable) const
{
    if (const auto saved = _environment.savedRuns.constFind(entry.name); saved != _environment.savedRuns.constEnd()) {
        try {
            return RunPlan::fromJson(*saved, QStringLiteral("saved"));
        } catch (const RunPlanTypeError &e) {
            // The member that failed to parse goes to the caller, and updateRow names it in the
            // row. Callers that pass no pointer simply get the detected plan.
            if (unreadable)
                *unreadable = e.member();
        }
    }
    // Reached with no stored recipe and also after a failed parse, so the caller gets a plan in
    // both cases.
    return detectRun(entry.path, entry.kind, _folder);
}

// Names come in the order of the record. That order matters: backendFor takes the first one when
// an app names no backend.
QStringList LocalRunCard::services() const
{
    QStringList out;
    for (const Entry &e : _entries)
        if (planOf(e).isService())
            out << e.name;
    return out;
}

QString LocalRunCard::summary(const RunPlan &plan)
{
    QStringList parts;
    const QString label = runKindLabel(plan.kind);
    // A kind without a label is shown by its raw name, so the text does not begin with an empty
    // part.
    parts << (label.isEmpty() ? plan.kind : label);
    QString detail;
    // A library gets no detail, as it has no command. For the kinds run by a command, "{backend}"
    // is passed as its own replacement, so the placeholder stays visible in the row; the real
    // address is worked out at start. A device not chosen yet shows as "?".
    if (plan.kind == QLatin1String("compose"))
        detail = plan.composeFile;
    else if (plan.kind == QLatin1String("dockerfile"))
        detail
            = plan.dockerfile + (plan.context == QLatin1String(".") ? QStringLiteral(" · сборка от корня") : QString());
    else if (plan.kind != QLatin1String("library"))
        detail = plan.run.isEmpty() ? QStringLiteral("команда не задана")
                                    : fillCommand(plan.run, QStringLiteral("{backend}"),
                                                  plan.device.isEmpty() ? QStringLiteral("?") : plan.device);
    if (!detail.isEmpty())
        parts << detail;
    if (!plan.url.isEmpty())
        parts << plan.url;
    return parts.join(QStringLiteral(" · "));
}

// Picks the service by the app's own choice, else the first service of the record. The result is
// empty if there are no services or if the chosen name matches no entry.
QString LocalRunCard::backendFor(const RunPlan &app) const
{
    QString name = app.backendOf;
    if (name.isEmpty()) {
        const QStringList all = services();
        if (all.isEmpty())
            return {};
        name = all.first();
    }
    for (const Entry &e : _entries) {
        if (e.name != name)
            continue;
        // An online demo address of the service wins over the local one. Only without it is the
        // local address derived from the plans of both the service and the app.
        if (DemoTunnels *tunnels = DemoTunnels::of(_project)) {
            const QString online = tunnels->onlineUrl(name, QString());
            if (!online.isEmpty())
                return online;
        }
        return LocalRun::backendUrl(planOf(e), app);
    }
    return {};
}

// Gives each operation its own value. The coroutines and the start operation keep a copy and so
// don't reach back into the card for the project or folder.
LocalRun LocalRunCard::runner() const
{
    LocalRun run;
    run.project = _project;
    run.dir = _folder;
    return run;
}

// Recreates the rows from the record. _entries and _rows are filled in the same order, and
// refreshRows pairs them by index, so one must not be changed without the other. _busy and
// _message survive the rebuild.
void LocalRunCard::buildRows()
{
    _entries = _environment.entries;
    _running.clear();
    _statusKnown = false;
    // Deleting the row widget also deletes its children: labels, buttons and share controls. The
    // other pointers in RowWidgets dangle from here on, so the list is cleared right after.
    for (RowWidgets &r : _rows)
        delete r.row;
    _rows.clear();
    for (const Entry &entry : _entries) {
        RowWidgets r;
        r.row = new QWidget;
        r.row->setObjectName(prefix + QStringLiteral("row"));
        // The rows share one object name; this property tells which component a row belongs to.
        r.row->setProperty("component", entry.name);
        auto *line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        r.icon = build::icon(QStringLiteral("terminal"), 20, NolvaTokens::grey());
        r.icon->setObjectName(prefix + QStringLiteral("icon"));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        r.name = build::label(entry.name, TextStyle::BodyLarge);
        r.name->setObjectName(prefix + QStringLiteral("name"));
        r.summary = build::label({}, build::monoFont(12), NolvaTokens::grey(), true);
        r.summary->setObjectName(prefix + QStringLiteral("summary"));
        r.summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(r.name);
        texts->addWidget(r.summary);
        line->addWidget(r.icon, 0, Qt::AlignTop);
        line->addLayout(texts, 1);

        const QString name = entry.name;
        // Looks the entry up by name at the time of the click, so the handler works on the current
        // _entries. If the name is gone the click does nothing; if two entries share a name, the
        // first one is used.
        auto findEntry = [this, name]() -> std::optional<Entry> {
            for (const Entry &e : _entries)
                if (e.name == name)
                    return e;
            return std::nullopt;
        };
        r.setup = build::button(build::Button::Text, QStringLiteral("Настроить"), prefix + QStringLiteral("setup"));
        connect(r.setup, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("local-run.setup"), [this, findEntry] {
                    if (const auto e = findEntry()) {
                        // The lambda captures nothing on purpose of lifetime: parameters are
                        // copied into the coroutine frame, while captures would die with the
                        // lambda object as soon as the click handler returns.
                        auto setup = [](QPointer<LocalRunCard> card, Entry entry) -> QCoro::Task<void> {
                            auto asking = card->wizard(entry, false);
                            const std::optional<RunPlan> plan = co_await std::move(asking);
                            // The card can be destroyed while the dialog is open, so the QPointer
                            // is tested before it is used again. A plan comes back only if the
                            // user asked to start; a plain save ends here.
                            if (card && plan) {
                                auto starting = card->startWith(entry, plan);
                                co_await std::move(starting);
                            }
                        };
                        detach(setup(this, *e), this, QStringLiteral("local run setup"));
                    }
                }));
        r.open = build::button(build::Button::Text, QStringLiteral("Открыть"), prefix + QStringLiteral("open"));
        connect(r.open, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("local-run.open"), [this, findEntry] {
                    if (const auto e = findEntry())
                        openWeb(planOf(*e).url);
                }));
        r.stop = build::button(build::Button::Text, QStringLiteral("Стоп"), prefix + QStringLiteral("stop"));
        connect(r.stop, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("local-run.stop"), [this, findEntry] {
                    if (const auto e = findEntry())
                        detach(stop(*e), this, QStringLiteral("local run stop"));
                }));
        r.start = build::button(build::Button::Outlined, QStringLiteral("Старт"), prefix + QStringLiteral("start"),
                                QStringLiteral("play_arrow"));
        connect(r.start, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("local-run.start"), [this, findEntry] {
                    if (const auto e = findEntry())
                        detach(start(*e), this, QStringLiteral("local run start"));
                }));
        for (QPushButton *b : {r.setup, r.open, r.stop, r.start})
            line->addWidget(b, 0, Qt::AlignTop);

        auto *column = new QVBoxLayout(r.row);
        column->setContentsMargins(0, 4, 0, 4);
        column->setSpacing(4);
        column->addLayout(line);
        // Stays empty until updateRow puts the share controls in.
        r.shareSlot = new QVBoxLayout;
        r.shareSlot->setContentsMargins(28, 0, 0, 0);
        column->addLayout(r.shareSlot);
        _rowsColumn->addWidget(r.row);
        _rows << r;
    }
    refreshRows();
}

// Brings one row in line with its plan, the running state and the busy state without replacing the
// row. It runs on each refresh, so costly or stateful widgets are touched only when something
// about them changed.
void LocalRunCard::updateRow(const Entry &entry, RowWidgets &r)
{
    QString unreadable;
    const RunPlan plan = planOf(entry, &unreadable);
    const bool library = plan.kind == QLatin1String("library");
    // QMap::value gives false for a missing key, so a component not asked about yet counts as
    // down. Apps stay false here, because status() records services only.
    const bool up = _running.value(entry.name);
    const bool idle = _busy.isEmpty();
    // The key names what the pixmap shows, for example "dns" for a stopped service and "dns:up"
    // for a running one. Comparing it with the stored property avoids drawing the same pixmap
    // again.
    const QString icon = iconOf(plan) + (up ? QStringLiteral(":up") : QString());
    if (r.icon->property("icon").toString() != icon) {
        r.icon->setProperty("icon", icon);
        r.icon->setPixmap(MaterialIcons::pixmap(iconOf(plan), 20, up ? NolvaTokens::green() : NolvaTokens::grey()));
    }
    r.name->setText(entry.name + (up ? QStringLiteral(" · работает") : QString()));
    QString text = summary(plan);
    // The unreadable case must be tested first: stored() is false for it too, and the row would
    // otherwise only say that the plan is not checked yet.
    if (!unreadable.isEmpty())
        text = QStringLiteral("Сохранённый план не читается (поле «") + unreadable
            + QStringLiteral("») — «Настроить» предложит новый · ") + text;
    else if (!stored(entry) && !library)
        text += QStringLiteral(" · ещё не проверено");
    if (!plan.runnableHere())
        text += QStringLiteral(" · не на этой машине (") + plan.hostOnly.join(QStringLiteral(", ")) + QLatin1Char(')');
    r.summary->setText(text);

    bool share = false;
    // A service offers sharing while it is up, and also while its demo tunnel is showing although
    // the service itself is down.
    if (plan.isService()) {
        DemoTunnels *tunnels = DemoTunnels::of(_project);
        share = up || (tunnels && tunnels->showing(entry.name, QString()));
    }
    // The controls are created once and kept as long as sharing applies, so a refresh does not
    // reset them. They are given the port at creation.
    if (share && !r.share) {
        r.share = new DemoShareControls(_project, entry.name, demoPort(plan), QString());
        r.shareSlot->addWidget(r.share);
    } else if (!share && r.share) {
        delete r.share;
        r.share = nullptr;
    }

    // A library has nothing to start, stop, open or set up, so all four buttons are hidden. While
    // an operation holds _busy, the others are disabled, except for opening the address.
    r.setup->setVisible(!library);
    r.setup->setEnabled(idle);
    r.open->setVisible(!library && up && !plan.url.isEmpty());
    r.stop->setVisible(!library && up);
    r.stop->setEnabled(idle);
    // A running service offers Stop in place of Start. Starting also needs the project folder to
    // exist on this machine.
    r.start->setVisible(!library && (!up || !plan.isService()));
    r.start->setEnabled(idle && QFileInfo(_folder).isDir());
}

// Paints the shared state into the widgets and then emits updated(). Code that changes _busy,
// _message or _running has to call it afterwards, or the card keeps showing the old state.
void LocalRunCard::refreshRows()
{
    _startAll->setEnabled(_busy.isEmpty() && !_entries.isEmpty());
    _empty->setVisible(_entries.isEmpty());
    for (qsizetype i = 0; i < _rows.size() && i < _entries.size(); ++i)
        updateRow(_entries.at(i), _rows[i]);
    _notice->setText(_message);
    _notice->setVisible(!_message.isEmpty());
    Q_EMIT updated();
}

void LocalRunCard::setMessage(const QString &text)
{
    _message = text;
    refreshRows();
}

// Asks one service after another, collects the answers in a local map and publishes them together,
// so the rows don't show a mix of old and new states.
QCoro::Task<void> LocalRunCard::status()
{
    const CoGuard guard(this);
    // Marks this call as the latest. If call 1 is still waiting when a new record starts call 2,
    // the counter stands at 2; call 1 then finds 1 != 2 and drops its answer about the old rows.
    const quint64 generation = ++_generation;
    // A copy, because a new record can replace _entries during an await and the loop would then
    // walk a changed list.
    const QList<Entry> entries = _entries;
    const LocalRun run = runner();
    QMap<QString, bool> states;
    for (const Entry &e : entries) {
        const RunPlan plan = planOf(e);
        if (!plan.isService())
            continue;
        auto asking = run.running(e.name, plan);
        const bool up = co_await guard(asking);
        if (!guard)
            co_return;
        states[e.name] = up;
    }
    if (!guard || generation != _generation)
        co_return;
    _running = states;
    _statusKnown = true;
    refreshRows();
}

// Returns the plan to start, or nothing if the dialog was cancelled or the plan was only saved.
// With forStart a plain save counts as a start too, since the user had already pressed Start.
QCoro::Task<std::optional<RunPlan>> LocalRunCard::wizard(Entry entry, bool forStart)
{
    const CoGuard guard(this);
    QStringList others = services();
    // A component can't be its own backend.
    others.removeAll(entry.name);
    auto showing
        = showLocalRunWizard(window(), entry.name, planOf(entry), entry.path, entry.kind, _project, _folder, others);
    const std::optional<LocalRunWizardResult> result = co_await guard(showing);
    if (!result || !guard)
        co_return std::nullopt;
    // A saved plan is reported to the owner before anything is started, and the reload is awaited.
    // The card may be gone afterwards, so the guard is tested again.
    if (_onChanged) {
        auto reloading = _onChanged();
        co_await guard(reloading);
    }
    if (!guard)
        co_return std::nullopt;
    if (result->start || forStart)
        co_return result->plan;
    co_return std::nullopt;
}

QCoro::Task<void> LocalRunCard::start(Entry entry)
{
    auto starting = startWith(std::move(entry), std::nullopt);
    co_await std::move(starting);
}

// Settles the plan, checks the host and the tools, runs the process console and finally reads the
// states again. A chosen plan comes from the wizard and skips it here; an exit before the console
// leaves the running states as they were.
QCoro::Task<void> LocalRunCard::startWith(Entry entry, std::optional<RunPlan> chosen)
{
    const CoGuard guard(this);
    RunPlan plan = chosen ? *chosen : planOf(entry);
    // Three cases need the wizard first: no readable stored recipe, a command plan without a
    // command, and a device plan without a device.
    if (!chosen
        && (!stored(entry) || (plan.kind == QLatin1String("command") && plan.run.isEmpty())
            || (plan.needsDevice() && plan.device.isEmpty()))) {
        auto asking = wizard(entry, true);
        const std::optional<RunPlan> fromWizard = co_await guard(asking);
        if (!guard || !fromWizard)
            co_return;
        plan = *fromWizard;
    }
    // Tested before the tools: on the wrong kind of machine, installing programs would not help.
    if (!plan.runnableHere()) {
        setMessage(entry.name + QStringLiteral(": на этой машине не запустить — только ")
                   + plan.hostOnly.join(QStringLiteral(", ")));
        co_return;
    }
    auto checking = LocalRun::missingTools(plan);
    const QStringList missing = co_await guard(checking);
    if (!guard)
        co_return;
    if (!missing.isEmpty()) {
        setMessage(entry.name + QStringLiteral(": не хватает ") + missing.join(QStringLiteral(", "))
                   + QStringLiteral(" — «Настроить» покажет, где взять"));
        co_return;
    }
    const bool service = plan.isService();
    // The backend address is worked out at the moment of the start, so it reflects a tunnel that
    // is online by now. A service gets none.
    const QString backend = service ? QString() : backendFor(plan);
    const QString title = service ? QStringLiteral("Старт ") + entry.name
                                  : entry.name + QStringLiteral(" — работает, пока открыто это окно");
    QString hint;
    if (!service)
        hint = QStringLiteral("Закройте окно — приложение остановится.");
    else if (!plan.url.isEmpty())
        hint = QStringLiteral("Откроется ") + plan.url;
    const LocalRun run = runner();
    const QString name = entry.name;
    // Captures copies and not the card, so the console can run the operation without relying on
    // the card's lifetime.
    ProcessConsole::StartOp op
        = [run, name, plan, backend](QObject *parent) { return run.start(name, plan, backend, parent); };
    auto console = ProcessConsole::show(window(), title, std::move(op), hint);
    const bool ok = co_await guard(console);
    if (!guard)
        co_return;
    if (ok && service && !plan.url.isEmpty())
        openWeb(plan.url);
    // The states are asked for after a failed start as well, as the console's result alone doesn't
    // say what is running now.
    auto refreshing = status();
    co_await guard(refreshing);
}

// Keeps the card busy from the click until the new states are in, and turns a failed stop into a
// notice instead of letting the exception out.
QCoro::Task<void> LocalRunCard::stop(Entry entry)
{
    const CoGuard guard(this);
    _busy = entry.name;
    refreshRows();
    const RunPlan plan = planOf(entry);
    const LocalRun run = runner();
    QString notice;
    try {
        auto stopping = run.stop(entry.name, plan);
        const ProcessOutcome outcome = co_await guard(stopping);
        if (!guard)
            co_return;
        // The notice takes the most telling text there is: the error output of the process, else
        // the outcome's message, else a general phrase.
        if (outcome.exitCode != 0) {
            notice = QString::fromUtf8(outcome.standardError).trimmed();
            if (notice.isEmpty())
                notice = outcome.message.isEmpty() ? entry.name + QStringLiteral(": остановить не удалось")
                                                   : outcome.message;
        } else {
            notice = entry.name + QStringLiteral(" остановлен");
        }
    } catch (...) {
        notice = entry.name + QStringLiteral(": остановить не удалось — ")
            + CaughtError::fromException(std::current_exception()).text;
    }
    if (!guard)
        co_return;
    setMessage(notice);
    // _busy is cleared only after the states were read; otherwise Stop would be enabled again
    // while the row still shows the old state.
    auto refreshing = status();
    co_await guard(refreshing);
    if (!guard)
        co_return;
    _busy.clear();
    refreshRows();
}

// Starts the services first and then one app, each in the order of the record, so that a backend
// gets its start before the app that uses it. For the app web, the library lib and the services
// api and db the order is api, db, web.
QCoro::Task<void> LocalRunCard::startAll()
{
    const CoGuard guard(this);
    // Any text that isn't empty disables the buttons; this one stands for the whole list and not
    // for one component.
    _busy = QStringLiteral("all");
    refreshRows();
    QList<Entry> first;
    QList<Entry> then;
    for (const Entry &e : _entries) {
        const RunPlan plan = planOf(e);
        if (plan.kind == QLatin1String("library"))
            continue;
        (plan.isService() ? first : then) << e;
    }
    const QList<Entry> order = first + then;
    std::exception_ptr failure;
    try {
        for (const Entry &e : order) {
            if (!guard)
                co_return;
            // The plan is read again, because an earlier start may have gone through the wizard
            // and changed the record. A service known to be up is skipped; one of unknown state is
            // started.
            const bool service = planOf(e).isService();
            if (service && _running.value(e.name))
                continue;
            auto starting = start(e);
            co_await guard(starting);
            // Only the first app is started, as it runs for as long as its console window stays
            // open. With the apps web and mobile, mobile is left to its own button.
            if (!service)
                break;
        }
    } catch (...) {
        // Kept and thrown again at the end, so that the busy state is cleared first and the
        // buttons work again after a failure.
        failure = std::current_exception();
    }
    if (guard) {
        _busy.clear();
        refreshRows();
    }
    if (failure)
        std::rethrow_exception(failure);
}
