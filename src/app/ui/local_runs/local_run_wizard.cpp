/*
 * Lets the user check and edit one component's run plan in a modal dialog and hands back the saved
 * plan. load() puts a plan into the form and collect() reads it back, while _plan keeps what has
 * no text field, such as the kind, the host limits and the note. render() chooses the visible rows
 * from _plan, and refresh() starts a check of tools and devices whose late answers are dropped by
 * a generation counter. Saving and AI suggestions go through _state, whose change signal leads to
 * showState for the button locks and the error text. showLocalRunWizard opens the dialog, waits
 * for it and returns a result only if it was accepted.
 */
#include "ui/local_runs/local_run_wizard.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/local_runs/express_run.h"
#include "services/local_runs/run_detection.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/error_notice.h"
#include "ui/common/flow_layout.h"
#include "ui/common/telemetry_watch.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

const QString prefix = QStringLiteral("local-run-wizard.");

// The text can be selected with the mouse, so an error or a host name can be copied out of the
// dialog.
QLabel *selectableLabel(const QString &text, const QColor &color, const QString &name)
{
    auto *label = build::label(text, TextStyle::BodyMedium, color, true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setObjectName(prefix + name);
    return label;
}

// A field: the label above, the editor, the hint (three lines at most) below.
QWidget *fieldRow(const QString &label, QWidget *editor, const QString &hint = {})
{
    // The row widget holds the label, the editor and the hint, so hiding the row hides the whole
    // field. render() relies on this and keeps pointers to the rows it switches.
    auto *row = new QWidget;
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(2);
    column->addWidget(build::label(label, TextStyle::LabelLarge));
    column->addWidget(editor);
    if (!hint.isEmpty()) {
        QLabel *note = build::note(hint);
        note->setMaximumHeight(QFontMetrics(note->font()).lineSpacing() * 3 + 2);
        column->addWidget(note);
    }
    return row;
}

QLineEdit *lineEdit(const QString &name)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(prefix + name);
    edit->setFont(build::monoFont(13));
    return edit;
}

// Two to six lines high, growing with its text.
QPlainTextEdit *linesEdit(const QString &name)
{
    auto *edit = new QPlainTextEdit;
    edit->setObjectName(prefix + name);
    edit->setFont(build::monoFont(13));
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Without wrapping, one text block is one visible line. At a line spacing of 17 and a frame of
    // 1, an empty field counts as 2 lines and gets 34 + 2 + 12 = 48 pixels; nine lines are held at
    // 6 and get 102 + 2 + 12 = 116, and the rest scrolls.
    auto fit = [edit] {
        const int line = QFontMetrics(edit->font()).lineSpacing();
        const int lines = std::clamp(edit->document()->blockCount(), 2, 6);
        edit->setFixedHeight(line * lines + 2 * edit->frameWidth() + 12);
    };
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, fit);
    // No text has changed yet, so the first height has to be set by hand.
    fit();
    return edit;
}

// Keeps empty pieces; collect() filters out what it can't use.
QStringList lines(const QString &text)
{
    return text.split(QLatin1Char('\n'));
}

} // namespace

// Explains where the plan came from by its source. A source that is none of the three named ones
// is described as detected from the files of the component's folder.
QString LocalRunWizard::originText(const RunPlan &plan, const QString &path)
{
    if (plan.source == QLatin1String("saved"))
        return QStringLiteral("Сохранено командой — проверьте и запускайте.");
    if (plan.source == QLatin1String("ai"))
        return QStringLiteral("Предложила модель по файлам репозитория — проверьте команды.");
    if (plan.source == QLatin1String("unknown"))
        return QStringLiteral("Стек не узнан по файлам. «Спросить ИИ» — модель прочтёт репозиторий.");
    return QStringLiteral("Helper определил по файлам папки «") + path
        + QStringLiteral("». Проверьте и сохраните — остальным в команде мастер этого больше не спросит.");
}

// The text may end in an install command after a spaced dash; renderTools cuts it there for the
// copy button.
QString LocalRunWizard::installHint(const QString &program)
{
    return ExpressRun::toolHint(program);
}

// The parameters are moved into members, so _state must read the members and not the emptied
// parameters. That needs _state to be declared after them. In the body build() comes before
// load(), which writes into the widgets, and the signal is connected before load() starts the
// first check.
LocalRunWizard::LocalRunWizard(QString name, RunPlan plan, QString path, QString kind, Project project, QString dir,
                               QStringList services, QWidget *parent)
    : QDialog(parent), _name(std::move(name)), _path(std::move(path)), _kind(std::move(kind)),
      _project(std::move(project)), _dir(std::move(dir)), _services(std::move(services)),
      _state(new RunRecipeViewState(_project.id, _name, _path, this))
{
    setObjectName(QStringLiteral("local-run-wizard"));
    setModal(true);
    TelemetryWatch::nameDialog(this, QStringLiteral("local-run-wizard"));
    setWindowTitle(QStringLiteral("Запуск локально · ") + _name);
    build();
    connect(_state, &RunRecipeViewState::changed, this, &LocalRunWizard::showState);
    load(plan);
}

LocalRunWizard::~LocalRunWizard() = default;

// Creates the fields of all kinds once. Which of them are visible is left to render(), so a change
// of kind neither rebuilds the form nor loses typed text.
void LocalRunWizard::build()
{
    auto *outer = new QVBoxLayout(this);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(prefix + QStringLiteral("scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *inner = new QWidget;
    // Horizontal scrolling is switched off, so the content gets a fixed width to wrap its texts
    // in.
    inner->setFixedWidth(640);
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(6);

    _origin = selectableLabel({}, {}, QStringLiteral("origin"));
    column->addWidget(_origin);
    _host = selectableLabel({}, NolvaTokens::red(), QStringLiteral("host"));
    column->addWidget(_host);

    _kindChoice = new QComboBox;
    _kindChoice->setObjectName(prefix + QStringLiteral("kind"));
    // The label is for the user and the item data holds the raw kind, which is what render()
    // searches for and chooseKind() receives.
    for (const QString &k : runKinds())
        _kindChoice->addItem(runKindLabel(k), k);
    auto onKind = Telemetry::onValue<QString>(QStringLiteral("local-run-wizard.kind"),
                                              [this](QString kind) { chooseKind(kind); });
    // activated is emitted only for a choice by the user. render() can therefore set the index in
    // code without ending up in chooseKind again.
    connect(_kindChoice, &QComboBox::activated, this,
            [this, onKind](int index) { onKind(_kindChoice->itemData(index).toString()); });
    column->addWidget(fieldRow(QStringLiteral("Что это"), _kindChoice));

    _form = new QWidget;
    auto *form = new QVBoxLayout(_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);
    _cwd = lineEdit(QStringLiteral("cwd"));
    form->addWidget(fieldRow(QStringLiteral("Папка компонента (от корня репозитория)"), _cwd));
    _composeFile = lineEdit(QStringLiteral("compose-file"));
    _composeRow = fieldRow(QStringLiteral("compose-файл"), _composeFile,
                           QStringLiteral("поднимается как есть; переменные ниже — поверх него"));
    form->addWidget(_composeRow);
    _dockerfile = lineEdit(QStringLiteral("dockerfile"));
    _dockerfileRow = fieldRow(QStringLiteral("Dockerfile"), _dockerfile);
    form->addWidget(_dockerfileRow);
    _context = lineEdit(QStringLiteral("context"));
    _contextRow
        = fieldRow(QStringLiteral("Папка сборки (context)"), _context,
                   QStringLiteral("«.» — корень репозитория: если Dockerfile копирует файлы из соседних папок"));
    form->addWidget(_contextRow);
    _prepare = linesEdit(QStringLiteral("prepare"));
    form->addWidget(fieldRow(QStringLiteral("Подготовка — по команде в строке"), _prepare,
                             QStringLiteral("выполняется перед запуском, от корня репозитория: cd web && npm install, "
                                            "cd rust && cargo build…")));
    _run = lineEdit(QStringLiteral("run"));
    _runRow = fieldRow(QStringLiteral("Команда запуска"), _run,
                       QStringLiteral("{device} — выбранное устройство, {backend} — адрес локального бэкенда"));
    form->addWidget(_runRow);

    _deviceRow = new QWidget;
    auto *deviceColumn = new QVBoxLayout(_deviceRow);
    deviceColumn->setContentsMargins(0, 0, 0, 0);
    _device = lineEdit(QStringLiteral("device"));
    deviceColumn->addWidget(fieldRow(QStringLiteral("Устройство"), _device,
                                     QStringLiteral("id из списка ниже: окно этой машины, эмулятор, телефон")));
    _devicesBusy = new QProgressBar;
    _devicesBusy->setObjectName(prefix + QStringLiteral("devices-busy"));
    // An empty range turns the bar into a moving busy indicator, as the length of the check isn't
    // known.
    _devicesBusy->setRange(0, 0);
    _devicesBusy->setTextVisible(false);
    _devicesBusy->setMaximumHeight(4);
    deviceColumn->addWidget(_devicesBusy);
    _noDevices = build::note(
        QStringLiteral("Устройств не видно: запустите эмулятор или подключите телефон и нажмите «Проверить»."));
    _noDevices->setObjectName(prefix + QStringLiteral("no-devices"));
    deviceColumn->addWidget(_noDevices);
    _chips = new QWidget;
    _chips->setObjectName(prefix + QStringLiteral("devices"));
    // The layout installs itself on _chips through its parent argument; renderDevices gets it back
    // from there.
    new FlowLayout(_chips);
    deviceColumn->addWidget(_chips);
    // The text field decides which device is chosen, and the chips follow it. Typing an id by hand
    // thus marks the matching chip, and text that matches none leaves all chips unmarked.
    connect(_device, &QLineEdit::textChanged, this, [this] {
        for (auto *chip : _chips->findChildren<QPushButton *>())
            chip->setChecked(chip->property("deviceId").toString() == _device->text().trimmed());
    });
    form->addWidget(_deviceRow);

    _port = lineEdit(QStringLiteral("port"));
    _portRow = fieldRow(QStringLiteral("Порт"), _port);
    form->addWidget(_portRow);
    _url = lineEdit(QStringLiteral("url"));
    _urlRow = fieldRow(QStringLiteral("Где открыть"), _url, QStringLiteral("адрес откроется в браузере после старта"));
    form->addWidget(_urlRow);
    _env = linesEdit(QStringLiteral("env"));
    form->addWidget(fieldRow(QStringLiteral("Переменные окружения — KEY=значение в строке"), _env));

    _backendChoice = new QComboBox;
    _backendChoice->setObjectName(prefix + QStringLiteral("backend"));
    _backendChoice->addItems(_services);
    // The choice is kept in _backend and not read from the combo box later. An index outside the
    // list gives an empty name, meaning no backend.
    auto onBackend = Telemetry::onArg<int>(QStringLiteral("local-run-wizard.backend"), [this](int index) {
        _backend = index >= 0 && index < _services.size() ? _services.at(index) : QString();
    });
    connect(_backendChoice, &QComboBox::activated, this, onBackend);
    _backendRow = fieldRow(QStringLiteral("Бэкенд для приложения ({backend})"), _backendChoice);
    form->addWidget(_backendRow);
    _backendVar = lineEdit(QStringLiteral("backend-var"));
    _backendVarRow = fieldRow(QStringLiteral("Как приложение узнаёт адрес сервера"), _backendVar,
                              QStringLiteral("например BACKEND в --dart-define=BACKEND=… (найдено в коде)"));
    form->addWidget(_backendVarRow);
    _requires = lineEdit(QStringLiteral("requires"));
    form->addWidget(fieldRow(QStringLiteral("Нужные программы — через запятую"), _requires));

    _toolsBusy = new QProgressBar;
    _toolsBusy->setObjectName(prefix + QStringLiteral("tools-busy"));
    _toolsBusy->setRange(0, 0);
    _toolsBusy->setTextVisible(false);
    _toolsBusy->setMaximumHeight(4);
    form->addWidget(_toolsBusy);
    _toolsOk
        = build::label(QStringLiteral("✓ Всё нужное на этой машине есть"), TextStyle::BodyMedium, NolvaTokens::green());
    _toolsOk->setObjectName(prefix + QStringLiteral("tools-ok"));
    form->addWidget(_toolsOk);
    _toolLines = new QWidget;
    _toolColumn = new QVBoxLayout(_toolLines);
    _toolColumn->setContentsMargins(0, 0, 0, 0);
    form->addWidget(_toolLines);
    column->addWidget(_form);

    _note = build::note({});
    _note->setObjectName(prefix + QStringLiteral("note"));
    column->addWidget(_note);
    _errorLabel = selectableLabel({}, NolvaTokens::red(), QStringLiteral("error"));
    column->addWidget(_errorLabel);
    column->addStretch(1);
    scroll->setWidget(inner);
    outer->addWidget(scroll, 1);

    auto *actions = new QHBoxLayout;
    _redetect = build::button(build::Button::Text, QStringLiteral("Определить заново"), prefix + "redetect");
    // Detects from the files again and loads the result over the form, so edits that were not
    // saved are replaced.
    connect(_redetect, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("local-run-wizard.redetect"), [this] {
                load(detectRun(_path, _kind, _dir));
            }));
    _ask = build::button(build::Button::Text, QStringLiteral("Спросить ИИ"), prefix + "ask-ai");
    connect(_ask, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("local-run-wizard.ask-ai"), [this] {
                detach(askAi(), this, QStringLiteral("local run suggestion"));
            }));
    _check = build::button(build::Button::Text, QStringLiteral("Проверить"), prefix + "check");
    // Checks what the form holds now, including edits not saved yet, for example after the user
    // installed a program or plugged in a phone.
    connect(_check, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("local-run-wizard.check"), [this] { refresh(); }));
    _cancel = build::button(build::Button::Text, QStringLiteral("Отмена"), prefix + "cancel");
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    _save = build::button(build::Button::Outlined, QStringLiteral("Сохранить"), prefix + "save");
    // Both save buttons run the same coroutine; the flag only tells the caller whether to start
    // the plan afterwards.
    connect(_save, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("local-run-wizard.save"), [this] {
                detach(save(false), this, QStringLiteral("local run save"));
            }));
    _saveStart = build::button(build::Button::Filled, QStringLiteral("Сохранить и запустить"), prefix + "save-start");
    connect(_saveStart, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("local-run-wizard.save-start"),
                          [this] { detach(save(true), this, QStringLiteral("local run save")); }));
    actions->addWidget(_redetect);
    actions->addWidget(_ask);
    actions->addWidget(_check);
    actions->addStretch(1);
    actions->addWidget(_cancel);
    actions->addWidget(_save);
    actions->addWidget(_saveStart);
    outer->addLayout(actions);
    DialogSize::fit(this, QSize(700, 720));
}

// Fills the fields of all kinds, including those that render() hides, and then checks the new
// plan. _plan is set first because render() and collect() read the kind from it.
void LocalRunWizard::load(const RunPlan &plan)
{
    _plan = plan;
    _cwd->setText(plan.cwd);
    _composeFile->setText(plan.composeFile);
    _dockerfile->setText(plan.dockerfile);
    _context->setText(plan.context);
    _prepare->setPlainText(plan.prepare.join(QLatin1Char('\n')));
    _run->setText(plan.run);
    _device->setText(plan.device);
    // An unset port is shown as a blank field, and collect() turns the blank back into 0, so the
    // value survives the round trip.
    _port->setText(plan.port >= 1 ? QString::number(plan.port) : QString());
    _url->setText(plan.url);
    QStringList env;
    // Each variable becomes one KEY=value line, the form in which collect() parses it again.
    for (const auto &[key, value] : plan.env)
        env << key + QLatin1Char('=') + value;
    _env->setPlainText(env.join(QLatin1Char('\n')));
    _backendVar->setText(plan.backendVar);
    _requires->setText(plan.requires_.join(QStringLiteral(", ")));
    _backend = plan.backendOf;
    // An app without a chosen backend is given the first service, so the combo box doesn't start
    // out empty. Without services the name stays empty and the backend rows are hidden.
    if (_backend.isEmpty() && plan.isApp() && !_services.isEmpty())
        _backend = _services.first();
    render();
    refresh();
}

// Builds a plan from the form as it stands, without changing the dialog. The kind comes from _plan
// and not from the combo box, so chooseKind must have stored it there.
RunPlan LocalRunWizard::collect() const
{
    RunPlan plan(_plan.kind, _cwd->text().trimmed());
    plan.source = QStringLiteral("saved");
    // A blank folder means the root of the repository, written as "."; the build context below
    // follows the same rule.
    if (plan.cwd.isEmpty())
        plan.cwd = QStringLiteral(".");
    plan.composeFile = _composeFile->text().trimmed();
    plan.dockerfile = _dockerfile->text().trimmed();
    plan.context = _context->text().trimmed();
    if (plan.context.isEmpty())
        plan.context = QStringLiteral(".");
    // Blank lines are dropped, so an empty field gives an empty list and not one empty command.
    for (const QString &line : lines(_prepare->toPlainText()))
        if (!line.trimmed().isEmpty())
            plan.prepare << line.trimmed();
    plan.run = _run->text().trimmed();
    plan.device = _device->text().trimmed();
    plan.url = _url->text().trimmed();
    bool ok = false;
    // "8080" gives 8080, while a blank field or "80a" fails to parse and gives 0, the value for
    // "not set".
    const int port = _port->text().trimmed().toInt(&ok, 10);
    plan.port = ok ? port : 0;
    for (const QString &line : lines(_env->toPlainText())) {
        // Splits at the first equals sign only, so URL=a=b gives the key URL with the value a=b. A
        // line without the sign is skipped.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // A repeated key replaces the earlier value but keeps its place: the lines A=1, B=2, A=3
        // give A=3, B=2.
        bool replaced = false;
        for (auto &entry : plan.env)
            if (entry.first == key) {
                entry.second = value;
                replaced = true;
            }
        if (!replaced)
            plan.env.append({key, value});
    }
    // Only an app refers to a backend; for other kinds a name left over in _backend must not be
    // saved.
    plan.backendOf = _plan.isApp() ? _backend : QString();
    plan.backendVar = _backendVar->text().trimmed();
    for (const QString &piece : _requires->text().split(QLatin1Char(',')))
        if (!piece.trimmed().isEmpty())
            plan.requires_ << piece.trimmed();
    // The form has no editor for these two, so they are carried over from the loaded plan. Without
    // this, saving would drop them.
    plan.hostOnly = _plan.hostOnly;
    plan.note = _plan.note;
    return plan;
}

// Reads the form into _plan before changing the kind, so text typed so far is kept when the user
// switches back and forth. It redraws the form but starts no new check; the lists of tools and
// devices stay as the last check left them.
void LocalRunWizard::chooseKind(const QString &kind)
{
    RunPlan plan = collect();
    // An empty kind falls back to a plain command.
    plan.kind = kind.isEmpty() ? QStringLiteral("command") : kind;
    _plan = plan;
    // The new kind may be an app where the old one was not, so the default backend has to be
    // chosen here as well as in load().
    if (_backend.isEmpty() && _plan.isApp() && !_services.isEmpty())
        _backend = _services.first();
    render();
}

// Works out from _plan which rows are visible and leaves the texts of the fields alone. Values in
// hidden rows are kept and are still read by collect().
void LocalRunWizard::render()
{
    const RunPlan &p = _plan;
    _origin->setText(originText(p, _path));
    _host->setText(QStringLiteral("На этой машине не запустить: только ") + p.hostOnly.join(QStringLiteral(", "))
                   + QStringLiteral(". Соберите приложение в CI или запустите на подходящей машине."));
    _host->setVisible(!p.runnableHere());
    // findData gives -1 for a kind that isn't in the list, and the combo box then shows the plain
    // command.
    int index = _kindChoice->findData(p.kind);
    if (index < 0)
        index = _kindChoice->findData(QStringLiteral("command"));
    _kindChoice->setCurrentIndex(index);
    const bool library = p.kind == QLatin1String("library");
    // A library has nothing to configure, so the whole form goes and only the kind, the origin,
    // the note and the buttons remain.
    _form->setVisible(!library);
    _composeRow->setVisible(p.kind == QLatin1String("compose"));
    _dockerfileRow->setVisible(p.kind == QLatin1String("dockerfile"));
    _contextRow->setVisible(p.kind == QLatin1String("dockerfile"));
    _runRow->setVisible(!p.isService());
    _deviceRow->setVisible(p.needsDevice());
    // Services have a port and an address, and so does the node kind, which has to be named
    // separately here.
    const bool port = p.isService() || p.kind == QLatin1String("node");
    _portRow->setVisible(port);
    _urlRow->setVisible(port);
    const bool backend = p.isApp() && !_services.isEmpty();
    _backendRow->setVisible(backend);
    _backendVarRow->setVisible(backend);
    // A backend that is empty or no longer among the services gives -1, which clears the
    // selection.
    _backendChoice->setCurrentIndex(int(_services.indexOf(_backend)));
    _note->setText(p.note);
    _note->setVisible(!p.note.isEmpty());
    _saveStart->setVisible(!library);
    renderDevices();
    renderTools();
    // The start button depends on the plan as well as on the busy state, so it is updated whenever
    // the plan is drawn.
    showState();
}

// Shows one of three things: the busy bar while the check runs, the hint if it found no devices,
// or one chip for each device.
void LocalRunWizard::renderDevices()
{
    _devicesBusy->setVisible(!_devicesChecked);
    _noDevices->setVisible(_devicesChecked && _devices.isEmpty());
    auto *flow = static_cast<FlowLayout *>(_chips->layout());
    // findChildren returns a list of its own, so chips can be deleted while walking it. A deleted
    // widget also leaves its layout, so no item has to be removed by hand.
    for (auto *chip : _chips->findChildren<QPushButton *>(Qt::FindDirectChildrenOnly))
        delete chip;
    for (const RunDevice &d : _devices) {
        auto *chip
            = build::button(build::Button::Outlined, build::literal(d.label), prefix + QStringLiteral("device-chip"));
        chip->setCheckable(true);
        chip->setProperty("deviceId", d.id);
        chip->setChecked(_device->text().trimmed() == d.id);
        // The click handler needs its own copy of the id, because refresh() clears _devices while
        // the chips may still be there.
        const QString id = d.id;
        connect(chip, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("local-run-wizard.device"), [this, id] { _device->setText(id); }));
        flow->addWidget(chip);
    }
    _chips->setVisible(!_devices.isEmpty());
}

void LocalRunWizard::renderTools()
{
    _toolsBusy->setVisible(!_toolsChecked);
    _toolsOk->setVisible(_toolsChecked && _missing.isEmpty());
    // takeAt hands over the layout item but not its widget, so both have to be deleted.
    while (QLayoutItem *item = _toolColumn->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString &program : _missing) {
        const QString hint = installHint(program);
        auto *line = new QWidget;
        line->setObjectName(prefix + QStringLiteral("missing"));
        line->setProperty("program", program);
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        auto *text = build::label(QStringLiteral("нет ") + program + QStringLiteral(" — ")
                                      + (hint.isEmpty() ? QStringLiteral("установите и нажмите «Проверить»") : hint),
                                  TextStyle::BodyMedium, NolvaTokens::red(), true);
        text->setObjectName(prefix + QStringLiteral("missing.text"));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(text, 1);
        // Takes what follows the last spaced dash as the command. For the hint "Node.js — brew
        // install node" the dash is found at 7, and the text from 10 on is "brew install node". A
        // hint without a dash gets no copy button.
        const qsizetype cut = hint.lastIndexOf(QStringLiteral(" — "));
        if (cut >= 0) {
            const QString command = hint.mid(cut + 3);
            auto *copy
                = build::iconButton(QStringLiteral("content_copy"), 16, NolvaTokens::grey(),
                                    QStringLiteral("Скопировать команду"), prefix + QStringLiteral("copy-install"));
            // Captures the command by value, as the hint is a local of this loop.
            connect(copy, &QToolButton::clicked, this,
                    Telemetry::on(QStringLiteral("local-run-wizard.copy-install"),
                                  [command] { QApplication::clipboard()->setText(command); }));
            row->addWidget(copy, 0, Qt::AlignTop);
        }
        _toolColumn->addWidget(line);
    }
}

// Locks the actions while _state is busy, so that a save and a suggestion can't be started on top
// of each other from the buttons. Saving with a start needs a plan that can run on this machine; a
// plain save does not.
void LocalRunWizard::showState()
{
    const bool busy = _state->busy();
    for (QPushButton *b : {_redetect, _ask, _check, _cancel, _save})
        b->setEnabled(!busy);
    _saveStart->setEnabled(!busy && _plan.runnableHere());
    _errorLabel->setText(_state->error());
    _errorLabel->setVisible(!_state->error().isEmpty());
}

// Starts a new check of the form. The old results are cleared first, so that the busy bars show
// and devices or missing tools of an earlier state don't stay on screen meanwhile.
void LocalRunWizard::refresh()
{
    const quint64 generation = ++_generation;
    _devices.clear();
    _missing.clear();
    _toolsChecked = false;
    _devicesChecked = false;
    renderDevices();
    renderTools();
    // The check gets the form's contents by value; edits made while it runs don't affect it.
    detach(check(collect(), generation), this, QStringLiteral("local run check"));
}

QCoro::Task<void> LocalRunWizard::check(RunPlan plan, quint64 generation)
{
    const CoGuard guard(this);
    auto tools = LocalRun::missingTools(plan);
    const QStringList missing = co_await guard(tools);
    QList<RunDevice> devices;
    // Devices are listed only for plans that need one. For the others the list stays empty, and
    // the device row is hidden anyway.
    if (plan.needsDevice()) {
        auto listing = LocalRun::devices(plan.kind);
        devices = co_await guard(listing);
    }
    // If the user presses the check button twice, the first run carries 1 and the second 2. When
    // the first one answers, the counter stands at 2 and its result is dropped, so an old answer
    // can't overwrite a newer one.
    if (!guard || generation != _generation)
        co_return;
    _missing = missing;
    _devices = devices;
    _toolsChecked = true;
    _devicesChecked = true;
    // Only a blank field is filled with the first device, so a saved or typed id is kept even if
    // that device isn't connected now. This comes before renderDevices, which marks the chip that
    // matches the text.
    if (_device->text().trimmed().isEmpty() && !_devices.isEmpty())
        _device->setText(_devices.first().id);
    renderDevices();
    renderTools();
}

// Hands the form to _state and closes the dialog only once a stored plan came back. Otherwise the
// dialog stays open with its contents, and an error text in _state is shown by showState.
QCoro::Task<void> LocalRunWizard::save(bool start)
{
    const CoGuard guard(this);
    auto saving = _state->save(collect());
    const std::optional<RunPlan> stored = co_await guard(saving);
    if (!stored)
        co_return;
    // Must be set before accept(), because closing ends the wait in showLocalRunWizard, which
    // reads the result then. It holds the plan as it was stored, not the one collected from the
    // form.
    _result = LocalRunWizardResult{*stored, start};
    accept();
}

// A suggestion goes through load(), so it replaces the whole form and is checked for tools and
// devices like any other plan. It isn't saved until the user does so. Without a suggestion the
// form stays as it is.
QCoro::Task<void> LocalRunWizard::askAi()
{
    const CoGuard guard(this);
    auto asking = _state->suggest();
    const std::optional<RunPlan> suggested = co_await guard(asking);
    if (suggested)
        load(*suggested);
}

// Opens the dialog and waits until it is closed. The result is empty after a cancel; the start
// flag in it tells which of the two save buttons was used. Without a context the dialog has no
// parent window.
QCoro::Task<std::optional<LocalRunWizardResult>> showLocalRunWizard(QWidget *context, QString name, RunPlan plan,
                                                                    QString path, QString kind, Project project,
                                                                    QString dir, QStringList services)
{
    auto *wizard
        = new LocalRunWizard(std::move(name), std::move(plan), std::move(path), std::move(kind), std::move(project),
                             std::move(dir), std::move(services), context ? context->window() : nullptr);
    // The dialog deletes itself after closing, so its pointer must not be used once the wait is
    // over. The result is therefore copied out in the callback, while the dialog still exists.
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    std::optional<LocalRunWizardResult> result;
    // The callback may refer to the local result, since the coroutine frame that holds it stays
    // alive while this function waits.
    auto waiting = awaitDialog(wizard, [&result](QDialog *dialog, int code) {
        if (code == QDialog::Accepted)
            result = static_cast<LocalRunWizard *>(dialog)->result();
    });
    co_await std::move(waiting);
    co_return result;
}
