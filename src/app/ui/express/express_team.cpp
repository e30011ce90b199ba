#include "ui/express/express_team.h"

#include "core/app_settings.h"
#include "core/child_process.h"
#include "core/clock.h"
#include "core/nolva_theme.h"
#include "core/shell_env.h"
#include "models/json_read.h"
#include "services/agents/terminal_agent_session.h"
#include "services/coding/coding_service.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_lanes.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/express/express_plan_tiles.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHash>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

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

qint64 wholeNumber(const QString &id)
{
    bool ok = false;
    const qint64 n = id.toLongLong(&ok);
    return ok ? n : 0;
}

} // namespace

namespace ExpressTeam {

std::optional<PlanItem> currentPlanItem(const QList<PlanItem> &items, const QString &current)
{
    if (items.isEmpty())
        return std::nullopt;
    const QString c = current.trimmed();
    static const QRegularExpression lead(QStringLiteral("^(\\d+)"));
    const QRegularExpressionMatch m = lead.match(c);
    if (m.hasMatch()) {
        for (int i = 0; i < items.size(); ++i)
            if (ExpressPlanTiles::itemNumber(items.at(i), i + 1) == m.captured(1))
                return items.at(i);
    }
    if (!c.isEmpty())
        for (const PlanItem &item : items)
            if (!item.text.isEmpty() && c.startsWith(item.text))
                return item;
    for (const PlanItem &item : items)
        if (item.state == QLatin1String("todo"))
            return item;
    return std::nullopt;
}

bool evidencePath(const QString &path)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(?:\\.nolva|docs)/express/evidence/[\\w.-]+\\.(?:txt|log)$"));
    return pattern.match(path).hasMatch() && !path.contains(QLatin1String(".."));
}

QString evidenceRevision(const QString &commit)
{
    static const QRegularExpression hex(QStringLiteral("^[a-f0-9]{40}(?:[a-f0-9]{24})?$"));
    return hex.match(commit).hasMatch() ? commit : QStringLiteral("HEAD");
}

QCoro::Task<QString> evidenceText(QString folder, QString commit, QString path)
{
    if (!evidencePath(path))
        co_return QStringLiteral("Вывод проверки недоступен: неверный путь");
    const QString revision = evidenceRevision(commit);
    try {
        auto resolve = TerminalAgentSession::resolveExecutable(QStringLiteral("git"));
        const QString git = co_await std::move(resolve);
        auto envTask = ShellEnv::processEnvironment();
        const QProcessEnvironment env = co_await std::move(envTask);
        ProcessSpec spec;
        spec.program = git.isEmpty() ? QStringLiteral("git") : git;
        spec.arguments = {QStringLiteral("-C"), folder, QStringLiteral("show"), revision + QLatin1Char(':') + path};
        spec.workingDirectory = folder;
        spec.environment = env;
        spec.timeout = std::chrono::seconds(30);
        auto run = ChildProcess::run(spec);
        const ProcessOutcome out = co_await std::move(run);
        if (out.ok() && out.exitCode == 0)
            co_return QString::fromUtf8(out.standardOutput);
        co_return QStringLiteral("Получите коммит %1 на этой машине и проверьте снова.").arg(revision);
    } catch (const std::exception &error) {
        co_return QStringLiteral("Вывод проверки недоступен: %1").arg(QString::fromUtf8(error.what()));
    }
}

Turn turnOf(const QJsonObject &status, const QJsonObject &buildMap, const QList<PlanItem> &items,
            const QString &revision, const QString &stateLine)
{
    Turn t;
    const QString current = textOf(status, "current");
    const std::optional<PlanItem> item = ExpressTeam::currentPlanItem(items, current);
    QJsonValue checks = status.value(QLatin1String("checks"));
    if (checks.isObject())
        checks = checks.toObject().value(QLatin1String("value"));
    QJsonObject last;
    bool hasLast = false;
    for (const QJsonValue &c : checks.toArray())
        if (c.isObject()) {
            last = c.toObject();
            hasLast = true;
        }
    QString command = hasLast ? textOf(last, "command") : QString();
    if (command.isEmpty())
        command = textOf(status, "last_command");
    t.evidence = hasLast ? textOf(last, "evidence") : QString();
    if (t.evidence.isEmpty())
        t.evidence = textOf(status, "evidence");
    t.commit = textOf(status, "commit_sha");
    if (t.commit.isEmpty())
        t.commit = textOf(buildMap, "commit_sha");
    t.title = item ? item->text : (current.isEmpty() ? stateLine : current);
    QStringList lines;
    auto add = [&lines](const QString &prefix, const QString &value) {
        if (!value.isEmpty())
            lines << prefix + value;
    };
    if (!current.isEmpty())
        add({}, stateLine);
    add(QStringLiteral("Редакция "), revision);
    if (item) {
        add(QStringLiteral("Сценарии: "), item->scenarios);
        add(QStringLiteral("Ожидаемый результат: "), item->criterion);
        add(QStringLiteral("Исполнитель: "), item->owner);
        add(QStringLiteral("План проверки: "), item->check);
    }
    add(QStringLiteral("Последняя команда: "), command);
    add(QStringLiteral("Результат: "), t.evidence);
    t.subtitle = lines.join(QLatin1Char('\n'));
    t.viewable = evidencePath(t.evidence);
    return t;
}

QWidget *currentTurn(ExpressScreenState &state, const QJsonObject &status, QWidget *parent)
{
    ExpressBuild *b = state.build();
    const bool local = b->running;
    const QJsonObject buildMap = state.version().value(QLatin1String("build")).toObject();
    const QString revision = local ? b->activeRevision() : textOf(state.version(), "revision");
    const QString plan = local ? b->readPlan() : textOf(buildMap, "plan_md");
    const QList<PlanItem> items = ExpressPlan::parsePlan(plan, state.number());
    QString stateLine = b->stageText;
    if (stateLine.isEmpty()) {
        if (textOf(status, "state") == QLatin1String("blocked"))
            stateLine = QStringLiteral("Требуется решение");
        else if (local && b->pendingReports())
            stateLine = QStringLiteral("Отчёт ожидает синхронизации");
        else
            stateLine = QStringLiteral("Ожидание следующего хода");
    }
    const Turn t = turnOf(status, buildMap, items, revision, stateLine);
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("express.turn"));
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(2);
    QLabel *title = line(t.title, {}, 13, QFont::DemiBold);
    title->setObjectName(QStringLiteral("express.turn.title"));
    col->addWidget(title);
    if (!t.subtitle.isEmpty()) {
        QLabel *sub = line(t.subtitle, NolvaTokens::current().muted(), 12);
        sub->setTextInteractionFlags(Qt::TextSelectableByMouse);
        sub->setObjectName(QStringLiteral("express.turn.subtitle"));
        col->addWidget(sub);
    }
    const QString folder = state.folder();
    if (t.viewable && !folder.isEmpty()) {
        QPushButton *view = build::button(build::Button::Text, QStringLiteral("Посмотреть вывод"),
                                          QStringLiteral("express.turn.evidence"));
        const QString commit = t.commit;
        const QString path = t.evidence;
        QPointer<QWidget> guard(box);
        QObject::connect(view, &QPushButton::clicked, box, [guard, folder, commit, path] {
            auto show = [](QPointer<QWidget> owner, QString folder, QString commit, QString path) -> QCoro::Task<void> {
                auto read = evidenceText(folder, commit, path);
                const QString text = co_await std::move(read);
                if (!owner || !owner->isVisible())
                    co_return;
                auto *dialog = new QDialog(owner->window());
                dialog->setObjectName(QStringLiteral("express.evidence"));
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                dialog->setWindowTitle(path);
                auto *col = new QVBoxLayout(dialog);
                auto *edit = new QPlainTextEdit(dialog);
                edit->setObjectName(QStringLiteral("express.evidence.text"));
                edit->setReadOnly(true);
                edit->setPlainText(text);
                edit->setFont(build::monoFont(12));
                col->addWidget(edit);
                auto *buttons = new QDialogButtonBox(dialog);
                QPushButton *close = buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
                close->setObjectName(QStringLiteral("express.evidence.close"));
                QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
                col->addWidget(buttons);
                dialog->resize(720, 480);
                auto wait = awaitDialog(dialog);
                co_await std::move(wait);
            };
            detach(show(guard, folder, commit, path), guard, QStringLiteral("express evidence"));
        });
        col->addWidget(view, 0, Qt::AlignLeft);
    }
    return box;
}

std::optional<QMap<QString, QString>> teamWork(const QJsonObject &buildMap)
{
    const QJsonValue lanes = buildMap.value(QLatin1String("lanes"));
    if (!lanes.isArray() || lanes.toArray().isEmpty())
        return std::nullopt;
    QMap<QString, QString> out;
    for (const QJsonValue &entry : lanes.toArray()) {
        const QJsonObject lane = entry.toObject();
        const QString item = textOf(lane, "item");
        if (!item.isEmpty())
            out.insert(item, textOf(lane, "title"));
    }
    return out;
}

QString nowLine(const QJsonObject &status, const QJsonObject &buildMap)
{
    const std::optional<QMap<QString, QString>> work = teamWork(buildMap);
    if (!work) {
        const QString current = textOf(status, "current");
        return current.isEmpty() ? QString() : QStringLiteral(" · сейчас: ") + current;
    }
    if (work->isEmpty())
        return {};
    QStringList ids = work->keys();
    std::stable_sort(ids.begin(), ids.end(),
                     [](const QString &a, const QString &b) { return wholeNumber(a) < wholeNumber(b); });
    return QStringLiteral(" · в работе: ") + ids.join(QStringLiteral(", "));
}

QString modeLine(int agents, int number)
{
    const QString mode = agents <= 1
        ? QStringLiteral("Собирает один агент, шаг за шагом")
        : QStringLiteral("Собирает команда: главный агент и до %1 помощников одновременно").arg(agents);
    return mode + QStringLiteral(" — способ закреплён за версией %1, сменить можно со следующей итерации.").arg(number);
}

QString agentLine(const ExpressScreenState &state)
{
    CodingService *coding = CodingService::of(state.project());
    ExpressBuild *b = state.build();
    if (!coding)
        return {};
    const qint64 minutes
        = coding->lastActivity().isValid() ? coding->lastActivity().secsTo(Clock::instance()->now()) / 60 : 0;
    const QString ago = minutes >= 1 ? QStringLiteral("%1 мин назад").arg(minutes) : QStringLiteral("только что");
    QString context;
    if (coding->usageTokens() > 0) {
        AppSettings *settings = AppSettings::instance();
        context = QStringLiteral(" · контекст %1 тыс. из %2")
                      .arg(coding->usageTokens() / 1000)
                      .arg(settings ? settings->expressContextK() : 0);
        if (b->_versionChats().size() >= 2)
            context += QStringLiteral(", сессия %1").arg(b->sessionNumber());
    }
    if (!coding->hasLiveSession() && !coding->busy())
        return QStringLiteral("Агент не запущен — разбудите его");
    if (!coding->busy())
        return QStringLiteral("Агент ждёт следующего тика цикла · последнее действие ") + ago + context;
    const QString tool = coding->lastTool();
    return coding->agentActivityLabel() + QStringLiteral(" · работает")
        + (tool.isEmpty() ? QString() : QStringLiteral(": ") + tool) + QStringLiteral(" · последнее действие ") + ago
        + context;
}

QWidget *limitCard(ExpressScreenState &state, QWidget *parent)
{
    CodingService *coding = CodingService::of(state.project());
    ExpressBuild *b = state.build();
    QLabel *icon = build::icon(QStringLiteral("hourglass_top"), 20, NolvaTokens::amber());
    icon->setToolTip(QStringLiteral("Агент ждёт восстановления лимита"));
    QString subtitle;
    if (coding->failure() == AgentFailure::quota)
        subtitle = QStringLiteral("Проверьте доступную квоту аккаунта. После пополнения повторите поручение.");
    else if (coding->retryAfter())
        subtitle = QStringLiteral("Повтор доступен с ")
            + coding->retryAfter()->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    else
        subtitle = QStringLiteral("Продолжить с сохранённой точки этого поручения.");
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("express.build.limit"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    QLabel *title = line(coding->limitAgent() + QStringLiteral(": ") + coding->limitNote(), {}, 13, QFont::DemiBold);
    title->setObjectName(QStringLiteral("express.build.limit.title"));
    texts->addWidget(title);
    texts->addWidget(line(subtitle, NolvaTokens::current().muted(), 12));
    row->addLayout(texts, 1);
    if (!b->waitingForLimit()) {
        QPushButton *retry = build::button(build::Button::Outlined, QStringLiteral("Повторить"),
                                           QStringLiteral("express.build.limit.retry"));
        // Retrying a failed turn belongs to the build driver, which does not offer it yet.
        retry->setEnabled(false);
        retry->setToolTip(QStringLiteral("Повтор хода недоступен в этой сборке программы"));
        row->addWidget(retry, 0, Qt::AlignTop);
    }
    return box;
}

QWidget *stoppedCard(ExpressScreenState &state, QWidget *parent)
{
    QColor tint = NolvaTokens::amber();
    tint.setAlphaF(0.1);
    QPushButton *resume = build::button(build::Button::Outlined, QStringLiteral("Продолжить"),
                                        QStringLiteral("express.build.resume-stopped"));
    QPointer<ExpressBuild> b(state.build());
    const int n = state.number();
    QObject::connect(resume, &QPushButton::clicked, resume,
                     Telemetry::on(QStringLiteral("express.build.resume-stopped"), [b, n] {
                         if (b)
                             detach(b->resume(n), b, QStringLiteral("express resume stopped"));
                     }));
    QFrame *card = Card(QStringLiteral("express.build.stopped"))
                       .fill(tint)
                       .radius(8)
                       .inset(10)
                       .spacing(6)
                       .add(build::icon(QStringLiteral("stop_circle"), 20, NolvaTokens::amber()))
                       .add(line(QStringLiteral("Агент остановлен вручную («Работа с ИИ» → «Запущенные агенты»). "
                                                "Сборка ждёт и сама его не будит — нажмите «Продолжить», и он "
                                                "продолжит с того же места.")))
                       .add(resume, 0, Qt::AlignLeft)
                       .frame();
    card->setParent(parent);
    return card;
}

bool teamStuck(const ExpressBuild &build)
{
    if (!build.lanes)
        return false;
    if (build.lanes->state == QLatin1String("stuck"))
        return true;
    for (const auto &lane : build.lanes->laneAgents)
        if (lane->state == QLatin1String("stuck"))
            return true;
    return false;
}

QString stopWord(const QString &state)
{
    static const QHash<QString, QString> words{
        {QStringLiteral("limit"), QStringLiteral("ждёт лимита")},
        {QStringLiteral("login"), QStringLiteral("нужен вход")},
        {QStringLiteral("stopped"), QStringLiteral("остановлен")},
        {QStringLiteral("stuck"), QStringLiteral("завис")},
        {QStringLiteral("waiting"), QStringLiteral("ждёт")},
        {QStringLiteral("queued"), QStringLiteral("в очереди")},
    };
    return words.value(state, state);
}

QWidget *teamPanel(ExpressScreenState &state, QWidget *parent)
{
    ExpressBuild *b = state.build();
    auto *text = line(QStringLiteral("Команда агентов: главный и до %1 помощников одновременно").arg(b->agents), {}, 13,
                      QFont::DemiBold);
    Card card(QStringLiteral("express.team"));
    card.border(NolvaTokens::current().border()).radius(8).inset(10).spacing(4).add(text);
    card.add(line(QStringLiteral("Главный агент"), {}, 13));
    if (!b->lanes || b->lanes->laneAgents.empty())
        card.add(line(QStringLiteral("Помощники появятся, когда главный агент напишет план дорожками."),
                      NolvaTokens::current().muted(), 12));
    else
        for (const auto &lane : b->lanes->laneAgents)
            card.add(line(lane->title, {}, 13));
    card.frame()->setParent(parent);
    return card.frame();
}

QWidget *remoteTeam(const QJsonArray &lanes, QWidget *parent)
{
    Card card(QStringLiteral("express.team.remote"));
    card.border(NolvaTokens::current().border()).radius(8).inset(10).spacing(4);
    for (const QJsonValue &entry : lanes) {
        const QJsonObject lane = entry.toObject();
        QString text = textOf(lane, "title");
        const qint64 total = json_read::integer(lane.value(QLatin1String("total")));
        if (total > 0)
            text += QStringLiteral(" · сделано %1 из %2")
                        .arg(json_read::integer(lane.value(QLatin1String("done"))))
                        .arg(total);
        const QString note = textOf(lane, "note");
        if (!note.isEmpty())
            text += QStringLiteral(" · ") + note;
        card.add(line(text, {}, 12));
    }
    card.frame()->setParent(parent);
    return card.frame();
}

} // namespace ExpressTeam
