#include "ui/hosting/product_run_panel.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/api/error_text.h"
#include "services/demo_tunnels/demo_tunnels.h"
#include "services/local_runs/run_devices.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/flow_layout.h"
#include "ui/common/link_text.h"
#include "ui/common/material_icons.h"
#include "ui/hosting/hosting_widgets.h"
#include "ui/hosting/launch_dialogs.h"
#include "ui/local_env/demo_share_controls.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

using HostingWidgets::banner;
using HostingWidgets::showText;

const QString androidText = QStringLiteral(
    "Приложению для Android нужен телефон или эмулятор (телефон на экране компьютера). Подключите телефон кабелем — на "
    "нём должна быть включена «Отладка по USB» (Настройки → Для разработчиков) — или запустите эмулятор кнопкой ниже.");

QString withoutExceptionWord(QString text)
{
    const qsizetype at = text.indexOf(QLatin1String("Exception: "));
    if (at >= 0)
        text.remove(at, 11);
    return text;
}

FlowLayout *wrapRow(QWidget *parent)
{
    auto *flow = new FlowLayout(parent, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    return flow;
}

QWidget *tintedBox(const QString &objectName, const QColor &color, QVBoxLayout **column)
{
    auto *box = new QFrame;
    box->setObjectName(objectName);
    box->setStyleSheet(HostingWidgets::tint(build::selector(QStringLiteral("QFrame"), objectName), color, 28));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);
    *column = layout;
    return box;
}

} // namespace

// ---- one component -------------------------------------------------------

class ProductRunPanel::Row : public QWidget
{
public:
    Row(ProductRunPanel *panel, QString name, QWidget *parent);
    void update(const ExpressComponent &component);
    void setBusy();

private:
    void updatePicker(const ExpressComponent &component, const QString &state);
    void updatePortCard(const ExpressComponent &component);

    ProductRunPanel *_panel;
    QString _name;
    QString _address;
    QLabel *_status = nullptr;
    QString _statusKey;
    QLabel *_title = nullptr;
    QPushButton *_link = nullptr;
    QToolButton *_copy = nullptr;
    QPushButton *_cancel = nullptr;
    QLabel *_note = nullptr;
    QVBoxLayout *_demoSlot = nullptr;
    DemoShareControls *_demo = nullptr;
    QLabel *_step = nullptr;
    QLabel *_starting = nullptr;
    QVBoxLayout *_pickerSlot = nullptr;
    QWidget *_picker = nullptr;
    QString _pickerShape;
    QList<QPushButton *> _deviceButtons;
    QList<QPushButton *> _emulatorButtons;
    QList<BusySpinner *> _emulatorRings;
    QList<QLabel *> _emulatorIcons;
    QPushButton *_refresh = nullptr;
    QVBoxLayout *_portSlot = nullptr;
    QWidget *_portCard = nullptr;
    std::optional<PortHolder> _portShown;
    QList<QPushButton *> _portButtons;
    QLabel *_lastLine = nullptr;
    QToolButton *_expander = nullptr;
    QPlainTextEdit *_output = nullptr;
};

ProductRunPanel::Row::Row(ProductRunPanel *panel, QString name, QWidget *parent)
    : QWidget(parent), _panel(panel), _name(std::move(name))
{
    setObjectName(QStringLiteral("run.component.") + _name);
    const NolvaTokens tokens = NolvaTokens::current();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(4);

    auto *head = new QHBoxLayout;
    head->setSpacing(8);
    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("run.status"));
    _status->setFixedSize(18, 18);
    head->addWidget(_status);
    _title = build::label({}, TextStyle::BodyMedium, {}, true);
    _title->setObjectName(QStringLiteral("run.title"));
    _title->setTextFormat(Qt::PlainText);
    head->addWidget(_title, 1);
    _link = build::button(build::Button::Text, {}, QStringLiteral("run.open"));
    connect(_link, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("run.open"), [this] {
                const QUrl url(_address);
                if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
                    LinkText::openSafely(url);
            }));
    head->addWidget(_link);
    _copy = build::iconButton(QStringLiteral("content_copy"), 18, tokens.muted(), QStringLiteral("Скопировать ссылку"),
                              QStringLiteral("run.copy"));
    connect(_copy, &QToolButton::clicked, this, [this] { _panel->copyAddress(_address); });
    head->addWidget(_copy);
    _cancel = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("run.stop"),
                            QStringLiteral("stop"));
    connect(_cancel, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("run.stop"), [this] {
                ExpressRun *run = _panel->_run;
                if (!run)
                    return;
                if (const std::optional<ExpressComponent> c = run->byName(_name))
                    detach(run->stopOne(*c), run, QStringLiteral("run stop one"));
            }));
    head->addWidget(_cancel);
    column->addLayout(head);

    _note = build::label({}, TextStyle::BodySmall, tokens.muted(), true);
    _note->setObjectName(QStringLiteral("run.note"));
    _note->setTextFormat(Qt::PlainText);
    column->addWidget(_note);
    _demoSlot = new QVBoxLayout;
    _demoSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_demoSlot);
    _step = build::label({}, TextStyle::BodySmall, NolvaTokens::blue(), true);
    _step->setObjectName(QStringLiteral("run.step"));
    _step->setTextFormat(Qt::PlainText);
    column->addWidget(_step);
    _starting = build::label({}, TextStyle::BodySmall, tokens.muted(), true);
    _starting->setObjectName(QStringLiteral("run.starting"));
    _starting->setTextFormat(Qt::PlainText);
    column->addWidget(_starting);
    _pickerSlot = new QVBoxLayout;
    _pickerSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_pickerSlot);
    _portSlot = new QVBoxLayout;
    _portSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_portSlot);
    _lastLine = build::label({}, build::monoFont(11), tokens.muted(), true);
    _lastLine->setObjectName(QStringLiteral("run.last-line"));
    _lastLine->setTextFormat(Qt::PlainText);
    _lastLine->setMaximumHeight(_lastLine->fontMetrics().lineSpacing() * 2 + 2);
    column->addWidget(_lastLine);
    _expander = new QToolButton(this);
    _expander->setObjectName(QStringLiteral("run.output"));
    _expander->setText(QStringLiteral("Весь вывод"));
    _expander->setCheckable(true);
    _expander->setAutoRaise(true);
    _expander->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _expander->setArrowType(Qt::RightArrow);
    column->addWidget(_expander, 0, Qt::AlignLeft);
    _output = new QPlainTextEdit(this);
    _output->setObjectName(QStringLiteral("run.output.text"));
    _output->setReadOnly(true);
    _output->setFont(build::monoFont(11));
    _output->setMaximumHeight(240);
    _output->hide();
    column->addWidget(_output);
    connect(_expander, &QToolButton::toggled, this, [this](bool open) {
        _expander->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        _output->setVisible(open);
        if (open)
            _output->verticalScrollBar()->setValue(_output->verticalScrollBar()->maximum());
    });
}

void ProductRunPanel::Row::update(const ExpressComponent &component)
{
    ExpressRun *run = _panel->_run;
    if (!run)
        return;
    const NolvaTokens tokens = NolvaTokens::current();
    const QString state = run->state(_name);
    const bool service = component.plan.isService();
    const QStringList lines = run->log(_name);
    _address = ExpressRun::componentUrl(component.plan);

    QString tip = QStringLiteral("Компонент не запущен");
    QString icon = QStringLiteral("radio_button_unchecked");
    QColor colour = tokens.muted();
    if (state == QLatin1String("running")) {
        tip = QStringLiteral("Компонент запущен");
        icon = QStringLiteral("check_circle");
        colour = NolvaTokens::green();
    } else if (state == QLatin1String("starting")) {
        tip = QStringLiteral("Компонент ещё запускается");
        icon = QStringLiteral("hourglass_top");
        colour = NolvaTokens::blue();
    } else if (state == QLatin1String("failed")) {
        tip = QStringLiteral("Запуск завершился ошибкой");
        icon = QStringLiteral("error");
        colour = NolvaTokens::red();
    } else if (state == QLatin1String("needs_device")) {
        tip = QStringLiteral("Нужно выбрать устройство");
    }
    if (_statusKey != icon) {
        _statusKey = icon;
        _status->setPixmap(MaterialIcons::pixmap(icon, 18, colour));
    }
    _status->setToolTip(tip);
    _title->setText(_name + QStringLiteral(" · ") + ProductRunPanel::titleWord(state, service));

    const bool linked = !_address.isEmpty() && state == QLatin1String("running");
    _link->setText(_address);
    _link->setVisible(linked);
    _copy->setVisible(linked);
    _cancel->setVisible(state == QLatin1String("needs_device"));

    showText(_note, run->note(_name));

    const int demoPort = ExpressRun::componentDemoPort(component.plan);
    const QString demoKey = ExpressRun::demoKey(component);
    DemoTunnels *tunnels = DemoTunnels::of(run->project());
    const bool demo
        = demoPort > 0 && (state == QLatin1String("running") || (tunnels && tunnels->showing(demoKey, run->version())));
    if (demo && !_demo) {
        _demo = new DemoShareControls(run->project(), demoKey, demoPort, run->version(), this);
        _demoSlot->addWidget(_demo);
    }
    if (_demo)
        _demo->setVisible(demo);

    const QString step = run->step(_name);
    showText(_step, step.isEmpty() ? QString() : step + QStringLiteral("…"));
    QString startingText;
    if (state == QLatin1String("starting") && !service)
        startingText = component.plan.kind == QLatin1String("flutter")
            ? QStringLiteral("Первая сборка приложения занимает несколько минут — строка ниже показывает, что "
                             "происходит. Когда оно откроется, здесь будет «открыто».")
            : QStringLiteral("Запускается — строка ниже показывает, что происходит.");
    showText(_starting, startingText);

    updatePicker(component, state);
    updatePortCard(component);

    const bool holder = run->holder(_name).has_value();
    const bool lastLine = !holder && !lines.isEmpty() && (state != QLatin1String("running") || !service);
    showText(_lastLine, lastLine ? lines.last() : QString());
    if (lastLine) {
        const QString cut
            = _lastLine->fontMetrics().elidedText(lines.last(), Qt::ElideRight, qMax(200, _lastLine->width()) * 2 - 20);
        _lastLine->setText(cut);
        _lastLine->setToolTip(lines.last());
    }
    const bool expander = (lines.size() > 3 && state != QLatin1String("running")) || state == QLatin1String("starting");
    _expander->setVisible(expander);
    if (!expander && _expander->isChecked())
        _expander->setChecked(false);
    const QString all = lines.join(QLatin1Char('\n'));
    if (_output->toPlainText() != all) {
        QScrollBar *bar = _output->verticalScrollBar();
        const bool atEnd = bar->value() >= bar->maximum() - 4;
        _output->setPlainText(all);
        if (atEnd)
            bar->setValue(bar->maximum());
    }
    _output->setVisible(expander && _expander->isChecked());
    setBusy();
}

void ProductRunPanel::Row::setBusy()
{
    ExpressRun *run = _panel->_run;
    const bool componentBusy = run && run->busy(_name);
    const bool panelBusy = !_panel->_busy.isEmpty();
    for (QPushButton *b : std::as_const(_portButtons))
        b->setEnabled(!panelBusy);
    for (QPushButton *b : std::as_const(_deviceButtons))
        b->setEnabled(!panelBusy && !componentBusy);
    for (QPushButton *b : std::as_const(_emulatorButtons))
        b->setEnabled(!panelBusy);
    const bool emulatorRuns = _panel->_busy == QLatin1String("emulator");
    for (BusySpinner *ring : std::as_const(_emulatorRings)) {
        ring->setVisible(emulatorRuns);
        ring->setRunning(emulatorRuns);
    }
    for (QLabel *icon : std::as_const(_emulatorIcons))
        icon->setVisible(!emulatorRuns);
    if (_refresh)
        _refresh->setEnabled(!componentBusy);
}

void ProductRunPanel::Row::updatePicker(const ExpressComponent &component, const QString &state)
{
    ExpressRun *run = _panel->_run;
    const bool wanted = state == QLatin1String("needs_device");
    const QList<RunDevice> devices = wanted ? run->deviceChoices(_name) : QList<RunDevice>();
    const bool android = wanted && ProductRunPanel::isAndroidApp(run->dir(), component.plan);
    const bool emulatorList = wanted && devices.isEmpty() && android;
    if (emulatorList)
        _panel->askEmulators();
    QString shape;
    if (wanted) {
        shape = QStringLiteral("d");
        for (const RunDevice &d : devices)
            shape += QLatin1Char('|') + d.id + QLatin1Char('=') + d.label;
        shape += android ? QStringLiteral("|a") : QStringLiteral("|-");
        if (emulatorList) {
            if (!_panel->_emulators)
                shape += QStringLiteral("|pending");
            else
                for (const RunDevice &e : *_panel->_emulators)
                    shape += QStringLiteral("|e:") + e.id + QLatin1Char('=') + e.label;
        }
    }
    if (shape == _pickerShape)
        return;
    _pickerShape = shape;
    delete _picker;
    _picker = nullptr;
    _deviceButtons.clear();
    _emulatorButtons.clear();
    _emulatorRings.clear();
    _emulatorIcons.clear();
    _refresh = nullptr;
    if (!wanted)
        return;

    QVBoxLayout *column = nullptr;
    _picker = tintedBox(QStringLiteral("run.devices"), NolvaTokens::blue(), &column);
    QString text;
    if (!devices.isEmpty())
        text = QStringLiteral("Где запустить «%1»?").arg(_name);
    else if (android)
        text = androidText;
    else
        text = QStringLiteral("Не нашлось, где запустить приложение. Подключите устройство и нажмите «Обновить».");
    auto *label = build::label(text, TextStyle::BodySmall, {}, true);
    label->setObjectName(QStringLiteral("run.devices.text"));
    label->setTextFormat(Qt::PlainText);
    column->addWidget(label);

    auto *buttons = new QWidget(_picker);
    FlowLayout *flow = wrapRow(buttons);
    for (const RunDevice &device : devices) {
        QPushButton *b = build::button(build::Button::Outlined, device.label, QStringLiteral("run.launch"));
        const QString id = device.id;
        connect(b, &QPushButton::clicked, this,
                Telemetry::on(
                    QStringLiteral("run.launch"),
                    [this, id] {
                        ExpressRun *r = _panel->_run;
                        if (!r)
                            return;
                        if (const std::optional<ExpressComponent> c = r->byName(_name))
                            detach(r->launch(*c, id), r, QStringLiteral("run launch on device"));
                    },
                    QStringLiteral("Запустить на устройстве")));
        flow->addWidget(b);
        _deviceButtons << b;
    }
    if (emulatorList && _panel->_emulators) {
        if (_panel->_emulators->isEmpty()) {
            auto *none
                = build::label(QStringLiteral("Эмуляторов нет. Их создают в Android Studio: Device Manager → «+» "
                                              "→ выбрать телефон → Finish. Потом нажмите «Обновить»."),
                               TextStyle::BodySmall, {}, true);
            none->setObjectName(QStringLiteral("run.emulators.none"));
            column->addWidget(none);
        }
        for (const RunDevice &emulator : *_panel->_emulators) {
            QPushButton *b
                = build::button(build::Button::Outlined, QStringLiteral("Запустить эмулятор «%1»").arg(emulator.label),
                                QStringLiteral("run.emulator"));
            auto *inner = new QHBoxLayout(b);
            inner->setContentsMargins(8, 0, 0, 0);
            auto *ring = new BusySpinner(14, NolvaTokens::blue(), b);
            ring->hide();
            QLabel *phone = build::icon(QStringLiteral("smartphone"), 14, NolvaTokens::blue());
            inner->addWidget(ring);
            inner->addWidget(phone);
            inner->addStretch(1);
            b->setText(QStringLiteral("     ") + b->text());
            _emulatorRings << ring;
            _emulatorIcons << phone;
            const RunDevice e = emulator;
            connect(b, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("run.emulator"), [this, e] {
                        ExpressRun *r = _panel->_run;
                        if (!r)
                            return;
                        const std::optional<ExpressComponent> c = r->byName(_name);
                        if (!c)
                            return;
                        const QPointer<ExpressRun> held(r);
                        const QString runDir = r->dir();
                        const ExpressComponent component = *c;
                        auto work = [held, runDir, component, e]() -> QCoro::Task<void> {
                            auto starting = RunDevices::launchEmulator(e.id, runDir, component.plan);
                            const QList<RunDevice> listed = co_await std::move(starting);
                            if (listed.isEmpty())
                                throw std::runtime_error(QStringLiteral("Эмулятор «%1» не появился за две минуты — "
                                                                        "попробуйте ещё раз или запустите его из "
                                                                        "Android Studio")
                                                             .arg(e.label)
                                                             .toStdString());
                            // The run looks for devices again and offers the new one.
                            if (held)
                                detach(held->launch(component), held, QStringLiteral("run launch after emulator"));
                        };
                        detach(_panel->act(QStringLiteral("emulator"), work,
                                           QStringLiteral("Эмулятор «%1» запущен — выберите его").arg(e.label)),
                               _panel, QStringLiteral("run emulator"));
                    }));
            flow->addWidget(b);
            _emulatorButtons << b;
        }
    }
    if (emulatorList && !_panel->_emulators) {
        auto *ring = new BusySpinner(16, NolvaTokens::blue(), buttons);
        ring->setObjectName(QStringLiteral("run.emulators.reading"));
        ring->setRunning(true);
        flow->addWidget(ring);
    }
    _refresh = build::button(build::Button::Text, QStringLiteral("Обновить"), QStringLiteral("run.restart"),
                             QStringLiteral("refresh"));
    connect(_refresh, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("run.restart"), [this] {
                ExpressRun *r = _panel->_run;
                if (!r)
                    return;
                if (const std::optional<ExpressComponent> c = r->byName(_name))
                    detach(r->launch(*c), r, QStringLiteral("run launch again"));
            }));
    flow->addWidget(_refresh);
    column->addWidget(buttons);
    _pickerSlot->addWidget(_picker);
}

void ProductRunPanel::Row::updatePortCard(const ExpressComponent &component)
{
    Q_UNUSED(component);
    ExpressRun *run = _panel->_run;
    const std::optional<PortHolder> holder = run->holder(_name);
    if (holder == _portShown)
        return;
    _portShown = holder;
    delete _portCard;
    _portCard = nullptr;
    _portButtons.clear();
    if (!holder)
        return;
    const bool canMove = bool(_panel->_movePort);
    const PortCardForm form = ProductRunPanel::portCardForm(*holder, canMove);
    QVBoxLayout *column = nullptr;
    _portCard = tintedBox(QStringLiteral("run.port"), NolvaTokens::amber(), &column);
    auto *title = build::label(form.title, TextStyle::BodyMedium, {}, true);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("run.port.title"));
    column->addWidget(title);
    auto *text = build::label(form.text, TextStyle::BodySmall, {}, true);
    text->setTextFormat(Qt::PlainText);
    text->setObjectName(QStringLiteral("run.port.text"));
    column->addWidget(text);

    auto *buttons = new QWidget(_portCard);
    FlowLayout *flow = wrapRow(buttons);
    const QString name = _name;
    const PortHolder h = *holder;
    const QPointer<ExpressRun> held(run);
    for (const QString &id : form.buttons) {
        QPushButton *b = nullptr;
        std::function<void()> click;
        if (id == QLatin1String("run.port.use-running")) {
            b = build::button(build::Button::Filled, QStringLiteral("Пользоваться запущенным"), id,
                              QStringLiteral("check"));
            click = [this, held, name] {
                detach(_panel->act(QStringLiteral("port"),
                                   [held, name]() -> QCoro::Task<void> {
                                       if (held) {
                                           auto t = held->useRunning(name);
                                           co_await std::move(t);
                                       }
                                   }),
                       _panel, QStringLiteral("run use running"));
            };
        } else if (id == QLatin1String("run.port.restart")) {
            b = build::button(build::Button::Outlined, QStringLiteral("Перезапустить заново"), id,
                              QStringLiteral("restart_alt"));
            click = [this, held, name] {
                detach(_panel->act(QStringLiteral("port"),
                                   [held, name]() -> QCoro::Task<void> {
                                       if (held) {
                                           auto t = held->restartFresh(name);
                                           co_await std::move(t);
                                       }
                                   }),
                       _panel, QStringLiteral("run restart fresh"));
            };
        } else if (id == QLatin1String("run.port.free")) {
            b = build::button(build::Button::Filled, QStringLiteral("Остановить чужой сервис и запустить наш"), id,
                              QStringLiteral("stop"));
            click = [this, held, name] {
                detach(_panel->act(QStringLiteral("port"),
                                   [held, name]() -> QCoro::Task<void> {
                                       if (held) {
                                           auto t = held->freeAndRetry(name);
                                           co_await std::move(t);
                                       }
                                   }),
                       _panel, QStringLiteral("run free port"));
            };
        } else if (id == QLatin1String("run.port.close-program")) {
            b = build::button(build::Button::Outlined, QStringLiteral("Закрыть «%1» и запустить наш").arg(h.command),
                              id, QStringLiteral("close"));
            click = [this, name, h] {
                detach(_panel->closeProgram(name, h), _panel, QStringLiteral("run close program"));
            };
        } else {
            const bool docker = h.kind == HolderKind::docker;
            b = build::button(docker ? build::Button::Outlined : build::Button::Filled,
                              QStringLiteral("Перенести наш сервис на свободный порт"), id,
                              QStringLiteral("swap_horiz"));
            click = [this, name] {
                MovePort move = _panel->_movePort;
                detach(_panel->act(QStringLiteral("port"),
                                   [move, name]() -> QCoro::Task<void> {
                                       if (!move)
                                           co_return;
                                       auto t = move(name);
                                       const QString refused = co_await std::move(t);
                                       if (!refused.isEmpty())
                                           throw std::runtime_error(refused.toStdString());
                                   }),
                       _panel, QStringLiteral("run move port"));
            };
        }
        connect(b, &QPushButton::clicked, this, Telemetry::on(id, click));
        flow->addWidget(b);
        _portButtons << b;
    }
    if (!form.buttons.isEmpty())
        column->addWidget(buttons);
    else
        delete buttons;
    _portSlot->addWidget(_portCard);
}

// ---- the panel -----------------------------------------------------------

ProductRunPanel::ProductRunPanel(ExpressRun *run, MovePort movePort, QWidget *parent)
    : QWidget(parent), _run(run), _movePort(std::move(movePort))
{
    setObjectName(QStringLiteral("run.panel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    _runError = banner(NolvaTokens::red(), QStringLiteral("run.error"));
    _errorBanner = banner(NolvaTokens::red(), QStringLiteral("run.panel.error"));
    _noteBanner = banner(NolvaTokens::green(), QStringLiteral("run.panel.note"));
    column->addWidget(_runError);
    column->addWidget(_errorBanner);
    column->addWidget(_noteBanner);
    _rowsBox = new QWidget(this);
    auto *rows = new QVBoxLayout(_rowsBox);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    column->addWidget(_rowsBox);
    if (_run) {
        connect(_run, &ExpressRun::changed, this, &ProductRunPanel::render);
        if (DemoTunnels *tunnels = DemoTunnels::of(_run->project()))
            connect(tunnels, &DemoTunnels::changed, this, &ProductRunPanel::render);
    }
    render();
}

ProductRunPanel::~ProductRunPanel() = default;

QString ProductRunPanel::titleWord(const QString &state, bool service)
{
    if (state == QLatin1String("running"))
        return service ? QStringLiteral("работает") : QStringLiteral("открыто");
    if (state == QLatin1String("starting"))
        return service ? QStringLiteral("запускается") : QStringLiteral("собирается и запускается");
    if (state == QLatin1String("failed"))
        return QStringLiteral("не запустилось");
    if (state == QLatin1String("needs_device"))
        return QStringLiteral("выберите, где запустить");
    if (state == QLatin1String("stopped"))
        return QStringLiteral("закрыто");
    return QStringLiteral("не запущено");
}

bool ProductRunPanel::isAndroidApp(const QString &runDir, const RunPlan &plan)
{
    if (plan.kind == QLatin1String("android"))
        return true;
    const QString folder = QDir(runDir).filePath(plan.cwd.isEmpty() ? QStringLiteral(".") : plan.cwd);
    return QFileInfo(QDir(folder).filePath(QStringLiteral("android"))).isDir();
}

ProductRunPanel::PortCardForm ProductRunPanel::portCardForm(const PortHolder &holder, bool canMove)
{
    PortCardForm form;
    const QString port = QString::number(holder.port);
    switch (holder.kind) {
    case HolderKind::sameProject:
        form.title = QStringLiteral("Этот сервис уже работает");
        form.text
            = QStringLiteral("Пока агент собирал продукт, он сам запустил его (в Docker это проект «%1»), и он до "
                             "сих пор работает. Второй экземпляр запустить нельзя: порт %2 — «дверь», через "
                             "которую к сервису подключаются, — занят первым. Проще всего пользоваться уже "
                             "запущенным.")
                  .arg(holder.composeProject, port);
        form.buttons = {QStringLiteral("run.port.use-running"), QStringLiteral("run.port.restart")};
        return form;
    case HolderKind::docker: {
        const QString who = holder.composeProject.isEmpty() ? holder.containerNames.join(QStringLiteral(", "))
                                                            : holder.composeProject;
        form.title = QStringLiteral("Порт %1 занят другим проектом").arg(port);
        form.text
            = QStringLiteral("Нашему сервису нужен порт %1 — «дверь», через которую к нему подключаются. Её занял "
                             "сервис другого проекта в Docker («%2»). Его можно остановить — тот проект поднимет "
                             "его снова, когда понадобится, — или перенести наш сервис на свободный порт.")
                  .arg(port, who);
        form.buttons = {QStringLiteral("run.port.free")};
        break;
    }
    case HolderKind::process:
        form.title = QStringLiteral("Порт %1 занят программой «%2»").arg(port, holder.command);
        form.text
            = QStringLiteral("Нашему сервису нужен порт %1 — «дверь», через которую к нему подключаются. Её держит "
                             "программа «%2» (процесс %3) на этом компьютере. Можно закрыть её или перенести наш "
                             "сервис на свободный порт — это безопаснее, если вы не знаете, что это за программа.")
                  .arg(port, holder.command, QString::number(holder.pid));
        form.buttons = {QStringLiteral("run.port.close-program")};
        break;
    case HolderKind::windowsReserved:
        form.title = QStringLiteral("Порт %1 зарезервирован Windows").arg(port);
        form.text
            = QStringLiteral("Windows исключила этот номер из доступных TCP-портов. Для запуска нужен другой порт.");
        break;
    case HolderKind::unknown:
        form.title = QStringLiteral("Порт %1 занят").arg(port);
        form.text
            = QStringLiteral("Нашему сервису нужен порт %1 — «дверь», через которую к нему подключаются, но её уже "
                             "кто-то занял, а кто — понять не вышло. Надёжнее всего перенести наш сервис на "
                             "свободный порт.")
                  .arg(port);
        break;
    }
    if (canMove)
        form.buttons << QStringLiteral("run.port.other");
    return form;
}

void ProductRunPanel::render()
{
    ExpressRun *run = _run;
    showText(_runError, run ? run->error() : QString());
    showText(_errorBanner, _error);
    showText(_noteBanner, _note);
    QList<ExpressComponent> runnable;
    if (run)
        for (const ExpressComponent &c : run->components())
            if (c.plan.kind != QLatin1String("library"))
                runnable << c;
    QStringList order;
    for (const ExpressComponent &c : runnable)
        order << c.name;
    auto *rows = static_cast<QVBoxLayout *>(_rowsBox->layout());
    if (order != _order) {
        for (auto it = _rows.begin(); it != _rows.end();) {
            if (!order.contains(it.key())) {
                delete it.value();
                it = _rows.erase(it);
            } else {
                rows->removeWidget(it.value());
                ++it;
            }
        }
        for (const QString &name : order) {
            Row *row = _rows.value(name);
            if (!row) {
                row = new Row(this, name, _rowsBox);
                _rows.insert(name, row);
            }
            rows->addWidget(row);
        }
        _order = order;
    }
    for (const ExpressComponent &c : runnable)
        _rows.value(c.name)->update(c);
}

QCoro::Task<void> ProductRunPanel::act(QString key, std::function<QCoro::Task<void>()> work, QString done)
{
    const CoGuard guard(this);
    _busy = key;
    _error.clear();
    _note.clear();
    render();
    try {
        auto running = work();
        co_await guard(running);
        if (!guard)
            co_return;
        if (!done.isEmpty())
            _note = done;
    } catch (...) {
        if (!guard)
            co_return;
        _error = withoutExceptionWord(errorText(std::current_exception()));
    }
    _busy.clear();
    render();
}

QCoro::Task<void> ProductRunPanel::closeProgram(QString component, PortHolder holder)
{
    const CoGuard guard(this);
    auto asking = LaunchDialogs::askCloseProgram(window(), holder);
    const bool yes = co_await guard.outlive(asking);
    if (!guard || !yes)
        co_return;
    const QPointer<ExpressRun> held(_run);
    auto acting = act(QStringLiteral("port"), [held, component]() -> QCoro::Task<void> {
        if (held) {
            auto t = held->freeAndRetry(component);
            co_await std::move(t);
        }
    });
    co_await guard(acting);
}

void ProductRunPanel::askEmulators()
{
    if (_emulatorsAsked)
        return;
    _emulatorsAsked = true;
    detach(readEmulators(), this, QStringLiteral("run emulators"));
}

QCoro::Task<void> ProductRunPanel::readEmulators()
{
    const CoGuard guard(this);
    QList<RunDevice> found;
    try {
        auto listing = RunDevices::emulators();
        found = co_await guard(listing);
    } catch (...) {
        found.clear();
    }
    if (!guard)
        co_return;
    _emulators = found;
    render();
}

void ProductRunPanel::copyAddress(const QString &address)
{
    if (address.isEmpty())
        return;
    QApplication::clipboard()->setText(address);
    _note = QStringLiteral("Ссылка скопирована");
    render();
}
