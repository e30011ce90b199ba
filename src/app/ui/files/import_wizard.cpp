/*
 * Runs a two-step dialog that collects files, uploads the ticked ones and hands back the set of
 * uploaded items. ImportState holds the scan, the exclusions and the upload progress; the wizard
 * keeps only the drag flag, the list guard and the result. Buttons, drops and ticks feed the
 * state, its changed signal calls redraw(), and redraw() derives both pages from it.
 * ImportWizards::show() opens the dialog and waits until finish() has stored a result and closed
 * it.
 */
#include "ui/files/import_wizard.h"

#include "core/async.h"
#include "core/native_picker.h"
#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/material_icons.h"
#include "ui/common/telemetry_watch.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace ImportWizards {

// Below 1048576 bytes the size is rounded to whole kilobytes, from there on it is shown in
// megabytes with one decimal. 1536 bytes is 1.5 and reads 2 КБ; 2621440 bytes reads 2.5 МБ.
QString sizeText(qint64 bytes)
{
    if (bytes < 1048576)
        return QStringLiteral("%1 КБ").arg(qRound64(double(bytes) / 1024.0));
    return QStringLiteral("%1 МБ").arg(QString::number(double(bytes) / 1048576.0, 'f', 1));
}

// Keeps the local files and folders of a drop in their order. Web addresses and entries without a
// local path are passed over, and null data gives an empty list, so the caller only has to test
// for emptiness.
QStringList droppedPaths(const QMimeData *mime)
{
    QStringList out;
    if (!mime)
        return out;
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            out << url.toLocalFile();
    return out;
}

// Opens the wizard over the window of context and returns what it uploaded. An empty set means
// cancelled, closed, nothing uploaded or the dialog destroyed. context is read only before the
// first wait, so it is not needed while the dialog is open.
QCoro::Task<QSet<QString>> show(QWidget *context, QString projectId, QStringList paths)
{
    QPointer<ImportWizard> wizard = new ImportWizard(projectId, context ? context->window() : nullptr);
    // Paths known in advance are scanned in the background, so the dialog does not wait for the
    // scan before it opens.
    if (!paths.isEmpty())
        detach(wizard->add(paths), wizard, QStringLiteral("import: scan"));
    QSet<QString> result;
    // The dialog deletes itself on close, so the callback copies the result into this coroutine's
    // own variable. The cast is needed to reach the wizard's set, as QDialog::result() is only the
    // integer code.
    const DialogEnd end = co_await awaitDialog(
        wizard, [&result](QDialog *d, int) { result = static_cast<ImportWizard *>(d)->result(); });
    co_return end.deleted ? QSet<QString>{} : result;
}

} // namespace ImportWizards

// Builds both steps up front and connects them to the state. redraw() reads widgets of either
// page, so its first call comes last, after all of them and their connections exist.
ImportWizard::ImportWizard(QString projectId, QWidget *parent)
    : QDialog(parent), _state(new ImportState(std::move(projectId), this))
{
    const NolvaTokens t = NolvaTokens::current();
    setObjectName(QStringLiteral("dialog/import"));
    // Closing destroys the wizard, and running coroutines can outlive it. That is why add and
    // upload waits go through CoGuard or a detach tied to this object.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("📥 Перенос документов в Nolva"));
    TelemetryWatch::nameDialog(this, QStringLiteral("import"));
    Telemetry::wizardStep(this, QStringLiteral("import"), QStringLiteral("pick"));
    setAcceptDrops(true);
    DialogSize::fit(this, QSize(820, 580));
    auto *layout = new QVBoxLayout(this);
    _steps = new QStackedWidget(this);
    layout->addWidget(_steps, 1);

    // Pick step.
    auto *pick = new QWidget(_steps);
    auto *column = new QVBoxLayout(pick);
    column->addWidget(build::label(
        QStringLiteral(
            "Документы, которые уже есть у вас, — в проект: файлы и папки целиком. Дальше Nolva разберёт каждый "
            "документ, покажет, что из него взять, и соберёт недостающие BRD и ФТ, а то, чего в документах нет, "
            "спросит в интервью. В основные документы ничего не запишется без вашего подтверждения."),
        build::font(TextStyle::BodyMedium, 13), {}, true));
    _zone = new QFrame(pick);
    _zone->setObjectName(QStringLiteral("import.zone"));
    _zone->setFixedHeight(130);
    auto *zone = new QVBoxLayout(_zone);
    zone->addWidget(build::icon(QStringLiteral("drive_folder_upload"), 28, t.muted()), 0, Qt::AlignCenter);
    zone->addWidget(build::label(QStringLiteral("Перетащите сюда файлы или папку целиком"), TextStyle::BodyMedium), 0,
                    Qt::AlignCenter);
    auto *zoneButtons = new QHBoxLayout;
    zoneButtons->addStretch();
    _pickFolder = build::button(build::Button::Outlined, QStringLiteral("Выбрать папку"),
                                QStringLiteral("import.pick-folder"), QStringLiteral("folder"));
    _pickFiles = build::button(build::Button::Outlined, QStringLiteral("Выбрать файлы"),
                               QStringLiteral("import.pick-files"), QStringLiteral("description"));
    zoneButtons->addWidget(_pickFolder);
    zoneButtons->addWidget(_pickFiles);
    zoneButtons->addStretch();
    zone->addLayout(zoneButtons);
    column->addWidget(_zone);
    column->addWidget(build::label(QStringLiteral("Word, PDF, Markdown, текст, HTML, Excel, CSV — до 100 МБ файл. "
                                                  "Служебные папки (.git, node_modules, сборки) пропускаются."),
                                   build::font(TextStyle::BodySmall, 12), t.muted(), true));
    _errorLabel = build::label(QString(), build::font(TextStyle::BodySmall, 12), NolvaTokens::red(), true);
    _errorLabel->setObjectName(QStringLiteral("import.error"));
    column->addWidget(_errorLabel);
    _spin = new BusySpinner(24, t.primary(), pick);
    column->addWidget(_spin, 0, Qt::AlignCenter);
    _heading = build::label(QString(), build::font(TextStyle::BodyMedium, 14, QFont::DemiBold));
    _heading->setObjectName(QStringLiteral("import.heading"));
    column->addWidget(_heading);
    _nothing = build::label(QStringLiteral("Документов, которые можно перенести, не нашлось."), TextStyle::BodyMedium,
                            t.muted());
    column->addWidget(_nothing);
    _list = new QListWidget(pick);
    _list->setObjectName(QStringLiteral("import.files"));
    column->addWidget(_list, 3);
    _skippedToggle = new QToolButton(pick);
    _skippedToggle->setObjectName(QStringLiteral("import.skipped-toggle"));
    _skippedToggle->setCheckable(true);
    _skippedToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _skippedToggle->setArrowType(Qt::RightArrow);
    column->addWidget(_skippedToggle);
    _skippedList = new QListWidget(pick);
    _skippedList->setObjectName(QStringLiteral("import.skipped"));
    _skippedList->setVisible(false);
    column->addWidget(_skippedList, 2);
    // The skipped files stay folded until asked for; the arrow follows the toggle, right for
    // folded and down for open.
    connect(_skippedToggle, &QToolButton::toggled, this, [this](bool on) {
        _skippedList->setVisible(on);
        _skippedToggle->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
    });
    auto *pickButtons = new QHBoxLayout;
    pickButtons->addStretch();
    _cancel = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("import.cancel"));
    _startButton = build::button(build::Button::Filled, QString(), QStringLiteral("import.start"),
                                 QStringLiteral("upload_file"));
    pickButtons->addWidget(_cancel);
    pickButtons->addWidget(_startButton);
    column->addLayout(pickButtons);
    // Must be added first: redraw() picks the page by number, 0 for picking and 1 for uploading.
    _steps->addWidget(pick);

    // Upload step.
    auto *up = new QWidget(_steps);
    auto *upColumn = new QVBoxLayout(up);
    _uploadTitle = build::label(QString(), build::font(TextStyle::BodyMedium, 15, QFont::Bold));
    _uploadTitle->setObjectName(QStringLiteral("import.upload-title"));
    upColumn->addWidget(_uploadTitle);
    _progress = new QProgressBar(up);
    _progress->setTextVisible(false);
    upColumn->addWidget(_progress);
    _currentLabel = build::label(QString(), build::font(TextStyle::BodySmall, 12), t.muted());
    upColumn->addWidget(_currentLabel);
    _summary = build::label(QString(), build::font(TextStyle::BodyMedium, 13));
    _summary->setObjectName(QStringLiteral("import.summary"));
    upColumn->addWidget(_summary);
    _failedTitle = build::label(QString(), build::font(TextStyle::BodyMedium, 14, QFont::Bold), NolvaTokens::red());
    _failedTitle->setObjectName(QStringLiteral("import.failed-title"));
    upColumn->addWidget(_failedTitle);
    _failedList = new QListWidget(up);
    _failedList->setObjectName(QStringLiteral("import.failed"));
    _failedList->setFont(build::font(TextStyle::BodySmall, 12));
    upColumn->addWidget(_failedList, 1);
    auto *upButtons = new QHBoxLayout;
    upButtons->addStretch();
    _close = build::button(build::Button::Text, QStringLiteral("Закрыть"), QStringLiteral("import.close"));
    _toReview = build::button(build::Button::Filled, QString(), QStringLiteral("import.to-review"));
    upButtons->addWidget(_close);
    upButtons->addWidget(_toReview);
    upColumn->addLayout(upButtons);
    _steps->addWidget(up);

    connect(_pickFolder, &QPushButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("import.pick-folder"));
        // A coroutine without captures: the wizard comes in as a parameter, which is kept in the
        // coroutine's frame after this click handler has returned. The guard covers both waits, as
        // the dialog may close while the picker is open or the scan is running.
        auto pickFolder = [](ImportWizard *self) -> QCoro::Task<void> {
            const CoGuard guard(self);
            auto t = NativePicker::pickDirectory();
            const std::optional<QString> folder = co_await guard(t);
            // A picker that was cancelled gives no value, and an empty path is treated the same:
            // the current scan stays as it is.
            if (folder && !folder->isEmpty()) {
                auto added = self->add({*folder});
                co_await guard(added);
            }
        };
        detach(pickFolder(this), this, QStringLiteral("import: pick folder"));
    });
    connect(_pickFiles, &QPushButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("import.pick-files"));
        auto pickFiles = [](ImportWizard *self) -> QCoro::Task<void> {
            const CoGuard guard(self);
            auto t = NativePicker::pickFiles();
            const QStringList files = co_await guard(t);
            if (!files.isEmpty()) {
                auto added = self->add(files);
                co_await guard(added);
            }
        };
        detach(pickFiles(this), this, QStringLiteral("import: pick files"));
    });
    // The signal fires for every change to an item, including those redraw() makes while filling
    // the list. The guard lets only the user's ticks through; without it, filling would write back
    // to the state and count as taps.
    connect(_list, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (_listing)
            return;
        Telemetry::tap(QStringLiteral("import.pick"));
        // The path stored by redraw() identifies the file, so this does not depend on row numbers.
        // A cleared tick excludes the file, a set one brings it back.
        _state->setExcluded(item->data(Qt::UserRole).toString(), item->checkState() != Qt::Checked);
    });
    // Leaving without a result passes an empty set, here as well as from the close button after an
    // upload.
    connect(_cancel, &QPushButton::clicked, this, [this] { finish({}); });
    connect(_startButton, &QPushButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("import.start"));
        detach(start(), this, QStringLiteral("import: upload"));
    });
    connect(_close, &QPushButton::clicked, this, [this] { finish({}); });
    connect(_toReview, &QPushButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("import.to-review"));
        finish(_state->uploaded());
    });
    connect(_state, &ImportState::changed, this, &ImportWizard::redraw);
    // Records the second step when the state reports that uploading began, not on the click, so a
    // start that does not get that far is not counted.
    connect(_state, &ImportState::uploadStarted, this,
            [this] { Telemetry::wizardStep(this, QStringLiteral("import"), QStringLiteral("upload")); });
    redraw();
}

// Stores the result before done(), because closing lets show() read it and the dialog is then
// deleted. The code is Accepted even for a cancel: callers tell the cases apart by the set, not by
// the code.
void ImportWizard::finish(const QSet<QString> &result)
{
    _result = result;
    done(QDialog::Accepted);
}

QCoro::Task<void> ImportWizard::add(QStringList paths)
{
    return _state->add(std::move(paths));
}

// Uploads the chosen files and closes the wizard by itself when the state answers true. On false
// the dialog stays on the upload page, where the failures are listed and the user decides between
// closing and going on with what was uploaded. The guard keeps finish() from running on a wizard
// that was closed during the upload.
QCoro::Task<void> ImportWizard::start()
{
    const CoGuard guard(this);
    auto t = _state->start();
    const bool all = co_await guard(t);
    if (all)
        finish(_state->uploaded());
}

// Rebuilds the visible step from the state. It runs on every change signal and on drag events, so
// it has to give the same picture however often it is called. While picking, it returns before the
// upload widgets are touched.
void ImportWizard::redraw()
{
    const std::optional<ImportScan> &scan = _state->scan();
    const bool scanning = _state->scanning();
    const QString &error = _state->error();
    const QSet<QString> &excludedPaths = _state->excluded();
    const QSet<QString> &uploaded = _state->uploaded();
    const QStringList &failed = _state->failed();
    const QString &current = _state->current();
    const int doneCount = _state->done();
    _steps->setCurrentIndex(_state->uploading() ? 1 : 0);
    const QList<ImportFile> files = chosen();
    if (!_state->uploading()) {
        const NolvaTokens t = NolvaTokens::current();
        // The dot in the object name is escaped, since a style sheet would otherwise read the part
        // after it as a class selector and the border would not apply.
        _zone->setStyleSheet(
            _dragging ? QStringLiteral("QFrame#import\\.zone { border: 2px solid %1; border-radius: 10px; background: "
                                       "rgba(27, 86, 202, 0.05); }")
                            .arg(NolvaTokens::css(NolvaTokens::blue()))
                      : QStringLiteral("QFrame#import\\.zone { border: 1px dashed %1; border-radius: 10px; }")
                            .arg(NolvaTokens::css(t.border())));
        // Both pickers are off during a scan, so the buttons cannot start another one on top of
        // it.
        _pickFolder->setEnabled(!scanning);
        _pickFiles->setEnabled(!scanning);
        _errorLabel->setText(error);
        _errorLabel->setVisible(!error.isEmpty());
        _spin->setVisible(scanning);
        _spin->setRunning(scanning);
        // The list and its heading need a finished scan. Before the first scan and during a new
        // one they are hidden, and so is the message that nothing was found.
        const bool listed = scan && !scanning;
        _heading->setVisible(listed);
        _nothing->setVisible(listed && scan->files.isEmpty());
        _list->setVisible(listed);
        if (listed) {
            // The first number is what will be uploaded, the second what the scan found: five
            // files with three chosen read 3 из 5.
            _heading->setText(QStringLiteral("Перенесём (%1 из %2)")
                                  .arg(QString::number(files.size()), QString::number(scan->files.size())));
            // Raised around the whole fill, because setting text, data or a tick on an item emits
            // itemChanged.
            _listing = true;
            // Items are recreated only when their number changes. Otherwise the existing ones are
            // overwritten in place, so ticking a file does not tear down the list under the user's
            // pointer.
            if (_list->count() != scan->files.size()) {
                _list->clear();
                for (int i = 0; i < scan->files.size(); ++i)
                    _list->addItem(new QListWidgetItem);
            }
            for (int i = 0; i < scan->files.size(); ++i) {
                const ImportFile &f = scan->files.at(i);
                QListWidgetItem *item = _list->item(i);
                QStringList sub;
                // The target folder is named only when there is one: a 12 KB file for docs gets
                // the second line "в папку «docs» · 12 КБ", any other just its size.
                if (!f.folder().isEmpty())
                    sub << QStringLiteral("в папку «%1»").arg(f.folder());
                sub << ImportWizards::sizeText(f.size);
                item->setText(f.name() + QLatin1Char('\n') + sub.join(QStringLiteral(" · ")));
                item->setData(Qt::UserRole, f.path);
                // Rows can be ticked but not selected or edited.
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
                // The tick is derived from the exclusions in the state, so it survives a rebuild
                // of the list.
                item->setCheckState(excludedPaths.contains(f.path) ? Qt::Unchecked : Qt::Checked);
            }
            _listing = false;
            const int skipped = int(scan->skipped.size());
            _skippedToggle->setVisible(skipped > 0);
            _skippedToggle->setText(QStringLiteral("Не переносим (%1)").arg(skipped));
            _skippedList->clear();
            for (const ImportFile &f : scan->skipped)
                _skippedList->addItem(f.rel + QLatin1Char('\n') + f.reason);
        } else {
            _skippedToggle->setVisible(false);
            _skippedList->setVisible(false);
        }
        _startButton->setText(QStringLiteral("Перенести (%1)").arg(files.size()));
        // With nothing chosen, or with a scan still running, there is nothing settled to upload.
        _startButton->setEnabled(!files.isEmpty() && !scanning);
        return;
    }
    const int total = int(files.size());
    // Both parts are needed: no file in progress, and as many done as were chosen. With five files
    // and four done the title still reads "Загружаю 5 из 5", as it counts the file being worked
    // on.
    const bool finished = current.isEmpty() && doneCount == total;
    _uploadTitle->setText(
        finished ? QStringLiteral("Загрузка закончилась")
                 : QStringLiteral("Загружаю %1 из %2").arg(QString::number(doneCount + 1), QString::number(total)));
    // A range of 0 to 0 would turn the bar into an endless busy indicator, so the maximum is at
    // least 1.
    _progress->setRange(0, std::max(1, total));
    _progress->setValue(doneCount);
    _currentLabel->setText(current);
    _currentLabel->setVisible(!current.isEmpty());
    _summary->setVisible(finished);
    _summary->setText(
        QStringLiteral("Загружено: %1 из %2").arg(QString::number(uploaded.size()), QString::number(total)));
    _failedTitle->setVisible(!failed.isEmpty());
    _failedTitle->setText(QStringLiteral("Не загрузилось (%1)").arg(failed.size()));
    _failedList->setVisible(!failed.isEmpty());
    // Refilled only when the number of failures changes, which leaves the list and its scroll
    // position alone on other updates.
    if (_failedList->count() != failed.size()) {
        _failedList->clear();
        _failedList->addItems(failed);
    }
    // The way out by button appears only at the end. If nothing was uploaded the review button is
    // visible but disabled, which leaves closing.
    _close->setVisible(finished);
    _toReview->setVisible(finished);
    _toReview->setText(QStringLiteral("К разбору (%1)").arg(uploaded.size()));
    _toReview->setEnabled(!uploaded.isEmpty());
}

void ImportWizard::dragEnterEvent(QDragEnterEvent *event)
{
    // Leaving the event unaccepted makes Qt refuse the drag, so no drop follows. This applies
    // during an upload and to data without any URLs.
    if (_state->uploading() || !event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    _dragging = true;
    redraw();
}

void ImportWizard::dragLeaveEvent(QDragLeaveEvent *event)
{
    Q_UNUSED(event);
    _dragging = false;
    redraw();
}

// Qt sends no leave event after a drop, so the highlight has to be cleared here too. The paths are
// copied out first, because the event's data is only valid during this handler while the scan runs
// on after it.
void ImportWizard::dropEvent(QDropEvent *event)
{
    _dragging = false;
    const QStringList paths = ImportWizards::droppedPaths(event->mimeData());
    event->acceptProposedAction();
    redraw();
    // A drop without local files ends here and leaves the current scan untouched.
    if (!paths.isEmpty())
        detach(add(paths), this, QStringLiteral("import: drop"));
}
