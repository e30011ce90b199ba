#pragma once
// Brings the user's existing documents into the project: picked or dropped
// files and folders are scanned, the chosen ones uploaded one by one.
#include "services/files/import_scan.h"
#include "services/files/import_state.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QSet>
#include <QStringList>

#include <optional>

class BusySpinner;
class QLabel;
class QListWidget;
class QMimeData;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

class ImportWizard : public QDialog
{
    Q_OBJECT
public:
    ImportWizard(QString projectId, QWidget *parent = nullptr);

    QCoro::Task<void> add(QStringList paths);
    QCoro::Task<void> start();
    ImportState *state() const { return _state; }
    // What it closes with.
    const QSet<QString> &result() const { return _result; }
    const std::optional<ImportScan> &scanResult() const { return _state->scan(); }
    const QSet<QString> &excluded() const { return _state->excluded(); }
    const QStringList &roots() const { return _state->roots(); }
    bool scanning() const { return _state->scanning(); }
    QList<ImportFile> chosen() const { return _state->chosen(); }

    // Only the wizard's own buttons close it.
    void reject() override {}

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void redraw();
    void finish(const QSet<QString> &result);

    ImportState *_state = nullptr;
    bool _dragging = false;
    QSet<QString> _result;

    QStackedWidget *_steps = nullptr;
    QWidget *_zone = nullptr;
    QPushButton *_pickFolder = nullptr;
    QPushButton *_pickFiles = nullptr;
    QLabel *_errorLabel = nullptr;
    BusySpinner *_spin = nullptr;
    QLabel *_heading = nullptr;
    QLabel *_nothing = nullptr;
    QListWidget *_list = nullptr;
    QToolButton *_skippedToggle = nullptr;
    QListWidget *_skippedList = nullptr;
    QPushButton *_cancel = nullptr;
    QPushButton *_startButton = nullptr;
    QLabel *_uploadTitle = nullptr;
    QProgressBar *_progress = nullptr;
    QLabel *_currentLabel = nullptr;
    QLabel *_summary = nullptr;
    QLabel *_failedTitle = nullptr;
    QListWidget *_failedList = nullptr;
    QPushButton *_close = nullptr;
    QPushButton *_toReview = nullptr;
    bool _listing = false;
};

namespace ImportWizards {
// The ids of the documents made; empty when it closed without any.
QCoro::Task<QSet<QString>> show(QWidget *context, QString projectId, QStringList paths);
// "0 КБ", "1024 КБ", "1.0 МБ".
QString sizeText(qint64 bytes);
// Local files and folders of a drop, in order; other addresses are ignored.
QStringList droppedPaths(const QMimeData *mime);
} // namespace ImportWizards
