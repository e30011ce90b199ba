/*
 * Draws the prototype tab: the versions in a side panel and, next to it, a prompt to choose one,
 * the chosen version's description, or its document to view, map or edit. MockupScreenState holds
 * the selection and does the work: clicks call it, and its changed signal leads back to render(),
 * which sets the widgets from the state. The widgets are built once in the constructor, before the
 * first render; later passes set texts and visibility, and costly parts are renewed only when a
 * key made from their data differs. Buttons in the details read the shown version at the press,
 * not at build time. The state asks its questions through prompts that open the dialogs, while the
 * PDF export runs here because its pages are drawn with widgets.
 */
#include "ui/mockups/mockup_screen.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/api/error_text.h"
#include "services/mockups/mockup_export.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/content_scroll.h"
#include "ui/common/flow_layout.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/material_icons.h"
#include "ui/common/snack_bar.h"
#include "ui/common/system_opener.h"
#include "ui/mockups/mockup_build_card.h"
#include "ui/mockups/mockup_dialogs.h"
#include "ui/prototype/mockup_editor.h"
#include "ui/prototype/mockup_renderer.h"
#include "ui/prototype/mockup_view.h"
#include "ui/prototype/screens_map.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Roles from Qt::UserRole up are free for applications, so this one cannot clash with the display
// and tooltip roles the model also answers. It carries the version id from the model to
// VersionsView.
enum Role { RowRole = Qt::UserRole + 1 };

// The last return takes every status not matched above, so an unknown one gets the plain circle.
// pinStatusLabel falls back in the same way; a new status needs a branch in both, or the icon and
// the word will disagree.
QString pinStatusIcon(const QString &status)
{
    if (status == QLatin1String("accepted"))
        return QStringLiteral("check_circle");
    if (status == QLatin1String("rejected"))
        return QStringLiteral("cancel");
    if (status == QLatin1String("applied"))
        return QStringLiteral("done_all");
    return QStringLiteral("circle");
}

// Gives the word shown at the pin's tile for the same statuses as pinStatusIcon. An empty or
// unknown status reads as new.
QString pinStatusLabel(const QString &status)
{
    if (status == QLatin1String("accepted"))
        return QStringLiteral("в работу");
    if (status == QLatin1String("rejected"))
        return QStringLiteral("отклонено");
    if (status == QLatin1String("applied"))
        return QStringLiteral("учтено");
    return QStringLiteral("новое");
}

// Anything that is neither a link nor a screen is called an element, including an empty kind.
QString pinKindLabel(const QString &kind)
{
    if (kind == QLatin1String("link"))
        return QStringLiteral("переход");
    if (kind == QLatin1String("screen"))
        return QStringLiteral("экран");
    return QStringLiteral("элемент");
}

// Only approved and shared have their own icons; every other status is drawn as a draft being
// edited.
QString versionIcon(const QString &status)
{
    if (status == QLatin1String("approved"))
        return QStringLiteral("verified");
    if (status == QLatin1String("shared"))
        return QStringLiteral("visibility");
    return QStringLiteral("edit_note");
}

// A clickable picture (the first-screen preview).
class PreviewCard : public QLabel
{
public:
    std::function<void()> onTap;
    explicit PreviewCard(QWidget *parent) : QLabel(parent) { build::pressable(this); }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Qt sends the release to the widget that took the press even when the pointer has left
        // it. The rect check therefore lets the user cancel by dragging off the picture. An unset
        // onTap makes the click do nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap)
            onTap();
    }
};

// The list of versions: a click on a tile selects it, on its action button opens its actions.
class VersionsView : public QListView
{
public:
    std::function<void(const QString &)> onSelect;
    std::function<void(const QString &, const QPoint &)> onAction;
    using QListView::QListView;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The list's own handling runs first, so its internal press state is finished before a
        // callback changes the rows or opens a menu.
        QListView::mouseReleaseEvent(event);
        // A list view receives mouse events in viewport coordinates. indexAt() and visualRect()
        // use the same ones, and the menu position below must be mapped from the viewport too, not
        // from the view.
        const QPoint at = event->position().toPoint();
        const QModelIndex index = indexAt(at);
        // A release on the empty space under the last tile has no valid index and selects nothing.
        if (!index.isValid() || event->button() != Qt::LeftButton)
            return;
        // The id is copied out before any callback runs. Selecting a version can lead to a render
        // that resets the rows, after which the index would no longer be good to read.
        const QString id = index.data(RowRole).toString();
        // The hit test uses the same actionRect() that paint() uses to place the icon, so moving
        // the button there moves its clickable area as well. A click inside it never selects the
        // tile, even when onAction is unset.
        if (MockupVersionDelegate::actionRect(visualRect(index)).contains(at)) {
            if (onAction)
                onAction(id, viewport()->mapToGlobal(at));
        } else if (onSelect) {
            onSelect(id);
        }
    }
};

} // namespace

// ---- the list ----

QVariant MockupVersionsModel::data(const QModelIndex &index, int role) const
{
    // The upper bound is checked as well as validity, because _rows is read with at(), which
    // asserts on a row past the end.
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const MockupVersionRow &row = _rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.title;
    case Qt::ToolTipRole:
        return row.line;
    case RowRole:
        return row.id;
    default:
        return {};
    }
}

// Gives the square of the action button inside a tile, 28 by 28 and centred in height. For a tile
// at 0,0 that is 300 wide and 60 tall, right() is 299, so the square starts at x 265 and y 16 and
// covers x 265 to 292. It is static so that both the painting and the mouse handling can use it.
QRect MockupVersionDelegate::actionRect(const QRect &tile)
{
    return QRect(tile.right() - 34, tile.top() + (tile.height() - 28) / 2, 28, 28);
}

QSize MockupVersionDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The height is the same for each row; the view is set to uniform item sizes and measures just
    // one, so a height that depends on the row would be ignored.
    return QSize(option.rect.width(), height);
}

void MockupVersionDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The cast is unchecked and needs the view to hold a MockupVersionsModel directly. With a
    // proxy model in between, index.model() would be the proxy and this would read the wrong type.
    const auto *model = static_cast<const MockupVersionsModel *>(index.model());
    const MockupVersionRow &row = model->rows().at(index.row());
    const NolvaTokens t = NolvaTokens::current();
    // Paired with restore() at the end, so the pen, brush, font and antialiasing set here do not
    // leak into the next tile drawn by the same painter.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // The card is drawn inside the item's rectangle, which leaves a 6 pixel gap between
    // neighbouring cards without any spacing in the view.
    const QRectF card = QRectF(option.rect).adjusted(2, 3, -2, -3);
    p->setPen(QPen(t.border(), 1));
    // Selection is shown from the row's own flag, since the view has its selection mode turned
    // off. The highlight needs one colour for the dark theme and another for the light one.
    p->setBrush(row.selected ? (t.dark() ? QColor(0x1B, 0x2C, 0x4A) : QColor(0xE3, 0xEC, 0xF9)) : t.raised());
    p->drawRoundedRect(card, 8, 8);
    const QColor iconColor = row.status == QLatin1String("approved") ? QColor(0x2A, 0x9D, 0x67) : t.muted();
    // The device pixel ratio is passed so that the icon is made for the screen it is painted on.
    const QPixmap icon
        = MaterialIcons::pixmap(versionIcon(row.status), 18, iconColor, p->device()->devicePixelRatioF());
    p->drawPixmap(QPointF(card.left() + 10, card.top() + 10), icon);
    // Leaves 36 pixels for the status icon and 44 for the action button. In a tile 300 wide the
    // card is 296 wide from x 2, so the text runs from 38 to 254 and ends before the button at
    // 265.
    const QRectF text(card.left() + 36, card.top() + 6, card.width() - 36 - 44, card.height() - 12);
    QFont titleFont = Typography::font(TextStyle::LabelLarge);
    p->setFont(titleFont);
    p->setPen(t.text());
    const QFontMetrics titleMetrics(titleFont);
    p->drawText(QRectF(text.left(), text.top(), text.width(), titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                titleMetrics.elidedText(row.title, Qt::ElideRight, int(text.width())));
    QFont lineFont = Typography::font(TextStyle::BodySmall);
    p->setFont(lineFont);
    p->setPen(QColor(0x62, 0x6A, 0x75));
    const QFontMetrics lineMetrics(lineFont);
    // The second line is placed from the height of the title font, so changing that font moves the
    // line along. Both texts are cut with an ellipsis at the right to keep to one line each.
    p->drawText(QRectF(text.left(), text.top() + titleMetrics.height() + 2, text.width(), lineMetrics.height()),
                Qt::AlignLeft | Qt::AlignVCenter, lineMetrics.elidedText(row.line, Qt::ElideRight, int(text.width())));
    const QRect action = actionRect(option.rect);
    const QPixmap more
        = MaterialIcons::pixmap(QStringLiteral("more_vert"), 20, t.muted(), p->device()->devicePixelRatioF());
    // Centres the 20 pixel icon in the 28 pixel square, half of its size back from the middle.
    p->drawPixmap(action.center() - QPoint(10, 10), more);
    p->restore();
}

// ---- the screen ----

MockupTabScreen::MockupTabScreen(const ProjectTabContext &context, QWidget *parent)
    : QWidget(parent), _state(new MockupScreenState(context.project, context.userId, !context.client, this)),
      _context(context)
{
    setObjectName(QStringLiteral("prototype.tab"));
    // The state asks its questions through these functions and so needs no widget of its own; each
    // opens a dialog over this tab. They are set before start() at the end of the constructor, so
    // they are in place for whatever it sets going.
    _state->prompts.ask = [this](MockupQuestion q) { return MockupDialogs::ask(this, std::move(q)); };
    _state->prompts.note = [this](MockupNoteQuestion q) { return MockupDialogs::note(this, std::move(q)); };
    _state->prompts.reference = [this](QString path) { return MockupDialogs::reference(this, std::move(path)); };
    _state->prompts.start = [this](QList<TemplateSpec> t) { return MockupDialogs::start(this, std::move(t)); };
    // The project is read from the state when the dialog opens, not captured here, so the dialog
    // gets the state's project of that moment.
    _state->prompts.history
        = [this](Mockup v) { return MockupDialogs::history(this, _state->project(), std::move(v)); };
    _state->prompts.links = [this](Mockup v) { return MockupDialogs::links(this, _state->project(), std::move(v)); };
    // Clients get no way to the designs, nor does a tab that was given no open function. The hint
    // box therefore tests onMakeDesign before calling it.
    if (!context.client && context.open) {
        // A copy is captured because context is only a reference to the caller's object, while the
        // lambda is kept and called long after the constructor has returned.
        auto open = context.open;
        _state->onMakeDesign = [open](const QString &component, const QString &version) {
            open(ProjectRoutes::makeDesign(component, version));
        };
    }
    connect(_state, &MockupScreenState::message, this, [this](const QString &text) { SnackBar::show(this, text); });
    connect(_state, &MockupScreenState::openPage, this, [](const QUrl &url) { SystemOpener::openPage(url); });
    connect(_state, &MockupScreenState::openFile, this, [](const QString &path) { SystemOpener::openFile(path); });

    const NolvaTokens t = NolvaTokens::current();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _showPanel = build::iconButton(QStringLiteral("chevron_right"), 22, t.text(), QStringLiteral("Показать версии"),
                                   QStringLiteral("prototype.panel.show"));
    connect(_showPanel, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("prototype.panel.show"), [this] {
                // On a narrow tab the list shows in place of the details.
                _peek = _narrow;
                _state->setPanelHidden(false);
                // Called directly as well, because in a narrow tab the panel may not have been
                // marked hidden at all: only _peek changed, and the layout must still follow it.
                fitPanel();
            }));
    row->addWidget(_showPanel, 0, Qt::AlignTop);

    _panel = new QWidget(this);
    _panel->setObjectName(QStringLiteral("prototype.panel"));
    // The same least width enters narrowAt(), which decides when the panel and the details no
    // longer fit side by side.
    _panel->setMinimumWidth(panelLeast);
    auto *panel = new QVBoxLayout(_panel);
    panel->setContentsMargins(10, 6, 10, 10);
    auto *head = new QHBoxLayout();
    head->addStretch(1);
    auto *hide = build::iconButton(QStringLiteral("chevron_left"), 20, t.text(), QStringLiteral("Свернуть панель"),
                                   QStringLiteral("prototype.panel.hide"));
    connect(hide, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("prototype.panel.hide"), [this] {
                // A narrow tab folds the list itself; the choice for a wide one stays.
                if (_narrow && _peek) {
                    _peek = false;
                    fitPanel();
                } else {
                    _state->setPanelHidden(true);
                }
            }));
    head->addWidget(hide);
    auto *headBox = new QWidget(_panel);
    headBox->setFixedHeight(30);
    headBox->setLayout(head);
    head->setContentsMargins(0, 0, 0, 0);
    panel->addWidget(headBox);
    // Chips, build card and button: as tall as they are, scrolling on a
    // short window; never narrower than the card.
    auto *top = new ContentScroll(_panel);
    top->setObjectName(QStringLiteral("prototype.panel.top"));
    auto *topInner = new QWidget(top);
    auto *topColumn = new QVBoxLayout(topInner);
    topColumn->setContentsMargins(0, 0, 0, 0);
    _chips = new MockupComponentChips(_state, topInner);
    topColumn->addWidget(_chips);
    _card = new MockupBuildCard(_state, topInner);
    topColumn->addWidget(_card);
    // Created without text, since the caption contains a count that renderPanel() fills in.
    _buildAll = build::button(build::Button::Outlined, QString(), QStringLiteral("prototype.build-all"),
                              QStringLiteral("auto_awesome"));
    connect(_buildAll, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("prototype.build-all"), [this] {
                // The work is a coroutine; detach() starts it without waiting, so the click
                // handler returns at once. The text names the task.
                detach(_state->buildAll(), _state, QStringLiteral("prototype build all"));
            }));
    topColumn->addWidget(_buildAll, 0, Qt::AlignLeft);
    _panelError = build::label(QString(), TextStyle::BodySmall, NolvaTokens::red(), true);
    _panelError->setObjectName(QStringLiteral("prototype.error"));
    // Lets the user mark and copy the error message.
    _panelError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    topColumn->addWidget(_panelError);
    _panelEmpty = build::label(QString(), TextStyle::BodyMedium, t.muted(), true);
    _panelEmpty->setObjectName(QStringLiteral("prototype.empty"));
    topColumn->addWidget(_panelEmpty);
    top->setWidget(topInner);
    // Maximum makes the size hint the upper limit: this part takes no more height than its content
    // needs, and the version list below, added with a stretch, gets the rest.
    top->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    panel->addWidget(top);
    auto *versions = new VersionsView(_panel);
    versions->setObjectName(QStringLiteral("prototype.versions"));
    versions->setFrameShape(QFrame::NoFrame);
    versions->setUniformItemSizes(true);
    // The chosen version lives in the state and reaches the tiles through
    // MockupVersionRow::selected, so the view must not keep a second selection that could differ
    // from it.
    versions->setSelectionMode(QAbstractItemView::NoSelection);
    versions->setMouseTracking(true);
    _model = new MockupVersionsModel(versions);
    versions->setModel(_model);
    versions->setItemDelegate(new MockupVersionDelegate(versions));
    versions->onSelect = [this](const QString &id) {
        Telemetry::tap(QStringLiteral("prototype.version.select"));
        // In a narrow tab the opened list covers the details. Choosing a version folds it again,
        // so that the user sees what was chosen.
        if (_peek) {
            _peek = false;
            fitPanel();
        }
        detach(_state->tapVersion(id), _state, QStringLiteral("prototype select"));
    };
    versions->onAction = [this](const QString &id, const QPoint &at) { tileAction(id, at); };
    _versions = versions;
    panel->addWidget(versions, 1);
    row->addWidget(_panel, 1);

    _divider = new QFrame(this);
    _divider->setFrameShape(QFrame::VLine);
    _divider->setFixedWidth(1);
    _divider->setStyleSheet(QStringLiteral("color: %1;").arg(t.border().name()));
    row->addWidget(_divider);

    _details = new QStackedWidget(this);
    _details->setObjectName(QStringLiteral("prototype.details"));
    _choose = build::label(QStringLiteral("Выберите версию"), TextStyle::BodyLarge, t.muted());
    _choose->setObjectName(QStringLiteral("prototype.choose"));
    _choose->setAlignment(Qt::AlignCenter);
    _details->addWidget(_choose);
    _details->addWidget(buildInfo());
    _details->addWidget(buildDocument());
    // The panel has stretch 1 and the details 4. In a tab 1001 wide, 1000 pixels remain beside the
    // divider and are shared as 200 and 800, unless the panel's least width demands more.
    row->addWidget(_details, 4);

    // One menu serves all tiles; tileAction() empties and refills it each time it opens.
    _versionMenu = new QMenu(this);
    _versionMenu->setObjectName(QStringLiteral("prototype.version.menu"));

    // Connected only now that every widget exists, because render() uses them without null checks.
    // The first render then fills the tab, and start() comes last so that changes it reports are
    // already being listened to.
    connect(_state, &MockupScreenState::changed, this, &MockupTabScreen::render);
    render();
    _state->start();
}

// Defined here, where KeyedRows is a complete type, as the unique_ptr in _pins needs that to
// delete its object.
MockupTabScreen::~MockupTabScreen() = default;

template<typename F>
void MockupTabScreen::run(F start, const char *what)
{
    detach(start(), _state, QString::fromLatin1(what));
}

void MockupTabScreen::projectCall(const QString &op, const QJsonObject &args)
{
    _state->projectCall(op, args);
}

// Tells whether the panel, the divider of 1 pixel and the details fit side by side at their least
// widths. If those were 250 and 400, a tab of 651 would still be wide and one of 650 narrow.
bool MockupTabScreen::narrowAt(int width)
{
    return width < panelLeast + 1 + detailsLeast;
}

void MockupTabScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The parts are refitted only when the limit is crossed, not at each pixel of a drag. Crossing
    // it also drops _peek, so a tab that becomes narrow starts with the details and not with a
    // list opened earlier.
    if (const bool narrow = narrowAt(width()); narrow != _narrow) {
        _narrow = narrow;
        _peek = false;
        fitPanel();
    }
}

// Decides which parts are visible from three flags. Wide and not hidden: list, divider and
// details. Wide and hidden: details with the button that shows the list. Narrow: the list alone
// while it is peeked at and not hidden, otherwise the details and the button. At least one of the
// list and the details is always visible.
void MockupTabScreen::fitPanel()
{
    const bool list = !_state->panelHidden() && (!_narrow || _peek);
    const bool details = !_narrow || !list;
    _showPanel->setVisible(!list);
    _panel->setVisible(list);
    _divider->setVisible(list && details);
    _details->setVisible(details);
}

void MockupTabScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A render while the tab is hidden reports no screen to telemetry, so showing the tab renders
    // once more. This also brings the widgets up to date with the state.
    render();
}

// Handles the button at the right of a tile. The version is looked up afresh by id, and nothing
// happens if it is no longer among the visible ones.
void MockupTabScreen::tileAction(const QString &versionId, const QPoint &globalPos)
{
    std::optional<Mockup> version;
    for (const Mockup &m : _state->visibleVersions())
        if (m.id == versionId)
            version = m;
    if (!version)
        return;
    // For a client opening is the only action, so it runs at once without a menu of one entry.
    if (_state->isClient()) {
        Telemetry::tap(QStringLiteral("prototype.version.open"));
        detach(_state->open(*version), _state, QStringLiteral("prototype open"));
        return;
    }
    // Clearing deletes the old actions that the menu owns, and their connections with them.
    // Without it the entries of earlier tiles would pile up.
    _versionMenu->clear();
    // The actions capture their own copy: popup() returns immediately, and by the time an entry is
    // chosen the local optional is gone.
    const Mockup v = *version;
    QAction *open = _versionMenu->addAction(QStringLiteral("Открыть прототип"));
    open->setObjectName(QStringLiteral("open"));
    connect(open, &QAction::triggered, this, [this, v] {
        Telemetry::tap(QStringLiteral("prototype.version.menu.open"));
        detach(_state->open(v), _state, QStringLiteral("prototype open"));
    });
    // An approved version cannot be deleted from here; its menu has only the entry that opens it.
    if (!v.isApproved()) {
        QAction *del = _versionMenu->addAction(QStringLiteral("Удалить версию"));
        del->setObjectName(QStringLiteral("delete"));
        connect(del, &QAction::triggered, this, [this, v] {
            Telemetry::tap(QStringLiteral("prototype.version.menu.delete"));
            detach(_state->deleteVersion(v), _state, QStringLiteral("prototype delete"));
        });
    }
    _versionMenu->setToolTip(QStringLiteral("Действия с версией"));
    _versionMenu->popup(globalPos);
}

// ---- building the parts ----

QFrame *MockupTabScreen::hintBox(const QString &name)
{
    const NolvaTokens t = NolvaTokens::current();
    auto *box = new QFrame();
    box->setObjectName(name);
    QColor tint = t.primary();
    // An alpha of 30 out of 255 is a tint of about 12 percent. The style sheet needs the HexArgb
    // form of the name, because the default form drops the alpha and the box would be filled with
    // the solid colour.
    tint.setAlpha(30);
    box->setStyleSheet(build::selector(QStringLiteral("QFrame"), name)
                       + QStringLiteral(" { background: %1; border-radius: 8px; }").arg(tint.name(QColor::HexArgb)));
    auto *row = new QHBoxLayout(box);
    row->addWidget(build::icon(QStringLiteral("flag"), 18, t.primary()), 0, Qt::AlignTop);
    auto *text = build::label(QString(), TextStyle::BodyMedium, {}, true);
    text->setObjectName(QStringLiteral("mockup-next-step.text"));
    text->setMaximumWidth(560);
    row->addWidget(text, 1);
    auto *toDesigns = build::button(build::Button::Outlined, QStringLiteral("К макетам"),
                                    QStringLiteral("prototype.to-designs"), QStringLiteral("palette"));
    auto *make = build::button(build::Button::Filled, QStringLiteral("Сделать макет из прототипа"),
                               QStringLiteral("prototype.make-design"), QStringLiteral("brush"));
    row->addWidget(toDesigns);
    row->addWidget(make);
    connect(toDesigns, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("prototype.to-designs"), [this] {
                // Goes to the designs for the shown version without starting anything, unlike the
                // other button, which runs makeDesign() in the state.
                if (const auto v = _state->shown(); v && _state->onMakeDesign)
                    _state->onMakeDesign(v->componentId, v->id);
            }));
    connect(make, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("prototype.make-design"), [this] {
                if (const auto v = _state->shown())
                    detach(_state->makeDesign(*v), _state, QStringLiteral("prototype make design"));
            }));
    // Hidden explicitly, so that it stays hidden when its parent is shown, until renderHint()
    // finds a step to offer.
    box->hide();
    return box;
}

QWidget *MockupTabScreen::buildInfo()
{
    const NolvaTokens t = NolvaTokens::current();
    _info = new QScrollArea();
    _info->setObjectName(QStringLiteral("prototype.info"));
    _info->setWidgetResizable(true);
    _info->setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget(_info);
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(16, 12, 16, 16);
    _infoHint = hintBox(QStringLiteral("mockup-next-step"));
    column->addWidget(_infoHint);
    _infoTitle = build::label(QString(), TextStyle::TitleLarge);
    _infoTitle->setObjectName(QStringLiteral("prototype.info.title"));
    column->addWidget(_infoTitle);
    _infoStatus = build::label(QString(), TextStyle::BodySmall, t.muted());
    _infoStatus->setObjectName(QStringLiteral("prototype.info.status"));
    column->addWidget(_infoStatus);
    auto *buttonsHost = new QWidget(inner);
    auto *buttons = new FlowLayout(buttonsHost, 8, 8);
    // Adds one outlined button to the wrapping row and returns it, so that renderInfo() can show,
    // hide and enable it later. It captures by reference and must not outlive this function; the
    // handlers passed to it are moved into the connection.
    auto add = [&](const QString &text, const QString &id, const QString &icon, std::function<void()> fn) {
        auto *b = build::button(build::Button::Outlined, text, id, icon);
        connect(b, &QPushButton::clicked, this, Telemetry::on(id, std::move(fn)));
        buttons->addWidget(b);
        return b;
    };
    // Handlers ask for the version when pressed, since the buttons are built once and outlive many
    // selections. With nothing chosen they do nothing.
    auto current = [this]() { return _state->shown(); };
    _open = add(QStringLiteral("Открыть"), QStringLiteral("prototype.open"), QStringLiteral("play_arrow"),
                [this, current] {
                    if (const auto v = current())
                        detach(_state->open(*v), _state, QStringLiteral("prototype open"));
                });
    _share = add(QStringLiteral("Показать заказчику"), QStringLiteral("prototype.share"), QStringLiteral("send"),
                 [this, current] {
                     if (const auto v = current())
                         detach(_state->share(*v), _state, QStringLiteral("prototype share"));
                 });
    _rebuild
        = add(QString(), QStringLiteral("prototype.rebuild-notes"), QStringLiteral("auto_fix_high"), [this, current] {
              if (const auto v = current()) {
                  // The open notes are counted at the press, so the number handed on belongs to
                  // the pins of that moment and not to the last render.
                  int open = 0;
                  for (const Pin &p : _state->pins())
                      open += p.isOpen() ? 1 : 0;
                  detach(_state->rebuildByNotes(*v, open), _state, QStringLiteral("prototype rebuild"));
              }
          });
    _reopen = add(QStringLiteral("Вернуть на редактирование"), QStringLiteral("prototype.reopen"),
                  QStringLiteral("edit_note"), [this, current] {
                      if (const auto v = current())
                          detach(_state->reopen(*v), _state, QStringLiteral("prototype reopen"));
                  });
    _history = add(QStringLiteral("История"), QStringLiteral("prototype.history"), QStringLiteral("history"),
                   [this, current] {
                       if (const auto v = current())
                           detach(_state->history(*v), _state, QStringLiteral("prototype history"));
                   });
    // This button and the next one both call approve(). They differ in their words and in who sees
    // them: this one is for the team, the other for a client with a shared version.
    _fix = add(QStringLiteral("Зафиксировать"), QStringLiteral("prototype.fix"), QStringLiteral("verified"),
               [this, current] {
                   if (const auto v = current())
                       detach(_state->approve(*v), _state, QStringLiteral("prototype approve"));
               });
    _approve = add(QStringLiteral("Утвердить прототип"), QStringLiteral("prototype.approve"),
                   QStringLiteral("verified"), [this, current] {
                       if (const auto v = current())
                           detach(_state->approve(*v), _state, QStringLiteral("prototype approve"));
                   });
    _fixSpin = new IconSpinner(_fix, 16, t.text());
    _approveSpin = new IconSpinner(_approve, 16, t.text());
    column->addWidget(buttonsHost);

    _preview = new QWidget(inner);
    auto *preview = new QVBoxLayout(_preview);
    preview->setContentsMargins(0, 16, 0, 0);
    _previewCaption = build::label(QString(), TextStyle::BodySmall, t.muted(), true);
    _previewCaption->setObjectName(QStringLiteral("prototype.first-screen.caption"));
    preview->addWidget(_previewCaption);
    auto *card = new PreviewCard(_preview);
    card->setObjectName(QStringLiteral("mockup-first-screen"));
    card->setCursor(Qt::PointingHandCursor);
    card->setToolTip(QStringLiteral("Открыть прототип"));
    // The picture is cut at the bottom when it is too tall, so it is aligned to the top, where a
    // screen begins.
    card->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    card->setStyleSheet(QStringLiteral("QLabel#mockup-first-screen { background: white; border: 1px solid %1; }")
                            .arg(t.border().name()));
    card->onTap = Telemetry::on(QStringLiteral("prototype.open"), [this, current] {
        if (const auto v = current())
            detach(_state->open(*v), _state, QStringLiteral("prototype open"));
    });
    _previewCard = card;
    preview->addWidget(card, 0, Qt::AlignLeft);
    column->addWidget(_preview);

    auto *notesHead = new QHBoxLayout();
    notesHead->setContentsMargins(0, 16, 0, 0);
    notesHead->addWidget(build::label(QStringLiteral("Замечания заказчика"), TextStyle::TitleSmall));
    _pinsBadge = build::badge(QString(), NolvaTokens::amber(), QStringLiteral("prototype.pins.badge"));
    notesHead->addWidget(_pinsBadge);
    notesHead->addStretch(1);
    column->addLayout(notesHead);
    _pinsNone = build::label(QStringLiteral("Замечаний пока нет"), TextStyle::BodyMedium, t.muted());
    _pinsNone->setObjectName(QStringLiteral("prototype.pins.none"));
    column->addWidget(_pinsNone);
    _pinRows = new QVBoxLayout();
    _pinRows->setSpacing(6);
    // Keeps the pin tiles in this layout between renders; renderPins() hands it the full list of
    // rows each time.
    _pins = std::make_unique<KeyedRows>(_pinRows);
    column->addLayout(_pinRows);
    column->addStretch(1);
    _info->setWidget(inner);
    return _info;
}

QWidget *MockupTabScreen::buildPaneBar()
{
    const NolvaTokens t = NolvaTokens::current();
    // The back arrow and the actions on top, the screen chips under them
    // at the bar's full width.
    auto *bar = new QFrame();
    bar->setObjectName(QStringLiteral("prototype.pane-bar"));
    auto *barColumn = new QVBoxLayout(bar);
    barColumn->setContentsMargins(8, 4, 8, 4);
    barColumn->setSpacing(2);
    auto *row = new QHBoxLayout();
    barColumn->addLayout(row);
    auto *back = build::iconButton(QStringLiteral("arrow_back"), 20, t.text(), QStringLiteral("К описанию версии"),
                                   QStringLiteral("prototype.to-info"));
    connect(back, &QToolButton::clicked, this,
            Telemetry::on(QStringLiteral("prototype.to-info"), [this] { _state->setPane(QStringLiteral("info")); }));
    row->addWidget(back);
    auto *chipsScroll = new QScrollArea(bar);
    chipsScroll->setWidgetResizable(true);
    chipsScroll->setFrameShape(QFrame::NoFrame);
    chipsScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipsScroll->setFixedHeight(40);
    auto *chips = new QWidget(chipsScroll);
    _screenChipRow = new QHBoxLayout(chips);
    _screenChipRow->setContentsMargins(0, 0, 0, 0);
    // The stretch stays the last item for good and pushes the chips to the left. renderPaneBar()
    // inserts before it and relies on it being there when it clears the row.
    _screenChipRow->addStretch(1);
    chipsScroll->setWidget(chips);
    _screenChips = chipsScroll;
    barColumn->addWidget(chipsScroll);
    row->addStretch(1);
    // The actions wrap under each other when the bar is narrow.
    auto *actionsBox = new QWidget(bar);
    actionsBox->setObjectName(QStringLiteral("prototype.pane-actions"));
    auto *actions = new FlowLayout(actionsBox, 6, 4);
    actions->setContentsMargins(0, 0, 0, 0);
    row->addWidget(actionsBox);
    _comments = build::iconButton(QStringLiteral("comment"), 20, t.text(), QStringLiteral("Показать комментарии"),
                                  QStringLiteral("prototype.comments"));
    _comments->setCheckable(true);
    connect(_comments, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("prototype.comments"), [this] {
                // A checkable button also toggles itself on a click. The new value is taken from
                // the state, and renderPaneBar() sets the check mark from there, so the button
                // does not become a second source of truth.
                _state->setShowComments(!_state->showComments());
            }));
    actions->addWidget(_comments);
    auto *spinner = new BusySpinner(18, t.primary(), bar);
    spinner->setObjectName(QStringLiteral("prototype.export.spinner"));
    // It runs from the start and is only shown or hidden later, in turn with the share button
    // whose place it takes during an export.
    spinner->setRunning(true);
    _exportSpinner = spinner;
    actions->addWidget(spinner);
    _shareButton = build::iconButton(QStringLiteral("share"), 20, t.text(), QStringLiteral("Поделиться"),
                                     QStringLiteral("mockup-share"));
    _shareMenu = new QMenu(_shareButton);
    _shareMenu->setObjectName(QStringLiteral("mockup-share.menu"));
    // Adds a menu entry whose value serves three purposes: object name, suffix of the telemetry
    // event, and the argument by which shareChosen() picks the action.
    auto entry = [this](const QString &text, const QString &value) {
        QAction *a = _shareMenu->addAction(text);
        a->setObjectName(value);
        connect(a, &QAction::triggered, this, [this, value] {
            Telemetry::tap(QStringLiteral("prototype.export.") + value);
            shareChosen(value);
        });
        return a;
    };
    entry(QStringLiteral("Сохранить как PDF"), QStringLiteral("pdf"));
    entry(QStringLiteral("Сохранить как HTML"), QStringLiteral("html"));
    _linkAction = entry(QStringLiteral("Поделиться ссылкой"), QStringLiteral("link"));
    _shareButton->setMenu(_shareMenu);
    _shareButton->setPopupMode(QToolButton::InstantPopup);
    actions->addWidget(_shareButton);
    _pin = build::button(build::Button::Outlined, QString(), QStringLiteral("prototype.pin"));
    connect(_pin, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("prototype.pin"), [this] { _state->setPinMode(!_state->pinMode()); }));
    actions->addWidget(_pin);
    // A button group is exclusive by default, so checking one of the three segments unchecks the
    // others.
    auto *group = new QButtonGroup(bar);
    auto segment = [&](const QString &value, const QString &text) {
        auto *b = new QToolButton(actionsBox);
        b->setObjectName(QStringLiteral("prototype.pane.") + value);
        b->setText(text);
        b->setCheckable(true);
        group->addButton(b);
        connect(b, &QToolButton::clicked, this, [this, value] {
            Telemetry::tap(QStringLiteral("prototype.pane.") + value);
            _state->setPane(value);
        });
        actions->addWidget(b);
        return b;
    };
    _paneView = segment(QStringLiteral("view"), QStringLiteral("Смотреть"));
    _paneMap = segment(QStringLiteral("map"), QStringLiteral("Карта"));
    _paneEdit = segment(QStringLiteral("edit"), QStringLiteral("Править"));
    return bar;
}

QWidget *MockupTabScreen::buildDocument()
{
    _document = new QWidget();
    _document->setObjectName(QStringLiteral("prototype.document"));
    auto *column = new QVBoxLayout(_document);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(buildPaneBar());
    auto *line = new QFrame(_document);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    _viewHint = hintBox(QStringLiteral("mockup-next-step"));
    auto *hintRow = new QHBoxLayout();
    hintRow->setContentsMargins(12, 8, 12, 0);
    hintRow->addWidget(_viewHint);
    column->addLayout(hintRow);
    _panes = new QStackedWidget(_document);
    _view = new MockupView(_panes);
    _view->setObjectName(QStringLiteral("prototype.view"));
    // Picking a screen on the map leaves the map and shows that screen in the view pane.
    _map = new ScreensMap(
        [this](const QString &screen) {
            _state->setPane(QStringLiteral("view"));
            _state->setScreen(screen);
        },
        _panes);
    _map->setObjectName(QStringLiteral("prototype.map"));
    // The editor keeps its least width and scrolls sideways below it.
    _editorScroll = new QScrollArea(_panes);
    _editorScroll->setObjectName(QStringLiteral("prototype.editor-scroll"));
    _editorScroll->setWidgetResizable(true);
    _editorScroll->setFrameShape(QFrame::NoFrame);
    _editorHost = new QWidget;
    auto *editorColumn = new QVBoxLayout(_editorHost);
    editorColumn->setContentsMargins(0, 0, 0, 0);
    _editorScroll->setWidget(_editorHost);
    _panes->addWidget(_view);
    _panes->addWidget(_map);
    _panes->addWidget(_editorScroll);
    column->addWidget(_panes, 1);
    return _document;
}

// ---- rendering ----

void MockupTabScreen::render()
{
    // State changes also arrive while the tab is hidden; they update the widgets but must not
    // count as a visit to the screen.
    if (isVisible())
        Telemetry::screen(QStringLiteral("project/mockups/prototype/") + _state->pane(), _state->project().id);
    renderPanel();
    const std::optional<Mockup> version = _state->shown();
    // The panel is already up to date at this point; without a version only the details fall back
    // to the prompt to choose one.
    if (!version) {
        _details->setCurrentWidget(_choose);
        return;
    }
    // The document pane is entered only with a loaded document, and renderPaneBar() and
    // renderDocument() use the pointer without testing it. Until the document is there, the info
    // page is shown whatever pane is set.
    if (_state->document() && _state->pane() != QLatin1String("info")) {
        _details->setCurrentWidget(_document);
        renderDocument(*version);
    } else {
        _details->setCurrentWidget(_info);
        renderInfo(*version);
    }
}

void MockupTabScreen::renderPanel()
{
    fitPanel();
    _chips->render();
    _card->render();
    const QStringList unbuilt = _state->unbuilt();
    // Offered from two unbuilt components up. With three of them the caption ends in (3); with one
    // or none the button is hidden.
    _buildAll->setVisible(!_state->isClient() && _state->mockupReady() && unbuilt.size() >= 2);
    _buildAll->setText(QStringLiteral("Собрать все (%1)").arg(unbuilt.size()));
    const QString error = _state->service().error();
    _panelError->setText(error);
    _panelError->setVisible(!error.isEmpty());
    const QList<Mockup> visible = _state->visibleVersions();
    _panelEmpty->setText(_state->isClient()
                             ? QStringLiteral("Набросков пока не показывали")
                             : QStringLiteral("Версий пока нет: соберите первый набросок по материалам проекта"));
    // While a load is running an empty list proves nothing, so the text about missing versions
    // waits for its end.
    _panelEmpty->setVisible(visible.isEmpty() && !_state->service().loading());
    QList<MockupVersionRow> rows;
    rows.reserve(visible.size());
    for (const Mockup &m : visible) {
        MockupVersionRow r;
        r.id = m.id;
        // Version 3 titled Catalogue, with 5 screens and 2 open notes, gets its number, a dash and
        // the title on the first line, then the status, the 5 screens and the 2 notes separated by
        // dots. An empty title or zero notes leave out their part together with the separator.
        r.title = QStringLiteral("Версия ") + QString::number(m.version);
        if (!m.title.isEmpty())
            r.title += QStringLiteral(" — ") + m.title;
        QStringList parts{MockupScreenState::statusLabel(m.status),
                          QString::number(m.screens) + QStringLiteral(" экр.")};
        if (m.openPins > 0)
            parts << QString::number(m.openPins) + QStringLiteral(" замеч.");
        r.line = parts.join(QStringLiteral(" · "));
        r.status = m.status;
        r.selected = m.id == _state->selectedId();
        rows << r;
    }
    _model->setRows(rows);
}

void MockupTabScreen::renderHint(QFrame *box, const std::optional<Mockup> &version)
{
    // No step means no box, and the texts and buttons inside are then left as they were, since
    // nobody sees them.
    const std::optional<MockupNextStep> step = version ? _state->nextStep(*version) : std::nullopt;
    box->setVisible(step.has_value());
    if (!step)
        return;
    box->findChild<QLabel *>(QStringLiteral("mockup-next-step.text"))->setText(step->text);
    auto *toDesigns = box->findChild<QPushButton *>(QStringLiteral("prototype.to-designs"));
    auto *make = box->findChild<QPushButton *>(QStringLiteral("prototype.make-design"));
    // Exactly one of the two buttons is visible: the way to the designs while a design is being
    // built, and the offer to make one otherwise.
    toDesigns->setVisible(step->designBuilding);
    make->setVisible(!step->designBuilding);
    make->setEnabled(!_state->prototypeBusy(*version));
}

void MockupTabScreen::renderInfo(const Mockup &v)
{
    const NolvaTokens t = NolvaTokens::current();
    const bool client = _state->isClient();
    renderHint(_infoHint, v);
    _infoTitle->setText(QStringLiteral("Версия ") + QString::number(v.version));
    _infoStatus->setText(MockupScreenState::statusLabel(v.status));
    const bool blocks = v.format == QLatin1String("blocks");
    const bool busy = _state->prototypeBusy(v);
    _open->setIcon(
        MaterialIcons::icon(blocks ? QStringLiteral("play_arrow") : QStringLiteral("open_in_new"), 18, t.text()));
    _share->setVisible(!client && !v.isApproved());
    _share->setText(v.isShared() ? QStringLiteral("Показать снова") : QStringLiteral("Показать заказчику"));
    _share->setEnabled(!busy);
    int accepted = 0;
    int open = 0;
    const QList<Pin> pins = _state->pins();
    for (const Pin &p : pins) {
        accepted += p.isAccepted() ? 1 : 0;
        open += p.isOpen() ? 1 : 0;
    }
    // Accepted and open notes both count for the rebuild, rejected and applied ones do not. With 2
    // accepted, 1 open and 4 rejected the button says 3, while the badge below shows only the 1
    // open note.
    const int n = accepted + open;
    _rebuild->setVisible(!client && !v.isApproved() && n > 0);
    _rebuild->setText(QStringLiteral("Пересобрать ИИ по заметкам (%1)").arg(n));
    _rebuild->setEnabled(!_state->building() && _state->mockupReady());
    // Only an approved version in the blocks format can be taken back to editing, and only by the
    // team.
    _reopen->setVisible(!client && v.isApproved() && blocks);
    _reopen->setEnabled(!busy);
    _history->setVisible(!client);
    const QIcon verified = MaterialIcons::icon(QStringLiteral("verified"), 18, t.text());
    const bool approving = _state->approvingThis(v);
    // At most one of the two approval buttons is visible: this one for the team until approval,
    // the other for a client once the version has been shared.
    _fix->setVisible(!client && !v.isApproved());
    _fix->setEnabled(!busy);
    _fixSpin->setRunning(approving, verified);
    _approve->setVisible(client && v.isShared());
    _approve->setEnabled(!busy);
    _approveSpin->setRunning(approving, verified);
    renderPreview(v);
    _pinsBadge->setText(QString::number(open));
    _pinsBadge->setVisible(open > 0);
    // Depends on all pins, not just the open ones: when each has been handled the badge
    // disappears, but the list still has tiles and this text stays hidden.
    _pinsNone->setVisible(pins.isEmpty());
    renderPins(v);
}

void MockupTabScreen::renderPreview(const Mockup &v)
{
    const MockupDoc *doc = _state->document();
    // A document without screens has no first screen to draw, and front() on an empty list is
    // undefined, so the whole preview is hidden.
    const bool shown = doc && !doc->screens.empty();
    _preview->setVisible(shown);
    if (!shown)
        return;
    const MockupScreen *first = doc->screens.front().get();
    QString caption = QStringLiteral("Первый экран — «") + first->title + QStringLiteral("»");
    if (doc->screens.size() >= 2)
        caption += QStringLiteral(" · экранов: ") + QString::number(doc->screens.size());
    // Set before the key is compared, because the caption contains the number of screens and the
    // key covers the first screen only. Adding a second screen must change the caption without
    // drawing the picture again.
    _previewCaption->setText(caption);
    // The version id and the first screen as compact JSON. Renders follow every change of the
    // state, and building a whole screen off the display is too much work to repeat when neither
    // of the two differs.
    const QString key
        = v.id + QLatin1Char('\n') + QString::fromUtf8(QJsonDocument(first->toJson()).toJson(QJsonDocument::Compact));
    if (key == _previewKey)
        return;
    _previewKey = key;
    const bool web = first->platform == QLatin1String("web");
    const QSize card = web ? QSize(480, 300) : QSize(220, 420);
    MockupRenderInputs in;
    in.platform = first->platform;
    // The picture is a still image, so links inside the screen lead nowhere.
    in.onGoto = [](const QString &) {};
    in.wholePages = true;
    MockupRenderer renderer(in);
    std::unique_ptr<QWidget> drawn(renderer.build(*first->root));
    // With this attribute show() runs the usual layout and polishing but no window appears. It has
    // to be set before show().
    drawn->setAttribute(Qt::WA_DontShowOnScreen);
    // The screen is laid out at a typical page or phone width and then scaled down, so its
    // proportions match the real thing and not the small card.
    drawn->setFixedWidth(web ? 1100 : 390);
    drawn->adjustSize();
    drawn->show();
    const QImage image = MockupView::captureWidget(drawn.get());
    drawn.reset();
    // Twice the card's size in pixels, shown at a pixel ratio of 2, stays sharp on dense displays.
    // A web capture of 1100 by 2000 becomes 960 by 1745, is cut to 960 by 600 and fills the card
    // of 480 by 300.
    QImage scaled = image.scaledToWidth(card.width() * 2, Qt::SmoothTransformation);
    // A short screen keeps its own height: copying beyond the edge of an image would pad it with
    // empty pixels.
    scaled = scaled.copy(0, 0, scaled.width(), std::min(scaled.height(), card.height() * 2));
    scaled.setDevicePixelRatio(2);
    _previewCard->setFixedSize(card);
    _previewCard->setPixmap(QPixmap::fromImage(scaled));
}

void MockupTabScreen::renderPins(const Mockup &v)
{
    const bool client = _state->isClient();
    const QList<Pin> pins = _state->pins();
    // A pin keeps its tile while its buttons stay the same; its texts and
    // icon are set in place.
    QList<KeyedRows::Row> rows;
    for (const Pin &pin : pins) {
        // Accept and reject are offered to the team, and only while the note is still open.
        const bool moderate = !client && pin.isOpen();
        // A note can be shown on the screen only if it names an element and the version is made of
        // blocks.
        const bool showable = v.format == QLatin1String("blocks") && !pin.target.isEmpty();
        // A note on a link from screen home at element b12, accepted, reads as kind, home, b12 and
        // status, joined with dots. Empty parts are skipped, and an author who came by a link is
        // marked as such.
        QStringList parts{pinKindLabel(pin.kind)};
        if (!pin.screen.isEmpty())
            parts << pin.screen;
        if (!pin.target.isEmpty())
            parts << pin.target;
        parts << pinStatusLabel(pin.status);
        if (!pin.author.isEmpty())
            parts << pin.author + (pin.guest ? QStringLiteral(" (по ссылке)") : QString());
        const QString line = parts.join(QStringLiteral(" · "));
        KeyedRows::Row row;
        row.key = pin.id;
        // Covers what the build step bakes into a tile. For version v3 an open note seen by the
        // team, without a target, gives v3/m/-; once it is accepted this becomes v3/-/-, and the
        // tile has to be built anew without the two buttons. Anything new that changes the set of
        // buttons must be added here.
        row.stamp = v.id.toUtf8() + (moderate ? "/m" : "/-") + (showable ? "/s" : "/-");
        // The buttons act on the pin and version the tile shows when pressed.
        row.build = [this, id = pin.id, moderate, showable] {
            const NolvaTokens t = NolvaTokens::current();
            auto *tile = new QFrame();
            tile->setObjectName(QStringLiteral("prototype.pin.") + id);
            tile->setFrameShape(QFrame::StyledPanel);
            auto *row = new QHBoxLayout(tile);
            row->setContentsMargins(8, 6, 8, 6);
            auto *icon = build::icon(QStringLiteral("help"), 18, t.muted());
            icon->setObjectName(QStringLiteral("prototype.pin.icon"));
            row->addWidget(icon, 0, Qt::AlignTop);
            auto *texts = new QVBoxLayout();
            auto *title = build::label(QString(), TextStyle::BodyMedium, {}, true);
            title->setObjectName(QStringLiteral("prototype.pin.text"));
            texts->addWidget(title);
            auto *sub = build::label(QString(), TextStyle::BodySmall, t.muted(), true);
            sub->setObjectName(QStringLiteral("prototype.pin.line"));
            texts->addWidget(sub);
            row->addLayout(texts, 1);
            // Looks up the version and the pin by id at the press. If either has gone since the
            // tile was built, the result is empty and the click is dropped.
            const auto shown = [this, id]() -> std::optional<std::pair<Mockup, Pin>> {
                const std::optional<Mockup> now = _state->shown();
                if (!now)
                    return std::nullopt;
                for (const Pin &p : _state->pins())
                    if (p.id == id)
                        return std::pair{*now, p};
                return std::nullopt;
            };
            if (moderate) {
                auto *accept = build::iconButton(QStringLiteral("check"), 18, NolvaTokens::green(),
                                                 QStringLiteral("В работу"), QStringLiteral("prototype.pin.accept"));
                auto *reject = build::iconButton(QStringLiteral("close"), 18, NolvaTokens::red(),
                                                 QStringLiteral("Отклонить"), QStringLiteral("prototype.pin.reject"));
                for (auto [button, take] : {std::pair{accept, true}, std::pair{reject, false}}) {
                    // Copied into a plain constant because before C++20 a lambda cannot capture a
                    // structured binding.
                    const bool yes = take;
                    connect(button, &QToolButton::clicked, this,
                            Telemetry::on(yes ? QStringLiteral("prototype.pin.accept")
                                              : QStringLiteral("prototype.pin.reject"),
                                          [this, shown, yes] {
                                              if (const auto now = shown())
                                                  detach(_state->moderatePin(now->first, now->second.id, yes), _state,
                                                         QStringLiteral("prototype pin"));
                                          }));
                    row->addWidget(button, 0, Qt::AlignTop);
                }
            }
            if (showable) {
                auto *openPin
                    = build::iconButton(QStringLiteral("center_focus_strong"), 18, t.text(),
                                        QStringLiteral("Показать на экране"), QStringLiteral("prototype.pin.open"));
                connect(openPin, &QToolButton::clicked, this,
                        Telemetry::on(QStringLiteral("prototype.pin.open"), [this, shown] {
                            if (const auto now = shown())
                                _state->showPin(now->second);
                        }));
                row->addWidget(openPin, 0, Qt::AlignTop);
            }
            return tile;
        };
        // Fills the labels that the build step leaves empty, finding them by object name within
        // this tile. Renaming one there without renaming it here would make findChild() return
        // null and crash.
        row.update = [status = pin.status, text = pin.text, line](QWidget *tile) {
            tile->findChild<QLabel *>(QStringLiteral("prototype.pin.icon"))
                ->setPixmap(MaterialIcons::pixmap(pinStatusIcon(status), 18, NolvaTokens::current().muted()));
            tile->findChild<QLabel *>(QStringLiteral("prototype.pin.text"))->setText(text);
            tile->findChild<QLabel *>(QStringLiteral("prototype.pin.line"))->setText(line);
        };
        rows << row;
    }
    _pins->setRows(rows);
}

void MockupTabScreen::renderPaneBar(const Mockup &v)
{
    const QString pane = _state->pane();
    const bool view = pane == QLatin1String("view");
    const MockupDoc *doc = _state->document();
    _screenChips->setVisible(view);
    QStringList ids;
    for (const auto &s : doc->screens)
        ids << s->id + QLatin1Char('\t') + s->title;
    if (ids != _screenChipIds) {
        _screenChipIds = ids;
        // Stops at one item, which is the stretch at the end.
        while (_screenChipRow->count() > 1) {
            QLayoutItem *item = _screenChipRow->takeAt(0);
            if (QWidget *w = item->widget())
                w->deleteLater();
            delete item;
        }
        int at = 0;
        for (const auto &s : doc->screens) {
            auto *chip = new QToolButton();
            chip->setObjectName(QStringLiteral("prototype.screen"));
            chip->setProperty("screenId", s->id);
            chip->setText(build::literal(s->title));
            chip->setCheckable(true);
            const QString id = s->id;
            connect(chip, &QToolButton::clicked, this,
                    Telemetry::on(QStringLiteral("prototype.screen"), [this, id] { _state->setScreen(id); }));
            // Inserted from index 0 upwards, which keeps the order of the document and leaves the
            // stretch last.
            _screenChipRow->insertWidget(at++, chip);
            // Shown right after it has a parent; a layout shows a late addition only on a later
            // pass of the event loop. Calling this before the insertion would open the chip as a
            // window of its own.
            chip->show();
        }
    }
    // An empty screen id stands for the first screen. renderDocument() uses the same rule, so the
    // checked chip and the drawn screen agree.
    const QString current = _state->screenId().isEmpty() ? _state->firstScreenId() : _state->screenId();
    for (auto *chip : _screenChips->findChildren<QToolButton *>(QStringLiteral("prototype.screen")))
        chip->setChecked(chip->property("screenId").toString() == current);
    _comments->setVisible(view);
    _comments->setChecked(_state->showComments());
    _comments->setToolTip(_state->showComments() ? QStringLiteral("Скрыть комментарии")
                                                 : QStringLiteral("Показать комментарии"));
    const bool shareShown = view || pane == QLatin1String("map");
    // The spinner and the share button exclude each other, so a second export cannot be started
    // from the menu during the first. The edit pane shows neither.
    _exportSpinner->setVisible(shareShown && _state->exporting());
    _shareButton->setVisible(shareShown && !_state->exporting());
    _linkAction->setVisible(!_state->isClient() && v.format == QLatin1String("blocks"));
    // Notes are placed on the drawn screen, so the button belongs to the view pane only, and an
    // approved version takes no new ones this way.
    _pin->setVisible(view && !v.isApproved());
    _pin->setText(_state->pinMode() ? QStringLiteral("Отменить") : QStringLiteral("Оставить замечание"));
    _pin->setIcon(MaterialIcons::icon(_state->pinMode() ? QStringLiteral("close") : QStringLiteral("add_comment"), 18,
                                      NolvaTokens::current().text()));
    _paneEdit->setVisible(!_state->isClient() && !v.isApproved());
    (pane == QLatin1String("map") ? _paneMap : pane == QLatin1String("edit") ? _paneEdit : _paneView)->setChecked(true);
}

void MockupTabScreen::renderDocument(const Mockup &v)
{
    const MockupDoc *doc = _state->document();
    renderPaneBar(v);
    const QString pane = _state->pane();
    if (pane == QLatin1String("view"))
        renderHint(_viewHint, v);
    else
        _viewHint->hide();
    if (pane == QLatin1String("edit")) {
        const QString key = QStringLiteral("editor-") + _state->selectedId();
        // The editor is kept as long as the same version is edited, so the renders in between do
        // not throw away what is in it. Its object name remembers the version it was made for.
        if (!_editor || _editor->objectName() != key) {
            // Deleting also takes the old editor out of the layout; on the first visit the pointer
            // is null, which delete accepts.
            delete _editor;
            const QJsonObject document = _state->editedDocument();
            _editor = new MockupEditor(_state->project(), _state->selectedId(), document, _editorHost);
            _editor->setObjectName(key);
            _editorHost->layout()->addWidget(_editor);
        }
        _panes->setCurrentWidget(_editorScroll);
        return;
    }
    if (pane == QLatin1String("map")) {
        if (_mapDoc != doc) {
            _mapDoc = doc;
            _map->setDocument(doc);
        }
        _panes->setCurrentWidget(_map);
        return;
    }
    // Any pane that is neither edit nor map ends here, matching the segment that renderPaneBar()
    // checks by default.
    _panes->setCurrentWidget(_view);
    MockupViewInputs in;
    in.doc = doc;
    in.screenId = _state->screenId().isEmpty() ? _state->firstScreenId() : _state->screenId();
    in.onGoto = [this](const QString &screen) { _state->setScreen(screen); };
    auto pinAt
        = [this](const QString &element) { detach(_state->pinAt(element), _state, QStringLiteral("prototype note")); };
    // In pin mode a tap on an element leaves a note. Outside it the callback stays unset, while
    // bubbles remain tappable, and a double tap works until the version is approved.
    if (_state->pinMode())
        in.onPin = pinAt;
    in.onBubbleTap = pinAt;
    if (!v.isApproved())
        in.onDoubleTap = pinAt;
    in.comments = _state->showComments() ? _state->commentTexts() : QHash<QString, QStringList>();
    in.highlightId = _state->highlight();
    // Callbacks cannot be compared, so the letters p and a stand for the pin mode and the approval
    // that decide which of them are set. With screen home, highlight b12 and pin mode on, the part
    // after the document reads home, a line break, b12p. Any new input that changes the view must
    // enter this key, or the view will not be refreshed for it.
    QString key = QString::number(quintptr(doc)) + QLatin1Char('\n') + in.screenId + QLatin1Char('\n') + in.highlightId
        + (_state->pinMode() ? QStringLiteral("p") : QString()) + (v.isApproved() ? QStringLiteral("a") : QString());
    // The order of a QHash is not fixed, so equal comments might give another key; that costs one
    // extra refresh and nothing else.
    for (auto it = in.comments.cbegin(); it != in.comments.cend(); ++it)
        key += QLatin1Char('\n') + it.key() + QLatin1Char('=') + it.value().join(QLatin1Char('\t'));
    if (key == _viewKey)
        return;
    _viewKey = key;
    // The inputs are moved away, so this has to stay after the key has been built from them.
    _view->setInputs(std::move(in));
}

// Runs the chosen menu entry for the version shown now. The PDF is made by this widget and is tied
// to it, the other two tasks to the state. Any value other than pdf and html opens the links.
void MockupTabScreen::shareChosen(const QString &value)
{
    const std::optional<Mockup> v = _state->shown();
    if (!v)
        return;
    if (value == QLatin1String("pdf"))
        detach(exportPdf(*v), this, QStringLiteral("prototype PDF"));
    else if (value == QLatin1String("html"))
        detach(_state->exportHtml(*v), _state, QStringLiteral("prototype HTML"));
    else
        detach(_state->links(*v), _state, QStringLiteral("prototype links"));
}

// Asks for a file, then draws the document into it. The version is taken by value because the
// coroutine is suspended while the dialog is open, and a reference to the caller's object would
// dangle by then.
QCoro::Task<void> MockupTabScreen::exportPdf(Mockup version)
{
    CoGuard guard(this);
    const MockupDoc *doc = _state->document();
    if (!doc || doc->screens.empty() || _state->exporting())
        co_return;
    auto asking = _state->askExportPath(version, QStringLiteral("pdf"));
    const std::optional<QString> path = co_await guard(asking);
    // Read again after the wait: while the dialog was open another version may have been chosen,
    // and the earlier pointer may no longer be good. A dismissed dialog gives no path and ends the
    // export quietly.
    doc = _state->document();
    if (!path || !doc)
        co_return;
    // Set only once a path is known, so the spinner does not turn while the user is still choosing
    // a file.
    _state->setExporting(true);
    try {
        MockupPdf pdf(*path, MockupScreenState::siteName(), MockupExport::headerFont());
        // The pages receive only their titles; this function adds what the header says about the
        // version.
        writePages(*doc, pdf, [this, &version](const QString &title) { return _state->pageHeader(version, title); });
        // The message and the opening of the file come after finish(), so neither happens for a
        // document that failed halfway.
        pdf.finish();
        SnackBar::show(this, QStringLiteral("PDF сохранён: ") + *path);
        SystemOpener::openFile(*path);
    } catch (...) {
        guard.check();
        SnackBar::show(this, QStringLiteral("Экспорт не получился: ") + errorText(std::current_exception()));
    }
    // Reached after success and after a reported failure alike. If the flag stayed set, the
    // spinner would keep the place of the share button and each later export would return at the
    // top.
    _state->setExporting(false);
}

void MockupTabScreen::writePages(const MockupDoc &doc, MockupPdf &pdf,
                                 const std::function<QString(const QString &)> &header)
{
    {
        // The map has its own block, so it is destroyed before the screens are drawn. It gets no
        // callback, as nobody can pick a screen on it, and it makes the first page.
        ScreensMap map(nullptr);
        map.setDocument(&doc);
        const QImage image = map.capture();
        if (!image.isNull())
            pdf.addPage(header(QStringLiteral("карта экранов")), image);
    }
    MockupView view;
    // The view must be shown for its layout to run, and this attribute keeps it from appearing on
    // the display. One view at a fixed size serves all screens, so the pages do not depend on the
    // size of the window.
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(1400, 1000);
    view.show();
    for (const auto &screen : doc.screens) {
        // Fresh inputs for each screen, without comments, highlight or pin callbacks, so the pages
        // contain the prototype alone. Links do nothing here.
        MockupViewInputs in;
        in.doc = &doc;
        in.screenId = screen->id;
        in.onGoto = [](const QString &) {};
        in.wholePages = true;
        view.setInputs(std::move(in));
        const QImage image = view.capture();
        // A screen that gives no picture is left out rather than printed as an empty page.
        if (!image.isNull())
            pdf.addPage(header(screen->title), image);
    }
}
