/*
 * Builds what the build step shows about its agents: the current turn with its check output, the
 * limit and stopped cards, and the team panel, local or from the recorded lanes. Pure functions
 * first turn the build status, plan and lane state into texts and marks; widget builders lay them
 * out once and do not update them. The matching stamp functions gather the same inputs into bytes,
 * so a caller can tell when a piece has to be made again, and a value newly drawn belongs in its
 * stamp too. Buttons start detached coroutines that hold guarded pointers, because widgets may be
 * replaced meanwhile.
 */
#include "ui/express/express_team.h"
#include "ui/common/telemetry_watch.h"
#include "ui/wizard/wizard_keyed.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/child_process.h"
#include "core/clock.h"
#include "core/nolva_theme.h"
#include "core/shell_env.h"
#include "services/agents/terminal_agent_session.h"
#include "services/coding/coding_service.h"
#include "services/express_screens/express_build_view_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/error_notice.h"
#include "ui/express/express_banners.h"
#include "ui/express/express_questions.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Agent and plan texts are shown literally: PlainText stops QLabel from reading something like a
// tag in them as markup. Callers with a parameter or variable of the same name reach it as ::line.
QLabel *line(const QString &t, const QColor &color = {}, int size = 13, QFont::Weight weight = QFont::Normal)
{
    auto *l = build::label(t, build::font(TextStyle::BodyMedium, size, weight), color, true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Gives the sort key of an item id: "12" is 12, while "2a", an empty id and a number too large for
// qint64 are 0.
qint64 wholeNumber(const QString &id)
{
    bool ok = false;
    const qint64 n = id.toLongLong(&ok);
    return ok ? n : 0;
}

} // namespace

namespace ExpressTeam {

// Wraps the global function of the same name, which returns an index and a negative one for no
// match. The leading :: is needed, as the plain name would find this function itself.
std::optional<PlanItem> currentPlanItem(const QList<PlanItem> &items, const QString &current)
{
    const int at = ::currentPlanItem(items, current);
    if (at < 0)
        return std::nullopt;
    return items.at(at);
}

// Accepts one file directly in the evidence folder under .nolva or docs, ending in .txt or .log.
// "docs/express/evidence/run-1.log" passes; "docs/express/evidence/a/b.txt" does not, because a
// slash is not among the allowed characters. The extra test turns down names with two dots in a
// row, such as "a..txt", which the pattern alone would let through.
bool evidencePath(const QString &path)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(?:\\.nolva|docs)/express/evidence/[\\w.-]+\\.(?:txt|log)$"));
    return pattern.match(path).hasMatch() && !path.contains(QLatin1String(".."));
}

// Takes only a full lower-case hash of 40 or 64 digits. An empty, shortened or upper-case one
// falls back to HEAD, so a branch name or an option in the field never reaches git as a revision.
QString evidenceRevision(const QString &commit)
{
    static const QRegularExpression hex(QStringLiteral("^[a-f0-9]{40}(?:[a-f0-9]{24})?$"));
    return hex.match(commit).hasMatch() ? commit : QStringLiteral("HEAD");
}

// Reads the file as it was in the commit, not as it lies in the folder. Failures come back as text
// too, so the caller can show the result without telling the cases apart. The parameters are taken
// by value because the coroutine goes on after the caller's variables are gone.
QCoro::Task<QString> evidenceText(QString folder, QString commit, QString path)
{
    // Checked before a process is started, so a text that is not an evidence path costs nothing
    // and is not handed to git.
    if (!evidencePath(path))
        co_return QStringLiteral("Вывод проверки недоступен: неверный путь");
    const QString revision = evidenceRevision(commit);
    try {
        auto resolve = TerminalAgentSession::resolveExecutable(QStringLiteral("git"));
        const QString git = co_await std::move(resolve);
        auto envTask = ShellEnv::processEnvironment();
        const QProcessEnvironment env = co_await std::move(envTask);
        ProcessSpec spec;
        // If the lookup finds nothing, the bare name is used and the search is left to the process
        // start.
        spec.program = git.isEmpty() ? QStringLiteral("git") : git;
        // The arguments form a list, so spaces in the folder or path need no quoting. The last one
        // has the form "<revision>:<path>", which makes git print the file from that revision.
        spec.arguments = {QStringLiteral("-C"), folder, QStringLiteral("show"), revision + QLatin1Char(':') + path};
        spec.workingDirectory = folder;
        spec.environment = env;
        spec.timeout = std::chrono::seconds(30);
        auto run = ChildProcess::run(spec);
        const ProcessOutcome out = co_await std::move(run);
        if (out.ok() && out.exitCode == 0)
            co_return QString::fromUtf8(out.standardOutput);
        // Covers every outcome that is not a clean exit with code 0. The usual cause this text
        // speaks to is a commit that was recorded elsewhere and is not in this clone; it names the
        // revision actually asked for, which may be HEAD.
        co_return QStringLiteral("Получите коммит %1 на этой машине и проверьте снова.").arg(revision);
    } catch (const std::exception &error) {
        // An exception from the lookup, the environment or the run ends here as a readable line
        // instead of leaving the coroutine.
        co_return QStringLiteral("Вывод проверки недоступен: %1").arg(QString::fromUtf8(error.what()));
    }
}

// The order is the priority: a stage text wins over everything, then a blocked status, then what
// the local agent is doing, then reports not yet synced. A blocked build therefore asks for a
// decision even while an agent is busy. The working and report lines need local, since for a build
// that does not run here those flags say nothing about it.
QString turnStateLine(const QString &stage, const ExpressBuildStatus &status, bool local, bool working,
                      const QString &lastTool, bool pendingReports)
{
    if (!stage.isEmpty())
        return stage;
    if (status.state == QLatin1String("blocked"))
        return QStringLiteral("Требуется решение");
    if (local && working)
        return lastTool.isEmpty() ? QStringLiteral("Ожидаем ответ агента")
                                  : QStringLiteral("Агент выполняет ") + lastTool;
    if (local && pendingReports)
        return QStringLiteral("Отчёт ожидает синхронизации");
    return QStringLiteral("Ожидание следующего хода");
}

// Merges what is known of the turn, using the more precise source first and the broader one where
// it is empty: the last check before the status, the status before the recorded build map. It
// touches neither services nor widgets, so it can be called with plain values.
Turn turnOf(const ExpressBuildStatus &status, const ExpressBuildStatus &buildMap, const QList<PlanItem> &items,
            const QString &revision, const QString &stateLine)
{
    Turn t;
    const QString current = status.current;
    const std::optional<PlanItem> item = ExpressTeam::currentPlanItem(items, current);
    // An absent check and a check with an empty command are treated alike: both fall back to the
    // status's last command. The evidence below follows the same rule.
    QString command = status.lastCheck ? status.lastCheck->command : QString();
    if (command.isEmpty())
        command = status.lastCommand;
    t.evidence = status.lastCheck ? status.lastCheck->evidence : QString();
    if (t.evidence.isEmpty())
        t.evidence = status.evidence;
    t.commit = status.commitSha;
    if (t.commit.isEmpty())
        t.commit = buildMap.commitSha;
    // The plan item's text is the best title. Without an item the raw id is shown, and with no id
    // at all the state line moves up to become the title.
    t.title = item ? item->text : (current.isEmpty() ? stateLine : current);
    QStringList lines;
    // Skips empty values together with their prefix, so the subtitle has no label without content.
    auto add = [&lines](const QString &prefix, const QString &value) {
        if (!value.isEmpty())
            lines << prefix + value;
    };
    // The state line joins the subtitle only when there is a current id; without one it has
    // already served as the title if no item was found.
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
    // The evidence may be free text as well as a path. Either is listed as the result, but only a
    // path that evidencePath() accepts gets the button to open it.
    t.viewable = evidencePath(t.evidence);
    return t;
}

namespace {

// Collects the inputs for turnOf(). Both currentTurnStamp() and currentTurn() go through it, which
// keeps the stamp in step with what is drawn. It needs a state whose build() is set.
Turn shownTurn(const ExpressScreenState &state, const ExpressBuildStatus &status)
{
    ExpressBuildViewState *b = state.build();
    const bool local = b->running();
    const ExpressBuildStatus &buildMap = state.record().version.build;
    // A build running here takes its revision and plan from the live build state. Otherwise both
    // come from the version record, which is what is known of a build that runs elsewhere or has
    // ended.
    const QString revision = local ? b->activeRevision() : state.record().version.revision;
    const QString plan = local ? b->readPlan() : buildMap.planMd;
    const QList<PlanItem> items = ExpressPlan::parsePlan(plan, state.number());
    // A project may have no coding service; it then counts as not busy and without a last tool.
    CodingService *coding = CodingService::of(state.project());
    const QString stateLine = turnStateLine(b->stageText(), status, local, coding && coding->busy(),
                                            coding ? coding->lastTool() : QString(), local && b->pendingReports());
    return turnOf(status, buildMap, items, revision, stateLine);
}

// What an agent's row shows of its coding chats.
Stamp &addAgent(Stamp &stamp, CodingService *coding)
{
    // Four values are added whether or not there is a service, so the stamp has the same layout in
    // both cases. Questions and a permission request share one flag because the row shows them
    // with one and the same mark.
    return stamp.add(coding != nullptr)
        .add(coding && coding->busy())
        .add(coding && (coding->pendingQuestions() || coding->permission()))
        .add(coding ? coding->lastTool() : QString());
}

} // namespace

// The folder is part of the stamp although turnOf() does not use it: it decides whether the output
// button is there and where the output is read from.
QByteArray currentTurnStamp(const ExpressScreenState &state, const ExpressBuildStatus &status)
{
    const Turn t = shownTurn(state, status);
    return Stamp().add(t.title).add(t.subtitle).add(t.evidence).add(t.commit).add(t.viewable).add(state.folder());
}

QWidget *currentTurn(ExpressScreenState &state, const ExpressBuildStatus &status, QWidget *parent)
{
    const Turn t = shownTurn(state, status);
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("express.turn"));
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(2);
    QLabel *title = line(t.title, {}, 13, QFont::DemiBold);
    title->setObjectName(QStringLiteral("express.turn.title"));
    col->addWidget(title);
    // The label is left out when there is nothing to say. When shown, its text can be selected, so
    // a command or path can be copied.
    if (!t.subtitle.isEmpty()) {
        QLabel *sub = line(t.subtitle, NolvaTokens::current().muted(), 12);
        sub->setTextInteractionFlags(Qt::TextSelectableByMouse);
        sub->setObjectName(QStringLiteral("express.turn.subtitle"));
        col->addWidget(sub);
    }
    const QString folder = state.folder();
    // The output is read by git in the project's folder, so the button needs one as well as a
    // valid path.
    if (t.viewable && !folder.isEmpty()) {
        QPushButton *view = build::button(build::Button::Text, QStringLiteral("Посмотреть вывод"),
                                          QStringLiteral("express.turn.evidence"));
        const QString commit = t.commit;
        const QString path = t.evidence;
        QPointer<QWidget> guard(box);
        // The values are copied at build time, so the click opens the evidence this box was drawn
        // for, even if the state has moved on to another turn.
        QObject::connect(view, &QPushButton::clicked, box, [guard, folder, commit, path] {
            // This lambda is a coroutine and captures nothing. Its inputs are parameters, which
            // are copied into the coroutine's frame; captures would live in the closure object,
            // and that is gone once the click handler returns.
            auto show = [](QPointer<QWidget> owner, QString folder, QString commit, QString path) -> QCoro::Task<void> {
                auto read = evidenceText(folder, commit, path);
                const QString text = co_await std::move(read);
                // Reading may take up to the 30 seconds of the process limit. If the box has been
                // replaced or hidden by then, no dialog opens over whatever the user is looking at
                // now.
                if (!owner || !owner->isVisible())
                    co_return;
                // The dialog belongs to the window and not to the box, so a rebuild of the turn
                // does not close it while the user reads.
                auto *dialog = new QDialog(owner->window());
                dialog->setObjectName(QStringLiteral("express.evidence"));
                TelemetryWatch::nameDialog(dialog, QStringLiteral("express-evidence"));
                // Closing through the button ends in reject(), and with this attribute QDialog
                // then deletes itself, so there is no delete here.
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                dialog->setWindowTitle(path);
                auto *col = new QVBoxLayout(dialog);
                auto *edit = new QPlainTextEdit(dialog);
                edit->setObjectName(QStringLiteral("express.evidence.text"));
                edit->setReadOnly(true);
                // Output goes in as plain text: whatever a check printed is shown character for
                // character.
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

// Tells two empty answers apart: nullopt means the build is not a team at all, an empty list means
// a team with no item in work. nowLine() words them differently. A live team build is asked first,
// and the recorded lanes serve when there is none.
std::optional<QList<QPair<QString, LaneWork>>> teamWorkOf(const ExpressBuildViewState *build,
                                                          const ExpressBuildStatus &buildMap)
{
    if (build && build->team())
        return build->activeItems();
    if (!buildMap.lanes || buildMap.lanes->isEmpty())
        return std::nullopt;
    QList<QPair<QString, LaneWork>> out;
    for (const ExpressBuildLane &lane : *buildMap.lanes) {
        const QString item = lane.item;
        // A lane without an item is between tasks and adds nothing to the list.
        if (item.isEmpty())
            continue;
        const LaneWork work{lane.title, lane.state};
        // Two lanes may name the same item. The later lane's work replaces the earlier one, but
        // the entry keeps its place: lanes on items 3, 5 and 3 give two entries, 3 with the third
        // lane's work and then 5.
        auto same = std::find_if(out.begin(), out.end(), [&item](const auto &held) { return held.first == item; });
        if (same != out.end())
            same->second = work;
        else
            out.append({item, work});
    }
    return out;
}

QString nowLine(const ExpressBuildStatus &status, const ExpressBuildStatus &buildMap)
{
    // The form without a live build: passing null leaves the recorded lanes as the sole source of
    // team work.
    return nowLine(nullptr, status, buildMap);
}

QString nowLine(const ExpressBuildViewState *build, const ExpressBuildStatus &status,
                const ExpressBuildStatus &buildMap)
{
    const auto work = teamWorkOf(build, buildMap);
    // Not a team: one agent has at most one current item, which is named as it is, or nothing is
    // added.
    if (!work) {
        const QString current = status.current;
        return current.isEmpty() ? QString() : QStringLiteral(" · сейчас: ") + current;
    }
    // A team with nothing in work yields an empty text and does not fall back to status.current.
    if (work->isEmpty())
        return {};
    QStringList ids;
    // The list from a live build is not known to be free of repeats, so an id is taken once.
    for (const auto &[id, lane] : *work)
        if (!ids.contains(id))
            ids << id;
    // Sorted by number, so 10 comes after 2 and not before it as text would. Ids that are not
    // whole numbers count as 0 and go to the front, and the stable sort keeps their order: "10",
    // "ui", "2" becomes "ui, 2, 10".
    std::stable_sort(ids.begin(), ids.end(),
                     [](const QString &a, const QString &b) { return wholeNumber(a) < wholeNumber(b); });
    return QStringLiteral(" · в работе: ") + ids.join(QStringLiteral(", "));
}

// A value of 1 or less means a single agent. With 3 agents and version 2 the line speaks of up to
// 3 helpers and version 2; the two numbers are filled into separate literals, so they cannot be
// swapped.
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
    ExpressBuildViewState *b = state.build();
    if (!coding)
        return {};
    // Whole minutes, rounded down: 119 seconds are 1 minute and 59 seconds read as "только что". A
    // missing time counts as 0, and a time slightly ahead of the clock gives the same wording.
    const qint64 minutes
        = coding->lastActivity().isValid() ? coding->lastActivity().secsTo(Clock::instance()->now()) / 60 : 0;
    const QString ago = minutes >= 1 ? QStringLiteral("%1 мин назад").arg(minutes) : QStringLiteral("только что");
    QString context;
    // The context part needs a known token count. It is shown in whole thousands, so 84500 appears
    // as 84, next to the limit from the settings, or 0 when there are no settings.
    if (coding->usageTokens() > 0) {
        AppSettings *settings = AppSettings::instance();
        context = QStringLiteral(" · контекст %1 тыс. из %2")
                      .arg(QString::number(coding->usageTokens() / 1000),
                           QString::number(settings ? settings->expressContextK() : 0));
        // The session number is worth a mention only from the second session on.
        if (b->sessionNumber() >= 2)
            context += QStringLiteral(", сессия %1").arg(b->sessionNumber());
    }
    // Three cases in order: no live session and not busy asks the user to wake the agent; a live
    // but idle one waits for the next tick; a busy one shows its activity and tool. The busy test
    // matters in the first case, as an agent may already work before a session counts as live.
    if (!coding->hasLiveSession() && !coding->busy())
        return QStringLiteral("Агент не запущен — разбудите его");
    if (!coding->busy())
        return QStringLiteral("Агент ждёт следующего тика цикла · последнее действие ") + ago + context;
    const QString tool = coding->lastTool();
    return coding->agentActivityLabel() + QStringLiteral(" · работает")
        + (tool.isEmpty() ? QString() : QStringLiteral(": ") + tool) + QStringLiteral(" · последнее действие ") + ago
        + context;
}

// An empty stamp stands for no coding service, in which case limitCard() must not be called, since
// it reads the service directly.
QByteArray limitCardStamp(const ExpressScreenState &state)
{
    CodingService *coding = CodingService::of(state.project());
    if (!coding)
        return {};
    const std::optional<QDateTime> retry = coding->retryAfter();
    return Stamp()
        .add(coding->failure() == AgentFailure::quota)
        .add(retry ? retry->toString(Qt::ISODateWithMs) : QString())
        .add(coding->limitAgent())
        .add(coding->limitNote())
        .add(state.build()->waitingForLimit())
        .add(coding->busy());
}

QWidget *limitCard(ExpressScreenState &state, QWidget *parent)
{
    CodingService *coding = CodingService::of(state.project());
    ExpressBuildViewState *b = state.build();
    QLabel *icon = build::icon(QStringLiteral("hourglass_top"), 20, NolvaTokens::amber());
    icon->setToolTip(QStringLiteral("Агент ждёт восстановления лимита"));
    QString subtitle;
    // An exhausted quota comes first, even if a retry time is known: waiting does not help there.
    // Next comes the retry time, shown in local time, and otherwise the offer to go on from the
    // saved point.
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
    // While the build waits for the limit by itself there is no button. Otherwise it is there, but
    // disabled when the agent was busy as the card was made; both flags are in limitCardStamp(),
    // so a change gets a new card.
    if (!b->waitingForLimit()) {
        QPushButton *retry = build::button(build::Button::Outlined, QStringLiteral("Повторить"),
                                           QStringLiteral("express.build.limit.retry"));
        retry->setEnabled(!coding->busy());
        // The click comes later, when either object may be gone. Guarded pointers turn null in
        // that case and the handler does nothing.
        QPointer<ExpressScreenState> guard(&state);
        QPointer<CodingService> service(coding);
        QObject::connect(retry, &QPushButton::clicked, box, [guard, service] {
            if (guard && service)
                detach(retryAgent(guard, service), guard, QStringLiteral("express agent retry"));
        });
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
    // The version number is taken when the card is made, so the button resumes the version the
    // card was drawn for. The build is held through a guarded pointer, as it may go before the
    // click.
    QPointer<ExpressBuildViewState> b(state.build());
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
    // The card is put together without a parent and handed over at the end; from then on the
    // parent owns it.
    card->setParent(parent);
    return card;
}

// An unknown state is returned unchanged, so a new one shows up as its raw name instead of an
// empty tooltip.
QString stopWord(const QString &state)
{
    static const QHash<QString, QString> words{
        {QStringLiteral("limit"), QStringLiteral("упёрся в лимит Claude")},
        {QStringLiteral("login"), QStringLiteral("вход в Claude Code истёк")},
        {QStringLiteral("stopped"), QStringLiteral("остановлен вручную")},
        {QStringLiteral("stuck"), QStringLiteral("встал, нужен человек")},
        {QStringLiteral("waiting"), QStringLiteral("ждёт")},
        {QStringLiteral("queued"), QStringLiteral("ждёт свободного места")},
    };
    return words.value(state, state);
}

namespace {

// States in which the agent does not go on by itself and the user has a button to press.
// agentRow() picks that button with it and lineColor() the amber text; "waiting" and "queued" are
// not among them.
bool attentionState(const QString &state)
{
    return state == QLatin1String("limit") || state == QLatin1String("stuck") || state == QLatin1String("login")
        || state == QLatin1String("stopped");
}

} // namespace

// Works out icon, colour, spinner and tooltip separately, since they follow different rules. For
// state "limit" with a pending request the icon is "help", the tooltip speaks of the awaited
// answer, and the colour stays the amber of the limit.
Mark markOf(const QString &state, bool working, bool asking, const QColor &muted)
{
    asking = asking || state == QLatin1String("asking");
    Mark m;
    // An agent that waits for an answer is busy as far as the service knows, yet it makes no
    // progress, so the question replaces the spinner.
    m.spinner = working && !asking;
    const QString shown = asking ? QStringLiteral("asking") : state;
    static const QHash<QString, QString> icons{
        {QStringLiteral("limit"), QStringLiteral("hourglass_top")},
        {QStringLiteral("login"), QStringLiteral("key_off")},
        {QStringLiteral("stopped"), QStringLiteral("stop_circle")},
        {QStringLiteral("stuck"), QStringLiteral("error")},
        {QStringLiteral("asking"), QStringLiteral("help")},
        {QStringLiteral("done"), QStringLiteral("check_circle")},
        {QStringLiteral("waiting"), QStringLiteral("pause_circle")},
        {QStringLiteral("queued"), QStringLiteral("pause_circle")},
        {QStringLiteral("merging"), QStringLiteral("pause_circle")},
    };
    // States without an entry, such as "idle", get the empty circle.
    m.icon = icons.value(shown, QStringLiteral("radio_button_unchecked"));
    // The colour follows the state itself: a working agent with a pending
    // request keeps the muted colour.
    if (state == QLatin1String("stuck"))
        m.color = NolvaTokens::red();
    else if (state == QLatin1String("limit") || state == QLatin1String("asking") || state == QLatin1String("login")
             || state == QLatin1String("stopped"))
        m.color = NolvaTokens::amber();
    else if (state == QLatin1String("done"))
        m.color = NolvaTokens::green();
    else
        m.color = muted;
    // A request outranks work, and work outranks the state's own wording. "merging" and "idle"
    // have texts of their own because stopWord() has no entry for them and would return the raw
    // name.
    if (asking)
        m.toolTip = QStringLiteral("Ожидает ответа или разрешения");
    else if (working)
        m.toolTip = QStringLiteral("Выполняет поручение");
    else if (state == QLatin1String("done"))
        m.toolTip = QStringLiteral("Работа дорожки завершена");
    else if (state == QLatin1String("merging"))
        m.toolTip = QStringLiteral("Ожидает слияния в основную ветку");
    else if (state == QLatin1String("idle"))
        m.toolTip = QStringLiteral("Нет активного поручения");
    else
        m.toolTip = stopWord(state);
    return m;
}

QColor lineColor(const QString &state, const QColor &muted)
{
    // Has to be tested before attentionState(), which is true for "stuck" as well and would make
    // it amber.
    if (state == QLatin1String("stuck"))
        return NolvaTokens::red();
    if (attentionState(state))
        return NolvaTokens::amber();
    return muted;
}

// One row for the main agent or a helper; an empty lane means the main agent. The service may be
// null, which reads as not working and no tool. The row is a snapshot: a change reaches it when
// teamPanelStamp() differs and the panel is made anew.
QWidget *agentRow(ExpressScreenState &state, const QString &lane, const QString &line, const QString &rowState,
                  CodingService *coding, const QString &title, const QList<LaneQuestion> &questions, bool nested,
                  QWidget *parent)
{
    const QColor muted = NolvaTokens::current().muted();
    const bool working = coding && coding->busy();
    const bool attention = attentionState(rowState);
    // A request can be known from the live service or only from the row's state, so either one is
    // enough.
    const bool asking
        = (coding && (coding->pendingQuestions() || coding->permission())) || rowState == QLatin1String("asking");
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("express.team.row.") + (lane.isEmpty() ? QStringLiteral("main") : lane));
    // The name gives the main agent the word "main", while the property keeps the lane id as it
    // is, empty for the main agent.
    row->setProperty("lane", lane);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(nested ? 16 : 0, 2, 0, 2);
    layout->setSpacing(6);
    if (nested)
        layout->addWidget(build::icon(QStringLiteral("subdirectory_arrow_right"), 16, muted), 0, Qt::AlignTop);
    const Mark mark = markOf(rowState, working, asking, muted);
    QWidget *markWidget = nullptr;
    if (mark.spinner) {
        markWidget = new ExpressSpinner(16, row);
    } else {
        markWidget = build::icon(mark.icon, 18, mark.color);
        // The icon's name is kept on the widget, since a drawn icon no longer tells which one it
        // is.
        markWidget->setProperty("icon", mark.icon);
    }
    markWidget->setObjectName(QStringLiteral("express.team.mark"));
    markWidget->setToolTip(mark.toolTip);
    layout->addWidget(markWidget, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    QLabel *name = ::line(title, {}, 13, QFont::DemiBold);
    name->setObjectName(QStringLiteral("express.team.title"));
    texts->addWidget(name);
    QString shown = line;
    const QString tool = coding ? coding->lastTool() : QString();
    // The tool belongs to the work in hand; for an idle agent the last one would read as if it
    // were still running.
    if (working && !tool.isEmpty())
        shown += QStringLiteral(" · сейчас: ") + tool;
    QLabel *status = ::line(shown, lineColor(rowState, muted), 12);
    status->setObjectName(QStringLiteral("express.team.line"));
    // At most three lines; the whole text stays in the tooltip.
    status->setMaximumHeight(status->fontMetrics().lineSpacing() * 3 + 2);
    status->setToolTip(shown);
    texts->addWidget(status);
    for (const LaneQuestion &question : questions) {
        QString text = QStringLiteral("❓ ") + question.text;
        // The fallback is the answer taken when nobody replies, and it is named only if the
        // question has one.
        if (!question.fallback.isEmpty())
            text += QStringLiteral(" (по умолчанию: ") + question.fallback + u')';
        QLabel *ask = ::line(text, NolvaTokens::amber(), 12);
        ask->setObjectName(QStringLiteral("express.team.question"));
        texts->addWidget(ask);
    }
    layout->addLayout(texts, 1);

    // All the handlers below run after this function has returned, so they hold the state, the
    // service and the row through guarded pointers and copy the lane and title.
    QPointer<ExpressScreenState> guard(&state);
    QPointer<CodingService> service(coding);
    QPushButton *chat = build::button(build::Button::Text, QStringLiteral("Чат"),
                                      QStringLiteral("express.build.agent.chat"), QStringLiteral("chat"));
    QObject::connect(chat, &QPushButton::clicked, row,
                     Telemetry::on(QStringLiteral("express.build.agent.chat"), [guard, lane] {
                         if (guard)
                             guard->openAgentChat(lane);
                     }));
    layout->addWidget(chat, 0, Qt::AlignTop);
    QPointer<QWidget> rowGuard(row);
    if (attention) {
        // Limit and stuck repeat the failed turn with one press. Login and stopped open the
        // message dialog instead, hence the dots in that label.
        const bool retries = rowState == QLatin1String("limit") || rowState == QLatin1String("stuck");
        QPushButton *go = build::button(build::Button::Outlined,
                                        retries ? QStringLiteral("Повторить") : QStringLiteral("Продолжить…"),
                                        QStringLiteral("express.build.agent.continue"));
        // Both buttons that give the agent work are disabled while it is busy; the chat button
        // stays usable.
        go->setEnabled(!working);
        QObject::connect(
            go, &QPushButton::clicked, row,
            Telemetry::on(
                QStringLiteral("express.build.agent.continue"), [guard, service, rowGuard, lane, title, retries] {
                    if (!guard)
                        return;
                    if (retries) {
                        if (service)
                            detach(retryAgent(guard, service), guard, QStringLiteral("express agent retry"));
                    } else {
                        // The window is looked up at the time of the press and serves as the
                        // context of the dialog. The last argument tells sayTo() that the agent
                        // has halted; the plain "Написать…" button passes false.
                        QWidget *context = rowGuard ? rowGuard->window() : nullptr;
                        detach(sayTo(guard, context, lane, title, true), guard, QStringLiteral("express say"));
                    }
                }));
        layout->addWidget(go, 0, Qt::AlignTop);
    } else {
        QPushButton *say = build::button(build::Button::Text, QStringLiteral("Написать…"),
                                         QStringLiteral("express.build.agent.say"));
        say->setEnabled(!working);
        QObject::connect(say, &QPushButton::clicked, row,
                         Telemetry::on(QStringLiteral("express.build.agent.say"), [guard, rowGuard, lane, title] {
                             if (!guard)
                                 return;
                             QWidget *context = rowGuard ? rowGuard->window() : nullptr;
                             detach(sayTo(guard, context, lane, title, false), guard, QStringLiteral("express say"));
                         }));
        layout->addWidget(say, 0, Qt::AlignTop);
    }
    return row;
}

// Gathers what teamPanel() and its rows draw. Lane and question counts go in next to the values,
// so that a text passing from one list to the next cannot leave the same sequence behind.
QByteArray teamPanelStamp(const ExpressScreenState &state)
{
    ExpressBuildViewState *b = state.build();
    const Project project = state.project();
    Stamp stamp;
    stamp.add(b->agents()).add(b->mainLine()).add(b->teamState());
    addAgent(stamp, CodingService::of(project));
    const QList<ExpressBuildViewState::LaneRow> lanes = b->laneRows();
    stamp.add(int(lanes.size()));
    for (const ExpressBuildViewState::LaneRow &lane : lanes) {
        stamp.add(lane.id).add(lane.title).add(lane.state).add(lane.line).add(qint64(lane.questions.size()));
        for (const LaneQuestion &q : lane.questions)
            stamp.add(q.text).add(q.fallback);
        // Looks up the helper's service by the same project and lane id as teamPanel() does, so
        // the stamp watches the very service the row shows.
        addAgent(stamp, CodingService::find(project.id, lane.id));
    }
    return stamp;
}

QWidget *teamPanel(ExpressScreenState &state, QWidget *parent)
{
    ExpressBuildViewState *b = state.build();
    auto *text = ::line(QStringLiteral("Команда агентов: главный и до %1 помощников одновременно").arg(b->agents()), {},
                        13, QFont::DemiBold);
    text->setObjectName(QStringLiteral("express.team.heading"));
    Card card(QStringLiteral("express.team"));
    card.border(NolvaTokens::current().border()).radius(8).inset(10).spacing(4).add(text);
    const Project project = state.project();
    // The main agent's row comes first, with an empty lane id, no questions and no indent. Helpers
    // follow in the order of laneRows().
    card.add(agentRow(state, {}, b->mainLine(), b->teamState(), CodingService::of(project),
                      QStringLiteral("Главный агент"), {}, false, card.frame()));
    const QList<ExpressBuildViewState::LaneRow> lanes = b->laneRows();
    // A team without lanes is normal before the plan is split up, so the panel explains the gap
    // instead of ending after the main row.
    if (lanes.isEmpty()) {
        QLabel *note = ::line(QStringLiteral("Помощники появятся, когда главный агент напишет план дорожками."),
                              NolvaTokens::current().muted(), 12);
        note->setObjectName(QStringLiteral("express.team.none"));
        note->setContentsMargins(16, 0, 0, 0);
        card.add(note);
    } else {
        for (const ExpressBuildViewState::LaneRow &lane : lanes)
            card.add(agentRow(state, lane.id, lane.line, lane.state, CodingService::find(project.id, lane.id),
                              lane.title, lane.questions, true, card.frame()));
    }
    card.frame()->setParent(parent);
    return card.frame();
}

// The team as the record tells it, for a build without live services here: text lines only, with
// no marks, chats or buttons.
QWidget *remoteTeam(const QList<ExpressBuildLane> &lanes, QWidget *parent)
{
    const QColor muted = NolvaTokens::current().muted();
    Card card(QStringLiteral("express.team.remote"));
    card.border(NolvaTokens::current().border()).radius(8).inset(10).spacing(4);
    card.add(::line(QStringLiteral("Команда агентов"), {}, 13, QFont::DemiBold));
    for (const ExpressBuildLane &lane : lanes) {
        // A lane without a map has nothing to report and is skipped, so the heading may stand
        // alone.
        if (!lane.map)
            continue;
        const bool helper = !lane.id.isEmpty();
        QString text = (helper ? QStringLiteral("↳ ") : QString()) + lane.title + QStringLiteral(" — ") + lane.note;
        const qint64 total = lane.total;
        // Progress needs a total; with 0 the part is left out. A helper with title "API", 3 done
        // and a total of 7 ends in "сделано 3 из 7", while the main agent, whose id is empty, has
        // neither arrow nor indent.
        if (total > 0)
            text += QStringLiteral(" · сделано %1 из %2").arg(QString::number(lane.done), QString::number(total));
        QLabel *l = ::line(text, muted, 12);
        l->setObjectName(QStringLiteral("express.team.remote.line"));
        if (helper)
            l->setContentsMargins(16, 0, 0, 0);
        card.add(l);
    }
    card.frame()->setParent(parent);
    return card.frame();
}

// Repeats the turn that failed by finding the action card the agent left and sending its stored
// content back. The service is read only before the first co_await; after it the state is reached
// through the guard alone.
QCoro::Task<void> retryAgent(ExpressScreenState *state, CodingService *coding)
{
    QPointer<ExpressScreenState> guard(state);
    if (!state || !coding)
        co_return;
    const QString projectId = state->project().id;
    const QString source = coding->actionSource();
    std::optional<QJsonObject> card;
    // The card is matched by its source, and the first match is taken. The JSON is copied out, so
    // the list of open cards may change while the retry runs. Without a matching card there is
    // nothing to repeat and the call ends quietly.
    for (const ExpressActionCard &kept : state->openCards())
        if (kept.source == source) {
            card = kept.asKept;
            break;
        }
    if (!card)
        co_return;
    QPointer<ExpressBuildViewState> build(state->build());
    try {
        auto retrying = build->retryFailedTurn(*card);
        co_await std::move(retrying);
    } catch (...) {
        const CaughtError caught = CaughtError::fromException(std::current_exception());
        // The failure is shown as the tab's error, but only while the state still exists and is
        // mounted; otherwise it is dropped.
        if (guard && guard->mounted())
            guard->setError(caught.text);
    }
}

namespace {

QCoro::Task<void> postClarification(QPointer<ExpressBuildViewState> build, QString text)
{
    // Checked again here, because act() runs this step later than clarify() made its own check,
    // and the build may have gone in between.
    if (!build)
        co_return;
    auto posting = build->submitClarification(text);
    co_await std::move(posting);
}

QCoro::Task<void> clarify(QPointer<ExpressScreenState> state, QPointer<ExpressBuildViewState> build, QString text)
{
    if (!state || !build)
        co_return;
    // Goes through act() rather than posting directly, so the step runs under the name
    // "clarification" and with the notice given here, which refresh() of the step list shows as
    // the green banner.
    auto run = state->act(
        QStringLiteral("clarification"), [build, text] { return postClarification(build, text); }, {},
        QStringLiteral("Уточнение записано. Проверьте его в блоке «Требует действия» вверху Экспресса."));
    co_await std::move(run);
}

} // namespace

// Opens the way to write to an agent: the questions module gets the text from the user and calls
// back with it. An empty lane addresses the main agent, and halted says that the agent has stopped
// and is to be set going again.
QCoro::Task<void> sayTo(ExpressScreenState *state, QWidget *context, QString lane, QString title, bool halted)
{
    if (!state)
        co_return;
    QPointer<ExpressScreenState> guard(state);
    QPointer<ExpressBuildViewState> build(state->build());
    // The callback may come after a long wait for the user, so it holds guarded pointers;
    // clarify() tests both and does nothing if either object has gone.
    auto saying = ExpressQuestions::sayTo(context, build, lane, title, halted,
                                          [guard, build](QString text) { return clarify(guard, build, text); });
    co_await std::move(saying);
}

} // namespace ExpressTeam
