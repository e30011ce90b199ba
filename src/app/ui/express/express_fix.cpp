/*
 * Asks a person, through dialogs over one screen, the questions that the pass in ExpressFixFlow
 * needs answered. run() turns the express JSON into a record and starts the flow with a
 * DialogQuestions object, which offers the confirmation, the device choice and the override
 * reason. An answer is an optional, and an empty one stands for a cancelled or vanished dialog.
 * The screen is held weakly, because the pass may outlast it. The dialogs built here delete
 * themselves on close, so their answers travel in shared state that outlives the widgets.
 */
#include "ui/express/express_fix.h"

#include "services/local_runs/local_acceptance.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/telemetry_watch.h"
#include "ui/ports/reviews_views.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ExpressFix {
namespace {

// Plain text keeps markup-like characters in commands and paths visible as typed instead of
// reading them as rich text.
QLabel *plain(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The confirmation; answers the chosen isolated mode, none when cancelled.
QCoro::Task<std::optional<bool>> confirm(QWidget *screen, LocalAcceptance recipe, QString toConfirm, QString recorded,
                                         QString workspace, int number)
{
    auto *dialog = new QDialog(screen);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("express.fix.confirm"));
    TelemetryWatch::nameDialog(dialog, QStringLiteral("express-fix-confirm"));
    dialog->setWindowTitle(QStringLiteral("Проверить сценарий и зафиксировать выпуск?"));
    auto *outer = new QVBoxLayout(dialog);
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setMinimumWidth(540);
    auto *body = new QWidget(scroll);
    auto *layout = new QVBoxLayout(body);
    // The mode starts from the recipe and is shared by the check box handler, the redraw and this
    // coroutine, so it stays readable after the dialog and its check box are deleted.
    auto isolated = std::make_shared<bool>(recipe.isolated());
    QLabel *first = plain(QString());
    first->setObjectName(QStringLiteral("express.fix.confirm.mode"));
    layout->addWidget(first);
    const QStringList lines = ExpressFixFlow::confirmationLines(*isolated, toConfirm, recorded, workspace, number);
    for (qsizetype i = 1; i < lines.size(); ++i)
        layout->addWidget(plain(lines.at(i)));
    auto redraw = [first, isolated, toConfirm, recorded, workspace, number] {
        first->setText(
            ExpressFixFlow::confirmationLines(*isolated, toConfirm, recorded, workspace, number).constFirst());
    };
    // The first fill is made by hand: setChecked() below runs before the toggled handler is
    // connected and would not trigger it. constFirst() needs confirmationLines() to return at
    // least one line.
    redraw();
    auto *fold = new QPushButton(QStringLiteral("Режим запуска окружения"), body);
    fold->setFlat(true);
    fold->setCheckable(true);
    layout->addWidget(fold, 0, Qt::AlignLeft);
    auto *modes = new QWidget(body);
    auto *modeLayout = new QVBoxLayout(modes);
    auto *box = new QCheckBox(QStringLiteral("Сценарий сам поднимает тестовое окружение"), modes);
    box->setObjectName(QStringLiteral("express.fix.confirm.isolated"));
    box->setChecked(*isolated);
    modeLayout->addWidget(box);
    modeLayout->addWidget(
        plain(QStringLiteral("Включайте только для команд, которые сами запускают все нужные сервисы.")));
    modes->setVisible(false);
    QObject::connect(fold, &QPushButton::toggled, modes, &QWidget::setVisible);
    QObject::connect(box, &QCheckBox::toggled, dialog, [isolated, redraw](bool on) {
        *isolated = on;
        redraw();
    });
    layout->addWidget(modes);
    QLabel *scenario = plain(recipe.scenario() + QStringLiteral("\n\nКоманды:\n") + recipe.description());
    scenario->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(scenario);
    scroll->setWidget(body);
    outer->addWidget(scroll);
    auto *buttons = new QDialogButtonBox(dialog);
    auto *cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("express.fix.confirm.cancel"));
    auto *go = buttons->addButton(QStringLiteral("Запустить финальный тест"), QDialogButtonBox::AcceptRole);
    go->setObjectName(QStringLiteral("express.fix.confirm.run"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(go, &QPushButton::clicked, dialog, &QDialog::accept);
    outer->addWidget(buttons);
    auto wait = awaitDialog(dialog);
    const DialogEnd end = co_await std::move(wait);
    // A dialog destroyed together with its screen counts as a cancel, like any code but Accepted.
    // The widgets must not be touched after the wait.
    if (end.deleted || end.code != QDialog::Accepted)
        co_return std::nullopt;
    co_return bool(*isolated);
}

// The label is what the user sees, while the id travels as item data and is the answer: picking a
// device with label "Phone" and id "d1" returns "d1".
QCoro::Task<std::optional<QString>> chooseDevice(QPointer<QWidget> screen, QString name, QList<RunDevice> devices)
{
    if (!screen)
        co_return std::nullopt;
    auto *dialog = new QDialog(screen);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("express.fix.device"));
    TelemetryWatch::nameDialog(dialog, QStringLiteral("express-fix-device"));
    dialog->setWindowTitle(QStringLiteral("Устройство для «") + name + QStringLiteral("»"));
    auto *layout = new QVBoxLayout(dialog);
    auto *list = new QComboBox(dialog);
    for (const RunDevice &device : devices)
        list->addItem(device.label, device.id);
    layout->addWidget(list);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    auto chosen = std::make_shared<QString>();
    // The combo box is read in the callback, and after the wait only `chosen` is used. The
    // callback ignores the result code, so a cancel may fill `chosen` too; the check of end.code
    // drops it.
    auto wait = awaitDialog(dialog, [list, chosen](QDialog *, int) { *chosen = list->currentData().toString(); });
    const DialogEnd end = co_await std::move(wait);
    // With an empty device list there is no current data, which becomes an empty string, so even
    // OK ends as no choice.
    if (end.deleted || end.code != QDialog::Accepted || chosen->isEmpty())
        co_return std::nullopt;
    co_return QString(*chosen);
}

} // namespace

namespace {

// The screen's dialogs as the pass's questions, while the screen is shown.
class DialogQuestions final : public ExpressFixQuestions
{
public:
    explicit DialogQuestions(QWidget *screen) : _screen(screen) {}
    bool present() const override { return !_screen.isNull(); }
    QCoro::Task<std::optional<bool>> confirm(LocalAcceptance recipe, QString toConfirm, QString recorded,
                                             QString workspace, int number) override
    {
        return ExpressFix::confirm(_screen, std::move(recipe), std::move(toConfirm), std::move(recorded),
                                   std::move(workspace), number);
    }
    QCoro::Task<std::optional<QString>> chooseDevice(QString name, QList<RunDevice> devices) override
    {
        return ExpressFix::chooseDevice(_screen, std::move(name), std::move(devices));
    }
    QCoro::Task<std::optional<QString>> overrideReason() override
    {
        // The views are looked up at the time of the question, not kept from construction; when
        // they are absent the answer is simply no reason.
        QPointer<ReviewsViews> views = Ports::get<ReviewsViews>();
        if (!_screen || !views)
            co_return std::nullopt;
        auto asking = views->requestCodeReviewOverride(_screen);
        co_return co_await std::move(asking);
    }

private:
    // Turns null by itself when the screen is destroyed, which is what present() reports to the
    // pass.
    QPointer<QWidget> _screen;
};

} // namespace

std::shared_ptr<ExpressFixQuestions> questionsFor(QWidget *screen)
{
    return std::make_shared<DialogQuestions>(screen);
}

// Not a coroutine itself: it returns the flow's own task. The raw screen pointer is used only
// here, before the return, to build the questions.
QCoro::Task<void> run(QWidget *screen, Project project, QJsonObject express, ExpressFixHooks hooks)
{
    return ExpressFixFlow::run(std::move(project), ExpressFixRecord::from(express), std::move(hooks),
                               questionsFor(screen));
}

} // namespace ExpressFix
