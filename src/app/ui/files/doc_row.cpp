/*
 * Shows one document as a clickable row and turns mouse input into calls on the callbacks handed
 * to the constructor. The constructor creates the widgets and connects the buttons once; setDoc
 * then stores a document, refreshes texts and icons, and decides which controls are shown. The
 * handlers read the stored document when they fire, so after a refill they act on the newest one.
 * Press and release share a timer with the long press, which decides between opening and
 * downloading.
 */
#include "ui/files/doc_row.h"

#include "core/clock.h"
#include "core/nolva_theme.h"
#include "services/files/files_docs.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/elided_label.h"
#include "ui/common/material_icons.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

using namespace std::chrono_literals;

namespace {
// Changes icon and tooltip together, so a button that switches between two states can't show one
// state and describe the other.
void setIcon(QToolButton *button, const QString &name, const QColor &color, const QString &tip)
{
    button->setIcon(MaterialIcons::icon(name, 20, color));
    button->setToolTip(tip);
}
} // namespace

// Texts, status chip and menu entries stay empty until the first setDoc, so call that before the
// row is shown.
DocRow::DocRow(DocRowActions actions, QWidget *parent) : QFrame(parent), _actions(std::move(actions))
{
    const NolvaTokens t = NolvaTokens::current();
    setObjectName(QStringLiteral("files.doc"));
    setCursor(Qt::PointingHandCursor);
    // The selector is the class name, so the border doesn't spread to child labels and buttons,
    // and the rule still matches after setDoc changes the object name.
    setStyleSheet(QStringLiteral("DocRow { background: %1; border: 1px solid %2; border-radius: 8px; }")
                      .arg(NolvaTokens::css(t.surface()), NolvaTokens::css(t.border())));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 8, 6);
    row->setSpacing(8);
    _icon = new QLabel(this);
    _icon->setFixedSize(22, 22);
    row->addWidget(_icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    _title = new ElidedLabel(this);
    _title->setObjectName(QStringLiteral("files.doc.title"));
    _title->setFont(Typography::font(TextStyle::BodyMedium));
    _subtitle = new ElidedLabel(this);
    _subtitle->setObjectName(QStringLiteral("files.doc.subtitle"));
    _subtitle->setFont(Typography::font(TextStyle::BodySmall));
    _subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(t.muted())));
    texts->addWidget(_title);
    texts->addWidget(_subtitle);
    // The stretch of 1 gives the spare width to the texts; the icon and the controls keep their
    // own size.
    row->addLayout(texts, 1);

    _restore = build::iconButton(QStringLiteral("unarchive"), 20, t.muted(),
                                 QStringLiteral("Вернуть из архива: модель снова читает документ целиком"),
                                 QStringLiteral("files.doc.restore"));
    // Reads _doc at click time instead of capturing a document, so this one connection stays right
    // across later setDoc calls. The other buttons work the same way.
    connect(_restore, &QToolButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("files.doc.restore"));
        _actions.restore(_doc);
    });
    row->addWidget(_restore);
    _cache = build::iconButton(QStringLiteral("download"), 20, t.muted(), QString(), QStringLiteral("files.doc.cache"));
    connect(_cache, &QToolButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("files.doc.cache"));
        _actions.cache(_doc);
    });
    row->addWidget(_cache);
    _menuButton = build::iconButton(QStringLiteral("verified"), 20, t.muted(),
                                    QStringLiteral("Утвердить или подписать"), QStringLiteral("files.doc.action"));
    _menu = new QMenu(_menuButton);
    _menu->setObjectName(QStringLiteral("files.doc.action.menu"));
    _menuButton->setMenu(_menu);
    // With InstantPopup a click only opens the menu. The work is done by the entries that setDoc
    // adds.
    _menuButton->setPopupMode(QToolButton::InstantPopup);
    row->addWidget(_menuButton);
    _visibility = build::iconButton(QStringLiteral("visibility_off"), 20, t.muted(), QString(),
                                    QStringLiteral("files.doc.visibility"));
    connect(_visibility, &QToolButton::clicked, this, [this] {
        Telemetry::tap(QStringLiteral("files.doc.visibility"));
        _actions.visibility(_doc);
    });
    row->addWidget(_visibility);
    _generating = new BusySpinner(16, t.primary(), this);
    _generating->setObjectName(QStringLiteral("files.doc.generating"));
    row->addWidget(_generating);
    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("files.doc.status"));
    _status->setFont(Typography::font(TextStyle::LabelSmall, 11, QFont::DemiBold));
    row->addWidget(_status);

    // A long press downloads instead of opening.
    _hold = new ClockTimer(this);
    // Single shot matters twice: one press gives at most one download, and after firing the timer
    // is inactive, which is how the release handler knows not to open the document.
    _hold->setSingleShot(true);
    _hold->setInterval(500ms);
    connect(_hold, &ClockTimer::timeout, this, [this] {
        _held = true;
        Telemetry::tap(QStringLiteral("files.doc.download"));
        _actions.download(_doc);
    });
}

// Can be called again and again on the same row. Each control's visibility is set both ways, so
// nothing from the previous document lingers.
void DocRow::setDoc(const QJsonObject &doc, const DocRowLook &look)
{
    const NolvaTokens t = NolvaTokens::current();
    _doc = doc;
    const QString id = FilesDocs::id(doc);
    const QString status = FilesDocs::status(doc);
    setObjectName(QStringLiteral("files.doc:") + id);
    _icon->setPixmap(MaterialIcons::icon(FilesDocs::typeIcon(FilesDocs::type(doc)), 22, t.primary()).pixmap(22, 22));
    // A pixmap can't be asked for its name, so the name is also kept as a dynamic property. This
    // class doesn't read it back; the same goes for "cached" and "clientVisible" below.
    _icon->setProperty("iconName", FilesDocs::typeIcon(FilesDocs::type(doc)));
    _title->setText(FilesDocs::title(doc));
    _title->setToolTip(FilesDocs::title(doc));
    _subtitle->setText(FilesDocs::subtitle(doc, look.folderChosen));

    // Needs both conditions: the document is archived and the row isn't in client mode.
    _restore->setVisible(FilesDocs::archived(doc) && !look.client);

    // The cache button is for uploaded documents whose status is neither approved nor signed. An
    // uploaded document with status "approved" gets no button, even if look.cached is true.
    const bool storable
        = FilesDocs::uploaded(doc) && status != QLatin1String("approved") && status != QLatin1String("signed");
    _cache->setVisible(storable);
    // While busy the button stays in place but can't be pressed, so the row's layout doesn't jump.
    _cache->setEnabled(!look.busy);
    if (look.cached)
        setIcon(_cache, QStringLiteral("check_circle"), NolvaTokens::blue(),
                QStringLiteral("Файл скачан и совпадает с платформой"));
    else
        setIcon(_cache, QStringLiteral("download"), NolvaTokens::grey(),
                QStringLiteral("Скачать файл в служебную папку проекта"));
    _cache->setProperty("cached", look.cached);

    // Client mode yields an empty list, which leaves the menu empty and hides its button further
    // down.
    const auto actions = look.client ? QList<FilesDocs::StatusAction>{} : FilesDocs::statusActions(status);
    // QMenu::clear also deletes the actions the menu owns, and their connections go with them.
    // Without it each refill would append the entries again.
    _menu->clear();
    for (const auto &action : actions) {
        QAction *entry = _menu->addAction(action.label);
        entry->setObjectName(action.key);
        // The key is copied because the list of actions is local to this call, while the entry can
        // be triggered much later.
        connect(entry, &QAction::triggered, this, [this, key = action.key] {
            Telemetry::tap(QStringLiteral("files.doc.action"));
            _actions.apply(_doc, key);
        });
    }
    _menuButton->setVisible(!actions.isEmpty());

    const bool visible = FilesDocs::clientVisible(doc);
    if (visible)
        setIcon(_visibility, QStringLiteral("visibility"), NolvaTokens::blue(),
                QStringLiteral("Заказчик видит файл — закрыть"));
    else
        setIcon(_visibility, QStringLiteral("visibility_off"), NolvaTokens::grey(),
                QStringLiteral("Открыть файл заказчику"));
    _visibility->setProperty("clientVisible", visible);

    // The spinner and the status chip exclude each other. The spinner is also stopped, not just
    // hidden, once generation ends.
    const bool generating = FilesDocs::generating(doc);
    _generating->setVisible(generating);
    _generating->setRunning(generating);
    _status->setVisible(!generating);
    const QColor c = FilesDocs::statusColor(status);
    // The chip's background is the text color at 12% opacity, so one status color sets both.
    QColor soft = c;
    soft.setAlphaF(0.12);
    _status->setText(FilesDocs::statusChip(status));
    _status->setStyleSheet(QStringLiteral("color: %1; background: rgba(%2, %3, %4, %5); border-radius: 9px; "
                                          "padding: 2px 8px;")
                               .arg(NolvaTokens::css(c))
                               .arg(soft.red())
                               .arg(soft.green())
                               .arg(soft.blue())
                               .arg(soft.alphaF()));
}

// Starts the long-press countdown for the left button only; the right button leads to the context
// menu.
void DocRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        _held = false;
        _hold->start();
    }
    QFrame::mousePressEvent(event);
}

void DocRow::mouseReleaseEvent(QMouseEvent *event)
{
    // An active timer means the press began on this row less than 500 ms ago. A release after 300
    // ms opens the document; after 700 ms the download has already started at 500 ms and this
    // branch is skipped.
    if (event->button() == Qt::LeftButton && _hold->isActive()) {
        _hold->stop();
        // The widget keeps receiving the mouse while the button is down, so the release may happen
        // outside it. Dragging off the row before letting go cancels the opening.
        if (!_held && rect().contains(event->position().toPoint())) {
            Telemetry::tap(QStringLiteral("files.doc.open"));
            _actions.open(_doc);
        }
    }
    QFrame::mouseReleaseEvent(event);
}

// The menu lives on the stack: exec blocks until it closes, and the chosen entry's handler runs
// before exec returns.
void DocRow::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("files.doc.menu"));
    menu.addAction(QStringLiteral("Открыть"), this, [this] { _actions.open(_doc); });
    menu.addAction(QStringLiteral("Скачать"), this, [this] {
        Telemetry::tap(QStringLiteral("files.doc.download"));
        _actions.download(_doc);
    });
    menu.exec(event->globalPos());
}
