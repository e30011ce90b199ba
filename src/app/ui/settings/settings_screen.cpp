/*
 * Builds the settings panel as one scrolling column of sections and keeps it in step with the
 * stored settings and the services. Each build method creates its section's widgets once and
 * connects them; the redraw methods then only change texts, states and visibility. User input goes
 * to AppSettings or a service, often as a detached coroutine, and comes back through onKey or a
 * changed signal, so a value changed elsewhere shows up here too. Widgets are therefore set with
 * their signals blocked or through signals that only the user can cause, which prevents a redraw
 * from storing the value again.
 */
#include "ui/settings/settings_screen.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/bench_reveal.h"
#include "core/nolva_theme.h"
#include "core/ports.h"
#include "services/notices/notices.h"
#include "services/ports/voice.h"
#include "services/settings/settings_panel_state.h"
#include "services/telemetry/telemetry.h"
#include "services/updates/self_update.h"
#include "services/updates/update_checker.h"
#include "ui/ai_settings/ai_settings_summary.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/flow_layout.h"
#include "ui/common/material_icons.h"
#include "ui/common/snack_bar.h"
#include "ui/dev_skills/developer_skills_dialog.h"
#include "ui/root/root_navigator.h"
#include "ui/root/root_pages.h"
#include "ui/settings/settings_screen_dialogs.h"
#include "ui/settings/tool_paths_settings.h"
#include "ui/shell/settings_host.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kMaxWidth = 640;

// A check box with its box in front, a title and a subtitle under it.
QCheckBox *checkRow(QVBoxLayout *column, const QString &title, const QString &subtitle, const QString &name)
{
    auto *box = new QCheckBox(title);
    box->setObjectName(name);
    column->addWidget(box);
    QLabel *note = build::note(subtitle);
    // The indent puts the subtitle under the title text and not under the box. The caller connects
    // the returned box itself.
    note->setContentsMargins(24, 0, 0, 0);
    column->addWidget(note);
    return box;
}

QLineEdit *textField(QVBoxLayout *column, const QString &title, const QString &name, const QString &value,
                     const QString &hint = {})
{
    column->addWidget(build::label(title, TextStyle::LabelMedium));
    auto *edit = new QLineEdit(value);
    edit->setObjectName(name);
    // The label above is not tied to the field, so the title is also given as the accessible name
    // for screen readers.
    edit->setAccessibleName(title);
    edit->setPlaceholderText(hint);
    column->addWidget(edit);
    return edit;
}

// Shows a stored state on a button without its signals, so that a redraw is not taken for a change
// to store. A button already in that state is left untouched.
void setChecked(QAbstractButton *button, bool on)
{
    if (button->isChecked() == on)
        return;
    const QSignalBlocker quiet(button);
    button->setChecked(on);
}

// Selects the entry that carries the given data, quietly. A value that is not in the list falls
// back to the first entry: a stored device that is unplugged is shown as the system default, while
// the stored setting itself is not changed.
void selectData(QComboBox *box, const QString &value)
{
    int index = box->findData(value);
    if (index < 0)
        index = 0;
    if (box->currentIndex() == index)
        return;
    const QSignalBlocker quiet(box);
    box->setCurrentIndex(index);
}

QString sttNoteFor(bool server)
{
    return server ? QStringLiteral("Helper отправляет в Nolva все голосовые записи для расшифровки, включая идеи, "
                                   "диктовку и интервью.")
                  : QStringLiteral("Helper использует Whisper на этом компьютере. Если программа или модель "
                                   "отсутствует, запись расшифрует сервер Nolva.");
}

} // namespace

QList<QPair<QString, QString>> SettingsScreen::inputDevices()
{
    // The list begins with an entry whose id is empty, which stands for the system default.
    // Without a voice engine it is the only one, so a box filled from this list is never empty,
    // and selectData can rely on index 0.
    QList<QPair<QString, QString>> entries{{QString(), QStringLiteral("Системное по умолчанию")}};
    if (const Voice *voice = Ports::get<Voice>())
        for (const Voice::InputDevice &device : voice->inputDevices())
            entries.append({device.id, device.label});
    return entries;
}

// Cuts a log to its first lines and marks the cut. With lines = 10, a log of 12 lines gives the
// first ten and a line with "…", while one of exactly 10 comes back unchanged.
QString SettingsScreen::logHead(const QString &log, int lines)
{
    const QStringList all = log.split(QLatin1Char('\n'));
    if (all.size() <= lines)
        return log;
    return all.mid(0, lines).join(QLatin1Char('\n')) + QStringLiteral("\n…");
}

// Builds all sections first, then connects the signals, then draws the current state. The redraw
// methods use the widgets without null checks, so none of them may run before its section exists.
SettingsScreen::SettingsScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("settings.screen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Title bar.
    const NolvaTokens tokens = NolvaTokens::current();
    QToolButton *close = build::iconButton(QStringLiteral("close"), 20, tokens.muted(), QStringLiteral("Закрыть"),
                                           QStringLiteral("settings.close"));
    connect(close, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("settings.close"), [] { SettingsPanel::close(); }));
    outer->addLayout(Row(8, QMargins(16, 12, 8, 8))
                         .add(build::label(QStringLiteral("Настройки"), TextStyle::TitleLarge), 1)
                         .add(close)
                         .layout());

    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("settings.scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The column takes the panel's width, up to kMaxWidth, centred; its
    // rows wrap and its one-line texts elide, so nothing is wider than that.
    auto *page = new QWidget();
    auto *centre = new QHBoxLayout(page);
    centre->setContentsMargins(16, 0, 16, 24);
    centre->setSpacing(0);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("settings.content"));
    content->setMaximumWidth(kMaxWidth);
    // The content has the only stretch factor, so it takes the width first and the spacers get
    // what it cannot use. With 868 px between the margins it stops at 640 and 114 px are left on
    // each side; with 500 px the spacers get nothing.
    centre->addStretch(0);
    centre->addWidget(content, 1);
    centre->addStretch(0);
    _column = new QVBoxLayout(content);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(8);
    scroll->setWidget(page);
    outer->addWidget(scroll, 1);

    // The calls set the order of the sections on screen. buildRecording must also come before
    // redrawVoice, which selects entries in the device boxes made there.
    buildPlatform();
    buildNotices();
    buildFolder();
    buildAi();
    buildUpdates();
    buildVoice();
    buildRecording();
    buildAccount();
    _column->addStretch(1);

    // Without a settings object the screen still opens and shows defaults, but it gets no key
    // changes and its fields store nothing.
    if (AppSettings *settings = AppSettings::instance())
        connect(settings, &AppSettings::keyChanged, this, &SettingsScreen::onKey);
    connect(BenchReveal::instance(), &BenchReveal::changed, this, &SettingsScreen::redrawPlatform);
    connect(Notices::instance(), &Notices::changed, this, &SettingsScreen::redrawNotices);
    // Both of the checker's signals and the updater's own lead to one redraw, which reads
    // everything afresh, so their order does not matter.
    connect(UpdateChecker::instance(), &UpdateChecker::changed, this, &SettingsScreen::redrawUpdates);
    connect(UpdateChecker::instance(), &UpdateChecker::infoChanged, this, &SettingsScreen::redrawUpdates);
    connect(SelfUpdate::instance(), &SelfUpdate::changed, this, &SettingsScreen::redrawUpdates);
    redrawUpdates();
    redrawPlatform();
    redrawNotices();
    redrawVoice();
    redrawAccount();
    // The voice engine's parts: the recogniser's state, the inputs, the check.
    _voiceSeen = Ports::get<Voice>();
    Ports::watch<Voice>(this, [this] {
        // A new engine lists its inputs once; its other changes redraw in place.
        if (const QObject *voice = Ports::get<Voice>(); voice != _voiceSeen) {
            _voiceSeen = voice;
            fillDevices();
        }
        redrawWhisper();
        redrawMicCheck();
    });
    redrawWhisper();
    redrawMicCheck();
}

QLabel *SettingsScreen::section(const QString &title, const QString &name)
{
    // Appends the heading to the shared column, so the section's rows must be added after this
    // call.
    QLabel *label = build::label(title, TextStyle::TitleMedium);
    label->setObjectName(name);
    label->setContentsMargins(0, 16, 0, 4);
    _column->addWidget(label);
    return label;
}

// ---- Платформа ----

void SettingsScreen::buildPlatform()
{
    section(QStringLiteral("Платформа"), QStringLiteral("settings.section.platform"));
    _serverTitle = build::label(QString(), TextStyle::BodyLarge);
    _serverTitle->setObjectName(QStringLiteral("settings.server"));
    _serverTitle->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _serverSubtitle = build::note(QString());
    _serverSubtitle->setObjectName(QStringLiteral("settings.server.account"));
    _column->addWidget(_serverTitle);
    _column->addWidget(_serverSubtitle);

    // The server choice and the test address sit in one widget, so that redrawPlatform can show or
    // hide them together.
    _switch = new QWidget();
    _switch->setObjectName(QStringLiteral("settings.backend"));
    auto *column = new QVBoxLayout(_switch);
    column->setContentsMargins(0, 4, 0, 0);
    auto *segments = new QButtonGroup(_switch);
    segments->setExclusive(true);
    Row row(0);
    for (const Backend &choice : SettingsPanelState::choices()) {
        QPushButton *segment = build::segment(choice.label, QStringLiteral("settings.backend.") + choice.id);
        segments->addButton(segment);
        // Kept by id, so redrawPlatform can mark the current server without relying on the order
        // of the buttons.
        _segments.insert(choice.id, segment);
        // The handler outlives the loop, so it captures its own copy of the id and not the loop's
        // reference.
        const QString id = choice.id;
        connect(segment, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("settings.backend.") + id,
                              [this, id] { detach(switchBackend(id), this, QStringLiteral("server switch")); }));
        row.add(segment);
    }
    row.stretch();
    column->addLayout(row.layout());
    const AppSettings *settings = AppSettings::instance();
    column->addWidget(build::label(QStringLiteral("Адрес тестового стенда"), TextStyle::LabelMedium));
    _benchUrl = new QLineEdit(settings ? settings->benchUrl() : AppSettings::defaultBenchUrl());
    _benchUrl->setObjectName(QStringLiteral("settings.bench-url"));
    _benchUrl->setAccessibleName(QStringLiteral("Адрес тестового стенда"));
    _benchUrl->setPlaceholderText(QStringLiteral("http://192.168.1.20:8000"));
    QPushButton *apply
        = build::button(build::Button::Text, QStringLiteral("Применить"), QStringLiteral("settings.bench-url.apply"));
    // One handler for two triggers: pressing Enter in the field does exactly what the button does.
    const auto applying = Telemetry::on(QStringLiteral("settings.bench-url.apply"),
                                        [this] { detach(applyBenchUrl(), this, QStringLiteral("bench address")); });
    connect(apply, &QPushButton::clicked, this, applying);
    connect(_benchUrl, &QLineEdit::returnPressed, this, applying);
    column->addLayout(Row(4).add(_benchUrl, 1).add(apply).layout());
    column->addWidget(build::note(QStringLiteral("Свой стенд в локальной сети: пропишите адрес и нажмите «Применить». "
                                                 "Скрыть выбор обратно — Ctrl + Shift + B")));
    _column->addWidget(_switch);
}

void SettingsScreen::redrawPlatform()
{
    _serverTitle->setText(SettingsPanelState::serverTitle());
    const QString subtitle = SettingsPanelState::serverSubtitle();
    _serverSubtitle->setText(subtitle);
    _serverSubtitle->setVisible(!subtitle.isEmpty());
    // The choice of server stays hidden until BenchReveal says it is visible; its changed signal
    // brings the screen back here.
    _switch->setVisible(BenchReveal::instance()->visible());
    const QString current = SettingsPanelState::current().id;
    // The group is exclusive and refuses to uncheck its checked button. The mark therefore moves
    // when the loop reaches the current server's segment, which unchecks the previous one,
    // wherever that one stands in the map.
    for (auto it = _segments.cbegin(); it != _segments.cend(); ++it)
        setChecked(it.value(), it.key() == current);
}

// Moves the application to another server. A signed-in user is asked first, because the token
// belongs to the present server; a signed-out one is moved without a question. Whether the user
// then lands on the sign-in page depends on what switchTo returns and not on the question asked
// here.
QCoro::Task<void> SettingsScreen::switchBackend(QString id)
{
    const CoGuard guard(this);
    const std::optional<Backend> target = SettingsPanelState::switchTarget(id);
    if (!target) {
        // The click has already marked the pressed segment. When no switch follows, here or after
        // a refusal below, the redraw puts the mark back on the server really in use.
        redrawPlatform();
        co_return;
    }
    if (SettingsPanelState::signedIn()) {
        auto asking
            = confirm(QStringLiteral("backend-switch"), QStringLiteral("Перейти на «%1»?").arg(target->label),
                      QStringLiteral("Токен входа принадлежит текущей платформе — после смены нужно войти заново."),
                      QStringLiteral("Сменить и выйти"));
        const bool yes = co_await guard(asking);
        if (!yes) {
            redrawPlatform();
            co_return;
        }
    }
    auto switching = SettingsPanelState::instance()->switchTo(*target);
    const bool signedOut = co_await guard(switching);
    redrawPlatform();
    if (signedOut)
        returnToSignIn();
}

// Applies the typed test address and acts on the kind of result. A refusal leaves the typed text
// for correction; the other kinds replace it with the address that came back. Only MoveServer goes
// on to change the server the application talks to.
QCoro::Task<void> SettingsScreen::applyBenchUrl()
{
    const CoGuard guard(this);
    auto applying = SettingsPanelState::instance()->applyBench(_benchUrl->text());
    const SettingsPanelState::BenchApply result = co_await guard(applying);
    if (result.kind == SettingsPanelState::BenchApply::Refused) {
        SnackBar::show(this, result.message, 4000);
        co_return;
    }
    // Shows the address in the form that was accepted, which may differ from what was typed.
    _benchUrl->setText(result.address);
    if (result.kind == SettingsPanelState::BenchApply::ProductionNote) {
        SnackBar::show(this, result.message, 4000);
        co_return;
    }
    // The address is applied but the application does not have to move, so neither a question nor
    // a new sign-in is needed.
    if (result.kind != SettingsPanelState::BenchApply::MoveServer)
        co_return;
    if (SettingsPanelState::signedIn()) {
        auto asking = confirm(QStringLiteral("bench-url"), QStringLiteral("Перевести приложение на новый адрес?"),
                              QStringLiteral("Стенд сменится на %1. Токен входа принадлежит прежнему адресу — нужно "
                                             "будет войти заново.")
                                  .arg(result.address),
                              QStringLiteral("Сменить и выйти"));
        const bool yes = co_await guard(asking);
        if (!yes)
            co_return;
    }
    auto moving = SettingsPanelState::instance()->moveServer(result.address);
    const bool signedOut = co_await guard(moving);
    redrawPlatform();
    if (signedOut)
        returnToSignIn();
}

// ---- Уведомления ----

void SettingsScreen::buildNotices()
{
    section(QStringLiteral("Уведомления"), QStringLiteral("settings.section.notices"));
    _notificationsOff
        = checkRow(_column, QStringLiteral("Выключить все уведомления"),
                   QStringLiteral("Ни всплывающих окон, ни счётчиков — во всех проектах. По видам их включают в "
                                  "«Управлении» каждого проекта."),
                   QStringLiteral("settings.notifications.off"));
    // clicked comes only from the user, unlike toggled, which a change made in code would cause as
    // well. The same signal is used for the other check boxes of this screen.
    connect(_notificationsOff, &QCheckBox::clicked, this,
            Telemetry::onValue<bool>(QStringLiteral("settings.notifications.off"), [this](bool off) {
                detach(switchNotifications(off), this, QStringLiteral("notifications switch"));
            }));
    _resetCounters = build::button(build::Button::Outlined, QStringLiteral("Сбросить все счётчики уведомлений"),
                                   QStringLiteral("settings.notifications.reset"), QStringLiteral("notifications_off"));
    connect(_resetCounters, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("settings.notifications.reset"),
                          [this] { detach(resetCounters(), this, QStringLiteral("notice counters reset")); }));
    _unread = build::note(QString());
    _unread->setObjectName(QStringLiteral("settings.notifications.unread"));
    // The row's flow layout wraps whole widgets, so the counter stays on one line and moves below
    // the button when the panel is narrow.
    _unread->setWordWrap(false);
    auto *row = new QWidget();
    auto *flow = new FlowLayout(row, 8, 4);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->addWidget(_resetCounters);
    flow->addWidget(_unread);
    _column->addWidget(row);
}

void SettingsScreen::redrawNotices()
{
    const AppSettings *settings = AppSettings::instance();
    setChecked(_notificationsOff, settings && settings->notificationsOff());
    const int total = Notices::instance()->total();
    // With nothing unread the reset has no work to do, so the button is disabled and does not open
    // a pointless question.
    _resetCounters->setEnabled(total > 0);
    _unread->setText(total > 0 ? QStringLiteral("непрочитанных: %1").arg(total) : QStringLiteral("непрочитанных нет"));
}

// Stores the switch first and clears the counters after it, and only when notices are turned off.
// Turning them on again leaves the counters as they are. The redraw at the end brings the box back
// to what the settings hold.
QCoro::Task<void> SettingsScreen::switchNotifications(bool off)
{
    const CoGuard guard(this);
    if (AppSettings *settings = AppSettings::instance()) {
        auto storing = settings->setNotificationsOff(off);
        co_await guard(storing);
    }
    if (off)
        Notices::instance()->resetAll();
    redrawNotices();
}

QCoro::Task<void> SettingsScreen::resetCounters()
{
    const CoGuard guard(this);
    // Taken for the text of the question only. Notices that arrive while the dialog is open are
    // cleared as well, since resetAll does not go by this number.
    const int total = Notices::instance()->total();
    auto asking = confirm(QStringLiteral("notices-reset"), QStringLiteral("Сбросить все счётчики?"),
                          QStringLiteral("Значки непрочитанного у вкладок, проектов и на иконке приложения обнулятся "
                                         "(сейчас — %1). Сами события это не отменяет.")
                              .arg(total),
                          QStringLiteral("Сбросить"));
    const bool yes = co_await guard(asking);
    if (yes)
        Notices::instance()->resetAll();
}

// ---- Папка проекта ----

void SettingsScreen::buildFolder()
{
    section(QStringLiteral("Папка проекта"), QStringLiteral("settings.section.folder"));
    _autoSync = checkRow(_column, QStringLiteral("Синхронизировать папку автоматически"),
                         QStringLiteral("Изменения в папке уходят на сервер, новое с сервера приезжает в папку — без "
                                        "кнопки. Нет сети — на значке «Файлы» жёлтый «!», попытка повторяется сама."),
                         QStringLiteral("settings.autosync"));
    const AppSettings *settings = AppSettings::instance();
    // Set directly and before the connection. The other boxes get their first state from a redraw,
    // but this one has no redraw method and is later updated by onKey alone.
    _autoSync->setChecked(settings && settings->autoSync());
    connect(_autoSync, &QCheckBox::clicked, this,
            Telemetry::onValue<bool>(QStringLiteral("settings.autosync"), [this](bool on) {
                if (AppSettings *s = AppSettings::instance())
                    detach(s->setAutoSync(on), this, QStringLiteral("auto-sync switch"));
            }));
    // The rows for tool paths are a widget of their own; this screen only places it and keeps the
    // pointer.
    _tools = new ToolPathsSettings();
    _column->addSpacing(8);
    _column->addWidget(_tools);
}

// ---- Работа с ИИ ----

void SettingsScreen::buildAi()
{
    section(QStringLiteral("Работа с ИИ"), QStringLiteral("settings.section.ai"));
    _column->addWidget(new AiSettingsSummary());

    const AppSettings *settings = AppSettings::instance();
    auto *critic = new QToolButton();
    critic->setObjectName(QStringLiteral("settings.critic"));
    critic->setText(QStringLiteral("Независимый критик Codex"));
    critic->setCheckable(true);
    // The group starts closed each time the screen is built; whether it was open is not stored.
    // The arrow and the hidden body below must agree with this first state, since the handler runs
    // only on a change.
    critic->setChecked(false);
    critic->setArrowType(Qt::RightArrow);
    critic->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    critic->setAutoRaise(true);
    _column->addWidget(critic);
    auto *criticBody = new QWidget();
    criticBody->setObjectName(QStringLiteral("settings.critic.body"));
    auto *criticColumn = new QVBoxLayout(criticBody);
    criticColumn->setContentsMargins(16, 0, 0, 0);
    _reviewerModel = textField(
        criticColumn, QStringLiteral("Модель критика на этом компьютере"), QStringLiteral("settings.critic.model"),
        settings ? settings->codeReviewerModel() : QString(), QStringLiteral("Пусто — стандартная модель Codex"));
    criticBody->hide();
    _column->addWidget(criticBody);
    connect(critic, &QToolButton::toggled, this, [critic, criticBody](bool open) {
        critic->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        criticBody->setVisible(open);
    });
    // textEdited fires for typing but not for setText, so refillField can write a stored value
    // into the field without storing it again. The value is saved at each keystroke, with no
    // button to confirm it. The whisper fields work the same way.
    connect(_reviewerModel, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (AppSettings *s = AppSettings::instance())
            detach(s->setCodeReviewerModel(text), this, QStringLiteral("reviewer model"));
    });

    const NolvaTokens tokens = NolvaTokens::current();
    QPushButton *skills
        = build::button(build::Button::Outlined, QStringLiteral("Навыки"), QStringLiteral("settings.skills"));
    // The empty project argument is not filled in from anywhere on this screen: the button opens
    // the dialog without a choice made here.
    connect(skills, &QPushButton::clicked, this,
            [this] { detach(showDeveloperSkills(this, QString()), this, QStringLiteral("developer skills")); });
    auto *skillTexts = new QVBoxLayout();
    skillTexts->addWidget(build::label(QStringLiteral("Навыки разработчика"), TextStyle::BodyLarge));
    skillTexts->addWidget(build::note(QStringLiteral("Глобальные навыки Codex на компьютере и личная копия в Gitea.")));
    _column->addLayout(Row(12)
                           .add(build::icon(QStringLiteral("extension"), 22, tokens.muted()))
                           .add(skillTexts, 1)
                           .add(skills)
                           .layout());

    QPushButton *log
        = build::button(build::Button::Outlined, QStringLiteral("Открыть журнал"), QStringLiteral("settings.ai-log"));
    connect(log, &QPushButton::clicked, this, [] { AiLogPanel::open(); });
    auto *texts = new QVBoxLayout();
    texts->addWidget(build::label(QStringLiteral("Журнал ИИ"), TextStyle::BodyLarge));
    texts->addWidget(build::note(QStringLiteral("Что ушло модели и агентам и что они ответили — как есть, со временем. "
                                                "Сочетание: Ctrl + Shift + L")));
    _column->addLayout(
        Row(12).add(build::icon(QStringLiteral("receipt_long"), 22, tokens.muted())).add(texts, 1).add(log).layout());
}

// ---- Обновления ----

void SettingsScreen::buildUpdates()
{
    section(QStringLiteral("Обновления"), QStringLiteral("settings.section.updates"));
    _version = build::label(QString(), TextStyle::BodyLarge, {}, true);
    _version->setObjectName(QStringLiteral("settings.update.version"));
    _check = build::button(build::Button::Text, QStringLiteral("Проверить"), QStringLiteral("settings.update.check"));
    connect(_check, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("settings.update.check"), [this] {
                detach(checkUpdates(), this, QStringLiteral("update check"));
            }));
    _column->addLayout(Row(8).add(_version, 1).add(_check).layout());
    _updateMessage = build::note(QString());
    _updateMessage->setObjectName(QStringLiteral("settings.update.message"));
    _column->addWidget(_updateMessage);

    // The restart, download and manual rows, the progress and the error are all created here with
    // empty texts. redrawUpdates then decides which of them are seen, so none of them should be
    // shown from another place.
    _restart = build::button(build::Button::Filled, QString(), QStringLiteral("settings.update.restart"),
                             QStringLiteral("restart_alt"));
    connect(_restart, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("settings.update.restart"), [this] {
                detach(restartWithUpdate(), this, QStringLiteral("restart with the update"));
            }));
    _download = build::button(build::Button::Filled, QString(), QStringLiteral("settings.update.download"),
                              QStringLiteral("download"));
    connect(_download, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("settings.update.download"), [] {
                // The offer is read at the moment of the click, so the download uses the address,
                // version and checksum known now. If the offer is gone, the click does nothing.
                if (const std::optional<UpdateInfo> info = UpdateChecker::instance()->info())
                    SelfUpdate::instance()->startDownload(info->url, info->version, info->sha256);
            }));
    _manual = build::note(QString());
    _manual->setObjectName(QStringLiteral("settings.update.manual"));
    _manual->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _progressText = build::note(QString());
    _progressText->setObjectName(QStringLiteral("settings.update.progress"));
    _progress = new QProgressBar();
    _progress->setObjectName(QStringLiteral("settings.update.bar"));
    _progress->setTextVisible(false);
    _progress->setMaximumHeight(6);
    _updateError = build::label(QString(), TextStyle::BodyMedium, NolvaTokens::red(), true);
    _updateError->setObjectName(QStringLiteral("settings.update.error"));
    _updateError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _column->addWidget(_restart, 0, Qt::AlignLeft);
    _column->addWidget(_download, 0, Qt::AlignLeft);
    _column->addWidget(_manual);
    _column->addWidget(_progressText);
    _column->addWidget(_progress);
    _column->addWidget(_updateError);
}

// Draws the whole section from the checker, the updater and _message. Once a version is offered,
// one of four views is chosen: restart when it is ready, progress while it is being fetched or
// unpacked, the download button when this copy can update itself, and otherwise the text on how to
// install by hand. An error line can stand beside them after a failure.
void SettingsScreen::redrawUpdates()
{
    const UpdateChecker *checker = UpdateChecker::instance();
    const SelfUpdate *update = SelfUpdate::instance();
    const QString current = checker->current();
    const std::optional<QString> latest = checker->latest();
    const std::optional<UpdateInfo> info = checker->info();
    QString version
        = current.isEmpty() ? QStringLiteral("Версия приложения неизвестна") : QStringLiteral("Версия ") + current;
    // The newer version is named only when the current one is known, so the line reads for example
    // "Версия 1.4 → доступна 1.5".
    if (!current.isEmpty() && latest)
        version += QStringLiteral(" → доступна ") + *latest;
    _version->setText(version);
    _check->setText(checker->checking() ? QStringLiteral("Проверяю…") : QStringLiteral("Проверить"));
    _check->setEnabled(!checker->checking());
    _updateMessage->setText(_message);
    _updateMessage->setVisible(!_message.isEmpty());

    // Both the version number and the download details are needed for an offer. With only the
    // number, the version line above names it but no button appears.
    const bool offered = latest && info;
    const UpdatePhase phase = update->phase();
    const bool moving = phase == UpdatePhase::Downloading || phase == UpdatePhase::Unpacking;
    // Ready is asked for the offered version. If 1.5 has been unpacked and 1.6 is offered
    // meanwhile, the result depends on 1.6, so an older download does not pass for the new one.
    // The order of the test keeps latest from being read while it is empty.
    const bool ready = offered && update->isReadyFor(*latest);
    _restart->setVisible(ready);
    _download->setVisible(offered && !ready && !moving && update->supported());
    _manual->setVisible(offered && !ready && !moving && !update->supported());
    _progressText->setVisible(offered && !ready && moving);
    _progress->setVisible(offered && !ready && moving);
    // After a failure the phase is not a moving one, so the download button is visible together
    // with the error and the user can try again.
    _updateError->setVisible(offered && phase == UpdatePhase::Failed);
    // Everything below reads latest and info, which may be empty when nothing is offered. The rows
    // concerned were hidden above, so their old texts do no harm.
    if (!offered)
        return;
    _restart->setText(QStringLiteral("Перезапустить с версией ") + *latest);
    _download->setText(QStringLiteral("Скачать и установить ") + *latest);
    // The installer is preferred for an installation by hand, and the general download address
    // takes its place when there is none. For a package without an installer no link is given at
    // all, since the first branch names only apt.
    const QString installer = info->installerUrl.isEmpty() ? info->url : info->installerUrl;
    if (update->packaged() && info->installerUrl.isEmpty())
        _manual->setText(QStringLiteral("Nolva Helper установлен пакетом — новую версию ставит apt"));
    else if (update->packaged())
        _manual->setText(QStringLiteral("Nolva Helper установлен пакетом — новую версию ставит apt: скачайте %1 и "
                                        "выполните sudo apt install ./%2")
                             .arg(installer, QUrl(installer).fileName()));
    else
        _manual->setText(
            QStringLiteral("Эта копия запущена не из установленного приложения — скачайте новую версию сами: ")
            + installer);
    // Progress is a fraction from 0 to 1, or negative while the size is unknown: 0.426 is shown as
    // 43%, and a negative value shows no number.
    const double progress = update->progress();
    if (phase == UpdatePhase::Unpacking)
        _progressText->setText(QStringLiteral("Распаковка…"));
    else if (progress < 0)
        _progressText->setText(QStringLiteral("Скачивание "));
    else
        _progressText->setText(QStringLiteral("Скачивание %1%").arg(qRound(progress * 100)));
    if (progress < 0) {
        // A range of 0 to 0 puts the bar into Qt's busy state, which moves without claiming a
        // percentage.
        _progress->setRange(0, 0);
    } else {
        _progress->setRange(0, 100);
        _progress->setValue(qRound(progress * 100));
    }
    _updateError->setText(QStringLiteral("Обновление не встало: ") + update->error());
}

// Runs a check at the user's request and words its outcome. The message of the previous check is
// cleared and drawn first, so an old verdict does not stand next to a check in progress.
QCoro::Task<void> SettingsScreen::checkUpdates()
{
    const CoGuard guard(this);
    _message.clear();
    redrawUpdates();
    auto checking = UpdateChecker::instance()->checkNow();
    const std::optional<bool> found = co_await guard(checking);
    const QString refusal = UpdateChecker::instance()->refusal();
    // An empty result means that the check did not succeed, and the refusal says why if a reason
    // is known. False means nothing newer. True adds no message, because the version line and the
    // buttons already show the offer.
    if (!found && !refusal.isEmpty())
        _message = QStringLiteral("Не удалось проверить: ") + refusal;
    else if (!found)
        _message = QStringLiteral("Не удалось проверить: сайт обновлений молчит");
    else if (!*found)
        _message = QStringLiteral("У вас последняя версия");
    redrawUpdates();
}

QCoro::Task<void> SettingsScreen::restartWithUpdate()
{
    const CoGuard guard(this);
    auto restarting = SelfUpdate::instance()->applyAndRestart();
    const QString message = co_await guard(restarting);
    // An empty text means there is no error to report. Any other is handed to the updater, so that
    // it appears in the section's error line and not in a separate message.
    if (!message.isEmpty())
        SelfUpdate::instance()->failWith(message);
}

// ---- Расшифровка голоса ----

void SettingsScreen::buildVoice()
{
    section(QStringLiteral("Расшифровка голоса"), QStringLiteral("settings.section.voice"));
    const AppSettings *settings = AppSettings::instance();
    _serverStt = new QCheckBox(QStringLiteral("Всегда расшифровывать голос на сервере"));
    _serverStt->setObjectName(QStringLiteral("settings.stt"));
    _column->addWidget(_serverStt);
    _sttNote = build::note(QString());
    _sttNote->setObjectName(QStringLiteral("settings.stt.note"));
    _column->addWidget(_sttNote);
    connect(_serverStt, &QCheckBox::clicked, this, [this](bool on) {
        if (AppSettings *s = AppSettings::instance())
            detach(s->setServerTranscription(on), this, QStringLiteral("transcription switch"));
        // The note under the box explains the chosen mode, so it is redrawn with the click.
        redrawVoice();
    });

    QLabel *whisper = build::label(QStringLiteral("Локальный Whisper"), TextStyle::TitleSmall);
    whisper->setObjectName(QStringLiteral("settings.section.whisper"));
    whisper->setContentsMargins(0, 8, 0, 0);
    _column->addWidget(whisper);
    // The local recogniser's state, when the voice engine is there.
    _whisperStatus = new QWidget();
    _whisperStatus->setObjectName(QStringLiteral("settings.whisper.status"));
    auto *status = new QVBoxLayout(_whisperStatus);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(6);
    _whisperText = build::label(QString(), TextStyle::BodyMedium, QColor(), true);
    _whisperText->setObjectName(QStringLiteral("settings.whisper.text"));
    _whisperText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _whisperBar = new QProgressBar();
    _whisperBar->setObjectName(QStringLiteral("settings.whisper.bar"));
    _whisperBar->setTextVisible(false);
    _whisperBar->setMaximumHeight(6);
    _whisperLog = build::label(QString(), TextStyle::BodySmall, QColor(), true);
    _whisperLog->setObjectName(QStringLiteral("settings.whisper.log"));
    // A fixed-width font keeps the columns of the installer's output aligned.
    _whisperLog->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    _whisperLog->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _whisperInstall = build::button(build::Button::Outlined, QStringLiteral("Установить whisper и модель"),
                                    QStringLiteral("settings.whisper.install"), QStringLiteral("download"));
    connect(_whisperInstall, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("settings.whisper.install"), [] {
                // The engine is looked up on each click, as it can be replaced while the screen is
                // open. The task is tied to the engine, unlike the others here, which are tied to
                // the screen: the installation is the engine's work.
                if (Voice *voice = Ports::get<Voice>())
                    detach(voice->installLocalSpeech(), voice, QStringLiteral("whisper install"));
            }));
    status->addWidget(_whisperText);
    status->addWidget(_whisperBar);
    status->addWidget(_whisperLog);
    status->addWidget(_whisperInstall, 0, Qt::AlignLeft);
    _column->addWidget(_whisperStatus);
    // Both path fields start with what the settings hold. Paths that the engine found itself
    // appear only as placeholders, set by redrawWhisper, so an empty field still tells the user
    // which file was found.
    _whisperPath = textField(_column, QStringLiteral("Путь к whisper-cli"), QStringLiteral("settings.whisper.path"),
                             settings ? settings->whisperPath() : QString());
    _whisperModel
        = textField(_column, QStringLiteral("Путь к модели ggml-*.bin"), QStringLiteral("settings.whisper.model"),
                    settings ? settings->whisperModel() : QString());
    connect(_whisperPath, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (AppSettings *s = AppSettings::instance())
            detach(s->setWhisperPath(text), this, QStringLiteral("whisper path"));
    });
    connect(_whisperModel, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (AppSettings *s = AppSettings::instance())
            detach(s->setWhisperModel(text), this, QStringLiteral("whisper model"));
    });

    _column->addWidget(build::label(QStringLiteral("Язык расшифровки"), TextStyle::LabelMedium));
    _language = new QComboBox();
    _language->setObjectName(QStringLiteral("settings.language"));
    _language->setAccessibleName(QStringLiteral("Язык расшифровки"));
    _language->addItem(QStringLiteral("Русский"), QStringLiteral("ru"));
    _language->addItem(QStringLiteral("English"), QStringLiteral("en"));
    // Automatic detection is stored as an empty language, so it needs its own word in the
    // telemetry name below, where "settings.language." would otherwise end in nothing.
    _language->addItem(QStringLiteral("Определять автоматически"), QString());
    // activated is sent only for a choice by the user, so selectData can change the box without
    // storing anything. It also comes when the same entry is chosen again.
    connect(_language, &QComboBox::activated, this, [this](int index) {
        const QString id = _language->itemData(index).toString();
        Telemetry::tap(QStringLiteral("settings.language.") + (id.isEmpty() ? QStringLiteral("auto") : id));
        if (AppSettings *s = AppSettings::instance())
            detach(s->setLanguage(id), this, QStringLiteral("transcription language"));
    });
    _column->addWidget(_language);
}

// Shows the state of the local recogniser as the engine reports it: the text with its colour, the
// bar, the log and the install button. The path placeholders are set even without an engine, whose
// default state then yields "не найдено" in both fields.
void SettingsScreen::redrawWhisper()
{
    Voice *voice = Ports::get<Voice>();
    _whisperStatus->setVisible(voice);
    const Voice::LocalSpeech state = voice ? voice->localSpeech() : Voice::LocalSpeech{};
    const QString notFound = QStringLiteral("не найдено");
    _whisperPath->setPlaceholderText(state.program.isEmpty() ? notFound : state.program);
    _whisperModel->setPlaceholderText(state.model.isEmpty() ? notFound : state.model);
    if (!voice)
        return;
    const bool installing = state.phase == QLatin1String("installing");
    const bool downloading = state.phase == QLatin1String("downloadingModel");
    // Both the program and the model are required. With the program found and the model missing,
    // the install button stays available.
    const bool installed = !state.program.isEmpty() && !state.model.isEmpty();
    const bool failed = state.phase == QLatin1String("failed");
    QString text;
    QColor color = NolvaTokens::current().text();
    // Work in progress goes before the ready text, so a new installation over a working one is
    // still shown. Ready in turn goes before failed: once both files are there, an earlier failure
    // no longer matters for this line.
    if (installed && !installing && !downloading) {
        text = QStringLiteral("✓ whisper готов к работе");
        color = NolvaTokens::green();
    } else if (installing) {
        text = QStringLiteral("Установка whisper…");
    } else if (downloading) {
        text = state.progress < 0 ? QStringLiteral("Скачивается модель…")
                                  : QStringLiteral("Скачивается модель %1%").arg(qRound(state.progress * 100));
    } else if (failed) {
        text = QStringLiteral("Установка не получилась: ") + state.error;
        color = NolvaTokens::red();
    } else {
        text = QStringLiteral("Для расшифровки на этом компьютере установите Whisper и модель. Пока запись "
                              "обрабатывает сервер Nolva.");
    }
    _whisperText->setText(text);
    // Only the text colour of the label's own palette is changed, so its other colours stay as
    // they were.
    QPalette palette = _whisperText->palette();
    palette.setColor(QPalette::WindowText, color);
    _whisperText->setPalette(palette);
    const bool working = installing || downloading;
    _whisperBar->setVisible(working);
    if (working) {
        // The installation step gives no usable share, so the bar is busy during it even if a
        // progress number is present. Only the model download with a known size gets a real range.
        if (state.progress < 0 || installing) {
            _whisperBar->setRange(0, 0);
        } else {
            // A scale of 1000 steps moves more smoothly than whole per cents: 0.426 puts the bar
            // at 426, while the text says 43%.
            _whisperBar->setRange(0, 1000);
            _whisperBar->setValue(qRound(state.progress * 1000));
        }
    }
    const bool showLog = !state.log.isEmpty() && (working || failed);
    _whisperLog->setVisible(showLog);
    // While work runs, only the first ten lines are shown, which keeps the panel from growing with
    // the log. After a failure the full text is given, as the cause may stand anywhere in it.
    if (showLog)
        _whisperLog->setText(working ? logHead(state.log, 10) : state.log);
    _whisperInstall->setVisible(!working && !installed);
}

// Draws the settings that the voice and recording sections share: the server switch with its note,
// the language and both devices. It is called after a click, after a change of one of these keys
// and after the device lists are refilled.
void SettingsScreen::redrawVoice()
{
    const AppSettings *settings = AppSettings::instance();
    const bool server = settings && settings->serverTranscription();
    setChecked(_serverStt, server);
    _sttNote->setText(sttNoteFor(server));
    selectData(_language, settings ? settings->language() : QStringLiteral("ru"));
    // Without settings there is no stored device to look for, so the boxes stay on their present
    // entry.
    if (settings) {
        selectData(_mainDevice, settings->mainDevice());
        selectData(_answerDevice, settings->answerDevice());
    }
}

// ---- Запись ----

void SettingsScreen::buildRecording()
{
    section(QStringLiteral("Запись"), QStringLiteral("settings.section.recording"));
    // Builds the device box for one of the two tracks. The flag decides only which setting a
    // choice goes to; the list of devices is the same for both.
    const auto picker = [this](const QString &title, const QString &name, bool main) {
        _column->addWidget(build::label(title, TextStyle::LabelMedium));
        auto *box = new QComboBox();
        box->setObjectName(name);
        box->setAccessibleName(title);
        // A long device name is cut in the box, not widening the panel.
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(16);
        for (const auto &[id, label] : inputDevices())
            box->addItem(label, id);
        connect(box, &QComboBox::activated, this, [this, box, main](int index) {
            Telemetry::tap(QStringLiteral("settings.device"));
            // The id is stored and not the label or the index, as the position of a device can
            // change when the list is filled again.
            const QString id = box->itemData(index).toString();
            if (AppSettings *s = AppSettings::instance())
                detach(main ? s->setMainDevice(id) : s->setAnswerDevice(id), this, QStringLiteral("recording device"));
        });
        _column->addWidget(box);
        return box;
    };
    _mainDevice = picker(QStringLiteral("Устройство общей дорожки"), QStringLiteral("settings.device.main"), true);
    _answerDevice
        = picker(QStringLiteral("Устройство дорожки ответа"), QStringLiteral("settings.device.answer"), false);

    // The microphone check, when the voice engine is there.
    _micRow = new QWidget();
    _micRow->setObjectName(QStringLiteral("settings.mic"));
    auto *mic = new QVBoxLayout(_micRow);
    mic->setContentsMargins(0, 4, 0, 0);
    mic->setSpacing(6);
    _micCheck = build::button(build::Button::Outlined, QStringLiteral("Проверить микрофон"),
                              QStringLiteral("settings.mic.check"), QStringLiteral("graphic_eq"));
    connect(_micCheck, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("settings.mic.check"), [this] {
                detach(runMicCheck(), this, QStringLiteral("microphone check"));
            }));
    _micSpinner = new BusySpinner(16, NolvaTokens::current().muted());
    _micSpinner->setObjectName(QStringLiteral("settings.mic.spinner"));
    _micSettings = build::button(build::Button::Text, QStringLiteral("Открыть настройки"),
                                 QStringLiteral("settings.mic.settings"));
    connect(_micSettings, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("settings.mic.settings"), [] {
                if (Voice *voice = Ports::get<Voice>())
                    voice->openSoundSettings();
            }));
    mic->addLayout(Row(8).add(_micSpinner).add(_micCheck).add(_micSettings).stretch().layout());
    _micText = build::label(QString(), TextStyle::BodySmall, QColor(), true);
    _micText->setObjectName(QStringLiteral("settings.mic.text"));
    mic->addWidget(_micText);
    _column->addWidget(_micRow);
    _column->addWidget(build::note(QStringLiteral(
        "Общая дорожка пишет микрофон: в неё попадают оба голоса — ваш и заказчика из колонок. Дорожке ответа можно "
        "назначить монитор системного звука (PulseAudio или PipeWire): тогда ваш голос в неё не попадает вовсе. Без "
        "этого дорожка ответа пишется с того же микрофона, а ваш голос из неё убирает кнопка «Я говорю».")));
}

// Refills both device boxes for a new voice engine. Signals are blocked while the entries change,
// because clearing and adding moves the current index.
void SettingsScreen::fillDevices()
{
    const QList<QPair<QString, QString>> entries = inputDevices();
    for (QComboBox *box : {_mainDevice, _answerDevice}) {
        const QSignalBlocker quiet(box);
        box->clear();
        for (const auto &[id, label] : entries)
            box->addItem(label, id);
    }
    // Clearing lost the selection, so the stored devices are selected again from the settings. One
    // that the new engine does not list is shown as the system default.
    redrawVoice();
}

// Draws the microphone check from four members: _micRunning, _micDone, _micOk and _micResult.
// Before the first run there is no text and no link to the sound settings; during a run the button
// is disabled and the spinner turns; afterwards the result is green or red.
void SettingsScreen::redrawMicCheck()
{
    const Voice *voice = Ports::get<Voice>();
    _micRow->setVisible(voice);
    _micCheck->setText(_micRunning ? QStringLiteral("Слушаю…") : QStringLiteral("Проверить микрофон"));
    _micCheck->setEnabled(!_micRunning);
    _micSpinner->setVisible(_micRunning);
    _micSpinner->setRunning(_micRunning);
    // Offered only after a check that failed, when the sound settings may be of help to the user.
    _micSettings->setVisible(!_micRunning && _micDone && !_micOk);
    QString text;
    QColor color = NolvaTokens::current().muted();
    if (_micRunning) {
        text = QStringLiteral("Скажите что-нибудь — слушаю две секунды");
    } else if (_micDone) {
        text = _micResult;
        color = _micOk ? NolvaTokens::green() : NolvaTokens::red();
    }
    _micText->setText(text);
    _micText->setVisible(!text.isEmpty());
    QPalette palette = _micText->palette();
    palette.setColor(QPalette::WindowText, color);
    _micText->setPalette(palette);
}

// Runs one microphone check at a time and keeps its result for redrawMicCheck. The running flag is
// set before the first wait, so a second call during the check returns at once.
QCoro::Task<void> SettingsScreen::runMicCheck()
{
    const CoGuard guard(this);
    Voice *voice = Ports::get<Voice>();
    if (!voice || _micRunning)
        co_return;
    _micRunning = true;
    // The former result is dropped at the start, so it cannot reappear beside the new run.
    _micDone = false;
    redrawMicCheck();
    // The main track's device when it is still connected, else the default.
    QString device;
    if (const AppSettings *settings = AppSettings::instance())
        for (const Voice::InputDevice &input : voice->inputDevices())
            if (input.id == settings->mainDevice())
                device = input.id;
    auto checking = voice->checkMicrophone(device);
    const Voice::MicCheckReport report = co_await guard(checking);
    _micRunning = false;
    _micDone = true;
    _micOk = report.ok;
    _micResult = report.text;
    redrawMicCheck();
}

// ---- Аккаунт ----

void SettingsScreen::buildAccount()
{
    section(QStringLiteral("Аккаунт"), QStringLiteral("settings.section.account"));
    // Created without a text: redrawAccount fills it in, and onKey calls that again when the
    // token, the name or the e-mail changes.
    _logout = build::button(build::Button::Outlined, QString(), QStringLiteral("settings.logout"),
                            QStringLiteral("logout"));
    connect(_logout, &QPushButton::clicked, this,
            Telemetry::on(
                QStringLiteral("settings.logout"), [this] { detach(logout(), this, QStringLiteral("sign-out")); },
                QStringLiteral("Выйти")));
    _column->addWidget(_logout, 0, Qt::AlignLeft);
}

void SettingsScreen::redrawAccount()
{
    _logout->setText(SettingsPanelState::logoutLabel());
}

// Signs out after a confirmation. The sign-in page is opened only once signOut has finished, so
// the first page of the signed-out state is not built while the old session is still being ended.
QCoro::Task<void> SettingsScreen::logout()
{
    const CoGuard guard(this);
    auto asking = confirm(QStringLiteral("logout"), QStringLiteral("Выйти из аккаунта?"),
                          QStringLiteral("Понадобится снова войти по почте и паролю."), QStringLiteral("Выйти"));
    const bool yes = co_await guard(asking);
    if (!yes)
        co_return;
    auto leaving = SettingsPanelState::signOut();
    co_await guard(leaving);
    returnToSignIn();
}

// ---- Shared steps ----

QCoro::Task<bool> SettingsScreen::confirm(QString dialog, QString title, QString text, QString yes)
{
    const CoGuard guard(this);
    auto asking = SettingsScreenDialogs::confirm(this, dialog, title, text, yes);
    const bool confirmed = co_await guard.outlive(asking);
    co_return confirmed;
}

// Closes the panel and replaces the whole page stack with the signed-out first page, so no page of
// the former account is left to go back to. All callers make this their last step, since the panel
// that holds this screen is closed by it.
void SettingsScreen::returnToSignIn()
{
    SettingsPanel::close();
    // There may be no root navigator; then only the panel is closed.
    if (RootNavigator *navigator = RootNavigator::current())
        navigator->replaceAll(RootPages::createFirstPage(false));
}

void SettingsScreen::refillField(QLineEdit *field, const QString &stored)
{
    // The user's own typing is never overwritten.
    if (field->hasFocus() || field->text().trimmed() == stored)
        return;
    field->setText(stored);
}

// Receives the name of each changed setting and redraws just the parts that depend on it. Changes
// made by this screen come back here as well, so each branch has to be harmless when the widget
// already shows the value; the quiet setters and the tests on the fields see to that.
void SettingsScreen::onKey(const QString &key)
{
    const AppSettings *settings = AppSettings::instance();
    if (!settings)
        return;
    // Settings are compared through keyOf, so the stored key names are known to AppSettings alone.
    const auto is = [&](SettingKey row) { return key == settings->keyOf(row); };
    // The server, the test address, the account and the visibility of the choice all feed the same
    // few lines, so a change of one redraws the platform and the account together.
    if (is(SettingKey::ServerUrl) || is(SettingKey::BenchUrl) || is(SettingKey::Token) || is(SettingKey::UserEmail)
        || is(SettingKey::UserName) || is(SettingKey::BenchVisible)) {
        redrawPlatform();
        redrawAccount();
    }
    if (is(SettingKey::NotificationsOff))
        redrawNotices();
    // Needed for a change made elsewhere; after a click here the box already has this state and
    // setChecked returns early.
    if (is(SettingKey::AutoSync))
        setChecked(_autoSync, settings->autoSync());
    if (is(SettingKey::CodeReviewerModel))
        refillField(_reviewerModel, settings->codeReviewerModel());
    // Paths found elsewhere fill only empty fields.
    if (is(SettingKey::WhisperPath) && _whisperPath->text().isEmpty())
        _whisperPath->setText(settings->whisperPath());
    if (is(SettingKey::WhisperModel) && _whisperModel->text().isEmpty())
        _whisperModel->setText(settings->whisperModel());
    // One redraw covers these four keys, as it sets the switch, the language and both devices
    // together.
    if (is(SettingKey::InterviewStt) || is(SettingKey::Language) || is(SettingKey::MainDevice)
        || is(SettingKey::AnswerDevice))
        redrawVoice();
}
