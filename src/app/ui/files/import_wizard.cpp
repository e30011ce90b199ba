#include "ui/files/import_wizard.h"

#include "core/async.h"
#include "core/native_picker.h"
#include "core/nolva_theme.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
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

QString sizeText(qint64 bytes)
{
    if (bytes < 1048576)
        return QStringLiteral("%1 КБ").arg(qRound64(double(bytes) / 1024.0));
    return QStringLiteral("%1 МБ").arg(QString::number(double(bytes) / 1048576.0, 'f', 1));
}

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

QCoro::Task<QSet<QString>> show(QWidget *context, QString projectId, QStringList paths)
{
    QPointer<ImportWizard> wizard = new ImportWizard(projectId, context ? context->window() : nullptr);
    if (!paths.isEmpty())
        detach(wizard->add(paths), wizard, QStringLiteral("import: scan"));
    QSet<QString> result;
    const DialogEnd end = co_await awaitDialog(
        wizard, [&result](QDialog *d, int) { result = static_cast<ImportWizard *>(d)->result(); });
    co_return end.deleted ? QSet<QString>{} : result;
}

} // namespace ImportWizards

ImportWizard::ImportWizard(QString projectId, QWidget *parent) : QDialog(parent), _projectId(std::move(projectId))
{
    const NolvaTokens t = NolvaTokens::current();
    setObjectName(QStringLiteral("dialog/import"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("📥 Перенос документов в Nolva"));
    TelemetryWatch::nameDialog(this, QStringLiteral("import"));
    Telemetry::wizardStep(this, QStringLiteral("import"), QStringLiteral("pick"));
    setAcceptDrops(true);
    resize(820, 580);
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
        auto pickFolder = [](ImportWizard *self) -> QCoro::Task<void> {
            const CoGuard guard(self);
            auto t = NativePicker::pickDirectory();
            const std::optional<QString> folder = co_await std::move(t);
            guard.check();
            if (folder && !folder->isEmpty()) {
                auto added = self->add({*folder});
                co_await std::move(added);
            }
        };
        detach(pickFolder(this), this, QStringLiteral("import: pick folder"));
    });
    connect(_pickFiles, &QPushButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("import.pick-files"));
        auto pickFiles = [](ImportWizard *self) -> QCoro::Task<void> {
            const CoGuard guard(self);
            auto t = NativePicker::pickFiles();
            const QStringList files = co_await std::move(t);
            guard.check();
            if (!files.isEmpty()) {
                auto added = self->add(files);
                co_await std::move(added);
            }
        };
        detach(pickFiles(this), this, QStringLiteral("import: pick files"));
    });
    connect(_list, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (_listing)
            return;
        Telemetry::tap(QStringLiteral("import.pick"));
        const QString path = item->data(Qt::UserRole).toString();
        if (item->checkState() == Qt::Checked)
            _excluded.remove(path);
        else
            _excluded.insert(path);
        redraw();
    });
    connect(_cancel, &QPushButton::clicked, this, [this] { finish({}); });
    connect(_startButton, &QPushButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("import.start"));
        detach(start(), this, QStringLiteral("import: upload"));
    });
    connect(_close, &QPushButton::clicked, this, [this] { finish({}); });
    connect(_toReview, &QPushButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("import.to-review"));
        finish(_uploaded);
    });
    redraw();
}

QList<ImportFile> ImportWizard::chosen() const
{
    QList<ImportFile> out;
    if (_scan)
        for (const ImportFile &f : _scan->files)
            if (!_excluded.contains(f.path))
                out << f;
    return out;
}

void ImportWizard::finish(const QSet<QString> &result)
{
    _result = result;
    done(QDialog::Accepted);
}

QCoro::Task<void> ImportWizard::add(QStringList paths)
{
    const CoGuard guard(this);
    QStringList fresh;
    for (const QString &p : paths)
        if (!_roots.contains(p) && !fresh.contains(p))
            fresh << p;
    if (fresh.isEmpty())
        co_return;
    // Every path joins the roots at once, so a drop during a scan is kept.
    _roots << fresh;
    const QStringList roots = _roots;
    const quint64 mine = ++_scans;
    _scanning = true;
    _error.clear();
    redraw();
    std::optional<QString> failure;
    ImportScan scan;
    try {
        auto t = ImportScans::scan(roots);
        scan = co_await std::move(t);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    guard.check();
    if (!failure) {
        try {
            auto docs = NolvaApi::documents(_projectId);
            const QList<QJsonObject> list = co_await std::move(docs);
            guard.check();
            ImportScans::markAlreadyThere(scan, list);
        } catch (const ContextGone &) {
            throw;
        } catch (...) {
        }
    }
    if (mine != _scans)
        co_return; // a newer scan over more roots replaces this one
    if (failure)
        _error = *failure;
    else
        _scan = scan;
    _scanning = false;
    redraw();
}

QCoro::Task<void> ImportWizard::start()
{
    const CoGuard guard(this);
    const QList<ImportFile> files = chosen();
    if (files.isEmpty() || _scanning)
        co_return;
    _uploading = true;
    _done = 0;
    _failed.clear();
    Telemetry::wizardStep(this, QStringLiteral("import"), QStringLiteral("upload"));
    redraw();
    for (const ImportFile &f : files) {
        _current = f.rel;
        redraw();
        try {
            DocumentUploadOptions options;
            options.type = QStringLiteral("upload");
            options.folder = f.folder();
            options.origin = f.rel;
            auto t = NolvaApi::uploadDocument(_projectId, f.path, f.name(), options);
            const QJsonObject answer = co_await std::move(t);
            guard.check();
            const QString id = json_read::text(answer.value(QLatin1String("id")));
            if (!id.isEmpty())
                _uploaded.insert(id);
        } catch (const ContextGone &) {
            throw;
        } catch (...) {
            const QString text = errorText(std::current_exception());
            guard.check();
            _failed << f.rel + QStringLiteral(": ") + text;
        }
        ++_done;
        redraw();
    }
    detach(NolvaApi::appEvent(_projectId, QStringLiteral("app.import.upload"),
                              QStringLiteral("%1 из %2").arg(_uploaded.size()).arg(files.size())),
           nullptr, QStringLiteral("import: app event"));
    _current.clear();
    redraw();
    if (_failed.isEmpty())
        finish(_uploaded);
}

void ImportWizard::redraw()
{
    _steps->setCurrentIndex(_uploading ? 1 : 0);
    const QList<ImportFile> files = chosen();
    if (!_uploading) {
        const NolvaTokens t = NolvaTokens::current();
        _zone->setStyleSheet(
            _dragging ? QStringLiteral("QFrame#import\\.zone { border: 2px solid %1; border-radius: 10px; background: "
                                       "rgba(27, 86, 202, 0.05); }")
                            .arg(NolvaTokens::css(NolvaTokens::blue()))
                      : QStringLiteral("QFrame#import\\.zone { border: 1px dashed %1; border-radius: 10px; }")
                            .arg(NolvaTokens::css(t.border())));
        _pickFolder->setEnabled(!_scanning);
        _pickFiles->setEnabled(!_scanning);
        _errorLabel->setText(_error);
        _errorLabel->setVisible(!_error.isEmpty());
        _spin->setVisible(_scanning);
        _spin->setRunning(_scanning);
        const bool listed = _scan && !_scanning;
        _heading->setVisible(listed);
        _nothing->setVisible(listed && _scan->files.isEmpty());
        _list->setVisible(listed);
        if (listed) {
            _heading->setText(QStringLiteral("Перенесём (%1 из %2)").arg(files.size()).arg(_scan->files.size()));
            _listing = true;
            if (_list->count() != _scan->files.size()) {
                _list->clear();
                for (int i = 0; i < _scan->files.size(); ++i)
                    _list->addItem(new QListWidgetItem);
            }
            for (int i = 0; i < _scan->files.size(); ++i) {
                const ImportFile &f = _scan->files.at(i);
                QListWidgetItem *item = _list->item(i);
                QStringList sub;
                if (!f.folder().isEmpty())
                    sub << QStringLiteral("в папку «%1»").arg(f.folder());
                sub << ImportWizards::sizeText(f.size);
                item->setText(f.name() + QLatin1Char('\n') + sub.join(QStringLiteral(" · ")));
                item->setData(Qt::UserRole, f.path);
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
                item->setCheckState(_excluded.contains(f.path) ? Qt::Unchecked : Qt::Checked);
            }
            _listing = false;
            const int skipped = int(_scan->skipped.size());
            _skippedToggle->setVisible(skipped > 0);
            _skippedToggle->setText(QStringLiteral("Не переносим (%1)").arg(skipped));
            _skippedList->clear();
            for (const ImportFile &f : _scan->skipped)
                _skippedList->addItem(f.rel + QLatin1Char('\n') + f.reason);
        } else {
            _skippedToggle->setVisible(false);
            _skippedList->setVisible(false);
        }
        _startButton->setText(QStringLiteral("Перенести (%1)").arg(files.size()));
        _startButton->setEnabled(!files.isEmpty() && !_scanning);
        return;
    }
    const int total = int(files.size());
    const bool finished = _current.isEmpty() && _done == total;
    _uploadTitle->setText(finished ? QStringLiteral("Загрузка закончилась")
                                   : QStringLiteral("Загружаю %1 из %2").arg(_done + 1).arg(total));
    _progress->setRange(0, std::max(1, total));
    _progress->setValue(_done);
    _currentLabel->setText(_current);
    _currentLabel->setVisible(!_current.isEmpty());
    _summary->setVisible(finished);
    _summary->setText(QStringLiteral("Загружено: %1 из %2").arg(_uploaded.size()).arg(total));
    _failedTitle->setVisible(!_failed.isEmpty());
    _failedTitle->setText(QStringLiteral("Не загрузилось (%1)").arg(_failed.size()));
    _failedList->setVisible(!_failed.isEmpty());
    if (_failedList->count() != _failed.size()) {
        _failedList->clear();
        _failedList->addItems(_failed);
    }
    _close->setVisible(finished);
    _toReview->setVisible(finished);
    _toReview->setText(QStringLiteral("К разбору (%1)").arg(_uploaded.size()));
    _toReview->setEnabled(!_uploaded.isEmpty());
}

void ImportWizard::dragEnterEvent(QDragEnterEvent *event)
{
    if (_uploading || !event->mimeData()->hasUrls())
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

void ImportWizard::dropEvent(QDropEvent *event)
{
    _dragging = false;
    const QStringList paths = ImportWizards::droppedPaths(event->mimeData());
    event->acceptProposedAction();
    redraw();
    if (!paths.isEmpty())
        detach(add(paths), this, QStringLiteral("import: drop"));
}
