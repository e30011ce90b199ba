#pragma once
// The project's "Файлы" tab: the service's documents and materials on the
// left (or the repository in their place), the project folder on the right.
// It renders FilesScreenState and asks the user before the state acts.
#include "models/doc_change.h"
#include "models/files_records.h"
#include "services/git_sync/git_errors.h"

#include "ui/project_tabs/project_tab_registry.h"
#include <QColor>
#include <exception>
#include <memory>
#include <utility>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QWidget>

class BusySpinner;
class QBoxLayout;
class QFrame;
class DocList;
class ErrorNotice;
class RepoPanel;
class FilesScreenState;
class FlowLayout;
class KeyedRows;
class FolderTree;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

class FilesScreen : public QWidget, public ProjectTabScreen
{
    Q_OBJECT
public:
    FilesScreen(const ProjectTabContext &context, QWidget *parent = nullptr);
    ~FilesScreen() override;

    FilesScreenState *state() const { return _state; }
    void projectCall(const QString &op, const QJsonObject &args) override;

    // The operations of a row, a chip or the preview.
    QCoro::Task<void> open(FileDoc doc);
    QCoro::Task<void> download(FileDoc doc);
    QCoro::Task<void> applyDocAction(FileDoc doc, QString key);
    QCoro::Task<void> edit(QJsonObject full);
    QCoro::Task<void> openMaterials(bool importing = false, QSet<QString> preselect = {});
    QCoro::Task<void> generate();
    QCoro::Task<void> upload();
    QCoro::Task<void> codeDocs(QString folder = {});
    QCoro::Task<void> showChanges(DocChange change);
    // The import wizard over the given paths (none: the user picks).
    QCoro::Task<void> importDocs(QStringList paths = {});
    // The customer's own repository imported by the service, then synchronised.
    QCoro::Task<void> importRepo();
    // The folder synchronisation; nothing while a long action runs.
    QCoro::Task<void> startSync();
    QCoro::Task<void> changeSyncDir();
    // A synchronisation whose edits diverged: the disputed files, its message
    // and the fixes it offers asked about, the one picked applied, a failure shown.
    QCoro::Task<void> resolveConflict(QStringList files, QString message, QList<GitFix> fixes);
    // Brings the code of the express build's current version into a folder;
    // with chooseFolder the folder is asked for even when one is bound.
    QCoro::Task<void> receiveCode(bool chooseFolder = false);
    // The new files of the folder the user lets go up.
    QCoro::Task<QStringList> confirmUpload(QStringList paths);
    // The automatic synchronisation's line and its colour.
    static std::pair<QString, QColor> autoSyncLine(const QString &projectId);

    // Whether a tab `width` wide stacks the folder under the documents,
    // whose side needs at least `docsLeast`.
    static bool stacksAt(int width, int docsLeast);
    static constexpr int stackBelow = 600;
    static constexpr int treeLeast = 240;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildLeft();
    void fitColumns();
    QWidget *buildDocsContent();
    void redraw();
    void redrawList();
    void redrawChips();
    void redrawTree();
    void showNotice(const QString &text, int durationMs);
    void buildBanners(QVBoxLayout *column);
    QCoro::Task<void> sync();
    QCoro::Task<bool> handleSyncError(std::exception_ptr error);
    QCoro::Task<void> offerCodeDocs(QString folder);
    void redrawBanners();

    ProjectTabContext _context;
    FilesScreenState *_state = nullptr;

    QToolButton *_docsSegment = nullptr;
    QToolButton *_repoSegment = nullptr;
    QStackedWidget *_left = nullptr;
    QWidget *_repoSlot = nullptr;
    RepoPanel *_repoPanel = nullptr;
    QStackedWidget *_body = nullptr;
    ErrorNotice *_error = nullptr;
    QWidget *_progress = nullptr;
    QWidget *_content = nullptr;
    QPushButton *_upload = nullptr;
    QPushButton *_generate = nullptr;
    QWidget *_updated = nullptr;
    QLabel *_updatedTitle = nullptr;
    std::unique_ptr<KeyedRows> _updatedRows;
    QWidget *_materialsBanner = nullptr;
    QLabel *_materialsText = nullptr;
    QPushButton *_materialsButton = nullptr;
    BusySpinner *_materialsSpin = nullptr;
    QWidget *_codeDocsBanner = nullptr;
    QWidget *_codeOffer = nullptr;
    QPushButton *_codeOfferButton = nullptr;
    QPushButton *_codeOfferImport = nullptr;
    QWidget *_importOffer = nullptr;
    QPushButton *_importOfferButton = nullptr;
    QPushButton *_importRepoButton = nullptr;
    QPushButton *_sync = nullptr;
    QPushButton *_receive = nullptr;
    QLabel *_autoLine = nullptr;
    QPushButton *_folderChip = nullptr;
    QWidget *_folderRow = nullptr;
    QScrollArea *_scroll = nullptr;
    QWidget *_chips = nullptr;
    FlowLayout *_chipsLayout = nullptr;
    std::unique_ptr<KeyedRows> _chipRows;
    DocList *_docList = nullptr;
    QLabel *_empty = nullptr;
    QBoxLayout *_columns = nullptr;
    QFrame *_divider = nullptr;
    QWidget *_treeSlot = nullptr;
    FolderTree *_tree = nullptr;
    QString _treeKey;
    QString _screenName;
};

namespace FilesArea {
// Registers the "Файлы" tab.
void install();
} // namespace FilesArea
