/*
 * Shows where a project stands in its run of epics and offers the commands that move it on. A
 * refresh reads the service, condenses its state into a text key and builds a new widget tree only
 * if that key has changed. The tree is one of several layouts, chosen by whether the flow record
 * has loaded, holds epics, and has a current one. Two parts stand outside this cycle: the review
 * panel is carried from tree to tree, and the stop card is handed new reports without a rebuild.
 * Clicks call the service or start detached coroutines, which hold it through a QPointer because
 * it can go away independently of the bar.
 */
#include "ui/coding/flow_bar.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/coding/coding_service.h"
#include "services/telemetry/telemetry.h"
#include "ui/coding/auto_stop_card.h"
#include "ui/coding/confirm_dialog.h"
#include "ui/common/card_builder.h"
#include "ui/common/content_scroll.h"
#include "ui/common/elided_label.h"
#include "ui/common/error_notice.h"
#include "ui/common/flow_layout.h"
#include "ui/common/snack_bar.h"
#include "ui/ports/reviews_views.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Keeps the order of the epics, because epicStrip() numbers the chips by their position in this
// list.
QList<EpicChip> chipsOf(const QList<FlowEpic> &epics)
{
    QList<EpicChip> out;
    out.reserve(epics.size());
    for (const FlowEpic &e : epics)
        out << EpicChip{e.id, e.title, e.verdict(), e.blocked};
    return out;
}

QLabel *grey(const QString &text)
{
    return build::label(text, TextStyle::BodySmall, NolvaTokens::current().muted(), true);
}

// A range of 0 to 0 puts QProgressBar into its indeterminate, constantly moving state. The size is
// halfway to a width: spinner(8) gives a bar 16 wide and 4 high.
QWidget *spinner(int size)
{
    auto *bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(size * 2, 4);
    return bar;
}

// Looks through the chats of the whole service, not those of one epic. The answer decides between
// "start" and "continue" wording, so keyOf() records it too.
bool hasDevChat(const CodingService *svc)
{
    for (const ChatPtr &c : svc->chats())
        if (c->kind == QLatin1String("dev"))
            return true;
    return false;
}

// The empty check is needed because at(0) on an empty string is out of range.
QString upperFirst(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

// Call it only from inside a catch block, where std::current_exception() still refers to the error
// being handled. A message from the API wins if it is present and not empty; otherwise the general
// text of the caught error is used.
QString errorText()
{
    const CaughtError caught = CaughtError::fromException(std::current_exception());
    return caught.apiMessage && !caught.apiMessage->isEmpty() ? *caught.apiMessage : caught.text;
}

// A free coroutine with by-value parameters: they live in its own frame, so it depends neither on
// the bar nor on the callback that started it. If the service is already gone it ends without
// doing anything.
QCoro::Task<void> acceptEpic(QPointer<CodingService> svc, QString epicId, QJsonObject run, QString note, QString reason)
{
    if (!svc)
        co_return;
    auto accepting = svc->acceptIndependentEpic(std::move(epicId), std::move(run), std::move(note), std::move(reason));
    co_await std::move(accepting);
}

} // namespace

FlowBar::FlowBar(Context context, QWidget *parent) : QWidget(parent), _context(std::move(context))
{
    setObjectName(QStringLiteral("coding.flow-bar"));
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(0, 0, 0, 0);
    // As tall as its lines at its width; on a short window it scrolls
    // rather than squeezing them or the chat's input under it.
    _scroll = new ContentScroll(this);
    _scroll->setObjectName(QStringLiteral("coding.flow-scroll"));
    _scroll->viewport()->setAutoFillBackground(false);
    _root->addWidget(_scroll);
    // The available review views are not part of the key. Without clearing it, refresh() would
    // find the key unchanged and keep a tree built for the previous views.
    Ports::watch<ReviewsViews>(this, [this] {
        _key.clear();
        refresh();
    });
    refresh();
}

// Null unless the latest rebuild reached the stop report branch of autoLine().
AutoStopCard *FlowBar::stopCard() const
{
    return _stopCard;
}

// True only for a loaded flow with no current epic and at least one stalled one. A flow still
// loading gives false, and so does one where nothing is left to do.
bool FlowBar::stalledAll(const CodingService *svc)
{
    const auto flow = svc->flowRecord();
    return flow && !flow->currentEpic() && !flow->stalled.isEmpty();
}

// An empty result means that there is nothing to start now: no flow or epics, work already
// running, preparation under way, or no work folder.
QString FlowBar::startLabel(const CodingService *svc)
{
    const auto flow = svc->flowRecord();
    if (!flow || flow->epics.isEmpty() || svc->autoOn() || svc->busy() || !svc->prepStage().isEmpty()
        || svc->workDir().isEmpty())
        return {};
    // The || binds tighter than the ?:, so either sign of earlier work selects "continue". With
    // accepted = 0 and no dev chat the label is "Начать разработку"; with accepted = 1 it is
    // "Продолжить разработку".
    if (flow->currentEpic())
        return flow->accepted >= 1 || hasDevChat(svc) ? QStringLiteral("Продолжить разработку")
                                                      : QStringLiteral("Начать разработку");
    // No current epic and none stalled leaves only the closing comparison to run. With stalled
    // epics the label stays empty, as body() then offers the questions or the unblocking instead.
    if (flow->stalled.isEmpty())
        return QStringLiteral("Сверить и закончить круг");
    return {};
}

// The review matters only in readyForReview; other phases ignore it, so a default-built one will
// do when the epic has none. The switch has no default label, which lets compilers that warn about
// unhandled enumerators point here when a phase is added.
QString FlowBar::phaseHint(EpicPhase phase, const EpicReview &review)
{
    switch (phase) {
    case EpicPhase::notStarted:
        return QStringLiteral("Следующий шаг — начать эпик: агент изучит AGENTS.md и документы и сделает его задачи, "
                              "каждую — с проверкой scripts/verify.sh.");
    case EpicPhase::working:
        return QStringLiteral("Агент делает эпик: задача готова, когда прошла её проверка.");
    case EpicPhase::inProgress:
        return QStringLiteral("Эпик начат, но сделаны ещё не все задачи — следующий шаг: продолжить.");
    case EpicPhase::readyForReview:
        // An epic can be ready with the last review's "rework" verdict still on it; then the next
        // step is a repeat review rather than a first one.
        if (review.verdict == QLatin1String("rework"))
            return QStringLiteral("Замечания доработаны — следующий шаг: ревью эпика ещё раз.");
        return QStringLiteral("Все задачи эпика сделаны — следующий шаг: ревью сверит код с задачами, приёмкой, "
                              "требованиями и образцами заказчика.");
    case EpicPhase::reviewing:
        return QStringLiteral("Идёт ревью эпика: агент сверяет код, вердикт уйдёт на платформу.");
    case EpicPhase::reworkNeeded:
        return QStringLiteral("Ревью вернуло эпик на доработку — замечания уйдут агенту разработки списком.");
    }
    return {};
}

// The order of the tests is the priority of the marks: accepted, current, blocked, rework, then
// the plain circle. An accepted epic therefore shows ✓ even when it is current, and a blocked one
// shows ⏸ even with a "rework" verdict.
QString FlowBar::chipText(int number, const EpicChip &epic, bool current)
{
    QString mark = QStringLiteral("○");
    const QString v = epic.verdict;
    if (v == QLatin1String("accepted"))
        mark = QStringLiteral("✓");
    else if (current)
        mark = QStringLiteral("▶");
    else if (epic.blocked)
        mark = QStringLiteral("⏸");
    else if (v == QLatin1String("rework"))
        mark = QStringLiteral("↻");
    QString shortId = epic.id;
    // Cuts the five characters of the first "EPIC-" wherever it stands in the id. A current epic
    // "PRJ-EPIC-07" at number 3 becomes "3. ▶ PRJ-07"; an id without that part is shown whole.
    const qsizetype at = shortId.indexOf(QStringLiteral("EPIC-"));
    if (at >= 0)
        shortId.remove(at, 5);
    return QString::number(number) + QStringLiteral(". ") + mark + QStringLiteral(" ") + shortId;
}

// Any verdict other than "accepted" reads as sent back for rework. A round of " 2 " is trimmed and
// gives "на доработке · раунд 2".
QString FlowBar::verdictText(const EpicReview &review)
{
    if (review.verdict == QLatin1String("accepted"))
        return review.source == QLatin1String("full") ? QStringLiteral("принят сверкой") : QStringLiteral("принят");
    // (A review without its round says no more than that.)
    const QString round = review.round.trimmed();
    return round.isEmpty() ? QStringLiteral("на доработке") : QStringLiteral("на доработке · раунд ") + round;
}

QString FlowBar::impactHeader(int count)
{
    return QStringLiteral("📑 Документы изменились: ") + QString::number(count) + QStringLiteral(" ")
        + (count == 1 ? QStringLiteral("задача сделана") : QStringLiteral("задач сделаны"))
        + QStringLiteral(" по прежней редакции");
}

// Whatever the tree shows or depends on has to leave a trace here, or a change to it will not
// reach the screen until something else changes. QJsonObject orders its members by name, so equal
// states give equal text whatever the order of the inserts. A null service gives an empty key.
QString FlowBar::keyOf(CodingService *svc) const
{
    if (!svc)
        return {};
    QJsonObject k;
    const auto flow = svc->flowRecord();
    // The address sets apart two services with otherwise equal state. The buttons capture the
    // service they were built for, so a switch has to rebuild them.
    k.insert(QStringLiteral("svc"), QString::number(quintptr(svc)));
    if (flow) {
        // Everything the bar shows of the flow; the epics whole, as the service sent them.
        QJsonArray epics;
        for (const FlowEpic &e : flow->epics)
            epics.append(e.asSent);
        k.insert(QStringLiteral("epics"), epics);
        k.insert(QStringLiteral("current"), flow->current);
        k.insert(QStringLiteral("accepted"), flow->accepted);
        QJsonArray stalled;
        for (const StalledEpic &s : flow->stalled)
            stalled.append(QJsonArray{s.id, s.summary});
        k.insert(QStringLiteral("stalled"), stalled);
        if (const auto &n = flow->myNext)
            k.insert(QStringLiteral("mine"), QJsonArray{n->componentName, n->position, n->total, n->task, n->title});
        k.insert(QStringLiteral("mode"), flow->codeReviewMode);
        k.insert(QStringLiteral("override"), flow->canOverrideCodeReview);
    }
    k.insert(QStringLiteral("err"), svc->flowError());
    k.insert(QStringLiteral("busy"), svc->busy());
    k.insert(QStringLiteral("prep"), svc->prepStage());
    k.insert(QStringLiteral("auto"), svc->autoOn());
    k.insert(QStringLiteral("note"), svc->autoNote());
    k.insert(QStringLiteral("att"), svc->autoAttention());
    k.insert(QStringLiteral("fin"), svc->autoFinished());
    // Presence alone is enough here: refresh() passes the report's content to the existing card,
    // and only its appearing or going needs a new tree.
    k.insert(QStringLiteral("stop"), bool(svc->stopReport()));
    k.insert(QStringLiteral("dir"), svc->workDir());
    k.insert(QStringLiteral("dev"), hasDevChat(svc));
    k.insert(QStringLiteral("q"), int(svc->openQuestions().size()));
    k.insert(QStringLiteral("impact"), int(svc->impactTasks().size()));
    k.insert(QStringLiteral("checking"), svc->checkingImpact());
    k.insert(QStringLiteral("branch"), svc->myBranch());
    // Phase, progress, chat and review run are recorded for the current epic only, because
    // epicLayout() is the one layout that uses them.
    if (const auto epic = flow ? flow->currentEpic() : std::nullopt) {
        const EpicProgress progress = svc->progressOf(*epic);
        k.insert(QStringLiteral("phase"), epicPhaseName(svc->phaseOf(*epic)));
        k.insert(QStringLiteral("done"), progress.done());
        k.insert(QStringLiteral("total"), progress.total());
        k.insert(QStringLiteral("devchat"), bool(svc->chatFor(epic->id)));
        // Kept in a local so that the iterator and constEnd() come from the same container and
        // stay valid while they are compared.
        const auto reviews = svc->epicReviews();
        const auto run = reviews.constFind(epic->id);
        if (run != reviews.constEnd())
            k.insert(QStringLiteral("review-run"), *run);
    }
    return QString::fromUtf8(QJsonDocument(k).toJson(QJsonDocument::Compact));
}

// Cheap to call after any change in the service: if the key is the same, the tree, its scroll
// position and its buttons stay as they are.
void FlowBar::refresh()
{
    CodingService *svc = _context.service ? _context.service() : nullptr;
    // The stop card follows the service itself, also between rebuilds.
    if (_stopCard && svc && svc->stopReport())
        _stopCard->setReport(*svc->stopReport());
    // With no service _content stays null, so the shortcut below is not taken and rebuild() runs
    // again, ending with the bar hidden. The same test makes sure that a tree is built the first
    // time.
    const QString key = keyOf(svc);
    if (key == _key && _content)
        return;
    _key = key;
    rebuild(svc);
}

// The order matters. A panel placed in a layout has become a child of the old content and would be
// destroyed with it, so it is first moved to the bar itself. Only then can the old tree go, and
// body() may place the same panel in the new one.
void FlowBar::rebuild(CodingService *svc)
{
    // The review panel leaves the old content before it goes.
    if (_reviewPanel)
        _reviewPanel->setParent(this);
    _reviewPlaced = false;
    if (_content) {
        // Taking the widget out returns its ownership, so the later setWidget() does not delete it
        // on the spot. deleteLater() then waits for the event loop, which matters when the rebuild
        // was set off by a click on a button inside this very tree.
        _scroll->takeWidget();
        _content->deleteLater();
    }
    _content = nullptr;
    // The card belonged to the old tree. autoLine() sets the pointer again if there is still a
    // report to show.
    _stopCard = nullptr;
    // Runs on every way out, including the early return without a service. If the new layout did
    // not take the panel, for instance because no epic is current any more, the panel is removed
    // and its key cleared, so a later one is made afresh.
    auto dropUnplaced = qScopeGuard([this] {
        if (_reviewPanel && !_reviewPlaced) {
            _reviewPanel->hide();
            _reviewPanel->deleteLater();
            _reviewPanel = nullptr;
            _reviewKey.clear();
        }
    });
    if (!svc) {
        setVisible(false);
        return;
    }
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // The banner stands above the body whatever the flow's state, even while the epics are still
    // loading or have failed to load.
    if (!svc->impactTasks().isEmpty())
        column->addWidget(impactBanner(svc));
    column->addWidget(body(svc));
    const NolvaTokens tokens = NolvaTokens::current();
    Card shell(QStringLiteral("coding.flow-shell"));
    shell.fill(tokens.dark() ? tokens.raised() : tokens.subtle()).inset(QMargins(16, 10, 16, 10)).add(content);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setProperty("nolvaRole", QStringLiteral("divider"));
    auto *wrap = new QWidget;
    auto *w = new QVBoxLayout(wrap);
    w->setContentsMargins(0, 0, 0, 0);
    w->setSpacing(0);
    w->addWidget(shell.frame());
    w->addWidget(divider);
    // The outermost widget is the one to remember: removing it on the next rebuild takes the shell
    // and the divider along.
    _content = wrap;
    _scroll->setWidget(wrap);
    setVisible(true);
}

// The cases run from least known to most: no record, no epics, a current epic, none current. Each
// of the first three returns early, so the autoLine() at the end serves only the finished and
// stalled states; epicLayout() adds its own.
QWidget *FlowBar::body(CodingService *svc)
{
    const auto flow = svc->flowRecord();
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (!flow) {
        // No record and no error means that loading is still going on, so a thin moving line is
        // shown instead of a message.
        const QString error = svc->flowError();
        if (error.isEmpty()) {
            auto *line = new QProgressBar;
            line->setObjectName(QStringLiteral("coding.flow-loading"));
            line->setRange(0, 0);
            line->setTextVisible(false);
            line->setFixedHeight(2);
            column->addWidget(line);
            return box;
        }
        // An error classed as platformBehind gets its own notice and returns before the retry row,
        // so this bar offers no "Повторить" for it.
        if (describeError(CaughtError(error)).platformBehind) {
            column->addWidget(new ErrorNotice(CaughtError(error), {}, true));
            return box;
        }
        auto *retry
            = build::button(build::Button::Text, QStringLiteral("Повторить"), QStringLiteral("coding.flow.retry"));
        // The connection ends with the bar, its context object, but the service has a lifetime of
        // its own. The QPointer turns null when it is destroyed, and the click then does nothing.
        QPointer<CodingService> s = svc;
        connect(retry, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("coding.flow.retry"), [this, s] {
                    if (s)
                        detach(s->loadFlow(), this, "reload flow");
                }));
        column->addWidget(Row(8)
                              .add(build::label(QStringLiteral("Эпики не загрузились: ") + error, TextStyle::BodySmall,
                                                NolvaTokens::red(), true),
                                   1)
                              .add(retry)
                              .widget());
        return box;
    }
    const QList<FlowEpic> &epics = flow->epics;
    if (epics.isEmpty()) {
        column->addWidget(grey(QStringLiteral("Эпиков пока нет — их собирает подготовка к разработке в ИИ-мастере. "
                                              "Тогда здесь появятся команды: начать проект, ревью эпика, доработка и "
                                              "следующий эпик.")));
        return box;
    }
    if (const auto current = flow->currentEpic()) {
        column->addWidget(epicLayout(svc, *flow, *current));
        return box;
    }
    // Reached only without a current epic. An empty stalled list is then taken to mean that all
    // epics are accepted; otherwise the remaining work is blocked.
    const QList<StalledEpic> &stalled = flow->stalled;
    if (stalled.isEmpty()) {
        auto *done = build::label(QStringLiteral("✓ Все эпики приняты: ") + QString::number(epics.size())
                                      + QStringLiteral(". Дальше — сверка: что запланировано и что сделано; пробелы "
                                                       "станут эпиками следующего круга."),
                                  TextStyle::BodyMedium, NolvaTokens::green(), true);
        column->addWidget(
            Row(8).add(done, 1).add(autoButton(svc, QStringLiteral("Сверить и закончить круг"))).widget());
        // The empty second argument means that no chip is marked as current.
        column->addWidget(epicStrip(chipsOf(epics), {}));
    } else {
        // A stall has two ways out. Open questions need a person, so the button leads to them;
        // without any, the button starts the automatic run with true as its argument to lift the
        // blocks.
        const bool questions = !svc->openQuestions().isEmpty();
        Row row(8);
        row.add(build::icon(QStringLiteral("pause_circle"), 18, NolvaTokens::amber()));
        row.add(build::label(questions ? QStringLiteral("Кодинг стоит: вся оставшаяся работа ждёт ответа человека.")
                                       : QStringLiteral("Кодинг стоит: эпики заблокированы, но вопросов без ответа нет "
                                                        "— блокировки снимет подготовка."),
                             build::font(TextStyle::BodyMedium, 13, QFont::Bold), {}, true),
                1);
        if (questions) {
            const int n = int(svc->openQuestions().size());
            auto *button
                = build::button(build::Button::Filled,
                                QStringLiteral("Посмотреть вопросы (") + QString::number(n) + QStringLiteral(")"),
                                QStringLiteral("coding.questions"), QStringLiteral("help"));
            connect(button, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("coding.questions"), [this] {
                        if (_context.openQuestions)
                            _context.openQuestions();
                    }));
            row.add(button);
        } else {
            auto *unblock = build::button(build::Button::Filled, QStringLiteral("Снять блокировки"),
                                          QStringLiteral("coding.auto.unblock"), QStringLiteral("refresh"));
            unblock->setEnabled(!svc->autoOn());
            QPointer<CodingService> s = svc;
            connect(unblock, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("coding.auto.unblock"), [this, s] {
                        if (s)
                            detach(s->startAuto(true), this, "unblock");
                    }));
            row.add(unblock);
        }
        column->addWidget(row.widget());
        // The reasons are listed only when there are no questions to open. Epics without a summary
        // are left out, as their line would hold nothing but an id.
        if (!questions)
            for (const StalledEpic &item : stalled) {
                if (item.summary.isEmpty())
                    continue;
                auto *line = grey(item.id + QStringLiteral(": ") + item.summary);
                line->setContentsMargins(24, 0, 0, 0);
                column->addWidget(line);
            }
    }
    if (QWidget *line = autoLine(svc))
        column->addWidget(line);
    return box;
}

// Lays out the current epic from top to bottom: header, strip of all epics, hint, review panel,
// automatic run, own component, findings and preparation. The panel and the lines after it appear
// only when they have something to show.
QWidget *FlowBar::epicLayout(CodingService *svc, const CodingFlowRecord &flow, const FlowEpic &epic)
{
    const QList<FlowEpic> &epics = flow.epics;
    const QString epicId = epic.id;
    const int position = flow.positionOf(epicId);
    const EpicProgress progress = svc->progressOf(epic);
    // Two sources count finished tasks, the flow record and the service's own progress, and the
    // higher one wins. The total follows the progress only if that was read from a file. With 3 of
    // 8 in the record and 5 of 9 in the file, the header shows 5/9; without a file the total stays
    // 8. The explicit qint64 lets std::max compare counts of different integer types.
    const int done = int(std::max<qint64>(epic.tasksDone, progress.done()));
    const int total = progress.fromFile() ? progress.total() : int(epic.tasksTotal);
    const EpicPhase phase = svc->phaseOf(epic);
    const std::optional<EpicReview> &review = epic.review;
    // Does not take the automatic run into account. The commands menu therefore adds that test
    // itself, while the review panel goes by this value alone.
    const bool idle = !svc->busy() && svc->prepStage().isEmpty();
    // The same rule as in startLabel(), so both places choose the same wording.
    const bool started = flow.accepted >= 1 || hasDevChat(svc);

    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // The header wraps onto further lines when the bar is narrow, each
    // item whole (the title alone may end in "…").
    auto *headerBox = new QWidget;
    headerBox->setObjectName(QStringLiteral("coding.flow.header"));
    auto *header = new FlowLayout(headerBox, 10, 4);
    auto *counter = grey(QStringLiteral("Эпик ") + QString::number(position) + QStringLiteral(" из ")
                         + QString::number(epics.size()));
    // grey() makes labels that wrap; here that is turned off so the counter stays in one piece and
    // FlowLayout moves it to the next line as a whole.
    counter->setWordWrap(false);
    header->addWidget(counter);
    // One line that ends in "…" where the row runs out; the whole name in its tool tip.
    const QString name = epicId + QStringLiteral(" · ") + epic.title;
    auto *title = new ElidedLabel(name);
    title->setFont(build::font(TextStyle::BodyMedium, 13, QFont::DemiBold));
    title->setTextFormat(Qt::PlainText);
    title->setToolTip(name);
    title->setObjectName(QStringLiteral("coding.flow.title"));
    title->setMinimumWidth(40);
    header->addWidget(title);
    auto *tasks
        = grey(QStringLiteral("задачи ") + QString::number(done) + QStringLiteral("/") + QString::number(total));
    tasks->setObjectName(QStringLiteral("coding.flow.tasks"));
    tasks->setWordWrap(false);
    header->addWidget(tasks);
    if (review) {
        const bool accepted = epic.verdict() == QLatin1String("accepted");
        auto *chip = build::label(verdictText(*review), TextStyle::LabelSmall,
                                  accepted ? NolvaTokens::green() : NolvaTokens::amber());
        chip->setObjectName(QStringLiteral("coding.flow.verdict"));
        const QString &summary = review->summaryMd;
        // The tool tip gives the review's summary, or just its round when the summary is blank.
        chip->setToolTip(summary.trimmed().isEmpty() ? QStringLiteral("Ревью, раунд ") + review->round : summary);
        header->addWidget(chip);
    }
    // During an automatic run autoLine() shows a spinner of its own, so the header leaves this one
    // out.
    if ((phase == EpicPhase::working || phase == EpicPhase::reviewing) && !svc->autoOn())
        header->addWidget(spinner(8));
    header->addWidget(
        autoButton(svc, started ? QStringLiteral("Продолжить разработку") : QStringLiteral("Начать разработку")));
    header->addWidget(commandsMenu(svc, epic, idle && !svc->autoOn()));
    column->addWidget(headerBox);
    column->addWidget(epicStrip(chipsOf(epics), epicId));
    // An epic without a review passes an empty one, whose blank verdict makes phaseHint() choose
    // the wording for a first review.
    auto *hint = grey(phaseHint(phase, review.value_or(EpicReview())));
    hint->setObjectName(QStringLiteral("coding.flow.hint"));
    column->addWidget(hint);
    if (QWidget *panel = reviewPanel(svc, flow, epic, idle))
        column->addWidget(panel);
    if (QWidget *line = autoLine(svc))
        column->addWidget(line);
    if (const auto &next = flow.myNext)
        column->addWidget(build::label(QStringLiteral("Мой компонент: ") + next->componentName
                                           + QStringLiteral(" · задача ") + next->position + QStringLiteral(" из ")
                                           + next->total + QStringLiteral(" — ") + next->task + QStringLiteral(" «")
                                           + next->title + QStringLiteral("»"),
                                       TextStyle::BodySmall, NolvaTokens::blue(), true));
    if (phase == EpicPhase::reworkNeeded && review) {
        // At most six findings are listed, which keeps the bar from growing without limit, and the
        // rest are counted: nine findings give six lines and "…и ещё 3".
        const QList<ReviewFinding> &findings = review->findings;
        for (int i = 0; i < findings.size() && i < 6; ++i) {
            const QString &task = findings.at(i).taskId;
            QString line = QStringLiteral("• ") + findings.at(i).title;
            if (!task.isEmpty())
                line += QStringLiteral(" (") + task + QStringLiteral(")");
            column->addWidget(build::label(line, TextStyle::BodySmall, {}, true));
        }
        if (findings.size() > 6)
            column->addWidget(grey(QStringLiteral("…и ещё ") + QString::number(findings.size() - 6)));
    }
    if (!svc->prepStage().isEmpty())
        column->addWidget(
            Row(8).add(spinner(8)).add(grey(upperFirst(svc->prepStage()) + QStringLiteral("…")), 1).widget());
    return box;
}

// Returns null if no review views are registered or the mode is empty or "off". The caller then
// adds nothing, and the guard in rebuild() removes a panel left from before.
QWidget *FlowBar::reviewPanel(CodingService *svc, const CodingFlowRecord &flow, const FlowEpic &epic, bool idle)
{
    ReviewsViews *views = Ports::get<ReviewsViews>();
    const QString mode = flow.codeReviewMode;
    if (!views || mode.isEmpty() || mode == QLatin1String("off"))
        return nullptr;
    const QString epicId = epic.id;
    ReviewPanelRequest request;
    request.projectId = svc->project().id;
    request.target = QStringLiteral("epic");
    request.subject = epicId;
    request.mode = mode;
    const auto reviews = svc->epicReviews();
    const auto known = reviews.constFind(epicId);
    if (known != reviews.constEnd())
        request.knownRun = *known;
    request.overrideAllowed = flow.canOverrideCodeReview;
    // The accept callback is set only while nothing else runs and the epic is not yet accepted.
    // Busy state, preparation and epics are all in the key, so a change in them leads to a rebuild
    // that passes a new request. The callback copies the id and a QPointer because it outlives
    // this call.
    if (idle && epic.verdict() != QLatin1String("accepted")) {
        QPointer<CodingService> s = svc;
        request.accept = [s, epicId](QJsonObject run, QString note, QString reason) {
            return acceptEpic(s, epicId, std::move(run), std::move(note), std::move(reason));
        };
    }
    // Epic and mode together identify a panel. While both stay the same the existing panel is
    // updated in place and survives the rebuild; a different epic or mode gets a new one.
    const QString key = QStringLiteral("epic-critic-") + epicId + QStringLiteral("-") + mode;
    if (_reviewPanel && key == _reviewKey) {
        views->updateIndependentReviewPanel(_reviewPanel, std::move(request));
    } else {
        // deleteLater() acts only when control is back in the event loop. Until then the old panel
        // is a child of the bar, so it is hidden at once to keep it from showing through.
        if (_reviewPanel) {
            _reviewPanel->hide();
            _reviewPanel->deleteLater();
        }
        _reviewPanel = views->independentReviewPanel(std::move(request), this);
        _reviewKey = key;
    }
    // The views may return no panel. The key is already stored by then, but the null pointer makes
    // the next rebuild try again rather than update.
    if (!_reviewPanel)
        return nullptr;
    // Tells the guard in rebuild() that the panel is in use; without this it would be deleted as
    // soon as the tree is ready.
    _reviewPlaced = true;
    return _reviewPanel;
}

// The colours follow the same priority as the marks in chipText(), so the two chains have to
// change together. The blocked branch repeats the default grey on purpose of order: it keeps a
// blocked epic with a "rework" verdict from turning amber.
QWidget *FlowBar::epicStrip(const QList<EpicChip> &epics, const QString &current)
{
    const NolvaTokens tokens = NolvaTokens::current();
    auto *strip = new QWidget;
    strip->setObjectName(QStringLiteral("coding.flow.strip"));
    auto *flow = new FlowLayout(strip, 6, 6);
    for (int i = 0; i < epics.size(); ++i) {
        const EpicChip &e = epics.at(i);
        const bool isCurrent = !current.isEmpty() && e.id == current;
        const QString v = e.verdict;
        QColor color = NolvaTokens::grey();
        if (v == QLatin1String("accepted"))
            color = NolvaTokens::green();
        else if (isCurrent)
            color = NolvaTokens::blue();
        else if (e.blocked)
            color = NolvaTokens::grey();
        else if (v == QLatin1String("rework"))
            color = NolvaTokens::amber();
        auto *chip = build::label(chipText(i + 1, e, isCurrent), TextStyle::LabelSmall, color);
        chip->setObjectName(QStringLiteral("coding.flow.chip"));
        chip->setToolTip(e.id + QStringLiteral(" · ") + e.title);
        // Only the current epic has a border in its own colour; the others get the neutral one.
        chip->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; border-radius: 10px; padding: 1px 8px; }")
                                .arg(NolvaTokens::css(isCurrent ? color : tokens.border())));
        flow->addWidget(chip);
    }
    return strip;
}

// One place in the row serves both directions: during an automatic run it returns the stop button
// and ignores the label, otherwise a start button with that label.
QWidget *FlowBar::autoButton(CodingService *svc, const QString &label)
{
    QPointer<CodingService> s = svc;
    if (svc->autoOn()) {
        auto *stop = build::button(build::Button::Outlined, QStringLiteral("Остановить"),
                                   QStringLiteral("coding.auto.stop"), QStringLiteral("pause"));
        connect(stop, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("coding.auto.stop"), [this, s] {
                    if (s)
                        s->stopAuto();
                }));
        return stop;
    }
    auto *start = build::button(build::Button::Filled, label, QStringLiteral("coding.auto.start"),
                                QStringLiteral("play_arrow"));
    // These are the conditions under which startLabel() also offers a start: no command running,
    // no preparation and a known work folder.
    start->setEnabled(!svc->busy() && svc->prepStage().isEmpty() && !svc->workDir().isEmpty());
    connect(start, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("coding.auto.start"), [this] { startAuto(); }));
    return start;
}

// Shows one thing at most, in this order: a run in progress, the report of a stopped one, the last
// note, or null for nothing. It also sets _stopCard, through which refresh() later updates the
// card.
QWidget *FlowBar::autoLine(CodingService *svc)
{
    if (svc->autoOn())
        return Row(8)
            .add(spinner(8))
            .add(build::label(QStringLiteral("Непрерывная разработка: ") + svc->autoNote(), TextStyle::BodySmall,
                              NolvaTokens::blue(), true),
                 1)
            .widget();
    if (const auto report = svc->stopReport()) {
        auto *card = new AutoStopCard(_context.project, svc, *report);
        _stopCard = card;
        return card;
    }
    if (svc->autoNote().isEmpty())
        return nullptr;
    // A note that needs attention is red even if the run has finished as well; green is for a
    // plain finish and grey for the rest.
    QColor tint = svc->autoAttention() ? NolvaTokens::red()
        : svc->autoFinished()          ? NolvaTokens::green()
                                       : NolvaTokens::grey();
    tint.setAlphaF(0.12);
    Card note(QStringLiteral("coding.auto.note"), Qt::Horizontal);
    note.fill(tint).radius(8).inset(QMargins(10, 6, 6, 6)).spacing(8);
    note.add(build::label(svc->autoNote(), TextStyle::BodySmall, {}, true), 1);
    if (svc->autoFinished() && _context.onOpenLocal) {
        auto *local = build::button(build::Button::Text, QStringLiteral("Открыть «Локально»"),
                                    QStringLiteral("coding.open-local"));
        connect(local, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("coding.open-local"), _context.onOpenLocal));
        note.add(local);
    }
    auto *hide = build::iconButton(QStringLiteral("close"), 16, NolvaTokens::current().muted(),
                                   QStringLiteral("Скрыть"), QStringLiteral("coding.auto.hide-note"));
    QPointer<CodingService> s = svc;
    // The click only informs the service. The row itself goes when a refresh finds the note
    // changed in the key and builds a new tree.
    connect(hide, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("coding.auto.hide-note"), [s] {
                if (s)
                    s->dismissAutoNote();
            }));
    note.add(hide);
    return note.frame();
}

// Called only when there is at least one task. The list stops after six lines and counts the rest,
// so eight tasks end in "…и ещё 2".
QWidget *FlowBar::impactBanner(CodingService *svc)
{
    const QList<ImpactTask> tasks = svc->impactTasks();
    QColor tint = NolvaTokens::amber();
    tint.setAlphaF(0.14);
    auto *texts = new QWidget;
    auto *column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(
        build::label(impactHeader(int(tasks.size())), build::font(TextStyle::BodyMedium, 13, QFont::Bold), {}, true));
    for (int i = 0; i < tasks.size() && i < 6; ++i) {
        const ImpactTask &t = tasks.at(i);
        column->addWidget(build::label(QStringLiteral("• ") + t.id + QStringLiteral(" «") + t.title
                                           + QStringLiteral("» (") + t.epic + QStringLiteral(")"),
                                       TextStyle::BodySmall, {}, true));
    }
    if (tasks.size() > 6)
        column->addWidget(grey(QStringLiteral("…и ещё ") + QString::number(tasks.size() - 6)));
    Card card(QStringLiteral("coding.impact-banner"), Qt::Horizontal);
    card.fill(tint).radius(8).inset(10).spacing(10).add(texts, 1);
    // While a check runs the spinner takes the button's place, so a second one cannot be started
    // from here.
    if (svc->checkingImpact()) {
        card.add(spinner(8));
    } else {
        auto *check
            = build::button(build::Button::Filled, QStringLiteral("Сверить с кодом"), QStringLiteral("coding.impact"));
        check->setEnabled(!svc->busy() && svc->prepStage().isEmpty());
        QPointer<CodingService> s = svc;
        connect(check, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("coding.impact"), [this, s] {
                    if (s)
                        detach(s->runImpact(), this, "impact check");
                }));
        card.add(check);
    }
    return card.frame();
}

// The enabled flag switches off the whole menu; each entry then has its own condition. Continuing
// needs a chat for the epic, rework needs a "rework" verdict, and the two branch commands appear
// only when the service has a branch.
QWidget *FlowBar::commandsMenu(CodingService *svc, const FlowEpic &epic, bool enabled)
{
    auto *button = new QToolButton;
    button->setObjectName(QStringLiteral("coding.command"));
    button->setText(QStringLiteral("⋮"));
    button->setToolTip(QStringLiteral("Команды"));
    button->setPopupMode(QToolButton::InstantPopup);
    button->setAutoRaise(true);
    button->setEnabled(enabled);
    // QToolButton does not take ownership in setMenu(), so the button is made the parent and the
    // menu goes with it.
    auto *menu = new QMenu(button);
    const bool hasChat = bool(svc->chatFor(epic.id));
    // Everything is captured by value because the actions outlive this call. The epic is a
    // snapshot from the time of the rebuild, and the value string is what doCommand() tells the
    // commands apart by.
    auto add = [this, menu, epic](const QString &value, const QString &text, bool on) {
        QAction *a = menu->addAction(text);
        a->setObjectName(QStringLiteral("coding.command.") + value);
        a->setEnabled(on);
        connect(a, &QAction::triggered, this, [this, value, epic] {
            Telemetry::tap(QStringLiteral("coding.command.") + value);
            detach(doCommand(value, epic), this, "epic command");
        });
    };
    add(QStringLiteral("start"), hasChat ? QStringLiteral("Начать эпик заново") : QStringLiteral("Начать эпик"), true);
    add(QStringLiteral("continue"), QStringLiteral("Продолжить эпик"), hasChat);
    add(QStringLiteral("review"), QStringLiteral("Ревью эпика"), true);
    add(QStringLiteral("rework"), QStringLiteral("На доработку по замечаниям"),
        epic.verdict() == QLatin1String("rework"));
    menu->addSeparator();
    if (!svc->myBranch().isEmpty()) {
        add(QStringLiteral("pull-main"), QStringLiteral("Забрать main в свою ветку"), true);
        add(QStringLiteral("merge"), QStringLiteral("Отправить на слияние"), true);
        menu->addSeparator();
    }
    add(QStringLiteral("workplace"), QStringLiteral("Рабочее место и окружение"), true);
    add(QStringLiteral("reload"), QStringLiteral("Обновить эпики"), true);
    button->setMenu(menu);
    return button;
}

// Takes copies, since the coroutine may still be waiting when the menu that started it has been
// replaced. The service is asked for anew, so the command goes to the one in use at the click.
// Each task is a named local and so lives until its wait is over.
QCoro::Task<void> FlowBar::doCommand(QString command, FlowEpic epic)
{
    CoGuard guard(this);
    QPointer<CodingService> svc = _context.service ? _context.service() : nullptr;
    if (!svc)
        co_return;
    if (command == QLatin1String("reload")) {
        auto t = svc->loadFlow();
        co_await guard(t);
        co_return;
    }
    if (command == QLatin1String("pull-main")) {
        auto t = doPull();
        co_await guard(t);
        co_return;
    }
    if (command == QLatin1String("merge")) {
        auto t = doMerge(epic);
        co_await guard(t);
        co_return;
    }
    if (command == QLatin1String("workplace")) {
        if (_context.openWorkplace)
            _context.openWorkplace();
        co_return;
    }
    // Only commands not handled above get here, so a new menu entry needs either a branch of its
    // own or a label in this table; an unknown command would get an empty one. "review" on EPIC-2
    // titled X gives "Ревью эпика: EPIC-2 «X»".
    static const QHash<QString, QString> labels{{QStringLiteral("start"), QStringLiteral("Начать эпик")},
                                                {QStringLiteral("continue"), QStringLiteral("Продолжить эпик")},
                                                {QStringLiteral("review"), QStringLiteral("Ревью эпика")},
                                                {QStringLiteral("rework"), QStringLiteral("На доработку")}};
    const QString text = labels.value(command) + QStringLiteral(": ") + epic.id + QStringLiteral(" «") + epic.title
        + QStringLiteral("»");
    auto t = svc->runCommand(command, epic, text);
    // The chat is scrolled down only after the command has finished; if it throws, the exception
    // leaves the coroutine and the scrolling is skipped.
    co_await guard(t);
    if (_context.toBottom)
        _context.toBottom();
}

// Success and failure both end in a text, shown at a single place after the try block. Conflicts
// are not a failure: the request is open in either case, and only the advice differs.
QCoro::Task<void> FlowBar::doMerge(FlowEpic epic)
{
    CoGuard guard(this);
    QPointer<CodingService> svc = _context.service ? _context.service() : nullptr;
    if (!svc)
        co_return;
    const QString title = epic.id + QStringLiteral(" «") + epic.title + QStringLiteral("»");
    QString message;
    try {
        auto t = svc->requestMerge(title);
        const MergeRequest result = co_await guard(t);
        const QString &number = result.number;
        message = result.conflicts
            ? QStringLiteral("Слияние !") + number
                + QStringLiteral(" открыто, но ветка конфликтует с main — заберите main и синхронизируйтесь.")
            : QStringLiteral("Слияние !") + number + QStringLiteral(" открыто — его одобрит ведущий разработчик.");
    } catch (...) {
        message = errorText();
    }
    // The catch (...) above also takes whatever the guarded wait throws. The guard is therefore
    // asked once more outside the try, before the bar is used as the parent of the message.
    guard.check();
    SnackBar::show(this, message);
}

QCoro::Task<void> FlowBar::doPull()
{
    CoGuard guard(this);
    QPointer<CodingService> svc = _context.service ? _context.service() : nullptr;
    if (!svc)
        co_return;
    QString message;
    try {
        auto t = svc->pullMain();
        // Conflicts come back as a list of files, not as an exception, and an empty list means
        // that the pull went through. Two files a.cpp and b.cpp are shown as "a.cpp, b.cpp".
        const QStringList conflicts = co_await guard(t);
        message = conflicts.isEmpty()
            ? QStringLiteral("Свежий main — в вашей ветке ") + svc->myBranch() + QStringLiteral(".")
            : QStringLiteral("Main спорит с вашей веткой в файлах: ") + conflicts.join(QStringLiteral(", "))
                + QStringLiteral(". Папка осталась как была — попросите агента свести изменения.");
    } catch (...) {
        message = errorText();
    }
    // As in doMerge(), checked outside the try block so that the catch cannot swallow the result.
    guard.check();
    SnackBar::show(this, message);
}

// Plain entry point for slots and callers that cannot wait; the dialog and the start itself run in
// the detached coroutine.
void FlowBar::startAuto()
{
    detach(doStart(), this, "start development");
}

QCoro::Task<void> FlowBar::doStart()
{
    CoGuard guard(this);
    QPointer<CodingService> svc = _context.service ? _context.service() : nullptr;
    // The run may have begun since the button was drawn, so its state is read again before the
    // dialog opens.
    if (!svc || svc->autoOn())
        co_return;
    ConfirmDialog::Spec spec;
    spec.name = QStringLiteral("auto-start");
    spec.title = QStringLiteral("Непрерывная разработка");
    spec.text
        = QStringLiteral("Агент пройдёт эпики по порядку сам: сделает задачи эпика, второй агент проверит их ревью, "
                         "замечания уйдут на доработку — и дальше следующий эпик. Когда все эпики приняты, "
                         "полная сверка покажет, что запланировано и что сделано; эпики на пробелы войдут в план, "
                         "и начнётся следующий круг.");
    spec.note = QStringLiteral("Остановится сама, если работа ждёт ответа человека или агент упёрся, — приложение "
                               "скажет об этом уведомлением. Остановить можно в любой момент.");
    spec.confirm = QStringLiteral("Начать");
    spec.confirmId = QStringLiteral("auto-start.confirm");
    spec.width = 500;
    spec.checkTitle = QStringLiteral("Разрешать агенту всё без вопросов");
    spec.checkSubtitle = QStringLiteral("Иначе работа будет вставать на каждом запросе разрешения");
    spec.checkId = QStringLiteral("auto-start.allow-all");
    spec.checked = true;
    auto asking = ConfirmDialog::ask(this, spec);
    const ConfirmDialog::Result answer = co_await guard(asking);
    // The dialog can stay open for as long as the user likes, and the service may be destroyed
    // meanwhile. That is why the pointer is tested again here and after the next wait.
    if (!answer.yes || !svc)
        co_return;
    // The permission is set before the run starts, so it already applies to the first request. A
    // cleared box only leaves the setting alone; it does not withdraw a permission given earlier.
    if (answer.checked && !svc->allowAll()) {
        auto t = svc->setAllowAll(true);
        co_await guard(t);
        if (!svc)
            co_return;
    }
    auto t = svc->startAuto();
    co_await guard(t);
    if (_context.toBottom)
        _context.toBottom();
}
