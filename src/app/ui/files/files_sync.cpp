// The files tab's folder synchronisation: binding a folder, the run and its
// stages, the dialogs that fix what stopped it, and the new files it uploads.
#include "core/app_settings.h"
#include "core/async.h"
#include "core/native_picker.h"
#include "core/nolva_theme.h"
#include "core/project_paths.h"
#include "services/files/file_texts.h"
#include "services/files/files_screen_state.h"
#include "services/git_sync/auto_sync.h"
#include "services/git_sync/git_sync.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/snack_bar.h"
#include "ui/common/telemetry_watch.h"
#include "ui/files/files_dialogs.h"
#include "ui/files/files_screen.h"
#include "ui/git_access/git_access_dialogs.h"
#include "ui/ports/documents_views.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// Gives the dialogs of this group their shared frame: an object name built from the id, so
// "sync-error" becomes "dialog/sync-error", and the same id for telemetry. The parent is the
// window holding the context, not the context itself; a null context leaves the dialog without a
// parent.
QDialog *newDialog(QWidget *context, const QString &id, const QString &title)
{
    auto *dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("dialog/") + id);
    // Closing destroys the dialog and its widgets. Callers therefore hold it in a QPointer and
    // must keep any answer they need outside the dialog.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    TelemetryWatch::nameDialog(dialog, id);
    return dialog;
}

// A failure's whole text, selectable, with "Закрыть".
QCoro::Task<void> showFailure(QWidget *context, QString id, QString title, QString text)
{
    // The strings are taken by value because the coroutine suspends while the dialog is open, and
    // references could outlive the caller's arguments. The context is used just here, before the
    // suspension.
    QPointer<QDialog> dialog = newDialog(context, id, title);
    auto *layout = new QVBoxLayout(dialog);
    auto *head = build::label(title, TextStyle::TitleLarge);
    head->setObjectName(id + QStringLiteral(".title"));
    layout->addWidget(head);
    // A plain text editor shows markup characters in an error message as they are, and its text
    // can be selected and copied even when read-only.
    auto *body = new QPlainTextEdit(text, dialog);
    body->setObjectName(id + QStringLiteral(".text"));
    body->setReadOnly(true);
    body->setMinimumWidth(480);
    layout->addWidget(body);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *close = build::button(build::Button::Filled, QStringLiteral("Закрыть"), id + QStringLiteral(".close"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(close);
    layout->addLayout(row);
    co_await awaitDialog(dialog);
}

// The conflict dialog: the chosen fix's id, none for "Ничего не менять".
QCoro::Task<std::optional<QString>> askConflict(QWidget *context, QString message, QStringList files,
                                                QList<GitFix> fixes)
{
    // Builds a button for each offered fix and waits for one click. Closing the dialog in another
    // way, such as Esc, ends like "Ничего не менять": no id was written, so the result is empty.
    QPointer<QDialog> dialog = newDialog(context, QStringLiteral("sync-conflict"), QStringLiteral("Правки разошлись"));
    auto *outer = new QVBoxLayout(dialog);
    outer->addWidget(build::label(QStringLiteral("Правки разошлись"), TextStyle::TitleLarge));
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->addWidget(build::label(message, TextStyle::BodyMedium, {}, true));
    if (!files.isEmpty()) {
        column->addWidget(
            build::label(QStringLiteral("Спорные файлы:"), build::font(TextStyle::BodyMedium, 14, QFont::DemiBold)));
        QStringList lines;
        // Lists at most 12 names to keep the fixes below within reach. With 15 files the label
        // holds 12 lines and the one after it says "…и ещё 3"; with exactly 12 there is no second
        // label.
        for (const QString &f : files.mid(0, 12))
            lines << QStringLiteral("• ") + f;
        auto *list = build::label(lines.join(QLatin1Char('\n')), build::monoFont(12));
        list->setObjectName(QStringLiteral("sync-conflict.files"));
        column->addWidget(list);
        if (files.size() > 12) {
            auto *more = build::label(QStringLiteral("…и ещё %1").arg(files.size() - 12), TextStyle::BodySmall);
            more->setObjectName(QStringLiteral("sync-conflict.more"));
            column->addWidget(more);
        }
    }
    // Shared between the button handlers and this coroutine, so the answer belongs to neither the
    // dialog, which is destroyed on closing, nor the coroutine's frame alone.
    auto chosen = std::make_shared<std::optional<QString>>();
    for (const GitFix &fix : fixes) {
        auto *button = build::button(build::Button::Outlined, fix.title, QStringLiteral("sync-conflict.fix:") + fix.id);
        // The id is copied into the handler, since the loop variable refers to a list element. It
        // is written before accept() so that it is in place when the wait below ends. Passing the
        // dialog as the connection's context ends the connection with the dialog, which keeps the
        // raw pointer valid whenever the handler runs.
        QObject::connect(button, &QPushButton::clicked, dialog, [d = dialog.data(), chosen, id = fix.id] {
            Telemetry::tap(QStringLiteral("sync-conflict.fix"));
            *chosen = id;
            d->accept();
        });
        column->addWidget(button, 0, Qt::AlignLeft);
        column->addWidget(build::label(fix.explanation, build::font(TextStyle::BodySmall, 12), {}, true));
        column->addWidget(build::label(fix.command, build::monoFont(11), NolvaTokens::current().muted(), true));
    }
    column->addStretch();
    scroll->setWidget(inner);
    outer->addWidget(scroll, 1);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *keep
        = build::button(build::Button::Text, QStringLiteral("Ничего не менять"), QStringLiteral("sync-conflict.keep"));
    QObject::connect(keep, &QPushButton::clicked, dialog, [d = dialog.data()] {
        Telemetry::tap(QStringLiteral("sync-conflict.keep"));
        d->reject();
    });
    row->addWidget(keep);
    outer->addLayout(row);
    DialogSize::fit(dialog, QSize(560, 480));
    co_await awaitDialog(dialog);
    co_return *chosen;
}
} // namespace

// Picks the line by precedence: the switched-off setting wins over any state, then a run in
// progress or its error, and only an idle project gets as far as the time of its last
// synchronisation.
std::pair<QString, QColor> FilesScreen::autoSyncLine(const QString &projectId)
{
    const QColor grey = NolvaTokens::grey();
    if (!AutoSync::enabled())
        return {QStringLiteral("автосинхронизация выключена в настройках"), grey};
    const AutoSync *sync = AutoSync::instance();
    switch (sync->stateFor(projectId)) {
    case SyncState::syncing:
        return {QStringLiteral("синхронизирую…"), NolvaTokens::blue()};
    case SyncState::offline:
        return {QStringLiteral("⚠ ") + sync->errorFor(projectId), QColor::fromRgba(0xFFFF8F00)};
    case SyncState::failed:
        // Takes just the first line of the error, as this is a one-line status: "push
        // rejected\nhint: pull first" would show "push rejected".
        return {QStringLiteral("⚠ не сошлось: ") + sync->errorFor(projectId).section(QLatin1Char('\n'), 0, 0),
                NolvaTokens::red()};
    case SyncState::idle:
        break;
    }
    const QDateTime last = sync->lastFor(projectId);
    // An invalid time means no synchronisation is on record, so the line promises one instead of
    // naming an hour.
    if (!last.isValid())
        return {QStringLiteral("сходится сама при изменениях"), grey};
    return {QStringLiteral("синхронизировано в ") + last.toLocalTime().toString(QStringLiteral("HH:mm")), grey};
}

// Holds the check for a running action that sync() itself doesn't make. sync() raises and lowers
// the busy flag on its own, and its repeat after a fixed failure goes straight to it.
QCoro::Task<void> FilesScreen::startSync()
{
    if (_state->busy())
        co_return;
    auto run = sync();
    co_await std::move(run);
}

// Works in a fixed order: make sure there is a folder, raise the busy flag, run, ask about a
// failure, lower the flag, and perhaps start again. After each wait the tab may be gone, so the
// guard is consulted before the members are touched again.
QCoro::Task<void> FilesScreen::sync()
{
    const CoGuard guard(this);
    // A copy in the coroutine's frame, which the later steps can use across the waits.
    const Project project = _context.project;
    QString folder = _state->syncDir();
    bool bound = false;
    // A stored folder that is no longer a directory, for example one deleted since, is asked for
    // again just like one never chosen.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        FilesQuestion q;
        q.id = QStringLiteral("sync-folder");
        q.title = QStringLiteral("Папка проекта на этом компьютере");
        q.text = QStringLiteral(
            "Выберите папку, где будет храниться копия проекта. Туда приедет репозиторий проекта с утверждёнными "
            "документами (docs/), а новые файлы из папки будут подниматься на платформу. Если в папке уже есть код, он "
            "уйдёт в репозиторий проекта в Nolva; файлы, совпавшие по имени с файлами репозитория, отложим рядом "
            "(.local) — в папке ничего не удаляется. Папку, подключённую к другому репозиторию, без вашего разрешения "
            "не переключим.");
        q.yes = QStringLiteral("Выбрать папку");
        q.yesTap = QStringLiteral("sync-folder.pick");
        auto ask = askFiles(this, q);
        const bool yes = co_await guard(ask);
        if (!yes || !guard)
            co_return;
        auto pick = NativePicker::pickDirectory();
        const std::optional<QString> chosen = co_await guard(pick);
        // A cancelled pick leaves here before anything is stored, so the earlier binding stays as
        // it was.
        if (!guard || !chosen || chosen->isEmpty())
            co_return;
        // Read before setSyncDir replaces the binding, because folderChosen is told which folder
        // was bound until now.
        const QString previous = _state->syncDir();
        auto store = AppSettings::instance()->setSyncDir(project.id, *chosen);
        co_await guard(store);
        // Detached, so the synchronisation doesn't wait for it; it also gets no context object,
        // unlike the tasks below that are tied to this tab.
        detach(ProjectPaths::folderChosen(project.id, previous, project.slug), nullptr,
               QStringLiteral("files: folder chosen"));
        folder = *chosen;
        // Remembers that the folder was picked in this very run; only then is the offer to make
        // documents from code shown after success.
        bound = true;
    }
    // From here on, each path that goes on with a live tab has to lower the flag again, or
    // startSync() would refuse every later run.
    _state->setBusy(true);
    _state->setSyncStep(QStringLiteral("начинаю"));
    bool retry = false;
    // The failure is carried out of the try block because C++ forbids co_await inside a catch
    // handler, and the dialogs about it have to be awaited.
    std::exception_ptr failure;
    try {
        SyncOptions options;
        // Stages and questions that come after the tab is gone are dropped.
        options.onStage = [this, guard](const QString &stage) {
            if (guard)
                _state->setSyncStep(stage);
        };
        // A coroutine lambda reads its captures from the lambda object, not from its own frame, so
        // that object has to live until the question is answered. The options stay in scope until
        // the awaited run ends.
        options.confirmUpload = [this, guard](QStringList paths) -> QCoro::Task<QStringList> {
            // With the tab gone the answer is an empty list, the same as a refusal: no file goes
            // up unasked.
            if (!guard)
                co_return QStringList{};
            auto t = confirmUpload(paths);
            co_return co_await guard(t);
        };
        options.chooseDocs = [this, guard](QList<DocsDuplicate> duplicates) -> QCoro::Task<std::optional<DocsChoice>> {
            auto *views = Ports::get<MaterialsViews>();
            // No choice is returned when the tab is gone or when no MaterialsViews is registered
            // to show the dialog.
            if (!guard || !views)
                co_return std::nullopt;
            auto t = views->showDocsFoldDialog(this, duplicates);
            co_return co_await guard(t);
        };
        auto run = GitSync::sync(project, folder, options);
        const SyncOutcome outcome = co_await guard(run);
        // The state is loaded anew before syncFinished() receives the changes, so they are applied
        // after the documents the run brought have been read.
        auto reload = _state->load();
        co_await guard(reload);
        _state->syncFinished(outcome.docChanges);
        showNotice(QStringLiteral("Синхронизация: ") + outcome.message(), 4000);
        // Detached because the offer waits for the user; awaited here, it would hold the busy flag
        // up for as long as its question stayed open.
        if (bound)
            detach(offerCodeDocs(folder), this, QStringLiteral("files: code docs offer"));
    } catch (const ContextGone &) {
        // Passed on untouched, as the handling below would need a tab that no longer exists.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        // The dialogs can fail too. Such an error is caught just long enough to lower the busy
        // flag and clear the stage, then thrown on to whoever awaits this run.
        std::exception_ptr dialogFailure;
        try {
            auto handle = handleSyncError(failure);
            retry = co_await guard(handle);
        } catch (...) {
            dialogFailure = std::current_exception();
        }
        if (dialogFailure) {
            if (guard) {
                _state->setBusy(false);
                _state->setSyncStep({});
            }
            std::rethrow_exception(dialogFailure);
        }
    }
    if (!guard)
        co_return;
    // Lowered before the repeat starts, which raises it again for itself once it has its folder.
    _state->setBusy(false);
    _state->setSyncStep({});
    // The repeat is a separate coroutine, so this one ends instead of nesting a level deeper with
    // each attempt. If the same obstacle stops the repeat, its dialog is shown again.
    if (retry)
        detach(sync(), this, QStringLiteral("files: sync again"));
}

// Returns true when the obstacle was dealt with and the synchronisation should run again. Only the
// origin and access dialogs can lead to that; a conflict or a plain failure returns false.
QCoro::Task<bool> FilesScreen::handleSyncError(std::exception_ptr error)
{
    const CoGuard guard(this);
    // The exception is sorted into these copies first and the dialog is awaited afterwards,
    // outside the handlers, where co_await is allowed. At most one of the three gets filled.
    std::optional<GitSyncException> conflict;
    std::optional<GitForeignOrigin> foreign;
    std::optional<GitAccessNeeded> access;
    try {
        // Handlers are tried from top to bottom, so the kinds that have a dialog of their own
        // stand before the more general GitSyncException.
        std::rethrow_exception(error);
    } catch (const GitForeignOrigin &e) {
        foreign.emplace(e);
    } catch (const GitAccessNeeded &e) {
        access.emplace(e);
    } catch (const GitSyncException &e) {
        // Without fixes there is nothing to choose from, so the error stays unsorted and ends up
        // in the plain failure dialog below, as do unknown exceptions.
        if (!e.fixes().isEmpty())
            conflict.emplace(e.message(), e.fixes(), e.files());
    } catch (...) {
    }
    if (foreign) {
        auto ask = GitAccessDialogs::confirmSwitchOrigin(this, *foreign, _state->syncDir());
        co_return co_await guard(ask);
    }
    if (access) {
        // The explanation is given only when a saved token was refused; on a first request the
        // dialog opens without a stated problem.
        const QString problem = access->hadToken()
            ? QStringLiteral("Сохранённый доступ сервер не принял — нужен новый токен.")
            : QString();
        auto ask = GitAccessDialogs::showGitAccessDialog(this, access->url(), problem);
        co_return co_await guard(ask);
    }
    if (conflict) {
        // The resolution reloads the state and reports its own result, so no further run is asked
        // for.
        auto resolve = resolveConflict(conflict->files(), conflict->message(), conflict->fixes());
        co_await guard(resolve);
        co_return false;
    }
    QString text;
    try {
        // Thrown once more because FileTexts::caught() takes no argument and works on the
        // exception being handled, so it has to be called inside a handler.
        std::rethrow_exception(error);
    } catch (...) {
        text = FileTexts::caught();
    }
    auto shown = showFailure(this, QStringLiteral("sync-error"), QStringLiteral("Синхронизация не прошла"), text);
    co_await guard(shown);
    co_return false;
}

// Also reached through handleSyncError() while sync() still holds the busy flag. It raises and
// lowers the flag itself so that it works when called on its own as well; sync() then merely
// lowers it a second time.
QCoro::Task<void> FilesScreen::resolveConflict(QStringList files, QString message, QList<GitFix> fixes)
{
    const CoGuard guard(this);
    auto ask = askConflict(this, message, files, fixes);
    const std::optional<QString> side = co_await guard(ask);
    // Without a choice neither the repository nor the busy flag is touched.
    if (!side || !guard)
        co_return;
    _state->setBusy(true);
    _state->setSyncStep(QStringLiteral("развожу спорные файлы"));
    std::optional<QString> failed;
    try {
        auto t = GitSync::resolveConflict(_context.project, *side);
        const SyncOutcome outcome = co_await guard(t);
        auto reload = _state->load();
        co_await guard(reload);
        _state->syncFinished({});
        showNotice(QStringLiteral("Разведено: ") + outcome.message(), 4000);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        // The text is made here, while the exception is current; the dialog has to wait until the
        // handler is left.
        failed = FileTexts::caught();
    }
    if (failed && guard) {
        auto shown
            = showFailure(this, QStringLiteral("sync-conflict-result"), QStringLiteral("Развести не удалось"), *failed);
        // The tab stays busy while the failure is being read, and the flag falls once that dialog
        // is closed.
        co_await guard(shown);
    }
    if (guard) {
        _state->setBusy(false);
        _state->setSyncStep({});
    }
}

// Binds another folder without synchronising it. The steps follow those in sync(): a cancelled
// pick changes nothing, and the old folder is read before the new one is stored.
QCoro::Task<void> FilesScreen::changeSyncDir()
{
    const CoGuard guard(this);
    auto pick = NativePicker::pickDirectory();
    const std::optional<QString> chosen = co_await guard(pick);
    if (!guard || !chosen || chosen->isEmpty())
        co_return;
    const QString previous = _state->syncDir();
    auto store = AppSettings::instance()->setSyncDir(_context.project.id, *chosen);
    co_await guard(store);
    detach(ProjectPaths::folderChosen(_context.project.id, previous, _context.project.slug), nullptr,
           QStringLiteral("files: folder chosen"));
    redraw();
    // Awaited rather than detached, since no busy flag is held here that the open question could
    // prolong.
    auto offer = offerCodeDocs(*chosen);
    co_await guard(offer);
}

// Goes on only for a project that isn't a client's, has no main document yet and has CodeDocsViews
// registered. These quick checks come before checkCode(), which has to be awaited.
QCoro::Task<void> FilesScreen::offerCodeDocs(QString folder)
{
    const CoGuard guard(this);
    if (_context.project.isClient() || !_state->noMainDocument() || !Ports::get<CodeDocsViews>())
        co_return;
    auto check = _state->checkCode(folder);
    const bool code = co_await guard(check);
    if (!code || !guard)
        co_return;
    FilesQuestion q;
    q.id = QStringLiteral("code-docs-offer");
    q.title = QStringLiteral("В папке — код проекта");
    q.text = QStringLiteral("Документов в проекте пока нет. Агент на этом компьютере может прочитать код и "
                            "восстановить BRD, ФТ, СРС, экраны для прототипа и вопросы заказчику — читает копию, папка "
                            "не меняется, а записывается только то, что вы отметите.");
    q.no = QStringLiteral("Позже");
    q.yes = QStringLiteral("Документы из кода");
    q.yesTap = QStringLiteral("code-docs-offer.confirm");
    auto ask = askFiles(this, q);
    const bool yes = co_await guard(ask);
    if (!yes || !guard)
        co_return;
    auto open = codeDocs(folder);
    co_await guard(open);
}

// Returns the ticked paths in their original order. A hidden tab, an empty list, a refusal and a
// closed dialog all give an empty list, so nothing is uploaded without a visible question and a
// clear yes.
QCoro::Task<QStringList> FilesScreen::confirmUpload(QStringList paths)
{
    const CoGuard guard(this);
    if (!isVisible() || paths.isEmpty())
        co_return QStringList{};
    const QString folder = _state->syncDir();
    // Keyed by position rather than by name, so "a/readme.md" and "b/readme.md" keep separate
    // ticks. It is shared because it is read after the dialog and its check boxes are gone.
    auto ticks = std::make_shared<QMap<int, bool>>();
    // Up to 10 files start ticked. From 11 on only those that isSharedDoc() accepts do, so a
    // folder full of other files isn't sent up by one careless click.
    for (int i = 0; i < paths.size(); ++i)
        ticks->insert(i, paths.size() <= 10 || GitSync::isSharedDoc(folder, paths.at(i)));
    QPointer<QDialog> dialog
        = newDialog(this, QStringLiteral("new-files"), QStringLiteral("Новые файлы в папке — %1").arg(paths.size()));
    auto *outer = new QVBoxLayout(dialog);
    auto *head = build::label(dialog->windowTitle(), TextStyle::TitleLarge);
    head->setObjectName(QStringLiteral("new-files.title"));
    outer->addWidget(head);
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    QList<QCheckBox *> boxes;
    // The closing slash keeps a neighbour such as "docs-old/" from counting as the team's docs.
    const QString docsPrefix = folder + QStringLiteral("/docs/");
    for (int i = 0; i < paths.size(); ++i) {
        const QString &path = paths.at(i);
        auto *box = new QCheckBox(build::literal(path.section(QLatin1Char('/'), -1)), inner);
        box->setObjectName(QStringLiteral("new-files.pick"));
        // Set before the toggled handlers are connected further down, so the starting ticks aren't
        // reported as taps.
        box->setChecked(ticks->value(i));
        column->addWidget(box);
        // Cuts the folder and the slash after it: with the folder "/home/p", the path
        // "/home/p/docs/a.md" is shown as "docs/a.md — в docs/ всей команды". Other files keep
        // their full path.
        const QString sub = path.startsWith(docsPrefix)
            ? path.mid(folder.size() + 1) + QStringLiteral(" — в docs/ всей команды")
            : path;
        column->addWidget(build::label(sub, build::font(TextStyle::BodySmall, 11), NolvaTokens::current().muted()));
        boxes << box;
    }
    column->addStretch();
    scroll->setWidget(inner);
    outer->addWidget(scroll, 1);
    auto *row = new QHBoxLayout;
    auto *all = build::button(build::Button::Text, QString(), QStringLiteral("new-files.pick-all"));
    auto *no = build::button(build::Button::Text, QStringLiteral("Не загружать"), QStringLiteral("new-files.cancel"));
    auto *yes = build::button(build::Button::Filled, QString(), QStringLiteral("new-files.upload"));
    row->addWidget(all);
    row->addStretch();
    row->addWidget(no);
    row->addWidget(yes);
    outer->addLayout(row);
    // Recounts the ticks after each change. With 3 of 5 ticked the buttons read "Отметить все" and
    // "Загрузить выбранные (3)"; with none ticked the upload is disabled.
    const auto redrawButtons = [ticks, all, yes] {
        int ticked = 0;
        for (bool t : std::as_const(*ticks))
            ticked += t ? 1 : 0;
        all->setText(ticked == ticks->size() ? QStringLiteral("Снять все") : QStringLiteral("Отметить все"));
        yes->setText(QStringLiteral("Загрузить выбранные (%1)").arg(ticked));
        yes->setEnabled(ticked > 0);
    };
    // The toggled signal also fires when code changes a box, so the button for all files updates
    // the ticks and the captions through this same handler.
    for (int i = 0; i < boxes.size(); ++i)
        QObject::connect(boxes.at(i), &QCheckBox::toggled, dialog, [ticks, i, redrawButtons](bool on) {
            Telemetry::tap(QStringLiteral("new-files.pick"));
            (*ticks)[i] = on;
            redrawButtons();
        });
    QObject::connect(all, &QPushButton::clicked, dialog, [ticks, boxes] {
        Telemetry::tap(QStringLiteral("new-files.pick-all"));
        // Decided once before the loop, because each setChecked() below changes the ticks while
        // the loop runs. One unticked file is enough for the click to tick them all.
        const bool every = std::all_of(ticks->begin(), ticks->end(), [](bool t) { return t; });
        for (QCheckBox *box : boxes)
            box->setChecked(!every);
    });
    QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(yes, &QPushButton::clicked, dialog, [d = dialog.data()] {
        Telemetry::tap(QStringLiteral("new-files.upload"));
        d->accept();
    });
    // The two buttons were created without captions and get their first ones here.
    redrawButtons();
    DialogSize::fit(dialog, QSize(560, 480));
    auto awaited = awaitDialog(dialog);
    const DialogEnd end = co_await guard(awaited);
    // A dialog destroyed before it was answered counts as a refusal, whatever its code.
    if (end.deleted || end.code != QDialog::Accepted)
        co_return QStringList{};
    // Read from the ticks, not from the check boxes, which were destroyed along with the dialog.
    QStringList out;
    for (int i = 0; i < paths.size(); ++i)
        if (ticks->value(i))
            out << paths.at(i);
    co_return out;
}
