/*
 * Shows a project's local environment as a column of cards and turns button presses into
 * operations on the LocalEnvState it owns. The state's changed signal leads through
 * scheduleRender() to render(), which describes the wanted rows by key, shape and update function
 * and hands them to KeyedRows. Card builders make the widgets, and the update functions then
 * refresh texts and enabled flags in place. In the other direction the state calls hooks for what
 * needs the user interface: the console, questions, the clipboard and links. The state is opened
 * by the first show or the first reload, whichever comes first, and closed in the destructor.
 */
#include "ui/local_env/local_env_panel.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/nolva_theme.h"
#include "core/test_resets.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/error_notice.h"
#include "ui/common/flow_layout.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/link_text.h"
#include "ui/common/telemetry_watch.h"
#include "ui/local_env/local_env_dialogs.h"
#include "ui/local_env/process_console.h"
#include "ui/project/workplace_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The static inside the function is made on first use, so the factory can be set whatever the
// order of static initialisation. Until one is set it is empty, and render() leaves the run card
// out.
LocalEnvPanel::RunCardFactory &runCardFactory()
{
    static LocalEnvPanel::RunCardFactory factory;
    return factory;
}

QString cssColor(const QColor &c)
{
    return NolvaTokens::css(c);
}

// Replaces the label's interaction flags, so links in it would go dead. The linked subtitle made
// in row() does not pass through here.
QLabel *selectable(QLabel *label)
{
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

// An open panel sees the new factory at its next render, as nothing here asks for one. An empty
// factory takes the run card out in the same way.
void LocalEnvPanel::setRunCardFactory(RunCardFactory factory)
{
    TestResets::add(QStringLiteral("LocalEnvPanel run card"), [] { runCardFactory() = {}; });
    runCardFactory() = std::move(factory);
}

LocalEnvPanel::LocalEnvPanel(const Project &project, QWidget *parent) : QWidget(parent), _project(project)
{
    setObjectName("local.panel");
    _state = new LocalEnvState(project, this);
    // The state is this panel's child: its hooks end with the panel.
    LocalEnvState::Hooks hooks;
    // The console, starter and reset hooks return tasks, so the state can wait for the user's
    // answer without blocking the event loop.
    hooks.console = [this](QString title, LocalEnvState::StartOp start, QString hint) {
        return showConsole(std::move(title), std::move(start), std::move(hint));
    };
    hooks.askStarter = [this](MissingDockerfile component) { return askStarter(std::move(component)); };
    hooks.confirmReset = [this](QString name) { return confirmReset(std::move(name)); };
    hooks.copy = [](QString text) { QApplication::clipboard()->setText(text); };
    hooks.openUrl = [](QString url) { LinkText::openSafely(QUrl(url)); };
    _state->setHooks(std::move(hooks));
    // Connected to the queued render and not to render() itself, so that a burst of changes costs
    // one pass and no card is rebuilt in the middle of the state's own call.
    connect(_state, &LocalEnvState::changed, this, &LocalEnvPanel::scheduleRender);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName("local.scroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _body = new QWidget;
    auto *page = new QVBoxLayout(_body);
    page->setContentsMargins(16, 16, 16, 16);
    // Cards get a layout of their own, apart from the stretch below. KeyedRows then manages a
    // column that holds nothing but its rows, while the stretch keeps them at the top.
    _column = new QVBoxLayout;
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(12);
    page->addLayout(_column);
    page->addStretch(1);
    _rows = std::make_unique<KeyedRows>(_column);
    scroll->setWidget(_body);
    outer->addWidget(scroll);
    // Fills the column at once, without waiting for the first changed signal.
    render();
}

LocalEnvPanel::~LocalEnvPanel()
{
    // The state is a child and is deleted by the base class destructor, after this class's own
    // members are gone. Closing it here happens while the panel its hooks point to is still whole.
    _state->close();
}

// Opening waits for the first show, so a panel that is built but not shown does not open the state
// by itself. Later shows find the flag set and change nothing.
void LocalEnvPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_opened) {
        _opened = true;
        _state->open();
    }
}

// Hiding does not close the state: _opened stays set, and showing the panel again carries on with
// what is there.
void LocalEnvPanel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
}

void LocalEnvPanel::reload()
{
    // Before the first show there is nothing to refresh, so opening takes the place of reloading.
    // Setting the flag keeps showEvent() from opening a second time.
    if (!_opened) {
        _opened = true;
        _state->open();
        return;
    }
    // The call returns before the reload has finished; reloadState() is the form that can be
    // awaited.
    detach(_state->reload(), _state, QStringLiteral("local environment reload"));
}

// Three changes in a row give one render: the first sets the flag and queues it, the other two
// return early.
void LocalEnvPanel::scheduleRender()
{
    if (_renderQueued)
        return;
    _renderQueued = true;
    Clock::singleShot(std::chrono::milliseconds(0), this, [this] {
        // Cleared before rendering, so a change signalled during the pass queues another one and
        // is not lost.
        _renderQueued = false;
        render();
    });
}

void LocalEnvPanel::render()
{
    // Every card keeps its widgets while its parts stay; what it says and
    // which of its buttons work follow in place.
    QList<KeyedRows::Row> rows;
    // Until the state has loaded, the progress bar is the only row asked for, and nothing below
    // may read the state yet.
    if (!_state->loaded()) {
        rows.append({QStringLiteral("loading"), [] {
                         auto *progress = new QProgressBar;
                         progress->setObjectName("local.loading");
                         // A range from 0 to 0 makes the bar run without a percentage, since no
                         // measure of progress is at hand.
                         progress->setRange(0, 0);
                         progress->setTextVisible(false);
                         return progress;
                     }});
        _rows->setRows(rows);
        return;
    }
    // The message serves as the row's shape too. These rows have no update function, so a
    // different text can appear only when the row is made anew; the notice below works the same
    // way.
    if (const QString error = _state->error(); !error.isEmpty()) {
        // An error marked platformBehind gets its own kind of notice under its own key, so going
        // from one kind to the other swaps the row.
        if (describeError(CaughtError(error)).platformBehind)
            rows.append({QStringLiteral("behind"),
                         [error] { return new ErrorNotice(CaughtError(error), {}, true); },
                         {},
                         error.toUtf8()});
        else
            rows.append({QStringLiteral("error"),
                         [this, error] { return banner(QStringLiteral("local.error"), error, NolvaTokens::red()); },
                         {},
                         error.toUtf8()});
    }
    if (const QString notice = _state->notice(); !notice.isEmpty())
        rows.append({QStringLiteral("notice"),
                     [this, notice] {
                         return banner(QStringLiteral("local.notice"), QStringLiteral("✓ ") + notice,
                                       NolvaTokens::green());
                     },
                     {},
                     notice.toUtf8()});
    if (_state->hasDir() && runCardFactory()) {
        // The card is made once per folder: it keeps its states and its work.
        const QString folder = _state->folder();
        // The folder is part of the key: going from one folder to another asks for a different
        // row, not for an update of the old card.
        rows.append({QStringLiteral("run:") + folder,
                     [this, folder] {
                         // The card receives reloadState() as a callback it can await. The run
                         // environment given here is only the starting value.
                         _runCard = runCardFactory()(
                             _project, folder, _state->runEnvironment(), [this] { return reloadState(); }, _body);
                         return _runCard.data();
                     },
                     [this](QWidget *card) {
                         // The environment can change while the card stays, so the current value
                         // is pushed on each update. A property is used because the panel knows
                         // the card only as a QWidget.
                         card->setProperty("environment", QVariant::fromValue(_state->runEnvironment()));
                     }});
    }
    // The shape lists what the builder fixes in the widgets; enabled buttons and the busy bar are
    // left to the update function.
    rows.append({QStringLiteral("environment"), [this] { return environmentCard(); },
                 [this](QWidget *card) { updateEnvironmentCard(card); }, environmentShape()});
    // No shape is given, so the card itself stays. Its varying part, the list of checks, is a
    // KeyedRows of its own.
    rows.append({QStringLiteral("dependencies"), [this] { return dependenciesCard(); },
                 [this](QWidget *card) { updateDependenciesCard(card); }});
    for (const EnvCard &card : _state->resourceCards()) {
        const QString id = card.id;
        // The builder captures the card's present data, but the update captures only the id and
        // looks the card up again, so that a kept widget follows later data.
        rows.append({QStringLiteral("card:") + id, [this, card] { return resourceCard(card); },
                     [this, id](QWidget *w) { updateResourceCard(w, id); }, resourceShape(card)});
    }
    _rows->setRows(rows);
}

// Holds the values environmentCard() writes into its widgets and updateEnvironmentCard() does not
// touch. A new value of that kind has to be added here, or the card would go on showing the old
// one. Busy and runnable states stay out, as the update handles them.
QByteArray LocalEnvPanel::environmentShape() const
{
    const LocalEnv env = _state->env();
    const bool dir = _state->hasDir();
    const bool prepared = dir && env.prepared();
    // Values that do not apply are kept as empty strings, so each one has a fixed place and cannot
    // be mistaken for its neighbour.
    QStringList parts{dir ? _state->folder() : QString(),
                      prepared ? env.composeFile() : QString(),
                      prepared ? env.devDir() : QString(),
                      _state->dockerState(),
                      _state->dockerDetail(),
                      prepared ? env.emptySecrets().join(QLatin1Char(',')) : QString()};
    parts << _state->notes();
    // The separator is a control character that is not expected in paths or notes. It keeps "a"
    // and "bc" distinct from "ab" and "c", which would look alike if simply run together.
    return parts.join(QChar(0x1f)).toUtf8();
}

// Description and subtitle count only as present or absent, because updateResourceCard() replaces
// their text in place. Titles, icons, links, badge states and the look of actions count by value,
// since only row() and cardFrame() set them. So a subtitle going from "5432" to "5433" keeps the
// card, while a container going from running to exited has it remade.
QByteArray LocalEnvPanel::resourceShape(const EnvCard &card)
{
    QStringList parts{card.id, card.title, card.rows.isEmpty() ? QStringLiteral("empty") : QString(),
                      card.description.isEmpty() ? QString() : QStringLiteral("description")};
    for (const EnvRow &r : card.rows) {
        parts << r.icon << r.title << r.link << (r.subtitle.isEmpty() ? QString() : QStringLiteral("sub"))
              << (r.live ? QStringLiteral("live") : QString()) << envRowState(r);
        for (const EnvAction &a : r.actions)
            parts << a.id << a.text << a.icon << (a.danger ? QStringLiteral("danger") : QString());
    }
    return parts.join(QChar(0x1f)).toUtf8();
}

QString LocalEnvPanel::envRowState(const EnvRow &r)
{
    if (!r.live)
        return {};
    // Has to come before the tests below, which dereference the container.
    if (!r.container)
        return QStringLiteral("не поднят");
    if (r.container->running())
        return QStringLiteral("работает");
    if (r.container->state == QLatin1String("exited"))
        return QStringLiteral("остановлен");
    // Any other state is shown in the container's own word, untranslated.
    return r.container->state;
}

// Repeats the conditions environmentCard() starts with; the two have to be changed together, or a
// button would switch as soon as the first update ran. A part that is not found is skipped.
void LocalEnvPanel::updateEnvironmentCard(QWidget *card)
{
    const LocalEnv env = _state->env();
    const bool idle = _state->busy().isEmpty();
    const bool dir = _state->hasDir();
    const bool prepared = dir && env.prepared();
    if (auto *up = card->findChild<QPushButton *>(QStringLiteral("local.up")))
        up->setEnabled(_state->canRun() && idle);
    if (auto *prepare = card->findChild<QPushButton *>(QStringLiteral("local.prepare")))
        prepare->setEnabled(dir && idle);
    // Stopping needs prepared files, but starting does not: the files row names "Поднять всё" as
    // one of the ways to get them.
    if (auto *stop = card->findChild<QPushButton *>(QStringLiteral("local.stop-all")))
        stop->setEnabled(_state->canRun() && prepared && idle);
    if (auto *busy = card->findChild<QProgressBar *>(QStringLiteral("local.busy")))
        busy->setVisible(!idle);
}

void LocalEnvPanel::updateDependenciesCard(QWidget *card)
{
    // No value means that no result has come yet, which differs from an empty list of checks. In
    // both cases the rows come out empty, but only the first keeps the progress bar visible when
    // no check is running.
    const std::optional<QList<WorkplaceCheck>> checks = _state->checks();
    int missing = 0;
    QList<KeyedRows::Row> rows;
    if (checks)
        for (const WorkplaceCheck &c : *checks) {
            // Optional tools do not count as missing: with three failed checks, one of them
            // optional, the description says 2.
            if (!c.ok && c.required)
                ++missing;
            // The cast in the update relies on the builder beside it: rows in this list are made
            // as WorkplaceCheckRow and nothing else.
            rows.append({c.key, [c] { return new WorkplaceCheckRow(c); },
                         [c](QWidget *row) { static_cast<WorkplaceCheckRow *>(row)->setCheck(c); },
                         WorkplaceCheckRow::shape(c)});
        }
    // Empty until dependenciesCard() has run, since that is where the layout for these rows is
    // made.
    if (_checkRows)
        _checkRows->setRows(rows);
    if (auto *check = card->findChild<QPushButton *>(QStringLiteral("local.check")))
        check->setEnabled(!_state->checking());
    if (auto *progress = card->findChild<QProgressBar *>(QStringLiteral("local.checking")))
        progress->setVisible(!checks || _state->checking());
    if (auto *description = card->findChild<QLabel *>(QStringLiteral("local.card.dependencies.description")))
        description->setText(missing > 0 ? QStringLiteral("Не хватает: ") + QString::number(missing)
                                     + QStringLiteral(". Команду установки скопируйте в системный терминал — права "
                                                      "администратора и пароли только там.")
                                         : QStringLiteral("Что нужно проекту на этой машине: по его репозиторию, "
                                                          "компонентам и инфраструктуре."));
}

void LocalEnvPanel::updateResourceCard(QWidget *card, const QString &id)
{
    for (const EnvCard &c : _state->resourceCards()) {
        if (c.id != id)
            continue;
        const QString cardId = QStringLiteral("local.card.") + c.id;
        // The label exists only if the card was built with a description. A description that
        // appears or disappears alters the shape, so this branch has only to change the wording.
        if (auto *description = card->findChild<QLabel *>(cardId + QStringLiteral(".description")))
            description->setText(c.description);
        if (auto *empty = card->findChild<QLabel *>(cardId + QStringLiteral(".empty")))
            empty->setText(c.empty);
        for (const EnvRow &r : c.rows) {
            // Rows are found by title, and findChild() gives the first match, so titles have to be
            // unique within a card. runAction() relies on the same.
            QWidget *row = card->findChild<QWidget *>(QStringLiteral("local.row.") + r.title);
            if (!row)
                continue;
            // Has to produce the same markup as row(), including the escaping, because the label
            // keeps the text format it was given there.
            if (auto *subtitle = row->findChild<QLabel *>(QStringLiteral("local.row.subtitle")))
                subtitle->setText(r.link.isEmpty() ? r.subtitle
                                                   : QStringLiteral("<a href=\"%1\" style=\"color:%2\">%3</a>")
                                                         .arg(r.link.toHtmlEscaped(), cssColor(NolvaTokens::blue()),
                                                              r.subtitle.toHtmlEscaped()));
            // An action without a function stays disabled even when it is marked enabled; row()
            // and runAction() apply the same test.
            for (const EnvAction &a : r.actions)
                for (QPushButton *b : row->findChildren<QPushButton *>(a.id))
                    b->setEnabled(a.enabled && bool(a.run));
        }
    }
}

// If the card, the row or the action has gone by the time of the click, or the action is no longer
// enabled, nothing happens.
void LocalEnvPanel::runAction(const QString &cardId, const QString &rowTitle, const QString &actionId)
{
    // The action as the state has it now: the row's button outlives a change.
    for (const EnvCard &c : _state->resourceCards())
        if (c.id == cardId)
            for (const EnvRow &r : c.rows)
                if (r.title == rowTitle)
                    for (const EnvAction &a : r.actions)
                        if (a.id == actionId && a.enabled && a.run) {
                            // Copied so that the function stays alive even if running it changes
                            // the cards it was found in.
                            const auto run = a.run;
                            run();
                            return;
                        }
}

QWidget *LocalEnvPanel::banner(const QString &id, const QString &text, const QColor &color)
{
    QColor tint = color;
    // 30 out of 255 is about 12 percent, a light wash of the same colour the text has at full
    // strength.
    tint.setAlpha(30);
    auto *label = selectable(build::label(text, TextStyle::BodyMedium, color, true));
    label->setObjectName(id + ".text");
    QFrame *frame = Card(id).fill(tint).radius(8).inset(10).add(label).frame();
    return frame;
}

// Both trailing and body may be null and are then left out; otherwise the frame's layout takes
// them over. The labels are named after the id, which is how the update functions find them. An
// empty description makes no label at all.
QWidget *LocalEnvPanel::cardFrame(const QString &id, const QString &title, const QString &description,
                                  QWidget *trailing, QWidget *body)
{
    const NolvaTokens tokens = NolvaTokens::of(palette());
    auto *head = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    auto *titleLabel = build::label(title, TextStyle::TitleMedium);
    titleLabel->setObjectName(id + ".title");
    texts->addWidget(titleLabel);
    if (!description.isEmpty()) {
        auto *note = build::label(description, TextStyle::BodySmall, tokens.muted(), true);
        note->setObjectName(id + ".description");
        texts->addWidget(note);
    }
    head->addLayout(texts, 1);
    if (trailing)
        head->addWidget(trailing, 0, Qt::AlignTop);
    Card card(id);
    card.fill(tokens.surface()).border(tokens.border()).radius(12).inset(14).spacing(8).add(head);
    if (body)
        card.add(body);
    return card.frame();
}

QWidget *LocalEnvPanel::stateRow(const QString &id, const QString &label, bool ok, const QString &text, bool warning)
{
    // Success outranks the warning flag: ok gives green whatever the flag says, a failure with the
    // flag gives amber, and one without it gives red.
    const QColor color = ok ? NolvaTokens::green() : warning ? NolvaTokens::amber() : NolvaTokens::red();
    auto *w = new QWidget;
    w->setObjectName(id);
    w->setProperty("ok", ok);
    w->setProperty("warning", warning);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 2, 0, 2);
    row->addWidget(build::icon(ok ? QStringLiteral("check_circle") : QStringLiteral("error"), 18, color), 0,
                   Qt::AlignTop);
    auto *name = build::label(label, TextStyle::BodyMedium);
    // The fixed width lines the values up in one column across the rows of the card.
    name->setFixedWidth(150);
    row->addWidget(name, 0, Qt::AlignTop);
    auto *value = selectable(build::label(text, TextStyle::BodySmall, NolvaTokens::grey(), true));
    value->setObjectName(id + ".text");
    row->addWidget(value, 1);
    return w;
}

QWidget *LocalEnvPanel::environmentCard()
{
    const LocalEnv env = _state->env();
    const bool idle = _state->busy().isEmpty();
    const bool dir = _state->hasDir();
    const bool prepared = dir && env.prepared();
    // The click handlers hold the state through a QPointer and test it, so they do nothing once it
    // has been deleted.
    QPointer<LocalEnvState> state(_state);

    auto *up = build::button(build::Button::Filled, QStringLiteral("Поднять всё"), QStringLiteral("local.up"),
                             QStringLiteral("play_arrow"));
    up->setEnabled(_state->canRun() && idle);
    connect(up, &QPushButton::clicked, this, [state] {
        if (state)
            detach(state->up(), state, QStringLiteral("local up"));
    });

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(
        stateRow(QStringLiteral("local.state.folder"), QStringLiteral("Папка проекта"), dir,
                 dir ? _state->folder() : QStringLiteral("не выбрана — вкладка «Файлы» → «Синхронизация»")));
    // Any word other than "running" or "missing" ends in the last branch, so an unfamiliar state
    // reads as docker not answering.
    const QString docker = _state->dockerState();
    QString dockerText;
    if (docker == QLatin1String("running"))
        dockerText = QStringLiteral("запущен")
            + (_state->dockerDetail().isEmpty() ? QString() : QStringLiteral(" · ") + _state->dockerDetail());
    else if (docker == QLatin1String("missing"))
        dockerText = QStringLiteral("не установлен — команда установки ниже, в «Зависимостях»");
    else
        dockerText = QStringLiteral("не отвечает — откройте Docker Desktop (или запустите демон); проверяю каждые 5 "
                                    "секунд")
            + (_state->dockerDetail().isEmpty()
                   ? QString()
                   : QStringLiteral("\ndocker: ") + LocalEnv::dockerTrouble(_state->dockerDetail()));
    QWidget *dockerRow = stateRow(QStringLiteral("local.state.docker"), QStringLiteral("Docker"),
                                  docker == QLatin1String("running"), dockerText);
    // docker's own words stay at hand, as a detail.
    if (docker != QLatin1String("running") && !_state->dockerDetail().isEmpty())
        if (auto *value = dockerRow->findChild<QLabel *>(QStringLiteral("local.state.docker.text")))
            value->setToolTip(_state->dockerDetail());
    column->addWidget(dockerRow);
    column->addWidget(
        stateRow(QStringLiteral("local.state.files"), QStringLiteral("Файлы окружения"), prepared,
                 prepared ? env.composeFile() : QStringLiteral("ещё не готовы — «Подготовить» или «Поднять всё»")));
    if (prepared) {
        const QStringList secrets = env.emptySecrets();
        // Empty secrets are passed as not ok but with the warning flag, so the row is amber and
        // not red. The button conditions in this card do not look at them.
        if (!secrets.isEmpty())
            column->addWidget(stateRow(QStringLiteral("local.state.secrets"), QStringLiteral("Секреты"), false,
                                       QStringLiteral("не вписаны: ") + secrets.join(QStringLiteral(", "))
                                           + QStringLiteral(" — откройте .nolva/dev/.env"),
                                       true));
    }
    for (const QString &note : _state->notes()) {
        auto *n = build::label(note, TextStyle::BodySmall, NolvaTokens::grey(), true);
        n->setObjectName("local.note");
        column->addWidget(n);
    }
    auto *buttons = new QHBoxLayout;
    auto *prepare
        = build::button(build::Button::Outlined, QStringLiteral("Подготовить"), QStringLiteral("local.prepare"));
    prepare->setEnabled(dir && idle);
    connect(prepare, &QPushButton::clicked, this, [state] {
        if (state)
            detach(state->prepareEnv(), state, QStringLiteral("local prepare"));
    });
    buttons->addWidget(prepare);
    auto *stop
        = build::button(build::Button::Outlined, QStringLiteral("Остановить всё"), QStringLiteral("local.stop-all"));
    stop->setEnabled(_state->canRun() && prepared && idle);
    connect(stop, &QPushButton::clicked, this, [state] {
        if (state)
            detach(state->stopAll(), state, QStringLiteral("local stop all"));
    });
    buttons->addWidget(stop);
    if (prepared) {
        auto *reveal = build::button(build::Button::Text, QStringLiteral("Папка окружения"),
                                     QStringLiteral("local.reveal"), QStringLiteral("folder_open"));
        // The path is fixed for the life of the button. It is also part of environmentShape(), so
        // a different folder brings a new card with a new handler.
        const QString devDir = env.devDir();
        // The task gets no owner: it needs only the copied path and nothing from the panel.
        connect(reveal, &QPushButton::clicked, this,
                [devDir] { detach(LocalEnv::reveal(devDir), nullptr, QStringLiteral("reveal")); });
        buttons->addWidget(reveal);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    // Created with a parent because it may be made visible before it joins the layout, and a
    // visible widget without a parent would open as a window of its own.
    auto *progress = new QProgressBar(body);
    progress->setObjectName("local.busy");
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    progress->setVisible(!idle);
    column->addWidget(progress);
    return cardFrame(QStringLiteral("local.card.environment"), QStringLiteral("Локальное окружение"),
                     QStringLiteral("То же, что dev и prod, — на этой машине: компоненты собираются из исходников "
                                    "папки, базы — стандартными образами, задачи — тем же списком. Состав правится в "
                                    "dev/prod (манифест общий); файлы окружения — в .nolva/dev/, в git не идут."),
                     up, body);
}

// Counts the missing tools and words the description just as updateDependenciesCard() does; the
// two have to stay in step, or the text would change at the first update.
QWidget *LocalEnvPanel::dependenciesCard()
{
    const std::optional<QList<WorkplaceCheck>> checks = _state->checks();
    int missing = 0;
    if (checks)
        for (const WorkplaceCheck &c : *checks)
            if (!c.ok && c.required)
                ++missing;
    QPointer<LocalEnvState> state(_state);
    auto *check = build::button(build::Button::Text, QStringLiteral("Проверить"), QStringLiteral("local.check"),
                                QStringLiteral("refresh"));
    check->setEnabled(!_state->checking());
    connect(check, &QPushButton::clicked, this, [state] {
        if (state)
            state->startCheck();
    });
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto *progress = new QProgressBar(body);
    progress->setObjectName("local.checking");
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    progress->setVisible(!checks || _state->checking());
    column->addWidget(progress);
    // The checks' rows, kept by check (filled by the card's update).
    auto *checkRows = new QVBoxLayout;
    checkRows->setContentsMargins(0, 0, 0, 0);
    column->addLayout(checkRows);
    // Replaces the manager that served an earlier card, so the next update fills the layout made
    // just above.
    _checkRows = std::make_unique<KeyedRows>(checkRows);
    auto *terminal = build::button(build::Button::Outlined, QStringLiteral("Открыть терминал"),
                                   QStringLiteral("local.terminal"), QStringLiteral("terminal"));
    connect(terminal, &QPushButton::clicked, this, [state] {
        if (state)
            state->openTerminal();
    });
    column->addWidget(terminal, 0, Qt::AlignLeft);
    // Neither text is empty, so cardFrame() makes the description label that the update later
    // looks for.
    const QString description = missing > 0
        ? QStringLiteral("Не хватает: ") + QString::number(missing)
            + QStringLiteral(". Команду установки скопируйте в системный терминал — права администратора и пароли "
                             "только там.")
        : QStringLiteral("Что нужно проекту на этой машине: по его репозиторию, компонентам и инфраструктуре.");
    return cardFrame(QStringLiteral("local.card.dependencies"), QStringLiteral("Зависимости"), description, check,
                     body);
}

QWidget *LocalEnvPanel::row(const QString &cardId, const EnvRow &r)
{
    const NolvaTokens tokens = NolvaTokens::of(palette());
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("local.row.") + r.title);
    auto *line = new QHBoxLayout(w);
    line->setContentsMargins(0, 4, 0, 4);
    line->addWidget(build::icon(r.icon, 20, tokens.muted()), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    auto *titleRow = new QHBoxLayout;
    auto *title = build::label(r.title, TextStyle::TitleSmall);
    title->setObjectName("local.row.title");
    title->setFont(build::font(TextStyle::TitleSmall, 14, QFont::DemiBold));
    titleRow->addWidget(title);
    if (r.live) {
        const QString text = envRowState(r);
        // The missing container is tested first, as the next test dereferences it. Amber takes in
        // whatever is neither absent nor running, a stopped container included.
        const QColor color = !r.container ? NolvaTokens::grey()
            : r.container->running()      ? NolvaTokens::green()
                                          : NolvaTokens::amber();
        auto *badge = build::label(text, TextStyle::LabelSmall, color);
        badge->setObjectName("local.row.state");
        titleRow->addWidget(badge);
    }
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    if (!r.subtitle.isEmpty()) {
        auto *subtitle = build::label(r.subtitle, TextStyle::BodySmall,
                                      r.link.isEmpty() ? NolvaTokens::grey() : NolvaTokens::blue(), true);
        subtitle->setObjectName("local.row.subtitle");
        // Room for two lines and a little over: with a line spacing of 16 pixels the limit is 16 *
        // 2 + 4 = 36. Longer text is cut off and does not stretch the row.
        subtitle->setMaximumHeight(subtitle->fontMetrics().lineSpacing() * 2 + 4);
        if (!r.link.isEmpty()) {
            subtitle->setCursor(Qt::PointingHandCursor);
            subtitle->setProperty("link", r.link);
            subtitle->setTextFormat(Qt::RichText);
            // The label reads this as HTML, so link and text are escaped; a quotation mark in the
            // link would otherwise end the attribute. The three values go into one arg() call
            // because in a chained one "%2F" inside a link would be taken for the placeholder %2.
            subtitle->setText(
                QStringLiteral("<a href=\"%1\" style=\"color:%2\">%3</a>")
                    .arg(r.link.toHtmlEscaped(), cssColor(NolvaTokens::blue()), r.subtitle.toHtmlEscaped()));
            // The address comes from the clicked text, so after an in-place update the handler
            // opens what the label now holds.
            connect(subtitle, &QLabel::linkActivated, this,
                    [](const QString &url) { LinkText::openSafely(QUrl(url)); });
        }
        texts->addWidget(subtitle);
    }
    line->addLayout(texts, 1);
    for (const EnvAction &a : r.actions) {
        auto *b = build::button(build::Button::Text, a.text, a.id, a.icon);
        b->setEnabled(a.enabled && bool(a.run));
        // The red is set only here, which is why the danger mark is part of resourceShape().
        if (a.danger)
            b->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(NolvaTokens::red())));
        // Copies for the handler, since the row and its actions are only borrowed while the
        // widgets are being built.
        const QString title = r.title;
        const QString id = a.id;
        connect(b, &QPushButton::clicked, this, [this, cardId, title, id] { runAction(cardId, title, id); });
        line->addWidget(b, 0, Qt::AlignTop);
    }
    return w;
}

QWidget *LocalEnvPanel::resourceCard(const EnvCard &card)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    // Having no rows is part of the shape too, so the card is remade when the first row arrives or
    // the last one goes.
    if (card.rows.isEmpty()) {
        auto *empty = build::label(card.empty, TextStyle::BodySmall, NolvaTokens::grey(), true);
        empty->setObjectName(QStringLiteral("local.card.") + card.id + QStringLiteral(".empty"));
        column->addWidget(empty);
    }
    for (const EnvRow &r : card.rows)
        column->addWidget(row(card.id, r));
    return cardFrame(QStringLiteral("local.card.") + card.id, card.title, card.description, nullptr, body);
}

// Arguments are taken by value because the coroutine goes on after its caller has returned, when
// references to them could dangle.
QCoro::Task<bool> LocalEnvPanel::showConsole(QString title, LocalEnvState::StartOp start, QString hint)
{
    // The panel may be destroyed while the console is open, so the wait goes through a guard tied
    // to it.
    const CoGuard guard(this);
    auto showing = ProcessConsole::show(this, std::move(title), std::move(start), std::move(hint));
    const bool ok = co_await guard(showing);
    co_return ok;
}

QCoro::Task<bool> LocalEnvPanel::askStarter(MissingDockerfile component)
{
    const CoGuard guard(this);
    auto waiting = awaitDialog(LocalEnvDialogs::missingDockerfileDialog(component, this));
    const DialogEnd end = co_await guard(waiting);
    // Only an accepted dialog means yes. One that was deleted without an answer, for example along
    // with its parent, counts as no.
    co_return !end.deleted && end.code == QDialog::Accepted;
}

// Asks in the same way as askStarter(): closing, cancelling or losing the dialog gives false, so
// only the confirm button lets a reset go ahead.
QCoro::Task<bool> LocalEnvPanel::confirmReset(QString name)
{
    const CoGuard guard(this);
    auto waiting = awaitDialog(LocalEnvDialogs::resetDialog(name, this));
    const DialogEnd end = co_await guard(waiting);
    co_return !end.deleted && end.code == QDialog::Accepted;
}

// Finishes when the reload does, so the run card can wait for fresh data before it goes on. It
// does not test _opened as reload() does: the card that receives it is made only after the state
// has loaded.
QCoro::Task<void> LocalEnvPanel::reloadState()
{
    const CoGuard guard(this);
    auto reloading = _state->reload();
    co_await guard(reloading);
}
