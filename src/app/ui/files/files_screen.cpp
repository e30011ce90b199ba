/*
 * Builds and drives a project's files tab: a documents side that can switch to a repository panel,
 * with a folder tree beside or under it. The widgets are made once and what they show comes from
 * one FilesScreenState, whose changed signal runs redraw to copy the state back into them. Clicks,
 * drops and wheel turns change that state or start coroutines with detach, and the coroutines
 * await dialogs and requests through a CoGuard tied to the widget. The left side must be built
 * before the first redraw, which fills the widgets it made. At the end, install registers the
 * tab's factory.
 */
#include "ui/files/files_screen.h"

#include "core/async.h"
#include "core/local_store.h"
#include "core/native_picker.h"
#include "core/nolva_theme.h"
#include "core/test_resets.h"
#include "core/typography.h"
#include "services/files/file_texts.h"
#include "services/files/files_docs.h"
#include "services/files/files_screen_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/elided_label.h"
#include "ui/common/error_notice.h"
#include "ui/common/flow_layout.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/material_icons.h"
#include "ui/common/snack_bar.h"
#include "ui/common/telemetry_watch.h"
#include "ui/files/doc_list.h"
#include "ui/files/file_preview.h"
#include "ui/files/files_dialogs.h"
#include "ui/files/folder_tree.h"
#include "ui/files/import_wizard.h"
#include "ui/ports/documents_views.h"
#include "ui/repository/repo_panel.h"

#include <QButtonGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

// The state is created in the initialiser list because buildLeft already needs it: the button for
// receiving code asks canReceiveCode while the page is being made.
FilesScreen::FilesScreen(const ProjectTabContext &context, QWidget *parent)
    : QWidget(parent), _context(context), _state(new FilesScreenState(context.project, this))
{
    setObjectName(QStringLiteral("files.screen"));
    // Documents and the folder side by side; on a narrow tab the folder
    // goes under the documents (fitColumns).
    _columns = new QBoxLayout(QBoxLayout::LeftToRight, this);
    _columns->setContentsMargins(0, 0, 0, 0);
    _columns->setSpacing(0);
    buildLeft();
    // buildLeft keeps the stack in _left, so its parent is taken here, the side that also holds
    // the segment buttons. The stretches 3 and 2 share the width: of 1001 pixels the divider takes
    // one, and about 600 and 400 go to the documents and the tree, as long as their minimum sizes
    // allow it.
    _columns->addWidget(_left->parentWidget(), 3);
    _divider = new QFrame(this);
    _divider->setObjectName(QStringLiteral("files.divider"));
    _divider->setFixedWidth(1);
    _divider->setStyleSheet(QStringLiteral("background: %1;").arg(NolvaTokens::css(NolvaTokens::current().border())));
    _columns->addWidget(_divider);
    _treeSlot = new QWidget(this);
    _treeSlot->setObjectName(QStringLiteral("files.tree-slot"));
    auto *treeColumn = new QVBoxLayout(_treeSlot);
    treeColumn->setContentsMargins(0, 0, 0, 0);
    _columns->addWidget(_treeSlot, 2);

    connect(_state, &FilesScreenState::changed, this, &FilesScreen::redraw);
    connect(_state, &FilesScreenState::notice, this, &FilesScreen::showNotice);
    // A hidden tab drops this notice and does not keep it for later, so nothing about an old run
    // pops up when the user comes back.
    connect(_state, &FilesScreenState::codeRunNotice, this, [this](const QString &text) {
        if (!isVisible())
            return;
        SnackBar::showAction(this, text, QStringLiteral("Открыть"),
                             [this] { detach(codeDocs(), this, QStringLiteral("files: code docs")); });
    });
    // Called by hand, since no changed signal has come yet. While the state has neither documents
    // nor an error, this puts up the spinner page, and the load started next replaces it through
    // changed.
    redraw();
    detach(_state->load(), _state, QStringLiteral("files: load"));
}

// Defaulted here and not inline, because _chipRows is a unique_ptr and deleting it needs the full
// KeyedRows type, which this file includes.
FilesScreen::~FilesScreen() = default;

// The columns stack when the width is below both needs at their larger: stackBelow, or the
// documents' least width plus one pixel of divider plus treeLeast. If the documents needed 500 and
// the tree 300, the sum would be 801, so 800 stacks and 801 stays side by side, unless stackBelow
// is larger.
bool FilesScreen::stacksAt(int width, int docsLeast)
{
    return width < std::max(stackBelow, docsLeast + 1 + treeLeast);
}

void FilesScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitColumns();
}

void FilesScreen::fitColumns()
{
    const bool stacked = stacksAt(width(), _left->parentWidget()->minimumSizeHint().width());
    // The layout's own direction serves as the memory of the current mode, so there is no second
    // flag to keep in step. A resize that stays within the mode ends here and leaves the divider
    // and the layout alone.
    if (stacked == (_columns->direction() == QBoxLayout::TopToBottom))
        return;
    _columns->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    if (stacked) {
        // setFixedWidth(1) has set both the least and the greatest width to 1. Both have to be
        // released before the height is fixed, or the divider would shrink to a single dot where a
        // line across the tab is wanted. The other branch does the same for the height on the way
        // back.
        _divider->setMinimumWidth(0);
        _divider->setMaximumWidth(QWIDGETSIZE_MAX);
        _divider->setFixedHeight(1);
    } else {
        _divider->setMinimumHeight(0);
        _divider->setMaximumHeight(QWIDGETSIZE_MAX);
        _divider->setFixedWidth(1);
    }
}

// Makes the segment buttons and two nested stacks. _left switches between documents and
// repository, and _body, inside its documents page, switches between error, progress and content.
// No page is chosen here; redraw does that for both stacks.
void FilesScreen::buildLeft()
{
    const NolvaTokens t = NolvaTokens::current();
    auto *side = new QWidget(this);
    side->setObjectName(QStringLiteral("files.docs-side"));
    auto *column = new QVBoxLayout(side);
    column->setContentsMargins(16, 12, 16, 0);
    column->setSpacing(10);

    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    auto segment = [&](const QString &text, const QString &icon, const QString &name) {
        auto *b = new QToolButton(side);
        b->setObjectName(name);
        b->setText(text);
        b->setIcon(MaterialIcons::icon(icon, 18, t.text()));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; padding: 4px 14px; }"
                                        "QToolButton:checked { background: %2; }")
                             .arg(NolvaTokens::css(t.border()), NolvaTokens::css(t.primarySoft())));
        segments->addWidget(b);
        return b;
    };
    _docsSegment
        = segment(QStringLiteral("Документы"), QStringLiteral("description"), QStringLiteral("files.view.docs"));
    _repoSegment
        = segment(QStringLiteral("Репозиторий"), QStringLiteral("account_tree"), QStringLiteral("files.view.repo"));
    auto *group = new QButtonGroup(side);
    // Exclusive means that checking one button unchecks the other, and that a click on the checked
    // one cannot leave both off.
    group->setExclusive(true);
    group->addButton(_docsSegment);
    group->addButton(_repoSegment);
    _docsSegment->setChecked(true);
    // The handlers listen to clicked and not to toggled. redraw calls setChecked on both buttons,
    // which can emit toggled but not clicked, so a redraw cannot write back into the state it is
    // reading.
    connect(_docsSegment, &QToolButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("files.view"));
        _state->setRepoView(false);
    });
    connect(_repoSegment, &QToolButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("files.view"));
        _state->setRepoView(true);
    });
    segments->addStretch();
    column->addLayout(segments);

    _left = new QStackedWidget(side);
    _left->setObjectName(QStringLiteral("files.left"));
    // The repository panel, built the first time it is shown.
    _repoSlot = new QWidget(_left);
    _repoSlot->setObjectName(QStringLiteral("files.repo-slot"));
    auto *repoColumn = new QVBoxLayout(_repoSlot);
    repoColumn->setContentsMargins(0, 0, 0, 0);
    _body = new QStackedWidget(_left);
    _body->setObjectName(QStringLiteral("files.body"));
    _body->setAcceptDrops(true);
    // Drags are watched on the whole stack, so files can be dropped on the error and progress
    // pages as well as on the list, though not on the repository, which lies outside _body.
    _body->installEventFilter(this);
    _error = new ErrorNotice(_body);
    _error->setObjectName(QStringLiteral("files.error"));
    _error->setOnRetry([this] { detach(_state->load(), _state, QStringLiteral("files: load")); });
    auto *errorPage = new QWidget(_body);
    auto *errorColumn = new QVBoxLayout(errorPage);
    errorColumn->addWidget(_error);
    errorColumn->addStretch();
    _progress = new QWidget(_body);
    _progress->setObjectName(QStringLiteral("files.progress"));
    auto *progressRow = new QHBoxLayout(_progress);
    auto *spinner = new BusySpinner(28, t.primary(), _progress);
    spinner->setObjectName(QStringLiteral("files.loading"));
    spinner->setRunning(true);
    progressRow->addWidget(spinner, 0, Qt::AlignCenter);
    _content = buildDocsContent();
    // The error page has to be added first, because redraw opens it by index 0. The other two are
    // chosen by pointer, so their order is free.
    _body->addWidget(errorPage);
    _body->addWidget(_progress);
    _body->addWidget(_content);
    _left->addWidget(_body);
    _left->addWidget(_repoSlot);
    column->addWidget(_left, 1);
}

// Builds the documents page once and returns it for the _body stack, which must already exist
// because it becomes the parent. Later changes are made in place by redraw and its helpers, so the
// widgets they touch are kept as members while the rest stay local.
QWidget *FilesScreen::buildDocsContent()
{
    const NolvaTokens t = NolvaTokens::current();
    auto *content = new QWidget(_body);
    content->setObjectName(QStringLiteral("files.content"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // The title ends in "…" where the side runs out; the note goes under it.
    auto *header = new QWidget(content);
    header->setObjectName(QStringLiteral("files.header"));
    auto *headerFlow = new FlowLayout(header, 8, 2);
    auto *heading = new QWidget(header);
    auto *headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(0, 0, 0, 0);
    headingRow->addWidget(build::icon(QStringLiteral("content_paste"), 20, t.primary()));
    auto *title = new ElidedLabel(QStringLiteral("Документы проекта"), heading);
    title->setObjectName(QStringLiteral("files.title"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(Typography::font(TextStyle::TitleMedium));
    headingRow->addWidget(title, 1);
    headerFlow->addWidget(heading);
    auto *note = build::label(QStringLiteral("основание для ворот этапов"), TextStyle::BodySmall, t.muted());
    note->setObjectName(QStringLiteral("files.title-note"));
    headerFlow->addWidget(note);
    column->addWidget(header);

    auto *actions = new QWidget(content);
    auto *flow = new FlowLayout(actions, 8, 4);
    flow->setContentsMargins(0, 0, 0, 0);
    _upload = build::button(build::Button::Filled, QStringLiteral("Загрузить файлы"), QStringLiteral("files.upload"),
                            QStringLiteral("upload"));
    connect(_upload, &QPushButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("files.upload"));
        detach(upload(), this, QStringLiteral("files: upload"));
    });
    flow->addWidget(_upload);
    _generate = build::button(build::Button::Outlined, QStringLiteral("Собрать документ с ИИ"),
                              QStringLiteral("files.generate"), QStringLiteral("auto_awesome"));
    connect(_generate, &QPushButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("files.generate"));
        detach(generate(), this, QStringLiteral("files: generate"));
    });
    flow->addWidget(_generate);
    column->addWidget(actions);

    _sync = build::button(build::Button::Outlined, QStringLiteral("Синхронизация"), QStringLiteral("files.sync"),
                          QStringLiteral("sync"));
    connect(_sync, &QPushButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("files.sync"));
        detach(startSync(), this, QStringLiteral("files: sync"));
    });
    flow->addWidget(_sync);
    _receive = build::button(build::Button::Text, QStringLiteral("Развернуть на этой машине"),
                             QStringLiteral("files.receive-code"), QStringLiteral("download"));
    _receive->setVisible(_state->canReceiveCode());
    connect(_receive, &QPushButton::clicked, this,
            [this] { detach(receiveCode(), this, QStringLiteral("files: receive code")); });
    flow->addWidget(_receive);

    // A long failure wraps, and the folder's chip moves under it.
    _folderRow = new QWidget(content);
    auto *folderRow = new FlowLayout(_folderRow, 8, 2);
    _autoLine = build::label(QString(), build::font(TextStyle::BodySmall, 12), t.muted(), true);
    _autoLine->setObjectName(QStringLiteral("files.auto-sync"));
    _autoLine->setToolTip(QStringLiteral("Изменения в папке уходят на сервер, а новое с сервера приезжает в папку "
                                         "само. Нет сети — попытка повторится через минуту."));
    folderRow->addWidget(_autoLine);
    _folderChip = build::button(build::Button::Text, QString(), QStringLiteral("files.sync-folder"));
    connect(_folderChip, &QPushButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("files.sync-folder"));
        detach(changeSyncDir(), this, QStringLiteral("files: folder"));
    });
    folderRow->addWidget(_folderChip);
    column->addWidget(_folderRow);

    _scroll = new QScrollArea(content);
    _scroll->setObjectName(QStringLiteral("files.scroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    // The filter sits on the viewport, where the scroll area takes its wheel events. Qt runs the
    // filter installed last first, so this one sees the bar's position before the wheel has moved
    // it, and eventFilter relies on that.
    _scroll->viewport()->installEventFilter(this);
    auto *inner = new QWidget;
    auto *innerColumn = new QVBoxLayout(inner);
    innerColumn->setContentsMargins(0, 0, 0, 8);
    innerColumn->setSpacing(6);
    buildBanners(innerColumn);
    _chips = new QWidget(inner);
    _chips->setObjectName(QStringLiteral("files.chips"));
    _chipsLayout = new FlowLayout(_chips, 6, 6);
    _chipsLayout->setContentsMargins(0, 0, 0, 0);
    _chipRows = std::make_unique<KeyedRows>(_chipsLayout);
    innerColumn->addWidget(_chips);
    // The rows get their behaviour as callbacks. Opening, downloading and status changes go
    // through this screen's coroutines, which can show dialogs; restoring, storing and visibility
    // need no question here and go straight to the state.
    DocRowActions rowActions;
    rowActions.open = [this](const FileDoc &d) { detach(open(d), this, QStringLiteral("files: open")); };
    rowActions.download = [this](const FileDoc &d) { detach(download(d), this, QStringLiteral("files: download")); };
    rowActions.restore
        = [this](const FileDoc &d) { detach(_state->restore(d), _state, QStringLiteral("files: restore")); };
    rowActions.cache
        = [this](const FileDoc &d) { detach(_state->cacheFile(d), _state, QStringLiteral("files: store")); };
    rowActions.visibility = [this](const FileDoc &d) {
        detach(_state->toggleVisibility(d), _state, QStringLiteral("files: visibility"));
    };
    rowActions.apply = [this](const FileDoc &d, const QString &key) {
        detach(applyDocAction(d, key), this, QStringLiteral("files: status"));
    };
    _docList = new DocList(rowActions, inner);
    innerColumn->addWidget(_docList);
    _empty = build::label(QStringLiteral("Файлов пока нет"), TextStyle::BodyMedium, t.muted());
    _empty->setObjectName(QStringLiteral("files.empty"));
    _empty->setAlignment(Qt::AlignCenter);
    innerColumn->addWidget(_empty, 1);
    innerColumn->addStretch();
    _scroll->setWidget(inner);
    column->addWidget(_scroll, 1);
    return content;
}

// Turns an operation's name into a coroutine. The arguments are ignored, a name without a branch
// does nothing, and the caller learns no result because each task is detached. Only startSync goes
// through the screen; the other three go directly to the state.
void FilesScreen::projectCall(const QString &op, const QJsonObject &)
{
    if (op == QLatin1String("load"))
        detach(_state->load(), _state, QStringLiteral("files: load"));
    else if (op == QLatin1String("loadMaterials"))
        detach(_state->loadMaterials(), _state, QStringLiteral("files: materials"));
    else if (op == QLatin1String("refreshDocs"))
        detach(_state->refreshDocs(), _state, QStringLiteral("files: documents copy"));
    else if (op == QLatin1String("startSync"))
        detach(startSync(), this, QStringLiteral("files: sync"));
}

// Serves two objects: _body for drags and the list's viewport for the wheel. Returning true ends
// the event here, false hands it on. The wheel branch falls through to the base class, so a turn
// that starts a reload still reaches the scroll area.
bool FilesScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Files dragged from the system onto the documents go to the import.
    if (watched == _body) {
        // Worked out anew for each event, so an import that begins while files hover over the list
        // still turns the drop away. Clients cannot import by dropping at all.
        const bool refuse = _state->importing() || _context.project.isClient();
        switch (event->type()) {
        case QEvent::DragEnter: {
            auto *drag = static_cast<QDragEnterEvent *>(event);
            if (refuse || ImportWizards::droppedPaths(drag->mimeData()).isEmpty())
                return false;
            drag->acceptProposedAction();
            _state->setDragOver(true);
            return true;
        }
        case QEvent::DragMove:
            // dragOver remembers that the enter event was accepted. A refused drag therefore stays
            // refused on each move, and the paths need not be read again.
            if (!_state->dragOver())
                return false;
            static_cast<QDragMoveEvent *>(event)->acceptProposedAction();
            return true;
        case QEvent::DragLeave:
            _state->setDragOver(false);
            return true;
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            // Cleared before the checks, because Qt sends no leave event after a drop and a
            // refused one would otherwise keep the frame lit.
            _state->setDragOver(false);
            // The paths are copied out while the event still lives; importDocs may go on long
            // after this handler has returned and the mime data has gone.
            const QStringList paths = ImportWizards::droppedPaths(drop->mimeData());
            if (refuse || paths.isEmpty())
                return false;
            drop->acceptProposedAction();
            detach(importDocs(paths), this, QStringLiteral("files: import"));
            return true;
        }
        default:
            break;
        }
    }
    // Pulling the list down at its top reloads it.
    if (_scroll && watched == _scroll->viewport() && event->type() == QEvent::Wheel) {
        const auto *wheel = static_cast<QWheelEvent *>(event);
        // A turn away from the user gives a positive y, usually 120 a notch. The turn that brings
        // the list from 40 to 0 only scrolls, as the bar was not at 0 when it arrived; the next
        // one reloads. Turns made while a load is running start no second one.
        if (wheel->angleDelta().y() > 0 && _scroll->verticalScrollBar()->value() == 0 && !_state->loading())
            detach(_state->load(), _state, QStringLiteral("files: load"));
    }
    return QWidget::eventFilter(watched, event);
}

void FilesScreen::showNotice(const QString &text, int durationMs)
{
    SnackBar::show(this, text, durationMs);
}

void FilesScreen::redrawTree()
{
    // One tree: a new folder or a raised revision walks it again.
    const QString root = _state->syncDir();
    // Folder /srv/app at revision 3 gives the key /srv/app#3. When the revision rises to 4 the
    // path is the same but the key differs, so setRoot is called again with the old path.
    const QString key = root + QLatin1Char('#') + QString::number(_state->treeRevision());
    // Stays empty while the state is busy. It is handed to the tree on each redraw, even when the
    // key has not changed, so the tree holds a sync action only while one may be started.
    std::function<void()> onSync;
    if (!_state->busy())
        onSync = [this] { detach(startSync(), this, QStringLiteral("files: sync")); };
    if (!_tree) {
        // The key is stored together with the new tree, which already got its root; without this
        // the next redraw would see a difference and set the same root again.
        _treeKey = key;
        _tree = new FolderTree(root, onSync, _treeSlot);
        _treeSlot->layout()->addWidget(_tree);
        return;
    }
    _tree->setOnSync(onSync);
    if (key != _treeKey) {
        _treeKey = key;
        _tree->setRoot(root);
    }
}

// Copies the state into the widgets and leaves early in a fixed order: repository view, then
// error, then documents not there yet. Only past these are the documents' controls touched. The
// tree comes first because it stays on screen in each of these cases. An error therefore covers
// documents that were loaded earlier.
void FilesScreen::redraw()
{
    redrawTree();
    const bool repo = _state->repoView();
    _docsSegment->setChecked(!repo);
    _repoSegment->setChecked(repo);
    const QString screen = repo ? QStringLiteral("project/files/repo") : QStringLiteral("project/files/docs");
    // redraw runs on each change of the state, so the name is compared first and telemetry hears
    // of a screen only when the user really moves between the two views.
    if (screen != _screenName) {
        _screenName = screen;
        TelemetryWatch::screenOf(this, screen, _context.project.id);
    }
    _left->setCurrentWidget(repo ? _repoSlot : static_cast<QWidget *>(_body));
    if (repo) {
        if (!_repoPanel) {
            // The callback returns the startSync task without detaching it, which leaves the
            // waiting to the panel. Once made, the panel stays in its slot, so going to the
            // documents and back does not build it again.
            _repoPanel = new RepoPanel(
                _context.project, [this] { return startSync(); }, _repoSlot);
            _repoSlot->layout()->addWidget(_repoPanel);
        }
        return;
    }
    if (!_state->error().isEmpty()) {
        _error->setError(CaughtError(_state->error()));
        _body->setCurrentIndex(0);
        return;
    }
    // No list at all means that it is still on its way. An empty list passes this check, and
    // redrawList then shows the label for no files.
    if (!_state->docs()) {
        _body->setCurrentWidget(_progress);
        return;
    }
    _body->setCurrentWidget(_content);
    const NolvaTokens tokens = NolvaTokens::current();
    // The dot in the object name is escaped because a bare dot in a selector would begin a class
    // name. Naming the one object keeps the frame off the widgets inside it, and the empty sheet
    // takes the frame away when the drag ends.
    _body->setStyleSheet(_state->dragOver()
                             ? QStringLiteral("QStackedWidget#files\\.body { border: 2px solid %1; border-radius: 8px; "
                                              "background: rgba(27, 86, 202, 0.05); }")
                                   .arg(NolvaTokens::css(tokens.primary()))
                             : QString());
    _upload->setEnabled(!_state->busy());
    // The button doubles as a progress line: while the state has an upload label, that text
    // replaces the usual name. The sync button does the same with syncStep.
    _upload->setText(_state->uploadLabel().isEmpty() ? QStringLiteral("Загрузить файлы") : _state->uploadLabel());
    _generate->setVisible(_state->canGenerate());
    _generate->setEnabled(!_state->busy());
    _sync->setEnabled(!_state->busy());
    _receive->setVisible(_state->canReceiveCode());
    _receive->setEnabled(!_state->busy());
    _sync->setText(_state->syncStep().isEmpty() ? QStringLiteral("Синхронизация") : _state->syncStep());
    const QString folder = _state->syncDir();
    _folderRow->setVisible(!folder.isEmpty());
    const auto [line, colour] = autoSyncLine(_context.project.id);
    _autoLine->setText(line);
    _autoLine->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(colour)));
    // Takes the last part of the path that is not empty, so /srv/work/app and /srv/work/app/ both
    // show app. The full path goes into the tooltip, as two folders may end in the same name.
    _folderChip->setText(QStringLiteral("📁 ")
                         + build::literal(folder.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty)));
    _folderChip->setToolTip(folder);
    _folderChip->setEnabled(!_state->busy());
    redrawBanners();
    redrawChips();
    redrawList();
}

// Lists the chips wanted now as rows of a key, a way to build the widget and a way to update it,
// then hands the list to _chipRows. With folders a and b, two archived documents and materials,
// the keys are folder:, folder:a, folder:b, @archive and @materials, in that order.
void FilesScreen::redrawChips()
{
    const FilesDocs::ListView view = _state->listView();
    const bool client = _context.project.isClient();
    const bool materials = _state->hasMaterials() && !client;
    // The chip for all files does not count here: with no folders, no archive and no materials it
    // would stand alone with nothing to choose between, so the whole row is hidden.
    const bool shown = !view.folders.isEmpty() || view.archivedCount > 0 || materials;
    _chips->setVisible(shown);
    // Chips are kept by key: the archive chip's own toggle changes the
    // folders shown, and the chip must outlive its signal.
    const auto chip = [this](const QString &name) {
        auto *b = new QPushButton(_chips);
        b->setObjectName(name);
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    const auto set = [](QWidget *w, const QString &text, bool checked) {
        auto *b = static_cast<QPushButton *>(w);
        if (b->text() != text)
            b->setText(text);
        if (b->isCheckable() && b->isChecked() != checked) {
            // Without the blocker setChecked would emit toggled, and the archive chip would count
            // a tap and write to the state in the middle of a redraw. Real clicks come outside
            // this scope and are still heard.
            const QSignalBlocker block(b);
            b->setChecked(checked);
        }
    };
    const auto folderChip = [this, chip, set](const QString &folder, const QString &name, const QString &text) {
        KeyedRows::Row row;
        // The prefix keeps folder names apart from the special keys: a folder called @archive gets
        // folder:@archive and cannot be taken for the archive chip. An empty folder name stands
        // for all files.
        row.key = QStringLiteral("folder:") + folder;
        row.build = [this, chip, folder, name] {
            QPushButton *b = chip(name);
            // folder is captured by value, since the click comes after this redraw and its list
            // view have gone.
            connect(b, &QPushButton::clicked, this, [this, folder] {
                Telemetry::tap(QStringLiteral("files.folder"));
                _state->chooseFolder(folder);
            });
            return b;
        };
        row.update = [this, set, folder, text](QWidget *w) { set(w, text, _state->folder() == folder); };
        return row;
    };
    QList<KeyedRows::Row> rows;
    rows << folderChip(QString(), QStringLiteral("files.folder"), QStringLiteral("Все файлы"));
    for (const QString &f : view.folders)
        rows << folderChip(f, QStringLiteral("files.folder:") + f, QStringLiteral("📁 ") + build::literal(f));
    if (view.archivedCount > 0) {
        KeyedRows::Row row;
        row.key = QStringLiteral("@archive");
        row.build = [this, chip] {
            QPushButton *archive = chip(QStringLiteral("files.archive"));
            archive->setToolTip(QStringLiteral(
                "Разобранные исходники: лежат на платформе, в модель не идут — их выжимки в «Своде материалов»"));
            connect(archive, &QPushButton::toggled, this, [this](bool on) {
                Telemetry::tap(QStringLiteral("files.archive"));
                _state->setShowArchive(on);
            });
            return archive;
        };
        // The count is part of the text and not of the key, so going from 2 to 3 archived
        // documents renames the same chip and does not call for a new one.
        const QString text = QStringLiteral("🗄 Архив материалов (%1)").arg(view.archivedCount);
        row.update = [this, set, text](QWidget *w) { set(w, text, _state->showArchive()); };
        rows << row;
    }
    if (materials) {
        KeyedRows::Row row;
        row.key = QStringLiteral("@materials");
        row.build = [this, chip] {
            QPushButton *b = chip(QStringLiteral("files.materials"));
            // The shared chip helper makes checkable buttons, but this one opens a wizard and has
            // no state to show. Its text and icon are fixed, so the row sets no update.
            b->setCheckable(false);
            b->setText(QStringLiteral("Разбор материалов"));
            b->setIcon(MaterialIcons::icon(QStringLiteral("auto_awesome"), 16, NolvaTokens::current().primary()));
            connect(b, &QPushButton::clicked, this, [this] {
                Telemetry::tap(QStringLiteral("files.materials"));
                detach(openMaterials(), this, QStringLiteral("files: materials wizard"));
            });
            return b;
        };
        rows << row;
    }
    _chipRows->setRows(rows);
}

// One look is reused for the whole loop. Client, busy and folderChosen are the same for each row;
// cached is set anew for each document before the look is copied into its item, so no row sees its
// neighbour's value.
void FilesScreen::redrawList()
{
    const FilesDocs::ListView view = _state->listView();
    DocRowLook look;
    look.client = _context.project.isClient();
    look.busy = _state->busy();
    look.folderChosen = !_state->folder().isEmpty();
    QList<DocItem> items;
    items.reserve(view.shown.size());
    for (const FileDoc &doc : view.shown) {
        look.cached = _state->cached(doc.id);
        items.append(DocItem{doc, look});
    }
    _docList->setItems(std::move(items));
    _empty->setVisible(view.shown.isEmpty());
}

// Uploaded files are brought into the local store and previewed from there; other documents are
// fetched in full and previewed as markdown with their actions. doc comes by value because the
// coroutine outlives the row that passed it, and a reference could dangle after the first wait.
QCoro::Task<void> FilesScreen::open(FileDoc doc)
{
    const CoGuard guard(this);
    const QString projectId = _context.project.id;
    try {
        if (doc.uploaded()) {
            auto t = LocalStore::ensure(projectId, doc.asSent);
            const QString file = co_await guard(t);
            PreviewSpec spec;
            spec.title = doc.fileName;
            spec.file = file;
            spec.onDownload = [this, doc]() { return download(doc); };
            auto shown = FilePreview::show(this, spec);
            co_await guard(shown);
            co_return;
        }
        auto t = _state->fullDocument(doc);
        const DocumentPreview full = co_await guard(t);
        PreviewSpec spec;
        spec.title = doc.title;
        const QString mockup = full.mockupId;
        if (!mockup.isEmpty()) {
            // The action copies the open function and the mockup id and leaves this out, so
            // following the link does not depend on the screen still being there.
            auto open = _context.open;
            spec.lead = PreviewAction{QStringLiteral("dashboard_customize"), QStringLiteral("Перейти к прототипу"),
                                      [open, mockup]() -> QCoro::Task<void> {
                                          if (open)
                                              open(ProjectRoutes::mockupVersion(mockup));
                                          co_return;
                                      }};
        }
        spec.subtitle = full.subtitle;
        spec.markdown = full.markdown;
        if (full.audio) {
            spec.audioUrl = full.audioUrl;
            spec.audioSeconds = full.audioSeconds;
        }
        if (!_context.project.isClient()) {
            // The buttons follow the status of the listed document, not of the full one just
            // fetched. draft and pending_review offer approval, approved and pending_signature
            // offer signing, and other statuses offer neither. Clients get none of these actions.
            const QString listed = doc.status;
            if (full.editable) {
                const QJsonObject record = full.asSent;
                spec.actions.append({QString(), QStringLiteral("Править"), [this, record]() { return edit(record); }});
            }
            if (listed == QLatin1String("draft") || listed == QLatin1String("pending_review"))
                spec.actions.append({QString(), QStringLiteral("Утвердить"),
                                     [this, doc]() { return applyDocAction(doc, QStringLiteral("approved")); }});
            if (listed == QLatin1String("approved") || listed == QLatin1String("pending_signature"))
                spec.actions.append({QString(), QStringLiteral("Подписать"),
                                     [this, doc]() { return applyDocAction(doc, QStringLiteral("sign")); }});
        }
        spec.onDownload = [this, doc]() { return download(doc); };
        auto shown = FilePreview::show(this, spec);
        co_await guard(shown);
    } catch (const ContextGone &) {
        // Passed on to the caller unchanged; the branch below catches everything and would turn it
        // into an error notice.
        throw;
    } catch (...) {
        // Read inside the handler, while the exception is still the current one, because caught is
        // given no argument. The notice needs the widget, so with the tab gone the text is
        // dropped.
        const QString text = FileTexts::caught();
        if (guard)
            showNotice(text, 4000);
    }
}

// An uploaded file that is neither approved nor signed may go only to the project's own local
// folder, and only after a question. The rest go to a folder the user picks. An uploaded draft
// asks first, while a document titled Plan that was not uploaded goes to the picker at once and is
// saved as Plan.md.
QCoro::Task<void> FilesScreen::download(FileDoc doc)
{
    const CoGuard guard(this);
    const QString name = doc.uploaded() ? doc.fileName : doc.title + QStringLiteral(".md");
    const QString status = doc.status;
    try {
        if (status == QLatin1String("approved") || status == QLatin1String("signed") || !doc.uploaded()) {
            auto pick = NativePicker::pickDirectory();
            const std::optional<QString> folder = co_await guard(pick);
            if (!folder || folder->isEmpty())
                co_return;
            auto save = _state->saveTo(doc, *folder, name);
            co_await guard(save);
            co_return;
        }
        // The folder is looked up before the question because the question names it.
        auto dirTask = LocalStore::filesDir(_context.project.id);
        const QString dir = co_await guard(dirTask);
        FilesQuestion q;
        q.id = QStringLiteral("file-unapproved");
        q.title = QStringLiteral("Файл ещё не утверждён");
        // Both values go into one arg call, which fills the places in a single pass. With two
        // calls in a row, a title that contains %2 would be filled with the folder.
        q.text = QStringLiteral("Документ «%1» — черновик: он ещё изменится. Скачиваем только для просмотра, в "
                                "служебную папку проекта — она не уходит в репозиторий.\n\n%2")
                     .arg(doc.title, dir);
        q.yes = QStringLiteral("Скачать для просмотра");
        q.yesTap = QStringLiteral("file-unapproved.download");
        auto ask = askFiles(this, q);
        const bool yes = co_await guard(ask);
        if (!yes)
            co_return;
        auto cache = _state->cacheFile(doc);
        co_await guard(cache);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        const QString text = FileTexts::caught();
        if (guard)
            showNotice(text, 4000);
    }
}

// Asks before signing or approving and passes other keys straight on. The rows and the preview's
// buttons both come through here, so neither can skip the question. A refusal returns before the
// state hears of the action.
QCoro::Task<void> FilesScreen::applyDocAction(FileDoc doc, QString key)
{
    const CoGuard guard(this);
    if (key == QLatin1String("sign") || key == QLatin1String("approved")) {
        const bool sign = key == QLatin1String("sign");
        FilesQuestion q;
        q.id = QStringLiteral("doc-action-confirm");
        q.width = 460;
        q.title = sign ? QStringLiteral("Подписать документ?") : QStringLiteral("Утвердить документ?");
        q.text = sign ? QStringLiteral("«%1» будет подписан вашей ролью в проекте. Подписанный документ больше не "
                                       "меняется и уедет в репозиторий при следующей синхронизации.")
                            .arg(doc.title)
                      : QStringLiteral("«%1» станет утверждённым: он войдёт в основание работ и уедет в docs/ "
                                       "репозитория при следующей синхронизации.")
                            .arg(doc.title);
        q.yes = sign ? QStringLiteral("Подписать") : QStringLiteral("Утвердить");
        q.yesTap = QStringLiteral("doc-action-confirm.yes");
        auto ask = askFiles(this, q);
        const bool yes = co_await guard(ask);
        if (!yes)
            co_return;
    }
    auto t = _state->applyDocAction(doc, key);
    co_await guard(t);
}

// The editor is reached through a port, and with no DocumentsViews registered nothing happens.
// Closing it without saving ends here too, without a reload.
QCoro::Task<void> FilesScreen::edit(QJsonObject full)
{
    const CoGuard guard(this);
    auto *views = Ports::get<DocumentsViews>();
    if (!views)
        co_return;
    auto t = views->showDocumentEditor(this, _context.project.id, full);
    const std::optional<QJsonObject> saved = co_await guard(t);
    if (!saved || !guard)
        co_return;
    showNotice(FilesScreenState::savedNote(*saved), 4000);
    // The list is loaded again before the preview opens, so it is already up to date underneath.
    // The document shown is built from the old record and the saved one together. open can offer
    // editing again, so the two coroutines may call each other in turn.
    auto reload = _state->load();
    co_await guard(reload);
    auto reopen = open(FileDoc::fromJson(FilesScreenState::withSaved(full, *saved)));
    co_await guard(reopen);
}

// The wizard's answer takes one of three forms. @interview leaves for the interview and skips the
// reload, a document id reloads the list and opens that document, and no answer only reloads. An
// id that is not in the fresh list opens nothing.
QCoro::Task<void> FilesScreen::openMaterials(bool importing, QSet<QString> preselect)
{
    const CoGuard guard(this);
    auto *views = Ports::get<MaterialsViews>();
    if (!views)
        co_return;
    auto t = views->showMaterialsWizard(this, _context.project.id, importing, preselect);
    const std::optional<QString> answer = co_await guard(t);
    if (!guard)
        co_return;
    if (answer && *answer == QLatin1String("@interview")) {
        if (_context.open)
            _context.open(ProjectRoutes::interview());
        co_return;
    }
    // Loaded before the search below, because a document the wizard has just made would be absent
    // from the list held until now.
    auto reload = _state->load();
    co_await guard(reload);
    if (!answer || !_state->docs())
        co_return;
    for (const FileDoc &doc : *_state->docs())
        if (doc.id == *answer) {
            // doc refers into the state's list, which a load during the preview may replace. open
            // takes its own copy, and the return right after the wait keeps the loop from stepping
            // on through a list that may have changed.
            auto reopen = open(doc);
            co_await guard(reopen);
            co_return;
        }
}

// Busy is checked before the question, so the user is not asked for a kind that could not be
// started. Closing the question gives no kind and ends here.
QCoro::Task<void> FilesScreen::generate()
{
    const CoGuard guard(this);
    if (_state->busy())
        co_return;
    auto ask = askGenerationKind(this);
    const std::optional<QString> kind = co_await guard(ask);
    if (!kind || !guard)
        co_return;
    auto t = _state->generate(*kind);
    co_await guard(t);
}

namespace FilesArea {

// The flag lets install be called many times while the tab is registered once. The reset given to
// TestResets clears it, so a test can install the tab anew.
void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("FilesArea"), [] { installed = false; });
    // The registry gets a function and not a finished widget, so a screen and its first load begin
    // only when a tab is made for a project.
    ProjectTabRegistry::registerTab(ProjectTabId::Files, [](const ProjectTabContext &context, QWidget *parent) {
        return new FilesScreen(context, parent);
    });
}

} // namespace FilesArea
