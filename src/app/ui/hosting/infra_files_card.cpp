/*
 * Shows one folder of a data volume as rows and keeps a download control on each file in step with
 * PodDownloads. render() hands the rows to KeyedRows, whose update closures collect a map from
 * file path to the widgets of its control, and then calls showDownloads(). Later PodDownloads
 * signals call showDownloads() alone, which works on that map and leaves the rows untouched.
 * Upload, removal and folder changes are detached tasks that go through the state's InfraFiles.
 */
#include "ui/hosting/infra_files_card.h"

#include "core/async.h"
#include "core/native_picker.h"
#include "core/nolva_theme.h"
#include "services/hosting/infra_files.h"
#include "services/hosting/infra_state.h"
#include "services/hosting/pod_downloads.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/elided_label.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/material_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

// A small ring filled to a share.
class InfraFilesCard::Ring final : public QWidget
{
public:
    explicit Ring(QWidget *parent = nullptr) : QWidget(parent)
    {
        // render() finds the ring by this name, so the two must change together.
        setObjectName(QStringLiteral("infra.files.ring"));
        setFixedSize(20, 20);
    }
    // Takes a share from 0 to 1; the caller clamps it. It is cut to whole degrees and repaints
    // only on a new one: 0.5 gives 180, and 0.501 gives 180.36, cut to 180 again, so nothing is
    // redrawn.
    void setShare(double share)
    {
        const int next = int(share * 360);
        if (next == _degrees)
            return;
        _degrees = next;
        update();
    }
    int degrees() const { return _degrees; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half of the 2.5 wide pen falls outside the outline, so the circle is inset by 3 on each
        // side, leaving 14 of the 20 pixels and an unclipped edge.
        const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
        QColor back = NolvaTokens::current().muted();
        back.setAlpha(70);
        p.setPen(QPen(back, 2.5));
        p.drawEllipse(r);
        p.setPen(QPen(NolvaTokens::current().primary(), 2.5, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock. 90 * 16
        // therefore starts at the top, and the minus sign makes the arc grow clockwise: half done
        // is a span of -2880.
        p.drawArc(r, 90 * 16, -_degrees * 16);
    }

private:
    // No share maps to -1, so the first setShare() counts as a change, even with 0.
    int _degrees = -1;
};

namespace {

// A folder row opens on a click anywhere but its buttons.
class ClickRow final : public QWidget
{
public:
    ClickRow() { build::pressable(this); }
    // Left empty for a file's row, which then ignores clicks.
    std::function<void()> clicked;

protected:
    // Acts on release, and only inside the row, so a press can be called off by dragging out. The
    // row's buttons take their own mouse events, so pressing one does not open the folder too.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && clicked && rect().contains(event->position().toPoint()))
            clicked();
    }
};

} // namespace

InfraFilesCard::InfraFilesCard(InfraState *state, Confirm confirm, QWidget *parent)
    : InfraCardFrame(QStringLiteral("files"), parent), _state(state), _confirm(std::move(confirm))
{
    const NolvaTokens tokens = NolvaTokens::current();
    _upload = build::button(build::Button::Text, QStringLiteral("Загрузить"), QStringLiteral("infra.files.upload"),
                            QStringLiteral("upload"));
    connect(_upload, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("infra.files.upload"), [this] {
                detach(uploadFile(), this, QStringLiteral("data volume upload"));
            }));
    trailing->addWidget(_upload);

    auto *pathLine = new QHBoxLayout;
    pathLine->setContentsMargins(0, 0, 0, 0);
    _up = build::iconButton(QStringLiteral("arrow_upward"), 16, tokens.text(), QStringLiteral("Наверх"),
                            QStringLiteral("infra.files.up"));
    connect(_up, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("infra.files.up"), [this] {
                detach(_state->files()->up(), this, QStringLiteral("data volume folder"));
            }));
    pathLine->addWidget(_up);
    _folder = build::label({}, build::monoFont(12));
    _folder->setObjectName(QStringLiteral("infra.files.path"));
    _folder->setTextFormat(Qt::PlainText);
    _folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pathLine->addWidget(_folder, 1);
    body->addLayout(pathLine);
    // The rows get a widget and layout of their own, so KeyedRows works on a layout that does not
    // contain the path line.
    _rows = new QWidget;
    auto *rowsLayout = new QVBoxLayout(_rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(2);
    body->addWidget(_rows);
    _list = std::make_unique<KeyedRows>(rowsLayout);

    // Progress goes straight to the controls without a render(). With the card as context object,
    // the connection ends when the card is destroyed.
    connect(PodDownloads::instance(), &PodDownloads::changed, this, [this] { showDownloads(); });
}

// Needs the complete KeyedRows type, which the header only forward-declares.
InfraFilesCard::~InfraFilesCard() = default;

void InfraFilesCard::render()
{
    InfraFiles *files = _state->files();
    const bool available = files->available();
    setTexts(QStringLiteral("Файлы тома данных · ") + _state->env(),
             available ? QStringLiteral("То, что скрипты положили в /data: базы, выгрузки, справочники.")
                       : QStringLiteral("Том данных не включён в манифесте или ещё поднимается."));
    // Uploading takes both the right to edit and a volume that is available.
    _upload->setVisible(_state->canEdit() && available);
    // An empty path is the root of the volume, with nothing above it.
    _up->setEnabled(!files->path().isEmpty());
    const QString folder = QStringLiteral("/data/") + files->path();
    if (_folder->text() != folder)
        _folder->setText(folder);

    // Rows by section, folder and name: a kept row only has its texts set.
    const NolvaTokens tokens = NolvaTokens::current();
    QList<KeyedRows::Row> rows;
    // Makes a one-label row for a message. The id is both key and object name, without section or
    // folder, so the same label can be kept across a switch; that is why its text is set in update
    // and not in build.
    auto small = [&](const QString &text, const QString &id) {
        KeyedRows::Row row;
        row.key = id;
        row.build = [id, tokens]() -> QWidget * {
            auto *label = build::label(QString(), TextStyle::BodySmall, tokens.muted(), true);
            label->setObjectName(id);
            label->setTextFormat(Qt::PlainText);
            return label;
        };
        row.update = [text](QWidget *label) {
            if (static_cast<QLabel *>(label)->text() != text)
                static_cast<QLabel *>(label)->setText(text);
        };
        rows << row;
    };
    // Entries of the same name in different places get different keys: x.db in folder a of dev
    // becomes "dev|a|x.db". A switch of section or folder thus never reuses another file's row.
    const QString where = _state->env() + QLatin1Char('|') + files->path() + QLatin1Char('|');
    const bool edit = _state->canEdit();
    // Collected anew on each call, so files no longer listed drop out of the map.
    QHash<QString, Control> controls;
    if (!available) {
        small(files->listError(), QStringLiteral("infra.files.error"));
    } else {
        const QList<VolumeEntry> entries = files->items();
        if (entries.isEmpty())
            small(QStringLiteral("Пусто"), QStringLiteral("infra.files.empty"));
        for (const VolumeEntry &entry : entries) {
            const QString name = entry.name;
            const bool folder = entry.folder;
            KeyedRows::Row row;
            row.key = where + name;
            // A folder and a file differ in their parts, as a reader and an editor do.
            row.stamp = QByteArray(folder ? "d" : "f") + (edit ? "e" : "r");
            row.build = [this, name, folder] { return fileRow(name, folder); };
            // controls is a local held by reference, so this closure may run only during the
            // setRows() call below and must not be kept for later use.
            row.update = [this, entry, name, folder, &controls](QWidget *line) {
                if (folder)
                    return;
                auto *size = line->findChild<QLabel *>(QStringLiteral("infra.files.size"));
                const QString text = InfraFiles::sizeText(entry.size);
                if (size && size->text() != text)
                    size->setText(text);
                Control control;
                // The four lookups depend on the object names given in fileRow() and in Ring; the
                // compiler does not notice a mismatch.
                control.box = line->findChild<QWidget *>(QStringLiteral("infra.files.download"));
                // Ring declares no Q_OBJECT, so it is looked up as a QWidget by name and then
                // cast. No other widget in a row may carry this name.
                control.ring = static_cast<Ring *>(line->findChild<QWidget *>(QStringLiteral("infra.files.ring")));
                control.spinner = line->findChild<BusySpinner *>(QStringLiteral("infra.files.spinner"));
                control.button = line->findChild<QToolButton *>(QStringLiteral("infra.files.download.button"));
                // The path is the map key because showControl() looks up the download by it. The
                // old state is carried over only if the box is the same widget: a rebuilt row must
                // start with an empty state, or showControl() could take it as up to date and
                // leave its ring and spinner unset.
                const QString path = InfraFiles::entryPath(_state->files()->path(), name);
                // A kept control remembers what it shows.
                if (const auto old = _controls.constFind(path); old != _controls.constEnd() && old->box == control.box)
                    control.state = old->state;
                controls.insert(path, control);
            };
            rows << row;
        }
    }
    if (files->truncated())
        small(QStringLiteral("…показана часть списка"), QStringLiteral("infra.files.truncated"));
    // Runs before _controls is replaced, because the update closures compare against the old map
    // while they fill the new one.
    _list->setRows(rows);
    _controls = controls;
    // A new control has an empty state, which equals none of the states in showControl(), so this
    // call gives it its first look.
    showDownloads();
}

// Builds the parts that stay fixed for a name and returns them without a parent. The size text
// comes from the update closure in render(), and the look of the download control from
// showControl().
QWidget *InfraFilesCard::fileRow(const QString &name, bool folder)
{
    const NolvaTokens tokens = NolvaTokens::current();
    auto *row = new ClickRow;
    row->setObjectName(QStringLiteral("infra.files.row"));
    row->setProperty("name", name);
    row->setProperty("folder", folder);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    line->addWidget(
        build::icon(folder ? QStringLiteral("folder") : QStringLiteral("insert_drive_file"), 16, tokens.muted()));
    // A long name is cut short in the row, so the tooltip carries it in full. Plain text keeps
    // markup characters in a file name from being interpreted.
    auto *title = new ElidedLabel(name);
    title->setObjectName(QStringLiteral("infra.files.name"));
    title->setTextFormat(Qt::PlainText);
    title->setToolTip(name);
    line->addWidget(title, 1);
    if (!folder) {
        auto *size = build::label(QString(), TextStyle::BodySmall, tokens.muted());
        size->setObjectName(QStringLiteral("infra.files.size"));
        line->addWidget(size);
        auto *box = new QWidget;
        box->setObjectName(QStringLiteral("infra.files.download"));
        auto *boxLine = new QHBoxLayout(box);
        boxLine->setContentsMargins(0, 0, 0, 0);
        auto *spinner = new BusySpinner(16, tokens.primary());
        spinner->setObjectName(QStringLiteral("infra.files.spinner"));
        QToolButton *button
            = build::iconButton(QStringLiteral("file_download"), 18, tokens.text(), QStringLiteral("Скачать"),
                                QStringLiteral("infra.files.download.button"));
        connect(
            button, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("infra.files.download"), [this, name] { _state->files()->download(name); }));
        // Ring, spinner and button share one box, and showControl() leaves one of them visible at
        // a time.
        boxLine->addWidget(new Ring);
        boxLine->addWidget(spinner);
        boxLine->addWidget(button);
        line->addWidget(box);
    }
    // Editors get one more button, which is why the row's stamp in render() holds "e" or "r".
    if (_state->canEdit()) {
        auto *remove = build::iconButton(QStringLiteral("delete"), 18, tokens.text(), QStringLiteral("Удалить"),
                                         QStringLiteral("infra.files.remove"));
        connect(remove, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("infra.files.remove"), [this, name] {
                    detach(removeFile(name), this, QStringLiteral("data volume removal"));
                }));
        line->addWidget(remove);
    }
    if (folder) {
        row->setCursor(Qt::PointingHandCursor);
        row->clicked = Telemetry::on(QStringLiteral("infra.files.open"), [this, name] {
            detach(_state->files()->open(name), this, QStringLiteral("data volume folder"));
        });
    }
    return row;
}

// Iterates with mutable iterators, since showControl() records the new state in the map's own
// entry.
void InfraFilesCard::showDownloads()
{
    for (auto it = _controls.begin(); it != _controls.end(); ++it)
        showControl(it.key(), it.value());
}

// Turns the download record of one file into what its control shows: ring or spinner while it
// runs, otherwise a button whose icon and tooltip tell idle, failed and done apart.
void InfraFilesCard::showControl(const QString &path, Control &control)
{
    // The box is a QPointer and becomes null once its row is deleted. Ring, spinner and button are
    // raw pointers to its children, so this one test covers them too.
    if (!control.box)
        return;
    const std::optional<PodDownload> d = PodDownloads::instance()->of(_state->project().id, _state->env(), path);
    const NolvaTokens tokens = NolvaTokens::current();
    if (d && d->inProgress()) {
        // A total below 1 means the size is not known: the spinner is shown, and the division
        // below is avoided. With 50 of 200 received the tooltip says 25%.
        const bool sized = d->total >= 1;
        const QString tip = sized ? QStringLiteral("Скачивается: %1% (%2 из %3)")
                                        .arg(QString::number(d->received * 100 / d->total),
                                             InfraFiles::sizeText(d->received), InfraFiles::sizeText(d->total))
                                  : QStringLiteral("Скачивается…");
        // The button is hidden once on entering this state, while the lines below run on every
        // change, as the total may become known midway.
        if (control.state != QLatin1String("running")) {
            control.state = QStringLiteral("running");
            control.button->hide();
        }
        control.ring->setVisible(sized);
        control.spinner->setVisible(!sized);
        control.spinner->setRunning(!sized);
        // The clamp holds the ring at a full circle if more arrives than the total says: 210 of
        // 200 gives 1.0, not 1.05.
        if (sized)
            control.ring->setShare(std::clamp(double(d->received) / double(d->total), 0.0, 1.0));
        // The tooltip sits on the box, because the button that carries it at other times is hidden
        // now.
        if (control.box->toolTip() != tip)
            control.box->setToolTip(tip);
        return;
    }
    // These values describe a file without a finished or failed download; the branches below
    // replace them.
    QString state;
    QString icon = QStringLiteral("file_download");
    QColor color = tokens.text();
    QString tip = QStringLiteral("Скачать");
    // The error is part of the state, and the local path is in the next branch, so a second
    // failure with another message still refreshes the tooltip.
    if (d && d->failed()) {
        state = QStringLiteral("failed|") + d->error;
        icon = QStringLiteral("refresh");
        color = NolvaTokens::red();
        tip = QStringLiteral("Не скачалось: ") + d->error + QStringLiteral("\nНажмите, чтобы повторить");
    } else if (d && d->done) {
        state = QStringLiteral("done|") + d->localPath;
        icon = QStringLiteral("file_download_done");
        color = NolvaTokens::green();
        tip = QStringLiteral("Скачано: ") + d->localPath + QStringLiteral("\nНажмите, чтобы скачать заново");
    } else {
        state = QStringLiteral("none");
    }
    // Avoids resetting icon and tooltip on each signal. "running" differs from every state built
    // above, so the end of a download always gets past this test.
    if (control.state == state)
        return;
    control.state = state;
    control.ring->hide();
    control.spinner->setRunning(false);
    control.spinner->hide();
    control.button->setIcon(MaterialIcons::icon(icon, 18, color));
    control.button->setProperty("iconName", icon);
    control.button->setToolTip(tip);
    // Removes the last progress text from the box, leaving the button's own tooltip.
    control.box->setToolTip({});
    control.button->show();
}

// Waits for the file picker, then for the upload. A cancelled pick or an empty name ends it
// quietly.
QCoro::Task<void> InfraFilesCard::uploadFile()
{
    const CoGuard guard(this);
    auto picking = NativePicker::pickFile();
    const std::optional<QString> file = co_await guard(picking);
    if (!guard || !file || file->isEmpty())
        co_return;
    auto sending = _state->files()->upload(*file);
    co_await guard(sending);
}

QCoro::Task<void> InfraFilesCard::removeFile(QString name)
{
    const CoGuard guard(this);
    // Section and folder are noted before the question, because remove() gets just a name. If the
    // user asks in dev and switches to prod before answering, "dev" no longer equals "prod" and
    // nothing is removed, even if a file of that name exists there.
    const QString env = _state->env();
    const QString folder = _state->files()->path();
    auto asking = _confirm(QStringLiteral("Удалить «") + name + QStringLiteral("» из тома?"),
                           QStringLiteral("Файл исчезнет из /data окружения ") + _state->env()
                               + QStringLiteral(" безвозвратно."));
    const bool yes = co_await guard(asking);
    // Only what the question named: not after a switch of section or folder.
    if (!guard || !yes || env != _state->env() || folder != _state->files()->path())
        co_return;
    auto removing = _state->files()->remove(name);
    co_await guard(removing);
}
