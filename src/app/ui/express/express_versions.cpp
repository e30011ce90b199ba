/*
 * Draws the version step of an express build and carries out what its buttons ask for. setInputs
 * stores a full set of inputs and turns it into keyed, stamped items for one column, so a new
 * state is applied by calling it again, not by editing widgets. Fixing a version goes straight to
 * a callback. A new iteration, a dev deployment and the move to the classic flow first wait for a
 * dialog, then pass act a key, a function that starts the request, and a text. Those functions
 * carry copies of what they need, because the step may be gone while they run.
 */
#include "ui/express/express_versions.h"
#include "ui/common/telemetry_watch.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/account/account.h"
#include "services/express_screens/express_steps_view_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/flow_layout.h"
#include "ui/common/material_icons.h"
#include "ui/express/express_journal.h"
#include "ui/ports/reviews_views.h"
#include "ui/wizard/wizard_keyed.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

// Builds a wrapped label; an empty name leaves the object name unset.
QLabel *plain(const QString &text, const QString &name = {})
{
    auto *label = new QLabel(text);
    // QLabel guesses the format by default, so an error or stage text containing tags would
    // otherwise be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// A yes/no dialog; `extra` may add content under the text.
QCoro::Task<bool> confirm(QWidget *parent, QString route, QString title, QString text, QString yes,
                          std::function<void(QDialog *, QVBoxLayout *)> extra = {})
{
    auto *dialog = new QDialog(parent);
    // The dialog deletes itself on closing, so nothing after the wait below may touch the pointer;
    // the answer is taken from the wait's result instead.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("express.") + route);
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    QLabel *body = plain(text);
    body->setMinimumWidth(520);
    layout->addWidget(body);
    // Runs before the button box is added, so the extra content lands between the text and the
    // buttons.
    if (extra)
        extra(dialog, layout);
    auto *box = new QDialogButtonBox(dialog);
    auto *no = box->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    no->setObjectName(QStringLiteral("express.") + route + QStringLiteral(".cancel"));
    auto *ok = box->addButton(yes, QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("express.") + route + QStringLiteral(".confirm"));
    QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog,
                     Telemetry::on(route + QStringLiteral(".confirm"), [dialog] { dialog->accept(); }));
    layout->addWidget(box);
    TelemetryWatch::nameDialog(dialog, route);
    auto wait = awaitDialog(dialog);
    const DialogEnd end = co_await std::move(wait);
    // A dialog destroyed while waiting, for example together with its parent, counts as "no"; its
    // result code is looked at only when it was not deleted.
    co_return !end.deleted && end.code == QDialog::Accepted;
}

// The interview opens after the request has finished, and an exception from the await skips it.
// Parameters are taken by value because the coroutine outlives the caller's arguments. Nothing
// here checks that the step still exists, so the callback must stay callable without it.
QCoro::Task<void> openNextVersion(QString projectId, QString list, std::function<void()> openInterview)
{
    auto post = ExpressStepsViewState::of(projectId)->nextVersion(list);
    co_await std::move(post);
    if (openInterview)
        openInterview();
}

// The deployment runs on whether or not the step survives; the screen pointer is tested after the
// await, so the resulting text is dropped when the step has been destroyed meanwhile.
QCoro::Task<void> deployToDev(QString projectId, std::function<void(const QString &)> notice, QPointer<QObject> screen)
{
    auto post = ExpressStepsViewState::of(projectId)->deploy();
    const QString text = co_await std::move(post);
    if (screen && notice)
        notice(text);
}

// Switches the flow to "classic" once the hand-over request has completed; if the await throws,
// the flow stays as it was.
QCoro::Task<void> handOver(Project project, bool withAudit, std::function<void(const QString &)> setFlow)
{
    auto post = ExpressStepsViewState::of(project.id)->handOver(project, withAudit);
    co_await std::move(post);
    if (setFlow)
        setFlow(QStringLiteral("classic"));
}

} // namespace

ExpressVersionsStep::ExpressVersionsStep(Project project, Inputs inputs, QWidget *parent)
    : QWidget(parent), _project(std::move(project))
{
    setObjectName(QStringLiteral("express.versions"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _body = new KeyedColumn(nullptr, 6, this);
    layout->addWidget(_body);
    // Replays a copy of the current inputs when the watch fires, so the review panel item is added
    // or dropped according to what Ports::get returns at that moment.
    Ports::watch<ReviewsViews>(this, [this] { setInputs(Inputs(_in)); });
    setInputs(std::move(inputs));
}

// Rebuilds the whole item list from the inputs. Keys identify the items between calls, and stamps
// cover what their builders depend on, so a new dependency in a builder also has to enter its
// stamp.
void ExpressVersionsStep::setInputs(Inputs inputs)
{
    // Has to come first: fixErrorBlock, buttonRow and the click handlers read _in, and the
    // versions reference below points into it.
    _in = std::move(inputs);
    const QString state = _in.express.version.state;
    const int number = _in.express.version.number;
    const QList<ExpressVersionRecord> &versions = _in.express.versions;

    QList<KeyedItem> items;
    bool anyFixed = false;
    QList<int> journals;
    for (int i = 0; i < versions.size(); ++i) {
        const ExpressVersionRecord &v = versions[i];
        const QString text = ExpressChangeLists::versionLine(v);
        // Keyed by position with a constant stamp: the label is created empty and the last
        // function fills in the text, so a changed record needs no new stamp. The static_cast
        // there relies on the first function returning a QLabel.
        items << KeyedItem{QStringLiteral("line:") + QString::number(i), QByteArray("label"),
                           [] {
                               QLabel *line = plain(QString(), QStringLiteral("express.versions.line"));
                               QFont font = line->font();
                               font.setPixelSize(13);
                               line->setFont(font);
                               return line;
                           },
                           [text](QWidget *w) { static_cast<QLabel *>(w)->setText(text); }};
        // Looks at the whole list, not just the current version: with v1 fixed and v2 ready, state
        // is "ready" but anyFixed is true, so the move to the classic flow can still be offered.
        anyFixed = anyFixed || v.state == QLatin1String("fixed");
        // A version without a revision gets no journal button.
        if (!v.revision.isEmpty())
            journals << v.number;
    }
    items << spacingItem(QStringLiteral("gap"), 2);
    const QString stage = _in.fixStage;
    // The item stays in the list when the stage is empty; its builder then returns null instead of
    // a label.
    items << KeyedItem{QStringLiteral("stage"), Stamp().add(stage), [stage]() -> QWidget * {
                           return stage.isEmpty() ? nullptr : plain(stage, QStringLiteral("express.versions.stage"));
                       }};
    // The error counts only while the version is ready; in another state it is blanked, so an
    // earlier failure is not shown beside a fixed version. The stamp also records whether the two
    // callbacks are set, because fixErrorBlock enables its buttons by them.
    const QString fixError = state == QLatin1String("ready") ? _in.fixError : QString();
    items << KeyedItem{QStringLiteral("fixError"),
                       Stamp().add(fixError).add(bool(_in.onOpenFiles)).add(bool(_in.onOpenAgentChat)),
                       [this, fixError]() -> QWidget * { return fixErrorBlock(fixError); }};
    const QString mode = _in.express.codeReviewMode;
    ReviewsViews *views = Ports::get<ReviewsViews>();
    if (views && (state == QLatin1String("ready") || state == QLatin1String("fixed")) && !mode.isEmpty()
        && mode != QLatin1String("off")) {
        // Keyed by version and mode: a later run of the same version
        // replaces the shown one in place.
        const QString key = QStringLiteral("release-critic-") + QString::number(number) + QLatin1Char('-') + mode;
        ReviewPanelRequest request;
        request.projectId = _project.id;
        request.target = QStringLiteral("release");
        request.subject = QString::number(number);
        request.mode = mode;
        // Looked up without inserting: knownRun is assigned only if a run is recorded for this
        // version number, otherwise the request keeps its default.
        const auto run = _in.fixRuns.constFind(int(number));
        if (run != _in.fixRuns.constEnd())
            request.knownRun = *run;
        // The functions below may be called after the port has gone, so they hold a guarded
        // pointer: the builder then returns null and the updater does nothing.
        QPointer<ReviewsViews> port(views);
        items << KeyedItem{key, QByteArray("panel"),
                           [port, request, this]() -> QWidget * {
                               return port ? port->independentReviewPanel(request, this) : nullptr;
                           },
                           [port, request](QWidget *panel) {
                               if (port)
                                   port->updateIndependentReviewPanel(panel, request);
                           }};
    }
    const Account *account = Account::instance();
    // Needs at least one fixed version and an account that is not express; a missing account
    // instance counts as not express.
    const bool classic = anyFixed && !(account && account->express());
    Stamp buttons;
    // Holds what buttonRow uses to choose buttons, labels and enabled states. For the error its
    // emptiness is enough, since it merely switches the fix button's label. The act callback is
    // left out because it is read after a click, not while drawing.
    buttons.add(state).add(number).add(_in.busy).add(_in.fixError.isEmpty()).add(bool(_in.onFix)).add(classic);
    for (int n : journals)
        buttons.add(n);
    items << KeyedItem{QStringLiteral("buttons"), buttons, [this, journals, state, number, classic] {
                           return buttonRow(journals, state, number, classic);
                       }};
    _body->update(items);
}

// Returns null without an error, otherwise the banner with two ways to look into the failure: the
// project files and the build chat.
QWidget *ExpressVersionsStep::fixErrorBlock(const QString &fixError)
{
    if (fixError.isEmpty())
        return nullptr;
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    QLabel *banner = plain(fixError, QStringLiteral("express.versions.fixError"));
    // Lets the user select and copy the error text.
    banner->setTextInteractionFlags(Qt::TextSelectableByMouse);
    banner->setStyleSheet(QStringLiteral("background: rgba(190,34,42,30); color: %1; padding: 8px; border-radius: 6px")
                              .arg(NolvaTokens::css(NolvaTokens::red())));
    column->addWidget(banner);
    auto *wrap = new QWidget;
    auto *flow = new FlowLayout(wrap);
    auto *files = build::button(build::Button::Text, QStringLiteral("Открыть файлы проекта"),
                                QStringLiteral("express.versions.files"), QStringLiteral("folder"));
    files->setEnabled(bool(_in.onOpenFiles));
    // Reads the callback from _in at click time, so it uses the latest inputs; the test repeats
    // the enabled check because those inputs may have changed since the button was built.
    connect(files, &QPushButton::clicked, this, [this] {
        if (_in.onOpenFiles)
            _in.onOpenFiles();
    });
    flow->addWidget(files);
    auto *chat = build::button(build::Button::Text, QStringLiteral("Открыть чат сборки"),
                               QStringLiteral("express.versions.chat"), QStringLiteral("chat"));
    chat->setEnabled(bool(_in.onOpenAgentChat));
    connect(chat, &QPushButton::clicked, this, [this] {
        if (_in.onOpenAgentChat)
            _in.onOpenAgentChat(QString());
    });
    flow->addWidget(chat);
    column->addWidget(wrap);
    return box;
}

// Fixing needs state "ready", a new iteration needs "fixed", deployment accepts both, and the
// classic button depends on its flag alone. Journal buttons do not go through spinnerOr, so they
// stay usable during an operation.
QWidget *ExpressVersionsStep::buttonRow(const QList<int> &journals, const QString &state, int number, bool classic)
{
    const bool idle = _in.busy.isEmpty();
    auto *wrap = new QWidget;
    auto *flow = new FlowLayout(wrap, 8, 8);
    for (int n : journals) {
        auto *journal = build::button(build::Button::Text, QStringLiteral("Журнал ходов v") + QString::number(n),
                                      QStringLiteral("express.versions.journal"), QStringLiteral("history"));
        const QString projectId = _project.id;
        // The journal belongs to the step, which lives across updates.
        connect(journal, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("express.versions.journal"), [this, projectId, n] {
                    auto *dialog = new ExpressJournal(projectId, n, this);
                    dialog->setAttribute(Qt::WA_DeleteOnClose);
                    dialog->open();
                }));
        flow->addWidget(journal);
    }
    // Any running operation disables the button, but only the one whose id equals busy gets the "…
    // " prefix. With busy "deploy" on a fixed version, both the iterate and deploy buttons are
    // disabled and just the deploy button is marked. The ids match the keys passed to act.
    auto spinnerOr = [&](QPushButton *button, const QString &id) {
        button->setEnabled(idle);
        if (_in.busy == id)
            button->setText(QStringLiteral("… ") + button->text());
    };
    if (state == QLatin1String("ready")) {
        auto *fix = build::button(build::Button::Filled,
                                  _in.fixError.isEmpty() ? QStringLiteral("Зафиксировать v") + QString::number(number)
                                                         : QStringLiteral("Повторить финальный тест"),
                                  QStringLiteral("express.versions.fix"), QStringLiteral("flag"));
        spinnerOr(fix, QStringLiteral("fix"));
        // Must follow spinnerOr, which sets the enabled state from idle alone and would otherwise
        // enable the button without an onFix callback.
        fix->setEnabled(idle && bool(_in.onFix));
        connect(fix, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("express.versions.fix"), [this] {
                    if (_in.onFix)
                        _in.onFix();
                }));
        flow->addWidget(fix);
    }
    if (state == QLatin1String("fixed")) {
        auto *iterate = build::button(build::Button::Filled, QStringLiteral("Новая итерация"),
                                      QStringLiteral("express.versions.iterate"), QStringLiteral("replay"));
        spinnerOr(iterate, QStringLiteral("iterate"));
        connect(iterate, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("express.versions.iterate"), [this] {
                    detach(newIteration(), this, QStringLiteral("new iteration"));
                }));
        flow->addWidget(iterate);
    }
    if (state == QLatin1String("ready") || state == QLatin1String("fixed")) {
        auto *dev = build::button(build::Button::Outlined, QStringLiteral("Выложить в dev"),
                                  QStringLiteral("express.versions.deploy"), QStringLiteral("cloud_upload"));
        spinnerOr(dev, QStringLiteral("deploy"));
        connect(dev, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("express.versions.deploy"), [this] {
                    detach(deploy(), this, QStringLiteral("deploy"));
                }));
        flow->addWidget(dev);
    }
    if (classic) {
        auto *toClassicButton
            = build::button(build::Button::Outlined, QStringLiteral("В основной процесс"),
                            QStringLiteral("express.versions.to-classic"), QStringLiteral("account_tree"));
        spinnerOr(toClassicButton, QStringLiteral("classic"));
        connect(toClassicButton, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("express.versions.to-classic"),
                              [this] { detach(toClassic(), this, QStringLiteral("to classic")); }));
        flow->addWidget(toClassicButton);
    }
    return wrap;
}

QCoro::Task<void> ExpressVersionsStep::newIteration()
{
    const CoGuard guard(this);
    // The version held at int's end has no next one of its own.
    const int next = int(std::min<qint64>(qint64(_in.express.version.number) + 1, std::numeric_limits<int>::max()));
    // The number is summed in 64 bits: version 4 gives 5, while 2147483647 gives 2147483648, which
    // the minimum brings back to 2147483647. Adding in int would overflow.
    auto asking = showChangesDialog(this, next, false);
    const std::optional<QString> text = co_await guard(asking);
    // The order matters: guard is tested before _in.act, because _in belongs to the step and
    // cannot be read once the step is destroyed. No value ends the action, whereas an empty list
    // is a valid answer and continues.
    if (!text || !guard || !_in.act)
        co_return;
    const QString projectId = _project.id;
    const QString list = *text;
    auto openInterview = _in.onOpenInterview;
    // The work function captures copies and not the step. The list is passed on untrimmed;
    // trimming only decides which text is used, so a list of spaces gets the interview text.
    _in.act(
        QStringLiteral("iterate"),
        [projectId, list, openInterview] { return openNextVersion(projectId, list, openInterview); },
        list.trimmed().isEmpty() ? QStringLiteral("Новая итерация: интервью по правкам заказчика")
                                 : QStringLiteral("Новая итерация: список правок — в интервью и бриф, агент "
                                                  "разбирает его"));
}

QCoro::Task<void> ExpressVersionsStep::deploy()
{
    const CoGuard guard(this);
    auto asking = confirm(this, QStringLiteral("deploy-dev"), QStringLiteral("Выложить в dev?"),
                          QStringLiteral("Стандартная выкладка, как у любого проекта: компоненты — в инфраструктуру "
                                         "(Dockerfile, скрипты сборки), инфраструктуры нет — она создаётся; код — "
                                         "слиянием local → dev. Ревью слияния в экспрессе нет: его одобряете вы, "
                                         "платформа сливает, сборка и выкладка на кластере идут сами."),
                          QStringLiteral("Выложить"));
    const bool yes = co_await guard(asking);
    if (!yes || !guard || !_in.act)
        co_return;
    const QString projectId = _project.id;
    auto notice = _in.onNotice;
    // Gives deployToDev a way to see that the step is gone before it calls notice.
    QPointer<QObject> screen(this);
    // No fixed text is passed here, since the text returned by the deployment itself goes to
    // notice.
    _in.act(
        QStringLiteral("deploy"), [projectId, notice, screen] { return deployToDev(projectId, notice, screen); },
        QString());
}

QCoro::Task<void> ExpressVersionsStep::toClassic()
{
    const CoGuard guard(this);
    // Shared between this coroutine and the checkbox handler: the dialog and its checkbox may
    // already be deleted when the answer is read, so the choice has to live outside them.
    auto audit = std::make_shared<bool>(true);
    auto asking = confirm(
        this, QStringLiteral("to-classic"), QStringLiteral("Перевести в основной процесс?"),
        QStringLiteral("Дальше проект ведётся как обычный: черновики BRD, FRS и SRS становятся документами (их можно "
                       "пересобрать «своим агентом» по коду и отдать на утверждение), вернётся «ИИ-мастер» с воротами "
                       "этапов; полная сверка кода с требованиями предложит эпики на пробелы. Вкладка «Экспресс» "
                       "останется в «Управлении» — переключиться обратно можно в любой момент."),
        QStringLiteral("Перевести"), [audit](QDialog *dialog, QVBoxLayout *layout) {
            auto *box = new QCheckBox(QStringLiteral("Сначала аудит безопасности агентом"), dialog);
            box->setObjectName(QStringLiteral("express.to-classic.audit"));
            // Set before toggled is connected, so the default itself sends no telemetry. It has to
            // agree with the initial true of the shared value, which changes only when the user
            // toggles the box.
            box->setChecked(true);
            QObject::connect(box, &QCheckBox::toggled, dialog, [audit](bool on) {
                *audit = on;
                Telemetry::tap(QStringLiteral("to-classic.audit.")
                               + (on ? QStringLiteral("on") : QStringLiteral("off")));
            });
            layout->addWidget(box);
            QLabel *hint = plain(QStringLiteral("Отчёт — в .nolva/express/AUDIT.md, критичное — в BACKLOG.md"));
            QFont small = hint->font();
            small.setPixelSize(12);
            hint->setFont(small);
            layout->addWidget(hint);
        });
    const bool yes = co_await guard(asking);
    if (!yes || !guard || !_in.act)
        co_return;
    // Read after confirmation, so it holds the last position of the checkbox; the plain copy then
    // decides both the request and the text given to act.
    const bool withAudit = *audit;
    const Project project = _project;
    auto setFlow = _in.onSetFlow;
    _in.act(
        QStringLiteral("classic"), [project, withAudit, setFlow] { return handOver(project, withAudit, setFlow); },
        withAudit ? QStringLiteral("Проект в основном процессе; аудит идёт в «Чатах» → «С ИИ»")
                  : QStringLiteral("Проект в основном процессе"));
}
