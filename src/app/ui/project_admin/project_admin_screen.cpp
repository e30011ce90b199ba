/*
 * Shows and edits a project's administration: name, team, process, build agents, gates, colour,
 * notifications, and reset or deletion. The constructor builds the cards once; after that the
 * widgets are only refreshed by render(), which copies ProjectAdminState into them whenever the
 * state or the account reports a change. Control runs the other way from a click: a handler starts
 * a coroutine or a state call, dialogs from AdminDialogs ask for confirmation, the state does the
 * work, and its changed signal leads back to render(). The widgets hold no truth of their own, so
 * checkable buttons are set back to the state right after a press. Cards that depend on optional
 * views are filled or shown when those views become available.
 */
#include "ui/project_admin/project_admin_screen.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/account/account.h"
#include "services/ports/settings_notices.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/error_notice.h"
#include "ui/common/snack_bar.h"
#include "ui/ports/documents_views.h"
#include "ui/ports/reviews_views.h"
#include "ui/ports/settings_notices_views.h"
#include "ui/project_admin/admin_dialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

namespace {

// Label for texts that can include project data. The fixed plain format keeps characters such as
// "<" visible instead of letting QLabel take them for markup.
QLabel *plain(const QString &text, TextStyle style = TextStyle::BodyMedium, const QColor &color = {})
{
    auto *l = build::label(text, style, color, true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Muted small print for subtitles, notes and hints. The object name is optional, since some of
// these labels are never looked up.
QLabel *grey(const QString &text, const QString &objectName = {})
{
    auto *l = plain(text, TextStyle::BodySmall, NolvaTokens::current().muted());
    if (!objectName.isEmpty())
        l->setObjectName(objectName);
    return l;
}

// One half of a two-way switch, or a number chip. The buttons aren't in an exclusive group: a
// click toggles the button by itself, and it is render() that sets which one is checked.
QPushButton *segment(const QString &text, const QString &icon, const QString &objectName)
{
    auto *b = build::button(build::Button::Outlined, text, objectName, icon);
    b->setCheckable(true);
    const NolvaTokens tokens = NolvaTokens::current();
    b->setStyleSheet(QStringLiteral("QPushButton{border:1px solid %1;padding:6px 14px;}"
                                    "QPushButton:checked{background:%2;color:%3;}")
                         .arg(NolvaTokens::css(tokens.border()), NolvaTokens::css(tokens.primarySoft()),
                              NolvaTokens::css(tokens.primary())));
    return b;
}

// Stacks widgets in a margin-free column. The new widget takes them over as children through its
// layout; callers add further lines later through content->layout().
QWidget *column(std::initializer_list<QWidget *> widgets, int spacing = 8)
{
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    for (QWidget *child : widgets)
        l->addWidget(child);
    return w;
}

const QString neitherNote = QStringLiteral("Переключают бизнес-аналитик и администратор проекта.");

} // namespace

// Builds the cards from top to bottom, connects the signals, renders once and then starts loading.
// render() touches the widgets of all cards, so none of the connections or the first render() may
// move above the build calls.
ProjectAdminScreen::ProjectAdminScreen(const Project &project, const QJsonObject &membership,
                                       std::function<void(const QString &name)> onRenamed,
                                       std::function<void()> onDeleted,
                                       std::function<void(const QString &flow)> onFlowChanged, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("admin"));
    // The state is a child of the screen and exists before the cards, whose builders already read
    // the project from it.
    _state = new ProjectAdminState(
        project, membership,
        ProjectAdminState::Callbacks{std::move(onRenamed), std::move(onDeleted), std::move(onFlowChanged)}, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("admin.scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *content = new QWidget;
    _column = new QVBoxLayout(content);
    _column->setContentsMargins(16, 16, 16, 16);
    _column->setSpacing(12);
    scroll->setWidget(content);

    _error = new ErrorNotice;
    _error->setObjectName(QStringLiteral("admin.error"));
    _error->setCompact(true);
    _column->addWidget(_error);
    _column->addWidget(buildProjectCard());
    _column->addWidget(buildTeamCard());
    _column->addWidget(buildFlowCard());
    _column->addWidget(buildAgentsCard());
    _column->addWidget(buildSkillsCard());
    // The box is made here but stays empty until placeReviewControl puts a control in; the card
    // around it is hidden as long as there is none. The colour card below works in the same way.
    _reviewBox = new QVBoxLayout;
    auto *reviewContent = new QWidget;
    reviewContent->setLayout(_reviewBox);
    _reviewBox->setContentsMargins(0, 0, 0, 0);
    _reviewCard
        = card(QStringLiteral("admin.review-card"), QStringLiteral("Независимая проверка кода"),
               QStringLiteral("Отдельный Codex читает код эпика или выпуска. По умолчанию выключено."), reviewContent);
    _column->addWidget(_reviewCard);
    _column->addWidget(buildGatesCard());
    _colorBox = new QVBoxLayout;
    auto *colorContent = new QWidget;
    colorContent->setLayout(_colorBox);
    _colorBox->setContentsMargins(0, 0, 0, 0);
    _colorCard = card(QStringLiteral("admin.color-card"), QStringLiteral("Цвет в календаре"), {}, colorContent);
    _column->addWidget(_colorCard);
    _column->addWidget(buildNotificationsCard());
    _column->addWidget(buildDangerZone());
    _column->addStretch(1);

    // First attempt with the views available right now. The watches that follow repeat it when the
    // views change, which covers views that arrive after this screen was opened.
    placeColorTile();
    placeReviewControl();
    Ports::watch<SettingsNoticesViews>(this, [this] {
        placeColorTile();
        render();
    });
    Ports::watch<ReviewsViews>(this, [this] {
        placeReviewControl();
        render();
    });
    // Account matters because the flow card's visibility depends on Account::express().
    // AppSettings refreshes the notification boxes alone, since the rest of the screen doesn't
    // show settings from it.
    connect(_state, &ProjectAdminState::changed, this, &ProjectAdminScreen::render);
    connect(Account::instance(), &Account::changed, this, &ProjectAdminScreen::render);
    connect(AppSettings::instance(), &AppSettings::changed, this, &ProjectAdminScreen::renderNotifications);
    // Shows the known project data and the progress spinner at once; the load started next fills
    // in the rest through the changed signal.
    render();
    detach(_state->load(), _state, QStringLiteral("project administration"));
}

ProjectAdminScreen::~ProjectAdminScreen() = default;

// Entry point for calls by name from outside. Only "load" is handled, with the same loading as at
// the start; other names and the arguments are ignored.
void ProjectAdminScreen::projectCall(const QString &op, const QJsonObject &)
{
    if (op == QLatin1String("load"))
        detach(_state->load(), _state, QStringLiteral("project administration"));
}

// Common frame of the cards: title and subtitle on the left, an optional widget at the top right,
// the content below. A caller that wants to change the subtitle later passes subtitleLabel and
// gets the label back.
QFrame *ProjectAdminScreen::card(const QString &objectName, const QString &title, const QString &subtitle,
                                 QWidget *content, QWidget *trailing, QLabel **subtitleLabel)
{
    const NolvaTokens tokens = NolvaTokens::current();
    auto *head = new QVBoxLayout;
    head->setSpacing(2);
    head->addWidget(plain(title, TextStyle::TitleMedium));
    QLabel *sub = grey(subtitle, objectName + QStringLiteral(".subtitle"));
    // Visibility is decided once, here. Cards whose subtitle is filled in later by render()
    // therefore pass a single space: it isn't empty, so the label stays visible.
    sub->setVisible(!subtitle.isEmpty());
    head->addWidget(sub);
    if (subtitleLabel)
        *subtitleLabel = sub;
    auto *row = new QHBoxLayout;
    row->addLayout(head, 1);
    if (trailing)
        row->addWidget(trailing, 0, Qt::AlignTop);
    Card c(objectName);
    c.fill(tokens.surface()).border(tokens.border()).radius(12).inset(16).spacing(0);
    c.add(row).gap(12).add(content);
    return c.frame();
}

// Name and description are copied into the fields only here. render() enables or disables them but
// doesn't rewrite their text, so a refresh in the middle of typing can't wipe what was entered.
QWidget *ProjectAdminScreen::buildProjectCard()
{
    const Project &project = _state->project();
    _name = new QLineEdit(project.name);
    _name->setObjectName(QStringLiteral("admin.name"));
    _description = new QPlainTextEdit(project.description);
    _description->setObjectName(QStringLiteral("admin.description"));
    // The editor's height is measured in text lines, between two and four plus 12 pixels. With a
    // line spacing of 17 that is 46 to 80 pixels; longer descriptions scroll.
    const int lineHeight = QFontMetrics(_description->font()).lineSpacing();
    _description->setMinimumHeight(lineHeight * 2 + 12);
    _description->setMaximumHeight(lineHeight * 4 + 12);
    _saved = plain(QString(), TextStyle::BodySmall, NolvaTokens::green());
    _saved->setObjectName(QStringLiteral("admin.saved"));
    _save = build::button(build::Button::Filled, QStringLiteral("Сохранить"), QStringLiteral("admin.save"));
    // Reads both fields at the moment of the click. The outcome isn't handled here: the state's
    // saved text or error appears through render().
    connect(_save, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("admin.save"), [this] {
                detach(_state->save(_name->text(), _description->toPlainText()), _state, QStringLiteral("save"));
            }));
    auto *slug = grey(QStringLiteral("Слаг: %1 · группа: %2").arg(project.slug, project.workgroup),
                      QStringLiteral("admin.slug"));
    QWidget *row = Row(8).add(slug, 1).add(_saved).add(_save).widget();
    auto *content
        = column({build::label(QStringLiteral("Название"), TextStyle::BodySmall, NolvaTokens::current().muted()), _name,
                  build::label(QStringLiteral("Описание"), TextStyle::BodySmall, NolvaTokens::current().muted()),
                  _description, row});
    // The space keeps the subtitle visible for the text that render() sets according to the user's
    // rights.
    return card(QStringLiteral("admin.project"), QStringLiteral("Проект"), QStringLiteral(" "), content, nullptr,
                &_projectSubtitle);
}

// Builds the fixed parts of the team card and two empty row columns. renderMembers and
// renderInvites own the content of these columns and look rows up by their position, so nothing
// else may be inserted into them.
QWidget *ProjectAdminScreen::buildTeamCard()
{
    const NolvaTokens tokens = NolvaTokens::current();
    _teamNote = plain(QString(), TextStyle::BodySmall, NolvaTokens::green());
    _teamNote->setObjectName(QStringLiteral("admin.team-note"));
    _membersProgress = new BusySpinner(24, tokens.primary());
    _membersProgress->setObjectName(QStringLiteral("admin.members.progress"));
    // The spinner runs from the start, because the member list is only known after loading;
    // renderMembers stops it.
    _membersProgress->setRunning(true);
    _membersEmpty = grey(QStringLiteral("Участников пока нет"), QStringLiteral("admin.members.empty"));
    auto *members = new QWidget;
    _memberRows = new QVBoxLayout(members);
    _memberRows->setContentsMargins(0, 0, 0, 0);
    _memberRows->setSpacing(4);
    _invitesHeading = grey(QStringLiteral("Ждём ответа"), QStringLiteral("admin.invites.heading"));
    auto *invites = new QWidget;
    _inviteRows = new QVBoxLayout(invites);
    _inviteRows->setContentsMargins(0, 0, 0, 0);
    _inviteRows->setSpacing(4);
    auto *content = column({_teamNote, _membersProgress, _membersEmpty, members, _invitesHeading, invites}, 6);
    _inviteButton = build::button(build::Button::Text, QStringLiteral("Позвать"), QStringLiteral("admin.invite"),
                                  QStringLiteral("person_add"));
    // The right is checked again at the click, although render() hides the button from those who
    // may not invite.
    connect(_inviteButton, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("admin.invite"), [this] {
                if (_state->canInvite())
                    detach(invite(), this, QStringLiteral("invite"));
            }));
    return card(QStringLiteral("admin.team"), QStringLiteral("Команда проекта"), QStringLiteral(" "), content,
                _inviteButton, &_teamSubtitle);
}

// The two segments share one handler that differs only in the flow key. The same two strings,
// "classic" and "express", are compared in render().
QWidget *ProjectAdminScreen::buildFlowCard()
{
    _flowClassic = segment(QStringLiteral("Основной процесс"), QStringLiteral("account_tree"),
                           QStringLiteral("admin.flow.classic"));
    _flowExpress = segment(QStringLiteral("Экспресс"), QStringLiteral("bolt"), QStringLiteral("admin.flow.express"));
    const auto choose = Telemetry::onValue<QString>(QStringLiteral("admin.flow"), [this](QString flow) {
        // The click has already toggled the pressed button. Rendering first puts both segments
        // back to the flow that really applies; the new one lights up only when the state reports
        // it.
        render();
        detach(_state->setFlow(flow), _state, QStringLiteral("flow"));
    });
    connect(_flowClassic, &QPushButton::clicked, this, [choose] { choose(QStringLiteral("classic")); });
    connect(_flowExpress, &QPushButton::clicked, this, [choose] { choose(QStringLiteral("express")); });
    _flowNote = grey(QString(), QStringLiteral("admin.flow.note"));
    auto *content = column({Row(0).add(_flowClassic).add(_flowExpress).stretch().widget(), _flowNote});
    // Kept in a list so that render() can show or hide such notes on all cards in one loop,
    // depending on the right to change things.
    _neitherNotes << grey(neitherNote);
    content->layout()->addWidget(_neitherNotes.last());
    _flowCard
        = card(QStringLiteral("admin.flow-card"), QStringLiteral("Как ведём проект"),
               QStringLiteral("Основной процесс — документы с утверждением заказчика, ворота этапов, эпики и ревью. "
                              "Экспресс — интервью, бриф, макет и сборка продукта агентом на машине разработчика, без "
                              "согласований. Переключать можно в любой момент: всё сделанное остаётся."),
               content);
    return _flowCard;
}

// Chooses between one agent and a team, with chips for the size of the team. The whole choice is a
// single number in the state: 1 is one agent, 2 to 4 is a team with that many helpers.
QWidget *ProjectAdminScreen::buildAgentsCard()
{
    _agentsOne
        = segment(QStringLiteral("Один агент"), QStringLiteral("person"), QStringLiteral("admin.agents-team.one"));
    _agentsTeam = segment(QStringLiteral("Команда агентов"), QStringLiteral("groups"),
                          QStringLiteral("admin.agents-team.team"));
    const auto team = Telemetry::onValue<bool>(QStringLiteral("admin.agents-team"), [this](bool asTeam) {
        // The selected segment pressed again changes nothing.
        render();
        // Prevents a loss of the chosen size: with 4 helpers set, pressing "Команда агентов" again
        // would otherwise write 3. Only a real switch goes on, to 3 helpers for the team or to 1.
        if (asTeam == (_state->effectiveAgents() > 1))
            return;
        detach(_state->setAgents(asTeam ? 3 : 1), _state, QStringLiteral("agents"));
    });
    connect(_agentsOne, &QPushButton::clicked, this, [team] { team(false); });
    connect(_agentsTeam, &QPushButton::clicked, this, [team] { team(true); });
    _agentsNote = grey(QString(), QStringLiteral("admin.agents.note"));
    _agentsLock = plain(QString(), TextStyle::BodySmall, NolvaTokens::amber());
    _agentsLock->setObjectName(QStringLiteral("admin.agents.lock"));
    Row chips(6);
    chips.add(grey(QStringLiteral("Помощников одновременно:")));
    // The chips are stored in the order 2, 3, 4. render() relies on that when it takes chip i as
    // the number i + 2, so a change of this range has to be made there too.
    for (int n = 2; n <= 4; ++n) {
        auto *chip = segment(QString::number(n), {}, QStringLiteral("admin.agents-count.%1").arg(n));
        const auto pick = Telemetry::onArg<int>(QStringLiteral("admin.agents-count"), [this](int count) {
            render();
            detach(_state->setAgents(count), _state, QStringLiteral("agents"));
        });
        // n is captured by value; the loop variable itself is gone by the time of a click.
        connect(chip, &QPushButton::clicked, this, [pick, n] { pick(n); });
        _agentChips << chip;
        chips.add(chip);
    }
    _agentsChipRow = chips.stretch().widget();
    auto *content = column(
        {Row(0).add(_agentsOne).add(_agentsTeam).stretch().widget(), _agentsNote, _agentsLock, _agentsChipRow});
    _neitherNotes << grey(QStringLiteral("Выбирают бизнес-аналитик и администратор проекта."));
    content->layout()->addWidget(_neitherNotes.last());
    _agentsCard = card(
        QStringLiteral("admin.agents-card"), QStringLiteral("Агенты сборки"),
        QStringLiteral(
            "Как агент собирает продукт экспрессом. Один агент идёт по плану пункт за пунктом — медленнее, но дешевле. "
            "Команда: главный агент пишет план дорожками (бэкенд, приложение, веб…), помощники делают свои дорожки "
            "одновременно, каждый в своей копии репозитория, а главный вливает их работу в ветку local — быстрее, но "
            "лимит подписки Claude тратится в разы быстрее. Здесь — способ по умолчанию; перед «Собрать» его можно "
            "поменять на шаге «Сборка». Начатая версия доезжает тем же способом: сменить — со следующей итерации."),
        content);
    return _agentsCard;
}

// The button only starts openSkills. The card is hidden by render() as long as no views are
// registered that could show the skills.
QWidget *ProjectAdminScreen::buildSkillsCard()
{
    auto *button
        = build::button(build::Button::Outlined, QStringLiteral("Навыки проекта"), QStringLiteral("admin.skills"));
    connect(button, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("admin.skills"), [this] {
                detach(openSkills(), this, QStringLiteral("developer skills"));
            }));
    _skillsCard = card(QStringLiteral("admin.skills-card"), QStringLiteral("Навыки разработчика"),
                       QStringLiteral("Личные навыки действуют в этой папке. Общие можно передать команде через Git."),
                       Row(0).add(button).stretch().widget());
    return _skillsCard;
}

// One checkbox for the gates. Its meaning is the reverse of the state's value: checked means that
// gatesOff is false.
QWidget *ProjectAdminScreen::buildGatesCard()
{
    _gates = new QCheckBox(QStringLiteral("Ворота этапов включены"));
    _gates->setObjectName(QStringLiteral("admin.gates"));
    // clicked, unlike toggled, isn't emitted by setChecked. render() can therefore set the box
    // without starting another change. The same holds for the notification boxes.
    connect(_gates, &QCheckBox::clicked, this, Telemetry::onValue<bool>(QStringLiteral("admin.gates"), [this](bool on) {
                detach(setGates(on), this, QStringLiteral("gates"));
            }));
    _gatesNote = grey(QString(), QStringLiteral("admin.gates.note"));
    _gatesWarning = plain(QStringLiteral("⚠ Документация проекта может быть неполной: агентам разработки и ревью не на "
                                         "что опереться там, где документов нет, — возможны ошибки."),
                          TextStyle::BodySmall, NolvaTokens::amber());
    _gatesWarning->setObjectName(QStringLiteral("admin.gates.warning"));
    auto *content = column({_gates, _gatesNote, _gatesWarning}, 4);
    _neitherNotes << grey(neitherNote);
    content->layout()->addWidget(_neitherNotes.last());
    return card(
        QStringLiteral("admin.gates-card"), QStringLiteral("Этапы проекта"),
        QStringLiteral("Ворота этапов не пускают дальше, пока не готовы документы прежних этапов. Для проекта, "
                       "пришедшего уже готовым, их можно отключить. Решают бизнес-аналитик и администратор проекта."),
        content);
}

// Creates one checkbox per notice kind and stores it under the kind's name, the key that
// renderNotifications uses to read the setting back.
QWidget *ProjectAdminScreen::buildNotificationsCard()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    _notifyOff = plain(QStringLiteral("Все уведомления выключены в настройках приложения."), TextStyle::BodySmall,
                       NolvaTokens::amber());
    _notifyOff->setObjectName(QStringLiteral("admin.notify.off"));
    layout->addWidget(_notifyOff);
    for (const AdminNoticeKind &kind : ProjectAdminState::noticeKinds()) {
        auto *box = new QCheckBox(kind.label);
        box->setObjectName(QStringLiteral("admin.notify.") + kind.name);
        // The handler gets its own copy of the name, since kind is a reference that ends with the
        // loop pass.
        const QString name = kind.name;
        connect(box, &QCheckBox::clicked, this,
                Telemetry::onValue<bool>(QStringLiteral("admin.notify"), [this, name](bool on) {
                    detach(setNotify(name, on), this, QStringLiteral("notification choice"));
                }));
        layout->addWidget(box);
        auto *explanation = grey(kind.explanation);
        explanation->setContentsMargins(24, 0, 0, 4);
        layout->addWidget(explanation);
        _notify.insert(kind.name, box);
    }
    return card(QStringLiteral("admin.notify-card"), QStringLiteral("Уведомления"),
                QStringLiteral("Какие события проекта показывать карточкой и считать на значках — у вкладки, у проекта "
                               "и на иконке приложения. Настройка — на этом компьютере."),
                content);
}

// Reset and deletion in a red frame. render() shows the whole card to administrators only, and
// disables both buttons while the state is busy, which is why the style has a disabled rule.
QWidget *ProjectAdminScreen::buildDangerZone()
{
    const QColor red = NolvaTokens::red();
    const QString redCss
        = QStringLiteral("QPushButton{color:%1;border:1px solid %1;border-radius:6px;padding:6px 14px;}"
                         "QPushButton:disabled{color:%2;border-color:%2;}")
              .arg(NolvaTokens::css(red), NolvaTokens::css(NolvaTokens::current().border()));
    _resetButton = build::button(build::Button::Outlined, QStringLiteral("Сбросить документы"),
                                 QStringLiteral("admin.docs-reset"), QStringLiteral("restart_alt"));
    _resetButton->setStyleSheet(redCss);
    connect(_resetButton, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("admin.docs-reset"), [this] {
                detach(resetDocs(), this, QStringLiteral("documents reset"));
            }));
    _destroyButton = build::button(build::Button::Outlined, QStringLiteral("Уничтожить проект"),
                                   QStringLiteral("admin.destroy"), QStringLiteral("delete_forever"));
    _destroyButton->setStyleSheet(redCss);
    connect(_destroyButton, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("admin.destroy"), [this] {
                detach(destroy(), this, QStringLiteral("project deletion"));
            }));
    auto *divider = new QFrame;
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background:%1;").arg(NolvaTokens::css(NolvaTokens::current().border())));
    Card c(QStringLiteral("admin.danger"));
    c.fill(NolvaTokens::current().surface()).border(red).radius(12).inset(16).spacing(10);
    c.add(Row(8)
              .add(build::icon(QStringLiteral("warning"), 20, red))
              .add(plain(QStringLiteral("Опасная зона"), TextStyle::TitleMedium, red), 1)
              .widget());
    c.add(plain(QStringLiteral(
        "Уничтожение проекта уносит его целиком: документы, макеты, переписку, записи, окружения в кластере, "
        "репозиторий и проект в CI. Действие доступно только администратору проекта и не отменяется.")));
    c.add(plain(QStringLiteral("Сбросить документы — вернуть проект к началу формирования документов: уйдут BRD, ФТ, "
                               "СРС и прочие собранные документы, всё, что сделал разбор кода (папка «Из кода», "
                               "вопросы, состав компонентов, прототипы, макеты и брифы дизайна). Идея, свои материалы, "
                               "код и репозиторий остаются; тексты сброшенного сохранятся архивным документом.")));
    c.add(Row(0).add(_resetButton).stretch().widget()).add(divider).add(Row(0).add(_destroyButton).stretch().widget());
    _danger = c.frame();
    return _danger;
}

// Adds the colour tile once. It does nothing when a tile exists or when no views are registered,
// so it can be called repeatedly without creating a second one.
void ProjectAdminScreen::placeColorTile()
{
    if (!_colorTile) {
        if (auto *views = Ports::get<SettingsNoticesViews>()) {
            const Project &project = _state->project();
            // The key is "p:" plus the project id, for example "p:42" for the id 42.
            _colorTile = views->myColorTile(QStringLiteral("p:") + project.id,
                                            QStringLiteral("Цвет проекта «%1»").arg(project.name));
            if (_colorTile)
                _colorBox->addWidget(_colorTile);
        }
    }
    // The tile is held by a pointer that can be tested for null, so the card also disappears if
    // the views gave no tile or the tile has since been destroyed, as soon as this method runs
    // again.
    _colorCard->setVisible(!_colorTile.isNull());
}

// Creates the control, or replaces it after a change of rights. Calling it again with unchanged
// rights leaves an existing control in place.
void ProjectAdminScreen::placeReviewControl()
{
    // The independent code check's control comes with the reviews' views.
    // Made anew when the rights became known only after it was made.
    if (_reviewControl && _reviewControlAdmin != _state->isAdmin())
        delete _reviewControl.data();
    // Also reached right after the deletion above, because deleting the object clears the guarded
    // pointer; the new control is then made in the same call.
    if (!_reviewControl) {
        if (auto *views = Ports::get<ReviewsViews>()) {
            // Remembers which rights the control was made with. The control gets them only at
            // creation, so this value is the only way to notice later that it is out of date.
            _reviewControlAdmin = _state->isAdmin();
            _reviewControl = views->codeReviewPolicyControl(_state->project().id, nullptr, _reviewControlAdmin);
            if (_reviewControl)
                _reviewBox->addWidget(_reviewControl);
        }
    }
    _reviewCard->setVisible(!_reviewControl.isNull());
}

// Copies the whole state into the widgets and changes nothing in the state. It may run at any time
// and any number of times: after a change signal, or from a click handler that wants a toggled
// button set back.
void ProjectAdminScreen::render()
{
    const ProjectAdminState &s = *_state;
    // Two levels of rights run through this method. mayChange opens inviting, process, agents and
    // gates; admin also opens name, description and the danger card.
    const bool mayChange = s.canInvite();
    const bool admin = s.isAdmin();
    _projectSubtitle->setText(admin ? QStringLiteral("Название и описание видны всем участникам и заказчику.")
                                    : QStringLiteral("Название и описание правит администратор проекта."));
    _name->setEnabled(admin);
    _description->setEnabled(admin);
    _save->setVisible(admin);
    _danger->setVisible(admin);
    _inviteButton->setVisible(mayChange);
    if (admin)
        _teamSubtitle->setText(QStringLiteral("Кто входит в проект и с каким правом. Пришедшие командой правятся в "
                                              "самой команде — на сайте, в разделе группы."));
    else if (s.isAnalyst())
        _teamSubtitle->setText(QStringLiteral("Вы зовёте в проект разработчиков и заказчика; роли и остальных "
                                              "участников назначает администратор проекта."));
    else
        _teamSubtitle->setText(
            QStringLiteral("Кто входит в проект. Состав ведут администратор проекта и бизнес-аналитик."));
    for (QLabel *note : std::as_const(_neitherNotes))
        note->setVisible(!mayChange);
    // The notice is only given an error when there is one; otherwise it is just hidden with its
    // old content.
    _error->setVisible(!s.error().isEmpty());
    if (!s.error().isEmpty())
        _error->setError(CaughtError(s.error()));

    _saved->setText(s.saved().isEmpty() ? QString() : QStringLiteral("✓ ") + s.saved());
    _saved->setVisible(!s.saved().isEmpty());
    _save->setEnabled(!s.busy());

    _teamNote->setText(s.teamNote().isEmpty() ? QString() : QStringLiteral("✓ ") + s.teamNote());
    _teamNote->setVisible(!s.teamNote().isEmpty());
    renderMembers();
    renderInvites();

    // The flow card is dropped for accounts in express mode, whatever the project's own flow is.
    _flowCard->setVisible(!Account::instance()->express());
    const QString flow = s.flow();
    // An empty flow means that it isn't known yet: neither segment is checked, and flowOpen below
    // keeps both closed.
    _flowClassic->setChecked(flow == QLatin1String("classic"));
    _flowExpress->setChecked(flow == QLatin1String("express"));
    const bool flowOpen = !flow.isEmpty() && mayChange && !s.busy();
    _flowClassic->setEnabled(flowOpen);
    _flowExpress->setEnabled(flowOpen);
    _flowNote->setText(flow == QLatin1String("express")
                           ? QStringLiteral("Экспресс: ворота этапов выключены, первая вкладка — «Экспресс». При "
                                            "возврате в основной процесс ворота включатся, если их выключил экспресс.")
                           : QStringLiteral("Основной процесс: первая вкладка — «ИИ-мастер»."));

    // The agents card belongs to the express process, so it follows the flow and appears or
    // vanishes with a switch.
    _agentsCard->setVisible(flow == QLatin1String("express"));
    // A single number drives the card. With 3, the team segment is checked, the note says up to 3
    // helpers, and the chip at index 1 is lit, since 1 + 2 = 3. With 1, the chips are hidden.
    const int mode = s.effectiveAgents();
    const bool team = mode > 1;
    _agentsOne->setChecked(!team);
    _agentsTeam->setChecked(team);
    _agentsNote->setText(team ? QStringLiteral("Быстро и дорого: главный агент и до %1 помощников одновременно. Все "
                                               "чаты — в «Чатах» → «С ИИ», ход каждого — на шаге «Сборка».")
                                    .arg(mode)
                              : QStringLiteral("Медленно и дешевле: один агент, пункт за пунктом."));
    // A lock means that a version is being built with the current choice. It closes all the agent
    // buttons, and the amber line names the version as the reason.
    const std::optional<AgentsLock> &lock = s.expressAgentsLock();
    _agentsLock->setVisible(lock.has_value());
    if (lock)
        _agentsLock->setText(
            QStringLiteral("Версия %1 собирается %2 — способ закреплён за ней, сменить можно со следующей итерации.")
                .arg(lock->number, team ? QStringLiteral("командой агентов") : QStringLiteral("одним агентом")));
    const bool agentsOpen = mayChange && !s.busy() && !lock;
    _agentsOne->setEnabled(agentsOpen);
    _agentsTeam->setEnabled(agentsOpen);
    _agentsChipRow->setVisible(team);
    for (int i = 0; i < _agentChips.size(); ++i) {
        _agentChips[i]->setChecked(mode == i + 2);
        _agentChips[i]->setEnabled(agentsOpen);
    }

    // Tested anew in each render, so the card appears when the views are registered later and the
    // watch calls render().
    _skillsCard->setVisible(Ports::get<SettingsNoticesViews>() != nullptr);
    // The rights can become known after the control was made; the comparison avoids rebuilding it
    // in the ordinary case.
    if (_reviewControl && _reviewControlAdmin != admin)
        placeReviewControl();

    // Three cases: no value means not known yet, and the box then shows "on" but is disabled;
    // false shows it checked, true unchecked. Only a known value can be changed.
    const std::optional<bool> gatesOff = s.gatesOff();
    const bool off = gatesOff.value_or(false);
    _gates->setChecked(!off);
    _gates->setEnabled(gatesOff.has_value() && mayChange && !s.busy());
    _gatesNote->setText(off ? QStringLiteral("Отключены: на следующий этап можно перейти без обязательных документов. "
                                             "ИИ-мастер по-прежнему подсказывает, чего не хватает.")
                            : QStringLiteral("Переход на следующий этап — только когда готовы нужные документы."));
    _gatesWarning->setVisible(off);

    // Called here as well as from the settings signal, so that a full render leaves no part
    // behind.
    renderNotifications();

    // Prevents a second reset or deletion from being started while the state is still at work.
    _resetButton->setEnabled(!s.busy());
    _destroyButton->setEnabled(!s.busy());
}

// Brings the member rows in line with the list without rebuilding them. A row is found by member
// id, created on first sight, moved to its place, refilled, and removed when its id is gone.
// Keeping rows avoids flicker and leaves their buttons and connections in place.
void ProjectAdminScreen::renderMembers()
{
    const NolvaTokens tokens = NolvaTokens::current();
    // No value and an empty list differ: without a value the list is still loading and the spinner
    // runs; an empty list shows "Участников пока нет".
    const std::optional<QList<AdminMember>> &members = _state->members();
    _membersProgress->setVisible(!members.has_value());
    _membersProgress->setRunning(!members.has_value());
    _membersEmpty->setVisible(members && members->isEmpty());
    const QList<AdminMember> list = members.value_or(QList<AdminMember>{});
    QSet<QString> seen;
    for (int index = 0; index < list.size(); ++index) {
        const AdminMember &m = list[index];
        seen.insert(m.id);
        // The lookup inserts an empty row for an unknown id, and the null frame marks it as not
        // built yet. Widgets and connections are thus made once per id.
        MemberRow &row = _rows[m.id];
        if (!row.frame) {
            row.badge = build::badge(QString(), tokens.primary());
            row.badge->setFixedSize(32, 32);
            row.badge->setStyleSheet(row.badge->styleSheet() + QStringLiteral("border-radius:16px;"));
            row.badge->setAlignment(Qt::AlignCenter);
            row.title = plain(QString());
            row.subtitle = grey(QString());
            row.edit = build::button(build::Button::Text, QString(), QStringLiteral("admin.member.edit"),
                                     QStringLiteral("edit"));
            row.edit->setToolTip(QStringLiteral("Роль и право"));
            row.remove = build::button(build::Button::Text, QString(), QStringLiteral("admin.member.remove"),
                                       QStringLiteral("person_remove"));
            row.remove->setToolTip(QStringLiteral("Убрать из проекта"));
            // The handlers keep the id, not the member. The row outlives this list, and the
            // current member is looked up by id when the button is pressed.
            const QString id = m.id;
            connect(row.edit, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("admin.member.edit"),
                                  [this, id] { detach(editMember(id), this, QStringLiteral("member role")); }));
            connect(row.remove, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("admin.member.remove"),
                                  [this, id] { detach(removeMember(id), this, QStringLiteral("member removal")); }));
            auto *texts = new QVBoxLayout;
            texts->setSpacing(0);
            texts->addWidget(row.title);
            texts->addWidget(row.subtitle);
            auto *frame = new QFrame;
            frame->setObjectName(QStringLiteral("admin.member.row.") + m.id);
            auto *layout = new QHBoxLayout(frame);
            layout->setContentsMargins(0, 4, 0, 4);
            layout->addWidget(row.badge);
            layout->addLayout(texts, 1);
            layout->addWidget(row.edit);
            layout->addWidget(row.remove);
            row.frame = frame;
        }
        // Moves only rows in the wrong place. From A, B, C to the list C, A: C is at 2 instead of
        // 0 and goes to the front, A is then at 1 and stays, B is left over at the end for the
        // clean-up below.
        if (_memberRows->indexOf(row.frame) != index) {
            _memberRows->removeWidget(row.frame);
            _memberRows->insertWidget(index, row.frame);
        }
        const QString name = m.shownName();
        // The badge shows the first letter in upper case; a member without a shown name gets "?".
        row.badge->setText(name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper());
        row.title->setText(name);
        QStringList parts;
        // Missing parts are passed as empty strings and skipped, so the separator dots never stand
        // next to a gap.
        for (const QString &part :
             {m.email, m.func.isEmpty() ? QString() : AdminRoles::funcLabel(m.func),
              m.permission.isEmpty() ? QString() : AdminRoles::permissionLabel(m.permission),
              m.viaTeam.isEmpty() ? QString() : QStringLiteral("через команду «%1»").arg(m.viaTeam)})
            if (!part.isEmpty())
                parts << part;
        row.subtitle->setText(parts.join(QStringLiteral(" · ")));
        // Members who came with a team are changed in the team itself, so their row has no edit
        // button even for an administrator. Removal is decided separately by the state.
        row.edit->setVisible(_state->isAdmin() && m.viaTeam.isEmpty());
        row.remove->setVisible(_state->canRemove(m));
        row.frame->show();
    }
    // Removes rows whose id wasn't in the list. The iterator is taken from erase, because the old
    // one is invalid afterwards; deleteLater postpones the frame's end to the event loop, so a row
    // isn't destroyed under a handler that is still running.
    for (auto it = _rows.begin(); it != _rows.end();) {
        if (!seen.contains(it.key())) {
            it->frame->deleteLater();
            it = _rows.erase(it);
        } else {
            ++it;
        }
    }
}

// Same scheme as renderMembers, with invitations keyed by their own ids in a separate map. The row
// type is shared: here edit holds the copy button and remove the revoke button.
void ProjectAdminScreen::renderInvites()
{
    const QList<AdminInvite> &invites = _state->invites();
    _invitesHeading->setVisible(!invites.isEmpty());
    QSet<QString> seen;
    for (int index = 0; index < invites.size(); ++index) {
        const AdminInvite &invite = invites[index];
        seen.insert(invite.id);
        MemberRow &row = _inviteRowsById[invite.id];
        if (!row.frame) {
            row.badge = build::icon(QStringLiteral("mail"), 20, NolvaTokens::current().muted());
            row.title = plain(QString());
            row.subtitle = grey(QString());
            row.edit = build::button(build::Button::Text, QString(), QStringLiteral("admin.invite.copy"),
                                     QStringLiteral("link"));
            row.edit->setToolTip(QStringLiteral("Скопировать ссылку"));
            row.remove = build::button(build::Button::Text, QString(), QStringLiteral("admin.invite.revoke"),
                                       QStringLiteral("close"));
            row.remove->setToolTip(QStringLiteral("Отозвать приглашение"));
            const QString id = invite.id;
            connect(row.edit, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("admin.invite.copy"), [this, id] {
                        // The link is taken from the current invitations at the click. If the
                        // invitation has gone in the meantime, nothing is copied and the clipboard
                        // keeps its content.
                        for (const AdminInvite &i : _state->invites())
                            if (i.id == id)
                                QApplication::clipboard()->setText(i.url);
                    }));
            connect(row.remove, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("admin.invite.revoke"), [this, id] {
                        detach(revokeInvite(id), this, QStringLiteral("invitation revocation"));
                    }));
            auto *texts = new QVBoxLayout;
            texts->setSpacing(0);
            texts->addWidget(row.title);
            texts->addWidget(row.subtitle);
            auto *frame = new QFrame;
            frame->setObjectName(QStringLiteral("admin.invite.row.") + invite.id);
            auto *layout = new QHBoxLayout(frame);
            layout->setContentsMargins(0, 4, 0, 4);
            layout->addWidget(row.badge);
            layout->addLayout(texts, 1);
            layout->addWidget(row.edit);
            layout->addWidget(row.remove);
            row.frame = frame;
        }
        // Compares the row's real position with the wanted one and moves it only when they differ,
        // as with the members.
        if (_inviteRows->indexOf(row.frame) != index) {
            _inviteRows->removeWidget(row.frame);
            _inviteRows->insertWidget(index, row.frame);
        }
        row.title->setText(invite.email);
        QStringList parts{AdminRoles::funcLabel(invite.func)};
        if (!invite.invitedBy.isEmpty())
            parts << QStringLiteral("позвал(а) %1").arg(invite.invitedBy);
        // An invalid date simply leaves the part out. A valid one is turned into local time first,
        // since the day can differ near midnight; 5 March gives "ссылка до 5.03", with only the
        // month padded to two digits.
        if (invite.expiresAt.isValid()) {
            const QDate day = invite.expiresAt.toLocalTime().date();
            parts << QStringLiteral("ссылка до %1.%2")
                         .arg(QString::number(day.day()),
                              QString::number(day.month()).rightJustified(2, QLatin1Char('0')));
        }
        row.subtitle->setText(parts.join(QStringLiteral(" · ")));
        row.frame->show();
    }
    // Drops the rows of invitations that were revoked, accepted or have otherwise left the list.
    for (auto it = _inviteRowsById.begin(); it != _inviteRowsById.end();) {
        if (!seen.contains(it.key())) {
            it->frame->deleteLater();
            it = _inviteRowsById.erase(it);
        } else {
            ++it;
        }
    }
}

// Refreshes only the notification card, so a change of settings doesn't need a full render. With
// the global switch off, the boxes are disabled but still show the stored choice, which applies
// again later.
void ProjectAdminScreen::renderNotifications()
{
    AppSettings *settings = AppSettings::instance();
    if (!settings)
        return;
    const bool allOff = settings->notificationsOff();
    _notifyOff->setVisible(allOff);
    const QString project = _state->project().id;
    for (auto it = _notify.cbegin(); it != _notify.cend(); ++it) {
        it.value()->setChecked(settings->notifyEnabled(project, it.key()));
        it.value()->setEnabled(!allOff);
    }
}

// Asks for a new role and right and passes them to the state. The id comes from a row that may be
// older than the list, so an unknown id, or a list not loaded, ends the flow quietly.
QCoro::Task<void> ProjectAdminScreen::editMember(QString id)
{
    const CoGuard guard(this);
    // A copy rather than a pointer: the loop runs over a temporary list, and the member is still
    // needed after the dialog, when the state's list may have been replaced.
    std::optional<AdminMember> member;
    for (const AdminMember &m : _state->members().value_or(QList<AdminMember>{}))
        if (m.id == id)
            member = m;
    if (!member)
        co_return;
    // The task is stored in a local, so it lives in this coroutine's frame until the await on it
    // has ended. The other flows here do the same.
    auto asked = AdminDialogs::editMember(this, *member);
    const auto chosen = co_await guard(asked);
    if (!chosen)
        co_return;
    auto change = _state->setMember(*member, chosen->first, chosen->second);
    co_await guard(change);
}

// Same pattern as editMember: look up by id, copy, ask, then change. Nothing is removed from the
// screen here; the row goes when the state reports its new list.
QCoro::Task<void> ProjectAdminScreen::removeMember(QString id)
{
    const CoGuard guard(this);
    std::optional<AdminMember> member;
    for (const AdminMember &m : _state->members().value_or(QList<AdminMember>{}))
        if (m.id == id)
            member = m;
    if (!member)
        co_return;
    auto asked = AdminDialogs::confirmRemove(this, *member);
    const bool yes = co_await guard(asked);
    if (!yes)
        co_return;
    auto change = _state->removeMember(*member);
    co_await guard(change);
}

// Runs in four steps: fetch the people on offer, ask for address and role, send, and show the link
// if there is one. Leaving any step without a result ends the flow there.
QCoro::Task<void> ProjectAdminScreen::invite()
{
    const CoGuard guard(this);
    // The offer is fetched before the dialog opens, so there is a short wait between the click and
    // the dialog.
    auto offered = _state->offerList();
    const QList<WorkgroupPerson> offer = co_await guard(offered);
    auto asked = AdminDialogs::invite(this, offer, _state->inviteFuncs(), _state->isAdmin());
    const auto chosen = co_await guard(asked);
    if (!chosen)
        co_return;
    auto sent = _state->invite(chosen->first, chosen->second);
    const std::optional<QString> link = co_await guard(sent);
    // No link means there is nothing to hand over, so the last dialog is skipped.
    if (!link)
        co_return;
    auto shown = AdminDialogs::showLink(this, chosen->first, *link);
    co_await guard(shown);
}

// Revokes without asking back. An id that is no longer in the list does nothing.
QCoro::Task<void> ProjectAdminScreen::revokeInvite(QString id)
{
    const CoGuard guard(this);
    for (const AdminInvite &i : _state->invites())
        if (i.id == id) {
            auto change = _state->revokeInvite(i);
            co_await guard(change);
            // Must follow the await directly. The list may have changed during the wait, and
            // another pass of the loop would go on with an iterator of the old list.
            co_return;
        }
}

// Switching on takes effect directly, switching off needs a confirmation first. The parameter is
// the box's new position, so it is negated for setGatesOff: on = false becomes setGatesOff(true).
QCoro::Task<void> ProjectAdminScreen::setGates(bool on)
{
    const CoGuard guard(this);
    if (!on) {
        // The switch shows the state, not the press, until the answer.
        render();
        auto asked = AdminDialogs::confirmGatesOff(this);
        const bool yes = co_await guard(asked);
        if (!yes)
            co_return;
    }
    auto change = _state->setGatesOff(!on);
    co_await guard(change);
}

// Stores one notification choice for this project. Both arguments are held by value in the
// coroutine, because the click handler that passed them has long returned when the write ends.
QCoro::Task<void> ProjectAdminScreen::setNotify(QString kind, bool on)
{
    const CoGuard guard(this);
    const QString project = _state->project().id;
    auto write = AppSettings::instance()->setNotifyEnabled(project, kind, on);
    // Up to guard.check() the code after this await works with locals and global services only and
    // doesn't touch the screen; renderNotifications, which does, has to stay below the check.
    co_await guard.outlive(write);
    // When a kind is switched off, its notices for this project are cleared too; switching on has
    // nothing to clear.
    if (!on)
        if (auto *notices = Ports::get<SettingsNotices>())
            notices->clearKind(project, kind);
    guard.check();
    // The click has already moved the box; reading the setting back makes it show what was really
    // stored.
    renderNotifications();
}

// Opens the developer skills for the project's local folder. Without a bound folder the user gets
// a hint, and without registered views nothing happens.
QCoro::Task<void> ProjectAdminScreen::openSkills()
{
    const CoGuard guard(this);
    const QString folder = AppSettings::instance()->syncDir(_state->project().id);
    if (folder.isEmpty()) {
        SnackBar::show(this, QStringLiteral("Сначала привяжите папку репозитория во вкладке «Файлы»."), 4000);
        co_return;
    }
    if (auto *views = Ports::get<SettingsNoticesViews>()) {
        auto shown = views->showDeveloperSkills(window(), folder);
        co_await guard(shown);
    }
}

// Preview, confirmation, reset, outcome, and on request the collecting of new documents. The
// preview comes first because the confirmation dialog lists its content and blocks the reset when
// something is signed.
QCoro::Task<void> ProjectAdminScreen::resetDocs()
{
    const CoGuard guard(this);
    auto read = _state->resetPreview();
    const std::optional<ResetPreview> preview = co_await guard(read);
    if (!preview)
        co_return;
    auto asked = AdminDialogs::confirmReset(this, *preview, _state->project().slug, _state->project().name);
    const std::optional<QString> confirmation = co_await guard(asked);
    if (!confirmation)
        co_return;
    // The typed confirmation travels on to the state instead of being reduced to a yes.
    auto reset = _state->resetDocs(*confirmation);
    const std::optional<ResetResult> result = co_await guard(reset);
    if (!result)
        co_return;
    const QString projectId = _state->project().id;
    // Read before the outcome dialog, since it decides whether that dialog offers to gather
    // documents; the wizard later gets the same value.
    const QString folder = AppSettings::instance()->syncDir(projectId);
    auto *codeDocs = Ports::get<CodeDocsViews>();
    // The offer needs both a bound folder and registered views. If one of them is missing, the
    // dialog has no accepting button and gather stays false.
    auto done = AdminDialogs::resetDone(this, *result, !folder.isEmpty() && codeDocs);
    const bool gather = co_await guard(done);
    if (!gather)
        co_return;
    // The views are requested again rather than reusing codeDocs, because the registration can
    // change while the dialog is open.
    if (auto *views = Ports::get<CodeDocsViews>()) {
        auto wizard = views->showCodeDocsWizard(this, projectId, folder);
        co_await guard(wizard);
    }
}

// Deletes the project after the typed confirmation and then shows what couldn't be cleaned up.
QCoro::Task<void> ProjectAdminScreen::destroy()
{
    const CoGuard guard(this);
    // A copy, so the name and slug in the dialog don't depend on the state's project staying
    // unchanged.
    const Project project = _state->project();
    auto asked = AdminDialogs::confirmDestroy(this, project.name, project.slug);
    const std::optional<QString> confirmation = co_await guard(asked);
    if (!confirmation)
        co_return;
    // The warnings belong to the main window: the deletion closes this tab.
    const QPointer<QWidget> window = this->window();
    auto deletion = _state->destroy(*confirmation);
    const std::optional<QStringList> warnings = co_await guard(deletion);
    // Three reasons to stop: the deletion gave no result, it left no warnings, or the window to
    // show them over has gone.
    if (!warnings || warnings->isEmpty() || !window)
        co_return;
    auto shown = AdminDialogs::showWarnings(window, *warnings);
    co_await guard(shown);
}

namespace ProjectAdminArea {

// Registers the tab's factory once. Repeated calls return early, so the registry isn't given a
// second factory for the same tab.
void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Clears the flag on a test reset, so that a later install() registers the tab again.
    TestResets::add(QStringLiteral("ProjectAdminArea"), [] { installed = false; });
    // The factory captures nothing and takes all it needs from the context it is called with; the
    // new screen belongs to the given parent.
    ProjectTabRegistry::registerTab(ProjectTabId::Admin, [](const ProjectTabContext &context, QWidget *parent) {
        return new ProjectAdminScreen(context.project, context.membership, context.renamed, context.deleted,
                                      context.setFlow, parent);
    });
}

} // namespace ProjectAdminArea
