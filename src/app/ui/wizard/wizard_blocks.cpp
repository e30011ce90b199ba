/*
 * Builds the blocks of a wizard stage from its records: the gate to the next stage, the interview,
 * the preparation and the development track. Each builder returns a new widget without a parent,
 * filled once; the caller places it and so takes ownership. The Stamp functions gather the values
 * their blocks are drawn from, so an input added to a block belongs in its stamp too. Clicks go
 * back through the screen's callbacks or its state(), whose acting() names the operation under
 * way; while it is not empty, most buttons that start an operation are disabled.
 */
#include "ui/wizard/wizard_blocks.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/ports/reviews.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/flow_layout.h"
#include "ui/project/workplace_dialog.h"
#include "ui/wizard/wizard_screen.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The colour comes in by value, so the caller's own keeps its alpha.
QColor tint(QColor c, double a)
{
    c.setAlphaF(float(a));
    return c;
}

// The widget has no parent until a layout takes it; lay() gives back the vertical layout made
// here.
QWidget *column(int spacing = 4)
{
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return w;
}

// The cast is unchecked: pass only widgets whose layout is a QVBoxLayout, such as those of
// column() or a Card made without Qt::Horizontal.
QVBoxLayout *lay(QWidget *w)
{
    return static_cast<QVBoxLayout *>(w->layout());
}

QLabel *small(const QString &t, const QColor &c = WizardColors::grey(), int size = 12)
{
    return build::label(t, build::font(TextStyle::BodySmall, size), c, true);
}

QLabel *plain(const QString &t, const QColor &c = {})
{
    return build::label(t, TextStyle::BodyMedium, c, true);
}

// Binds a button to an action reported under `id`; no action: disabled.
QPushButton *hook(QPushButton *b, const QString &id, std::function<void()> action, bool enabled = true)
{
    // Tested before the action is moved away below. An empty callback thus gives a visible but
    // disabled button, whatever `enabled` says.
    b->setEnabled(enabled && bool(action));
    // The button is also the context object, so the connection ends with it.
    if (action)
        QObject::connect(b, &QPushButton::clicked, b, Telemetry::on(id, std::move(action)));
    return b;
}

} // namespace

namespace WizardColors {
// These colours are fixed, unlike those taken from NolvaTokens::current(), which are read anew for
// each block built.
QColor green()
{
    return QColor(0x2A, 0x9D, 0x67);
}
QColor blue()
{
    return QColor(0x1B, 0x56, 0xCA);
}
QColor grey()
{
    return QColor(0x62, 0x6A, 0x75);
}
QColor red()
{
    return QColor(0xBE, 0x22, 0x2A);
}
QColor amber()
{
    return QColor(0xD7, 0x96, 0x28);
}
QColor orange()
{
    return QColor(0xEF, 0x6C, 0x00);
}
} // namespace WizardColors

namespace WizardBlocks {

QLabel *chip(const QString &t, const QColor &color)
{
    auto *l = build::label(t, build::font(TextStyle::LabelMedium, 12), color);
    l->setObjectName(QStringLiteral("wizard.chip"));
    // The 4 is the 2px padding above and below from the sheet. With a font height of 15, h is 19
    // and the radius 19 / 2 + 1 = 10, which rounds the ends fully.
    const int h = l->fontMetrics().height() + 4;
    // The background needs HexArgb to keep its 0.12 alpha; the text uses the same colour at full
    // strength.
    l->setStyleSheet(QStringLiteral("QLabel{color:%3;background:%1;border-radius:%2px;padding:2px 8px;}")
                         .arg(tint(color, 0.12).name(QColor::HexArgb), QString::number(h / 2 + 1), color.name()));
    // Maximum stops a row from stretching the chip beyond its text.
    l->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return l;
}

QFrame *card(const QString &objectName)
{
    const NolvaTokens tokens = NolvaTokens::current();
    // (No alignment on its layout: an aligned layout keeps the height of its
    // size hint, and rows that wrap at the card's width would lose lines.)
    return Card(objectName).fill(tokens.surface()).border(tokens.border()).radius(12).inset(16).spacing(4).frame();
}

QLabel *title(const QString &t)
{
    auto *l = build::label(t, build::font(TextStyle::TitleMedium, 16, QFont::Bold), {}, true);
    l->setContentsMargins(0, 0, 0, 4);
    return l;
}

// The height is that of the whole strip, the rule and the space around it together.
QWidget *divider(int height)
{
    auto *w = new QWidget;
    w->setFixedHeight(height);
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color:%1;").arg(NolvaTokens::current().border().name()));
    l->addWidget(line);
    return w;
}

QString documentStatus(const QString &code)
{
    static const QHash<QString, QString> names{{QStringLiteral("draft"), QStringLiteral("черновик")},
                                               {QStringLiteral("pending_review"), QStringLiteral("на проверке")},
                                               {QStringLiteral("approved"), QStringLiteral("утверждён")},
                                               {QStringLiteral("pending_signature"), QStringLiteral("на подписи")},
                                               {QStringLiteral("signed"), QStringLiteral("подписан")},
                                               {QStringLiteral("rejected"), QStringLiteral("отклонён")}};
    // A code missing from the table is shown as it came, so a new status is still visible instead
    // of blank.
    return names.value(code, code);
}

// ---- Stage gate ----

QString gateState(const WizardGateItem &item)
{
    // The result is glued to the item's label and brings its own separator. An open document that
    // must be approved but is a draft gives ": нужен «утверждён», сейчас «черновик»"; an open item
    // of another kind gives " — нужно: " and the status label.
    const QString s = item.statusLabel;
    if (s.isEmpty())
        return {};
    // Tested before the kind: a finished item needs no comparison of statuses, document or not.
    if (item.done)
        return QStringLiteral(" — ") + s;
    if (item.kind != QLatin1String("document"))
        return QStringLiteral(" — нужно: ") + s;
    const QString current = item.currentStatus;
    // An empty current status means there is no document yet, which reads differently from one in
    // the wrong status.
    if (current.isEmpty())
        return QStringLiteral(": нужен «") + s + QStringLiteral("», документа ещё нет");
    return QStringLiteral(": нужен «") + s + QStringLiteral("», сейчас «") + documentStatus(current)
        + QStringLiteral("»");
}

// Offers to create the repository before development starts. gate() adds it only to the current
// stage, and only when the record's earlyRepo is set.
static QWidget *earlyRepo(WizardScreen &screen)
{
    QFrame *box = Card(QStringLiteral("wizard.early-repo"), Qt::Horizontal)
                      .fill(tint(WizardColors::blue(), 0.06))
                      .radius(8)
                      .inset(10)
                      .spacing(10)
                      .frame();
    // Not lay(): this card is horizontal, so its layout is no QVBoxLayout.
    auto *row = static_cast<QBoxLayout *>(box->layout());
    row->addWidget(build::icon(QStringLiteral("account_tree"), 20, WizardColors::blue()));
    row->addWidget(build::label(QStringLiteral("Код уже написан? Репозиторий можно завести до разработки: код — "
                                               "синхронизацией во вкладке «Файлы», сборка и окружения — во вкладке "
                                               "«Инфраструктура»."),
                                build::font(TextStyle::BodyMedium, 13), {}, true),
                   1);
    // "repo" swaps the button's icon for a spinner. Any other running operation disables the
    // button too, through the last argument of hook(), but shows no spinner.
    const QString acting = screen.state()->acting();
    auto *create = build::button(build::Button::Filled, QStringLiteral("Создать репозиторий"),
                                 QStringLiteral("wizard.repo.create"),
                                 acting == QLatin1String("repo") ? QString() : QStringLiteral("add"));
    if (acting == QLatin1String("repo")) {
        auto *spin = new BusySpinner(14, Qt::white, create);
        spin->setRunning(true);
        spin->setObjectName(QStringLiteral("wizard.repo.spinner"));
    }
    // The handlers in this file hold the screen by QPointer and test it on each click, so a button
    // that outlives the screen does nothing.
    QPointer<WizardScreen> self(&screen);
    hook(
        create, QStringLiteral("wizard.repo.create"),
        [self] {
            if (self)
                detach(self->state()->createRepo(), self->state(), QStringLiteral("wizard operation"));
        },
        acting.isEmpty());
    row->addWidget(create);
    return box;
}

// Document statuses enter through the gate record and its items. acting() is here for the
// repository button, which changes both its look and its enabled state.
Stamp gateStamp(WizardScreen &screen, const WizardPhase &phase, const WizardRecord &wizard)
{
    return Stamp()
        .record(phase.gate)
        .add(phase.state)
        .add(wizard.gatesOff)
        .add(wizard.earlyRepo)
        .add(wizard.canMoveStage)
        .add(screen.state()->acting());
}

// Returns nullptr for a stage that has no gate and is not the current one, so the caller must test
// the result before adding it to a layout.
QWidget *gate(WizardScreen &screen, const WizardPhase &phase, const WizardRecord &wizard)
{
    const bool current = phase.state == QLatin1String("current");
    // Only the last stage of the path is expected to lack a gate, hence the closing note while it
    // is current.
    if (!phase.gate) {
        if (!current)
            return nullptr;
        auto *end = plain(QStringLiteral("Последний этап пути: дальше — сопровождение."), WizardColors::grey());
        end->setObjectName(QStringLiteral("wizard.gate.end"));
        return end;
    }
    // A reference into the caller's phase, good only while the block is built. The click handler
    // below captures just the screen pointer, never this.
    const WizardGate &gateMap = *phase.gate;
    auto *outer = column(0);
    outer->setObjectName(QStringLiteral("wizard.gate"));
    lay(outer)->addSpacing(12);
    const NolvaTokens tokens = NolvaTokens::current();
    QFrame *box
        = Card(QStringLiteral("wizard.gate.box")).border(tokens.border()).radius(8).inset(12).spacing(4).frame();
    lay(outer)->addWidget(box);
    auto *l = lay(box);
    const QString to = gateMap.toName;
    l->addWidget(build::label(QStringLiteral("Чтобы перейти на «") + to + QStringLiteral("»"),
                              build::font(TextStyle::BodyMedium, 14, QFont::DemiBold)));
    // Switched-off gates add a warning but hide nothing: the items are still listed with their
    // states.
    if (wizard.gatesOff) {
        auto *warn = small(QStringLiteral("⚠ Ворота этапов отключены (Управление проектом): документы ниже — по "
                                          "желанию, но без них документация неполная и возможны ошибки."),
                           WizardColors::amber());
        warn->setObjectName(QStringLiteral("wizard.gate.off"));
        l->addWidget(warn);
    }
    if (wizard.earlyRepo && current)
        l->addWidget(earlyRepo(screen));
    const QList<WizardGateItem> &items = gateMap.items;
    for (const WizardGateItem &item : items) {
        const bool done = item.done;
        const bool optional = item.optional;
        // A required document still in draft reads "○ BRD: нужен «утверждён», сейчас «черновик»"
        // when its label is BRD; an optional one gets " (по желанию)" at the end.
        QString line
            = (done ? QStringLiteral("✓") : QStringLiteral("○")) + QLatin1Char(' ') + item.label + gateState(item);
        if (optional)
            line += QStringLiteral(" (по желанию)");
        // Done wins over optional, so a finished optional item is green, not grey. An open
        // required item gets an invalid QColor, meaning no colour of its own.
        const QColor color = done ? WizardColors::green() : optional ? WizardColors::grey() : QColor();
        auto *label = plain(line, color);
        label->setObjectName(QStringLiteral("wizard.gate.item"));
        l->addWidget(label);
    }
    if (items.isEmpty())
        l->addWidget(plain(QStringLiteral("всё готово")));
    // Stages that are not current list their items for reading only, with neither the button nor
    // the administrator note.
    if (current) {
        l->addSpacing(6);
        // This chooses between the button and the note by the user's right alone; the items'
        // states are not consulted here.
        if (wizard.canMoveStage) {
            auto *move
                = build::button(build::Button::Filled, QStringLiteral("Перейти на этап «") + to + QStringLiteral("» →"),
                                QStringLiteral("wizard.advance"));
            QPointer<WizardScreen> self(&screen);
            // advance() belongs to the screen, so the screen itself is passed to detach(), where
            // the other operations pass state().
            hook(move, QStringLiteral("wizard.advance"), [self] {
                if (self)
                    detach(self->advance(), self, QStringLiteral("wizard stage move"));
            });
            l->addWidget(move, 0, Qt::AlignLeft);
        } else {
            auto *admin = small(QStringLiteral("этап переводит администратор проекта"));
            admin->setObjectName(QStringLiteral("wizard.gate.admin"));
            l->addWidget(admin);
        }
    }
    return outer;
}

// ---- Interview and preparation ----

Stamp interviewStamp(WizardScreen &screen, const WizardRecord &wizard, const WizardPhase &phase)
{
    // The BRD document is optional: its appearing or vanishing matters as much as a change in it,
    // since the generate button depends on it.
    return Stamp()
        .record(wizard.interview)
        .add(screen.allowed(QStringLiteral("interview")))
        .record(phase.document(QStringLiteral("brd")))
        .add(screen.state()->acting());
}

// What is still uncovered is shown to everyone; the buttons are added only for those allowed the
// interview.
QWidget *interview(WizardScreen &screen, const WizardRecord &wizard, const WizardPhase &phase)
{
    const WizardInterview &info = wizard.interview;
    const QStringList uncovered = info.uncovered;
    auto *block = column();
    block->setObjectName(QStringLiteral("wizard.interview"));
    if (!uncovered.isEmpty())
        lay(block)->addWidget(plain(QStringLiteral("Не покрыто: ") + uncovered.join(QStringLiteral(" · "))));
    if (!screen.allowed(QStringLiteral("interview")))
        return block;
    const bool started = info.started;
    auto *row = new QWidget;
    auto *flow = new FlowLayout(row, 8, 8);
    // May be empty when the host offers no interview screen; hook() then leaves the button
    // disabled.
    auto open = screen.callbacks().openInterview;
    flow->addWidget(
        hook(build::button(build::Button::Text,
                           started ? QStringLiteral("Продолжить интервью") : QStringLiteral("Начать интервью"),
                           QStringLiteral("wizard.to-interview"), QStringLiteral("mic")),
             QStringLiteral("wizard.to-interview"), open));
    const std::optional<WizardDocument> brd = phase.document(QStringLiteral("brd"));
    // Generating needs both a started interview as the source and a BRD entry in this stage as the
    // target; lacking either, the button is absent, not disabled.
    if (started && brd) {
        QPointer<WizardScreen> self(&screen);
        flow->addWidget(hook(
            build::button(build::Button::Text, QStringLiteral("Собрать BRD из интервью"),
                          QStringLiteral("wizard.brd.generate"), QStringLiteral("smart_toy")),
            QStringLiteral("wizard.brd.generate"),
            [self, brd] {
                if (self)
                    generate(*self, *brd);
            },
            screen.state()->acting().isEmpty()));
    }
    lay(block)->addWidget(row);
    return block;
}

// Turns a run into one line, the state first and then the counts: "ok" with 12 requirements and 3
// epics gives "готово · требований 12 · эпиков 3".
QString runLine(const PrepRun &run)
{
    const QString state = run.state;
    QString stateText;
    if (state == QLatin1String("ok"))
        stateText = QStringLiteral("готово");
    else if (state == QLatin1String("completed_with_blockers"))
        stateText = QStringLiteral("готово, есть замечания");
    else if (state == QLatin1String("waiting_for_user"))
        stateText = QStringLiteral("ждёт ответа на вопросы");
    else if (state == QLatin1String("noop"))
        stateText = QStringLiteral("документы не менялись — подготовка не нужна");
    else if (state == QLatin1String("failed")) {
        stateText = QStringLiteral("не прошла");
        // The error text is optional; without it the line stays at "не прошла", with no dangling
        // colon.
        const QString error = run.error;
        if (!error.isEmpty())
            stateText += QStringLiteral(": ") + error;
    } else
        stateText = state;
    QStringList counts;
    // Each of these three counts may be absent. An absent one is skipped, while a present zero is
    // still printed, as in "задач 0".
    if (run.requirements)
        counts << QStringLiteral("требований ") + QString::number(*run.requirements);
    if (run.epics)
        counts << QStringLiteral("эпиков ") + QString::number(*run.epics);
    if (run.tasks)
        counts << QStringLiteral("задач ") + QString::number(*run.tasks);
    // Both figures hang on the first: with 0 from memory and 5 asked of the model, neither is
    // shown.
    if (run.fromMemory > 0)
        counts << QStringLiteral("из памяти ") + QString::number(run.fromMemory) + QStringLiteral(", модели ")
                + QString::number(run.askedModel);
    // A failed run shows its error alone, even when it left counts behind.
    if (!counts.isEmpty() && state != QLatin1String("failed"))
        return stateText + QStringLiteral(" · ") + counts.join(QStringLiteral(" · "));
    return stateText;
}

// Draws one question as a card. Only an open question with canAnswer set gets the options and the
// answer field; an answered one gets a confirmation, and the remaining cases show the summary
// alone.
static QWidget *prepQuestion(WizardScreen &screen, const PrepQuestion &q, bool canAnswer)
{
    const NolvaTokens tokens = NolvaTokens::current();
    QFrame *box
        = Card(QStringLiteral("wizard.prep-question")).border(tokens.border()).radius(8).inset(10).spacing(4).frame();
    auto *l = lay(box);
    if (q.blocksAll)
        l->addWidget(chip(QStringLiteral("блокирует подготовку"), WizardColors::red()), 0, Qt::AlignLeft);
    l->addWidget(plain(q.summary));
    const QString state = q.state;
    const QString id = q.id;
    QPointer<WizardScreen> self(&screen);
    // Shared by both ways to answer, each filling one argument: an option sends (label, ""), typed
    // text sends ("", text). Everything is captured by value, since the question itself may be
    // gone by the click.
    auto answer = [self, id](const QString &option, const QString &answerText) {
        if (self)
            detach(self->state()->answerPrep(id, option, answerText), self->state(),
                   QStringLiteral("wizard operation"));
    };
    if (canAnswer && state == QLatin1String("open")) {
        const QString recommended = q.recommendation;
        for (const PrepOption &option : q.options) {
            const QString label = option.label;
            auto *row = new QWidget;
            auto *flow = new FlowLayout(row, 6, 4);
            // A service text on a button: "&" is shown, not taken as a shortcut mark.
            auto *pick = build::button(build::Button::Outlined, build::literal(label),
                                       QStringLiteral("wizard.prep-question.option"));
            // Connected without hook(), because Telemetry::on() takes a third argument here. So
            // these buttons are not tied to acting() and stay enabled during another operation.
            // The answer carries the plain label, not the literal() form made for display.
            QObject::connect(pick, &QPushButton::clicked, pick,
                             Telemetry::on(
                                 QStringLiteral("wizard.prep-question.option"),
                                 [answer, label] { answer(label, QString()); }, QStringLiteral("Вариант ответа")));
            flow->addWidget(pick);
            if (!option.consequence.isEmpty())
                flow->addWidget(small(option.consequence));
            // The recommendation is matched by the option's exact label, so one that differs in a
            // single character marks nothing.
            if (!recommended.isEmpty() && recommended == label)
                flow->addWidget(chip(QStringLiteral("рекомендуем"), WizardColors::green()));
            l->addWidget(row);
        }
        // The field comes from the screen by question id and is not created here, so text typed so
        // far can survive a rebuild of this card.
        QLineEdit *field = screen.answerField(id);
        auto *send = build::button(build::Button::Text, QStringLiteral("Ответить"),
                                   QStringLiteral("wizard.prep-question.answer"));
        // The field's lifetime is not this card's, so the handler tests the pointer before reading
        // it.
        QPointer<QLineEdit> f(field);
        hook(send, QStringLiteral("wizard.prep-question.answer"), [answer, f] {
            const QString typed = f ? f->text().trimmed() : QString();
            // Empty input or bare spaces send nothing, and the button gives no sign of it.
            if (!typed.isEmpty())
                answer(QString(), typed);
        });
        auto *row = new QHBoxLayout;
        // Moves the field from wherever it was into this card.
        field->setParent(box);
        // QWidget::setParent() hides the widget, so without this call a field taken over from an
        // earlier card would stay invisible.
        field->show();
        row->addWidget(field, 1);
        row->addWidget(send);
        l->addLayout(row);
    } else if (state == QLatin1String("answered")) {
        l->addWidget(plain(QStringLiteral("ответ получен"), WizardColors::green()));
    }
    return box;
}

// The questions are recorded whole, so an answer that changes a question's state changes the stamp
// as well.
Stamp prepStamp(WizardScreen &screen, const WizardRecord &wizard)
{
    // The typed own answers are the screen's fields, kept whatever changes.
    return Stamp()
        .record(screen.state()->prepRun())
        .add(screen.prepRunning())
        .add(screen.allowed(QStringLiteral("prep")))
        .add(screen.state()->acting())
        .record(wizard.board)
        .add(wizard.decisionsPending)
        .record(screen.state()->prepQuestions());
}

// Builds the block from the top down: the start button, the outcome of the last run, the board's
// totals, the answers waiting to be entered and the questions.
QWidget *prep(WizardScreen &screen, const WizardRecord &wizard)
{
    // Empty when there has been no run; each use below tests it before reading.
    const auto run = screen.state()->prepRun();
    const bool running = run && run->running();
    auto *block = column();
    block->setObjectName(QStringLiteral("wizard.prep"));
    auto *l = lay(block);
    // One right governs both starting a run and answering questions; without it the questions can
    // still be read.
    const bool mayPrep = screen.allowed(QStringLiteral("prep"));
    if (mayPrep) {
        QPointer<WizardScreen> self(&screen);
        auto *start = build::button(build::Button::Filled, QStringLiteral("Запустить подготовку"),
                                    QStringLiteral("wizard.prep.start"));
        // Disabled while a run is going, and also while any other operation of the screen is under
        // way.
        hook(
            start, QStringLiteral("wizard.prep.start"),
            [self] {
                if (self)
                    detach(self->state()->startPrep(
                               QStringLiteral("Подготовка запущена: разбор документов и план эпиков")),
                           self->state(), QStringLiteral("wizard operation"));
            },
            !running && screen.state()->acting().isEmpty());
        l->addWidget(start, 0, Qt::AlignLeft);
    }
    // During a run there is no outcome to report, so the line appears only once the run has ended;
    // red marks a failed one.
    if (!running && run) {
        auto *last = small(QStringLiteral("Последний запуск: ") + runLine(*run),
                           run->state == QLatin1String("failed") ? WizardColors::red() : WizardColors::grey());
        last->setObjectName(QStringLiteral("wizard.prep.last"));
        l->addWidget(last);
    }
    const WizardBoard &board = wizard.board;
    // Without epics the totals would read as zeros, so the line is left out.
    if (board.epics > 0)
        l->addWidget(plain(QStringLiteral("Эпиков: ") + QString::number(board.epics)
                           + QStringLiteral(" · задач закрыто ") + QString::number(board.done) + QStringLiteral(" из ")
                           + QString::number(board.tasks)));
    const qint64 pending = wizard.decisionsPending;
    // Hidden during a run, because the text promises that the next run will enter the answers.
    if (!running && pending > 0)
        l->addWidget(small(QStringLiteral("Ответов на вопросы ждут внесения в документацию: ")
                           + QString::number(pending) + QStringLiteral(" — их внесёт следующий запуск")));
    const QList<PrepQuestion> questions = screen.state()->prepQuestions();
    if (!questions.isEmpty()) {
        l->addSpacing(8);
        l->addWidget(build::label(QStringLiteral("Вопросы разработчику"),
                                  build::font(TextStyle::BodyMedium, 14, QFont::DemiBold)));
        for (const PrepQuestion &q : questions) {
            l->addSpacing(6);
            l->addWidget(prepQuestion(screen, q, mayPrep));
        }
    }
    return block;
}

// ---- Development track ----

QString stepState(const QString &step, const QString &code)
{
    static const QStringList order{QStringLiteral("prep"),       QStringLiteral("coding"), QStringLiteral("audit"),
                                   QStringLiteral("conclusion"), QStringLiteral("local"),  QStringLiteral("done")};
    const int i = int(order.indexOf(step));
    const int c = int(order.indexOf(code));
    if (c < i)
        return QStringLiteral("done");
    if (c == i)
        return QStringLiteral("now");
    return QStringLiteral("todo");
}

// Takes ownership of the actions: they are either placed in the row or deleted, so callers must
// not keep pointers to them after the call.
static QWidget *stepRow(int n, const QString &state, const QString &title, const QString &subtitle,
                        const QList<QWidget *> &actions)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("wizard.track.step"));
    // Dynamic properties, so the number and state of a row can be read from the widget without
    // parsing its labels.
    row->setProperty("step", n);
    row->setProperty("state", state);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 2, 0, 2);
    const bool done = state == QLatin1String("done");
    const bool now = state == QLatin1String("now");
    auto *mark = build::label(done      ? QStringLiteral("✓")
                                  : now ? QStringLiteral("▶")
                                        : QStringLiteral("○"),
                              build::font(TextStyle::BodyMedium, 14, QFont::Bold),
                              done      ? WizardColors::green()
                                  : now ? WizardColors::blue()
                                        : WizardColors::grey());
    // One width for all three marks keeps the titles in line; the loose lines in devTrack() use
    // the same 22 as their left margin.
    mark->setFixedWidth(22);
    h->addWidget(mark, 0, Qt::AlignTop);
    auto *col = column(2);
    lay(col)->addWidget(build::label(QString::number(n) + QStringLiteral(". ") + title,
                                     build::font(TextStyle::BodyMedium, 14, now ? QFont::Bold : QFont::Medium),
                                     state == QLatin1String("todo") ? WizardColors::grey() : QColor(), true));
    if (!subtitle.isEmpty()) {
        auto *sub = small(subtitle);
        sub->setObjectName(QStringLiteral("wizard.track.subtitle"));
        lay(col)->addWidget(sub);
    }
    // Only the step being worked on shows its buttons.
    if (now && !actions.isEmpty()) {
        auto *w = new QWidget;
        auto *flow = new FlowLayout(w, 8, 4);
        for (QWidget *a : actions)
            flow->addWidget(a);
        lay(col)->addWidget(w);
    } else {
        // The buttons have no parent yet, so nothing else would free them. This lets devTrack()
        // build them for each step without first asking for its state.
        qDeleteAll(actions);
    }
    h->addWidget(col, 1);
    return row;
}

// The folder setting and its .git directory lie outside the development record, so both are looked
// up here each time. The test must stay the same as in devTrack(), or the block and its stamp
// would disagree.
Stamp trackStamp(WizardScreen &screen, const WizardDevelopment &dev)
{
    const QString folder = AppSettings::instance()->syncDir(screen.project().id);
    const bool synced = !folder.isEmpty() && QFileInfo(QDir(folder).filePath(QStringLiteral(".git"))).isDir();
    return Stamp()
        .record(dev)
        .add(folder)
        .add(synced)
        .add(screen.state()->acting())
        .add(screen.allowed(QStringLiteral("review")))
        .add(screen.allowed(QStringLiteral("prep")))
        .add(screen.prepRunning())
        .add(Ports::get<Reviews>() != nullptr);
}

QWidget *devTrack(WizardScreen &screen, const WizardDevelopment &dev)
{
    const QString step = dev.trackStep();
    const qint64 round = dev.trackRound();
    const QString folder = AppSettings::instance()->syncDir(screen.project().id);
    // Synced means that a folder is set and holds a .git directory; a plain file of that name does
    // not count.
    const bool synced = !folder.isEmpty() && QFileInfo(QDir(folder).filePath(QStringLiteral(".git"))).isDir();
    // Must match the list in stepState(): the index is used for the first step, which compares
    // positions itself.
    static const QStringList order{QStringLiteral("prep"),       QStringLiteral("coding"), QStringLiteral("audit"),
                                   QStringLiteral("conclusion"), QStringLiteral("local"),  QStringLiteral("done")};
    const int i = int(order.indexOf(step));
    const WizardCallbacks &cb = screen.callbacks();
    const bool idle = screen.state()->acting().isEmpty();
    QPointer<WizardScreen> self(&screen);

    QFrame *box = Card(QStringLiteral("wizard.track"))
                      .fill(tint(WizardColors::blue(), 0.05))
                      .border(tint(WizardColors::blue(), 0.30))
                      .radius(8)
                      .inset(12)
                      .spacing(4)
                      .frame();
    auto *l = lay(box);
    QString heading = QStringLiteral("🛠 Ход разработки");
    // The first round is not numbered; from the second on, the heading ends in " · круг 2" and so
    // forth.
    if (round >= 2)
        heading += QStringLiteral(" · круг ") + QString::number(round);
    auto *head = build::label(heading, build::font(TextStyle::BodyMedium, 15, QFont::Bold));
    head->setObjectName(QStringLiteral("wizard.track.heading"));
    l->addWidget(head);

    const QString s1 = synced ? QStringLiteral("done") : (i > 1 ? QStringLiteral("todo") : QStringLiteral("now"));
    l->addWidget(stepRow(
        1, s1, QStringLiteral("Папка проекта на этом компьютере"),
        synced ? folder
               : QStringLiteral("агент работает в синхронизированной папке: код, docs/ с документами, "
                                "эпики"),
        QList<QWidget *>{hook(build::button(build::Button::Filled, QStringLiteral("Выбрать папку и синхронизировать"),
                                            QStringLiteral("wizard.to-files"), QStringLiteral("sync")),
                              QStringLiteral("wizard.to-files"), cb.openFiles)}));

    const qint64 accepted = dev.accepted;
    // The subtitle grows by parts: with 2 of 5 epics accepted it is "эпиков принято 2 из 5", then
    // the current epic if there is one, then the note that work is stalled.
    QString sub2 = QStringLiteral("эпиков принято ") + QString::number(accepted) + QStringLiteral(" из ")
        + QString::number(dev.epics);
    if (dev.hasCurrent)
        sub2 += QStringLiteral(" · сейчас ") + dev.currentId + QStringLiteral(" «") + dev.currentTitle
            + QStringLiteral("»");
    if (dev.stalled)
        sub2 += QStringLiteral(" · стоит: эпики ждут ответа на вопросы");
    QList<QWidget *> a2;
    if (screen.allowed(QStringLiteral("review"))) {
        // An empty openCoding has to reach hook() as an empty function so that the button is
        // disabled. Wrapped in a lambda regardless, it would look callable and throw
        // std::bad_function_call on the click.
        auto coding = cb.openCoding;
        a2 << hook(build::button(build::Button::Filled,
                                 accepted > 0 || round > 1 ? QStringLiteral("Продолжить разработку")
                                                           : QStringLiteral("Начать разработку"),
                                 QStringLiteral("wizard.dev.start"), QStringLiteral("play_arrow")),
                   QStringLiteral("wizard.dev.start"),
                   coding ? std::function<void()>([coding] { coding(true); }) : std::function<void()>());
    }
    l->addWidget(stepRow(2, synced ? stepState(step, QStringLiteral("coding")) : QStringLiteral("todo"),
                         QStringLiteral("Кодинг всех эпиков"), sub2, a2));

    // Questions are shown at any step and without a check of rights. This button passes false to
    // openCoding, where the start button above passes true.
    const qint64 questions = dev.questions;
    if (questions > 0) {
        auto *q = build::label(QStringLiteral("❓ Агент ждёт ответа на вопросы: ") + QString::number(questions),
                               build::font(TextStyle::BodyMedium, 13, QFont::DemiBold), WizardColors::amber());
        q->setContentsMargins(22, 0, 0, 0);
        l->addWidget(q);
        auto coding = cb.openCoding;
        auto *ask = hook(build::button(build::Button::Text, QStringLiteral("Ответить или спросить заказчика →"),
                                       QStringLiteral("wizard.dev.questions")),
                         QStringLiteral("wizard.dev.questions"),
                         coding ? std::function<void()>([coding] { coding(false); }) : std::function<void()>());
        l->addWidget(ask, 0, Qt::AlignLeft);
    }
    const qint64 pending = dev.decisionsPending;
    if (pending > 0) {
        // A running preparation is already entering the answers, so the count and the button that
        // would start another are replaced by a note.
        if (screen.prepRunning()) {
            auto *line = small(QStringLiteral("📝 Ответы на вопросы вносятся в документацию — идёт подготовка"));
            line->setContentsMargins(22, 0, 0, 0);
            l->addWidget(line);
        } else {
            auto *line = small(QStringLiteral("📝 Ответов ждут внесения в документацию: ") + QString::number(pending)
                               + QStringLiteral(" — автопилот внесёт их перед сверкой"));
            line->setContentsMargins(22, 0, 0, 0);
            l->addWidget(line);
            if (screen.allowed(QStringLiteral("prep"))) {
                // Starts the same operation as the button of prep(), only with a different
                // message, and so waits for idle too.
                auto *apply = hook(
                    build::button(build::Button::Text, QStringLiteral("Внести сейчас"),
                                  QStringLiteral("wizard.prep.apply")),
                    QStringLiteral("wizard.prep.apply"),
                    [self] {
                        if (self)
                            detach(self->state()->startPrep(
                                       QStringLiteral("Подготовка запущена: вносит ответы в документацию")),
                                   self->state(), QStringLiteral("wizard operation"));
                    },
                    idle);
                l->addWidget(apply, 0, Qt::AlignLeft);
            }
        }
    }
    // The full review's button comes with the reviews; none without them.
    QList<QWidget *> a3;
    if (screen.allowed(QStringLiteral("review")))
        if (QPushButton *full = fullReviewButton(screen))
            a3 << full;
    // From this step on the state follows the track alone; the local folder no longer matters.
    l->addWidget(stepRow(3, stepState(step, QStringLiteral("audit")),
                         QStringLiteral("Сверка: что запланировано и что сделано"),
                         QStringLiteral("полная сверка читает весь код и отвечает по каждому требованию"), a3));
    const QString cState = dev.conclusionState;
    // Stays empty for any other state, and for "proposed" with no epics; stepRow() then adds no
    // subtitle.
    QString sub4;
    if (cState == QLatin1String("generating"))
        sub4 = QStringLiteral("итог подводится…");
    else if (cState == QLatin1String("proposed") && dev.conclusionEpics > 0)
        sub4 = QStringLiteral("предложено эпиков: ") + QString::number(dev.conclusionEpics)
            + QStringLiteral(" — внесите их в план, ниже");
    else if (cState == QLatin1String("applied"))
        sub4 = QStringLiteral("эпики внесены в план");
    l->addWidget(stepRow(4, stepState(step, QStringLiteral("conclusion")),
                         QStringLiteral("Итог сверки: пробелы — эпиками следующего круга"), sub4, {}));

    QList<QWidget *> a5;
    // A copy for the handler below, which opens the dialog with the project and folder as they
    // were when the block was built.
    const Project projectRecord = screen.project();
    a5 << hook(build::button(build::Button::Outlined, QStringLiteral("Рабочее место"),
                             QStringLiteral("wizard.workplace"), QStringLiteral("handyman")),
               QStringLiteral("wizard.workplace"), [self, projectRecord, folder] {
                   // self->window() becomes the dialog's parent, so a screen that is gone must be
                   // ruled out first.
                   if (!self)
                       return;
                   auto *dialog = new WorkplaceDialog(projectRecord, folder, std::nullopt, {}, self->window());
                   dialog->setObjectName(Telemetry::dialog(QStringLiteral("workplace")));
                   // Nothing here keeps the pointer; the dialog frees itself when closed.
                   dialog->setAttribute(Qt::WA_DeleteOnClose);
                   DialogSize::open(dialog);
               });
    // Without this callback the button is left out altogether, unlike the folder and coding
    // buttons, which remain but are disabled.
    if (cb.openLocal)
        a5 << hook(build::button(build::Button::Filled, QStringLiteral("Открыть «Локально»"),
                                 QStringLiteral("wizard.open-local"), QStringLiteral("laptop")),
                   QStringLiteral("wizard.open-local"), cb.openLocal);
    a5 << hook(
        build::button(build::Button::Outlined, QStringLiteral("Проверено — работает"),
                      QStringLiteral("wizard.local.checked")),
        QStringLiteral("wizard.local.checked"),
        [self] {
            if (self)
                detach(self->state()->markLocalChecked(), self->state(), QStringLiteral("local check"));
        },
        idle);
    l->addWidget(stepRow(5, stepState(step, QStringLiteral("local")), QStringLiteral("Локальная проверка"),
                         QStringLiteral("поднять проект у себя: окружение, пакеты, запуск — и убедиться, что работает"),
                         a5));
    // "done" has no row of its own; it ends the track with this line under the five steps.
    if (step == QLatin1String("done")) {
        auto *end = plain(QStringLiteral("Разработка закончена — переводите проект на следующий этап (внизу)."),
                          WizardColors::green());
        end->setObjectName(QStringLiteral("wizard.track.done"));
        l->addWidget(end);
    }
    return box;
}

// The column around the button lets it keep its own width at the left when the caller's layout
// stretches the block. Without an openTasks callback the button is disabled.
QWidget *toTasks(WizardScreen &screen)
{
    auto *b = build::button(build::Button::Text, QStringLiteral("Эпики и задачи →"), QStringLiteral("wizard.to-tasks"),
                            QStringLiteral("view_kanban"));
    hook(b, QStringLiteral("wizard.to-tasks"), screen.callbacks().openTasks);
    auto *w = column(0);
    lay(w)->addWidget(b, 0, Qt::AlignLeft);
    return w;
}

} // namespace WizardBlocks
