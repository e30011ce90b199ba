// The files tab's banners and offers, and its upload of picked files.
#include "core/async.h"
#include "core/native_picker.h"
#include "core/nolva_theme.h"
#include "services/files/files_docs.h"
#include "services/files/files_screen_state.h"
#include "services/files/repo_import.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/material_icons.h"
#include "ui/common/snack_bar.h"
#include "ui/common/telemetry_watch.h"
#include "ui/files/files_dialogs.h"
#include "ui/files/files_screen.h"
#include "ui/files/import_wizard.h"
#include "ui/files/repo_import_dialog.h"
#include "ui/files/upload_review.h"
#include "ui/ports/documents_views.h"
#include "ui/project/offer_card.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace {
// Dots in the object name are escaped for the style sheet: in a selector a bare dot starts a
// class, so "files.updated" has to be written "files\.updated" to match. Selecting by name also
// keeps the tint off the labels inside, which are QFrames too and would match a plain QFrame rule.
QFrame *tinted(const QString &name)
{
    QColor tint = NolvaTokens::blue();
    tint.setAlphaF(0.08);
    auto *box = new QFrame;
    box->setObjectName(name);
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: rgba(%2, %3, %4, 0.08); border-radius: 8px; }")
                           .arg(QString(name).replace(QLatin1Char('.'), QLatin1String("\\.")),
                                QString::number(tint.red()), QString::number(tint.green()),
                                QString::number(tint.blue())));
    return box;
}

// A fromVersion of 0 means there is no earlier version, and the caller's own word for a new
// document is used; otherwise 2 and 3 give "v2 → v3".
QString versions(const DocChange &c, const QString &fresh)
{
    return c.fromVersion == 0
        ? fresh
        : QStringLiteral("v%1 → v%2").arg(QString::number(c.fromVersion), QString::number(c.toVersion));
}

// A document the last copy brought up to date, kept while it stays listed.
class UpdatedRow : public QWidget
{
public:
    // The compare button is made here or not at all, and what stays null without it. A row cannot
    // gain or lose the button later, which is why redrawBanners puts this choice into the row's
    // stamp.
    explicit UpdatedRow(bool compare)
    {
        auto *line = new QHBoxLayout(this);
        line->setContentsMargins(0, 0, 0, 0);
        text = build::label(QString(), build::font(TextStyle::BodyMedium, 13));
        line->addWidget(text, 1);
        if (compare) {
            what = build::button(build::Button::Text, QStringLiteral("Что поменялось"),
                                 QStringLiteral("files.updated.changes"));
            line->addWidget(what);
        }
    }
    // A comparison needs both an earlier version and a document id to look the texts up by; a new
    // document has nothing to be compared with.
    static bool comparable(const DocChange &c) { return c.fromVersion != 0 && !c.documentId.isEmpty(); }
    void showChange(const DocChange &c)
    {
        // Stored even when the visible line stays the same, because the button's handler reads it
        // at the moment of the click.
        change = c;
        const QString line = c.title + QStringLiteral(" — ") + versions(c, QStringLiteral("новый"));
        if (text->text() != line)
            text->setText(line);
    }
    DocChange change;
    QLabel *text = nullptr;
    QPushButton *what = nullptr;
};

// A dialog of a title, lines and one closing button.
QCoro::Task<void> inform(QWidget *context, QString id, QString title, QStringList lines, QString smallLine,
                         QString button)
{
    // WA_DeleteOnClose destroys the dialog when it closes, so this coroutine holds it through a
    // QPointer, which turns null instead of dangling.
    QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("dialog/") + id);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    TelemetryWatch::nameDialog(dialog, id);
    auto *layout = new QVBoxLayout(dialog);
    auto *head = build::label(title, TextStyle::TitleLarge, {}, true);
    head->setObjectName(id + QStringLiteral(".title"));
    layout->addWidget(head);
    // A read-only text box scrolls when the list is long and lets the user copy it. It shows its
    // lines as plain text, so a file name or a failure reason with angle brackets is not taken for
    // markup.
    auto *text = new QPlainTextEdit(lines.join(QLatin1Char('\n')), dialog);
    text->setObjectName(id + QStringLiteral(".text"));
    text->setReadOnly(true);
    text->setFont(build::font(TextStyle::BodyMedium, 13));
    text->setMinimumWidth(460);
    layout->addWidget(text);
    if (!smallLine.isEmpty()) {
        auto *small = build::label(smallLine, build::font(TextStyle::BodySmall, 12), {}, true);
        small->setObjectName(id + QStringLiteral(".small"));
        layout->addWidget(small);
    }
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *ok = build::button(build::Button::Filled, button, id + QStringLiteral(".ok"));
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(ok);
    layout->addLayout(row);
    // The result is dropped: the button, Escape and the window's close control all just end the
    // wait.
    co_await awaitDialog(dialog);
}

// type has a meaning only when yes is true, so callers check yes first.
struct UploadChoice
{
    bool yes = false;
    QString type;
};

// The order is the order in the combo box. "upload" comes first and is therefore the preselected
// type, which askUploadType relies on for its first hint.
const QStringList &uploadTypes()
{
    static const QStringList types{"upload",      "example",      "brd",       "frs",      "srs",
                                   "spec",        "requirements", "client_tz", "estimate", "invoice_contract",
                                   "user_manual", "other"};
    return types;
}

// The type is checked before the number of files, so samples and materials get their own hint
// either way. For "brd" the hint depends on the number: three files give the line about showing
// each as text, one file gives an empty string, and the caller hides the label.
QString uploadHint(const QString &type, bool many)
{
    if (type == QLatin1String("example"))
        return QStringLiteral("Настоящий отчёт или выгрузка заказчика (Excel и др.). Утверждать не нужно: файл сразу "
                              "ляжет в docs/examples/ репозитория, а агент разработки сверит с ним результат.");
    if (type == QLatin1String("upload") || type == QLatin1String("other"))
        return QStringLiteral("Материалы проекта: встречи, отчёты, переписка, старые версии требований. После загрузки "
                              "их можно разобрать — выжимка, правки BRD и ФТ пунктами, исходники в архив.");
    if (many)
        return QStringLiteral("Каждый файл покажется текстом перед тем, как стать документом.");
    return {};
}

// Asks one type for all the picked files. The paths are taken by value, as the coroutine stays
// suspended while the dialog is open.
QCoro::Task<UploadChoice> askUploadType(QWidget *context, QStringList paths)
{
    const bool many = paths.size() > 1;
    QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("dialog/upload-type"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("upload-type"));
    const QString title
        = many ? QStringLiteral("Загрузка файлов: %1").arg(paths.size()) : QStringLiteral("Загрузка файла");
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    auto *head = build::label(title, TextStyle::TitleLarge);
    head->setObjectName(QStringLiteral("upload-type.title"));
    layout->addWidget(head);
    QStringList names;
    // At most six names are listed, which keeps the dialog's height bounded: eight files show six
    // names and "… и ещё 2", while exactly six show no extra line.
    for (const QString &p : paths.mid(0, 6))
        names << p.section(QLatin1Char('/'), -1);
    if (paths.size() > 6)
        names << QStringLiteral("… и ещё %1").arg(paths.size() - 6);
    auto *list = build::label(names.join(QLatin1Char('\n')), TextStyle::BodySmall);
    list->setObjectName(QStringLiteral("upload-type.files"));
    layout->addWidget(list);
    layout->addWidget(build::label(
        many ? QStringLiteral("Что это за документы") : QStringLiteral("Что это за документ"), TextStyle::LabelMedium));
    auto *types = new QComboBox(dialog);
    types->setObjectName(QStringLiteral("upload-type.type"));
    for (const QString &t : uploadTypes())
        types->addItem(FilesDocs::typeLabel(t), t);
    layout->addWidget(types);
    // The combo box was filled before its signal is connected below, so the hint for the
    // preselected type has to be set by hand here.
    auto *hint = build::label(uploadHint(QStringLiteral("upload"), many), build::font(TextStyle::BodySmall, 12),
                              NolvaTokens::current().muted(), true);
    hint->setObjectName(QStringLiteral("upload-type.hint"));
    hint->setFixedWidth(440);
    layout->addWidget(hint);
    QObject::connect(types, &QComboBox::currentIndexChanged, hint, [types, hint, many] {
        const QString text = uploadHint(types->currentData().toString(), many);
        hint->setText(text);
        hint->setVisible(!text.isEmpty());
    });
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *cancel = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("upload-type.cancel"));
    auto *ok = build::button(build::Button::Filled,
                             many ? QStringLiteral("Загрузить (%1)").arg(paths.size()) : QStringLiteral("Загрузить"),
                             QStringLiteral("upload-type.confirm"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The handler captures the plain pointer. That holds because the dialog is also the
    // connection's context, so the handler is gone once the dialog is.
    QObject::connect(ok, &QPushButton::clicked, dialog, [d = dialog.data()] {
        Telemetry::tap(QStringLiteral("upload-type.confirm"));
        d->accept();
    });
    row->addWidget(cancel);
    row->addWidget(ok);
    layout->addLayout(row);
    UploadChoice choice;
    // The type is read in this callback because the combo box belongs to the dialog and may be
    // destroyed by the time the wait returns. An entry without a key counts as "upload".
    const DialogEnd end = co_await awaitDialog(dialog, [&choice, types](QDialog *, int) {
        const QString t = types->currentData().toString();
        choice.type = t.isEmpty() ? QStringLiteral("upload") : t;
    });
    choice.yes = !end.deleted && end.code == QDialog::Accepted;
    co_return choice;
}
} // namespace

// Creates the banners and offer cards once, in their order on screen, and connects their buttons.
// Texts that depend on the state are left empty here; redrawBanners fills them and decides what is
// visible. It uses these widgets without null checks, so this has to run first.
void FilesScreen::buildBanners(QVBoxLayout *column)
{
    const NolvaTokens t = NolvaTokens::current();
    // Documents the last copy brought up to date.
    auto *updated = tinted(QStringLiteral("files.updated"));
    _updated = updated;
    auto *updatedColumn = new QVBoxLayout(updated);
    updatedColumn->setContentsMargins(12, 8, 12, 8);
    auto *updatedHead = new QHBoxLayout;
    _updatedTitle = build::label(QString(), build::font(TextStyle::BodyMedium, 14, QFont::DemiBold));
    _updatedTitle->setObjectName(QStringLiteral("files.updated.title"));
    updatedHead->addWidget(_updatedTitle, 1);
    auto *hide = build::button(build::Button::Text, QStringLiteral("Скрыть"), QStringLiteral("files.updated.hide"));
    connect(hide, &QPushButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("files.updated.hide"));
        _state->dismissChanges();
    });
    updatedHead->addWidget(hide);
    updatedColumn->addLayout(updatedHead);
    auto *updatedRows = new QVBoxLayout;
    updatedColumn->addLayout(updatedRows);
    _updatedRows = std::make_unique<KeyedRows>(updatedRows);
    column->addWidget(updated);

    // Materials waiting for their analysis.
    auto *materials = tinted(QStringLiteral("files.materials-banner"));
    _materialsBanner = materials;
    auto *materialsRow = new QHBoxLayout(materials);
    materialsRow->setContentsMargins(12, 8, 12, 8);
    _materialsSpin = new BusySpinner(16, t.primary(), materials);
    materialsRow->addWidget(_materialsSpin);
    _materialsText = build::label(QString(), build::font(TextStyle::BodyMedium, 13), {}, true);
    _materialsText->setObjectName(QStringLiteral("files.materials-banner.text"));
    materialsRow->addWidget(_materialsText, 1);
    _materialsButton = build::button(build::Button::Outlined, QString(), QStringLiteral("files.materials-banner.open"));
    connect(_materialsButton, &QPushButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("files.materials"));
        // A click handler cannot wait for a coroutine, so the task is detached with this screen as
        // its owner. The other buttons here start their work the same way.
        detach(openMaterials(), this, QStringLiteral("files: materials wizard"));
    });
    materialsRow->addWidget(_materialsButton);
    column->addWidget(materials);

    // The documents-from-code job, through the documents area's views.
    if (!_context.project.isClient())
        if (auto *views = Ports::get<CodeDocsViews>()) {
            // This banner exists only for a non-client project and when the documents area has
            // registered its views. Those views may also return null, so the member can stay
            // empty, and redrawBanners does not touch it.
            _codeDocsBanner = views->codeDocsBanner(
                _context.project.id, [this] { detach(codeDocs(), this, QStringLiteral("files: code docs")); }, this);
            if (_codeDocsBanner)
                column->addWidget(_codeDocsBanner);
        }

    // The offer of documents restored from the code of the bound folder.
    _codeOfferButton = build::button(build::Button::Filled, QStringLiteral("Документы из кода"),
                                     QStringLiteral("files.code-docs"), QStringLiteral("manage_search"));
    _codeOfferButton->setIconSize(QSize(18, 18));
    connect(_codeOfferButton, &QPushButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("files.code-docs"));
        detach(codeDocs(), this, QStringLiteral("files: code docs"));
    });
    _codeOfferImport
        = build::button(build::Button::Text, QStringLiteral("Или перенести документы"), QStringLiteral("files.import"));
    connect(_codeOfferImport, &QPushButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("files.import"));
        detach(importDocs(), this, QStringLiteral("files: import"));
    });
    _codeOffer
        = new OfferCard(MaterialIcons::icon(QStringLiteral("manage_search"), 24, t.primary()),
                        QStringLiteral("В папке проекта есть код, а документов нет. Восстановите их по коду: агент на "
                                       "этом компьютере прочитает копию кода и напишет BRD, ФТ, СРС, экраны для "
                                       "прототипа и вопросы заказчику. Записывается только отмеченное вами."),
                        _codeOfferButton, _codeOfferImport);
    _codeOffer->setObjectName(QStringLiteral("files.code-docs-offer"));
    column->addWidget(_codeOffer);

    // The offer to bring existing documents over.
    _importOfferButton = build::button(build::Button::Filled, QStringLiteral("Перенести документы"),
                                       QStringLiteral("files.import-offer"), QStringLiteral("upload_file"));
    _importOfferButton->setIconSize(QSize(18, 18));
    connect(_importOfferButton, &QPushButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("files.import"));
        detach(importDocs(), this, QStringLiteral("files: import"));
    });
    // This button sits inside the import card, so it needs both the card to be shown and
    // canImportRepo() to hold before the user sees it.
    _importRepoButton = build::button(build::Button::Text, QStringLiteral("Есть код в своём репозитории"),
                                      QStringLiteral("files.repo-import"));
    connect(_importRepoButton, &QPushButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("files.repo-import"));
        detach(importRepo(), this, QStringLiteral("files: repository import"));
    });
    _importOffer = new OfferCard(
        MaterialIcons::icon(QStringLiteral("drive_folder_upload"), 24, t.primary()),
        QStringLiteral("Документы проекта уже есть у вас? Перенесите их в Nolva — файлами или папкой целиком (можно "
                       "просто перетащить сюда). Nolva разберёт каждый, соберёт BRD и ФТ, а чего в них нет — спросит в "
                       "интервью. Ничего не запишется без вашего подтверждения."),
        _importOfferButton, _importRepoButton);
    _importOffer->setObjectName(QStringLiteral("files.import-offer-card"));
    column->addWidget(_importOffer);
}

// Brings the widgets of buildBanners in line with the current state. It sets each visibility, text
// and enabled flag anew and starts no work, so it can be called again after any change of state.
void FilesScreen::redrawBanners()
{
    const bool client = _context.project.isClient();
    // Updated documents.
    const QList<DocChange> &changes = _state->changes();
    _updated->setVisible(!changes.isEmpty());
    _updatedTitle->setText(QStringLiteral("📑 Документы обновлены: %1").arg(changes.size()));
    QList<KeyedRows::Row> rows;
    for (const DocChange &c : changes) {
        KeyedRows::Row row;
        // The separator keeps path and id apart: without it the path "a" with id "bc" and the path
        // "ab" with id "c" would give the same key.
        row.key = c.path + QLatin1Char('\x1f') + c.documentId;
        const bool compare = UpdatedRow::comparable(c);
        // The stamp carries the one property that update cannot change in an existing row, whether
        // it has the compare button. Title and versions are left out, as showChange can rewrite
        // them in place.
        row.stamp = compare ? "compare" : "";
        row.build = [this, compare] {
            auto *w = new UpdatedRow(compare);
            w->setObjectName(QStringLiteral("files.updated.row"));
            if (w->what)
                connect(w->what, &QPushButton::clicked, this, [this, w] {
                    // w->change is read at the click and not captured at build time, so a row that
                    // was updated since then opens its latest change.
                    Telemetry::tap(QStringLiteral("files.updated.changes"));
                    detach(showChanges(w->change), this, QStringLiteral("files: changes"));
                });
            return w;
        };
        // The cast holds because the build function above creates nothing but UpdatedRow widgets
        // for this list.
        row.update = [c](QWidget *w) { static_cast<UpdatedRow *>(w)->showChange(c); };
        rows << row;
    }
    _updatedRows->setRows(rows);

    // Materials.
    bool materialsShown = false;
    if (!client && _state->materials()) {
        const MaterialsStatus &m = *_state->materials();
        const QString &state = m.runState;
        const QString &progress = m.runProgress;
        const qint64 pending = m.pending;
        const bool busy = state == QLatin1String("analyzing") || state == QLatin1String("applying");
        const bool ready = state == QLatin1String("ready");
        // A run that is under way or waiting for a decision keeps the banner up even with no
        // pending files. The run also wins over the count in the text: with three pending files
        // and the state "analyzing" the banner shows the progress, not the number 3.
        materialsShown = pending > 0 || busy || ready;
        // The spinner is stopped as well as hidden, so it does not keep running behind a banner
        // that has nothing in progress.
        _materialsSpin->setVisible(busy);
        _materialsSpin->setRunning(busy);
        if (busy) {
            _materialsText->setText(QStringLiteral("📚 Разбор материалов")
                                    + (progress.isEmpty() ? QString() : QStringLiteral(": ") + progress));
            _materialsButton->setText(QStringLiteral("Открыть"));
        } else if (ready) {
            _materialsText->setText(
                QStringLiteral("📚 Материалы разобраны — решение за вами: что в архив, какие правки внести"));
            _materialsButton->setText(QStringLiteral("Решить"));
        } else {
            _materialsText->setText(
                QStringLiteral("📚 Новые материалы: %1 — модель читает их целиком при каждом шаге. Разбор оставит "
                               "выжимку, предложит правки основных документов, исходники уберёт в архив")
                    .arg(pending));
            _materialsButton->setText(QStringLiteral("Разобрать"));
        }
    }
    // The button leads to the materials views, so without them the banner stays hidden whatever
    // the status says. For a client materialsShown is still false here.
    _materialsBanner->setVisible(materialsShown && Ports::get<MaterialsViews>());

    // The offer: documents from code while the project has no main document.
    const QString folder = _state->syncDir();
    // The common condition of both offer cards: not a client, no main document yet, the archive
    // not on screen, and no run over the code active.
    const bool offer
        = !client && _state->noMainDocument() && !_state->listView().archiveShown && !_state->codeRunActive();
    // The folder is asked for code last, only when the other conditions already hold. The two
    // cards exclude each other: with code in the folder the restore card is shown, which has its
    // own import button, and otherwise the import card.
    const bool code = offer && Ports::get<CodeDocsViews>() && _state->hasCode(folder);
    _codeOffer->setVisible(code);
    _importOffer->setVisible(offer && !code);
    _codeOfferButton->setEnabled(!_state->busy());
    _codeOfferImport->setEnabled(!_state->busy());
    _importOfferButton->setEnabled(!_state->busy());
    _importRepoButton->setVisible(_state->canImportRepo());
    _importRepoButton->setEnabled(!_state->busy());
}

// Runs the wizard for documents from code, reloads the list and then opens the page the wizard
// names. An empty folder means the project's sync folder. The codeDocsShown flag is taken before
// the first wait, so a second click while the wizard is open returns at once.
QCoro::Task<void> FilesScreen::codeDocs(QString folder)
{
    const CoGuard guard(this);
    auto *views = Ports::get<CodeDocsViews>();
    if (!views || _state->codeDocsShown())
        co_return;
    _state->setCodeDocsShown(true);
    if (folder.isEmpty())
        folder = _state->syncDir();
    std::optional<QString> next;
    try {
        auto t = views->showCodeDocsWizard(this, _context.project.id, folder);
        next = co_await guard(t);
    } catch (...) {
        // The flag has to be released on a failure too, or the wizard could not be opened again.
        // The guard is checked first because _state is a member of this screen, which may have
        // been destroyed during the wait.
        if (guard)
            _state->setCodeDocsShown(false);
        throw;
    }
    if (!guard)
        co_return;
    _state->setCodeDocsShown(false);
    // The list is reloaded whatever the wizard returned, as it may have written documents before
    // it was closed without a next step.
    auto reload = _state->load();
    co_await guard(reload);
    if (!next || !_context.open)
        co_return;
    // Only these three names lead to a page. Another name, or "infra" when it is not allowed for
    // this project, leaves the user on the files tab.
    if (*next == QLatin1String("interview"))
        _context.open(ProjectRoutes::interview());
    else if (*next == QLatin1String("prototype"))
        _context.open(ProjectRoutes::mockup());
    else if (*next == QLatin1String("infra") && _context.infraAllowed)
        _context.open(ProjectRoutes::infra());
}

// The change is taken by value: the row it came from can be updated or removed while the texts are
// being fetched.
QCoro::Task<void> FilesScreen::showChanges(DocChange change)
{
    const CoGuard guard(this);
    auto t = _state->changeLines(change);
    const DocChangeLines lines = co_await guard(t);
    const QString title = change.title + QStringLiteral(": ") + versions(change, QStringLiteral("новый документ"));
    auto shown
        = inform(this, QStringLiteral("doc-changes"), title, lines.lines, lines.small, QStringLiteral("Закрыть"));
    co_await guard(shown);
}

// Takes files from the picker through one question about their type, uploads them one after
// another, reports the outcome and, for project materials, offers to analyse them. The busy flag
// is checked at the start but set only after the user has confirmed, so the picker and the
// question do not lock the other buttons.
QCoro::Task<void> FilesScreen::upload()
{
    const CoGuard guard(this);
    if (_state->busy())
        co_return;
    QStringList paths;
    try {
        auto pick = NativePicker::pickFiles();
        paths = co_await guard(pick);
    } catch (...) {
        // A picker that fails is handled like one that was cancelled: no paths, and nothing
        // happens.
        paths.clear();
    }
    if (!guard || paths.isEmpty())
        co_return;
    const bool many = paths.size() > 1;
    auto ask = askUploadType(this, paths);
    const UploadChoice choice = co_await guard(ask);
    if (!guard || !choice.yes)
        co_return;
    const QString type = choice.type;
    // Only these two types are raw project materials. They skip the confirmation of each file in a
    // larger batch, and only they lead to the analysis offer at the end.
    const bool material = type == QLatin1String("upload") || type == QLatin1String("other");
    QStringList uploaded;
    QStringList failures;
    _state->setBusy(true);
    // The files go strictly one at a time, and i + 1 turns the index into the position shown: the
    // second of five reads "загружаю 2 из 5".
    for (int i = 0; i < paths.size() && guard; ++i) {
        const QString path = paths.at(i);
        const QString name = path.section(QLatin1Char('/'), -1);
        if (many)
            _state->setUploadLabel(
                QStringLiteral("загружаю %1 из %2").arg(QString::number(i + 1), QString::number(paths.size())));
        if (type == QLatin1String("example")) {
            auto t = _state->uploadSample(path, name);
            const SampleUpload sample = co_await guard(t);
            // An empty failure text is the sign of success for a sample. A failure is collected
            // under the file's name and the loop goes on with the next file.
            if (sample.failure.isEmpty())
                uploaded << sample.id;
            else
                failures << name + QStringLiteral(": ") + sample.failure;
        } else {
            UploadReview options;
            options.projectId = _context.project.id;
            options.title = name;
            options.type = type;
            options.path = path;
            // One file is always confirmed, and so is each of several documents such as "brd".
            // Only a batch of materials goes through without it: with many and material both true
            // the value is false.
            options.confirm = !(many && material);
            options.quiet = many;
            // failures is captured by reference, which works because the upload is awaited within
            // this same loop step while the list lives in the coroutine frame. The name is copied.
            options.onFail
                = [&failures, name](const QString &reason) { failures << name + QStringLiteral(": ") + reason; };
            auto t = UploadReviews::upload(this, options);
            const std::optional<QString> id = co_await guard(t);
            // Without an id the file does not count as uploaded. Its reason comes only through
            // onFail, so a file can end up in neither list.
            if (id && !id->isEmpty())
                uploaded << *id;
        }
        // _state belongs to the screen, so nothing below may run once the screen is gone.
        if (!guard)
            co_return;
        auto event = _state->reportUpload(name);
        co_await guard(event);
    }
    if (!guard)
        co_return;
    _state->setBusy(false);
    _state->setUploadLabel({});
    auto reload = _state->load();
    co_await guard(reload);
    // The sample notice needs at least one success. If all of three samples fail, the branch below
    // reports "Загружено 0 из 3"; a single file of another type gets no notice here, and a single
    // failed sample shows only in the dialog that follows.
    if (type == QLatin1String("example") && !uploaded.isEmpty())
        showNotice(
            (many ? QStringLiteral("Образцы загружены (%1)").arg(uploaded.size()) : QStringLiteral("Образец загружен"))
                + QStringLiteral(" — уже в docs/examples/ репозитория; синхронизация принесёт в папку"),
            4000);
    else if (many)
        showNotice(
            QStringLiteral("Загружено %1 из %2").arg(QString::number(uploaded.size()), QString::number(paths.size())),
            4000);
    if (!failures.isEmpty()) {
        auto shown
            = inform(this, QStringLiteral("upload-result"), QStringLiteral("Не загрузилось: %1").arg(failures.size()),
                     failures, {}, QStringLiteral("Понятно"));
        co_await guard(shown);
    }
    // A set, so two files that ended up with the same id count once in the question and are passed
    // on once.
    QSet<QString> fresh;
    for (const QString &id : std::as_const(uploaded))
        if (!id.isEmpty())
            fresh.insert(id);
    // Read after the reload above, so the right to act comes from the status as it is now. A
    // missing status counts as no right.
    const bool canAct = _state->materials() && _state->materials()->canAct;
    if (!material || fresh.isEmpty() || _context.project.isClient() || !canAct || !Ports::get<MaterialsViews>())
        co_return;
    FilesQuestion q;
    q.id = QStringLiteral("materials-offer");
    q.title = QStringLiteral("Разобрать загруженное (%1)?").arg(fresh.size());
    q.text = QStringLiteral("Разбор прочтёт каждый файл один раз: что в нём о проекте (выжимка с источниками), не "
                            "устарел ли, что внести в BRD и ФТ — пунктами на ваше решение. Исходники уйдут в архив, а "
                            "модель будет читать выжимки, а не файлы целиком.");
    q.no = QStringLiteral("Позже");
    q.yes = QStringLiteral("Разобрать сейчас");
    q.yesTap = QStringLiteral("materials-offer.confirm");
    auto offer = askFiles(this, q);
    const bool yes = co_await guard(offer);
    // "Позже" or a closed dialog ends here; the files stay uploaded, and the materials banner
    // remains the other way into the analysis.
    if (!yes || !guard)
        co_return;
    // The wizard gets the ids of this upload only, not of everything that is pending.
    auto wizard = openMaterials(false, fresh);
    co_await guard(wizard);
}

// Opens the import wizard, reloads the list and passes the ids it returned on to the materials
// wizard. The buttons call it without paths. The importing flag admits one wizard at a time and is
// cleared on both ways out, on success and on an exception, as long as the screen is still there.
QCoro::Task<void> FilesScreen::importDocs(QStringList paths)
{
    const CoGuard guard(this);
    if (_state->importing() || _context.project.isClient())
        co_return;
    _state->setImporting(true);
    QSet<QString> ids;
    try {
        auto t = ImportWizards::show(this, _context.project.id, paths);
        ids = co_await guard(t);
    } catch (...) {
        if (guard)
            _state->setImporting(false);
        throw;
    }
    if (!guard)
        co_return;
    _state->setImporting(false);
    auto reload = _state->load();
    co_await guard(reload);
    // No ids means the wizard left nothing to analyse; the list has been reloaded by then all the
    // same.
    if (ids.isEmpty())
        co_return;
    auto wizard = openMaterials(true, ids);
    co_await guard(wizard);
}

// Takes the code from the user's repository in a fixed order: the dialog, the result message, a
// reload, a sync, and only then the offer of documents from code, which needs a folder to read.
QCoro::Task<void> FilesScreen::importRepo()
{
    const CoGuard guard(this);
    auto ask = RepoImportDialogs::show(this, _context.project.id);
    const std::optional<QJsonObject> answer = co_await guard(ask);
    if (!answer || !guard)
        co_return;
    auto done = inform(this, QStringLiteral("repo-import-done"), QStringLiteral("Код забран"),
                       {RepoImport::result(*answer)}, {}, QStringLiteral("Понятно"));
    co_await guard(done);
    auto reload = _state->load();
    co_await guard(reload);
    auto sync = startSync();
    co_await guard(sync);
    // The folder is asked for after the sync and not before it, so a folder set in the meantime is
    // seen. Without one there is no code to offer documents from.
    const QString folder = _state->syncDir();
    if (folder.isEmpty())
        co_return;
    auto offer = offerCodeDocs(folder);
    co_await guard(offer);
}
