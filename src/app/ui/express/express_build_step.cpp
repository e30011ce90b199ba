#include "ui/express/express_build_step.h"

#include "core/app_settings.h"
#include "core/nolva_theme.h"
#include "models/json_read.h"
#include "services/coding/coding_service.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_lanes.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/flow_layout.h"
#include "ui/express/express_banners.h"
#include "ui/express/express_plan_tiles.h"
#include "ui/express/express_start.h"
#include "ui/express/express_team.h"

#include <QJsonArray>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString textOf(const QJsonObject &o, const char *key)
{
    return json_read::text(o.value(QLatin1String(key)));
}

QLabel *line(const QString &t, const QColor &color = {}, int size = 13, QFont::Weight weight = QFont::Normal)
{
    auto *l = build::label(t, build::font(TextStyle::BodyMedium, size, weight), color, true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// A button whose operation the running build driver does not offer here.
QPushButton *unavailable(QPushButton *button)
{
    button->setEnabled(false);
    button->setToolTip(QStringLiteral("Действие недоступно в этой сборке программы"));
    return button;
}

} // namespace

BuildView ExpressBuildStep::chooseView(const BuildViewInputs &in)
{
    if (in.paused)
        return BuildView::Paused;
    if ((in.versionState == QLatin1String("interview") || in.versionState == QLatin1String("building"))
        && !in.deviceId.isEmpty() && in.deviceId != in.thisDevice)
        return BuildView::OtherMachine;
    if (in.awaitingApproval)
        return BuildView::Approval;
    if (in.planning)
        return BuildView::PlanWritten;
    return BuildView::General;
}

QString ExpressBuildStep::recoveryCommit(const QJsonObject &version)
{
    const QJsonObject record = version.value(QLatin1String("build")).toObject();
    for (const QJsonValue &v : {record.value(QLatin1String("commit_sha")), version.value(QLatin1String("plan_sha")),
                                version.value(QLatin1String("source_sha"))})
        if (v.isString() && !v.toString().isEmpty())
            return v.toString();
    return {};
}

QString ExpressBuildStep::auditLine(const QString &auditBlock)
{
    return auditBlock.isEmpty() ? QString() : QStringLiteral("Сначала технический аудит: %1 (шаг 1).").arg(auditBlock);
}

QString ExpressBuildStep::designLine(const QStringList &designBlock)
{
    return designBlock.isEmpty()
        ? QString()
        : QStringLiteral("Сначала макеты (шаг 2): %1.").arg(designBlock.join(QStringLiteral("; ")));
}

bool ExpressBuildStep::startEnabled(const StartInputs &in)
{
    return !in.busy && !in.busyComponents && in.next == QLatin1String("build") && in.folder && in.auditBlock.isEmpty()
        && in.designBlock.isEmpty();
}

QString ExpressBuildStep::wakeLabel(const WakeInputs &in)
{
    if (!in.runningHere || !in.limitText.isEmpty() || in.questions)
        return {};
    const bool shown = in.lanes ? (!in.blockingReason.isEmpty() || in.teamStuck) : !in.working;
    if (!shown)
        return {};
    return in.blocked ? QStringLiteral("Повторить после устранения причины") : QStringLiteral("Продолжить сборку");
}

ExpressBuildStep::ExpressBuildStep(ExpressScreenState &state, QWidget *parent) : QWidget(parent), _state(state)
{
    setObjectName(QStringLiteral("express.build"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    connect(&_state, &ExpressScreenState::changed, this, &ExpressBuildStep::refresh);
    refresh();
}

QJsonObject ExpressBuildStep::statusMap() const
{
    ExpressBuild *b = _state.build();
    if (b && !b->status.isEmpty())
        return b->status;
    return _state.version().value(QLatin1String("build")).toObject();
}

void ExpressBuildStep::refresh()
{
    delete _content;
    _content = new QWidget(this);
    auto *col = new QVBoxLayout(_content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    layout()->addWidget(_content);

    ExpressBuild *b = _state.build();
    AppSettings *settings = AppSettings::instance();
    const QJsonObject v = _state.version();
    BuildViewInputs in;
    in.paused = b && b->paused();
    in.versionState = textOf(v, "state");
    in.deviceId = textOf(v, "device_id");
    in.thisDevice = settings ? settings->deviceId() : QString();
    in.awaitingApproval = b && b->awaitingPlanApproval();
    in.planning = b && b->planning;
    _view = chooseView(in);
    _content->setProperty("view", int(_view));
    switch (_view) {
    case BuildView::Paused:
        pausedView(col);
        break;
    case BuildView::OtherMachine:
        otherMachineView(col);
        break;
    case BuildView::Approval:
        approvalView(col);
        break;
    case BuildView::PlanWritten:
        planWrittenView(col);
        break;
    case BuildView::General:
        generalView(col);
        break;
    }
}

void ExpressBuildStep::pausedView(QVBoxLayout *col)
{
    col->addWidget(line(QStringLiteral("Разработка на паузе. Главный агент и дорожки не получают поручения.")));
    QPushButton *resume = build::button(build::Button::Filled, QStringLiteral("Снять паузу"),
                                        QStringLiteral("express.build.unpause"), QStringLiteral("play_arrow"));
    const QString projectId = _state.project().id;
    connect(resume, &QPushButton::clicked, this, [projectId] {
        if (AppSettings *settings = AppSettings::instance())
            detach(settings->setDevelopmentPaused(projectId, false), settings, QStringLiteral("express unpause"));
    });
    col->addWidget(resume, 0, Qt::AlignLeft);
}

void ExpressBuildStep::otherMachineView(QVBoxLayout *col)
{
    const QString commit = recoveryCommit(_state.version());
    if (QWidget *notice = ExpressPlanTiles::scopeNotice(_state, _content))
        col->addWidget(notice);
    QLabel *text = line(QStringLiteral("Исполнитель на другой машине. Опубликованная точка восстановления: %1.")
                            .arg(commit.isEmpty() ? QStringLiteral("ожидается") : commit));
    text->setObjectName(QStringLiteral("express.build.other"));
    col->addWidget(text);
    QPushButton *takeover = build::button(build::Button::Outlined, QStringLiteral("Продолжить на этой машине"),
                                          QStringLiteral("express.build.takeover"));
    unavailable(takeover);
    col->addWidget(takeover, 0, Qt::AlignLeft);
}

void ExpressBuildStep::approvalView(QVBoxLayout *col)
{
    ExpressBuild *b = _state.build();
    const std::optional<ExpressPlanReview> review = b->planReview();
    QString message = b->message;
    if (message.isEmpty()) {
        for (const QJsonObject &card : ExpressActions::instance()->local())
            if (textOf(card, "project") == _state.project().id
                && json_read::integer(card.value(QLatin1String("version"))) == _state.number()
                && textOf(card, "source") == QLatin1String("environment/start-build")
                && !textOf(card, "detail").isEmpty()) {
                message = textOf(card, "detail");
                break;
            }
    }
    if (QWidget *tile = ExpressPlanTiles::planTile(_state, statusMap(), _content))
        col->addWidget(tile);
    col->addWidget(line(QStringLiteral("Исполнитель: ") + b->agentTune().activityLabel()));
    col->addWidget(
        line(QStringLiteral("Helper проверит доступ к Git и при необходимости сохранит план в локальном коммите.")));
    if (!message.isEmpty())
        col->addWidget(express::banner(message, NolvaTokens::red(), QStringLiteral("express.build.message")));
    QPushButton *start = build::button(
        build::Button::Filled, message.isEmpty() ? QStringLiteral("Начать сборку") : QStringLiteral("Повторить запуск"),
        QStringLiteral("express.plan.start"), QStringLiteral("play_arrow"));
    unavailable(start);
    col->addWidget(start, 0, Qt::AlignLeft);
}

void ExpressBuildStep::planWrittenView(QVBoxLayout *col)
{
    ExpressBuild *b = _state.build();
    auto *bar = new QProgressBar(_content);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    col->addWidget(bar);
    col->addWidget(
        line(QStringLiteral("Агент готовит план v%1 · %2").arg(_state.number()).arg(b->agentTune().activityLabel())));
    col->addWidget(line(QStringLiteral("Начать сборку можно будет после того, как агент сохранит план.")));
    QPushButton *chat = build::button(build::Button::Text, QStringLiteral("Открыть чат сборки"),
                                      QStringLiteral("express.build.open-chat"), QStringLiteral("terminal"));
    connect(chat, &QPushButton::clicked, this, [this] { _state.openAgentChat({}); });
    col->addWidget(chat, 0, Qt::AlignLeft);
}

void ExpressBuildStep::generalView(QVBoxLayout *col)
{
    ExpressBuild *b = _state.build();
    const QJsonObject v = _state.version();
    const QJsonObject record = _state.express();
    const QString vstate = textOf(v, "state");
    const int n = _state.number();
    const QJsonObject status = statusMap();
    CodingService *coding = CodingService::of(_state.project());

    if (!b->stageText.isEmpty()) {
        auto *row = new QHBoxLayout;
        row->addWidget(new ExpressSpinner(16, _content));
        row->addWidget(line(b->stageText), 1);
        col->addLayout(row);
    }
    const QString missing = ExpressStart::missingAgentIn(b->message);
    if (!b->message.isEmpty() && missing.isEmpty())
        col->addWidget(express::banner(b->message, NolvaTokens::red(), QStringLiteral("express.build.error")));
    if (vstate == QLatin1String("interview") || vstate == QLatin1String("building") || b->running || !missing.isEmpty())
        if (QWidget *card = ExpressStart::agentMissing(_state, missing, _content))
            col->addWidget(card);

    if (vstate == QLatin1String("building") || b->running) {
        const QString blockingReason;
        const bool blocked = textOf(status, "state") == QLatin1String("blocked") || !blockingReason.isEmpty();
        if (QWidget *turn = ExpressTeam::currentTurn(_state, status, _content))
            col->addWidget(turn);
        QString text;
        if (blocked)
            text = QStringLiteral("Сборка заблокирована. ")
                + (blockingReason.isEmpty() ? QStringLiteral("Причина указана ниже.") : blockingReason);
        else if (b->running)
            text = QStringLiteral("Исполнитель на этой машине — %1. Код уходит в ветку «%2».")
                       .arg(b->agentTune().activityLabel(), textOf(record, "branch"));
        else
            text = QStringLiteral("Сборка версии %1 начата, но на этой машине за ней сейчас никто не следит.").arg(n);
        QLabel *who = line(text);
        who->setObjectName(QStringLiteral("express.build.line"));
        col->addWidget(who);
        const int done = int(json_read::integer(status.value(QLatin1String("done"))));
        const int total = int(json_read::integer(status.value(QLatin1String("total"))));
        if (total > 0) {
            auto *bar = new QProgressBar(_content);
            bar->setRange(0, total);
            bar->setValue(std::clamp(done, 0, total));
            bar->setTextVisible(false);
            bar->setFixedHeight(6);
            col->addWidget(bar);
            const bool differs = ExpressPlanTiles::scopeDifference(_state).has_value();
            QLabel *progress
                = line(QStringLiteral("%1 %2 из %3%4")
                           .arg(differs ? QStringLiteral("По рабочему плану сделано") : QStringLiteral("Сделано"))
                           .arg(done)
                           .arg(total)
                           .arg(ExpressTeam::nowLine(status, v.value(QLatin1String("build")).toObject())));
            progress->setObjectName(QStringLiteral("express.build.progress"));
            col->addWidget(progress);
        }
        if (QWidget *notice = ExpressPlanTiles::scopeNotice(_state, _content))
            col->addWidget(notice);
        const QString note = textOf(status, "note");
        if (!note.isEmpty())
            col->addWidget(line(note, NolvaTokens::amber(), 12));
        const QJsonValue completion = v.value(QLatin1String("completion_block"));
        if (completion.isString() && !completion.toString().isEmpty() && completion.toString() != note)
            col->addWidget(line(completion.toString(), NolvaTokens::amber(), 12));
        if (b->lanes)
            col->addWidget(ExpressTeam::teamPanel(_state, _content));
        else if (v.value(QLatin1String("build")).toObject().value(QLatin1String("lanes")).isArray())
            col->addWidget(ExpressTeam::remoteTeam(
                v.value(QLatin1String("build")).toObject().value(QLatin1String("lanes")).toArray(), _content));

        auto *buttons = new QWidget(_content);
        auto *flow = new FlowLayout(buttons);
        flow->setContentsMargins(0, 0, 0, 0);
        QPushButton *pause = build::button(build::Button::Outlined, QStringLiteral("Пауза"),
                                           QStringLiteral("express.build.pause"), QStringLiteral("pause"));
        const QString projectId = _state.project().id;
        connect(pause, &QPushButton::clicked, this, [projectId] {
            if (AppSettings *settings = AppSettings::instance())
                detach(settings->setDevelopmentPaused(projectId, true), settings, QStringLiteral("express pause"));
        });
        flow->addWidget(pause);
        if (b->running) {
            WakeInputs w;
            w.runningHere = true;
            w.limitText = coding ? coding->limitNote() : QString();
            w.questions = !b->questions().isEmpty();
            w.lanes = bool(b->lanes);
            w.working = coding && CodingService::busyFor(projectId);
            w.blocked = blocked;
            const QString wake = wakeLabel(w);
            if (!wake.isEmpty()) {
                QPushButton *wakeButton = build::button(
                    build::Button::Filled, wake, QStringLiteral("express.build.wake"), QStringLiteral("play_arrow"));
                ExpressBuild *build = b;
                connect(wakeButton, &QPushButton::clicked, this,
                        Telemetry::on(QStringLiteral("express.build.wake"),
                                      [build] { detach(build->wake(), build, QStringLiteral("express wake")); }));
                flow->addWidget(wakeButton);
            }
            flow->addWidget(unavailable(build::button(build::Button::Outlined, QStringLiteral("Остановить"),
                                                      QStringLiteral("express.build.stop"), QStringLiteral("stop"))));
        } else {
            flow->addWidget(
                unavailable(build::button(build::Button::Filled, QStringLiteral("Продолжить сборку здесь"),
                                          QStringLiteral("express.build.resume"), QStringLiteral("play_arrow"))));
        }
        QPushButton *chat = build::button(
            build::Button::Text, b->lanes ? QStringLiteral("Чаты команды") : QStringLiteral("Чат «Сборка v%1»").arg(n),
            QStringLiteral("express.build.chat"), QStringLiteral("terminal"));
        connect(chat, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("express.build.chat"), [this] { _state.openAgentChat({}); }));
        flow->addWidget(chat);
        col->addWidget(buttons);
        return;
    }

    if (vstate == QLatin1String("interview")) {
        const QString folder = _state.folder();
        if (n < 2)
            col->addWidget(
                line(QStringLiteral("Агент (%1) соберёт продукт в папке проекта по плану с проверкой каждого "
                                    "пункта: сценариям брифа, проверка командой на каждый пункт, коммит и "
                                    "пуш в ветку «%2», запуск одной командой. Ревью и согласований нет.")
                         .arg(ExpressStart::agentLabel(_state), textOf(record, "branch"))));
        else
            col->addWidget(
                line(QStringLiteral("Агент наложит правки версии %1 на готовый код: план только по правкам и "
                                    "прогон прежних сценариев.")
                         .arg(n)));
        if (folder.isEmpty()) {
            col->addWidget(
                line(QStringLiteral("Сначала выберите папку проекта — там будет код продукта."), NolvaTokens::amber()));
            QPushButton *files = build::button(build::Button::Text, QStringLiteral("Во «Файлы»"),
                                               QStringLiteral("express.build.to-files"));
            const auto open = _state.callbacks().openFiles;
            files->setEnabled(bool(open));
            connect(files, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("express.build.to-files"), [open] {
                        if (open)
                            open();
                    }));
            col->addWidget(files, 0, Qt::AlignLeft);
        }
        const QString audit = textOf(record, "audit_block");
        QStringList design;
        for (const QJsonValue &item : record.value(QLatin1String("design_block")).toArray())
            design << json_read::text(item);
        if (!audit.isEmpty()) {
            QLabel *l = line(auditLine(audit), NolvaTokens::amber());
            l->setObjectName(QStringLiteral("express.build.audit-block"));
            col->addWidget(l);
        }
        if (!design.isEmpty()) {
            QLabel *l = line(designLine(design), NolvaTokens::amber());
            l->setObjectName(QStringLiteral("express.build.design-block"));
            col->addWidget(l);
        }
        col->addWidget(ExpressStart::agentsChoiceRow(_state, _content));
        const bool planningTask = b->hasPlanningTask();
        if (planningTask && b->message.isEmpty())
            col->addWidget(line(QStringLiteral("План этой версии ещё не сохранён. Можно повторить его подготовку.")));
        QPushButton *start = build::button(build::Button::Filled,
                                           planningTask ? QStringLiteral("Повторить подготовку плана")
                                                        : QStringLiteral("Подготовить план"),
                                           QStringLiteral("express.build.start"));
        express::spinnerOr(start, _state.busy(), QStringLiteral("build"), QStringLiteral("rocket_launch"));
        StartInputs s{!_state.busy().isEmpty(),
                      !_state.busyComponents().isEmpty(),
                      _state.next(),
                      !folder.isEmpty(),
                      audit,
                      design};
        start->setEnabled(startEnabled(s));
        connect(start, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("express.build.start"), [this] { ExpressStart::startOrRetry(_state); }));
        col->addWidget(start, 0, Qt::AlignLeft);
        return;
    }

    QLabel *finished
        = line(vstate == QLatin1String("fixed") ? QStringLiteral("Версия %1 собрана и зафиксирована.").arg(n)
                                                : QStringLiteral("Версия %1 собрана.").arg(n));
    finished->setObjectName(QStringLiteral("express.build.finished"));
    col->addWidget(finished);
    if (QWidget *tile = ExpressPlanTiles::planTile(_state, status, _content))
        col->addWidget(tile);
}
