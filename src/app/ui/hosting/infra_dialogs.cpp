/*
 * Builds three dialogs: a viewer for a component's log, a yes/no question and the job editor. The
 * viewer is a class that starts its own load as it is constructed and again on each refresh, and
 * it is handed back to the caller without waiting for an answer. The other two are coroutines that
 * build a plain QDialog, suspend in awaitDialog and turn the way it ended into a result. All three
 * dialogs delete themselves on close, so code that resumes after a co_await must first learn
 * whether the widgets still exist.
 */
#include "ui/hosting/infra_dialogs.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/api/error_text.h"
#include "services/hosting/infra_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/telemetry_watch.h"
#include "ui/hosting/hosting_widgets.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace {

// The component's last log lines in a dark box, newest in view.
class ComponentLog final : public QDialog
{
public:
    // The first load starts at the end of construction, after every widget it touches has been
    // made. Until it answers, the title shows a dash for the pod.
    ComponentLog(QString project, QString environment, QString component, QWidget *parent)
        : QDialog(parent), _project(std::move(project)), _env(std::move(environment)), _component(std::move(component))
    {
        setObjectName(QStringLiteral("infra.component-log"));
        // Closing destroys the dialog even while a load is still waiting, which is why load()
        // checks its guard before it uses any member again.
        setAttribute(Qt::WA_DeleteOnClose);
        setModal(true);
        auto *column = new QVBoxLayout(this);
        _pages = new QStackedWidget(this);
        _pages->setStyleSheet(QStringLiteral("background: #10151c;"));
        _spinner = new BusySpinner(28, Qt::white);
        auto *wait = new QWidget;
        auto *waitLayout = new QVBoxLayout(wait);
        waitLayout->addWidget(_spinner, 0, Qt::AlignCenter);
        // Page order matters: load() switches by index, 0 for the spinner and 1 for the text.
        _pages->addWidget(wait);
        _log = new QPlainTextEdit;
        _log->setObjectName(QStringLiteral("infra.component-log.text"));
        _log->setReadOnly(true);
        _log->setFont(build::monoFont(12));
        _log->setStyleSheet(QStringLiteral("QPlainTextEdit { color: white; background: #10151c; border: 0; }"));
        _pages->addWidget(_log);
        column->addWidget(_pages, 1);
        auto *buttons = new QDialogButtonBox(this);
        _copy = buttons->addButton(QStringLiteral("Скопировать"), QDialogButtonBox::ActionRole);
        _copy->setObjectName(QStringLiteral("infra.component-log.copy"));
        auto *refresh = buttons->addButton(QStringLiteral("Обновить"), QDialogButtonBox::ActionRole);
        refresh->setObjectName(QStringLiteral("infra.component-log.refresh"));
        auto *close = buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::AcceptRole);
        close->setObjectName(QStringLiteral("infra.component-log.close"));
        close->setDefault(true);
        column->addWidget(buttons);
        DialogSize::fit(this, DialogSize::withBody(this, _pages, QSize(760, 460)));
        connect(_copy, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("component-log.copy"), [this] {
                    // Copies whatever the box shows, so after a failed load that is the error text
                    // and for an empty log the placeholder.
                    QApplication::clipboard()->setText(_log->toPlainText());
                }));
        connect(refresh, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("component-log.refresh"), [this] {
                    detach(load(), this, QStringLiteral("component log"));
                }));
        connect(close, &QPushButton::clicked, this, &QDialog::accept);
        showPod({});
        detach(load(), this, QStringLiteral("component log"));
    }

private:
    void showPod(const QString &pod)
    {
        // The three-argument arg() fills all places in one pass, so a "%1" inside a component name
        // is not taken for a placeholder. Component "api" in "prod" with no pod gives "api · prod
        // · —".
        setWindowTitle(QStringLiteral("%1 · %2 · %3").arg(_component, _env, pod.isEmpty() ? QStringLiteral("—") : pod));
    }
    // Shows the spinner, waits for the log and then puts either the log or the error text into the
    // same box. Both outcomes reach the shared tail, so the spinner stops and copying is enabled
    // again after a failure too.
    QCoro::Task<void> load()
    {
        const CoGuard guard(this);
        _pages->setCurrentIndex(0);
        _spinner->setRunning(true);
        _copy->setEnabled(false);
        QString log;
        try {
            auto reading = InfraState::componentLog(_project, _env, _component);
            const PodLog answer = co_await guard(reading);
            // The dialog may have been closed during the wait; from here on members may be touched
            // only if the guard still holds.
            if (!guard)
                co_return;
            showPod(answer.pod);
            log = answer.log;
            if (log.isEmpty())
                log = QStringLiteral("(пусто)");
        } catch (...) {
            // A failure can also arrive after the dialog is gone, so the same check comes before
            // leaving the catch block for the member accesses below.
            if (!guard)
                co_return;
            log = errorText(std::current_exception());
        }
        _log->setPlainText(log);
        _spinner->setRunning(false);
        _pages->setCurrentIndex(1);
        _copy->setEnabled(true);
        // The scroll range depends on the text, so this has to follow setPlainText to bring the
        // newest lines into view.
        _log->verticalScrollBar()->setValue(_log->verticalScrollBar()->maximum());
    }

    QString _project;
    QString _env;
    QString _component;
    QStackedWidget *_pages = nullptr;
    BusySpinner *_spinner = nullptr;
    QPlainTextEdit *_log = nullptr;
    QPushButton *_copy = nullptr;
};

} // namespace

namespace InfraDialogs {

// The returned pointer is valid only until the dialog closes; a caller that keeps it longer should
// hold it in a QPointer.
QDialog *showComponentLog(QWidget *parent, const QString &project, const QString &environment, const QString &component)
{
    auto *dialog = new ComponentLog(project, environment, component, parent);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("component-log"));
    DialogSize::open(dialog);
    return dialog;
}

QCoro::Task<bool> confirm(QWidget *parent, QString title, QString body)
{
    auto *dialog = new QDialog(parent);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("infra-confirm"));
    dialog->setObjectName(QStringLiteral("infra-confirm"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto *column = new QVBoxLayout(dialog);
    auto *heading = build::label(title, TextStyle::TitleMedium, {}, true);
    // QLabel would otherwise detect rich text by itself; a name such as "<b>x</b>" in the question
    // is shown literally.
    heading->setTextFormat(Qt::PlainText);
    column->addWidget(heading);
    auto *text = build::label(body, TextStyle::BodyMedium, {}, true);
    text->setTextFormat(Qt::PlainText);
    column->addWidget(text);
    auto *buttons = new QDialogButtonBox(dialog);
    auto *no = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    no->setObjectName(QStringLiteral("infra-confirm.no"));
    auto *yes = buttons->addButton(QStringLiteral("Продолжить"), QDialogButtonBox::AcceptRole);
    yes->setObjectName(QStringLiteral("infra-confirm.yes"));
    QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(yes, &QPushButton::clicked, dialog,
                     Telemetry::on(QStringLiteral("infra-confirm.yes"), [dialog] { dialog->accept(); }));
    column->addWidget(buttons);
    auto waiting = awaitDialog(dialog);
    const DialogEnd end = co_await std::move(waiting);
    // Only the accept button gives true. Cancel, Escape and a dialog destroyed before it finished
    // all count as a refusal.
    co_return !end.deleted && end.code == QDialog::Accepted;
}

QCoro::Task<std::optional<InfraState::JobDraft>> editJob(QWidget *parent, InfraJob job, bool isNew,
                                                         QStringList components)
{
    auto *dialog = new QDialog(parent);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("job-edit"));
    dialog->setObjectName(QStringLiteral("job-edit"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(isNew ? QStringLiteral("Новая задача") : QStringLiteral("Задача"));
    auto *column = new QVBoxLayout(dialog);
    auto field = [&](const QString &label, const QString &value, const QString &id) {
        column->addWidget(build::label(label, TextStyle::LabelMedium));
        auto *edit = new QLineEdit(value, dialog);
        edit->setObjectName(id);
        column->addWidget(edit);
        return edit;
    };
    QLineEdit *name = field(QStringLiteral("Имя задачи"), job.name, QStringLiteral("job-edit.name"));
    column->addWidget(build::label(QStringLiteral("Компонент"), TextStyle::LabelMedium));
    auto *component = new QComboBox(dialog);
    component->setObjectName(QStringLiteral("job-edit.component"));
    component->addItems(components);
    const QString startComponent = !isNew ? job.component : (components.isEmpty() ? QString() : components.first());
    // A job whose component is no longer in the list gets index -1, so the box shows no selection
    // while `chosen` still holds the old name. Saving without picking another one therefore keeps
    // that name.
    component->setCurrentIndex(int(components.indexOf(startComponent)));
    column->addWidget(component);
    column->addWidget(build::note(QStringLiteral("из него берутся образ и переменные окружения")));
    // Shared by the combo box handler and the final read below. The activated signal fires only on
    // a user's choice, so this start value stands until then.
    auto chosen = std::make_shared<QString>(startComponent);
    QObject::connect(component, &QComboBox::activated, dialog,
                     Telemetry::onArg<int>(QStringLiteral("job-edit.component"),
                                           [component, chosen](int i) { *chosen = component->itemText(i); }));
    QLineEdit *command
        = field(QStringLiteral("Команда"), InfraState::commandText(job.command), QStringLiteral("job-edit.command"));
    command->setPlaceholderText(QStringLiteral("python -m app migrate"));
    auto *commandError = build::label(QString(), TextStyle::BodySmall, NolvaTokens::red(), true);
    commandError->setObjectName(QStringLiteral("job-edit.command-error"));
    commandError->hide();
    column->addWidget(commandError);
    // A new job, or one without a limit, opens with 45, and saving it untouched puts "45" into the
    // draft.
    QLineEdit *limit
        = field(QStringLiteral("Потолок времени, мин"), !isNew && job.timeLimit ? *job.timeLimit : QStringLiteral("45"),
                QStringLiteral("job-edit.limit"));
    // This only guides on-screen keyboards and filters nothing; the draft carries the text as
    // typed.
    limit->setInputMethodHints(Qt::ImhDigitsOnly);
    QLineEdit *description
        = field(QStringLiteral("Зачем она"), job.description, QStringLiteral("job-edit.description"));
    auto *buttons = new QDialogButtonBox(dialog);
    auto *cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("job-edit.cancel"));
    auto *save = buttons->addButton(QStringLiteral("Сохранить"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("job-edit.save"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // A command that does not read as words keeps the editor open with
    // the reason: it is never saved changed.
    QObject::connect(save, &QPushButton::clicked, dialog,
                     Telemetry::on(QStringLiteral("job-edit.save"), [dialog, command, commandError] {
                         // The label doubles as the verdict: an empty problem leaves it hidden and
                         // the dialog is accepted, while a visible reason keeps it open with the
                         // command focused. isHidden() reads the label's own state, whatever its
                         // parents' visibility.
                         HostingWidgets::showText(commandError, InfraState::commandProblem(command->text()));
                         if (commandError->isHidden())
                             dialog->accept();
                         else
                             command->setFocus();
                     }));
    // The reason disappears as soon as the user edits the command; the next save checks it afresh.
    QObject::connect(command, &QLineEdit::textEdited, commandError,
                     [commandError] { HostingWidgets::showText(commandError, {}); });
    column->addWidget(buttons);
    // Wide enough for its notes; a refusal shown later makes it taller.
    column->activate();
    // Wrapped labels make the height depend on the width, so it is computed for the same 480
    // pixels that are requested.
    DialogSize::fit(dialog, QSize(480, column->totalHeightForWidth(480)));
    DialogSize::followContent(dialog);
    auto record = std::make_shared<InfraState::JobDraft>();
    // Copies the fields into the shared record from inside awaitDialog's callback, because the
    // widgets may be gone once the coroutine resumes. It ignores the result code, so a filled
    // record alone does not mean the user saved.
    std::function<void(QDialog *, int)> read = [record, name, chosen, command, limit, description](QDialog *, int) {
        *record = {name->text(), *chosen, command->text(), limit->text(), description->text()};
    };
    auto waiting = awaitDialog(dialog, std::move(read));
    const DialogEnd end = co_await std::move(waiting);
    // Nothing is returned unless the dialog was accepted, whatever the record holds by then.
    if (end.deleted || end.code != QDialog::Accepted)
        co_return std::nullopt;
    co_return *record;
}

} // namespace InfraDialogs
