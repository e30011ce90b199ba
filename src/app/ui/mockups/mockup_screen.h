#pragma once
// The "Прототип" pane of "Прототип и дизайн": the versions panel (component
// chips, build card, the list of versions) and the details area (the
// version's description with its review actions and notes, or, for a
// blocks version, the pane bar over the framed screen, the screens map or
// the hand editor). Renders MockupScreenState and answers its questions
// with the tab's dialogs; built once, updated in place.
#include "services/mockups/mockup_screen_state.h"
#include "ui/common/row_list_model.h"
#include "ui/project_tabs/project_tab_registry.h"
#include "ui/prototype/mockup_editor.h"

#include <QCoro/QCoroTask>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>

class MockupBuildCard;
class MockupComponentChips;
class MockupPdf;
class MockupView;
class ScreensMap;
class FlowLayout;
class IconSpinner;
class KeyedRows;
class QButtonGroup;
class QFrame;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

// One version tile, as the list draws it.
struct MockupVersionRow
{
    QString id;
    QString title;
    QString line;
    QString status;
    bool selected = false;
    bool operator==(const MockupVersionRow &) const = default;
};

class MockupVersionsModel : public RowListModel<MockupVersionRow>
{
public:
    using RowListModel::RowListModel;
    QVariant data(const QModelIndex &index, int role) const override;
};

class MockupVersionDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int height = 64;
    // Where the tile's action button is drawn.
    static QRect actionRect(const QRect &tile);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class MockupTabScreen : public QWidget, public ProjectTabScreen
{
    Q_OBJECT
public:
    MockupTabScreen(const ProjectTabContext &context, QWidget *parent = nullptr);
    ~MockupTabScreen() override;

    MockupScreenState *state() const { return _state; }
    void projectCall(const QString &op, const QJsonObject &args) override;
    // The tile's action of a version: the actions menu for team members, opening for a customer.
    void tileAction(const QString &versionId, const QPoint &globalPos);
    QMenu *versionMenu() const { return _versionMenu; }
    QMenu *shareMenu() const { return _shareMenu; }
    MockupView *view() const { return _view; }
    ScreensMap *map() const { return _map; }
    MockupEditor *editor() const { return _editor; }
    // The PDF of the shown version (the share menu's "pdf").
    QCoro::Task<void> exportPdf(Mockup version);
    // The pages of a document: the screens map, then each screen, each drawn
    // off-screen at twice its size and dropped once written.
    static void writePages(const MockupDoc &doc, MockupPdf &pdf, const std::function<QString(const QString &)> &header);

    // Below this width the versions list folds away and shows, when asked
    // for, in place of the details.
    static bool narrowAt(int width);
    static constexpr int panelLeast = 330;
    static constexpr int detailsLeast = 480;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();
    void renderPanel();
    void fitPanel();
    void renderInfo(const Mockup &version);
    void renderDocument(const Mockup &version);
    void renderHint(QFrame *box, const std::optional<Mockup> &version);
    void renderPins(const Mockup &version);
    void renderPreview(const Mockup &version);
    void renderPaneBar(const Mockup &version);
    QFrame *hintBox(const QString &name);
    QWidget *buildInfo();
    QWidget *buildDocument();
    QWidget *buildPaneBar();
    void shareChosen(const QString &value);
    template<typename F>
    void run(F start, const char *what);

    MockupScreenState *_state;
    ProjectTabContext _context;
    QToolButton *_showPanel = nullptr;
    QWidget *_panel = nullptr;
    QFrame *_divider = nullptr;
    bool _narrow = false;
    bool _peek = false; // the list shown in place of the details on a narrow tab
    MockupComponentChips *_chips = nullptr;
    MockupBuildCard *_card = nullptr;
    QPushButton *_buildAll = nullptr;
    QLabel *_panelError = nullptr;
    QLabel *_panelEmpty = nullptr;
    QListView *_versions = nullptr;
    MockupVersionsModel *_model = nullptr;
    QMenu *_versionMenu = nullptr;
    QStackedWidget *_details = nullptr;
    QLabel *_choose = nullptr;

    // info
    QScrollArea *_info = nullptr;
    QFrame *_infoHint = nullptr;
    QLabel *_infoTitle = nullptr;
    QLabel *_infoStatus = nullptr;
    QPushButton *_open = nullptr;
    QPushButton *_share = nullptr;
    QPushButton *_rebuild = nullptr;
    QPushButton *_reopen = nullptr;
    QPushButton *_history = nullptr;
    QPushButton *_fix = nullptr;
    QPushButton *_approve = nullptr;
    IconSpinner *_fixSpin = nullptr; // the approval under way, on either button
    IconSpinner *_approveSpin = nullptr;
    QWidget *_preview = nullptr;
    QLabel *_previewCaption = nullptr;
    QLabel *_previewCard = nullptr;
    QString _previewKey;
    QLabel *_pinsBadge = nullptr;
    QLabel *_pinsNone = nullptr;
    QVBoxLayout *_pinRows = nullptr;
    std::unique_ptr<KeyedRows> _pins; // by pin id

    // blocks panes
    QWidget *_document = nullptr;
    QWidget *_screenChips = nullptr;
    QHBoxLayout *_screenChipRow = nullptr;
    QStringList _screenChipIds;
    QToolButton *_comments = nullptr;
    QWidget *_exportSpinner = nullptr;
    QToolButton *_shareButton = nullptr;
    QMenu *_shareMenu = nullptr;
    QAction *_linkAction = nullptr;
    QPushButton *_pin = nullptr;
    QToolButton *_paneView = nullptr;
    QToolButton *_paneMap = nullptr;
    QToolButton *_paneEdit = nullptr;
    QFrame *_viewHint = nullptr;
    QStackedWidget *_panes = nullptr;
    MockupView *_view = nullptr;
    ScreensMap *_map = nullptr;
    QScrollArea *_editorScroll = nullptr;
    QWidget *_editorHost = nullptr;
    QPointer<MockupEditor> _editor;
    QString _viewKey;
    const MockupDoc *_mapDoc = nullptr;
};
