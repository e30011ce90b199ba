/*
 * Runs the dialog that turns a project's code into documents, as four stacked pages: intro,
 * running, review and done. CodeDocsWizardState holds the choices and gives access to the run;
 * button handlers call it, and its changed signal brings control back to render(), the one place
 * that picks the page, the visible buttons and the error text. The review and done pages are built
 * from the run's data when it arrives and afterwards kept, with review tiles refreshed through
 * closures stored in _tileRenders. A one-second timer repeats render() while the run is active.
 * Leaving through finish() stores the next destination first, then lets the state ask for the
 * close.
 */
#include "ui/documents/code_docs_wizard.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/native_picker.h"
#include "core/nolva_theme.h"
#include "services/agents/agent_launch.h"
#include "services/ai_routing/ai_routing.h"
#include "services/doc_ai/doc_ai.h"
#include "services/documents/code_docs_run.h"
#include "services/documents/code_docs_wizard_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/coding/skip_coding_card.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/elided_label.h"
#include "ui/common/flow_layout.h"
#include "ui/common/markdown_view.h"
#include "ui/common/material_icons.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStringListModel>
#include <QVBoxLayout>

#include <cmath>
#include <tuple>

namespace {

QLabel *text(const QString &t, int size = 13, QFont::Weight weight = QFont::Normal, const QColor &color = {})
{
    return build::label(t, build::font(TextStyle::BodyMedium, size, weight), color, true);
}

QLabel *muted(const QString &t)
{
    return text(t, 12, QFont::Normal, NolvaTokens::current().muted());
}

QLabel *named(QLabel *label, const QString &name)
{
    label->setObjectName(name);
    return label;
}

// The scroll area takes ownership of the body through setWidget(), so callers hand over a widget
// without a parent and keep only a plain pointer to it.
QWidget *scrolled(QWidget *body, const QString &name)
{
    auto *area = new QScrollArea;
    area->setObjectName(name);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(body);
    return area;
}

// The leading space belongs to the result, so callers append it directly to a word: "Прототип"
// with the name "Web" gives "Прототип «Web»", and an empty name leaves neither a gap nor empty
// quotes.
QString quoted(const QString &name)
{
    return name.isEmpty() ? QString() : QStringLiteral(" «%1»").arg(name);
}

// These words are the step names passed to telemetry on each render, separate from the page titles
// the user reads. There is no default branch, so a compiler that checks enum switches can point
// out a new view; a value outside the enum gives an empty name.
QString viewName(CodeDocsWizardState::View view)
{
    switch (view) {
    case CodeDocsWizardState::View::Intro:
        return QStringLiteral("intro");
    case CodeDocsWizardState::View::Running:
        return QStringLiteral("running");
    case CodeDocsWizardState::View::Review:
        return QStringLiteral("review");
    case CodeDocsWizardState::View::Done:
        return QStringLiteral("done");
    }
    return {};
}

// The numeric values go into the key that renderRunning() compares, so two chips with the same
// label still differ when their state does.
enum class Chip { Ready, Skipped, Pending };

QWidget *chip(const QString &label, Chip kind, const QString &name)
{
    const NolvaTokens tokens = NolvaTokens::current();
    const QColor green = QColor(0x2A, 0x9D, 0x67);
    const QColor grey(0x62, 0x6A, 0x75);
    // The outline and the icon share a colour except that Ready sets green for both explicitly. A
    // skipped chip gets the faint border colour and a pending one the darker grey, while the label
    // text of both stays grey and readable.
    const QColor line = kind == Chip::Ready ? green : kind == Chip::Skipped ? tokens.border() : grey;
    QColor fill = Qt::transparent;
    if (kind == Chip::Ready) {
        fill = green;
        fill.setAlphaF(0.12);
    }
    const QString glyph = kind == Chip::Ready ? QStringLiteral("check_circle")
        : kind == Chip::Skipped               ? QStringLiteral("remove_circle_outline")
                                              : QStringLiteral("radio_button_unchecked");
    auto *labelWidget = text(label, 12, QFont::Normal, kind == Chip::Ready ? green : grey);
    // A chip must stay on one line: the flow layout moves whole chips to the next row, and
    // wrapping inside one would make its row uneven.
    labelWidget->setWordWrap(false);
    labelWidget->setObjectName(QStringLiteral("code-docs.chip.label"));
    Card card(name, Qt::Horizontal);
    card.fill(fill).border(line).radius(12).inset(QMargins(8, 3, 10, 3)).spacing(4);
    card.add(build::icon(glyph, 14, kind == Chip::Ready ? green : line)).add(labelWidget);
    return card.frame();
}

} // namespace

// The order here is the order of the document tiles on the review page, and the keys are the ones
// used to look up documents in the result. fillDone() uses the same table to turn skipped keys
// into names, so a key missing here gets no review tile and appears there as the bare key. The
// list is static, which keeps the returned reference valid after the call.
const QList<std::pair<QString, QString>> &CodeDocsWizard::longLabels()
{
    static const QList<std::pair<QString, QString>> labels{
        {QStringLiteral("idea"), QStringLiteral("Идея проекта")},
        {QStringLiteral("brd"), QStringLiteral("Бизнес-требования (BRD)")},
        {QStringLiteral("frs"), QStringLiteral("Функциональные требования (ФТ)")},
        {QStringLiteral("srs"), QStringLiteral("Требования к системе (СРС)")},
        {QStringLiteral("screens"), QStringLiteral("Экраны и навигация — по ним соберётся прототип")},
        {QStringLiteral("design"), QStringLiteral("Визуальный стиль — в бриф макета")}};
    return labels;
}

QString CodeDocsWizard::sizeText(const QString &text)
{
    return QString::number(text.size() / 1000.0, 'f', 1) + QStringLiteral(" тыс. знаков");
}

CodeDocsWizard::CodeDocsWizard(QString projectId, QString folder, QWidget *parent)
    : QDialog(parent), _projectId(std::move(projectId))
{
    setObjectName(Telemetry::dialog(QStringLiteral("code-docs")));
    setWindowTitle(QStringLiteral("🧩 Документы из кода"));
    _state = new CodeDocsWizardState(_projectId, std::move(folder), this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(12);
    // The order of the four addWidget() calls is a contract with render(), which selects the pages
    // by the fixed indexes 0 to 3. A page inserted in the middle means renumbering there as well.
    _pages = new QStackedWidget();
    _pages->addWidget(buildIntro());
    _pages->addWidget(buildRunning());
    _pages->addWidget(buildReview());
    _pages->addWidget(buildDone());
    column->addWidget(DialogSize::scrollingBody(_pages, QStringLiteral("code-docs.body")), 1);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    using build::Button;
    _cancel = build::button(Button::Text, QStringLiteral("Отмена"), QStringLiteral("code-docs.cancel"));
    _start = build::button(Button::Filled, QString(), QStringLiteral("code-docs.start"), QStringLiteral("search"));
    _stop = build::button(Button::Text, QStringLiteral("Остановить"), QStringLiteral("code-docs.stop"));
    _minimize = build::button(Button::Outlined, QStringLiteral("Свернуть"), QStringLiteral("code-docs.minimize"),
                              QStringLiteral("minimize"));
    _discard = build::button(Button::Text, QStringLiteral("Не записывать"), QStringLiteral("code-docs.discard"));
    _later = build::button(Button::Text, QStringLiteral("Решить позже"), QStringLiteral("code-docs.later"));
    _save = build::button(Button::Filled, QString(), QStringLiteral("code-docs.save"), QStringLiteral("save"));
    _doneButton = build::button(Button::Filled, QStringLiteral("Готово"), QStringLiteral("code-docs.done"));
    // All eight buttons sit in the row from the start, and render() shows the ones that fit the
    // current view. Auto-default is switched off because in a QDialog the Enter key would
    // otherwise press one of them, for example starting or saving without a click.
    for (QPushButton *b : {_cancel, _start, _stop, _minimize, _discard, _later, _save, _doneButton}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    column->addLayout(buttons);

    connect(_cancel, &QPushButton::clicked, this, [this] { _state->cancel(); });
    connect(_start, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("code-docs.start"), [this] {
                // The engine is read at the moment of the click rather than when the dialog was
                // built, so it is the setting in force now that goes to the run.
                QString engine = DocAi::engine();
                _state->start(engine);
            }));
    connect(_stop, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("code-docs.stop"), [this] { _state->stop(); }));
    // Minimizing only closes the window: reject() is called without stop() or discard(), unlike
    // the buttons that go through the state. "Решить позже" works the same way and leaves the
    // result undecided.
    connect(_minimize, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("code-docs.minimize"), [this] { reject(); }));
    connect(_discard, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("code-docs.discard"), [this] { _state->discard(); }));
    connect(_later, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("code-docs.later"), [this] { reject(); }));
    connect(_save, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("code-docs.save"), [this] {
                render();
                _state->save(DocAi::engine());
            }));
    connect(_doneButton, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
    // _next decides how the dialog ends: a destination gives accept(), and no destination gives
    // reject(). It therefore has to be set before the state is asked to finish, which is the order
    // finish() keeps.
    connect(_state, &CodeDocsWizardState::closeRequested, this, [this] {
        if (_next)
            accept();
        else
            reject();
    });
    connect(_state, &CodeDocsWizardState::changed, this, &CodeDocsWizard::render);

    _tick = new ClockTimer(this);
    _tick->setInterval(std::chrono::seconds(1));
    // Elapsed time grows without any change signal, so it needs its own repaint. The two
    // conditions keep the timer from doing work for a hidden window or for a run that is not
    // active.
    connect(_tick, &ClockTimer::timeout, this, [this] {
        if (isVisible() && _state->run()->active())
            render();
    });
    _tick->start();
    // 860 x 620 for the pages where the screen has room.
    DialogSize::fit(this, QSize(900, 700));
    // The first render comes last because it touches the buttons and the widgets of every page,
    // all of which must exist by now. It also opens the dialog on the right page when the run is
    // already under way or waiting for review.
    render();
}

CodeDocsWizard::~CodeDocsWizard() = default;

// Returns the framed box and hands the model and the view back through the two pointers, so the
// intro and running pages each get their own pair for renderLog(). The model is a child of the
// dialog and is freed with it. Uniform item sizes let the view measure one row instead of all,
// which matters for a long log but requires rows of equal height.
QWidget *CodeDocsWizard::logBox(QStringListModel **model, QListView **view, const QString &name)
{
    *model = new QStringListModel(this);
    *view = new QListView;
    (*view)->setObjectName(name);
    (*view)->setModel(*model);
    (*view)->setFont(build::monoFont(12));
    (*view)->setFrameShape(QFrame::NoFrame);
    (*view)->setEditTriggers(QAbstractItemView::NoEditTriggers);
    (*view)->setUniformItemSizes(true);
    return Card(name + QStringLiteral(".box"))
        .border(NolvaTokens::current().border())
        .radius(8)
        .inset(8)
        .add(*view, 1)
        .frame();
}

QWidget *CodeDocsWizard::buildIntro()
{
    auto *page = new QWidget;
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    col->addWidget(text(QStringLiteral("В проекте есть код, а документов нет. Агент на этом компьютере прочитает код "
                                       "целиком и восстановит документы так, будто проект с начала вёлся в Nolva:")));
    for (const QString &point :
         {QStringLiteral("BRD, ФТ и СРС — черновиками основных документов;"),
          QStringLiteral("экраны и навигацию — по ним соберётся прототип, повторяющий настоящие экраны;"),
          QStringLiteral("визуальный стиль — в бриф макета;"),
          QStringLiteral("идею проекта и вопросы заказчику — то, чего из кода не понять, уйдёт в интервью.")}) {
        auto *line = text(QStringLiteral("• ") + point);
        line->setContentsMargins(16, 0, 0, 0);
        col->addWidget(line);
    }
    col->addWidget(text(
        QStringLiteral("Агент читает КОПИЮ кода — папка проекта не меняется. Ничего не запишется в проект, пока вы не "
                       "посмотрите и не отметите, что записать. Существующие документы не перезаписываются."),
        13, QFont::DemiBold));
    _folderLabel = named(text(QString()), QStringLiteral("code-docs.folder.path"));
    // Caps a long path at two lines plus 2 pixels, so it cannot push the rest of the page down:
    // with a line spacing of 17 the limit is 36.
    _folderLabel->setMaximumHeight(_folderLabel->fontMetrics().lineSpacing() * 2 + 2);
    _folderButton = build::button(build::Button::Text, QString(), QStringLiteral("code-docs.folder"));
    connect(_folderButton, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("code-docs.folder"), [this] { pickFolder(); }));
    col->addWidget(Row(8)
                       .add(build::icon(QStringLiteral("folder"), 20, NolvaTokens::current().muted()))
                       .add(_folderLabel, 1)
                       .add(_folderButton)
                       .widget());
    _agentLabel = named(muted(QString()), QStringLiteral("code-docs.agent"));
    col->addWidget(_agentLabel);
    col->addWidget(muted(
        QStringLiteral("Большой проект агент читает 10–30 минут: окно можно свернуть — ход останется на «Файлах».")));
    _introError
        = named(text(QString(), 12, QFont::Normal, QColor(0xBE, 0x22, 0x2A)), QStringLiteral("code-docs.error"));
    _introError->setContentsMargins(0, 4, 0, 0);
    // The error text comes from the run and may contain characters such as < or &. Plain text
    // shows them literally, where automatic detection could take them for markup.
    _introError->setTextFormat(Qt::PlainText);
    col->addWidget(_introError);
    _introLogBox = logBox(&_introLog, &_introLogView, QStringLiteral("code-docs.intro.log"));
    col->addWidget(_introLogBox, 1);
    // This spacer matters when the log box is hidden: it takes the free height and keeps the text
    // at the top. With the box visible, the box's stretch of 1 wins and the log gets the space.
    col->addStretch(0);
    return page;
}

QWidget *CodeDocsWizard::buildRunning()
{
    auto *page = new QWidget;
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    _percent = named(text(QString(), 20, QFont::Bold), QStringLiteral("code-docs.percent"));
    _percent->setWordWrap(false);
    _stageText = named(text(QString(), 13, QFont::DemiBold), QStringLiteral("code-docs.stage"));
    _elapsed = named(muted(QString()), QStringLiteral("code-docs.elapsed"));
    _elapsed->setWordWrap(false);
    col->addWidget(Row(12).add(_percent).add(_stageText, 1).add(_elapsed).widget());
    _bar = new QProgressBar;
    _bar->setObjectName(QStringLiteral("code-docs.bar"));
    _bar->setTextVisible(false);
    _bar->setRange(0, 1000);
    _bar->setFixedHeight(8);
    col->addWidget(_bar);
    _chips = new QWidget;
    _chips->setObjectName(QStringLiteral("code-docs.chips"));
    _chipsLayout = new FlowLayout(_chips, 6, 6);
    col->addWidget(_chips);
    _counters = named(muted(QString()), QStringLiteral("code-docs.counters"));
    col->addWidget(_counters);
    _now = named(text(QString(), 13, QFont::DemiBold), QStringLiteral("code-docs.now"));
    _now->setTextFormat(Qt::PlainText);
    // The current step changes often and varies in length. Limiting it to two lines keeps the log
    // below from jumping with each update.
    _now->setMaximumHeight(_now->fontMetrics().lineSpacing() * 2 + 2);
    col->addWidget(_now);
    col->addWidget(logBox(&_runLog, &_runLogView, QStringLiteral("code-docs.log")), 1);
    col->addWidget(muted(QStringLiteral(
        "Окно можно свернуть: разбор идёт дальше, ход виден на «Файлах» — нажмите на него, и окно откроется снова.")));
    return page;
}

QWidget *CodeDocsWizard::buildReview()
{
    auto *page = new QWidget;
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    col->addWidget(text(QStringLiteral(
        "Агент закончил. Посмотрите, что он восстановил, и отметьте, что записать в проект. Документы запишутся "
        "черновиками; состав компонентов, прототип и макет — утверждёнными: вы подтверждаете их этой отметкой.")));
    _reviewError
        = named(text(QString(), 12, QFont::Normal, QColor(0xBE, 0x22, 0x2A)), QStringLiteral("code-docs.review.error"));
    _reviewError->setContentsMargins(0, 4, 0, 0);
    _reviewError->setTextFormat(Qt::PlainText);
    col->addWidget(_reviewError);
    _tiles = new QWidget;
    _tilesLayout = new QVBoxLayout(_tiles);
    _tilesLayout->setContentsMargins(0, 0, 8, 0);
    _tilesLayout->setSpacing(8);
    col->addWidget(scrolled(_tiles, QStringLiteral("code-docs.tiles")), 1);
    return page;
}

QWidget *CodeDocsWizard::buildDone()
{
    _doneBody = new QWidget;
    _doneLayout = new QVBoxLayout(_doneBody);
    _doneLayout->setContentsMargins(0, 0, 8, 0);
    _doneLayout->setSpacing(6);
    return scrolled(_doneBody, QStringLiteral("code-docs.done.list"));
}

// Brings the whole dialog in line with the state and can be called at any time: it runs on state
// changes, on timer ticks and after a preview is toggled. It must therefore stay cheap to repeat
// and must not rebuild anything that holds focus, a scroll position or typed text; the page
// renderers below keep to that with their own checks.
void CodeDocsWizard::render()
{
    const auto view = _state->view();
    Telemetry::wizardStep(_state, QStringLiteral("code-docs"), viewName(view));
    const CodeDocsRun *run = _state->run();
    _cancel->setVisible(view == CodeDocsWizardState::View::Intro);
    _start->setVisible(view == CodeDocsWizardState::View::Intro);
    _stop->setVisible(view == CodeDocsWizardState::View::Running);
    _minimize->setVisible(view == CodeDocsWizardState::View::Running);
    _discard->setVisible(view == CodeDocsWizardState::View::Review);
    _later->setVisible(view == CodeDocsWizardState::View::Review);
    _save->setVisible(view == CodeDocsWizardState::View::Review);
    _doneButton->setVisible(view == CodeDocsWizardState::View::Done);
    _start->setText(_state->startText());
    _start->setEnabled(_state->canStart());
    // Leaving the done view drops the mark, so the next time it is reached the list is built again
    // from the new saved data instead of showing the previous one.
    if (view != CodeDocsWizardState::View::Done)
        _doneFilled = false;
    switch (view) {
    case CodeDocsWizardState::View::Intro:
        renderIntro();
        _pages->setCurrentIndex(0);
        break;
    case CodeDocsWizardState::View::Running:
        renderRunning();
        _pages->setCurrentIndex(1);
        break;
    case CodeDocsWizardState::View::Review:
        renderReview();
        _pages->setCurrentIndex(2);
        break;
    case CodeDocsWizardState::View::Done:
        renderDone();
        _pages->setCurrentIndex(3);
        break;
    }
    // The error is shown only in the failed and review stages; in any other stage both labels are
    // emptied and hidden. Both receive the same text because just one of their pages is visible at
    // a time, so there is no need to choose between them.
    const QString error
        = (run->stage() == CodeDocsStage::failed || run->stage() == CodeDocsStage::review) ? run->error() : QString();
    _introError->setText(error);
    _introError->setVisible(!error.isEmpty());
    _reviewError->setText(error);
    _reviewError->setVisible(!error.isEmpty());
}

void CodeDocsWizard::renderIntro()
{
    const CodeDocsRun *run = _state->run();
    const QString &folder = _state->folder();
    _folderLabel->setText(folder.isEmpty() ? QStringLiteral("Папка с кодом не выбрана") : folder);
    _folderButton->setText(folder.isEmpty() ? QStringLiteral("Выбрать папку") : QStringLiteral("Другая папка"));
    QString engine = DocAi::engine();
    // With no engine set for documents, the label names the agent assigned to coding. Only the
    // displayed name is resolved here; the start button passes the value of DocAi::engine() as it
    // is.
    if (engine.isEmpty())
        engine = AiRouting::agentFor(QStringLiteral("coding"));
    _agentLabel->setText(QStringLiteral("Читает: ") + AgentEngines::label(engine)
                         + QStringLiteral(". Сменить агента — «Настройки» → «Работа с ИИ» → «Документы»."));
    // The log appears on the intro page only after a failure, so the user can see how far the
    // agent got before trying again. An empty log would leave a bare frame, so it is hidden too.
    const bool withLog = run->stage() == CodeDocsStage::failed && !run->log().isEmpty();
    _introLogBox->setVisible(withLog);
    if (withLog)
        renderLog(_introLog, _introLogView);
}

// Brings the list model up to the run's log with as little change as possible. This runs every
// second during a run, and replacing the whole list each time would reset the view and lose the
// reader's selection.
void CodeDocsWizard::renderLog(QStringListModel *model, QListView *view)
{
    const auto &log = _state->run()->log();
    QStringList lines;
    lines.reserve(log.size());
    for (const CodeDocsLogLine &line : log)
        lines << line.stamp() + QStringLiteral("  ") + line.text;
    if (lines == model->stringList())
        return;
    QScrollBar *bar = view->verticalScrollBar();
    // Must be measured before the model changes, since new rows raise the maximum and a view that
    // was at the end would no longer look so. An empty list has value and maximum both 0 and
    // counts as being at the end, so a fresh log is followed from its first line.
    const bool atBottom = bar->value() >= bar->maximum();
    const QStringList old = model->stringList();
    // Rows are appended only when the old lines are an unchanged beginning of the new ones. With 3
    // old and 5 new lines, from is 3, two rows are inserted and rows 3 and 4 are filled. A shorter
    // log, or one with an edited earlier line, is replaced as a whole.
    if (lines.size() > old.size() && lines.mid(0, old.size()) == old) {
        const int from = old.size();
        model->insertRows(from, int(lines.size() - from));
        for (int i = from; i < lines.size(); ++i)
            model->setData(model->index(i), lines.at(i));
    } else {
        model->setStringList(lines);
    }
    // Follows the log only for a reader who was already at the end; someone who scrolled up to
    // read keeps their place when lines are appended.
    if (atBottom)
        view->scrollToBottom();
}

void CodeDocsWizard::renderRunning()
{
    const CodeDocsRun *run = _state->run();
    // The label rounds to whole percent while the bar works in thousandths, so progress 0.456
    // shows "46%" and sets the bar to 456.
    _percent->setText(QString::number(std::lround(run->progress() * 100)) + QLatin1Char('%'));
    _stageText->setText(run->stageText().isEmpty() ? QStringLiteral("Готовлю…") : run->stageText());
    _elapsed->setVisible(run->startedAt().isValid());
    if (run->startedAt().isValid())
        _elapsed->setText(QStringLiteral("идёт ")
                          + CodeDocsWizardState::elapsed(
                              std::chrono::milliseconds(run->startedAt().msecsTo(Clock::instance()->now()))));
    _bar->setValue(int(std::lround(run->progress() * 1000)));

    // Chips: rebuilt only when their labels or states change.
    QList<std::tuple<QString, Chip, QString>> chips;
    for (const QString &key : run->points())
        chips.append({run->label(key), run->done().contains(key) ? Chip::Ready : Chip::Pending, key});
    // Documents the project already has are listed as skipped chips while the code is being read,
    // but not in the saving and design stages, where only the run's own points are shown. Keys
    // without a label are left out, and seen drops repeated keys.
    if (run->stage() != CodeDocsStage::saving && run->stage() != CodeDocsStage::design) {
        QStringList seen;
        for (const QString &key : _state->existing()) {
            const QString label = CodeDocsOutputs::labelOf(key);
            if (label.isEmpty() || seen.contains(key))
                continue;
            seen << key;
            chips.append({label + QStringLiteral(" — уже есть"), Chip::Skipped, key});
        }
    }
    // A flat fingerprint of the chips in order. One pending chip "BRD" gives "BRD", 0x1F, "2",
    // 0x1E; once it is ready the digit becomes 0 and the strings differ. The control characters
    // separate the fields because they do not occur in ordinary labels. Without this check the
    // chips would be destroyed and recreated every second.
    QString chipsKey;
    for (const auto &[label, kind, key] : chips)
        chipsKey += label + QLatin1Char('\x1f') + QString::number(int(kind)) + QLatin1Char('\x1e');
    if (chipsKey != _chipsKey) {
        _chipsKey = chipsKey;
        // takeAt() passes ownership of the layout item to the caller but not of the widget it
        // refers to, so both are deleted, the widget first because it is reached through the item.
        while (QLayoutItem *item = _chipsLayout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const auto &[label, kind, key] : chips)
            _chipsLayout->addWidget(chip(label, kind, QStringLiteral("code-docs.chip.") + key));
    }
    _counters->setText(_state->counters());
    _counters->setVisible(!_counters->text().isEmpty());
    _now->setText(QStringLiteral("Сейчас: ") + (run->stepLine().isEmpty() ? QStringLiteral("—") : run->stepLine()));
    renderLog(_runLog, _runLogView);
}

void CodeDocsWizard::renderReview()
{
    // The tiles are rebuilt only when the run delivers a result with another serial. On every
    // other render the existing widgets stay, so scroll position and the cursor in the idea editor
    // survive, and the closures just copy the state into them.
    if (_filledFor != _state->run()->resultSerial())
        fillReview();
    for (const auto &renderTile : std::as_const(_tileRenders))
        renderTile();
    const int count = _state->choice().count();
    _save->setText(_state->saveText());
    // Saving needs at least one ticked item; with a count of 0 the button stays visible but
    // disabled.
    _save->setEnabled(count > 0);
}

// Builds one tile per item of the result and, beside it, a closure that later refreshes that tile.
// It expects the run to hold a result, which it dereferences directly. Checkboxes are created
// unticked: their real state comes from the closures, which renderReview() runs right after this.
void CodeDocsWizard::fillReview()
{
    _filledFor = _state->run()->resultSerial();
    // The closures hold raw pointers to the widgets deleted below, so they have to go first. _idea
    // is reset for the same reason, since the editor it points to is one of those widgets.
    _tileRenders.clear();
    _idea = nullptr;
    while (QLayoutItem *item = _tilesLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const CodeDocsRun *run = _state->run();
    // A local copy that ends with this method. Anything a handler or closure needs later is
    // captured by value, such as the key, the index or the total, and never as a reference into
    // the result.
    const CodeDocsResult result = *run->result();
    const NolvaTokens tokens = NolvaTokens::current();
    // Returns the card still open instead of its finished frame, so that callers can append an
    // editor, a preview or a list under the heading. Without a subtitle, as for a question with no
    // explanation, that line is simply not created.
    const auto tile = [&](const QString &name, QCheckBox *tick, QLabel *title, QLabel *subtitle) {
        auto *body = new QVBoxLayout;
        body->setSpacing(4);
        body->addWidget(title);
        if (subtitle)
            body->addWidget(subtitle);
        Card card(name, Qt::Vertical);
        card.border(tokens.border()).radius(10).inset(10).spacing(6);
        card.add(Row(8).add(tick, 0, Qt::AlignTop).add(body, 1).layout());
        return card;
    };
    const auto tickBox = [](const QString &name) {
        auto *tick = new QCheckBox;
        tick->setObjectName(name);
        return tick;
    };

    // Documents, in the long labels' order.
    for (const auto &[key, long_] : longLabels()) {
        if (!result.hasDoc(key))
            continue;
        const QString k = key;
        const QString doc = result.doc(k);
        // A non-empty reason means the document cannot be picked: it replaces the size in the
        // subtitle and disables the checkbox. An empty reason is the normal case.
        const QString reason = _state->blocked(k);
        auto *tick = tickBox(QStringLiteral("code-docs.pick.") + k);
        auto *subtitle
            = named(muted(reason.isEmpty() ? sizeText(doc) : reason), QStringLiteral("code-docs.subtitle.") + k);
        Card card = tile(QStringLiteral("code-docs.doc.") + k, tick, text(long_, 13, QFont::DemiBold), subtitle);
        tick->setEnabled(reason.isEmpty());
        // Handlers listen to clicked, not toggled. The closures call setChecked() on each render,
        // which emits toggled but not clicked, so refreshing a tile never writes back to the state
        // as if the user had chosen something.
        connect(tick, &QCheckBox::clicked, this,
                Telemetry::onArg<bool>(QStringLiteral("code-docs.pick"),
                                       [this, k](bool on) { _state->setDocTicked(k, on); }));
        // The idea is edited in place because the user may correct it before saving. If it is
        // blocked there is nothing to edit, and it falls through to the read-only preview like the
        // other documents.
        if (k == QLatin1String("idea") && reason.isEmpty()) {
            _idea = new QPlainTextEdit;
            _idea->setObjectName(QStringLiteral("code-docs.idea"));
            _idea->setPlainText(_state->ideaText());
            const int line = _idea->fontMetrics().lineSpacing();
            // The editor grows between three and eight lines of text, with 12 pixels for its
            // frame: a line spacing of 17 gives 63 to 148 pixels.
            _idea->setMinimumHeight(line * 3 + 12);
            _idea->setMaximumHeight(line * 8 + 12);
            // Connected after the initial text is set, so filling the editor does not count as an
            // edit. The comparison passes on only real differences and breaks the loop that a
            // state change followed by a render could otherwise start.
            connect(_idea, &QPlainTextEdit::textChanged, this, [this] {
                if (_idea->toPlainText() != _state->ideaText())
                    _state->setIdeaText(_idea->toPlainText());
            });
            card.add(_idea).add(muted(QStringLiteral("Поправьте, если агент понял не так")));
        } else {
            auto *toggle = build::button(build::Button::Text, QString(), QStringLiteral("code-docs.preview.") + k);
            auto *box = new MarkdownView(doc);
            box->setObjectName(QStringLiteral("code-docs.preview.box.") + k);
            auto *frame = Card().fill(tokens.subtle()).radius(8).inset(8).add(scrolled(box, QString()), 1).frame();
            frame->setMaximumHeight(360);
            card.add(toggle, 0, Qt::AlignLeft).add(frame);
            connect(toggle, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("code-docs.preview"), [this, k] {
                        // remove() reports whether the key was present, so one call both closes an
                        // open preview and tells whether to open it instead. The set is not
                        // cleared when the tiles are rebuilt, so a preview left open stays open
                        // for the next result.
                        if (!_expanded.remove(k))
                            _expanded.insert(k);
                        render();
                    }));
            _tileRenders << [this, k, toggle, frame] {
                const bool open = _expanded.contains(k);
                toggle->setText(open ? QStringLiteral("Скрыть") : QStringLiteral("Показать"));
                toggle->setIcon(
                    MaterialIcons::icon(open ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), 16,
                                        NolvaTokens::current().primary()));
                frame->setVisible(open);
            };
        }
        _tileRenders << [this, k, tick] { tick->setChecked(_state->docTicked(k)); };
        _tilesLayout->addWidget(card.frame());
    }

    if (!result.components.isEmpty()) {
        // One checkbox stands for the whole list: the components below are plain labels and cannot
        // be picked separately.
        auto *tick = tickBox(QStringLiteral("code-docs.components"));
        Card card = tile(
            QStringLiteral("code-docs.components.tile"), tick,
            text(QStringLiteral("Компоненты проекта (%1) — утверждённым составом").arg(result.components.size()), 13,
                 QFont::DemiBold),
            muted(QStringLiteral("по настоящим папкам и файлам сборки; уже известные компоненты не дублируются")));
        for (const CodeComponent &c : result.components) {
            // The three-argument arg() fills all places in one pass, so a "%2" inside a
            // component's name is not replaced by mistake. Stack and platforms are optional: name
            // "api", kind "service", path "src/api" and stack "Go" give "• api — service, src/api
            // · Go".
            QString line = QStringLiteral("• %1 — %2, %3").arg(c.name, c.kind, c.path);
            if (!c.stack.isEmpty())
                line += QStringLiteral(" · ") + c.stack;
            if (!c.platforms.isEmpty())
                line += QStringLiteral(" · ") + c.platforms.join(QStringLiteral(", "));
            auto *label = text(line);
            label->setTextFormat(Qt::PlainText);
            label->setContentsMargins(16, 0, 0, 0);
            card.add(label);
        }
        connect(tick, &QCheckBox::clicked, this,
                Telemetry::onArg<bool>(QStringLiteral("code-docs.components"),
                                       [this](bool on) { _state->setWithComponents(on); }));
        _tileRenders << [this, tick] { tick->setChecked(_state->withComponents()); };
        _tilesLayout->addWidget(card.frame());
    }

    // Prototypes are identified by their position in the result, and the state is asked and told
    // about them by the same index. The order must therefore stay the same between the result and
    // the state for as long as these tiles live.
    for (int i = 0; i < result.prototypes.size(); ++i) {
        const CodePrototype &p = result.prototypes.at(i);
        auto *tick = tickBox(QStringLiteral("code-docs.prototype.%1").arg(i));
        auto *title = text(QStringLiteral("Прототип") + quoted(p.name)
                               + QStringLiteral(" — экранов: %1, утверждённым").arg(p.screens()),
                           13, QFont::DemiBold);
        title->setTextFormat(Qt::PlainText);
        Card card = tile(QStringLiteral("code-docs.prototype.tile.%1").arg(i), tick, title,
                         muted(QStringLiteral("все экраны работающего интерфейса из элементов библиотеки")));
        auto *toggle
            = build::button(build::Button::Text, QString(), QStringLiteral("code-docs.prototype.screens.%1").arg(i));
        auto *screens = text(p.screenTitles().join(QStringLiteral(" · ")));
        screens->setTextFormat(Qt::PlainText);
        screens->setContentsMargins(16, 0, 0, 0);
        card.add(toggle, 0, Qt::AlignLeft).add(screens);
        // The prefix keeps these entries apart from the document keys in the same _expanded set:
        // the first prototype is "proto:0", which no document key matches.
        const QString open = QStringLiteral("proto:%1").arg(i);
        connect(toggle, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("code-docs.prototype.screens"), [this, open] {
                    if (!_expanded.remove(open))
                        _expanded.insert(open);
                    render();
                }));
        connect(tick, &QCheckBox::clicked, this,
                Telemetry::onArg<bool>(QStringLiteral("code-docs.prototype.pick"),
                                       [this, i](bool on) { _state->setProtoTicked(i, on); }));
        _tileRenders << [this, i, open, tick, toggle, screens] {
            tick->setChecked(_state->protoTicked(i));
            const bool shown = _expanded.contains(open);
            toggle->setText(shown ? QStringLiteral("Скрыть экраны") : QStringLiteral("Какие экраны"));
            screens->setVisible(shown);
        };
        _tilesLayout->addWidget(card.frame());
    }

    if (!result.prototypes.isEmpty()) {
        auto *tick = tickBox(QStringLiteral("code-docs.design"));
        // Tells whether colours were taken from the code. It is fixed for the life of the tile,
        // because it depends only on the result, and it selects the subtitle as well as whether
        // the tile can ever be ticked.
        const bool palette = !result.tokens.isEmpty();
        Card card = tile(
            QStringLiteral("code-docs.design.tile"), tick,
            text(QStringLiteral("Макет по работающему дизайну — выбранным для разработки"), 13, QFont::DemiBold),
            named(muted(palette ? QStringLiteral(
                            "после записи агент сверстает его по настоящим цветам, шрифтам и картинкам из кода — для "
                            "каждого отмеченного прототипа; это ещё 10–20 минут, окно можно свернуть")
                                : QStringLiteral(
                                    "агент не снял палитру с кода — макет соберёте в «Прототип и дизайн» по брифу")),
                  QStringLiteral("code-docs.design.subtitle")));
        connect(tick, &QCheckBox::clicked, this,
                Telemetry::onArg<bool>(QStringLiteral("code-docs.design.pick"),
                                       [this](bool on) { _state->setWithDesign(on); }));
        _tileRenders << [this, tick, palette] {
            // A design is built for ticked prototypes, so the box is available only with a palette
            // and at least one of them chosen. While it is unavailable it is shown unticked, but
            // the closure leaves the stored wish alone: when a prototype is ticked again, the
            // earlier choice reappears.
            const bool enabled = palette && !_state->choice().prototypes.isEmpty();
            tick->setEnabled(enabled);
            tick->setChecked(enabled && _state->withDesign());
        };
        _tilesLayout->addWidget(card.frame());
    }

    if (!result.questions.isEmpty()) {
        _questionsHead = named(text(QString(), 14, QFont::DemiBold), QStringLiteral("code-docs.questions"));
        _tilesLayout->addWidget(_questionsHead);
        const int total = int(result.questions.size());
        // The heading counts the ticked questions afresh on each render, for example "(2 из 5)",
        // while the total is captured once because it cannot change without a rebuild.
        _tileRenders << [this, total] {
            _questionsHead->setText(
                QStringLiteral("Вопросы заказчику — в интервью (%1 из %2)")
                    .arg(QString::number(_state->choice().questions.size()), QString::number(total)));
        };
        for (int i = 0; i < total; ++i) {
            const CodeQuestion &q = result.questions.at(i);
            auto *tick = tickBox(QStringLiteral("code-docs.question.%1").arg(i));
            auto *title = text(q.question);
            title->setTextFormat(Qt::PlainText);
            QLabel *why = nullptr;
            if (!q.why.isEmpty()) {
                why = muted(q.why);
                why->setTextFormat(Qt::PlainText);
            }
            Card card = tile(QStringLiteral("code-docs.question.tile.%1").arg(i), tick, title, why);
            connect(tick, &QCheckBox::clicked, this,
                    Telemetry::onArg<bool>(QStringLiteral("code-docs.question"),
                                           [this, i](bool on) { _state->setQuestionTicked(i, on); }));
            _tileRenders << [this, i, tick] { tick->setChecked(_state->questionTicked(i)); };
            _tilesLayout->addWidget(card.frame());
        }
    }
    // Takes the spare height so that a few tiles stay at the top instead of being spread out. It
    // is a layout item without a widget, and the clearing loop handles it because deleting a null
    // pointer does nothing.
    _tilesLayout->addStretch(1);
}

void CodeDocsWizard::renderDone()
{
    // The saved data is drawn once per visit to this page. Later renders leave it alone, which
    // keeps the scroll position and the widgets that may be handling a click.
    if (!_doneFilled)
        fillDone();
}

void CodeDocsWizard::fillDone()
{
    _doneFilled = true;
    while (QLayoutItem *item = _doneLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const CodeDocsSaved &saved = *_state->run()->saved();
    // Every line goes through this helper, so titles, names and error texts from the saved data
    // are shown literally and not read as markup. It returns the label to let a caller adjust it,
    // as the problems line does with its indent.
    const auto add = [this](QLabel *label) {
        label->setTextFormat(Qt::PlainText);
        _doneLayout->addWidget(label);
        return label;
    };
    const auto problemsLine = [&](const CodeDocsBuilt &record) {
        if (!record.problems.isEmpty())
            add(muted(QStringLiteral("замечания: ") + record.problems.join(QStringLiteral("; "))))
                ->setContentsMargins(16, 0, 0, 0);
    };
    add(text(QStringLiteral("✅ Записано в проект"), 15, QFont::DemiBold));
    // Remembers whether a screens document was created, because it allows the prototype button
    // below even when no prototype was saved.
    bool screensDoc = false;
    for (const CodeDocsCreated &doc : saved.created) {
        add(text(QStringLiteral("• ") + doc.title + QStringLiteral(" — черновиком")));
        screensDoc = screensDoc || doc.type == QLatin1String("screens");
    }
    if (!saved.components.isEmpty())
        add(text(QStringLiteral("• Компоненты — утверждённым составом: ")
                 + saved.components.join(QStringLiteral(", "))));
    const QList<CodeDocsBuilt> &prototypes = saved.prototypes;
    for (const CodeDocsBuilt &p : prototypes) {
        add(text(QStringLiteral("• Прототип") + quoted(p.component) + QStringLiteral(" — утверждён, экранов: ")
                 + QString::number(p.screens)));
        problemsLine(p);
    }
    for (const CodeDocsBuilt &d : saved.designs) {
        const QString component = quoted(d.component);
        const QString &error = d.error;
        // A design with an error is reported in amber with the place to build it by hand, and its
        // list of remarks is not shown. Remarks follow only a design that was built.
        if (!error.isEmpty()) {
            add(text(QStringLiteral("• Макет") + component + QStringLiteral(" не собрался: ") + error
                         + QStringLiteral(" — соберите его в «Прототип и дизайн»"),
                     13, QFont::Normal, QColor(0xD7, 0x96, 0x28)));
        } else {
            add(text(QStringLiteral("• Макет") + component
                     + QStringLiteral(" по работающему дизайну — выбран для разработки")));
            problemsLine(d);
        }
    }
    if (saved.designBrief)
        add(text(QStringLiteral("• Визуальный стиль и палитра — в бриф макета")));
    if (saved.idea)
        add(text(QStringLiteral("• Идея проекта — нулевым документом")));
    if (saved.questions > 0)
        add(text(QStringLiteral("• Вопросов заказчику в интервью: %1").arg(saved.questions)));
    QStringList skipped;
    for (const QString &key : saved.skipped) {
        // Starts as the raw key and is replaced if the label table knows it, so an unknown key is
        // still reported instead of vanishing from the list.
        QString label = key;
        for (const auto &[k, long_] : longLabels())
            if (k == key)
                label = long_;
        skipped << label;
    }
    if (!skipped.isEmpty())
        add(muted(QStringLiteral("Не записали — уже есть в проекте: ") + skipped.join(QStringLiteral(", "))));
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    _doneLayout->addWidget(divider);
    add(text(QStringLiteral("Что дальше"), 14, QFont::DemiBold));
    add(named(
        text(prototypes.isEmpty()
                 ? QStringLiteral("Проект теперь такой же, как начатый в Nolva: документы — черновики на утверждение, "
                                  "чего в коде нет — спросит интервью. Прототип соберётся из документа «Экраны и "
                                  "навигация», макет — по брифу со стилем.")
                 : QStringLiteral("Проект теперь такой же, как начатый в Nolva: документы — черновики на утверждение, "
                                  "прототип и макет — в «Прототип и дизайн», чего в коде нет — спросит интервью.")),
        QStringLiteral("code-docs.next")));
    _doneLayout->addWidget(new SkipCodingCard(_projectId, [this] { finish(QStringLiteral("infra")); }));
    auto *row = new QWidget;
    auto *flow = new FlowLayout(row, 8, 8);
    // Offered only when questions were actually written to the interview; with 0 there would be
    // nothing there to answer.
    if (saved.questions > 0) {
        auto *b = build::button(build::Button::Filled, QStringLiteral("Перейти к интервью"),
                                QStringLiteral("code-docs.interview"), QStringLiteral("record_voice_over"));
        connect(b, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("code-docs.interview"), [this] { finish(QStringLiteral("interview")); }));
        flow->addWidget(b);
    }
    // Both variants lead to the same destination and differ only in the label. With saved
    // prototypes the button opens them; with just a screens document it offers to build one; with
    // neither it is left out.
    if (!prototypes.isEmpty() || screensDoc) {
        auto *b = build::button(build::Button::Outlined,
                                prototypes.isEmpty() ? QStringLiteral("Собрать прототип по экранам")
                                                     : QStringLiteral("Открыть прототип и макет"),
                                QStringLiteral("code-docs.prototype"), QStringLiteral("dashboard"));
        connect(b, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("code-docs.prototype"), [this] { finish(QStringLiteral("prototype")); }));
        flow->addWidget(b);
    }
    _doneLayout->addWidget(row);
    _doneLayout->addStretch(1);
}

void CodeDocsWizard::pickFolder()
{
    // The lambda captures nothing and receives the dialog as a parameter. Coroutine parameters are
    // copied into its frame, while captures would live in the temporary lambda, which is gone by
    // the time the picker returns.
    detach(
        [](CodeDocsWizard *self) -> QCoro::Task<void> {
            CoGuard guard(self);
            auto awaited = NativePicker::pickDirectory();
            const std::optional<QString> folder = co_await guard(awaited);
            // The dialog may have been destroyed while the picker was open, so the guard is tested
            // first and self is not touched before that. No value or an empty path means no folder
            // was chosen, and the previous one stays.
            if (!guard || !folder || folder->isEmpty())
                co_return;
            self->_state->setFolder(*folder);
        }(this),
        this, QStringLiteral("code folder"));
}

void CodeDocsWizard::finish(const std::optional<QString> &next)
{
    // Stored before the state is told to finish, because the closeRequested handler reads it,
    // possibly within that very call. An empty optional means a plain close without going
    // anywhere.
    _next = next;
    _state->finish();
}
